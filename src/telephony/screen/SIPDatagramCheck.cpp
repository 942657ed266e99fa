#include "SIPDatagramCheck.h"
#include "SIPHeaderForms.h"
#include "SIPStackHeaders.h"
#include "SIPStackSyntax.h"

#include <QByteArrayList>

#include <belle-sip/belle-sip.h>

#include <algorithm>
#include <cstring>

namespace {
using Kind = SIPDatagramCheck::Kind;
using Limit = SIPDatagramCheck::Limit;
using Part = SIPDatagramCheck::Part;

bool isTokenChar(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::strchr("-.!%*_+`'~", c) != nullptr && c != '\0';
}

// Bytes a header value may hold: visible ASCII, blanks, tabs and the bytes of UTF-8 text.
bool isValueChar(unsigned char c)
{
    return c == '\t' || (c >= 0x20 && c != 0x7f);
}

bool allValueChars(const char *p, const char *end)
{
    return std::all_of(p, end, [](char c) { return isValueChar(static_cast<unsigned char>(c)); });
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A header line's name, as the stack matches it (a long name or its compact form), followed by
// blanks and the colon; the value begins after *valueAt.
bool named(const char *p, const char *end, const char *name, const char *compact, const char **valueAt)
{
    const auto matches = [&](const char *n) {
        const size_t length = std::strlen(n);
        if (size_t(end - p) <= length || qstrnicmp(p, n, qsizetype(length)) != 0)
            return false;
        const char *q = p + length;
        while (q < end && (*q == ' ' || *q == '\t'))
            ++q;
        if (q == end || *q != ':')
            return false;
        *valueAt = q + 1;
        return true;
    };
    return matches(name) || matches(compact);
}

QByteArray trimmed(const char *p, const char *end)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    return QByteArray(p, end - p);
}

// The branch parameter of a Via value's first entry (the last one given, as the stack keeps it).
QByteArray branchOf(const char *p, const char *end)
{
    end = std::find(p, end, ',');
    QByteArray branch;
    for (const char *q = std::find(p, end, ';'); q < end; q = std::find(q + 1, end, ';')) {
        const char *name = q + 1;
        while (name < end && (*name == ' ' || *name == '\t'))
            ++name;
        // Matched as the stack matches it, in lower case.
        if (size_t(end - name) < 6 || std::memcmp(name, "branch", 6) != 0)
            continue;
        const char *v = name + 6;
        while (v < end && (*v == ' ' || *v == '\t'))
            ++v;
        if (v == end || *v != '=')
            continue;
        ++v;
        while (v < end && (*v == ' ' || *v == '\t'))
            ++v;
        const char *stop = v;
        while (stop < end && *stop != ';' && *stop != ' ' && *stop != '\t')
            ++stop;
        branch = QByteArray(v, stop - v);
    }
    return branch;
}

// The header names of the parts, as the stack's parser files them.
const char *partName(Part part)
{
    switch (part) {
    case Part::CallId:
        return "Call-ID";
    case Part::CSeq:
        return "CSeq";
    case Part::From:
        return "From";
    case Part::To:
        return "To";
    case Part::Via:
        return "Via";
    case Part::MaxForwards:
        return "Max-Forwards";
    case Part::None:
        break;
    }
    return "";
}

// Whether a From the parser reads whole names a tag, as the stack's check of a request asks.
bool fromTagged(const QByteArray &value)
{
    belle_sip_header_t *header = belle_sip_header_create("From", value.constData());
    if (!header)
        return false;
    belle_sip_object_ref(header);
    const char *tag = BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_from_t) ? belle_sip_header_from_get_tag(BELLE_SIP_HEADER_FROM(header)) : nullptr;
    const bool tagged = tag && *tag;
    belle_sip_object_unref(header);
    return tagged;
}

// A sip or sips URI the parser gave up on is kept as another scheme's (From: sip:a@) or as none.
bool sipScheme(const char *scheme)
{
    return scheme && (qstricmp(scheme, "sip") == 0 || qstricmp(scheme, "sips") == 0);
}

