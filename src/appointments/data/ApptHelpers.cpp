/*
 * Turns the texts of appointment data into dates, minutes, phone numbers and labels, and arranges
 * overlapping appointments side by side. Calendar days travel as yyyy-MM-dd text and times of day
 * as minutes after midnight. Day arithmetic reads its text with apptParseDate and writes it back
 * with dateText, while timestamps enter through apptParseDateTime and are then moved into a zone.
 * Nothing is kept between calls except constant tables and patterns; apptAssignLanes writes its
 * result into the appointments it is given.
 */
#include "ApptHelpers.h"

#include "Appointment.h"
#include "KTZoneTime.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStringView>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// The low 32 bits, as the helpers keep them from a 64-bit reading.
int low32(qint64 value)
{
    // Going through unsigned types drops the upper half: 4294967298 becomes 2.
    return int(qint32(quint32(quint64(value))));
}

// Reads as far as the digits go and never fails: " -5" gives -5, "12abc" gives 12, and "abc" gives
// 0. Callers cannot tell a real 0 from unreadable text.
qint64 leadingInt(QStringView text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text.at(i).isSpace())
        ++i;
    if (i == n)
        return 0;
    bool negative = false;
    if (text.at(i) == u'+' || text.at(i) == u'-') {
        negative = text.at(i) == u'-';
        if (++i == n)
            return 0;
    }
    // The magnitude saturates at the limit of its sign: a 20-digit id reads as the 64-bit limit.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            break;
        const unsigned digit = unsigned(c - u'0');
        // The test runs before the multiplication, so the product cannot overflow. Once the limit
        // is reached, it stays there for the remaining digits.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (!negative)
        return qint64(magnitude);
    // The lowest 64-bit value has no positive counterpart to negate, so it is returned directly.
    return magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
}

QString dateText(const QDate &date)
{
    // The zero padding gives four-digit years a fixed width, which keeps text comparison of dates
    // in calendar order.
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

QDateTime nowOr(const QDateTime &instant)
{
    return instant.isValid() ? instant : QDateTime::currentDateTimeUtc();
}

QTimeZone zoneOrSystem(const QTimeZone &zone)
{
    return zone.isValid() ? zone : QTimeZone::systemTimeZone();
}

QString monthDayLabel(const QString &timestamp, const QTimeZone &zone, const QString &pattern)
{
    const QDateTime instant = apptParseDateTime(timestamp);
    if (!instant.isValid())
        return {};
    return QLocale::c().toString(instant.toTimeZone(zoneOrSystem(zone)), pattern);
}
} // namespace

qint64 apptParseLeadingInt(const QString &text)
{
    return leadingInt(text);
}

// Returns -1 when there is no colon. "09:30" gives 570, and so does "09:30:45", since seconds are
// ignored. Ranges are not checked: "25:00" gives 1500.
int apptMinutesFromHHMM(const QString &text)
{
    if (text.isEmpty())
        return -1;
    const QStringView view(text);
    const qsizetype colon = view.indexOf(u':');
    if (colon < 0)
        return -1;
    const qsizetype next = view.indexOf(u':', colon + 1);
    const QStringView minutes = next < 0 ? view.mid(colon + 1) : view.mid(colon + 1, next - colon - 1);
    // Unsigned 64-bit arithmetic wraps where signed would overflow; the low 32 bits are the result.
    const quint64 total = quint64(leadingInt(view.left(colon))) * 60u + quint64(leadingInt(minutes));
    return int(qint32(quint32(total)));
}

// Expects minutes of 0 or more and does not wrap at midnight, so 1500 gives "25:00" and reads back
// as 1500.
QString apptHHMMFromMinutes(int minutes)
{
    return QString::asprintf("%02d:%02d", minutes / 60, minutes % 60);
}

QString apptFormatTimeOfDay(int minutes)
{
    // Wrapping at 24 hours makes an end of day of 1440 read as "12am". Likewise 750 gives hour 12,
    // which stays "pm" and is shown as "12:30pm".
    const int hour = (minutes / 60) % 24;
    const QString suffix = hour < 12 ? QStringLiteral("am") : QStringLiteral("pm");
    int shown = hour % 12;
    if (shown == 0)
        shown = 12;
    const int minute = minutes % 60;
    if (minute == 0)
        return QString::number(shown) + suffix;
    return QStringLiteral("%1:%2%3").arg(shown).arg(minute, 2, 10, QLatin1Char('0')).arg(suffix);
}

