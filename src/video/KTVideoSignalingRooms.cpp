// Room requests and the events the server pushes.

#include "KTVideoSignalingManager.h"
#include "KTVideoSignalingManager_p.h"

#include "KTJson.h"
#include "KTSocketIOClient.h"

namespace {
// Must stay the same text as the owner in the manager's connect and reset code, which removes the
// handlers added here by this tag.
const QString kOwner = QStringLiteral("videoSignaling");
const QString kNotConnectedMessage = QStringLiteral("Not connected to video yet.");
const QString kUnregistered = QStringLiteral("unregistered");

// The one refusal shared by requests that cannot be sent, built on first use. Its non-empty
// message and code make isSuccess() false.
const KTVideoSignalingError &notConnected()
{
    static const KTVideoSignalingError error{kNotConnectedMessage, kUnregistered, {}};
    return error;
}

// An event's argument as an object: an object as it is, the first element of a list when that is
// an object, else empty.
QVariantMap eventPayloadMap(const QVariant &value)
{
    if (KTJson::isMap(value))
        return value.toMap();
    if (KTJson::isList(value)) {
        const QVariantList list = value.toList();
        if (!list.isEmpty() && KTJson::isMap(list.constFirst()))
            return list.constFirst().toMap();
    }
    return {};
}

// For log lines. An acknowledgement that was not an object also arrives here as an empty map, so
// it prints as a time-out too.
QString compactJson(const QVariantMap &map)
{
    return map.isEmpty() ? QStringLiteral("(timeout)") : QString::fromUtf8(KTJson::serialize(map, false));
}

QVariantList toList(const QStringList &strings)
{
    QVariantList list;
    list.reserve(strings.size());
    for (const QString &s : strings)
        list.append(s);
    return list;
}
} // namespace

// ---- Requests ----

void KTVideoSignalingManager::joinRoom(const QString &room, QObject *context, PeersCompletion completion)
{
    // Wrapped before anything else, so that the immediate refusal and the later answer pass the
    // same check of the context.
    auto done = guarded(context, std::move(completion));
    if (!d->canSend()) {
        done({}, notConnected());
        return;
    }
    // The guard covers the completion alone: the room state is updated even when the caller's
    // context is gone by then, because the server has accepted the join.
    d->request(QStringLiteral("join"), {{QStringLiteral("room"), room}}, [this, room, done](const QVariantList &ack) {
        const QVariantMap answer = firstAckMap(ack);
        if (KTJson::boolValue(answer, QStringLiteral("ok"), false)) {
            d->inRoom = true;
            d->currentRoom = room;
            // A join settles whatever invitation is pending, even one to another room. Left in
            // place, it could still hold back re-homing after a short call.
            if (!d->pendingInviteRoom.isEmpty()) {
                d->pendingInviteRoom.clear();
                d->pendingInviteAt = QDateTime();
            }
            const QVariantList peers = KTJson::listValue(answer, QStringLiteral("peers"));
            Private::log(QStringLiteral("joined room=") + room + QStringLiteral(" peers=") + QString::number(peers.size()));
            // Called after the state is set, so a completion that calls leaveRoom at once does get
            // its "leave" sent. The empty error means success.
            done(peers, {});
            return;
        }
        // The message has a fallback text and the code has none. An answer with the error "full"
        // gives "full" for both; no answer gives the fixed text and an empty code.
        const QString message =
            KTJson::stringValue(answer, QStringLiteral("error"), QStringLiteral("join failed or timed out"));
        Private::log(QStringLiteral("join failed: ") + message);
        done({}, {message, KTJson::stringValue(answer, QStringLiteral("error")), {}});
    });
}

void KTVideoSignalingManager::leaveRoom()
{
    // Tested before the flag is cleared below, so a second call sends nothing.
    if (d->inRoom && d->socketClient)
        d->notify(QStringLiteral("leave"), QVariantMap());
    // rehomeIfNeeded reads both fields; if they were still set, it would put the move off once
    // more.
    d->inRoom = false;
    d->currentRoom.clear();
    if (d->rehomeDeferred)
        d->rehomeIfNeeded();
}

