// Local media before a room is entered: the start configuration, the wait for the page's answer,
// the ICE servers, re-opening the microphone and following the chosen camera during a call.

#include "KTVideoCallManager.h"
#include "KTVideoCallManager_p.h"

#include "KTJson.h"
#include "KTMainThread.h"
#include "KTSettings.h"
#include "KTSoundServer.h"
#include "KTVideoDevices.h"
#include "KTVideoSignalingManager.h"

#include <QFile>
#include <QTimer>

namespace {
const QString kStunServerKey = QStringLiteral("KTVideoStunServer");
const QString kDefaultStunServer = QStringLiteral("stun:stun.l.google.com:19302");
constexpr int kLocalMediaTimeoutMs = 12000;
} // namespace

QVariantList KTVideoCallManager::iceServers() const
{
    QString stun = KTSettings::stringValue(kStunServerKey, kDefaultStunServer);
    if (stun.isEmpty())
        stun = kDefaultStunServer;
    QVariantList servers{QVariantMap{{QStringLiteral("urls"), QVariantList{stun}}}};
    const QVariantMap turn = KTVideoSignalingManager::instance()->turnServer();
    const QVariantList urls = KTJson::listValue(turn, QStringLiteral("urls"));
    if (!urls.isEmpty()) {
        servers.append(QVariantMap{{QStringLiteral("urls"), urls},
                                   {QStringLiteral("username"), KTJson::stringValue(turn, QStringLiteral("username"))},
                                   {QStringLiteral("credential"), KTJson::stringValue(turn, QStringLiteral("credential"))}});
    }
    return servers;
}

bool KTVideoCallManager::Private::segmentationKitPresent()
{
    return QFile::exists(QStringLiteral(":/web/video/vendor/vision_bundle.js"))
        && QFile::exists(QStringLiteral(":/web/video/vendor/selfie_segmenter.tflite"));
}

QVariantMap KTVideoCallManager::Private::backgroundConfig() const
{
    return backgroundEffectMap(backgroundMode, backgroundImage);
}

void KTVideoCallManager::setCameraOffForNextJoin(bool off)
{
    d->cameraOffForNextJoin = off;
}

void KTVideoCallManager::Private::startLocalMedia(std::function<void()> step)
{
    ensureEngine();
    localHasVideo = false;
    localHasAudio = false;
    cameraAvailable = false;
    ++generation;
    // A step still waiting belongs to an abandoned start: it is dropped without running.
    pendingLocalMedia = std::move(step);

    // The hint is empty exactly when there is no camera to open (one enumeration, one log line).
    const QVariantMap hint = KTVideoDevices::cameraHint();
    QVariant camera;
    cameraHeldBack.clear();
    if (hint.isEmpty()) {
        log(QStringLiteral("No camera found - joining audio-only"));
    } else if (std::exchange(cameraOffForNextJoin, false)) {
        log(QStringLiteral("Joining with the camera off"));
        cameraHeldBack = hint;
    } else {
        camera = hint;
    }
    cameraRequested = camera.isValid();
    // A camera left off by choice counts as there until the page says otherwise.
    cameraAvailable = !hint.isEmpty() && !cameraRequested;
    cameraOffForNextJoin = false;
    const QVariantMap config{{QStringLiteral("gen"), generation},
                             {QStringLiteral("iceServers"), q->iceServers()},
                             {QStringLiteral("background"), backgroundConfig()},
                             {QStringLiteral("camera"), camera}};
    q->callEngine(QStringLiteral("startLocalMedia"), {config});

    if (!localMediaTimer) {
        localMediaTimer = new QTimer(q);
        localMediaTimer->setSingleShot(true);
        QObject::connect(localMediaTimer, &QTimer::timeout, q, [this] { localMediaTimedOut(); });
    }
    localMediaTimer->start(kLocalMediaTimeoutMs);
}

// The camera held back at the join, opened once the user turns the camera on in the call.
void KTVideoCallManager::Private::engineCameraStarted(const QVariantMap &message, const QString &)
{
    if (!inRoom || KTJson::intValue(message, QStringLiteral("gen"), 0) != generation)
        return;
    if (!KTJson::boolValue(message, QStringLiteral("ok"), false)) {
        log(QStringLiteral("The camera could not be opened: ") + KTJson::stringValue(message, QStringLiteral("error")));
        // Shown as unavailable from now on (the screen reads it with the next local-media news).
        cameraAvailable = false;
        Q_EMIT q->didStartLocalVideo(false);
        return;
    }
    localHasVideo = true;
    log(QStringLiteral("Capturing ") + KTJson::stringValue(message, QStringLiteral("cameraLabel")));
    Q_EMIT q->didStartLocalVideo(true);
}

