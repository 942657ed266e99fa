// Side-car refresh benchmark: an account of N extensions (1,000 by default) (each with a handle and a number, so
// three symbol buttons per row) against the stand-in's voice interface, offscreen. Measures the
// GUI thread's CPU time of whole refresh cycles (directory reply, hints reply, filter, rows,
// painting), with directory and hints unchanged and with one status changed per cycle, and,
// for comparison, a rebuild of every row (what an appearance change does).
//
//   bench_sidecar [--entries N] [--rounds N]
//
// Targets at 1,000 entries: a refresh within 8 ms of GUI-thread time (the cost of the one changed
// status included), an appearance change within 50 ms.

#include "KTLoginManager.h"
#include "KTTestStandIn.h"
#include "SideCarViewController.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {
const QString kToken = QStringLiteral("be7c4be7c4be7c4be7c4be7c4be7c4be7c4be7c4be7c4be7c4be7c4be7c4be7c");

bool g_hintsApplied = false;

void onlyWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (message.startsWith(QLatin1String("[SideCarViewController] Extension hints:"))
        || message.startsWith(QLatin1String("[SideCarViewController] Error fetching")))
        g_hintsApplied = true;
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Runs the event loop, sleeping while nothing happens (processEvents with a time limit would spin
// and count its spinning as GUI time), until `done` holds or the time is up.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 60000)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

QJsonObject profile(int entries, int busyIndex)
{
    QJsonObject inner;
    QJsonArray hints;
    for (int i = 0; i < entries; ++i) {
        const QString number = QString::number(1000 + i);
        inner[number] = QJsonObject{{"number", number},
                                    {"value", number + " - Person " + QString::number(i)},
                                    {"type", "extension"},
                                    {"order", i},
                                    {"owner_handle", "person" + QString::number(i)},
                                    {"voicemail_extension", "8" + number}};
        hints.append(QJsonObject{{"extension", number}, {"status", i % 7 == 0 || i == busyIndex ? 1 : 0}});
    }
    return QJsonObject{{"shape", "v2"},
                       {"version", 1},
                       {"v2", QJsonObject{{"name", "Bench"}, {"account", QJsonObject{{"id", 1}, {"name", "Bench"}}}}},
                       {"extdirectory", QJsonObject{{"Bench", inner}}},
                       {"hints", QJsonObject{{"extensions", hints}}}};
}

struct Stats
{
    double median = 0;
    double worst = 0;
};

Stats stats(QList<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples.at(samples.size() / 2), samples.last()};
}
} // namespace

int main(int argc, char **argv)
{
    // A world of its own: the token file and settings go to a scratch folder.
    QTemporaryDir scratch;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "KT_TEST_TMP"})
        qputenv(name, scratch.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("KT_SOURCE_DIR"))
        qputenv("KT_SOURCE_DIR", KT_DEFAULT_SOURCE_DIR);

    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"entries", "extensions in the directory", "n", "1000"},
                       {"rounds", "refreshes per measurement", "n", "20"}});
    parser.addHelpOption();
    parser.process(app);
    const int entries = parser.value("entries").toInt();
    const int rounds = parser.value("rounds").toInt();
    qInstallMessageHandler(onlyWarnings);

    KTTestStandIn standIn;
    if (!standIn.start({"account"})) {
        fprintf(stderr, "stand-in failed: %s\n", qPrintable(standIn.lastError()));
        return 1;
    }
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
    const auto seed = [&](int busyIndex) {
        return standIn.setState(QJsonObject{
            {"account", QJsonObject{{"profiles", QJsonObject{{kToken, profile(entries, busyIndex)}}}}}});
    };
    if (!seed(-1) || !KTLoginManager::instance()->writeTokenFile(kToken)) {
        fprintf(stderr, "seeding failed\n");
        return 1;
    }

    SideCarViewController sideCar;
    sideCar.setEmbeddedInShell(true);
    sideCar.resize(232, 800);
    g_hintsApplied = false;
    sideCar.show();
    sideCar.stopRefreshTimer(); // the cycles are driven one by one below
    auto *list = sideCar.findChild<QListWidget *>();
    if (!waitUntil([&] { return g_hintsApplied && list->count() == entries; })) {
        fprintf(stderr, "the first load did not show %d rows\n", entries);
        return 1;
    }

    // One refresh cycle, as the timer starts it; GUI-thread CPU time until its rows are built and
    // painted.
    const auto cycle = [&]() -> double {
        g_hintsApplied = false;
        const double start = threadCpuMs();
        sideCar.refreshFromMenu();
        if (!waitUntil([] { return g_hintsApplied; }))
            return -1;
        QCoreApplication::processEvents(); // paint what changed
        return threadCpuMs() - start;
    };

    QList<double> unchanged, oneStatus, everyRow;
    for (int i = 0; i < rounds; ++i)
        unchanged.append(cycle());
    for (int i = 0; i < rounds; ++i) {
        if (!seed(1 + (i % (entries - 1)))) // outside the measurement: the stand-in's control port
            return 1;
        oneStatus.append(cycle());
    }
    for (int i = 0; i < std::max(3, rounds / 4); ++i) {
        const double start = threadCpuMs();
        sideCar.applyAppearance();
        QCoreApplication::processEvents();
        everyRow.append(threadCpuMs() - start);
    }
    if (unchanged.contains(-1) || oneStatus.contains(-1)) {
        fprintf(stderr, "a refresh did not complete\n");
        return 1;
    }

    const Stats a = stats(unchanged), b = stats(oneStatus), c = stats(everyRow);
    printf("side-car refresh, %d entries, %d rounds, GUI-thread CPU ms\n", entries, rounds);
    printf("%-40s %10s %10s %10s\n", "case", "median", "worst", "target");
    printf("%-40s %10.1f %10.1f %10d\n", "refresh, nothing changed", a.median, a.worst, 8);
    printf("%-40s %10.1f %10.1f %10d\n", "refresh, one status changed", b.median, b.worst, 8);
    printf("%-40s %10.1f %10.1f %10d\n", "appearance change", c.median, c.worst, 50);
    const bool refreshMet = a.median <= 8 && b.median <= 8;
    const bool appearanceMet = c.median <= 50;
    printf("target: refresh <= 8 ms: %s\n", refreshMet ? "met" : "missed");
    printf("target: appearance change <= 50 ms: %s\n", appearanceMet ? "met" : "missed");
    return refreshMet && appearanceMet ? 0 : 2;
}
