#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// One sipp instance on loopback, started and stopped by a test. Every SIP message it sent or
// received is read back from its message log.
class SippProcess
{
public:
    SippProcess() = default;
    ~SippProcess();

    static quint16 freeUdpPort();
    // A bare name is one of tests/telephony/sipp; an absolute path is taken as it is.
    static QString scenarioPath(const QString &name);

    // The loopback address sipp runs on (127.0.0.1 unless set before start).
    void setLocalAddress(const QString &address) { m_address = address; }
    QString localAddress() const { return m_address; }
    // The SIP port sipp runs on (a free one unless set before start).
    void setPort(quint16 port) { m_fixedPort = port; }

    // Runs scenario on its loopback address at a free port (SIP) and a free media port, with extra
    // arguments (for a client scenario: the remote address and -m). Returns false when sipp
    // did not come up.
    bool start(const QString &scenario, const QStringList &extra = {});
    bool waitForFinished(int ms);
    void stop();
    int exitCode() const { return m_process.exitCode(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    quint16 port() const { return m_port; }
    QString hostPort() const { return QStringLiteral("%1:%2").arg(m_address).arg(m_port); }

    // The messages of the log, each as its full text.
    QStringList messages() const;
    // ... and with the time sipp logged each (milliseconds since the epoch, to the microsecond).
    struct Logged
    {
        double ms = 0;
        QString text;
    };
    QList<Logged> loggedMessages() const;
    // Messages whose first line begins with the text ("REGISTER", "SIP/2.0 200", "INVITE").
    QStringList messagesStartingWith(const QString &firstLine, bool received = true) const;
    QString output() const;
    QString logFile() const { return m_logFile; }

private:
    static quint16 freeTcpPort();
    // Whether a socket of this machine is bound to the address and port (over TCP: listening).
    static bool portBound(const QString &address, quint16 port, bool tcp);

    QProcess m_process;
    QString m_logFile;
    quint16 m_port = 0;
    quint16 m_fixedPort = 0;
    QString m_address = QStringLiteral("127.0.0.1");
};
