/*
 * Creates the single call manager, connects it to the signaling client and brings a call to its
 * end. Signaling events are either passed on as the manager's own signals or handed to a handler
 * in Private, which holds the call state that the getters read. Sign-out, quit and a lost
 * connection all run the same tearDownCall() and differ in what they announce around it. At quit,
 * shutdown() must come before releaseEngine(), because the teardown may still talk to the engine
 * page.
 */
#include "KTVideoCallManager.h"
#include "KTVideoCallManager_p.h"
#include "KTVideoEnginePage.h"
#include "KTVideoScreenCapturer.h"

#include "KTNotificationCenter.h"
#include "KTVideoSignalingManager.h"
#include "KTWebBridge.h"

#include <QDebug>
#include <QTimer>
#include <QWebEngineProfile>

#include <utility>

// ---- Construction and lifetime ----

KTVideoCallManager *KTVideoCallManager::instance()
{
    // Held through a pointer, so no destructor runs for it during static destruction at exit.
    static KTVideoCallManager *manager = new KTVideoCallManager;
    return manager;
}

// Runs while instance() is still initialising its static, so code called from here must use `q` or
// `this` and not call instance() again.
KTVideoCallManager::KTVideoCallManager()
    : QObject(nullptr)
    , d(new Private(this))
{
    d->makeShareMembers();
    // No engine page here: it is made on first use, so idle and signed-in runs carry no Chromium.
    KTNotificationCenter::instance()->addObserver(KTVideoCameraDidChangeNotification, this,
                                                  [this](const KTNotification &) { d->cameraDidChange(); });
    d->connectSignaling();
    d->followSoundServer();
}

KTVideoCallManager::~KTVideoCallManager()
{
    delete d;
}

void KTVideoCallManager::Private::log(const QString &text)
{
    qInfo().noquote().nospace() << "[KTVideoCallManager] " << text;
}

QString KTVideoCallManager::chromiumFlags()
{
    // The first three switches keep Chromium from slowing timers and rendering when the window is
    // hidden or covered, so a call carries on in the background. The last feature lets WebRTC
    // capture the screen through PipeWire, as Wayland sessions need.
    return QStringLiteral("--disable-background-timer-throttling --disable-renderer-backgrounding "
                          "--disable-backgrounding-occluded-windows --enable-features=WebRTCPipeWireCapturer");
}

// The signaling client's signals: relays here; the call's own reactions live with their topics.
void KTVideoCallManager::Private::connectSignaling()
{
    // `q` is the context of each connection, so the lambdas that capture this Private are
    // disconnected when the manager is destroyed.
    KTVideoSignalingManager *signaling = KTVideoSignalingManager::instance();
    QObject::connect(signaling, &KTVideoSignalingManager::didRegister, q, &KTVideoCallManager::didGoOnline);
    QObject::connect(signaling, &KTVideoSignalingManager::registrationFailed, q, &KTVideoCallManager::registrationFailed);
    QObject::connect(signaling, &KTVideoSignalingManager::didDisconnect, q, [this] { handleSignalingLost(); });
    QObject::connect(signaling, &KTVideoSignalingManager::inviteResponse, q,
            [this](const QString &, const QString &handle, bool accepted, const QString &reason) {
                Q_EMIT q->inviteeDidRespond(handle, accepted, reason);
            });
    QObject::connect(signaling, &KTVideoSignalingManager::inviteCanceled, q,
            [this](const QString &room, const QString &reason) { handleInviteCanceled(room, reason); });
    QObject::connect(signaling, &KTVideoSignalingManager::peerJoined, q,
            [this](const QString &id, const QString &handle, const QString &name) { handlePeerJoined(id, handle, name); });
    // Acted on only inside a room; tearDownCall() clears the remaining peers itself.
    QObject::connect(signaling, &KTVideoSignalingManager::peerLeft, q, [this](const QString &id) {
        if (inRoom)
            closePeer(id);
    });
    QObject::connect(signaling, &KTVideoSignalingManager::didReceiveSignal, q,
            [this](const QString &id, const QVariantMap &data) { handleSignal(id, data); });
    QObject::connect(signaling, &KTVideoSignalingManager::incomingCall, q,
            [this](const QString &room, const QString &from, const QString &name, const QVariantList &participants) {
                handleIncomingCall(room, from, name, participants);
            });
    QObject::connect(signaling, &KTVideoSignalingManager::roomClosed, q,
            [this](const QString &room, const QString &code, const QString &reason) { handleRoomClosed(room, code, reason); });
    QObject::connect(signaling, &KTVideoSignalingManager::roomExtended, q,
            [this](const QVariantMap &info) { handleRoomExtended(info); });
}

// Stops the ring only if the cancelled room is the one ringing, so cancelling another invitation
// leaves it alone. ringCanceled is sent in both cases. The room is cleared before the signal, so
// slots already find nothing ringing.
void KTVideoCallManager::Private::handleInviteCanceled(const QString &room, const QString &reason)
{
    if (!ringingRoom.isEmpty() && ringingRoom == room) {
        ringingRoom.clear();
        Q_EMIT q->stopVideoRing();
    }
    Q_EMIT q->ringCanceled(room, reason);
}