// Only obtains a room: currentRoom and inRoom stay untouched, and entering the room takes a
// separate joinRoom call.
void KTVideoSignalingManager::createRoomForHandles(const QStringList &handles, QObject *context,
                                                   RoomCompletion completion)
{
    auto done = guarded(context, std::move(completion));
    if (!d->canSend()) {
        done({}, notConnected());
        return;
    }
    d->request(QStringLiteral("create-room"), {{QStringLiteral("toHandles"), toList(handles)}},
               [done](const QVariantList &ack) {
                   const QVariantMap answer = firstAckMap(ack);
                   const QString room = KTJson::stringValue(answer, QStringLiteral("room"));
                   // An "ok" without a room name leaves nothing to join, so it takes the failure
                   // path.
                   if (KTJson::boolValue(answer, QStringLiteral("ok"), false) && !room.isEmpty()) {
                       done(room, {});
                       return;
                   }
                   done({}, {KTJson::stringValue(answer, QStringLiteral("error"),
                                                 QStringLiteral("create-room failed or timed out")),
                             KTJson::stringValue(answer, QStringLiteral("error")),
                             {}});
               });
}

void KTVideoSignalingManager::inviteHandles(const QStringList &handles, const QString &room, QObject *context,
                                            MapCompletion completion)
{
    // Read before the move, because a moved-from std::function is left in an unspecified state.
    const bool wantsAnswer = bool(completion);
    auto done = guarded(context, std::move(completion));
    if (!d->canSend())
        return;
    d->request(QStringLiteral("invite"), {{QStringLiteral("room"), room}, {QStringLiteral("toHandles"), toList(handles)}},
               [done, wantsAnswer](const QVariantList &ack) {
                   if (wantsAnswer)
                       done(firstAckMap(ack));
               });
}

void KTVideoSignalingManager::cancelInviteForHandle(const QString &handle, const QString &room)
{
    if (handle.isEmpty() || room.isEmpty() || !d->canSend())
        return;
    // The answer is logged and goes no further. The handle is captured by value, since the
    // caller's string may be gone when the answer comes.
    d->request(QStringLiteral("cancel-invite"), {{QStringLiteral("room"), room}, {QStringLiteral("toHandle"), handle}},
               [handle](const QVariantList &ack) {
                   Private::log(QStringLiteral("cancel-invite @") + handle + QStringLiteral(" -> ")
                                + compactJson(firstAckMap(ack)));
               });
}

void KTVideoSignalingManager::respondToInvite(const QString &room, bool accepted, const QString &reason)
{
    QVariantMap payload{{QStringLiteral("room"), room}, {QStringLiteral("accept"), accepted}};
    if (!reason.isEmpty())
        payload.insert(QStringLiteral("reason"), reason);
    d->notify(QStringLiteral("invite-response"), payload);
    // Accepting leaves the invitation pending, which keeps the socket on its host until joinRoom
    // clears it. Refusing ends it now, and the clearing must come before rehomeIfNeeded, which
    // would otherwise find it fresh and defer again.
    if (!accepted) {
        d->clearPendingInvite(room);
        if (d->rehomeDeferred)
            d->rehomeIfNeeded();
    }
}

// Sent without acknowledgement, so the caller learns nothing about delivery. The data is passed on
// without being looked at.
void KTVideoSignalingManager::sendSignal(const QString &peerId, const QVariantMap &data)
{
    if (peerId.isEmpty() || !d->socketClient)
        return;
    d->notify(QStringLiteral("signal"), {{QStringLiteral("to"), peerId}, {QStringLiteral("data"), data}});
}

void KTVideoSignalingManager::fetchRoomInfo(const QString &room, QObject *context, ListCompletion completion)
{
    auto done = guarded(context, std::move(completion));
    // An empty list can mean no connection, no answer or a room without participants; the
    // completion cannot tell these apart.
    if (!d->canSend()) {
        done({});
        return;
    }
    d->request(QStringLiteral("room-info"), {{QStringLiteral("room"), room}}, [done](const QVariantList &ack) {
        done(KTJson::listValue(firstAckMap(ack), QStringLiteral("participants")));
    });
}

