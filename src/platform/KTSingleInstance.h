#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

class QSocketNotifier;
class QTimer;

// What a command line asks for: links to open, files to share and whether to show the dialler.
struct KTLaunchArguments
{
    QStringList urls;
    QStringList files;
    bool dial = false;
};

// One running instance per user: the first start listens on a local socket in the user's runtime
// folder; a later start hands its command line over there and ends. The listener stays up under
// abuse by other programs of the same user: few connections at a time, each bounded in size and
// idle time, and an accept that fails only pauses accepting.
class KTSingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit KTSingleInstance(QObject *parent = nullptr);
    ~KTSingleInstance() override;

    static QString serverName();
    // Full path of the socket: serverName() inside the per-user runtime folder.
    static QString serverPath();

    // False when the arguments went to a running instance (the caller ends), true when this
    // process is now the primary instance.
    bool start(const QStringList &arguments);

    static KTLaunchArguments parseArguments(const QStringList &arguments);

Q_SIGNALS:
    void argumentsReceived(const QStringList &arguments);

private:
    struct Connection;
    bool listenAt(const QString &path);
    void acceptPending();
    void readFrom(Connection *connection);
    void closeConnection(Connection *connection);

    // Our own listening socket rather than QLocalServer, which closes itself and deletes the
    // socket file when one accept fails (for example when the process is out of descriptors).
    int m_listenFd = -1;
    QString m_socketPath;
    quint64 m_socketInode = 0;
    QSocketNotifier *m_acceptNotifier = nullptr;
    QTimer *m_acceptRetry = nullptr;
    bool m_acceptFailing = false;
    QList<Connection *> m_connections; // oldest first
};
