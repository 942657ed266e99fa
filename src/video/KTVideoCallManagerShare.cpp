// Sharing into the call's screen lane: a screen share (after the user confirmed it) or a frame
// share fed by a KTFrameShareProvider, the screen-share app-state peers are told, and stills of
// stage tiles.

#include "KTVideoCallManager.h"
#include "KTVideoCallManager_p.h"
#include "KTVideoScreenCapturer.h"

#include "KTJson.h"
#include "KTNotificationCenter.h"
#include "KTVideoSignalingManager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {
// At most about twelve pushes a second (1000 / 80 = 12.5), however fast the provider delivers.
constexpr int kFramePushMs = 80;
constexpr int kMaxFrameWidth = 1920;
constexpr int kFrameJpegQuality = 85;
constexpr int kGrabTimeoutMs = 3000;
} // namespace

// Has to run before sharing is used, because the start and stop methods use the timer and the
// capturer without testing them for null.
void KTVideoCallManager::Private::makeShareMembers()
{
    frameTimer = new QTimer(q);
    // Single shot: it is started by an arriving frame, so slides that stand still cost no
    // encoding.
    frameTimer->setSingleShot(true);
    frameTimer->setInterval(kFramePushMs);
    QObject::connect(frameTimer, &QTimer::timeout, q, [this] { pushPendingFrame(); });
    screenCapturer = new KTVideoScreenCapturer(q);
    QObject::connect(screenCapturer, &KTVideoScreenCapturer::contentChanged, q, [this] {
        KTNotificationCenter::instance()->post(KTVideoScreenShareContentDidChangeNotification, q);
    });
}

// ---- Screen share ----

void KTVideoCallManager::startScreenShare()
{
    if (d->screenShareActive)
        return;
    if (d->frameShareActive) {
        Q_EMIT screenShareChanged(false, QStringLiteral("Slides are being shared"));
        return;
    }
    if (!d->inRoom) {
        Q_EMIT screenShareChanged(false, QStringLiteral("Screen share needs an active call"));
        return;
    }
    callEngine(QStringLiteral("startScreenShare"));
}

void KTVideoCallManager::stopScreenShare()
{
    if (d->screenShareActive)
        d->endScreenShare(QString());
}

bool KTVideoCallManager::isScreenShareActive() const
{
    return d->screenShareActive;
}

void KTVideoCallManager::Private::engineScreenShare(const QVariantMap &message, const QString &)
{
    // A message without "ok" counts as failure. No state was changed by the request, so there is
    // nothing to undo here.
    if (!KTJson::boolValue(message, QStringLiteral("ok"), false)) {
        QString error = KTJson::stringValue(message, QStringLiteral("error"));
        if (error.isEmpty())
            error = QStringLiteral("Screen share failed");
        log(QStringLiteral("screen share did not start: ") + error);
        Q_EMIT q->screenShareChanged(false, error);
        return;
    }
    // The call can end while the user is still choosing what to share. The engine has started
    // capturing by then and must be told to stop; no signal is needed, as no share was announced.
    if (!inRoom) {
        q->callEngine(QStringLiteral("stopScreenShare"));
        return;
    }
    // Describing the share, the remote-control offer and the active flag all come before the
    // broadcast, because screenShareState reads every one of them. Broadcasting earlier would tell
    // peers that a full display is not controllable.
    screenCapturer->describeShare(message);
    remoteControlOffered = KTRemoteInputInjector::isAvailable(nullptr);
    screenShareActive = true;
    tuneEncoding();
    broadcastScreenShareState(true);
    log(QStringLiteral("Screen share started (camera unaffected)"));
    Q_EMIT q->screenShareChanged(true, QString());
    q->postCallStateDidChange();
}

void KTVideoCallManager::Private::engineScreenShareEnded(const QVariantMap &message, const QString &)
{
    // Once endScreenShare has cleared the flag, an engine report of the same ending is ignored, so
    // listeners hear of it once.
    if (screenShareActive)
        endScreenShare(KTJson::stringValue(message, QStringLiteral("error")));
}

