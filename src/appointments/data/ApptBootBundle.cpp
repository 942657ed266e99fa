/*
 * Builds the signed-in user's directory from one service map and answers lookups over it.
 * ApptBootBundle::fromMap hands each part to the reader of its type, and auth and tasks_summary
 * stay null when their value is not a map. The lookups are linear scans in stored order, so the
 * first match wins. They combine: schedules lead to calendars through calendarIds, calendars to
 * schedules through resource_ids, and the zone methods try one side before the other. The scans
 * dereference the entries of resources directly, so that list must hold no null pointers.
 */
#include "ApptBootBundle.h"

#include "ApptJson.h"
#include "KTJson.h"
#include "KTZoneTime.h"

#include <QStringList>

QSharedPointer<ApptAuthInfo> ApptAuthInfo::fromMap(const QVariantMap &map)
{
    const auto v = [&map](const char *key) { return map.value(QLatin1String(key)); };
    auto a = QSharedPointer<ApptAuthInfo>::create();
    a->user_rid = apptJsonLongLong(v("user_rid"));
    a->user_name = apptJsonString(v("user_name"));
    a->is_admin = apptJsonBool(v("is_admin"));
    a->account_id = apptJsonLongLong(v("account_id"));
    a->account_name = apptJsonString(v("account_name"));
    a->timezone = apptJsonString(v("timezone"));
    a->reminder_default_template = apptJsonString(v("reminder_default_template"));
    const QVariant notify = v("notify");
    if (KTJson::isMap(notify)) {
        const QVariant sms = notify.toMap().value(QStringLiteral("sms_from_available"));
        // A null flag inside "notify" reads as true, the same value the field keeps when "notify"
        // is not a map at all.
        a->sms_from_available = KTJson::isNull(sms) ? true : apptJsonBool(sms);
    }
    return a;
}

QTimeZone ApptAuthInfo::timeZone() const
{
    // The flag is set even when the fallback was taken, so an unknown id is looked up once. A
    // change to timezone after the first call therefore has no effect on the result.
    if (!zoneCached) {
        if (!timezone.isEmpty())
            cachedZone = KTZoneTime::zoneForId(timezone);
        if (!cachedZone.isValid())
            cachedZone = QTimeZone(QByteArrayLiteral("America/New_York"));
        zoneCached = true;
    }
    return cachedZone;
}

ApptAccount ApptAccount::fromMap(const QVariantMap &map)
{
    ApptAccount a;
    a.rid = apptJsonLongLong(map.value(QStringLiteral("rid")));
    a.account_name = apptJsonString(map.value(QStringLiteral("account_name")));
    return a;
}

QSharedPointer<ApptTasksSummary> ApptTasksSummary::fromMap(const QVariantMap &map)
{
    auto s = QSharedPointer<ApptTasksSummary>::create();
    s->overdue = apptJsonInt32(map.value(QStringLiteral("overdue")));
    s->due_today = apptJsonInt32(map.value(QStringLiteral("due_today")));
    return s;
}

QSharedPointer<ApptBootBundle> ApptBootBundle::fromMap(const QVariantMap &map)
{
    auto b = QSharedPointer<ApptBootBundle>::create();
    const QVariant auth = map.value(QStringLiteral("auth"));
    if (KTJson::isMap(auth))
        b->auth = ApptAuthInfo::fromMap(auth.toMap());
    b->accounts = apptJsonRecords(map.value(QStringLiteral("accounts")), &ApptAccount::fromMap);
    b->calendars = apptJsonRecords(map.value(QStringLiteral("calendars")), &ApptCalendarInfo::fromMap);
    b->resources = apptJsonRecords(map.value(QStringLiteral("resources")), &ApptResource::fromMap);
    b->appt_types = apptJsonRecords(map.value(QStringLiteral("appt_types")), &ApptType::fromMap);
    b->column_orders = apptJsonMap(map.value(QStringLiteral("column_orders")));
    const QVariant summary = map.value(QStringLiteral("tasks_summary"));
    if (KTJson::isMap(summary))
        b->tasks_summary = ApptTasksSummary::fromMap(summary.toMap());
    return b;
}

// The pointer refers to an element of the calendars list itself, so adding or removing calendars
// can invalidate it.
const ApptCalendarInfo *ApptBootBundle::calendarById(qint64 id) const
{
    if (id <= 0)
        return nullptr;
    for (const ApptCalendarInfo &c : calendars) {
        if (c.rid == id)
            return &c;
    }
    return nullptr;
}