// Whether the stack's parser reads the part's value whole, as it reads a message's header
// (belle-sip gives each header's value to the parser of its name, and keeps what that makes of
// it: nothing, or an address without its URI, for the forms it cannot read). `transport`: the
// transport the top entry of a Via must name (null: any).
bool partReadable(Part part, const QByteArray &value, const char *transport, const char *method = nullptr)
{
    belle_sip_header_t *header = belle_sip_header_create(partName(part), value.constData());
    if (!header)
        return false;
    belle_sip_object_ref(header);
    bool readable = false;
    switch (part) {
    case Part::CallId: {
        const char *id = BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_call_id_t)
                             ? belle_sip_header_call_id_get_call_id(BELLE_SIP_HEADER_CALL_ID(header))
                             : nullptr;
        readable = id && *id;
        break;
    }
    case Part::CSeq:
        // RFC 3261 8.1.1.5: it names the request's own method (case-sensitive, 7.1), which the
        // stack and the far end match its answers by (an INVITE's whose CSeq named another rang,
        // and its 180 went without a Contact).
        readable = BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_cseq_t)
                   && belle_sip_header_cseq_get_method(BELLE_SIP_HEADER_CSEQ(header))
                   && (!method || std::strcmp(belle_sip_header_cseq_get_method(BELLE_SIP_HEADER_CSEQ(header)), method) == 0);
        break;
    case Part::From:
    case Part::To: {
        if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_address_t))
            break;
        auto *address = BELLE_SIP_HEADER_ADDRESS(header);
        if (const belle_sip_uri_t *uri = belle_sip_header_address_get_uri(address)) {
            const char *host = belle_sip_uri_get_host(uri);
            const char *user = belle_sip_uri_get_user(uri);
            readable = host && *host && (!user || *user);
        } else if (belle_generic_uri_t *absolute = belle_sip_header_address_get_absolute_uri(address)) {
            readable = !sipScheme(belle_generic_uri_get_scheme(absolute));
        }
        break;
    }
    case Part::Via: {
        if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_via_t))
            break;
        auto *via = BELLE_SIP_HEADER_VIA(header);
        const char *host = belle_sip_header_via_get_host(via);
        const char *named = belle_sip_header_via_get_transport(via);
        readable = host && *host && (!transport || (named && qstricmp(named, transport) == 0));
        break;
    }
    case Part::MaxForwards:
        readable = BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_max_forwards_t);
        break;
    case Part::None:
        break;
    }
    belle_sip_object_unref(header);
    return readable;
}

// A message's start line and header lines, read as the stack reads them, up to the blank line.
struct Walk
{
    Kind kind = Kind::NotSip;
    QByteArray callId;
    QByteArray branch;
    qint64 contentLength = -1;
    bool sdp = false;
    bool contentTypeSeen = false;
    const char *body = nullptr; // just past the blank line
    int methodLength = 0;
    QByteArray method; // a request's (its first kMaxMethodLength + 1 characters)
    bool viaSeen = false;
    int readHeaders = 0; // header lines the stack is given (SIPStackHeaders)
    bool cseqInRange = true;
    qsizetype requestUriExtra = 0;
    bool requestUriReadable = true;
    SIPStackSyntax::AddressCost addresses;
    // A request's mandatory parts as written: how many headers of each, the first's value (the
    // Via's, every one), and whether a Call-ID was one the stack reads as none.
    struct Written
    {
        int count = 0;
        QByteArray value;
    };
    Written written[6]; // Call-ID, CSeq, From, To, Via, Max-Forwards
    bool ack = false;
    QByteArrayList vias;
    bool callIdUnreadable = false;
    Part inPart = Part::None;

    static int slot(Part part) { return int(part) - 1; }

