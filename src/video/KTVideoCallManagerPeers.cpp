// The peer mesh, manager half: the peer table, who offers, the relay of offers, answers and ICE
// candidates between the page and signaling, the state peers tell each other, ICE grace and
// closing a peer. The page owns the connections themselves.

#include "KTVideoCallManager.h"
#include "KTVideoCallManager_p.h"

#include "KTJson.h"
#include "KTVideoSignalingManager.h"

#include <QTimer>

namespace {
// The service holds at most 8 people in a room: the user and 7 others. Whatever a room announces
// beyond that gets no connection and no tile.
constexpr int kMaxPeers = 7;
// A disconnected peer may recover on its own, so it gets 8 seconds before it is closed; a failed
// one is closed at once.
constexpr int kIceGraceMs = 8000;
// How long the microphone stays off in the toggle after a dropped peer; the others hear nothing
// from this user meanwhile.
constexpr int kMicResyncMs = 350;
} // namespace

// Finds or makes the record of a peer, has the page build the connection and then tells the far
// side over signaling what differs from its defaults. A known peer is returned as it is, so an
// offer and an announcement for the same peer lead to one connection, whichever comes first.
// Returns null when the room is full. The pointer leads into the peer table: use it before the
// table changes again.
KTVideoPeer *KTVideoCallManager::Private::createPeer(const QString &peerId, const QString &name, bool offer)
{
    auto found = peers.find(peerId);
    if (found != peers.end())
        return &*found;
    // Tested after the lookup, so a peer already in a full table is still found. With 7 records
    // the next newcomer is refused, and the log counts 8 people because it includes this user.
    if (peers.size() >= kMaxPeers) {
        log(QStringLiteral("Peer ") + peerId + QStringLiteral(" refused: the room already holds ")
            + QString::number(kMaxPeers + 1) + QStringLiteral(" people"));
        return nullptr;
    }
    KTVideoPeer record;
    record.id = peerId;
    record.name = name;
    auto inserted = peers.insert(peerId, record);
    // Both calls in this file pass false for offer: the peer that joins, or whose offer has just
    // arrived, is the side that offers.
    q->callEngine(QStringLiteral("createPeer"), {peerId, offer, screenShareActive || frameShareActive});

    // The far side's record starts with camera and microphone on: only what differs is told.
    KTVideoSignalingManager *signaling = KTVideoSignalingManager::instance();
    if (screenShareActive || frameShareActive)
        signaling->sendSignal(peerId, screenShareState(true));
    if (!cameraOn)
        signaling->sendSignal(peerId, {{QStringLiteral("type"), QStringLiteral("camera")}, {QStringLiteral("on"), false}});
    if (micMuted)
        signaling->sendSignal(peerId, {{QStringLiteral("type"), QStringLiteral("mic")}, {QStringLiteral("on"), false}});
    if (!videoChatChannel.isEmpty()) {
        signaling->sendSignal(peerId, {{QStringLiteral("type"), QStringLiteral("video-channel")},
                                       {QStringLiteral("uuid"), videoChatChannel}});
    }
    // A newcomer took no part in the consent poll. With consent set to true, handleRecordingState
    // on the far side puts the question to that person instead of only showing that a recording
    // runs.
    if (ownRecording && organizer && inRoom) {
        signaling->sendSignal(peerId, {{QStringLiteral("type"), QStringLiteral("rec-state")},
                                       {QStringLiteral("active"), true},
                                       {QStringLiteral("by"), ownRecordingName()},
                                       {QStringLiteral("consent"), true}});
    }
    // Someone joining while consent is being asked is asked too, once their channel opens.
    if (consentPollRunning) {
        // The first set keeps the poll from being granted without the newcomer; the second
        // remembers that the request itself has yet to go out, which peerChannelOpened does.
        consentOutstanding.insert(peerId);
        consentUnsent.insert(peerId);
    }
    log(QStringLiteral("Created PC for ") + peerId + QStringLiteral(" (") + name + QStringLiteral("), offer=")
        + (offer ? QLatin1Char('1') : QLatin1Char('0')) + QStringLiteral(" (mesh size ")
        + QString::number(peers.size()) + QLatin1Char(')'));
    return &*inserted;
}

