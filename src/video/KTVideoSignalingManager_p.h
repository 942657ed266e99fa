#pragma once

#include "KTVideoSignalingManager.h"

#include <QPointer>

#include <functional>

class KTSocketIOClient;

// State and internal steps of the signaling client, shared by its source files (connection,
// room requests, scheduled meetings).
class KTVideoSignalingManager::Private
{
public:
    explicit Private(KTVideoSignalingManager *owner)
        : q(owner)
    {
    }

    KTVideoSignalingManager *q;
    // The "video" client of the real-time channel (owned by the channel).
    QPointer<KTSocketIOClient> socketClient;
    QString apiKey; // never logged
    int registrationState = KTVideoRegistrationState::Disconnected;
    QString selfId;
    QString handle;
    QString displayName;
    QVariantMap turnServer;
    QString currentRoom;
    bool inRoom = false;
    bool rehomeDeferred = false;
    QString pendingInviteRoom;
    QDateTime pendingInviteAt;
    QDateTime lastRehomeAt;
    // Tells the answer of the register this client waits for from older ones.
    int registerSerial = 0;

    static constexpr double kAckTimeoutSeconds = 10.0;
    static constexpr qint64 kInviteFreshSeconds = 90;
    static constexpr qint64 kRehomeSpacingSeconds = 60;

    static QDateTime now();
    static void log(const QString &text);

    void sendRegister();
    void registerEventHandlers();
    void rehomeIfNeeded();
    bool hasFreshPendingInvite();
    void clearPendingInvite(const QString &room);
    void handleSocketConnected();
    void handleSocketDisconnected();

    // True when a request can go out now. The real-time channel silently drops what is emitted
    // while its socket is down, so requests check this and answer at once instead.
    bool canSend() const;
    // An acknowledged request with the 10-second time-out; `ack` runs exactly once.
    void request(const QString &event, const QVariantMap &payload, std::function<void(const QVariantList &)> ack);
    // A request without acknowledgement; nothing is sent without a client.
    void notify(const QString &event, const QVariantMap &payload);
};

// Wraps a completion so that it runs only while its context (when one was given) lives.
template <typename... Args>
std::function<void(Args...)> guarded(QObject *context, std::function<void(Args...)> completion)
{
    const QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    return [guard, hadContext, completion = std::move(completion)](Args... args) {
        if ((hadContext && !guard) || !completion)
            return;
        completion(args...);
    };
}

// The answer of a request: its first acknowledgement argument when that is an object, else empty
// (so an unanswered request reads like an answer without "ok").
QVariantMap firstAckMap(const QVariantList &ack);