// For example, 45 gives "45 min", 60 gives "1hr" and 90 gives "1hr 30min".
QString apptFormatDuration(int minutes)
{
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    const int hours = minutes / 60;
    const int rest = minutes % 60;
    if (rest == 0)
        return QStringLiteral("%1hr").arg(hours);
    return QStringLiteral("%1hr %2min").arg(hours).arg(rest);
}

QString apptNormalizePhone(const QString &text)
{
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text) {
        // ASCII digits only: other scripts' digits are no dialable number here.
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    // "+1 212 555 0100" has 11 digits and becomes "2125550100". Longer input keeps its last ten
    // digits and shorter input is returned as it is, so the result is not proof of a complete
    // number.
    if (digits.size() == 11 && digits.startsWith(QLatin1Char('1')))
        return digits.mid(1);
    if (digits.size() > 10)
        return digits.right(10);
    return digits;
}

QString apptFormatPhoneNumber(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString digits;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    }
    if (digits.size() == 11 && digits.at(0) == u'1')
        digits.remove(0, 1);
    // Input that does not come down to ten digits is shown exactly as it was given, letters and
    // spaces included; "2125550100" becomes "(212) 555-0100".
    if (digits.size() != 10)
        return text;
    return QStringLiteral("(%1) %2-%3").arg(digits.mid(0, 3), digits.mid(3, 3), digits.mid(6));
}

QDate apptParseDate(const QString &text)
{
    if (text.isNull())
        return {};
    // Exactly three parts are required, but each is read by its leading digits. "2024-3-5" is
    // accepted, and "2024-03-05T10:00:00Z" gives March 5 because reading the day stops at the T.
    // "2024-02-30" yields an invalid date.
    const QList<QStringView> parts = QStringView(text).split(u'-');
    if (parts.size() != 3)
        return {};
    return QDate(low32(leadingInt(parts[0])), low32(leadingInt(parts[1])), low32(leadingInt(parts[2])));
}

QString apptAddDays(const QString &date, int days)
{
    const QDate day = apptParseDate(date);
    // Unreadable text comes back unchanged instead of empty, so a caller who steps through days
    // must not expect it to move.
    return day.isValid() ? dateText(day.addDays(days)) : date;
}

QString apptAddMonths(const QString &date, int months)
{
    const QDate day = apptParseDate(date);
    // QDate keeps the day within the target month: one month after "2024-01-31" is "2024-02-29".
    return day.isValid() ? dateText(day.addMonths(months)) : date;
}

int apptWeekdayIndex(const QString &date)
{
    const QDate day = apptParseDate(date);
    // Qt counts Monday as 1 and Sunday as 7; the remainder turns Sunday into 0, the numbering
    // days_of_week uses. Unreadable text also gives 0.
    return day.isValid() ? day.dayOfWeek() % 7 : 0;
}

int apptDaysInMonth(const QString &date)
{
    const QDate day = apptParseDate(date);
    return day.isValid() ? day.daysInMonth() : 30;
}

QString apptWeekStart(const QString &date)
{
    const QDate day = apptParseDate(date);
    // Weeks begin on Sunday. Wednesday "2024-03-06" has index 3 and goes back to "2024-03-03",
    // while a Sunday stays where it is.
    return day.isValid() ? dateText(day.addDays(-(day.dayOfWeek() % 7))) : date;
}

QString apptMonthStart(const QString &date)
{
    if (date.isNull())
        return date;
    // Works on the text alone: year and month are copied as written, without padding or a check
    // that the month exists.
    const QList<QStringView> parts = QStringView(date).split(u'-');
    if (parts.size() != 3)
        return date;
    return parts[0].toString() + QLatin1Char('-') + parts[1].toString() + QStringLiteral("-01");
}

QString apptTodayInZone(const QTimeZone &zone)
{
    return dateText(QDateTime::currentDateTimeUtc().toTimeZone(zoneOrSystem(zone)).date());
}

