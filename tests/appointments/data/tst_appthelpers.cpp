// The date, time and zone helpers and the lane layout, with the system zone switched per row.
#include "Appointment.h"
#include "ApptHelpers.h"
#include "KTZoneTime.h"

#include <QTest>
#include <ctime>
#include <limits>

namespace {
// The process's own zone, as the program would see it on a machine set to that zone.
void useSystemZone(const QByteArray &id)
{
    // Setting the variable alone is not enough: tzset() makes the C library read TZ again, so the
    // C time functions follow the new zone. The setting is process-wide and outlives the test that
    // made it, so a test that depends on the system zone has to call this itself.
    qputenv("TZ", id);
    tzset();
}

// An id that the zone database does not know yields an invalid QTimeZone, not an error, so a
// misspelt id would show up only in the comparisons that follow.
QTimeZone zone(const char *id)
{
    return QTimeZone(QByteArray(id));
}

// The hour defaults to noon, so utc(2024, 1, 15) is 12:00Z. Rows that mean the start of a day have
// to pass 0 for the hour.
QDateTime utc(int y, int mo, int d, int h = 12, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
}

// Builds a tile with just the fields the lane layout is tested on. Both lane fields start at -1, a
// value no row of lanes_data() expects, so a tile the layout skipped fails the comparison instead
// of passing on a leftover 0.
QSharedPointer<Appointment> block(int start, int end)
{
    auto a = QSharedPointer<Appointment>::create();
    a->startMinute = start;
    a->endMinute = end;
    a->lane = -1;
    a->laneCount = -1;
    return a;
}
} // namespace

