/*
 * Reads a calendar from a service map, tells its kind and resolves its time zone on demand. The
 * optional fields keep "not given" apart from a real value, which the zone lookup of the boot
 * bundle relies on for resource_ids.
 */
#include "ApptCalendarInfo.h"

#include "ApptJson.h"
#include "KTZoneTime.h"

ApptCalendarInfo ApptCalendarInfo::fromMap(const QVariantMap &map)
{
    const auto v = [&map](const char *key) { return map.value(QLatin1String(key)); };
    ApptCalendarInfo c;
    c.rid = apptJsonLongLong(v("rid"));
    c.name = apptJsonString(v("name"));
    c.organization_id = apptJsonOptionalId(v("organization_id"));
    c.active = apptJsonBool(v("active"));
    c.timezone = apptJsonString(v("timezone"));
    c.kind = apptJsonString(v("kind"));
    c.resource_ids = apptJsonIdList(v("resource_ids"));
    c.owner_user_rid = apptJsonPositiveId(v("owner_user_rid"));
    c.is_default = apptJsonBool(v("is_default"));
    c.viewers_all = apptJsonBool(v("viewers_all"));
    c.description = apptJsonString(v("description"));
    c.can_edit = apptJsonBool(v("can_edit"));
    c.can_add = apptJsonBool(v("can_add"));
    c.can_manage_viewers = apptJsonBool(v("can_manage_viewers"));
    // The -1 keeps an unknown count distinct from a calendar with 0 schedules.
    c.resource_count = apptJsonOptionalId(v("resource_count")).value_or(-1);
    c.removable_ids = apptJsonIdList(v("removable_ids"));
    c.viewer_count = apptJsonLongLong(v("viewer_count"));
    c.in_menu = apptJsonBool(v("in_menu"));
    return c;
}

bool ApptCalendarInfo::isMine() const
{
    return kind == QLatin1String("MINE");
}

// A kind other than "MINE", "SHARED" or empty is neither mine nor shared, so this is not the
// opposite of isMine.
bool ApptCalendarInfo::isShared() const
{
    return kind.isEmpty() || kind == QLatin1String("SHARED");
}

QTimeZone ApptCalendarInfo::timeZone() const
{
    // An unknown id is remembered as an invalid zone and not looked up again.
    if (!zoneCached && !timezone.isEmpty()) {
        cachedZone = KTZoneTime::zoneForId(timezone);
        zoneCached = true;
    }
    return cachedZone;
}