// Compares the clocks at one instant, not the ids. Denver and Phoenix agree in January but differ
// in July, so the instant matters; an invalid one means now. An invalid zone on either side counts
// as no difference.
bool apptZonesDiffer(const QTimeZone &first, const QTimeZone &second, const QDateTime &instant)
{
    if (!first.isValid() || !second.isValid())
        return false;
    const QDateTime at = nowOr(instant);
    return first.offsetFromUtc(at) != second.offsetFromUtc(at);
}

QString apptZoneOffsetLabel(const QTimeZone &from, const QTimeZone &to, const QDateTime &instant)
{
    if (!from.isValid() || !to.isValid())
        return {};
    const QDateTime at = nowOr(instant);
    // Positive means the second zone is ahead. New York to Los Angeles is -10800 seconds and gives
    // "-3 hours"; New York to Kolkata in winter is 37800 and gives "+10 hours 30 min".
    const int difference = to.offsetFromUtc(at) - from.offsetFromUtc(at);
    if (difference == 0)
        return {};
    const QString sign = difference > 0 ? QStringLiteral("+") : QStringLiteral("-");
    const int seconds = std::abs(difference);
    const int hours = seconds / 3600;
    const int minutes = (seconds / 60) % 60;
    if (hours > 0 && minutes > 0)
        return QStringLiteral("%1%2 hours %3 min").arg(sign).arg(hours).arg(minutes);
    if (hours > 0)
        return QStringLiteral("%1%2 hour%3").arg(sign).arg(hours).arg(hours == 1 ? QString() : QStringLiteral("s"));
    return QStringLiteral("%1%2 min").arg(sign).arg(minutes);
}

QString apptUtcIsoFromLocal(const QString &date, int minutes, const QTimeZone &zone)
{
    if (date.size() < 10 || !zone.isValid())
        return {};
    const QStringView view(date);
    // Fields are taken by position from the first ten characters, so a full timestamp is accepted
    // too and its time part is ignored.
    const QDate day(low32(leadingInt(view.mid(0, 4))), low32(leadingInt(view.mid(5, 2))),
                    low32(leadingInt(view.mid(8, 2))));
    if (!day.isValid())
        return {};
    // Floored division: -30 minutes is 23:30 of the day before.
    int rest = minutes % 1440;
    int days = minutes / 1440;
    // C++ division truncates toward zero, so -30 arrives here as rest -30 and day 0 and leaves as
    // 1410 and -1. For 1500, the values 60 and 1 are already right.
    if (rest < 0) {
        rest += 1440;
        --days;
    }
    const QDateTime local = KTZoneTime::fromLocal(day.addDays(days), QTime(rest / 60, rest % 60), zone);
    if (!local.isValid())
        return {};
    return local.toUTC().toString(Qt::ISODate);
}

