#pragma once

#include "KTVideoSignalingError.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// The registration states; the rest of the program compares the raw numbers.
namespace KTVideoRegistrationState {
enum : int {
    Disconnected = 0,
    Registering = 1,
    Registered = 2, // online: the only state in which a call may start
    NoHandle = 3, // the account has no video handle
};
}

// The program's one client of the service's video signaling ("video" real-time service): it
// registers this device under the account's API key, keeps the identity the server hands back,
// follows the account's primary server between calls, turns pushed events into signals and sends
// the room and meeting requests. One per process, made on first use, never deleted.
//
// Requests take a context object and a completion; the completion runs on the GUI thread and only
// while the context lives. A request that cannot be sent (no connection) answers at once.
class KTVideoSignalingManager : public QObject
{
    Q_OBJECT
public:
    using ListCompletion = std::function<void(const QVariantList &)>;
    using MapCompletion = std::function<void(const QVariantMap &)>;
    using UserCompletion = std::function<void(const QVariantMap &user, const QString &error)>;
    using RoomCompletion = std::function<void(const QString &room, const KTVideoSignalingError &error)>;
    using PeersCompletion = std::function<void(const QVariantList &peers, const KTVideoSignalingError &error)>;
    using AckCompletion = std::function<void(const QVariantMap &ack, const KTVideoSignalingError &error)>;
    using CodeJoinCompletion = std::function<void(const QString &room, const QVariantList &peers,
                                                  const QVariantMap &scheduled, const KTVideoSignalingError &error)>;

    static KTVideoSignalingManager *instance();
    ~KTVideoSignalingManager() override;

    // Connection and identity.
    void connectWithAPIKey(const QString &apiKey);
    void disconnectAndReset();
    int registrationState() const;
    QString handle() const;
    QString displayName() const;
    QVariantMap turnServer() const;

    // Meeting codes: eight ASCII letters and digits, shown as "XXXX-XXXX".
    static QString normalizedMeetingCode(const QString &text);
    static QString formattedMeetingCode(const QString &text);

    // Rooms, invitations and the relay between peers.
    void joinRoom(const QString &room, QObject *context, PeersCompletion completion);
    void leaveRoom();
    void createRoomForHandles(const QStringList &handles, QObject *context, RoomCompletion completion);
    void inviteHandles(const QStringList &handles, const QString &room, QObject *context, MapCompletion completion);
    void cancelInviteForHandle(const QString &handle, const QString &room);
    void respondToInvite(const QString &room, bool accepted, const QString &reason = {});
    void sendSignal(const QString &peerId, const QVariantMap &data);
    void fetchRoomInfo(const QString &room, QObject *context, ListCompletion completion);
    void searchHandles(const QString &query, QObject *context, ListCompletion completion);
    void resolveHandle(const QString &handle, QObject *context, UserCompletion completion);
    void transferRoomToMyDevices(const QString &room, QObject *context, MapCompletion completion);

    // Scheduled meetings.
    void joinRoomByCode(const QString &codeOrLink, QObject *context, CodeJoinCompletion completion);
    void createScheduledRoom(const QString &title, const QDateTime &start, const QDateTime &end, const QString &policy,
                             const QVariantList &participants, QObject *context, AckCompletion completion);
    void extendScheduledRoomByMinutes(int minutes, QObject *context, AckCompletion completion);
    void fetchScheduledRoomInfoForCode(const QString &codeOrLink, QObject *context, AckCompletion completion);

    // Tests only: the clock behind the invitation's freshness and the spacing of moves back to the
    // primary server (an empty function restores the real one).
    static void setClockForTesting(std::function<QDateTime()> nowUtc);

Q_SIGNALS:
    void didRegister();
    void registrationFailed(const QString &errorCode);
    void didDisconnect();
    void peerJoined(const QString &peerId, const QString &handle, const QString &name);
    void peerLeft(const QString &peerId);
    void didReceiveSignal(const QString &peerId, const QVariantMap &data);
    void incomingCall(const QString &room, const QString &fromHandle, const QString &fromName,
                      const QVariantList &participants);
    void inviteResponse(const QString &room, const QString &handle, bool accepted, const QString &reason);
    void inviteCanceled(const QString &room, const QString &reason);
    void roomClosed(const QString &room, const QString &code, const QString &reason);
    void roomExtended(const QVariantMap &info);

public:
    class Private;

private:
    KTVideoSignalingManager();

    friend class Private;
    friend struct KTVideoSignalingTestAccess;
    Private *d;
};
