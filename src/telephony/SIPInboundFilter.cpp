/*
 * Holds incoming SIP traffic against a policy of known servers, running calls and size limits
 * before the stack parses it. setPolicy supplies the servers and Call-IDs; vetDatagrams then peeks
 * at a UDP socket and takes refused datagrams off its queue. Connections and TLS data come through
 * the accept() and bctbx_ssl_read() defined here, which consult the filter that a Scope has set
 * for the current thread. Progress within each TLS stream is kept in one table shared by all
 * filters under a mutex, from one read to the next, until the stream breaks a limit or its context
 * is freed.
 */
#include "SIPInboundFilter.h"
#include "SIPStackPatches.h"

#include <QHash>

#include <bctoolbox/crypto.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <unistd.h>
#include <utility>

// The stack's calls to accept(), bctbx_ssl_read() and bctbx_ssl_context_free() reach the libraries
// through the definitions at the end of this file (the link exports them, see CMakeLists.txt); outside a Scope
// they only hand the call on.

namespace {
using SIPStackPatches::libraryFunction;

// Set per thread: a Scope on one thread leaves the accept() calls and TLS reads of other threads
// unfiltered.
thread_local SIPInboundFilter *t_scope = nullptr;

// Where each stream the stack reads stands in its current message. A TLS stream is known by its
// TLS context, which is forgotten when the stack frees it.
struct StreamState
{
    int state = 0; // 0 between messages, 1 in the headers, 2 in the body
    qint64 messageBytes = 0;
    int lines = 0;
    int values = 0;
    // Stays 0 when no Content-Length line comes, so such a message is taken to have no body.
    qint64 contentLength = 0;
    qint64 bodyLeft = 0;
    QByteArray line; // the start of the current header line
};

struct Streams
{
    std::mutex mutex;
    QHash<const void *, StreamState> byKey;
};

Streams &streams()
{
    static auto *instance = new Streams; // the stack may free contexts while statics go
    return *instance;
}

// Ignores case but wants the whole name, followed by optional blanks and a colon: for the name
// "i", the line "I : x" matches and "info: x" does not.
bool startsWithName(const QByteArray &line, const char *name)
{
    const qsizetype length = qsizetype(std::strlen(name));
    if (line.size() < length || qstrnicmp(line.constData(), name, length) != 0)
        return false;
    qsizetype i = length;
    while (i < line.size() && (line.at(i) == ' ' || line.at(i) == '\t'))
        ++i;
    return i < line.size() && line.at(i) == ':';
}

// The header lines of a message (its start line included) up to the blank line that ends them,
// and its header values (the lines and the commas in them), counted no further than just past the
// limits.
struct HeaderCount
{
    int lines = 0;
    int values = 0;
};

HeaderCount countHeaders(const char *data, qsizetype size)
{
    HeaderCount count;
    const char *p = data;
    const char *end = data + size;
    while (p < end && count.lines <= SIPInboundFilter::kMaxHeaderLines && count.values <= SIPInboundFilter::kMaxHeaderValues) {
        const char *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *lineEnd = newline ? newline : end;
        // The CR is left out of the length, so a bare LF ends the headers just as CR LF does.
        const qsizetype length = lineEnd - p - (lineEnd > p && lineEnd[-1] == '\r' ? 1 : 0);
        if (length == 0 && newline)
            break; // the blank line: the body follows
        ++count.lines;
        // "Allow: A, B, C" adds one line and three values.
        count.values += 1 + int(std::count(p, lineEnd, ','));
        if (!newline)
            break;
        p = newline + 1;
    }
    return count;
}
} // namespace

void SIPInboundFilter::setPolicy(const QList<QHostAddress> &servers, const QByteArrayList &callIds)
{
    m_servers4.clear();
    m_servers6.clear();
    for (const QHostAddress &address : servers) {
        bool isV4 = false;
        // toIPv4Address also accepts an IPv4 address mapped into IPv6, so such a server is filed
        // as IPv4, the form in which fromServer looks it up.
        const quint32 v4 = address.toIPv4Address(&isV4);
        if (isV4) {
            m_servers4.push_back(v4);
        } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            const Q_IPV6ADDR v6 = address.toIPv6Address();
            m_servers6.emplace_back(reinterpret_cast<const char *>(v6.c), 16);
        }
    }
    // With no usable address in the list the servers count as unknown, and fromServer then lets
    // every source through.
    m_serversKnown = !m_servers4.empty() || !m_servers6.empty();
    m_callIds = callIds;
}

bool SIPInboundFilter::fromServer(const sockaddr *address) const
{
    if (!m_serversKnown)
        return true;
    // The socket address is in network byte order and the stored ones are in host order, hence
    // ntohl. The port is not compared.
    if (address->sa_family == AF_INET) {
        const quint32 v4 = ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr);
        return std::find(m_servers4.begin(), m_servers4.end(), v4) != m_servers4.end();
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
        // An IPv6 socket can report an IPv4 peer in mapped form; the last 4 of the 16 bytes are
        // then the IPv4 address.
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            quint32 v4 = 0;
            std::memcpy(&v4, v6.s6_addr + 12, 4);
            v4 = ntohl(v4);
            return std::find(m_servers4.begin(), m_servers4.end(), v4) != m_servers4.end();
        }
        const QByteArray raw(reinterpret_cast<const char *>(v6.s6_addr), 16);
        return std::find(m_servers6.begin(), m_servers6.end(), raw) != m_servers6.end();
    }
    return false;
}

