// Run: QT_QPA_PLATFORM=offscreen ./bench_idle [--seconds N] [--peer [--peer-window shown|iconified]]
//        [--all-services [--voicemail-silent]] [--keep-alive-ms N] [--without-memory-switches] [--mappings] [--browser-hidden] [--browser-tabs N [--two-sites]]
//   (needs node, sipp; under Xvfb with QT_QPA_PLATFORM=xcb for the desktop's figures)
// The program's controller paired against the stand-in and registered at sipp's registrar over
// UDP, the shell window open with the side car, then left alone. Prints the process's CPU time
// per 10 s (all threads) and the GUI thread's, the GUI thread's wake-ups per second, and which
// timers fired, by receiver, while nothing changed; then the memory at rest: the main process's
// RSS, the PSS and private memory of it and its web-engine helpers, and the helpers themselves.
//
// Target: at most 0.3 times the CPU of the closest open softphone on the same liblinphone registered
// the same way. --peer measures it first with peer-idle.sh (linphone-desktop under its own Xvfb,
// at its own sipp registrar, started as a user starts it: none of this program's variables);
// --peer-ms gives a figure measured before. Ours runs with its shell window shown, so the
// like-for-like peer is --peer-window shown, the default; "iconified" starts the peer in its tray,
// for comparison only. Each side's Qt platform and OpenGL integration are printed (read from the
// plugins each loaded): the peer draws on an X server, so run this under Xvfb with
// QT_QPA_PLATFORM=xcb to compare like with like.

#include "AppDelegate.h"
#include "BenchEventLoop.h"
#include "BrowserPage.h"
#include "BrowserViewController.h"
#include "KTStartupEnvironment.h"
#include "KTVideoCallManager.h"
#include "KTAppTestWorld.h"
#include "SIPManager.h"
#include "SippProcess.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QCommandLineParser>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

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

// CPU time of each of the process's threads so far (ns, from the scheduler), by thread id.
QHash<QString, QPair<QString, qint64>> threadTimes()
{
    QHash<QString, QPair<QString, qint64>> times;
    for (const QString &tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (!stat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
            continue;
        times.insert(tid, {QString::fromUtf8(comm.readAll().trimmed()), stat.readAll().split(' ').value(0).toLongLong()});
    }
    return times;
}

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// "PLATFORM, OpenGL integration NAME" from the Qt plugins this process loaded, as peer-idle.sh
// reads the comparison softphone's.
QString loadedPlatform()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    const QString text = maps.open(QIODevice::ReadOnly) ? QString::fromUtf8(maps.readAll()) : QString();
    const QString platform =
        QRegularExpression(QStringLiteral("/platforms/libq([a-z0-9_-]+)\\.so")).match(text).captured(1);
    const QString gl =
        QRegularExpression(QStringLiteral("/xcbglintegrations/libqxcb-([a-z0-9_-]+)-integration\\.so")).match(text).captured(1);
    return QStringLiteral("%1, OpenGL integration %2")
        .arg(platform.isEmpty() ? QStringLiteral("unknown") : platform, gl.isEmpty() ? QStringLiteral("none") : gl);
}

void quietLog(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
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

// The number after "Key:" in a /proc file (-1 when absent).
double procFigure(const QString &path, const QByteArray &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toDouble();
    }
    return -1;
}

// A "Key:   123 kB" figure in MiB.
double procFigureMiB(const QString &path, const QByteArray &key)
{
    const double kB = procFigure(path, key);
    return kB < 0 ? kB : kB / 1024.0;
}

// The web engine's helper processes of this process (its zygotes, renderers, GPU and utility
// processes), not the stand-in or the registrar it also started.
QList<int> webEngineHelpers()
{
    QHash<int, int> parentOf;
    QHash<int, QString> nameOf;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        nameOf.insert(pid, QString::fromUtf8(text.mid(open + 1, close - open - 1)));
        parentOf.insert(pid, text.mid(close + 2).split(' ').value(1).toInt());
    }
    const int self = int(QCoreApplication::applicationPid());
    QList<int> helpers;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        if (!nameOf.value(it.key()).startsWith(QLatin1String("QtWebEngine")))
            continue;
        for (int up = it.value(), depth = 0; up > 1 && depth < 16; up = parentOf.value(up), ++depth) {
            if (up == self) {
                helpers.append(it.key());
                break;
            }
        }
    }
    return helpers;
}

