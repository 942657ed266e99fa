#include "SIPInboundFilter.h"
#include "SIPScreenAnswer.h"
#include "SIPStackCorrections.h"
#include "SIPStackHeaders.h"

#include <QHash>

#include <bctoolbox/crypto.h>

#include <cstring>
#include <mutex>

// The TLS streams the stack reads while it is iterated under a Scope: each message is held back
// as it comes, counted as a datagram's is, and given to the stack once it is whole and one the
// stack may read. One it may not read whose end is known (its headers end within the size of a
// datagram, its body is as long as they say) is answered on the stream as a datagram would be, its
// bytes never given to the stack; a stream that cannot be framed (headers with no end within that
// size, or no whole header block) is closed.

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
    bool over = false;       // those went beyond the limits
    qint64 lineBytes = 0;    // of the current line
    int lineCommas = 0;
    bool request = true;     // by its start line
    bool lineRead = true;    // the header the current line belongs to is given to the stack
    qint64 bodyLeft = 0;
    QByteArray line; // the start of the current header line
    QByteArray head; // the current message's header block so far
    // Its body: held with the headers (an SDP body, whose formats are counted once it is whole),
    // given on as it comes, or dropped (a refused message's).
    enum class Body { Held, Given, Dropped } body = Body::Given;
    QByteArray held; // what of the current message is not given to the stack yet
    QByteArray refusedHead; // the header block of a refused message, answered once its body is over
    int refusedCode = 0;
    const char *refusedReason = "";
    bool refusedForPart = false;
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

qsizetype SIPInboundFilter::streamHeld(const void *stream)
{
    Streams &all = streams();
    std::lock_guard lock(all.mutex);
    const auto it = all.byKey.constFind(stream);
    return it == all.byKey.cend() ? 0 : it->held.size();
}