bool SIPInboundFilter::ofCallUnderWay(const char *data, qsizetype size) const
{
    if (m_callIds.isEmpty())
        return false;
    const char *p = data;
    const char *end = data + size;
    while (p < end) {
        const char *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *lineEnd = newline ? newline : end;
        QByteArray line = QByteArray::fromRawData(p, lineEnd - p);
        if (line.endsWith('\r'))
            line.chop(1);
        // The headers end here: a line in the body that looks like a Call-ID does not count.
        if (line.isEmpty())
            return false;
        if (startsWithName(line, "Call-ID") || startsWithName(line, "i")) {
            const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
            // The first Call-ID line decides, whatever follows it, and the value must match byte
            // for byte, case included.
            return m_callIds.contains(value);
        }
        if (!newline)
            break;
        p = newline + 1;
    }
    return false;
}

// Looks at the datagram at the head of the queue without taking it, and drops it if refused, until
// one passes or nothing waits. An acceptable datagram thus stays queued for the stack to read
// itself.
SIPInboundFilter::Head SIPInboundFilter::vetDatagrams(int socket)
{
    if (m_buffer.size() != kMaxMessageBytes)
        m_buffer.resize(kMaxMessageBytes);
    for (int dropped = 0; dropped < kDropsPerPass;) {
        sockaddr_storage from{};
        iovec part{m_buffer.data(), size_t(m_buffer.size())};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof(from);
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // With MSG_TRUNC the whole datagram's length comes back, however little is copied.
        const ssize_t length = ::recvmsg(socket, &message, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            // Nothing waits, or the socket is gone or failing: the stack finds out for itself.
            return Head::Empty;
        }
        const auto *source = reinterpret_cast<const sockaddr *>(&from);
        Drop verdict;
        verdict.bytes = length;
        bool refuse = true;
        const bool server = fromServer(source);
        // Tested before the contents: no more than kMaxMessageBytes were copied, so the steps
        // below, which read length bytes from m_buffer, must not run for a longer datagram.
        if (length > kMaxMessageBytes) {
            verdict.reason = Reason::Size;
        } else if (!server && m_callIds.isEmpty()) {
            // With no call under way no Call-ID could admit it, so its headers are not even
            // counted.
            verdict.reason = Reason::Source;
        } else {
            const HeaderCount count = countHeaders(m_buffer.constData(), qsizetype(length));
            verdict.headerLines = count.lines;
            verdict.headerValues = count.values;
            if (count.lines > kMaxHeaderLines || count.values > kMaxHeaderValues)
                verdict.reason = Reason::Headers;
            else if (!server && !ofCallUnderWay(m_buffer.constData(), qsizetype(length)))
                verdict.reason = Reason::Source;
            else
                refuse = false;
        }
        if (!refuse)
            return Head::Acceptable;
        if (from.ss_family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(&from);
            verdict.from = QHostAddress(ntohl(in->sin_addr.s_addr));
            verdict.port = ntohs(in->sin_port);
        } else if (from.ss_family == AF_INET6) {
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&from);
            verdict.from = QHostAddress(in6->sin6_addr.s6_addr);
            verdict.port = ntohs(in6->sin6_port);
        }
        drop(socket, verdict);
        ++dropped;
    }
    // Reached after kDropsPerPass drops, so a flood cannot keep the thread in this loop. What is
    // at the head of the queue now has not been looked at, which the caller learns from this
    // value.
    return Head::Unvetted;
}

void SIPInboundFilter::drop(int socket, const Drop &drop)
{
    // Reading a datagram into no room at all takes it off the queue whole.
    char none;
    // Takes whatever is at the head, so nothing else may read the socket between the peek and this
    // call. MSG_DONTWAIT keeps it from blocking if the queue is empty after all.
    while (::recv(socket, &none, 0, MSG_DONTWAIT) < 0 && errno == EINTR) {
    }
    ++m_droppedDatagrams;
    if (m_report)
        m_report(drop);
}

// At this point nothing has been read and no Call-ID is known, so unlike with datagrams the
// address alone decides.
bool SIPInboundFilter::acceptsConnectionFrom(const sockaddr *address) const
{
    return fromServer(address);
}

