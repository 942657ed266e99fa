/*
 * Runs the client side of a WebSocket on top of a QSslSocket. open() connects, onTransportReady()
 * sends the HTTP upgrade and readHandshake() checks the reply; from then on received bytes gather
 * in m_in, readFrames() cuts them into frames and handleFrame() acts on them. Outgoing messages
 * and control frames wait in two queues that pump() empties as the socket drains. abort() is the
 * shared reset, and every failure passes through it before errorOccurred() is emitted. Slots may
 * close or delete the object, so code that goes on after an emit checks a QPointer and the state
 * first.
 */
#include "KTWebSocket.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {
// Bit 0x8 marks the control opcodes, which readFrames() tests. Continuation being 0 lets
// m_messageOpcode use 0 for "no message is open".
enum Opcode {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};
constexpr int kProtocolError = 1002;
constexpr int kInvalidData = 1007;
constexpr int kPolicyViolation = 1008;
constexpr int kTooBig = 1009;
// The last two codes are only stored for closeCode(); they are never written into a close frame.
constexpr int kNoStatus = 1005;
constexpr int kAbnormal = 1006;
constexpr qsizetype kMaxHandshakeSize = 16 * 1024;
const QByteArray kAcceptGuid = QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");

// Length of the padded Base64 text of n bytes: 0 gives 0, 1 and 3 give 4, and 5 gives (5 + 2) / 3
// * 4 = 8.
qint64 base64Size(qint64 n)
{
    return (n + 2) / 3 * 4;
}

// Size as sent, not as stored; every count of outgoing bytes and Outgoing::offset use this unit.
qint64 partSize(const KTWebSocket::Part &part)
{
    return part.base64 ? base64Size(part.bytes.size()) : part.bytes.size();
}

// Client frames are masked (RFC 6455 5.3); eight bytes at a time, the payload may be megabytes.
void applyMask(char *data, qsizetype size, quint32 key)
{
    unsigned char k[4];
    qToUnaligned(key, k);
    quint64 wide = 0;
    unsigned char w[8];
    for (int i = 0; i < 8; ++i)
        w[i] = k[i % 4];
    // The key bytes are repeated in memory order and copied as a block, so the result is the same
    // on either byte order.
    std::memcpy(&wide, w, 8);
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 v;
        std::memcpy(&v, data + i, 8);
        v ^= wide;
        std::memcpy(data + i, &v, 8);
    }
    // i is a multiple of 8 here, so i % 4 continues the key where the wide loop stopped.
    for (; i < size; ++i)
        data[i] = char(data[i] ^ k[i % 4]);
}

// Builds one whole masked frame. The payload is taken by value and data() detaches it if it is
// shared, so masking never alters the caller's bytes.
QByteArray frame(int opcode, bool fin, QByteArray payload)
{
    QByteArray header;
    // Longest header: 2 fixed bytes, 8 of extended length and 4 of mask key.
    header.reserve(14);
    header.append(char((fin ? 0x80 : 0x00) | opcode));
    const quint64 size = quint64(payload.size());
    // The shortest length form is chosen: 125 fits in the second byte, 200 is written as 126 plus
    // two bytes, 70000 as 127 plus eight. The 0x80 in that byte is the mask flag.
    if (size < 126) {
        header.append(char(0x80 | size));
    } else if (size <= 0xFFFF) {
        header.append(char(0x80 | 126));
        char be[2];
        qToBigEndian(quint16(size), be);
        header.append(be, 2);
    } else {
        header.append(char(0x80 | 127));
        char be[8];
        qToBigEndian(size, be);
        header.append(be, 8);
    }
    const quint32 key = QRandomGenerator::system()->generate();
    char keyBytes[4];
    // Same byte layout as in applyMask(), so the key in the header is the one the payload is
    // masked with.
    qToUnaligned(key, keyBytes);
    header.append(keyBytes, 4);
    applyMask(payload.data(), payload.size(), key);
    return header + payload;
}

