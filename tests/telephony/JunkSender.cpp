#include "JunkSender.h"
#include "SIPInboundFilter.h"

#include <algorithm>
#include <pthread.h>
#include <random>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

JunkSender::JunkSender(const QHostAddress &host, quint16 port, Kind kind, const QHostAddress &from, int randomSize)
    : m_kind(kind), m_randomSize(randomSize)
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (!from.isNull()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(from.toIPv4Address());
        ::bind(m_socket, reinterpret_cast<const sockaddr *>(&local), sizeof local);
    }
    // Big datagrams need room on the way out.
    const int room = 4 << 20;
    ::setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    if (kind == Kind::HeaderBloat)
        m_bloat = headerBloat(host, port, from.isNull() ? QHostAddress(QHostAddress::LocalHost) : from);
    if (kind == Kind::ListBloat)
        m_bloat = listBloat(host, port, from.isNull() ? QHostAddress(QHostAddress::LocalHost) : from);
    if (kind == Kind::AtLimits)
        m_bloat = atLimits(host, port, from.isNull() ? QHostAddress(QHostAddress::LocalHost) : from);
    if (kind >= Kind::UriParameters)
        m_bloat = costly(kind, host, port, from.isNull() ? QHostAddress(QHostAddress::LocalHost) : from);
    m_to.sin_family = AF_INET;
    m_to.sin_port = htons(port);
    m_to.sin_addr.s_addr = htonl(host.toIPv4Address());
    m_thread = std::thread([this] { run(); });
}

JunkSender::~JunkSender()
{
    m_quit = true;
    m_thread.join();
    if (m_socket >= 0)
        ::close(m_socket);
}

QByteArray JunkSender::headerBloat(const QHostAddress &to, quint16 port, const QHostAddress &from)
{
    QByteArray request = QStringLiteral("OPTIONS sip:1001@%1:%2 SIP/2.0\r\n"
                                        "Via: SIP/2.0/UDP %3:5099;branch=z9hG4bK-bloat\r\n"
                                        "From: <sip:bloat@%3>;tag=bloat\r\n"
                                        "To: <sip:1001@%1>\r\n"
                                        "Call-ID: bloat@%3\r\n"
                                        "CSeq: 1 OPTIONS\r\n"
                                        "Max-Forwards: 70\r\n")
                             .arg(to.toString())
                             .arg(port)
                             .arg(from.toString())
                             .toLatin1();
    request.reserve(request.size() + kBloatHeaders * 8 + 32);
    // Distinct names of four hexadecimal digits, each with a one-character value.
    for (int i = 0; i < kBloatHeaders; ++i)
        request += QByteArray::number(0x1000 + i, 16) + ":a\r\n";
    request += "Content-Length: 0\r\n\r\n";
    return request;
}

QByteArray JunkSender::listBloat(const QHostAddress &to, quint16 port, const QHostAddress &from)
{
    QByteArray request = QStringLiteral("OPTIONS sip:1001@%1:%2 SIP/2.0\r\n"
                                        "Via: SIP/2.0/UDP %3:5099;branch=z9hG4bK-list\r\n"
                                        "From: <sip:list@%3>;tag=list\r\n"
                                        "To: <sip:1001@%1>\r\n"
                                        "Call-ID: list@%3\r\n"
                                        "CSeq: 1 OPTIONS\r\n"
                                        "Max-Forwards: 70\r\n"
                                        "Content-Length: 0\r\n"
                                        "Allow: ")
                             .arg(to.toString())
                             .arg(port)
                             .arg(from.toString())
                             .toLatin1();
    // As many values as fit in 16 KB.
    while (request.size() < 16384 - 8)
        request += "A,";
    request += "A\r\n\r\n";
    return request;
}

