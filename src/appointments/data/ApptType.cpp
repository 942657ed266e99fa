/*
 * Reads an appointment type from a service map, field by field through the JSON helpers, and
 * answers whether a given schedule offers it.
 */
#include "ApptType.h"

#include "ApptJson.h"
#include "KTJson.h"

ApptType ApptType::fromMap(const QVariantMap &map)
{
    const auto v = [&map](const char *key) { return map.value(QLatin1String(key)); };
    ApptType t;
    t.rid = apptJsonLongLong(v("rid"));
    t.name = apptJsonString(v("name"));
    t.color = apptJsonString(v("color"));
    t.duration_minutes = apptJsonInt32(v("duration_minutes"));
    t.active = apptJsonBool(v("active"));
    // Kept as a raw value because a missing flag and a false one differ here: null gives true,
    // while an explicit false still turns recurring bookings off.
    const QVariant recurring = v("allow_recurring");
    t.allow_recurring = KTJson::isNull(recurring) ? true : apptJsonBool(recurring);
    t.reminder_enabled = apptJsonBool(v("reminder_enabled"));
    t.reminder_lead_minutes = apptJsonInt32(v("reminder_lead_minutes"));
    t.reminder_template = apptJsonString(v("reminder_template"));
    t.invite_on_book = apptJsonBool(v("invite_on_book"));
    t.confirm_ask = apptJsonBool(v("confirm_ask"));
    t.confirm_lead_minutes = apptJsonInt32(v("confirm_lead_minutes"));
    t.video_enabled = apptJsonBool(v("video_enabled"));
    t.max_advance_days = apptJsonInt32(v("max_advance_days"));
    t.resource_ids = apptJsonIds(v("resource_ids"));
    return t;
}

// Linear search of the list; an empty list means no schedule matches.
bool ApptType::hasResource(qint64 resourceId) const
{
    return resource_ids.contains(resourceId);
}
