#include "KTSingleInstance.h"

#include "KTHandoverReader.h"

#include <QDataStream>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
constexpr int kConnectTimeoutMs = 500;
constexpr int kWriteTimeoutMs = 1000;
// A second start writes its whole message at once; these only bound what other programs can hold.
constexpr int kMaxConnections = 8;
constexpr int kIdleTimeoutMs = 2000;
// Out of descriptors: the waiting connections stay queued in the kernel until one is free.
constexpr int kAcceptRetryMs = 250;
constexpr int kAcceptsPerTurn = 64;
constexpr qsizetype kReadChunk = 64 * 1024;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A folder only this user can enter: created 0700 when missing, never a link, never another
// user's, never open to others.
bool isPrivateFolder(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st{};
    if (::lstat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(encoded.constData(), 0700) != 0)
        return false;
    return true;
}
} // namespace

struct KTSingleInstance::Connection
{
    int fd = -1;
    QSocketNotifier *notifier = nullptr;
    QTimer *idle = nullptr;
    KTHandoverReader reader;
};

KTSingleInstance::KTSingleInstance(QObject *parent)
    : QObject(parent)
{
}

KTSingleInstance::~KTSingleInstance()
{
    while (!m_connections.isEmpty())
        closeConnection(m_connections.first());
    if (m_listenFd < 0)
        return;
    delete m_acceptNotifier;
    ::close(m_listenFd);
    // Removed only while it is still ours: a start that raced us may have taken the name since.
    struct stat st{};
    const QByteArray encoded = QFile::encodeName(m_socketPath);
    if (::lstat(encoded.constData(), &st) == 0 && quint64(st.st_ino) == m_socketInode)
        ::unlink(encoded.constData());
}

QString KTSingleInstance::serverName()
{
    return QStringLiteral("keltrano-voice-%1").arg(getuid());
}

QString KTSingleInstance::serverPath()
{
    // $XDG_RUNTIME_DIR when it is a private folder of this user, else Qt's 0700 folder of ours in
    // the temporary folder, else (that name taken by someone else) a private folder of our own
    // there. Never a bare name in the shared temporary folder, where anyone could take it first.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath() + QLatin1Char('/') + serverName();
        if (!isPrivateFolder(folder))
            return {};
    }
    return folder + QLatin1Char('/') + serverName();
}

bool KTSingleInstance::start(const QStringList &arguments)
{
    const QString path = serverPath();
    if (path.isEmpty()) {
        qWarning().noquote().nospace() << "[KTSingleInstance] listen failed: no private runtime folder";
        return true;
    }

    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::ReadWrite);
    if (socket.waitForConnected(kConnectTimeoutMs)) {
        QStringList forwarded;
        forwarded.reserve(arguments.size());
        for (const QString &argument : arguments) {
            // The running instance has another working directory: hand over absolute paths.
            if (!argument.startsWith(QLatin1Char('-')) && !argument.contains(QLatin1Char(':'))
                && QFileInfo::exists(argument))
                forwarded << QFileInfo(argument).absoluteFilePath();
            else
                forwarded << argument;
        }
        QByteArray message;
        QDataStream out(&message, QIODevice::WriteOnly);
        out << forwarded;
        socket.write(message);
        const QDeadlineTimer deadline(kWriteTimeoutMs);
        while (socket.bytesToWrite() > 0 && !deadline.hasExpired()) {
            if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
                break;
        }
        socket.disconnectFromServer();
        if (socket.state() != QLocalSocket::UnconnectedState)
            socket.waitForDisconnected(int(qMax<qint64>(0, deadline.remainingTime())));
        qInfo().noquote().nospace() << "[KTSingleInstance] Forwarded arguments to running instance";
        return false;
    }

    // Nobody answers: a socket file left by an ended instance is only in the way.
    ::unlink(QFile::encodeName(path).constData());
    if (!listenAt(path))
        return true;
    m_acceptNotifier = new QSocketNotifier(qintptr(m_listenFd), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &KTSingleInstance::acceptPending);
    m_acceptRetry = new QTimer(this);
    m_acceptRetry->setSingleShot(true);
    connect(m_acceptRetry, &QTimer::timeout, this, [this] {
        m_acceptNotifier->setEnabled(true);
        acceptPending();
    });
    return true;
}

bool KTSingleInstance::listenAt(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    int fd = -1;
    QString error;
    if (size_t(encoded.size()) >= sizeof(addr.sun_path)) {
        error = QStringLiteral("socket path too long");
    } else {
        std::memcpy(addr.sun_path, encoded.constData(), size_t(encoded.size()));
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Only this user may connect: the folder is private, and so is the socket itself.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0
            || ::chmod(encoded.constData(), 0700) != 0 || ::listen(fd, SOMAXCONN) != 0)
            error = errnoText(errno);
    }
    struct stat st{};
    if (error.isEmpty() && ::lstat(encoded.constData(), &st) != 0)
        error = errnoText(errno);
    if (!error.isEmpty()) {
        qWarning().noquote().nospace() << "[KTSingleInstance] listen failed: " << error;
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m_listenFd = fd;
    m_socketPath = path;
    m_socketInode = quint64(st.st_ino);
    return true;
}

