#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <atomic>
#include <netinet/in.h>
#include <thread>

// Junk datagrams at one address, as a scanner or a flood sends them, from one socket (bound to
// `from` when given), at a steady rate or as fast as the system takes them: random bytes (1 to
// 1,400 per datagram, or always `randomSize` when set), or header bloat: a SIP request of
// about 60 KB with 7,800 distinct header names, which the SIP stack parses at a cost that grows
// with the square of their number. It sends from a thread of its own, so the stream keeps its
// pace whatever the thread under test is doing.
class JunkSender
{
public:
    static constexpr int kFullSpeed = -1;
    static constexpr int kBloatHeaders = 7800;
    // ListBloat: as large as the engine takes from the registrar's address (16 KB, few header
    // lines), one header a list of thousands of values, which the stack splits into as many.
    // AtLimits: the most the engine lets through: one byte, one header line and two header
    // values under its limits, in header names the stack reads. Empty: datagrams of no bytes at all.
    // SipLooking: a request line, twelve header lines of hexadecimal digits, then a line of 40
    // random bytes and the blank line that ends a message's headers.
    // Well-formed messages that the SIP stack would read at great cost, or as more or less than
    // one message (see SIPDatagramCheck):
    // UriParameters: an OPTIONS whose Request-URI has 620 parameters (4.5 KB);
    // LongLabels: an OPTIONS with 24 Route headers of two hosts each, of labels of 63 letters;
    // UnmeasuredBody: an OPTIONS with 1,000 body lines and no Content-Length (legal over UDP: the
    //   body ends with the datagram);
    // UnmeasuredInvite: an INVITE of 14.9 KB whose SDP has a thousand a= lines, no Content-Length;
    // BlankThenHeaders: a blank line, then an OPTIONS with 1,100 short header lines (15.5 KB) of a
    //   name the stack reads (Supported);
    // TwoMessages: two OPTIONS in one datagram (the second is bytes after the first's body);
    // TrailingBytes: an OPTIONS with a short body, and bytes after it;
    // SdpFormats: an INVITE of 12 KB whose SDP's audio line lists one format 6,000 times.
    enum class Kind {
        Random,
        HeaderBloat,
        ListBloat,
        AtLimits,
        Empty,
        SipLooking,
        UriParameters,
        LongLabels,
        UnmeasuredBody,
        UnmeasuredInvite,
        BlankThenHeaders,
        TwoMessages,
        TrailingBytes,
        SdpFormats,
    };

    JunkSender(const QHostAddress &host, quint16 port, Kind kind = Kind::Random, const QHostAddress &from = {},
               int randomSize = 0);
    // One header-bloat datagram, as sent.
    static QByteArray headerBloat(const QHostAddress &to, quint16 port, const QHostAddress &from);
    static QByteArray listBloat(const QHostAddress &to, quint16 port, const QHostAddress &from);
    static QByteArray atLimits(const QHostAddress &to, quint16 port, const QHostAddress &from);
    // One of the well-formed kinds (UriParameters to SdpFormats), from `from`'s port
    // `fromPort` (its Via asks for answers at the port it is sent from).
    static QByteArray costly(Kind kind, const QHostAddress &to, quint16 port, const QHostAddress &from, quint16 fromPort = 5099);
    // A SipLooking datagram; `random` gives its 40 bytes.
    template<typename Random>
    static QByteArray sipLooking(const QHostAddress &to, quint16 port, Random &random)
    {
        QByteArray datagram = "OPTIONS sip:u@" + to.toString().toLatin1() + ':' + QByteArray::number(port) + " SIP/2.0\r\n";
        for (int i = 0; i < 12; ++i) {
            datagram += "X-" + QByteArray::number(i) + ": ";
            for (int j = 0; j < 80; ++j)
                datagram += "0123456789abcdef"[random() % 16];
            datagram += "\r\n";
        }
        for (int i = 0; i < 40; ++i)
            datagram += char(random() & 0xff);
        return datagram + "\r\n\r\n";
    }
    ~JunkSender();
    JunkSender(const JunkSender &) = delete;
    JunkSender &operator=(const JunkSender &) = delete;

    // Datagrams a second; 0 stops, kFullSpeed floods.
    void setRate(int perSecond) { m_rate = perSecond; }
    quint64 sent() const { return m_sent; }
    // CPU seconds the sending thread used.
    double cpuSeconds();

private:
    void run();

    int m_socket = -1;
    sockaddr_in m_to{};
    Kind m_kind = Kind::Random;
    int m_randomSize = 0;
    QByteArray m_bloat;
    std::atomic<int> m_rate{0};
    std::atomic<bool> m_quit{false};
    std::atomic<quint64> m_sent{0};
    std::thread m_thread;
};
