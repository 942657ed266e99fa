// Incoming invitations: ringing, call waiting, crossing calls, accepting, declining, and handing the
// running call to the user's other devices.

#include "KTVideoCallManager.h"
#include "KTVideoCallManager_p.h"

#include "KTJson.h"
#include "KTSettings.h"
#include "KTVideoSignalingManager.h"

namespace {
const QString kCallWaitingKey = QStringLiteral("KTVideoCallWaiting");
} // namespace

bool KTVideoCallManager::callWaitingEnabled() const
{
    // Call waiting is on until the user turns it off: a setting never stored reads as true.
    return KTSettings::boolValue(kCallWaitingKey, true);
}

void KTVideoCallManager::setCallWaitingEnabled(bool on)
{
    KTSettings::setValue(kCallWaitingKey, on);
}

void KTVideoCallManager::Private::handleIncomingCall(const QString &room, const QString &fromHandle,
                                                      const QString &fromName, const QVariantList &participants)
{
    // Noted before any decision, because acceptIncomingCall looks up the inviter by room, also
    // when crossing calls make it run from here without a ring.
    if (!room.isEmpty() && !fromHandle.isEmpty())
        ringOrigins.insert(room, fromHandle);
    if (inRoom) {
        const QString from = fromHandle.toLower();
        const QString mine = KTVideoSignalingManager::instance()->handle().toLower();
        // Calls cross only while the user is still alone in the room and the caller is someone
        // invited to it. The invited handles are looked up in lower case.
        if (peers.isEmpty() && !from.isEmpty() && invitedHandles.contains(from)) {
            // Two people ringing each other: the lower handle gives up its own room.
            if (mine.isEmpty() || mine.compare(from) >= 0) {
                log(QStringLiteral("@") + fromHandle + QStringLiteral(" is calling us while we ring them — they will join ours"));
                return;
            }
            log(QStringLiteral("@") + fromHandle + QStringLiteral(" is calling us while we ring them — joining their call"));
            q->leaveRoom();
            q->acceptIncomingCall(room);
            return;
        }
        // Waiting alone in a room does not count as busy, so the call rings through there even
        // with call waiting off.
        if (!peers.isEmpty() && !q->callWaitingEnabled()) {
            log(QStringLiteral("Busy (call waiting off) - auto-declining ring from @") + fromHandle);
            KTVideoSignalingManager::instance()->respondToInvite(room, false, QStringLiteral("busy"));
            return;
        }
        const qsizetype others = peers.size();
        log(QStringLiteral("Ring from @") + fromHandle + QStringLiteral(" while in a room (") + QString::number(others)
            + QStringLiteral(" other") + (others == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(") — ringing through"));
    }
    // One room rings at a time. A further invitation is still announced by incomingCall, but it
    // neither replaces the ringing room nor starts the sound again.
    const bool wasQuiet = ringingRoom.isEmpty();
    Q_EMIT q->incomingCall(room, fromHandle, fromName, participants);
    if (wasQuiet) {
        ringingRoom = room;
        Q_EMIT q->startVideoRing();
    }
}

void KTVideoCallManager::acceptIncomingCall(const QString &room)
{
    if (room == d->ringingRoom) {
        d->ringingRoom.clear();
        Q_EMIT stopVideoRing();
    }
    // Accepting an invitation to the room the user is already in does not leave it first.
    if (d->inRoom && d->roomId != room) {
        d->log(QStringLiteral("Accepting a call from inside ") + d->roomId + QStringLiteral(" — leaving it"));
        leaveRoom();
    }
    KTVideoSignalingManager::instance()->respondToInvite(room, true);
    // Empty when no ring with a caller was noted for this room.
    d->inviterHandle = d->ringOrigins.value(room);
    joinRoom(room);
}

void KTVideoCallManager::declineIncomingCall(const QString &room)
{
    if (room == d->ringingRoom) {
        d->ringingRoom.clear();
        Q_EMIT stopVideoRing();
    }
    KTVideoSignalingManager::instance()->respondToInvite(room, false);
}

QString KTVideoCallManager::ringingRoom() const
{
    return d->ringingRoom;
}

void KTVideoCallManager::transferCallToMyDevices(QObject *context, std::function<void(const QString &)> completion)
{
    // The completion gets an empty string on success and an error otherwise: "not-in-call" right
    // here, or the one in the answer, with "timeout" when the answer names none.
    if (!d->inRoom || d->roomId.isEmpty()) {
        if (completion)
            completion(QStringLiteral("not-in-call"));
        return;
    }
    const QString room = d->roomId;
    d->log(QStringLiteral("Transferring ") + room + QStringLiteral(" to my devices"));
    // Tested before the capture below moves the completion away. Calling an empty std::function
    // would throw, so the lambda needs to know.
    const bool wantsAnswer = bool(completion);
    KTVideoSignalingManager::instance()->transferRoomToMyDevices(
        room, context, [wantsAnswer, completion = std::move(completion)](const QVariantMap &ack) {
            if (!wantsAnswer)
                return;
            if (KTJson::boolValue(ack, QStringLiteral("ok"), false))
                completion(QString());
            else
                completion(KTJson::stringValue(ack, QStringLiteral("error"), QStringLiteral("timeout")));
        });
    // Does not wait for the answer: the user is out of the room on this device even if the
    // completion later reports an error. The transfer is requested first, while the call is still
    // running here.
    leaveRoom();
}
