// Sharing and recording costs of the video engine:
//   - the GUI thread's time to push one 3840 × 2160 slide frame into the call (scale to 1920,
//     JPEG 85, base64, hand to the page), median of 15; target at most half the 80 ms period;
//   - the page recorder's frame rate: 6 s of recording of the user's own camera tile (Chromium's
//     fake camera, no call), frames counted by ffprobe; target 24 per second. With it, when the
//     first and the last chunk arrived (the recorder hands over about one a second) and the load
//     average: an encoder short of CPU drops frames and its chunks fall behind.
//   - with --effects: the background compositor's time per frame (segmentation, mask, backdrop,
//     composition) on Chromium's fake camera, blur and a picture, median and 90th percentile of 60;
//     target 33 ms. Started as the program starts when the user chose an effect (OpenGL kept);
//     under Xvfb pass QTWEBENGINE_CHROMIUM_FLAGS=--ignore-gpu-blocklist, as its software GL is
//     block-listed. The other figures are measured without it, as the program starts by default.
//
// Prints one JSON line. Run under a display (xvfb-run) from the build folder.

#include "BenchEventLoop.h"
#include "KTVideoCallManager.h"
#include "KTVideoCallManager_p.h"
#include "KTVideoEnginePage.h"
#include "KTSettings.h"
#include "KTStartupEnvironment.h"
#include "VideoFarEnd.h"
#include "VideoTestSupport.h"

#include <QApplication>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

