#include "JunkSender.h"
#include "KTPaths.h"
#include "KTTestOtherUser.h"
#include "SIPInboundFilter.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "screen/SipDatagramKit.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <memory>
#include <unistd.h>
#include <vector>

namespace {
// Binds a second socket to the address and port with the option given ("SO_REUSEADDR" or
// "SO_REUSEPORT"), as this process or as the user nobody; "bound" or why not.
QString bindBeside(const QString &address, int port, bool stream, const QString &option, bool asNobody)
{
    const QString script = QStringLiteral(
        "import socket,sys\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_STREAM if sys.argv[3]=='stream' else socket.SOCK_DGRAM)\n"
        "s.setsockopt(socket.SOL_SOCKET,getattr(socket,sys.argv[4]),1)\n"
        "try:\n"
        "  s.bind((sys.argv[1],int(sys.argv[2])))\n"
        "  print('bound')\n"
        "except OSError as e:\n"
        "  print(e.strerror)\n");
    const QStringList args{QStringLiteral("-c"), script, address, QString::number(port),
                           stream ? QStringLiteral("stream") : QStringLiteral("datagram"), option};
    if (asNobody) {
        const KTTestOtherUser::Outcome outcome = KTTestOtherUser::run(QStringLiteral("nobody"), QStringLiteral("nogroup"),
                                                                      QStringLiteral("/usr/bin/python3"), args, 20000);
        if (!outcome.finished)
            return QStringLiteral("binder did not finish");
        return QString::fromLocal8Bit(outcome.output + outcome.errors).trimmed();
    }
    QProcess binder;
    binder.start(QStringLiteral("/usr/bin/python3"), args);
    if (!binder.waitForFinished(20000))
        return QStringLiteral("binder did not finish");
    return QString::fromLocal8Bit(binder.readAllStandardOutput() + binder.readAllStandardError()).trimmed();
}
} // namespace

// Calls offered to our extension by far ends calling it through its registrar's address, and the
// requests turned away before the SIP stack sees them.
class tst_SipIncoming : public QObject
{
    Q_OBJECT
    SIPManager *sip = nullptr;
    SIPLinphoneBackend *stack = nullptr;
    SippProcess server;
    QString ourAddress;

    // Starts a far end placing `count` calls at once.
    bool call(SippProcess &caller, int count)
    {
        return caller.start(QStringLiteral("caller.xml"),
                            {ourAddress, QStringLiteral("-m"), QString::number(count), QStringLiteral("-l"),
                             QString::number(count), QStringLiteral("-r"), QStringLiteral("50")});
    }

    // A far end calls once; the user answers and hangs up.
    void answerOneCallAndHangUp(SippProcess &caller)
    {
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QVERIFY(call(caller, 1));
        QVERIFY(incoming.wait(20000));
        const int callId = incoming.first().first().value<SIPCallInfo>().callId;
        sip->answerCall(callId);
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        sip->hangupCall(callId);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
    }

    // A call the PBX at `pbx` (the registrar's address) relays to us, answered by the user and
    // acknowledged (or left ringing): its call id, and the tag the engine gave the dialog. -1 when
    // it did not connect.
    int relayedCall(QUdpSocket &pbx, QByteArrayList &seen, const QByteArray &tag, QByteArray *ourTag, bool answer = true)
    {
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        const QByteArray from = "127.0.0.1:" + QByteArray::number(pbx.localPort());
        const QByteArray invite = request("INVITE", ourAddress.toLatin1(), from, "Content-Type: application/sdp\r\n", kSdp, tag);
        if (pbx.writeDatagram(invite, QHostAddress::LocalHost, ourPort()) != invite.size() || !incoming.wait(10000))
            return -1;
        const int id = incoming.first().first().value<SIPCallInfo>().callId;
        if (!answer) {
            *ourTag = tagOf(received(pbx, seen, "SIP/2.0 180 ", "Call-ID: " + tag + "@127.0.0.1\r\n"), "To");
            return ourTag->isEmpty() ? -1 : id;
        }
        sip->answerCall(id);
        const QByteArray ok = received(pbx, seen, "SIP/2.0 200 ", "Call-ID: " + tag + "@127.0.0.1\r\n");
        *ourTag = tagOf(ok, "To");
        const QByteArray ack = ackOf(ok, ourAddress.toLatin1(), from, tag);
        if (ok.isEmpty() || pbx.writeDatagram(ack, QHostAddress::LocalHost, ourPort()) != ack.size())
            return -1;
        return waitForCallState(states, SIPCallInfo::Connected) ? id : -1;
    }
    quint16 ourPort() const { return quint16(ourAddress.section(u':', 1).toUInt()); }

private Q_SLOTS:
    void initTestCase()
    {
        // Each start builds a new stack: keep hold of the newest one.
        SIPManager::setBackendFactory([this] {
            stack = new SIPLinphoneBackend;
            return stack;
        });
        sip = headlessEngine();
    }
    void init()
    {
        QVERIFY(startAndRegister(sip, server));
        // Our listening address, as the registrar learnt it.
        const QString first = server.messagesStartingWith(QStringLiteral("REGISTER")).value(0);
        const auto via = QRegularExpression(QStringLiteral("Via: SIP/2.0/UDP ([0-9.]+:\\d+)")).match(first);
        QVERIFY(via.hasMatch());
        ourAddress = via.captured(1);
    }
    void cleanup()
    {
        sip->stop();
        server.stop();
    }

