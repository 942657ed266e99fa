// Call log first display: a log of N calls whose N numbers each get their own contact answer from
// the stand-in, shown in the phone screen's set-up (hover buttons need every number's contact),
// against the same log shown again with every number already known. Counts the list rebuilds and
// measures the GUI thread's CPU time of one rebuild and of the whole display.
//
//   bench_callhistory [--calls N] [--rounds N]
//
// Target: the GUI-thread time spent rebuilding on first display within 3x of the known case, so
// contact answers do not each cost a full rebuild.

#include "CallHistoryManager.h"
#include "CallHistoryViewController.h"
#include "KTLoginManager.h"
#include "KTTestStandIn.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QListWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {
const QString kToken = QStringLiteral("b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0");
const QString kAccountUuid = QStringLiteral("acct-bench-0000-4000-8000-000000000001");

bool g_fetched = false;

void onlyWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (message.startsWith(QLatin1String("[CallHistoryManager] Parsed ")))
        g_fetched = true;
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs = 120000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Lets the event loop run until nothing has happened for a while (queued rebuilds included).
void settle(int quietMs = 600)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < quietMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

QString numberOf(int i)
{
    return QStringLiteral("55520%1").arg(i, 5, 10, QLatin1Char('0'));
}
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir scratch;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "KT_TEST_TMP"})
        qputenv(name, scratch.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("KT_SOURCE_DIR"))
        qputenv("KT_SOURCE_DIR", KT_DEFAULT_SOURCE_DIR);
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addOptions({{"calls", "calls in the log, each with its own number", "n", "200"},
                       {"rounds", "rebuilds timed for the per-rebuild cost", "n", "10"}});
    parser.addHelpOption();
    parser.process(app);
    const int calls = parser.value("calls").toInt();
    const int rounds = parser.value("rounds").toInt();
    qInstallMessageHandler(onlyWarnings);

    KTTestStandIn standIn;
    if (!standIn.start({"account", "contacts"})) {
        fprintf(stderr, "stand-in failed: %s\n", qPrintable(standIn.lastError()));
        return 1;
    }
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());

    QJsonArray log, contacts;
    for (int i = 0; i < calls; ++i) {
        log.append(QJsonObject{{"cidnumber_outside", numberOf(i)},
                               {"cidname_outside", QStringLiteral("Caller %1").arg(i)},
                               {"uid", QStringLiteral("call-%1").arg(i)},
                               {"calldate", QStringLiteral("2026-03-%1 10:00:00").arg(1 + i % 28, 2, 10, QLatin1Char('0'))},
                               {"billsec", i}});
        contacts.append(QJsonObject{{"firstname", QStringLiteral("Person%1").arg(i)},
                                    {"mobile_phone", numberOf(i)},
                                    {"user_handle", QStringLiteral("@person%1").arg(i)}});
    }
    const QJsonObject profile{{"shape", "v2"},
                              {"version", 1},
                              {"callHistory", log},
                              {"v2", QJsonObject{{"name", "Bench"}, {"account", QJsonObject{{"id", 1}, {"name", "Bench"}, {"uuid", kAccountUuid}}}}}};
    if (!standIn.setState(QJsonObject{
            {"account", QJsonObject{{"profiles", QJsonObject{{kToken, profile}}}}},
            {"contacts", QJsonObject{{"accounts", QJsonObject{{kAccountUuid, QJsonObject{{"contacts", contacts}, {"groups", QJsonArray{}}}}}}}}})
        || !KTLoginManager::instance()->writeTokenFile(kToken)
        || !KTLoginManager::instance()->writeCredentialsFile(
            {{"sip", QVariantMap{{"account_uuid", kAccountUuid}, {"account", "bench"}}}, {"extension", QVariantMap{{"ext", "200"}}}})) {
        fprintf(stderr, "seeding failed\n");
        return 1;
    }

    CallHistoryViewController screen;
    screen.setHeaderHidden(true);
    screen.setReservesStatusArea(true);
    screen.resize(360, 800);
    screen.show();
    settle(200);
    int rebuilds = 0;
    QObject::connect(screen.listWidget()->model(), &QAbstractItemModel::modelAboutToBeReset, [&] { ++rebuilds; });

    // A display: load, wait for the log, then for every number's contact and the last rebuild.
    const auto display = [&](int *count) -> double {
        rebuilds = 0;
        g_fetched = false;
        const double start = threadCpuMs();
        screen.loadCallHistory();
        if (!waitUntil([&] {
                return g_fetched && screen.listWidget()->count() == calls
                    && !screen.matchInfoForNumber(numberOf(calls - 1)).isEmpty()
                    && !screen.matchInfoForNumber(numberOf(0)).isEmpty();
            }))
            return -1;
        settle();
        *count = rebuilds;
        return threadCpuMs() - start; // idle waiting costs no CPU time
    };

    int firstRebuilds = 0, knownRebuilds = 0;
    const double first = display(&firstRebuilds);
    const double known = display(&knownRebuilds);
    if (first < 0 || known < 0) {
        fprintf(stderr, "the log did not show %d rows with their contacts\n", calls);
        return 1;
    }

    QList<double> one;
    for (int i = 0; i < rounds; ++i) {
        const double start = threadCpuMs();
        screen.reloadData();
        QCoreApplication::processEvents(); // the old rows' deletion and the new rows' layout
        one.append(threadCpuMs() - start);
    }
    std::sort(one.begin(), one.end());
    const double perRebuild = one.at(one.size() / 2);

    const double firstRebuildMs = firstRebuilds * perRebuild;
    const double knownRebuildMs = knownRebuilds * perRebuild;
    printf("call log first display, %d calls with %d contact answers, GUI-thread CPU ms\n", calls, calls);
    printf("%-44s %10s %10s\n", "case", "rebuilds", "rebuild ms");
    printf("%-44s %10d %10.1f\n", "first display (every number searched)", firstRebuilds, firstRebuildMs);
    printf("%-44s %10d %10.1f\n", "same log, every number known", knownRebuilds, knownRebuildMs);
    printf("one rebuild of %d rows (median of %d): %.1f ms\n", calls, rounds, perRebuild);
    printf("whole display, GUI-thread CPU: first %.1f ms, known %.1f ms\n", first, known);
    const bool met = firstRebuildMs <= 3 * knownRebuildMs;
    printf("target (rebuild time within 3x of the known case) %s\n", met ? "met" : "missed");
    return met ? 0 : 2;
}