namespace {
// The service's own form, "yyyy-MM-ddTHH:mm:ssZ", read without the general parser: screens read
// thousands of them per answer.
QDateTime parseUtcSeconds(const QString &text)
{
    // Length and separators are checked first, which keeps the indexes read below within the text.
    if (text.size() != 20 || text[4] != QLatin1Char('-') || text[7] != QLatin1Char('-') || text[10] != QLatin1Char('T')
        || text[13] != QLatin1Char(':') || text[16] != QLatin1Char(':') || text[19] != QLatin1Char('Z'))
        return {};
    auto number = [&](int from, int length, bool *ok) {
        int value = 0;
        for (int i = from; i < from + length; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9') {
                *ok = false;
                return 0;
            }
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    bool ok = true;
    const QDate date(number(0, 4, &ok), number(5, 2, &ok), number(8, 2, &ok));
    const QTime time(number(11, 2, &ok), number(14, 2, &ok), number(17, 2, &ok));
    // The ok flag is needed besides the validity checks: a field with a stray letter reads as 0,
    // which would be a valid hour, minute or second.
    if (!ok || !date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}
} // namespace

// Tries the strictest form first and ends with the date alone. Text whose first ten characters are
// a valid date but whose rest is not recognised, such as "2024-03-05T10:00", becomes midnight UTC
// of that day. The result is invalid only when no form yields a date.
QDateTime apptParseDateTime(const QString &text)
{
    if (text.size() < 10)
        return {};
    const QDateTime fast = parseUtcSeconds(text);
    if (fast.isValid())
        return fast;
    static const QRegularExpression isoForm(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|z|[+-]\\d{2}:?\\d{2})$"));
    static const QRegularExpression spaceForm(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    // The pattern insists on a Z or an offset, because Qt would read a text without one as the
    // device's local time.
    if (isoForm.match(text).hasMatch()) {
        const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (parsed.isValid())
            return parsed;
    }
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    if (spaceForm.match(text).hasMatch()) {
        const QTime time = QTime::fromString(text.mid(11, 8), QStringLiteral("HH:mm:ss"));
        if (date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    return date.isValid() ? QDateTime(date, QTime(0, 0), Qt::UTC) : QDateTime();
}

// On failure the outputs are left untouched, and either pointer may be null when its value is not
// wanted. An invalid zone is a failure here, whereas the month-day labels fall back to the system
// zone.
bool apptLocalDateAndMinutes(const QString &timestamp, const QTimeZone &zone, QString *date, int *minutes)
{
    const QDateTime instant = apptParseDateTime(timestamp);
    if (!instant.isValid() || !zone.isValid())
        return false;
    const QDateTime local = instant.toTimeZone(zone);
    if (date)
        *date = dateText(local.date());
    if (minutes)
        *minutes = local.time().hour() * 60 + local.time().minute();
    return true;
}

QString apptFormatMonthDay(const QString &timestamp, const QTimeZone &zone)
{
    return monthDayLabel(timestamp, zone, QStringLiteral("MMM d"));
}

QString apptFormatMonthDayTime(const QString &timestamp, const QTimeZone &zone)
{
    return monthDayLabel(timestamp, zone, QStringLiteral("MMM d h:mmap"));
}

QString apptFriendlyUSZoneName(const QString &zoneId)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("America/New_York"), QStringLiteral("Eastern")},
        {QStringLiteral("America/Chicago"), QStringLiteral("Central")},
        {QStringLiteral("America/Boise"), QStringLiteral("Mountain")},
        {QStringLiteral("America/Denver"), QStringLiteral("Mountain")},
        {QStringLiteral("America/Phoenix"), QStringLiteral("Arizona")},
        {QStringLiteral("America/Los_Angeles"), QStringLiteral("Pacific")},
        {QStringLiteral("America/Juneau"), QStringLiteral("Alaska")},
        {QStringLiteral("Pacific/Honolulu"), QStringLiteral("Hawaii")},
    };
    if (zoneId.isEmpty())
        return QString();
    // An unlisted id is returned as it is; apptZoneDisplayName recognises a missing friendly name
    // by that equality.
    return names.value(zoneId, zoneId);
}

// Tries the friendly name, then the territory, then the city in the id, and last a GMT offset.
// Only the offset depends on the given instant.
QString apptZoneDisplayName(const QTimeZone &zone, const QDateTime &instant)
{
    if (!zone.isValid())
        return {};
    const QString id = QString::fromUtf8(zone.id());
    const QString friendly = apptFriendlyUSZoneName(id);
    if (!friendly.isEmpty() && friendly != id)
        return friendly;

    const QLocale::Territory territory = zone.territory();
    if (territory != QLocale::AnyTerritory) {
        // Does every zone of the territory keep the same clock all year round?
        const int year = QDate::currentDate().year();
        // One day in winter and one in summer reveal daylight saving time, so zones with equal
        // offsets on both count as the same clock.
        const QDateTime january(QDate(year, 1, 15), QTime(12, 0), Qt::UTC);
        const QDateTime july(QDate(year, 7, 15), QTime(12, 0), Qt::UTC);
        QSet<QPair<int, int>> clocks;
        for (const QByteArray &other : QTimeZone::availableTimeZoneIds(territory)) {
            const QTimeZone candidate(other);
            if (candidate.isValid())
                clocks.insert({candidate.offsetFromUtc(january), candidate.offsetFromUtc(july)});
        }
        // With a single clock the country says enough: "Asia/Tokyo" becomes "Japan". Where clocks
        // differ the city is needed, so "America/Sao_Paulo" becomes "Sao Paulo".
        if (clocks.size() <= 1) {
            const QString name = QLocale::territoryToString(territory);
            if (!name.isEmpty())
                return name;
        }
        const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0 && slash < id.size() - 1)
            return id.mid(slash + 1).replace(QLatin1Char('_'), QLatin1Char(' '));
    }

    // Reached by zones without a territory, or when no name could be formed. An offset of 19800
    // seconds gives "GMT+5:30", and whole hours omit the minutes.
    const int offset = zone.offsetFromUtc(nowOr(instant));
    if (offset == 0)
        return QStringLiteral("GMT");
    const QString sign = offset > 0 ? QStringLiteral("+") : QStringLiteral("-");
    const int seconds = std::abs(offset);
    const int hours = seconds / 3600;
    const int minutes = (seconds / 60) % 60;
    if (minutes != 0)
        return QStringLiteral("GMT%1%2:%3").arg(sign).arg(hours).arg(minutes, 2, 10, QLatin1Char('0'));
    return QStringLiteral("GMT%1%2").arg(sign).arg(hours);
}

double apptMinutesToPixels(int minutes)
{
    // The scale is 80 pixels per hour. It must stay the inverse of the 0.75 in
    // apptPixelsToMinutes, where rounding brings back the original minute.
    return minutes * 1.3333333333333333;
}

int apptPixelsToMinutes(double pixels)
{
    return int(std::llround(pixels * 0.75));
}

int apptSnapToQuarterHour(int minutes)
{
    // Dividing by 15.0 keeps the fraction for rounding: 52 gives 45 and 53 gives 60. Late values
    // can reach the next midnight, as 1435 gives 1440.
    return int(std::llround(minutes / 15.0) * 15);
}

// Splits the appointments into clusters linked by overlap and gives each appointment the first
// free lane of its cluster. For 540-570, 540-600 and 570-630 the lanes are 0, 1 and 0, and all
// three get a laneCount of 2. Null entries are skipped.
void apptAssignLanes(const QList<QSharedPointer<Appointment>> &appointments)
{
    QList<Appointment *> sorted;
    sorted.reserve(appointments.size());
    for (const QSharedPointer<Appointment> &a : appointments) {
        if (a)
            sorted.append(a.data());
    }
    // The single pass below needs ascending starts. A stable sort keeps equal appointments in
    // their given order, so their lanes do not swap between calls with the same input.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Appointment *a, const Appointment *b) {
        if (a->startMinute != b->startMinute)
            return a->startMinute < b->startMinute;
        return a->endMinute < b->endMinute;
    });

    QList<int> laneEnds; // per lane of the current cluster, the end of its last appointment
    qsizetype clusterStart = 0;
    int runningEnd = 0;
    // The lane count is known only once a cluster is complete, so it is written back to all
    // members then; end is exclusive.
    const auto closeCluster = [&](qsizetype end) {
        const int count = std::max<int>(1, int(laneEnds.size()));
        for (qsizetype k = clusterStart; k < end; ++k)
            sorted[k]->laneCount = count;
    };
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        Appointment *a = sorted[i];
        // An appointment that starts exactly when the cluster ends does not overlap it and opens a
        // new one. The old cluster must be closed before clusterStart and laneEnds are reset,
        // since closing reads both.
        if (i == 0 || a->startMinute >= runningEnd) {
            if (i > 0)
                closeCluster(i);
            clusterStart = i;
            laneEnds.clear();
            runningEnd = a->endMinute;
        } else {
            // A long earlier appointment may outlast later ones, so the cluster's end is the
            // maximum and not the latest entry's end.
            runningEnd = std::max(runningEnd, a->endMinute);
        }
        qsizetype lane = 0;
        // A lane is free again when its last appointment ends at or before this start.
        while (lane < laneEnds.size() && laneEnds[lane] > a->startMinute)
            ++lane;
        if (lane == laneEnds.size())
            laneEnds.append(a->endMinute);
        else
            laneEnds[lane] = a->endMinute;
        a->lane = int(lane);
    }
    // No later appointment closes the last cluster, so it is done here.
    if (!sorted.isEmpty())
        closeCluster(sorted.size());
}
