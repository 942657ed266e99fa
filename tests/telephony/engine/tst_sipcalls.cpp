#include "BaresipPeer.h"
#include "KTPaths.h"
#include "KTTestSounds.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

namespace {
int lastState(const QSignalSpy &spy)
{
    return spy.isEmpty() ? -1 : spy.last().first().value<SIPCallInfo>().state;
}

// The SDP direction of the last INVITE (initial or re-INVITE) the peer received.
QString lastInviteDirection(const SippProcess &peer)
{
    const QStringList invites = peer.messagesStartingWith(QStringLiteral("INVITE"));
    if (invites.isEmpty())
        return {};
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("a=(sendrecv|sendonly|recvonly|inactive)")).match(invites.last());
    return m.hasMatch() ? m.captured(1) : QStringLiteral("sendrecv");
}

// The CSeq numbers of the requests of a method the peer received; a retransmission counts once.
QSet<int> cseqsOf(const SippProcess &peer, const QString &method)
{
    QSet<int> out;
    const QRegularExpression cseq(QStringLiteral("\\nCSeq:\\s*(\\d+)\\s+%1").arg(method),
                                  QRegularExpression::CaseInsensitiveOption);
    for (const QString &m : peer.messagesStartingWith(method))
        if (const QRegularExpressionMatch found = cseq.match(m); found.hasMatch())
            out.insert(found.captured(1).toInt());
    return out;
}

// True once the peer has received `invites` INVITEs (initial and re-INVITEs) and the ACK of each:
// no offer/answer exchange is under way.
bool settledAfter(const SippProcess &peer, int invites)
{
    const QSet<int> sent = cseqsOf(peer, QStringLiteral("INVITE"));
    return sent.size() == invites && cseqsOf(peer, QStringLiteral("ACK")).contains(sent);
}

// server.xml with parts replaced, written into `dir`; empty when it could not be written.
QString serverScenarioWith(const QTemporaryDir &dir, const QList<QPair<QByteArray, QByteArray>> &replacements)
{
    return sippScenarioWith(dir, QStringLiteral("server.xml"), replacements);
}

// A STUN binding request (RFC 5389): message type 0x0001 and the magic cookie.
bool isStunBindingRequest(const QByteArray &datagram)
{
    return datagram.size() >= 20 && qFromBigEndian<quint16>(datagram.constData()) == 0x0001
           && qFromBigEndian<quint32>(datagram.constData() + 4) == 0x2112A442u;
}
} // namespace

class tst_SipCalls : public QObject
{
    Q_OBJECT
    SIPManager *sip = nullptr;
    SippProcess server;

private Q_SLOTS:
    void initTestCase()
    {
        sip = headlessEngine();
    }
    void init()
    {
        QVERIFY(startAndRegister(sip, server));
    }
    void cleanup()
    {
        sip->stop();
        server.stop();
    }

    void outgoingCallRingsConnectsAndEnds()
    {
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QSignalSpy media(sip, &SIPManager::mediaActive);
        QSignalSpy updated(sip, &SIPManager::callsUpdated);
        sip->makeCall(QStringLiteral("2000"));
        // The call is known at once, in state Calling, and has the user's attention.
        QCOMPARE(sip->callCount(), 1);
        const SIPCallInfo placed = sip->activeCall();
        QCOMPARE(placed.state, int(SIPCallInfo::Calling));
        QCOMPARE(placed.remoteInfo, QStringLiteral("2000"));
        QVERIFY(placed.callId >= 0 && placed.callId <= 3);
        QVERIFY(!updated.isEmpty());

        QVERIFY(waitForCallState(states, SIPCallInfo::Early));
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        QVERIFY(media.wait(20000) || !media.isEmpty());
        QCOMPARE(media.last().first().value<SIPCallInfo>().callId, placed.callId);

        const QString invite = server.messagesStartingWith(QStringLiteral("INVITE")).value(0);
        QVERIFY2(invite.startsWith(QStringLiteral("INVITE sip:2000@127.0.0.1:%1;transport=udp").arg(server.port())), qPrintable(invite));
        // SRTP is offered as a potential configuration; the peer's plain RTP answer still gives a
        // working call.
        QVERIFY2(invite.contains(QRegularExpression(QStringLiteral("m=audio \\d+ RTP/AVP "))), qPrintable(invite));
        QVERIFY2(invite.contains(QLatin1String("a=tcap:1 RTP/SAVP")), qPrintable(invite));
        QVERIFY2(invite.contains(QRegularExpression(QStringLiteral("a=acap:\\d+ crypto:"))), qPrintable(invite));
        QVERIFY(!invite.contains(QLatin1String("m=video")));

        sip->hangupCall(placed.callId);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QCOMPARE(sip->callCount(), 0);
        QCOMPARE(sip->activeCall().callId, -1);
        QTRY_COMPARE(server.messagesStartingWith(QStringLiteral("BYE")).size(), 1);
    }