// Looks for a whole item in a comma-separated header value, so "keep-alive, Upgrade" matches
// "upgrade" but a longer word containing it does not.
bool hasToken(const QByteArray &value, const QByteArray &token)
{
    for (const QByteArray &item : value.split(',')) {
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
} // namespace

KTWebSocket::KTWebSocket(QObject *parent)
    : QObject(parent)
{
}

KTWebSocket::~KTWebSocket() = default;

// Expects zero or more, since readFrames() compares it as unsigned. It applies from the next frame
// header that is parsed.
void KTWebSocket::setMaxIncomingMessageSize(qint64 size)
{
    m_maxIncoming = size;
}

void KTWebSocket::setOutgoingFragmentSize(qint64 size)
{
    // At least 1: with 0 the condition of the loop in pump() could never hold and nothing would be
    // sent, not even a pong.
    m_fragmentSize = std::max<qint64>(1, size);
}

QAbstractSocket::SocketState KTWebSocket::state() const
{
    return m_state;
}

// Stays 1000 when a handshake or transport error ends the connection, because fail() does not set
// it; errorString() tells those cases apart. abort() keeps the value, so it can still be read in
// the slots of disconnected() and errorOccurred().
int KTWebSocket::closeCode() const
{
    return m_closeCode;
}

QString KTWebSocket::errorString() const
{
    return m_errorString;
}

qint64 KTWebSocket::bytesToWrite() const
{
    qint64 control = 0;
    for (const Control &f : m_control)
        control += f.frame.size();
    return m_queuedBytes + control + transportBuffered();
}

// Under TLS, bytes leave the plain buffer for the encrypted one before they reach the network, so
// both are counted; otherwise pump() would take data still waiting for the network as sent.
qint64 KTWebSocket::transportBuffered() const
{
    return m_socket ? m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() : 0;
}

void KTWebSocket::open(const QUrl &url)
{
    abort();
    m_url = url;
    m_closeCode = 1000;
    m_errorString.clear();
    const bool secure = url.scheme().compare(QLatin1String("wss"), Qt::CaseInsensitive) == 0;
    if (!secure && url.scheme().compare(QLatin1String("ws"), Qt::CaseInsensitive) != 0) {
        m_errorString = QStringLiteral("Unsupported WebSocket scheme");
        // Queued, so the caller hears of the failure after open() has returned, as with a failure
        // found later.
        QMetaObject::invokeMethod(this, &KTWebSocket::errorOccurred, Qt::QueuedConnection);
        return;
    }
    auto *socket = new QSslSocket(this);
    m_socket = socket;
    m_state = QAbstractSocket::ConnectingState;
    // A TLS connection must not send its request yet: connected comes before the TLS handshake,
    // and encrypted starts the upgrade instead.
    connect(socket, &QSslSocket::connected, this, [this, secure]() {
        if (!secure)
            onTransportReady();
    });
    connect(socket, &QSslSocket::encrypted, this, &KTWebSocket::onTransportReady);
    connect(socket, &QSslSocket::readyRead, this, &KTWebSocket::onReadyRead);
    connect(socket, &QSslSocket::errorOccurred, this, &KTWebSocket::onTransportError);
    connect(socket, &QSslSocket::disconnected, this, &KTWebSocket::onTransportDisconnected);
    connect(socket, &QSslSocket::sslErrors, this, &KTWebSocket::sslErrors);
    // Both signals are needed to match transportBuffered(): either buffer draining may make room
    // for the next fragment.
    connect(socket, &QSslSocket::bytesWritten, this, &KTWebSocket::pump);
    connect(socket, &QSslSocket::encryptedBytesWritten, this, &KTWebSocket::pump);
    const quint16 port = quint16(url.port(secure ? 443 : 80));
    if (secure)
        socket->connectToHostEncrypted(url.host(), port);
    else
        socket->connectToHost(url.host(), port);
}

// Returns the object to its unconnected state, ready for another open(). m_closeCode and
// m_errorString are kept for whoever asks why the connection ended.
void KTWebSocket::abort()
{
    if (m_socket) {
        QSslSocket *socket = m_socket;
        // Cleared and disconnected before the socket is aborted, so its closing signals no longer
        // reach this object and no disconnected() is emitted.
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        // Deleted on a later turn: this may run inside one of the socket's own signals.
        socket->deleteLater();
    }
    m_state = QAbstractSocket::UnconnectedState;
    m_handshakeDone = false;
    m_closeSent = false;
    m_in.clear();
    m_inPos = 0;
    m_message.clear();
    m_messageOpcode = 0;
    m_control.clear();
    m_pingsWithoutPong = 0;
    m_outgoing.clear();
    m_queuedBytes = 0;
}

void KTWebSocket::receiveForTesting(const QByteArray &bytes)
{
    // Pretends the handshake took place, without emitting connected(). With no socket pump()
    // returns at once, which is why answers remain in m_control.
    if (!m_handshakeDone) {
        m_handshakeDone = true;
        m_state = QAbstractSocket::ConnectedState;
    }
    m_in.append(bytes);
    readFrames();
}

// ---- Opening handshake ----

void KTWebSocket::onTransportReady()
{
    // Sixteen random bytes, filled as four 32-bit words. Their Base64 text is kept in m_key
    // because readHandshake() needs it to check the server's answer.
    QByteArray nonce(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(nonce.data()), 4);
    m_key = nonce.toBase64();
    QByteArray resource = m_url.path(QUrl::FullyEncoded).toUtf8();
    if (resource.isEmpty())
        resource = "/";
    if (m_url.hasQuery())
        resource += '?' + m_url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = m_url.host(QUrl::FullyEncoded).toUtf8();
    // Only an IPv6 literal contains colons, and QUrl returns it without the brackets the Host
    // header needs.
    if (host.contains(':'))
        host = '[' + host + ']';
    // port() is -1 when the URL names none; the default port is then left out of the header.
    const int port = m_url.port();
    if (port > 0)
        host += ':' + QByteArray::number(port);
    const QByteArray request = "GET " + resource + " HTTP/1.1\r\n"
                               "Host: " + host + "\r\n"
                               "Upgrade: websocket\r\n"
                               "Connection: Upgrade\r\n"
                               "Sec-WebSocket-Key: " + m_key + "\r\n"
                               "Sec-WebSocket-Version: 13\r\n\r\n";
    m_socket->write(request);
}

// Returns true only when frames may be read next. False covers a reply still incomplete, a failed
// handshake, and a slot of connected() that closed or deleted this object; the caller must stop in
// each case.
bool KTWebSocket::readHandshake()
{
    const qsizetype end = m_in.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_in.size() > kMaxHandshakeSize)
            fail(QStringLiteral("WebSocket handshake failed: the response is too long"));
        return false;
    }
    const QList<QByteArray> lines = m_in.left(end).split('\n');
    const QByteArray status = lines.value(0).trimmed();
    const QList<QByteArray> statusParts = status.split(' ');
    if (statusParts.size() < 2 || !statusParts.at(0).startsWith("HTTP/1.1") || statusParts.at(1) != "101") {
        fail(QStringLiteral("WebSocket handshake failed: ") + QString::fromLatin1(status.left(200)));
        return false;
    }
    QHash<QByteArray, QByteArray> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Repeated headers are joined with commas, so hasToken() sees the items of all of them.
        headers[name] = headers.contains(name) ? headers[name] + ", " + value : value;
    }
    // The server proves it understood the request by hashing the key it was sent together with the
    // fixed GUID of the protocol.
    const QByteArray expected =
        QCryptographicHash::hash(m_key + kAcceptGuid, QCryptographicHash::Sha1).toBase64();
    if (headers.value("upgrade").compare("websocket", Qt::CaseInsensitive) != 0
        || !hasToken(headers.value("connection"), "upgrade")) {
        fail(QStringLiteral("WebSocket handshake failed: the server did not upgrade the connection"));
        return false;
    }
    if (headers.value("sec-websocket-accept") != expected) {
        fail(QStringLiteral("WebSocket handshake failed: wrong Sec-WebSocket-Accept"));
        return false;
    }
    // Nothing was offered, so nothing may be chosen.
    if (!headers.value("sec-websocket-extensions").isEmpty() || !headers.value("sec-websocket-protocol").isEmpty()) {
        fail(QStringLiteral("WebSocket handshake failed: the server chose an extension or protocol not offered"));
        return false;
    }
    // Only the reply is removed: the server's first frames may have arrived in the same read, and
    // onReadyRead() goes on to parse them.
    m_in.remove(0, end + 4);
    m_inPos = 0;
    m_handshakeDone = true;
    // Set before the signal, so a slot of connected() can already send messages.
    m_state = QAbstractSocket::ConnectedState;
    QPointer<KTWebSocket> self(this);
    Q_EMIT connected();
    return self && m_state == QAbstractSocket::ConnectedState;
}

