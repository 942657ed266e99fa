/*
 * Keeps a Socket.IO channel to a service open over a WebSocket and brings it back after a loss, a
 * sleep or a network change. A connect runs from connectSocket() through the Engine.IO open to the
 * namespace answer; only handleSIOConnect() sets `connected`, and events, acknowledgements and
 * emits are refused before that. Incoming text passes down one handler per protocol layer to the
 * registered handlers and the pending acknowledgement callbacks. Losses meet in
 * handleConnectionLost(), which schedules the next attempt with a growing delay. Signals are
 * posted to a later turn of the event loop, while handlers and callbacks run directly and may
 * destroy the client.
 */
#include "KTSocketIOClient.h"

#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTNotificationCenter.h"
#include "KTSettings.h"
#include "KTWebSocket.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDebug>
#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <memory>
#include <cmath>

namespace {
constexpr int kVideoPort = 3030;
constexpr qint64 kMaxIncomingSize = 64 * 1024 * 1024;
// Longer than the pong window below, so a ping is normally answered or given up before the next
// one is due.
constexpr int kKeepaliveMs = 15000;
constexpr int kPongWatchdogMs = 10000;
constexpr int kWakeFallbackMs = 10000;
constexpr int kConnectTimeoutMs = 30000;
constexpr int kMaxReconnectDelaySeconds = 30;
// The server's ping interval and time-out, in seconds, are kept within this range so that their
// sum still fits the watchdog's int milliseconds.
constexpr double kMaxPingSeconds = 1000000.0;
// Acknowledgement ids of the server are counters; 15 digits stay exact as JavaScript numbers.
constexpr int kMaxServerAckIdDigits = 15;

double s_timeScale = 1.0;
// Zero means "not set": answerWindowMs() then follows s_timeScale.
double s_answerWindowScale = 0.0;
// Both providers are asked again at each connect, so a changed host takes effect with the next
// attempt.
KTSocketIOClient::HostProvider s_primaryHost = [] { return KTLoginManager::instance()->primaryAPIHost(); };
KTSocketIOClient::HostProvider s_secondaryHost = [] { return KTLoginManager::instance()->secondaryAPIHost(); };

// The fixed intervals of the client, shortened only by tests.
int scaledMs(qint64 ms)
{
    // The lower bound of 1 keeps a strongly shortened interval from becoming 0, which would make
    // the repeating keepalive timer fire on every turn of the event loop.
    const double scaled = std::round(double(ms) * s_timeScale);
    return int(qBound(1.0, scaled, double(INT_MAX)));
}

// The connect time-out and the pong watchdog: windows an answer must arrive in.
int answerWindowMs(qint64 ms)
{
    const double scale = s_answerWindowScale > 0 ? s_answerWindowScale : s_timeScale;
    return int(qBound(1.0, std::round(double(ms) * scale), double(INT_MAX)));
}

// An acknowledgement time-out given in seconds, shortened like the fixed intervals.
int scaledSecondsToMs(double seconds)
{
    const double scaled = std::round(seconds * 1000.0 * s_timeScale);
    return int(qBound(1.0, scaled, double(INT_MAX)));
}

// For the times the server dictates: they are not scaled, and 0 is allowed. The defaults 25 + 20
// give 45000 ms; both values at kMaxPingSeconds give 2000000000 ms, still below INT_MAX
// (2147483647).
int secondsToMs(double seconds)
{
    return int(qBound(0.0, seconds * 1000.0, double(INT_MAX)));
}

// The registry behind clientForService(). It does not own the clients: a QPointer reads as null
// once its client is destroyed, so a stale entry is simply replaced.
QHash<QString, QPointer<KTSocketIOClient>> &serviceClients()
{
    static QHash<QString, QPointer<KTSocketIOClient>> clients;
    return clients;
}

// QChar::isDigit() would also accept the digits of other scripts, which have no place in a packet
// id.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Strings this long (a file's Base64) skip the JSON document: it would copy and convert them
// several times on the GUI thread. They are cut out, the small rest is serialised as usual and
// each string is written back in its escaped form, so the text is the same.
constexpr qsizetype kSplicedStringSize = 64 * 1024;

// True when the bytes can stand between JSON quotes exactly as they are: printable ASCII without a
// quote or backslash. Anything else, multi-byte UTF-8 included, is left to the serialiser.
bool isPlainJsonText(const char *begin, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(begin[i]);
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\')
            return false;
    }
    return true;
}

bool isPlainJsonText(const QString &text)
{
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x20 || u > 0x7e || u == u'"' || u == u'\\')
            return false;
    }
    return true;
}

bool isBase64Data(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<KTBase64Data>();
}

// Appends the JSON string literal of a large string, byte array or Base64 data, as the JSON
// document would write it. Byte arrays and Base64 data (a file) become parts of their own, shared
// rather than copied; `text` collects the small text around them.
void appendJsonStringLiteral(QList<KTWebSocket::Part> &parts, QByteArray &text, const QVariant &value)
{
    // Closes the text collected so far with the opening quote, adds the data as its own part, and
    // starts the next text with the closing quote. With `42["f",` in `text`, the parts become
    // `42["f","` and the data, and `text` is left holding `"`. The flag marks raw bytes that still
    // have to go out as Base64.
    const auto appendShared = [&](const QByteArray &bytes, bool base64) {
        text.append('"');
        parts.append({std::exchange(text, QByteArray()), false});
        parts.append({bytes, base64});
        text.append('"');
    };
    if (isBase64Data(value)) {
        appendShared(value.value<KTBase64Data>().bytes, true);
        return;
    }
    // Only a byte array that needs no escaping can be shared. Otherwise it is decoded as UTF-8 and
    // serialised, which copies it into `text`.
    if (value.metaType().id() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        if (isPlainJsonText(bytes.constData(), bytes.size()))
            appendShared(bytes, false);
        else
            text.append(KTJson::serialize(QString::fromUtf8(bytes), false));
        return;
    }
    const QString string = value.toString();
    if (isPlainJsonText(string))
        text.append('"').append(string.toLatin1()).append('"');
    else
        text.append(KTJson::serialize(string, false));
}

