#include "KTNotificationCenter.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipDatagramKit.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Calls before they are answered, as RFC 3261 and RFC 3311 write them, against the real engine:
// a PBX at the registrar's address updates the early dialog of a call ringing here (an UPDATE
// with an offer while the INVITE's waits for our answer gets 500 with a Retry-After, one without
// an offer 200 at once), gives up after such a request (its BYE gets 200, the INVITE 487), and
// updates the early dialog of a call ringing at its end (answered at once). A call shows
// connected only once its 200 went out or came; our 180 names where we take the dialog's
// requests.
class tst_SipEarlyDialog : public QObject
{
    Q_OBJECT
    SIPManager *sip = nullptr;
    SippProcess server;
    QTemporaryDir sounds;
    QHostAddress ourHost;
    quint16 ourPort = 0;

    QByteArray target() const { return ourHost.toString().toLatin1() + ':' + QByteArray::number(ourPort); }

    static QByteArray tag()
    {
        static int n = 0;
        return "early" + QByteArray::number(QCoreApplication::applicationPid()) + "x" + QByteArray::number(++n);
    }
    // The first line of a message with this header name ("Name: value").
    static QByteArray line(const QString &message, const char *name)
    {
        return QRegularExpression(QStringLiteral("\r\n(%1: [^\r]*)\r\n").arg(QLatin1String(name))).match(message).captured(1).toLatin1();
    }
    // The host and port of a Contact's SIP URI (5060 where it names none).
    static QByteArray hostPort(const QByteArray &contact)
    {
        const auto m = QRegularExpression(QStringLiteral("<sips?:(?:[^@>]*@)?([^;>:]+)(?::(\\d+))?")).match(QString::fromLatin1(contact));
        return m.hasMatch() ? (m.captured(1) + u':' + (m.captured(2).isEmpty() ? QStringLiteral("5060") : m.captured(2))).toLatin1() : QByteArray();
    }
    static QString seen(const KitPbx &pbx) { return QString::fromLatin1(pbx.seen.join("\n----\n")).right(3000); }

