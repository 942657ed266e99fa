// A month's range of 2,000 appointments fetched from the stand-in through the appointment client,
// while a 2 ms timer on the GUI thread measures how long the thread is held at most: the reply is
// parsed with its records off the GUI thread, so the window keeps painting.
//
//   bench_apptfetch [--appointments N] [--rounds N]
//
// Target: the longest GUI-thread stall of a fetch within two 60 Hz frames (33 ms).

#include "AppointmentManager.h"
#include "KTLoginManager.h"
#include "KTTestStandIn.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {
const QString kToken = QStringLiteral("be4c0000be4c0000be4c0000be4c0000be4c0000be4c0000be4c0000be4c0000");

// Drops debug and info messages and sends the rest to stderr, which leaves stdout to the report.
// Qt still aborts after a fatal message once the handler returns.
void onlyWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

// Every field follows from the index, so runs with the same count send the same reply and their
// times can be compared.
QJsonArray month(int count)
{
    QJsonArray out;
    for (int i = 0; i < count; ++i) {
        const int day = 1 + i % 31;
        // There are 36 quarter-hour starts, 8:00 to 16:45. For i = 40 the day is 1 + 9 = 10 and
        // the minute 480 + 15 * 4 = 540, so 10 March at 9:00.
        const int minute = 8 * 60 + 15 * (i % 36);
        // Built in UTC so that the ISO text ends in Z and names a fixed instant. The latest end is
        // 17:30 UTC, so no record runs past its day.
        const QDateTime start(QDate(2025, 3, day), QTime(minute / 60, minute % 60), Qt::UTC);
        out.append(QJsonObject{
            {"rid", 500000 + i}, {"resource_id", 100 + i % 40}, {"resource_name", "Schedule"},
            {"appt_type_id", 10 + i % 4}, {"appt_type_name", "Consultation"}, {"appt_type_color", "#34C759"},
            {"status", "BOOKED"}, {"created_via", "web"}, {"created_at", "2025-02-20T15:04:05Z"},
            {"contact_uuid", QStringLiteral("c%1-0000-4000-8000-000000000000").arg(i, 6, 10, QLatin1Char('0'))},
            {"contact_name", QStringLiteral("Customer %1").arg(i)}, {"contact_phone", QStringLiteral("+1555%1").arg(1000000 + i)},
            {"contact_email", QStringLiteral("customer%1@example.com").arg(i)}, {"reminder_enabled", true},
            {"rsvp_state", "ACCEPTED"}, {"confirm_state", "CONFIRMED"}, {"video_state", "scheduled"},
            {"start_at", start.toString(Qt::ISODate)}, {"end_at", start.addSecs(45 * 60).toString(Qt::ISODate)},
            {"timezone", "America/Chicago"},
            {"participants", QJsonArray{QJsonObject{{"contact_uuid", "p1"}, {"contact_name", "Guest"}}}},
            {"recipients", QJsonArray{QJsonObject{{"rid", 900000 + i}, {"kind", "STAFF"}, {"user_rid", 9},
                                                  {"contact_name", "Ann Example"}, {"rsvp_status", "ACCEPTED"}}}},
            {"people", QJsonArray{QJsonObject{{"name", "Ann Example"}, {"kind", "STAFF"}, {"is_me", true}}}}});
    }
    return out;
}
} // namespace

int main(int argc, char **argv)
{
    // Declared first so that it outlives everything that writes below it; its destructor removes
    // the directory. Pointing the home and XDG paths here keeps the run away from the user's own
    // settings and token.
    QTemporaryDir scratch;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "KT_TEST_TMP"})
        qputenv(name, scratch.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("KT_SOURCE_DIR"))
        qputenv("KT_SOURCE_DIR", KT_DEFAULT_SOURCE_DIR);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"appointments", "appointments in the month", "n", "2000"},
                       {"rounds", "fetches measured", "n", "15"}});
    parser.addHelpOption();
    parser.process(app);
    const int count = parser.value("appointments").toInt();
    const int rounds = parser.value("rounds").toInt();
    qInstallMessageHandler(onlyWarnings);

    KTTestStandIn standIn;
    if (!standIn.start({"account", "realtime", "appointments"})) {
        fprintf(stderr, "stand-in failed: %s\n", qPrintable(standIn.lastError()));
        return 1;
    }
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
    const QJsonObject profile{{"shape", "v2"}, {"v2", QJsonObject{{"account", QJsonObject{{"id", 7}}}}}};
    standIn.setState(QJsonObject{{"account", QJsonObject{{"profiles", QJsonObject{{kToken, profile}}}}}});
    // Account 7 is also the id in the profile above; with another number the token would lead to
    // an account without these appointments.
    const QJsonObject seed{{"account", 7}, {"store", QJsonObject{{"appointments", month(count)}}}};
    standIn.control("POST", "/appointments/seed", QJsonDocument(seed).toJson(QJsonDocument::Compact));
    KTLoginManager::instance()->writeTokenFile(kToken);

    AppointmentManager manager;
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0, longest = 0;
    QTimer ticker;
    // Qt's default coarse timer may shift its ticks, which would blur gaps of a few milliseconds.
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(2);
    // A tick due while the thread is busy fires late, so the gap between two ticks contains the
    // hold. An idle thread reads about 2 ms, a hold of 20 ms reads 20 to 22 ms.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    QList<double> stalls, totals;
    int appointments = 0;
    for (int round = 0; round < rounds + 1; ++round) {
        bool done = false;
        // Reset before the ticker starts; otherwise the pause since the last round's final tick
        // would count as a stall.
        lastTick = clock.nsecsElapsed();
        longest = 0;
        ticker.start();
        const qint64 started = clock.nsecsElapsed();
        manager.fetchRange("2025-03-01", "2025-03-31", std::nullopt, std::nullopt, true, nullptr,
                           [&](const QSharedPointer<ApptRangeBundle> &bundle, const ApptError &error) {
                               // An error is printed but still falls through to done, because the
                               // loop below ends on nothing else. A null bundle counts as 0
                               // appointments.
                               if (error.isError)
                                   fprintf(stderr, "fetch failed: %s\n", qPrintable(error.message));
                               appointments = bundle ? int(bundle->appointments.size()) : 0;
                               done = true;
                           });
        // Waiting for events lets the thread sleep between ticks, so the loop itself adds no load
        // to what the ticker measures.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        ticker.stop();
        if (round == 0)
            continue; // warm-up
        stalls << longest / 1e6;
        totals << (clock.nsecsElapsed() - started) / 1e6;
    }
    // Sorted so that the middle element is the median and the last the worst. With 15 rounds index
    // 7 is the eighth smallest; an even number of rounds takes the upper of the two middle values.
    std::sort(stalls.begin(), stalls.end());
    std::sort(totals.begin(), totals.end());
    const double median = stalls[stalls.size() / 2];
    printf("bench_apptfetch: %d appointments per fetch, %d rounds\n", appointments, rounds);
    printf("  fetch to records         median %7.2f ms\n", totals[totals.size() / 2]);
    // The verdict rests on the median alone; the worst round is printed for information.
    printf("  longest GUI-thread stall median %7.2f ms, worst %7.2f ms (target 33 ms: %s)\n", median, stalls.last(),
           median <= 33 ? "met" : "MISSED");
    return 0;
}