// Decides what is cut out of the JSON document. Strings count in UTF-16 units and byte arrays in
// bytes; Base64 data is cut whatever its size, because its raw bytes must not reach the serialiser
// unencoded.
bool isLargeString(const QVariant &value)
{
    const int type = value.metaType().id();
    if (type == QMetaType::QString)
        return value.toString().size() >= kSplicedStringSize;
    if (type == QMetaType::QByteArray)
        return value.toByteArray().size() >= kSplicedStringSize;
    return isBase64Data(value);
}

// The control characters make a clash with real message text unlikely, and the closing one keeps
// index 1 from matching the start of index 10. A clash that does happen is caught in
// serializeEventArguments().
QString splicePlaceholder(qsizetype index)
{
    return QStringLiteral("\x01kt-spliced-%1\x01").arg(index);
}

// Returns a copy of the value in which each large string is replaced by a placeholder carrying its
// index in `cut`. Maps and lists are walked recursively; map keys are left alone, however long.
QVariant withLargeStringsCut(const QVariant &value, QVariantList &cut)
{
    if (isLargeString(value)) {
        cut.append(value);
        return splicePlaceholder(cut.size() - 1);
    }
    if (KTJson::isMap(value)) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = withLargeStringsCut(it.value(), cut);
        return map;
    }
    if (KTJson::isList(value)) {
        QVariantList list = value.toList();
        for (QVariant &item : list)
            item = withLargeStringsCut(item, cut);
        return list;
    }
    return value;
}

// The same value with Base64 data written out as its text, for the JSON document.
QVariant withBase64Text(const QVariant &value)
{
    if (isBase64Data(value))
        return value.value<KTBase64Data>().bytes.toBase64();
    if (KTJson::isMap(value)) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = withBase64Text(it.value());
        return map;
    }
    if (KTJson::isList(value)) {
        QVariantList list = value.toList();
        for (QVariant &item : list)
            item = withBase64Text(item);
        return list;
    }
    return value;
}

// `prefix` followed by the compact JSON text of `args`, in parts for the WebSocket.
QList<KTWebSocket::Part> serializeEventArguments(const QString &prefix, const QVariantList &args)
{
    // For the event "f" with a large byte array, `small` is ["f", placeholder 0]. Its short JSON
    // is then copied piece by piece, with the real data written wherever a placeholder stands, so
    // the large data never enters the JSON document.
    QVariantList cut;
    const QVariant small = withLargeStringsCut(args, cut);
    const QByteArray json = KTJson::serialize(small, false);
    if (cut.isEmpty())
        return {{prefix.toUtf8() + json, false}};
    QList<KTWebSocket::Part> parts;
    QByteArray text = prefix.toUtf8();
    // End of the JSON already copied. The search for each marker starts here, so markers must
    // appear in the order they were cut; one that does not counts as missing and leads to the slow
    // path.
    qsizetype from = 0;
    for (qsizetype i = 0; i < cut.size(); ++i) {
        // The placeholder is serialised too, because its control characters are escaped in the
        // document. The marker therefore includes both quotes, and appendJsonStringLiteral() has
        // to write its own pair.
        const QByteArray marker = KTJson::serialize(splicePlaceholder(i), false);
        const qsizetype at = json.indexOf(marker, from);
        // A marker that is missing or appears twice came from the message itself: write the
        // whole document the slow way.
        if (at < 0 || json.indexOf(marker, at + marker.size()) >= 0)
            return {{prefix.toUtf8() + KTJson::serialize(withBase64Text(QVariant(args)), false), false}};
        text.append(json.constData() + from, at - from);
        appendJsonStringLiteral(parts, text, cut.at(i));
        from = at + marker.size();
    }
    text.append(json.constData() + from, json.size() - from);
    // This tail is never empty: after the last cut string at least the bracket that closes the
    // argument array remains.
    parts.append({text, false});
    return parts;
}
} // namespace

// The state and logic behind the public class. The timers and the socket are children of the owner
// `q`, so this class deletes neither; it holds the socket in a QPointer and treats null as "no
// connection open or opening".
class KTSocketIOClient::Private
{
public:
    Private(KTSocketIOClient *owner, int servicePort);

    KTSocketIOClient *q;
    QPointer<KTWebSocket> socket;
    // Only its being non-empty matters here: askedToRun() reads it to decide whether sleep, wake
    // and network events concern this client. Neither the URL nor the "40" packet carries it.
    QString token;
    QString sid;
    QString serviceName;
    // In seconds. The server's open packet replaces both values; one it leaves out keeps what was
    // set before.
    double pingInterval = 25.0;
    double pingTimeout = 20.0;
    // Runs for ping interval plus time-out and is restarted by each server ping. It notices a
    // silent server, while `pongWatchdog` notices that our own WebSocket pings go unanswered.
    QTimer *pingWatchdog;
    QTimer *keepaliveTimer;
    QTimer *pongWatchdog;
    // The socket's byte count when the pong wait began or was last extended. onPongWatchdog()
    // compares against it to tell a slow transfer from a dead connection.
    qint64 receivedAtPing = 0;
    QTimer *wakeFallbackTimer;
    QTimer *reconnectTimer;
    QTimer *connectTimeoutTimer;
    // Set by disconnectFromServer() and cleared by connectToServer(). While it is set, no loss
    // schedules a reconnect.
    bool stopped = false;
    // Set from sleep or wake until a reconnect begins. onWakeFallback() acts only while it is
    // still set.
    bool waitingForNetwork = false;
    int reconnectAttempt = 0;
    // True from the namespace answer on, not from the opening of the WebSocket.
    bool connected = false;
    int port;
    // Starts at 1 so that 0 can stand for "no id" in handleSIOAck(). It goes on counting across
    // reconnects, so a late time-out cannot hit the callback of a newer emit.
    int nextAckId = 1;
    bool failoverEnabled = false;
    bool useSecondaryHost = false;
    QString currentHost;
    bool encrypted = false;
    // Survives a lost connection, so a callback with a time-out still gets its empty answer.
    // cleanup() discards the entries without calling them.
    QHash<int, AckCallback> pendingAcks;
    QMap<QString, QList<HandlerEntry>> handlers;
    // eventReceived emissions waiting for their turn; a burst of events shares one posted call.
    std::shared_ptr<QList<std::pair<QString, QVariant>>> openEventBatch;

