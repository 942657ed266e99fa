#include "SIPDatagramCheck.h"

#include <algorithm>
#include <cstring>

namespace {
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

// The branch parameter of a Via value's first entry.
QByteArray branchOf(const char *p, const char *end)
{
    end = std::find(p, end, ',');
    for (const char *q = std::find(p, end, ';'); q < end; q = std::find(q + 1, end, ';')) {
        const char *name = q + 1;
        while (name < end && (*name == ' ' || *name == '\t'))
            ++name;
        if (size_t(end - name) < 6 || qstrnicmp(name, "branch", 6) != 0)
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
        return QByteArray(v, stop - v);
    }
    return {};
}

SIPDatagramCheck::Kind startLine(const char *p, const char *end)
{
    using Kind = SIPDatagramCheck::Kind;
    static constexpr char kVersion[] = "SIP/2.0";
    const qsizetype versionLength = qsizetype(sizeof(kVersion) - 1);
    if (end - p > versionLength && std::memcmp(p, kVersion, size_t(versionLength)) == 0 && p[versionLength] == ' ') {
        // SIP/2.0 SP 3DIGIT SP Reason-Phrase
        const char *code = p + versionLength + 1;
        if (end - code < 4 || !std::all_of(code, code + 3, [](char c) { return c >= '0' && c <= '9'; }) || code[3] != ' ')
            return Kind::NotSip;
        return allValueChars(code + 4, end) ? Kind::Response : Kind::NotSip;
    }
    // Method SP Request-URI SP SIP/2.0
    const char *method = p;
    while (p < end && isTokenChar(static_cast<unsigned char>(*p)))
        ++p;
    if (p == method || p == end || *p != ' ')
        return Kind::NotSip;
    const char *uri = ++p;
    while (p < end && static_cast<unsigned char>(*p) > 0x20 && static_cast<unsigned char>(*p) < 0x7f)
        ++p;
    if (p == uri || p == end || *p != ' ')
        return Kind::NotSip;
    ++p;
    return end - p == versionLength && std::memcmp(p, kVersion, size_t(versionLength)) == 0 ? Kind::Request : Kind::NotSip;
}
} // namespace

SIPDatagramCheck::Count SIPDatagramCheck::count(const char *data, qsizetype size)
{
    Count count;
    const char *p = data;
    const char *end = data + size;
    while (p < end && !count.over()) {
        const char *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *lineEnd = newline ? newline : end;
        const qsizetype length = lineEnd - p - (lineEnd > p && lineEnd[-1] == '\r' ? 1 : 0);
        if (length == 0 && newline)
            break; // the blank line: the body follows
        ++count.lines;
        count.values += 1 + int(std::count(p, lineEnd, ','));
        count.bytes = (newline ? newline + 1 : end) - data;
        if (!newline)
            break;
        p = newline + 1;
    }
    return count;
}

SIPDatagramCheck::Reading SIPDatagramCheck::read(const char *data, qsizetype size)
{
    Reading reading;
    const char *p = data;
    const char *end = data + size;
    while (end - p >= 2 && p[0] == '\r' && p[1] == '\n')
        p += 2;
    Kind kind = Kind::NotSip;
    bool first = true;
    bool viaSeen = false;
    qint64 contentLength = -1;
    for (;;) {
        // Every line ends in CR LF, and the headers end within the datagram.
        if (p >= end)
            return {};
        const char *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!newline || newline == p || newline[-1] != '\r')
            return {};
        const char *lineEnd = newline - 1;
        if (lineEnd == p) {
            p = newline + 1;
            break; // the blank line
        }
        if (first) {
            kind = startLine(p, lineEnd);
            if (kind == Kind::NotSip)
                return {};
            first = false;
        } else if (*p == ' ') {
            // Folded onto the line before. (Folded with a tab, a message is one the stack's
            // parser gives up on.)
            if (!allValueChars(p, lineEnd))
                return {};
        } else {
            const char *name = p;
            const char *q = p;
            while (q < lineEnd && isTokenChar(static_cast<unsigned char>(*q)))
                ++q;
            const char *colon = q;
            while (colon < lineEnd && (*colon == ' ' || *colon == '\t'))
                ++colon;
            if (q == name || colon == lineEnd || *colon != ':' || !allValueChars(colon + 1, lineEnd))
                return {};
            const char *value = nullptr;
            if (reading.callId.isEmpty() && named(name, lineEnd, "Call-ID", "i", &value)) {
                reading.callId = trimmed(value, lineEnd);
            } else if (!viaSeen && named(name, lineEnd, "Via", "v", &value)) {
                viaSeen = true;
                reading.branch = branchOf(value, lineEnd);
            } else if (contentLength < 0 && named(name, lineEnd, "Content-Length", "l", &value)) {
                const QByteArray digits = trimmed(value, lineEnd);
                if (digits.isEmpty() || digits.size() > 9
                    || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    return {};
                contentLength = digits.toLongLong();
            }
        }
        p = newline + 1;
    }
    // A body shorter than it says was cut on the way (the stack would wait for the rest, and take
    // the next datagram for it).
    if (contentLength > end - p)
        return {};
    reading.kind = kind;
    return reading;
}