// An inactive "MINE" calendar is passed over here but still counts for hasMyCalendar, so that
// method can return true while this one returns null.
const ApptCalendarInfo *ApptBootBundle::myCalendar() const
{
    for (const ApptCalendarInfo &c : calendars) {
        if (c.isMine() && c.active)
            return &c;
    }
    return nullptr;
}

bool ApptBootBundle::hasMyCalendar() const
{
    for (const ApptCalendarInfo &c : calendars) {
        if (c.isMine())
            return true;
    }
    return false;
}

// Unlike calendarById, this has no guard for ids of 0 or below; such an id is simply compared like
// another.
QSharedPointer<ApptResource> ApptBootBundle::resourceById(qint64 id) const
{
    for (const QSharedPointer<ApptResource> &r : resources) {
        if (r->rid == id)
            return r;
    }
    return {};
}

QList<QSharedPointer<ApptResource>> ApptBootBundle::myResources() const
{
    QList<QSharedPointer<ApptResource>> out;
    // Without a positive user id nobody's schedules can be picked out. The check also keeps the
    // default 0 from matching a schedule that stores 0.
    if (!auth || auth->user_rid <= 0)
        return out;
    for (const QSharedPointer<ApptResource> &r : resources) {
        if (r->user_rid && *r->user_rid == auth->user_rid)
            out.append(r);
    }
    return out;
}

QList<QSharedPointer<ApptResource>> ApptBootBundle::bookingLinkResources() const
{
    QList<QSharedPointer<ApptResource>> out;
    for (const QSharedPointer<ApptResource> &r : resources) {
        if (r->active && r->isListed() && r->booking_link && !r->name.startsWith(QLatin1String("__")))
            out.append(r);
    }
    return out;
}

// The user's own schedules need only be active and have a link here. One that is unlisted or named
// "__x" can thus be chosen, though bookingLinkResources would leave it out. The result is null
// when neither source offers a schedule.
QSharedPointer<ApptResource> ApptBootBundle::preferredBookingLinkResource() const
{
    for (const QSharedPointer<ApptResource> &r : myResources()) {
        if (r->active && r->booking_link)
            return r;
    }
    const QList<QSharedPointer<ApptResource>> offered = bookingLinkResources();
    return offered.isEmpty() ? QSharedPointer<ApptResource>() : offered.first();
}

// Ids of 0 or below, unknown calendars and unnamed ones are skipped. With ids 3, 0 and 9, where 3
// is "Main" and 9 is not in the bundle, the result is "Main".
QString ApptBootBundle::calendarNamesForResource(const ApptResource &resource) const
{
    QStringList names;
    for (qint64 id : resource.calendarIds()) {
        if (id <= 0)
            continue;
        const ApptCalendarInfo *calendar = calendarById(id);
        if (calendar && !calendar->name.isEmpty())
            names.append(calendar->name);
    }
    if (!names.isEmpty())
        return names.join(QStringLiteral(", "));
    // The schedule's own calendar_name stands in only when it carries no id list; with a list
    // present but no name found, the result is empty.
    return resource.calendar_ids ? QString() : resource.calendar_name;
}

QTimeZone ApptBootBundle::timeZoneForCalendar(qint64 id) const
{
    const ApptCalendarInfo *calendar = calendarById(id);
    if (!calendar)
        return {};
    // A present member list is decisive, even an empty one: the other schedules are not searched.
    // For members 5 and 8, where 5 has no valid zone and 8 is in Chicago, the calendar is shown in
    // Chicago time.
    if (calendar->resource_ids) {
        for (qint64 member : *calendar->resource_ids) {
            const QSharedPointer<ApptResource> resource = resourceById(member);
            if (resource && resource->timeZone().isValid())
                return resource->timeZone();
        }
        return calendar->timeZone();
    }
    // Without a member list, the schedules are asked whether they belong to the calendar, and
    // bundle order decides which zone wins.
    for (const QSharedPointer<ApptResource> &resource : resources) {
        if (resource->timeZone().isValid() && resource->isInCalendar(id))
            return resource->timeZone();
    }
    return calendar->timeZone();
}

QTimeZone ApptBootBundle::timeZoneForResource(qint64 id) const
{
    const QSharedPointer<ApptResource> resource = resourceById(id);
    if (!resource)
        return {};
    if (resource->timeZone().isValid())
        return resource->timeZone();
    // Only the first calendar is consulted. If its id is not positive, or it is unknown or has no
    // valid zone, the result is an invalid zone, which callers must be ready for.
    const QList<qint64> calendarIds = resource->calendarIds();
    if (calendarIds.isEmpty() || calendarIds.first() <= 0)
        return {};
    const ApptCalendarInfo *calendar = calendarById(calendarIds.first());
    return calendar ? calendar->timeZone() : QTimeZone();
}