    void takePart(Part part, const char *p, const char *end)
    {
        if (part == Part::None || kind != Kind::Request)
            return;
        Written &w = written[slot(part)];
        if (w.count++ == 0)
            w.value = trimmed(p, end);
        if (part == Part::Via)
            vias.append(trimmed(p, end));
    }

    // The first part at fault, in the order RFC 3261 8.1.1 lists them; *missing when it is not
    // there. `transport`: the one a top Via must name (null: any).
    Part partFault(const char *transport, bool *missing) const
    {
        *missing = false;
        for (const Part part : {Part::CallId, Part::CSeq, Part::From, Part::To, Part::Via}) {
            const Written &w = written[slot(part)];
            if (w.count == 0) {
                *missing = true;
                return part;
            }
            if (part == Part::Via) {
                // Each Via the parser cannot read is dropped, and the next taken for the top one.
                for (qsizetype i = 0; i < vias.size(); ++i)
                    if (!partReadable(part, vias.at(i), i == 0 ? transport : nullptr))
                        return part;
                continue;
            }
            if (w.count > 1 || (part == Part::CallId && callIdUnreadable) || !partReadable(part, w.value, nullptr, method.constData()))
                return part;
        }
        // The stack's own check of a request's headers (belle_sip_message_check_headers) answers
        // 400 to one without Max-Forwards or a From tag, an ACK too, which RFC 3261 17 never
        // answers: such an ACK is dropped here.
        if (ack && written[slot(Part::MaxForwards)].count == 0) {
            *missing = true;
            return Part::MaxForwards;
        }
        if (ack && !partReadable(Part::MaxForwards, written[slot(Part::MaxForwards)].value, nullptr))
            return Part::MaxForwards;
        if (ack && !fromTagged(written[slot(Part::From)].value))
            return Part::From;
        return Part::None;
    }

    // The start line; false when it begins no SIP message.
    bool startLine(const char *p, const char *end)
    {
        static constexpr char kVersion[] = "SIP/2.0";
        const qsizetype versionLength = qsizetype(sizeof(kVersion) - 1);
        // The stack's parser tells a request line from a status line by where it first finds a
        // version: one is only at the line's start or end.
        if (end - p > versionLength && std::memcmp(p, kVersion, size_t(versionLength)) == 0 && p[versionLength] == ' ') {
            // SIP/2.0 SP 3DIGIT SP Reason-Phrase
            const char *code = p + versionLength + 1;
            if (end - code < 4 || !std::all_of(code, code + 3, isDigit) || code[3] != ' ' || !allValueChars(code + 4, end)
                || SIPStackSyntax::containsVersion(code, end))
                return false;
            kind = Kind::Response;
            return true;
        }
        // Method SP Request-URI SP SIP/2.0
        const char *method = p;
        while (p < end && isTokenChar(static_cast<unsigned char>(*p)))
            ++p;
        if (p == method || p == end || *p != ' ')
            return false;
        methodLength = int(std::min<qsizetype>(p - method, 1 << 20));
        this->method = QByteArray(method, std::min<qsizetype>(p - method, SIPDatagramCheck::kMaxMethodLength + 1));
        ack = p - method == 3 && std::memcmp(method, "ACK", 3) == 0;
        const char *uri = ++p;
        while (p < end && static_cast<unsigned char>(*p) > 0x20 && static_cast<unsigned char>(*p) < 0x7f)
            ++p;
        if (p == uri || p == end || *p != ' ')
            return false;
        const char *uriEnd = p++;
        if (end - p != versionLength || std::memcmp(p, kVersion, size_t(versionLength)) != 0 || SIPStackSyntax::containsVersion(method, uriEnd))
            return false;
        kind = Kind::Request;
        requestUriReadable = SIPStackSyntax::requestUriReadable(uri, uriEnd);
        requestUriExtra = addresses.requestUri(uri, uriEnd);
        return true;
    }

