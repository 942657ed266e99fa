#pragma once

#include "FarEndCore.h"
#include "KTTestSounds.h"
#include "KTTestThreadGaps.h"
#include "RawFarEnd.h"
#include "SipEngineSocket.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SippProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVariantMap>

#include <linphone/core.h>
#include <linphone/logging.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

// Credentials map as the sign-in subsystem hands it over, pointing at a loopback SIP server.
inline QVariantMap sipCredentials(quint16 port, const QString &passcode = QStringLiteral("secret"),
                                  const QString &transport = QStringLiteral("UDP"))
{
    QVariantMap sip{{QStringLiteral("dns"), QStringLiteral("127.0.0.1")},
                    {QStringLiteral("port"), int(port)},
                    {QStringLiteral("username"), QStringLiteral("1001")},
                    {QStringLiteral("passcode"), passcode},
                    {QStringLiteral("transport"), transport}};
    return {{QStringLiteral("sip"), sip},
            {QStringLiteral("extension"), QVariantMap{{QStringLiteral("ext"), QStringLiteral("1001")}}},
            {QStringLiteral("name"), QStringLiteral("Test User")}};
}

// The resident memory of this process, which holds the engine (kB; -1 when unknown).
inline qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// How late the engine may act on a timer of its own, measured from outside: its beat, the
// messages on the way and a loaded machine.
constexpr int kEngineLatenessMs = 500;

// True once any callStateChanged the spy holds carried the state.
inline bool waitForCallState(QSignalSpy &spy, int state, int ms = 10000)
{
    return QTest::qWaitFor([&] {
        for (const auto &args : spy)
            if (args.first().value<SIPCallInfo>().state == state)
                return true;
        return false;
    }, ms);
}

// Places a call and waits for it to connect; its call id, or -1.
inline int placeConnectedCall(SIPManager *sip, const QString &target)
{
    QSignalSpy states(sip, &SIPManager::callStateChanged);
    sip->makeCall(target);
    if (!waitForCallState(states, SIPCallInfo::Connected))
        return -1;
    QTest::qWait(100);
    return sip->activeCall().callId;
}

// Starts the registrar/answering peer (or another registrar scenario) and registers the engine at it.
inline bool startAndRegister(SIPManager *sip, SippProcess &server, const QString &scenario = QStringLiteral("server.xml"))
{
    if (!server.start(scenario))
        return false;
    QSignalSpy registered(sip, &SIPManager::didRegister);
    return sip->addAccount(sipCredentials(server.port())) && registered.wait(10000);
}

// The engine started again at `server` (its scenario `scenario`) with a microphone that plays a
// tone (a sound file in `dir`): audio goes out as in a real call.
inline bool restartSpeaking(SIPManager *sip, SippProcess &server, const QTemporaryDir &dir,
                            const QString &scenario = QStringLiteral("server.xml"))
{
    const QString microphone = dir.filePath(QStringLiteral("microphone.wav"));
    if (!KTTestSounds::write(microphone, KTTestSounds::toneWav(1000, 30000, 0, 0.3)))
        return false;
    sip->stop();
    server.stop();
    SIPLinphoneBackend::setUseSoundFiles(true, microphone);
    const bool registered = startAndRegister(sip, server, scenario);
    SIPLinphoneBackend::setUseSoundFiles(true);
    return registered;
}

// Where the engine listens, as its first REGISTER to `registrar` says (its top Via); false when
// none was seen.
inline bool engineAddress(const SippProcess &registrar, QHostAddress *host, quint16 *port)
{
    const QString first = registrar.messagesStartingWith(QStringLiteral("REGISTER")).value(0);
    const auto via = QRegularExpression(QStringLiteral("Via: SIP/2.0/UDP ([0-9.]+):(\\d+)")).match(first);
    if (!via.hasMatch())
        return false;
    *host = QHostAddress(via.captured(1));
    *port = quint16(via.captured(2).toUInt());
    return true;
}

// A scenario of tests/telephony/sipp with parts replaced, written into `dir` under its own name;
// empty when a part was not found or it could not be written.
inline QString sippScenarioWith(const QTemporaryDir &dir, const QString &name,
                                const QList<QPair<QByteArray, QByteArray>> &replacements)
{
    QFile original(SippProcess::scenarioPath(name));
    if (!original.open(QIODevice::ReadOnly))
        return {};
    QByteArray scenario = original.readAll();
    for (const auto &[from, to] : replacements) {
        if (!scenario.contains(from))
            return {};
        scenario.replace(from, to);
    }
    const QString path = dir.filePath(name);
    QFile copy(path);
    return copy.open(QIODevice::WriteOnly | QIODevice::Truncate) && copy.write(scenario) == scenario.size() ? path : QString();
}