    QString logPrefix() const { return QStringLiteral("[KTSocketIOClient:%1]").arg(port); }
    void log(const QString &text) const { qInfo().noquote().nospace() << logPrefix() << text; }

    void connectSocket();
    void handleTextMessage(const QString &message);
    void handleEIOOpen(QStringView rest);
    void handleSIOPacket(QStringView rest);
    void handleSIOConnect();
    void handleSIOEvent(QStringView rest);
    void handleSIOAck(QStringView rest);
    void post(std::function<void()> fn);
    void postEventReceived(const QString &name, const QVariant &data);
    void sendPacket(const QString &packet);
    void sendPacket(QList<KTWebSocket::Part> packet);

    void dropSocket();
    void handleConnectionLost();
    void notifyDisconnected(bool withNotification);
    void scheduleReconnect();
    void cleanup();
    void handleSystemWillSleep();
    void handleSystemWake();

    void onPingWatchdog();
    void onPongWatchdog();
    void onConnectTimeout();
    void onReconnectTimer();
    void onWakeFallback();
    void sendKeepalivePing();
    void onSocketPong();
    void onSocketDisconnected();
    void onSocketError();
    void onNetworkRestored();

    void startPingWatchdog() { pingWatchdog->start(secondsToMs(pingInterval + pingTimeout)); }
    void stopPingWatchdog() { pingWatchdog->stop(); }
    void restartKeepalive()
    {
        // Stopping first also ends a pong wait left from earlier, so the new period starts without
        // an old deadline.
        stopKeepalive();
        keepaliveTimer->start(scaledMs(kKeepaliveMs));
    }
    void stopKeepalive()
    {
        keepaliveTimer->stop();
        pongWatchdog->stop();
    }
    bool askedToRun() const { return !stopped && !token.isEmpty(); }
};

KTSocketIOClient::Private::Private(KTSocketIOClient *owner, int servicePort)
    : q(owner)
    , pingWatchdog(new QTimer(owner))
    , keepaliveTimer(new QTimer(owner))
    , pongWatchdog(new QTimer(owner))
    , wakeFallbackTimer(new QTimer(owner))
    , reconnectTimer(new QTimer(owner))
    , connectTimeoutTimer(new QTimer(owner))
    , port(servicePort)
{
    // Looks the name up backwards from the port; a port outside the table leaves it empty.
    // clientForService() overwrites the result, since an unknown service shares the port of a
    // known one.
    const QHash<QString, int> ports = KTSocketIOClient::servicePorts();
    for (auto it = ports.cbegin(); it != ports.cend(); ++it) {
        if (it.value() == servicePort)
            serviceName = it.key();
    }
    for (QTimer *t : {pingWatchdog, pongWatchdog, wakeFallbackTimer, reconnectTimer, connectTimeoutTimer})
        t->setSingleShot(true);
    keepaliveTimer->setSingleShot(false);
}

// ---- Opening and framing ----

void KTSocketIOClient::Private::connectSocket()
{
    QString host = s_primaryHost ? s_primaryHost() : QString();
    QString scheme = QStringLiteral("wss");
    // The override applies to the video port alone and wins over failover. "localhost" or a host
    // of digits and dots switches to plain ws, and isEncrypted() then returns false.
    const QString override =
        port == kVideoPort ? KTSettings::stringValue(QStringLiteral("KTVideoHostOverride"), QString()) : QString();
    if (!override.isEmpty()) {
        static const QRegularExpression numericHost(QStringLiteral("^[0-9.]+$"));
        host = override;
        if (host == QLatin1String("localhost") || numericHost.match(host).hasMatch())
            scheme = QStringLiteral("ws");
        log(QStringLiteral(" KTVideoHostOverride active: ") + scheme + QStringLiteral("://") + host);
    } else if (failoverEnabled && useSecondaryHost) {
        // With no secondary host known, the attempt stays on the primary host instead of building
        // a URL without a host.
        const QString secondary = s_secondaryHost ? s_secondaryHost() : QString();
        if (!secondary.isEmpty()) {
            host = secondary;
            log(QStringLiteral(" Failover: connecting via secondary host"));
        }
    }
    currentHost = host;
    encrypted = scheme == QLatin1String("wss");
    // An IPv6 literal needs its brackets, or the URL's port would be read as part of the address.
    const QString urlHost =
        host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')) ? QLatin1Char('[') + host + QLatin1Char(']')
                                                                               : host;
    const QString url =
        QStringLiteral("%1://%2:%3/socket.io/?EIO=4&transport=websocket").arg(scheme, urlHost).arg(port);
    log(QStringLiteral(" Connecting to ") + url);

    auto *ws = new KTWebSocket(q);
    ws->setMaxIncomingMessageSize(kMaxIncomingSize);
    // From here on this is the current socket. The handlers below compare against it, so a signal
    // from a socket that has since been replaced changes nothing.
    socket = ws;

    QObject::connect(ws, &KTWebSocket::connected, q, [this, ws]() {
        if (socket == ws)
            log(QStringLiteral(" WebSocket opened"));
    });
    QObject::connect(ws, &KTWebSocket::textMessageReceived, q, [this, ws](const QString &message) {
        if (socket == ws)
            handleTextMessage(message);
    });
    QObject::connect(ws, &KTWebSocket::pong, q, [this, ws]() {
        if (socket == ws)
            onSocketPong();
    });
    QObject::connect(ws, &KTWebSocket::disconnected, q, [this, ws]() {
        if (socket == ws)
            onSocketDisconnected();
    });
    QObject::connect(ws, &KTWebSocket::errorOccurred, q, [this, ws]() {
        if (socket == ws)
            onSocketError();
    });
    // The errors are only logged here. If the handshake fails because of them, the retry comes
    // from the error or disconnect handlers or from the connect time-out.
    QObject::connect(ws, &KTWebSocket::sslErrors, q, [this](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            log(QStringLiteral(" TLS error: ") + error.errorString());
    });

    // One window for the whole way in: TCP, TLS, the Engine.IO open and the namespace answer. It
    // is stopped only when that answer arrives or the attempt is given up, so a server that
    // accepts the socket and then stays silent is caught as well.
    connectTimeoutTimer->start(answerWindowMs(kConnectTimeoutMs));
    ws->open(QUrl(url, QUrl::TolerantMode));
}

