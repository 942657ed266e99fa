// Run: QT_QPA_PLATFORM=offscreen ./bench_idle [--seconds N] [--peer [--peer-window shown|iconified]]
//   (needs node, sipp)
// The program's controller paired against the stand-in and registered at sipp's registrar over
// UDP, the shell window open with the side car, then left alone. Prints the process's CPU time
// per 10 s (all threads) and the GUI thread's, the GUI thread's wake-ups per second, and which
// timers fired, by receiver, while nothing changed.
//
// Target: at most half the CPU of the closest open softphone on the same liblinphone registered
// the same way. --peer measures it first with peer-idle.sh (linphone-desktop under its own Xvfb,
// at its own sipp registrar); --peer-ms gives a figure measured before. Ours runs with its shell
// window shown (offscreen), so the like-for-like peer is --peer-window shown, the default;
// "iconified" starts the peer in its tray, for comparison only.

#include "AppDelegate.h"
#include "KTAppTestWorld.h"
#include "SIPManager.h"
#include "SippProcess.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void quietLog(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

void sleepFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(50);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

// Counts timer events by the class (and name) of the object they wake.
class TimerCensus : public QObject
{
public:
    QHash<QString, int> fired;
    bool counting = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (counting && event->type() == QEvent::Timer) {
            QString key = QString::fromLatin1(watched->metaObject()->className());
            if (!watched->objectName().isEmpty())
                key += QLatin1Char('/') + watched->objectName();
            if (QObject *parent = watched->parent())
                key += QStringLiteral(" in ") + QString::fromLatin1(parent->metaObject()->className());
            ++fired[key];
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"seconds", "idle seconds measured", "n", "10"},
                       {"peer-ms", "CPU ms per 10 s of the comparison softphone, for the ratio", "ms", "0"},
                       {"peer", "measure the comparison softphone first (peer-idle.sh)"},
                       {"peer-window",
                        "the comparison softphone's window: shown (default; like ours, whose shell window is shown) "
                        "or iconified (in its tray, never mapped)",
                        "shown|iconified", "shown"}});
    parser.addHelpOption();
    parser.process(app);
    const int seconds = std::max(1, parser.value("seconds").toInt());
    double peerMs = parser.value("peer-ms").toDouble();
    qInstallMessageHandler(quietLog);
    const QString peerWindow = parser.value("peer-window");
    if (peerWindow != QLatin1String("shown") && peerWindow != QLatin1String("iconified")) {
        fprintf(stderr, "--peer-window is shown or iconified\n");
        return 2;
    }
    if (parser.isSet("peer")) {
        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer.start(QStringLiteral(KT_BENCH_PEER_SCRIPT), {QStringLiteral("--") + peerWindow, QString::number(seconds)});
        if (!peer.waitForFinished((seconds + 90) * 1000)) {
            // Asked to end, the script ends the peer and its helpers; killed, it would leave them.
            peer.terminate();
            peer.waitForFinished(15000);
        }
        const QString out = QString::fromUtf8(peer.readAllStandardOutput());
        const auto figure = QRegularExpression(QStringLiteral("peer CPU ms per 10 s: ([0-9.]+)")).match(out);
        if (!figure.hasMatch()) {
            fprintf(stderr, "the comparison softphone could not be measured\n");
            return 1;
        }
        peerMs = figure.captured(1).toDouble();
        printf("comparison softphone (linphone-desktop, same liblinphone), idle and registered, window %s: %.1f ms per "
               "10 s\n",
               qPrintable(peerWindow), peerMs);
    }

    KTTestStandIn standIn;
    if (!KTAccountStandIn::start(standIn)) {
        fprintf(stderr, "stand-in failed: %s\n", qPrintable(standIn.lastError()));
        return 1;
    }
    SippProcess registrar;
    if (!registrar.start(QStringLiteral("server.xml"))) {
        fprintf(stderr, "sipp registrar failed\n");
        return 1;
    }
    if (!KTAppTest::seedAccount(standIn, KTAppTest::sipProfile(registrar.port()))
        || !KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken)) {
        fprintf(stderr, "seeding failed\n");
        return 1;
    }
    auto *delegate = new AppDelegate;
    delegate->applicationDidFinishLaunching();
    if (!waitFor([&] { return delegate->isSessionActive() && SIPManager::instance()->registrationState() == 2; },
                 30000)) {
        fprintf(stderr, "the program did not register\n");
        return 1;
    }
    // What follows the first registration (shell, side car, first loads) settles first.
    sleepFor(5000);

    TimerCensus census;
    app.installEventFilter(&census);
    int wakeUps = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++wakeUps; });
    census.counting = true;
    const double process0 = processCpuMs();
    const double gui0 = threadCpuMs();
    wakeUps = 0;
    sleepFor(seconds * 1000);
    const double processMs = (processCpuMs() - process0) * 10.0 / seconds;
    const double guiMs = (threadCpuMs() - gui0) * 10.0 / seconds;
    census.counting = false;

    printf("idle, paired and registered (UDP at sipp), %d s measured\n", seconds);
    printf("%-44s %10.1f\n", "process CPU ms per 10 s (all threads)", processMs);
    printf("%-44s %10.1f\n", "GUI thread CPU ms per 10 s", guiMs);
    printf("%-44s %10.1f\n", "GUI thread wake-ups per second", double(wakeUps) / seconds);
    printf("timers fired while idle, per second, by receiver:\n");
    QList<QPair<int, QString>> ranked;
    for (auto it = census.fired.cbegin(); it != census.fired.cend(); ++it)
        ranked.append({it.value(), it.key()});
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (int i = 0; i < std::min<qsizetype>(12, ranked.size()); ++i)
        printf("  %8.2f  %s\n", double(ranked.at(i).first) / seconds, qPrintable(ranked.at(i).second));
    if (peerMs > 0) {
        const bool met = processMs <= 0.5 * peerMs;
        printf("target: <= 0.5x the comparison softphone (%.1f ms per 10 s): %.2fx, %s\n", peerMs, processMs / peerMs,
               met ? "met" : "missed");
    } else {
        printf("target: <= 0.5x the comparison softphone registered the same way (--peer or --peer-ms): not compared\n");
    }
    delete delegate;
    SIPManager::instance()->stop();
    return 0;
}
