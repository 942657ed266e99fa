#pragma once

#include "KTFrameShareProvider.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

// Frames of a web view for a share into a call: snapshots in bursts after something changed and
// every 2 s otherwise, each 1920 wide, the last one re-sent every 500 ms so the call keeps its
// picture. Three empty snapshots in a row report a stall.
class KTWebViewFrameProducer : public KTFrameShareProvider
{
public:
    KTWebViewFrameProducer(QWidget *view, QObject *parent);
    ~KTWebViewFrameProducer() override;

    void start(std::function<void(const QImage &)> frameSink) override;
    void stop() override;
    void captureFrame();
    void requestBurst();
    // A snapshot brought to the shared width (1920), or a null image for an empty one.
    static QImage shareFrame(const QImage &snapshot);

    QPointer<QWidget> view;
    std::function<void()> onStalled;
    std::function<void(const QImage &)> frameSink;
    QTimer resendTimer;
    QTimer captureTimer;
    QTimer burstTimer;
    QImage lastFrame;
    int burstRemaining = 0;
    int missedSnapshots = 0;
    bool active = false;
    // Tests: what a snapshot of the view gives (default: QWidget::grab).
    std::function<QImage(QWidget *)> grabber;
};
