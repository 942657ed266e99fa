/*
 * Starts the engine as a child process, sorts what it prints and reads its resource use from
 * /proc. All output passes through readOutput, which keeps gaps, call states and foreign text
 * apart and queues the remaining protocol lines; line() is emitted for each queued one and wakes
 * waitForLine. A wait runs a nested event loop, so other signals are handled meanwhile, and it
 * uses up the queue as far as its match. An end that stop() did not ask for is a death, and
 * running() is false from then on.
 */
#include "SoakEngineProcess.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

SoakEngineProcess::SoakEngineProcess(QObject *parent)
    : QObject(parent)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &SoakEngineProcess::readOutput);
    connect(&m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        // Output may still be unread when the process ends; it is taken in first, so the last
        // lines are queued before waiters are woken.
        readOutput();
        if (!m_stopping) {
            m_died = true;
            m_deathText = status == QProcess::CrashExit ? QStringLiteral("crashed (signal)")
                                                        : QStringLiteral("exited with code %1").arg(code);
        }
        Q_EMIT finished();
    });
}

SoakEngineProcess::~SoakEngineProcess()
{
    stop();
}

bool SoakEngineProcess::start(const QString &program, quint16 registrarPort, const QString &logFile, bool underGdb)
{
    // What the previous run left is cleared, so one object can start engine after engine. The sync
    // serial runs on and is not used twice.
    m_died = false;
    m_stopping = false;
    m_deathText.clear();
    m_buffer.clear();
    m_lines.clear();
    m_gaps.clear();
    m_other.clear();
    m_states.clear();
    m_registered = false;
    m_lastIncoming = m_newestCall = -1;
    m_process.setStandardErrorFile(logFile);
    const QStringList engineArgs{QStringLiteral("--engine"), QString::number(registrarPort)};
    // With nostop and noprint a SIGPIPE goes to the engine without halting gdb; a halt there would
    // let the batch go on to its backtrace while the engine was still able to run.
    if (underGdb) {
        // gdb ends with the engine and prints where it died; the engine's exit code is gdb's.
        m_process.start(QStringLiteral("gdb"), QStringList{QStringLiteral("-q"), QStringLiteral("-batch"),
                                                           QStringLiteral("-ex"), QStringLiteral("handle SIGPIPE nostop noprint"),
                                                           QStringLiteral("-ex"), QStringLiteral("run"),
                                                           QStringLiteral("-ex"), QStringLiteral("bt 40"),
                                                           QStringLiteral("-ex"), QStringLiteral("info registers rip"),
                                                           QStringLiteral("--args"), program}
                                                   + engineArgs);
    } else {
        m_process.start(program, engineArgs);
    }
    if (!m_process.waitForStarted(10000))
        return false;
    // False can also mean that the engine ended before it was ready, as waitForLine gives up on an
    // end as well.
    return waitForLine([](const QByteArray &l) { return l == "ready"; }, 30000);
}

void SoakEngineProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Set before the quit is written, so that the end it brings, or the kill after ten seconds, is
    // not taken for a death.
    m_stopping = true;
    m_process.write("quit\n");
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void SoakEngineProcess::command(const QByteArray &line)
{
    if (m_process.state() == QProcess::Running)
        m_process.write(line + '\n');
}

void SoakEngineProcess::readOutput()
{
    m_buffer += m_process.readAllStandardOutput();
    qsizetype end;
    // Output comes in pieces that need not end at a line; what follows the last newline stays in
    // m_buffer for the next call.
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray l = m_buffer.left(end).trimmed();
        m_buffer.remove(0, end + 1);
        const QList<QByteArray> w = l.split(' ');
        // Gaps are collected apart and neither queued nor signalled: "gap 250 240" becomes the
        // pair 250 and 240, to be fetched with takeGaps().
        if (w.value(0) == "gap" && w.size() >= 3) {
            m_gaps.append({w[1].toLongLong(), w[2].toLongLong()});
            continue;
        }
        if (w.value(0) == "state" && w.size() >= 3) {
            const int id = w[1].toInt();
            m_states.insert(id, w[2].toInt());
            m_newestCall = std::max(m_newestCall, id);
        } else if (w.value(0) == "incoming" && w.size() >= 2) {
            m_lastIncoming = w[1].toInt();
            // The call is entered here already, so liveCalls() has it before its first state line
            // comes.
            m_states.insert(m_lastIncoming, 1);
            m_newestCall = std::max(m_newestCall, m_lastIncoming);
        } else if (l == "registered") {
            m_registered = true;
        } else if (l == "unregistered" || l.startsWith("registration-failed")) {
            m_registered = false;
        } else if (!(l == "ready" || l.startsWith("sync "))) {
            // Text outside the protocol, such as gdb's, is kept for otherOutput() and never
            // reaches a waiter.
            m_other += l + '\n';
            continue;
        }
        // Queued before the signal, because the slot in waitForLine searches m_lines.
        m_lines.append(l);
        Q_EMIT line();
    }
}