// Every web view the program holds: where it sits, whether it is shown, what its page shows.
void printWebViews()
{
    int count = 0;
    for (QWidget *widget : QApplication::allWidgets()) {
        auto *view = qobject_cast<QWebEngineView *>(widget);
        if (!view)
            continue;
        ++count;
        QWidget *holder = view->parentWidget();
        while (holder && holder->parentWidget() && QByteArray(holder->metaObject()->className()).startsWith('Q'))
            holder = holder->parentWidget();
        printf("  web view in %s, %s: %s\n", holder ? holder->metaObject()->className() : "(no parent)",
               view->isVisible() ? "shown" : "hidden",
               view->page() ? qPrintable(view->page()->url().toString().left(80)) : "(no page)");
    }
    printf("%-44s %10d\n", "web views held", count);
}

// Where the main process's resident memory lies: the largest mappings by RSS, by file (or kind).
void printMappings()
{
    QFile file(QStringLiteral("/proc/self/smaps"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    QHash<QString, QPair<double, double>> byName; // RSS, PSS in kB
    QString current;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.at(0).contains('-') && !fields.at(0).endsWith(':')) {
            current = fields.size() >= 6 ? QString::fromUtf8(fields.at(5)) : QStringLiteral("[anonymous]");
            if (current.contains(QLatin1Char('/')))
                current = current.section(QLatin1Char('/'), -1);
        } else if (fields.size() >= 2 && fields.at(0) == "Rss:") {
            byName[current].first += fields.at(1).toDouble();
        } else if (fields.size() >= 2 && fields.at(0) == "Pss:") {
            byName[current].second += fields.at(1).toDouble();
        }
    }
    QList<QPair<double, QString>> ranked;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        ranked.append({it.value().first, it.key()});
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    printf("main process RSS by mapping (MiB, RSS / PSS):\n");
    for (int i = 0; i < std::min<qsizetype>(12, ranked.size()); ++i)
        printf("  %-42s %10.1f / %.1f\n", qPrintable(ranked.at(i).second.left(42)), ranked.at(i).first / 1024.0,
               byName.value(ranked.at(i).second).second / 1024.0);
}

