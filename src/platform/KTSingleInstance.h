#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// What a command line asks for: links to open, files to share and whether to show the dialler.
struct KTLaunchArguments
{
    QStringList urls;
    QStringList files;
    bool dial = false;
};

// One running instance per user: the first start listens on a local socket in the user's runtime
// folder; a later start hands its command line over there and ends.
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
    struct Handover
    {
        QByteArray bytes;
        bool done = false;
    };
    void onNewConnection();
    void readHandover(QLocalSocket *socket, Handover &handover);

    QLocalServer *m_server = nullptr;
};
