/*
 * Turns server maps into appointment records and works out where each one sits on a day grid.
 * Appointment::fromMap() reads the raw fields, builds the nested records with their own fromMap(),
 * and then derives the local date and minutes from the local time texts. localizeToZone() can
 * later recompute those same fields from the absolute times for another zone, with per-thread
 * caches keeping the zone lookups cheap. The remaining methods choose display texts and answer
 * yes-or-no questions from the stored fields.
 */
#include "Appointment.h"

#include "ApptHelpers.h"
#include "ApptJson.h"
#include "KTJson.h"
#include "KTZoneTime.h"

#include <QDateTime>
#include <QHash>
#include <QPair>
#include <QStringView>

namespace {

// end - start in 64 bits, kept to the low 32: times far outside a day must not overflow.
qint32 minutesBetween(qint32 start, qint32 end)
{
    // 540 to 600 gives 60. A span too wide for 32 bits wraps instead of overflowing, so the result
    // can even be negative.
    return qint32(quint32(quint64(qint64(end) - qint64(start))));
}

// "yyyy-MM-dd hh:mm": exactly one space splits date and time.
bool splitLocal(const QString &text, QStringView *date, QStringView *time)
{
    // The views handed back point into text, so that string must stay alive and unchanged while
    // they are used.
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    // On failure both outputs are left untouched: "2025-03-04" has no space, and "2025-03-04 09:00
    // " has one too many.
    if (space < 0 || text.indexOf(QLatin1Char(' '), space + 1) >= 0)
        return false;
    *date = QStringView(text).left(space);
    *time = QStringView(text).mid(space + 1);
    return true;
}
} // namespace

ApptParticipant ApptParticipant::fromMap(const QVariantMap &map)
{
    ApptParticipant p;
    p.contact_uuid = apptJsonString(map.value(QStringLiteral("contact_uuid")));
    p.contact_name = apptJsonString(map.value(QStringLiteral("contact_name")));
    p.contact_phone = apptJsonString(map.value(QStringLiteral("contact_phone")));
    p.contact_email = apptJsonString(map.value(QStringLiteral("contact_email")));
    return p;
}

QVariantMap ApptParticipant::toMap() const
{
    // A null name is sent as an empty, non-null string; the other three fields leave their empty
    // case to apptJsonTextOrNull().
    return {{QStringLiteral("contact_uuid"), apptJsonTextOrNull(contact_uuid)},
            {QStringLiteral("contact_name"), contact_name.isNull() ? QString(QLatin1String("")) : contact_name},
            {QStringLiteral("contact_phone"), apptJsonTextOrNull(contact_phone)},
            {QStringLiteral("contact_email"), apptJsonTextOrNull(contact_email)}};
}

ApptRecipient ApptRecipient::fromMap(const QVariantMap &map)
{
    // A missing key yields an invalid QVariant, so the apptJson helpers decide what an absent
    // field becomes.
    const auto v = [&map](const QString &key) { return map.value(key); };
    ApptRecipient r;
    r.rid = apptJsonLongLong(v(QStringLiteral("rid")));
    r.kind = apptJsonString(v(QStringLiteral("kind")));
    r.is_primary = apptJsonBool(v(QStringLiteral("is_primary")));
    r.contact_name = apptJsonString(v(QStringLiteral("contact_name")));
    r.contact_phone = apptJsonString(v(QStringLiteral("contact_phone")));
    r.contact_email = apptJsonString(v(QStringLiteral("contact_email")));
    r.rsvp_status = apptJsonString(v(QStringLiteral("rsvp_status")));
    r.rsvp_at = apptJsonString(v(QStringLiteral("rsvp_at")));
    r.rsvp_via = apptJsonString(v(QStringLiteral("rsvp_via")));
    r.confirm_status = apptJsonString(v(QStringLiteral("confirm_status")));
    r.confirm_at = apptJsonString(v(QStringLiteral("confirm_at")));
    r.confirm_via = apptJsonString(v(QStringLiteral("confirm_via")));
    r.headsup_minutes = apptJsonOptionalId(v(QStringLiteral("headsup_minutes")));
    r.invite_sent_at = apptJsonString(v(QStringLiteral("invite_sent_at")));
    r.channel_next = apptJsonString(v(QStringLiteral("channel_next")));
    r.skip_reason = apptJsonString(v(QStringLiteral("skip_reason")));
    // isInternal() tests only whether this holds a value, so the helper used here affects which
    // PRIMARY recipients count as internal.
    r.user_rid = apptJsonPositiveId(v(QStringLiteral("user_rid")));
    return r;
}