    // A header's whole value (its folded lines joined), once it has ended; false when it is the
    // first Via of a response and one the stack cannot read (it would match the response to a
    // request by the next one). `read`: the stack is given it (the addresses of one taken out
    // before it parses cost it nothing).
    bool header(bool read, bool via, const char *p, const char *end)
    {
        if (!read)
            return true;
        addresses.uris(p, end);
        if (!via)
            return true;
        addresses.vias(p, end);
        if (viaSeen)
            return true;
        viaSeen = true;
        branch = branchOf(p, end);
        return kind != Kind::Response || SIPStackSyntax::viaReadable(p, end);
    }

    // The headers whose value the screen reads itself (the stack's reading of them decides what
    // passes and how the body is cut).
    enum class Named { Other, CallId, ContentType, ContentLength, CSeq };

    // Such a header's whole value, once it has ended; false when the stack could not read it.
    bool takeNamed(Named which, const char *p, const char *end)
    {
        switch (which) {
        case Named::Other:
            return true;
        case Named::CallId: {
            const QByteArray id = SIPStackSyntax::callId(p, end);
            if (id.isEmpty() && kind == Kind::Request) {
                // Answered as a request whose Call-ID is bad.
                callIdUnreadable = true;
                return true;
            }
            if (id.isEmpty())
                return false;
            if (callId.isEmpty())
                callId = id;
            return true;
        }
        case Named::ContentType: {
            // The stack takes the first.
            if (contentTypeSeen)
                return true;
            contentTypeSeen = true;
            const QByteArray type = trimmed(p, end);
            sdp = type.size() >= 15 && qstrnicmp(type.constData(), "application/sdp", 15) == 0
                  && (type.size() == 15 || type.at(15) == ';' || type.at(15) == ' ');
            return true;
        }
        case Named::CSeq: {
            // RFC 3261 8.1.1.5: the number is below 2^31 (the stack wrote a larger one back as
            // another number). Whatever else the value holds is the stack's to read.
            const QByteArray value = trimmed(p, end);
            qsizetype digits = 0;
            while (digits < value.size() && isDigit(value.at(digits)))
                ++digits;
            qsizetype zeros = 0;
            while (zeros < digits - 1 && value.at(zeros) == '0')
                ++zeros;
            if (digits > 0 && (digits - zeros > 10 || value.mid(zeros, digits - zeros).toLongLong() > SIPDatagramCheck::kMaxCSeq))
                cseqInRange = false;
            return true;
        }
        case Named::ContentLength: {
            if (contentLength >= 0)
                return true; // the stack takes the first
            // Digits, which may begin with zeros (RFC 3261 25.1: the stack is given them plainly).
            const QByteArray digits = trimmed(p, end);
            if (digits.isEmpty() || !std::all_of(digits.cbegin(), digits.cend(), isDigit))
                return false;
            qsizetype zeros = 0;
            while (zeros < digits.size() - 1 && digits.at(zeros) == '0')
                ++zeros;
            if (digits.size() - zeros > 9)
                return false;
            contentLength = digits.mid(zeros).toLongLong();
            return true;
        }
        }
        return true;
    }