    // A request of the caller in the early dialog `ringing` made (its Request-URI the dialog's
    // target: the Contact of our 180), with `extra` headers and `body`.
    static QByteArray inEarlyDialog(const KitPbx &pbx, const QByteArray &invite, const QString &ringing, const QByteArray &method, int cseq,
                                    const QByteArray &extra = {}, const QByteArray &body = {})
    {
        const QByteArray callId = KitPbx::callIdOf(invite);
        QByteArray request = KitPbx::within(invite, ringing, method, cseq, KitPbx::branch(method.toLower() + QByteArray::number(cseq), callId));
        const QString contact = QRegularExpression(QStringLiteral("\r\nContact: *<([^>]*)>")).match(ringing).captured(1);
        if (!contact.isEmpty())
            request.replace(request.left(request.indexOf(" SIP/2.0\r\n")), method + ' ' + contact.toLatin1());
        request.replace("Content-Length: 0\r\n\r\n", "Contact: <sip:2002@" + pbx.from() + ">\r\n" + extra
                                                         + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        return request;
    }
    static QByteArray offer(const KitPbx &pbx, int version)
    {
        return pbx.sdp().replace("o=pbx 7 7 ", "o=pbx 7 " + QByteArray::number(version) + ' ');
    }

    // The PBX's INVITE (with or without an offer) rings: its 180 (empty when none came) and the
    // call's id.
    QString rings(KitPbx &pbx, const QByteArray &invite, int *call)
    {
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        if (!pbx.send(invite))
            return {};
        const QString ringing = pbx.wait("SIP/2.0 180 ", KitPbx::callIdOf(invite));
        if (ringing.isEmpty() || !(incoming.size() || incoming.wait(10000)))
            return {};
        *call = incoming.first().first().value<SIPCallInfo>().callId;
        return ringing;
    }

private Q_SLOTS:
    void initTestCase()
    {
        SIPManager::setBackendFactory([] { return new SIPLinphoneBackend; });
        sip = headlessEngine();
        // The user speaks: the calls answered have audio.
        QVERIFY(KTTestSounds::write(sounds.filePath(QStringLiteral("microphone.wav")), KTTestSounds::toneWav(1000, 30000, 0, 0.3)));
        SIPLinphoneBackend::setUseSoundFiles(true, sounds.filePath(QStringLiteral("microphone.wav")));
    }
    void cleanup()
    {
        for (const SIPCallInfo &call : sip->calls())
            sip->hangupCall(call.callId);
        sip->stop();
        server.stop();
        SIPLinphoneBackend::setTransactionT1Ms(0);
    }

    // The network changes while a call rings here: every channel closes, and the stack keeps the
    // INVITE's transaction a while without its own. The caller sends its INVITE again (our 180 lost
    // on the way), whose 180 the stack sent again on no channel, which ended the program. The
    // engine lives and answers its registrar, and the user's answer reaches the caller.
    void inviteSentAgainAfterANetworkChangeWhileItRings()
    {
        QVERIFY(startAndRegister(sip, server));
        QVERIFY(engineAddress(server, &ourHost, &ourPort));
        KitPbx pbx;
        QVERIFY(pbx.open(ourHost, ourPort));
        const QByteArray invite = pbx.plainInvite(target(), tag());
        const QByteArray callId = KitPbx::callIdOf(invite);
        int call = -1;
        QVERIFY2(!rings(pbx, invite, &call).isEmpty(), qPrintable(seen(pbx)));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        KTNotificationCenter::instance()->post(KTNetworkInterfaceChangedNotification);
        QVERIFY(registered.wait(20000));
        QVERIFY(pbx.send(invite));
        QVERIFY(pbx.send(invite));
        QVERIFY(registrarOptionsAnswered(ourHost, ourPort));
        QCOMPARE(sip->callInfo(call).state, int(SIPCallInfo::Incoming));
        pbx.seen.clear();
        sip->answerCall(call);
        QVERIFY2(!pbx.wait("SIP/2.0 200 ", callId, "INVITE").isEmpty(), qPrintable(seen(pbx)));
    }

    // The caller updates the early dialog of a call ringing here (after our 180). An UPDATE with
    // an offer while the INVITE's offer waits for our answer gets 500 with a Retry-After of 0 to
    // 10 s (RFC 3311 5.2); one without an offer gets 200 at once, without a body. The call rings
    // on meanwhile and is not connected; the user answers it: the INVITE gets its 200 (with the
    // answer to its offer, or ours where it had none), the call connects, has audio, is held and
    // resumed through its own dialog and hung up.
    void callerUpdatesTheEarlyDialog_data()
    {
        QTest::addColumn<bool>("inviteOffers");
        QTest::addColumn<bool>("updateOffers");
        QTest::addColumn<int>("answer");
        QTest::newRow("an offer while the INVITE's waits for our answer") << true << true << 500;
        QTest::newRow("no offer") << true << false << 200;
        QTest::newRow("no offer, the INVITE without one either") << false << false << 200;
        QTest::newRow("an offer, the INVITE without one") << false << true << 500;
    }
    void callerUpdatesTheEarlyDialog()
    {
        QFETCH(bool, inviteOffers);
        QFETCH(bool, updateOffers);
        QFETCH(int, answer);
        QVERIFY(startAndRegister(sip, server));
        QVERIFY(engineAddress(server, &ourHost, &ourPort));
        KitPbx pbx;
        QVERIFY(pbx.open(ourHost, ourPort));
        QByteArray invite = pbx.plainInvite(target(), tag());
        if (!inviteOffers) {
            invite.replace("Content-Type: application/sdp\r\n", "");
            invite = invite.left(invite.indexOf("Content-Length: ")) + "Content-Length: 0\r\n\r\n";
        }
        const QByteArray callId = KitPbx::callIdOf(invite);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        int call = -1;
        const QString ringing = rings(pbx, invite, &call);
        QVERIFY2(!ringing.isEmpty(), qPrintable(seen(pbx)));

        pbx.seen.clear();
        const QByteArray update = inEarlyDialog(pbx, invite, ringing, "UPDATE", 2, updateOffers ? "Content-Type: application/sdp\r\n" : "",
                                                updateOffers ? offer(pbx, 8) : QByteArray());
        QVERIFY(pbx.send(update));
        const QString got = pbx.wait("SIP/2.0 ", callId, "UPDATE", 3000);
        QVERIFY2(!got.isEmpty(), qPrintable(seen(pbx)));
        QVERIFY2(got.startsWith(QStringLiteral("SIP/2.0 %1 ").arg(answer)), qPrintable(got));
        QCOMPARE(line(got, "To"), line(QString::fromLatin1(update), "To"));
        if (answer == 500) {
            const QByteArray after = line(got, "Retry-After");
            QVERIFY2(after.startsWith("Retry-After: "), qPrintable(got));
            bool number = false;
            const int seconds = after.mid(13).trimmed().toInt(&number);
            QVERIFY2(number && seconds >= 0 && seconds <= 10, qPrintable(got));
        } else {
            QVERIFY2(got.endsWith(QLatin1String("\r\n\r\n")) && line(got, "Content-Type").isEmpty(), qPrintable(got));
            QCOMPARE(hostPort(line(got, "Contact")), target());
        }
        // Still ringing, nothing answered.
        for (const QByteArray &d : std::as_const(pbx.seen))
            QVERIFY2(!d.startsWith("SIP/2.0 200 ") || d.contains(" UPDATE\r\n"), d.constData());
        QCOMPARE(sip->callInfo(call).state, int(SIPCallInfo::Incoming));
        QVERIFY(!waitForCallState(states, SIPCallInfo::Connected, 0));

        pbx.seen.clear();
        sip->answerCall(call);
        const QString ok = pbx.wait("SIP/2.0 200 ", callId);
        QVERIFY2(!ok.isEmpty(), qPrintable(seen(pbx)));
        QVERIFY2(ok.contains(QLatin1String("\r\nm=audio ")), qPrintable(ok));
        QByteArray ack = KitPbx::within(invite, ok, "ACK", 1, KitPbx::branch("ack", callId));
        if (!inviteOffers)
            ack.replace("Content-Length: 0\r\n\r\n", "Content-Type: application/sdp\r\nContent-Length: " + QByteArray::number(offer(pbx, 9).size())
                                                         + "\r\n\r\n" + offer(pbx, 9));
        QVERIFY(pbx.send(ack));
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        QVERIFY(pbx.audio(25));

        // Held and resumed in its own dialog.
        const QByteArray contact = "Contact: <sip:2002@" + pbx.from() + ">\r\nContent-Type: application/sdp\r\n";
        for (const bool hold : {true, false}) {
            states.clear();
            pbx.seen.clear();
            hold ? sip->holdCall(call) : sip->resumeCall(call);
            const QString reinvite = pbx.wait("INVITE ", callId, "INVITE");
            QVERIFY2(!reinvite.isEmpty(), qPrintable(seen(pbx)));
            QCOMPARE(line(reinvite, "Call-ID"), line(ok, "Call-ID"));
            QVERIFY2(tagOf(reinvite.toLatin1(), "From") == tagOf(ok.toLatin1(), "To"), qPrintable(reinvite));
            QByteArray sdp = offer(pbx, hold ? 10 : 11);
            if (hold)
                sdp += "a=recvonly\r\n";
            QByteArray vias;
            for (const QString &l : reinvite.left(reinvite.indexOf(QLatin1String("\r\n\r\n"))).split(QLatin1String("\r\n")))
                if (l.startsWith(QLatin1String("Via:")))
                    vias += l.toLatin1() + "\r\n";
            QVERIFY(pbx.send("SIP/2.0 200 OK\r\n" + vias + line(reinvite, "From") + "\r\n" + line(reinvite, "To") + "\r\n" + line(reinvite, "Call-ID")
                             + "\r\n" + line(reinvite, "CSeq") + "\r\n" + contact + "Content-Length: " + QByteArray::number(sdp.size()) + "\r\n\r\n" + sdp));
            QVERIFY(!pbx.wait("ACK ", callId, "ACK").isEmpty());
            QVERIFY(waitForCallState(states, hold ? SIPCallInfo::OnHold : SIPCallInfo::Connected));
        }
        while (pbx.rtp.hasPendingDatagrams())
            pbx.rtp.receiveDatagram();
        QVERIFY(pbx.audio(25));
        QVERIFY(pbx.hangUp(sip, invite, ok));
        QVERIFY(registrarOptionsAnswered(ourHost, ourPort));
    }

    // The caller offered again while the call rang here; the user answers and holds the call, and
    // the far end never answers the hold: the stack gives it up (64 T1, short here) and the call
    // goes on in its own dialog until the user hangs up. (liblinphone took
    // such a call as connected while its dialog was still early, held it there with an UPDATE,
    // and ended the program when the stack gave the unanswered early dialog up.)
    void unansweredHoldAfterAnEarlyUpdate()
    {
        constexpr int kT1Ms = 100;
        SIPLinphoneBackend::setTransactionT1Ms(kT1Ms);
        QVERIFY(startAndRegister(sip, server));
        QVERIFY(engineAddress(server, &ourHost, &ourPort));
        KitPbx pbx;
        QVERIFY(pbx.open(ourHost, ourPort));
        const QByteArray invite = pbx.plainInvite(target(), tag());
        const QByteArray callId = KitPbx::callIdOf(invite);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        int call = -1;
        const QString ringing = rings(pbx, invite, &call);
        QVERIFY2(!ringing.isEmpty(), qPrintable(seen(pbx)));
        QVERIFY(pbx.send(inEarlyDialog(pbx, invite, ringing, "UPDATE", 2, "Content-Type: application/sdp\r\n", offer(pbx, 8))));
        // Its answer is callerUpdatesTheEarlyDialog's to check (the stack, given it, held it).
        (void)pbx.wait("SIP/2.0 ", callId, "UPDATE", 2000);
        pbx.seen.clear();
        sip->answerCall(call);
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        if (const QString ok = pbx.wait("SIP/2.0 200 ", callId, "INVITE", 2000); !ok.isEmpty())
            QVERIFY(pbx.send(KitPbx::within(invite, ok, "ACK", 1, KitPbx::branch("ack", callId))));
        QTest::qWait(200);

        pbx.seen.clear();
        sip->holdCall(call);
        QVERIFY2(QTest::qWaitFor([&] {
            pbx.wait("INVITE ", callId, "INVITE", 0);
            for (const QByteArray &d : std::as_const(pbx.seen))
                if (!d.startsWith("SIP/2.0 ") && !d.startsWith("ACK "))
                    return true;
            return false;
        }, 5000), qPrintable(seen(pbx)));
        // Nothing answers it: the stack gives it up after 64 T1.
        QTest::qWait(64 * kT1Ms + kEngineLatenessMs);
        QCOMPARE(sip->callCount(), 1);
        QVERIFY(registrarOptionsAnswered(ourHost, ourPort));
        pbx.seen.clear();
        sip->hangupCall(call);
        const QString bye = pbx.wait("BYE ", callId, "BYE");
        QVERIFY2(!bye.isEmpty(), qPrintable(seen(pbx)));
        QVERIFY2(tagOf(bye.toLatin1(), "To") == tagOf(invite, "From"), qPrintable(bye));
    }

    // The caller gives up after it updated the early dialog, or acknowledged a provisional answer
    // that was never reliable: its BYE in the early dialog gets 200, the INVITE 487 (RFC 3261
    // 15.1.2), and the call ends as one its caller gave up, never to be answered.
    void callerGivesUpAfterAnEarlyRequest_data()
    {
        QTest::addColumn<QByteArray>("between");
        QTest::addColumn<bool>("withOffer");
        QTest::newRow("BYE after an UPDATE with an offer") << QByteArray("UPDATE") << true;
        QTest::newRow("BYE after an UPDATE without one") << QByteArray("UPDATE") << false;
        QTest::newRow("BYE after a PRACK") << QByteArray("PRACK") << false;
    }
    void callerGivesUpAfterAnEarlyRequest()
    {
        QFETCH(QByteArray, between);
        QFETCH(bool, withOffer);
        QVERIFY(startAndRegister(sip, server));
        QVERIFY(engineAddress(server, &ourHost, &ourPort));
        KitPbx pbx;
        QVERIFY(pbx.open(ourHost, ourPort));
        const QByteArray invite = pbx.plainInvite(target(), tag());
        const QByteArray callId = KitPbx::callIdOf(invite);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        int call = -1;
        const QString ringing = rings(pbx, invite, &call);
        QVERIFY2(!ringing.isEmpty(), qPrintable(seen(pbx)));
        const QByteArray extra = between == "PRACK" ? "RAck: 1 1 INVITE\r\n" : withOffer ? "Content-Type: application/sdp\r\n" : "";
        QVERIFY(pbx.send(inEarlyDialog(pbx, invite, ringing, between, 2, extra, withOffer ? offer(pbx, 8) : QByteArray())));
        QVERIFY2(!pbx.wait("SIP/2.0 ", callId, between, 3000).isEmpty(), qPrintable(seen(pbx)));

        pbx.seen.clear();
        QVERIFY(pbx.send(inEarlyDialog(pbx, invite, ringing, "BYE", 3)));
        QVERIFY2(!pbx.wait("SIP/2.0 200 ", callId, "BYE").isEmpty(), qPrintable(seen(pbx)));
        const QString refused = pbx.wait("SIP/2.0 487 ", callId);
        QVERIFY2(!refused.isEmpty(), qPrintable(seen(pbx)));
        const QByteArray branch = QRegularExpression(QStringLiteral(";branch=([^;\r]*)")).match(QString::fromLatin1(invite)).captured(1).toLatin1();
        QVERIFY(pbx.send(KitPbx::within(invite, refused, "ACK", 1, branch)));
        QTRY_COMPARE_WITH_TIMEOUT(sip->callCount(), 0, 10000);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        for (const auto &args : std::as_const(states))
            QVERIFY2(args.first().value<SIPCallInfo>().state != SIPCallInfo::Connected, "the call was answered");
        sip->answerCall(call);
        QVERIFY(pbx.wait("SIP/2.0 200 ", callId, "INVITE", 1000).isEmpty());
        QVERIFY(registrarOptionsAnswered(ourHost, ourPort));
    }

    // Our 180 makes the early dialog (its To has our tag), so it names where we take the dialog's
    // requests (RFC 3261 12.1.1): a Contact of the engine's own address, as the 200 names it.
    void ourRingingNamesUs()
    {
        QVERIFY(startAndRegister(sip, server));
        QVERIFY(engineAddress(server, &ourHost, &ourPort));
        KitPbx pbx;
        QVERIFY(pbx.open(ourHost, ourPort));
        const QByteArray invite = pbx.plainInvite(target(), tag());
        int call = -1;
        const QString ringing = rings(pbx, invite, &call);
        QVERIFY2(!ringing.isEmpty(), qPrintable(seen(pbx)));
        QVERIFY2(!tagOf(ringing.toLatin1(), "To").isEmpty(), qPrintable(ringing));
        const QString contact = QString::fromLatin1(line(ringing, "Contact"));
        QVERIFY2(hostPort(contact.toLatin1()) == target(), qPrintable(ringing));
        pbx.seen.clear();
        sip->answerCall(call);
        const QString ok = pbx.wait("SIP/2.0 200 ", KitPbx::callIdOf(invite));
        QVERIFY2(!ok.isEmpty(), qPrintable(seen(pbx)));
        const auto uri = [](const QString &header) { return header.section(u'<', 1).section(u'>', 0, 0); };
        QCOMPARE(uri(contact), uri(QString::fromLatin1(line(ok, "Contact"))));
    }

    // The PBX updates the early dialog of the user's own call while its callee rings (RFC 3311:
    // a connected number, a new media address): the UPDATE is answered at once, 200 with a
    // Contact, whether it offers nothing or, after the callee's answer in its 183, a new offer;
    // the call shows connected only once the callee's 200 comes, and is hung up by the callee.
    void pbxUpdatesOurCallWhileItRings_data()
    {
        QTest::addColumn<bool>("early");   // the callee answers in a 183 first
        QTest::addColumn<bool>("offers");  // the UPDATE carries an offer
        QTest::addColumn<int>("code");
        QTest::newRow("180, an UPDATE without an offer") << false << false << 200;
        QTest::newRow("183 with the answer, an UPDATE without an offer") << true << false << 200;
        QTest::newRow("183 with the answer, an UPDATE with a new offer") << true << true << 200;
        // RFC 3311 5.2: our INVITE's offer has had no answer yet.
        QTest::newRow("180, an UPDATE with an offer") << false << true << 491;
    }
    void pbxUpdatesOurCallWhileItRings()
    {
        QFETCH(bool, early);
        QFETCH(bool, offers);
        QFETCH(int, code);
        QTemporaryDir dir;
        QList<QPair<QByteArray, QByteArray>> parts;
        const QByteArray sdp = "      v=0\n      o=peer 1 @V@ IN IP[local_ip_type] [local_ip]\n      s=-\n      c=IN IP[media_ip_type] [media_ip]\n"
                               "      t=0 0\n      m=audio [media_port] RTP/AVP 0 101\n      a=rtpmap:0 PCMU/8000\n"
                               "      a=rtpmap:101 telephone-event/8000\n";
        if (early)
            parts.append(QPair<QByteArray, QByteArray>{"      SIP/2.0 180 Ringing\n", "      SIP/2.0 183 Session Progress\n"});
        if (early)
            parts.append(QPair<QByteArray, QByteArray>{"      Allow: INVITE, ACK, CANCEL, BYE, UPDATE\n      Content-Length: 0\n",
                          "      Allow: INVITE, ACK, CANCEL, BYE, UPDATE\n      Content-Type: application/sdp\n      Content-Length: [len]\n\n"
                              + QByteArray(sdp).replace("@V@", "1")});
        if (offers)
            parts.append(QPair<QByteArray, QByteArray>{"      Max-Forwards: 70\n      Content-Length: 0\n", "      Max-Forwards: 70\n      Content-Type: application/sdp\n"
                                                                              "      Content-Length: [len]\n\n" + QByteArray(sdp).replace("@V@", "2")});
        const QString scenario = sippScenarioWith(dir, QStringLiteral("callee-early-update.xml"), parts);
        QVERIFY(!scenario.isEmpty());
        QVERIFY(server.start(scenario));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QVERIFY(sip->addAccount(sipCredentials(server.port())));
        QVERIFY(registered.wait(10000));

        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->makeCall(QStringLiteral("2000"));
        const int call = sip->activeCall().callId;
        QVERIFY(call >= 0);
        // What sipp logged, each message with when it went or came (received: by sipp, from us).
        const auto logged = [&](const QString &start, const QString &method, bool received) {
            for (const SippProcess::Logged &m : server.loggedMessages()) {
                const QString text = m.text.mid(m.text.indexOf(u'\n') + 1).trimmed();
                if (m.text.left(m.text.indexOf(u'\n')).contains(QLatin1String("received")) == received && text.startsWith(start)
                    && text.contains(QRegularExpression(QStringLiteral("\\nCSeq:\\s*\\d+ ") + method)))
                    return SippProcess::Logged{m.ms, text};
            }
            return SippProcess::Logged{};
        };
        const auto updateAnswer = [&] { return logged(QStringLiteral("SIP/2.0 "), QStringLiteral("UPDATE"), true); };
        const auto sent = [&](const QString &start, const QString &method) { return logged(start, method, false); };
        // The UPDATE is answered within a second, the call still ringing.
        QVERIFY2(QTest::qWaitFor([&] { return !updateAnswer().text.isEmpty(); }, 6000), qPrintable(server.messages().join(u'\n').right(3000)));
        const SippProcess::Logged answer = updateAnswer();
        const SippProcess::Logged update = sent(QStringLiteral("UPDATE "), QStringLiteral("UPDATE"));
        QVERIFY2(answer.text.startsWith(QStringLiteral("SIP/2.0 %1 ").arg(code)), qPrintable(answer.text));
        QVERIFY2(answer.ms - update.ms < 1000, qPrintable(QString::number(answer.ms - update.ms)));
        if (code == 200) {
            QVERIFY2(answer.text.contains(QRegularExpression(QStringLiteral("\\n(Contact|m):[^\\n]*<sip:"))), qPrintable(answer.text));
            QVERIFY2(offers == answer.text.contains(QLatin1String("\nm=audio ")), qPrintable(answer.text));
        }
        QVERIFY(!waitForCallState(states, SIPCallInfo::Connected, 0));
        QVERIFY(sip->callInfo(call).state != SIPCallInfo::Connected);

        QVERIFY2(waitForCallState(states, SIPCallInfo::Connected, 10000), qPrintable(server.messages().join(u'\n').right(4000)));
        QVERIFY(!sent(QStringLiteral("SIP/2.0 200 "), QStringLiteral("INVITE")).text.isEmpty());
        QVERIFY2(waitForCallState(states, SIPCallInfo::Disconnected, 10000), qPrintable(server.messages().join(u'\n').right(4000)));
        // The callee's BYE is answered in the dialog.
        QTRY_VERIFY_WITH_TIMEOUT(!logged(QStringLiteral("SIP/2.0 200 "), QStringLiteral("BYE"), true).text.isEmpty(), 10000);
    }
};

QTEST_GUILESS_MAIN(tst_SipEarlyDialog)
#include "tst_sipearlydialog.moc"