void printMemory()
{
    const QString self = QStringLiteral("/proc/self/");
    const QList<int> helpers = webEngineHelpers();
    // PSS shares the libraries' pages with every other process that maps them (other programs on
    // the web engine lower it); the private pages (USS) are this program's alone.
    const auto uss = [](const QString &rollup) {
        return std::max(0.0, procFigureMiB(rollup, "Private_Clean")) + std::max(0.0, procFigureMiB(rollup, "Private_Dirty"));
    };
    double helpersPss = 0, helpersRss = 0, helpersUss = 0;
    for (int pid : helpers) {
        helpersPss += std::max(0.0, procFigureMiB(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss"));
        helpersUss += uss(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        helpersRss += std::max(0.0, procFigureMiB(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS"));
    }
    const double mainPss = procFigureMiB(self + QStringLiteral("smaps_rollup"), "Pss");
    printf("memory at rest (MiB):\n");
    printf("%-44s %10.1f  (anonymous %.1f, threads %.0f)\n", "main process RSS", procFigureMiB(self + "status", "VmRSS"),
           procFigureMiB(self + "status", "RssAnon"), procFigure(self + "status", "Threads"));
    printf("%-44s %10.1f  (main %.1f, helpers %.1f)\n", "PSS, main and web-engine helpers", mainPss + helpersPss,
           mainPss, helpersPss);
    printf("%-44s %10.1f  (main %.1f, helpers %.1f)\n", "private (USS), main and web-engine helpers",
           uss(self + "smaps_rollup") + helpersUss, uss(self + "smaps_rollup"), helpersUss);
    printf("%-44s %10lld  (their RSS %.1f)\n", "web-engine helper processes", qlonglong(helpers.size()), helpersRss);
    for (int pid : helpers) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QString kind = QStringLiteral("?");
        if (cmdline.open(QIODevice::ReadOnly)) {
            // A helper forked from a zygote keeps the zygote's switches beside its own.
            const QByteArray text = cmdline.readAll().replace('\0', ' ');
            for (const char *type : {"renderer", "utility", "gpu-process", "zygote"}) {
                if (text.contains(QByteArray("--type=") + type)) {
                    kind = QString::fromLatin1(type);
                    break;
                }
            }
            if (const qsizetype at = text.indexOf("--utility-sub-type="); at >= 0)
                kind += QLatin1Char(' ') + QString::fromUtf8(text.mid(at + 19).split(' ').value(0));
            if (kind == QLatin1String("zygote") && text.contains("--no-zygote-sandbox"))
                kind += QStringLiteral(" (unsandboxed)");
        }
        // What a zygote forks (a renderer) keeps the zygote's command line.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            if (helpers.contains(text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toInt()))
                kind = QStringLiteral("renderer (forked by a zygote)");
        }
        printf("  %-42s %10.1f PSS, %.1f RSS\n", qPrintable(kind),
               procFigureMiB(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss"),
               procFigureMiB(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS"));
    }
}

} // namespace

int main(int argc, char **argv)
{
    // As the program starts (main): its web-engine switches, sandbox and rendering. Without the
    // memory switches when asked, to measure what they save.
    bool memorySwitches = true;
    for (int i = 1; i < argc; ++i)
        memorySwitches = memorySwitches && qstrcmp(argv[i], "--without-memory-switches") != 0;
    QByteArrayList switches{KTVideoCallManager::chromiumFlags().toUtf8()};
    if (memorySwitches)
        switches.append(KTStartupEnvironment::webEngineMemorySwitches());
    KTStartupEnvironment::prepareProcess(switches, KTVideoCallManager::backgroundEffectsWantOpenGL());
    QApplication app(argc, argv);
    KTStartupEnvironment::completeSoftwareRendering(QGuiApplication::platformName());
    QCommandLineParser parser;
    parser.addOptions({{"seconds", "idle seconds measured", "n", "10"},
                       {"peer-ms", "CPU ms per 10 s of the comparison softphone, for the ratio", "ms", "0"},
                       {"peer", "measure the comparison softphone first (peer-idle.sh)"},
                       {"without-memory-switches", "start the web engine without the program's memory switches"},
                       {"all-services", "every service of the stand-in up (default: the account service and the "
                                        "pages only)"},
                       {"voicemail-silent", "the voicemail service takes connections and never answers"},
                       {"keep-alive-ms",
                        "how long the stand-in keeps an idle HTTPS connection open (default: Node's 5000 ms; a "
                        "service's front end commonly keeps one 60 s or more)",
                        "ms"},
                       {"mappings", "print where the main process's resident memory lies"},
                       {"browser-tabs",
                        "open this many more browser tabs on pages of one site of the stand-in before measuring "
                        "(only in a test's own home folder: run it through tests/support/run-test)",
                        "n", "0"},
                       {"two-sites", "the extra tabs alternate between the stand-in's two addresses (two sites)"},
                       {"browser-hidden",
                        "show the phone instead of the browser and measure once the hidden browser page was "
                        "discarded (its delay shortened to a second)"},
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
    QString peerPlatform;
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
        peerPlatform = QRegularExpression(QStringLiteral("peer platform: ([^\n]+)")).match(out).captured(1);
        printf("comparison softphone (linphone-desktop, same liblinphone), idle and registered, window %s: %.1f ms per "
               "10 s\n",
               qPrintable(peerWindow), peerMs);
        printf("  its platform: %s; %s\n", qPrintable(peerPlatform),
               qPrintable(QRegularExpression(QStringLiteral("peer at rest: ([^\n]+)")).match(out).captured(1)));
    }

    KTTestStandIn standIn;
    const int browserTabs = std::max(0, parser.value("browser-tabs").toInt());
    // The stand-in's pages are trusted through the engine's own certificate store in the home
    // folder: only a test's own one is changed.
    if (browserTabs > 0 && (qEnvironmentVariableIsEmpty("KT_TEST_TMP")
                            || !QDir::homePath().startsWith(qEnvironmentVariable("KT_TEST_TMP")))) {
        fprintf(stderr, "--browser-tabs runs only in a test's own home folder (tests/support/run-test)\n");
        return 2;
    }
    // Every module (an empty list) or the account service alone.
    const QStringList modules = parser.isSet("all-services") ? QStringList{}
                                : browserTabs > 0           ? QStringList{"account", "web"}
                                                            : QStringList{"account"};
    const QStringList keepAlive = parser.isSet("keep-alive-ms")
                                      ? QStringList{"--keep-alive-ms", parser.value("keep-alive-ms")}
                                      : QStringList{};
    if (!KTAccountStandIn::start(standIn, modules, keepAlive)) {
        fprintf(stderr, "stand-in failed: %s\n", qPrintable(standIn.lastError()));
        return 1;
    }
    {
        // Trusted as a deployed service's issuer is: alone. The harness's usual way (the whole system
        // store copied into the default configuration, the stand-in's CA added) makes every new TLS
        // connection load each system certificate, where the program against a real service looks
        // up only the issuer, on demand; the side car's refresh over a fresh connection would count
        // that harness cost as the program's.
        QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
        trust.setCaCertificates(QSslCertificate::fromPath(standIn.certificates().caPath()));
        QSslConfiguration::setDefaultConfiguration(trust);
    }
    if (parser.isSet("voicemail-silent")) {
        constexpr int kVoicemailPort = 3013;
        if (!standIn.setFault("primary", kVoicemailPort, "blackhole")
            || !standIn.setFault("secondary", kVoicemailPort, "blackhole")) {
            fprintf(stderr, "voicemail could not be silenced\n");
            return 1;
        }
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
    if (!KTBench::waitUntil([&] { return delegate->isSessionActive() && SIPManager::instance()->registrationState() == 2; },
                 30000)) {
        fprintf(stderr, "the program did not register\n");
        return 1;
    }
    // What follows the first registration (shell, side car, first loads) settles first.
    KTBench::sleepFor(5000);
    if (browserTabs > 0) {
        QString error;
        BrowserViewController *browser = delegate->browserController(QStringLiteral("shell"));
        if (!browser || !standIn.certificates().trustInNssDatabase(&error)) {
            fprintf(stderr, "no browser, or the stand-in's certificates not trusted: %s\n", qPrintable(error));
            return 1;
        }
        for (int i = 0; i < browserTabs; ++i) {
            browser->addNewTab();
            const bool secondary = parser.isSet("two-sites") && i % 2 == 1;
            browser->currentTab()->page->load(QUrl(standIn.baseUrl(secondary, 4695) + QStringLiteral("/page/Tab%1").arg(i)));
        }
        if (!KTBench::waitUntil([&] {
                for (const BrowserTab *tab : std::as_const(browser->tabs)) {
                    if ((tab->url.host() == standIn.primaryHost() || tab->url.host() == standIn.secondaryHost())
                        && (tab->loading || !tab->page->title().startsWith("Tab")))
                        return false;
                }
                return true;
            },
                     60000)) {
            fprintf(stderr, "the browser's tabs did not load\n");
            return 1;
        }
        KTBench::sleepFor(3000);
    }
    if (parser.isSet("browser-hidden")) {
        // The browser's page hidden behind another surface until the browser lets it go.
        BrowserViewController::setHiddenPageDiscardMsForTesting(1000);
        BrowserViewController *browser = delegate->browserController(QStringLiteral("shell"));
        delegate->showShellSurface(QStringLiteral("phone"));
        if (!browser || !browser->currentTab()
            || !KTBench::waitUntil([&] {
                   return browser->currentTab()->page->lifecycleState() == QWebEnginePage::LifecycleState::Discarded;
               },
                        30000)) {
            fprintf(stderr, "the hidden browser page was not discarded\n");
            return 1;
        }
        KTBench::sleepFor(3000);
    }

    TimerCensus census;
    app.installEventFilter(&census);
    int wakeUps = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++wakeUps; });
    census.counting = true;
    const double process0 = processCpuMs();
    const double gui0 = threadCpuMs();
    const auto threads0 = threadTimes();
    wakeUps = 0;
    KTBench::sleepFor(seconds * 1000);
    const double processMs = (processCpuMs() - process0) * 10.0 / seconds;
    const double guiMs = (threadCpuMs() - gui0) * 10.0 / seconds;
    const auto threads1 = threadTimes();
    census.counting = false;

    printf("idle, paired and registered (UDP at sipp), %d s measured\n", seconds);
    const QString platform = loadedPlatform();
    printf("this program's platform: %s\n", qPrintable(platform));
    // Each as a user runs it: the OpenGL integration is each program's own choice, the platform is not.
    if (!peerPlatform.isEmpty() && peerPlatform.section(QLatin1Char(','), 0, 0) != platform.section(QLatin1Char(','), 0, 0))
        printf("  not the comparison softphone's (%s): run under Xvfb with QT_QPA_PLATFORM=xcb to compare like "
               "with like\n",
               qPrintable(peerPlatform));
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
    // Which threads the time went to: a spike in one run is told from a steady cost.
    printf("threads over 0.2 ms per 10 s:\n");
    QList<QPair<double, QString>> busy;
    for (auto it = threads1.cbegin(); it != threads1.cend(); ++it) {
        const double ms = double(it.value().second - threads0.value(it.key()).second) / 1e6 * 10.0 / seconds;
        if (ms > 0.2)
            busy.append({ms, it.value().first});
    }
    std::sort(busy.begin(), busy.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &thread : std::as_const(busy))
        printf("  %8.1f  %s\n", thread.first, qPrintable(thread.second));
    printWebViews();
    printMemory();
    if (parser.isSet("mappings"))
        printMappings();
    if (peerMs > 0) {
        const bool met = processMs <= 0.3 * peerMs;
        printf("target: <= 0.3x the comparison softphone (%.1f ms per 10 s): %.2fx, %s\n", peerMs, processMs / peerMs,
               met ? "met" : "missed");
    } else {
        printf("target: <= 0.3x the comparison softphone registered the same way (--peer or --peer-ms): not compared\n");
    }
    delete delegate;
    SIPManager::instance()->stop();
    return 0;
}
