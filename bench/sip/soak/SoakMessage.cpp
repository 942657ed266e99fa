/*
 * Splits a datagram into start line, headers and body, and offers the lookups the soak works with.
 * parse() undoes folding and compact names first, so later lookups need only the full name, in any
 * case. The lookups by name rest on headerValues(), and param() and addressUri() then take a
 * single value apart. Nothing is cached: each call reads startLine and headers as they are now, so
 * changes made by hand or through setHeader() take effect at once.
 */
#include "SoakMessage.h"

namespace {
struct Compact
{
    char letter;
    const char *name;
};
constexpr Compact kCompact[] = {{'i', "Call-ID"},        {'m', "Contact"},        {'e', "Content-Encoding"},
                                {'l', "Content-Length"}, {'c', "Content-Type"},   {'f', "From"},
                                {'s', "Subject"},        {'k', "Supported"},      {'t', "To"},
                                {'v', "Via"},            {'r', "Refer-To"},       {'b', "Referred-By"},
                                {'o', "Event"},          {'u', "Allow-Events"},   {'x', "Session-Expires"},
                                {'a', "Accept-Contact"}, {'j', "Reject-Contact"}, {'d', "Request-Disposition"},
                                {'y', "Identity"}};
} // namespace

QByteArray SoakMessage::fullName(const QByteArray &name)
{
    if (name.size() == 1) {
        // Setting bit 0x20 makes an ASCII letter lower case, so "V" and "v" both give "Via".
        const char c = char(name.at(0) | 0x20);
        for (const Compact &compact : kCompact)
            if (compact.letter == c)
                return compact.name;
    }
    return name;
}

// A datagram without an empty line after its headers comes back with only `raw` set; its start
// line is empty, which is what valid() tests.
SoakMessage SoakMessage::parse(const QByteArray &bytes)
{
    SoakMessage m;
    m.raw = bytes;
    qsizetype start = 0;
    // Line ends before the start line are skipped, else the first of them would be taken for it.
    while (bytes.mid(start, 2) == "\r\n")
        start += 2;
    qsizetype end = bytes.indexOf("\r\n\r\n", start);
    if (end < 0)
        return m;
    // The body is all that follows the empty line; Content-Length is not consulted.
    m.body = bytes.mid(end + 4);
    const QList<QByteArray> lines = bytes.mid(start, end - start).split('\n');
    QList<QByteArray> unfolded;
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        // A line that begins with white space continues the one before, joined by a single space:
        // "Subject: a" and "  b" become "Subject: a b".
        if (!unfolded.isEmpty() && (line.startsWith(' ') || line.startsWith('\t')))
            unfolded.last() += ' ' + line.trimmed();
        else
            unfolded.append(line);
    }
    if (unfolded.isEmpty())
        return m;
    m.startLine = unfolded.takeFirst();
    for (const QByteArray &line : std::as_const(unfolded)) {
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, or with nothing before it, is dropped, but the headers after it
        // are still read.
        if (colon <= 0)
            continue;
        m.headers.append({fullName(line.left(colon).trimmed()), line.mid(colon + 1).trimmed()});
    }
    return m;
}

QByteArray SoakMessage::method() const
{
    return isRequest() ? startLine.left(startLine.indexOf(' ')) : QByteArray();
}

int SoakMessage::code() const
{
    // "SIP/2.0 " is eight characters, so the three digits start at index 8: "SIP/2.0 180 Ringing"
    // gives 180. A request gives 0.
    return isRequest() ? 0 : startLine.mid(8, 3).toInt();
}

QByteArray SoakMessage::requestUri() const
{
    return isRequest() ? startLine.split(' ').value(1) : QByteArray();
}

QByteArray SoakMessage::header(const QByteArray &name) const
{
    return headerValues(name).value(0);
}

// There is one entry for each header line, in message order. A line that lists several values with
// commas stays one entry.
QList<QByteArray> SoakMessage::headerValues(const QByteArray &name) const
{
    QList<QByteArray> out;
    for (const Header &h : headers)
        if (qstricmp(h.first.constData(), name.constData()) == 0)
            out.append(h.second);
    return out;
}

// Only the first header of that name is changed, and it keeps its place in the order; further ones
// stay as they are. A name not found is added at the end.
void SoakMessage::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (Header &h : headers) {
        if (qstricmp(h.first.constData(), name.constData()) == 0) {
            h.second = value;
            return;
        }
    }
    add(name, value);
}

void SoakMessage::removeHeader(const QByteArray &name)
{
    headers.removeIf([&](const Header &h) { return qstricmp(h.first.constData(), name.constData()) == 0; });
}

QByteArray SoakMessage::branch() const
{
    return param(header("Via"), "branch");
}

QByteArray SoakMessage::addressUri(const QByteArray &value)
{
    const qsizetype open = value.indexOf('<');
    if (open >= 0) {
        const qsizetype close = value.indexOf('>', open);
        // Without a closing '>' the length is -1, which takes everything to the end.
        return value.mid(open + 1, close < 0 ? -1 : close - open - 1);
    }
    const qsizetype semi = value.indexOf(';');
    return value.left(semi).trimmed();
}

QByteArray SoakMessage::param(const QByteArray &value, const QByteArray &name)
{
    // Parameters after the address: past its closing '>' when it has one.
    qsizetype from = value.indexOf('>');
    from = from < 0 ? 0 : from;
    // Starting at the '>' keeps the URI's own parameters out: "<sip:a@b;tag=1>;tag=2" gives 2 for
    // "tag". mid(1) drops what stands before the first ';'.
    for (const QByteArray &part : value.mid(from).split(';').mid(1)) {
        const qsizetype eq = part.indexOf('=');
        const QByteArray key = part.left(eq).trimmed();
        if (qstricmp(key.constData(), name.constData()) == 0) {
            QByteArray v = eq < 0 ? QByteArray() : part.mid(eq + 1).trimmed();
            // A comma starts the next value on the same line, so "branch=x, SIP/2.0/UDP b" gives
            // "x".
            const qsizetype comma = v.indexOf(',');
            return comma < 0 ? v : v.left(comma).trimmed();
        }
    }
    return {};
}
