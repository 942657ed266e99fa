// The video engine's cost: memory, threads and Chromium helpers with the call manager made and
// signaling registered (idle), the first use of the engine page, and whether the page shows call
// video. One configuration per run, so that start-up settings (the shared OpenGL context,
// QT_XCB_GL_INTEGRATION) can be compared: see gl-cost.sh, which runs them all under Xvfb.
//
//   bench_video [--no-share-gl] [--engine] [--video <screenshot.png>] [--call] [--mesh] [--show [--show-size WxH]] [--glibc-default]
//
// The C library's allocator is set up as the program's start-up sets it, in this process and the
// web engine's (KTStartupEnvironment::fixLargeBlockThreshold); --glibc-default: glibc's own.
// --call: a two-party call with another person, a kt-video-peer process of its own
// (tests/video/VideoPeerProcess.h), both sending Chromium's fake camera: joinRoom to local media,
// to the join's answer, to ICE "connected" and to the first decoded remote frame, median of 5; then CPU and memory over 30 s of
// call, for this program and its Chromium helpers alone, and for the other person's process apart.
// --mesh: the same 30 s with two other people, each a process (a three-person mesh).
// --show: the call's page on screen (1280 × 720, both tiles) while its cost is measured; --show-size
// another size (the video window opens at 900 × 600).
//
// Every wait runs the event loop as the program does (BenchEventLoop.h): the engine's browser side
// works on this thread, and QTest's waits, which sleep between passes, made a call's set-up look
// two seconds slower than it is.
//
// Prints one JSON line. Run from the build folder with KT_SOURCE_DIR=<repo> (the stand-in).

#include "BenchEventLoop.h"
#include "KTSettings.h"
#include "KTStartupEnvironment.h"
#include "KTTestStandIn.h"
#include "KTVideoCallManager.h"
#include "KTVideoEnginePage.h"
#include "KTVideoSignalingManager.h"
#include "VideoFarEnd.h"
#include "VideoPeerProcess.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <unistd.h>
#include <cstdio>

namespace {

std::atomic<bool> pageReady{false};
QtMessageHandler previousHandler = nullptr;
// Set-up steps seen in the log, by the call's timer.
QElapsedTimer *setupTimer = nullptr;
qint64 offerSentAt = 0;

void watchLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message == QLatin1String("[KTVideoCallManager] engine page ready"))
        pageReady = true;
    if (setupTimer && message.startsWith(QLatin1String("[KTVideoEngine] sent offer to")))
        offerSentAt = setupTimer->elapsed();
    // KT_BENCH_LOG=1: every line, with the time since the set-up's start, to see where it goes.
    static const bool all = qEnvironmentVariableIntValue("KT_BENCH_LOG") == 1;
    if (all && setupTimer && setupTimer->isValid())
        fprintf(stderr, "%6lld %s\n", static_cast<long long>(setupTimer->elapsed()), qPrintable(message));
    else if (type != QtInfoMsg && type != QtDebugMsg)
        previousHandler(type, context, message);
}

QString statusField(qint64 pid, const char *field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return QString::fromLatin1(line.mid(qstrlen(field))).trimmed();
    }
    return {};
}

double rssMiB(qint64 pid)
{
    return statusField(pid, "VmRSS:").section(' ', 0, 0).toDouble() / 1024.0;
}

int threads(qint64 pid)
{
    return statusField(pid, "Threads:").toInt();
}

// The other people's processes: not ours, nor are their Chromium helpers.
QList<qint64> othersPids;

// Descendants of `pid` that are Chromium helpers (QtWebEngineProcess), leaving out other people's.
QList<qint64> helpers(qint64 pid)
{
    QList<qint64> out;
    QList<qint64> parents{pid};
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    while (!parents.isEmpty()) {
        const qint64 parent = parents.takeFirst();
        for (const QString &entry : entries) {
            bool numeric = false;
            const qint64 child = entry.toLongLong(&numeric);
            if (!numeric || statusField(child, "PPid:").toLongLong() != parent || othersPids.contains(child))
                continue;
            parents.append(child);
            if (statusField(child, "Name:").startsWith(QLatin1String("QtWebEngineProc")))
                out.append(child);
        }
    }
    return out;
}

QJsonObject measure(qint64 self = QCoreApplication::applicationPid())
{
    double helperRss = 0;
    const QList<qint64> chromium = helpers(self);
    for (qint64 pid : chromium)
        helperRss += rssMiB(pid);
    return {{"rssMiB", qRound(rssMiB(self) * 10) / 10.0},
            {"threads", threads(self)},
            {"helpers", int(chromium.size())},
            {"helpersRssMiB", qRound(helperRss * 10) / 10.0}};
}

