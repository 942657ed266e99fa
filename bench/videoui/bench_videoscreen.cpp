// The video screen's cost: process memory and Chromium helpers with signaling registered, after
// building the screen and showing its hub, and after the first join (alone in a new room). The
// screen must start no web engine before the join, and the hub must cost under a tenth of it.
//
//   bench_videoscreen      (from the build folder, KT_SOURCE_DIR=<repo> for the stand-in)
//
// Prints one JSON line; exits 2 when a target is missed.

#include "KTSettings.h"
#include "KTStartupEnvironment.h"
#include "KTTestStandIn.h"
#include "KTVideoCallManager.h"
#include "KTVideoSignalingManager.h"
#include "KTVideoViewController.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>

namespace {

// The kernel's list of a process's children, thread by thread.
QList<qint64> childrenOf(qint64 pid)
{
    // The kernel keeps a separate children list for each thread, so each task folder is read and
    // the lists joined. A process that has already exited has no folders and yields an empty list.
    QList<qint64> out;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + QLatin1Char('/') + tid + QStringLiteral("/children"));
        if (file.open(QIODevice::ReadOnly)) {
            // An empty list still splits into one empty piece, which without the check would be
            // taken for pid 0.
            for (const QByteArray &child : file.readAll().simplified().split(' '))
                if (!child.isEmpty())
                    out << child.toLongLong();
        }
    }
    return out;
}

// The second field of statm is the resident set in pages, taken here as 4 KiB each: 25600 pages
// give 100 MiB. A process that has gone counts as 0.
double residentMiB(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> pages = file.readAll().split(' ');
    return pages.size() > 1 ? pages.at(1).toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

// Resident memory of this process and of the web engine's helpers below it.
QJsonObject sample()
{
    const qint64 self = QCoreApplication::applicationPid();
    QList<qint64> pending = childrenOf(self);
    int helperCount = 0;
    double helperMiB = 0;
    // Walks the whole tree below this process. Children are queued before the name is checked, so
    // a helper started by some other process in between is still found.
    while (!pending.isEmpty()) {
        const qint64 pid = pending.takeFirst();
        pending << childrenOf(pid);
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        // The kernel cuts comm to 15 characters, hence the shortened name; the prefix test also
        // passes over the line feed at its end.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QtWebEngineProc")) {
            ++helperCount;
            helperMiB += residentMiB(pid);
        }
    }
    return {{"rssMiB", qRound(residentMiB(self) * 10) / 10.0},
            {"helpers", helperCount},
            {"helpersRssMiB", qRound(helperMiB * 10) / 10.0}};
}

double total(const QJsonObject &s)
{
    return s.value("rssMiB").toDouble() + s.value("helpersRssMiB").toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            KTStartupEnvironment::mergedSwitches(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"),
                                                 KTVideoCallManager::chromiumFlags().toUtf8()));
    // Qt needs this attribute set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    KTTestStandIn standIn;
    if (!standIn.start({QStringLiteral("realtime"), QStringLiteral("video")})) {
        fprintf(stderr, "stand-in: %s\n", qPrintable(standIn.lastError()));
        return 1;
    }
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
    KTSettings::setValue(QStringLiteral("KTVideoStunServer"), QStringLiteral("stun:127.0.0.1:9"));

    KTVideoCallManager *manager = KTVideoCallManager::instance();
    // wait() runs the event loop and counts only signals that arrive while it runs.
    QSignalSpy online(manager, &KTVideoCallManager::didGoOnline);
    manager->connectWithAPIKey(QStringLiteral("video-key-ann"));
    if (!online.wait(20000)) {
        fprintf(stderr, "signaling did not register\n");
        return 1;
    }
    // Lets work left over from signing in settle, so that it falls into the baseline and not into
    // the hub's cost.
    QTest::qWait(1500);
    const QJsonObject base = sample();

    auto *screen = new KTVideoViewController;
    screen->resize(900, 600);
    screen->show();
    (void)QTest::qWaitForWindowExposed(screen);
    QTest::qWait(1500);
    const QJsonObject hub = sample();

    QString room;
    // The callback ignores its error: a failure that leaves the name empty shows up below as the
    // timeout. It writes to a local, which has to outlive the wait.
    KTVideoSignalingManager::instance()->createRoomForHandles(
        {QStringLiteral("cy")}, nullptr, [&room](const QString &r, const KTVideoSignalingError &) { room = r; });
    QSignalSpy joined(manager, &KTVideoCallManager::didJoinRoom);
    if (!QTest::qWaitFor([&room] { return !room.isEmpty(); }, 10000)) {
        fprintf(stderr, "no room\n");
        return 1;
    }
    manager->joinRoom(room);
    if (!joined.wait(60000)) {
        fprintf(stderr, "the join did not finish\n");
        return 1;
    }
    QTest::qWait(3000);
    const QJsonObject call = sample();

    // With totals of 100, 104 and 300 MiB the hub costs 4 and the join 196, and 4 is under 19.6.
    const double hubCost = total(hub) - total(base);
    const double joinCost = total(call) - total(hub);
    // This is the absolute count, so a helper already running at the baseline fails it too.
    const bool noHelperBeforeJoin = hub.value("helpers").toInt() == 0;
    const bool hubUnderTenth = hubCost < joinCost / 10.0;
    const QJsonObject result{{"signedIn", base},
                             {"hub", hub},
                             {"firstJoin", call},
                             {"hubCostMiB", qRound(hubCost * 10) / 10.0},
                             {"joinCostMiB", qRound(joinCost * 10) / 10.0},
                             {"noHelperBeforeJoin", noHelperBeforeJoin},
                             {"hubUnderTenthOfJoin", hubUnderTenth}};
    printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    fflush(stdout);
    manager->shutdown();
    delete screen;
    // Exit code 1 is kept for runs that broke off before there was anything to compare.
    return noHelperBeforeJoin && hubUnderTenth ? 0 : 2;
}
