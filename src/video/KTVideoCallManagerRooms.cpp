// The life of one meeting: entering a room by id or by meeting code, creating a room and ringing
// people, invitations once inside, the meeting's closing time, and every way of leaving.

#include "KTVideoCallManager.h"
#include "KTVideoCallManager_p.h"
#include "KTVideoScreenCapturer.h"

#include "KTJson.h"
#include "KTNotificationCenter.h"
#include "KTSoundServer.h"
#include "KTVideoSignalingManager.h"

#include <QTimer>
#include <QWidget>

namespace {
// Two ticks a second; the active-speaker logic counts its waiting time in these ticks, so changing
// the interval also changes how fast a speaker is replaced.
constexpr int kPollIntervalMs = 500;
// Joined to a normalized code it gives a local room id: the code "abc" becomes "sched-abc". That
// id names the room in failure signals and stands in when the server's answer carries no room.
const QString kScheduledRoomPrefix = QStringLiteral("sched-");

// An absent host map or handle comes out as an empty string, which callers read as "host unknown".
QString hostHandleOf(const QVariantMap &roomInfo)
{
    return KTJson::stringValue(KTJson::mapValue(roomInfo, QStringLiteral("host")), QStringLiteral("handle"));
}
} // namespace

// Tries ISO text with milliseconds first, then plain ISO. Text that fits neither gives an invalid
// QDateTime, so a caller has to test the result before using it as a time.
QDateTime KTVideoCallManager::Private::parseMeetingTime(const QString &text)
{
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::fromString(text, Qt::ISODate);
    return at;
}

// ---- Joining ----

bool KTVideoCallManager::Private::beginJoin(const char *operation)
{
    // Covers both states, because inRoom stays false until the server has answered and a second
    // request in that gap would otherwise start a rival attempt.
    if (inRoom || joining) {
        log(QString::fromLatin1(operation) + QStringLiteral(" ignored - already in a room"));
        return false;
    }
    // Set before the notification is posted, so an observer that asks for another join in response
    // is turned away.
    joining = true;
    // Details of an earlier scheduled meeting must not survive into this room: canExtendMeeting
    // and organizerHandle both read them. A join by code fills them again once the server answers.
    roomInfo.clear();
    KTNotificationCenter::instance()->post(KTVideoCallWillJoinRoomNotification, q, {});
    return true;
}

// Works in two asynchronous steps, local media first and then the signaling server. The outcome is
// reported through didJoinRoom either way: with empty error fields on success, filled from the
// server's error on failure.
void KTVideoCallManager::joinRoom(const QString &room)
{
    if (!d->beginJoin("joinRoom"))
        return;
    // Both callbacks go ahead only if generation has advanced by exactly one since this line. If
    // it reads 4 here they expect 5; a value of 6 means something else has begun or ended
    // meanwhile, and the result belongs to a dead attempt.
    const int expected = d->generation + 1;
    d->startLocalMedia([this, room, expected] {
        if (d->generation != expected)
            return;
        KTVideoSignalingManager::instance()->joinRoom(
            room, this, [this, room, expected](const QVariantList &participants, const KTVideoSignalingError &error) {
                if (d->generation != expected) {
                    // The attempt was abandoned while the server was answering: leave again.
                    if (error.isSuccess())
                        KTVideoSignalingManager::instance()->leaveRoom();
                    return;
                }
                if (error.isSuccess()) {
                    d->completeJoinOfRoom(room, participants);
                    return;
                }
                // The people waiting to be rung were meant for this room. Left in the list, they
                // would be invited by the next join that succeeds.
                d->pendingInviteHandles.clear();
                // Tearing down comes before the signal, so listeners hear of the failure after the
                // attempt has been dismantled.
                d->tearDownCall(false);
                Q_EMIT didJoinRoom(room, error.message, error.code, error.opensAt);
            });
    });
}