// Challenges of a 401 (or, where `proxy`, a 407) that the SIP stack cannot answer: the header
// lines of each, by name.
struct SipChallengeCase
{
    const char *name;
    bool proxy;
    QStringList lines;
};
inline QList<SipChallengeCase> unanswerableChallenges()
{
    return {{"digest without a realm", false, {QStringLiteral("WWW-Authenticate: Digest nonce=\"x\"")}},
            {"basic", false, {QStringLiteral("WWW-Authenticate: Basic realm=\"x\"")}},
            {"bearer", false, {QStringLiteral("WWW-Authenticate: Bearer")}},
            {"bearer with a realm", false, {QStringLiteral("WWW-Authenticate: Bearer realm=\"x\", nonce=\"x\"")}},
            {"no challenge", false, {}},
            {"proxy digest without a realm", true, {QStringLiteral("Proxy-Authenticate: Digest nonce=\"x\"")}},
            {"proxy basic", true, {QStringLiteral("Proxy-Authenticate: Basic realm=\"x\"")}},
            {"proxy bearer", true, {QStringLiteral("Proxy-Authenticate: Bearer")}}};
}
inline QByteArray challengeStatus(bool proxy)
{
    return proxy ? QByteArrayLiteral("407 Proxy Authentication Required") : QByteArrayLiteral("401 Unauthorized");
}
// A challenge the stack answers, in the realm the test scenarios verify.
inline QString answerableDigest()
{
    return QStringLiteral("WWW-Authenticate: Digest realm=\"keltrano.test\", nonce=\"n1\", algorithm=MD5");
}

// The engine lives on: the test's SIP server on `port` is replaced by one that answers (sipp's
// server.xml on the same port, which the account registered at), and a call to `number` connects.
inline bool nextCallConnects(SIPManager *sip, quint16 port, const QString &number)
{
    SippProcess answering;
    answering.setPort(port);
    return answering.start(QStringLiteral("server.xml")) && placeConnectedCall(sip, number) >= 0;
}

// The registrar's OPTIONS (from the registrar's address, with SIP's retransmissions) to the
// engine at host:port is answered 200.
inline bool registrarOptionsAnswered(const QHostAddress &host, quint16 port)
{
    SippProcess registrar;
    const QString target = QStringLiteral("%1:%2").arg(host.toString()).arg(port);
    return registrar.start(QStringLiteral("options.xml"), {target, QStringLiteral("-m"), QStringLiteral("1")})
           && QTest::qWaitFor([&] { return !registrar.messagesStartingWith(QStringLiteral("SIP/2.0 200")).isEmpty(); }, 15000);
}


// KT_SIP_DEBUG in the environment turns the stack's own log on.
inline void enableStackLogIfAsked()
{
    if (qEnvironmentVariableIsSet("KT_SIP_DEBUG"))
        linphone_logging_service_set_log_level(linphone_logging_service_get(), LinphoneLogLevelMessage);
}

// The engine on sound files (no sound card here).
inline SIPManager *headlessEngine()
{
    enableStackLogIfAsked();
    SIPLinphoneBackend::setUseSoundFiles(true);
    return SIPManager::instance();
}

// Starts the far end and makes it the account's server too, so our requests reach it directly.
inline bool startFarEndAsServer(SIPManager *sip, FarEndCore &far)
{
    return far.start() && sip->addAccount(sipCredentials(far.port()));
}

// Places a call to the far end and waits until its media runs there; its call id, or -1.
inline int placeCallWithMedia(SIPManager *sip, FarEndCore &far, const QString &user)
{
    const int id = placeConnectedCall(sip, far.uri(user));
    if (id < 0 || !QTest::qWaitFor([&] { return far.callState() == int(LinphoneCallStateStreamsRunning); }, 20000))
        return -1;
    return id;
}

// The far end (opened on the registrar's address) calls the engine registered at `registrar`
// with one PCMU audio stream (`sdp`), the user answers and the far end acknowledges the engine's
// 200 (`ok`); the call's id, or -1 when it did not connect.
inline int answeredRawCall(SIPManager *sip, const SippProcess &registrar, RawFarEnd &far, QByteArray *sdp, QString *ok)
{
    QHostAddress host;
    quint16 port = 0;
    if (!engineAddress(registrar, &host, &port) || !far.open(host, port))
        return -1;
    *sdp = "v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio " + QByteArray::number(far.mediaPort()) + " RTP/AVP 0 101\r\n"
           "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";
    QSignalSpy incoming(sip, &SIPManager::incomingCall);
    if (!far.invite("application/sdp", *sdp) || !(incoming.wait(5000) || !incoming.isEmpty()))
        return -1;
    const int id = incoming.first().first().value<SIPCallInfo>().callId;
    sip->answerCall(id);
    *ok = far.response(200, "INVITE");
    if (!far.ack(*ok) || !QTest::qWaitFor([&] { return sip->callInfo(id).state == SIPCallInfo::Connected; }, 10000))
        return -1;
    return id;
}

// Glare on the user's hold or resume (RFC 3261 14.1), as pbx.xml plays it in a call the engine
// places: the number that dials each case, whether the user's offer is a resume (a hold else),
// and whether its one new try is refused too.
inline void addGlareRows()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("resume");
    QTest::addColumn<bool>("refusedAgain");
    QTest::newRow("hold") << QStringLiteral("4911") << false << false;
    QTest::newRow("hold refused again") << QStringLiteral("4912") << false << true;
    QTest::newRow("resume") << QStringLiteral("4921") << true << false;
    QTest::newRow("resume refused again") << QStringLiteral("4922") << true << true;
}

// The engine said once that the hold (`resume`: the resume) of the call failed, and the call is
// back as it was.
inline void verifyHoldFailed(QSignalSpy &failed, SIPManager *sip, int callId, bool resume)
{
    const int before = resume ? SIPCallInfo::OnHold : SIPCallInfo::Connected;
    QVERIFY(failed.wait(5000) || !failed.isEmpty());
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(1).toBool(), resume);
    QCOMPARE(failed.first().first().value<SIPCallInfo>().state, before);
    QCOMPARE(sip->callInfo(callId).state, before);
    QCOMPARE(sip->callInfo(callId).isOnHold, resume);
}