bool ApptRecipient::isInternal() const
{
    // STAFF counts with or without a user_rid, while PRIMARY counts only with one. The comparison
    // is case-sensitive, and an empty kind is not internal.
    return kind == QLatin1String("STAFF") || (kind == QLatin1String("PRIMARY") && user_rid.has_value());
}

bool ApptRecipient::isResource() const
{
    return kind == QLatin1String("RESOURCE");
}

ApptPerson ApptPerson::fromMap(const QVariantMap &map)
{
    ApptPerson p;
    p.name = apptJsonString(map.value(QStringLiteral("name")));
    p.kind = apptJsonString(map.value(QStringLiteral("kind")));
    p.rsvp_status = apptJsonString(map.value(QStringLiteral("rsvp_status")));
    p.confirm_status = apptJsonString(map.value(QStringLiteral("confirm_status")));
    p.is_me = apptJsonBool(map.value(QStringLiteral("is_me")));
    return p;
}

QSharedPointer<Appointment> Appointment::fromMap(const QVariantMap &map)
{
    const auto v = [&map](const QString &key) { return map.value(key); };
    auto a = QSharedPointer<Appointment>::create();
    a->rid = apptJsonLongLong(v(QStringLiteral("rid")));
    a->series_id = apptJsonOptionalId(v(QStringLiteral("series_id")));
    // The nested series object is flattened: freq and until_date come from inside it, but
    // series_id comes from the top level.
    const QVariantMap series = apptJsonMap(v(QStringLiteral("series")));
    a->freq = apptJsonString(series.value(QStringLiteral("freq")));
    a->until_date = apptJsonString(series.value(QStringLiteral("until_date")));
    a->resource_id = apptJsonLongLong(v(QStringLiteral("resource_id")));
    a->resource_name = apptJsonString(v(QStringLiteral("resource_name")));
    a->appt_type_id = apptJsonLongLong(v(QStringLiteral("appt_type_id")));
    a->appt_type_name = apptJsonString(v(QStringLiteral("appt_type_name")));
    a->appt_type_color = apptJsonString(v(QStringLiteral("appt_type_color")));
    a->status = apptJsonString(v(QStringLiteral("status")));
    a->created_via = apptJsonString(v(QStringLiteral("created_via")));
    a->created_at = apptJsonString(v(QStringLiteral("created_at")));
    a->contact_uuid = apptJsonString(v(QStringLiteral("contact_uuid")));
    a->contact_name = apptJsonString(v(QStringLiteral("contact_name")));
    a->contact_phone = apptJsonString(v(QStringLiteral("contact_phone")));
    a->contact_email = apptJsonString(v(QStringLiteral("contact_email")));
    a->notes = apptJsonString(v(QStringLiteral("notes")));
    a->reminder_enabled = apptJsonBool(v(QStringLiteral("reminder_enabled")));
    a->participants = apptJsonRecords(v(QStringLiteral("participants")), &ApptParticipant::fromMap);
    a->title = apptJsonString(v(QStringLiteral("title")));
    a->display_title = apptJsonString(v(QStringLiteral("display_title")));
    a->recipients = apptJsonRecords(v(QStringLiteral("recipients")), &ApptRecipient::fromMap);
    a->rsvp_state = apptJsonString(v(QStringLiteral("rsvp_state")));
    a->confirm_state = apptJsonString(v(QStringLiteral("confirm_state")));
    a->sms_consent_staff = apptJsonBool(v(QStringLiteral("sms_consent_staff")));
    a->type_reminder_enabled = apptJsonBool(v(QStringLiteral("type_reminder_enabled")));
    a->next_notify = apptJsonMap(v(QStringLiteral("next_notify")));
    a->notify_sent = apptJsonMap(v(QStringLiteral("notify_sent")));
    a->video_enabled = apptJsonBool(v(QStringLiteral("video_enabled")));
    a->video_room_code = apptJsonString(v(QStringLiteral("video_room_code")));
    a->video_code_display = apptJsonString(v(QStringLiteral("video_code_display")));
    a->video_link = apptJsonString(v(QStringLiteral("video_link")));
    a->video_policy = apptJsonString(v(QStringLiteral("video_policy")));
    a->video_state = apptJsonString(v(QStringLiteral("video_state")));
    a->imported_from = apptJsonString(v(QStringLiteral("imported_from")));
    a->imported_provider = apptJsonString(v(QStringLiteral("imported_provider")));
    a->imported_web_url = apptJsonString(v(QStringLiteral("imported_web_url")));
    a->imported_feed_id = apptJsonOptionalId(v(QStringLiteral("imported_feed_id")));
    a->shadow = apptJsonBool(v(QStringLiteral("shadow")));
    a->shadow_resource_id = apptJsonOptionalId(v(QStringLiteral("shadow_resource_id")));
    a->home_resource_id = apptJsonOptionalId(v(QStringLiteral("home_resource_id")));
    a->home_resource_name = apptJsonString(v(QStringLiteral("home_resource_name")));
    a->created_by_rid = apptJsonOptionalId(v(QStringLiteral("created_by_rid")));
    a->people = apptJsonRecords(v(QStringLiteral("people")), &ApptPerson::fromMap);
    a->my_recipient_rid = apptJsonOptionalId(v(QStringLiteral("my_recipient_rid")));
    a->manage_url = apptJsonString(v(QStringLiteral("manage_url")));
    a->start_at = apptJsonString(v(QStringLiteral("start_at")));
    a->end_at = apptJsonString(v(QStringLiteral("end_at")));
    a->start_local = apptJsonString(v(QStringLiteral("start_local")));
    a->end_local = apptJsonString(v(QStringLiteral("end_local")));
    a->timezone = apptJsonString(v(QStringLiteral("timezone")));
    // Must follow the reads of start_local and end_local, because it parses those two fields.
    a->deriveViewFields();
    return a;
}