void KTSocketIOClient::Private::handleTextMessage(const QString &message)
{
    if (message.isEmpty())
        return;
    // The first character is the Engine.IO packet type: 0 open, 2 ping, 3 pong, 4 message. A ping
    // must be answered with "3", or the server closes the connection. Our own keepalive uses
    // WebSocket ping frames, so a "3" coming in needs no action.
    const QChar type = message.at(0);
    switch (type.unicode()) {
    case '0':
        handleEIOOpen(QStringView(message).mid(1));
        break;
    case '2':
        sendPacket(QStringLiteral("3"));
        startPingWatchdog();
        break;
    case '3':
        break;
    case '4':
        if (message.size() >= 2)
            handleSIOPacket(QStringView(message).mid(1));
        break;
    default:
        log(QStringLiteral(" Unknown EIO packet type: ") + type);
        break;
    }
}

void KTSocketIOClient::Private::handleEIOOpen(QStringView rest)
{
    QString error;
    const QVariant value = KTJson::parse(rest.toUtf8(), &error);
    // Without a readable open packet no "40" is sent, so the server never confirms the namespace
    // and the connect time-out ends the attempt.
    if (!KTJson::isMap(value)) {
        log(QStringLiteral(" Failed to parse EIO open: ") + error);
        return;
    }
    const QVariantMap open = value.toMap();
    sid = KTJson::stringValue(open, QStringLiteral("sid"), QString());
    const QVariant interval = open.value(QStringLiteral("pingInterval"));
    // The server sends milliseconds: 25000 becomes 25.0 seconds. The bounds turn a negative value
    // into 0 and keep the watchdog's sum within an int.
    if (KTJson::isNumber(interval))
        pingInterval = qBound(0.0, interval.toDouble() / 1000.0, kMaxPingSeconds);
    const QVariant timeout = open.value(QStringLiteral("pingTimeout"));
    if (KTJson::isNumber(timeout))
        pingTimeout = qBound(0.0, timeout.toDouble() / 1000.0, kMaxPingSeconds);
    log(QStringLiteral(" EIO open - sid: ") + sid + QStringLiteral(", pingInterval: ")
        + QString::number(qRound64(pingInterval)) + QStringLiteral("s"));
    // Asks to enter the default namespace: 4 is an Engine.IO message, 0 a Socket.IO connect. The
    // server's answer leads to handleSIOConnect().
    sendPacket(QStringLiteral("40"));
}

void KTSocketIOClient::Private::handleSIOPacket(QStringView rest)
{
    if (rest.isEmpty())
        return;
    const QChar type = rest.at(0);
    switch (type.unicode()) {
    case '0':
        handleSIOConnect();
        break;
    case '1':
        // The server left the namespace but may keep the transport open: without a reconnect the
        // channel would look alive while nothing is pushed any more.
        log(QStringLiteral(" Server disconnected the namespace — reconnecting"));
        // dropSocket() disconnects the signals first, so the loss has to be reported by hand. The
        // same pair of calls appears wherever this class gives a socket up itself.
        dropSocket();
        handleConnectionLost();
        break;
    case '2':
    case '3':
        // Nothing is delivered before the server has let us into the namespace.
        if (!connected) {
            log(QStringLiteral(" Ignored SIO packet before namespace connect"));
            break;
        }
        if (type == u'2')
            handleSIOEvent(rest.mid(1));
        else
            handleSIOAck(rest.mid(1));
        break;
    case '4':
        log(QStringLiteral(" SIO error: ") + rest.mid(1).toString());
        break;
    default:
        log(QStringLiteral(" Unknown SIO packet type: ") + type);
        break;
    }
}

void KTSocketIOClient::Private::handleSIOConnect()
{
    log(QStringLiteral(" Connected to Socket.IO namespace"));
    // A confirmed connection ends the connect window and clears the back-off, so the next loss
    // starts again with a delay of one second on the primary host.
    connectTimeoutTimer->stop();
    connected = true;
    reconnectAttempt = 0;
    useSecondaryHost = false;
    waitingForNetwork = false;
    wakeFallbackTimer->stop();
    startPingWatchdog();
    restartKeepalive();
    KTSocketIOClient *client = q;
    post([client]() {
        // A slot of connected() may delete the client; the guard then keeps the notification from
        // being posted with a dangling sender.
        QPointer<KTSocketIOClient> guard(client);
        Q_EMIT client->connected();
        if (guard)
            KTNotificationCenter::instance()->post(KTSocketIOClientDidConnectNotification, client, {});
    });
}