void KTVideoCallManager::Private::localMediaTimedOut()
{
    if (!pendingLocalMedia)
        return;
    log(QStringLiteral("local media did not answer in time — joining anyway"));
    Q_EMIT q->didStartLocalVideo(false);
    const std::function<void()> step = std::exchange(pendingLocalMedia, nullptr);
    step();
}

void KTVideoCallManager::Private::engineLocalMedia(const QVariantMap &message, const QString &)
{
    if (KTJson::intValue(message, QStringLiteral("gen"), 0) != generation) {
        log(QStringLiteral("Camera start finished after the call was torn down — ignoring"));
        return;
    }
    if (localMediaTimer)
        localMediaTimer->stop();
    // The page opens the microphone live; a user who muted before joining stays muted, before any
    // peer connection carries the track.
    if (micMuted)
        q->callEngine(QStringLiteral("setMicEnabled"), {false});
    const bool video = KTJson::boolValue(message, QStringLiteral("video"), false);
    localHasVideo = video;
    localHasAudio = KTJson::boolValue(message, QStringLiteral("audio"), false);
    if (cameraRequested)
        cameraAvailable = video;
    if (video) {
        log(QStringLiteral("Capturing ") + KTJson::stringValue(message, QStringLiteral("cameraLabel")));
    } else {
        log(QStringLiteral("No camera running - joining audio-only (")
            + KTJson::stringValue(message, QStringLiteral("cameraError"), QStringLiteral("no camera")) + QLatin1Char(')'));
    }
    if (!KTJson::boolValue(message, QStringLiteral("audio"), false)) {
        log(QStringLiteral("microphone unavailable: ") + KTJson::stringValue(message, QStringLiteral("audioError")));
        Q_EMIT q->engineProblem(QStringLiteral("Your microphone couldn't be opened — others won't hear you."));
    }
    Q_EMIT q->didStartLocalVideo(video);
    if (pendingLocalMedia) {
        const std::function<void()> step = std::exchange(pendingLocalMedia, nullptr);
        step();
    }
}

void KTVideoCallManager::Private::engineCameraSwitch(const QVariantMap &message, const QString &)
{
    if (!KTJson::boolValue(message, QStringLiteral("ok"), false))
        log(QStringLiteral("Camera switch failed; video is now off"));
}

void KTVideoCallManager::Private::followSoundServer()
{
    // The server's watch says when its devices change, it goes or it comes back (on its thread).
    const QPointer<KTVideoCallManager> manager(q);
    KTSoundServer::addDevicesChangedHandler([manager] {
        performOnMainThreadGuarded(manager, [manager] { manager->d->soundServerChanged(); });
    });
    KTSoundServer::watch();
}

// A sound server started again under a call: the web engine opens the microphone on it once it has
// let its old connection go, but what the others say stays on the old one, so the call has lost
// them until it is joined again. Said once per call, once the new server is there.
void KTVideoCallManager::Private::soundServerChanged()
{
    if (!inRoom || saidSoundServerChanged || soundServerAtJoin == 0)
        return;
    const quint64 now = KTSoundServer::now();
    if (now == 0 || now == soundServerAtJoin)
        return;
    saidSoundServerChanged = true;
    log(QStringLiteral("The sound server was started again during the call"));
    Q_EMIT q->engineProblem(
        QStringLiteral("The sound system restarted during the meeting — leave it and join again to hear the others and be heard."));
}

void KTVideoCallManager::restartAudio()
{
    if (!d->inRoom)
        return;
    d->log(QStringLiteral("Re-opening the microphone after a phone call"));
    callEngine(QStringLiteral("restartAudio"), {!d->micMuted});
}

void KTVideoCallManager::Private::cameraDidChange()
{
    // A choice made while no camera runs waits for the next call.
    if (!inRoom || !localHasVideo)
        return;
    log(QStringLiteral("Camera changed mid-call — restarting capture"));
    q->callEngine(QStringLiteral("switchCamera"), {KTVideoDevices::cameraHint()});
}
