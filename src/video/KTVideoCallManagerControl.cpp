// Peer control messages over each pair's "control" data channel: remote control of a shared
// screen in both roles (asking, granting, injecting, pausing, ending), organizer mute, share
// requests, and forwarding of the input captured over a controlled peer's tile.

#include "KTVideoCallManager.h"
#include "KTVideoCallManager_p.h"
#include "KTVideoScreenCapturer.h"

#include "KTJson.h"

#include <cmath>

namespace {
QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Builds a message that carries nothing but its type under "t", the key handleControlMessage
// branches on; "req", "end", "revoke", "mute" and "share-ask" need no more than that.
QVariantMap controlMessage(const QString &type)
{
    return {{QStringLiteral("t"), type}};
}

// A wire number for remote input: "nan" and "inf" read as numbers, and such input is dropped.
bool finiteNumber(const QVariantMap &message, const QString &key, double *out)
{
    // A missing value takes the 0.0 fallback and passes as a real zero, so a scroll without "dx"
    // still moves by its "dy". On failure *out keeps its old value, and the callers then drop the
    // whole message.
    const double value = KTJson::doubleValue(message, key, 0.0);
    if (!std::isfinite(value))
        return false;
    *out = value;
    return true;
}
} // namespace

// Gives an unknown peer, or one without a name, its id instead, so logs and signals have some text
// to show for it.
QString KTVideoCallManager::Private::peerName(const QString &peerId) const
{
    const auto it = peers.constFind(peerId);
    if (it == peers.cend() || it->name.isEmpty())
        return peerId;
    return it->name;
}

// Without an open control channel the message is dropped, not queued, and the caller is not told.
// A caller may therefore send to a peer that has just left without checking first.
void KTVideoCallManager::sendControl(const QVariantMap &message, const QString &peerId)
{
    const auto it = d->peers.constFind(peerId);
    if (it == d->peers.cend() || !it->controlChannelOpen)
        return;
    callEngine(QStringLiteral("sendControl"), {peerId, message});
}

// The page wraps what the peer sent in "msg" and names the sender beside it, so peerId comes from
// the page's envelope and not from the peer's own text.
void KTVideoCallManager::Private::engineControl(const QVariantMap &message, const QString &peerId)
{
    handleControlMessage(KTJson::mapValue(message, QStringLiteral("msg")), peerId);
}

