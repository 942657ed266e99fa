/*
 * Formats times and dates for display; each function picks a fixed pattern for the "C" locale and
 * the locale's own short format otherwise, and shortDateTime joins the other two.
 */
#include "KTClockText.h"

#include <QLocale>
#include <QRegularExpression>

namespace {
bool isCLocale(const QLocale &locale)
{
    return locale.language() == QLocale::C;
}

// The locale's short time format with any seconds field (and the separator before it) removed.
QString timeFormatWithoutSeconds(const QLocale &locale)
{
    // "HH:mm:ss" becomes "HH:mm" and "h:mm:ss AP" becomes "h:mm AP"; trimming afterwards removes a
    // blank left at either end.
    static const QRegularExpression seconds(QStringLiteral("[:.]?s{1,2}"));
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(seconds);
    return format.trimmed();
}
} // namespace

namespace KTClockText {

QString shortTime(const QTime &time)
{
    // Built on each call, so a changed default locale takes effect at once.
    const QLocale locale;
    if (isCLocale(locale))
        return QLocale::c().toString(time, QStringLiteral("h:mm AP"));
    return locale.toString(time, timeFormatWithoutSeconds(locale));
}

QString shortDate(const QDate &date)
{
    const QLocale locale;
    if (isCLocale(locale))
        return QLocale::c().toString(date, QStringLiteral("MM/dd/yy"));
    return locale.toString(date, QLocale::ShortFormat);
}

QString shortDateTime(const QDateTime &dateTime)
{
    return shortDate(dateTime.date()) + QLatin1Char(' ') + shortTime(dateTime.time());
}

} // namespace KTClockText
