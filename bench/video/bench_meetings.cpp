// What the video page's renderer and this (the program's) process keep of meetings that ended:
// the renderer's resident memory (RSS) and proportional share (PSS), this process's RSS, anonymous
// memory, heap in use and open descriptors ("main"), after 1, 10 and 50 meetings joined and left,
// each with another person (a kt-video-peer process sending Chromium's fake camera), media flowing
// both ways, the stage showing both people's tiles as the video screen shows them, then left as
// the screen leaves (tiles cleared, call left). Each figure is read once the page is idle again
// after the last meeting of its count, and once more after a pause with nothing running.
//
//   bench_meetings [--counts 1,10,50] [--camera] [--share] [--show] [--maps] [--glibc-default] [--settle <ms>] [--later <ms>]
//
// --share: in each meeting the whole screen (an X server of the bench's own, 1600 × 1000) is
// shared once media flows, and the meeting is left while the other person still decodes it.
//
// The program's start-up allocator setting is given to this process and the web engine's
// (KTStartupEnvironment::fixLargeBlockThreshold); --glibc-default: glibc's own, moving threshold.
//
// --show: the page is on screen (900 × 600) during each meeting and hidden between them, as the
// video screen shows it; without it the page is never shown (as in the tests).
// --camera: this side sends Chromium's fake camera too (without it, its camera lane carries the
// page's idle black track, as when the user joins without a camera).
// --maps: each reading also says where the resident memory lies, by kind of mapping (anonymous
// rw, the main heap, shared memory, code…), to tell the heap's growth from pages of code touched.
// --settle: the idle time before each reading (3000 ms); --later: the pause before the last
// reading (30000 ms).
//
// Prints one JSON line. Run from the build folder with KT_SOURCE_DIR=<repo> (the stand-in), e.g.
//   tests/support/run-test build/bench/video/bench_meetings

#include "BenchEventLoop.h"
#include "KTSettings.h"
#include "KTStartupEnvironment.h"
#include "KTTestStandIn.h"
#include "KTTestTray.h"
#include "KTVideoCallManager.h"
#include "KTVideoEnginePage.h"
#include "KTVideoScreenCapturer.h"
#include "KTVideoSignalingManager.h"
#include "VideoFarEnd.h"
#include "VideoPeerProcess.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>
#include <malloc.h>

namespace {

QtMessageHandler previousHandler = nullptr;

void quietLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtInfoMsg && type != QtDebugMsg)
        previousHandler(type, context, message);
}

// A field of /proc/<pid>/<file> in kB ("VmRSS:", "Pss:"), as MiB.
double procMiB(qint64 pid, const char *file, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Resident MiB by kind of mapping: "[anon] rw-p", "[heap] rw-p", "/dev/shm rw-s", "code" (every
// executable file mapping)…, the larger ones only.
QJsonObject residentByMapping(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QHash<QString, double> kB;
    QString kind;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.at(0).contains('-') && !line.endsWith(':')
            && !fields.at(0).endsWith(':')) {
            const QByteArray perms = fields.value(1);
            QString name = fields.size() >= 6 ? QString::fromUtf8(fields.at(5)) : QStringLiteral("[anon]");
            if (name.startsWith(QLatin1String("/dev/shm")) || name.startsWith(QLatin1String("/memfd:")))
                name = QStringLiteral("shared memory");
            else if (perms.contains('x'))
                name = QStringLiteral("code");
            else if (name.startsWith(QLatin1Char('/')))
                name = QStringLiteral("files");
            kind = name + QLatin1Char(' ') + QString::fromLatin1(perms);
        } else if (line.startsWith("Rss:")) {
            kB[kind] += fields.value(1).toDouble();
        }
    }
    QJsonObject out;
    for (auto it = kB.cbegin(); it != kB.cend(); ++it) {
        if (it.value() >= 512)
            out.insert(it.key(), qRound(it.value() / 1024.0 * 10) / 10.0);
    }
    return out;
}

bool withMaps = false;

double tenths(double value)
{
    return qRound(value * 10) / 10.0;
}

