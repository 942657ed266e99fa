#include "JunkSender.h"
#include "SIPInboundFilter.h"
#include "SIPKernelFilter.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>

namespace {
const QHostAddress kRegistrar(QStringLiteral("127.0.0.1"));
const QHostAddress kStranger(QStringLiteral("127.0.0.2"));

// A UDP socket on loopback, as the stack's SIP socket is.
struct Socket
{
    // Owned by this object and closed in the destructor. The tests construct each Socket in place
    // and pass the descriptor on as a plain int, so the filter's use of it has to end within the
    // Socket's lifetime.
    int fd = -1;
    // In host byte order, as the kernel chose it. It is converted with htons when an address is
    // built and written in decimal when it goes into a Via.
    quint16 port = 0;
    explicit Socket(const QHostAddress &address = QHostAddress(QStringLiteral("127.0.0.1")))
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Zeroed, so sin_port stays 0 and bind picks a free port. That lets several sockets exist
        // at once, and test runs side by side, without a clash over a fixed number.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(address.toIPv4Address());
        ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
        // getsockname reads this as the room available and overwrites it with the length used, so
        // it has to be set before the call. The call fills `local` again, this time with the port
        // bind chose.
        socklen_t length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
        port = ntohs(local.sin_port);
    }
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    sockaddr_in address() const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(kRegistrar.toIPv4Address());
        return to;
    }
    // Sends from `from` (a socket of its own) to this one.
    bool receiveFrom(const QHostAddress &from, const QByteArray &datagram) const
    {
        // Lives for this one call and is closed on return, so an answer to the datagram could not
        // be collected. Tests that expect an answer keep a sender of their own and call sendto
        // themselves.
        Socket sender(from);
        const sockaddr_in to = address();
        // True when the whole datagram was sent. An empty datagram counts too: sendto returns 0,
        // which equals its size. It says nothing of the receiving side, so it also holds where a
        // filter on the receiving socket is expected to discard the datagram.
        return ::sendto(sender.fd, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to)
               == datagram.size();
    }
    // Every datagram waiting, read off the queue.
    QList<QByteArray> takeAll() const
    {
        QList<QByteArray> all;
        // recv cuts a longer datagram to the buffer's size and discards the rest, so a row
        // comparing content must stay within 20,000 bytes. The largest one compared whole is the
        // body of 1,000 short lines, well below that.
        char buffer[20000];
        for (;;) {
            // MSG_DONTWAIT makes an empty queue return -1 at once instead of blocking, which is
            // what ends the loop.
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0)
                return all;
            // A zero-length datagram gives got == 0 and is kept as an empty entry, distinct from
            // an empty queue. The last check of the flood test depends on that difference.
            all.append(QByteArray(buffer, qsizetype(got)));
        }
    }
};

// The smallest complete request the tests use, and the base of most others. Several rows search
// for pieces of this text (the Request-URI with its port, the Via from its port to rport,
// "Content-Length: 0"), and a replace that finds nothing changes nothing, so a changed word here
// can quietly turn a damaged row into a plain OPTIONS.
QByteArray options(const QByteArray &branch = "z9hG4bK-options", const QByteArray &callId = "options-1")
{
    return "OPTIONS sip:1001@127.0.0.1:5060 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5099;branch=" + branch + ";rport\r\n"
           "From: <sip:registrar@127.0.0.1>;tag=1\r\n"
           "To: <sip:1001@127.0.0.1>\r\n"
           "Call-ID: " + callId + "\r\n"
           "CSeq: 1 OPTIONS\r\n"
           "Max-Forwards: 70\r\n"
           "Content-Length: 0\r\n\r\n";
}

// An INVITE as it looks after one proxy: two Vias, a Record-Route, a display name holding UTF-8
// and a tab, and an Allow header folded onto a second line. These are legal forms that a strict
// reader might refuse.
QByteArray invite()
{
    // Built first so that Content-Length can be counted from it. It is 128 bytes long, and withSdp
    // in the vetting rows finds that header again by the same count.
    const QByteArray sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.5\r\ns=-\r\nc=IN IP4 127.0.0.5\r\nt=0 0\r\n"
                           "m=audio 4000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n";
    return "INVITE sip:1001@127.0.0.1:5060 SIP/2.0\r\n"
           "Record-Route: <sip:127.0.0.1;lr;ftag=a1>\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKproxy\r\n"
           "Via: SIP/2.0/UDP 127.0.0.5:5080;rport=5080;branch=z9hG4bKcaller\r\n"
           "From: \"J\xc3\xbcrgen\tM\xc3\xbcller\" <sip:202@localhost>;tag=a1\r\n"
           "To: <sip:201@localhost>\r\n"
           "Call-ID: call-77@127.0.0.5\r\n"
           "CSeq: 20 INVITE\r\n"
           "Contact: <sip:202@127.0.0.5:5080>\r\n"
           "Allow: INVITE, ACK, CANCEL, BYE, REFER,\r\n NOTIFY, OPTIONS\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Length: " + QByteArray::number(sdp.size()) + "\r\n\r\n" + sdp;
}

// A 401 to a REGISTER. The branch is what the rows vary: with "z9hG4bK.sent" it names the request
// they record as sent, with "z9hG4bK.forged" it names none.
QByteArray response(const QByteArray &branch)
{
    return "SIP/2.0 401 Unauthorized\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=" + branch + ";rport=5060\r\n"
           "From: <sip:1001@127.0.0.1>;tag=f\r\nTo: <sip:1001@127.0.0.1>;tag=t\r\n"
           "Call-ID: reg-1\r\nCSeq: 2 REGISTER\r\n"
           "WWW-Authenticate: Digest realm=\"x\", nonce=\"n\"\r\n"
           "Content-Length: 0\r\n\r\n";
}

// An OPTIONS with its Request-URI, a header line added and a body (with a Content-Length, or none).
QByteArray optionsWith(const QByteArray &requestUri, const QByteArray &header = {}, const QByteArray &body = {}, bool length = true)
{
    QByteArray message = options();
    message.replace("sip:1001@127.0.0.1:5060", requestUri);
    // The extra header goes in just before Content-Length, so it comes after the ones options()
    // writes; a Via added this way is the second, not the top one. The length is counted from the
    // body, so "body" gives 4. With `length` false the line is left out altogether, while the
    // added header stays.
    message.replace("Content-Length: 0\r\n", header + (length ? "Content-Length: " + QByteArray::number(body.size()) + "\r\n" : QByteArray()));
    return message + body;
}

// Joins `count` copies of the text, with "%d" replaced by 0, 1, 2 and so on; nothing is formatted
// as printf would. repeated(";p%d=v", 3) gives ";p0=v;p1=v;p2=v". The running number keeps the
// parameters or header values distinct.
QByteArray repeated(const char *format, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += QByteArray(format).replace("%d", QByteArray::number(i));
    return out;
}

