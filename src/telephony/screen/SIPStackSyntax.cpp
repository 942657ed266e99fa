#include "SIPStackSyntax.h"

#include <algorithm>
#include <cstring>

namespace {
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isAlphanumeric(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What a host name's label holds as the stack's parser reads it (a dash does not end one).
bool isLabelChar(char c)
{
    return isAlphanumeric(c) || c == '-';
}

// What a URI's user and password may hold before the '@' that ends them.
bool isUserInfoChar(char c)
{
    return isAlphanumeric(c) || (c != '\0' && std::strchr("-_.!~*'()%&=+$,;?/:", c) != nullptr);
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUnreserved(char c)
{
    return isAlphanumeric(c) || (c != '\0' && std::strchr("-_.!~*'()", c) != nullptr);
}

bool isUserOnlyChar(char c)
{
    return isUnreserved(c) || (c != '\0' && std::strchr("&=+$,;?/", c) != nullptr);
}

bool isPasswordChar(char c)
{
    return isUnreserved(c) || (c != '\0' && std::strchr("&=+$,", c) != nullptr);
}

bool isParameterChar(char c)
{
    return isUnreserved(c) || (c != '\0' && std::strchr("[]/:&+$", c) != nullptr);
}

bool isUriHeaderChar(char c)
{
    return isUnreserved(c) || (c != '\0' && std::strchr("[]/?:+$", c) != nullptr);
}

// Characters of a class, or escaped bytes (%HH), from p: where they end.
const char *characters(const char *p, const char *end, bool (*inClass)(char))
{
    while (p < end) {
        if (inClass(*p))
            ++p;
        else if (end - p >= 3 && p[0] == '%' && isHexDigit(p[1]) && isHexDigit(p[2]))
            p += 3;
        else
            break;
    }
    return p;
}

// A host name as the stack's parser takes one: labels of letters, digits and inner dashes,
// joined by dots, the last of two characters at least and with no two dashes in a row, a dot
// after it allowed. Returns where it ends, or null.
const char *hostName(const char *p, const char *end)
{
    for (;;) {
        const char *label = p;
        bool doubleDash = false;
        while (p < end && isLabelChar(*p)) {
            doubleDash = doubleDash || (*p == '-' && p > label && p[-1] == '-');
            ++p;
        }
        if (p == label || !isAlphanumeric(*label) || !isAlphanumeric(p[-1]))
            return nullptr;
        const bool last = p == end || *p != '.' || p + 1 == end || !isLabelChar(p[1]);
        if (last) {
            if (p - label < 2 || doubleDash)
                return nullptr;
            return p < end && *p == '.' ? p + 1 : p;
        }
        ++p;
    }
}

// A URI parameter from p: a name of characters of a class, and a value after "=" if one follows:
// where it ends, or null.
const char *parameter(const char *p, const char *end, bool (*nameClass)(char))
{
    const char *name = p;
    p = characters(p, end, nameClass);
    if (p == name)
        return nullptr;
    if (p == end || *p != '=')
        return p;
    const char *value = ++p;
    p = characters(p, end, isParameterChar);
    return p == value ? nullptr : p;
}

// `count` runs of characters of a class joined by `separator`, each of one character at least
// and `longest` at most, from p: where they end, or null.
const char *joinedRuns(const char *p, const char *end, int count, char separator, bool (*inClass)(char), qsizetype longest)
{
    for (int part = 0; part < count; ++part) {
        if (part > 0) {
            if (p == end || *p != separator)
                return nullptr;
            ++p;
        }
        const char *run = p;
        while (p < end && inClass(*p) && p - run < longest)
            ++p;
        if (p == run)
            return nullptr;
    }
    return p;
}

// A dotted IPv4 address of four numbers of one to three digits.
const char *ipv4Address(const char *p, const char *end)
{
    p = joinedRuns(p, end, 4, '.', isDigit, 3);
    return !p || (p < end && (isDigit(*p) || *p == '.')) ? nullptr : p;
}

// "[" an IPv6 address of hexadecimal groups "]", with at most one "::" (no IPv4 tail).
const char *ipv6Reference(const char *p, const char *end)
{
    if (p == end || *p != '[')
        return nullptr;
    const char *close = std::find(p, end, ']');
    if (close == end)
        return nullptr;
    int groups = 0;
    bool elided = false;
    const char *q = p + 1;
    if (end - q >= 2 && q[0] == ':' && q[1] == ':') {
        elided = true;
        q += 2;
    }
    while (q < close) {
        const char *group = q;
        while (q < close && isHexDigit(*q) && q - group < 4)
            ++q;
        if (q == group)
            return nullptr;
        ++groups;
        if (q == close)
            break;
        if (*q != ':')
            return nullptr;
        ++q;
        if (q < close && *q == ':') {
            if (elided)
                return nullptr;
            elided = true;
            ++q;
        } else if (q == close) {
            return nullptr;
        }
    }
    return (elided ? groups < 8 : groups == 8) ? close + 1 : nullptr;
}

// ";" parameters of a tel: URI, a name of letters, digits and dashes and a value after "=".
bool telParameters(const char *p, const char *end)
{
    while (p < end) {
        if (*p != ';' || !(p = parameter(p + 1, end, isLabelChar)))
            return false;
    }
    return true;
}

// Spaces: the stack's parser takes no tab where a value's parts may be apart (a tab there, and
// it drops the header).
const char *blanks(const char *p, const char *end)
{
    while (p < end && *p == ' ')
        ++p;
    return p;
}

// What the stack's parser takes in a token.
bool isStackTokenChar(char c)
{
    return isUnreserved(c) || c == '%' || c == '+' || c == '`';
}

// A quoted string from p: where it ends, or null.
const char *quotedString(const char *p, const char *end)
{
    if (p == end || *p != '"')
        return nullptr;
    for (++p; p < end; ++p) {
        if (*p == '"')
            return p + 1;
        if (*p == '\\' && ++p == end)
            return nullptr;
    }
    return nullptr;
}

// A host (an IPv6 reference, an IPv4 address or a host name) and a port of five digits at most
// after a colon, if one follows: where they end, or null.
const char *hostPort(const char *p, const char *end)
{
    const char *host = p < end && *p == '[' ? ipv6Reference(p, end) : nullptr;
    if (!host)
        host = ipv4Address(p, end);
    if (!host)
        host = hostName(p, end);
    if (!host)
        return nullptr;
    p = host;
    if (p < end && *p == ':') {
        const char *digits = ++p;
        while (p < end && isDigit(*p) && p - digits < 5)
            ++p;
        if (p == digits)
            return nullptr;
    }
    return p;
}

// Whether the scheme before the colon (at end when there is none) is sip or sips.
bool isSipScheme(const char *p, const char *colon, const char *end)
{
    return colon < end && ((colon - p == 3 && qstrnicmp(p, "sip", 3) == 0) || (colon - p == 4 && qstrnicmp(p, "sips", 4) == 0));
}

bool startsWith(const char *p, const char *end, const char *prefix)
{
    const size_t length = std::strlen(prefix);
    return size_t(end - p) >= length && qstrnicmp(p, prefix, qsizetype(length)) == 0;
}
} // namespace

bool SIPStackSyntax::containsVersion(const char *p, const char *end)
{
    for (; end - p >= 4; ++p) {
        if (qstrnicmp(p, "SIP/", 4) == 0 || (end - p >= 5 && qstrnicmp(p, "HTTP/", 5) == 0))
            return true;
    }
    return false;
}

bool SIPStackSyntax::requestUriReadable(const char *p, const char *end)
{
    const char *colon = std::find(p, end, ':');
    if (!isSipScheme(p, colon, end)) {
        if (colon - p != 3 || std::memcmp(p, "tel", 3) != 0)
            return false;
        p = colon + 1;
        if (p < end && *p == '+')
            ++p;
        const char *number = p;
        while (p < end && (isDigit(*p) || *p == '-' || *p == '.' || *p == '(' || *p == ')'))
            ++p;
        return p > number && isDigit(*number) && telParameters(p, end);
    }
    p = colon + 1;
    // The user and password, when an '@' follows them.
    const char *user = characters(p, end, isUserOnlyChar);
    const char *at = user;
    if (user > p && at < end && *at == ':')
        at = characters(at + 1, end, isPasswordChar);
    if (user > p && at < end && *at == '@')
        p = at + 1;
    p = hostPort(p, end);
    if (!p)
        return false;
    // ";" parameters, each a name with a value after "=" or none (an empty one taken).
    while (p < end && *p == ';') {
        ++p;
        if (p == end || *p == ';' || *p == '?')
            continue;
        if (!(p = parameter(p, end, isParameterChar)))
            return false;
    }
    // "?" headers, each a name "=" and a value (or none), joined by "&".
    if (p < end && *p == '?') {
        do {
            const char *name = ++p;
            p = characters(p, end, isUriHeaderChar);
            if (p == name || p == end || *p != '=')
                return false;
            p = characters(p + 1, end, isUriHeaderChar);
        } while (p < end && *p == '&');
    }
    return p == end;
}

bool SIPStackSyntax::viaReadable(const char *p, const char *end)
{
    p = blanks(p, end);
    for (;;) {
        p = joinedRuns(p, end, 3, '/', isStackTokenChar, end - p);
        if (!p)
            return false;
        const char *gap = p;
        p = blanks(p, end);
        if (p == gap || !(p = hostPort(p, end)))
            return false;
        const char *last = p; // where the entry's last part ends, before any blanks
        for (p = blanks(p, end); p < end && *p == ';'; p = blanks(p, end)) {
            const char *name = p = blanks(p + 1, end);
            while (p < end && isStackTokenChar(*p))
                ++p;
            if (p == name)
                return false;
            last = p;
            const bool received = p - name == 8 && qstrnicmp(name, "received", 8) == 0;
            const char *equal = blanks(p, end);
            if (equal < end && *equal == '=') {
                p = blanks(equal + 1, end);
                const char *value = p;
                if (received) {
                    p = p < end && *p == '[' ? ipv6Reference(p, end) : ipv4Address(p, end);
                } else if (p < end && *p == '"') {
                    p = quotedString(p, end);
                } else {
                    while (p < end && isStackTokenChar(*p))
                        ++p;
                    if (p == value)
                        p = nullptr;
                }
                if (!p)
                    return false;
                last = p;
            } else if (received) {
                return false;
            }
        }
        // Blanks at the end make the stack drop the whole Via.
        if (p == end)
            return last == end;
        if (*p != ',')
            return false;
        p = blanks(p + 1, end);
    }
}

QByteArray SIPStackSyntax::callId(const char *p, const char *end)
{
    const auto isWordChar = [](char c) { return isUnreserved(c) || (c != '\0' && std::strchr("%+`<>:\\\"/[]?{}", c) != nullptr); };
    p = blanks(p, end);
    while (end > p && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    const char *q = p;
    while (q < end && isWordChar(*q))
        ++q;
    if (q > p && end - q >= 2 && *q == '@' && isWordChar(q[1])) {
        ++q;
        while (q < end && isWordChar(*q))
            ++q;
    }
    return q == end ? QByteArray(p, q - p) : QByteArray();
}

const char *SIPStackSyntax::AddressCost::host(const char *p, const char *end)
{
    if (p < end && *p == '[') {
        const char *close = std::find(p, end, ']');
        for (const char *q = p + 1; q < close;) {
            const char *run = q;
            while (q < close && isLabelChar(*q))
                ++q;
            m_cost += qint64(q - run) * (q - run);
            if (q < close)
                ++q;
        }
        return close < end ? close + 1 : close;
    }
    for (;;) {
        const char *label = p;
        while (p < end && isLabelChar(*p))
            ++p;
        m_cost += qint64(p - label) * (p - label);
        if (p == end || *p != '.')
            return p;
        ++p;
    }
}

const char *SIPStackSyntax::AddressCost::sipUri(const char *p, const char *end, qsizetype *userinfo)
{
    // The stack takes user characters followed by an '@' as the user and password.
    if (!m_userRunEnd || p >= m_userRunEnd) {
        m_userRunEnd = p;
        while (m_userRunEnd < end && isUserInfoChar(*m_userRunEnd))
            ++m_userRunEnd;
    }
    *userinfo = 0;
    if (m_userRunEnd < end && *m_userRunEnd == '@') {
        const char *userEnd = std::find(p, m_userRunEnd, ':');
        m_cost += qint64(userEnd - p) * (userEnd - p) / 2;
        *userinfo = m_userRunEnd + 1 - p;
        p = m_userRunEnd + 1;
    }
    p = host(p, end);
    if (p < end && *p == ':') {
        ++p;
        while (p < end && isDigit(*p))
            ++p;
    }
    return p;
}

qsizetype SIPStackSyntax::AddressCost::requestUri(const char *p, const char *end)
{
    const char *colon = std::find(p, end, ':');
    if (!isSipScheme(p, colon, end))
        return end - (colon < end ? colon + 1 : p);
    qsizetype userinfo = 0;
    const char *hostEnd = sipUri(colon + 1, end, &userinfo);
    return userinfo + (end - hostEnd);
}

void SIPStackSyntax::AddressCost::uris(const char *p, const char *end)
{
    m_userRunEnd = nullptr;
    for (const char *q = p; end - q >= 4; ++q) {
        if (*q != 's' && *q != 'S')
            continue;
        qsizetype userinfo = 0;
        if (startsWith(q, end, "sip:"))
            q = sipUri(q + 4, end, &userinfo) - 1;
        else if (startsWith(q, end, "sips:"))
            q = sipUri(q + 5, end, &userinfo) - 1;
    }
}

void SIPStackSyntax::AddressCost::vias(const char *p, const char *end)
{
    while (p < end) {
        const char *entryEnd = std::find(p, end, ',');
        const char *q = p;
        while (q < entryEnd && (*q == ' ' || *q == '\t'))
            ++q;
        while (q < entryEnd && *q != ' ' && *q != '\t')
            ++q;
        while (q < entryEnd && (*q == ' ' || *q == '\t'))
            ++q;
        host(q, entryEnd);
        p = entryEnd == end ? end : entryEnd + 1;
    }
}
