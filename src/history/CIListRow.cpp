#include "CIListRow.h"

#include <QTimeZone>
#include <QUrl>

QString ciDigitsOnly(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= '0' && u <= '9') || (u > 127 && c.category() == QChar::Number_DecimalDigit))
            out.append(c);
    }
    return out;
}

QString ciMatchKey(const QString &text)
{
    QString digits = ciDigitsOnly(text);
    if (digits.size() == 11 && digits.startsWith(QLatin1Char('1')))
        digits.remove(0, 1);
    return digits;
}

bool ciIsShortExtension(const QString &text)
{
    if (text.isEmpty())
        return true;
    QString rest = text;
    if (rest.startsWith(QLatin1Char('x')) || rest.startsWith(QLatin1Char('X')))
        rest.remove(0, 1);
    return !rest.isEmpty() && rest.size() <= 5 && ciDigitsOnly(rest).size() == rest.size();
}

QString ciTimeZoneParam()
{
    QByteArray id = QTimeZone::systemTimeZoneId();
    if (id.isEmpty())
        id = "UTC";
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(id), "/"));
}