    // Reads from p (the start line) to the blank line; false when the bytes are no whole header
    // block of a SIP message.
    bool run(const char *p, const char *end)
    {
        bool first = true;
        bool inVia = false;
        bool inHeader = false;
        bool inRead = false;
        Named inNamed = Named::Other;
        // The current header's value (after the blanks that follow its colon): on its line, or
        // joined from the lines that continue it, as the stack is given it (SIPHeaderForms).
        const char *value = nullptr;
        const char *valueEnd = nullptr;
        QByteArray folded;
        const auto ended = [&] {
            // The value as the stack is given it: its lines joined, its blanks single spaces.
            if (!SIPHeaderForms::isSingleSpaced(folded.isEmpty() ? QByteArrayView(value, valueEnd - value) : QByteArrayView(folded)))
                folded = SIPHeaderForms::singleSpaced(folded.isEmpty() ? QByteArrayView(value, valueEnd - value) : QByteArrayView(folded));
            const char *v = folded.isEmpty() ? value : folded.cbegin();
            const char *e = folded.isEmpty() ? valueEnd : folded.cend();
            takePart(inPart, v, e);
            return header(inRead, inVia, v, e) && takeNamed(inNamed, v, e);
        };
        for (;;) {
            // Every line ends in CR LF, and the headers end within the bytes.
            if (p >= end)
                return false;
            const char *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            if (!newline || newline == p || newline[-1] != '\r')
                return false;
            const char *lineEnd = newline - 1;
            if (lineEnd == p) {
                if (inHeader && !ended())
                    return false;
                body = newline + 1;
                // A start line alone is no message the stack's parser reads whole (nor one whose
                // headers are all taken out before it parses it).
                return readHeaders > 0;
            }
            if (first) {
                if (!startLine(p, lineEnd))
                    return false;
                first = false;
            } else if (*p == ' ' || *p == '\t') {
                // Continues the line before, which must be a header: right after the start line
                // the stack's parser gives up half way. A line of blanks alone is linear white
                // space at the value's end (RFC 3261 25.1): the stack is given the header without it.
                if (!inHeader || !allValueChars(p, lineEnd))
                    return false;
                if (std::all_of(p, lineEnd, [](char c) { return c == ' ' || c == '\t'; })) {
                    p = newline + 1;
                    continue;
                }
                if (folded.isEmpty())
                    folded = QByteArray(value, valueEnd - value);
                while (!folded.isEmpty() && (folded.back() == ' ' || folded.back() == '\t'))
                    folded.chop(1);
                while (*p == ' ' || *p == '\t')
                    ++p;
                folded.append(' ').append(p, lineEnd - p);
            } else {
                const char *name = p;
                const char *q = p;
                while (q < lineEnd && isTokenChar(static_cast<unsigned char>(*q)))
                    ++q;
                const char *colon = q;
                while (colon < lineEnd && (*colon == ' ' || *colon == '\t'))
                    ++colon;
                if (q == name || colon == lineEnd || *colon != ':' || !allValueChars(colon + 1, lineEnd))
                    return false;
                if (inHeader && !ended())
                    return false;
                inHeader = true;
                inRead = SIPStackHeaders::read(QByteArrayView(name, q - name), kind == Kind::Request);
                readHeaders += inRead;
                const char *valueAt = nullptr;
                inVia = named(name, lineEnd, "Via", "v", &valueAt);
                inNamed = named(name, lineEnd, "Call-ID", "i", &valueAt)           ? Named::CallId
                          : named(name, lineEnd, "Content-Type", "c", &valueAt)   ? Named::ContentType
                          : named(name, lineEnd, "Content-Length", "l", &valueAt) ? Named::ContentLength
                          : named(name, lineEnd, "CSeq", "CSeq", &valueAt)        ? Named::CSeq
                                                                                    : Named::Other;
                inPart = inVia                                                         ? Part::Via
                         : inNamed == Named::CallId                                    ? Part::CallId
                         : inNamed == Named::CSeq                                      ? Part::CSeq
                         : named(name, lineEnd, "From", "f", &valueAt)                 ? Part::From
                         : named(name, lineEnd, "To", "t", &valueAt)                   ? Part::To
                         : named(name, lineEnd, "Max-Forwards", "Max-Forwards", &valueAt) ? Part::MaxForwards
                                                                                       : Part::None;
                value = colon + 1;
                while (value < lineEnd && (*value == ' ' || *value == '\t'))
                    ++value;
                valueEnd = lineEnd;
                folded.clear();
            }
            p = newline + 1;
        }
    }

