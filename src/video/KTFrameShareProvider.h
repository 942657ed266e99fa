#pragma once

#include <QImage>
#include <QObject>

#include <functional>

// A source of pictures that can be shared into a video call as slides (a presented pane, for
// example). The call manager starts it with a sink and stops it when the share ends; it keeps the
// provider only through a guarded pointer and never deletes it.
class KTFrameShareProvider : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~KTFrameShareProvider() override = default;

    // Hand every frame to `frameSink`, on the GUI thread, until stop(); the first may come at once.
    virtual void start(std::function<void(const QImage &)> frameSink) = 0;
    // Stop producing and drop the sink: it is not called afterwards.
    virtual void stop() = 0;
};
