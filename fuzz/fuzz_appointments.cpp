// The appointment records and date helpers on outside input: the input parsed as JSON goes to the
// boot, range, to-do and account-user parsers and their look-ups; each of its lines, as text, goes
// to the timestamp, date and time readers. Nothing may crash or overflow, and the lane layout
// keeps its invariants.
#include "Appointment.h"
#include "ApptAccountUser.h"
#include "ApptBootBundle.h"
#include "ApptHelpers.h"
#include "ApptRangeBundle.h"
#include "ApptTask.h"
#include "FuzzSupport.h"
#include "KTJson.h"

#include <QHash>

namespace {
// Runs one map through all four record parsers whatever kind of record it is, so each also meets
// fields meant for another. Most results are thrown away, since surviving the call is the test.
void records(const QVariantMap &map)
{
    const QSharedPointer<ApptBootBundle> boot = ApptBootBundle::fromMap(map);
    for (const ApptCalendarInfo &c : boot->calendars)
        (void)boot->timeZoneForCalendar(c.rid);
    for (const QSharedPointer<ApptResource> &r : boot->resources) {
        (void)boot->timeZoneForResource(r->rid);
        (void)boot->calendarNamesForResource(*r);
        // A resource may come without a booking link, so the pointer is tested before use.
        if (r->booking_link)
            (void)r->booking_link->shareMessage(r->name, r->user_name);
    }
    (void)boot->preferredBookingLinkResource();
    if (boot->auth)
        FuzzSupport::check(boot->auth->timeZone().isValid(), "the user always has a zone");

    const QSharedPointer<ApptRangeBundle> range = ApptRangeBundle::fromMap(map);
    // Lord Howe Island shifts its clocks by half an hour rather than a whole one, which tests code
    // that assumes whole-hour offsets.
    const QTimeZone shown(QByteArrayLiteral("Australia/Lord_Howe"));
    QHash<QString, QList<QSharedPointer<Appointment>>> columns;
    for (const QSharedPointer<Appointment> &a : range->appointments) {
        // Must come before localDate is read below, for the window look-up and as the column key.
        a->localizeToZone(shown);
        (void)a->displayTitle();
        (void)range->windowsFor(a->resource_id, a->localDate);
        // Columns are keyed by date alone, so appointments of different resources on one day share
        // a column.
        columns[a->localDate].append(a);
    }
    for (const auto &column : std::as_const(columns)) {
        // The column holds shared pointers, so the lanes set here are what the loop below reads.
        // With a laneCount of 2, only lanes 0 and 1 pass.
        apptAssignLanes(column);
        for (const QSharedPointer<Appointment> &a : column)
            FuzzSupport::check(a->laneCount >= 1 && a->lane >= 0 && a->lane < a->laneCount, "lane within its count");
    }
    for (const ApptException &e : range->blocks) {
        (void)e.appliesOnDate(range->from, apptWeekdayIndex(range->from));
        FuzzSupport::check(e.toBookingWindowMap().size() == 10, "a booking window has ten keys");
    }
    (void)ApptTask::fromMap(map);
    (void)ApptAccountUser::fromMap(map);
}

void texts(const QString &line)
{
    const QDateTime instant = apptParseDateTime(line);
    QString date;
    int minutes = 0;
    // A true result has to agree with apptParseDateTime on the same text, and minutes has to lie
    // from 0 to 1439 (23:59).
    if (apptLocalDateAndMinutes(line, QTimeZone(QByteArrayLiteral("America/Santiago")), &date, &minutes))
        FuzzSupport::check(instant.isValid() && minutes >= 0 && minutes < 1440, "local minutes within a day");
    (void)apptParseLeadingInt(line);
    // Used below without a check, so the formatters also get whatever this returns for unreadable
    // text. The remainder by 400 keeps the day shift between -399 and 399: 1439 shifts by 239.
    const int hhmm = apptMinutesFromHHMM(line);
    (void)apptHHMMFromMinutes(hhmm);
    (void)apptFormatTimeOfDay(hhmm);
    (void)apptFormatDuration(hhmm);
    (void)apptUtcIsoFromLocal(line, hhmm, QTimeZone(QByteArrayLiteral("America/New_York")));
    (void)apptAddMonths(apptWeekStart(apptAddDays(line, hhmm % 400)), 1);
    (void)apptDaysInMonth(line);
    (void)apptMonthStart(line);
    (void)apptFormatPhoneNumber(line);
    (void)apptFormatMonthDayTime(line, QTimeZone());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A static initializer runs once per process, so the log is silenced on the first input only.
    static const bool quiet = (FuzzSupport::silenceLog(), true);
    (void)quiet;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QVariant value = KTJson::parse(bytes);
    if (KTJson::isMap(value)) {
        records(value.toMap());
    } else if (KTJson::isList(value)) {
        // Goes one level down: maps directly in the list are read as records, and lists within it
        // are skipped.
        for (const QVariant &element : value.toList()) {
            if (KTJson::isMap(element))
                records(element.toMap());
        }
    }
    // Runs for every input, including one that parsed as JSON.
    for (const QString &line : FuzzSupport::lines(data, size))
        texts(line);
    return 0;
}