// An earlier offer may already have made the record; the handle is therefore written after
// createPeer, on a new record and a found one alike.
void KTVideoCallManager::Private::handlePeerJoined(const QString &peerId, const QString &handle, const QString &name)
{
    if (!inRoom)
        return;
    if (KTVideoPeer *peer = createPeer(peerId, name.isEmpty() ? handle : name, false))
        peer->handle = handle;
}

void KTVideoCallManager::Private::handleSignal(const QString &peerId, const QVariantMap &data)
{
    // Signals can still arrive after the user has left. Without this test a late offer would
    // create a peer outside a room.
    if (!inRoom)
        return;
    const QString type = KTJson::stringValue(data, QStringLiteral("type"));
    if (type == QLatin1String("offer")) {
        // An offer may overtake the peer's announcement.
        if (createPeer(peerId, peers.value(peerId).name, false))
            q->callEngine(QStringLiteral("handleSignal"), {peerId, data});
    } else if (type == QLatin1String("answer") || type == QLatin1String("candidate")) {
        // Answers and candidates belong to a connection that exists, so unlike an offer they
        // create none. One from a peer without a record is logged and dropped, not kept for later.
        if (peers.contains(peerId))
            q->callEngine(QStringLiteral("handleSignal"), {peerId, data});
        else
            log(type + QStringLiteral(" from unknown peer ") + peerId);
    } else if (type == QLatin1String("screen-share")) {
        auto peer = peers.find(peerId);
        if (peer == peers.end())
            return;
        peer->sharingScreen = KTJson::boolValue(data, QStringLiteral("active"), false);
        peer->fullDisplay = KTJson::boolValue(data, QStringLiteral("fullDisplay"), false);
        // A message without this key is judged by the kind of share: a full display counts as
        // controllable, a window does not. A key that is present wins, so a full display sent with
        // controllable false stays uncontrollable.
        peer->controllable = data.contains(QStringLiteral("controllable"))
            ? KTJson::boolValue(data, QStringLiteral("controllable"), false)
            : peer->fullDisplay;
        log(QStringLiteral("@") + peer->name + QStringLiteral(" screen share ")
            + (peer->sharingScreen ? QStringLiteral("started") : QStringLiteral("stopped")) + QStringLiteral(" (")
            + (peer->fullDisplay ? QStringLiteral("display") : QStringLiteral("window")) + QLatin1Char(')'));
        // The announcement and the screen track arrive in either order. If the announcement is
        // first, the signal goes out with false here and again with true from engineRemoteTrack;
        // if the track is first, hasScreenTrack is already set and one signal with true is enough.
        if (peer->sharingScreen)
            Q_EMIT q->peerScreenShareStarted(peerId, peer->name, peer->hasScreenTrack);
        else
            Q_EMIT q->peerScreenShareStopped(peerId);
    } else if (type == QLatin1String("camera")) {
        auto peer = peers.find(peerId);
        if (peer == peers.end())
            return;
        peer->cameraOn = KTJson::boolValue(data, QStringLiteral("on"), false);
        Q_EMIT q->peerCameraChanged(peerId, peer->cameraOn);
    } else if (type == QLatin1String("mic")) {
        auto peer = peers.find(peerId);
        if (peer == peers.end())
            return;
        peer->micOn = KTJson::boolValue(data, QStringLiteral("on"), false);
        Q_EMIT q->peerMicChanged(peerId, peer->micOn);
    } else if (type == QLatin1String("video-channel")) {
        const QString uuid = KTJson::stringValue(data, QStringLiteral("uuid"));
        // Each peer that knows the channel sends it when it creates its record of this user, so
        // the same uuid can come several times. Only a different one is stored and announced.
        if (!uuid.isEmpty() && uuid != videoChatChannel) {
            videoChatChannel = uuid;
            Q_EMIT q->videoChatChannelResolved(uuid);
        }
    } else if (type == QLatin1String("rec-state")) {
        handleRecordingState(data, peerId);
    } else {
        log(QStringLiteral("Unknown signal type '") + type + QStringLiteral("' from ") + peerId);
    }
}

// ---- ICE grace ----

