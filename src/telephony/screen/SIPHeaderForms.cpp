#include "SIPHeaderForms.h"
#include "SIPStackHeaders.h"

#include <QByteArrayView>
#include <QList>

#include <algorithm>
#include <cstring>

namespace {

// The full name of a compact one that the stack files under its full name but keeps by its
// compact one, or null (those it reads as their full names, f, t, m, i, v, l, c, are left alone).
const char *fullName(char letter)
{
    return std::strchr("ftmivlc", letter | 0x20) ? nullptr : SIPStackHeaders::fullName(letter);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isContentLength(QByteArrayView name)
{
    return name.compare(QByteArrayView("Content-Length"), Qt::CaseInsensitive) == 0
           || name.compare(QByteArrayView("l"), Qt::CaseInsensitive) == 0;
}

// A Content-Length value as the stack reads one: its digits after one space, without leading
// zeros; the value as it is when it is no number.
QByteArray plainLength(const QByteArray &value)
{
    const QByteArray digits = value.trimmed();
    if (digits.isEmpty() || !std::all_of(digits.cbegin(), digits.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return value;
    qsizetype zeros = 0;
    while (zeros < digits.size() - 1 && digits.at(zeros) == '0')
        ++zeros;
    return ' ' + digits.mid(zeros);
}

} // namespace

QByteArray SIPHeaderForms::rewritten(const char *buffer, std::size_t length, std::size_t *headerBytes, std::size_t *rewrittenBytes)
{
    const QByteArrayView all(buffer, qsizetype(length));
    const qsizetype blank = all.indexOf(QByteArrayView("\r\n\r\n"));
    if (blank < 0)
        return {};
    const qsizetype end = blank + 4;
    // The first header line follows the start line (after any blank lines before it), which is
    // left as it is.
    qsizetype start = 0;
    while (all.sliced(start).startsWith(QByteArrayView("\r\n")))
        start += 2;
    const bool request = !all.sliced(start).startsWith(QByteArrayView("SIP/2.0 "));
    const qsizetype first = all.indexOf(QByteArrayView("\r\n"), start) + 2;
    QByteArray out = all.first(first).toByteArray();
    // Each name as first written: the stack files headers by name whatever their case, and aborts
    // the program when it copies a message holding one name in two spellings.
    QList<QByteArrayView> names;
    for (qsizetype at = first; at < end - 2;) {
        qsizetype eol = all.indexOf(QByteArrayView("\r\n"), at);
        // The header's lines: this one and those that continue it (they start with a blank).
        qsizetype last = eol;
        while (last + 2 < end - 2 && isBlank(buffer[last + 2]))
            last = all.indexOf(QByteArrayView("\r\n"), last + 2);
        const qsizetype next = last + 2;
        qsizetype colon = at;
        while (colon < eol && buffer[colon] != ':')
            ++colon;
        if (isBlank(buffer[at]) || colon == eol) {
            // No header (folded onto the start line, no colon): left as it came, for the parser to
            // refuse as it came.
            out.append(all.sliced(at, next - at));
            at = next;
            continue;
        }
        qsizetype nameEnd = colon;
        while (nameEnd > at && isBlank(buffer[nameEnd - 1]))
            --nameEnd;
        const QByteArrayView name = all.sliced(at, nameEnd - at);
        if (!SIPStackHeaders::read(name, request)) {
            // Nothing behind the screen reads it: the stack is not given it to parse.
            at = next;
            continue;
        }
        const char *compact = name.size() == 1 ? fullName(name.front()) : nullptr;
        const QByteArrayView plain = compact ? QByteArrayView(compact) : name;
        QByteArrayView spelt = plain;
        for (const QByteArrayView &seen : std::as_const(names))
            if (seen.compare(plain, Qt::CaseInsensitive) == 0)
                spelt = seen;
        if (spelt.data() == plain.data())
            names.append(plain);
        // The stack takes only spaces among the blanks after the colon, and reads a header on one
        // line: a line that continues it is joined to it with one space (RFC 3261 7.3.1: the
        // same value), as a tab among its blanks is a space.
        qsizetype p = colon + 1;
        QByteArray value;
        for (; p < eol && isBlank(buffer[p]); ++p)
            value.append(' ');
        value.append(all.sliced(p, eol - p));
        for (qsizetype line = eol + 2; line < next; line = eol + 2) {
            eol = all.indexOf(QByteArrayView("\r\n"), line);
            while (!value.isEmpty() && isBlank(value.back()))
                value.chop(1);
            qsizetype text = line;
            while (text < eol && isBlank(buffer[text]))
                ++text;
            // A line of blanks alone is white space at the value's end: nothing.
            if (text < eol)
                value.append(' ').append(all.sliced(text, eol - text));
        }
        value = singleSpaced(value);
        // Its length as a number the stack reads (it misreads leading zeros and blanks before it).
        if (isContentLength(name))
            value = plainLength(value);
        out.append(spelt);
        out.append(all.sliced(nameEnd, colon + 1 - nameEnd));
        out.append(value);
        out.append("\r\n");
        at = next;
    }
    out.append("\r\n");
    if (all.first(end) == QByteArrayView(out))
        return {};
    *headerBytes = std::size_t(end);
    *rewrittenBytes = std::size_t(out.size());
    out.append(all.sliced(end));
    return out;
}

bool SIPHeaderForms::isSingleSpaced(QByteArrayView value)
{
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '\t' || (c == ' ' && i + 1 < value.size() && isBlank(value.at(i + 1)))) {
            return false;
        }
    }
    return true;
}

QByteArray SIPHeaderForms::singleSpaced(QByteArrayView value)
{
    if (isSingleSpaced(value))
        return value.toByteArray();
    QByteArray out;
    out.reserve(value.size());
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (quoted) {
            out.append(c);
            if (c == '\\' && i + 1 < value.size())
                out.append(value.at(++i));
            else if (c == '"')
                quoted = false;
        } else if (isBlank(c)) {
            out.append(' ');
            while (i + 1 < value.size() && isBlank(value.at(i + 1)))
                ++i;
        } else {
            quoted = c == '"';
            out.append(c);
        }
    }
    return out;
}