// ---- Reading ----

void KTWebSocket::onReadyRead()
{
    if (!m_socket)
        return;
    const QByteArray bytes = m_socket->readAll();
    m_bytesReceived += bytes.size();
    m_in.append(bytes);
    if (!m_handshakeDone && !readHandshake())
        return;
    readFrames();
}

// Parses as many complete frames as m_in holds. An incomplete one is left in place and its header
// parsed again when more bytes come. Returns false when the connection failed, a close frame came
// or the object was deleted; members must not be touched after that.
bool KTWebSocket::readFrames()
{
    QPointer<KTWebSocket> self(this);
    while (m_state == QAbstractSocket::ConnectedState || m_state == QAbstractSocket::ClosingState) {
        const qsizetype available = m_in.size() - m_inPos;
        if (available < 2)
            break;
        // For example, 0x81 0x05 is a final Text frame with 5 payload bytes. Lengths 126 and 127
        // mean that the real length follows in 2 or 8 bytes.
        const auto *p = reinterpret_cast<const uchar *>(m_in.constData() + m_inPos);
        const bool fin = p[0] & 0x80;
        const int opcode = p[0] & 0x0F;
        const bool masked = p[1] & 0x80;
        quint64 length = p[1] & 0x7F;
        qsizetype header = 2;
        if (length == 126) {
            if (available < 4)
                break;
            length = qFromBigEndian<quint16>(p + 2);
            header = 4;
        } else if (length == 127) {
            if (available < 10)
                break;
            length = qFromBigEndian<quint64>(p + 2);
            header = 10;
        }
        const bool control = opcode & 0x8;
        if (p[0] & 0x70) {
            failConnection(kProtocolError, QStringLiteral("WebSocket protocol error: reserved bits set"));
            return false;
        }
        if (masked) {
            failConnection(kProtocolError, QStringLiteral("WebSocket protocol error: masked frame from the server"));
            return false;
        }
        if ((control && opcode != Close && opcode != Ping && opcode != Pong)
            || (!control && opcode != Continuation && opcode != Text && opcode != Binary)) {
            failConnection(kProtocolError, QStringLiteral("WebSocket protocol error: unknown opcode"));
            return false;
        }
        if (control && (!fin || length > 125)) {
            failConnection(kProtocolError, QStringLiteral("WebSocket protocol error: bad control frame"));
            return false;
        }
        // A continuation needs an open message, and a new Text or Binary frame needs none. Control
        // frames are exempt, as they may come between the fragments of a message.
        if (!control && ((opcode == Continuation) != (m_messageOpcode != 0))) {
            failConnection(kProtocolError, QStringLiteral("WebSocket protocol error: bad fragmentation"));
            return false;
        }
        // Checked on the header alone, before the payload is waited for or stored. With the
        // default limit of 64 MiB, 60 MiB gathered and a 5 MiB continuation fail here. Testing
        // length by itself first keeps the sum from wrapping around.
        const quint64 before = opcode == Continuation ? quint64(m_message.size()) : 0;
        if (!control && (length > quint64(m_maxIncoming) || before + length > quint64(m_maxIncoming))) {
            failConnection(kTooBig, QStringLiteral("WebSocket message too big"));
            return false;
        }
        if (quint64(available - header) < length)
            break;
        // The payload is copied and m_inPos moved on before the frame is handled, since a slot may
        // call abort(), which clears m_in.
        QByteArray payload = m_in.mid(m_inPos + header, qsizetype(length));
        m_inPos += header + qsizetype(length);
        if (!handleFrame(opcode, fin, std::move(payload)) || !self)
            return false;
    }
    if (!self)
        return false;
    // Consumed bytes are removed once per call rather than once per frame, which would shift the
    // rest of the buffer each time.
    if (m_inPos > 0) {
        m_in.remove(0, m_inPos);
        m_inPos = 0;
    }
    return true;
}