// Differs from joinRoom in that the server resolves the code to a room and returns the meeting's
// details, from which the organizer is worked out. The handles are kept aside and invited only
// after the join succeeds.
void KTVideoCallManager::joinRoomWithCode(const QString &code, const QStringList &handles)
{
    // Tested here as well as in beginJoin, because pendingInviteHandles is overwritten next and a
    // refused call must not replace the list of a join under way. It also means the result of
    // beginJoin needs no check below.
    if (d->inRoom || d->joining) {
        d->log(QStringLiteral("joinRoomWithCode ignored - already in a room"));
        return;
    }
    d->pendingInviteHandles = handles;
    const QString normalized = KTVideoSignalingManager::normalizedMeetingCode(code);
    const QString room = kScheduledRoomPrefix + normalized;
    d->beginJoin("joinRoomWithCode");
    const int expected = d->generation + 1;
    d->startLocalMedia([this, normalized, room, expected] {
        if (d->generation != expected)
            return;
        KTVideoSignalingManager::instance()->joinRoomByCode(
            normalized, this,
            [this, room, expected](const QString &serverRoom, const QVariantList &participants,
                                   const QVariantMap &scheduled, const KTVideoSignalingError &error) {
                if (d->generation != expected) {
                    if (error.isSuccess())
                        KTVideoSignalingManager::instance()->leaveRoom();
                    return;
                }
                if (!error.isSuccess()) {
                    d->pendingInviteHandles.clear();
                    d->tearDownCall(false);
                    Q_EMIT didJoinRoom(room, error.message, error.code, error.opensAt);
                    return;
                }
                // Details and organizer flag are stored before completeJoinOfRoom, which emits
                // didJoinRoom; a listener may ask isOrganizer or scheduledRoomInfo right then.
                d->roomInfo = scheduled;
                const QString host = hostHandleOf(scheduled);
                const QString own = KTVideoSignalingManager::instance()->handle();
                // Both handles must be non-empty, since two missing ones would compare equal and
                // make anyone the organizer. Case is ignored: "Host1" and "host1" are the same
                // person.
                d->organizer = !host.isEmpty() && !own.isEmpty() && host.compare(own, Qt::CaseInsensitive) == 0;
                // The server's room id wins. Later invitations and the room checks in
                // handleRoomExtended and handleRoomClosed use whatever is stored here.
                d->completeJoinOfRoom(serverRoom.isEmpty() ? room : serverRoom, participants);
            });
    });
}

// Common end of both ways of joining. State is switched first, then listeners are told, then peers
// already present are created, and last the waiting invitations go out, since they need a room
// that has been entered.
void KTVideoCallManager::Private::completeJoinOfRoom(const QString &room, const QVariantList &participants)
{
    inRoom = true;
    soundServerAtJoin = KTSoundServer::now();
    saidSoundServerChanged = false;
    joining = false;
    // The switch starts from what was really opened: with no local video the camera counts as off
    // until setCameraEnabled turns it on.
    cameraOn = localHasVideo;
    roomId = room;
    q->setDisplaySleepInhibited(true);
    // Created at the first join and reused afterwards, so the timeout is connected once and a
    // later call does not tick twice per period.
    if (!pollTimer) {
        pollTimer = new QTimer(q);
        pollTimer->setInterval(kPollIntervalMs);
        QObject::connect(pollTimer, &QTimer::timeout, q, [this] { pollTick(); });
    }
    pollTimer->start();
    // Empty message, code and opening time are what mark this as success. It goes out before the
    // peers are created below, so listeners know of the room before its people.
    Q_EMIT q->didJoinRoom(room, {}, {}, {});
    q->postCallStateDidChange();

    for (const QVariant &entry : participants) {
        const QVariantMap participant = entry.toMap();
        const QString id = KTJson::stringValue(participant, QStringLiteral("id"));
        // The id is the key under which a peer is stored and signaled, so an entry without one
        // cannot be used.
        if (id.isEmpty())
            continue;
        const QString handle = KTJson::stringValue(participant, QStringLiteral("handle"));
        QString name = KTJson::stringValue(participant, QStringLiteral("name"));
        if (name.isEmpty())
            name = handle;
        // createPeer may return null, in which case there is nothing to attach the handle to.
        if (KTVideoPeer *peer = createPeer(id, name, true))
            peer->handle = handle;
    }

    if (!pendingInviteHandles.isEmpty()) {
        // Taking the list out while emptying it makes the invitations go out once; a later join
        // starts with none waiting.
        const QStringList handles = std::exchange(pendingInviteHandles, {});
        KTVideoSignalingManager::instance()->inviteHandles(handles, room, q, [this](const QVariantMap &ack) {
            Q_EMIT q->didSendInvites(ack);
        });
    }
}