    // The certificate of the stack's DTLS media keys, which the stack would make on the window
    // thread when the first call's media is set up (a 3072-bit RSA key: 0.3-0.9 s), is ready before
    // any call, and the first call takes it as it is. First: no call before it in this process.
    void mediaCertificateIsReadyBeforeTheFirstCall()
    {
        const QString path = KTPaths::dataDirectory() + QStringLiteral("/sip/certificates/linphone-dtls-default-identity.pem");
        const auto contents = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 20000);
        const QByteArray prepared = contents();
        QVERIFY(prepared.contains("BEGIN CERTIFICATE") && prepared.contains("PRIVATE KEY"));
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

        SippProcess caller;
        answerOneCallAndHangUp(caller);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(contents(), prepared);
    }

    void offeredCallWaitsUntilAnswered()
    {
        SippProcess caller;
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QVERIFY(call(caller, 1));
        QVERIFY(incoming.wait(20000));
        const SIPCallInfo offered = incoming.first().first().value<SIPCallInfo>();
        QCOMPARE(offered.state, int(SIPCallInfo::Incoming));
        QVERIFY(offered.isIncoming);
        QVERIFY2(offered.remoteInfo.contains(QLatin1String("<sip:caller1@127.0.0.1")), qPrintable(offered.remoteInfo));
        QCOMPARE(sip->activeCall().callId, offered.callId);
        // The caller hears ringing, and the call stays offered.
        QTRY_COMPARE(caller.messagesStartingWith(QStringLiteral("SIP/2.0 180")).size(), 1);
        QTest::qWait(1000);
        QCOMPARE(sip->callInfo(offered.callId).state, int(SIPCallInfo::Incoming));
        QVERIFY(caller.messagesStartingWith(QStringLiteral("SIP/2.0 200")).isEmpty());

        sip->answerCall(offered.callId);
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        QTRY_COMPARE(caller.messagesStartingWith(QStringLiteral("SIP/2.0 200")).size(), 1);
        QVERIFY(sip->callInfo(offered.callId).isIncoming);

        sip->hangupCall(offered.callId);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QTRY_COMPARE(caller.messagesStartingWith(QStringLiteral("BYE")).size(), 1);
    }

    // The user hangs up an answered call just as the caller's new offer is under way: a re-INVITE
    // (a liblinphone caller settles the media that way right after the answer, before its ACK), or
    // an UPDATE sent before our BYE reached the caller, after another request of the dialog was
    // answered (a CANCEL of the answered INVITE: 481). The offer reaches a call that is over. It is
    // refused, the call ends, and the next one rings.
    void offerCrossingOurByeIsRefused_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("refusedCSeq");
        QTest::newRow("re-INVITE before the ACK") << QStringLiteral("caller-reinvite-after-bye.xml") << QStringLiteral("2 INVITE");
        QTest::newRow("UPDATE after a refused CANCEL") << QStringLiteral("caller-update-after-bye.xml") << QStringLiteral("2 UPDATE");
    }
    void offerCrossingOurByeIsRefused()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, refusedCSeq);
        SippProcess caller;
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QVERIFY(caller.start(scenario, {ourAddress, QStringLiteral("-m"), QStringLiteral("1")}));
        QVERIFY(incoming.wait(20000));
        const int callId = incoming.first().first().value<SIPCallInfo>().callId;
        sip->answerCall(callId);
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        sip->hangupCall(callId);
        QTRY_VERIFY_WITH_TIMEOUT(!caller.isRunning(), 20000);
        QVERIFY2(caller.exitCode() == 0, qPrintable(caller.output().left(1500)));
        QStringList refused;
        for (const QString &answer : caller.messagesStartingWith(QStringLiteral("SIP/2.0 481")))
            if (answer.contains(QRegularExpression(QStringLiteral("\\nCSeq:\\s*%1").arg(refusedCSeq))))
                refused << answer;
        QCOMPARE(refused.size(), 1);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QTRY_VERIFY(sip->calls().isEmpty());

        SippProcess next;
        answerOneCallAndHangUp(next);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(next.messagesStartingWith(QStringLiteral("BYE")).size(), 1);
    }

    // The caller's re-INVITE offers SDP the stack cannot read whole (typed times on its r= line,
    // which RFC 4566 allows: the stack's SDP parser stops there and finds no stream): it is refused
    // 488 and the call goes on as it was. The user then holds the call (the hold's re-INVITE is
    // answered) and the caller hangs up. liblinphone had dropped the call's remote description for
    // the offer it refused, and the hold ended the program.
    void unreadableReofferLeavesTheCallAsItWas()
    {
        SippProcess caller;
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QVERIFY(caller.start(QStringLiteral("caller-unreadable-reoffer.xml"), {ourAddress, QStringLiteral("-m"), QStringLiteral("1")}));
        QVERIFY2(incoming.wait(20000), qPrintable(caller.output().left(3000)));
        const int callId = incoming.first().first().value<SIPCallInfo>().callId;
        sip->answerCall(callId);
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        QVERIFY2(QTest::qWaitFor([&] { return caller.messagesStartingWith(QStringLiteral("SIP/2.0 488")).size() == 1; }, 10000),
                 qPrintable(caller.output().left(3000)));
        sip->holdCall(callId);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(!caller.isRunning(), 20000);
        QVERIFY2(caller.exitCode() == 0, qPrintable(caller.output().left(1500)));
        const QStringList invites = caller.messagesStartingWith(QStringLiteral("INVITE"));
        QCOMPARE(invites.size(), 1);
        QVERIFY2(invites.first().contains(QLatin1String("a=sendonly")), qPrintable(invites.first()));
        QTRY_VERIFY(sip->calls().isEmpty());
    }

    // A registered phone with nothing to do iterates its stack rarely, yet a call that arrives
    // then rings at once and the short interval holds for the whole call. The idle interval is
    // made a minute here: only the call's own arrival can wake the stack in time.
    void callArrivingWhileIdle()
    {
        const int idle = SIPLinphoneBackend::idleIterateIntervalMs();
        const auto restore = qScopeGuard([idle] { SIPLinphoneBackend::setIdleIterateIntervalMs(idle); });
        SIPLinphoneBackend::setIdleIterateIntervalMs(60000);
        QTRY_COMPARE_WITH_TIMEOUT(stack->iterateIntervalMs(), 60000, 10000);
        SippProcess caller;
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QVERIFY(call(caller, 1));
        QVERIFY(incoming.wait(20000));
        QCOMPARE(stack->iterateIntervalMs(), 20);
        QTRY_COMPARE(caller.messagesStartingWith(QStringLiteral("SIP/2.0 180")).size(), 1);
        const int callId = incoming.first().first().value<SIPCallInfo>().callId;
        sip->answerCall(callId);
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        // Well past the hold after the last request: still short while the call lasts.
        QTest::qWait(3500);
        QCOMPARE(stack->iterateIntervalMs(), 20);
        sip->hangupCall(callId);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QTRY_COMPARE(caller.messagesStartingWith(QStringLiteral("BYE")).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(stack->iterateIntervalMs(), 60000, 10000);

        // Idle again: a second call is woken for as well.
        SippProcess second;
        QVERIFY(call(second, 1));
        QVERIFY(incoming.wait(20000));
        QCOMPARE(stack->iterateIntervalMs(), 20);
        QTRY_COMPARE(second.messagesStartingWith(QStringLiteral("SIP/2.0 180")).size(), 1);
    }

    // Junk datagrams at our port, as a scanner sends them, a hundred a second, from a moment the
    // phone is at rest: the stack keeps taking them off its socket, so while they come the
    // registrar's OPTIONS is answered and a call rings.
    void answersDuringJunkStream()
    {
        QTRY_COMPARE_WITH_TIMEOUT(stack->iterateIntervalMs(), SIPLinphoneBackend::idleIterateIntervalMs(), 10000);
        const qsizetype colon = ourAddress.lastIndexOf(u':');
        JunkSender junk(QHostAddress(ourAddress.left(colon)), quint16(ourAddress.mid(colon + 1).toUInt()));
        junk.setRate(100);
        // Seconds of it first: a stack that reads less than comes has a backlog by then.
        QTRY_VERIFY_WITH_TIMEOUT(junk.sent() >= 300, 30000);

        SippProcess registrar;
        QVERIFY(registrar.start(QStringLiteral("options.xml"), {ourAddress, QStringLiteral("-m"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(!registrar.messagesStartingWith(QStringLiteral("SIP/2.0 200")).isEmpty(), 15000);

        SippProcess caller;
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QVERIFY(call(caller, 1));
        QVERIFY(incoming.wait(15000));
        QTRY_COMPARE_WITH_TIMEOUT(caller.messagesStartingWith(QStringLiteral("SIP/2.0 180")).size(), 1, 15000);
        sip->hangupCall(incoming.first().first().value<SIPCallInfo>().callId);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
    }

    // Datagrams the stack would spend the thread on, sent at our port beside the registrar: header
    // bloat (60 KB, 7,800 header names, which the stack would parse for seconds each), list bloat
    // (16 KB, one header of 8,000 values, a tenth of a second each) and a junk flood. None of it reaches the stack: the registrar's OPTIONS is answered while it comes and
    // the thread never stalls (a timer every 5 ms measures it).
    void bloatAndJunkNeverReachTheStack_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("rate");
        const int bloat = int(JunkSender::Kind::HeaderBloat);
        QTest::newRow("header bloat from another address") << QStringLiteral("127.0.0.2") << bloat << 20;
        QTest::newRow("header bloat from the registrar's address") << QStringLiteral("127.0.0.1") << bloat << 20;
        QTest::newRow("list bloat from the registrar's address") << QStringLiteral("127.0.0.1") << int(JunkSender::Kind::ListBloat) << 20;
        QTest::newRow("junk flood from another address") << QStringLiteral("127.0.0.2") << int(JunkSender::Kind::Random) << 5000;
    }
    void bloatAndJunkNeverReachTheStack()
    {
        QFETCH(QString, from);
        QFETCH(int, kind);
        QFETCH(int, rate);
        const qsizetype colon = ourAddress.lastIndexOf(u':');
        const QHostAddress host(ourAddress.left(colon));
        const quint16 port = quint16(ourAddress.mid(colon + 1).toUInt());
        JunkSender junk(host, port, JunkSender::Kind(kind), QHostAddress(from), 1200);

        GuiThreadGaps gaps;
        junk.setRate(rate);
        QTRY_VERIFY_WITH_TIMEOUT(junk.sent() >= 10, 20000);

        SippProcess registrar;
        // Starting sipp blocks this thread until it listens: the beat starts after.
        QVERIFY(registrar.start(QStringLiteral("options.xml"), {ourAddress, QStringLiteral("-m"), QStringLiteral("1")}));
        gaps.start();
        const quint64 dropped = stack->droppedDatagrams();
        QTRY_VERIFY_WITH_TIMEOUT(!registrar.messagesStartingWith(QStringLiteral("SIP/2.0 200")).isEmpty(), 20000);
        // Two seconds of the stream at least while the beat runs, all of it dropped unread.
        QTRY_VERIFY_WITH_TIMEOUT(stack->droppedDatagrams() - dropped >= quint64(2 * rate), 20000);
        gaps.stop();
        junk.setRate(0);
        QVERIFY2(gaps.longest() < 500, qPrintable(QStringLiteral("the thread stalled for %1 ms").arg(gaps.longest())));
        QCOMPARE(sip->registrationState(), 2);
    }

    // Empty datagrams from three senders as fast as they go: the stack still keeps its own beat
    // (here: a registrar that grants two seconds, refreshed every 1.8 s), whether the kernel drops
    // them (no call under way) or the engine judges each, more than it can drop (as during a call).
    void stackKeepsItsBeatThroughAFlood_data()
    {
        QTest::addColumn<bool>("kernelFilter");
        QTest::newRow("dropped by the kernel") << true;
        QTest::newRow("judged by the engine") << false;
    }
    void stackKeepsItsBeatThroughAFlood()
    {
        QFETCH(bool, kernelFilter);
        SIPInboundFilter::setKernelFilterEnabled(kernelFilter);
        const auto restore = qScopeGuard([] { SIPInboundFilter::setKernelFilterEnabled(true); });
        sip->stop();
        server.stop();
        SippProcess &registrar = server;
        QVERIFY(startAndRegister(sip, registrar, QStringLiteral("registrar-refresh.xml")));
        const QString first = registrar.messagesStartingWith(QStringLiteral("REGISTER")).value(0);
        const auto via = QRegularExpression(QStringLiteral("Via: SIP/2.0/UDP ([0-9.]+):(\\d+)")).match(first);
        QVERIFY(via.hasMatch());
        const QHostAddress host(via.captured(1));
        const quint16 port = quint16(via.captured(2).toUInt());
        // Registered, and refreshing on its beat before the flood.
        QTRY_VERIFY_WITH_TIMEOUT(registrar.messagesStartingWith(QStringLiteral("REGISTER")).size() >= 2, 10000);

        std::vector<std::unique_ptr<JunkSender>> senders;
        for (const char *from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
            senders.push_back(std::make_unique<JunkSender>(host, port, JunkSender::Kind::Empty, QHostAddress(QLatin1String(from))));
        const quint64 dropped = stack->droppedDatagrams();
        for (const auto &sender : senders)
            sender->setRate(JunkSender::kFullSpeed);
        // The flood under way before the beat is counted (on a loaded machine the senders take a
        // moment to reach their pace).
        QTRY_VERIFY_WITH_TIMEOUT(senders.front()->sent() > 10000, 10000);
        if (!kernelFilter)
            QTRY_VERIFY_WITH_TIMEOUT(stack->droppedDatagrams() - dropped > 10000, 10000);
        // Three more refreshes while the flood goes on (5.4 s on the beat), each answered.
        const qsizetype before = registrar.messagesStartingWith(QStringLiteral("REGISTER")).size();
        const quint64 sent = senders.front()->sent();
        QTRY_VERIFY_WITH_TIMEOUT(registrar.messagesStartingWith(QStringLiteral("REGISTER")).size() >= before + 3, 9000);
        const quint64 during = senders.front()->sent() - sent;
        for (const auto &sender : senders)
            sender->setRate(0);
        QVERIFY2(during > 1000, qPrintable(QString::number(during)));
        QCOMPARE(sip->registrationState(), 2);
    }

    // No other socket, of this user or another, can join the engine's SIP ports while it runs
    // (the stack binds them with address reuse, which on Linux lets a later socket with the same
    // option take the datagrams), and the engine still answers.
    void portsStayOurs_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("asNobody");
        for (bool tls : {false, true})
            for (const QString &option : {QStringLiteral("SO_REUSEADDR"), QStringLiteral("SO_REUSEPORT")})
                for (bool asNobody : {false, true})
                    QTest::addRow("%s, %s, %s", tls ? "TLS listener" : "UDP", qPrintable(option),
                                  asNobody ? "another user" : "this user")
                        << tls << option << asNobody;
    }
    void portsStayOurs()
    {
        QFETCH(bool, tls);
        QFETCH(QString, option);
        QFETCH(bool, asNobody);
        if (asNobody && ::geteuid() != 0)
            QSKIP("starting a process as another user (setpriv) needs root");
        const int port = stack->listeningPort(tls ? SIPTransportKind::Tls : SIPTransportKind::Udp);
        QVERIFY(port > 0);
        const QString address = ourAddress.left(ourAddress.lastIndexOf(u':'));
        for (const QString &bindTo : {address, QStringLiteral("0.0.0.0")})
            QCOMPARE(bindBeside(bindTo, port, tls, option, asNobody), QStringLiteral("Address already in use"));

        SippProcess registrar;
        QVERIFY(registrar.start(QStringLiteral("options.xml"), {ourAddress, QStringLiteral("-m"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(!registrar.messagesStartingWith(QStringLiteral("SIP/2.0 200")).isEmpty(), 20000);
    }

    void answeringSecondCallHoldsFirst()
    {
        SippProcess caller;
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QVERIFY(call(caller, 2));
        QTRY_COMPARE_WITH_TIMEOUT(incoming.size(), 2, 20000);
        const int first = incoming.at(0).first().value<SIPCallInfo>().callId;
        const int second = incoming.at(1).first().value<SIPCallInfo>().callId;
        QVERIFY(first != second);
        sip->answerCall(first);
        QTRY_COMPARE(sip->callInfo(first).state, int(SIPCallInfo::Connected));
        // The second stays offered while the first is active.
        QCOMPARE(sip->activeCall().callId, first);
        QCOMPARE(sip->callInfo(second).state, int(SIPCallInfo::Incoming));

        sip->answerCall(second);
        QCOMPARE(sip->callInfo(first).state, int(SIPCallInfo::OnHold));
        QTRY_COMPARE(sip->callInfo(second).state, int(SIPCallInfo::Connected));
        QCOMPARE(sip->activeCall().callId, second);
        // The first call's far end got a hold re-INVITE.
        QTRY_VERIFY([&] {
            for (const QString &invite : caller.messagesStartingWith(QStringLiteral("INVITE")))
                if (invite.contains(QLatin1String("a=sendonly")))
                    return true;
            return false;
        }());

        // The active call ends: the held one becomes active and stays held.
        sip->hangupCall(second);
        QTRY_COMPARE(sip->callCount(), 1);
        QCOMPARE(sip->activeCall().callId, first);
        QCOMPARE(sip->activeCall().state, int(SIPCallInfo::OnHold));
    }

    // liblinphone 5.1 ends every outgoing call still ringing when another call is answered, with
    // no setting against it: the far end gets a CANCEL and the engine reports the call ended,
    // once; the answered call connects and nothing is put on hold.
    void answeringEndsRingingOutgoingCall()
    {
        sip->stop();
        server.stop();
        QVERIFY(startAndRegister(sip, server, QStringLiteral("ringing-server.xml")));
        const QString first = server.messagesStartingWith(QStringLiteral("REGISTER")).value(0);
        ourAddress = QRegularExpression(QStringLiteral("Via: SIP/2.0/UDP ([0-9.]+:\\d+)")).match(first).captured(1);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->makeCall(QStringLiteral("2000"));
        QVERIFY(waitForCallState(states, SIPCallInfo::Early));
        const int outgoing = sip->activeCall().callId;

        SippProcess caller;
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QVERIFY(call(caller, 1));
        QVERIFY(incoming.wait(20000));
        const int offered = incoming.first().first().value<SIPCallInfo>().callId;
        states.clear();
        QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("[SIPManager] Answering call %1 ends outgoing call %2, still ringing (the SIP stack cancels it)")
                                                       .arg(offered).arg(outgoing)));
        sip->answerCall(offered);
        QTRY_COMPARE(sip->callInfo(offered).state, int(SIPCallInfo::Connected));
        QTRY_COMPARE(caller.messagesStartingWith(QStringLiteral("SIP/2.0 200")).size(), 1);
        QTRY_COMPARE(server.messagesStartingWith(QStringLiteral("CANCEL")).size(), 1);
        QTRY_COMPARE(sip->callCount(), 1);
        QTest::qWait(500);
        int endReports = 0;
        for (const auto &args : states) {
            const SIPCallInfo info = args.first().value<SIPCallInfo>();
            if (info.callId == outgoing)
                endReports += info.state == SIPCallInfo::Disconnected ? 1 : 100;
        }
        QCOMPARE(endReports, 1);
        QCOMPARE(sip->activeCall().callId, offered);
        for (const QString &invite : caller.messagesStartingWith(QStringLiteral("INVITE")))
            QVERIFY(!invite.contains(QLatin1String("a=sendonly")));
    }

    void fifthCallIsRefused()
    {
        SippProcess caller;
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QVERIFY(call(caller, 5));
        QTRY_COMPARE_WITH_TIMEOUT(caller.messagesStartingWith(QStringLiteral("SIP/2.0 486")).size() >= 1, true, 20000);
        QTest::qWait(500);
        QCOMPARE(incoming.size(), 4);
        QCOMPARE(sip->callCount(), 4);
        QSet<int> ids;
        for (const SIPCallInfo &c : sip->calls())
            ids.insert(c.callId);
        QCOMPARE(ids, (QSet<int>{0, 1, 2, 3}));
        // Our own fifth call is not placed either.
        server.messages();
        sip->makeCall(QStringLiteral("2000"));
        QTest::qWait(300);
        QVERIFY(server.messagesStartingWith(QStringLiteral("INVITE")).isEmpty());
    }

    // Only the registrar may ring the extension, and no address longer than the stack holds
    // reaches it (liblinphone 5.1 crashed on a 2,000-character caller name). A refused INVITE is
    // answered and logged, never offered, and the engine keeps taking calls.
    void requestsAreRefusedBeforeTheStack_data()
    {
        QTest::addColumn<QString>("registrar"); // the account's server as named; empty: a second sipp on 127.0.0.2 calls
        QTest::addColumn<int>("nameLength");    // characters of the caller's display name
        QTest::addColumn<int>("answer");        // what the caller gets; 180 when the call rings, 0 for nothing
        const QString address = QStringLiteral("127.0.0.1");
        QTest::newRow("stranger on another address") << QString() << 3 << 0;
        QTest::newRow("stranger, 2,000-character name") << QString() << 2000 << 0;
        QTest::newRow("registrar, 2,000-character name") << address << 2000 << 400;
        QTest::newRow("registrar, 5,000-character name") << address << 5000 << 400;
        QTest::newRow("registrar, 800-character name") << address << 800 << 180;
        QTest::newRow("registrar, plain name") << address << 3 << 180;
        QTest::newRow("registrar named localhost") << QStringLiteral("localhost") << 3 << 180;
    }
    void requestsAreRefusedBeforeTheStack()
    {
        QFETCH(QString, registrar);
        QFETCH(int, nameLength);
        const bool viaRegistrar = !registrar.isEmpty();
        QFETCH(int, answer);
        const QString name = nameLength == 3 ? QStringLiteral("Ann") : QString(nameLength, QLatin1Char('A'));
        const QStringList keys{QStringLiteral("-key"), QStringLiteral("caller_name"), name, QStringLiteral("-key"),
                               QStringLiteral("caller_user"), QStringLiteral("5551230001")};
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        SippProcess caller;
        SippProcess &ringing = viaRegistrar ? server : caller;
        // A stranger's datagrams never reach the stack: it gets no answer at all.
        if (answer == 0)
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral(
                "^\\[SIPManager\\] Dropped a datagram from 127\\.0\\.0\\.2:\\d+ unread: not from the registrar$")));
        const quint64 dropped = stack->droppedDatagrams();
        if (answer == 400)
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral(
                "^\\[SIPManager\\] Refused INVITE from 127\\.0\\.0\\.1: its From header is \\d+ bytes long \\(at most 1000 taken\\)$")));
        if (viaRegistrar) {
            // The registrar itself delivers the call, from the address and port it registered us at.
            sip->stop();
            server.stop();
            QSignalSpy registered(sip, &SIPManager::didRegister);
            QVERIFY(server.start(QStringLiteral("registrar-caller.xml"),
                                 keys + QStringList{QStringLiteral("-key"), QStringLiteral("via_transport"), QStringLiteral("UDP"),
                                                    QStringLiteral("-d"), QStringLiteral("300")}));
            QVariantMap credentials = sipCredentials(server.port());
            QVariantMap account = credentials.value(QStringLiteral("sip")).toMap();
            account.insert(QStringLiteral("dns"), registrar);
            credentials.insert(QStringLiteral("sip"), account);
            QVERIFY(sip->addAccount(credentials));
            QVERIFY(registered.wait(10000));
        } else {
            caller.setLocalAddress(QStringLiteral("127.0.0.2"));
            QVERIFY(caller.start(QStringLiteral("caller-refused.xml"), QStringList{ourAddress, QStringLiteral("-m"), QStringLiteral("1")} + keys));
        }

        if (answer == 0) {
            // The INVITE and its first repetition, both dropped unread.
            QTRY_VERIFY_WITH_TIMEOUT(stack->droppedDatagrams() - dropped >= 2, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(caller.messagesStartingWith(QStringLiteral("INVITE"), false).size() >= 2, 20000);
            QVERIFY(caller.messagesStartingWith(QStringLiteral("SIP/2.0")).isEmpty());
            QVERIFY(incoming.isEmpty());
            QCOMPARE(sip->callCount(), 0);
        } else if (answer == 180) {
            QVERIFY(incoming.wait(20000));
            QTRY_COMPARE(ringing.messagesStartingWith(QStringLiteral("SIP/2.0 180"), true).size(), 1);
            sip->hangupCall(incoming.first().first().value<SIPCallInfo>().callId);
        } else {
            const QString code = QStringLiteral("SIP/2.0 %1").arg(answer);
            QTRY_COMPARE_WITH_TIMEOUT(ringing.messagesStartingWith(code).size() >= 1, true, 30000);
            QTest::qWait(300);
            QVERIFY(incoming.isEmpty());
            QCOMPARE(sip->callCount(), 0);
            QVERIFY(ringing.messagesStartingWith(QStringLiteral("SIP/2.0 180")).isEmpty());
        }
        // Still registered and taking calls through the registrar.
        QCOMPARE(sip->registrationState(), 2);
        if (viaRegistrar)
            return;
        SippProcess throughRegistrarAddress;
        QVERIFY(call(throughRegistrarAddress, 1));
        QVERIFY(incoming.wait(20000));
    }

    // In a call the registrar relays, a new INVITE through the registrar that would replace it
    // (RFC 3891): as an attended transfer's transferee sends it, or the caller itself after its
    // network changed. One naming the call is taken by the stack, which answers it and hangs the
    // replaced call up; the others get RFC 3891's answers and the call goes on. The next call rings.
    void replacingOurCall_data()
    {
        QTest::addColumn<QByteArray>("replaces"); // %1 Call-ID, %2 our tag, %3 the far end's
        QTest::addColumn<QByteArray>("caller");
        QTest::addColumn<int>("answer");
        QTest::newRow("a transferee") << QByteArray("Replaces: %1;to-tag=%2;from-tag=%3") << QByteArray("2003") << 200;
        QTest::newRow("a transferee, parameters in any order and case") << QByteArray("Replaces: %1 ; From-Tag=%3;x-note=\"a; b\";TO-TAG = %2")
                                                                       << QByteArray("2003") << 200;
        QTest::newRow("the caller again") << QByteArray("Replaces: %1;from-tag=%3;to-tag=%2") << QByteArray("2002") << 200;
        QTest::newRow("early only, the call answered") << QByteArray("Replaces: %1;to-tag=%2;from-tag=%3;early-only") << QByteArray("2003") << 486;
        QTest::newRow("the tags the wrong way round") << QByteArray("Replaces: %1;to-tag=%3;from-tag=%2") << QByteArray("2003") << 481;
        QTest::newRow("another call") << QByteArray("Replaces: x%1;to-tag=%2;from-tag=%3") << QByteArray("2003") << 481;
        QTest::newRow("no to-tag") << QByteArray("Replaces: %1;from-tag=%3") << QByteArray("2003") << 400;
        // Only an early call of our own may be replaced (RFC 3891 3).
        QTest::newRow("a call still ringing here") << QByteArray("Replaces: %1;to-tag=%2;from-tag=%3") << QByteArray("2003") << -481;
    }
    void replacingOurCall()
    {
        QFETCH(QByteArray, replaces);
        QFETCH(QByteArray, caller);
        QFETCH(int, answer);
        // Negative: the call to replace is left ringing.
        const bool ringing = answer < 0;
        answer = std::abs(answer);
        QUdpSocket pbx;
        QVERIFY(pbx.bind(QHostAddress::LocalHost, 0));
        const QByteArray from = "127.0.0.1:" + QByteArray::number(pbx.localPort());
        QByteArrayList seen;
        QByteArray ours;
        const QByteArray firstTag = QByteArray::number(QCoreApplication::applicationPid()) + 'r' + QByteArray::number(QTest::currentDataTag()[0]);
        const int callId = relayedCall(pbx, seen, firstTag, &ours, !ringing);
        QVERIFY(callId >= 0);
        const QByteArray second = firstTag + "b";
        const QByteArray header = QString::fromLatin1(replaces).arg(QString::fromLatin1(firstTag + "@127.0.0.1"), QString::fromLatin1(ours),
                                                                  QStringLiteral("f") + QString::fromLatin1(firstTag)).toLatin1();
        QByteArray invite = request("INVITE", ourAddress.toLatin1(), from, header + "\r\nContent-Type: application/sdp\r\n", kSdp, second);
        invite.replace("<sip:2002@", "<sip:" + caller + "@");
        QVERIFY(pbx.writeDatagram(invite, QHostAddress::LocalHost, ourPort()) == invite.size());
        const QByteArray got = received(pbx, seen, "SIP/2.0 " + QByteArray::number(answer) + ' ', "Call-ID: " + second + "@127.0.0.1\r\n");
        QVERIFY2(!got.isEmpty(), qPrintable(QString::fromLatin1(seen.join("\n----\n")).right(3000)));
        const QByteArray ack = ackOf(got, ourAddress.toLatin1(), from, second);
        QVERIFY(pbx.writeDatagram(ack, QHostAddress::LocalHost, ourPort()) == ack.size());
        if (answer == 200) {
            // The replaced dialog is hung up; the new one is the call (the caller's own goes on
            // as the same call).
            QVERIFY(!received(pbx, seen, "BYE ", "Call-ID: " + firstTag + "@127.0.0.1\r\n").isEmpty());
            const bool sameCall = caller == "2002";
            QTRY_VERIFY(sip->callCount() == 1 && (sip->calls().first().callId == callId) == sameCall
                        && sip->calls().first().state == SIPCallInfo::Connected);
            QVERIFY2(sip->calls().first().remoteInfo.startsWith(QLatin1String("sip:" + caller + "@")), qPrintable(sip->calls().first().remoteInfo));
        } else {
            QTest::qWait(300);
            QCOMPARE(sip->callCount(), 1);
            QCOMPARE(sip->callInfo(callId).state, int(ringing ? SIPCallInfo::Incoming : SIPCallInfo::Connected));
            sip->hangupCall(callId);
            QVERIFY(!received(pbx, seen, ringing ? "SIP/2.0 6" : "BYE ", "Call-ID: " + firstTag + "@127.0.0.1\r\n").isEmpty());
        }
        for (const SIPCallInfo &left : sip->calls())
            sip->hangupCall(left.callId);
        QTRY_VERIFY(sip->calls().isEmpty());
        SippProcess next;
        answerOneCallAndHangUp(next);
    }

    // A datagram with a call's Call-ID passes the screen from any address (the far end may send
    // from its own), but it is the registrar's only when it comes from the registrar: a stranger
    // naming its own address in its Via, with the registrar's as `received` (which the stack
    // writes only where the Via names another host), is refused as a stranger. The registrar's
    // requests are still taken.
    void forgedRegistrarAddressIsAStrangers()
    {
        QUdpSocket pbx, stranger, strangersEcho;
        QVERIFY(pbx.bind(QHostAddress::LocalHost, 0));
        QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        // The stack answers where the Via's received and rport say: the registrar's address, at
        // the stranger's port.
        QVERIFY(strangersEcho.bind(QHostAddress::LocalHost, stranger.localPort()));
        QByteArrayList seen, echoed;
        QByteArray ours;
        const QByteArray tag = "forged" + QByteArray::number(QCoreApplication::applicationPid());
        const int callId = relayedCall(pbx, seen, tag, &ours);
        QVERIFY(callId >= 0);
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        const QByteArray strangerAt = "127.0.0.2:" + QByteArray::number(stranger.localPort());
        QByteArray forged = request("INVITE", ourAddress.toLatin1(), strangerAt, "Content-Type: application/sdp\r\n", kSdp, tag + "x");
        forged.replace(";rport", ";received=127.0.0.1;rport").replace("Call-ID: " + tag + "x@", "Call-ID: " + tag + "@").replace("<sip:2002@", "<sip:2005@");
        QTest::ignoreMessage(QtInfoMsg, "[SIPManager] Refused INVITE from 127.0.0.2: not from the registrar");
        QVERIFY(stranger.writeDatagram(forged, QHostAddress::LocalHost, ourPort()) == forged.size());
        const QByteArray got = received(strangersEcho, echoed, "SIP/2.0 ", "CSeq: 1 INVITE");
        QVERIFY2(got.startsWith("SIP/2.0 403 "), got.constData());
        QCOMPARE(incoming.size(), 0);
        QCOMPARE(sip->callCount(), 1);
        QCOMPARE(sip->callInfo(callId).state, int(SIPCallInfo::Connected));
        // The registrar's own requests: its OPTIONS, and a second call.
        QVERIFY(registrarOptionsAnswered(QHostAddress::LocalHost, ourPort()));
        // (From another caller: the stack refuses a second call from the one it is in a call with.)
        const QByteArray next = request("INVITE", ourAddress.toLatin1(), "127.0.0.1:" + QByteArray::number(pbx.localPort()),
                                        "Content-Type: application/sdp\r\n", kSdp, tag + "n").replace("<sip:2002@", "<sip:2004@");
        QVERIFY(pbx.writeDatagram(next, QHostAddress::LocalHost, ourPort()) == next.size());
        QVERIFY2(incoming.wait(10000), qPrintable(QString::fromLatin1(received(pbx, seen, "SIP/2.0", "n@127.0.0.1"))));
    }

    // In a call, a NOTIFY of the transfer event when the engine transferred nothing (RFC 6665
    // 4.1.3: 481): liblinphone took its sipfrag's 200 for a transfer of ours done and hung up. The
    // call goes on: its audio flows, and the user's hold is answered.
    void notifyOfNoTransferLeavesTheCall_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("refer") << QStringLiteral("refer");
        QTest::newRow("refer, an id") << QStringLiteral("refer;id=1");
    }
    void notifyOfNoTransferLeavesTheCall()
    {
        QFETCH(QString, event);
        QTemporaryDir dir;
        QVERIFY(startAndRegisterSpeaking(sip, server, dir));
        ourAddress = QRegularExpression(QStringLiteral("Via: SIP/2.0/UDP ([0-9.]+:\\d+)"))
                         .match(server.messagesStartingWith(QStringLiteral("REGISTER")).value(0)).captured(1);
        // An RTP port is even.
        QUdpSocket media;
        for (int attempt = 0; attempt < 50 && media.state() != QAbstractSocket::BoundState; ++attempt)
            (void)media.bind(QHostAddress::LocalHost, quint16(SippProcess::freeUdpPort() & ~1));
        QVERIFY(media.state() == QAbstractSocket::BoundState);
        SippProcess caller;
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QVERIFY(caller.start(QStringLiteral("caller-notify-unsubscribed.xml"),
                             {ourAddress, QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-key"), QStringLiteral("event"), event,
                              QStringLiteral("-key"), QStringLiteral("audio_port"), QString::number(media.localPort())}));
        QVERIFY2(incoming.wait(20000), qPrintable(caller.output().left(3000)));
        const int callId = incoming.first().first().value<SIPCallInfo>().callId;
        sip->answerCall(callId);
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        QVERIFY2(QTest::qWaitFor([&] { return caller.messagesStartingWith(QStringLiteral("SIP/2.0 481")).size() == 1; }, 10000),
                 qPrintable(caller.messages().join(QStringLiteral("\n----\n")).right(3000)));
        // Audio after the report.
        while (media.hasPendingDatagrams())
            media.receiveDatagram();
        QVERIFY(QTest::qWaitFor([&] { return media.hasPendingDatagrams(); }, 5000));
        QCOMPARE(sip->callInfo(callId).state, int(SIPCallInfo::Connected));
        sip->holdCall(callId);
        QVERIFY(waitForCallState(states, SIPCallInfo::OnHold));
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(!caller.isRunning(), 20000);
        QVERIFY2(caller.exitCode() == 0, qPrintable(caller.output().left(1500)));
        QVERIFY(caller.messagesStartingWith(QStringLiteral("BYE")).isEmpty());
        QTRY_VERIFY(sip->calls().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_SipIncoming)
#include "tst_sipincoming.moc"
