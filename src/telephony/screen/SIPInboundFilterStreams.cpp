#include "SIPInboundFilter.h"
#include "SIPStackCorrections.h"
#include "SIPStackHeaders.h"

#include <QHash>

#include <bctoolbox/crypto.h>

#include <mutex>

// The TLS streams the stack reads while it is iterated under a Scope: each message is counted as
// it comes, as a datagram's is, and a stream whose message goes beyond the limits is closed
// before the stack gets those bytes.

namespace {
using SIPStackCorrections::libraryFunction;

// Where each stream the stack reads stands in its current message. A TLS stream is known by its
// TLS context, which is forgotten when the stack frees it.
struct StreamState
{
    int state = 0; // 0 between messages, 1 in the headers, 2 in the body
    qint64 messageBytes = 0; // of its headers
    qint64 readBytes = 0;    // of the headers the stack is given (SIPStackHeaders), as lines end
    int lines = 0;           // of those, and their values
    int values = 0;
    qint64 lineBytes = 0;    // of the current line
    int lineCommas = 0;
    bool request = true;     // by its start line
    bool lineRead = true;    // the header the current line belongs to is given to the stack
    qint64 contentLength = 0; // as the stack reads it, once the headers end
    qint64 bodyLeft = 0;
    QByteArray line; // the start of the current header line
    QByteArray head; // the current message's header block so far
    bool sdp = false; // its body is SDP, kept in `body` as it comes
    QByteArray body;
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

} // namespace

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
            s.readBytes = 0;
            s.lines = 0;
            s.values = 0;
            s.lineBytes = 0;
            s.lineCommas = 0;
            s.lineRead = true;
            s.line.clear();
            s.head.clear();
        }
        if (s.state == 2) {
            const qsizetype take = qsizetype(qMin<qint64>(s.bodyLeft, size - i));
            if (s.sdp)
                s.body.append(data + i, take);
            s.bodyLeft -= take;
            i += take - 1;
            if (s.bodyLeft == 0) {
                // The stack reads an SDP body's media formats at the cost it reads a datagram's.
                within = !s.sdp || SIPDatagramCheck::sdpFormats(s.body.constData(), s.body.size()) <= SIPDatagramCheck::kMaxSdpFormats;
                s.body.clear();
                s.state = 0;
            }
            continue;
        }
        // In the headers here (the body is counted apart): all of them within the size of a
        // datagram, those the stack is given within the limits of what it parses.
        if (++s.messageBytes > kMaxMessageBytes) {
            within = false;
            continue;
        }
        s.head.append(c);
        ++s.lineBytes;
        if (c != '\n') {
            s.lineCommas += c == ',';
            if (s.line.size() < 40)
                s.line.append(c);
            continue;
        }
        if (s.line.endsWith('\r'))
            s.line.chop(1);
        if (s.line.isEmpty()) {
            // The end of the headers: the body is as long as they said, and the stack reads the
            // headers as it reads a datagram's, at the same cost: only a whole header block within
            // the limits reaches it.
            bool whole = false;
            qint64 length = -1;
            const SIPDatagramCheck::Limit limit = SIPDatagramCheck::headerLimit(s.head.constData(), s.head.size(), &whole, &s.sdp, &length);
            s.contentLength = qMax<qint64>(length, 0);
            within = s.messageBytes + s.contentLength <= kMaxMessageBytes && whole && limit == SIPDatagramCheck::Limit::None;
            s.head.clear();
            s.bodyLeft = s.contentLength;
            s.state = s.bodyLeft > 0 ? 2 : 0;
            continue;
        }
        const bool continued = !(s.lines == 0 && s.messageBytes == s.lineBytes) && (s.line.at(0) == ' ' || s.line.at(0) == '\t');
        if (s.lines == 0 && s.messageBytes == s.lineBytes) {
            s.request = !s.line.startsWith("SIP/2.0 ");
        } else if (!continued) {
            // A folded line belongs to the header before it; a name of more than 40 bytes is
            // none the stack is given.
            qsizetype name = 0;
            while (name < s.line.size() && s.line.at(name) != ':' && s.line.at(name) != ' ' && s.line.at(name) != '\t')
                ++name;
            s.lineRead = name < s.line.size() && SIPStackHeaders::read(QByteArrayView(s.line).first(name), s.request);
        }
        if (s.lineRead && continued) {
            // As a datagram's: a folded line counts as the stack is given it, joined to the line
            // before by one space.
            qsizetype blanks = 0;
            while (blanks < s.line.size() && (s.line.at(blanks) == ' ' || s.line.at(blanks) == '\t'))
                ++blanks;
            const qsizetype text = s.lineBytes - blanks - 2;
            s.readBytes += text > 0 ? text + 1 : 0;
            s.values += s.lineCommas;
            within = s.values <= kMaxHeaderValues && s.readBytes <= kMaxHeaderBytes;
        } else if (s.lineRead) {
            s.readBytes += s.lineBytes;
            s.values += 1 + s.lineCommas;
            within = ++s.lines <= kMaxHeaderLines && s.values <= kMaxHeaderValues && s.readBytes <= kMaxHeaderBytes;
        }
        s.lineBytes = 0;
        s.lineCommas = 0;
        s.line.clear();
    }
    if (within)
        return true;
    all.byKey.remove(key);
    ++m_closedStreams;
    return false;
}

int32_t SIPInboundFilter::stackSslRead(bctbx_ssl_context_t *context, unsigned char *buffer, size_t length)
{
    using Read = int32_t (*)(bctbx_ssl_context_t *, unsigned char *, size_t);
    static const Read real = libraryFunction<Read>("bctbx_ssl_read");
    if (!real)
        return BCTBX_ERROR_NET_CONN_RESET;
    const int32_t read = real(context, buffer, length);
    SIPInboundFilter *filter = SIPInboundFilter::inScope();
    if (!filter || read <= 0)
        return read;
    if (filter->streamRead(context, reinterpret_cast<const char *>(buffer), qsizetype(read)))
        return read;
    return BCTBX_ERROR_NET_CONN_RESET;
}

void SIPInboundFilter::stackSslContextFree(bctbx_ssl_context_t *context)
{
    using Free = void (*)(bctbx_ssl_context_t *);
    static const Free real = libraryFunction<Free>("bctbx_ssl_context_free");
    {
        Streams &all = streams();
        std::lock_guard lock(all.mutex);
        all.byKey.remove(context);
    }
    if (real)
        real(context);
}
