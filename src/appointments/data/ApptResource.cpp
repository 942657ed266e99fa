/*
 * Fills a schedule from the service's map through the lenient readers, so a missing key leaves a
 * default and not an error. The queries then derive listing, calendar membership and zone from
 * those fields.
 */
#include "ApptResource.h"

#include "ApptJson.h"
#include "KTZoneTime.h"

QSharedPointer<ApptResource> ApptResource::fromMap(const QVariantMap &map)
{
    const auto v = [&map](const char *key) { return map.value(QLatin1String(key)); };
    auto r = QSharedPointer<ApptResource>::create();
    r->rid = apptJsonLongLong(v("rid"));
    r->name = apptJsonString(v("name"));
    r->calendar_id = apptJsonLongLong(v("calendar_id"));
    r->calendar_name = apptJsonString(v("calendar_name"));
    r->calendar_ids = apptJsonIdList(v("calendar_ids"));
    r->timezone = apptJsonString(v("timezone"));
    r->organization_id = apptJsonOptionalId(v("organization_id"));
    r->sharing = apptJsonString(v("sharing"));
    r->is_owner = apptJsonBool(v("is_owner"));
    r->can_share = apptJsonBool(v("can_share"));
    r->can_edit = apptJsonBool(v("can_edit"));
    r->can_edit_booking = apptJsonBool(v("can_edit_booking"));
    r->ai_access = apptJsonString(v("ai_access"));
    r->slot_capacity = apptJsonInt32(v("slot_capacity"));
    r->active = apptJsonBool(v("active"));
    r->sort_order = apptJsonInt32(v("sort_order"));
    r->is_private = apptJsonBool(v("is_private"));
    r->user_listed = apptJsonBool(v("user_listed"));
    r->user_rid = apptJsonPositiveId(v("user_rid"));
    r->user_name = apptJsonString(v("user_name"));
    r->feed_count = apptJsonInt32(v("feed_count"));
    r->booking_link = ApptBookingLink::fromVariant(v("booking_link"));
    r->can_override_hours = apptJsonBool(v("can_override_hours"));
    return r;
}

bool ApptResource::isListed() const
{
    return !(is_private && !user_listed);
}

QList<qint64> ApptResource::calendarIds() const
{
    // A present but empty list means no calendars and must not fall back to calendar_id.
    if (calendar_ids)
        return *calendar_ids;
    if (calendar_id > 0)
        return {calendar_id};
    return {};
}

bool ApptResource::isInCalendar(qint64 calendarId) const
{
    return calendarIds().contains(calendarId);
}

QTimeZone ApptResource::timeZone() const
{
    // The zone is looked up on the first call and kept, even when the id is unknown, so a later
    // change to timezone has no effect unless zoneCached is reset. An empty id is not cached and
    // returns the default, invalid zone. The const method writes these fields without a lock,
    // hence the single-thread rule.
    if (!zoneCached && !timezone.isEmpty()) {
        cachedZone = KTZoneTime::zoneForId(timezone);
        zoneCached = true;
    }
    return cachedZone;
}
