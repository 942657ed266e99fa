#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QTimeZone>

// Local wall-clock times read in a zone on daylight-saving days. Qt 6.4 makes a time inside a
// spring-forward gap invalid and takes the later instant of a repeated hour; newer Qt reads both
// with the offset in force before the transition (TransitionResolution::RelativeToBefore, its
// LegacyBehavior). This gives that newer behaviour on 6.4.
namespace KTZoneTime {
// The instant at which the clocks of `zone` read `date` `time`, as a date-time in that zone:
// - an ordinary time: its one instant;
// - a repeated time (clocks set back): the first of its two instants;
// - a skipped time (clocks set forward): read with the offset before the gap, so New York's
//   02:30 on a spring-forward day is 07:30 UTC, shown as 03:30.
// Invalid when the date, the time or the zone is invalid.
QDateTime fromLocal(const QDate &date, const QTime &time, const QTimeZone &zone);

// Zone ids from outside (the service, a calendar file, a peer). QTimeZone reads an id as a path
// under the zone folder: "../" leaves it, and a FIFO or /proc/self/fd/N blocks the caller for
// ever. Only ids the system knows reach it: those Qt lists, and names of the IANA form (letters,
// digits, "_", "+", "-", parts joined by "/") that name a file of the zone folder.
bool isKnownZoneId(const QString &id);
// The zone of a known id; an invalid zone for an empty or unknown id, which is logged once
// ("[KTZoneTime] unknown time zone id ignored: …"). Callers fall back as for any invalid zone.
QTimeZone zoneForId(const QString &id);
// The zone of `id` when it is known, else `fallback` (the user's zone, as a rule).
QTimeZone zoneForId(const QString &id, const QTimeZone &fallback);
} // namespace KTZoneTime
