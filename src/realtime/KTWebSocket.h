#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <deque>

class QSslSocket;

// A WebSocket client (RFC 6455, no extensions) over one TCP or TLS connection.
//
// Outgoing text is written in fragments as the connection drains, so a message of a hundred
// megabytes never exists whole in memory and never holds the event loop: its parts are kept as
// they are given, and a part may be raw bytes whose Base64 text is made fragment by fragment.
// Control frames (ping, pong, close) go out between fragments.
class KTWebSocket : public QObject
{
    Q_OBJECT
public:
    // A piece of an outgoing text message: UTF-8 text as it is, or bytes sent as their standard
    // Base64 text.
    struct Part
    {
        QByteArray bytes;
        bool base64 = false;
    };

    explicit KTWebSocket(QObject *parent = nullptr);
    ~KTWebSocket() override;

    // A longer incoming message, or a frame announcing one, closes the connection (1009).
    void setMaxIncomingMessageSize(qint64 size);
    // Payload bytes per outgoing frame; also how much is encoded per step.
    void setOutgoingFragmentSize(qint64 size);

    // ws:// or wss:// (certificate checked against the host, errors never ignored).
    void open(const QUrl &url);
    // Drops the connection at once, without a close handshake; nothing is emitted.
    void abort();

    QAbstractSocket::SocketState state() const;
    int closeCode() const;
    QString errorString() const;

    void sendTextMessage(const QString &text);
    void sendTextMessage(QList<Part> parts);
    void ping(const QByteArray &payload = QByteArray());

    // Outgoing bytes not yet handed to the network, queued messages included.
    qint64 bytesToWrite() const;
    // Bytes read from the network since the connection opened: proof of life while a long
    // message is still arriving.
    qint64 bytesReceived() const;

    // Control frames (ping, pong, close) waiting for the connection. Only the latest ping of the
    // server is answered, so a server that floods pings while not reading never makes this grow;
    // past kMaxQueuedControl frames, or kMaxPingsWithoutPong pings that find the answer to the
    // previous one still waiting, the connection is closed as a policy violation (1008).
    static constexpr int kMaxQueuedControl = 8;
    static constexpr int kMaxPingsWithoutPong = 1000;
    qsizetype queuedControlFrames() const { return qsizetype(m_control.size()); }

    // Tests and fuzzing: takes `bytes` as if the server had sent them after the opening handshake.
    // No connection is needed; answers stay queued.
    void receiveForTesting(const QByteArray &bytes);

Q_SIGNALS:
    void connected();
    void disconnected();
    void textMessageReceived(const QString &message);
    void pong(const QByteArray &payload);
    void errorOccurred();
    void sslErrors(const QList<QSslError> &errors);

private:
    struct Outgoing
    {
        QList<Part> parts;
        qsizetype part = 0;
        qsizetype offset = 0;
        qint64 remaining = 0;
        bool started = false;
    };

    void onTransportReady();
    void onReadyRead();
    void onTransportError(QAbstractSocket::SocketError error);
    void onTransportDisconnected();
    bool readHandshake();
    bool readFrames();
    bool handleFrame(int opcode, bool fin, QByteArray payload);
    void failConnection(int code, const QString &reason);
    void fail(const QString &reason);
    bool queueControl(int opcode, const QByteArray &payload);
    bool answerPing(const QByteArray &payload);
    void pump();
    QByteArray nextFragment(Outgoing &message, qint64 size);
    qint64 transportBuffered() const;

    QSslSocket *m_socket = nullptr;
    QAbstractSocket::SocketState m_state = QAbstractSocket::UnconnectedState;
    QUrl m_url;
    QByteArray m_key;
    QByteArray m_in;
    qsizetype m_inPos = 0;
    qint64 m_bytesReceived = 0;
    bool m_handshakeDone = false;
    bool m_closeSent = false;
    int m_closeCode = 1000;
    QString m_errorString;
    qint64 m_maxIncoming = 64 * 1024 * 1024;
    qint64 m_fragmentSize = 1024 * 1024;
    int m_messageOpcode = 0;
    QByteArray m_message;
    struct Control
    {
        int opcode = 0;
        QByteArray frame;
    };
    std::deque<Control> m_control;
    int m_pingsWithoutPong = 0;
    std::deque<Outgoing> m_outgoing;
    qint64 m_queuedBytes = 0;
    bool m_pumping = false;
};