// Shared ending for the user's stop and for an end reported by the engine. An empty error means an
// ordinary ending; otherwise the text is passed on to listeners.
void KTVideoCallManager::Private::endScreenShare(const QString &error)
{
    screenShareActive = false;
    // Control by a peer makes no sense without the shared screen. The revoke goes out first, while
    // controlledByPeerId still names the one to tell.
    if (!controlledByPeerId.isEmpty()) {
        q->sendControl({{QStringLiteral("t"), QStringLiteral("revoke")}}, controlledByPeerId);
        q->stopBeingControlled();
    }
    q->callEngine(QStringLiteral("stopScreenShare"));
    screenCapturer->resetShare();
    tuneEncoding();
    broadcastScreenShareState(false);
    log(error.isEmpty() ? QStringLiteral("Screen share ended") : QStringLiteral("Screen share ended (stream error)"));
    Q_EMIT q->screenShareChanged(false, error);
    q->postCallStateDidChange();
}

// ---- Frame share ----

bool KTVideoCallManager::startFrameShareWithProvider(KTFrameShareProvider *provider, QString *error)
{
    auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (!d->inRoom)
        return refuse(QStringLiteral("Not in a call"));
    if (d->screenShareActive)
        return refuse(QStringLiteral("The screen is being shared"));
    if (d->frameShareActive)
        return refuse(QStringLiteral("Something is already being shared"));
    if (!provider)
        return refuse(QStringLiteral("Nothing to share."));
    d->frameShareProvider = provider;
    // Active before provider->start, because receiveFrame drops whatever comes while this is false
    // and a provider may deliver its first image from inside start.
    d->frameShareActive = true;
    callEngine(QStringLiteral("startFrameShare"));
    // The provider keeps the callback and may still call it after the manager is gone; the guarded
    // pointer turns such a call into nothing.
    QPointer<KTVideoCallManager> self(this);
    provider->start([self](const QImage &frame) {
        if (self)
            self->d->receiveFrame(frame);
    });
    d->tuneEncoding();
    d->broadcastScreenShareState(true);
    d->log(QStringLiteral("Frame share (slides) started"));
    Q_EMIT screenShareChanged(true, QString());
    postCallStateDidChange();
    return true;
}

void KTVideoCallManager::Private::receiveFrame(const QImage &frame)
{
    if (!frameShareActive || frame.isNull())
        return;
    // Only the newest waits: a fast provider costs one encoding per period, not one per frame.
    pendingFrame = frame;
    // A running timer is left to finish. Restarting it on each frame would let a steady stream
    // postpone the push forever. With frames at 0, 30 and 60 ms, one push happens at 80 ms and
    // carries the frame from 60 ms.
    if (!frameTimer->isActive())
        frameTimer->start();
}

void KTVideoCallManager::Private::pushPendingFrame()
{
    if (!frameShareActive || pendingFrame.isNull())
        return;
    // Empties the slot, so the same image is not encoded again by a later tick.
    QImage frame = std::exchange(pendingFrame, QImage());
    // Larger frames shrink in proportion, 3840 x 2160 to 1920 x 1080; smaller ones are sent at
    // their own size and not enlarged.
    if (frame.width() > kMaxFrameWidth)
        frame = frame.scaledToWidth(kMaxFrameWidth, Qt::SmoothTransformation);
    q->callEngine(QStringLiteral("pushFrame"), {jpegDataUrl(frame, kFrameJpegQuality)});
}

void KTVideoCallManager::stopFrameShare(const QString &reason)
{
    if (!d->frameShareActive)
        return;
    d->broadcastScreenShareState(false);
    // Cleared before provider->stop, so a provider that calls back into this method from its own
    // stop finds nothing left to end, and its late frames are dropped.
    d->frameShareActive = false;
    if (KTFrameShareProvider *provider = d->frameShareProvider.data())
        provider->stop();
    d->frameShareProvider.clear();
    // Releases the image still waiting and its timer, so nothing from this share can turn up in
    // the next.
    d->pendingFrame = QImage();
    d->frameTimer->stop();
    callEngine(QStringLiteral("stopFrameShare"));
    d->tuneEncoding();
    d->log(QStringLiteral("Frame share ended (") + (reason.isEmpty() ? QStringLiteral("?") : reason)
           + QLatin1Char(')'));
    Q_EMIT screenShareChanged(false, QString());
    // Observers get a reason in every case, "widget" if the caller gave none.
    KTNotificationCenter::instance()->post(
        KTVideoFrameShareDidEndNotification, this,
        {{QStringLiteral("reason"), reason.isEmpty() ? QStringLiteral("widget") : reason}});
    postCallStateDidChange();
}

bool KTVideoCallManager::isFrameShareActive() const
{
    return d->frameShareActive;
}

// ---- What the peers are told ----

