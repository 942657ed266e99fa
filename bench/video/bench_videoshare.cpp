// Sharing and recording costs of the video engine:
//   - the GUI thread's time to push one 3840 × 2160 slide frame into the call (scale to 1920,
//     JPEG 85, base64, hand to the page), median of 15; target at most half the 80 ms period;
//   - the page recorder's frame rate: 6 s of recording (the user's own tile, no call), frames
//     counted by ffprobe; target 24 per second.
// The background compositor's time per frame needs the person-segmentation kit, which this build
// does not bundle: reported as null.
//
// Prints one JSON line. Run under a display (xvfb-run) from the build folder.

#include "KTVideoCallManager.h"
#include "KTVideoCallManager_p.h"
#include "VideoTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--use-fake-device-for-media-stream");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    KTVideoCallManager *manager = KTVideoCallManager::instance();
    KTVideoCallManager::Private *d = KTVideoCallManagerTestAccess::d(manager);
    manager->engineView();
    if (!QTest::qWaitFor([d] { return d->pageReady; }, 60000)) {
        std::fprintf(stderr, "engine page did not start\n");
        return 1;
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
    QObject::connect(manager, &KTVideoCallManager::recordingChunk, [&](const QByteArray &bytes, bool isLast) {
        webm += bytes;
        last = last || isLast;
    });
    const int seconds = 6;
    manager->startRecording();
    QTest::qWait(seconds * 1000);
    manager->stopRecording();
    (void)QTest::qWaitFor([&] { return last; }, 10000);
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
                    {"compositor_ms_per_frame", QJsonValue()},
                    {"compositor_target_ms", 33}};
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    qInstallMessageHandler(nullptr);
    return 0;
}
