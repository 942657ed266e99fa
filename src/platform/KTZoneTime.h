#pragma once

#include <QDate>
#include <QDateTime>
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
} // namespace KTZoneTime