    void holdSendsSendonlyAndResumeSendrecv()
    {
        const int id = placeConnectedCall(sip, QStringLiteral("2000"));
        QVERIFY(id >= 0);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->holdCall(id);
        QCOMPARE(lastState(states), int(SIPCallInfo::OnHold));
        QVERIFY(sip->callInfo(id).isOnHold);
        // The hold is answered and acknowledged: the stack has reported it.
        QTRY_VERIFY_WITH_TIMEOUT(settledAfter(server, 2), 20000);
        QCOMPARE(lastInviteDirection(server), QStringLiteral("sendonly"));
        // Later reports of the held call keep it in OnHold.
        QTest::qWait(300);
        QCOMPARE(sip->callInfo(id).state, int(SIPCallInfo::OnHold));

        sip->holdCall(id); // already held: nothing
        QTest::qWait(200);
        QCOMPARE(server.messagesStartingWith(QStringLiteral("INVITE")).size(), 2);

        sip->resumeCall(id);
        QCOMPARE(sip->callInfo(id).state, int(SIPCallInfo::Connected));
        // Exactly three offers, all answered: the second hold sent none, not even late.
        QTRY_VERIFY_WITH_TIMEOUT(settledAfter(server, 3), 20000);
        QCOMPARE(lastInviteDirection(server), QStringLiteral("sendrecv"));
        QVERIFY(!sip->callInfo(id).isOnHold);
    }

    // The stack reports several states for one step of a call; each change reaches listeners once.
    void eachChangeIsReportedOnce()
    {
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QSignalSpy updated(sip, &SIPManager::callsUpdated);
        sip->makeCall(QStringLiteral("2000"));
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        const int id = sip->activeCall().callId;
        // Each step answered and acknowledged before the next, then a moment for the stack's
        // repeated reports of it.
        QTRY_VERIFY_WITH_TIMEOUT(settledAfter(server, 1), 20000);
        QTest::qWait(800);
        sip->holdCall(id);
        QTRY_VERIFY_WITH_TIMEOUT(settledAfter(server, 2), 20000);
        QTest::qWait(800);
        sip->resumeCall(id);
        QTRY_VERIFY_WITH_TIMEOUT(settledAfter(server, 3), 20000);
        QTest::qWait(800);
        sip->hangupCall(id);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QTest::qWait(500);
        QList<int> seen;
        for (const auto &args : states) {
            const SIPCallInfo info = args.first().value<SIPCallInfo>();
            QCOMPARE(info.callId, id);
            seen.append(info.state);
        }
        QCOMPARE(seen, (QList<int>{SIPCallInfo::Calling, SIPCallInfo::Early, SIPCallInfo::Connected, SIPCallInfo::OnHold,
                                   SIPCallInfo::Connected, SIPCallInfo::Disconnected}));
        // The placement itself, then one list per change.
        QCOMPARE(updated.size(), 1 + seen.size());
    }

    // Hold and resume pressed faster than the far end answers: the last request wins.
    void quickHoldAndResumeEndInTheLastRequest()
    {
        const int id = placeConnectedCall(sip, QStringLiteral("2000"));
        QVERIFY(id >= 0);
        // Pressed before the hold went out: the resume waits for it, then goes out.
        sip->holdCall(id);
        sip->resumeCall(id);
        QCOMPARE(sip->callInfo(id).state, int(SIPCallInfo::Connected));
        QTRY_VERIFY_WITH_TIMEOUT(settledAfter(server, 3), 15000);
        QCOMPARE(lastInviteDirection(server), QStringLiteral("sendrecv"));
        QTRY_COMPARE_WITH_TIMEOUT(sip->callInfo(id).state, int(SIPCallInfo::Connected), 20000);

        // Hold, resume, hold before the first hold is answered: one hold goes out, nothing more.
        sip->holdCall(id);
        sip->resumeCall(id);
        sip->holdCall(id);
        QCOMPARE(sip->callInfo(id).state, int(SIPCallInfo::OnHold));
        QTRY_VERIFY_WITH_TIMEOUT(settledAfter(server, 4), 15000);
        QCOMPARE(lastInviteDirection(server), QStringLiteral("sendonly"));
        QCOMPARE(sip->callInfo(id).state, int(SIPCallInfo::OnHold));

        // Resume, then hold while the resume is out: the hold follows it.
        sip->resumeCall(id);
        sip->holdCall(id);
        QCOMPARE(sip->callInfo(id).state, int(SIPCallInfo::OnHold));
        QTRY_VERIFY_WITH_TIMEOUT(settledAfter(server, 6), 15000);
        QCOMPARE(lastInviteDirection(server), QStringLiteral("sendonly"));
        QCOMPARE(sip->callInfo(id).state, int(SIPCallInfo::OnHold));
        QTest::qWait(500); // and nothing goes out after it
        QVERIFY(settledAfter(server, 6));
        QCOMPARE(sip->callInfo(id).state, int(SIPCallInfo::OnHold));
    }