// Rings people in three stages: the server makes a room, this user joins it, and
// completeJoinOfRoom sends the invitations. Nobody is rung before the caller is inside.
void KTVideoCallManager::callHandles(const QStringList &handles)
{
    // Refused during a call: its success would make the user organizer of the room they are in
    // and ring these people into whatever room is joined next.
    if (d->inRoom || d->joining) {
        d->log(QStringLiteral("callHandles ignored - already in a room"));
        return;
    }
    KTVideoSignalingManager::instance()->createRoomForHandles(
        handles, this, [this, handles](const QString &room, const KTVideoSignalingError &error) {
            if (!error.isSuccess()) {
                d->log(QStringLiteral("create-room failed: ") + error.message);
                // The room is empty because none was made; listeners get this failure through the
                // same signal as a failed join.
                Q_EMIT didJoinRoom({}, error.message, error.code, error.opensAt);
                return;
            }
            // Asked a second time because creating the room took a round trip, during which the
            // user may have joined elsewhere.
            if (d->inRoom || d->joining) {
                // Another call began while the room was being made: nobody is rung into it.
                d->log(QStringLiteral("callHandles ignored - already in a room"));
                return;
            }
            d->log(QStringLiteral("Calling ") + QString::number(handles.size()) + QStringLiteral(" handle(s) into ") + room);
            // Flag and list are set before joinRoom, whose completion reads them. beginJoin clears
            // roomInfo but leaves both of these alone.
            d->organizer = true;
            d->pendingInviteHandles = handles;
            d->rememberInvitedHandles(handles);
            joinRoom(room);
        });
}

// Invites into the room already entered, so nothing has to wait in pendingInviteHandles. Outside a
// room the call does nothing and no didSendInvites follows.
void KTVideoCallManager::inviteHandles(const QStringList &handles)
{
    if (!d->inRoom || d->roomId.isEmpty())
        return;
    d->rememberInvitedHandles(handles);
    KTVideoSignalingManager::instance()->inviteHandles(handles, d->roomId, this, [this](const QVariantMap &ack) {
        Q_EMIT didSendInvites(ack);
    });
}

// Stores handles in one spelling so that later look-ups match: one leading "@" is dropped and the
// rest lowercased, so "@Guest" and "guest" become the same entry. A lone "@" leaves nothing and is
// skipped. The caller's list stays unchanged.
void KTVideoCallManager::Private::rememberInvitedHandles(const QStringList &handles)
{
    for (QString handle : handles) {
        if (handle.startsWith(QLatin1Char('@')))
            handle.remove(0, 1);
        if (!handle.isEmpty())
            invitedHandles.insert(handle.toLower());
    }
}

void KTVideoCallManager::cancelInviteForHandle(const QString &handle)
{
    if (!d->inRoom || d->roomId.isEmpty())
        return;
    KTVideoSignalingManager::instance()->cancelInviteForHandle(handle, d->roomId);
}

void KTVideoCallManager::fetchRoomInfo(const QString &room, QObject *context,
                                       std::function<void(const QVariantList &)> completion)
{
    KTVideoSignalingManager::instance()->fetchRoomInfo(room, context, std::move(completion));
}

// Does not ask whether a room was entered: teardown runs and didLeaveRoom is emitted on every
// call, also while a join is still under way.
void KTVideoCallManager::leaveRoom()
{
    d->log(QStringLiteral("leaveRoom"));
    d->tearDownCall(false);
    Q_EMIT didLeaveRoom();
}

// ---- The meeting's closing time ----

QDateTime KTVideoCallManager::meetingClosesAt() const
{
    const QString text = KTJson::stringValue(d->roomInfo, QStringLiteral("closesAt"));
    return text.isEmpty() ? QDateTime() : Private::parseMeetingTime(text);
}

bool KTVideoCallManager::canExtendMeeting() const
{
    // A room made by callHandles has an organizer but empty roomInfo, as beginJoin cleared it, so
    // it has no closing time to extend and this answers false.
    return d->inRoom && !d->roomInfo.isEmpty() && d->organizer;
}

