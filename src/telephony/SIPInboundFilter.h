#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QHostAddress>
#include <QList>

#include <sys/socket.h>
#include <sys/types.h>

#include <functional>
#include <vector>

// Bounds what the SIP stack parses before it parses it. The stack runs on the GUI thread and parses
// a whole message before anything of ours sees it, at a cost that grows with the square of the
// number of headers (one 60 KB datagram of 7,800 header names: 1.75 s).
//
// Datagrams: the head of each SIP UDP listening socket's queue is looked at (peeked) before the
// stack is iterated, and dropped unread when it comes from an address that is not the account's
// server (unless it belongs to a call under way, by its Call-ID, as the request guard takes
// requests of a dialog from anywhere), or is larger or has more header lines than any real SIP
// message; until the head is one the stack may read, or the queue is empty.
// Connections (the engine listens on TLS only): while the stack is iterated under a Scope, a
// connection it accepts from an address that is not the server's is shut down at once, and a TLS
// stream whose message (decrypted) exceeds the same limits is closed before the stack gets those
// bytes.
class SIPInboundFilter
{
public:
    // Real traffic (INVITEs with SDP, 200s, NOTIFYs of a transfer, through Kamailio and from sipp,
    // baresip and liblinphone) stays under 2 KB and 20 header lines, with a few dozen values in
    // its list headers (the largest seen: an INVITE through Kamailio, 1,165 bytes, 16 lines). The
    // limits leave a wide margin and bound the stack's parsing of one message to a few
    // milliseconds (about 7 ms for a message at all three).
    // Values count too: the stack splits a list header (Allow: A, B, …) into one header a value,
    // at the same cost as as many lines.
    static constexpr int kMaxMessageBytes = 16384;
    static constexpr int kMaxHeaderLines = 200;  // the start line included
    static constexpr int kMaxHeaderValues = 400; // header lines and the commas in them
    // Datagrams dropped per socket before the GUI thread is let go for other work.
    static constexpr int kDropsPerPass = 500;

    enum class Reason { Source, Size, Headers };
    struct Drop
    {
        QHostAddress from;
        quint16 port = 0;
        Reason reason = Reason::Source;
        qint64 bytes = 0;
        int headerLines = 0;
        int headerValues = 0;
    };

    // Where messages are taken from: the server's addresses (empty: not known yet, then any
    // address passes), and the Call-IDs of the calls under way.
    void setPolicy(const QList<QHostAddress> &servers, const QByteArrayList &callIds);
    void setDropReporter(std::function<void(const Drop &)> reporter) { m_report = std::move(reporter); }

    enum class Head {
        Empty,      // nothing waits
        Acceptable, // the datagram at the head may be read by the stack
        Unvetted,   // this pass's drops are used up and the head is not vetted yet
    };
    Head vetDatagrams(int socket);

    quint64 droppedDatagrams() const { return m_droppedDatagrams; }
    quint64 refusedConnections() const { return m_refusedConnections; }
    quint64 closedStreams() const { return m_closedStreams; }

    // While one lives, connections accepted and TLS streams read on this thread are checked by
    // `filter`.
    class Scope
    {
    public:
        explicit Scope(SIPInboundFilter *filter);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        SIPInboundFilter *m_previous;
    };

    // Internal, for the stack's calls that this file stands in front of.
    bool acceptsConnectionFrom(const sockaddr *address) const;
    void noteRefusedConnection() { ++m_refusedConnections; }
    // False when the bytes just read take the stream's message beyond the limits.
    bool streamRead(const void *stream, const char *data, qsizetype size);

private:
    bool fromServer(const sockaddr *address) const;
    bool ofCallUnderWay(const char *data, qsizetype size) const;
    void drop(int socket, const Drop &drop);

    std::vector<quint32> m_servers4;
    std::vector<QByteArray> m_servers6;
    bool m_serversKnown = false;
    QByteArrayList m_callIds;
    QByteArray m_buffer;
    std::function<void(const Drop &)> m_report;
    quint64 m_droppedDatagrams = 0;
    quint64 m_refusedConnections = 0;
    quint64 m_closedStreams = 0;
};