// Both roles meet here: "req" and "end" are for the sharer, "grant", "deny" and "revoke" for the
// controller. A type with no branch falls through to handleRemoteInput, which ignores whatever is
// not input, so a new message type needs its branch before the last else.
void KTVideoCallManager::Private::handleControlMessage(const QVariantMap &message, const QString &peerId)
{
    if (!peers.contains(peerId))
        return;
    const QString type = KTJson::stringValue(message, QStringLiteral("t"));
    const QString name = peerName(peerId);
    if (type == QLatin1String("req")) {
        const bool sharing = screenCapturer->sharing;
        const bool full = screenCapturer->fullDisplay;
        log(QStringLiteral("Control requested by ") + name + QStringLiteral(" (sharing=") + flag(sharing)
            + QStringLiteral(" fullDisplay=") + flag(full) + QStringLiteral(" controlledBy=")
            + (controlledByPeerId.isEmpty() ? QStringLiteral("-") : controlledByPeerId) + QLatin1Char(')'));
        // Only a request that could be granted right now reaches the user. The answer comes later
        // through respondToControlRequestFromPeer, which tests the share and the controller again
        // because both can change in the meantime.
        if (screenShareActive && sharing && full && controlledByPeerId.isEmpty()) {
            Q_EMIT q->controlRequestFromPeer(peerId, name);
            return;
        }
        // An existing controller decides the reason first: the answer is then "busy" even if the
        // share is not a whole display either. "not-full-display" also covers having no share at
        // all.
        const QString why = controlledByPeerId.isEmpty() ? QStringLiteral("not-full-display") : QStringLiteral("busy");
        log(QStringLiteral("Control request refused automatically (") + why + QLatin1Char(')'));
        q->sendControl({{QStringLiteral("t"), QStringLiteral("deny")}, {QStringLiteral("why"), why}}, peerId);
    } else if (type == QLatin1String("grant")) {
        // A grant counts only from the peer asked last, and it uses the request up. A second
        // grant, or one that arrives after endRemoteControl has cleared the request, changes
        // nothing.
        if (peerId != controlRequestedOf)
            return;
        controlRequestedOf.clear();
        log(QStringLiteral("Control GRANTED by ") + name);
        controllingPeerId = peerId;
        double ar = KTJson::doubleValue(message, QStringLiteral("ar"), 0.0);
        // The ratio is the shared display's width over its height, about 1.78 for 1920 by 1080.
        // Zero means unknown: a missing, negative or non-finite value ends up there, as does the 0
        // a sharer sends for a display without height.
        if (!std::isfinite(ar) || ar < 0)
            ar = 0;
        Q_EMIT q->controlResponseFromPeer(peerId, true, ar);
    } else if (type == QLatin1String("deny")) {
        if (peerId == controlRequestedOf)
            controlRequestedOf.clear();
        lastControlDenial = KTJson::stringValue(message, QStringLiteral("why"));
        log(QStringLiteral("Control DENIED by ") + name + QStringLiteral(" (")
            + (lastControlDenial.isEmpty() ? QStringLiteral("no reason given") : lastControlDenial) + QLatin1Char(')'));
        Q_EMIT q->controlResponseFromPeer(peerId, false, 0);
    } else if (type == QLatin1String("revoke")) {
        // Only the peer under control now can take it back. After endRemoteControl the id is
        // already empty, so a late "revoke" does not announce the end a second time.
        if (peerId != controllingPeerId)
            return;
        controllingPeerId.clear();
        Q_EMIT q->controlOfPeerEnded(peerId, QStringLiteral("revoked"));
    } else if (type == QLatin1String("end")) {
        // The controller has let go by itself, so the local state is taken down without sending it
        // a "revoke".
        if (peerId == controlledByPeerId)
            q->stopBeingControlled();
    } else if (type == QLatin1String("mute")) {
        const QString organizerHandle = q->organizerHandle();
        const QString senderHandle = peers.value(peerId).handle;
        // The sender's handle is taken from the peer table, not from the message, and compared
        // without regard to case: "Host" matches "host". Both must be non-empty, since two empty
        // handles would otherwise compare equal and the mute would be obeyed.
        const bool honoured = !senderHandle.isEmpty() && !organizerHandle.isEmpty()
            && senderHandle.compare(organizerHandle, Qt::CaseInsensitive) == 0;
        log(QStringLiteral("Mute from ") + name + QStringLiteral(" (@")
            + (senderHandle.isEmpty() ? QStringLiteral("?") : senderHandle) + QStringLiteral(") — organizer @")
            + organizerHandle + QStringLiteral(" -> ") + (honoured ? QStringLiteral("honoured") : QStringLiteral("ignored")));
        if (honoured)
            Q_EMIT q->mutedByOrganizer(name);
    } else if (type == QLatin1String("share-ask")) {
        if (!screenShareActive && !frameShareActive) {
            Q_EMIT q->shareAskFromPeer(peerId, name);
        } else {
            // With a screen or frame share already running there is nothing to ask the user, so
            // the peer is answered at once, and "already" lets it tell this from a fresh consent.
            q->sendControl({{QStringLiteral("t"), QStringLiteral("share-ask-ack")},
                            {QStringLiteral("ok"), true},
                            {QStringLiteral("already"), true}},
                           peerId);
        }
    } else if (type == QLatin1String("share-ask-ack")) {
        Q_EMIT q->shareAskAnsweredByPeer(peerId, name, KTJson::boolValue(message, QStringLiteral("ok"), false),
                                         KTJson::boolValue(message, QStringLiteral("already"), false));
    } else if (type == QLatin1String("rec-req")) {
        handleRecordingRequest(message, peerId);
    } else if (type == QLatin1String("rec-ack")) {
        handleRecordingAnswer(message, peerId);
    } else {
        handleRemoteInput(type, message, peerId);
    }
}