QVariantMap KTVideoCallManager::Private::screenShareState(bool active) const
{
    // For an ending every extra is off: with active false the map says not full display, not
    // controllable, and kind "screen" even if slides were shown. Control is offered for a whole
    // display only, not for a single window or slides.
    const bool fullDisplay =
        active && screenShareActive && screenCapturer && screenCapturer->sharing && screenCapturer->fullDisplay;
    return {{QStringLiteral("type"), QStringLiteral("screen-share")},
            {QStringLiteral("active"), active},
            {QStringLiteral("fullDisplay"), fullDisplay},
            {QStringLiteral("controllable"), fullDisplay && remoteControlOffered},
            {QStringLiteral("kind"),
             active && frameShareActive ? QStringLiteral("slides") : QStringLiteral("screen")}};
}

void KTVideoCallManager::Private::broadcastScreenShareState(bool active)
{
    const QVariantMap state = screenShareState(active);
    KTVideoSignalingManager *signaling = KTVideoSignalingManager::instance();
    for (auto it = peers.cbegin(); it != peers.cend(); ++it)
        signaling->sendSignal(it.key(), state);
}

QRect KTVideoCallManager::sharedDisplayGeometry() const
{
    // An empty rectangle covers both no share and a share of one window.
    if (d->screenShareActive && d->screenCapturer->sharing && d->screenCapturer->fullDisplay)
        return d->screenCapturer->displayRect;
    return QRect();
}

// Tells whether a widget would be visible to the peers. For a picked window its title decides; for
// a whole display, whether the widget's screen overlaps the shared rectangle. Hidden widgets and
// slide shares give false.
bool KTVideoCallManager::shareIncludesWidget(QWidget *widget) const
{
    if (!d->screenShareActive || !widget || !widget->isVisible())
        return false;
    // The title and the screen belong to the top-level window, while the caller may pass a child.
    QWidget *window = widget->window();
    const KTVideoScreenCapturer *capturer = d->screenCapturer;
    if (capturer->sharing && !capturer->fullDisplay && !capturer->pickedWindowTitle.isEmpty())
        return window->windowTitle() == capturer->pickedWindowTitle;
    const QRect shared = sharedDisplayGeometry();
    QScreen *screen = window->screen();
    if (!shared.isNull() && screen)
        return nativeScreenGeometry(screen).intersects(shared);
    return false;
}

// ---- Stills ----

void KTVideoCallManager::grabFrame(const QString &key, QObject *context,
                                   std::function<void(const QImage &)> completion)
{
    // The token ties the engine's answer to this request, so several grabs can wait at once, even
    // for the same tile.
    const int token = d->grabTokenCounter++;
    // Stored before the engine is called, so that the answer finds its entry. Without a context
    // the manager itself takes that place.
    d->pendingGrabs.insert(token, {context ? context : this, std::move(completion)});
    callEngine(QStringLiteral("grabFrame"), {token, key});
    // Precise: a coarse timer may end the wait up to 5 % early.
    QTimer::singleShot(kGrabTimeoutMs, Qt::PreciseTimer, this, [this, token] {
        const auto it = d->pendingGrabs.find(token);
        // The entry is gone if the answer came first. Whichever of answer and time-out arrives
        // first removes it, so the completion runs at most once.
        if (it == d->pendingGrabs.end())
            return;
        // Moved out and erased before the completion runs, because the completion may request
        // another grab and change the container.
        Private::PendingGrab grab = std::move(*it);
        d->pendingGrabs.erase(it);
        if (grab.context && grab.completion)
            grab.completion(QImage());
    });
}

// Hands the still to whoever asked. An answer that comes after the three-second limit finds no
// entry and is dropped, since its caller has already received a null image.
void KTVideoCallManager::Private::engineFrame(const QVariantMap &message, const QString &)
{
    const int token = KTJson::intValue(message, QStringLiteral("token"), 0);
    const auto it = pendingGrabs.find(token);
    if (it == pendingGrabs.end())
        return;
    PendingGrab grab = std::move(*it);
    pendingGrabs.erase(it);
    if (!grab.context || !grab.completion)
        return;
    const QString url = KTJson::stringValue(message, QStringLiteral("dataUrl"));
    QImage image;
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    // Everything after the first comma of a data URL is the base64 body. With no comma, or
    // undecodable data, the image stays null and the caller sees the same result as after a
    // time-out.
    if (comma > 0)
        image.loadFromData(QByteArray::fromBase64(url.mid(comma + 1).toLatin1()));
    grab.completion(image);
}