void KTSocketIOClient::Private::handleSIOEvent(QStringView rest)
{
    // An acknowledgement id is the run of digits directly before the array; it goes back verbatim.
    QString ackId;
    int jsonStart = 0;
    int i = 0;
    // For `17["msg",{}]` the scan stops at i = 2: the id is "17", the JSON starts at index 2, and
    // the reply is `4317[]`. Digits without a bracket behind them are left in the JSON text, which
    // then fails the check for an array.
    while (i < rest.size() && isAsciiDigit(rest.at(i)))
        ++i;
    if (i > 0 && i < rest.size() && rest.at(i) == QLatin1Char('[')) {
        // It is echoed back: a run of digits no counter reaches makes the packet malformed.
        if (i > kMaxServerAckIdDigits) {
            log(QStringLiteral(" Failed to parse SIO event: acknowledgement id too long"));
            return;
        }
        ackId = rest.left(i).toString();
        jsonStart = i;
    }
    QString error;
    const QVariant parsed = KTJson::parse(rest.mid(jsonStart).toUtf8(), &error);
    const QVariantList list = KTJson::isList(parsed) ? parsed.toList() : QVariantList();
    if (list.isEmpty()) {
        log(QStringLiteral(" Failed to parse SIO event: ") + error);
        return;
    }
    // A number or a flag as the name would reach the handlers of "1" or "true".
    if (list.at(0).typeId() != QMetaType::QString) {
        log(QStringLiteral(" Failed to parse SIO event: event name is not a string"));
        return;
    }
    const QString name = list.at(0).toString();
    // Only the first argument after the name is passed on; further ones are dropped.
    const QVariant data = list.size() > 1 ? list.at(1) : QVariant();
    log(QStringLiteral(" Received event: ") + name);

    // A copy of the list, so a handler may call on() or removeHandlers() while the loop runs. Such
    // a change counts from the next event on.
    const QList<HandlerEntry> entries = handlers.value(name);
    QPointer<KTSocketIOClient> guard(q);
    for (const HandlerEntry &entry : entries) {
        if (!entry.handler)
            continue;
        entry.handler(data);
        if (!guard)
            return; // the handler destroyed the client; `this` is gone too
    }
    postEventReceived(name, data);
    // Sent after the handlers have returned, and also when no handler is registered for the event.
    // If a handler closed the connection, sendPacket() finds no socket and does nothing.
    if (!ackId.isEmpty())
        sendPacket(QStringLiteral("43") + ackId + QStringLiteral("[]"));
}

void KTSocketIOClient::Private::handleSIOAck(QStringView rest)
{
    const qsizetype bracket = rest.indexOf(QLatin1Char('['));
    if (bracket < 0) {
        log(QStringLiteral(" Malformed ack packet"));
        return;
    }
    // Only plain digits name an acknowledgement: no sign, no blanks, nothing beyond the int range
    // (our ids are ints). No digits at all is id 0, which no acknowledgement has.
    const QStringView idText = rest.left(bracket);
    int id = 0;
    if (!idText.isEmpty()) {
        bool ok = false;
        const bool digits = std::all_of(idText.begin(), idText.end(), isAsciiDigit);
        // INT_MAX has ten digits, so longer runs are refused at once; a ten-digit number above it
        // makes toInt() clear `ok`. `12["x"]` gives id 12.
        id = digits && idText.size() <= 10 ? idText.toInt(&ok) : 0;
        if (!ok) {
            log(QStringLiteral(" Malformed ack packet"));
            return;
        }
    }
    const auto it = pendingAcks.find(id);
    if (it == pendingAcks.end()) {
        log(QStringLiteral(" No callback for ack ") + QString::number(id));
        return;
    }
    // An answer that is not an array is dropped; the callback keeps waiting (its time-out, if
    // any, still reports the failure).
    const QVariant parsed = KTJson::parse(rest.mid(bracket).toUtf8());
    if (!KTJson::isList(parsed)) {
        log(QStringLiteral(" Malformed ack packet"));
        return;
    }
    const QVariantList args = parsed.toList();
    // Copied and erased before the call: the callback may emit again, which changes the hash, or
    // destroy the client. For the same reason no member is touched after it.
    const AckCallback callback = it.value();
    pendingAcks.erase(it);
    log(QStringLiteral(" Ack ") + QString::number(id) + QStringLiteral(" received (") + QString::number(args.size())
        + QStringLiteral(" items)"));
    if (callback)
        callback(args);
}

void KTSocketIOClient::Private::sendPacket(const QString &packet)
{
    sendPacket(QList<KTWebSocket::Part>{{packet.toUtf8(), false}});
}

void KTSocketIOClient::Private::sendPacket(QList<KTWebSocket::Part> packet)
{
    if (!socket)
        return;
    // Packets are not queued for later: one that meets a socket still opening or closing is logged
    // and lost.
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->sendTextMessage(std::move(packet));
    else
        log(QStringLiteral(" Send error: socket not open"));
}

// Signals reach users on a later turn of the event loop, in the order they happened, and never
// once the client is gone.
void KTSocketIOClient::Private::post(std::function<void()> fn)
{
    // The batch already posted keeps its own reference to the list and still runs in its place.
    // Only new events start a fresh batch, behind this signal.
    openEventBatch.reset(); // later events must not overtake this signal
    performOnMainThreadGuarded(q, std::move(fn));
}

void KTSocketIOClient::Private::postEventReceived(const QString &name, const QVariant &data)
{
    // Only the first event of a burst posts a call; later ones join its list until the call runs
    // or post() closes the batch. Three events arriving in one turn thus cost one posted call and
    // three emissions.
    if (!openEventBatch) {
        auto batch = std::make_shared<QList<std::pair<QString, QVariant>>>();
        openEventBatch = batch;
        KTSocketIOClient *client = q;
        performOnMainThreadGuarded(client, [client, batch]() {
            // Closed before emitting, so an event that arrives from within a slot opens a new
            // batch instead of growing the list being walked. The comparison leaves a newer batch
            // alone when post() has already closed this one.
            if (client->d->openEventBatch == batch)
                client->d->openEventBatch.reset();
            QPointer<KTSocketIOClient> guard(client);
            for (const auto &[name, data] : std::as_const(*batch)) {
                Q_EMIT client->eventReceived(name, data);
                if (!guard)
                    return;
            }
        });
    }
    openEventBatch->append({name, data});
}

// ---- Losing, reopening and stopping ----

void KTSocketIOClient::Private::dropSocket()
{
    stopKeepalive();
    if (!socket)
        return;
    KTWebSocket *ws = socket;
    // Cleared and disconnected before abort(), which may emit signals at once. Otherwise
    // onSocketDisconnected() would run in the middle of this and count the loss a second time.
    socket = nullptr;
    QObject::disconnect(ws, nullptr, q, nullptr);
    ws->abort();
    // Deleted on a later turn: this may run inside one of the socket's own signals.
    ws->deleteLater();
}