void KTVideoCallManager::extendMeetingByMinutes(int minutes, QObject *context,
                                                std::function<void(const QString &)> completion)
{
    const QPointer<QObject> guard(context);
    // A QPointer is null both when no context was given and when the context has been destroyed.
    // This flag tells them apart: without a context the completion still runs, with a destroyed
    // one it is dropped.
    const bool hadContext = context != nullptr;
    KTVideoSignalingManager::instance()->extendScheduledRoomByMinutes(
        minutes, this,
        [guard, hadContext, completion = std::move(completion)](const QVariantMap &, const KTVideoSignalingError &error) {
            // The returned map is left unused here. The new closing time reaches roomInfo through
            // handleRoomExtended.
            if ((hadContext && !guard) || !completion)
                return;
            completion(error.message);
        });
}

// Takes over a new closing time for the current scheduled meeting. A room joined by id has no
// roomInfo and is passed over.
void KTVideoCallManager::Private::handleRoomExtended(const QVariantMap &info)
{
    if (!inRoom || roomInfo.isEmpty())
        return;
    const QString room = KTJson::stringValue(info, QStringLiteral("room"));
    // Only two known, differing ids rule the message out. If either is missing, it is taken to
    // concern the current room.
    if (!room.isEmpty() && !roomId.isEmpty() && room != roomId)
        return;
    const QString closesAtText = KTJson::stringValue(info, QStringLiteral("closesAt"));
    const QDateTime closesAt = parseMeetingTime(closesAtText);
    // Checked before anything is stored, so an unreadable time leaves the old closing time
    // standing and emits nothing.
    if (!closesAt.isValid())
        return;
    // Kept as the text received, since meetingClosesAt parses it again on each reading.
    roomInfo.insert(QStringLiteral("closesAt"), closesAtText);
    const QString endAt = KTJson::stringValue(info, QStringLiteral("endAt"));
    // A message without an end time leaves the known one in place.
    if (!endAt.isEmpty())
        roomInfo.insert(QStringLiteral("endAt"), endAt);
    Q_EMIT q->meetingClosesAtChanged(
        closesAt, KTJson::stringValue(KTJson::mapValue(info, QStringLiteral("by")), QStringLiteral("name")));
}

void KTVideoCallManager::Private::handleRoomClosed(const QString &room, const QString &code, const QString &reason)
{
    if (!inRoom)
        return;
    if (!roomId.isEmpty() && !room.isEmpty() && roomId != room)
        return;
    log(QStringLiteral("scheduled room closed (") + (reason.isEmpty() ? QStringLiteral("?") : reason)
        + QStringLiteral(") — ending the call"));
    // Teardown precedes both signals. didLeaveRoom comes first so that listeners who only follow
    // leaving are served as usual, then scheduledRoomClosed adds the reason.
    tearDownCall(false);
    Q_EMIT q->didLeaveRoom();
    Q_EMIT q->scheduledRoomClosed(code, reason);
}

// ---- Reading the call ----

QString KTVideoCallManager::organizerHandle() const
{
    if (!d->inRoom)
        return {};
    if (d->organizer)
        return KTVideoSignalingManager::instance()->handle();
    const QString host = hostHandleOf(d->roomInfo);
    return host.isEmpty() ? d->inviterHandle : host;
}

bool KTVideoCallManager::isOrganizer() const
{
    return d->organizer;
}

bool KTVideoCallManager::hasScheduledRoomInfo() const
{
    // Of the two ways of joining, only joinRoomWithCode fills this, so it is false after a join by
    // plain room id.
    return !d->roomInfo.isEmpty();
}

QVariantMap KTVideoCallManager::scheduledRoomInfo() const
{
    return d->roomInfo;
}

bool KTVideoCallManager::hasLocalVideo() const
{
    return d->localHasVideo;
}

bool KTVideoCallManager::hasLocalAudio() const
{
    return d->localHasAudio;
}

bool KTVideoCallManager::isCameraAvailable() const
{
    // A camera held back at the join is there to be opened.
    return d->cameraAvailable || !d->cameraHeldBack.isEmpty();
}

void KTVideoCallManager::setHostWidget(QWidget *widget)
{
    // It parents the screen-share confirmation.
    d->hostWidget = widget;
    d->screenCapturer->setHostWidget(widget);
}