// The machine's 1-minute load average: the encoder's share of a loaded machine decides the rate.
double loadAverage()
{
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

// The compositor's time for `frames` frames of the running effect, in milliseconds, sorted.
QList<double> compositorTimes(QWebEnginePage *page, int frames)
{
    evaluate(page, QString(R"JS(
        window.__times = null;
        (async function () {
          const bg = __frame.bg;
          if (bg.ticker) bg.ticker.stop();
          bg.ticker = null;
          const times = [];
          for (let i = 0; i < %1; i++) {
            await new Promise((r) => setTimeout(r, 33));
            bg.frameEnd = 0;
            const t0 = performance.now();
            __frame.backgroundFrame();
            times.push(performance.now() - t0);
          }
          window.__times = times.join(' ');
        })();
        true)JS").arg(frames));
    QString text;
    (void)KTBench::waitUntil([&] { return !(text = evaluate(page, "window.__times").toString()).isEmpty(); }, 120000);
    QList<double> times;
    for (const QString &t : text.split(' ', Qt::SkipEmptyParts))
        times << t.toDouble();
    std::sort(times.begin(), times.end());
    return times;
}

QJsonValue percentile(const QList<double> &sorted, double p)
{
    if (sorted.isEmpty())
        return QJsonValue();
    return qRound(sorted.at(qMin(sorted.size() - 1, int(sorted.size() * p))) * 10) / 10.0;
}

int effects(KTVideoCallManager *manager, KTVideoCallManager::Private *d)
{
    QWebEnginePage *page = d->enginePage;
    // The camera as local media would open it, then blur.
    evaluate(page, R"JS(
        navigator.mediaDevices.getUserMedia({ video: { width: 1280, height: 720 } }).then((stream) => {
          const t = stream.getVideoTracks()[0];
          __frame.state.rawVideoTrack = t; __frame.state.sendVideoTrack = t;
          window.__camera = t.getSettings().width + 'x' + t.getSettings().height;
        });
        true)JS");
    if (!KTBench::waitUntil([page] { return !evaluate(page, "window.__camera || ''").toString().isEmpty(); }, 20000))
        return 1;
    manager->setBackgroundMode(1);
    if (!KTBench::waitUntil([page] { return evaluate(page, "String(!!__frame.bg.segmenter || !!__frame.bg.segFailed)").toString() == "true"; }, 60000))
        return 1;
    const QString failed = evaluate(page, "__frame.bg.segFailed").toString();
    const QString webgl = evaluate(page, "String(!!document.createElement('canvas').getContext('webgl'))").toString();
    QJsonObject out{{"camera", evaluate(page, "window.__camera").toString()}, {"webgl", webgl == "true"},
                    {"compositor_target_ms", 33}};
    if (!failed.isEmpty()) {
        out.insert("segmentation_failed", failed);
    } else {
        KTBench::sleepFor(1000);
        const QList<double> blur = compositorTimes(page, 60);
        manager->setBackgroundColor(QColor(40, 90, 160));
        manager->setBackgroundMode(2);
        (void)KTBench::waitUntil([page] { return evaluate(page, "String(!!__frame.bg.image && !!__frame.bg.video)").toString() == "true"; }, 10000);
        KTBench::sleepFor(500);
        const QList<double> picture = compositorTimes(page, 60);
        out.insert("compositor_blur_ms_median", percentile(blur, 0.5));
        out.insert("compositor_blur_ms_p90", percentile(blur, 0.9));
        out.insert("compositor_picture_ms_median", percentile(picture, 0.5));
        out.insert("compositor_picture_ms_p90", percentile(picture, 0.9));
    }
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const bool withEffects = argc > 1 && qstrcmp(argv[1], "--effects") == 0;
    // As the program starts: OpenGL only for a stored effect, the program's own switches.
    KTSettings::setValue("KTVideoBackgroundMode", withEffects ? 1 : 0);
    KTStartupEnvironment::preferSoftwareRendering(KTVideoCallManager::backgroundEffectsWantOpenGL());
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            KTStartupEnvironment::mergedSwitches(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"),
                                                 KTVideoCallManager::chromiumFlags().toUtf8() + " --use-fake-device-for-media-stream"));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    KTStartupEnvironment::completeSoftwareRendering(QGuiApplication::platformName());
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    KTVideoCallManager *manager = KTVideoCallManager::instance();
    KTVideoCallManager::Private *d = KTVideoCallManagerTestAccess::d(manager);
    manager->engineView();
    if (!KTBench::waitUntil([d] { return d->pageReady; }, 60000)) {
        std::fprintf(stderr, "engine page did not start\n");
        return 1;
    }
    // The page's internals for the measurements (window.__frame).
    d->engineProfile->scripts()->insert(frameHook());
    d->pageReady = false;
    d->enginePage->load(QUrl("qrc:/web/video/engine.html"));
    if (!KTBench::waitUntil([d] { return d->pageReady; }, 60000))
        return 1;
    if (withEffects) {
        const int status = effects(manager, d);
        qInstallMessageHandler(nullptr);
        return status;
    }

    // Frame push: the provider's newest frame to the page call.
    QImage frame(3840, 2160, QImage::Format_ARGB32);
    frame.fill(QColor(40, 90, 160));
    for (int y = 0; y < frame.height(); y += 64)
        std::fill_n(reinterpret_cast<QRgb *>(frame.scanLine(y)), frame.width(), qRgb(250, 250, 250));
    QList<double> pushMs;
    d->frameShareActive = true;
    d->pageReady = false; // queue the scripts instead of running them: only the GUI thread's share counts
    for (int i = 0; i < 15; ++i) {
        d->pendingFrame = frame;
        QElapsedTimer clock;
        clock.start();
        d->pushPendingFrame();
        pushMs << clock.nsecsElapsed() / 1e6;
        d->pendingScripts.clear();
    }
    d->frameShareActive = false;
    d->pageReady = true;
    std::sort(pushMs.begin(), pushMs.end());

    // Recorder frame rate.
    QByteArray webm;
    bool last = false;
    QElapsedTimer recordClock;
    int chunks = 0;
    qint64 firstChunkMs = -1;
    QObject::connect(manager, &KTVideoCallManager::recordingChunk, [&](const QByteArray &bytes, bool isLast) {
        if (chunks++ == 0)
            firstChunkMs = recordClock.elapsed();
        webm += bytes;
        last = last || isLast;
    });
    const int seconds = 6;
    // The user's own camera tile, as in a call: Chromium's fake camera, whose picture moves.
    evaluate(d->enginePage, R"JS(
        ktEngine.startLocalMedia({ gen: 1, iceServers: [], camera: { id: '', label: 'fake_device_0', explicit: false } });
        true)JS");
    (void)KTBench::waitUntil([d] { return evaluate(d->enginePage, "String(!!(__frame.state.sendVideoTrack))").toString() == "true"; }, 20000);
    evaluate(d->enginePage, "ktEngine.upsertTile('__local__', { name: 'Ann', videoActive: true }); true");
    KTBench::sleepFor(1000);
    recordClock.start();
    manager->startRecording();
    KTBench::sleepFor(seconds * 1000);
    manager->stopRecording();
    (void)KTBench::waitUntil([&] { return last; }, 120000);
    const qint64 lastChunkMs = recordClock.elapsed();
    QTemporaryDir dir;
    QFile file(dir.filePath("bench.webm"));
    file.open(QIODevice::WriteOnly);
    file.write(webm);
    file.close();
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_frames", "-of", "default=nw=1:nk=1", file.fileName()});
    probe.waitForFinished(60000);
    const int frames = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toInt();

    QJsonObject out{{"frame_push_3840x2160_ms_median", pushMs.at(pushMs.size() / 2)},
                    {"frame_push_target_ms", 40},
                    {"recorded_fps", double(frames) / seconds},
                    {"recorded_fps_target", 24},
                    {"recording_bytes", webm.size()},
                    {"recording_chunks", chunks},
                    {"recording_first_chunk_ms", firstChunkMs},
                    {"recording_last_chunk_ms", lastChunkMs},
                    {"load_average", loadAverage()}};
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    qInstallMessageHandler(nullptr);
    return 0;
}