void KTSocketIOClient::Private::handleConnectionLost()
{
    // Listeners hear of a loss only if the namespace had been joined; failed attempts in a row
    // stay silent. Pending acknowledgements are kept and can still time out.
    const bool wasConnected = connected;
    connected = false;
    stopPingWatchdog();
    stopKeepalive();
    connectTimeoutTimer->stop();
    if (wasConnected)
        notifyDisconnected(true);
    if (!stopped)
        scheduleReconnect();
}

void KTSocketIOClient::Private::notifyDisconnected(bool withNotification)
{
    KTSocketIOClient *client = q;
    post([client, withNotification]() {
        QPointer<KTSocketIOClient> guard(client);
        Q_EMIT client->disconnected();
        if (withNotification && guard)
            KTNotificationCenter::instance()->post(KTSocketIOClientDidDisconnectNotification, client, {});
    });
}

void KTSocketIOClient::Private::scheduleReconnect()
{
    // The delays are 1, 2, 4, 8 and 16 seconds, then 30 each time. The test for 5 also keeps the
    // shift from overflowing when the counter grows large.
    const int delay = reconnectAttempt >= 5 ? kMaxReconnectDelaySeconds
                                            : qMin(1 << reconnectAttempt, kMaxReconnectDelaySeconds);
    ++reconnectAttempt;
    if (failoverEnabled)
        useSecondaryHost = (reconnectAttempt / 3) % 2 == 1;
    log(QStringLiteral(" Reconnecting in ") + QString::number(delay) + QStringLiteral("s (attempt ")
        + QString::number(reconnectAttempt) + QStringLiteral(")"));
    reconnectTimer->start(scaledMs(qint64(delay) * 1000));
}

void KTSocketIOClient::Private::cleanup()
{
    // Cleared first and all timers stopped, so nothing started earlier can reopen the connection
    // after a deliberate stop.
    connected = false;
    for (QTimer *t : {pingWatchdog, keepaliveTimer, pongWatchdog, wakeFallbackTimer, reconnectTimer, connectTimeoutTimer})
        t->stop();
    waitingForNetwork = false;
    dropSocket();
    // Dropped without a call: whoever waits for an answer hears nothing after a deliberate
    // disconnect. Time-outs still running find no entry and do nothing.
    pendingAcks.clear();
    // Emits disconnected() even if the connection was never completed, but without the
    // application-wide notification that an unwanted loss sends.
    notifyDisconnected(false);
}

void KTSocketIOClient::Private::onPingWatchdog()
{
    log(QStringLiteral(" Ping watchdog fired — server stopped sending pings, connection dead"));
    handleConnectionLost();
}

void KTSocketIOClient::Private::sendKeepalivePing()
{
    if (!socket || !connected)
        return;
    // While a pong is still awaited, a further ping must not move the deadline or the byte mark,
    // or a dead connection would be given new time every 15 seconds.
    if (!pongWatchdog->isActive()) {
        receivedAtPing = socket->bytesReceived();
        pongWatchdog->start(answerWindowMs(kPongWatchdogMs));
    }
    socket->ping(QByteArray());
}

void KTSocketIOClient::Private::onSocketPong()
{
    pongWatchdog->stop();
}

void KTSocketIOClient::Private::onPongWatchdog()
{
    if (!socket || !connected)
        return;
    // The pong queues behind a long message still coming in: bytes arriving mean the
    // connection lives, so wait for the pong once more rather than drop it mid-message.
    if (socket->bytesReceived() > receivedAtPing) {
        receivedAtPing = socket->bytesReceived();
        pongWatchdog->start(answerWindowMs(kPongWatchdogMs));
        return;
    }
    log(QStringLiteral(" Keepalive ping failed: no pong in 10s — connection dead"));
    dropSocket();
    handleConnectionLost();
}

void KTSocketIOClient::Private::onConnectTimeout()
{
    // Without a socket the attempt has already been given up elsewhere, and a second loss would
    // only lengthen the back-off.
    if (connected || !socket)
        return;
    log(QStringLiteral(" Connect timed out after 30s"));
    dropSocket();
    handleConnectionLost();
}

void KTSocketIOClient::Private::onReconnectTimer()
{
    if (stopped || connected)
        return;
    // Removes what may be left of the previous attempt before connectSocket() overwrites the
    // pointer.
    dropSocket();
    connectSocket();
}

void KTSocketIOClient::Private::onSocketDisconnected()
{
    // The close code has to be read before dropSocket() clears the pointer.
    log(QStringLiteral(" WebSocket closed (code: ") + QString::number(socket->closeCode()) + QStringLiteral(")"));
    dropSocket();
    handleConnectionLost();
}

void KTSocketIOClient::Private::onSocketError()
{
    log(QStringLiteral(" WebSocket task error: ") + socket->errorString());
    // An error on a socket that is not yet closed is only logged; its disconnected signal or a
    // time-out brings the loss later. For a closed one, dropSocket() cuts off any later signal, so
    // the loss counts once.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        return;
    dropSocket();
    handleConnectionLost();
}

// ---- Sleep, wake and the network ----

void KTSocketIOClient::Private::handleSystemWillSleep()
{
    if (!askedToRun())
        return;
    log(QStringLiteral(" System will sleep — closing socket cleanly"));
    const bool wasConnected = connected;
    connected = false;
    stopPingWatchdog();
    // Neither the back-off nor the connect window may run on into the sleep. No reconnect is
    // scheduled here; wake or the network notification starts the next one.
    reconnectTimer->stop();
    connectTimeoutTimer->stop();
    dropSocket();
    waitingForNetwork = true;
    if (wasConnected) {
        KTSocketIOClient *client = q;
        post([client]() { Q_EMIT client->disconnected(); });
    }
}