// Returns false when readFrames() must stop: the connection failed, the server closed it, or a
// slot deleted this object.
bool KTWebSocket::handleFrame(int opcode, bool fin, QByteArray payload)
{
    QPointer<KTWebSocket> self(this);
    switch (opcode) {
    case Text:
    case Binary:
    case Continuation: {
        if (opcode != Continuation) {
            m_messageOpcode = opcode;
            m_message = std::move(payload);
        } else {
            m_message.append(payload);
        }
        if (!fin)
            return true;
        const int kind = m_messageOpcode;
        // The message state is reset before the signal, so whatever the slot calls finds no
        // half-finished message.
        const QByteArray message = std::exchange(m_message, QByteArray());
        m_messageOpcode = 0;
        if (kind != Text || m_state != QAbstractSocket::ConnectedState)
            return true; // nothing here reads binary messages
        // Decoded only once whole, because a fragment may end inside a character. Stateless makes
        // an incomplete sequence at the end an error too.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(message);
        if (decoder.hasError()) {
            failConnection(kInvalidData, QStringLiteral("WebSocket protocol error: invalid UTF-8 text"));
            return false;
        }
        Q_EMIT textMessageReceived(text);
        return bool(self);
    }
    case Ping:
        if (!answerPing(payload))
            return false;
        pump();
        return bool(self);
    case Pong:
        Q_EMIT pong(payload);
        return bool(self);
    case Close:
    default: {
        if (payload.size() == 1) {
            failConnection(kProtocolError, QStringLiteral("WebSocket protocol error: bad close frame"));
            return false;
        }
        // A close frame may carry no code, recorded as 1005; a single byte cannot hold one and was
        // refused above.
        m_closeCode = payload.size() >= 2 ? qFromBigEndian<quint16>(payload.constData()) : kNoStatus;
        // Whatever was still to go is dropped; the close answer goes out at once.
        m_outgoing.clear();
        m_queuedBytes = 0;
        // Only the two code bytes are echoed, not the reason text. The answer is skipped if a
        // close frame has already gone out.
        if (!m_closeSent && !queueControl(Close, payload.left(2)))
            return false;
        // In this state pump() still sends control frames but no messages, and
        // onTransportDisconnected() keeps the server's code.
        m_state = QAbstractSocket::ClosingState;
        pump();
        if (m_socket)
            m_socket->disconnectFromHost();
        return false;
    }
    }
}