    // The limit of what the stack reads of the headers that this message goes beyond, if any.
    Limit headerLimit() const
    {
        if (methodLength > SIPDatagramCheck::kMaxMethodLength)
            return Limit::Method;
        if (!requestUriReadable)
            return Limit::UnreadableUri;
        if (!cseqInRange)
            return Limit::CSeqNumber;
        return costLimit();
    }
    // Of those, the costs alone.
    Limit costLimit() const
    {
        if (requestUriExtra > SIPDatagramCheck::kMaxRequestUriExtraBytes)
            return Limit::RequestUri;
        if (addresses.cost() > SIPDatagramCheck::kMaxAddressCost)
            return Limit::Addresses;
        return Limit::None;
    }
};

} // namespace

SIPDatagramCheck::Count SIPDatagramCheck::count(const char *data, qsizetype size)
{
    Count count;
    const char *p = data;
    const char *end = data + size;
    while (end - p >= 2 && p[0] == '\r' && p[1] == '\n')
        p += 2;
    const bool request = !(end - p >= 8 && std::memcmp(p, "SIP/2.0 ", 8) == 0);
    // Whether the header the current line belongs to is given to the stack (the start line is).
    bool read = true;
    for (bool first = true; p < end && !count.over(); first = false) {
        const char *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *lineEnd = newline ? newline : end;
        const qsizetype length = lineEnd - p - (lineEnd > p && lineEnd[-1] == '\r' ? 1 : 0);
        if (length == 0 && newline)
            break; // the blank line: the body follows
        const bool continued = !first && (*p == ' ' || *p == '\t');
        if (!first && !continued) {
            // A header's name ends at its colon or at the blanks before it.
            const char *name = p;
            while (name < lineEnd && *name != ':' && *name != ' ' && *name != '\t')
                ++name;
            read = SIPStackHeaders::read(QByteArrayView(p, name - p), request);
        }
        if (read && continued) {
            // A line folded onto the one before belongs to that header, and counts as the stack
            // is given it: joined to it by one space, its own blanks before and line end gone (a
            // line of blanks alone, nothing).
            const char *text = p;
            while (text < p + length && (*text == ' ' || *text == '\t'))
                ++text;
            count.values += int(std::count(text, p + length, ','));
            count.bytes += text == p + length ? 0 : p + length - text + 1;
        } else if (read) {
            ++count.lines;
            count.values += 1 + int(std::count(p, lineEnd, ','));
            count.bytes += (newline ? newline + 1 : end) - p;
        }
        if (!newline)
            break;
        p = newline + 1;
    }
    return count;
}

QString SIPDatagramCheck::describe(Limit limit)
{
    switch (limit) {
    case Limit::None:
        break;
    case Limit::Method:
        return QStringLiteral("a method name of more than %1 characters").arg(kMaxMethodLength);
    case Limit::RequestUri:
        return QStringLiteral("a Request-URI with more than %1 bytes of user and parameters").arg(kMaxRequestUriExtraBytes);
    case Limit::Addresses:
        return QStringLiteral("host or user names in its addresses too long to parse");
    case Limit::UnreadableUri:
        return QStringLiteral("a Request-URI the SIP stack cannot read");
    case Limit::SdpFormats:
        return QStringLiteral("an SDP body of more than %1 media formats").arg(kMaxSdpFormats);
    case Limit::CSeqNumber:
        return QStringLiteral("a CSeq number of 2^31 or more");
    case Limit::Part:
        return QStringLiteral("a mandatory header missing, given twice or unreadable");
    }
    return {};
}

