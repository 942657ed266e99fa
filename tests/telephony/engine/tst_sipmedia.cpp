#include "FarEndCore.h"
#include "KTTestSounds.h"
#include "SIPManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <linphone/core.h>

namespace {
// One provisional answer of a forking callee: its code and To tag, with an SDP answer whose
// m-line says "m=audio " + `media` ("[media_port]" is sipp's echo), or none when `media` is empty.
struct Provisional
{
    int code = 180;
    QByteArray tag;
    QByteArray media;
};

QByteArray sdpAnswer(const QByteArray &media, int version)
{
    return "      v=0\n"
           "      o=fork 1 " + QByteArray::number(version) + " IN IP[local_ip_type] [local_ip]\n"
           "      s=-\n"
           "      c=IN IP[media_ip_type] [media_ip]\n"
           "      t=0 0\n"
           "      m=audio " + media + "\n"
           "      a=rtpmap:0 PCMU/8000\n"
           "      a=rtpmap:101 telephone-event/8000\n"
           "      a=fmtp:101 0-15\n";
}

QByteArray response(const QByteArray &status, const QByteArray &tag, const QByteArray &media, int version,
                    const QByteArray &attributes = {})
{
    QByteArray out = "  <send" + attributes + ">\n    <![CDATA[\n\n"
                     "      SIP/2.0 " + status + "\n"
                     "      [last_Via:]\n      [last_From:]\n"
                     "      [last_To:];tag=" + tag + "\n"
                     "      [last_Call-ID:]\n      [last_CSeq:]\n"
                     "      Contact: <sip:" + tag + "@[local_ip]:[local_port];transport=[transport]>\n";
    if (media.isEmpty())
        out += "      Content-Length: 0\n\n";
    else
        out += "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" + sdpAnswer(media, version);
    return out + "\n    ]]>\n  </send>\n";
}

// The account's registrar and a forking proxy in one: REGISTER gets 200; an INVITE gets 100 and
// then the series of provisional answers, one every 300 ms, each from the fork its To tag names.
// Then the fork `answering` answers 200 (the ACK and a BYE are taken), or, when it is empty,
// every fork rings until the caller CANCELs (200, then 487).
QString forkingScenario(const QTemporaryDir &dir, const QList<Provisional> &series, const QByteArray &answering)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<!DOCTYPE scenario SYSTEM \"sipp.dtd\">\n"
                     "<scenario name=\"forking callee\">\n"
                     "  <recv request=\"REGISTER\" optional=\"true\" next=\"register\" />\n"
                     "  <recv request=\"INVITE\" next=\"invite\">\n"
                     + QByteArray(answering.isEmpty() ? "    <action><ereg regexp=\"[0-9]+\" search_in=\"hdr\" header=\"CSeq:\" check_it=\"true\" assign_to=\"cseq\" /></action>\n" : "")
                     + "  </recv>\n"
                     "  <label id=\"register\" />\n"
                     + response("200 OK", "reg", {}, 1).replace("      Content-Length: 0", "      [last_Contact:]\n      Expires: 300\n      Content-Length: 0")
                     + "  <label id=\"regloop\" />\n  <recv request=\"REGISTER\" />\n"
                     + response("200 OK", "reg", {}, 1, " next=\"regloop\"").replace("      Content-Length: 0", "      [last_Contact:]\n      Expires: 300\n      Content-Length: 0")
                     + "  <label id=\"invite\" />\n"
                     "  <send>\n    <![CDATA[\n\n      SIP/2.0 100 Trying\n      [last_Via:]\n      [last_From:]\n      [last_To:]\n"
                     "      [last_Call-ID:]\n      [last_CSeq:]\n      Content-Length: 0\n\n    ]]>\n  </send>\n";
    int version = 1;
    for (const Provisional &p : series) {
        xml += "  <pause milliseconds=\"300\" />\n";
        const QByteArray status = p.code == 183 ? "183 Session Progress" : QByteArray::number(p.code) + " Ringing";
        xml += response(status, p.tag, p.media, ++version);
    }
    if (!answering.isEmpty()) {
        xml += "  <pause milliseconds=\"300\" />\n";
        xml += response("200 OK", answering, "[media_port] RTP/AVP 0 101", ++version, " retrans=\"500\"");
        xml += "  <recv request=\"ACK\" />\n  <recv request=\"BYE\" />\n";
        xml += response("200 OK", answering, {}, version).replace("[last_To:];tag=" + answering, "[last_To:]");
    } else {
        xml += "  <recv request=\"CANCEL\" />\n";
        xml += response("200 OK", "cancel", {}, version).replace("[last_To:];tag=cancel", "[last_To:]");
        xml += "  <send>\n    <![CDATA[\n\n      SIP/2.0 487 Request Terminated\n      [last_Via:]\n      [last_From:]\n"
               "      [last_To:];tag=" + (series.isEmpty() ? QByteArray("none") : series.first().tag) + "\n"
               "      [last_Call-ID:]\n      CSeq: [$cseq] INVITE\n      Content-Length: 0\n\n    ]]>\n  </send>\n"
               "  <recv request=\"ACK\" />\n";
    }
    xml += "  <timewait milliseconds=\"500\" />\n</scenario>\n";
    const QString path = dir.filePath(QStringLiteral("forking.xml"));
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(xml) == xml.size() ? path : QString();
}