void KTVideoCallManager::Private::startIceGrace(const QString &peerId)
{
    // Disconnected again while a timer runs: the old timer goes first, so a peer has at most one
    // and its 8 seconds start afresh.
    cancelIceGrace(peerId);
    auto *timer = new QTimer(q);
    timer->setSingleShot(true);
    timer->setInterval(kIceGraceMs);
    // The timer itself is passed along so that iceGraceExpired can tell its own table entry from
    // that of a later timer.
    QObject::connect(timer, &QTimer::timeout, q, [this, peerId, timer] { iceGraceExpired(peerId, timer); });
    iceGraceTimers.insert(peerId, timer);
    timer->start();
}

void KTVideoCallManager::Private::iceGraceExpired(const QString &peerId, QTimer *timer)
{
    // Removes the entry only while it still names this timer; a newer one for the same peer must
    // stay in the table to remain cancellable.
    if (iceGraceTimers.value(peerId) == timer)
        iceGraceTimers.remove(peerId);
    // This runs inside the timer's own timeout signal, where deleting it directly would destroy
    // the sender during its emission.
    timer->deleteLater();
    const auto peer = peers.constFind(peerId);
    if (peer == peers.cend())
        return;
    // The state is read again at expiry, since it may have changed during the wait: a peer that
    // went back to checking is kept.
    if (peer->iceState == QLatin1String("disconnected") || peer->iceState == QLatin1String("failed")) {
        log(QStringLiteral("Peer ") + peerId + QStringLiteral(" still down after grace — dropping to stop stale audio"));
        closePeer(peerId);
    }
}

void KTVideoCallManager::Private::cancelIceGrace(const QString &peerId)
{
    // take() gives null for a peer without a timer, so closePeer and engineIce can call this
    // without asking first.
    QTimer *timer = iceGraceTimers.take(peerId);
    if (!timer)
        return;
    timer->stop();
    timer->deleteLater();
}

// ---- Closing a peer ----

void KTVideoCallManager::Private::closePeer(const QString &peerId)
{
    // Closing the same peer twice ends here, so peerDidLeave and the microphone toggle happen once
    // for each record.
    if (!peers.contains(peerId))
        return;
    cancelIceGrace(peerId);
    // Cleared before the signal, so that a slot asking who is being controlled no longer finds the
    // departed peer.
    if (controllingPeerId == peerId) {
        controllingPeerId.clear();
        Q_EMIT q->controlOfPeerEnded(peerId, QStringLiteral("peer-left"));
    }
    if (controlledByPeerId == peerId)
        q->stopBeingControlled();
    if (controlRequestedOf == peerId)
        controlRequestedOf.clear();
    if (recordingRequester == peerId)
        recordingRequester.clear();
    q->callEngine(QStringLiteral("closePeer"), {peerId});
    peers.remove(peerId);
    // Can grant the consent poll if this was the last peer it waited for. The record is already
    // removed, so a recording announced from that signal is not sent to the one who left.
    peerLeftRecording(peerId);
    if (activeSpeakerId == peerId)
        activeSpeakerId.clear();
    if (speakerCandidateId == peerId) {
        speakerCandidateId.clear();
        speakerCandidateCount = 0;
    }
    Q_EMIT q->peerDidLeave(peerId);
    log(QStringLiteral("Removed peer ") + peerId + QStringLiteral(" (mesh size ") + QString::number(peers.size())
        + QLatin1Char(')'));
    resyncLocalAudioAfterTopologyChange();
}

// A peer that drops can leave the others' audio pipelines stalled; toggling the microphone track
// once restarts them. Drops within the toggle cause no second one, and a mute meanwhile wins.
void KTVideoCallManager::Private::resyncLocalAudioAfterTopologyChange()
{
    // A muted microphone must not be toggled, as the second half would switch it on. With drops at
    // 0 and 200 ms, the second returns here and the microphone is back at 350 ms.
    if (!inRoom || micMuted || resyncPending)
        return;
    resyncPending = true;
    q->callEngine(QStringLiteral("setMicEnabled"), {false});
    log(QStringLiteral("Re-syncing local audio (auto mic toggle) after peer drop"));
    QTimer::singleShot(kMicResyncMs, q, [this] {
        // Cleared even when the microphone stays off, or no later drop could start a toggle. The
        // room and the mute are read anew because both can change during the wait.
        resyncPending = false;
        if (inRoom && !micMuted)
            q->callEngine(QStringLiteral("setMicEnabled"), {true});
    });
}

