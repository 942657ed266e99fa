// Background effects with the real segmentation kit compiled into the program, in a call: the
// manager's engine page sends its camera (Chromium's fake one) to another person's page, which
// reads what arrives. Two runs of this executable (see CMakeLists.txt):
//   - "webgl": start-up as the program makes it when the user has chosen an effect (OpenGL kept),
//     with the test-only --ignore-gpu-blocklist from the environment, as Xvfb's software GL is
//     block-listed: the kit runs;
//   - "none": start-up as the program makes it by default (no OpenGL, so no WebGL): the kit cannot
//     start, which is said once, and the call goes on with the raw camera.
// The fake camera shows no person, so a picture or colour covers the whole frame.

#include "KTCallbackScope.h"
#include "KTJson.h"
#include "KTSettings.h"
#include "KTStartupEnvironment.h"
#include "KTTestTray.h"
#include "KTVideoCallManager.h"
#include "KTVideoEnginePage.h"
#include "KTVideoSignalingManager.h"
#include "RealtimeTestSupport.h"
#include "VideoFarEnd.h"
#include "VideoTestSupport.h"

#include <QApplication>
#include <QWebEngineView>

namespace {

bool webglRun = false;
QByteArray glIntegrationAtStart;

// What another person receives of Ann's camera: the mean colour of the picture, its detail (mean
// difference of neighbouring pixels' brightness, on the picture scaled down smoothly, so that a
// frame of another size reads alike), the detail of its top fifth alone, the share of its pixels
// within 48 of a given colour in each channel, the width of the frame and how many frames of her
// incoming camera stream were decoded so far.
// The fake camera's top fifth holds its clock line and corner marks, a background the kit never
// takes for a person. Below, a pie turns and grows, which the kit may keep sharp as a person and
// whose edge makes the whole picture's detail rise and fall as it turns: a blur is told by the top.
struct Seen {
    int r = -1, g = -1, b = -1;
    double detail = -1;
    double topDetail = -1;
    double share = 0;
    int width = 0;
    int frames = 0;
    bool valid() const { return r >= 0; }
    QString text() const
    {
        return QString("rgb(%1,%2,%3) detail %4 top %5 share %6, %7 wide, %8 frames")
            .arg(r)
            .arg(g)
            .arg(b)
            .arg(detail)
            .arg(topDetail)
            .arg(share)
            .arg(width)
            .arg(frames);
    }
};

Seen seenBy(QWebEnginePage *page, const QString &annId, const QColor &colour = Qt::black)
{
    const QString script = QString(R"JS(
        (function () {
          const p = __frame.peers.get(%1);
          if (!p || !p.cameraStream) return '';
          if (!window.__seen || window.__seen.srcObject !== p.cameraStream) {
            const v = document.createElement('video');
            v.muted = true; v.playsInline = true; v.srcObject = p.cameraStream;
            v.play().catch(function () {});
            window.__seen = v;
          }
          const video = window.__seen;
          if (video.readyState < 2 || !video.videoWidth) return '';
          const w = 160, h = 90, want = [%2, %3, %4];
          const c = document.createElement('canvas'); c.width = w; c.height = h;
          const g = c.getContext('2d');
          g.imageSmoothingEnabled = true;
          g.imageSmoothingQuality = 'high';
          g.drawImage(video, 0, 0, w, h);
          const px = g.getImageData(0, 0, w, h).data;
          let r = 0, gr = 0, b = 0, detail = 0, top = 0, close = 0;
          const lum = (i) => 0.299 * px[i] + 0.587 * px[i + 1] + 0.114 * px[i + 2];
          const topRows = h / 5;
          for (let y = 0; y < h; y++) {
            for (let x = 0; x < w; x++) {
              const i = (y * w + x) * 4;
              r += px[i]; gr += px[i + 1]; b += px[i + 2];
              if (x > 0) {
                const step = Math.abs(lum(i) - lum(i - 4));
                detail += step;
                if (y < topRows) top += step;
              }
              if (Math.abs(px[i] - want[0]) <= 48 && Math.abs(px[i + 1] - want[1]) <= 48 && Math.abs(px[i + 2] - want[2]) <= 48) close++;
            }
          }
          const n = w * h;
          const frames = video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality().totalVideoFrames : 0;
          return [Math.round(r / n), Math.round(gr / n), Math.round(b / n), detail / (h * (w - 1)),
                  top / (topRows * (w - 1)), close / n, video.videoWidth, frames].join(' ');
        })())JS")
                               .arg(QString::fromUtf8(KTJson::serialize(annId, false)))
                               .arg(colour.red())
                               .arg(colour.green())
                               .arg(colour.blue());
    const QStringList parts = evaluate(page, script).toString().split(' ');
    Seen seen;
    if (parts.size() == 8) {
        seen.r = parts.at(0).toInt();
        seen.g = parts.at(1).toInt();
        seen.b = parts.at(2).toInt();
        seen.detail = parts.at(3).toDouble();
        seen.topDetail = parts.at(4).toDouble();
        seen.share = parts.at(5).toDouble();
        seen.width = parts.at(6).toInt();
        seen.frames = parts.at(7).toInt();
    }
    return seen;
}

} // namespace

