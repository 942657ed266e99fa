#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QTimeZone>

class Appointment;

// Free helpers of every appointment screen, sheet and the data service: calendar dates
// ("yyyy-MM-dd" text), times of day (int minutes after local midnight, 0..1440), wire times
// ("%02d:%02d"), server timestamps (ISO-8601), durations, phone display, zone labels, and the
// grid scale and lane layout of the time grids. Pure functions of their arguments, the current
// time and the zone data; a bad input gives a fixed neutral result, never an error.

// Numbers and text.
// Leading white space, one optional sign, decimal digits up to the first other character; 0 when
// there are none. Saturates at the 64-bit limits instead of overflowing.
qint64 apptParseLeadingInt(const QString &text);
// "hh:mm" (further ":" parts ignored) as minutes; -1 for an empty text or one without ":".
int apptMinutesFromHHMM(const QString &text);
QString apptHHMMFromMinutes(int minutes);
// "9am", "9:05am", "12pm"; 1440 reads as midnight again.
QString apptFormatTimeOfDay(int minutes);
// "45 min", "1hr", "1hr 30min".
QString apptFormatDuration(int minutes);
// Ten digits (or eleven beginning with 1) as "(555) 010-0199"; anything else unchanged.
QString apptFormatPhoneNumber(const QString &text);
// The number reduced to at most 10 digits: other characters dropped, the leading 1 of 11 digits
// dropped, the last 10 of a longer number kept; empty for no digits.
QString apptNormalizePhone(const QString &text);

// Calendar dates.
QDate apptParseDate(const QString &text);
QString apptAddDays(const QString &date, int days);
QString apptAddMonths(const QString &date, int months);
// 0 = Sunday .. 6 = Saturday; 0 for an unreadable date.
int apptWeekdayIndex(const QString &date);
// 30 for an unreadable date.
int apptDaysInMonth(const QString &date);
// The Sunday on or before the date.
QString apptWeekStart(const QString &date);
// Textual: "2024-3-17" gives "2024-3-01".
QString apptMonthStart(const QString &date);

// Zones and instants.
// Today's date in the zone (the system zone when it is invalid).
QString apptTodayInZone(const QTimeZone &zone);
// Both zones valid and their UTC offsets differ at the instant (now when it is invalid).
bool apptZonesDiffer(const QTimeZone &first, const QTimeZone &second, const QDateTime &instant);
// "-3 hours", "+1 hour", "+10 hours 30 min", "+30 min"; empty when equal or a zone is invalid.
QString apptZoneOffsetLabel(const QTimeZone &from, const QTimeZone &to, const QDateTime &instant);
// The UTC ISO text ("…Z") of a local date and minutes in the zone; minutes outside 0..1439 carry
// whole days. A time skipped or repeated by a clock change is read with the offset before it.
QString apptUtcIsoFromLocal(const QString &date, int minutes, const QTimeZone &zone);
// ISO-8601 with optional fraction and zone, else "yyyy-MM-dd HH:mm:ss" as UTC, else a leading
// "yyyy-MM-dd" at 00:00 UTC; invalid otherwise.
QDateTime apptParseDateTime(const QString &text);
// The local date and minutes of a server timestamp in the zone; false (outputs untouched) when
// the timestamp or the zone is invalid.
bool apptLocalDateAndMinutes(const QString &timestamp, const QTimeZone &zone, QString *date = nullptr,
                             int *minutes = nullptr);
// "Mar 5" and "Mar 5 2:30pm" in the zone (the system zone when it is invalid).
QString apptFormatMonthDay(const QString &timestamp, const QTimeZone &zone);
QString apptFormatMonthDayTime(const QString &timestamp, const QTimeZone &zone);

// Zone names.
// "Eastern", "Central", "Mountain", "Arizona", "Pacific", "Alaska", "Hawaii" for the US zones;
// any other id unchanged.
QString apptFriendlyUSZoneName(const QString &zoneId);
// The label wherever a zone is named to the user: the US name, the territory when all its zones
// keep one clock, the city, else "GMT+5:30".
QString apptZoneDisplayName(const QTimeZone &zone, const QDateTime &instant);

// Grid scale: 4/3 px a minute, 80 px an hour.
double apptMinutesToPixels(int minutes);
int apptPixelsToMinutes(double pixels);
int apptSnapToQuarterHour(int minutes);
// Sets lane and laneCount of the appointments of one column: overlap clusters side by side,
// first-fit lanes; the list's order is kept.
void apptAssignLanes(const QList<QSharedPointer<Appointment>> &appointments);