// Follows the messages byte by byte, with its place kept under key, so a read may end anywhere,
// even inside a header name. False means a limit was broken and the caller should end the
// connection.
bool SIPInboundFilter::streamRead(const void *key, const char *data, qsizetype size)
{
    Streams &all = streams();
    std::lock_guard lock(all.mutex);
    StreamState &s = all.byKey[key];
    bool within = true;
    for (qsizetype i = 0; i < size && within; ++i) {
        const char c = data[i];
        if (s.state == 0) {
            if (c == '\r' || c == '\n')
                continue; // keep-alives between messages
            s.state = 1;
            s.messageBytes = 0;
            s.lines = 0;
            s.values = 0;
            s.contentLength = 0;
            s.line.clear();
        }
        if (s.state == 2) {
            // Skips body bytes in one step. With 300 left and 100 in this read, take is 100, 200
            // remain for the next read, and i stops on the last byte skipped because the loop adds
            // one more.
            const qsizetype take = qsizetype(qMin<qint64>(s.bodyLeft, size - i));
            s.bodyLeft -= take;
            i += take - 1;
            if (s.bodyLeft == 0)
                s.state = 0;
            continue;
        }
        if (++s.messageBytes > kMaxMessageBytes) {
            within = false;
            continue;
        }
        if (c != '\n') {
            if (c == ',' && ++s.values > kMaxHeaderValues)
                within = false;
            // Only the start of a line is kept, so a long one takes no more memory; its commas are
            // counted above as they arrive.
            if (s.line.size() < 40)
                s.line.append(c);
            continue;
        }
        if (s.line.endsWith('\r'))
            s.line.chop(1);
        if (s.line.isEmpty()) {
            // The end of the headers: the body is as long as they said.
            within = s.messageBytes + s.contentLength <= kMaxMessageBytes;
            s.bodyLeft = s.contentLength;
            s.state = s.bodyLeft > 0 ? 2 : 0;
            continue;
        }
        within = ++s.lines <= kMaxHeaderLines && ++s.values <= kMaxHeaderValues;
        if (startsWithName(s.line, "Content-Length") || startsWithName(s.line, "l")) {
            bool ok = false;
            const qint64 value = s.line.mid(s.line.indexOf(':') + 1).trimmed().toLongLong(&ok);
            // An unreadable or negative length, such as "abc" or "-5", becomes one more than the
            // limit, so the test at the blank line refuses the message.
            s.contentLength = ok && value >= 0 ? value : kMaxMessageBytes + 1;
        }
        s.line.clear();
    }
    if (within)
        return true;
    // s refers into this table and must not be used after the removal.
    all.byKey.remove(key);
    ++m_closedStreams;
    return false;
}

// Remembers the filter set before, so nested scopes give it back in turn. A null filter suspends
// filtering until the scope ends.
SIPInboundFilter::Scope::Scope(SIPInboundFilter *filter)
    : m_previous(std::exchange(t_scope, filter))
{
}

SIPInboundFilter::Scope::~Scope()
{
    t_scope = m_previous;
}

extern "C" {

int accept(int socket, sockaddr *__restrict address, socklen_t *__restrict length)
{
    using Accept = int (*)(int, sockaddr *, socklen_t *);
    static const Accept real = libraryFunction<Accept>("accept");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    SIPInboundFilter *filter = t_scope;
    if (!filter)
        return real(socket, address, length);
    // The peer is fetched into a local first, because the caller may pass no address and the check
    // below needs one.
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof(peer);
    const int child = real(socket, reinterpret_cast<sockaddr *>(&peer), &peerLength);
    if (child < 0)
        return child;
    if (address && length) {
        std::memcpy(address, &peer, std::min<size_t>(*length, peerLength));
        *length = peerLength;
    }
    if (!filter->acceptsConnectionFrom(reinterpret_cast<const sockaddr *>(&peer))) {
        // Nothing is read from it: the stack finds it closed on its first read and lets it go.
        const linger reset{1, 0};
        ::setsockopt(child, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        ::shutdown(child, SHUT_RDWR);
        filter->noteRefusedConnection();
    }
    // A refused connection is returned as well: the descriptor belongs to the caller, which still
    // has to close it.
    return child;
}

int32_t bctbx_ssl_read(bctbx_ssl_context_t *context, unsigned char *buffer, size_t length)
{
    using Read = int32_t (*)(bctbx_ssl_context_t *, unsigned char *, size_t);
    static const Read real = libraryFunction<Read>("bctbx_ssl_read");
    if (!real)
        return BCTBX_ERROR_NET_CONN_RESET;
    const int32_t read = real(context, buffer, length);
    SIPInboundFilter *filter = t_scope;
    if (!filter || read <= 0)
        return read;
    if (filter->streamRead(context, reinterpret_cast<const char *>(buffer), qsizetype(read)))
        return read;
    // Replaces the byte count, so the caller sees a failed connection and none of this read, not
    // even the part before the limit was broken.
    return BCTBX_ERROR_NET_CONN_RESET;
}

void bctbx_ssl_context_free(bctbx_ssl_context_t *context)
{
    using Free = void (*)(bctbx_ssl_context_t *);
    static const Free real = libraryFunction<Free>("bctbx_ssl_context_free");
    {
        // Done before the context is freed: afterwards another thread could get a new context at
        // the same address, and this removal would wipe out its state. It runs with or without a
        // Scope, and a key that is not there does no harm.
        Streams &all = streams();
        std::lock_guard lock(all.mutex);
        all.byKey.remove(context);
    }
    if (real)
        real(context);
}

} // extern "C"