// Text that does not split leaves the matching fields at their current values.
void Appointment::deriveViewFields()
{
    QStringView date, time;
    if (splitLocal(start_local, &date, &time)) {
        localDate = date.toString();
        startMinute = apptMinutesFromHHMM(time.toString());
    }
    // The date view now refers to end_local. An end on any other date is cut to 1440, the end of
    // the start day, so that a minute past midnight does not land before the start.
    if (splitLocal(end_local, &date, &time))
        endMinute = date == localDate ? apptMinutesFromHHMM(time.toString()) : 1440;
    // An end at or before the start leaves durationMinutes as it was.
    if (startMinute < endMinute)
        durationMinutes = minutesBetween(startMinute, endMinute);
    laneCount = 1;
}

namespace {
// A screen localises thousands of appointments of a few zones at a time, and Qt's zone lookups
// cost microseconds each. Each thread keeps the zones it built by id, and their UTC offsets per
// quarter hour of UTC: every clock change of the zone database since 1970 falls on a quarter hour.
QTimeZone zoneForId(const QString &id)
{
    // One cache per thread, so no lock is needed.
    thread_local QHash<QString, QTimeZone> zones;
    auto it = zones.constFind(id);
    if (it == zones.constEnd()) {
        // Clearing everything bounds the cache without tracking age. It comes before the insert,
        // whose returned iterator replaces the old one that clear() invalidates.
        if (zones.size() > 64)
            zones.clear();
        it = zones.insert(id, KTZoneTime::zoneForId(id));
    }
    // Returned by value, so a later clear() cannot pull the zone away from the caller.
    return *it;
}

int offsetAt(const QTimeZone &zone, qint64 msecs)
{
    thread_local QHash<QPair<QByteArray, qint64>, int> offsets;
    constexpr qint64 kQuarter = 15 * 60 * 1000;
    // Rounds down for instants before 1970 too: -1 ms gives bucket -1 and -900001 ms gives -2.
    // Plain division would put -1 ms in bucket 0, which starts after that instant.
    const qint64 bucket = msecs >= 0 ? msecs / kQuarter : -((-msecs + kQuarter - 1) / kQuarter);
    // Keyed by the zone's id, so separate QTimeZone objects for the same zone share entries.
    const QPair<QByteArray, qint64> key(zone.id(), bucket);
    auto it = offsets.constFind(key);
    if (it == offsets.constEnd()) {
        if (offsets.size() > 200000)
            offsets.clear();
        // The offset is taken at the start of the bucket and then serves every instant in that
        // quarter hour.
        it = offsets.insert(key, zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(bucket * kQuarter, Qt::UTC)));
    }
    return *it;
}

