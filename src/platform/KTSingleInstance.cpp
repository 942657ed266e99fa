#include "KTSingleInstance.h"

#include <QDataStream>
#include <QDebug>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUrl>
#include <memory>
#include <unistd.h>

namespace {
constexpr int kConnectTimeoutMs = 500;
constexpr int kWriteTimeoutMs = 1000;
// A hand-over is one command line; anything near this size is not one.
constexpr qsizetype kMaxMessageBytes = 64 * 1024 * 1024;

enum class Frame { Incomplete, Complete, Invalid };

quint32 readU32(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// Walks the serialised string list (count, then length + UTF-16 text per string) to tell whether
// all of it has arrived, without decoding.
Frame frameState(const QByteArray &bytes)
{
    if (bytes.size() < 4)
        return Frame::Incomplete;
    const quint32 count = readU32(bytes, 0);
    if (qsizetype(count) > kMaxMessageBytes / 4)
        return Frame::Invalid;
    qsizetype at = 4;
    for (quint32 i = 0; i < count; ++i) {
        if (bytes.size() < at + 4)
            return Frame::Incomplete;
        const quint32 length = readU32(bytes, at);
        at += 4;
        if (length == 0xFFFFFFFFu)
            continue; // null string
        if (length % 2 != 0 || qsizetype(length) > kMaxMessageBytes)
            return Frame::Invalid;
        at += length;
        if (at > kMaxMessageBytes)
            return Frame::Invalid;
    }
    return bytes.size() >= at ? Frame::Complete : Frame::Incomplete;
}

QStringList decode(const QByteArray &bytes)
{
    QDataStream in(bytes);
    QStringList list;
    in >> list;
    return in.status() == QDataStream::Ok ? list : QStringList();
}
} // namespace

KTSingleInstance::KTSingleInstance(QObject *parent)
    : QObject(parent)
{
}

KTSingleInstance::~KTSingleInstance() = default;

QString KTSingleInstance::serverName()
{
    return QStringLiteral("keltrano-voice-%1").arg(getuid());
}

QString KTSingleInstance::serverPath()
{
    // $XDG_RUNTIME_DIR when it is a private folder of this user, else a 0700 folder of our own
    // in the temporary folder; Qt checks owner and permissions either way. Never a bare name in
    // the shared temporary folder, where anyone could take it first.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        return {};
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
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        qWarning().noquote().nospace() << "[KTSingleInstance] listen failed: " << m_server->errorString();
        return true;
    }
    connect(m_server, &QLocalServer::newConnection, this, &KTSingleInstance::onNewConnection);
    return true;
}

void KTSingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        auto handover = std::make_shared<Handover>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, handover] { readHandover(socket, *handover); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, handover] {
            readHandover(socket, *handover);
            // A sender that hung up half-way: its start is reported without arguments.
            if (!handover->done && !handover->bytes.isEmpty()) {
                handover->done = true;
                Q_EMIT argumentsReceived({});
            }
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0)
            readHandover(socket, *handover);
    }
}

void KTSingleInstance::readHandover(QLocalSocket *socket, Handover &handover)
{
    // The list may arrive over several reads; it is handed on once, when it is whole.
    const QByteArray bytes = socket->readAll();
    if (handover.done)
        return;
    handover.bytes += bytes;
    const Frame state = frameState(handover.bytes);
    if (state == Frame::Incomplete)
        return;
    handover.done = true;
    const QStringList arguments = state == Frame::Complete ? decode(handover.bytes) : QStringList();
    handover.bytes.clear();
    Q_EMIT argumentsReceived(arguments);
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
