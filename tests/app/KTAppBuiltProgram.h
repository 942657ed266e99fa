#pragma once

#include "KTLoginManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QDebug>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>

// What the tests of the built program share: a program paired before, which starts from the
// credentials it keeps (no service answers) and registers at sipp.
namespace KTAppBuiltProgram {
// Points the program at no service and leaves it a token and SIP credentials for the registrar.
inline bool keepCredentials(const SippProcess &registrar)
{
    qputenv("KT_API_HOST1", "127.0.0.1");
    qputenv("KT_API_HOST2", "127.0.0.1");
    qputenv("KT_SITE_BASE_URL", "https://127.0.0.1");
    KTLoginManager login;
    if (!login.writeTokenFile(QStringLiteral("5157e4d05157e4d05157e4d05157e4d05157e4d05157e4d05157e4d05157e4d0")))
        return false;
    QVariantMap credentials = sipCredentials(registrar.port());
    credentials.insert(QStringLiteral("phone_enabled"), true);
    return login.writeCredentialsFile(credentials);
}

// The program's settings as it wrote them to disk.
inline QSettings settingsOnDisk()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Keltrano"), QStringLiteral("KeltranoVoice"));
}

// Starts the built program with this environment, its output and its log in one channel.
inline bool start(QProcess &program, const QProcessEnvironment &environment)
{
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setProcessEnvironment(environment);
    program.start(qEnvironmentVariable("KT_BINARY_DIR") + QStringLiteral("/src/keltrano-voice"), {});
    return program.waitForStarted(20000);
}

// The built program, its output read as it comes.
struct Run
{
    QProcess process;
    QString output;

    bool start(const QProcessEnvironment &environment) { return KTAppBuiltProgram::start(process, environment); }
    void read() { output += QString::fromLocal8Bit(process.readAll()); }
    bool waitFor(const std::function<bool()> &done, int ms)
    {
        return QTest::qWaitFor([&] {
            read();
            return done();
        }, ms);
    }
    bool waitForLine(const QString &text, int ms = 20000)
    {
        return waitFor([&] { return output.contains(text); }, ms);
    }
    // Only to the program while it runs (an ended one is not reaped before QProcess says so, so
    // its number cannot be another process's yet).
    void send(int signalNumber)
    {
        if (process.state() == QProcess::Running)
            ::kill(pid_t(process.processId()), signalNumber);
    }
    // With the event loop running throughout.
    bool runUntilEnded(int ms)
    {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        if (process.state() != QProcess::NotRunning)
            loop.exec();
        read();
        return process.state() == QProcess::NotRunning;
    }
    // Without running the event loop meanwhile.
    bool ended(int ms)
    {
        const bool done = process.state() == QProcess::NotRunning || process.waitForFinished(ms);
        read();
        return done;
    }
    int count(const QString &text) const { return int(output.count(text)); }
    // What it said last, for a failure; one still running is ended.
    ~Run()
    {
        if (QTest::currentTestFailed())
            qInfo().noquote() << "The program's last lines:\n" << output.right(6000);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

// The REGISTERs the registrar was sent: the un-REGISTERs (expiring at once), or the others that
// carried a digest.
inline int registers(const SippProcess &registrar, bool unregister)
{
    static const QRegularExpression expiresZero(QStringLiteral("(?im)^expires:\\s*0\\s*$|;expires=0\\b"));
    int n = 0;
    for (const QString &m : registrar.messagesStartingWith(QStringLiteral("REGISTER")))
        n += (m.contains(expiresZero) == unregister && (unregister || m.contains(QLatin1String("Authorization")))) ? 1 : 0;
    return n;
}

// The un-REGISTERs the registrar received, each counted once however often it was sent again.
inline int distinctUnregisters(const SippProcess &registrar)
{
    static const QRegularExpression expiresZero(QStringLiteral("(?im)^expires:\\s*0\\s*$|;expires=0\\b"));
    static const QRegularExpression cseq(QStringLiteral("(?im)^CSeq:\\s*(\\d+)"));
    static const QRegularExpression callId(QStringLiteral("(?im)^Call-ID:\\s*(\\S+)"));
    QSet<QString> seen;
    for (const QString &m : registrar.messagesStartingWith(QStringLiteral("REGISTER")))
        if (m.contains(expiresZero))
            seen.insert(callId.match(m).captured(1) + QLatin1Char(' ') + cseq.match(m).captured(1));
    return int(seen.size());
}
} // namespace KTAppBuiltProgram
