// Times of the SIP engine against sipp on loopback, beside sipp's own round trip:
//   addAccount, which starts the engine (its transports and the proof of its stack corrections),
//   REGISTER (first request on the wire) to didRegister,
//   makeCall to 180 Ringing (state Early),
//   sipp calling the same peer: INVITE sent to 180 received.
// Run from the build folder: KT_SOURCE_DIR=<repo> bench/sip/bench_sip [rounds]

#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextStream>
#include <algorithm>

namespace {
// Wall-clock times of the log's entries, with the first line of each message.
QList<QPair<QDateTime, QString>> timedMessages(const QString &logFile)
{
    QList<QPair<QDateTime, QString>> out;
    QFile file(logFile);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    static const QRegularExpression stamp(QStringLiteral("^-{20,}\\s+(\\d{4}-\\d\\d-\\d\\d\\s+\\d\\d:\\d\\d:\\d\\d\\.\\d+)"));
    QDateTime when;
    bool expectFirstLine = false;
    for (const QString &raw : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString line = raw.trimmed();
        const QRegularExpressionMatch m = stamp.match(line);
        if (m.hasMatch()) {
            QString text = m.captured(1);
            text.truncate(text.indexOf(u'.') + 4);
            when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            expectFirstLine = true;
            continue;
        }
        if (expectFirstLine && !line.isEmpty() && !line.startsWith(QLatin1String("UDP message"))) {
            out.append({when, line});
            expectFirstLine = false;
        }
    }
    return out;
}

QDateTime firstTime(const QList<QPair<QDateTime, QString>> &log, const QString &prefix)
{
    for (const auto &entry : log)
        if (entry.second.startsWith(prefix))
            return entry.first;
    return {};
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5;
    QTextStream out(stdout);
    SIPLinphoneBackend::setUseSoundFiles(true);
    SIPManager *sip = SIPManager::instance();
    QList<double> startMs, registerMs, ringMs, sippRingMs;

    for (int round = 0; round < rounds; ++round) {
        SippProcess server;
        if (!server.start(QStringLiteral("server.xml"))) {
            out << "sipp did not start\n";
            return 1;
        }
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QElapsedTimer started;
        started.start();
        if (!sip->addAccount(sipCredentials(server.port()))) {
            out << "the engine did not start\n";
            return 1;
        }
        startMs.append(started.nsecsElapsed() / 1e6);
        if (!registered.wait(10000)) {
            out << "no registration\n";
            return 1;
        }
        const QDateTime registeredAt = QDateTime::currentDateTime();
        const QDateTime firstRegister = firstTime(timedMessages(server.logFile()), QStringLiteral("REGISTER"));
        registerMs.append(firstRegister.msecsTo(registeredAt));

        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QElapsedTimer timer;
        timer.start();
        sip->makeCall(QStringLiteral("2000"));
        if (!waitForCallState(states, SIPCallInfo::Early)) {
            out << "no ringing\n";
            return 1;
        }
        ringMs.append(timer.nsecsElapsed() / 1e6);
        sip->stop();

        SippProcess peer;
        SippProcess caller;
        peer.start(QStringLiteral("server.xml"));
        caller.start(QString::fromLocal8Bit(qgetenv("KT_SOURCE_DIR")) + QStringLiteral("/bench/sip/uac_invite.xml"), {peer.hostPort(), QStringLiteral("-m"), QStringLiteral("1")});
        caller.waitForFinished(10000);
        const auto log = timedMessages(caller.logFile());
        sippRingMs.append(firstTime(log, QStringLiteral("INVITE")).msecsTo(firstTime(log, QStringLiteral("SIP/2.0 180"))));
    }
    out << "rounds: " << rounds << "\n"
        << "addAccount, the engine's start (median ms): " << median(startMs) << "\n"
        << "REGISTER to didRegister (median ms): " << median(registerMs) << "\n"
        << "makeCall to 180 Ringing (median ms): " << median(ringMs) << "\n"
        << "sipp INVITE to 180 round trip (median ms): " << median(sippRingMs) << "\n";
    return 0;
}