// ---- Failing and closing ----

void KTWebSocket::failConnection(int code, const QString &reason)
{
    if (m_socket && !m_closeSent) {
        char be[2];
        qToBigEndian(quint16(code), be);
        // Written directly, past m_control, because fail() is about to clear that queue. The
        // socket only ever receives whole frames, so this one cannot land inside another.
        m_socket->write(frame(Close, true, QByteArray(be, 2)));
        m_closeSent = true;
    }
    m_closeCode = code;
    if (m_socket) {
        // The close frame still goes out; the socket then deletes itself.
        QSslSocket *socket = m_socket;
        // Taken out of m_socket so that abort(), called by fail(), does not cut it off before the
        // close frame is sent. deleteLater is connected before disconnectFromHost(), which may
        // finish at once.
        m_socket = nullptr;
        socket->disconnect(this);
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
    }
    fail(reason);
}

// Resets before emitting, so a slot may call open() straight away. disconnected() does not follow,
// as abort() has cut the socket's signals.
void KTWebSocket::fail(const QString &reason)
{
    m_errorString = reason;
    abort();
    Q_EMIT errorOccurred();
}

void KTWebSocket::onTransportError(QAbstractSocket::SocketError error)
{
    if (!m_socket)
        return;
    // A closed connection is reported by disconnected(), which follows.
    if (error == QAbstractSocket::RemoteHostClosedError && m_state != QAbstractSocket::ConnectingState)
        return;
    fail(m_socket->errorString());
}

void KTWebSocket::onTransportDisconnected()
{
    if (m_state == QAbstractSocket::UnconnectedState)
        return;
    // The connection dropped without a close frame from the server.
    if (m_state != QAbstractSocket::ClosingState)
        m_closeCode = kAbnormal;
    abort();
    Q_EMIT disconnected();
}

// ---- Writing ----

bool KTWebSocket::queueControl(int opcode, const QByteArray &payload)
{
    if (m_closeSent)
        return true;
    // With 8 frames waiting, the ninth closes the connection.
    if (qsizetype(m_control.size()) >= kMaxQueuedControl) {
        failConnection(kPolicyViolation, QStringLiteral("WebSocket policy violation: too many control frames waiting"));
        return false;
    }
    if (opcode == Close)
        m_closeSent = true;
    m_control.push_back({opcode, frame(opcode, true, payload.left(125))});
    return true;
}

bool KTWebSocket::answerPing(const QByteArray &payload)
{
    if (m_closeSent)
        return true;
    // RFC 6455 5.5.3: a pong may answer only the most recent ping, so an answer still waiting for
    // the connection is replaced rather than joined by another.
    for (Control &waiting : m_control) {
        if (waiting.opcode != Pong)
            continue;
        // Counts answers replaced since a pong last reached the socket; pump() sets it back to 0.
        // The first ping is queued, the next 1000 replace its answer, and the one after that
        // closes the connection.
        if (++m_pingsWithoutPong > kMaxPingsWithoutPong) {
            failConnection(kPolicyViolation, QStringLiteral("WebSocket policy violation: pings faster than they can be answered"));
            return false;
        }
        waiting.frame = frame(Pong, true, payload.left(125));
        return true;
    }
    return queueControl(Pong, payload);
}