    // The transferee's reports on our REFER are taken, by their id parameter too (RFC 3515: the
    // REFER's CSeq number); one naming another REFER is of no subscription of ours (481), and the
    // call goes on.
    void blindTransferSendsReferAndEndsCall_data()
    {
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<int>("answer");
        QTest::newRow("no id") << QByteArray("refer") << 200;
        QTest::newRow("the REFER's id") << QByteArray("refer;id=[$refercseq]") << 200;
        QTest::newRow("another REFER's id") << QByteArray("refer;id=999") << 481;
    }
    void blindTransferSendsReferAndEndsCall()
    {
        QFETCH(QByteArray, event);
        QFETCH(int, answer);
        QTemporaryDir dir;
        // (sipp refuses a variable it never reads.)
        const QByteArray cseq = event.contains("refercseq") ? "\n      <ereg regexp=\"[0-9]+\" search_in=\"hdr\" header=\"CSeq:\" assign_to=\"refercseq\" />" : "";
        const QString path = serverScenarioWith(
            dir, {{"assign_to=\"contacturi\" />", "assign_to=\"contacturi\" />" + cseq},
                  {"      Event: refer\n", "      Event: " + event + "\n"},
                  {"  </send>\n  <recv response=\"200\" />\n  <nop next=\"incall\" />", "  </send>\n  <recv response=\"" + QByteArray::number(answer) + "\" />\n  <nop next=\"incall\" />"}});
        QVERIFY(!path.isEmpty());
        sip->stop();
        server.stop();
        QVERIFY(startAndRegister(sip, server, path));
        const int id = placeConnectedCall(sip, QStringLiteral("2000"));
        QVERIFY(id >= 0);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QVERIFY(sip->transferCall(id, QStringLiteral("3000")));
        QTRY_COMPARE_WITH_TIMEOUT(server.messagesStartingWith(QStringLiteral("REFER")).size(), 1, 20000);
        const QString refer = server.messagesStartingWith(QStringLiteral("REFER")).first();
        // The target as the transferee would dial it in our domain: not our server's port or transport.
        static const QRegularExpression referTo(QStringLiteral("^Refer-To:\\s*<?sip:3000@127\\.0\\.0\\.1>?\\s*$"),
                                                QRegularExpression::MultilineOption);
        QVERIFY2(refer.contains(referTo), qPrintable(refer));
        QTRY_VERIFY(server.messagesStartingWith(QStringLiteral("SIP/2.0 %1 ").arg(answer)).join(QString()).contains(QLatin1String("CSeq: 1 NOTIFY")));
        if (answer != 200) {
            QTest::qWait(500);
            QCOMPARE(sip->callInfo(id).state, int(SIPCallInfo::Connected));
            return;
        }
        if (!waitForCallState(states, SIPCallInfo::Disconnected))
            qWarning().noquote() << server.messages().join(QStringLiteral("\n=====\n"));
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected, 100));
        QCOMPARE(sip->callCount(), 0);
    }

    // A peer whose SDP offers no ICE gets media and RTCP, and no STUN binding requests (which it
    // would count as errors): neither at the call's start nor while no audio goes out.
    // A far end that answers as the focus of a conference it runs (RFC 4579: "isfocus" on its
    // Contact, as conference servers answer) is called as any far end: the call connects (on a
    // machine without sound cards, as here) and ends with our BYE, and the next call connects
    // too. liblinphone built a conference of its own around such a call and crashed handing its
    // sound the card it did not find.
    void calleeAsConferenceFocus_data()
    {
        QTest::addColumn<QByteArray>("contact");
        QTest::newRow("isfocus") << QByteArray(">;isfocus");
        QTest::newRow("isfocus with a conference id") << QByteArray(";conf-id=7>;isfocus;expires=60");
    }
    void calleeAsConferenceFocus()
    {
        QFETCH(QByteArray, contact);
        QTemporaryDir dir;
        const QString path = serverScenarioWith(dir, {{"Contact: <sip:peer@[local_ip]:[local_port];transport=[transport]>",
                                                       "Contact: <sip:peer@[local_ip]:[local_port];transport=[transport]" + contact}});
        QVERIFY(!path.isEmpty());
        sip->stop();
        server.stop();
        QVERIFY(startAndRegister(sip, server, path));
        for (int call = 1; call <= 2; ++call) {
            QSignalSpy states(sip, &SIPManager::callStateChanged);
            const int id = placeConnectedCall(sip, QStringLiteral("2000"));
            QVERIFY(id >= 0);
            sip->hangupCall(id);
            QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
            QTRY_COMPARE(server.messagesStartingWith(QStringLiteral("BYE")).size(), call);
        }
    }

    // A far end that asks for its ringing to be acknowledged (RFC 3262) without the number to
    // acknowledge it by: the stack read an RSeq without a value as a number and ended the program.
    // Such ringing is taken as ringing that asks for nothing (no PRACK), as one without an RSeq
    // is, and the call connects and ends.
    void reliableRingingWithoutItsNumber_data()
    {
        QTest::addColumn<QByteArray>("rseq");
        QTest::newRow("RSeq without a value") << QByteArray("      RSeq:\n");
        QTest::newRow("RSeq of spaces") << QByteArray("      RSeq:   \n");
        QTest::newRow("no RSeq") << QByteArray();
    }
    void reliableRingingWithoutItsNumber()
    {
        QFETCH(QByteArray, rseq);
        const QByteArray ringingEnd = "      Content-Length: 0\n\n    ]]>\n  </send>\n  <pause milliseconds=\"100\" />";
        QTemporaryDir dir;
        const QString path = serverScenarioWith(dir, {{ringingEnd, "      Require: 100rel\n" + rseq + ringingEnd}});
        QVERIFY(!path.isEmpty());
        sip->stop();
        server.stop();
        QVERIFY(startAndRegister(sip, server, path));
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        const int id = placeConnectedCall(sip, QStringLiteral("2000"));
        QVERIFY(id >= 0);
        QVERIFY(server.messages().join(QStringLiteral("\n")).contains(QLatin1String("Require: 100rel")));
        QVERIFY(server.messagesStartingWith(QStringLiteral("PRACK")).isEmpty());
        sip->hangupCall(id);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QTRY_COMPARE(server.messagesStartingWith(QStringLiteral("BYE")).size(), 1);
    }

    // The user hangs up a call still ringing, and the far end redirects it before it answers the
    // CANCEL (the answers crossed): liblinphone followed the redirect reading the CANCEL's answer,
    // which had not come, and ended the program. The call ends, as the CANCEL asked; nothing is
    // dialled at the redirect's Contact, and the engine goes on (the registrar's OPTIONS answered).
    void redirectOfACancelledCall_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("302") << QStringLiteral("302");
        QTest::newRow("301") << QStringLiteral("301");
    }
    void redirectOfACancelledCall()
    {
        QFETCH(QString, code);
        sip->stop();
        server.stop();
        QTemporaryDir dir;
        const QString path = sippScenarioWith(dir, QStringLiteral("redirect-after-cancel.xml"), {{"[code]", code.toLatin1()}});
        QVERIFY(!path.isEmpty());
        QVERIFY(startAndRegister(sip, server, path));
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->makeCall(QStringLiteral("2000"));
        QVERIFY(waitForCallState(states, SIPCallInfo::Early));
        sip->hangupCall(sip->activeCall().callId);
        // The redirect was acknowledged (by the stack's transaction, as any refusal is).
        QTRY_VERIFY2_WITH_TIMEOUT(server.messagesStartingWith(QStringLiteral("ACK")).size() == 1, qPrintable(server.messages().join(u'\n').right(3000)), 10000);
        QTRY_COMPARE(sip->callCount(), 0);
        QHostAddress host;
        quint16 port = 0;
        QVERIFY(engineAddress(server, &host, &port));
        QVERIFY(registrarOptionsAnswered(host, port));
        QCOMPARE(server.messagesStartingWith(QStringLiteral("INVITE")).size(), 1);
    }

    void noStunToAPeerWithoutIce()
    {
        // The peer's media lands on two sockets of ours.
        QUdpSocket rtp, rtcp;
        quint16 port = 0;
        for (int attempt = 0; attempt < 50 && !port; ++attempt) {
            rtp.close();
            rtcp.close();
            const quint16 even = quint16(SippProcess::freeUdpPort() & ~1);
            if (rtp.bind(QHostAddress::LocalHost, even) && rtcp.bind(QHostAddress::LocalHost, quint16(even + 1)))
                port = even;
        }
        QVERIFY(port);
        QTemporaryDir dir;
        const QString path = serverScenarioWith(dir, {{"m=audio [media_port]", "m=audio " + QByteArray::number(port)}});
        QVERIFY(!path.isEmpty());
        // Audio goes out, so the RTP session runs as in a real call and reports over RTCP.
        const QString microphone = dir.filePath(QStringLiteral("microphone.wav"));
        QVERIFY(KTTestSounds::write(microphone, KTTestSounds::toneWav(1000, 20000, 0, 0.1)));
        sip->stop();
        server.stop();
        SIPLinphoneBackend::setUseSoundFiles(true, microphone);
        const bool registered = startAndRegister(sip, server, path);
        SIPLinphoneBackend::setUseSoundFiles(true);
        QVERIFY(registered);

        int stun = 0, other = 0;
        auto drain = [&](QUdpSocket &socket) {
            while (socket.hasPendingDatagrams()) {
                QByteArray datagram(int(socket.pendingDatagramSize()), '\0');
                socket.readDatagram(datagram.data(), datagram.size());
                (isStunBindingRequest(datagram) ? stun : other) += 1;
            }
        };
        const int id = placeConnectedCall(sip, QStringLiteral("2000"));
        QVERIFY(id >= 0);
        // Audio arrives, and the first RTCP report (the requests would come every half second
        // until then).
        QVERIFY2(QTest::qWaitFor(
            [&] {
                drain(rtp);
                const int before = other;
                drain(rtcp);
                return other > before;
            },
            15000),
                 qPrintable(QStringLiteral("%1 STUN, %2 other").arg(stun).arg(other)));
        QCOMPARE(stun, 0);
    }

    // The transferee's report may overtake its 202 (through a proxy it often does): the NOTIFY is
    // taken while our REFER is still unanswered, and the transfer completes.
    void transferReportBeforeTheReferIsAnswered()
    {
        // The peer reports first, then accepts; the 202 still answers the REFER (its headers
        // are those of the last message received, the REFER).
        const QByteArray accepted = "      SIP/2.0 202 Accepted\n      [last_Via:]\n      [last_From:]\n      [last_To:]\n"
                                    "      [last_Call-ID:]\n      [last_CSeq:]\n"
                                    "      Contact: <sip:peer@[local_ip]:[local_port];transport=[transport]>\n"
                                    "      Content-Length: 0\n";
        QTemporaryDir dir;
        const QString path = serverScenarioWith(
            dir, {{"  <label id=\"refer\" />\n  <send>\n    <![CDATA[\n\n" + accepted + "\n    ]]>\n  </send>\n", "  <label id=\"refer\" />\n"},
                  {"      SIP/2.0 200 OK\n    ]]>\n  </send>\n  <recv response=\"200\" />",
                   "      SIP/2.0 200 OK\n    ]]>\n  </send>\n  <send>\n    <![CDATA[\n\n" + accepted
                       + "\n    ]]>\n  </send>\n  <recv response=\"200\" />"}});
        QVERIFY(!path.isEmpty());
        sip->stop();
        server.stop();
        QVERIFY(startAndRegister(sip, server, path));
        const int id = placeConnectedCall(sip, QStringLiteral("2000"));
        QVERIFY(id >= 0);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QVERIFY(sip->transferCall(id, QStringLiteral("3000")));
        // Our answer to the report.
        static const QRegularExpression toNotify(QStringLiteral("CSeq:\\s*1 NOTIFY"));
        QString answer;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QString &m : server.messagesStartingWith(QStringLiteral("SIP/2.0 ")))
                    if (m.contains(toNotify))
                        answer = m;
                return !answer.isEmpty();
            },
            5000));
        QVERIFY2(answer.startsWith(QLatin1String("SIP/2.0 200 ")), qPrintable(answer));
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
    }

    void refusedTargetsPlaceNothing_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("header smuggled") << "sip:2000@127.0.0.1?Subject=x";
        QTest::newRow("parameter smuggled") << "sip:2000@127.0.0.1;maddr=10.0.0.1";
        QTest::newRow("letters in number") << "20a0";
        QTest::newRow("capital scheme is a number") << "SIP:2000@127.0.0.1";
        QTest::newRow("line break") << "2000\r\nX: y";
    }
    void refusedTargetsPlaceNothing()
    {
        QFETCH(QString, target);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->makeCall(target);
        QCOMPARE(sip->callCount(), 0);
        QVERIFY(states.wait(20000));
        const SIPCallInfo failed = states.first().first().value<SIPCallInfo>();
        QCOMPARE(failed.callId, -1);
        QCOMPARE(failed.state, int(SIPCallInfo::Disconnected));
        QCOMPARE(failed.remoteInfo, target);
        QTest::qWait(200);
        QVERIFY(server.messagesStartingWith(QStringLiteral("INVITE")).isEmpty());
    }

    void muteIsReportedWhenItTakesEffect()
    {
        const int id = placeConnectedCall(sip, QStringLiteral("2000"));
        QVERIFY(id >= 0);
        QSignalSpy updated(sip, &SIPManager::callsUpdated);
        sip->toggleMute(id);
        QVERIFY(sip->callInfo(id).isMuted);
        QCOMPARE(updated.size(), 1);
        QVERIFY(updated.first().first().value<QList<SIPCallInfo>>().first().isMuted);
        sip->holdCall(id);
        sip->resumeCall(id);
        QVERIFY(sip->callInfo(id).isMuted);
        sip->setMuted(id, false);
        QVERIFY(!sip->callInfo(id).isMuted);
    }

    // The stack keeps nothing of its own outside the engine's private folder, and no ZRTP cache.
    void stackFilesStayInTheirFolder()
    {
        const int id = placeConnectedCall(sip, QStringLiteral("2000"));
        QVERIFY(id >= 0);
        QTest::qWait(500);
        sip->hangupCall(id);
        QTRY_COMPARE(sip->callCount(), 0);
        sip->stop();
        const QString data = KTPaths::dataDirectory();
        QStringList stray;
        QDirIterator it(data, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(data).relativeFilePath(path);
            if (relative.contains(QLatin1String("zrtp"), Qt::CaseInsensitive)
                || (relative != QLatin1String("sip") && !relative.startsWith(QLatin1String("sip/"))
                    && relative.startsWith(QLatin1String("sip"))))
                stray.append(relative);
        }
        QVERIFY2(stray.isEmpty(), qPrintable(stray.join(u' ')));
        const QFileInfo folder(data + QStringLiteral("/sip"));
        QVERIFY(folder.isDir());
        QCOMPARE(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                         | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
    }

    // The callee's challenge, as a PBX relays it, decides how the call ends. One the engine cannot
    // answer (no realm, not Digest, none at all) ends the call, unsigned: the stack repeats the
    // INVITE as after a challenge it answered and gives up when refused again. The engine lives
    // on: its registrar is answered and its next call connects. Where one of the challenges is a
    // Digest it can answer, the call is signed and connects. A 422 instead of a challenge ends the
    // call as refused, the same way.
    void calleeChallenge_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QStringList>("challenge");
        QTest::addColumn<bool>("connects");
        for (const SipChallengeCase &c : unanswerableChallenges())
            QTest::newRow(c.name) << challengeStatus(c.proxy) << c.lines << false;
        const QByteArray u = challengeStatus(false);
        const QByteArray p = challengeStatus(true);
        const QString digest = answerableDigest();
        QTest::newRow("digest md5") << u << QStringList{digest} << true;
        QTest::newRow("proxy digest") << p << QStringList{"Proxy-Authenticate: Digest realm=\"keltrano.test\", nonce=\"n1\""} << true;
        QTest::newRow("bearer, then digest") << u << QStringList{"WWW-Authenticate: Bearer", digest} << true;
        QTest::newRow("digest without a realm, then digest") << u << QStringList{"WWW-Authenticate: Digest nonce=\"x\"", digest} << true;
        // The engine copies a challenge it cannot answer to show liblinphone without it; belle-sip
        // aborted the program copying a message that writes one header name in two spellings
        // (legal: names are case-insensitive).
        QTest::newRow("proxy digest without a realm, a name in two spellings")
            << p << QStringList{"Proxy-Authenticate: Digest nonce=\"x\"", "Timestamp: 65151.575", "timeSTAMP: 66781.687"} << false;
        // A 422 answers a session timer the engine never asks for (RFC 4028): the call has failed.
        // liblinphone asked again, with a timer, at every 422, and read the Min-SE of one without it.
        const QByteArray tooSmall = "422 Session Interval Too Small";
        QTest::newRow("session interval too small, with Min-SE") << tooSmall << QStringList{"Min-SE: 1800"} << false;
        QTest::newRow("session interval too small, without Min-SE") << tooSmall << QStringList() << false;
    }
    void calleeChallenge()
    {
        QFETCH(QByteArray, status);
        QFETCH(QStringList, challenge);
        QFETCH(bool, connects);
        sip->stop();
        server.stop();
        QTemporaryDir dir;
        const QString scenario = sippScenarioWith(dir, QStringLiteral("callee-challenge.xml"),
                                                  {{"SIP/2.0 401 Unauthorized", "SIP/2.0 " + status}});
        QVERIFY(!scenario.isEmpty());
        const QString lines = challenge.isEmpty() ? QStringLiteral("Server: test") : challenge.join(QStringLiteral("\r\n"));
        QVERIFY(server.start(scenario, {QStringLiteral("-key"), QStringLiteral("challenge"), lines}));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QVERIFY(sip->addAccount(sipCredentials(server.port())));
        QVERIFY(registered.wait(10000));

        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->makeCall(QStringLiteral("2000"));
        const int id = sip->activeCall().callId;
        QVERIFY(id >= 0);
        const QRegularExpression signature(QStringLiteral("(?i)\\n(proxy-)?authorization:\\s*digest [^\\n]*realm=\"keltrano.test\""));
        if (connects) {
            QVERIFY(waitForCallState(states, SIPCallInfo::Connected, 15000));
            const QStringList invites = server.messagesStartingWith(QStringLiteral("INVITE"));
            QVERIFY(invites.size() >= 2);
            QVERIFY2(invites.last().contains(signature), qPrintable(invites.last()));
            sip->hangupCall(id);
            QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
            QTRY_COMPARE(server.messagesStartingWith(QStringLiteral("BYE")).size(), 1);
            return;
        }
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected, 15000));
        QVERIFY(!waitForCallState(states, SIPCallInfo::Connected, 0));
        QCOMPARE(sip->callCount(), 0);
        // Every INVITE was refused and acknowledged, and none was signed for the challenge.
        QTRY_COMPARE_WITH_TIMEOUT(server.messagesStartingWith(QStringLiteral("ACK")).size(),
                                  server.messagesStartingWith(QStringLiteral("INVITE")).size(), 10000);
        const QStringList invites = server.messagesStartingWith(QStringLiteral("INVITE"));
        QVERIFY(!invites.isEmpty() && invites.size() <= 3);
        for (const QString &invite : invites)
            QVERIFY2(!invite.contains(QRegularExpression(QStringLiteral("(?i)\\n(proxy-)?authorization:"))), qPrintable(invite));

        // The engine lives: its registrar is answered, and a next call connects.
        QHostAddress host;
        quint16 port = 0;
        QVERIFY(engineAddress(server, &host, &port));
        QVERIFY(registrarOptionsAnswered(host, port));
        server.stop();
        QVERIFY(nextCallConnects(sip, server.port(), QStringLiteral("2001")));
    }

    // The callee rings, then the proxy challenges the INVITE with the callee's own tag; the
    // signed INVITE is answered with that tag. The call connects, and a request of its dialog
    // (the callee's BYE) is answered and ends it: belle-sip kept the ringing dialog after the
    // challenge and made a second one of the same tags for the answer, then aborted the program on
    // the next request that matched both.
    void challengeAfterRingingWithTheSameTag()
    {
        sip->stop();
        server.stop();
        QVERIFY(server.start(QStringLiteral("callee-early-challenge.xml")));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QVERIFY(sip->addAccount(sipCredentials(server.port())));
        QVERIFY(registered.wait(10000));

        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->makeCall(QStringLiteral("2000"));
        QVERIFY(sip->activeCall().callId >= 0);
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected, 15000));
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected, 15000));
        QCOMPARE(sip->callCount(), 0);
        const auto byeAnswered = [&] {
            for (const QString &answer : server.messagesStartingWith(QStringLiteral("SIP/2.0 200")))
                if (answer.contains(QRegularExpression(QStringLiteral("\\nCSeq:\\s*1 BYE"))))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(byeAnswered(), 10000);
        const QStringList invites = server.messagesStartingWith(QStringLiteral("INVITE"));
        QCOMPARE(invites.size(), 2);
        QVERIFY2(invites.last().contains(QRegularExpression(QStringLiteral("(?i)\\nproxy-authorization:\\s*digest "))), qPrintable(invites.last()));
        QHostAddress host;
        quint16 port = 0;
        QVERIFY(engineAddress(server, &host, &port));
        QVERIFY(registrarOptionsAnswered(host, port));
    }

    // The same through the PBX (Kamailio), as anyone the user calls can answer: a colleague's
    // phone registered there answers our INVITE with its challenge, and the proxy relays it. The
    // call ends unsigned; the proxy's own challenge is answered, and the next call to the same
    // colleague, answering now, connects.
    void calleeChallengeThroughTheProxy_data()
    {
        QTest::addColumn<QString>("challenge");
        QTest::newRow("digest without a realm") << QStringLiteral("WWW-Authenticate: Digest nonce=\"x\"");
        QTest::newRow("basic") << QStringLiteral("WWW-Authenticate: Basic realm=\"x\"");
        QTest::newRow("bearer") << QStringLiteral("WWW-Authenticate: Bearer");
        // The engine holds credentials for its PBX's realm only (the one its registration signed
        // for): it has none to give, and the call must not wait for them for ever.
        QTest::newRow("digest in the callee's own realm") << QStringLiteral("WWW-Authenticate: Digest realm=\"keltrano.test\", nonce=\"n1\"");
    }
    void calleeChallengeThroughTheProxy()
    {
        QFETCH(QString, challenge);
        sip->stop();
        server.stop();
        KamailioServer pbx;
        QString error;
        QVERIFY2(pbx.start({{QStringLiteral("1001"), QStringLiteral("secret"), {}}, {QStringLiteral("2002"), QStringLiteral("callee"), {}}}, &error),
                 qPrintable(error));
        SippProcess colleague;
        QVERIFY(colleague.start(QStringLiteral("subscriber-register.xml"),
                                {QStringLiteral("127.0.0.1:%1").arg(pbx.udpPort()), QStringLiteral("-m"), QStringLiteral("1")}));
        QVERIFY(colleague.waitForFinished(15000));
        QCOMPARE(colleague.exitCode(), 0);
        const quint16 colleaguePort = colleague.port();
        SippProcess callee;
        callee.setPort(colleaguePort);
        QVERIFY(callee.start(QStringLiteral("callee-challenge.xml"), {QStringLiteral("-key"), QStringLiteral("challenge"), challenge}));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QVERIFY(sip->addAccount(sipCredentials(pbx.udpPort())));
        QVERIFY2(registered.wait(10000), qPrintable(pbx.log().right(2000)));

        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->makeCall(QStringLiteral("2002"));
        QVERIFY(sip->activeCall().callId >= 0);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected, 15000));
        QVERIFY(!waitForCallState(states, SIPCallInfo::Connected, 0));
        const QStringList invites = callee.messagesStartingWith(QStringLiteral("INVITE"));
        QVERIFY(!invites.isEmpty() && invites.size() <= 3);
        for (const QString &invite : invites)
            QVERIFY2(!invite.contains(QRegularExpression(QStringLiteral("(?i)\\nauthorization:"))), qPrintable(invite));
        QCOMPARE(sip->registrationState(), 2);

        callee.stop();
        QVERIFY(nextCallConnects(sip, colleaguePort, QStringLiteral("2002")));
    }

    // A 200 to our INVITE whose SDP the engine cannot take (no stream, the audio refused, the audio
    // moved from where we offered it) is acknowledged, then hung up with one BYE (RFC 3261
    // 13.2.2.4: the ACK first), and the call ends for the user.
    void refusedAnswerIsAcknowledgedBeforeItsBye_data()
    {
        QTest::addColumn<QByteArray>("media");
        const QByteArray attributes = "      a=rtpmap:0 PCMU/8000\n      a=rtpmap:101 telephone-event/8000\n      a=fmtp:101 0-15\n";
        QTest::newRow("no m-line") << QByteArray();
        QTest::newRow("audio refused") << "      m=audio 0 RTP/AVP 0 101\n" + attributes;
        QTest::newRow("audio moved") << "      m=video 0 RTP/AVP 31\n      m=audio [media_port] RTP/AVP 0 101\n" + attributes;
    }
    void refusedAnswerIsAcknowledgedBeforeItsBye()
    {
        QFETCH(QByteArray, media);
        QTemporaryDir dir;
        const QByteArray session = "      o=peer 1 1 IN IP[local_ip_type] [local_ip]\n      s=-\n      c=IN IP[media_ip_type] [media_ip]\n"
                                   "      t=0 0\n";
        const QString path = serverScenarioWith(
            dir, {{session + "      m=audio [media_port] RTP/AVP 0 101\n      a=rtpmap:0 PCMU/8000\n"
                             "      a=rtpmap:101 telephone-event/8000\n      a=fmtp:101 0-15\n",
                   session + media}});
        QVERIFY(!path.isEmpty());
        sip->stop();
        server.stop();
        QVERIFY(startAndRegister(sip, server, path));
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->makeCall(QStringLiteral("2000"));
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QCOMPARE(sip->callCount(), 0);
        // It never connected.
        QList<int> seen;
        for (const auto &args : states)
            seen.append(args.first().value<SIPCallInfo>().state);
        QCOMPARE(seen, (QList<int>{SIPCallInfo::Calling, SIPCallInfo::Early, SIPCallInfo::Disconnected}));
        // Our requests of the call after its INVITE, as the far end received them.
        const auto after = [&] {
            QStringList methods;
            for (const QString &m : server.messages()) {
                const QString method = m.section(u'\n', 1).trimmed().section(u' ', 0, 0);
                if (m.startsWith(QLatin1String("UDP message received")) && (method == QLatin1String("ACK") || method == QLatin1String("BYE")))
                    methods << method;
            }
            return methods;
        };
        QTRY_VERIFY_WITH_TIMEOUT(after().contains(QStringLiteral("BYE")), 10000);
        QTest::qWait(1000); // and nothing after it
        QCOMPARE(after(), (QStringList{QStringLiteral("ACK"), QStringLiteral("BYE")}));
    }

    // The far end's re-INVITE crosses the user's hold (or resume) of a call we placed, and each
    // side refuses the other's with 491. The engine owns the Call-ID: it offers again 2.1 to 4 s
    // later (RFC 3261 14.1), after the far end's own offer made again, which it takes; the call
    // shows what the user asked meanwhile. Answered, the call is as asked; refused again, it is
    // back as it was, the user is told the hold (or resume) failed and nothing more is offered.
    void glareOnHoldAndResume_data() { addGlareRows(); }
    void glareOnHoldAndResume()
    {
        QFETCH(QString, number);
        QFETCH(bool, resume);
        QFETCH(bool, refusedAgain);
        sip->stop();
        server.stop();
        QVERIFY(startAndRegister(sip, server, QStringLiteral("pbx.xml")));
        const int id = placeConnectedCall(sip, number);
        QVERIFY(id >= 0);
        if (resume) {
            sip->holdCall(id);
            QTRY_VERIFY_WITH_TIMEOUT(settledAfter(server, 2), 20000);
            QCOMPARE(sip->callInfo(id).state, int(SIPCallInfo::OnHold));
        }
        const int offers = resume ? 3 : 2; // our INVITEs up to the refused one
        const int asked = resume ? SIPCallInfo::Connected : SIPCallInfo::OnHold;
        QSignalSpy failed(sip, &SIPManager::holdFailed);
        resume ? sip->resumeCall(id) : sip->holdCall(id);
        // When the far end refused our offer, and when each of our INVITEs after it came.
        const auto refusedAt = [&] {
            for (const SippProcess::Logged &m : server.loggedMessages())
                if (m.text.startsWith(QLatin1String("UDP message sent")) && m.text.contains(QLatin1String("\nSIP/2.0 491 "))
                    && !m.text.contains(QLatin1String("CSeq: 1 INVITE")))
                    return m.ms;
            return 0.0;
        };
        const auto offeredAfter = [&](double ms) {
            QList<double> at;
            for (const SippProcess::Logged &m : server.loggedMessages())
                if (m.ms > ms && m.text.startsWith(QLatin1String("UDP message received")) && m.text.contains(QLatin1String("\nINVITE sip:")))
                    at.append(m.ms);
            return at;
        };
        QTRY_VERIFY_WITH_TIMEOUT(refusedAt() > 0, 10000);
        // The far end's crossing offer was refused too; made again, it is taken while ours waits,
        // and the call still shows what the user asked.
        QVERIFY(server.messagesStartingWith(QStringLiteral("SIP/2.0 491")).join(QString()).contains(QLatin1String("CSeq: 1 INVITE")));
        QCOMPARE(sip->callInfo(id).state, asked);
        QTRY_VERIFY_WITH_TIMEOUT(server.messagesStartingWith(QStringLiteral("SIP/2.0 200")).join(QString()).contains(QLatin1String("CSeq: 2 INVITE")), 10000);
        QCOMPARE(sip->callInfo(id).state, asked);
        QTRY_VERIFY_WITH_TIMEOUT(!offeredAfter(refusedAt()).isEmpty(), 4000 + kEngineLatenessMs);
        const double after = offeredAfter(refusedAt()).first() - refusedAt();
        QVERIFY2(after >= 2100 && after <= 4000 + kEngineLatenessMs, qPrintable(QString::number(after)));
        QCOMPARE(lastInviteDirection(server), resume ? QStringLiteral("sendrecv") : QStringLiteral("sendonly"));
        if (refusedAgain) {
            verifyHoldFailed(failed, sip, id, resume);
            if (QTest::currentTestFailed())
                return;
            // Once only: nothing comes in the interval of a new try.
            QTest::qWait(4000 + kEngineLatenessMs);
            QCOMPARE(cseqsOf(server, QStringLiteral("INVITE")).size(), offers + 1);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(settledAfter(server, offers + 1), 10000);
            QTRY_COMPARE(sip->callInfo(id).state, asked);
            QCOMPARE(sip->callInfo(id).isOnHold, !resume);
            QVERIFY(failed.isEmpty());
        }
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->hangupCall(id);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
    }

    void stopHangsUpWithBye()
    {
        const int id = placeConnectedCall(sip, QStringLiteral("2000"));
        QVERIFY(id >= 0);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QSignalSpy updated(sip, &SIPManager::callsUpdated);
        sip->stop();
        QTRY_COMPARE_WITH_TIMEOUT(server.messagesStartingWith(QStringLiteral("BYE")).size(), 1, 20000);
        QVERIFY(states.isEmpty());
        QVERIFY(updated.isEmpty());
        QCOMPARE(server.messagesStartingWith(QStringLiteral("BYE")).size(), 1);
        QVERIFY(sip->calls().isEmpty());
        // A dial request after the stop places nothing.
        sip->makeCall(QStringLiteral("2000"));
        QTest::qWait(300);
        QCOMPARE(server.messagesStartingWith(QStringLiteral("INVITE")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_SipCalls)
#include "tst_sipcalls.moc"
