#include "SippProcess.h"
#include "KTTestProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

SippProcess::~SippProcess()
{
    stop();
}

quint16 SippProcess::freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

QString SippProcess::scenarioPath(const QString &name)
{
    if (QFileInfo(name).isAbsolute())
        return name;
    return QString::fromLocal8Bit(qgetenv("KT_SOURCE_DIR")) + QStringLiteral("/tests/telephony/sipp/") + name;
}

bool SippProcess::start(const QString &scenario, const QStringList &extra)
{
    static int serial = 0;
    const QString tmp = QString::fromLocal8Bit(qgetenv("KT_TEST_TMP"));
    m_logFile = QStringLiteral("%1/sipp-%2-%3.log").arg(tmp.isEmpty() ? QDir::tempPath() : tmp).arg(QCoreApplication::applicationPid()).arg(++serial);
    QFile::remove(m_logFile);
    m_port = freeUdpPort();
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
    if (!m_process.waitForStarted(5000))
        return false;
    // sipp binds its socket at once; give it a moment before the first request arrives.
    QThread::msleep(150);
    return m_process.state() == QProcess::Running;
}

bool SippProcess::waitForFinished(int ms)
{
    return m_process.waitForFinished(ms);
}

void SippProcess::stop()
{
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
    return QString::fromLocal8Bit(const_cast<QProcess &>(m_process).readAll());
}

QStringList SippProcess::messages() const
{
    QFile file(m_logFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    // Each entry starts with a line like "----------------------------------------------- <time>"
    // followed by "UDP message received [n] bytes :" or "UDP message sent (n bytes):".
    static const QRegularExpression separator(QStringLiteral("\\n?-{20,}[^\\n]*\\n"));
    QStringList out;
    for (const QString &part : text.split(separator, Qt::SkipEmptyParts))
        out.append(part.trimmed());
    return out;
}

QStringList SippProcess::messagesStartingWith(const QString &firstLine, bool received) const
{
    QStringList out;
    for (const QString &message : messages()) {
        const qsizetype headerEnd = message.indexOf(u'\n');
        if (headerEnd < 0)
            continue;
        const QString header = message.left(headerEnd);
        if (header.contains(QLatin1String("received")) != received)
            continue;
        const QString body = message.mid(headerEnd + 1).trimmed();
        if (body.startsWith(firstLine))
            out.append(body);
    }
    return out;
}