class tst_VideoEffects : public QObject
{
    Q_OBJECT
    LogCapture logs;
    VideoStandIn standIn;
    KTVideoCallManager *manager = nullptr;
    KTVideoCallManager::Private *d = nullptr;
    KTVideoSignalingManager *signaling = nullptr;

    QWebEnginePage *enginePage() { return qobject_cast<QWebEngineView *>(manager->engineView())->page(); }
    QString annId() { return KTVideoSignalingTestAccess::d(signaling)->selfId; }
    QString pageText(const QString &script) { return evaluate(enginePage(), script).toString(); }
    bool sendsRawCamera()
    {
        return pageText("String(!!__frame.state.rawVideoTrack && __frame.state.sendVideoTrack === __frame.state.rawVideoTrack)")
               == "true";
    }

    // Ann calls Bob; Bob's page shows her camera.
    bool callBob(FarEnd &bob)
    {
        KTCallbackScope scope;
        QString room;
        signaling->createRoomForHandles({"bob"}, nullptr, scope([&room](const QString &r, const KTVideoSignalingError &) { room = r; }));
        if (!QTest::qWaitFor([&room] { return !room.isEmpty(); }, 20000))
            return false;
        if (!bob.start() || !bob.join(room))
            return false;
        manager->joinRoom(room);
        if (!QTest::qWaitFor([&] { return manager->isInRoom(); }, 20000))
            return false;
        return QTest::qWaitFor([&] { return seenBy(bob.page(), annId()).valid(); }, 30000);
    }
    // Waits until what Bob sees (compared with `colour`) passes `test`; returns the last look.
    Seen waitForSeen(FarEnd &bob, const QColor &colour, const std::function<bool(const Seen &)> &test, int ms = 30000)
    {
        Seen seen;
        (void)QTest::qWaitFor(
            [&] {
                seen = seenBy(bob.page(), annId(), colour);
                return test(seen);
            },
            ms);
        return seen;
    }

private Q_SLOTS:
    void initTestCase()
    {
        logs.install();
        QVERIFY2(standIn.start({"realtime", "video"}), qPrintable(standIn.lastError()));
        qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
        qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
        KTSettings::setValue("KTVideoStunServer", "stun:127.0.0.1:9");
        manager = KTVideoCallManager::instance();
        d = KTVideoCallManagerTestAccess::d(manager);
        signaling = KTVideoSignalingManager::instance();
        QVERIFY(manager->engineView());
        d->engineProfile->scripts()->insert(frameHook());
        QTRY_VERIFY_WITH_TIMEOUT(d->pageReady, 30000);
        d->pageReady = false;
        d->enginePage->load(QUrl("qrc:/web/video/engine.html"));
        QTRY_VERIFY_WITH_TIMEOUT(d->pageReady, 30000);
        useFakeCamera(enginePage());
        QSignalSpy online(manager, &KTVideoCallManager::didGoOnline);
        manager->connectWithAPIKey("video-key-ann");
        QVERIFY(online.wait(15000));
    }
    void init() { logs.clear(); }
    void cleanup()
    {
        manager->setBackgroundMode(0);
        if (manager->isInRoom() || manager->isJoining())
            manager->leaveRoom();
        QTRY_VERIFY_WITH_TIMEOUT(!manager->isInRoom(), 10000);
    }
    void cleanupTestCase()
    {
        manager->shutdown();
        standIn.stop();
        QTest::qWait(200);
    }

    // Start-up keeps OpenGL exactly when an effect is the stored choice.
    void startUpFollowsTheStoredChoice()
    {
        QCOMPARE(glIntegrationAtStart, webglRun ? QByteArray() : QByteArray("none"));
        QVERIFY(d->backgroundEffectMap(0, QString()).value("segmentation").toBool()); // the kit is compiled in
    }

