#include "KTWebViewFrameProducer.h"

#include <QtDebug>

namespace {
constexpr int kShareWidth = 1920;
constexpr int kResendMs = 500;
constexpr int kCaptureMs = 2000;
constexpr int kBurstTickMs = 100;
constexpr int kBurstTicks = 10;
constexpr int kMissesBeforeStall = 3;
} // namespace

KTWebViewFrameProducer::KTWebViewFrameProducer(QWidget *view_, QObject *parent)
    : KTFrameShareProvider(parent)
    , view(view_)
{
    resendTimer.setInterval(kResendMs);
    captureTimer.setInterval(kCaptureMs);
    burstTimer.setInterval(kBurstTickMs);
    connect(&resendTimer, &QTimer::timeout, this, [this] {
        if (frameSink && !lastFrame.isNull())
            frameSink(lastFrame);
    });
    connect(&captureTimer, &QTimer::timeout, this, [this] { captureFrame(); });
    connect(&burstTimer, &QTimer::timeout, this, [this] {
        --burstRemaining;
        if (burstRemaining > 0)
            captureFrame();
        else
            burstTimer.stop();
    });
}

KTWebViewFrameProducer::~KTWebViewFrameProducer() = default;

void KTWebViewFrameProducer::start(std::function<void(const QImage &)> sink)
{
    frameSink = std::move(sink);
    active = true;
    resendTimer.start();
    captureTimer.start();
    requestBurst();
}

void KTWebViewFrameProducer::stop()
{
    active = false;
    resendTimer.stop();
    captureTimer.stop();
    burstTimer.stop();
    frameSink = nullptr;
}

void KTWebViewFrameProducer::requestBurst()
{
    if (!active)
        return;
    burstRemaining = kBurstTicks;
    if (!burstTimer.isActive())
        burstTimer.start();
    captureFrame();
}

QImage KTWebViewFrameProducer::shareFrame(const QImage &snapshot)
{
    if (snapshot.isNull() || snapshot.width() <= 1)
        return QImage();
    if (snapshot.width() == kShareWidth)
        return snapshot;
    return snapshot.scaledToWidth(kShareWidth, Qt::SmoothTransformation);
}

void KTWebViewFrameProducer::captureFrame()
{
    if (!view || !active)
        return;
    const QImage frame = shareFrame(grabber ? grabber(view) : view->grab(view->rect()).toImage());
    if (!frame.isNull()) {
        missedSnapshots = 0;
        lastFrame = frame;
        if (frameSink)
            frameSink(lastFrame);
        return;
    }
    if (++missedSnapshots >= kMissesBeforeStall) {
        qInfo().noquote() << "[Presenting] three snapshots in a row did not come back - stopping the share";
        missedSnapshots = 0;
        if (onStalled)
            onStalled();
    }
}