QByteArray JunkSender::atLimits(const QHostAddress &to, quint16 port, const QHostAddress &from)
{
    using Filter = SIPInboundFilter;
    // Content-Length is written last, at five digits (the body is under 16 KB).
    QByteArray headers = QStringLiteral("OPTIONS sip:1001@%1:%2 SIP/2.0\r\n"
                                        "Via: SIP/2.0/UDP %3:5099;branch=z9hG4bK-limits\r\n"
                                        "From: <sip:limits@%3>;tag=limits\r\n"
                                        "To: <sip:1001@%1>\r\n"
                                        "Call-ID: limits@%3\r\n"
                                        "CSeq: 1 OPTIONS\r\n"
                                        "Max-Forwards: 70\r\n"
                                        "Content-Type: text/plain\r\n")
                             .arg(to.toString())
                             .arg(port)
                             .arg(from.toString())
                             .toLatin1();
    const QByteArray lengthLine = "Content-Length: 00000\r\n";
    // Lines up to one under the limit (the start line counted), values up to two under theirs,
    // header bytes up to one under theirs.
    const int fixedLines = int(headers.count("\r\n")) + 1;
    const int lines = Filter::kMaxHeaderLines - 1 - fixedLines;
    const int commas = Filter::kMaxHeaderValues - 2 - (Filter::kMaxHeaderLines - 1);
    const int room = (Filter::kMaxHeaderBytes - 1 - int(headers.size()) - int(lengthLine.size())) / lines;
    // The commas go to Allow lines (the stack splits those into one header a value), the other
    // lines take turns among names the stack is given (headers nothing reads are taken out before
    // it parses the message, and cost it nothing), each looked up among the others as it is filed.
    static const char *const names[] = {"Subject", "Warning", "Call-Info", "Timestamp", "SIP-ETag", "Min-Expires", "RSeq", "P-Asserted-Identity"};
    const int listLines = std::max(1, lines / 4);
    for (int i = 0; i < lines; ++i) {
        const bool list = i < listLines;
        QByteArray line = list ? QByteArray("Allow: A") : QByteArray(names[i % 8]) + ": a";
        if (list)
            line += QByteArray(",A").repeated(commas / listLines + (i < commas % listLines ? 1 : 0));
        line += QByteArray(std::max(0, room - int(line.size()) - 2), 'b') + "\r\n";
        headers += line;
    }
    // The last line takes up what the division left.
    const int left = Filter::kMaxHeaderBytes - 1 - int(headers.size()) - int(lengthLine.size());
    if (left > 0) {
        headers.chop(2);
        headers += QByteArray(left, 'b') + "\r\n";
    }
    // A body up to one byte under the size limit.
    const int body = Filter::kMaxMessageBytes - 1 - int(headers.size()) - int(lengthLine.size()) - 2;
    headers += "Content-Length: " + QByteArray::number(body).rightJustified(5, '0') + "\r\n\r\n";
    return headers + QByteArray(body, 'c');
}

