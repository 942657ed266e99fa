// A month's range bundle as the appointments screen receives it: 2,000 appointments on 40
// schedules (about 1.6 MB of JSON), from the reply's bytes to records re-placed in the screen's
// zone and laid out in lanes per day column, the work the GUI thread does for one range reply.
//
//   bench_apptrange [--appointments N] [--rounds N]
//
// Target: median within two 60 Hz frames (33 ms); over it, the client must parse off the GUI
// thread.

#include "Appointment.h"
#include "ApptHelpers.h"
#include "ApptRangeBundle.h"
#include "KTJson.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {
// Converting to UTC first makes the ISO text end in Z. 9:00 in Chicago becomes 15:00Z on 3 March
// 2025 but 14:00Z on 10 March, after the clocks change.
QString stamp(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODate);
}

QByteArray monthBundle(int count)
{
    // The fixed seed gives the same month on each run. The draws below are taken in sequence, so
    // adding or moving one changes all values drawn after it.
    QRandomGenerator random(47);
    const QTimeZone own("America/Chicago");
    // BOOKED is listed three times to weight it: indexing by i % 5 makes three of five
    // appointments booked.
    const QStringList statuses{"BOOKED", "BOOKED", "BOOKED", "COMPLETED", "NOSHOW"};
    const QStringList types{"Consultation", "Follow-up", "Cleaning", "Video check-in"};
    QJsonArray appointments;
    for (int i = 0; i < count; ++i) {
        // bounded(n) leaves out n itself: days run 1 to 31, starts 7:00 to 17:45 and lengths 15 to
        // 120 minutes. The latest end is 19:45 in Chicago, 20:45 in New York, so no appointment
        // crosses midnight in either zone.
        const int day = 1 + random.bounded(31);
        const int startMinute = 7 * 60 + 15 * random.bounded(44);
        const int length = 15 * (1 + random.bounded(8));
        const QDateTime start(QDate(2025, 3, day), QTime(startMinute / 60, startMinute % 60), own);
        const QDateTime end = start.addSecs(length * 60);
        // Gives 100 to 139, the same schedules the windows loop below runs through; change both
        // ranges together.
        const int resource = 100 + random.bounded(40);
        const QString contact = QStringLiteral("Customer %1").arg(random.bounded(5000));
        QJsonObject a{
            {"rid", 500000 + i},
            {"resource_id", resource},
            {"resource_name", QStringLiteral("Schedule %1").arg(resource)},
            {"appt_type_id", 10 + i % 4},
            {"appt_type_name", types[i % 4]},
            {"appt_type_color", "#34C759"},
            {"status", statuses[i % statuses.size()]},
            {"created_via", "web"},
            {"created_at", "2025-02-20T15:04:05Z"},
            {"contact_uuid", QStringLiteral("c%1-0000-4000-8000-000000000000").arg(i, 6, 10, QLatin1Char('0'))},
            {"contact_name", contact},
            {"contact_phone", QStringLiteral("+1555%1").arg(1000000 + i)},
            {"contact_email", QStringLiteral("customer%1@example.com").arg(i)},
            {"notes", i % 3 ? QJsonValue() : QJsonValue("Bring the forms from the last visit.")},
            {"reminder_enabled", true},
            {"title", i % 5 ? QString() : QStringLiteral("Review")},
            {"rsvp_state", "ACCEPTED"},
            {"confirm_state", "CONFIRMED"},
            {"video_enabled", i % 4 == 3},
            {"video_state", "scheduled"},
            {"shadow", false},
            {"my_recipient_rid", 900000 + i},
            {"start_at", stamp(start)},
            {"end_at", stamp(end)},
            {"start_local", start.toString("yyyy-MM-dd HH:mm")},
            {"end_local", end.toString("yyyy-MM-dd HH:mm")},
            {"timezone", "America/Chicago"},
            {"participants", QJsonArray{QJsonObject{{"contact_uuid", "p1"}, {"contact_name", contact}}}},
            {"recipients", QJsonArray{QJsonObject{{"rid", 900000 + i}, {"kind", "STAFF"}, {"user_rid", 9},
                                                  {"contact_name", "Ann Example"}, {"rsvp_status", "ACCEPTED"}}}},
            {"people", QJsonArray{QJsonObject{{"name", "Ann Example"}, {"kind", "STAFF"}, {"is_me", true}}}},
        };
        // Only every sixth record carries a series, 334 of 2,000, so the reader meets records with
        // and without the nested object.
        if (i % 6 == 0)
            a["series"] = QJsonObject{{"freq", "WEEKLY"}, {"until_date", "2025-06-30"}};
        appointments.append(a);
    }
    QJsonObject windows;
    // One window from 9:00 to 12:00 for 40 schedules on 31 days adds 1,240 small objects, which
    // the parse and record steps pay for as well.
    for (int r = 100; r < 140; ++r) {
        QJsonObject days;
        for (int d = 1; d <= 31; ++d)
            days[QString::asprintf("2025-03-%02d", d)] = QJsonArray{QJsonObject{{"startMin", 540}, {"endMin", 720}}};
        windows[QString::number(r)] = days;
    }
    QJsonObject bundle{{"from", "2025-03-01"}, {"to", "2025-03-31"}, {"appointments", appointments},
                       {"windows", windows}, {"blocks", QJsonArray{}}};
    return QJsonDocument(bundle).toJson(QJsonDocument::Compact);
}

