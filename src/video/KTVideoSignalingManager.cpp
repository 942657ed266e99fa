/*
 * Keeps the video socket registered and on the right host, and holds the identity and call state
 * that decide when it may move. connectWithAPIKey stores the key and either registers at once or
 * opens the socket, whose connect notification then leads to the register request. The answer
 * fills in the identity before a signal announces it. A dropped socket clears the room and the
 * pending invitation; a reset also forgets the key and the client. The room requests share this
 * state and ask for a postponed move again when a call ends.
 */
#include "KTVideoSignalingManager.h"
#include "KTVideoSignalingManager_p.h"

#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTNotificationCenter.h"
#include "KTSettings.h"
#include "KTSocketIOClient.h"

#include <QDebug>
#include <QHostAddress>
#include <QSysInfo>

namespace {
const QString kService = QStringLiteral("video");
const QString kOwner = QStringLiteral("videoSignaling");
const QString kHostOverrideKey = QStringLiteral("KTVideoHostOverride");
// Reported when the key would travel in clear text to a host that is not this machine.
const QString kInsecureTransportCode = QStringLiteral("insecure-transport");

// Returned by reference so that setClockForTesting can replace the function in place. While it is
// empty, now() reads the system clock.
std::function<QDateTime()> &testClock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QString address = host;
    // QHostAddress does not parse the bracketed form used in URLs: "[::1]" has 5 characters, and
    // the 3 from index 1 on are "::1".
    if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
        address = address.mid(1, address.size() - 2);
    const QHostAddress parsed(address);
    return !parsed.isNull() && parsed.isLoopback();
}
} // namespace

QVariantMap firstAckMap(const QVariantList &ack)
{
    if (!ack.isEmpty() && KTJson::isMap(ack.constFirst()))
        return ack.constFirst().toMap();
    return {};
}

// ---- Construction ----

KTVideoSignalingManager *KTVideoSignalingManager::instance()
{
    static KTVideoSignalingManager *manager = new KTVideoSignalingManager;
    return manager;
}

KTVideoSignalingManager::KTVideoSignalingManager()
    : QObject(nullptr)
    , d(new Private(this))
{
    KTNotificationCenter *center = KTNotificationCenter::instance();
    // Every service's client posts these: only the video client's own count.
    const auto fromVideoClient = [this](const KTNotification &n) {
        // Both pointers are tested before the comparison, since after a reset there is no client
        // and a null sender would otherwise equal it.
        return d->socketClient && n.sender && n.sender == d->socketClient;
    };
    center->addObserver(KTSocketIOClientDidConnectNotification, this, [this, fromVideoClient](const KTNotification &n) {
        if (fromVideoClient(n))
            d->handleSocketConnected();
    });
    center->addObserver(KTSocketIOClientDidDisconnectNotification, this,
                        [this, fromVideoClient](const KTNotification &n) {
                            if (fromVideoClient(n))
                                d->handleSocketDisconnected();
                        });
    center->addObserver(KTPrimaryServerChangedNotification, this, [this](const KTNotification &) { d->rehomeIfNeeded(); });
    center->addObserver(KTPrimaryServerReachableNotification, this,
                        [this](const KTNotification &) { d->rehomeIfNeeded(); });
}

KTVideoSignalingManager::~KTVideoSignalingManager()
{
    delete d;
}