SIPDatagramCheck::Reading SIPDatagramCheck::read(const char *data, qsizetype size)
{
    const char *p = data;
    const char *end = data + size;
    while (end - p >= 2 && p[0] == '\r' && p[1] == '\n')
        p += 2;
    Walk walk;
    if (!walk.run(p, end))
        return {};
    const qsizetype rest = end - walk.body;
    // A body shorter than it says was cut on the way (the stack would wait for the rest, and take
    // the next datagram for it).
    if (walk.contentLength > rest)
        return {};
    Reading reading;
    reading.kind = walk.kind;
    reading.callId = walk.callId;
    reading.branch = walk.branch;
    reading.start = p - data;
    reading.body = walk.body - data;
    reading.contentLength = walk.contentLength;
    reading.sdp = walk.sdp;
    // Bytes after the body its Content-Length gives are discarded, and without one the body ends
    // with the datagram (RFC 3261 18.3): the stack is handed the message alone, its body's length
    // written in (SIPInboundFilter::stackReceiveFrom).
    reading.end = walk.contentLength >= 0 ? reading.body + qsizetype(walk.contentLength) : size;
    reading.limit = walk.headerLimit();
    if (reading.limit != Limit::None)
        return reading;
    if (walk.sdp && reading.end > reading.body && sdpFormats(walk.body, reading.end - reading.body) > kMaxSdpFormats)
        reading.limit = Limit::SdpFormats;
    return reading;
}

SIPDatagramCheck::Limit SIPDatagramCheck::headerLimit(const char *data, qsizetype size, bool *whole, bool *sdp, qint64 *contentLength,
                                                       Part *part, bool *partMissing)
{
    Walk walk;
    const bool read = walk.run(data, data + size);
    if (whole)
        *whole = read;
    if (sdp)
        *sdp = read && walk.sdp;
    if (contentLength)
        *contentLength = read ? walk.contentLength : -1;
    if (part)
        *part = Part::None;
    if (partMissing)
        *partMissing = false;
    if (!read)
        return Limit::None;
    if (const Limit limit = walk.headerLimit(); limit != Limit::None || walk.kind != Kind::Request || !part)
        return limit;
    bool missing = false;
    const Part fault = walk.partFault(nullptr, &missing);
    if (fault == Part::None)
        return Limit::None;
    if (part)
        *part = fault;
    if (partMissing)
        *partMissing = missing;
    return Limit::Part;
}

SIPDatagramCheck::Part SIPDatagramCheck::partFault(const char *data, qsizetype size, bool datagram, bool *missing)
{
    *missing = false;
    const char *p = data;
    const char *end = data + size;
    while (end - p >= 2 && p[0] == '\r' && p[1] == '\n')
        p += 2;
    Walk walk;
    if (!walk.run(p, end) || walk.kind != Kind::Request)
        return Part::None;
    return walk.partFault(datagram ? "UDP" : nullptr, missing);
}

const char *SIPDatagramCheck::partReason(Part part, bool missing)
{
    switch (part) {
    case Part::CallId:
        return missing ? "Missing Call-ID Header Field" : "Bad Call-ID Header Field";
    case Part::CSeq:
        return missing ? "Missing CSeq Header Field" : "Bad CSeq Header Field";
    case Part::From:
        return missing ? "Missing From Header Field" : "Bad From Header Field";
    case Part::To:
        return missing ? "Missing To Header Field" : "Bad To Header Field";
    case Part::Via:
        return missing ? "Missing Via Header Field" : "Bad Via Header Field";
    case Part::MaxForwards:
        return missing ? "Missing Max-Forwards Header Field" : "Bad Max-Forwards Header Field";
    case Part::None:
        break;
    }
    return "Bad Request";
}

int SIPDatagramCheck::sdpFormats(const char *data, qsizetype size)
{
    int formats = 0;
    const char *end = data + size;
    for (const char *p = data; p < end;) {
        const char *lineEnd = std::find(p, end, '\n');
        if (lineEnd - p > 2 && p[0] == 'm' && p[1] == '=') {
            // m=<media> <port> <protocol> <format> …: the words after the third
            int words = 0;
            for (const char *q = p + 2; q < lineEnd;) {
                while (q < lineEnd && (*q == ' ' || *q == '\r'))
                    ++q;
                if (q == lineEnd)
                    break;
                ++words;
                while (q < lineEnd && *q != ' ' && *q != '\r')
                    ++q;
            }
            formats += std::max(0, words - 3);
        }
        p = lineEnd == end ? end : lineEnd + 1;
    }
    return formats;
}
