/*
 * Builds the bundle for a span of dates from the service's map and answers lookups in its windows,
 * which stay in their received nested form until windowsFor reads them.
 */
#include "ApptRangeBundle.h"

#include "ApptJson.h"
#include "KTJson.h"

QSharedPointer<ApptRangeBundle> ApptRangeBundle::fromMap(const QVariantMap &map)
{
    auto b = QSharedPointer<ApptRangeBundle>::create();
    b->from = apptJsonString(map.value(QStringLiteral("from")));
    b->to = apptJsonString(map.value(QStringLiteral("to")));
    b->appointments = apptJsonRecords(map.value(QStringLiteral("appointments")), &Appointment::fromMap);
    b->windows = apptJsonMap(map.value(QStringLiteral("windows")));
    b->blocks = apptJsonRecords(map.value(QStringLiteral("blocks")), &ApptException::fromMap);
    return b;
}

// Both keys match as text: schedule 12 looks up "12", then the date exactly as written, so
// "2024-3-15" misses "2024-03-15".
QVariantList ApptRangeBundle::windowsFor(qint64 resourceId, const QString &date) const
{
    if (windows.isEmpty() || date.isNull())
        return {};
    const QVariant perSchedule = windows.value(QString::number(resourceId));
    if (!KTJson::isMap(perSchedule))
        return {};
    const QVariant perDay = perSchedule.toMap().value(date);
    return KTJson::isList(perDay) ? perDay.toList() : QVariantList();
}