QJsonObject reading(qint64 renderer)
{
    QJsonObject r{{"rssMiB", tenths(procMiB(renderer, "status", "VmRSS:"))},
                  {"pssMiB", tenths(procMiB(renderer, "smaps_rollup", "Pss:"))},
                  {"threads", int(QDir(QStringLiteral("/proc/%1/task").arg(renderer)).count()) - 2}};
    if (withMaps)
        r.insert("maps", residentByMapping(renderer));
    const qint64 self = QCoreApplication::applicationPid();
    r.insert("main", QJsonObject{{"rssMiB", tenths(procMiB(self, "status", "VmRSS:"))},
                                 {"anonMiB", tenths(procMiB(self, "status", "RssAnon:"))},
                                 {"heapInUseMiB", tenths(double(mallinfo2().uordblks + mallinfo2().hblkhd) / 1048576.0)},
                                 {"fds", int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size())}});
    return r;
}

bool stopped(int line)
{
    fprintf(stderr, "the run stopped at line %d\n", line);
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const auto option = [&args](const char *name, const QString &fallback) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    QList<int> counts;
    for (const QString &n : option("--counts", QStringLiteral("1,10,50")).split(QLatin1Char(',')))
        counts << n.toInt();
    const bool camera = args.contains(QStringLiteral("--camera"));
    const bool share = args.contains(QStringLiteral("--share"));
    const bool show = args.contains(QStringLiteral("--show"));
    withMaps = args.contains(QStringLiteral("--maps"));
    const bool glibcDefault = args.contains(QStringLiteral("--glibc-default"));
    const int settleMs = option("--settle", QStringLiteral("3000")).toInt();
    const int laterMs = option("--later", QStringLiteral("30000")).toInt();

    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            KTStartupEnvironment::mergedSwitches(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"),
                                                 KTVideoCallManager::chromiumFlags().toUtf8())
                + " --use-fake-device-for-media-stream");
    if (!glibcDefault)
        KTStartupEnvironment::fixLargeBlockThreshold();
    KTTestXvfb xvfb;
    if (share && !xvfb.start(QSize(1600, 1000))) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    QApplication app(argc, argv);
    previousHandler = qInstallMessageHandler(quietLog);

    KTTestStandIn standIn;
    if (!standIn.start({QStringLiteral("realtime"), QStringLiteral("video")})) {
        fprintf(stderr, "stand-in: %s\n", qPrintable(standIn.lastError()));
        return 1;
    }
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
    VideoPeerProcess::trustedCa = standIn.certificates().caPath();
    // No network here: a STUN server on loopback that never answers.
    KTSettings::setValue(QStringLiteral("KTVideoStunServer"), QStringLiteral("stun:127.0.0.1:9"));

    KTVideoCallManager *manager = KTVideoCallManager::instance();
    KTVideoCallManager::Private *d = KTVideoCallManagerTestAccess::d(manager);
    KTVideoSignalingManager *signaling = KTVideoSignalingManager::instance();
    QSignalSpy online(manager, &KTVideoCallManager::didGoOnline);
    manager->connectWithAPIKey(QStringLiteral("video-key-ann"));
    if (!online.wait(20000)) {
        fprintf(stderr, "signaling did not register\n");
        return 1;
    }
    if (!manager->engineView() || !KTBench::waitUntil([d] { return d->pageReady; }, 60000)) {
        fprintf(stderr, "the engine page never became ready\n");
        return 1;
    }
    if (camera) {
        // The page again, with the hook the fake camera's choice goes through.
        d->engineProfile->scripts()->insert(frameHook());
        d->pageReady = false;
        d->enginePage->load(QUrl(QStringLiteral("qrc:/web/video/engine.html")));
        if (!KTBench::waitUntil([d] { return d->pageReady; }, 60000))
            return 1;
        useFakeCamera(d->enginePage);
    }
    const qint64 renderer = d->enginePage->renderProcessPid();

    // The other person's HOME.
    QTemporaryDir peersDir;
    qputenv("KT_TEST_TMP", peersDir.path().toUtf8());
    VideoPeerProcess bob(QStringLiteral("video-key-bob"), {}, true);
    if (!bob.start()) {
        fprintf(stderr, "the other person's process did not start\n");
        return 1;
    }

    const auto newRoom = [signaling] {
        auto room = std::make_shared<QString>();
        signaling->createRoomForHandles({QStringLiteral("cy")}, nullptr,
                                        [room](const QString &r, const KTVideoSignalingError &) { *room = r; });
        (void)KTBench::waitUntil([room] { return !room->isEmpty(); }, 10000);
        return *room;
    };
    // One meeting: Bob is inside, this side joins, both see and hear each other, then this side
    // leaves as the video screen does and Bob leaves too.
    const auto meeting = [&]() -> bool {
        const QString room = newRoom();
        if (room.isEmpty() || !bob.join(room))
            return stopped(__LINE__);
        if (show) {
            manager->engineView()->setGeometry(0, 0, 900, 600);
            manager->engineView()->show();
        }
        manager->joinRoom(room);
        if (!KTBench::waitUntil([&] { return manager->isInRoom() && d->peers.contains(bob.selfId); }, 30000))
            return stopped(__LINE__);
        manager->upsertTile(QStringLiteral("__local__"), {{"name", "Ann Lee"}, {"connected", true}, {"videoActive", camera}});
        manager->upsertTile(bob.selfId, {{"name", "Bob Stone"}});
        const auto connected = [&] {
            const QString ice = d->peers.value(bob.selfId).iceState;
            return ice == QLatin1String("connected") || ice == QLatin1String("completed");
        };
        if (!KTBench::waitUntil(connected, 30000))
            return stopped(__LINE__);
        manager->upsertTile(bob.selfId, {{"name", "Bob Stone"}, {"connected", true}});
        // Media both ways: Bob decodes this side's video lanes.
        const QString self = KTVideoSignalingTestAccess::d(signaling)->selfId;
        const auto framesDecoded = [&] { return bob.media(self).section(' ', 0, 0).toInt(); };
        if (!KTBench::waitUntil([&] { return framesDecoded() > 0; }, 30000))
            return stopped(__LINE__);
        if (share) {
            // As the user shares: Share, the whole screen confirmed; Bob decodes it for a while.
            QSignalSpy changed(manager, &KTVideoCallManager::screenShareChanged);
            manager->startScreenShare();
            if (!KTBench::waitUntil([d] { return d->screenCapturer->pickerDialog() != nullptr; }, 15000))
                return stopped(__LINE__);
            d->screenCapturer->pickerDialog()->accept();
            if (!KTBench::waitUntil([&] { return !changed.isEmpty(); }, 15000) || !changed.last().at(0).toBool())
                return stopped(__LINE__);
            const int frames = framesDecoded();
            if (!KTBench::waitUntil([&] { return framesDecoded() > frames + 30; }, 30000))
                return stopped(__LINE__);
        }
        // As the video screen leaves: the call first, then its tiles, then the hub in its place.
        manager->leaveRoom();
        manager->clearTiles();
        if (show)
            manager->engineView()->hide();
        bob.leave();
        if (bob.next(QStringLiteral("didLeaveRoom")).isEmpty())
            return stopped(__LINE__);
        // What this process noted of Bob's lines is the bench's, not the program's.
        bob.events.clear();
        bob.signalLog.clear();
        bob.logLines.clear();
        return true;
    };

    QJsonObject result{{"camera", camera}, {"share", share}, {"show", show}, {"glibcDefault", glibcDefault}, {"platform", QGuiApplication::platformName()}};
    KTBench::sleepFor(settleMs);
    result.insert("before", reading(renderer));
    QJsonArray after;
    int done = 0;
    double first = 0;
    for (int count : counts) {
        while (done < count) {
            if (!meeting())
                return 1;
            ++done;
        }
        KTBench::sleepFor(settleMs);
        QJsonObject r = reading(renderer);
        r.insert("meetings", done);
        if (after.isEmpty())
            first = r.value("rssMiB").toDouble();
        else
            r.insert("rssKiBPerMeetingSinceFirst",
                     qRound((r.value("rssMiB").toDouble() - first) * 1024.0 / (done - counts.first())));
        after.append(r);
        fprintf(stderr, "%s\n", QJsonDocument(r).toJson(QJsonDocument::Compact).constData());
    }
    result.insert("after", after);
    KTBench::sleepFor(laterMs);
    QJsonObject later = reading(renderer);
    later.insert("afterMs", laterMs);
    result.insert("later", later);
    if (renderer != d->enginePage->renderProcessPid())
        result.insert("rendererChanged", true);
    printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    fflush(stdout);
    signaling->disconnectAndReset();
    return 0;
}