QByteArray JunkSender::costly(Kind kind, const QHostAddress &to, quint16 port, const QHostAddress &from, quint16 fromPort)
{
    const auto lines = [](const char *format, int count) {
        QByteArray out;
        for (int i = 0; i < count; ++i)
            out += QByteArray(format).replace("%d", QByteArray::number(i));
        return out;
    };
    const QByteArray target = "sip:1001@" + to.toString().toLatin1() + ':' + QByteArray::number(port);
    const QByteArray source = from.toString().toLatin1() + ':' + QByteArray::number(fromPort);
    const auto request = [&](const QByteArray &method, const QByteArray &tag, const QByteArray &uriTail, const QByteArray &headers,
                             const QByteArray &body, bool length) {
        QByteArray message = method + ' ' + target + uriTail + " SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP " + source + ";branch=z9hG4bK-" + tag + ";rport\r\n"
                             "From: <sip:registrar@" + source + ">;tag=" + tag + "\r\nTo: <" + target + ">\r\n"
                             "Call-ID: " + tag + '@' + source + "\r\nCSeq: 1 " + method + "\r\nMax-Forwards: 70\r\n" + headers;
        if (length)
            message += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return message + "\r\n" + body;
    };
    switch (kind) {
    case Kind::UriParameters:
        return request("OPTIONS", "uri-parameters", lines(";p%d=v", 620), {}, {}, true);
    case Kind::LongLabels:
        return request("OPTIONS", "long-labels", {},
                       lines("Route: <sip:%dbcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk.example;lr>,"
                             " <sip:%dabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghij.example;lr>\r\n",
                             24),
                       {}, true);
    case Kind::UnmeasuredBody:
        return request("OPTIONS", "unmeasured-body", {}, "Content-Type: text/plain\r\n", lines("line %d\r\n", 1000), false);
    case Kind::UnmeasuredInvite: {
        QByteArray headers = "Contact: <sip:registrar@" + source + ">\r\nContent-Type: application/sdp\r\n";
        QByteArray sdp = "v=0\r\no=- 1 1 IN IP4 " + from.toString().toLatin1() + "\r\ns=-\r\nc=IN IP4 " + from.toString().toLatin1()
                         + "\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0 8 101\r\n";
        const QByteArray empty = request("INVITE", "unmeasured-invite", {}, headers, sdp, false);
        return empty + lines("a=x-attribute-%d:0123456789\r\n", 1003).left(14900 - empty.size());
    }
    case Kind::BlankThenHeaders:
        return "\r\n" + request("OPTIONS", "blank-then-headers", {}, QByteArray("Supported: a\r\n").repeated(1100), {}, true);
    case Kind::TwoMessages:
        return request("OPTIONS", "first-of-two", {}, {}, {}, true) + request("OPTIONS", "second-of-two", {}, {}, {}, true);
    case Kind::TrailingBytes:
        return request("OPTIONS", "trailing-bytes", {}, "Content-Type: text/plain\r\n", "note\r\n", true) + "fa2bovtsds";
    case Kind::SdpFormats: {
        const QByteArray sdp = "v=0\r\no=- 1 1 IN IP4 " + from.toString().toLatin1() + "\r\ns=-\r\nc=IN IP4 " + from.toString().toLatin1()
                               + "\r\nt=0 0\r\nm=audio 4000 RTP/AVP" + QByteArray(" 0").repeated(6000) + "\r\n";
        return request("INVITE", "sdp-formats", {}, "Contact: <sip:registrar@" + source + ">\r\nContent-Type: application/sdp\r\n", sdp, true);
    }
    default:
        return {};
    }
}

double JunkSender::cpuSeconds()
{
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(m_thread.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0)
        return 0;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void JunkSender::run()
{
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> size(1, 1400);
    char datagram[1400];
    int rate = 0;
    timespec next{};
    while (!m_quit) {
        const int wanted = m_rate;
        if (wanted == 0) {
            rate = 0;
            usleep(5000);
            continue;
        }
        if (wanted != rate) {
            rate = wanted;
            clock_gettime(CLOCK_MONOTONIC, &next);
        }
        if (m_kind == Kind::SipLooking) {
            const QByteArray junk = sipLooking(QHostAddress(ntohl(m_to.sin_addr.s_addr)), ntohs(m_to.sin_port), random);
            ::sendto(m_socket, junk.constData(), size_t(junk.size()), MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&m_to),
                     sizeof m_to);
        } else if (m_kind != Kind::Random) {
            ::sendto(m_socket, m_bloat.constData(), size_t(m_bloat.size()), MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr *>(&m_to), sizeof m_to);
        } else {
            const int length = m_randomSize > 0 ? std::min(m_randomSize, int(sizeof datagram)) : size(random);
            for (int i = 0; i < length; i += 4) {
                const quint32 word = random();
                for (int j = 0; j < 4 && i + j < length; ++j)
                    datagram[i + j] = char(word >> (8 * j));
            }
            ::sendto(m_socket, datagram, size_t(length), MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&m_to), sizeof m_to);
        }
        ++m_sent;
        if (rate > 0) {
            next.tv_nsec += 1000000000L / rate;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
}
