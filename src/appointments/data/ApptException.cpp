/*
 * Reads an availability exception from a service map, tests whether it covers a day, and converts
 * it to the map the booking-window editor takes. Dates stay text throughout, and a null date means
 * an open end, a meaning that both appliesOnDate and toBookingWindowMap depend on.
 */
#include "ApptException.h"

#include "ApptHelpers.h"
#include "ApptJson.h"

#include <QStringView>

ApptException ApptException::fromMap(const QVariantMap &map)
{
    const auto v = [&map](const QString &key) { return map.value(key); };
    ApptException e;
    e.exception_rid = apptJsonOptionalId(v(QStringLiteral("exception_rid")));
    e.resource_id = apptJsonLongLong(v(QStringLiteral("resource_id")));
    e.kind = apptJsonString(v(QStringLiteral("kind")));
    e.capacity = apptJsonOptionalId(v(QStringLiteral("capacity")));
    e.date_start = apptJsonString(v(QStringLiteral("date_start")));
    e.date_end = apptJsonString(v(QStringLiteral("date_end")));
    e.time_start = apptJsonString(v(QStringLiteral("time_start")));
    e.time_end = apptJsonString(v(QStringLiteral("time_end")));
    e.days_of_week = apptJsonString(v(QStringLiteral("days_of_week")));
    e.label = apptJsonString(v(QStringLiteral("label")));
    e.informational = apptJsonBool(v(QStringLiteral("informational")));
    e.feed_id = apptJsonOptionalId(v(QStringLiteral("feed_id")));
    e.feed_name = apptJsonString(v(QStringLiteral("feed_name")));
    e.provider = apptJsonString(v(QStringLiteral("provider")));
    e.web_url = apptJsonString(v(QStringLiteral("web_url")));
    e.event_rid = apptJsonOptionalId(v(QStringLiteral("event_rid")));
    e.all_day = apptJsonBool(v(QStringLiteral("all_day")));
    e.appt_type_ids = apptJsonIds(v(QStringLiteral("appt_type_ids")));
    // Empty names are dropped, so this list can be shorter than appt_type_ids and the two must not
    // be paired by index.
    for (const QVariant &name : apptJsonList(v(QStringLiteral("appt_type_names")))) {
        const QString text = apptJsonString(name);
        if (!text.isEmpty())
            e.appt_type_names.append(text);
    }
    return e;
}

bool ApptException::isFeed() const
{
    return kind == QLatin1String("FEED");
}

bool ApptException::isBookingWindow() const
{
    return kind == QLatin1String("BOOKING");
}

// Both ends are inclusive. Comparing text gives calendar order only while the dates are
// zero-padded yyyy-MM-dd, as "2024-03-09" sorts before "2024-03-10". With days_of_week "0,2,4",
// weekday 2 matches and weekday 3 does not.
bool ApptException::appliesOnDate(const QString &date, int weekday) const
{
    if (date.isNull())
        return false;
    if (!date_start.isNull() && date < date_start)
        return false;
    if (!date_end.isNull() && date > date_end)
        return false;
    if (days_of_week.isEmpty())
        return true;
    for (const QStringView part : QStringView(days_of_week).split(u',')) {
        if (apptParseLeadingInt(part.toString()) == weekday)
            return true;
    }
    return false;
}

// The mode is written as "BOOKING" whatever the kind is, so callers should have checked
// isBookingWindow first.
QVariantMap ApptException::toBookingWindowMap() const
{
    QVariantList typeIds;
    for (qint64 id : appt_type_ids)
        typeIds.append(id);
    // Each key is present even without a value. An exception without an id gets rid 0, an open
    // start becomes empty text, an open end becomes the far date 9999-12-31, and a missing
    // capacity is an explicit null rather than 0.
    return {
        {QStringLiteral("rid"), exception_rid.value_or(0)},
        {QStringLiteral("mode"), QStringLiteral("BOOKING")},
        {QStringLiteral("date_start"), date_start.isNull() ? QString(QLatin1String("")) : date_start},
        {QStringLiteral("date_end"), date_end.isNull() ? QStringLiteral("9999-12-31") : date_end},
        {QStringLiteral("time_start"), apptJsonTextOrNull(time_start)},
        {QStringLiteral("time_end"), apptJsonTextOrNull(time_end)},
        {QStringLiteral("days_of_week"), apptJsonTextOrNull(days_of_week)},
        {QStringLiteral("description"), apptJsonTextOrNull(label)},
        {QStringLiteral("appt_type_ids"), typeIds},
        {QStringLiteral("capacity"), capacity ? QVariant(*capacity) : QVariant::fromValue(nullptr)},
    };
}
