/*
 * Runs the external sipp tool as a child process, one scenario at a time, and reads back the
 * messages it logged. A start chooses ports and a fresh log file, launches sipp and returns once
 * the kernel's socket table shows its port bound. The readers parse that same log from the
 * beginning on every call, so they can be polled while sipp is still running and give nothing
 * before the first start. A new start ends the previous process and moves the readers to a new
 * log.
 */
#include "SippProcess.h"
#include "KTTestProcess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtEndian>

SippProcess::~SippProcess()
{
    stop();
}

// Binding to port 0 lets the system pick. The socket closes on return, so the port is free for
// sipp but not reserved.
quint16 SippProcess::freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

// An absolute path is used as it is, which lets a test run a scenario it wrote into a temporary
// directory.
QString SippProcess::scenarioPath(const QString &name)
{
    if (QFileInfo(name).isAbsolute())
        return name;
    return QString::fromLocal8Bit(qgetenv("KT_SOURCE_DIR")) + QStringLiteral("/tests/telephony/sipp/") + name;
}

bool SippProcess::start(const QString &scenario, const QStringList &extra)
{
    // With the process id, this counter keeps apart the logs of tests running side by side and of
    // successive starts in one test.
    static int serial = 0;
    const QString tmp = QString::fromLocal8Bit(qgetenv("KT_TEST_TMP"));
    m_logFile = QStringLiteral("%1/sipp-%2-%3.log").arg(tmp.isEmpty() ? QDir::tempPath() : tmp).arg(QCoreApplication::applicationPid()).arg(++serial);
    // Extra arguments "-t", "t1" select TCP; a trailing "-t" without a value yields an empty
    // string and stays UDP.
    const int transport = extra.indexOf(QStringLiteral("-t"));
    const bool tcp = transport >= 0 && extra.value(transport + 1).startsWith(QLatin1Char('t'));
    // A port found free may be taken before sipp binds it (tests run side by side): sipp then
    // ends at once, and another pair of ports is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The old process must be gone first, since it may hold a fixed port and write to the log
        // removed next.
        stop();
        QFile::remove(m_logFile);
        m_port = m_fixedPort ? m_fixedPort : tcp ? freeTcpPort() : freeUdpPort();
        // Media is UDP even when the signalling runs over TCP.
        const quint16 mediaPort = freeUdpPort();
        QStringList args{QStringLiteral("-sf"), scenarioPath(scenario), QStringLiteral("-i"), m_address,
                         QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-mi"), m_address,
                         QStringLiteral("-mp"), QString::number(mediaPort), QStringLiteral("-rtp_echo"),
                         QStringLiteral("-nostdin"), QStringLiteral("-trace_msg"), QStringLiteral("-message_file"), m_logFile,
                         QStringLiteral("-timeout"), QStringLiteral("60s")};
        args += extra;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        ktEndWithTest(m_process);
        m_process.start(QStringLiteral("sipp"), args);
        if (!m_process.waitForStarted(20000))
            return false;
        // Ready once its socket is bound (listening, over TCP): a request sent earlier would be
        // lost, and over TCP nothing repeats it.
        QElapsedTimer waited;
        waited.start();
        // The short wait paces the polling and also lets QProcess notice an exit, which ends the
        // loop early.
        while (m_process.state() == QProcess::Running && !portBound(m_address, m_port, tcp) && waited.elapsed() < 20000)
            m_process.waitForFinished(20);
        if (m_process.state() == QProcess::Running)
            return portBound(m_address, m_port, tcp);
        qWarning().noquote() << "sipp ended at start:" << m_process.readAll().right(400);
    }
    return false;
}

// TCP and UDP ports are separate spaces, so a port found free for one says nothing about the
// other.
quint16 SippProcess::freeTcpPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool SippProcess::portBound(const QString &address, quint16 port, bool tcp)
{
    // /proc/net/{udp,tcp}: "sl local_address rem_address st ...", the address as "IP:PORT" in
    // hex (the IPv4 address as its bytes read in host order); state 0A is LISTEN.
    QFile table(tcp ? QStringLiteral("/proc/net/tcp") : QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = QByteArray::number(qToBigEndian(QHostAddress(address).toIPv4Address()), 16)
                                  .toUpper()
                                  .rightJustified(8, '0')
                              + ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    table.readLine(); // the heading
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // The state check keeps an established TCP connection on the same local port from passing
        // for the listener.
        if (fields.size() > 3 && fields.at(1) == wanted && (!tcp || fields.at(3) == "0A"))
            return true;
    }
    return false;
}

// False on a timeout, and also when the process had already ended before the call.
bool SippProcess::waitForFinished(int ms)
{
    return m_process.waitForFinished(ms);
}

void SippProcess::stop()
{
    // Does nothing when no process runs, so start and the destructor can call it unconditionally.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

QString SippProcess::output() const
{
    // Reading drains the buffer: a second call returns only what arrived since the first.
    return QString::fromLocal8Bit(const_cast<QProcess &>(m_process).readAll());
}

QStringList SippProcess::messages() const
{
    QStringList out;
    for (const Logged &message : loggedMessages())
        out.append(message.text);
    return out;
}

QList<SippProcess::Logged> SippProcess::loggedMessages() const
{
    QFile file(m_logFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    // Each entry starts with a line like "----------------------------------------------- <time>"
    // ("2026-01-31 12:00:00.123456", local time) followed by "UDP message received [n] bytes :" or
    // "UDP message sent (n bytes):".
    static const QRegularExpression separator(QStringLiteral("(?:^|\\n)-{20,} ?([^\\n]*)\\n"));
    QList<Logged> out;
    QRegularExpressionMatchIterator it = separator.globalMatch(text);
    QRegularExpressionMatch current;
    // For a stamp ending in "12:00:00.123456", the first 19 characters give whole seconds and
    // ".123456" adds 123.456 ms. An unreadable stamp gives time 0 but keeps the text.
    const auto add = [&](qsizetype end) {
        const QString stamp = current.captured(1).trimmed();
        const QDateTime seconds = QDateTime::fromString(stamp.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const double fraction = stamp.mid(19).toDouble();
        out.append({seconds.isValid() ? double(seconds.toMSecsSinceEpoch()) + fraction * 1000 : 0,
                    text.mid(current.capturedEnd(), end - current.capturedEnd()).trimmed()});
    };
    while (it.hasNext()) {
        const QRegularExpressionMatch next = it.next();
        // An entry ends where the next separator begins, so each is added one step late and the
        // last one after the loop.
        if (current.hasMatch())
            add(next.capturedStart());
        current = next;
    }
    if (current.hasMatch())
        add(text.size());
    return out;
}

QStringList SippProcess::messagesStartingWith(const QString &firstLine, bool received) const
{
    QStringList out;
    for (const QString &message : messages()) {
        const qsizetype headerEnd = message.indexOf(u'\n');
        // Only the description line is there, with no message after it yet.
        if (headerEnd < 0)
            continue;
        const QString header = message.left(headerEnd);
        if (header.contains(QLatin1String("received")) != received)
            continue;
        // Trimming drops blank lines before the message, so the prefix is compared with its real
        // first line.
        const QString body = message.mid(headerEnd + 1).trimmed();
        if (body.startsWith(firstLine))
            out.append(body);
    }
    return out;
}