QDateTime KTVideoSignalingManager::Private::now()
{
    const std::function<QDateTime()> &clock = testClock();
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

void KTVideoSignalingManager::setClockForTesting(std::function<QDateTime()> nowUtc)
{
    testClock() = std::move(nowUtc);
}

void KTVideoSignalingManager::Private::log(const QString &text)
{
    qInfo().noquote().nospace() << "[KTVideoSignaling] " << text;
}

// ---- Connecting and registering ----

void KTVideoSignalingManager::connectWithAPIKey(const QString &apiKey)
{
    // An empty key is not a sign-out: the stored key and the connection stay as they are.
    if (apiKey.isEmpty())
        return;
    d->apiKey = apiKey;
    // The channel's own client of the service: after a sign-out emptied the channel's table that
    // is a new one, and an old one held here would never be connected again.
    KTSocketIOClient *client = KTSocketIOClient::clientForService(kService);
    if (d->socketClient != client) {
        if (d->socketClient)
            d->socketClient->removeHandlers(kOwner);
        d->socketClient = client;
        client->setFailoverEnabled(true);
        d->registerEventHandlers();
    }
    // With the socket already up there is no connect notification to wait for, so the register
    // goes out here; otherwise handleSocketConnected sends it.
    if (d->socketClient->isConnected())
        d->sendRegister();
    else
        d->socketClient->connectToServer(apiKey);
}

void KTVideoSignalingManager::Private::sendRegister()
{
    if (apiKey.isEmpty() || !socketClient || registrationState == KTVideoRegistrationState::Registering)
        return;
    // Captured by the acknowledgement below. If register 4 is under way when the socket drops,
    // registerSerial becomes 5 and a late answer to 4 is discarded instead of marking a lost
    // connection as registered.
    const int serial = ++registerSerial;
    const QString host = socketClient->currentHost();
    // The key is the account's credential: it goes only over TLS or to this machine.
    if (!socketClient->isEncrypted() && !isLoopbackHost(host)) {
        log(QStringLiteral("register not sent: ") + host + QStringLiteral(" is reached without TLS"));
        registrationState = KTVideoRegistrationState::Disconnected;
        Q_EMIT q->registrationFailed(kInsecureTransportCode);
        return;
    }
    // Set before sending, so that another call made before the answer stops at the first check.
    registrationState = KTVideoRegistrationState::Registering;
    QString hostName = QSysInfo::machineHostName();
    if (hostName.isEmpty())
        hostName = QStringLiteral("linux");
    const QVariantMap payload{{QStringLiteral("api_key"), apiKey},
                              {QStringLiteral("device"), QStringLiteral("KT Voice Linux (%1)").arg(hostName)}};
    request(QStringLiteral("register"), payload, [this, serial](const QVariantList &ack) {
        // An answer for a register sent before the socket dropped or the session was reset.
        if (serial != registerSerial)
            return;
        const QVariantMap answer = firstAckMap(ack);
        if (KTJson::boolValue(answer, QStringLiteral("ok"), false)) {
            registrationState = KTVideoRegistrationState::Registered;
            selfId = KTJson::stringValue(answer, QStringLiteral("selfId"));
            handle = KTJson::stringValue(answer, QStringLiteral("handle"));
            displayName = KTJson::stringValue(answer, QStringLiteral("displayName"));
            turnServer = KTJson::mapValue(answer, QStringLiteral("turn"));
            const QString onHost = socketClient ? socketClient->currentHost() : QString();
            log(QStringLiteral("registered as @") + handle + QStringLiteral(" (") + selfId + QStringLiteral(") on host ")
                + (onHost.isEmpty() ? QStringLiteral("(unknown)") : onHost));
            // Emitted after the fields are filled, so that slots calling handle() or turnServer()
            // read the new identity.
            Q_EMIT q->didRegister();
            return;
        }
        // An unanswered request arrives as an empty map and is therefore reported as
        // "server-error".
        const QString error = KTJson::stringValue(answer, QStringLiteral("error"), QStringLiteral("server-error"));
        log(QStringLiteral("register refused: ") + error);
        registrationState = error == QLatin1String("no-handle") ? KTVideoRegistrationState::NoHandle
                                                                 : KTVideoRegistrationState::Disconnected;
        Q_EMIT q->registrationFailed(error);
    });
}

void KTVideoSignalingManager::Private::handleSocketConnected()
{
    log(QStringLiteral("socket connected — registering"));
    // A state left at Registering would make sendRegister return without sending. NoHandle is
    // dropped too, so each new connection asks the server again.
    registrationState = KTVideoRegistrationState::Disconnected;
    sendRegister();
}

void KTVideoSignalingManager::Private::handleSocketDisconnected()
{
    log(QStringLiteral("socket disconnected"));
    ++registerSerial;
    // NoHandle describes the account rather than the connection, so it outlasts the drop.
    if (registrationState != KTVideoRegistrationState::NoHandle)
        registrationState = KTVideoRegistrationState::Disconnected;
    inRoom = false;
    currentRoom.clear();
    pendingInviteRoom.clear();
    pendingInviteAt = QDateTime();
    Q_EMIT q->didDisconnect();
}

// The order matters: "leave" goes out while inRoom is still set and the socket still open, and the
// handlers go before the disconnect so that no pushed event fills the cleared state again.
// lastRehomeAt is kept, so the spacing of moves spans a reset.
void KTVideoSignalingManager::disconnectAndReset()
{
    if (d->inRoom && d->socketClient)
        d->socketClient->emitEventWithoutAck(QStringLiteral("leave"), QVariantMap());
    d->inRoom = false;
    d->currentRoom.clear();
    d->rehomeDeferred = false;
    d->pendingInviteRoom.clear();
    d->pendingInviteAt = QDateTime();
    d->registrationState = KTVideoRegistrationState::Disconnected;
    ++d->registerSerial;
    d->selfId.clear();
    d->handle.clear();
    d->displayName.clear();
    d->turnServer.clear();
    d->apiKey.clear();
    if (d->socketClient) {
        d->socketClient->removeHandlers(kOwner);
        d->socketClient->disconnectFromServer();
    }
    d->socketClient = nullptr;
}

int KTVideoSignalingManager::registrationState() const
{
    return d->registrationState;
}

QString KTVideoSignalingManager::handle() const
{
    return d->handle;
}

QString KTVideoSignalingManager::displayName() const
{
    return d->displayName;
}

QVariantMap KTVideoSignalingManager::turnServer() const
{
    return d->turnServer;
}

// ---- Sending ----

bool KTVideoSignalingManager::Private::canSend() const
{
    return socketClient && socketClient->isConnected();
}

// Uses the client without a test: callers check canSend first, or the client itself as
// sendRegister does.
void KTVideoSignalingManager::Private::request(const QString &event, const QVariantMap &payload,
                                               std::function<void(const QVariantList &)> ack)
{
    socketClient->emitEvent(event, payload, std::move(ack), kAckTimeoutSeconds);
}

void KTVideoSignalingManager::Private::notify(const QString &event, const QVariantMap &payload)
{
    if (socketClient)
        socketClient->emitEventWithoutAck(event, payload);
}

// ---- Pending invitation and re-homing ----

bool KTVideoSignalingManager::Private::hasFreshPendingInvite()
{
    if (pendingInviteRoom.isEmpty())
        return false;
    // Ages count in whole seconds: 90 is still fresh, 91 is not. An invitation without a valid
    // time does not expire here. Asking can change the state, because a stale invitation is
    // forgotten below.
    if (!pendingInviteAt.isValid() || pendingInviteAt.secsTo(now()) <= kInviteFreshSeconds)
        return true;
    pendingInviteRoom.clear();
    pendingInviteAt = QDateTime();
    return false;
}

// An empty room clears whatever is pending. A named one must match, so that a late cancel for room
// A does not drop a newer invitation to room B.
void KTVideoSignalingManager::Private::clearPendingInvite(const QString &room)
{
    if (pendingInviteRoom.isEmpty() || (!room.isEmpty() && room != pendingInviteRoom))
        return;
    pendingInviteRoom.clear();
    pendingInviteAt = QDateTime();
}

void KTVideoSignalingManager::Private::rehomeIfNeeded()
{
    if (!socketClient)
        return;
    // A non-empty override setting turns re-homing off altogether.
    if (!KTSettings::stringValue(kHostOverrideKey, QString()).isEmpty())
        return;
    const QString primary = KTLoginManager::instance()->primaryAPIHost();
    const QString current = socketClient->currentHost();
    if (primary.isEmpty())
        return;
    // An unknown current host is treated like the primary; both cases also drop a postponed move.
    if (current.isEmpty() || current == primary) {
        rehomeDeferred = false;
        return;
    }
    // A move now would disturb a running call or a fresh invitation. The flag makes leaveRoom, a
    // refused invitation and a closed room come back here, and it limits the log to one line while
    // the notifications repeat.
    if (!currentRoom.isEmpty() || inRoom || hasFreshPendingInvite()) {
        if (!rehomeDeferred)
            log(QStringLiteral("on ") + current + QStringLiteral(" but primary is ") + primary
                + QStringLiteral(" — deferring re-home until the call ends"));
        rehomeDeferred = true;
        return;
    }
    const QDateTime at = now();
    // Keeps moves at least 60 seconds apart: at 59 this returns, at 60 it goes on. A set
    // rehomeDeferred survives the return, so a later trigger can try again.
    if (lastRehomeAt.isValid() && lastRehomeAt.secsTo(at) < kRehomeSpacingSeconds)
        return;
    lastRehomeAt = at;
    rehomeDeferred = false;
    log(QStringLiteral("re-homing video socket from ") + current + QStringLiteral(" to ") + primary);
    socketClient->rehomeToPrimaryHost();
}

// ---- Meeting codes ----

QString KTVideoSignalingManager::normalizedMeetingCode(const QString &text)
{
    QString code = text.trimmed();
    // A link is cut after its first "/r/". For "/r/abcd-1234" the marker is at 0, the text from
    // index 3 is "abcd-1234", and the loop below turns it into "ABCD1234".
    const qsizetype marker = code.indexOf(QLatin1String("/r/"));
    if (marker >= 0)
        code = code.mid(marker + 3);
    QString out;
    for (const QChar c : std::as_const(code)) {
        const char16_t u = c.unicode();
        // Explicit ASCII ranges, because QChar's own letter test would also let accented and
        // non-Latin letters through. Dashes and blanks drop out here.
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9'))
            out.append(c.toUpper());
    }
    return out.isEmpty() ? QString() : out;
}

QString KTVideoSignalingManager::formattedMeetingCode(const QString &text)
{
    const QString code = normalizedMeetingCode(text);
    // Other lengths come back without a dash: "abc" gives "ABC", while "abcd1234" gives
    // "ABCD-1234".
    if (code.size() != 8)
        return code;
    return code.left(4) + QLatin1Char('-') + code.right(4);
}
