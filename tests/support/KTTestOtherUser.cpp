/*
 * Runs a program as another user through setpriv and collects its output and exit code. Before the
 * start, run() rewrites the environment so that preloaded libraries and the guard's log are
 * reached through inherited memory files instead of paths. One InheritedFiles object owns those
 * descriptors and must live until the log has been read back, after the helper has ended.
 */
#include "KTTestOtherUser.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Descriptors the helper inherits (no close-on-exec), closed here once it has started.
class InheritedFiles
{
public:
    // Runs on each return from run(), so the early error returns need no clean-up of their own.
    ~InheritedFiles()
    {
        for (int fd : fds)
            ::close(fd);
    }
    // A sealed copy of `path` in memory; -1 where it cannot be read.
    int sealedCopy(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray bytes = file.readAll();
        const int fd = memory("kt-preload");
        if (fd < 0)
            return -1;
        qsizetype written = 0;
        // write() may take only part of the data: if 4096 of 10000 bytes went out, the next round
        // starts at 4096 with 5904 left.
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
            if (n <= 0)
                return -1;
            written += n;
        }
        // Sealing has to follow the writing, since F_SEAL_WRITE forbids any more of it.
        // F_SEAL_SEAL then fixes the set of seals.
        if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
            return -1;
        return fd;
    }
    int memory(const char *name)
    {
        // Without MFD_ALLOW_SEALING the kernel would refuse the seals added later.
        const int fd = ::memfd_create(name, MFD_ALLOW_SEALING);
        if (fd >= 0)
            fds.append(fd);
        return fd;
    }

private:
    QList<int> fds;
};

QString procPath(int fd)
{
    // "self" is whichever process opens the path. It works in the helper because an inherited
    // descriptor keeps its number: 7 here is /proc/self/fd/7 there.
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

} // namespace

KTTestOtherUser::Outcome KTTestOtherUser::run(const QString &user, const QString &group, const QString &program,
                                              const QStringList &arguments, int timeoutMs,
                                              const QProcessEnvironment &environment)
{
    Outcome outcome;
    InheritedFiles files;
    QProcessEnvironment childEnvironment = environment;
    // The dynamic linker takes preloads separated by colons or spaces.
    QStringList preloads;
    for (const QString &preload :
         environment.value(QStringLiteral("LD_PRELOAD")).split(QRegularExpression(QStringLiteral("[: ]")), Qt::SkipEmptyParts)) {
        // A bare name is found in the system's library folders, which every user reaches.
        if (!preload.contains(u'/')) {
            preloads << preload;
            continue;
        }
        const int fd = files.sealedCopy(preload);
        if (fd < 0) {
            // The helper is not started without its preload; the caller sees finished as false and
            // exitCode as -1.
            outcome.errors = "KTTestOtherUser: cannot copy the preloaded " + QFile::encodeName(preload);
            return outcome;
        }
        preloads << procPath(fd);
    }
    // For example, "/build/guard.so libx.so" becomes "/proc/self/fd/7:libx.so", in the same order.
    if (!preloads.isEmpty())
        childEnvironment.insert(QStringLiteral("LD_PRELOAD"), preloads.join(u':'));
    const QString log = environment.value(QStringLiteral("KT_NETGUARD_LOG"));
    int logFd = -1;
    if (!log.isEmpty()) {
        // This file is left unsealed, because the helper has to write to it.
        logFd = files.memory("kt-guard-log");
        if (logFd < 0) {
            outcome.errors = "KTTestOtherUser: no memory file for the guard's list";
            return outcome;
        }
        childEnvironment.insert(QStringLiteral("KT_NETGUARD_LOG"), procPath(logFd));
    }

    QProcess helper;
    helper.setProcessEnvironment(childEnvironment);
    // setpriv changes the ids and then becomes the program by exec, so the kill below reaches the
    // program itself.
    helper.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=") + user, QStringLiteral("--regid=") + group,
                                                        QStringLiteral("--clear-groups"), program}
                                                + arguments);
    outcome.finished = helper.waitForFinished(timeoutMs);
    if (!outcome.finished) {
        helper.kill();
        helper.waitForFinished(5000);
    }
    // A helper that crashed or was killed after the timeout gives -1.
    outcome.exitCode = helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    outcome.output = helper.readAllStandardOutput();
    outcome.errors = helper.readAllStandardError();

    // What the guard refused in the helper, added to the run's own list.
    if (logFd >= 0) {
        QByteArray refused;
        char buffer[4096];
        for (off_t at = 0;;) {
            // pread() takes its own offset, so the descriptor's current position does not matter.
            // A log of 5000 bytes is read as 4096, then 904, then 0, which ends the loop.
            const ssize_t n = ::pread(logFd, buffer, sizeof buffer, at);
            if (n <= 0)
                break;
            refused.append(buffer, n);
            at += n;
        }
        if (!refused.isEmpty()) {
            QFile file(log);
            // Append keeps what other processes have already listed.
            if (file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                file.write(refused);
        }
    }
    return outcome;
}
