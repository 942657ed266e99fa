#include "IncomingCallFixture.h"
#include "JunkSender.h"
#include "KTPaths.h"
#include "KTTestOtherUser.h"
#include "RawFarEnd.h"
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
// The far end's SDP with the version `version` and the audio stream (the m-line `audio`) in
// direction `direction` (none: as offered).
QByteArray sdpVersion(QByteArray sdp, int version, int audio = -1, const QByteArray &direction = {})
{
    sdp.replace("o=far 1 1 ", "o=far 1 " + QByteArray::number(version) + ' ');
    if (direction.isEmpty())
        return sdp;
    qsizetype at = -1;
    for (int i = 0; i <= audio; ++i)
        at = sdp.indexOf("\r\nm=", at + 1);
    const qsizetype end = sdp.indexOf("\r\n", at + 2);
    return sdp.insert(end + 2, "a=" + direction + "\r\n");
}

// Why the engine's SDP in `message` is not laid out as the far end's `offer` (RFC 3264 6 and 8:
// the same m-lines in the same order, each with its media and transport; the audio at `audio`
// with a port, an answer's with some of the formats offered, every other stream declined with
// port 0 and one of its formats at least); empty when it is.
QString notLaidOutAs(const QString &message, const QByteArray &offer, int audio)
{
    const bool answer = message.startsWith(QLatin1String("SIP/2.0 "));
    const QList<RawFarEnd::MediaLine> offered = RawFarEnd::mediaLines(QString::fromLatin1(offer));
    const QList<RawFarEnd::MediaLine> got = RawFarEnd::mediaLines(RawFarEnd::bodyOf(message));
    if (got.size() != offered.size())
        return QStringLiteral("%1 m-lines for %2 offered:\n%3").arg(got.size()).arg(offered.size()).arg(message);
    for (qsizetype i = 0; i < got.size(); ++i) {
        const RawFarEnd::MediaLine &m = got.at(i);
        bool formats = !m.formats.isEmpty();
        for (const QString &format : m.formats)
            formats = formats && (offered.at(i).formats.contains(format) || (i == audio && !answer));
        if (m.media != offered.at(i).media || m.proto != offered.at(i).proto || !formats || (i == audio) != (m.port > 0))
            return QStringLiteral("m-line %1 is not laid out as offered:\n%2").arg(i).arg(message);
    }
    return {};
}
} // namespace

