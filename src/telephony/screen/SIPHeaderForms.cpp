#include "SIPHeaderForms.h"
#include "SIPStackHeaders.h"

#include <QByteArrayView>
#include <QList>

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

// Whether the name [begin, end) is one whose blanks are left alone (see the header).
bool measuredByTheCheck(QByteArrayView name)
{
    for (const char *kept : {"Content-Length", "l", "Call-ID", "i", "Via", "v"})
        if (name.compare(QByteArrayView(kept), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

QByteArray SIPHeaderForms::rewritten(const char *buffer, std::size_t length, std::size_t *headerBytes, std::size_t *rewrittenBytes)
{
    const QByteArrayView all(buffer, qsizetype(length));
    const qsizetype blank = all.indexOf(QByteArrayView("\r\n\r\n"));
    if (blank < 0)
        return {};
    const qsizetype end = blank + 4;
    QByteArray out;
    qsizetype copied = 0;
    bool changed = false;
    // Each name as first written: the stack files headers by name whatever their case, and aborts
    // the program when it copies a message holding one name in two spellings.
    QList<QByteArrayView> names;
    // The first header line follows the start line (after any blank lines before it); a line
    // starting with a blank continues the one before.
    qsizetype start = 0;
    while (all.sliced(start).startsWith(QByteArrayView("\r\n")))
        start += 2;
    const bool request = !all.sliced(start).startsWith(QByteArrayView("SIP/2.0 "));
    // Whether the header the current line continues is taken out.
    bool dropping = false;
    for (qsizetype at = all.indexOf(QByteArrayView("\r\n"), start) + 2; at < end - 2;) {
        const qsizetype eol = all.indexOf(QByteArrayView("\r\n"), at);
        if (isBlank(buffer[at])) {
            if (dropping) {
                out.append(all.sliced(copied, at - copied));
                copied = eol + 2;
            }
            at = eol + 2;
            continue;
        }
        dropping = false;
        qsizetype colon = at;
        while (colon < eol && buffer[colon] != ':')
            ++colon;
        if (colon == eol) {
            at = eol + 2;
            continue;
        }
        qsizetype nameEnd = colon;
        while (nameEnd > at && isBlank(buffer[nameEnd - 1]))
            --nameEnd;
        const QByteArrayView name = all.sliced(at, nameEnd - at);
        if (!SIPStackHeaders::read(name, request)) {
            // Nothing behind the screen reads it: the stack is not given it to parse.
            out.append(all.sliced(copied, at - copied));
            copied = eol + 2;
            dropping = true;
            changed = true;
            at = eol + 2;
            continue;
        }
        const char *compact = name.size() == 1 ? fullName(name.front()) : nullptr;
        const QByteArrayView plain = compact ? QByteArrayView(compact) : name;
        QByteArrayView first = plain;
        for (const QByteArrayView &seen : std::as_const(names))
            if (seen.compare(plain, Qt::CaseInsensitive) == 0)
                first = seen;
        if (first.data() == plain.data())
            names.append(plain);
        const bool respelt = compact || first.data() != plain.data();
        bool tab = false;
        for (qsizetype p = colon + 1; p < eol && isBlank(buffer[p]) && !tab; ++p)
            tab = buffer[p] == '\t';
        tab = tab && !measuredByTheCheck(name);
        if (respelt || tab) {
            out.append(all.sliced(copied, at - copied));
            out.append(first);
            out.append(all.sliced(nameEnd, colon + 1 - nameEnd));
            qsizetype p = colon + 1;
            for (; p < eol && isBlank(buffer[p]); ++p)
                out.append(' ');
            copied = p;
            changed = true;
        }
        at = eol + 2;
    }
    if (!changed)
        return {};
    out.append(all.sliced(copied, end - copied));
    *headerBytes = std::size_t(end);
    *rewrittenBytes = std::size_t(out.size());
    out.append(all.sliced(end));
    return out;
}