void KTVideoSignalingManager::searchHandles(const QString &query, QObject *context, ListCompletion completion)
{
    auto done = guarded(context, std::move(completion));
    if (!d->canSend()) {
        done({});
        return;
    }
    d->request(QStringLiteral("search-handles"), {{QStringLiteral("q"), query}}, [done](const QVariantList &ack) {
        done(KTJson::listValue(firstAckMap(ack), QStringLiteral("users")));
    });
}

void KTVideoSignalingManager::resolveHandle(const QString &handle, QObject *context, UserCompletion completion)
{
    auto done = guarded(context, std::move(completion));
    if (!d->canSend()) {
        // "unregistered" means that nothing was sent. The fallback "timeout" below stands for an
        // answer without an error text, which includes no answer at all.
        done({}, kUnregistered);
        return;
    }
    d->request(QStringLiteral("resolve-handle"), {{QStringLiteral("handle"), handle}}, [done](const QVariantList &ack) {
        const QVariantMap answer = firstAckMap(ack);
        // The whole answer is handed on as the user, its "ok" field included.
        if (KTJson::boolValue(answer, QStringLiteral("ok"), false))
            done(answer, {});
        else
            done({}, KTJson::stringValue(answer, QStringLiteral("error"), QStringLiteral("timeout")));
    });
}

void KTVideoSignalingManager::transferRoomToMyDevices(const QString &room, QObject *context, MapCompletion completion)
{
    const bool wantsAnswer = bool(completion);
    auto done = guarded(context, std::move(completion));
    if (d->canSend()) {
        d->request(QStringLiteral("transfer-to-devices"), {{QStringLiteral("room"), room}},
                   [room, done, wantsAnswer](const QVariantList &ack) {
                       const QVariantMap answer = firstAckMap(ack);
                       Private::log(QStringLiteral("transfer-to-devices ") + room + QStringLiteral(" -> ")
                                    + compactJson(answer));
                       if (wantsAnswer)
                           done(answer);
                   });
    } else if (wantsAnswer) {
        done({});
    }
    // The call now rings on the user's other devices: for a while that counts as an invitation.
    d->inRoom = false;
    // Done without waiting for the acknowledgement. The time set here starts the 90 seconds in
    // which hasFreshPendingInvite holds the socket on this host. With inRoom cleared, a following
    // leaveRoom sends no "leave".
    d->currentRoom.clear();
    d->pendingInviteRoom = room;
    d->pendingInviteAt = Private::now();
}

// ---- Server events ----