// Calls offered to our extension by far ends calling it through its registrar's address, and the
// requests turned away before the SIP stack sees them.
class tst_SipIncoming : public IncomingCallFixture
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { start(); }
    void init() { registerEngine(); }
    void cleanup() { stopEngine(); }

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

    // A conference server calls the user as the focus of its conference (RFC 4579: "isfocus" on
    // its Contact): the call rings, is answered (on a machine without sound cards, as here) and
    // hung up as any call, and the next call rings. liblinphone built a conference of its own
    // around such a call and crashed handing its sound the card it did not find.
    void callerAsConferenceFocus_data()
    {
        QTest::addColumn<QByteArray>("contact");
        QTest::newRow("isfocus") << QByteArray(">;isfocus");
        QTest::newRow("isfocus with a conference id") << QByteArray(";conf-id=7>;isfocus;+sip.instance=\"<urn:uuid:1>\"");
    }
    void callerAsConferenceFocus()
    {
        QFETCH(QByteArray, contact);
        QTemporaryDir dir;
        const QString path = sippScenarioWith(dir, QStringLiteral("caller.xml"),
                                              {{"Contact: <sip:caller@[local_ip]:[local_port];transport=udp>",
                                                "Contact: <sip:caller@[local_ip]:[local_port];transport=udp" + contact}});
        QVERIFY(!path.isEmpty());
        SippProcess focus;
        answerOneCallAndHangUp(focus, path);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!focus.isRunning(), 20000);
        QVERIFY2(focus.exitCode() == 0, qPrintable(focus.output().left(1500)));
        QCOMPARE(focus.messagesStartingWith(QStringLiteral("BYE")).size(), 1);
        SippProcess next;
        answerOneCallAndHangUp(next);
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

    // Offers that hold streams besides the audio, in any order and of any kind, declined (port 0)
    // or not, as RFC 3264 allows, from the registrar's address: the call rings, and answered it
    // has sound both ways; every SDP the engine writes in it (its answer, its answers to the far
    // end's hold and resume, which adds a stream, its own hold and resume) has the far end's
    // m-lines in their order, the audio taken and every other stream declined in its place; its
    // offers list the codec in use first; the call ends cleanly and the next one rings. An offer without an audio stream the
    // engine takes is refused 488 with a Warning, before it rings. liblinphone read every stream
    // of an offer and crashed once the user answered one of audio, video and real-time text, or of
    // 20 streams; one whose first stream was not the audio was refused 488 for that.
    // Of several audio streams the first the stack can answer is taken: one in a codec its core
    // has and, on a secure one, with a key of an SRTP suite it has (the call's sound is then SRTP
    // both ways). An EVS-only stream before a PCMU one was refused 488, as was SRTP in a suite the
    // stack lacks before plain RTP; keys it lacks yet rings for were answered with port 0. None
    // such is refused with a Warning that says what was lacking.
    void offersOfManyStreams_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");  // "@SDP@" stands for the SDP
        QTest::addColumn<QByteArray>("sdp");   // "@PORT@" for the far end's media port, "@KEY@" for its SRTP key
        QTest::addColumn<int>("audio");        // the m-line the engine takes; -1: refused
        QTest::addColumn<QByteArray>("suite"); // the SRTP suite of the call's sound, or the Warning code of a refusal
        const QByteArray session = "v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
        const QByteArray audio = "m=audio @PORT@ RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";
        const QByteArray video = "m=video 40002 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n";
        const QByteArray text = "m=text 40004 RTP/AVP 98 99\r\na=rtpmap:98 t140/1000\r\na=rtpmap:99 red/1000\r\na=fmtp:99 98/98/98\r\n";
        const QByteArray sdpType = "application/sdp";
        QTest::newRow("audio, video and real-time text") << sdpType << QByteArray("@SDP@") << session + audio + video + text << 0 << QByteArray();
        // Every kind, declined or not; a declined audio first, the taken one eighth, another after.
        const QByteArray kinds[] = {"m=audio %1 RTP/AVP 0\r\n", "m=video %1 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
                                    "m=text %1 RTP/AVP 98\r\na=rtpmap:98 t140/1000\r\n",
                                    "m=application %1 UDP/DTLS/SCTP webrtc-datachannel\r\n", "m=image %1 udptl t38\r\n",
                                    "m=message %1 TCP/MSRP *\r\n"};
        QByteArray twenty = session;
        for (int i = 0; i < 20; ++i)
            twenty += i == 7 ? audio
                      : i == 15 ? QByteArray("m=audio 41030 RTP/AVP 8\r\n")
                                : QByteArray(kinds[(i * 5) % 6]).replace("%1", QByteArray::number(i % 3 == 0 ? 0 : 41000 + 2 * i));
        QTest::newRow("20 streams of every kind, the audio eighth") << sdpType << QByteArray("@SDP@") << twenty << 7 << QByteArray();
        const QByteArray declinedVideo = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
        QTest::newRow("a declined video before the audio") << sdpType << QByteArray("@SDP@") << session + declinedVideo + audio << 1 << QByteArray();
        QTest::newRow("SDP and ISUP, a declined video before the audio")
            << QByteArray("multipart/mixed;boundary=unique-boundary-1")
            << QByteArray("--unique-boundary-1\r\nContent-Type: application/sdp\r\n\r\n@SDP@\r\n--unique-boundary-1\r\n"
                          "Content-Type: application/isup;version=itu-t92+\r\nContent-Disposition: signal;handling=optional\r\n\r\n"
                          "\x01\x10\x60\r\n--unique-boundary-1--\r\n")
            << session + declinedVideo + audio << 1 << QByteArray();
        QTest::newRow("a declined audio, the audio, a video, one bundle")
            << sdpType << QByteArray("@SDP@")
            << session + "a=group:BUNDLE v a\r\nm=audio 0 RTP/AVP 8\r\n" + audio + "a=mid:a\r\n" + video + "a=mid:v\r\n" << 1
            << QByteArray();
        QTest::newRow("no audio: a video and a fax")
            << sdpType << QByteArray("@SDP@") << session + video + "m=image 40006 udptl t38\r\n" << -1 << QByteArray("304");
        QTest::newRow("audio only in a transport the engine does not take")
            << sdpType << QByteArray("@SDP@") << session + "m=audio @PORT@ TCP/MRCPv2 1\r\n" + video << -1 << QByteArray("304");
        // Audio the stack cannot answer, before audio it can.
        const QByteArray evs = "m=audio 40020 RTP/AVP 96 101\r\na=rtpmap:96 EVS/16000\r\na=rtpmap:101 telephone-event/8000\r\n";
        const QByteArray gcm = "a=crypto:1 AEAD_AES_256_GCM inline:kHw0YpN2sR7xTcWq4mVbLz9JeUaFdGo1HiKyPnQ3tB8CsXvM5rEjD6gA0lZw\r\n";
        const QByteArray gcmOnly = "m=audio 40022 RTP/SAVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n" + gcm;
        const QByteArray secure = "m=audio @PORT@ RTP/SAVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";
        QTest::newRow("an EVS-only audio, then PCMU") << sdpType << QByteArray("@SDP@") << session + evs + audio << 1 << QByteArray();
        QTest::newRow("SAVP with AEAD_AES_256_GCM alone, then AVP")
            << sdpType << QByteArray("@SDP@") << session + gcmOnly + audio << 1 << QByteArray();
        QTest::newRow("unknown codecs first: a number without rtpmap, telephone-event, PCMU in stereo, opus in three channels")
            << sdpType << QByteArray("@SDP@")
            << session + "m=audio 40024 RTP/AVP 97\r\n" + "m=audio 40026 RTP/AVP 101\r\na=rtpmap:101 telephone-event/8000\r\n"
                   + "m=audio 40028 RTP/AVP 98\r\na=rtpmap:98 PCMU/8000/2\r\n" + "m=audio 40030 RTP/AVP 99\r\na=rtpmap:99 opus/48000/3\r\n"
                   + audio
            << 4 << QByteArray();
        QTest::newRow("suites the core lacks first: unencrypted SRTP, then a key of its suite after one of GCM")
            << sdpType << QByteArray("@SDP@")
            << session + "m=audio 40032 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 @KEY@ UNENCRYPTED_SRTP\r\n" + secure + gcm
                   + "a=crypto:2 AES_CM_128_HMAC_SHA1_80 @KEY@\r\n" + video
            << 1 << QByteArray("AES_CM_128_HMAC_SHA1_80");
        QTest::newRow("port 0 first: a declined PCMU and SAVP, an EVS between, then PCMA")
            << sdpType << QByteArray("@SDP@")
            << session + "m=audio 0 RTP/AVP 0\r\n" + evs + "m=audio 0 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 @KEY@\r\n"
                   + "m=audio @PORT@ RTP/AVP 8 101\r\na=rtpmap:101 telephone-event/8000\r\n"
            << 3 << QByteArray();
        QTest::newRow("several it can answer after an EVS: the first, PCMA, is taken")
            << sdpType << QByteArray("@SDP@")
            << session + evs + "m=audio @PORT@ RTP/AVP 8\r\n" + "m=audio 40034 RTP/AVP 0\r\n"
                   + "m=audio 40036 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 @KEY@\r\n"
            << 1 << QByteArray();
        QTest::newRow("SAVPF with a 256-bit suite after GCM alone")
            << sdpType << QByteArray("@SDP@")
            << session + gcmOnly + QByteArray(secure).replace("RTP/SAVP", "RTP/SAVPF") + "a=crypto:3 AES_256_CM_HMAC_SHA1_80 @KEY256@\r\n"
            << 1 << QByteArray("AES_256_CM_HMAC_SHA1_80");
        QTest::newRow("none it can answer: EVS, GCM alone, telephone-event")
            << sdpType << QByteArray("@SDP@")
            << session + evs + gcmOnly + "m=audio @PORT@ RTP/AVP 101\r\na=rtpmap:101 telephone-event/8000\r\n" << -1 << QByteArray("305");
        QTest::newRow("none it can answer: EVS and AMR-WB")
            << sdpType << QByteArray("@SDP@") << session + evs + "m=audio @PORT@ RTP/AVP 97\r\na=rtpmap:97 AMR-WB/16000\r\n" << -1
            << QByteArray("305");
    }
    void offersOfManyStreams()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, sdp);
        QFETCH(int, audio);
        QFETCH(QByteArray, suite);
        // The user speaks: audio goes out as in a real call.
        QTemporaryDir dir;
        QVERIFY(restartSpeaking(sip, server, dir));
        QHostAddress host;
        quint16 port = 0;
        QVERIFY(engineAddress(server, &host, &port));
        RawFarEnd far;
        QVERIFY(far.open(host, port));
        sdp.replace("@PORT@", QByteArray::number(far.mediaPort()));
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QVERIFY(far.invite(contentType, QByteArray(body).replace("@SDP@", sdp)));
        if (audio < 0) {
            const QString refusal = far.response(488, "INVITE");
            QVERIFY2(RawFarEnd::headerOf(refusal, QStringLiteral("Warning")).startsWith(QString::fromLatin1(suite + ' ')), qPrintable(refusal));
            QVERIFY(far.ack(refusal));
            QTest::qWait(300);
            QVERIFY(incoming.isEmpty());
            QVERIFY(far.response(180, "INVITE", 0).isEmpty());
        } else {
            QVERIFY(!far.response(180, "INVITE").isEmpty());
            QVERIFY(incoming.wait(5000) || !incoming.isEmpty());
            const int callId = incoming.first().first().value<SIPCallInfo>().callId;
            sip->answerCall(callId);
            const QString ok = far.response(200, "INVITE");
            QVERIFY2(notLaidOutAs(ok, sdp, audio).isEmpty(), qPrintable(notLaidOutAs(ok, sdp, audio)));
            // A group names the streams the answer takes, only.
            for (const QString &line : RawFarEnd::bodyOf(ok).split(QStringLiteral("\r\n")))
                QVERIFY2(!line.startsWith(QLatin1String("a=group:")) || !line.contains(QLatin1String(" v")), qPrintable(ok));
            QVERIFY(far.ack(ok));
            QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
            // Sound both ways: the engine's RTP reaches the far end, whose frames the engine reports received.
            QVERIFY(far.startRtp(RawFarEnd::bodyOf(ok), audio));
            QCOMPARE(far.srtpSuite(), suite);
            QVERIFY2(QTest::qWaitFor([&] { return far.rtpReceived() >= 25; }, 10000), qPrintable(QString::number(far.rtpReceived())));
            QVERIFY2(QTest::qWaitFor([&] { return far.engineHearsUs(); }, 20000), "the engine reports none of the far end's frames");
            const QString inUse = RawFarEnd::mediaLines(RawFarEnd::bodyOf(ok)).at(audio).formats.first();
            // The far end holds, and resumes with a stream more: the session's layout grows.
            int version = 1;
            const QByteArray grown = sdp + "m=video 40010 RTP/AVP 31\r\n";
            for (const bool hold : {true, false}) {
                const QByteArray offer = hold ? sdp : grown;
                QVERIFY(far.reinvite(sdpVersion(offer, ++version, audio, hold ? "sendonly" : "")));
                const QString answer = far.response(200, "INVITE");
                QVERIFY2(notLaidOutAs(answer, offer, audio).isEmpty(), qPrintable(notLaidOutAs(answer, offer, audio)));
                QCOMPARE(RawFarEnd::bodyOf(answer).contains(QLatin1String("a=recvonly")), hold);
                QVERIFY(far.ack(answer));
                QTRY_COMPARE(sip->callInfo(callId).isRemoteHeld, hold);
            }
            // The user holds and resumes: the codec in use is offered first.
            for (const bool hold : {true, false}) {
                hold ? sip->holdCall(callId) : sip->resumeCall(callId);
                const QString offer = far.request("INVITE");
                QVERIFY2(notLaidOutAs(offer, grown, audio).isEmpty(), qPrintable(notLaidOutAs(offer, grown, audio)));
                QCOMPARE(RawFarEnd::bodyOf(offer).contains(QLatin1String("a=sendonly")), hold);
                QCOMPARE(RawFarEnd::mediaLines(RawFarEnd::bodyOf(offer)).at(audio).formats.first(), inUse);
                QVERIFY(far.answer(offer, 200, sdpVersion(grown, ++version, audio, hold ? "recvonly" : "")));
                QVERIFY(!far.request("ACK").isEmpty());
                QTRY_COMPARE(sip->callInfo(callId).state, int(hold ? SIPCallInfo::OnHold : SIPCallInfo::Connected));
            }
            // Sound still goes out, and the user hangs up.
            const int before = far.rtpReceived();
            QVERIFY2(QTest::qWaitFor([&] { return far.rtpReceived() >= before + 25; }, 10000), "no sound after the resume");
            sip->hangupCall(callId);
            const QString bye = far.request("BYE");
            QVERIFY(!bye.isEmpty());
            QVERIFY(far.answer(bye, 200));
            QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
            QVERIFY2(far.refusals().isEmpty(), qPrintable(far.refusals().join(QStringLiteral("\n----\n"))));
        }
        QTRY_VERIFY(sip->calls().isEmpty());
        SippProcess next;
        answerOneCallAndHangUp(next);
    }

    // A call's session is its own whatever else arrives: requests with an SDP that name no dialog
    // the stack holds (UPDATEs and ACKs of calls that are not, from the registrar's address, which
    // the stack refuses or drops), however many, leave the call's layout as it was. The user's hold
    // and resume then still offer the far end's m-lines in their order, the video declined in its
    // place, with the codec in use first.
    void strayOffersLeaveTheCallsSession()
    {
        QHostAddress host;
        quint16 port = 0;
        QVERIFY(engineAddress(server, &host, &port));
        RawFarEnd far;
        QVERIFY(far.open(host, port));
        const QByteArray session = "v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
        // PCMU first, then a codec the stack prefers: its own offers would put that first.
        const QByteArray sdp = session + "m=video 40002 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n"
                               "m=audio @PORT@ RTP/AVP 0 96 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:96 opus/48000/2\r\n"
                               "a=rtpmap:101 telephone-event/8000\r\n";
        const QByteArray offer = QByteArray(sdp).replace("@PORT@", QByteArray::number(far.mediaPort()));
        constexpr int audio = 1;
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QVERIFY(far.invite("application/sdp", sdp));
        QVERIFY(incoming.wait(10000) || !incoming.isEmpty());
        const int callId = incoming.first().first().value<SIPCallInfo>().callId;
        sip->answerCall(callId);
        const QString ok = far.response(200, "INVITE");
        QVERIFY2(notLaidOutAs(ok, offer, audio).isEmpty(), qPrintable(notLaidOutAs(ok, offer, audio)));
        QVERIFY(far.ack(ok));
        QTRY_COMPARE(sip->callInfo(callId).state, int(SIPCallInfo::Connected));
        const QString inUse = RawFarEnd::mediaLines(RawFarEnd::bodyOf(ok)).at(audio).formats.first();

        // 70 UPDATEs and 70 ACKs with an offer, each of a dialog that is not, then an OPTIONS:
        // answered once the stack has read them all (one socket's datagrams are read in order).
        QUdpSocket pbx;
        QVERIFY(pbx.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        const QByteArray from = "127.0.0.1:" + QByteArray::number(pbx.localPort());
        const QByteArray target = host.toString().toLatin1() + ':' + QByteArray::number(port);
        const QByteArray audioOnly = session + "m=audio 40100 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        QByteArrayList answers;
        for (int i = 0; i < 140; ++i) {
            const QByteArray method = i % 2 ? "ACK" : "UPDATE";
            const QByteArray tag = "stray-" + QByteArray::number(i) + '-' + QByteArray::number(QCoreApplication::applicationPid());
            QByteArray stray = request(method, target, from, "Content-Type: application/sdp\r\n", audioOnly, tag);
            stray.replace("To: <sip:1001@127.0.0.1>\r\n", "To: <sip:1001@127.0.0.1>;tag=nobody\r\n");
            QCOMPARE(pbx.writeDatagram(stray, host, port), qint64(stray.size()));
        }
        const QByteArray options = request("OPTIONS", target, from, {}, {}, "after-strays");
        QCOMPARE(pbx.writeDatagram(options, host, port), qint64(options.size()));
        QVERIFY(QTest::qWaitFor([&] { return !answerTo(pbx, answers, "after-strays@127.0.0.1", 200).isEmpty(); }, 10000));

        // The user holds and resumes: each offer is the call's session, the codec in use first.
        int version = 1;
        for (const bool hold : {true, false}) {
            hold ? sip->holdCall(callId) : sip->resumeCall(callId);
            const QString ours = far.request("INVITE");
            QVERIFY2(notLaidOutAs(ours, offer, audio).isEmpty(), qPrintable(notLaidOutAs(ours, offer, audio)));
            QCOMPARE(RawFarEnd::mediaLines(RawFarEnd::bodyOf(ours)).at(audio).formats.first(), inUse);
            QVERIFY(far.answer(ours, 200, sdpVersion(offer, ++version, audio, hold ? "recvonly" : "")));
            QVERIFY(!far.request("ACK").isEmpty());
            QTRY_COMPARE(sip->callInfo(callId).state, int(hold ? SIPCallInfo::OnHold : SIPCallInfo::Connected));
        }
        sip->hangupCall(callId);
        const QString bye = far.request("BYE");
        QVERIFY(!bye.isEmpty());
        QVERIFY(far.answer(bye, 200));
        QTRY_VERIFY(sip->calls().isEmpty());
    }

    // The far end's re-INVITE crosses the user's hold (or resume) of a call it placed, and each
    // side refuses the other's with 491. The engine, which does not own the Call-ID, offers again
    // within 2 s (RFC 3261 14.1), and the call shows what the user asked meanwhile. Answered, the
    // call is as asked; refused again, it is back as it was, the user is told the hold (or resume)
    // failed and nothing more is offered.
    void glareOnHoldAndResume_data() { addGlareRows(); } // (its numbers dial the exchange; here the far end calls)
    void glareOnHoldAndResume()
    {
        QFETCH(bool, resume);
        QFETCH(bool, refusedAgain);
        RawFarEnd far;
        QByteArray sdp;
        QString ok;
        const int callId = answeredRawCall(sip, server, far, &sdp, &ok);
        QVERIFY(callId >= 0);
        int version = 1;
        if (resume) {
            sip->holdCall(callId);
            const QString hold = far.request("INVITE");
            QVERIFY(far.answer(hold, 200, sdpVersion(sdp, ++version, 0, "recvonly")));
            QVERIFY(!far.request("ACK").isEmpty());
            QTRY_COMPARE(sip->callInfo(callId).state, int(SIPCallInfo::OnHold));
        }
        const int asked = resume ? SIPCallInfo::Connected : SIPCallInfo::OnHold;
        QSignalSpy failed(sip, &SIPManager::holdFailed);
        resume ? sip->resumeCall(callId) : sip->holdCall(callId);
        const QString ours = far.request("INVITE");
        QVERIFY(!ours.isEmpty());
        QCOMPARE(RawFarEnd::bodyOf(ours).contains(QLatin1String("a=sendonly")), !resume);
        // The far end's own offer crosses ours: each is refused.
        QVERIFY(far.reinvite(sdpVersion(sdp, ++version)));
        const QString crossed = far.response(491, "INVITE");
        QVERIFY(!crossed.isEmpty());
        QVERIFY(far.ack(crossed));
        QVERIFY(far.answer(ours, 491));
        QElapsedTimer refused;
        refused.start();
        QVERIFY(!far.request("ACK").isEmpty());
        QCOMPARE(sip->callInfo(callId).state, asked);
        const QString again = far.request("INVITE", 4000);
        const qint64 after = refused.elapsed();
        QVERIFY2(!again.isEmpty(), "the refused offer was not made again");
        // Within 2 s of the refusal (and the engine's beat, the machine's load).
        QVERIFY2(after <= 2000 + kEngineLatenessMs, qPrintable(QString::number(after)));
        QCOMPARE(RawFarEnd::bodyOf(again).contains(QLatin1String("a=sendonly")), !resume);
        QCOMPARE(sip->callInfo(callId).state, asked);
        if (refusedAgain) {
            QVERIFY(far.answer(again, 491));
            QVERIFY(!far.request("ACK").isEmpty());
            verifyHoldFailed(failed, sip, callId, resume);
            if (QTest::currentTestFailed())
                return;
            // Once only: nothing comes in the interval of a new try.
            QVERIFY(far.request("INVITE", 2000 + kEngineLatenessMs).isEmpty());
        } else {
            QVERIFY(far.answer(again, 200, sdpVersion(sdp, ++version, 0, resume ? QByteArray() : "recvonly")));
            QVERIFY(!far.request("ACK").isEmpty());
            QTRY_COMPARE(sip->callInfo(callId).state, asked);
            QCOMPARE(sip->callInfo(callId).isOnHold, !resume);
            QVERIFY(failed.isEmpty());
        }
        sip->hangupCall(callId);
        const QString bye = far.request("BYE");
        QVERIFY(!bye.isEmpty());
        QVERIFY(far.answer(bye, 200));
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
};

QTEST_GUILESS_MAIN(tst_SipIncoming)
#include "tst_sipincoming.moc"