// CPU time (user + system) of the process and its Chromium helpers, in seconds.
double cpuSeconds(qint64 self = QCoreApplication::applicationPid())
{
    QList<qint64> pids = helpers(self);
    pids.prepend(self);
    double ticks = 0;
    for (qint64 pid : pids) {
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = file.readAll();
        // Fields after the command name (which may hold blanks): state is field 3, utime 14, stime 15.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            ticks += fields.at(11).toDouble() + fields.at(12).toDouble();
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The helper's kind from its command line: "gpu-process", "renderer", a utility's service, or "main".
QString processKind(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString kind = QStringLiteral("main");
    for (const QByteArray &arg : file.readAll().split('\0')) {
        if (arg.startsWith("--type="))
            kind = QString::fromLatin1(arg.mid(7));
        else if (arg.startsWith("--utility-sub-type="))
            kind = QString::fromLatin1(arg.mid(19)).section('.', 0, 0);
    }
    return kind;
}

// CPU ticks per process kind and thread name ("renderer/VideoEncoder"), for this program and its
// helpers: where a call's CPU goes.
QHash<QString, double> threadTicks()
{
    QList<qint64> pids = helpers(QCoreApplication::applicationPid());
    pids.prepend(QCoreApplication::applicationPid());
    QHash<QString, double> out;
    for (qint64 pid : pids) {
        const QString kind = processKind(pid);
        const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString &tid : QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile file(taskDir + '/' + tid + QStringLiteral("/stat"));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray stat = file.readAll();
            const int open = stat.indexOf('('), close = stat.lastIndexOf(')');
            // Numbered pools ("ThreadPoolForeg", "VideoEncoder1") count as one.
            QString name = QString::fromLatin1(stat.mid(open + 1, close - open - 1));
            while (!name.isEmpty() && name.back().isDigit())
                name.chop(1);
            const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
            if (fields.size() > 12)
                out[kind + '/' + name] += fields.at(11).toDouble() + fields.at(12).toDouble();
        }
    }
    return out;
}

QImage grabScreen(const QString &path)
{
    QProcess grab;
    grab.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    grab.waitForFinished(30000);
    return QImage(path);
}

// The share of the view's area that is not black: the fake camera's picture is bright.
double litShare(const QImage &image, const QRect &area)
{
    const QRect r = area.intersected(image.rect());
    if (r.isEmpty())
        return 0;
    qint64 lit = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2) {
        for (int x = r.left(); x <= r.right(); x += 2)
            lit += qGray(image.pixel(x, y)) > 40 ? 1 : 0;
    }
    return double(lit) / (double((r.width() + 1) / 2) * double((r.height() + 1) / 2));
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// CPU and memory over 30 s of call: this program with its helpers, and each other person's process.
void measureRunningCall(QJsonObject &result, const QString &prefix, const QList<VideoPeerProcess *> &others)
{
    QList<double> before{cpuSeconds()};
    for (VideoPeerProcess *other : others)
        before << cpuSeconds(other->pid());
    const QHash<QString, double> threadsBefore = threadTicks();
    QElapsedTimer timer;
    timer.start();
    KTBench::sleepFor(30000);
    const double elapsedMs = double(timer.elapsed());
    const auto percent = [elapsedMs](double seconds) { return qRound(seconds * 1000.0 / elapsedMs * 1000) / 10.0; };
    result.insert(prefix + "CpuPercent", percent(cpuSeconds() - before.at(0)));
    // The threads that took 1 % or more, busiest first.
    const QHash<QString, double> threadsAfter = threadTicks();
    QList<std::pair<double, QString>> busy;
    for (auto it = threadsAfter.cbegin(); it != threadsAfter.cend(); ++it) {
        const double share = percent((it.value() - threadsBefore.value(it.key())) / double(sysconf(_SC_CLK_TCK)));
        if (share >= 1.0)
            busy.append({share, it.key()});
    }
    std::sort(busy.begin(), busy.end(), std::greater<>());
    QJsonArray busiest;
    for (const auto &[share, name] : busy)
        busiest.append(QString::number(share) + ' ' + name);
    result.insert(prefix + "Threads", busiest);
    result.insert(prefix, measure());
    QJsonArray people;
    for (qsizetype i = 0; i < others.size(); ++i) {
        QJsonObject person = measure(others.at(i)->pid());
        person.insert("cpuPercent", percent(cpuSeconds(others.at(i)->pid()) - before.at(i + 1)));
        people.append(person);
    }
    result.insert(prefix + "Others", people);
}

bool stopped(int line)
{
    fprintf(stderr, "the call measurement stopped at line %d\n", line);
    return false;
}

// Two-party set-up times and the cost of a running call (see --call above).
bool measureCall(KTVideoCallManager *manager, QJsonObject &result, bool mesh, bool show, QSize showSize)
{
    KTSettings::setValue(QStringLiteral("KTVideoStunServer"), QStringLiteral("stun:127.0.0.1:9"));
    KTVideoCallManager::Private *d = KTVideoCallManagerTestAccess::d(manager);
    // The page again, with the statistics query.
    d->engineProfile->scripts()->insert(frameHook());
    d->pageReady = false;
    d->enginePage->load(QUrl(QStringLiteral("qrc:/web/video/engine.html")));
    if (!KTBench::waitUntil([d] { return d->pageReady; }, 60000))
        return stopped(__LINE__);
    QWebEnginePage *page = d->enginePage;
    // Both sides send camera video, as people in a call do.
    useFakeCamera(page);
    VideoPeerProcess bob(QStringLiteral("video-key-bob"), {}, true);
    if (!bob.start()) {
        fprintf(stderr, "the other person's process did not start\n");
        return false;
    }
    othersPids << bob.pid();
    KTVideoSignalingManager *signaling = KTVideoSignalingManager::instance();
    const auto newRoom = [signaling] {
        QString room;
        signaling->createRoomForHandles({QStringLiteral("cy")}, nullptr,
                                        [&room](const QString &r, const KTVideoSignalingError &) { room = r; });
        (void)KTBench::waitUntil([&room] { return !room.isEmpty(); }, 10000);
        return room;
    };
    QList<double> mediaMs, joinedMs, offerMs, answerMs, iceMs, frameMs;
    qint64 localAt = 0, joinedAt = 0, answerAt = 0;
    QElapsedTimer timer;
    setupTimer = &timer;
    // The set-up watch's connections, gone with it (the manager's own stay).
    auto *watch = new QObject;
    QObject::connect(manager, &KTVideoCallManager::didStartLocalVideo, watch, [&] { localAt = timer.elapsed(); });
    QObject::connect(manager, &KTVideoCallManager::didJoinRoom, watch, [&] { joinedAt = timer.elapsed(); });
    QObject::connect(signaling, &KTVideoSignalingManager::didReceiveSignal, watch, [&](const QString &, const QVariantMap &data) {
        if (data.value(QStringLiteral("type")) == QLatin1String("answer"))
            answerAt = timer.elapsed();
    });
    for (int round = 0; round < 5; ++round) {
        const QString room = newRoom();
        if (room.isEmpty() || !bob.join(room))
            return stopped(__LINE__);
        timer.start();
        manager->joinRoom(room);
        const auto connected = [&] {
            const QString ice = d->peers.value(bob.selfId).iceState;
            return ice == QLatin1String("connected") || ice == QLatin1String("completed");
        };
        if (!KTBench::waitUntil(connected, 30000))
            return stopped(__LINE__);
        iceMs << double(timer.elapsed());
        mediaMs << double(localAt);
        joinedMs << double(joinedAt);
        offerMs << double(offerSentAt);
        answerMs << double(answerAt);
        if (!KTBench::waitUntil([&] { return inboundMedia(page, bob.selfId).section(' ', 0, 0).toInt() > 0; }, 30000))
            return stopped(__LINE__);
        frameMs << double(timer.elapsed());
        if (round == 4)
            break; // the last call stays up for the cost below
        manager->leaveRoom();
        bob.leave();
        if (bob.next(QStringLiteral("didLeaveRoom")).isEmpty())
            return stopped(__LINE__);
        KTBench::sleepFor(1000);
    }
    delete watch;
    setupTimer = nullptr;
    result.insert("setupLocalMediaMsMedian", median(mediaMs));
    // Of that, the page's own opening of each device, measured alone while the call runs.
    const auto openMs = [page](const QString &constraints) {
        evaluate(page, QStringLiteral("window.__open = -1; (function () { const t = performance.now();"
                                      " navigator.mediaDevices.getUserMedia(%1).then((s) => {"
                                      " window.__open = Math.round(performance.now() - t);"
                                      " s.getTracks().forEach((k) => k.stop()); }); })(); true")
                           .arg(constraints));
        int ms = -1;
        (void)KTBench::waitUntil([&] { return (ms = evaluate(page, QStringLiteral("window.__open")).toInt()) >= 0; }, 10000);
        return ms;
    };
    result.insert("openMicrophoneMs", openMs(QStringLiteral("{audio: {echoCancellation: true, noiseSuppression: true, autoGainControl: true}}")));
    result.insert("openCameraMs", openMs(QStringLiteral("{video: {width: {ideal: 1280}, height: {ideal: 720}}}")));
    result.insert("setupJoinedMsMedian", median(joinedMs));
    result.insert("setupOfferSentMsMedian", median(offerMs));
    result.insert("setupAnswerMsMedian", median(answerMs));
    result.insert("setupIceMsMedian", median(iceMs));
    result.insert("setupFirstFrameMsMedian", median(frameMs));
    QJsonArray frames;
    for (double ms : frameMs)
        frames.append(ms);
    result.insert("setupFirstFrameMs", frames);
    if (show) {
        // On screen as the video screen shows a call: both tiles on the stage.
        auto *view = qobject_cast<QWebEngineView *>(manager->engineView());
        view->setGeometry(QRect(QPoint(0, 0), showSize));
        result.insert("showSize", QStringLiteral("%1x%2").arg(showSize.width()).arg(showSize.height()));
        view->show();
        manager->upsertTile(QStringLiteral("__local__"), {{"name", "Ann Lee"}, {"isLocal", true}, {"connected", true}});
        manager->upsertTile(bob.selfId, {{"name", "Bob Stone"}, {"connected", true}});
        KTBench::sleepFor(2000);
    }
    measureRunningCall(result, QStringLiteral("call"), {&bob});
    result.insert("callMedia", inboundMedia(page, bob.selfId));
    result.insert("callCamera", QJsonObject::fromVariantMap(cameraLane(page, bob.selfId)));
    manager->leaveRoom();
    bob.leave();
    if (!mesh)
        return true;

    // Three people: Bob and Cy inside first, then this program.
    VideoPeerProcess cy(QStringLiteral("video-key-cy"), {}, true);
    if (!cy.start())
        return stopped(__LINE__);
    othersPids << cy.pid();
    (void)bob.next(QStringLiteral("didLeaveRoom"));
    const QString room = newRoom();
    if (room.isEmpty() || !bob.join(room) || !cy.join(room))
        return stopped(__LINE__);
    manager->joinRoom(room);
    if (!KTBench::waitUntil([&] {
            return inboundMedia(page, bob.selfId).section(' ', 0, 0).toInt() > 0
                && inboundMedia(page, cy.selfId).section(' ', 0, 0).toInt() > 0;
        }, 60000)) {
        fprintf(stderr, "inbound media: %s / %s; ICE %s / %s; in room %d with %d\n", qPrintable(inboundMedia(page, bob.selfId)),
                qPrintable(inboundMedia(page, cy.selfId)), qPrintable(d->peers.value(bob.selfId).iceState),
                qPrintable(d->peers.value(cy.selfId).iceState), int(manager->isInRoom()), int(manager->peerCount()));
        return stopped(__LINE__);
    }
    measureRunningCall(result, QStringLiteral("mesh"), {&bob, &cy});
    result.insert("meshMedia", inboundMedia(page, bob.selfId) + QStringLiteral(" / ") + inboundMedia(page, cy.selfId));
    result.insert("meshCamera", QJsonArray{QJsonObject::fromVariantMap(cameraLane(page, bob.selfId)),
                                           QJsonObject::fromVariantMap(cameraLane(page, cy.selfId))});
    manager->leaveRoom();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const bool shareGl = !args.contains(QStringLiteral("--no-share-gl"));
    const qsizetype videoAt = args.indexOf(QStringLiteral("--video"));
    const QString screenshot = videoAt >= 0 && videoAt + 1 < args.size() ? args.at(videoAt + 1) : QString();
    const bool mesh = args.contains(QStringLiteral("--mesh"));
    const bool call = args.contains(QStringLiteral("--call")) || mesh;
    const bool engine = args.contains(QStringLiteral("--engine")) || !screenshot.isEmpty() || call;

    // As the program starts, plus the fake camera for the video check.
    QByteArray flags = KTStartupEnvironment::mergedSwitches(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"),
                                                            KTVideoCallManager::chromiumFlags().toUtf8());
    if (!screenshot.isEmpty() || call)
        flags += " --use-fake-device-for-media-stream";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    const bool glibcDefault = args.contains(QStringLiteral("--glibc-default"));
    if (!glibcDefault)
        KTStartupEnvironment::fixLargeBlockThreshold();
    if (shareGl)
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    previousHandler = qInstallMessageHandler(watchLog);

    QJsonObject result{{"shareGl", shareGl}, {"glibcDefault", glibcDefault},
                       {"xcbGl", qEnvironmentVariable("QT_XCB_GL_INTEGRATION", QStringLiteral("default"))},
                       {"platform", QGuiApplication::platformName()}};

    KTTestStandIn standIn;
    if (!standIn.start({QStringLiteral("realtime"), QStringLiteral("video")})) {
        fprintf(stderr, "stand-in: %s\n", qPrintable(standIn.lastError()));
        return 1;
    }
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
    VideoPeerProcess::trustedCa = standIn.certificates().caPath();

    KTVideoCallManager *manager = KTVideoCallManager::instance();
    QSignalSpy online(manager, &KTVideoCallManager::didGoOnline);
    manager->connectWithAPIKey(QStringLiteral("video-key-ann"));
    if (!online.wait(20000)) {
        fprintf(stderr, "signaling did not register\n");
        return 1;
    }
    KTBench::sleepFor(2000);
    result.insert("idle", measure());

    if (engine) {
        QElapsedTimer timer;
        timer.start();
        auto *view = qobject_cast<QWebEngineView *>(manager->engineView());
        if (!KTBench::waitUntil([] { return pageReady.load(); }, 60000)) {
            fprintf(stderr, "the engine page never became ready\n");
            return 1;
        }
        result.insert("readyMs", timer.elapsed());
        // Whether pages get WebGL in this configuration (background effects run on the CPU).
        QVariant webgl;
        view->page()->runJavaScript(QStringLiteral("!!document.createElement('canvas').getContext('webgl')"),
                                    [&webgl](const QVariant &v) { webgl = v; });
        (void)KTBench::waitUntil([&webgl] { return webgl.isValid(); }, 10000);
        result.insert("webgl", webgl.toBool());
        KTBench::sleepFor(2000);
        result.insert("engine", measure());

        if (!screenshot.isEmpty()) {
            view->setWindowTitle(QStringLiteral("Keltrano Video"));
            view->setGeometry(40, 40, 640, 360);
            view->show();
            // A local camera tile as the call will show one: the fake device's moving picture.
            view->page()->runJavaScript(QStringLiteral(R"JS(
                navigator.mediaDevices.getUserMedia({ video: true }).then((stream) => {
                  const video = document.createElement('video');
                  video.autoplay = true; video.muted = true; video.playsInline = true;
                  video.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%;object-fit:cover';
                  video.srcObject = stream;
                  document.getElementById('stage').appendChild(video);
                });)JS"));
            KTBench::sleepFor(3000);
            // CPU of showing the video, then two pictures of the screen a second apart: the
            // fake camera's pie turns, so a live picture differs.
            const double cpuBefore = cpuSeconds();
            QElapsedTimer cpuTimer;
            cpuTimer.start();
            KTBench::sleepFor(5000);
            result.insert("videoCpuPercent", qRound((cpuSeconds() - cpuBefore) * 1000.0 / double(cpuTimer.elapsed()) * 1000) / 10.0);
            const QImage first = grabScreen(screenshot + QStringLiteral(".first.png"));
            KTBench::sleepFor(1000);
            const QImage image = grabScreen(screenshot);
            const QRect area(view->mapToGlobal(QPoint(0, 0)), view->size());
            result.insert("videoLitShare", qRound(litShare(image, area) * 1000) / 1000.0);
            result.insert("videoMoving", first.copy(area) != image.copy(area));
            QFile::remove(screenshot + QStringLiteral(".first.png"));
            result.insert("video", measure());
        }
    }
    // The other people's HOMEs.
    QTemporaryDir peersDir;
    qputenv("KT_TEST_TMP", peersDir.path().toUtf8());
    QSize showSize(1280, 720);
    if (const qsizetype at = args.indexOf(QStringLiteral("--show-size")); at >= 0 && at + 1 < args.size()) {
        const QStringList wh = args.at(at + 1).split(QLatin1Char('x'));
        showSize = wh.size() == 2 ? QSize(wh.at(0).toInt(), wh.at(1).toInt()) : QSize();
        if (showSize.width() < 64 || showSize.height() < 64) {
            fprintf(stderr, "--show-size is WxH, e.g. 900x600\n");
            return 1;
        }
    }
    if (call && !measureCall(manager, result, mesh, args.contains(QStringLiteral("--show")), showSize))
        return 1;
    printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    fflush(stdout);
    KTVideoSignalingManager::instance()->disconnectAndReset();
    return 0;
}