    void effectsReachTheCall()
    {
        if (!webglRun)
            QSKIP("needs WebGL (the run with OpenGL)");
        FarEnd bob("video-key-bob");
        QVERIFY(callBob(bob));
        QSignalSpy unavailable(manager, &KTVideoCallManager::backgroundEffectUnavailable);
        QVERIFY(sendsRawCamera());
        // The camera as Bob gets it once its stream has settled: the first frames come smaller and
        // softer, while the sender still finds the link's bandwidth.
        const Seen raw = waitForSeen(bob, Qt::black, [](const Seen &s) { return s.frames >= 30 && s.topDetail > 0; });
        QVERIFY2(raw.frames >= 30 && raw.topDetail > 0.3, qPrintable(raw.text()));
        const QColor rawColour(raw.r, raw.g, raw.b);

        // A colour behind nobody: the picture is that colour, once the kit is ready (the kit may
        // take bits of the moving test picture for a person: most of it, not all).
        const QColor colour(200, 40, 160);
        manager->setBackgroundColor(colour);
        manager->setBackgroundMode(2);
        QTRY_VERIFY_WITH_TIMEOUT(!logs.matching("person segmentation ready").isEmpty()
                                     || !logs.matching("segmentation failed to load").isEmpty(),
                                 60000);
        QVERIFY2(logs.matching("segmentation failed to load").isEmpty(),
                 qPrintable(logs.matching("segmentation failed").join('\n')));
        QVERIFY(!sendsRawCamera());
        Seen seen = waitForSeen(bob, colour, [](const Seen &s) { return s.share > 0.8; });
        QVERIFY2(seen.share > 0.8, qPrintable(seen.text()));
        QVERIFY2(seenBy(bob.page(), annId(), rawColour).share < 0.1, qPrintable(seen.text()));

        // Blur: the camera's own colours again (no frame of the colour before), softened.
        manager->setBackgroundMode(1);
        seen = waitForSeen(bob, rawColour, [&](const Seen &s) { return s.share > 0.8 && s.topDetail < raw.topDetail * 0.6; });
        QVERIFY2(seen.share > 0.8 && seen.topDetail < raw.topDetail * 0.6, qPrintable(seen.text() + " vs raw " + raw.text()));
        QVERIFY(!sendsRawCamera());

        // None: the senders carry the raw camera again and the compositor is gone.
        manager->setBackgroundMode(0);
        QTRY_VERIFY_WITH_TIMEOUT(sendsRawCamera(), 10000);
        QCOMPARE(pageText("String(__frame.bg.track === null && __frame.bg.ticker === null)"), QString("true"));
        // The sender may have made its frames smaller while the compositor ran (a smaller frame
        // reads softer): compared at the raw camera's size or larger.
        seen = waitForSeen(bob, rawColour, [&](const Seen &s) {
            return s.width >= raw.width && s.topDetail > raw.topDetail * 0.8;
        });
        QVERIFY2(seen.width >= raw.width && seen.topDetail > raw.topDetail * 0.8,
                 qPrintable(seen.text() + " vs raw " + raw.text()));
        QCOMPARE(unavailable.size(), 0);
    }

    void effectsThatCannotStartSaySoOnce()
    {
        if (webglRun)
            QSKIP("needs a start without OpenGL");
        FarEnd bob("video-key-bob");
        QVERIFY(callBob(bob));
        QSignalSpy unavailable(manager, &KTVideoCallManager::backgroundEffectUnavailable);
        manager->setBackgroundMode(1);
        QVERIFY(unavailable.wait(60000));
        QCOMPARE(unavailable.last().at(0).toString(), QString("Background blur and images couldn't start on this computer."));
        QVERIFY(!logs.matching("segmentation failed to load:").isEmpty());
        QVERIFY(!logs.matching("[KTVideoCallManager] background effects unavailable: Background blur and images couldn't start").isEmpty());
        // The call goes on with the raw camera, which Bob still receives.
        QTRY_VERIFY_WITH_TIMEOUT(sendsRawCamera(), 10000);
        const QString before = inboundMedia(bob.page(), annId());
        QString after;
        QVERIFY2(QTest::qWaitFor([&] {
                     after = inboundMedia(bob.page(), annId());
                     return after.section(' ', 0, 0).toInt() > before.section(' ', 0, 0).toInt();
                 }, 20000),
                 qPrintable(before + " / " + after));
        // Final for the page's life: another configuration is not reported again.
        manager->setBackgroundColor(QColor(10, 120, 30));
        manager->setBackgroundMode(2);
        QTest::qWait(2000);
        QCOMPARE(unavailable.size(), 1);
        QVERIFY(sendsRawCamera());
    }
};

int main(int argc, char **argv)
{
    webglRun = qEnvironmentVariable("KT_VIDEO_EFFECTS_RUN") != QLatin1String("none");
    KTTestXvfb xvfb;
    if (!xvfb.start()) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    // As main() starts the program: the stored choice decides OpenGL.
    qunsetenv("QT_XCB_GL_INTEGRATION");
    qunsetenv("QT_QUICK_BACKEND");
    KTSettings::setValue("KTVideoBackgroundMode", webglRun ? 1 : 0);
    KTStartupEnvironment::preferSoftwareRendering(KTVideoCallManager::backgroundEffectsWantOpenGL());
    glIntegrationAtStart = qgetenv("QT_XCB_GL_INTEGRATION");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            KTStartupEnvironment::mergedSwitches(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"),
                                                 KTVideoCallManager::chromiumFlags().toUtf8() + " --use-fake-device-for-media-stream"));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    KTStartupEnvironment::completeSoftwareRendering(QGuiApplication::platformName());
    int result = 0;
    {
        tst_VideoEffects test;
        result = QTest::qExec(&test, argc, argv);
    }
    qInstallMessageHandler(nullptr);
    return result;
}
#include "tst_videoeffects.moc"