// The local date and minutes of an instant at a UTC offset.
void localParts(qint64 msecs, int offsetSeconds, QString *date, int *minutes)
{
    constexpr qint64 kDay = 86400000;
    const qint64 local = msecs + qint64(offsetSeconds) * 1000;
    qint64 days = local / kDay;
    qint64 rest = local % kDay;
    // C++ division rounds toward zero, so times before 1970 need a step back. A local value of
    // -3600000 gives day 0 and rest -3600000, corrected to day -1 and rest 82800000: 1969-12-31,
    // minute 1380.
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    // Zero padding gives the same "yyyy-MM-dd" form as the date part of start_local. The minute
    // drops any seconds and stays within 0 to 1439, because rest is less than a day.
    const QDate day = QDate(1970, 1, 1).addDays(days);
    *date = QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
    *minutes = int(rest / 60000);
}
} // namespace

// Rewrites localDate, startMinute, endMinute and durationMinutes, but not the local texts or
// timezone. It expects the derived fields to still hold the appointment's own zone, as
// deriveViewFields() left them, because the early returns keep them as they are.
void Appointment::localizeToZone(const QTimeZone &zone)
{
    if (!zone.isValid() || start_at.isEmpty())
        return;
    // Without a timezone, own stays invalid, so the shortcut below is skipped and the fields are
    // computed from the absolute times.
    const QTimeZone own = timezone.isEmpty() ? QTimeZone() : zoneForId(timezone);
    const QDateTime start = apptParseDateTime(start_at);
    if (!start.isValid())
        return;
    const qint64 startMs = start.toMSecsSinceEpoch();
    const int offset = offsetAt(zone, startMs);
    // Zones with different names but the same offset at the start, such as Berlin and Paris, need
    // no rewriting.
    if (own.isValid() && offsetAt(own, startMs) == offset)
        return;
    localParts(startMs, offset, &localDate, &startMinute);
    const QDateTime end = apptParseDateTime(end_at);
    // The end gets its own offset, since a clock change can fall between start and end. If it
    // cannot be parsed, endMinute and durationMinutes keep their earlier values.
    if (end.isValid()) {
        const qint64 endMs = end.toMSecsSinceEpoch();
        QString endDate;
        int endMinutes = 0;
        localParts(endMs, offsetAt(zone, endMs), &endDate, &endMinutes);
        // An appointment from 23:30 to 00:30 in the target zone becomes 1410 to 1440, with a
        // duration of 30 on the start day.
        endMinute = endDate == localDate ? endMinutes : 1440;
        // When clocks go back, the end can read earlier than the start: 01:50 plus twenty minutes
        // may show as 01:10, or 110 against 70. The earlier duration is then kept.
        if (startMinute < endMinute)
            durationMinutes = minutesBetween(startMinute, endMinute);
    }
}

QString Appointment::displayTitle() const
{
    // A shadow shows only display_title or the neutral word; its title and contact name are not
    // consulted.
    if (shadow)
        return display_title.isEmpty() ? QStringLiteral("Meeting") : display_title;
    const QString trimmed = title.trimmed();
    // A title of spaces alone counts as missing and falls back to the contact.
    if (!trimmed.isEmpty())
        return trimmed;
    const QString base = contact_name.isEmpty() ? QStringLiteral("(no name)") : contact_name;
    // The count covers the participants beside the contact: with an empty contact name and two
    // participants the result is "(no name) +2".
    if (participants.isEmpty())
        return base;
    // One pass: a "%1" inside the name is not substituted again.
    return QStringLiteral("%1 +%2").arg(base, QString::number(participants.size()));
}

bool Appointment::hasVideoRoom() const
{
    // An empty video_state does not rule the room out; only the exact text "canceled" does.
    return video_enabled && !video_room_code.isEmpty() && video_state != QLatin1String("canceled");
}

QString apptCalendarProviderName(const QString &providerCode)
{
    // Codes match exactly, including case; an empty or unknown code gets the general name at the
    // end.
    if (providerCode == QLatin1String("GOOGLE"))
        return QStringLiteral("Google Calendar");
    if (providerCode == QLatin1String("OUTLOOK"))
        return QStringLiteral("Outlook");
    if (providerCode == QLatin1String("ICLOUD"))
        return QStringLiteral("iCloud");
    return QStringLiteral("External calendar");
}
