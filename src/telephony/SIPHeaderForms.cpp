#include "SIPHeaderForms.h"

#include <QByteArrayView>

namespace {

// The full name of a compact one the stack misreads, or null.
const char *fullName(char letter)
{
    switch (letter | 0x20) {
    case 'r':
        return "Refer-To";
    case 'k':
        return "Supported";
    case 'x':
        return "Session-Expires";
    default:
        return nullptr;
    }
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

QByteArray SIPHeaderForms::rewritten(const char *buffer, std::size_t length, std::size_t *headerBytes, std::size_t *grown)
{
    const QByteArrayView all(buffer, qsizetype(length));
    const qsizetype blank = all.indexOf(QByteArrayView("\r\n\r\n"));
    if (blank < 0)
        return {};
    const qsizetype end = blank + 4;
    QByteArray out;
    qsizetype copied = 0;
    // The first header line follows the start line (after any blank lines before it); a line
    // starting with a blank continues the one before.
    qsizetype start = 0;
    while (all.sliced(start).startsWith(QByteArrayView("\r\n")))
        start += 2;
    for (qsizetype at = all.indexOf(QByteArrayView("\r\n"), start) + 2; at < end - 2;) {
        const qsizetype eol = all.indexOf(QByteArrayView("\r\n"), at);
        if (isBlank(buffer[at])) {
            at = eol + 2;
            continue;
        }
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
        const char *full = name.size() == 1 ? fullName(name.front()) : nullptr;
        bool tab = false;
        for (qsizetype p = colon + 1; p < eol && isBlank(buffer[p]) && !tab; ++p)
            tab = buffer[p] == '\t';
        tab = tab && !measuredByTheCheck(name);
        if (full || tab) {
            out.append(all.sliced(copied, at - copied));
            out.append(full ? QByteArrayView(full) : name);
            out.append(all.sliced(nameEnd, colon + 1 - nameEnd));
            qsizetype p = colon + 1;
            for (; p < eol && isBlank(buffer[p]); ++p)
                out.append(' ');
            copied = p;
        }
        at = eol + 2;
    }
    if (out.isEmpty())
        return {};
    out.append(all.sliced(copied));
    *headerBytes = std::size_t(end);
    *grown = std::size_t(out.size() - all.size());
    return out;
}