void KTSingleInstance::acceptPending()
{
    // A flood of connections must not hold the GUI thread: the rest waits for the next turn.
    for (int round = 0; round < kAcceptsPerTurn; ++round) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // Out of descriptors or memory: the listener stays, the connection waits in the
            // queue, and accepting resumes shortly.
            if (!m_acceptFailing)
                qWarning().noquote().nospace() << "[KTSingleInstance] accept failed: " << errnoText(errno);
            m_acceptFailing = true;
            m_acceptNotifier->setEnabled(false);
            m_acceptRetry->start(kAcceptRetryMs);
            return;
        }
        if (m_acceptFailing) {
            qInfo().noquote().nospace() << "[KTSingleInstance] accepting hand-overs again";
            m_acceptFailing = false;
        }
        // A new start must never wait for whoever holds the other connections open.
        if (m_connections.size() >= kMaxConnections) {
            Connection *oldest = m_connections.first();
            if (oldest->reader.started())
                qWarning().noquote().nospace() << "[KTSingleInstance] Dropped a hand-over that stalled";
            closeConnection(oldest);
        }
        auto *connection = new Connection;
        connection->fd = fd;
        connection->notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
        connection->idle = new QTimer(this);
        connection->idle->setSingleShot(true);
        connect(connection->notifier, &QSocketNotifier::activated, this, [this, connection] { readFrom(connection); });
        connect(connection->idle, &QTimer::timeout, this, [this, connection] {
            if (connection->reader.started())
                qWarning().noquote().nospace() << "[KTSingleInstance] Dropped a hand-over that stalled";
            closeConnection(connection);
        });
        connection->idle->start(kIdleTimeoutMs);
        m_connections.append(connection);
        // A start has usually written its whole message by now: take it before accepting more.
        readFrom(connection);
    }
}

void KTSingleInstance::readFrom(Connection *connection)
{
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(connection->fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            connection->idle->start(kIdleTimeoutMs);
            return;
        }
        if (n <= 0) {
            // The sender hung up (or the connection broke) before the message was whole.
            if (connection->reader.started())
                qWarning().noquote().nospace() << "[KTSingleInstance] Dropped a hand-over that does not decode";
            closeConnection(connection);
            return;
        }
        switch (connection->reader.feed(buffer, qsizetype(n))) {
        case KTHandoverReader::Incomplete:
            continue;
        case KTHandoverReader::Invalid:
            qWarning().noquote().nospace() << "[KTSingleInstance] Dropped a hand-over that does not decode";
            closeConnection(connection);
            return;
        case KTHandoverReader::Complete: {
            // No reply is due: the connection ends with the message.
            const QStringList arguments = connection->reader.takeArguments();
            closeConnection(connection);
            qInfo().noquote().nospace() << "[KTSingleInstance] Received a hand-over of " << arguments.size()
                                        << " arguments";
            Q_EMIT argumentsReceived(arguments);
            return;
        }
        }
    }
}

void KTSingleInstance::closeConnection(Connection *connection)
{
    m_connections.removeOne(connection);
    disconnect(connection->notifier, nullptr, this, nullptr);
    disconnect(connection->idle, nullptr, this, nullptr);
    // Deleted later: this may run inside the notifier's or the timer's own signal.
    connection->notifier->setEnabled(false);
    connection->notifier->deleteLater();
    connection->idle->stop();
    connection->idle->deleteLater();
    ::close(connection->fd);
    delete connection;
}

KTLaunchArguments KTSingleInstance::parseArguments(const QStringList &arguments)
{
    KTLaunchArguments result;
    bool shareMode = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--share")) {
            shareMode = true;
            continue;
        }
        if (argument == QLatin1String("--dial")) {
            result.dial = true;
            shareMode = false;
            continue;
        }
        if (argument.startsWith(QLatin1String("--"))) {
            shareMode = false;
            continue;
        }
        const QString scheme = QUrl(argument, QUrl::TolerantMode).scheme().toLower();
        if (scheme == QLatin1String("tel") || scheme == QLatin1String("callto") || scheme == QLatin1String("keltrano")
            || scheme == QLatin1String("keltrano-voice")) {
            result.urls << argument;
            continue;
        }
        if (shareMode || QFileInfo::exists(argument)) {
            if (argument.startsWith(QLatin1String("file:")))
                result.files << QUrl(argument).toLocalFile();
            else
                result.files << argument;
        }
    }
    return result;
}