void KTVideoCallManager::connectWithAPIKey(const QString &apiKey)
{
    KTVideoSignalingManager::instance()->connectWithAPIKey(apiKey);
}

void KTVideoCallManager::postCallStateDidChange()
{
    KTNotificationCenter::instance()->post(KTVideoCallStateDidChangeNotification, this, {});
}

// A join still in progress counts as a call here. didLeaveRoom follows the teardown, so its slots
// see the cleared state, and signaling disconnects last because the teardown still calls its
// leaveRoom().
void KTVideoCallManager::endSession()
{
    if (d->inRoom || d->joining) {
        d->tearDownCall(false);
        Q_EMIT didLeaveRoom();
    }
    KTVideoSignalingManager::instance()->disconnectAndReset();
}

// Sends no didLeaveRoom, but the teardown still posts the call state notification.
void KTVideoCallManager::shutdown()
{
    if (d->inRoom || d->joining)
        d->tearDownCall(false);
    KTVideoSignalingManager::instance()->disconnectAndReset();
}

// The page must go before its profile, which Qt requires to outlive the pages that use it.
// std::exchange() empties each member before the delete, so code that runs during destruction
// finds null instead of a dying object, and deleting a null member does nothing.
void KTVideoCallManager::releaseEngine()
{
    delete d->engineView.data();
    delete std::exchange(d->engineBridge, nullptr);
    delete std::exchange(d->enginePage, nullptr);
    delete std::exchange(d->engineProfile, nullptr);
}

bool KTVideoCallManager::isInRoom() const
{
    return d->inRoom;
}

bool KTVideoCallManager::isJoining() const
{
    return d->joining;
}

QString KTVideoCallManager::roomId() const
{
    return d->roomId;
}

int KTVideoCallManager::peerCount() const
{
    return int(d->peers.size());
}

// ---- Ending a call ----

// The one teardown every exit path uses, in a fixed order. The steps of remote control, sharing
// and recording join here with their topics.
void KTVideoCallManager::Private::tearDownCall(bool announcePeers)
{
    // Remote control and the frame share end first, while the peers, room and engine state they
    // belong to are still in place.
    q->endRemoteControl();
    q->stopFrameShare(QStringLiteral("call-ended"));
    if (screenShareActive) {
        screenShareActive = false;
        screenCapturer->resetShare();
    }
    endConsentPoll();
    ownRecording = false;
    organizer = false;
    invitedHandles.clear();
    // Handles waiting to be rung belong to this attempt only.
    pendingInviteHandles.clear();
    inviterHandle.clear();
    roomInfo.clear();
    recordingActive = false;
    videoChatChannel.clear();
    consentOutstanding.clear();
    consentDenied = false;
    recordingRequester.clear();
    if (pollTimer)
        pollTimer->stop();
    activeSpeakerId.clear();
    speakerCandidateId.clear();
    speakerCandidateCount = 0;
    // Stopped at once so that none fires later, but deleted from the event loop, which also holds
    // if the teardown was started by one of these timers.
    for (QTimer *timer : std::as_const(iceGraceTimers)) {
        timer->stop();
        timer->deleteLater();
    }
    iceGraceTimers.clear();
    // The ids are copied, so a slot that changes the peers does not disturb the loop. The peers
    // themselves are cleared only after the signals.
    const QStringList peerIds = peers.keys();
    if (announcePeers) {
        for (const QString &id : peerIds)
            Q_EMIT q->peerDidLeave(id);
    }
    peers.clear();
    ++generation;
    pendingLocalMedia = nullptr;
    if (localMediaTimer)
        localMediaTimer->stop();
    // A call that ends before the page was made has no media to stop, so no engine is started for
    // it.
    if (enginePage)
        q->callEngine(QStringLiteral("stopAll"));
    localHasVideo = false;
    localHasAudio = false;
    cameraAvailable = false;
    cameraHeldBack.clear();
    joining = false;
    q->setDisplaySleepInhibited(false);
    KTVideoSignalingManager::instance()->leaveRoom();
    inRoom = false;
    roomId.clear();
    // Posted last, so observers read the final state: not in a room, not joining, no room id and
    // no peers.
    q->postCallStateDidChange();
}

void KTVideoCallManager::Private::handleSignalingLost()
{
    // Logged first, because the teardown resets inRoom.
    log(inRoom ? QStringLiteral("Signaling lost - leaving room") : QStringLiteral("Signaling lost"));
    if (inRoom || joining) {
        // Here each peer is announced as gone, unlike at sign-out and quit. A ringing invitation
        // is then silenced, and signalingDidDisconnect is sent last, with or without a call.
        tearDownCall(true);
        Q_EMIT q->didLeaveRoom();
    }
    if (!ringingRoom.isEmpty()) {
        ringingRoom.clear();
        Q_EMIT q->stopVideoRing();
    }
    Q_EMIT q->signalingDidDisconnect();
}