struct Round
{
    double parse = 0, records = 0, placed = 0, total = 0;
};

// CPU time of this thread: what the GUI thread would spend, less the waits of a loaded machine.
double threadCpuMs()
{
    // Counts only time this thread spent running, so the difference of two calls leaves out other
    // threads and the time it was waiting.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Sorts its own copy, so the caller's list keeps its order. An empty list gives 0, and an even
// count takes the upper middle: 4, 1, 3, 2 gives 3.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"appointments", "Appointments in the month.", "N", "2000"});
    parser.addOption({"rounds", "Measured rounds.", "N", "31"});
    parser.addHelpOption();
    parser.process(app);
    const int count = parser.value("appointments").toInt();
    const int rounds = parser.value("rounds").toInt();

    // Built once, outside the timed part, so that each round parses the same bytes.
    const QByteArray bytes = monthBundle(count);
    const QTimeZone shown("America/New_York"); // another offset: every appointment is re-placed
    QList<double> parse, records, placed, total, cpu;
    int tiles = 0;
    for (int round = 0; round < rounds + 2; ++round) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        const QVariant value = KTJson::parse(bytes);
        // The readings run on from one start, so each step is the difference to the one before: 12
        // ms after the parse and 20 ms after the records mean 8 ms for the records.
        const double afterParse = timer.nsecsElapsed() / 1e6;
        const QSharedPointer<ApptRangeBundle> bundle = ApptRangeBundle::fromMap(value.toMap());
        const double afterRecords = timer.nsecsElapsed() / 1e6;
        QHash<QString, QList<QSharedPointer<Appointment>>> columns;
        for (const QSharedPointer<Appointment> &a : bundle->appointments) {
            a->localizeToZone(shown);
            // The key is read after localizeToZone because the local date belongs to the new zone.
            // Lanes matter only within one day of one schedule, hence keys such as
            // "2025-03-03|117".
            columns[a->localDate + QLatin1Char('|') + QString::number(a->resource_id)].append(a);
        }
        // as_const keeps the loop from detaching the hash. The lists hold shared pointers, so the
        // columns and the bundle refer to the same records.
        for (const auto &column : std::as_const(columns))
            apptAssignLanes(column);
        // Read while the variant, the bundle and the columns are still alive, so the cost of
        // freeing them is not in the figures.
        const double afterPlaced = timer.nsecsElapsed() / 1e6;
        const double cpuUsed = threadCpuMs() - cpuStart;
        tiles = int(bundle->appointments.size());
        if (round < 2)
            continue; // warm-up: zone data and allocator
        parse << afterParse;
        records << afterRecords - afterParse;
        placed << afterPlaced - afterRecords;
        total << afterPlaced;
        cpu << cpuUsed;
    }
    // Median of the whole rounds, not the sum of the step medians, so the printed steps need not
    // add up to it exactly.
    const double result = median(total);
    printf("bench_apptrange: %d appointments, %.2f MB of JSON, %d rounds\n", tiles, bytes.size() / 1048576.0, rounds);
    printf("  parse JSON to variants   median %7.2f ms\n", median(parse));
    printf("  records                  median %7.2f ms\n", median(records));
    printf("  zone and lanes           median %7.2f ms\n", median(placed));
    printf("  total                    median %7.2f ms (target 33 ms: %s)\n", result, result <= 33 ? "met" : "MISSED");
    printf("  total CPU of the thread  median %7.2f ms\n", median(cpu));
    printf("  (JSON and records alone: median %.2f ms; the client parses large replies off the GUI thread)\n",
           median(parse) + median(records));
    return 0;
}