void KTVideoSignalingManager::Private::registerEventHandlers()
{
    KTSocketIOClient *client = socketClient;
    // Makes a repeated call replace the handlers; added twice, they would emit each signal twice.
    client->removeHandlers(kOwner);
    // The handlers take this helper by copy because they outlive this function; it captures
    // nothing itself.
    const auto str = [](const QVariantMap &map, const char *key, const QString &fallback = {}) {
        return KTJson::stringValue(map, QString::fromLatin1(key), fallback);
    };

    client->on(
        QStringLiteral("peer-joined"),
        [this, str](const QVariant &value) {
            const QVariantMap e = eventPayloadMap(value);
            const QString id = str(e, "id");
            // Without an id the peer could be neither addressed through sendSignal nor matched
            // with a later "peer-left".
            if (id.isEmpty())
                return;
            const QString peerHandle = str(e, "handle");
            log(QStringLiteral("peer-joined ") + id + QStringLiteral(" (@") + peerHandle + QStringLiteral(")"));
            Q_EMIT q->peerJoined(id, peerHandle, str(e, "name"));
        },
        kOwner);

    client->on(
        QStringLiteral("peer-left"),
        [this, str](const QVariant &value) {
            const QString id = str(eventPayloadMap(value), "id");
            if (id.isEmpty())
                return;
            log(QStringLiteral("peer-left ") + id);
            Q_EMIT q->peerLeft(id);
        },
        kOwner);

    client->on(
        QStringLiteral("signal"),
        [this, str](const QVariant &value) {
            const QVariantMap e = eventPayloadMap(value);
            const QString from = str(e, "from");
            const QVariant data = e.value(QStringLiteral("data"));
            // Data that is not an object is dropped here instead of reaching the slots as an empty
            // map.
            if (from.isEmpty() || !KTJson::isMap(data))
                return;
            Q_EMIT q->didReceiveSignal(from, data.toMap());
        },
        kOwner);

    client->on(
        QStringLiteral("incoming-call"),
        [this, str](const QVariant &value) {
            const QVariantMap e = eventPayloadMap(value);
            const QString room = str(e, "room");
            if (room.isEmpty())
                return;
            log(QStringLiteral("incoming-call from @") + str(e, "fromHandle") + QStringLiteral(" room=") + room);
            // Recorded before the signal: a slot that refuses at once has respondToInvite clear
            // the invitation, and recording it afterwards would bring it back. One invitation is
            // remembered at a time, so a second call replaces the first.
            pendingInviteRoom = room;
            pendingInviteAt = now();
            Q_EMIT q->incomingCall(room, str(e, "fromHandle", QStringLiteral("?")), str(e, "fromName", QStringLiteral("?")),
                                   KTJson::listValue(e, QStringLiteral("participants")));
        },
        kOwner);

    client->on(
        QStringLiteral("invite-response"),
        [this, str](const QVariant &value) {
            const QVariantMap e = eventPayloadMap(value);
            const QString room = str(e, "room");
            if (room.isEmpty())
                return;
            // A missing "accept" counts as a refusal.
            Q_EMIT q->inviteResponse(room, str(e, "handle", QStringLiteral("?")),
                                     KTJson::boolValue(e, QStringLiteral("accept"), false), str(e, "reason"));
        },
        kOwner);

    client->on(
        QStringLiteral("room-closed"),
        [this, str](const QVariant &value) {
            const QVariantMap e = eventPayloadMap(value);
            if (e.isEmpty())
                return;
            // An event that names no room is taken to mean the current one. In room "A", such an
            // event yields "A" and clears the state below; one naming "B" leaves the state alone
            // but is still announced.
            const QString room = str(e, "room", currentRoom);
            const QString code = str(e, "code");
            const QString reason = str(e, "reason");
            log(QStringLiteral("room-closed room=") + room + QStringLiteral(" code=") + code + QStringLiteral(" reason=")
                + reason);
            // The first test matters outside a room, where an event without a room would make both
            // sides empty and therefore equal.
            if (!currentRoom.isEmpty() && currentRoom == room) {
                // Cleared before the postponed move is tried, as in leaveRoom, and before the
                // signal, so that a slot calling leaveRoom sends no "leave" for a room that has
                // closed.
                inRoom = false;
                currentRoom.clear();
                if (rehomeDeferred)
                    rehomeIfNeeded();
            }
            Q_EMIT q->roomClosed(room, code, reason);
        },
        kOwner);

    client->on(
        QStringLiteral("room-extended"),
        [this, str](const QVariant &value) {
            const QVariantMap e = eventPayloadMap(value);
            if (e.isEmpty())
                return;
            log(QStringLiteral("room-extended room=") + str(e, "room") + QStringLiteral(" closesAt=")
                + str(e, "closesAt"));
            // Passed on whole; the fields read above serve the log line.
            Q_EMIT q->roomExtended(e);
        },
        kOwner);

    client->on(
        QStringLiteral("invite-canceled"),
        [this, str](const QVariant &value) {
            const QVariantMap e = eventPayloadMap(value);
            const QString room = str(e, "room");
            if (room.isEmpty())
                return;
            const QString reason = str(e, "reason");
            log(QStringLiteral("invite-canceled room=") + room + QStringLiteral(" reason=") + reason);
            // Has an effect only when this is the remembered room. The signal follows either way,
            // so a listener has to compare the room with its own.
            clearPendingInvite(room);
            Q_EMIT q->inviteCanceled(room, reason);
        },
        kOwner);
}
