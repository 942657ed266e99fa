/*
 * Works out which local socket a PulseAudio client would use and probes it with a connection that
 * is closed again straight away. The path is worked out anew from the environment on each probe,
 * and nothing is kept between calls.
 */
#include "SIPSoundServer.h"

#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

QString SIPSoundServer::socketPath()
{
    const QString configured = qEnvironmentVariable("PULSE_SERVER");
    if (!configured.isEmpty()) {
        for (const QString &entry : configured.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (entry.startsWith(QLatin1String("unix:")))
                return entry.mid(5);
            if (entry.startsWith(QLatin1Char('/')))
                return entry;
        }
        // A PULSE_SERVER that names no local socket ends the search: the runtime folder is not
        // tried, and now() gives 0 for the empty path.
        return {};
    }
    const QString runtime = qEnvironmentVariable("PULSE_RUNTIME_PATH");
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/native");
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return xdg.isEmpty() ? QString() : xdg + QStringLiteral("/pulse/native");
}

quint64 SIPSoundServer::now()
{
    const QByteArray path = QFile::encodeName(socketPath());
    sockaddr_un address{};
    // The path must leave room for its ending NUL, which the zeroed address supplies since the
    // copy below omits it.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return 0;
    struct stat info{};
    if (::stat(path.constData(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return 0;
    // Never waits: a hung server whose queue of connections is full refuses at once (EAGAIN),
    // one that is gone refuses too (ECONNREFUSED).
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return 0;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // errno is read before close(), which could overwrite it.
    const bool there = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 || errno == EAGAIN;
    ::close(fd);
    return there ? quint64(info.st_ino) : 0;
}