// Replays the current controller's mouse ("m"), scroll ("s") and key ("k") messages through the
// injector. Input from another peer, or during a pause, is dropped and not stored, so resuming
// never replays what was sent meanwhile.
void KTVideoCallManager::Private::handleRemoteInput(const QString &type, const QVariantMap &message,
                                                    const QString &peerId)
{
    if (peerId != controlledByPeerId || !remoteInputInjector || remoteControlPaused)
        return;
    if (type != QLatin1String("m") && type != QLatin1String("s") && type != QLatin1String("k"))
        return;
    // Logged once per grant, since a moving mouse would otherwise fill the log;
    // respondToControlRequestFromPeer resets the flag.
    if (!remoteInputLogged) {
        remoteInputLogged = true;
        log(QStringLiteral("First remote input from ") + peerName(peerId) + QStringLiteral(" (") + type
            + QStringLiteral(") — injecting"));
    }
    // Keys are dealt with before the coordinates are read, because a key message has no x or y.
    if (type == QLatin1String("k")) {
        double number = 0;
        if (!finiteNumber(message, QStringLiteral("key"), &number))
            return;
        // Only the low 16 bits are kept to fit the key type: 0x10041 becomes 0x0041.
        const auto key = quint16(KTJson::int64Value(message, QStringLiteral("key"), 0) & 0xFFFF);
        remoteInputInjector->injectKey(key, KTJson::boolValue(message, QStringLiteral("d"), false),
                                       quint64(KTJson::int64Value(message, QStringLiteral("f"), 0)));
        return;
    }
    double x = 0, y = 0;
    if (!finiteNumber(message, QStringLiteral("x"), &x) || !finiteNumber(message, QStringLiteral("y"), &y))
        return;
    if (type == QLatin1String("m")) {
        QString event = KTJson::stringValue(message, QStringLiteral("e"));
        if (event.isEmpty())
            event = QStringLiteral("move");
        remoteInputInjector->injectMouseEvent({x, y}, event, KTJson::intValue(message, QStringLiteral("b"), 0));
    } else {
        double dx = 0, dy = 0;
        if (!finiteNumber(message, QStringLiteral("dx"), &dx) || !finiteNumber(message, QStringLiteral("dy"), &dy))
            return;
        remoteInputInjector->injectScroll({x, y}, dx, dy);
    }
}

// ---- Controller role ----

void KTVideoCallManager::requestControlOfPeer(const QString &peerId)
{
    if (!d->peers.contains(peerId))
        return;
    d->lastControlDenial.clear();
    d->controlRequestedOf = peerId;
    d->log(QStringLiteral("Requesting control of ") + peerId);
    sendControl(controlMessage(QStringLiteral("req")), peerId);
}

QString KTVideoCallManager::lastControlDenial() const
{
    return d->lastControlDenial;
}

QString KTVideoCallManager::controllingPeerId() const
{
    return d->controllingPeerId;
}

bool KTVideoCallManager::peerScreenIsControllable(const QString &peerId) const
{
    const auto it = d->peers.constFind(peerId);
    return it != d->peers.cend() && it->controllable;
}

// The aspect is written into a script as JSON, which has no form for infinity or NaN, so such a
// value goes out as 0.0.
void KTVideoCallManager::setControlCapture(const QString &key, bool active, double aspect)
{
    callEngine(QStringLiteral("setControlCapture"), {key, active, std::isfinite(aspect) ? aspect : 0.0});
}

// Takes input captured by the page and passes it to the forwardRemote methods. The message names
// no target: they send to controllingPeerId and do nothing while it is empty, so input still on
// its way when control ends goes nowhere.
void KTVideoCallManager::Private::engineControlInput(const QVariantMap &message, const QString &)
{
    const QString type = KTJson::stringValue(message, QStringLiteral("t"));
    const QPointF point(KTJson::doubleValue(message, QStringLiteral("x"), 0.0),
                        KTJson::doubleValue(message, QStringLiteral("y"), 0.0));
    if (type == QLatin1String("m")) {
        QString event = KTJson::stringValue(message, QStringLiteral("e"));
        q->forwardRemoteMouse(point, event.isEmpty() ? QStringLiteral("move") : event,
                              KTJson::intValue(message, QStringLiteral("b"), 0));
    } else if (type == QLatin1String("s")) {
        q->forwardRemoteScroll(point, KTJson::doubleValue(message, QStringLiteral("dx"), 0.0),
                               KTJson::doubleValue(message, QStringLiteral("dy"), 0.0));
    } else if (type == QLatin1String("k")) {
        q->forwardRemoteKey(quint16(KTJson::int64Value(message, QStringLiteral("key"), 0) & 0xFFFF),
                            KTJson::boolValue(message, QStringLiteral("d"), false),
                            quint64(KTJson::int64Value(message, QStringLiteral("f"), 0)));
    }
}