QByteArray sipLooking()
{
    // A fixed seed, so repeated runs draw the same sequence and a failure can be reproduced. The
    // standard fixes the output of std::mt19937 for a given seed.
    std::mt19937 random(7);
    return JunkSender::sipLooking(kRegistrar, 5060, random);
}

QByteArray randomBytes(int size)
{
    std::mt19937 random(11);
    // Left uninitialized because the loop below writes each byte. The cast to char keeps the low
    // eight bits of each draw, so NULs, line ends and bytes above 127 can all occur.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(random());
    return bytes;
}

using Reason = SIPInboundFilter::Reason;
} // namespace

// The engine's judgement of each datagram before the SIP stack may read it, and the kernel's
// filter during a flood, on real sockets.
class tst_SipInboundFilter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What reaches the stack (the head is acceptable) and what is dropped unread, and why.
    void vetting_data()
    {
        // Qt Test runs vetting() once per row added here, reading the columns back by name and
        // type. A column's type here must therefore match its QFETCH there.
        QTest::addColumn<bool>("fromRegistrar");
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QByteArray>("callUnderWay"); // its Call-ID, or none
        QTest::addColumn<QByteArray>("sentRequest");  // a request the stack sent before, or none
        QTest::addColumn<int>("dropped");             // the reason, or -1: the stack may read it
        QTest::addColumn<int>("limit");               // for Reason::Limit: which one
        // An empty array stands for "not given": vetting() turns it into an empty list of calls,
        // or skips noting a sent request.
        const QByteArray none;
        using Limit = SIPDatagramCheck::Limit;
        QTest::newRow("the registrar's OPTIONS") << true << options() << none << none << -1 << 0;
        QTest::newRow("an INVITE through a proxy (UTF-8 name, a tab, a folded line)") << true << invite() << none << none << -1 << 0;
        QTest::newRow("an OPTIONS after blank lines") << true << QByteArray("\r\n\r\n" + options()) << none << none << -1 << 0;
        // The recorded REGISTER and the response share the branch z9hG4bK.sent, and the next row
        // differs in having another branch and no request recorded. Together they pin down that a
        // response needs a request to belong to, even from the registrar.
        QTest::newRow("a response to a request sent") << true << response("z9hG4bK.sent") << none
                                                      << QByteArray("REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;rport;branch=z9hG4bK.sent\r\n"
                                                                    "Call-ID: reg-1\r\nCSeq: 2 REGISTER\r\nContent-Length: 0\r\n\r\n")
                                                      << -1 << 0;
        QTest::newRow("a response to no request sent") << true << response("z9hG4bK.forged") << none << none << int(Reason::NoRequest) << 0;
        // The stack drops a Via with blanks at its end, and would take the next one's branch.
        QTest::newRow("a response whose Via ends in a blank")
            << true << QByteArray(response("z9hG4bK.sent")).replace(";rport=5060\r\n", ";rport=5060 \r\n") << none
            << QByteArray("REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;rport;branch=z9hG4bK.sent\r\n"
                          "Call-ID: reg-1\r\nCSeq: 2 REGISTER\r\nContent-Length: 0\r\n\r\n")
            << int(Reason::NotSip) << 0;
        QTest::newRow("a response whose Via ends in a parameter without a value and a blank")
            << true << QByteArray(response("z9hG4bK.sent")).replace(";rport=5060\r\n", ";rport \r\n") << none
            << QByteArray("REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;rport;branch=z9hG4bK.sent\r\n"
                          "Call-ID: reg-1\r\nCSeq: 2 REGISTER\r\nContent-Length: 0\r\n\r\n")
            << int(Reason::NotSip) << 0;
        // The stack takes a branch by its name in lower case.
        QTest::newRow("a response to a request sent, its branch named in capitals")
            << true << QByteArray(response("z9hG4bK.sent")).replace(";branch=", ";Branch=") << none
            << QByteArray("REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;rport;branch=z9hG4bK.sent\r\n"
                          "Call-ID: reg-1\r\nCSeq: 2 REGISTER\r\nContent-Length: 0\r\n\r\n")
            << int(Reason::NoRequest) << 0;
        QTest::newRow("a response without a Via") << true << QByteArray("SIP/2.0 200 OK\r\nCall-ID: x\r\n\r\n") << none << none
                                                  << int(Reason::NoRequest) << 0;
        // The stack's parser reads no header after it, and hands on half a message.
        QTest::newRow("a status line alone") << true << QByteArray("SIP/2.0 200 OK\r\n\r\n") << none << none << int(Reason::NotSip) << 0;
        // Passes on its Call-ID: the sender is not the registrar, but call-9 is in the policy. The
        // next row sends a BYE for call-8 under the same policy and is refused for its source.
        QTest::newRow("a call's BYE from the far end's own address") << false
                                                                     << QByteArray("BYE sip:1001@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2;branch=z9hG4bKb\r\n"
                                                                                   "From: <sip:2001@127.0.0.2>;tag=f\r\nTo: <sip:1001@127.0.0.1>;tag=t\r\n"
                                                                                   "Call-ID: call-9\r\nCSeq: 3 BYE\r\nContent-Length: 0\r\n\r\n")
                                                                     << QByteArray("call-9") << none << -1 << 0;
        QTest::newRow("a stranger's BYE of no call") << false
                                                     << QByteArray("BYE sip:1001@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2;branch=z9hG4bKb\r\n"
                                                                   "Call-ID: call-8\r\nCSeq: 3 BYE\r\nContent-Length: 0\r\n\r\n")
                                                     << QByteArray("call-9") << none << int(Reason::Source) << 0;
        // A far end reached at its own address answers there, also once its call is over (the 200
        // to our BYE after a hang-up); a response naming no request sent stays a stranger's.
        const QByteArray sentBye = "BYE sip:far@127.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;rport;branch=z9hG4bK.bye\r\n"
                                   "Call-ID: call-7\r\nCSeq: 4 BYE\r\nContent-Length: 0\r\n\r\n";
        const QByteArray byeAnswered = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;rport=5060;branch=z9hG4bK.bye\r\n"
                                       "Call-ID: call-7\r\nCSeq: 4 BYE\r\nContent-Length: 0\r\n\r\n";
        QTest::newRow("the far end's answer to our BYE, from its own address, its call over")
            << false << byeAnswered << none << sentBye << -1 << 0;
        QTest::newRow("the far end's answer to our BYE, from its own address, another call under way")
            << false << byeAnswered << QByteArray("call-9") << sentBye << -1 << 0;
        // A request was sent here, but the response names another branch, so having sent something
        // is not enough. The reason expected is Source, not NoRequest, because the sender is
        // neither the registrar nor part of a known call.
        QTest::newRow("a stranger's response to no request sent, no call under way")
            << false << QByteArray(byeAnswered).replace("z9hG4bK.bye", "z9hG4bK.other") << none << sentBye << int(Reason::Source) << 0;
        QTest::newRow("a stranger's response, nothing sent") << false << byeAnswered << none << none << int(Reason::Source) << 0;
        QTest::newRow("SIP-looking, 40 random bytes in its headers") << true << sipLooking() << none << none << int(Reason::NotSip) << 0;
        QTest::newRow("empty") << true << QByteArray() << none << none << int(Reason::NotSip) << 0;
        // Blank lines and nothing after them. They are skipped before a message, as an earlier row
        // shows, but here no start line follows.
        QTest::newRow("a keep-alive") << true << QByteArray("\r\n\r\n") << none << none << int(Reason::NotSip) << 0;
        QTest::newRow("random bytes") << true << randomBytes(1200) << none << none << int(Reason::NotSip) << 0;
        // The length is given because the text ends in a NUL: "Max-Forwards: 7" is 15 bytes and
        // the NUL the 16th. Built from the bare literal, the array would stop at the NUL and the
        // row would test a shorter but valid header.
        QTest::newRow("a NUL in a header") << true << QByteArray(options()).replace("Max-Forwards: 70", QByteArray("Max-Forwards: 7\0", 16))
                                           << none << none << int(Reason::NotSip) << 0;
        QTest::newRow("lines ending in a line feed alone") << true << QByteArray(options()).replace("\r\n", "\n") << none << none
                                                           << int(Reason::NotSip) << 0;
        // Removes the last CRLF, so Content-Length still ends in a line break but the empty line
        // closing the head is gone.
        QTest::newRow("no blank line") << true << options().chopped(2) << none << none << int(Reason::NotSip) << 0;
        // A line that continues a header after a tab is legal (RFC 3261 7.3.1): the stack is
        // given the header on one line.
        QTest::newRow("a line folded with a tab") << true << QByteArray(options()).replace("Max-Forwards: 70", "Max-Forwards:\r\n\t70")
                                                  << none << none << -1 << 0;
        QTest::newRow("a Call-ID on a continued line") << true << QByteArray(options()).replace("Call-ID: options-1", "Call-ID:\r\n options-1")
                                                       << none << none << -1 << 0;
        // A continuing line of blanks alone is white space (RFC 3261 25.1): the stack is given the
        // header without it.
        QTest::newRow("a header folded onto lines of blanks alone")
            << true << QByteArray(options()).replace("Max-Forwards: 70\r\n", "Max-Forwards: 70\r\nX-Note:\r\n \r\n \r\n") << none << none
            << -1 << 0;
        QTest::newRow("a read header followed by a line of blanks")
            << true << QByteArray(options()).replace("Max-Forwards: 70\r\n", "Max-Forwards: 70\r\n \t \r\n") << none << none << -1 << 0;
        // A header is counted as the stack is given it, its lines joined: many short pieces pass,
        // more bytes than the limit do not.
        QByteArray pieces;
        // Each piece is four raw bytes, "\r\n x", of which two remain once the fold is a single
        // space. The Subject is then about 400 bytes long, though it spans 201 lines.
        for (int i = 0; i < 200; ++i)
            pieces += "\r\n x";
        QTest::newRow("a Subject folded over 200 lines") << true << QByteArray(options()).replace("Max-Forwards: 70\r\n", "Max-Forwards: 70\r\nSubject: a" + pieces + "\r\n")
                                                         << none << none << -1 << 0;
        // Each of the 82 lines first starts directly with a 'y'; the final replace puts a space in
        // front, which turns it into a continuation. Without that step they would be header lines
        // lacking a colon, and the row would fail for another reason.
        QTest::newRow("a Subject of 8,200 bytes joined from 82 lines")
            << true << QByteArray(options()).replace("Max-Forwards: 70\r\n", "Max-Forwards: 70\r\nSubject: a" + QByteArray("\r\n" + QByteArray(100, 'y')).repeated(82).replace("\r\ny", "\r\n y") + "\r\n")
            << none << none << int(Reason::Headers) << 0;
        // RFC 3261 8.1.1.5: a CSeq number below 2^31.
        QTest::newRow("a CSeq of 2^31") << true << QByteArray(options()).replace("CSeq: 1 ", "CSeq: 2147483648 ") << none << none << int(Reason::Limit)
                                        << int(Limit::CSeqNumber);
        // Larger than 2^64 - 1 (18446744073709551615) as well, so a conversion that simply wrapped
        // around could give a number that looks permitted. It must be refused like 2^31.
        QTest::newRow("a CSeq of 20 digits") << true << QByteArray(options()).replace("CSeq: 1 ", "CSeq: 99999999999999999999 ") << none << none
                                             << int(Reason::Limit) << int(Limit::CSeqNumber);
        // The largest permitted value, 2147483647, written with ten digits after three zeros. The
        // limit is on the value, not on the count of digits.
        QTest::newRow("a CSeq of 2^31 - 1 after zeros") << true << QByteArray(options()).replace("CSeq: 1 ", "CSeq: 0002147483647 ") << none << none << -1 << 0;
        QTest::newRow("a header line without a colon") << true << QByteArray(options()).replace("Max-Forwards: 70", "Max Forwards 70")
                                                       << none << none << int(Reason::NotSip) << 0;
        // Content-Length still says 128 while 118 bytes of body arrive. Too few bytes is refused,
        // whereas the later rows with too many are taken.
        QTest::newRow("a body shorter than its length") << true << invite().chopped(10) << none << none << int(Reason::NotSip) << 0;
        QTest::newRow("a length that is no number") << true << QByteArray(options()).replace("Content-Length: 0", "Content-Length: 0x10")
                                                    << none << none << int(Reason::NotSip) << 0;
        // The pattern runs on to the Via of the next line so that it matches the request line's
        // version and not the one inside the Via.
        QTest::newRow("a request line without its version") << true << QByteArray(options()).replace(" SIP/2.0\r\nVia", "\r\nVia")
                                                            << none << none << int(Reason::NotSip) << 0;
        // Counted as the stack is given them: headers nothing reads are taken out before it
        // parses the message (a carrier's X- headers), the others count.
        QByteArray tooMany = options();
        // Takes off the empty line that ends the head, so the lines appended next are still
        // headers. The row puts that empty line back. options() has seven header lines of its own,
        // so adding the full limit puts the total seven over it.
        tooMany.chop(2);
        for (int i = 0; i < SIPInboundFilter::kMaxHeaderLines; ++i)
            tooMany += "Supported: x-" + QByteArray::number(i) + "\r\n";
        QTest::newRow("more header lines than the limit") << true << QByteArray(tooMany + "\r\n") << none << none << int(Reason::Headers) << 0;
        QByteArray unread = options();
        unread.chop(2);
        // History-Info begins with a space, which makes it a continuation of the X-Carrier header
        // before it. That gives eight times the limit in raw lines and four times in headers, and
        // the datagram must still pass.
        for (int i = 0; i < 4 * SIPInboundFilter::kMaxHeaderLines; ++i)
            unread += "X-Carrier-" + QByteArray::number(i) + ": a, b, c\r\n History-Info: <sip:x@h>;index=1\r\n";
        QTest::newRow("more header lines than the limit, of headers nothing reads") << true << QByteArray(unread + "\r\n") << none << none << -1 << 0;
        // Counted as the stack reads them: after the blank lines it skips.
        QTest::newRow("2,400 header lines after a blank line")
            << true << QByteArray("\r\n" + optionsWith("sip:1001@127.0.0.1:5060", repeated("Supported: x-%d\r\n", 2400)).left(16000)) << none
            << none << int(Reason::Headers) << 0;
        QTest::newRow("2,400 header lines nothing reads after a blank line")
            << true << QByteArray("\r\n" + optionsWith("sip:1001@127.0.0.1:5060", repeated("X-%d: a\r\n", 1500))) << none
            << none << -1 << 0;
        // Bytes after the body are the stack's reader's to cut (RFC 3261 18.3): the message is
        // taken.
        QTest::newRow("two OPTIONS in one datagram") << true << QByteArray(options() + options("z9hG4bK-second", "options-2")) << none
                                                     << none << -1 << 0;
        // Without a length the first message's body runs to the end of the datagram, so the second
        // OPTIONS is body text here. In the row before, it is surplus after a body of zero bytes.
        QTest::newRow("two OPTIONS in one datagram, the first without Content-Length")
            << true << QByteArray(optionsWith("sip:1001@127.0.0.1:5060", {}, {}, false) + options("z9hG4bK-second", "options-2")) << none
            << none << -1 << 0;
        QTest::newRow("bytes after a body") << true << QByteArray(invite() + "fa2bovtsds") << none << none << -1 << 0;
        // A line folded onto the start line: the stack's parser gives up half way.
        QTest::newRow("a line folded onto the status line")
            << true << QByteArray(response("z9hG4bK.sent")).replace("Unauthorized\r\n", "Unauthorized\r\n x\r\n") << none
            << QByteArray("REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;rport;branch=z9hG4bK.sent\r\n"
                          "Call-ID: reg-1\r\nCSeq: 2 REGISTER\r\nContent-Length: 0\r\n\r\n")
            << int(Reason::NotSip) << 0;
        // The Via is split after "SIP/2.0/UDP", so its branch stands on the continued line. The
        // response passes only if the branch is read from the joined header and matched with the
        // REGISTER. The fold in the row above follows the status line itself and is refused.
        QTest::newRow("a challenge whose first header is folded")
            << true << QByteArray(response("z9hG4bK.sent")).replace("Unauthorized\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;",
                                                                      "Unauthorized\r\nVia: SIP/2.0/UDP\r\n 127.0.0.1:5060;")
            << none
            << QByteArray("REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;rport;branch=z9hG4bK.sent\r\n"
                          "Call-ID: reg-1\r\nCSeq: 2 REGISTER\r\nContent-Length: 0\r\n\r\n")
            << -1 << 0;

        // What the stack parses at a cost that grows with the square of its length.
        QTest::newRow("a Request-URI of 300 parameters")
            << true << optionsWith("sip:1001@127.0.0.1:5060" + repeated(";p%d=v", 300)) << none << none << int(Reason::Limit)
            << int(Limit::RequestUri);
        // One parameter against the 300 of the row before: 200 bytes of value alone are enough to
        // go over, so the limit is not just a count of parameters. The two rows after it are the
        // long but ordinary addresses that must stay within it.
        QTest::newRow("a Request-URI with one parameter of 200 bytes")
            << true << optionsWith("sip:1001@127.0.0.1:5060;p=" + QByteArray(200, 'v')) << none << none << int(Reason::Limit)
            << int(Limit::RequestUri);
        QTest::newRow("a Request-URI as a proxy sends it (transport, a GRUU)")
            << true << optionsWith("sip:1001@127.0.0.1:5060;transport=udp;gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6") << none
            << none << -1 << 0;
        QTest::newRow("a telephone number Request-URI")
            << true << optionsWith("sip:+15551234567;phone-context=example.com@pbx.example.com;user=phone") << none << none << -1 << 0;
        // Ten Route headers whose first host label has 37 characters. The proxy row below also has
        // several addresses, yet with shorter labels it passes; the two rows bracket the limit, so
        // a change to it should be tried against both.
        QTest::newRow("Route headers of hosts with long labels")
            << true
            << optionsWith("sip:1001@127.0.0.1:5060", repeated("Route: <sip:abcdefghijklmnopqrstuvwxyzabcdefghij%d.example.com;lr>\r\n", 10))
            << none << none << int(Reason::Limit) << int(Limit::Addresses);
        // This Via is added after the sound one from options(), so the top Via is in order and the
        // refusal comes from a lower one.
        QTest::newRow("a Via host of one long label")
            << true << optionsWith("sip:1001@127.0.0.1:5060", "Via: SIP/2.0/UDP " + QByteArray(100, 'h') + ".example;branch=z9hG4bKx\r\n")
            << none << none << int(Reason::Limit) << int(Limit::Addresses);
        QTest::newRow("a proxy's Record-Route and Route headers (lr, ftag, names of a few labels)")
            << true
            << optionsWith("sip:1001@127.0.0.1:5060",
                           "Record-Route: <sip:edge-1.sip-proxy.provider.example.com;lr;ftag=f4b517bf7650e821226fdf5e05d87834;did=4f2.a0b>\r\n"
                           "Route: <sip:ec2-54-123-45-67.us-west-2.compute.amazonaws.com;lr>, <sip:127.0.0.1;lr>\r\n")
            << none << none << -1 << 0;
        const QByteArray summary = "Messages-Waiting: yes\r\nMessage-Account: sip:*97@127.0.0.1\r\nVoice-Message: 2/8 (0/2)\r\n";
        // Without Content-Length the body ends with the datagram (RFC 3261 18.3): the stack's
        // reader is given its length.
        QTest::newRow("a body of 1,000 lines without Content-Length")
            << true << optionsWith("sip:1001@127.0.0.1:5060", {}, repeated("a=line%d\r\n", 1000), false) << none << none << -1 << 0;
        QTest::newRow("a message summary without Content-Length (legal over UDP)")
            << true << optionsWith("sip:1001@127.0.0.1:5060", "Content-Type: application/simple-message-summary\r\n", summary, false)
            << none << none << -1 << 0;
        QTest::newRow("a transfer's status line without Content-Length")
            << true << optionsWith("sip:1001@127.0.0.1:5060", "Content-Type: message/sipfrag\r\n", "SIP/2.0 200 OK\r\n", false) << none
            << none << -1 << 0;
        // Here the body itself looks like a status line. The row pairs with the one before to show
        // the message passing with its length stated and without.
        QTest::newRow("a transfer's status line with Content-Length")
            << true << optionsWith("sip:1001@127.0.0.1:5060", "Content-Type: message/sipfrag\r\n", "SIP/2.0 200 OK\r\n") << none << none
            << -1 << 0;
        QTest::newRow("a body without Content-Length and no line end")
            << true << optionsWith("sip:1001@127.0.0.1:5060", "Content-Type: text/plain\r\n", "fa2bovtsds", false) << none << none
            << -1 << 0;
        const QByteArray sdpHead = "v=0\r\no=- 1 1 IN IP4 127.0.0.5\r\ns=-\r\nc=IN IP4 127.0.0.5\r\nt=0 0\r\n";
        // Swaps the INVITE's SDP for another and corrects Content-Length to match. The old body is
        // cut out as whatever follows the first empty line, and the old header is found by that
        // body's size, 128. Without the second replace a row would be refused for a wrong length,
        // or have its longer SDP cut, before the limit under test mattered.
        const auto withSdp = [&](const QByteArray &sdp) {
            return QByteArray(invite()).replace(invite().mid(invite().indexOf("\r\n\r\n") + 4), sdp)
                .replace(QByteArray("Content-Length: ") + QByteArray::number(invite().size() - invite().indexOf("\r\n\r\n") - 4),
                         "Content-Length: " + QByteArray::number(sdp.size()));
        };
        QTest::newRow("an INVITE whose SDP lists 6,000 formats")
            << true << withSdp(sdpHead + "m=audio 4000 RTP/AVP" + QByteArray(" 0").repeated(6000) + "\r\n") << none << none
            << int(Reason::Limit) << int(Limit::SdpFormats);
        // Eight audio formats and forty video ones make the 48 of the row's name. repeated()
        // numbers the video formats from 0, and the replace turns the leading 0 into 96. It is the
        // accepted counterpart to the 6,000 formats above.
        QByteArray offer = sdpHead + "m=audio 4000 RTP/SAVPF 111 63 9 0 8 13 110 126\r\n"
                                     "m=video 4002 RTP/SAVPF" + repeated(" %d", 40).replace(" 0 ", " 96 ") + "\r\n";
        QTest::newRow("an INVITE offering audio and video (48 formats)") << true << withSdp(offer) << none << none << -1 << 0;
        // (The CSeq names the method too, RFC 3261 8.1.1.5.)
        QTest::newRow("a method of 17 characters") << true << QByteArray(options()).replace("OPTIONS", "XXXXXXXXXXOPTIONS") << none
                                                   << none << int(Reason::Limit) << int(Limit::Method);
        // Nine letters added to the seven of OPTIONS make 16, the longest method accepted; the row
        // above adds ten for 17. The replace is case-sensitive, so it changes the request line and
        // the CSeq but not the lower-case "options" in the branch and Call-ID.
        QTest::newRow("a method of 16 characters") << true << QByteArray(options()).replace("OPTIONS", "XXXXXXXXXOPTIONS") << none
                                                   << none << -1 << 0;
        QTest::newRow("a CSeq naming another method") << true << QByteArray(options()).replace("1 OPTIONS", "1 INFO") << none << none
                                                      << int(Reason::Limit) << int(Limit::Part);
        QTest::newRow("a Request-URI the stack cannot read (a host of one letter)")
            << true << optionsWith("sip:1001@h") << none << none << int(Reason::Limit) << int(Limit::UnreadableUri);
        QTest::newRow("a Request-URI at a host name") << true << optionsWith("sip:1001@localhost") << none << none << -1 << 0;
        // Answered as a request whose Call-ID is bad.
        QTest::newRow("an empty Call-ID") << true << QByteArray(options()).replace("Call-ID: options-1", "Call-ID:") << none << none
                                          << int(Reason::Limit) << int(Limit::Part);
        // Blanks are spaces or tabs, and a number may begin with zeros (RFC 3261 25.1): the stack
        // is given them as spaces and the number plainly.
        QTest::newRow("a Content-Length after a tab") << true << QByteArray(options()).replace("Content-Length: 0", "Content-Length:\t0")
                                                      << none << none << -1 << 0;
        QTest::newRow("a Call-ID after a tab") << true << QByteArray(options()).replace("Call-ID: options-1", "Call-ID:\toptions-1")
                                               << none << none << -1 << 0;
        QTest::newRow("Content-Length: 0000000000") << true << QByteArray(options()).replace("Content-Length: 0", "Content-Length: 0000000000")
                                                    << none << none << -1 << 0;
        // Ten digits again, but 1000000000 is the true value and no such body follows. The zeros
        // of the earlier row add up to 0 and pass, so leading zeros must be taken off before the
        // number is judged.
        QTest::newRow("a Content-Length of ten digits") << true << QByteArray(options()).replace("Content-Length: 0", "Content-Length: 1000000000")
                                                        << none << none << int(Reason::NotSip) << 0;
        QTest::newRow("a Content-Length after spaces") << true << QByteArray(options()).replace("Content-Length: 0", "Content-Length:   0")
                                                       << none << none << -1 << 0;
        // The one-letter names stand for Via, From, To, Call-ID, Event, Content-Type and
        // Content-Length. The message passes only if they are recognised as the headers they
        // abbreviate.
        QTest::newRow("a NOTIFY in compact forms")
            << true
            << QByteArray("NOTIFY sip:1001@127.0.0.1:5060 SIP/2.0\r\nv: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKm\r\n"
                          "f: <sip:1001@localhost>;tag=x\r\nt: <sip:1001@localhost>\r\ni: mwi-1\r\nCSeq: 4 NOTIFY\r\no: message-summary\r\n"
                          "c: application/simple-message-summary\r\nl: "
                          + QByteArray::number(summary.size()) + "\r\n\r\n" + summary)
            << none << none << -1 << 0;
    }
    void vetting()
    {
        QFETCH(bool, fromRegistrar);
        QFETCH(QByteArray, datagram);
        QFETCH(QByteArray, callUnderWay);
        QFETCH(QByteArray, sentRequest);
        QFETCH(int, dropped);
        QFETCH(int, limit);
        Socket socket;
        SIPInboundFilter filter;
        // The policy and the reporter are in place before the datagram is sent, so the one call to
        // vetDatagrams below judges it under the row's conditions.
        filter.setDatagramSockets({socket.fd});
        filter.setPolicy({kRegistrar}, callUnderWay.isEmpty() ? QByteArrayList() : QByteArrayList{callUnderWay});
        // Stays empty unless the filter reports a drop, so a row can tell "passed" from "dropped".
        // It would hold the last of several reports, but one datagram is sent per row.
        std::optional<SIPInboundFilter::Drop> seen;
        filter.setDropReporter([&seen](const SIPInboundFilter::Drop &drop) { seen = drop; });
        if (!sentRequest.isEmpty()) {
            const sockaddr_in to = socket.address();
            SIPInboundFilter::noteSent(socket.fd, sentRequest.constData(), size_t(sentRequest.size()), reinterpret_cast<const sockaddr *>(&to));
        }
        QVERIFY(socket.receiveFrom(fromRegistrar ? kRegistrar : kStranger, datagram));
        const SIPInboundFilter::Head head = filter.vetDatagrams(socket.fd);
        if (dropped < 0) {
            QCOMPARE(head, SIPInboundFilter::Head::Acceptable);
            QVERIFY(!seen);
            // The filter judges the message and leaves it in the queue. Reading it back byte for
            // byte also shows that joining folds and rewriting lengths has not touched the queued
            // copy.
            QCOMPARE(socket.takeAll(), QList<QByteArray>{datagram}); // left whole for the stack
        } else {
            // Empty means the refused datagram was taken off the queue and nothing readable is
            // behind it; the takeAll below confirms that with a read of its own.
            QCOMPARE(head, SIPInboundFilter::Head::Empty);
            QVERIFY(seen);
            QCOMPARE(int(seen->reason), dropped);
            QCOMPARE(int(seen->limit), limit);
            QCOMPARE(seen->from(), fromRegistrar ? kRegistrar : kStranger);
            QVERIFY(socket.takeAll().isEmpty());
        }
    }

    // A flood makes the kernel drop, before they are queued, datagrams that begin no SIP message
    // (whoever sends them) and, while no call is under way and the registrar's IPv4 address is
    // known, whatever other addresses send; once it is over, the filter is taken off and every
    // datagram is judged by the engine again.
    void kernelFilterDuringAndAfterAFlood_data()
    {
        QTest::addColumn<QList<QHostAddress>>("servers");
        QTest::addColumn<bool>("callUnderWay");
        // Whether the kernel is also expected to drop by source address. The rows set it when a
        // registrar's IPv4 address is known and no call is under way. With a call, the far end may
        // send from an address of its own, so its datagrams must still reach the engine.
        QTest::addColumn<bool>("sourceRule");
        const QHostAddress v6(QStringLiteral("::1"));
        QTest::newRow("registrar on IPv4") << QList<QHostAddress>{kRegistrar} << false << true;
        QTest::newRow("registrar with an IPv6 address too") << QList<QHostAddress>{v6, kRegistrar} << false << true;
        QTest::newRow("registrar known on IPv6 only") << QList<QHostAddress>{v6} << false << false;
        QTest::newRow("a call under way") << QList<QHostAddress>{kRegistrar} << true << false;
    }
    void kernelFilterDuringAndAfterAFlood()
    {
        QFETCH(QList<QHostAddress>, servers);
        QFETCH(bool, callUnderWay);
        QFETCH(bool, sourceRule);
        constexpr int kHoldMs = 600;
        // The hold is set through a static function and so outlasts this test's filter. Shortening
        // it saves a long wait, and the guard puts 10000 back even when a failing QVERIFY returns
        // early, so later tests do not run with 600.
        SIPInboundFilter::setFloodHoldMs(kHoldMs);
        const auto restore = qScopeGuard([] { SIPInboundFilter::setFloodHoldMs(10000); });
        Socket socket;
        SIPInboundFilter filter;
        filter.setDatagramSockets({socket.fd});
        const QByteArrayList calls = callUnderWay ? QByteArrayList{"call-1"} : QByteArrayList();
        filter.setPolicy(servers, calls);
        // Asks the socket itself, apart from what the filter object believes. Starting from none,
        // a filter found later must have been put on by the flood.
        QCOMPARE(SIPKernelFilter::attachedLength(socket.fd), 0);

        // The engine's beat while a stranger floods: the filter goes on within moments.
        {
            // Declared in an inner block so that the sender is gone before the exact contents of
            // the queue are compared.
            JunkSender flood(kRegistrar, socket.port, JunkSender::Kind::Random, kStranger, 1200);
            flood.setRate(JunkSender::kFullSpeed);
            QElapsedTimer clock;
            clock.start();
            // The filter acts when it is called, so the loop keeps up both calls, policy and
            // vetting, while the junk arrives. The 10 seconds turn a filter that is not put on
            // into a failed check instead of an endless loop.
            while (!filter.kernelFilterAttached() && clock.elapsed() < 10000) {
                filter.setPolicy(servers, calls);
                filter.vetDatagrams(socket.fd);
            }
            QVERIFY(filter.kernelFilterAttached());
            QVERIFY(SIPKernelFilter::attachedLength(socket.fd) > 0);
            flood.setRate(0);
        }
        // Unvetted means a pass ended with datagrams still to be judged, so passes are repeated
        // until the backlog is through.
        while (filter.vetDatagrams(socket.fd) == SIPInboundFilter::Head::Unvetted) {
        }
        // Discards what vetting left. One leftover datagram would show up in the comparison below
        // as something the kernel had let through.
        socket.takeAll();

        // While it lasts: what the kernel queues.
        const QByteArray fromRegistrar = options("z9hG4bK-r", "r-1");
        const QByteArray fromStranger = options("z9hG4bK-s", "s-1");
        // Six datagrams, of which the first must be queued in each row: a whole OPTIONS from the
        // registrar. The others are an empty one, one of three bytes, random bytes, a stranger's
        // valid OPTIONS and an oversized one. Four of them come from the registrar, so being the
        // registrar does not spare junk.
        QVERIFY(socket.receiveFrom(kRegistrar, fromRegistrar));
        QVERIFY(socket.receiveFrom(kRegistrar, QByteArray()));
        QVERIFY(socket.receiveFrom(kRegistrar, "OPT"));
        QVERIFY(socket.receiveFrom(kRegistrar, randomBytes(1200)));
        QVERIFY(socket.receiveFrom(kStranger, fromStranger));
        // One byte over the largest size, and starting with 'I' as an INVITE does, so its first
        // letter alone does not give it away.
        QVERIFY(socket.receiveFrom(kRegistrar, QByteArray(SIPInboundFilter::kMaxMessageBytes + 1, 'I')));
        QVERIFY(SIPKernelFilter::attachedLength(socket.fd) > 0);
        // Read straight from the socket without vetDatagrams, so the list shows the kernel's
        // choice and not the engine's. The stranger's OPTIONS is in it just where the source rule
        // is off.
        const QList<QByteArray> queued = socket.takeAll();
        const QList<QByteArray> expected = sourceRule ? QList<QByteArray>{fromRegistrar} : QList<QByteArray>{fromRegistrar, fromStranger};
        QCOMPARE(queued, expected);

        // Over: taken off at the engine's next look, and a stranger's datagram is queued again.
        QTest::qWait(kHoldMs + 200);
        filter.setPolicy(servers, calls);
        QVERIFY(!filter.kernelFilterAttached());
        QCOMPARE(SIPKernelFilter::attachedLength(socket.fd), 0);
        // An empty datagram from a stranger would have failed both kernel rules, the one on
        // content and the one on source. Finding it queued shows that neither is still in force.
        QVERIFY(socket.receiveFrom(kStranger, QByteArray()));
        QCOMPARE(socket.takeAll(), QList<QByteArray>{QByteArray()});
    }

    // A request from the registrar, or of a call under way, that the stack may not read is
    // answered by the screen with the code SIP gives, where RFC 3261 18.2.2 and RFC 3581 send it:
    // to the address it came from (marked "received" in the top Via), at the port it came from
    // when the Via asks for that ("rport"), else at the Via's own port. Responses, ACKs, junk and
    // strangers get nothing.
    void answeredByTheScreen_data()
    {
        QTest::addColumn<bool>("fromRegistrar");
        QTest::addColumn<QByteArray>("callUnderWay");
        // The ports are unknown until answeredByTheScreen() has bound its sockets, so rows carry
        // placeholders that it fills in just before sending.
        QTest::addColumn<QByteArray>("datagram"); // @PORT@: the sender's port, @OTHER@: another socket's
        QTest::addColumn<int>("code");            // 0: no answer
        QTest::addColumn<bool>("toOther");        // the answer goes to the other socket
        const QByteArray none;
        // Replaces the fixed port 5099 of options() with the sender's. It takes its argument by
        // value because replace changes the array in place. A row without the placeholder would
        // name a port that is not the sender's.
        const auto sent = [](QByteArray request) {
            return request.replace("127.0.0.1:5099;branch=z9hG4bK-options;rport", "127.0.0.1:@PORT@;branch=z9hG4bK-options;rport");
        };
        // The usual refused request of this test: complete and answerable but over the header
        // limit. Many rows below change one thing in it, so a different result comes from that
        // change.
        QByteArray tooMany = sent(options());
        tooMany.chop(2);
        for (int i = 0; i < SIPInboundFilter::kMaxHeaderLines; ++i)
            tooMany += "Supported: x-" + QByteArray::number(i) + "\r\n";
        tooMany += "\r\n";
        QTest::newRow("more header lines than the limit") << true << none << tooMany << 513 << false;
        // Without rport the answer goes to the port written in the Via, which here belongs to a
        // second socket. The datagram itself still leaves from the first, so the two destinations
        // can be told apart.
        QTest::newRow("more header lines than the limit, no rport: the Via's port")
            << true << none << QByteArray(tooMany).replace("127.0.0.1:@PORT@;branch=z9hG4bK-options;rport", "127.0.0.1:@OTHER@;branch=z9hG4bK-options")
            << 513 << true;
        QTest::newRow("more header lines than the limit, a Via of a host name")
            << true << none << QByteArray(tooMany).replace("127.0.0.1:@PORT@;", "pbx.example.com:@PORT@;") << 513 << false;
        // The body alone fills the largest permitted size, so the request line and headers push
        // the whole message over it.
        QTest::newRow("larger than the stack may read")
            << true << none << sent(optionsWith("sip:1001@127.0.0.1:5060", "Content-Type: text/plain\r\n", QByteArray(SIPInboundFilter::kMaxMessageBytes, 'b')))
            << 513 << false;
        QTest::newRow("a Request-URI of 300 parameters") << true << none << sent(optionsWith("sip:1001@127.0.0.1:5060" + repeated(";p%d=v", 300)))
                                                         << 414 << false;
        QTest::newRow("a method of 17 characters") << true << none
                                                   << QByteArray(sent(options())).replace("OPTIONS", "XXXXXXXXXXOPTIONS") << 501 << false;
        QTest::newRow("a Request-URI of another scheme") << true << none << sent(optionsWith("im:1001@127.0.0.1")) << 416 << false;
        QTest::newRow("a Request-URI the stack cannot read (a host of one letter)") << true << none << sent(optionsWith("sip:1001@h")) << 400 << false;
        QTest::newRow("a header line without a colon") << true << none
                                                       << QByteArray(sent(options())).replace("Max-Forwards: 70", "Max Forwards 70") << 400 << false;
        // The header counts four bytes and chopped(2) leaves two of them. The head is complete, so
        // unlike random bytes this can be answered, with 400.
        QTest::newRow("a body shorter than its length") << true << none << sent(optionsWith("sip:1001@127.0.0.1:5060", {}, "body")).chopped(2)
                                                        << 400 << false;
        QTest::newRow("of a call under way, from the far end's own address")
            << false << QByteArray("options-1") << tooMany << 513 << false;
        QTest::newRow("a stranger's") << false << QByteArray("call-9") << tooMany << 0 << false;
        // The replace changes the CSeq along with the request line, so the method is consistent
        // and the silence is due to its being an ACK.
        QTest::newRow("an ACK") << true << none << QByteArray(tooMany).replace("OPTIONS", "ACK") << 0 << false;
        QTest::newRow("a response") << true << none
                                    << QByteArray(tooMany).replace("OPTIONS sip:1001@127.0.0.1:5060 SIP/2.0", "SIP/2.0 200 OK") << 0 << false;
        QTest::newRow("without a Call-ID") << true << none << QByteArray(tooMany).replace("Call-ID: options-1\r\n", "") << 0 << false;
        QTest::newRow("its CSeq of another method") << true << none << QByteArray(tooMany).replace("CSeq: 1 OPTIONS", "CSeq: 1 INVITE") << 0 << false;
        QTest::newRow("SIP-looking junk") << true << none << sipLooking() << 0 << false;
        QTest::newRow("random bytes") << true << none << randomBytes(1200) << 0 << false;
        // The tag in To has the prefix the screen's own answers carry, as the checks on an answer
        // below show. This ACK breaks no limit, yet it must be dropped and reported, since the
        // request it acknowledges never reached the stack.
        QTest::newRow("the ACK of the screen's answer") << true << none
                                                        << QByteArray(sent(options())).replace("OPTIONS", "ACK").replace("To: <sip:1001@127.0.0.1>", "To: <sip:1001@127.0.0.1>;tag=kt-screen-1f")
                                                        << 0 << false;
    }
    void answeredByTheScreen()
    {
        QFETCH(bool, fromRegistrar);
        QFETCH(QByteArray, callUnderWay);
        QFETCH(QByteArray, datagram);
        QFETCH(int, code);
        QFETCH(bool, toOther);
        Socket socket;
        // Kept open through the test, since an answer arrives here. Both sockets have the same
        // address and differ in port, so what is compared is the choice of port.
        Socket sender(fromRegistrar ? kRegistrar : kStranger);
        Socket other(fromRegistrar ? kRegistrar : kStranger);
        SIPInboundFilter filter;
        filter.setDatagramSockets({socket.fd});
        filter.setPolicy({kRegistrar}, callUnderWay.isEmpty() ? QByteArrayList() : QByteArrayList{callUnderWay});
        std::optional<SIPInboundFilter::Drop> seen;
        filter.setDropReporter([&seen](const SIPInboundFilter::Drop &drop) { seen = drop; });
        datagram.replace("@PORT@", QByteArray::number(sender.port)).replace("@OTHER@", QByteArray::number(other.port));
        const sockaddr_in to = socket.address();
        QCOMPARE(::sendto(sender.fd, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to),
                 ssize_t(datagram.size()));
        QCOMPARE(filter.vetDatagrams(socket.fd), SIPInboundFilter::Head::Empty);
        // A drop is reported in each row, also where no answer is sent; `answered` is 0 then,
        // otherwise the status code.
        QVERIFY(seen);
        QCOMPARE(seen->answered, code);
        QVERIFY(socket.takeAll().isEmpty());
        // Loopback delivers at once.
        const QList<QByteArray> atSender = sender.takeAll();
        const QList<QByteArray> atOther = other.takeAll();
        if (code == 0) {
            QVERIFY(atSender.isEmpty() && atOther.isEmpty());
            return;
        }
        QCOMPARE((toOther ? atOther : atSender).size(), 1);
        QVERIFY((toOther ? atSender : atOther).isEmpty());
        const QByteArray answer = (toOther ? atOther : atSender).first();
        QVERIFY2(answer.startsWith("SIP/2.0 " + QByteArray::number(code) + ' '), answer.constData());
        const QString text = QString::fromLatin1(answer);
        // Returns the value of the first header of that name, up to the end of its line. A missing
        // header gives an empty string, which fails the comparisons below instead of passing
        // unnoticed.
        const auto header = [&text](const char *name) {
            return QRegularExpression(QStringLiteral("\r\n%1: ([^\r]*)").arg(QLatin1String(name))).match(text).captured(1);
        };
        // Marked where it came from when it asked for its port (rport), or named another host.
        const QString via = header("Via");
        // No mark is expected when the Via named the true source address and asked for no rport,
        // as in the row answered at the other socket. The host-name row is marked on both counts.
        const bool marked = !toOther || datagram.contains("pbx.example.com");
        QCOMPARE(via.contains(QLatin1String(";received=127.0.0.") + QChar(fromRegistrar ? '1' : '2')), marked);
        QCOMPARE(via.contains(QStringLiteral(";rport=%1").arg(sender.port)), !toOther);
        QVERIFY2(via.contains(QLatin1String("branch=z9hG4bK-options")), qPrintable(via));
        QCOMPARE(header("Call-ID"), QStringLiteral("options-1"));
        // The method is taken from the start of the datagram up to its first space, so the request
        // with 17 letters must get its own odd method back, "1 XXXXXXXXXXOPTIONS".
        QCOMPARE(header("CSeq"), QStringLiteral("1 ") + QString::fromLatin1(datagram.left(datagram.indexOf(' '))));
        QCOMPARE(header("From"), QStringLiteral("<sip:registrar@127.0.0.1>;tag=1"));
        // The request's To had no tag, and a final answer needs one. The rest of the tag may vary,
        // so only the prefix is compared.
        QVERIFY2(header("To").startsWith(QLatin1String("<sip:1001@127.0.0.1>;tag=kt-screen-")), qPrintable(header("To")));
        QVERIFY(answer.endsWith("\r\nContent-Length: 0\r\n\r\n"));
    }

    // However many come, the screen answers at most so many a second.
    void screenAnswersAreBounded()
    {
        Socket socket;
        Socket sender(kRegistrar);
        SIPInboundFilter filter;
        filter.setDatagramSockets({socket.fd});
        filter.setPolicy({kRegistrar}, {});
        // A method of 17 characters draws a 501 from the screen, so each request here would be
        // answered if there were no bound. The Via is given the sender's port so that the answers
        // come back to the socket that counts them.
        const QByteArray request = QByteArray(options()).replace("OPTIONS", "XXXXXXXXXXOPTIONS").replace(":5099;", ":" + QByteArray::number(sender.port) + ";");
        const sockaddr_in to = socket.address();
        // Room for every answer.
        const int room = 4 << 20;
        QCOMPARE(::setsockopt(sender.fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);
        // In batches a pass drops at once (as many in one go are a flood, which gets no answer).
        // Each pass is given time enough for its batch: one the scheduler holds up past the
        // usual slice would count as a flood too.
        QElapsedTimer clock;
        clock.start();
        // Thirty batches of a tenth of the allowance come to three times what one second permits,
        // so the bound must cut in for the count to match.
        for (int batch = 0; batch < 30; ++batch) {
            for (int i = 0; i < SIPInboundFilter::kAnswersPerSecond / 10; ++i)
                ::sendto(sender.fd, request.constData(), size_t(request.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
            QCOMPARE(filter.vetDatagrams(socket.fd, 1'000'000'000), SIPInboundFilter::Head::Empty);
        }
        const qsizetype answered = sender.takeAll().size();
        // In a slower run a new second's allowance may have begun and the count could rightly be
        // higher, so the exact number is compared only when sending, vetting and collecting took
        // under 900 ms.
        if (clock.elapsed() < 900)
            QCOMPARE(answered, qsizetype(SIPInboundFilter::kAnswersPerSecond));
    }

    // What the stack reads of a datagram the screen passed: the message alone (bytes after its
    // body discarded, RFC 3261 18.3) and, without a Content-Length, its body to the datagram's end
    // with its length written in.
    void theStackReadsTheMessageAlone_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QByteArray>("read");
        QTest::newRow("one message") << options() << options();
        QTest::newRow("bytes after its body") << QByteArray(invite() + "fa2bovtsds") << invite();
        QTest::newRow("two messages") << QByteArray(options() + options("z9hG4bK-second", "options-2")) << options();
        const QByteArray summary = "Messages-Waiting: yes\r\n";
        // The expected text is the same message built with its length, "Content-Length: 23" for
        // this one-line summary, placed as the last header. The position is therefore checked
        // along with the number.
        QTest::newRow("a body without Content-Length")
            << optionsWith("sip:1001@127.0.0.1:5060", "Content-Type: application/simple-message-summary\r\n", summary, false)
            << optionsWith("sip:1001@127.0.0.1:5060", "Content-Type: application/simple-message-summary\r\n", summary, true);
        // With no body there is no length to supply, and the message is expected back unchanged,
        // without the header being added.
        QTest::newRow("no body, no Content-Length") << optionsWith("sip:1001@127.0.0.1:5060", {}, {}, false)
                                                    << optionsWith("sip:1001@127.0.0.1:5060", {}, {}, false);
    }
    void theStackReadsTheMessageAlone()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QByteArray, read);
        Socket socket;
        SIPInboundFilter filter;
        filter.setDatagramSockets({socket.fd});
        filter.setPolicy({kRegistrar}, {});
        QVERIFY(socket.receiveFrom(kRegistrar, datagram));
        // The datagram must be vetted before it is read, and it stays queued. The trimming is
        // therefore seen in the read that follows and not in this step.
        QCOMPARE(filter.vetDatagrams(socket.fd), SIPInboundFilter::Head::Acceptable);
        // Larger than the biggest UDP payload over IPv4 (65,507 bytes), so a shorter result is the
        // filter's cut and not a lack of room.
        QByteArray buffer(65535, '\0');
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        ssize_t got = 0;
        {
            // stackReceiveFrom is static and is given just the descriptor, with no filter among
            // its arguments; the Scope names the filter for calls made while it lives. The inner
            // block ends that as soon as the read is done.
            SIPInboundFilter::Scope scope(&filter);
            got = SIPInboundFilter::stackReceiveFrom(socket.fd, buffer.data(), size_t(buffer.size()), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        }
        QCOMPARE(buffer.left(got), read);
    }
};

QTEST_GUILESS_MAIN(tst_SipInboundFilter)
#include "tst_sipinboundfilter.moc"