// Qt Test pairs slots by name: foo_data() fills a table, then foo() runs once per row. QFETCH
// looks a column up by the variable's name and type, so renaming or retyping a column means
// changing both slots. Slots without a _data partner run once.
class tst_ApptHelpers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once after the last test. A failing QCOMPARE returns from its slot at once, so the
    // slots that switch the zone do not restore it themselves and leave that to this one.
    void cleanupTestCase() { useSystemZone("UTC"); }

    // The rows fix the grammar: leading blanks, at most one sign, then digits up to the first
    // other character. Text with no digit in that place counts as 0, so a caller cannot tell "abc"
    // from "0".
    void leadingInt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("blanks, sign, trailing text") << "  -42abc" << qint64(-42);
        QTest::newRow("plus") << "+7" << qint64(7);
        QTest::newRow("lone minus") << "-" << qint64(0);
        QTest::newRow("letters") << "abc" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("null") << QString() << qint64(0);
        QTest::newRow("zeros") << "007" << qint64(7);
        QTest::newRow("fraction") << "3.9" << qint64(3);
        QTest::newRow("unicode spaces") << QString::fromUtf8("\u0085\u00a0\u2003\t 12") << qint64(12);
        // Blanks are skipped before the sign but not after it, so no digit follows the minus
        // directly and the result is 0, not -5.
        QTest::newRow("sign then blank") << "- 5" << qint64(0);
        // Date texts with a time attached rely on this: the day part of "2024-03-05T10:00:00Z"
        // split at dashes is "05T10:00:00Z" and has to read as 5.
        QTest::newRow("iso day part") << "05T10:00:00Z" << qint64(5);
        QTest::newRow("largest") << "9223372036854775807" << std::numeric_limits<qint64>::max();
        // The magnitude here is one more than the largest qint64, so a parser that builds the
        // positive number first and negates it at the end cannot represent it.
        QTest::newRow("smallest") << "-9223372036854775808" << std::numeric_limits<qint64>::min();
        // Twenty digits from the service saturate instead of overflowing.
        QTest::newRow("20 digits") << "12345678901234567890" << std::numeric_limits<qint64>::max();
        QTest::newRow("20 digits negative") << "-99999999999999999999x" << std::numeric_limits<qint64>::min();
        // The tightest overflow case: only the last digit is too large, so a limit check made on
        // the number of digits would miss it. Wrapping would give the smallest value instead.
        QTest::newRow("one past the limit") << "9223372036854775808" << std::numeric_limits<qint64>::max();
    }
    void leadingInt()
    {
        QFETCH(QString, text);
        QFETCH(qint64, expected);
        QCOMPARE(apptParseLeadingInt(text), expected);
    }

    // Phone numbers as the appointment actions look them up.
    void normalizePhone_data()
    {
        // The expected values keep only the digits 0 to 9 and then, if more than ten remain, the
        // last ten. Shorter numbers stay as they are, and text without digits gives an empty
        // string.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("formatted ten digits") << "(555) 010-0199" << "5550100199";
        QTest::newRow("leading 1 of eleven") << "+1 555 010 0199" << "5550100199";
        QTest::newRow("eleven not starting with 1") << "25550100199" << "5550100199";
        // The digits are 44207946095812, fourteen of them; dropping the first four leaves
        // 7946095812.
        QTest::newRow("longer: last ten") << "+44 20 7946 0958 12" << "7946095812";
        QTest::newRow("short") << "ext 204" << "204";
        QTest::newRow("no digits") << "n/a" << "";
        QTest::newRow("empty") << "" << "";
        // The first three characters are Arabic-Indic digits. A Unicode-aware test such as
        // QChar::isDigit() accepts them, so the filter has to compare against ASCII.
        QTest::newRow("other scripts' digits dropped") << QString::fromUtf8("٥٥٥ 123") << "123";
    }
    void normalizePhone()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(apptNormalizePhone(text), expected);
    }

    void timesOfDay_data()
    {
        // The result is hours * 60 + minutes, as in 9 * 60 + 30 = 570. Each part reads like a
        // leading integer, so an empty or non-numeric part counts as 0.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("minutes");
        QTest::newRow("09:30") << "09:30" << 570;
        QTest::newRow("9:5") << "9:5" << 545;
        QTest::newRow("seconds ignored") << "09:30:59" << 570;
        // 1440 is kept apart from 0 so that an appointment ending at midnight still ends after it
        // starts.
        QTest::newRow("24:00") << "24:00" << 1440;
        QTest::newRow(":30") << ":30" << 30;
        QTest::newRow("x:y") << "x:y" << 0;
        // -1 marks text without a colon. It has to differ from 0, which is a real time, midnight,
        // and also what "x:y" gives.
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("no colon") << "930" << -1;
        // 64-bit arithmetic, low 32 bits kept: no signed overflow on hostile text.
        QTest::newRow("huge hours") << "99999999999999999999:00" << int(qint32(quint32(quint64(
            std::numeric_limits<qint64>::max()) * 60u)));
        // 35791395 * 60 is 2147483700, which is 53 above the largest int, so the kept 32 bits read
        // as -2147483596. In the row before, the hours first saturate at the qint64 limit, and the
        // low 32 bits of that times 60 read as -60.
        QTest::newRow("hours past int") << "35791395:00" << int(qint32(quint32(quint64(35791395) * 60u)));
    }
    void timesOfDay()
    {
        QFETCH(QString, text);
        QFETCH(int, minutes);
        QCOMPARE(apptMinutesFromHHMM(text), minutes);
    }

    void labels()
    {
        // The two formatters treat 1440 differently: the HH:MM form keeps "24:00", so it survives
        // a round trip through apptMinutesFromHHMM(), while the label for people shows "12am", the
        // same as for 0.
        QCOMPARE(apptHHMMFromMinutes(570), QString("09:30"));
        QCOMPARE(apptHHMMFromMinutes(1440), QString("24:00"));
        const QList<QPair<int, QString>> times{{0, "12am"},     {540, "9am"},     {545, "9:05am"}, {720, "12pm"},
                                               {765, "12:45pm"}, {1439, "11:59pm"}, {1440, "12am"}};
        for (const auto &[minutes, label] : times)
            QCOMPARE(apptFormatTimeOfDay(minutes), label);
        // A part that is zero is left out: 120 gives "2hr" without minutes and 45 gives no hours.
        // Only zero itself prints "0 min", so the label is never empty here.
        const QList<QPair<int, QString>> durations{{0, "0 min"},     {45, "45 min"},      {59, "59 min"}, {60, "1hr"},
                                                   {61, "1hr 1min"}, {90, "1hr 30min"}, {120, "2hr"}};
        for (const auto &[minutes, label] : durations)
            QCOMPARE(apptFormatDuration(minutes), label);
        // Ten digits, or eleven starting with 1, are laid out again; other text comes back as
        // typed. This is stricter than apptNormalizePhone(), which cuts 25550100199 to its last
        // ten digits, while here it stays whole.
        QCOMPARE(apptFormatPhoneNumber("555.010.0199"), QString("(555) 010-0199"));
        QCOMPARE(apptFormatPhoneNumber("+1 (555) 010-0199"), QString("(555) 010-0199"));
        QCOMPARE(apptFormatPhoneNumber("25550100199"), QString("25550100199"));
        QCOMPARE(apptFormatPhoneNumber("010-0199"), QString("010-0199"));
        QCOMPARE(apptFormatPhoneNumber(""), QString(""));
        QCOMPARE(apptFriendlyUSZoneName("America/Boise"), QString("Mountain"));
        // An id outside the table of US names is returned unchanged, so the result can be a raw
        // zone id.
        QCOMPARE(apptFriendlyUSZoneName("Europe/Paris"), QString("Europe/Paris"));
        QCOMPARE(apptFriendlyUSZoneName(""), QString());
    }

    void dates()
    {
        QCOMPARE(apptParseDate("2024-3-5"), QDate(2024, 3, 5));
        // The text after the day is ignored, because the day is read as a leading integer.
        // Unpadded months and days are accepted too, unlike in apptParseDateTime().
        QCOMPARE(apptParseDate("2024-03-05T10:00:00Z"), QDate(2024, 3, 5));
        QVERIFY(!apptParseDate("2024/03/05").isValid());
        QVERIFY(!apptParseDate("2024-13-05").isValid());
        QVERIFY(!apptParseDate(QString()).isValid());
        QCOMPARE(apptAddDays("2024-02-28", 2), QString("2024-03-01"));
        // Text that is not a date passes through unchanged, so the result of the date arithmetic
        // is not proof that the input was valid.
        QCOMPARE(apptAddDays("soon", 2), QString("soon"));
        // The day is clamped to the length of the target month: 31 January plus one month is 29
        // February in the leap year 2024. Going back a month from there therefore does not lead to
        // the 31st again.
        QCOMPARE(apptAddMonths("2024-01-31", 1), QString("2024-02-29"));
        QCOMPARE(apptAddMonths("2024-3-5", -3), QString("2023-12-05"));
        QCOMPARE(apptWeekdayIndex("2024-03-10"), 0); // a Sunday
        QCOMPARE(apptWeekdayIndex("2024-03-16"), 6);
        // Unreadable text gives 0, the same value as a Sunday, so a caller that cares has to check
        // the date first.
        QCOMPARE(apptWeekdayIndex("x"), 0);
        QCOMPARE(apptDaysInMonth("2023-02-10"), 28);
        // The fallback is 30, not 0, so code that loops over or divides by the month length still
        // has a usable number.
        QCOMPARE(apptDaysInMonth("garbage"), 30);
        // Weeks start on Sunday, and a Sunday is its own week start. Wednesday 13 March has index
        // 3 and goes back three days to the 10th; Wednesday 3 January goes back across the year
        // boundary.
        QCOMPARE(apptWeekStart("2024-03-10"), QString("2024-03-10"));
        QCOMPARE(apptWeekStart("2024-03-13"), QString("2024-03-10"));
        QCOMPARE(apptWeekStart("2024-01-03"), QString("2023-12-31"));
        QCOMPARE(apptMonthStart("2024-03-17"), QString("2024-03-01"));
        // The month keeps its unpadded form here, whereas apptAddMonths() returns padded dates.
        // Comparing such results as strings is therefore reliable only if the inputs were padded.
        QCOMPARE(apptMonthStart("2024-3-17"), QString("2024-3-01"));
        // Without a day part there is nothing to replace, and the text comes back as it is.
        QCOMPARE(apptMonthStart("2024-03"), QString("2024-03"));
    }

    void parseDateTime_data()
    {
        // The rows describe a ladder: a full timestamp with zone gives its exact instant, the
        // space form is taken as UTC, and failing those the leading date gives midnight UTC. Text
        // without a valid padded date gives an invalid QDateTime.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("instant"); // invalid: no instant
        QTest::newRow("zulu") << "2024-03-05T14:30:00Z" << utc(2024, 3, 5, 14, 30);
        // 14:30 at +05:30 is 14:30 - 5:30 = 09:00 UTC.
        QTest::newRow("offset") << "2024-03-05T14:30:00+05:30" << utc(2024, 3, 5, 9, 0);
        QTest::newRow("offset without colon, long fraction")
            << "2024-03-05T14:30:00.123456+0530" << QDateTime(QDate(2024, 3, 5), QTime(9, 0, 0, 123), Qt::UTC);
        // The time of day is dropped on purpose of the rule, not by accident of the row: 14:30
        // with a "T" and no zone becomes 00:00Z, while the same time in the space form below keeps
        // 14:30Z.
        QTest::newRow("no zone designator: its date") << "2024-03-05T14:30:00" << utc(2024, 3, 5, 0);
        QTest::newRow("space form is UTC") << "2024-03-05 14:30:00" << utc(2024, 3, 5, 14, 30);
        QTest::newRow("impossible time: its date") << "2024-03-05 25:00:00" << utc(2024, 3, 5, 0);
        QTest::newRow("bare date") << "2024-03-05" << utc(2024, 3, 5, 0);
        // apptParseDate() accepts this text, but here the date has to be padded.
        QTest::newRow("short") << "2024-3-5" << QDateTime();
        QTest::newRow("impossible date") << "2024-13-45 10:00:00" << QDateTime();
        QTest::newRow("words") << "next tuesday" << QDateTime();
    }
    void parseDateTime()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, instant);
        const QDateTime parsed = apptParseDateTime(text);
        // Validity is compared first because an invalid QDateTime has no meaningful millisecond
        // value. For readable rows the milliseconds since the epoch are compared, so the time spec
        // of the returned value does not matter.
        QCOMPARE(parsed.isValid(), instant.isValid());
        if (instant.isValid())
            QCOMPARE(parsed.toMSecsSinceEpoch(), instant.toMSecsSinceEpoch());
    }

    // The helpers that fall back to the system zone, in several system zones.
    void systemZoneFallbacks_data()
    {
        // QTest turns a bare string literal in a row into a QString, so values for a QByteArray
        // column have to be wrapped explicitly or the types do not match.
        QTest::addColumn<QByteArray>("systemZone");
        QTest::addColumn<QString>("monthDay");
        QTest::addColumn<QString>("monthDayTime");
        // The tested stamp is 20:30Z on 5 March. Tokyo at +9 shows 5:30am and Kolkata at +5:30
        // shows 2:00am, both on the 6th; Los Angeles at -8 shows 12:30pm, still on the 5th. A
        // fallback to UTC would fail in each row.
        QTest::newRow("Tokyo") << QByteArray("Asia/Tokyo") << "Mar 6" << "Mar 6 5:30am";
        QTest::newRow("Los Angeles") << QByteArray("America/Los_Angeles") << "Mar 5" << "Mar 5 12:30pm";
        QTest::newRow("Kolkata") << QByteArray("Asia/Kolkata") << "Mar 6" << "Mar 6 2:00am";
    }
    void systemZoneFallbacks()
    {
        QFETCH(QByteArray, systemZone);
        QFETCH(QString, monthDay);
        QFETCH(QString, monthDayTime);
        useSystemZone(systemZone);
        // Confirms that Qt has picked up the switched zone before anything depends on it.
        // Otherwise the comparisons below would be testing the machine's own zone.
        QCOMPARE(QTimeZone::systemTimeZone().id(), systemZone);
        const QString stamp = QStringLiteral("2024-03-05T20:30:00Z");
        QCOMPARE(apptFormatMonthDay(stamp, QTimeZone()), monthDay);
        QCOMPARE(apptFormatMonthDayTime(stamp, QTimeZone()), monthDayTime);
        // A valid zone wins over the system zone.
        QCOMPARE(apptFormatMonthDayTime(stamp, zone("America/New_York")), QString("Mar 5 3:30pm"));
        // The fallback covers only the zone. A stamp that cannot be read, here for lack of
        // padding, gives an empty string.
        QCOMPARE(apptFormatMonthDay("2024-3-5", QTimeZone()), QString());
        // Today in the system zone: the date the zone shows now (either side of a midnight).
        const QString before = QDateTime::currentDateTimeUtc().toTimeZone(zone(systemZone.constData())).date()
                                   .toString(Qt::ISODate);
        // The clock is read before and after the call. If midnight passes in between, the result
        // may match either reading, so a single comparison would fail now and then.
        const QString today = apptTodayInZone(QTimeZone());
        const QString after = QDateTime::currentDateTimeUtc().toTimeZone(zone(systemZone.constData())).date()
                                  .toString(Qt::ISODate);
        QVERIFY2(today == before || today == after, qPrintable(today));
        // No fallback here: an invalid zone gives nothing, the outputs stay untouched.
        QString date = "untouched";
        // -7 is no minute of a day, so any write to the output would be noticed.
        int minutes = -7;
        QVERIFY(!apptLocalDateAndMinutes(stamp, QTimeZone(), &date, &minutes));
        QCOMPARE(date, QString("untouched"));
        QCOMPARE(minutes, -7);
        // 20:30Z plus 5:30 is 26:00, which is 02:00 on the next day: minute 120 of 6 March.
        QVERIFY(apptLocalDateAndMinutes(stamp, zone("Asia/Kolkata"), &date, &minutes));
        QCOMPARE(date, QString("2024-03-06"));
        QCOMPARE(minutes, 120);
        // Either output may be null; the call then still reports whether the stamp and zone could
        // be used.
        QVERIFY(apptLocalDateAndMinutes(stamp, zone("Asia/Kolkata"), nullptr, nullptr));
    }

    void offsetLabels_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QDateTime>("instant");
        QTest::addColumn<QString>("label");
        // In mid-January the northern zones in this table are on standard time, so New York is at
        // -5 and Berlin at +1.
        const QDateTime winter = utc(2024, 1, 15);
        QTest::newRow("NY to LA") << QByteArray("America/New_York") << QByteArray("America/Los_Angeles") << winter
                                  << "-3 hours";
        // The singular "hour" appears only for exactly one hour. With minutes after it the label
        // says "hours" even for one, as in the St. John's row: -5 to -3:30 gives "+1 hours 30
        // min".
        QTest::newRow("LA to Denver") << QByteArray("America/Los_Angeles") << QByteArray("America/Denver") << winter
                                      << "+1 hour";
        QTest::newRow("NY to Kolkata") << QByteArray("America/New_York") << QByteArray("Asia/Kolkata") << winter
                                       << "+10 hours 30 min";
        QTest::newRow("NY to St. John's") << QByteArray("America/New_York") << QByteArray("America/St_Johns")
                                          << winter << "+1 hours 30 min";
        // Different ids with equal offsets at the instant give an empty label; the comparison is
        // between clocks, not names.
        QTest::newRow("NY to Toronto") << QByteArray("America/New_York") << QByteArray("America/Toronto") << winter
                                       << "";
        // The same pair differs by a DST week: New York moved, Berlin not yet.
        QTest::newRow("NY to Berlin in March") << QByteArray("America/New_York") << QByteArray("Europe/Berlin")
                                               << utc(2024, 3, 20) << "+5 hours";
        QTest::newRow("NY to Berlin in January") << QByteArray("America/New_York") << QByteArray("Europe/Berlin")
                                                 << winter << "+6 hours";
        // +5:45 to +5:30 is -15 minutes. Below an hour the hour part is left out, and the sign
        // moves to the minutes.
        QTest::newRow("Kathmandu to Kolkata") << QByteArray("Asia/Kathmandu") << QByteArray("Asia/Kolkata") << winter
                                              << "-15 min";
        // An invalid zone also gives an empty label, so an empty label does not prove that the two
        // clocks agree.
        QTest::newRow("invalid zone") << QByteArray("Nowhere/City") << QByteArray("Asia/Kolkata") << winter << "";
    }
    void offsetLabels()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QDateTime, instant);
        QFETCH(QString, label);
        QCOMPARE(apptZoneOffsetLabel(QTimeZone(from), QTimeZone(to), instant), label);
        // Ties the two helpers together: zones differ exactly when there is a label to show, so a
        // screen can test one and print the other without ending up with an empty hint.
        QCOMPARE(apptZonesDiffer(QTimeZone(from), QTimeZone(to), instant), !label.isEmpty());
    }

    void zoneNames_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QString>("name");
        // The names come in order of preference: a US name, then the country if its zones share
        // one clock, then the city from the id with underscores as spaces, and a GMT form for
        // zones without a place.
        QTest::newRow("Denver") << QByteArray("America/Denver") << "Mountain";
        QTest::newRow("Honolulu") << QByteArray("Pacific/Honolulu") << "Hawaii";
        QTest::newRow("Berlin: one clock in Germany") << QByteArray("Europe/Berlin") << "Germany";
        QTest::newRow("Salta: one clock in Argentina") << QByteArray("America/Argentina/Salta") << "Argentina";
        QTest::newRow("Toronto: Canada's clocks differ") << QByteArray("America/Toronto") << "Toronto";
        QTest::newRow("Lord Howe") << QByteArray("Australia/Lord_Howe") << "Lord Howe";
        QTest::newRow("UTC") << QByteArray("UTC") << "GMT";
        // The signs in Etc ids are reversed by POSIX convention: Etc/GMT-5 is five hours ahead of
        // UTC. The shown name uses the everyday sign, so copying it from the id would be wrong by
        // ten hours.
        QTest::newRow("Etc/GMT-5") << QByteArray("Etc/GMT-5") << "GMT+5";
        QTest::newRow("Etc/GMT+10") << QByteArray("Etc/GMT+10") << "GMT-10";
        QTest::newRow("invalid") << QByteArray("Nowhere/City") << "";
    }
    void zoneNames()
    {
        QFETCH(QByteArray, id);
        QFETCH(QString, name);
        QCOMPARE(apptZoneDisplayName(QTimeZone(id), utc(2024, 1, 15)), name);
    }

    void zoneNameOffsetForm()
    {
        // A zone without territory at +5:30 (an offset zone) is named by its offset.
        const QTimeZone offsetZone(5 * 3600 + 30 * 60);
        QVERIFY(offsetZone.isValid());
        // Checks the assumption of this test: without a territory there is no country to name, so
        // the offset form has to be used.
        QCOMPARE(offsetZone.territory(), QLocale::AnyTerritory);
        // An invalid instant is passed deliberately; a fixed offset of 19800 seconds still has to
        // give a name.
        QCOMPARE(apptZoneDisplayName(offsetZone, QDateTime()), QString("GMT+5:30"));
    }

    // Local times on the days the clocks change: a skipped time is read with the offset before
    // the gap, a repeated one as its first instant (not Qt 6.4's invalid and later results).
    void utcFromLocal_data()
    {
        QTest::addColumn<QString>("date");
        // Minutes count from local midnight of the date and may lie outside 0 to 1440; whole days
        // are carried into the date before the zone is applied.
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QByteArray>("zoneId");
        QTest::addColumn<QString>("iso");
        QTest::newRow("NY winter afternoon") << "2024-03-05" << 870 << QByteArray("America/New_York")
                                             << "2024-03-05T19:30:00Z";
        QTest::newRow("NY minus 30 minutes") << "2024-03-05" << -30 << QByteArray("America/New_York")
                                             << "2024-03-05T04:30:00Z";
        // 1500 minutes is 25:00, so 01:00 on 6 March, which at -5 is 06:00Z.
        QTest::newRow("NY 1500 minutes") << "2024-03-05" << 1500 << QByteArray("America/New_York")
                                         << "2024-03-06T06:00:00Z";
        // -4321 minutes is three days and one minute before the 5th, so 23:59 on 1 March, or
        // 04:59Z on the 2nd. Plain integer division rounds toward zero and would land on the wrong
        // day.
        QTest::newRow("NY many days back") << "2024-03-05" << -1440 * 3 - 1 << QByteArray("America/New_York")
                                           << "2024-03-02T04:59:00Z";
        // 02:30 does not exist on this day. With the earlier offset of -5 it is 07:30Z, which New
        // York clocks show as 03:30.
        QTest::newRow("NY gap 02:30") << "2024-03-10" << 150 << QByteArray("America/New_York")
                                      << "2024-03-10T07:30:00Z";
        QTest::newRow("NY just before the gap") << "2024-03-10" << 119 << QByteArray("America/New_York")
                                                << "2024-03-10T06:59:00Z";
        // 03:00 at the new offset of -4 is 07:00Z, one minute after the 01:59 of the row before.
        // It is also earlier than the skipped 02:30 at 07:30Z, so instants are not in clock order
        // around a gap.
        QTest::newRow("NY after the gap") << "2024-03-10" << 180 << QByteArray("America/New_York")
                                          << "2024-03-10T07:00:00Z";
        // 01:30 occurs at 05:30Z with offset -4 and again at 06:30Z with -5; the first is
        // expected.
        QTest::newRow("NY repeated 01:30") << "2024-11-03" << 90 << QByteArray("America/New_York")
                                           << "2024-11-03T05:30:00Z";
        QTest::newRow("NY after the repeat") << "2024-11-03" << 120 << QByteArray("America/New_York")
                                             << "2024-11-03T07:00:00Z";
        QTest::newRow("Berlin gap 02:30") << "2024-03-31" << 150 << QByteArray("Europe/Berlin")
                                          << "2024-03-31T01:30:00Z";
        QTest::newRow("Berlin repeated 02:30") << "2024-10-27" << 150 << QByteArray("Europe/Berlin")
                                               << "2024-10-27T00:30:00Z";
        // Lord Howe moves its clocks by only half an hour, from 02:00 to 02:30. 02:15 read at
        // +10:30 is 15:45Z on the day before; code that assumes one-hour shifts fails here.
        QTest::newRow("Lord Howe 30-minute gap") << "2024-10-06" << 135 << QByteArray("Australia/Lord_Howe")
                                                 << "2024-10-05T15:45:00Z";
        QTest::newRow("Lord Howe repeated 01:45") << "2024-04-07" << 105 << QByteArray("Australia/Lord_Howe")
                                                  << "2024-04-06T14:45:00Z";
        // Here midnight itself is skipped, so the start of the day does not exist on the clock.
        // Read at the earlier offset of -4 it becomes 04:00Z.
        QTest::newRow("Santiago gap at midnight") << "2024-09-08" << 0 << QByteArray("America/Santiago")
                                                  << "2024-09-08T04:00:00Z";
        // The repeated hour lies before midnight, still on 6 April. The first 23:30 is at -3, so
        // 02:30Z on the 7th.
        QTest::newRow("Santiago repeated 23:30") << "2024-04-06" << 1410 << QByteArray("America/Santiago")
                                                 << "2024-04-07T02:30:00Z";
        QTest::newRow("UTC") << "2024-03-10" << 150 << QByteArray("UTC") << "2024-03-10T02:30:00Z";
        // Bad dates and an invalid zone give an empty string; there is no fallback to the system
        // zone here.
        QTest::newRow("short date") << "2024-3-5" << 600 << QByteArray("America/New_York") << "";
        QTest::newRow("impossible date") << "2024-02-30" << 600 << QByteArray("America/New_York") << "";
        QTest::newRow("invalid zone") << "2024-03-05" << 600 << QByteArray("Nowhere/City") << "";
    }
    void utcFromLocal()
    {
        QFETCH(QString, date);
        QFETCH(int, minutes);
        QFETCH(QByteArray, zoneId);
        QFETCH(QString, iso);
        // The answer must not depend on the zone the machine runs in.
        for (const char *system : {"UTC", "America/New_York", "Australia/Lord_Howe"}) {
            // The three system zones include two with clock changes among the rows, so a
            // conversion that passes through local time would give different answers. The last one
            // stays set after the loop.
            useSystemZone(system);
            QCOMPARE(apptUtcIsoFromLocal(date, minutes, QTimeZone(zoneId)), iso);
        }
    }

    void zoneTimeShownLocally()
    {
        // The platform helper gives the instant as a time in the zone: the gap's 02:30 shows 03:30.
        const QTimeZone ny = zone("America/New_York");
        const QDateTime gap = KTZoneTime::fromLocal(QDate(2026, 3, 8), QTime(2, 30), ny);
        QVERIFY(gap.isValid());
        // The clock reads 03:30, but the instant is the same 07:30Z that the earlier offset gives,
        // which the next check confirms.
        QCOMPARE(gap.time(), QTime(3, 30));
        QCOMPARE(gap.toUTC(), utc(2026, 3, 8, 7, 30));
        const QDateTime repeated = KTZoneTime::fromLocal(QDate(2026, 11, 1), QTime(1, 30), ny);
        QCOMPARE(repeated.time(), QTime(1, 30));
        // Both instants of the repeated hour read 01:30, so only the offset shows which one was
        // chosen: -4 hours is the first.
        QCOMPARE(repeated.offsetFromUtc(), -4 * 3600);
        // Seconds and milliseconds have to survive the conversion, which whole-minute times would
        // not reveal.
        const QDateTime plain = KTZoneTime::fromLocal(QDate(2026, 6, 1), QTime(9, 15, 30, 250), ny);
        QCOMPARE(plain.toUTC(), QDateTime(QDate(2026, 6, 1), QTime(13, 15, 30, 250), Qt::UTC));
        QVERIFY(!KTZoneTime::fromLocal(QDate(2026, 6, 1), QTime(), ny).isValid());
        QVERIFY(!KTZoneTime::fromLocal(QDate(2026, 6, 1), QTime(9, 0), QTimeZone()).isValid());
    }

    // Re-computing an appointment's view fields for the zone a screen shows.
    void localize_data()
    {
        QTest::addColumn<QString>("startAt");
        QTest::addColumn<QString>("endAt");
        QTest::addColumn<QByteArray>("ownZone");
        QTest::addColumn<QByteArray>("shownZone");
        QTest::addColumn<QString>("localDate");
        QTest::addColumn<int>("startMinute");
        QTest::addColumn<int>("endMinute");
        // In most rows the duration is the clock end minus the clock start, even where elapsed
        // time differs. It cannot be so where the end reads earlier: 75 - 90 would be negative,
        // and 45 is expected.
        QTest::addColumn<int>("duration");
        // Own fields before: 2025-03-04, 570..615, 45 minutes.
        QTest::newRow("same offset: unchanged") << "2024-03-05T14:30:00Z" << "2024-03-05T15:15:00Z"
                                                << QByteArray("America/New_York") << QByteArray("America/Toronto")
                                                << "2025-03-04" << 570 << 615 << 45;
        QTest::newRow("invalid shown zone: unchanged") << "2024-03-05T14:30:00Z" << "2024-03-05T15:15:00Z"
                                                       << QByteArray("America/New_York") << QByteArray()
                                                       << "2025-03-04" << 570 << 615 << 45;
        QTest::newRow("unreadable start: unchanged") << "soon" << "2024-03-05T15:15:00Z"
                                                     << QByteArray("America/New_York") << QByteArray("Asia/Tokyo")
                                                     << "2025-03-04" << 570 << 615 << 45;
        // 14:30Z is 23:30 in Tokyo, minute 1410. The end, 00:15 on the next day, is cut to 1440
        // because a tile belongs to one date, so the duration becomes 30 instead of 45.
        QTest::newRow("to Tokyo: next day") << "2024-03-05T14:30:00Z" << "2024-03-05T15:15:00Z"
                                            << QByteArray("America/New_York") << QByteArray("Asia/Tokyo")
                                            << "2024-03-05" << 1410 << 1440 << 30;
        // Without an own zone there is nothing to compare offsets with, so the fields are computed
        // anew. The minutes happen to match the old ones; the changed date shows that the work was
        // done.
        QTest::newRow("no own zone: always") << "2024-03-05T14:30:00Z" << "2024-03-05T15:15:00Z" << QByteArray()
                                             << QByteArray("America/New_York") << "2024-03-05" << 570 << 615 << 45;
        QTest::newRow("unreadable end keeps end") << "2024-03-05T14:30:00Z" << "" << QByteArray()
                                                  << QByteArray("America/New_York") << "2024-03-05" << 570 << 615
                                                  << 45;
        // New York's repeated hour: 05:30Z and 06:30Z both read 01:30 there.
        QTest::newRow("first 01:30") << "2024-11-03T05:30:00Z" << "2024-11-03T05:45:00Z" << QByteArray("UTC")
                                     << QByteArray("America/New_York") << "2024-11-03" << 90 << 105 << 15;
        QTest::newRow("second 01:30") << "2024-11-03T06:30:00Z" << "2024-11-03T06:45:00Z" << QByteArray("UTC")
                                      << QByteArray("America/New_York") << "2024-11-03" << 90 << 105 << 15;
        // 01:30 EDT to 01:15 EST: the clock end reads before the start, the duration stays.
        QTest::newRow("repeated hour, end reads earlier") << "2024-11-03T05:30:00Z" << "2024-11-03T06:15:00Z"
                                                          << QByteArray("UTC") << QByteArray("America/New_York")
                                                          << "2024-11-03" << 90 << 75 << 45;
        // Across the spring gap: 01:30 EST to 03:30 EDT is one hour of time but 120 minutes of clock.
        QTest::newRow("across the gap") << "2024-03-10T06:30:00Z" << "2024-03-10T07:30:00Z" << QByteArray("UTC")
                                        << QByteArray("America/New_York") << "2024-03-10" << 90 << 210 << 120;
    }
    void localize()
    {
        QFETCH(QString, startAt);
        QFETCH(QString, endAt);
        QFETCH(QByteArray, ownZone);
        QFETCH(QByteArray, shownZone);
        QFETCH(QString, localDate);
        QFETCH(int, startMinute);
        QFETCH(int, endMinute);
        QFETCH(int, duration);
        // The local texts are a year away from the UTC stamps, so a row expecting 2025-03-04
        // proves that the fields were left alone, and one expecting 2024 proves that they were
        // recomputed.
        const QSharedPointer<Appointment> a = Appointment::fromMap(
            {{"start_at", startAt}, {"end_at", endAt}, {"timezone", QString::fromUtf8(ownZone)},
             {"start_local", "2025-03-04 09:30"}, {"end_local", "2025-03-04 10:15"}});
        // Lanes belong to the layout step. Setting them to distinct values shows that localizing
        // does not reset them, so a caller has to run the layout again when times have moved.
        a->lane = 2;
        a->laneCount = 3;
        a->localizeToZone(shownZone.isEmpty() ? QTimeZone() : QTimeZone(shownZone));
        QCOMPARE(a->localDate, localDate);
        QCOMPARE(a->startMinute, startMinute);
        QCOMPARE(a->endMinute, endMinute);
        QCOMPARE(a->durationMinutes, duration);
        QCOMPARE(a->lane, 2);
        QCOMPARE(a->laneCount, 3);
    }

    void lanes_data()
    {
        // Tiles joined by a chain of overlaps form a cluster. Each tile takes the lowest lane that
        // is free at its start, and the whole cluster shares one lane count, which sets the tile
        // width.
        QTest::addColumn<QList<int>>("times"); // start, end pairs in input order
        QTest::addColumn<QList<int>>("lanes");
        QTest::addColumn<QList<int>>("counts");
        QTest::newRow("touching ends: two clusters") << QList<int>{540, 600, 600, 660} << QList<int>{0, 0}
                                                      << QList<int>{1, 1};
        // The third tile starts at 600, just as the second ends, so lane 1 is free again. The
        // count is the number of lanes used, 2, not the number of tiles.
        QTest::newRow("third reuses lane 1") << QList<int>{540, 660, 570, 600, 600, 630} << QList<int>{0, 1, 1}
                                             << QList<int>{2, 2, 2};
        // Tiles are placed by start, then by earlier end, so the second input tile gets lane 0 and
        // the longer first one lane 1. The third starts at 660, after lane 0 became free at 600.
        QTest::newRow("same start, earlier end first") << QList<int>{540, 720, 540, 600, 660, 720}
                                                       << QList<int>{1, 0, 0} << QList<int>{2, 2, 2};
        QTest::newRow("identical: input order") << QList<int>{600, 660, 600, 660} << QList<int>{0, 1}
                                                << QList<int>{2, 2};
        // A tile of no length still takes a lane: at 560 lane 0 is busy until 600, so it goes to
        // lane 1. It frees that lane at once for the tile starting at 580.
        QTest::newRow("zero length inside a cluster") << QList<int>{540, 600, 560, 560, 580, 620}
                                                      << QList<int>{0, 1, 1} << QList<int>{2, 2, 2};
        // The second tile starts inside the first and takes lane 1, but its end of 500 leaves the
        // cluster's end at 600. The tile at 600 therefore opens a new cluster with a count of 1.
        QTest::newRow("end before start never raises the end") << QList<int>{540, 600, 590, 500, 600, 660}
                                                                 << QList<int>{0, 1, 0} << QList<int>{2, 2, 1};
        QTest::newRow("lone tile after a crowd spans the width")
            << QList<int>{540, 600, 540, 600, 540, 600, 700, 760} << QList<int>{0, 1, 2, 0}
            << QList<int>{3, 3, 3, 1};
        // The first and last tiles do not overlap, but the ones between them link all four. Two
        // lanes are enough, since by 640 lane 0 has been free from 600 on.
        QTest::newRow("chain keeps one cluster") << QList<int>{540, 600, 590, 650, 640, 700, 690, 750}
                                                 << QList<int>{0, 1, 0, 1} << QList<int>{2, 2, 2, 2};
        QTest::newRow("to midnight") << QList<int>{1380, 1440, 1400, 1440} << QList<int>{0, 1} << QList<int>{2, 2};
    }
    void lanes()
    {
        QFETCH(QList<int>, times);
        QFETCH(QList<int>, lanes);
        QFETCH(QList<int>, counts);
        QList<QSharedPointer<Appointment>> column;
        for (qsizetype i = 0; i < times.size(); i += 2)
            column << block(times[i], times[i + 1]);
        // The copy holds the same shared pointers, so comparing the lists later checks the
        // identity and order of the tiles, not their contents. The lanes are written through those
        // pointers and can be read from either list.
        const QList<QSharedPointer<Appointment>> before = column;
        apptAssignLanes(column);
        QCOMPARE(column, before); // the caller's order is kept
        for (qsizetype i = 0; i < column.size(); ++i) {
            QCOMPARE(column[i]->lane, lanes[i]);
            QCOMPARE(column[i]->laneCount, counts[i]);
        }
        apptAssignLanes({}); // nothing to do, nothing to break
    }

    void scale()
    {
        // The scale is 4/3 pixel per minute: 90 minutes are 120 pixels, and a full day is 1920.
        QCOMPARE(apptMinutesToPixels(90), 120.0);
        QCOMPARE(apptMinutesToPixels(1440), 1920.0);
        // Two pixels are 1.5 minutes, which rounds to 2, and -2 pixels round to -2: halves go away
        // from zero, so dragging up and down behaves alike. 1.9 pixels are 1.425 minutes and give
        // 1.
        QCOMPARE(apptPixelsToMinutes(2.0), 2);
        QCOMPARE(apptPixelsToMinutes(-2.0), -2);
        QCOMPARE(apptPixelsToMinutes(1.9), 1);
        // Covers the day before through the day after. 4/3 has no exact binary form, so a
        // conversion back that truncated instead of rounding could lose a minute for some values.
        for (int minutes = -1440; minutes <= 2880; ++minutes)
            QCOMPARE(apptPixelsToMinutes(apptMinutesToPixels(minutes)), minutes);
        // The nearest quarter wins, with the turn between 7 and 8 minutes: 52 is 7 past 45 and
        // goes back, 53 goes on to 60. 1439 reaches 1440, so a drag can end at midnight.
        const QList<QPair<int, int>> snaps{{7, 0}, {8, 15}, {52, 45}, {53, 60}, {-8, -15}, {1439, 1440}};
        for (const auto &[minutes, snapped] : snaps)
            QCOMPARE(apptSnapToQuarterHour(minutes), snapped);
    }
};

// Supplies main() with a QCoreApplication, so the test needs no display. The moc include after it
// is required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_ApptHelpers)
#include "tst_appthelpers.moc"