qint64 KTWebSocket::bytesReceived() const
{
    return m_bytesReceived;
}

void KTWebSocket::ping(const QByteArray &payload)
{
    if (m_state != QAbstractSocket::ConnectedState)
        return;
    if (queueControl(Ping, payload))
        pump();
}

void KTWebSocket::sendTextMessage(const QString &text)
{
    sendTextMessage(QList<Part>{Part{text.toUtf8(), false}});
}

// Queues a message and starts sending. It is dropped without a signal unless the connection is
// open. An empty message is still sent, as one final Text frame with no payload.
void KTWebSocket::sendTextMessage(QList<Part> parts)
{
    if (m_state != QAbstractSocket::ConnectedState || m_closeSent)
        return;
    Outgoing message;
    for (const Part &part : parts)
        message.remaining += partSize(part);
    message.parts = std::move(parts);
    m_queuedBytes += message.remaining;
    m_outgoing.push_back(std::move(message));
    pump();
}

// Hands frames to the connection while less than two fragments wait in it; the connection's
// bytesWritten brings the next ones, so the event loop runs between fragments.
void KTWebSocket::pump()
{
    // A write that emits bytesWritten during the call would come back here and could change the
    // queues halfway through a step.
    if (m_pumping || !m_socket)
        return;
    if (m_state != QAbstractSocket::ConnectedState && m_state != QAbstractSocket::ClosingState)
        return;
    m_pumping = true;
    QPointer<KTWebSocket> self(this);
    // With the default fragments of 1 MiB, two are handed over and the third waits, as each also
    // adds a 14-byte header. Control frames are held to the same limit but go first each round.
    while (self && m_socket && transportBuffered() < 2 * m_fragmentSize) {
        if (!m_control.empty()) {
            const Control control = std::move(m_control.front());
            m_control.pop_front();
            if (control.opcode == Pong)
                m_pingsWithoutPong = 0;
            m_socket->write(control.frame);
            continue;
        }
        if (m_state != QAbstractSocket::ConnectedState || m_outgoing.empty())
            break;
        Outgoing &message = m_outgoing.front();
        const qint64 size = std::min(message.remaining, m_fragmentSize);
        QByteArray payload = nextFragment(message, size);
        // Only the first frame of a message carries Text; the following ones are continuations,
        // and the last has the fin bit.
        const int opcode = message.started ? Continuation : Text;
        message.started = true;
        message.remaining -= size;
        m_queuedBytes -= size;
        const bool fin = message.remaining == 0;
        // message is a dangling reference after this. All bookkeeping is finished before the
        // write, so the queues are consistent if the write runs other code.
        if (fin)
            m_outgoing.pop_front();
        m_socket->write(frame(opcode, fin, std::move(payload)));
    }
    if (self)
        m_pumping = false;
}

// Takes the next size characters of the message, crossing from part to part. offset counts
// characters as sent, so for a Base64 part it is a position in the encoded text. A part of length
// 0 is simply stepped over.
QByteArray KTWebSocket::nextFragment(Outgoing &message, qint64 size)
{
    QByteArray out;
    out.reserve(size);
    while (out.size() < size && message.part < message.parts.size()) {
        Part &part = message.parts[message.part];
        const qint64 total = partSize(part);
        const qint64 take = std::min(total - message.offset, size - out.size());
        if (!part.base64) {
            out.append(part.bytes.constData() + message.offset, take);
        } else {
            // The Base64 text from `offset` for `take` characters: whole 3-byte groups are encoded
            // and the ends trimmed.
            const qint64 firstGroup = message.offset / 4;
            // Example with 9 bytes (12 characters), offset 5 and take 6: groups 1 up to 3, so
            // bytes 3 to 9 become 8 characters, of which the first is skipped and 6 are used.
            const qint64 endGroup = (message.offset + take + 3) / 4;
            const qint64 from = firstGroup * 3;
            // Only the last group can be short, so padding appears only at the end of the part, as
            // if it had been encoded whole.
            const qint64 to = std::min<qint64>(endGroup * 3, part.bytes.size());
            const QByteArray text =
                QByteArray::fromRawData(part.bytes.constData() + from, to - from).toBase64();
            out.append(text.constData() + (message.offset - firstGroup * 4), take);
        }
        message.offset += take;
        if (message.offset >= total) {
            part.bytes = QByteArray(); // sent: its memory goes now
            ++message.part;
            message.offset = 0;
        }
    }
    return out;
}