// The To tag of the last request of a method the peer received.
QString toTagOf(const SippProcess &peer, const QString &method)
{
    const QString last = peer.messagesStartingWith(method).value(peer.messagesStartingWith(method).size() - 1);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\n(?:To|t):[^\\n]*;tag=([^;>\\s]+)")).match(last);
    return m.hasMatch() ? m.captured(1) : QString();
}
} // namespace
Q_DECLARE_METATYPE(Provisional)

// Media seen from the far end: DTMF that arrived, SRTP taken or declined, the local conference.
class tst_SipMedia : public QObject
{
    Q_OBJECT
    SIPManager *sip = nullptr;
    SIPLinphoneBackend *stack = nullptr;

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
    void cleanup() { sip->stop(); }

    void dtmfArrivesAndSrtpIsTaken()
    {
        FarEndCore far(true);
        QVERIFY(startFarEndAsServer(sip, far));
        const int id = placeCallWithMedia(sip, far, QStringLiteral("bob"));
        QVERIFY(id >= 0);
        QVERIFY(far.callIsEncrypted());
        sip->sendDTMF(id, QStringLiteral("12#"));
        QTRY_COMPARE_WITH_TIMEOUT(far.receivedDtmf(), QStringLiteral("12#"), 20000);
    }

    // Keypad presses come faster than the stack plays digits out (about 200 ms each).
    void fastKeypadDigitsAllArriveInOrder()
    {
        FarEndCore far(false);
        QVERIFY(startFarEndAsServer(sip, far));
        const int id = placeCallWithMedia(sip, far, QStringLiteral("ivr"));
        QVERIFY(id >= 0);
        for (const QString &digit : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("#"),
                                     QStringLiteral("4")}) {
            sip->sendDTMF(id, digit);
            QTest::qWait(50);
        }
        QTRY_COMPARE_WITH_TIMEOUT(far.receivedDtmf(), QStringLiteral("123#4"), 20000);
        QTest::qWait(500);
        QCOMPARE(far.receivedDtmf(), QStringLiteral("123#4"));
    }

    // Digits still queued when a call ends are dropped, never sent on the next call.
    void queuedDigitsDieWithTheirCall()
    {
        FarEndCore far(false);
        QVERIFY(startFarEndAsServer(sip, far));
        const int id = placeCallWithMedia(sip, far, QStringLiteral("ivr"));
        QVERIFY(id >= 0);
        for (const QChar digit : QStringLiteral("1234567890"))
            sip->sendDTMF(id, QString(digit));
        QTest::qWait(300);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->hangupCall(id);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QTest::qWait(500);
        const QString sent = far.receivedDtmf();
        QVERIFY2(sent.size() < 10 && QStringLiteral("1234567890").startsWith(sent), qPrintable(sent));

        far.clearReceivedDtmf();
        const int next = placeCallWithMedia(sip, far, QStringLiteral("ivr"));
        QCOMPARE(next, id); // the same call id again
        QTest::qWait(1500);
        QCOMPARE(far.receivedDtmf(), QString());
        sip->sendDTMF(next, QStringLiteral("*"));
        QTRY_COMPARE_WITH_TIMEOUT(far.receivedDtmf(), QStringLiteral("*"), 20000);
    }

    void plainPeerStillGetsACall()
    {
        FarEndCore far(false);
        QVERIFY(startFarEndAsServer(sip, far));
        QSignalSpy media(sip, &SIPManager::mediaActive);
        const int id = placeCallWithMedia(sip, far, QStringLiteral("carol"));
        QVERIFY(id >= 0);
        QVERIFY(!far.callIsEncrypted());
        QTRY_VERIFY(!media.isEmpty());
        QCOMPARE(media.last().first().value<SIPCallInfo>().callId, id);
        // The far end hangs up: the call leaves the map.
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        far.hangup();
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QCOMPARE(sip->callCount(), 0);
    }

    // A forking proxy relays the provisional answers of several devices, each its own early
    // dialog with its own To tag, some with early media; then one device answers, or the caller
    // gives up. The call rings, then connects to the fork that answered (the ACK and the BYE go
    // to that dialog), or ends with the CANCEL; and the engine places a next call.
    void forkedEarlyAnswers_data()
    {
        QTest::addColumn<QList<Provisional>>("series");
        QTest::addColumn<QByteArray>("answering");
        const QByteArray echo = "[media_port] RTP/AVP 0 101";
        // A format neither an rtpmap line nor the static table names ("96" here) has no codec name.
        const QList<Provisional> forked{{183, "f1", echo}, {180, "f2", {}}, {183, "f3", "40002 RTP/AVP 0 101"}, {180, "f4", {}},
                                       {183, "f5", "40000/65535 RTP/AVP 96 0 101"}};
        QTest::newRow("183s and 180s, the last 183 with a port range and an unnamed format, then 200") << forked << QByteArray("f3");
        QTest::newRow("183s and 180s, the last 183 with a port range and an unnamed format, then CANCEL") << forked << QByteArray();
        const QList<Provisional> early{{183, "f1", echo}, {183, "f2", "40002 RTP/AVP 8 0"}, {183, "f3", "40004 RTP/AVP 19 0"},
                                       {183, "f4", "40000/65535 RTP/AVP 0 101"}};
        QTest::newRow("183s only, then 200") << early << QByteArray("f2");
        QTest::newRow("183s only, then CANCEL") << early << QByteArray();
        const QList<Provisional> ringing{{180, "f1", {}}, {180, "f2", {}}, {180, "f3", {}}};
        QTest::newRow("180s only, then 200") << ringing << QByteArray("f3");
        QTest::newRow("180s only, then CANCEL") << ringing << QByteArray();
        const QList<Provisional> mixed{{180, "f1", {}}, {183, "f2", echo}, {183, "f1", "40002 RTP/AVP 0 101"}, {180, "f3", {}},
                                       {183, "f3", "0 RTP/AVP 0"}, {183, "f2", echo}};
        QTest::newRow("a second fork's 183 led by an unnamed format") << QList<Provisional>{{183, "f1", echo}, {183, "f2", "40000 RTP/AVP 96 0"}} << QByteArray("f1");
        QTest::newRow("a second fork's 183 of unnamed formats only") << QList<Provisional>{{183, "f1", echo}, {183, "f2", "40000 RTP/AVP 96 97"}} << QByteArray("f2");
        QTest::newRow("a fork's 180 then its 183, a rejected stream, a repeat, then 200") << mixed << QByteArray("f1");
        QTest::newRow("one 183 with early media, then 200") << QList<Provisional>{{183, "f1", echo}} << QByteArray("f1");
        QTest::newRow("one 183 with early media, then 200 from another fork") << QList<Provisional>{{183, "f1", echo}} << QByteArray("f2");
    }
    void forkedEarlyAnswers()
    {
        QFETCH(QList<Provisional>, series);
        QFETCH(QByteArray, answering);
        QTemporaryDir dir;
        const QString scenario = forkingScenario(dir, series, answering);
        QVERIFY(!scenario.isEmpty());
        SippProcess server;
        QVERIFY(startAndRegister(sip, server, scenario));
        for (int round = 0; round < 2; ++round) {
            QSignalSpy states(sip, &SIPManager::callStateChanged);
            sip->makeCall(QStringLiteral("2000"));
            const int id = sip->activeCall().callId;
            QVERIFY(id >= 0);
            QVERIFY(waitForCallState(states, SIPCallInfo::Early, 15000));
            if (answering.isEmpty()) {
                // Every answer of the series has come: then the caller gives up.
                QTRY_VERIFY_WITH_TIMEOUT(server.messagesStartingWith(QStringLiteral("SIP/2.0 1"), false).size()
                                             >= (round + 1) * (series.size() + 1), 20000);
                sip->hangupCall(id);
                QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected, 20000));
                QTRY_VERIFY_WITH_TIMEOUT(server.messagesStartingWith(QStringLiteral("ACK")).size() == round + 1, 20000);
                QCOMPARE(server.messagesStartingWith(QStringLiteral("CANCEL")).size(), round + 1);
            } else {
                QVERIFY(waitForCallState(states, SIPCallInfo::Connected, 20000));
                QTRY_VERIFY_WITH_TIMEOUT(server.messagesStartingWith(QStringLiteral("ACK")).size() == round + 1, 20000);
                QCOMPARE(toTagOf(server, QStringLiteral("ACK")), QString::fromLatin1(answering));
                sip->hangupCall(id);
                QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected, 20000));
                QTRY_VERIFY_WITH_TIMEOUT(server.messagesStartingWith(QStringLiteral("BYE")).size() == round + 1, 20000);
                QCOMPARE(toTagOf(server, QStringLiteral("BYE")), QString::fromLatin1(answering));
            }
            QCOMPARE(sip->callCount(), 0);
        }
    }

    // A video phone (a second liblinphone core, the account's server) calls offering audio, video
    // and real-time text, as RFC 3264 lets it: the call rings and, answered, runs as an audio call
    // on both sides (the phone sees its video and text declined), with the engine's sound and
    // digits reaching the phone, through a hold and a resume from each side; the phone hangs up,
    // and the next call connects. liblinphone read the offer's text stream and crashed counting
    // its statistics right after the answer.
    void videoPhoneOffersVideoAndText()
    {
        // The user speaks: audio goes out as in a real call.
        QTemporaryDir dir;
        const QString microphone = dir.filePath(QStringLiteral("microphone.wav"));
        QVERIFY(KTTestSounds::write(microphone, KTTestSounds::toneWav(1000, 30000, 0, 0.3)));
        SIPLinphoneBackend::setUseSoundFiles(true, microphone);
        FarEndCore far(false);
        const bool started = startFarEndAsServer(sip, far);
        SIPLinphoneBackend::setUseSoundFiles(true);
        QVERIFY(started);
        QTRY_VERIFY(stack && stack->listeningPort(SIPTransportKind::Udp) > 0);
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QVERIFY(far.callWithVideoAndText(QStringLiteral("sip:1001@127.0.0.1:%1").arg(stack->listeningPort(SIPTransportKind::Udp))));
        QVERIFY(incoming.wait(10000));
        const int id = incoming.first().first().value<SIPCallInfo>().callId;
        sip->answerCall(id);
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        QTRY_COMPARE_WITH_TIMEOUT(far.callState(), int(LinphoneCallStateStreamsRunning), 10000);
        QVERIFY(far.callIsAudioOnly());
        QTRY_VERIFY_WITH_TIMEOUT(far.audioPacketsReceived() >= 25, 10000);
        sip->sendDTMF(id, QStringLiteral("5"));
        QTRY_COMPARE_WITH_TIMEOUT(far.receivedDtmf(), QStringLiteral("5"), 10000);
        sip->holdCall(id);
        QTRY_COMPARE_WITH_TIMEOUT(far.callState(), int(LinphoneCallStatePausedByRemote), 10000);
        sip->resumeCall(id);
        QTRY_COMPARE_WITH_TIMEOUT(far.callState(), int(LinphoneCallStateStreamsRunning), 10000);
        far.hold();
        QTRY_VERIFY_WITH_TIMEOUT(sip->callInfo(id).isRemoteHeld, 10000);
        far.resume();
        QTRY_VERIFY_WITH_TIMEOUT(!sip->callInfo(id).isRemoteHeld, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(far.callState(), int(LinphoneCallStateStreamsRunning), 10000);
        QVERIFY(far.callIsAudioOnly());
        const quint64 heard = far.audioPacketsReceived();
        QTRY_VERIFY_WITH_TIMEOUT(far.audioPacketsReceived() >= heard + 25, 10000);
        far.hangup();
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QTRY_VERIFY(sip->calls().isEmpty());
        QVERIFY(placeCallWithMedia(sip, far, QStringLiteral("next")) >= 0);
    }

    void conferenceOfTwoCallsAndItsEnd()
    {
        SippProcess server;
        QVERIFY(startAndRegister(sip, server));
        const int first = placeConnectedCall(sip, QStringLiteral("2000"));
        QVERIFY(first >= 0);
        const int second = placeConnectedCall(sip, QStringLiteral("2001"));
        QVERIFY(second >= 0);
        QCOMPARE(sip->callInfo(first).state, int(SIPCallInfo::OnHold));
        // Let the offer/answer exchanges of both calls settle.
        QTest::qWait(1000);
        const qsizetype invitesBefore = server.messagesStartingWith(QStringLiteral("INVITE")).size();

        QSignalSpy updated(sip, &SIPManager::callsUpdated);
        QVERIFY(sip->conferenceCalls());
        const QList<SIPCallInfo> members = updated.last().first().value<QList<SIPCallInfo>>();
        QCOMPARE(members.size(), 2);
        for (const SIPCallInfo &c : members) {
            QVERIFY(c.inConference);
            QCOMPARE(c.state, int(SIPCallInfo::Connected));
        }
        // The held call is taken off hold by a re-INVITE that no longer says sendonly.
        QTRY_VERIFY_WITH_TIMEOUT(server.messagesStartingWith(QStringLiteral("INVITE")).size() > invitesBefore, 20000);
        const QString rejoin = server.messagesStartingWith(QStringLiteral("INVITE")).last();
        QVERIFY2(!rejoin.contains(QLatin1String("a=sendonly")), qPrintable(rejoin));
        QTest::qWait(500);
        QVERIFY(sip->callInfo(first).inConference);
        QVERIFY(!sip->callInfo(first).isOnHold);

        // One member hangs up: the other is left alone and no longer in a conference.
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->hangupCall(second);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QCOMPARE(sip->callCount(), 1);
        QVERIFY(!sip->callInfo(first).inConference);
    }
};

QTEST_GUILESS_MAIN(tst_SipMedia)
#include "tst_sipmedia.moc"