void KTVideoCallManager::Private::tuneEncoding()
{
    q->callEngine(QStringLiteral("tuneEncoding"), {screenShareActive || frameShareActive});
}

// ---- Page messages about peers ----

void KTVideoCallManager::Private::engineSignal(const QVariantMap &message, const QString &peer)
{
    // The outgoing half of the relay: what the page wants to tell a peer is passed on unread. The
    // incoming half is handleSignal.
    KTVideoSignalingManager::instance()->sendSignal(peer, KTJson::mapValue(message, QStringLiteral("data")));
}

void KTVideoCallManager::Private::engineIce(const QVariantMap &message, const QString &peerId)
{
    // The page may still speak of a peer that was closed or never admitted: no record is made for it.
    if (!peers.contains(peerId))
        return;
    const QString state = KTJson::stringValue(message, QStringLiteral("state"));
    // Stored before a grace timer starts, because iceGraceExpired decides by this value.
    peers[peerId].iceState = state;
    log(QStringLiteral("ICE state for ") + peerId + QStringLiteral(": ") + state);
    Q_EMIT q->peerIceStateChanged(peerId, state);
    // Failed closes the peer without grace, disconnected starts the wait, connected and completed
    // end it. Other states, such as checking, leave a running timer alone.
    if (state == QLatin1String("failed")) {
        log(QStringLiteral("ICE failed for ") + peerId + QStringLiteral(" — dropping peer to stop stale audio"));
        cancelIceGrace(peerId);
        closePeer(peerId);
    } else if (state == QLatin1String("disconnected")) {
        startIceGrace(peerId);
    } else if (state == QLatin1String("connected") || state == QLatin1String("completed")) {
        cancelIceGrace(peerId);
    }
}

void KTVideoCallManager::Private::engineRemoteTrack(const QVariantMap &message, const QString &peerId)
{
    // The test must come before the lookup below, since operator[] would insert an empty record
    // for an unknown peer.
    if (!peers.contains(peerId))
        return;
    KTVideoPeer &peer = peers[peerId];
    if (KTJson::stringValue(message, QStringLiteral("lane")) == QLatin1String("screen")) {
        peer.hasScreenTrack = true;
        log(QStringLiteral("Remote SCREEN track from ") + peerId);
        // A track that comes before its announcement is only noted in hasScreenTrack; handleSignal
        // reports it once the peer says that it is sharing.
        if (peer.sharingScreen)
            Q_EMIT q->peerScreenShareStarted(peerId, peer.name, true);
        return;
    }
    log(QStringLiteral("Remote video track from ") + peerId);
    Q_EMIT q->didAddRemoteVideoTrack(peerId, peer.name);
}

void KTVideoCallManager::Private::engineChannel(const QVariantMap &message, const QString &peerId)
{
    if (!peers.contains(peerId))
        return;
    const bool open = KTJson::boolValue(message, QStringLiteral("open"), false);
    // requestRecordingConsent reads this flag to decide whether a peer can be asked or counts as
    // refusing.
    peers[peerId].controlChannelOpen = open;
    if (open) {
        log(QStringLiteral("Control channel open with ") + peerId);
        peerChannelOpened(peerId);
    }
}

void KTVideoCallManager::Private::engineLevels(const QVariantMap &message, const QString &)
{
    const QVariantMap levels = KTJson::mapValue(message, QStringLiteral("levels"));
    for (auto it = levels.cbegin(); it != levels.cend(); ++it) {
        auto peer = peers.find(it.key());
        if (peer == peers.end())
            continue;
        // The fallback of -1 marks a value that is no number; such an entry leaves the last level
        // standing instead of pulling it towards zero.
        const double value = KTJson::toDouble(it.value(), -1);
        if (value < 0)
            continue;
        // Smoothed so that one loud reading does not jump to the top: a new value weighs 40
        // percent. From 0, a steady 1.0 gives 0.4, 0.64, 0.784; silence after 1.0 gives 0.6, then
        // 0.36.
        peer->level = 0.6f * peer->level + 0.4f * float(value);
    }
}
