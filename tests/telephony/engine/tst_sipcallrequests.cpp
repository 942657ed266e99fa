#include "IncomingCallFixture.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <cstdlib>

// Requests in a call of ours that name what the engine does not hold, or come from elsewhere than
// they say: a call to replace (RFC 3891), a transfer's report (RFC 6665), the registrar's address.
class tst_SipCallRequests : public IncomingCallFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { start(); }
    void init() { registerEngine(); }
    void cleanup() { stopEngine(); }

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
        QVERIFY(restartSpeaking(sip, server, dir));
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

QTEST_GUILESS_MAIN(tst_SipCallRequests)
#include "tst_sipcallrequests.moc"