bool SIPInboundFilter::streamRead(const void *key, const char *data, qsizetype size, QByteArray *out, QByteArrayList *answers)
{
    Streams &all = streams();
    std::lock_guard lock(all.mutex);
    StreamState &s = all.byKey[key];
    bool framed = true;
    // The message whose end came is answered (a request but an ACK, RFC 3261 17) or dropped.
    const auto refuse = [&](Drop drop) {
        drop.reason = drop.reason == Reason::Source ? Reason::Limit : drop.reason;
        const char *reason = "";
        s.refusedCode = s.request ? refusalCode(drop, s.head.constData(), s.head.size(), &reason) : 0;
        s.refusedReason = reason;
        s.refusedForPart = drop.limit == SIPDatagramCheck::Limit::Part;
        s.refusedHead = s.head;
        s.held.clear();
    };
    const auto answerRefused = [&] {
        SIPScreenAnswer::Answer answer;
        const sockaddr_storage onTheStream{}; // answered on it, whoever sent it
        if (s.refusedCode != 0 && takeAnswerSlot()
            && SIPScreenAnswer::write(s.refusedHead.constData(), s.refusedHead.size(), onTheStream, s.refusedCode, s.refusedReason, &answer,
                                      s.refusedForPart ? SIPScreenAnswer::Copy::AsWritten : SIPScreenAnswer::Copy::Whole))
            answers->append(answer.bytes);
        s.refusedHead.clear();
        s.refusedCode = 0;
    };
    for (qsizetype i = 0; i < size && framed; ++i) {
        const char c = data[i];
        if (s.state == 0) {
            if (c == '\r' || c == '\n') {
                out->append(c); // keep-alives between messages
                continue;
            }
            s = StreamState{};
            s.state = 1;
        }
        if (s.state == 2) {
            const qsizetype take = qsizetype(qMin<qint64>(s.bodyLeft, size - i));
            if (s.body == StreamState::Body::Held)
                s.held.append(data + i, take);
            else if (s.body == StreamState::Body::Given)
                out->append(data + i, take);
            s.bodyLeft -= take;
            i += take - 1;
            if (s.bodyLeft == 0) {
                // The stack reads an SDP body's media formats at the cost it reads a datagram's.
                if (s.body == StreamState::Body::Held) {
                    const QByteArray body = s.held.mid(s.head.size());
                    if (SIPDatagramCheck::sdpFormats(body.constData(), body.size()) <= SIPDatagramCheck::kMaxSdpFormats) {
                        out->append(s.held);
                    } else {
                        Drop drop;
                        drop.limit = SIPDatagramCheck::Limit::SdpFormats;
                        refuse(drop);
                    }
                }
                answerRefused();
                s.held.clear();
                s.state = 0;
            }
            continue;
        }
        // In the headers here (the body is counted apart): all of them within the size of a
        // datagram, or the stream cannot be framed; those the stack is given within the limits of
        // what it parses, or the message is answered as too large.
        if (++s.messageBytes > kMaxMessageBytes) {
            framed = false;
            continue;
        }
        s.head.append(c);
        s.held.append(c);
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
            bool sdp = false;
            qint64 length = -1;
            Drop drop;
            const bool costly = s.over;
            drop.limit = SIPDatagramCheck::headerLimit(s.head.constData(), s.head.size(), &whole, &sdp, &length,
                                                       costly ? nullptr : &drop.part, &drop.partMissing);
            if (!whole) {
                framed = false;
                continue;
            }
            s.bodyLeft = qMax<qint64>(length, 0);
            if (s.messageBytes + s.bodyLeft > kMaxMessageBytes) {
                drop.reason = Reason::Size;
                refuse(drop);
            } else if (costly) {
                drop.reason = Reason::Headers;
                refuse(drop);
            } else if (drop.limit != SIPDatagramCheck::Limit::None) {
                refuse(drop);
            }
            const bool refused = !s.refusedHead.isEmpty();
            s.body = refused ? StreamState::Body::Dropped : sdp && s.bodyLeft > 0 ? StreamState::Body::Held : StreamState::Body::Given;
            if (s.body == StreamState::Body::Given) {
                out->append(s.held);
                s.held.clear();
            }
            s.state = s.bodyLeft > 0 ? 2 : 0;
            if (s.state == 0)
                answerRefused();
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
            s.over = s.over || s.values > kMaxHeaderValues || s.readBytes > kMaxHeaderBytes;
        } else if (s.lineRead) {
            s.readBytes += s.lineBytes;
            s.values += 1 + s.lineCommas;
            s.over = s.over || ++s.lines > kMaxHeaderLines || s.values > kMaxHeaderValues || s.readBytes > kMaxHeaderBytes;
        }
        s.lineBytes = 0;
        s.lineCommas = 0;
        s.line.clear();
    }
    if (framed)
        return true;
    all.byKey.remove(key);
    ++m_closedStreams;
    return false;
}

int32_t SIPInboundFilter::stackSslRead(bctbx_ssl_context_t *context, unsigned char *buffer, size_t length)
{
    using Read = int32_t (*)(bctbx_ssl_context_t *, unsigned char *, size_t);
    using Write = int32_t (*)(bctbx_ssl_context_t *, const unsigned char *, size_t);
    static const Read real = libraryFunction<Read>("bctbx_ssl_read");
    static const Write write = libraryFunction<Write>("bctbx_ssl_write");
    if (!real)
        return BCTBX_ERROR_NET_CONN_RESET;
    SIPInboundFilter *filter = SIPInboundFilter::inScope();
    if (!filter)
        return real(context, buffer, length);
    // What is held back of the current message is given with the rest of it: no more is read than
    // the stack's buffer takes with it.
    const qsizetype held = filter->streamHeld(context);
    if (length <= size_t(held))
        return BCTBX_ERROR_NET_WANT_READ;
    const int32_t read = real(context, buffer, length - size_t(held));
    if (read <= 0)
        return read;
    QByteArray out;
    QByteArrayList answers;
    if (!filter->streamRead(context, reinterpret_cast<const char *>(buffer), qsizetype(read), &out, &answers))
        return BCTBX_ERROR_NET_CONN_RESET;
    for (const QByteArray &answer : std::as_const(answers)) {
        if (!write || write(context, reinterpret_cast<const unsigned char *>(answer.constData()), size_t(answer.size())) != int32_t(answer.size()))
            return BCTBX_ERROR_NET_CONN_RESET;
    }
    if (out.isEmpty())
        return BCTBX_ERROR_NET_WANT_READ; // the rest of a message is still to come
    std::memcpy(buffer, out.constData(), size_t(out.size()));
    return int32_t(out.size());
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