void KTSocketIOClient::Private::handleSystemWake()
{
    if (!askedToRun())
        return;
    log(QStringLiteral(" System wake — tearing down socket and waiting for network"));
    // Treats the connection as gone in any case, so it also works when no sleep signal came
    // before. disconnected() is emitted each time, so a listener may receive it twice for one
    // sleep.
    connected = false;
    waitingForNetwork = true;
    stopPingWatchdog();
    reconnectTimer->stop();
    connectTimeoutTimer->stop();
    dropSocket();
    reconnectAttempt = 0;
    KTSocketIOClient *client = q;
    post([client]() { Q_EMIT client->disconnected(); });
    // The network notification normally opens the connection; this timer steps in if it does not
    // come.
    wakeFallbackTimer->start(scaledMs(kWakeFallbackMs));
}

void KTSocketIOClient::Private::onNetworkRestored()
{
    // Acts on a live connection too and replaces it, since it may be bound to a network that is no
    // longer there.
    if (!askedToRun())
        return;
    log(QStringLiteral(" Network restored — forcing reconnect"));
    wakeFallbackTimer->stop();
    // A back-off attempt still pending would otherwise cut the socket opened below before it is
    // confirmed.
    reconnectTimer->stop();
    waitingForNetwork = false;
    connected = false;
    stopPingWatchdog();
    dropSocket();
    reconnectAttempt = 0;
    connectSocket();
}

void KTSocketIOClient::Private::onWakeFallback()
{
    // The notification may have started a connection in the meantime, or the client may have been
    // stopped; in both cases opening another socket would be wrong.
    if (!waitingForNetwork || connected || !askedToRun())
        return;
    log(QStringLiteral(" Wake fallback fired — network notification did not arrive, reconnecting"));
    waitingForNetwork = false;
    dropSocket();
    connectSocket();
}

// ---- Public interface ----

KTSocketIOClient::KTSocketIOClient(int port, QObject *parent)
    : QObject(parent)
    , d(new Private(this, port))
{
    connect(d->pingWatchdog, &QTimer::timeout, this, [this]() { d->onPingWatchdog(); });
    connect(d->keepaliveTimer, &QTimer::timeout, this, [this]() { d->sendKeepalivePing(); });
    connect(d->pongWatchdog, &QTimer::timeout, this, [this]() { d->onPongWatchdog(); });
    connect(d->wakeFallbackTimer, &QTimer::timeout, this, [this]() { d->onWakeFallback(); });
    connect(d->reconnectTimer, &QTimer::timeout, this, [this]() { d->onReconnectTimer(); });
    connect(d->connectTimeoutTimer, &QTimer::timeout, this, [this]() { d->onConnectTimeout(); });

    // logind sends true just before the sleep and false after the wake. The connection is made by
    // slot name, so onPrepareForSleep(bool) must remain a slot with this exact signature.
    const bool subscribed = QDBusConnection::systemBus().connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(onPrepareForSleep(bool)));
    if (!subscribed)
        d->log(QStringLiteral(" logind PrepareForSleep unavailable — relying on network/ping watchdog"));

    KTNotificationCenter::instance()->addObserver(KTNetworkBecameAvailableNotification, this,
                                                  [this](const KTNotification &) { d->onNetworkRestored(); });
}

KTSocketIOClient::~KTSocketIOClient()
{
    // No disconnected() comes from here. The socket's signals are cut before abort(), so none of
    // them can reach `d` while it is being torn down.
    d->stopped = true;
    if (KTWebSocket *ws = d->socket) {
        d->socket = nullptr;
        QObject::disconnect(ws, nullptr, this, nullptr);
        ws->abort();
        // A handler may destroy its client while the socket is still delivering that message, so
        // the socket leaves the client's children and goes on a later turn.
        ws->setParent(nullptr);
        ws->deleteLater();
    }
    delete d;
    d = nullptr;
}

void KTSocketIOClient::connectToServer(const QString &token)
{
    // Has to come before `stopped` is cleared, because disconnectFromServer() sets it. An attempt
    // still on its way is not announced as disconnected; dropSocket() below just replaces it.
    if (d->connected) {
        d->log(QStringLiteral(" Already connected, disconnecting first"));
        disconnectFromServer();
    }
    d->token = token;
    d->stopped = false;
    d->reconnectAttempt = 0;
    // A pending back-off attempt would otherwise cut this connection before it is acknowledged.
    d->reconnectTimer->stop();
    d->dropSocket();
    d->connectSocket();
}

void KTSocketIOClient::disconnectFromServer()
{
    d->log(QStringLiteral(" Disconnecting"));
    d->stopped = true;
    d->cleanup();
}

bool KTSocketIOClient::isEncrypted() const
{
    return d->encrypted;
}

bool KTSocketIOClient::isConnected() const
{
    return d->connected;
}

int KTSocketIOClient::port() const
{
    return d->port;
}

QString KTSocketIOClient::serviceName() const
{
    return d->serviceName;
}

QString KTSocketIOClient::currentHost() const
{
    return d->currentHost;
}

void KTSocketIOClient::emitEvent(const QString &event, const QVariant &data, AckCallback ack, double timeoutSeconds)
{
    // The event is dropped, not kept for the next connection, and the callback is not called, not
    // even with a time-out set.
    if (!d->connected) {
        d->log(QStringLiteral(" Cannot emit '") + event + QStringLiteral("' - not connected"));
        return;
    }
    QVariantList args{event};
    // A list is spread over the arguments: the data [1, 2] gives `42["ev",1,2]`. To send a list as
    // one argument, wrap it in another list.
    if (KTJson::isNull(data)) {
        // the event name alone
    } else if (KTJson::isList(data)) {
        args += data.toList();
    } else {
        args.append(data);
    }
    QString packet = QStringLiteral("42");
    if (ack) {
        const int id = d->nextAckId++;
        // Stored before the packet goes out. With id 7 the packet begins `427[`, and the server's
        // answer repeats the 7.
        d->pendingAcks.insert(id, std::move(ack));
        packet += QString::number(id);
        if (timeoutSeconds > 0) {
            // An answer does not cancel this timer; it merely finds the id gone. A time-out calls
            // back with an empty list, which looks the same as an answer of `[]`. Without a
            // positive time-out the entry waits until an answer or cleanup().
            QTimer::singleShot(scaledSecondsToMs(timeoutSeconds), this, [this, id, event]() {
                const auto it = d->pendingAcks.find(id);
                if (it == d->pendingAcks.end())
                    return;
                const AckCallback callback = it.value();
                d->pendingAcks.erase(it);
                d->log(QStringLiteral(" Ack ") + QString::number(id) + QStringLiteral(" timed out for event '") + event
                       + QStringLiteral("'"));
                if (callback)
                    callback({});
            });
        }
    }
    d->log(QStringLiteral(" Emit: ") + event);
    d->sendPacket(serializeEventArguments(packet, args));
}