// The keys written here must match those handleRemoteInput reads on the other side: "e" for the
// event, "b" for the button. An empty event becomes "move" at both ends.
void KTVideoCallManager::forwardRemoteMouse(QPointF point, const QString &event, int button)
{
    if (d->controllingPeerId.isEmpty())
        return;
    sendControl({{QStringLiteral("t"), QStringLiteral("m")},
                 {QStringLiteral("x"), point.x()},
                 {QStringLiteral("y"), point.y()},
                 {QStringLiteral("e"), event.isEmpty() ? QStringLiteral("move") : event},
                 {QStringLiteral("b"), button}},
                d->controllingPeerId);
}

void KTVideoCallManager::forwardRemoteScroll(QPointF point, double dx, double dy)
{
    if (d->controllingPeerId.isEmpty())
        return;
    sendControl({{QStringLiteral("t"), QStringLiteral("s")},
                 {QStringLiteral("x"), point.x()},
                 {QStringLiteral("y"), point.y()},
                 {QStringLiteral("dx"), dx},
                 {QStringLiteral("dy"), dy}},
                d->controllingPeerId);
}

void KTVideoCallManager::forwardRemoteKey(quint16 key, bool down, quint64 flags)
{
    if (d->controllingPeerId.isEmpty())
        return;
    sendControl({{QStringLiteral("t"), QStringLiteral("k")},
                 {QStringLiteral("key"), int(key)},
                 {QStringLiteral("d"), down},
                 {QStringLiteral("f"), qint64(flags)}},
                d->controllingPeerId);
}

// ---- Sharer role ----

void KTVideoCallManager::respondToControlRequestFromPeer(const QString &peerId, bool accept, const QString &reason)
{
    auto deny = [this, &peerId](const QString &why) {
        sendControl({{QStringLiteral("t"), QStringLiteral("deny")}, {QStringLiteral("why"), why}}, peerId);
    };
    if (!accept) {
        const QString why = reason.isEmpty() ? QStringLiteral("declined") : reason;
        d->log(QStringLiteral("Refusing control to ") + peerId + QStringLiteral(" (") + why + QLatin1Char(')'));
        deny(why);
        return;
    }
    // A peer that left while the user was deciding gets nothing: no injector for nobody.
    if (!d->peers.contains(peerId)) {
        d->log(QStringLiteral("Refusing control to ") + peerId + QStringLiteral(" — the peer has left"));
        return;
    }
    if (!d->screenShareActive || !d->screenCapturer->sharing || !d->screenCapturer->fullDisplay) {
        d->log(QStringLiteral("Refusing control to ") + peerId + QStringLiteral(" — share is no longer a whole display"));
        deny(QStringLiteral("not-full-display"));
        return;
    }
    // Only a different controller makes this busy. The peer already in control may be granted
    // again and gets a new injector, with the pause lifted.
    if (!d->controlledByPeerId.isEmpty() && d->controlledByPeerId != peerId) {
        d->log(QStringLiteral("Refusing control to ") + peerId + QStringLiteral(" (busy)"));
        deny(QStringLiteral("busy"));
        return;
    }
    QString why;
    // The detailed reason stays in the local log, while the peer gets the fixed word
    // "no-accessibility".
    if (!KTRemoteInputInjector::isAvailable(&why)) {
        d->log(QStringLiteral("Refusing control to ") + peerId + QStringLiteral(" — ") + why);
        deny(QStringLiteral("no-accessibility"));
        return;
    }
    const QRect rect = sharedDisplayGeometry();
    d->log(QStringLiteral("Granting control to ") + peerId + QStringLiteral(" (display %1,%2 %3x%4)")
               .arg(rect.left())
               .arg(rect.top())
               .arg(rect.width())
               .arg(rect.height()));
    // The old injector is destroyed before the new one is built. Assignment alone would build the
    // new one first, leaving two alive for a moment.
    d->remoteInputInjector.reset();
    d->remoteInputInjector = std::make_unique<KTRemoteInputInjector>(rect);
    d->remoteControlPaused = false;
    d->remoteInputLogged = false;
    // The injector, the flags and this id are set before the "grant" goes out, because
    // handleRemoteInput drops input from a peer that is not yet recorded here.
    d->controlledByPeerId = peerId;
    // Local input wins over the peer. Once paused, more local input returns early, so it neither
    // logs nor signals again; nothing in this callback resumes control, that takes
    // setRemoteControlPaused(false).
    d->remoteInputInjector->startWatchingLocalInput([this] {
        if (d->remoteControlPaused)
            return;
        d->log(QStringLiteral("Local input detected — pausing remote control"));
        setRemoteControlPaused(true);
    });
    // Divided as doubles, since 2560 / 1440 in integers would give 1 instead of about 1.78. A
    // display without height gives 0 rather than a division by zero.
    const double ar = rect.height() > 0 ? double(rect.width()) / double(rect.height()) : 0.0;
    sendControl({{QStringLiteral("t"), QStringLiteral("grant")}, {QStringLiteral("ar"), ar}}, peerId);
    Q_EMIT beingControlledBy(peerId, d->peerName(peerId), false);
    d->log(QStringLiteral("Granted screen control to ") + peerId);
}