bool SoakEngineProcess::waitForLine(const std::function<bool(const QByteArray &)> &match, int ms)
{
    // A match removes its line and those before it: with "state 1 2", "registered", "state 1 3"
    // queued, a wait for "registered" leaves "state 1 3". While nothing matches, the whole queue
    // is tried again at every new line, so match may see a line many times and should have an
    // effect just when it accepts.
    const auto find = [&] {
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            if (match(m_lines.at(i))) {
                m_lines.remove(0, i + 1);
                return true;
            }
        }
        return false;
    };
    // The queue is searched before the process is looked at, so a line said before a death can
    // still be taken.
    if (find())
        return true;
    if (!running())
        return false;
    QEventLoop loop;
    bool found = false;
    const auto a = connect(this, &SoakEngineProcess::line, &loop, [&] {
        if ((found = find()))
            loop.quit();
    });
    const auto b = connect(this, &SoakEngineProcess::finished, &loop, &QEventLoop::quit);
    // The timer is bound to the loop and goes with it, so a wait that ends early leaves no late
    // quit behind.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    disconnect(a);
    disconnect(b);
    return found;
}

SoakEngineProcess::Sync SoakEngineProcess::sync(int ms)
{
    const QByteArray serial = QByteArray::number(++m_syncSerial);
    command("sync " + serial);
    Sync out;
    QByteArray answer;
    out.ok = waitForLine([&](const QByteArray &l) {
        // The serial and the space after it must both fit, so a late answer to a sync that timed
        // out is passed over and 1 is not mistaken for 12.
        if (!l.startsWith("sync " + serial + ' '))
            return false;
        answer = l;
        return true;
    }, ms);
    if (!out.ok)
        return out;
    const QList<QByteArray> w = answer.split(' ');
    // "sync 4 12 1 2 0" reads as serial 4, a longest gap of 12 ms, 1 call, registration state 2
    // and 0 dropped datagrams.
    out.longestGapMs = w.value(2).toLongLong();
    out.calls = w.value(3).toInt();
    out.registration = w.value(4).toInt();
    out.dropped = w.value(5).toULongLong();
    return out;
}

QList<int> SoakEngineProcess::liveCalls() const
{
    QList<int> out;
    for (auto it = m_states.cbegin(); it != m_states.cend(); ++it)
        if (it.value() != 6)
            out.append(it.key());
    return out;
}

namespace {
// The engine itself, also when it runs under gdb (then it is gdb's child).
qint64 enginePid(qint64 pid)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    // If gdb has no child yet or the list cannot be read, the pid given is used, and the figures
    // are then gdb's.
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "gdb" && children.open(QIODevice::ReadOnly)) {
        const qint64 child = children.readAll().trimmed().split(' ').value(0).toLongLong();
        if (child > 0)
            return child;
    }
    return pid;
}

QByteArray statusField(qint64 pid, const QByteArray &name)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(enginePid(pid)));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    // The colon belongs to the match, so a longer field name with the same beginning is not taken.
    // Of a line "VmRSS: 5120 kB" the text "5120 kB" is returned, and rssKiB keeps its first word.
    for (const QByteArray &l : status.readAll().split('\n'))
        if (l.startsWith(name + ':'))
            return l.mid(name.size() + 1).trimmed();
    return {};
}
} // namespace

qint64 SoakEngineProcess::rssKiB() const
{
    return statusField(pid(), "VmRSS").split(' ').value(0).toLongLong();
}

int SoakEngineProcess::threads() const
{
    return statusField(pid(), "Threads").toInt();
}

int SoakEngineProcess::openFiles() const
{
    // Descriptors of sockets and pipes are links to no real path; QDir lists such entries only
    // with the System filter, and they would be missing from the count without it.
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(enginePid(pid()))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}