void KTSocketIOClient::emitEventWithoutAck(const QString &event, const QVariant &data)
{
    emitEvent(event, data, {}, 0);
}

void KTSocketIOClient::on(const QString &event, EventHandler handler, const QString &owner)
{
    // Nothing is checked for duplicates: registering twice means two calls per event, in the order
    // of registration. The entries outlast reconnects and disconnectFromServer().
    d->handlers[event].append(HandlerEntry{owner, std::move(handler)});
}

void KTSocketIOClient::removeHandlers(const QString &owner)
{
    // One owner may have handlers under several events, so all of them are searched, and events
    // left without handlers are removed.
    for (auto it = d->handlers.begin(); it != d->handlers.end();) {
        it.value().removeIf([&owner](const HandlerEntry &e) { return e.owner == owner; });
        if (it.value().isEmpty())
            it = d->handlers.erase(it);
        else
            ++it;
    }
    d->log(QStringLiteral(" Removed handlers for owner '") + owner + QStringLiteral("'"));
}

void KTSocketIOClient::setFailoverEnabled(bool enabled)
{
    // Does not move a running connection; the next back-off step or connect takes it into account.
    d->failoverEnabled = enabled;
}

void KTSocketIOClient::rehomeToPrimaryHost()
{
    // A stopped client (sign-out, account switch) must stay down: only a client that is meant to
    // be connected moves back to the primary host.
    if (!d->failoverEnabled || !d->askedToRun())
        return;
    const QString primary = s_primaryHost ? s_primaryHost() : QString();
    d->log(QStringLiteral(" Re-homing to primary host ") + primary + QStringLiteral(" (was ")
           + (d->currentHost.isEmpty() ? QStringLiteral("(none)") : d->currentHost) + QStringLiteral(")"));
    // Both are reset before handleConnectionLost(), so the reconnect comes after one second and
    // goes to the primary host.
    d->useSecondaryHost = false;
    d->reconnectAttempt = 0;
    d->dropSocket();
    d->handleConnectionLost();
}

void KTSocketIOClient::onPrepareForSleep(bool start)
{
    if (start)
        d->handleSystemWillSleep();
    else
        d->handleSystemWake();
}

void KTSocketIOClient::setAPIHostProviders(HostProvider primary, HostProvider secondary)
{
    // Shared by all clients of the process. An empty function is allowed and yields an empty host
    // name.
    s_primaryHost = std::move(primary);
    s_secondaryHost = std::move(secondary);
}

void KTSocketIOClient::handleMessageForTesting(const QString &message)
{
    d->handleTextMessage(message);
}

void KTSocketIOClient::setTimeScaleForTesting(double scale)
{
    // Zero or less restores the normal speed.
    s_timeScale = scale > 0 ? scale : 1.0;
}

void KTSocketIOClient::setAnswerWindowScaleForTesting(double scale)
{
    s_answerWindowScale = scale > 0 ? scale : 0.0;
}

// ---- One client per service ----

QHash<QString, int> KTSocketIOClient::servicePorts()
{
    static const QHash<QString, int> ports{
        {QStringLiteral("voicemail"), 3013},
        {QStringLiteral("chat"), 3003},
        {QStringLiteral("appointment"), 4557},
        {QStringLiteral("video"), kVideoPort},
    };
    return ports;
}

KTSocketIOClient *KTSocketIOClient::clientForService(const QString &service)
{
    QHash<QString, QPointer<KTSocketIOClient>> &clients = serviceClients();
    // Null both for an unknown service and for a client destroyed since, so either way a new one
    // is made below.
    if (KTSocketIOClient *existing = clients.value(service))
        return existing;
    // An unknown service name falls back to 3013, the voicemail port, instead of failing.
    const int port = servicePorts().value(service, 3013);
    // The application object owns the client; releaseAll() finds it through that parent.
    auto *client = new KTSocketIOClient(port, QCoreApplication::instance());
    client->d->serviceName = service;
    clients.insert(service, client);
    qInfo().noquote().nospace() << "[KTSocketIOClient] Created client for service '" << service << "' on port "
                                << port;
    return client;
}

void KTSocketIOClient::releaseAll()
{
    serviceClients().clear();
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Searches the application's children and not the registry, because disconnectAll() empties
    // the registry while leaving its clients alive.
    const QList<KTSocketIOClient *> made = app->findChildren<KTSocketIOClient *>(QString(), Qt::FindDirectChildrenOnly);
    // Each closes its socket at once; what is left of a socket waits for a turn that never comes.
    qDeleteAll(made);
}

void KTSocketIOClient::disconnectAll()
{
    qInfo().noquote().nospace() << "[KTSocketIOClient] Disconnecting all clients";
    QHash<QString, QPointer<KTSocketIOClient>> &clients = serviceClients();
    // A copy, since the registry is emptied before the loop. The next clientForService() then
    // creates a new client, while the old ones stay stopped until releaseAll() or the
    // application's end.
    const auto all = clients.values();
    clients.clear();
    for (KTSocketIOClient *client : all) {
        if (!client)
            continue;
        client->disconnectFromServer();
        // The signed-out session's handlers and token must not outlive it: nothing may bring this
        // client back with the old account's listeners attached.
        client->d->handlers.clear();
        client->d->token.clear();
    }
}