// Does nothing without a controller or when the state is unchanged, so beingControlledBy is
// emitted only for a real change. The injector and the controller stay in place during a pause,
// and resuming needs no new grant.
void KTVideoCallManager::setRemoteControlPaused(bool paused)
{
    if (d->controlledByPeerId.isEmpty() || d->remoteControlPaused == paused)
        return;
    d->remoteControlPaused = paused;
    // Whatever the peer holds down is let go: the local user must not type with the peer's Ctrl.
    if (paused && d->remoteInputInjector)
        d->remoteInputInjector->releaseAll();
    Q_EMIT beingControlledBy(d->controlledByPeerId, d->peerName(d->controlledByPeerId), paused);
}

bool KTVideoCallManager::isRemoteControlPaused() const
{
    return d->remoteControlPaused;
}

QString KTVideoCallManager::controlledByPeerId() const
{
    return d->controlledByPeerId;
}

// Takes down the sharer's side without telling the peer; endRemoteControl sends the "revoke"
// itself before calling this. Calling it again is harmless: the signal goes out only if there was
// a controller, with an empty id meaning that nobody is in control.
void KTVideoCallManager::stopBeingControlled()
{
    const bool hadController = !d->controlledByPeerId.isEmpty();
    d->controlledByPeerId.clear();
    if (d->remoteInputInjector) {
        d->remoteInputInjector->stopWatchingLocalInput();
        d->remoteInputInjector.reset();
    }
    d->remoteControlPaused = false;
    if (hadController)
        Q_EMIT beingControlledBy(QString(), QString(), false);
}

// Ends control in both directions, as this side may be controlling one peer while another controls
// it. Dropping the open request first makes a grant still on its way count for nothing.
void KTVideoCallManager::endRemoteControl()
{
    d->controlRequestedOf.clear();
    if (!d->controllingPeerId.isEmpty()) {
        // The id is emptied before the signal, so a slot that asks controllingPeerId() already
        // sees that control has ended.
        const QString peer = std::exchange(d->controllingPeerId, QString());
        sendControl(controlMessage(QStringLiteral("end")), peer);
        Q_EMIT controlOfPeerEnded(peer, QStringLiteral("ended"));
    }
    if (!d->controlledByPeerId.isEmpty()) {
        // Sent first, because stopBeingControlled clears the id it is addressed to.
        sendControl(controlMessage(QStringLiteral("revoke")), d->controlledByPeerId);
        stopBeingControlled();
    }
}

// ---- Organizer mute and share requests ----

void KTVideoCallManager::mutePeer(const QString &peerId)
{
    if (!d->organizer || !d->inRoom || !d->peers.contains(peerId))
        return;
    d->log(QStringLiteral("Organizer muting ") + peerId);
    sendControl(controlMessage(QStringLiteral("mute")), peerId);
}

void KTVideoCallManager::muteAllPeers()
{
    if (!d->organizer || !d->inRoom)
        return;
    const QStringList ids = d->peers.keys();
    for (const QString &id : ids)
        mutePeer(id);
}

void KTVideoCallManager::askPeerToShareScreen(const QString &peerId)
{
    if (!d->peers.contains(peerId))
        return;
    d->log(QStringLiteral("Asking ") + peerId + QStringLiteral(" to share their screen"));
    sendControl(controlMessage(QStringLiteral("share-ask")), peerId);
}

// "already" is left out, which the asking side reads as false: this is a decision just made, not a
// share that was running before.
void KTVideoCallManager::respondToShareAsk(const QString &peerId, bool ok)
{
    sendControl({{QStringLiteral("t"), QStringLiteral("share-ask-ack")}, {QStringLiteral("ok"), ok}}, peerId);
}
