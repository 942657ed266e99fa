/*
 * Reads a schedule's booking link from a service value and words the texts shown when it is shared
 * or closed. fromVariant settles the fallbacks once, so the text methods work from the stored
 * fields alone. The sharing texts take their noun from nounWithArticle, which knows just two
 * wordings.
 */
#include "ApptBookingLink.h"

#include "ApptJson.h"
#include "KTJson.h"

QSharedPointer<ApptBookingLink> ApptBookingLink::fromVariant(const QVariant &value)
{
    if (!KTJson::isMap(value))
        return {};
    const QVariantMap map = value.toMap();
    auto link = QSharedPointer<ApptBookingLink>::create();
    link->code = apptJsonString(map.value(QStringLiteral("code")));
    link->display = apptJsonString(map.value(QStringLiteral("display")));
    link->url = apptJsonString(map.value(QStringLiteral("url")));
    link->enabled = apptJsonBool(map.value(QStringLiteral("enabled")));
    link->has_windows = apptJsonBool(map.value(QStringLiteral("has_windows")));
    const QString noun = apptJsonString(map.value(QStringLiteral("noun")));
    link->noun = noun.isNull() ? QStringLiteral("appointment") : noun;
    const qint64 horizon = apptJsonLongLong(map.value(QStringLiteral("horizon_days")));
    // The range is tested on the 64-bit number before narrowing, so a huge value cannot wrap into
    // 1..31: 31 stays 31, while 0 and 45 both become 7.
    link->horizon_days = horizon >= 1 && horizon <= 31 ? qint32(horizon) : 7;
    return link;
}

bool ApptBookingLink::isVideoMeeting() const
{
    return noun == QLatin1String("video meeting");
}

QString ApptBookingLink::nounWithArticle() const
{
    return isVideoMeeting() ? QStringLiteral("a video meeting") : QStringLiteral("an appointment");
}

QString ApptBookingLink::unavailableReason() const
{
    if (enabled && has_windows)
        return QString();
    // Being turned off is reported first, so a link that is off and also has no windows gets this
    // text.
    if (!enabled)
        return QStringLiteral("This booking link is turned off.");
    return QStringLiteral("Online booking is closed until an admin opens time for it in the calendar.");
}

QString ApptBookingLink::shareSubject(const QString &scheduleName) const
{
    // One pass: a "%" inside an argument is not substituted again.
    return QStringLiteral("Book %1 with %2").arg(nounWithArticle(), scheduleName);
}

QString ApptBookingLink::shareMessage(const QString &scheduleName, const QString &recipientName) const
{
    QString name = recipientName.trimmed();
    // Lengths count UTF-16 units. An emoji at indexes 39 and 40 would be split by a cut at 40, so
    // the name then ends after 39 units.
    if (name.size() > 40) {
        // Never keep half of a surrogate pair.
        name.truncate(name.at(39).isHighSurrogate() ? 39 : 40);
    }
    const QString greeting = name.isEmpty() ? QString() : name + QStringLiteral(", ");
    return QStringLiteral("%1Book %2 with %3: %4").arg(greeting, nounWithArticle(), scheduleName, url);
}
