// Snapshots of the audience view for a share into a call: a 1920 x 1080 web view showing a slide
// (text, a gradient, shapes) in a hidden host, snapshotted by the frame producer as its bursts do
// (grab and scale on the GUI thread, ten per burst). Also a 1280-wide view, whose frames are
// scaled up to 1920. Measures each snapshot's wall time.
//
//   bench_audiencesnapshot [--bursts N]
//
// Run with QT_QPA_PLATFORM=offscreen (and QTWEBENGINE_DISABLE_SANDBOX=1 as root).
// Target: the median snapshot within a 60 Hz frame (16 ms). Exit status 0 when met, 2 otherwise.

#include "KTWebViewFrameProducer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>

namespace {
void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

const char *kSlide = R"(<!doctype html><html><body style="margin:0;background:linear-gradient(135deg,#123,#468);
font:64px sans-serif;color:white"><h1 style="margin:80px">Quarterly review</h1><ul style="margin:0 80px">
<li>Calls answered within 20 s: 94%</li><li>Voicemail backlog: 12</li><li>New extensions: 31</li></ul>
<svg width="600" height="300" style="margin:40px 80px"><rect x="0" y="100" width="120" height="200" fill="#9cf"/>
<rect x="160" y="40" width="120" height="260" fill="#fc9"/><circle cx="480" cy="180" r="110" fill="#f69"/></svg>
</body></html>)";

struct Result
{
    double median = 0;
    double worst = 0;
    int frames = 0;
    QSize size;
    bool painted = false;
};

Result measure(int width, int height, int bursts)
{
    QWidget host(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.resize(width, height);
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new QWebEngineView(&host);
    layout->addWidget(view);
    host.show();
    bool loaded = false;
    QObject::connect(view->page(), &QWebEnginePage::loadingChanged, view, [&](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
            loaded = true;
    });
    view->setHtml(QString::fromUtf8(kSlide));
    QElapsedTimer wait;
    wait.start();
    while (!loaded && wait.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Let the first frames reach the view.
    wait.restart();
    while (wait.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    KTWebViewFrameProducer producer(view, nullptr);
    Result result;
    producer.start([&](const QImage &frame) {
        ++result.frames;
        result.size = frame.size();
    });
    producer.stop();
    producer.active = true; // snapshots by hand, without the producer's timers
    std::vector<double> times;
    for (int b = 0; b < bursts; ++b) {
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer t;
            t.start();
            producer.captureFrame();
            times.push_back(double(t.nsecsElapsed()) / 1e6);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    // A snapshot that shows the slide: the dark gradient's corner differs from the light shapes.
    result.painted = !producer.lastFrame.isNull()
                     && producer.lastFrame.pixelColor(5, 5) != producer.lastFrame.pixelColor(result.size.width() / 2,
                                                                                             result.size.height() / 2);
    std::sort(times.begin(), times.end());
    result.median = times[times.size() / 2];
    result.worst = times.back();
    return result;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"bursts", "bursts of ten snapshots", "N", "10"});
    parser.process(app);
    const int bursts = std::max(1, parser.value("bursts").toInt());
    qInstallMessageHandler(quiet);

    const Result full = measure(1920, 1080, bursts);
    const Result small = measure(1280, 720, bursts);
    printf("audience snapshot 1920x1080: median %.2f ms, worst %.2f ms, frame %dx%d, slide drawn: %s\n", full.median,
           full.worst, full.size.width(), full.size.height(), full.painted ? "yes" : "no");
    printf("audience snapshot 1280x720 scaled up: median %.2f ms, worst %.2f ms, frame %dx%d, slide drawn: %s\n",
           small.median, small.worst, small.size.width(), small.size.height(), small.painted ? "yes" : "no");
    const bool met = full.median <= 16.0 && small.median <= 16.0 && full.painted && small.painted;
    printf("target: median within 16 ms: %s\n", met ? "met" : "NOT met");
    return met ? 0 : 2;
}
