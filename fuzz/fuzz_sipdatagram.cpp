// Datagrams at the engine's SIP port, judged before the SIP stack may parse them: whatever passes
// is exactly one message that the program's stack reads whole, read here as the stack's UDP
// channel reads a datagram from a peer with nothing held back from before (where the message
// starts, its headers up to the first empty line, Content-Length's bytes of body, and what it
// does with any bytes after), its parser called as the channel calls it in the program: through
// the engine's correction in front of it (the header forms it rewrites, the body headers it puts
// right), so that what passes here is what runs.
#include "FuzzSupport.h"
#include "SIPDatagramCheck.h"
#include "SIPStackCorrections.h"

#include <QByteArray>

#include <bctoolbox/logging.h>
#include <belle-sip/belle-sip.h>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {
bool isToken(const char *text)
{
    for (const char *p = text; *p; ++p) {
        const bool alphanumeric = (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
        if (!alphanumeric && !std::strchr("-.!%*_+`'~", *p))
            return false;
    }
    return true;
}

// Where the channel finds the start of a message in the bytes it holds, or -1: it looks at each
// position but the last twelve, skipping blanks and line ends, for a status line or a request
// line (a token method read as at most 16 characters, an address, a version), matching text
// patterns that stop at a NUL, with the last byte held back.
qsizetype messageStart(const QByteArray &held)
{
    const qsizetype n = held.size();
    if (n == 0)
        return -1;
    std::string text(held.constData(), size_t(n));
    text[size_t(n - 1)] = '\0';
    for (qsizetype i = 0; i < n - 12; ++i) {
        const char c = text[size_t(i)];
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
            continue;
        const char *at = text.c_str() + i;
        int code = 0;
        if (std::sscanf(at, "SIP/2.0 %d ", &code) == 1 || std::sscanf(at, "HTTP/1.%*i %d ", &code) == 1)
            return i;
        char method[17] = {};
        char version[10] = {};
        if (std::sscanf(at, "%16s %*s %9s\r\n", method, version) == 2 && isToken(method)
            && (std::strcmp(version, "SIP/2.0") == 0 || std::strncmp(version, "HTTP/1.", 7) == 0))
            return i;
    }
    return -1;
}

// The stack's channel reader, as the parse correction tells its calls apart (a message it reads
// only in part is none for the channel).
const void *channelReader()
{
    static const void *const reader = dlsym(RTLD_DEFAULT, "belle_sip_channel_parse_stream");
    return reader;
}

// The channel waits for a line end before it looks for a message at all.
bool holdsLineEnd(const QByteArray &held)
{
    return held.indexOf("\r\n") >= 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The parser logs each message it gives up on.
    bctbx_set_log_level(nullptr, BCTBX_LOG_FATAL);
    return 0;
}

// Not in belle-sip's public headers, but exported.
extern "C" int belle_sip_message_check_headers(const belle_sip_message_t *message);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto *bytes = reinterpret_cast<const char *>(data);
    const QByteArray datagram = QByteArray::fromRawData(bytes, qsizetype(size));
    const SIPDatagramCheck::Count count = SIPDatagramCheck::count(bytes, qsizetype(size));
    const SIPDatagramCheck::Reading reading = SIPDatagramCheck::read(bytes, qsizetype(size));
    FuzzSupport::check(count.bytes <= qsizetype(size), "headers counted within the datagram");
    if (reading.kind == SIPDatagramCheck::Kind::NotSip || reading.limit != SIPDatagramCheck::Limit::None || count.over())
        return 0;
    FuzzSupport::check(reading.branch.indexOf(';') < 0 && reading.branch.indexOf(',') < 0, "a branch is one parameter's value");

    // Where the stack's channel starts the message, and where its headers end (the first empty
    // line, looked for in the text up to the first NUL).
    FuzzSupport::check(holdsLineEnd(datagram), "the channel looks for the message");
    const qsizetype start = messageStart(datagram);
    FuzzSupport::check(start == reading.start, "the message starts where the stack finds it");
    const QByteArray text = datagram.left(qsizetype(std::strlen(std::string(bytes, size).c_str())));
    const qsizetype blank = text.indexOf("\r\n\r\n", start);
    FuzzSupport::check(blank >= 0 && blank + 4 == reading.body, "the headers end where the stack ends them");
    const qsizetype headers = reading.body - start;

    // The program's stack reads those headers whole, as the message read here.
    FuzzSupport::check(channelReader() != nullptr && SIPStackCorrections::calledByChannelReader(channelReader()),
                       "the parse is called as the channel calls it");
    size_t parsed = 0;
    belle_sip_message_t *message = SIPStackCorrections::messageParseRaw(bytes + start, size_t(headers), &parsed, channelReader());
    if (message)
        belle_sip_object_ref(message);
    FuzzSupport::check(message && parsed == size_t(headers), "the stack's parser reads the headers whole");
    FuzzSupport::check(belle_sip_message_is_request(message) == (reading.kind == SIPDatagramCheck::Kind::Request),
                       "a request to the stack as here, a response as a response");
    // Its Call-ID (by which strangers' datagrams of a call under way pass) and first Via's branch
    // (by which responses pass) are those read here.
    auto *callId = belle_sip_message_get_header_by_type(message, belle_sip_header_call_id_t);
    const char *id = callId ? belle_sip_header_call_id_get_call_id(callId) : nullptr;
    // (A request a mandatory part of which is at fault, one of two Call-IDs say, is answered by the
    // screen whatever its Call-ID, and never reaches the stack.)
    bool missing = false;
    const bool handed = reading.kind != SIPDatagramCheck::Kind::Request
                        || SIPDatagramCheck::partFault(bytes, qsizetype(size), true, &missing) == SIPDatagramCheck::Part::None;
    FuzzSupport::check(!handed || reading.callId == QByteArray(id ? id : ""), "the stack reads the same Call-ID");
    if (reading.kind == SIPDatagramCheck::Kind::Response) {
        auto *via = belle_sip_message_get_header_by_type(message, belle_sip_header_via_t);
        const char *branch = via ? belle_sip_header_via_get_branch(via) : nullptr;
        FuzzSupport::check(reading.branch == QByteArray(branch ? branch : ""), "the stack reads the same branch");
    }
    if (reading.kind == SIPDatagramCheck::Kind::Request) {
        // A CSeq number the stack reads is below 2^31 (RFC 3261 8.1.1.5).
        auto *cseq = belle_sip_message_get_header_by_type(message, belle_sip_header_cseq_t);
        FuzzSupport::check(!cseq || belle_sip_header_cseq_get_seq_number(cseq) <= unsigned(SIPDatagramCheck::kMaxCSeq),
                           "the stack reads a CSeq number below 2^31");
        // A request the stack dispatches is matched to its transaction as the program's stack
        // matches it: an RFC 2543 stack's too, whatever the schemes of its addresses.
        if (belle_sip_message_check_headers(message))
            (void)SIPStackCorrections::findMatchingTransaction(nullptr, BELLE_SIP_REQUEST(message));
    }
    auto *length = belle_sip_message_get_header_by_type(message, belle_sip_header_content_length_t);
    const qint64 body = length ? qint64(belle_sip_header_content_length_get_content_length(length)) : -1;
    FuzzSupport::check(body == reading.contentLength, "the stack reads the same Content-Length");
    belle_sip_object_unref(message);

    // The stack's reader is handed the message alone (SIPInboundFilter::stackReceiveFrom): its
    // body as long as its Content-Length says, the bytes after it cut off, and without one the
    // rest of the datagram, its length written in (RFC 3261 18.3).
    const QByteArray rest = datagram.mid(reading.body);
    if (body >= 0)
        FuzzSupport::check(rest.size() >= body && reading.end == reading.body + body, "the body is what its Content-Length says");
    else
        FuzzSupport::check(reading.end == datagram.size(), "without a Content-Length the body ends with the datagram");
    return 0;
}
