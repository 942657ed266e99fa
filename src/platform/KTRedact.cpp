/*
 * Shortens text before it is logged, either by pattern or by length. shortenSecrets builds on
 * shortenHex, while shortenForLog only cuts by length and hides no secrets within a short text.
 */
#include "KTRedact.h"

#include <QRegularExpression>

QString KTRedact::shortenHex(const QString &text)
{
    // Six kept digits plus at least 26 more make the minimum of 32.
    static const QRegularExpression hexRun(QStringLiteral("([0-9A-Fa-f]{6})[0-9A-Fa-f]{26,}"));
    QString out = text;
    out.replace(hexRun, QStringLiteral("\\1\u2026"));
    return out;
}

QString KTRedact::shortenSecrets(const QString &text)
{
    static const QRegularExpression tokenRun(QStringLiteral("[A-Za-z0-9_\\-+=~%]{20,}"));
    // Hexadecimal runs go first because they are cut even without a decimal digit, which the token
    // rule below requires.
    const QString hexDone = shortenHex(text);
    QString out;
    out.reserve(hexDone.size());
    qsizetype last = 0;
    auto it = tokenRun.globalMatch(hexDone);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString run = m.captured(0);
        bool hasDigit = false;
        for (QChar c : run)
            hasDigit = hasDigit || c.isDigit();
        out += hexDone.mid(last, m.capturedStart() - last);
        // A run without a digit, such as a long word, stays whole.
        out += hasDigit ? run.left(6) + QChar(0x2026) : run;
        last = m.capturedEnd();
    }
    out += hexDone.mid(last);
    return out;
}

QString KTRedact::shortenForLog(const QString &text, int maxLength)
{
    if (text.size() <= maxLength)
        return text;
    // With a limit of 200, the last 50 and first 150 characters are kept; the ellipsis and the
    // length note come on top of the limit.
    qsizetype tail = maxLength / 4;
    qsizetype head = maxLength - tail;
    // Never half a surrogate pair at either cut.
    if (head > 0 && text.at(head - 1).isHighSurrogate())
        --head;
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
        --tail;
    return text.left(head) + QChar(0x2026) + text.right(tail) + QStringLiteral(" (%1 characters)").arg(text.size());
}
