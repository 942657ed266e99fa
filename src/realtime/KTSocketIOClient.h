#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

// Bytes an event carries as their standard Base64 text (a file's contents): the text is made piece
// by piece while the packet is sent, so it never exists whole.
struct KTBase64Data
{
    QByteArray bytes;
};
Q_DECLARE_METATYPE(KTBase64Data)

// Client of the hosted service's real-time channel: Engine.IO 4 carrying Socket.IO packets over one
// WebSocket, one object per service port. It keeps the channel alive and reopens it; it never
// authenticates: each user sends its own join or register event after every connected().
class KTSocketIOClient : public QObject
{
    Q_OBJECT
public:
    using EventHandler = std::function<void(const QVariant &)>;
    using AckCallback = std::function<void(const QList<QVariant> &)>;
    using HostProvider = std::function<QString()>;

    struct HandlerEntry
    {
        QString owner;
        EventHandler handler;
    };

    explicit KTSocketIOClient(int port, QObject *parent = nullptr);
    ~KTSocketIOClient() override;

    void connectToServer(const QString &token);
    void disconnectFromServer();
    bool isConnected() const;

    int port() const;
    QString serviceName() const;
    QString currentHost() const;
    // Whether the current (or last) connection attempt runs over TLS ("wss"); false before the
    // first one.
    bool isEncrypted() const;

    void emitEvent(const QString &event, const QVariant &data, AckCallback ack = {}, double timeoutSeconds = 0);
    void emitEventWithoutAck(const QString &event, const QVariant &data);

    void on(const QString &event, EventHandler handler, const QString &owner);
    void removeHandlers(const QString &owner);

    void setFailoverEnabled(bool enabled);
    void rehomeToPrimaryHost();

    // One client per service name, created on first use as a child of the application object.
    static QHash<QString, int> servicePorts();
    static KTSocketIOClient *clientForService(const QString &service);
    static void disconnectAll();
    // Ends every client made for a service (those signed out too) and closes their sockets: at
    // quit, while the application object and the TLS back end its sockets use still exist.
    static void releaseAll();

    // Where the API hosts come from: the sign-in manager unless replaced (tests point the client at
    // their own hosts). Asked at every connection attempt, so a changed primary host is picked up
    // by the next attempt. An empty provider gives "".
    static void setAPIHostProviders(HostProvider primary, HostProvider secondary);

    // Tests only: multiplies the client's fixed intervals (keep-alive ping, pong watchdog, connect
    // time-out, wake fallback, reconnection back-off) and every acknowledgement time-out. The
    // program never calls it.
    static void setTimeScaleForTesting(double scale);
    // Tests only: multiplies instead the two windows an answer must arrive in (the connect
    // time-out and the pong watchdog), so that a test that shortens the back-off keeps them wide
    // on a loaded machine; 0 (the default) leaves them to setTimeScaleForTesting.
    static void setAnswerWindowScaleForTesting(double scale);

    // Fuzzing only: handles one text message as if the current socket had received it.
    void handleMessageForTesting(const QString &message);

Q_SIGNALS:
    void connected();
    void disconnected();
    void eventReceived(const QString &event, const QVariant &data);

public Q_SLOTS:
    void onPrepareForSleep(bool start);

private:
    class Private;
    Private *d;
};
