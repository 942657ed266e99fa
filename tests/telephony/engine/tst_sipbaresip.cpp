// Calls through the whole program against a SIP client we did not write: Debian's baresip,
// registered like the demo's extensions at the demo's Kamailio, driven through its control
// interface. Each scenario is checked where the far end sees it (baresip's events and SIP trace)
// and where the user sees it (the in-call window, the incoming-call window, Recents).
#include "BaresipCallFixture.h"
#include "ColleagueScenario.h"
#include "SipCarrierInvite.h"

#include <QSet>

class tst_SipBaresip : public BaresipCallFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(SIPLinphoneBackend::incomingRingLimitSeconds() >= 60); // the program's own: minutes
        SIPLinphoneBackend::setIncomingRingLimitSeconds(kRingLimitS);
        QString error;
        kamailio.setDirectLine(kDirectLine, uri(kOurUser));
        QVERIFY2(kamailio.start({{kOurUser, KTAppTest::kPasscode, kOurExtension},
                                 {kOtherUser, KTAppTest::kPasscode, kOtherExtension},
                                 {kUserWithoutExtension, KTAppTest::kPasscode, {}},
                                 {kPeerExtension, QStringLiteral("pw-204"), {}},
                                 {kTargetExtension, QStringLiteral("pw-202"), {}},
                                 {kColleague, kColleaguePassword, {}},
                                 {kDeskPhone, QStringLiteral("pw-207"), {}}},
                                &error),
                 qPrintable(error));
        // The desk phone's microphone: a 440 Hz tone at the rate of PCMU.
        const QString deskTone = sounds.filePath(QStringLiteral("desk.wav"));
        QVERIFY(KTTestSounds::write(deskTone, KTTestSounds::toneWav(440, 120000, 0, 0.3, 8000)));
        peer.setRecording(true);
        QVERIFY2(peer.start({{kPeerExtension, QStringLiteral("pw-204"), kPeerName},
                             {kTargetExtension, QStringLiteral("pw-202"), QStringLiteral("Transfer Target"), true},
                             {kDeskPhone, QStringLiteral("pw-207"), QStringLiteral("Desk Phone"), false, QStringLiteral("PCMU/8000/1,opus/48000/2"),
                              QStringLiteral("aufile,") + deskTone}},
                            kamailio.udpPort(), &error),
                 qPrintable(error));
        colleaguePort = freeLoopbackPort();
        QVERIFY(colleaguePort);
        SippProcess registering;
        registering.setPort(colleaguePort);
        QVERIFY(registering.start(QStringLiteral("colleague-register.xml"),
                                  {QStringLiteral("127.0.0.1:%1").arg(kamailio.udpPort()), QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-au"),
                                   kColleague, QStringLiteral("-ap"), kColleaguePassword, QStringLiteral("-s"), kColleague}));
        QVERIFY2(registering.waitForFinished(20000) && registering.exitCode() == 0, qPrintable(kamailio.log().right(2000)));

        // Our account as the service gives it: extension 201 ("Front Desk") of Ann Example,
        // signing as demo201 at the demo's SIP server.
        QJsonObject profile = KTAppTest::sipProfile(kamailio.udpPort());
        QJsonObject v2 = profile["v2"].toObject();
        v2["extension"] = QJsonObject{{"extnum", 201}, {"name", "Front Desk"}, {"id", 17},
                                      {"data", QJsonObject{{"dns", KamailioServer::domain()}, {"port", int(kamailio.udpPort())},
                                                           {"username", kOurUser}, {"passcode", KTAppTest::kPasscode},
                                                           {"transport", "UDP"}, {"account", "Acme"},
                                                           {"account_uuid", "uuid-7"}}}};
        profile["v2"] = v2;
        QVERIFY2(KTAccountStandIn::start(standIn), qPrintable(standIn.lastError()));
        QVERIFY(KTAppTest::seedAccount(standIn, profile));
        // Our microphone: a quiet tone for longer than any scenario, so audio flows all the time
        // (baresip hands on telephone events with the audio around them).
        const QString microphone = sounds.filePath(QStringLiteral("microphone.wav"));
        QVERIFY(KTTestSounds::write(microphone, KTTestSounds::toneWav(1000, 30000, 0, 0.1)));
        SIPLinphoneBackend::setUseSoundFiles(true, microphone);
        AppDelegate::setTimeScale(0.1);
        QVERIFY(KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken));
        delegate = new AppDelegate;
        delegate->applicationDidFinishLaunching();
        QTRY_VERIFY_WITH_TIMEOUT(delegate->isSessionActive(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sip()->registrationState(), 2, 15000);
    }

    void cleanup()
    {
        for (const SIPCallInfo &call : sip()->calls())
            sip()->hangupCall(call.callId);
        QTRY_VERIFY_WITH_TIMEOUT(sip()->calls().isEmpty(), 10000);
        // The peer's own calls (a transferred one, one to its second line).
        for (int i = 0; i < 4 && !peer.command(QStringLiteral("listcalls")).value("data").toString().trimmed().isEmpty(); ++i)
            peer.command(QStringLiteral("hangup"));
        QTRY_VERIFY_WITH_TIMEOUT(!delegate->isIncomingRinging(), 10000);
    }

    void cleanupTestCase()
    {
        delete delegate;
        sip()->stop();
        KTAppTest::deleteTopLevelWidgets();
        peer.stop();
        kamailio.stop();
    }

    void registersAsTheUserName_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("extension");
        QTest::newRow("demo201, extension 201") << kOurUser << kOurExtension;
        QTest::newRow("desk205, extension 205") << kOtherUser << kOtherExtension;
        QTest::newRow("no extension") << kUserWithoutExtension << QString();
    }

    // At a registrar of the usual configuration (the To user of a REGISTER, the From user of
    // other requests, must be the subscriber who signs) the account registers and calls as its
    // SIP user name, whatever its extension; the display name stays ours.
    void registersAsTheUserName()
    {
        QFETCH(QString, user);
        QFETCH(QString, extension);
        const QVariantMap ours = KTLoginManager::instance()->cachedSIPCredentials();
        // Back to the account the service gave, whatever happens here.
        const auto restore = qScopeGuard([&] {
            if (sip()->addAccount(ours))
                (void)QTest::qWaitFor([&] { return sip()->registrationState() == 2; }, 15000);
        });
        QVariantMap credentials = ours;
        QVariantMap sipPart = credentials.value(QStringLiteral("sip")).toMap();
        sipPart.insert(QStringLiteral("username"), user);
        credentials.insert(QStringLiteral("sip"), sipPart);
        credentials.insert(QStringLiteral("extension"), QVariantMap{{QStringLiteral("ext"), extension}});
        const qsizetype logged = kamailio.log().size();
        QVERIFY(sip()->addAccount(credentials));
        QTRY_COMPARE_WITH_TIMEOUT(sip()->registrationState(), 2, 15000);

        // What the registrar read from each REGISTER it accepted: To, From, Contact and the
        // Authorization header's user.
        static const QRegularExpression accepted(
            QStringLiteral("REGISTER (\\S+) from \\S+ \\(udp\\) expires (\\d*): From (\\S+), Contact (.*), signed by (\\S+)$"),
            QRegularExpression::MultilineOption);
        int registers = 0;
        for (auto it = accepted.globalMatch(kamailio.log().mid(logged)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // Every one, the un-REGISTER of the account before included: From = To, signed by
            // that user, who is also the Contact's.
            const QString to = m.captured(1);
            const QString toUser = to.section(u'@', 0, 0).mid(4);
            QCOMPARE(m.captured(3), to);
            QCOMPARE(m.captured(5), toUser);
            QVERIFY2(m.captured(4).contains(QStringLiteral("<sip:%1@").arg(toUser)), qPrintable(m.captured(0)));
            if (to == uri(user) && m.captured(2) != QLatin1String("0"))
                ++registers;
        }
        QVERIFY2(registers > 0, qPrintable(kamailio.log().mid(logged)));

        // Our calls name us the same way, under our display name.
        const int from = peer.eventCount();
        QVERIFY2(callOut(from), qPrintable(peerEvents(from)));
        const QJsonObject offered = peerEvent(QStringLiteral("CALL_INCOMING"), from);
        QCOMPARE(offered.value("peeruri").toString(), uri(user));
        QCOMPARE(offered.value("peerdisplayname").toString(), QStringLiteral("Ann Example"));
        QVERIFY(peer.command(QStringLiteral("hangup")).value("ok").toBool());
        QVERIFY2(waitForPeerEvent(QStringLiteral("CALL_CLOSED"), from), qPrintable(peerEvents(from)));
        QTRY_VERIFY(sip()->calls().isEmpty());
    }

    void colleaguesRequestsThroughTheRegistrar_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("answer"); // 180: the call rings us
        QTest::addColumn<bool>("inCall"); // with the peer, which goes on
        const QByteArray mixed = "Content-Type: multipart/mixed;boundary=b1\r\n";
        const QByteArray invite = "INVITE";
        // A carrier's INVITE as a PBX relays it (60 header lines, 63 once Kamailio has added its
        // Via and Record-Route), a long route set, session timers supported: rung; one of more
        // header lines than the engine gives its stack: 513, through Kamailio. Idle and in a call.
        const QByteArray sdpType = "Content-Type: application/sdp\r\n";
        QByteArrayList routes;
        for (int i = 0; i < 28; ++i)
            routes << "<sip:127.0.0." + QByteArray::number(10 + i) + ":5060;lr;ftag=[pid]-[call_number]>";
        QByteArray tooMany;
        for (int i = 0; i < 70; ++i)
            tooMany += "Supported: x-" + QByteArray::number(i) + "\r\n";
        for (const bool inCall : {false, true}) {
            const char *when = inCall ? ", in a call" : "";
            QTest::addRow("INVITE, a carrier's 60 header lines%s", when)
                << invite << sdpType + SipCarrierInvite::headers(51, "[local_ip]:[local_port]", "[pid]-[call_number]") << kSdp << 180 << inCall;
            QTest::addRow("INVITE, 28 Record-Route entries in one header%s", when)
                << invite << sdpType + "Record-Route: " + routes.join(", ") + "\r\n" << kSdp << 180 << inCall;
            QTest::addRow("INVITE, a Session-Expires past any integer's range%s", when)
                << invite << sdpType + "Supported: timer\r\nSession-Expires: 99999999999999999999\r\n" << kSdp << 180 << inCall;
            QTest::addRow("INVITE, 70 lines of Supported%s", when) << invite << sdpType + tooMany << kSdp << 513 << inCall;
        }
        QTest::newRow("MESSAGE") << QByteArray("MESSAGE") << QByteArray("Content-Type: text/plain\r\n") << QByteArray("hello") << 405 << false;
        QTest::newRow("SUBSCRIBE presence, no Expires") << QByteArray("SUBSCRIBE") << QByteArray("Event: presence\r\nAccept: application/pidf+xml\r\n")
                                                        << QByteArray() << 489 << false;
        // (One with "Expires: -1" never reaches us here: the registrar answers it 400 itself, before
        // any challenge, as an Expires has no sign.)
        // A desk phone's busy lamp for our extension.
        QTest::newRow("SUBSCRIBE dialog, Expires 60") << QByteArray("SUBSCRIBE") << QByteArray("Event: dialog\r\nExpires: 60\r\n") << QByteArray() << 489 << false;
        QTest::newRow("INVITE multipart, proper") << invite << mixed << multipartBody("b1") << 180 << false;
        QTest::newRow("INVITE multipart, quoted boundary") << invite << QByteArray("Content-Type: multipart/mixed;boundary=\"b1\"\r\n")
                                                           << multipartBody("b1") << 180 << false;
        QTest::newRow("INVITE multipart, other boundary") << invite << QByteArray("Content-Type: multipart/mixed;boundary=b2\r\n")
                                                          << multipartBody("b1") << 400 << false;
        QTest::newRow("INVITE multipart, repeated boundary") << invite << QByteArray("Content-Type: multipart/mixed;boundary=b1;boundary=b2\r\n")
                                                             << multipartBody("b1") << 400 << false;
        QTest::newRow("INVITE multipart, no closing boundary") << invite << mixed << multipartBody("b1", false, 1) << 400 << false;
        QTest::newRow("INVITE multipart, no boundary") << invite << QByteArray("Content-Type: multipart/mixed\r\n") << multipartBody("b1") << 400 << false;
        // RFC 3891 and 6665: a Replaces naming no call whole is a 400, one naming none of ours a
        // 481; a transfer's report on no REFER of ours, 481. Idle and in a call.
        for (const bool inCall : {false, true}) {
            const char *when = inCall ? ", in a call" : "";
            QTest::addRow("INVITE, Replaces without a to-tag%s", when) << invite << "Replaces: abc@h;from-tag=b\r\n" + sdpType << kSdp << 400 << inCall;
            QTest::addRow("INVITE, Replaces of no call here%s", when) << invite << "Replaces: abc@h;to-tag=a;from-tag=b\r\n" + sdpType << kSdp << 481 << inCall;
            QTest::addRow("NOTIFY of a transfer, no subscription%s", when)
                << QByteArray("NOTIFY") << QByteArray("Event: refer\r\nSubscription-State: terminated\r\nContent-Type: message/sipfrag\r\n")
                << QByteArray("SIP/2.0 200 OK\r\n") << 481 << inCall;
        }
    }

    // What a colleague's phone sends us through the registrar, which relays it from its own
    // address (the one the program registered at): a SIP text and subscriptions, which the program
    // does not take, and calls with multipart bodies. The colleague gets our answer as SIP says,
    // relayed by the registrar; the program lives on, still registered: the colleague's next call
    // rings it.
    void colleaguesRequestsThroughTheRegistrar()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, body);
        QFETCH(int, answer);
        QFETCH(bool, inCall);
        const int from = peer.eventCount();
        if (inCall)
            QVERIFY2(callOut(from), qPrintable(peerEvents(from)));
        QSignalSpy incoming(sip(), &SIPManager::incomingCall);
        SippProcess phone;
        QString why = runColleague(phone, colleagueScenario(kOurExtension.toLatin1(), kColleague.toLatin1(), method, headers, body, answer),
                                   QStringLiteral("request"), answer == 180);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QStringList answers = phone.messagesStartingWith(QStringLiteral("SIP/2.0 %1 ").arg(answer));
        // To the signed request.
        QVERIFY(!answers.isEmpty());
        const QRegularExpression signedRequest(QStringLiteral("^CSeq:\\s*2 %1\\s*$").arg(QLatin1String(method)), QRegularExpression::MultilineOption);
        QVERIFY2(signedRequest.match(answers.first()).hasMatch(), qPrintable(answers.first()));
        QCOMPARE(incoming.size(), answer == 180 ? 1 : 0);
        if (answer == 180)
            QVERIFY2(incoming.first().first().value<SIPCallInfo>().remoteInfo.contains(kColleague),
                     qPrintable(incoming.first().first().value<SIPCallInfo>().remoteInfo));
        QTRY_COMPARE(sip()->calls().size(), inCall ? 1 : 0);
        QCOMPARE(sip()->registrationState(), 2);
        if (inCall) {
            delegate->callView()->endCallButtonPressed();
            QVERIFY2(waitForPeerEvent(QStringLiteral("CALL_CLOSED"), from), qPrintable(peerEvents(from)));
            QTRY_VERIFY(sip()->calls().isEmpty());
        }

        SippProcess next;
        why = runColleague(next, colleagueScenario(kOurExtension.toLatin1(), kColleague.toLatin1(), "INVITE", "Content-Type: application/sdp\r\n", kSdp, 180),
                           QStringLiteral("call"), true);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(incoming.size(), answer == 180 ? 2 : 1);
    }

    void holdAndResumeKeepTheSound_data()
    {
        QTest::addColumn<bool>("weHold");
        QTest::newRow("we hold and resume") << true;
        QTest::newRow("the desk phone holds and resumes") << false;
    }

    // A desk phone that prefers PCMU (it offers it before opus) calls, the user answers, and the
    // call is held and resumed from one side: each offer of ours lists the codec in use (PCMU)
    // first, and after the resume the sound goes both ways as before it, on a real sound server:
    // we hear the phone's tone, the phone hears our microphone's. Debian's baresip takes the first
    // codec an offer lists: our hold listed opus first, it switched, failed to encode, and the
    // call fell silent both ways while the window said Active.
    void holdAndResumeKeepTheSound()
    {
        QFETCH(bool, weHold);
        const QVariantMap ours = KTLoginManager::instance()->cachedSIPCredentials();
        const auto files = qScopeGuard([&] { QVERIFY(endDeskPhoneSound(ours)); });
        QVERIFY(startDeskPhoneSound(ours));
        const auto bothWays = [&] { return peerHeard() && peerHearsUs(1000); };
        const int from = peer.eventCount();
        const int traced = int(peer.messages().size());
        QVERIFY(peer.command(QStringLiteral("dial"), uri(kOurExtension)).value("ok").toBool());
        QVERIFY(pressOnIncomingWindow(Qt::Key_Return));
        QVERIFY2(peer.waitForEvent(QStringLiteral("CALL_ESTABLISHED"), from), qPrintable(peerEvents(from)));
        QVERIFY2(QTest::qWaitFor(bothWays, 20000), qPrintable(QStringLiteral("answered: we hear %1, heard %2").arg(peerHeard()).arg(peerHearsUs(1000))));
        for (const bool hold : {true, false}) {
            if (weHold)
                delegate->callView()->holdButtonPressed();
            else
                QVERIFY(peer.command(hold ? QStringLiteral("hold") : QStringLiteral("resume")).value("ok").toBool());
            QTRY_COMPARE(statusText(), hold ? QStringLiteral("On Hold") : QStringLiteral("Active"));
        }
        // Every SDP of ours in the call (the answer, then one for the hold and one for the resume)
        // named PCMU first. The call shows the resume once the stack took it, which may be before
        // the peer has read our answer to it.
        const QRegularExpression audioLine(QStringLiteral("\\nm=audio \\d+ RTP/AVP (\\d+)"));
        const auto ourSdps = [&] {
            QList<BaresipPeer::SipMessage> sdps;
            const QList<BaresipPeer::SipMessage> all = peer.messages();
            for (int i = traced; i < all.size(); ++i)
                if (!all.at(i).sent && audioLine.match(all.at(i).text).hasMatch())
                    sdps.append(all.at(i));
            return sdps;
        };
        QTRY_VERIFY_WITH_TIMEOUT(ourSdps().size() >= 3, 10000);
        for (const BaresipPeer::SipMessage &sdp : ourSdps())
            QVERIFY2(audioLine.match(sdp.text).captured(1) == QLatin1String("0"), qPrintable(sdp.text));
        QTest::qWait(1000); // the phone's recording of the resumed stream begins
        QVERIFY2(QTest::qWaitFor(bothWays, 20000), qPrintable(QStringLiteral("resumed: we hear %1, heard %2").arg(peerHeard()).arg(peerHearsUs(1000))));
        delegate->callView()->endCallButtonPressed();
        QVERIFY2(peer.waitForEvent(QStringLiteral("CALL_CLOSED"), from), qPrintable(peerEvents(from)));
        QTRY_VERIFY(sip()->calls().isEmpty());
    }

    void callsToADirectLine_data()
    {
        QTest::addColumn<QString>("dialled");
        QTest::addColumn<QString>("address"); // ours in the call, as the registrar hands it on
        QTest::addColumn<bool>("transfer");
        const QString phone = QStringLiteral("sip:%1@%2;user=phone").arg(kDirectLine, KamailioServer::domain());
        for (const bool transfer : {true, false}) {
            const char *end = transfer ? "transferred" : "hung up";
            QTest::addRow("tel:%s, held, resumed, %s", qPrintable(kDirectLine), end)
                << QStringLiteral("sip:%1@%2").arg(kDirectLine, KamailioServer::domain()) << QStringLiteral("tel:") + kDirectLine << transfer;
            QTest::addRow("%s, held, resumed, %s", qPrintable(phone), end) << phone << phone << transfer;
        }
    }

    // The desk phone calls our direct line, a number that is not the account's user name, and the
    // registrar, which challenges our requests in such a call, relays it to us with the To as
    // dialled. The user holds, resumes and hangs up or transfers: each request of ours goes out
    // again signed as the account's user, with the call's own address as its From, the sound goes
    // both ways after the resume, and the call ends on the phone's side.
    void callsToADirectLine()
    {
        QFETCH(QString, dialled);
        QFETCH(QString, address);
        QFETCH(bool, transfer);
        const int from = peer.eventCount();
        const int traced = int(peer.messages().size());
        const qsizetype logged = kamailio.log().size();
        // The sound is checked in the calls that are hung up, from the desk phone; the peer's
        // first line, whose transfers reach the target, calls in the others.
        const bool sound = !transfer;
        const QString line = uri(sound ? kDeskPhone : kPeerExtension);
        const QVariantMap account = KTLoginManager::instance()->cachedSIPCredentials();
        const auto files = qScopeGuard([&] {
            if (sound)
                QVERIFY(endDeskPhoneSound(account));
        });
        if (sound)
            QVERIFY(startDeskPhoneSound(account));
        QVERIFY(peer.command(QStringLiteral("dial"), dialled).value("ok").toBool());
        QVERIFY(pressOnIncomingWindow(Qt::Key_Return));
        QVERIFY2(peer.waitForEvent(QStringLiteral("CALL_ESTABLISHED"), from), qPrintable(peerEvents(from) + kamailio.log().mid(logged)));
        QTRY_COMPARE(statusText(), QStringLiteral("Active"));
        const auto uriOf = [](const QString &value) { return value.section(u'<', 1).section(u'>', 0, 0); };
        // Our address in the call, as our answer names it, is the number.
        QString callAddress, callId;
        for (const BaresipPeer::SipMessage &m : peer.messages().mid(traced))
            if (!m.sent && m.firstLine().startsWith(QLatin1String("SIP/2.0 200")) && m.header(QStringLiteral("CSeq")).endsWith(QLatin1String(" INVITE"))) {
                callAddress = uriOf(m.header(QStringLiteral("To")));
                callId = m.header(QStringLiteral("Call-ID"));
            }
        QCOMPARE(callAddress, address);
        // Our requests in the call, as the phone got them.
        const auto ours = [&](const QString &method) {
            QList<BaresipPeer::SipMessage> out;
            const QList<BaresipPeer::SipMessage> all = peer.messages();
            for (int i = traced; i < all.size(); ++i)
                if (!all.at(i).sent && all.at(i).firstLine().startsWith(method + QLatin1Char(' ')) && all.at(i).header(QStringLiteral("Call-ID")) == callId)
                    out.append(all.at(i));
            return out;
        };
        if (sound)
            QVERIFY2(QTest::qWaitFor([&] { return peerHeard() && peerHearsUs(1000); }, 20000),
                     qPrintable(QStringLiteral("answered: we hear %1, heard %2").arg(peerHeard()).arg(peerHearsUs(1000))));

        delegate->callView()->holdButtonPressed();
        QTRY_COMPARE(onlyCall().state, int(SIPCallInfo::OnHold));
        QTRY_COMPARE(ours(QStringLiteral("INVITE")).size(), 1);
        QVERIFY(ours(QStringLiteral("INVITE")).last().text.contains(QLatin1String("a=sendonly")));
        // The phone, held, falls silent.
        if (sound)
            QVERIFY2(QTest::qWaitFor([&] { return !peerHeard(); }, 10000), "the held phone is still heard");
        delegate->callView()->holdButtonPressed();
        QTRY_COMPARE(onlyCall().state, int(SIPCallInfo::Connected));
        QTRY_COMPARE(ours(QStringLiteral("INVITE")).size(), 2);
        QTRY_COMPARE(statusText(), QStringLiteral("Active"));
        // The sound goes both ways again (we record the phone's tone as it comes; the phone's
        // recording of ours is written in bursts, its last half second is checked).
        if (sound)
            QVERIFY2(QTest::qWaitFor([&] { return peerHeard() && peerHearsUs(1000); }, 20000),
                     qPrintable(QStringLiteral("resumed: we hear %1, heard %2").arg(peerHeard()).arg(peerHearsUs(1000))));

        if (transfer) {
            QVERIFY(sip()->transferCall(onlyCall().callId, kTargetExtension));
            QVERIFY2(waitForPeerEvent(QStringLiteral("CALL_ESTABLISHED"), from, 15000, uri(kTargetExtension)),
                     qPrintable(peerEvents(from) + kamailio.log().mid(logged)));
            QCOMPARE(ours(QStringLiteral("REFER")).size(), 1);
        } else {
            delegate->callView()->endCallButtonPressed();
        }
        // The call to the direct line ends at the peer.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QList<QJsonObject> all = peer.events();
                         for (int i = from; i < all.size(); ++i)
                             if (all.at(i).value("type").toString() == QLatin1String("CALL_CLOSED")
                                 && all.at(i).value("accountaor").toString() == line
                                 && all.at(i).value("peeruri").toString() != uri(kTargetExtension))
                                 return true;
                         return false;
                     },
                     15000),
                 qPrintable(peerEvents(from) + kamailio.log().mid(logged)));
        QTRY_VERIFY_WITH_TIMEOUT(sip()->calls().isEmpty(), 15000);
        if (!transfer)
            QCOMPARE(ours(QStringLiteral("BYE")).size(), 1);

        // Every request of ours the peer got is from the call's own address and signed by the
        // account's user; the registrar challenged them, and accepted each as signed by it (each
        // named once, whatever was sent again).
        QSet<QString> relayed;
        for (const QString &method : {QStringLiteral("INVITE"), QStringLiteral("REFER"), QStringLiteral("BYE")})
            for (const BaresipPeer::SipMessage &m : ours(method)) {
                relayed << m.header(QStringLiteral("CSeq")).section(u' ', 1, 1) + u' ' + m.header(QStringLiteral("CSeq")).section(u' ', 0, 0);
                QCOMPARE(uriOf(m.header(QStringLiteral("From"))), callAddress);
                QVERIFY2(m.header(QStringLiteral("Proxy-Authorization")).contains(QStringLiteral("username=\"%1\"").arg(kOurUser)),
                         qPrintable(m.text));
            }
        const QString log = kamailio.log().mid(logged);
        static const QRegularExpression challenged(QStringLiteral("direct line: challenged (\\w+) (\\d+) from (\\S+)"));
        static const QRegularExpression accepted(QStringLiteral("direct line: accepted (\\w+) (\\d+) from (\\S+) signed by (\\S+)"));
        QSet<QString> challenges, signedRequests, signedMethods;
        for (auto it = challenged.globalMatch(log); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            challenges << m.captured(1);
            QCOMPARE(m.captured(3), callAddress);
        }
        QVERIFY2(challenges.contains(QStringLiteral("INVITE")), qPrintable(log));
        for (auto it = accepted.globalMatch(log); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            signedRequests << m.captured(1) + u' ' + m.captured(2);
            signedMethods << m.captured(1);
            QCOMPARE(m.captured(3), callAddress);
            QCOMPARE(m.captured(4), kOurUser);
        }
        QVERIFY2(signedMethods.contains(challenges), qPrintable(log));
        QCOMPARE(signedRequests, relayed);
    }

    // In a call with the peer, the colleague's phone sends, through the registrar, an INVITE
    // naming that call in its Replaces (as an attended transfer's transferee does): the stack
    // takes it, answers it and hangs the peer up; one that may replace only an early call is
    // refused 486 (RFC 3891 3) and the call goes on.
    void colleagueReplacesOurCallThroughTheRegistrar_data()
    {
        QTest::addColumn<QByteArray>("flags");
        QTest::addColumn<int>("answer");
        QTest::newRow("the call, as a transferee names it") << QByteArray() << 200;
        QTest::newRow("early only") << QByteArray(";early-only") << 486;
    }
    void colleagueReplacesOurCallThroughTheRegistrar()
    {
        QFETCH(QByteArray, flags);
        QFETCH(int, answer);
        const int from = peer.eventCount();
        const int traced = int(peer.messages().size());
        QVERIFY2(callIn(from), qPrintable(peerEvents(from)));
        // The call's dialog as the peer knows it: its INVITE's Call-ID and From tag, our tag in
        // the 200 it got.
        BaresipPeer::SipMessage invite, ok;
        const QList<BaresipPeer::SipMessage> all = peer.messages();
        for (int i = traced; i < all.size(); ++i) {
            if (all.at(i).sent && all.at(i).firstLine().startsWith(QLatin1String("INVITE ")))
                invite = all.at(i);
            else if (!all.at(i).sent && all.at(i).firstLine().startsWith(QLatin1String("SIP/2.0 200")) && all.at(i).header(QStringLiteral("CSeq")).endsWith(QLatin1String("INVITE")))
                ok = all.at(i);
        }
        const auto tag = [](const QString &value) { return value.section(QStringLiteral(";tag="), 1).section(u';', 0, 0).toLatin1(); };
        const QByteArray replaces = "Replaces: " + invite.header(QStringLiteral("Call-ID")).toLatin1() + ";to-tag=" + tag(ok.header(QStringLiteral("To")))
                                    + ";from-tag=" + tag(invite.header(QStringLiteral("From"))) + flags + "\r\n";
        QVERIFY2(!tag(ok.header(QStringLiteral("To"))).isEmpty(), qPrintable(replaces));
        SippProcess phone;
        const QString why = runColleague(phone, colleagueScenario(kOurExtension.toLatin1(), kColleague.toLatin1(), "INVITE", replaces + "Content-Type: application/sdp\r\n", kSdp, answer),
                                         QStringLiteral("replacing"), false);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        if (answer == 200) {
            QVERIFY2(waitForPeerEvent(QStringLiteral("CALL_CLOSED"), from), qPrintable(peerEvents(from)));
            QTRY_VERIFY(onlyCall().remoteInfo.contains(kColleague));
        } else {
            QTest::qWait(300);
            QVERIFY(peerEvent(QStringLiteral("CALL_CLOSED"), from).isEmpty());
            QVERIFY(onlyCall().remoteInfo.contains(kPeerExtension));
        }
        QCOMPARE(onlyCall().state, int(SIPCallInfo::Connected));
        QCOMPARE(sip()->registrationState(), 2);
    }

    void calls_data()
    {
        QTest::addColumn<QString>("scenario");
        for (const char *name : {"in, answered by Return, we hang up", "in, the peer hangs up", "ignored by Escape",
                                 "out, we hang up",
                                 "out, the peer hangs up", "out, no sound device",
                                 "out, a sound server started after the program", "out, the sound server goes and comes back",
                                 "out, the sound server is killed, started again and hangs",
                                 "the peer holds and resumes",
                                 "we hold and resume", "blind transfer", "unanswered", "DTMF"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void calls()
    {
        QFETCH(QString, scenario);
        const int from = peer.eventCount();
        const int tracedBefore = int(peer.messages().size());
        auto newMessages = [&](const QString &firstLine, bool sentByBaresip) {
            QList<BaresipPeer::SipMessage> out;
            const QList<BaresipPeer::SipMessage> all = peer.messages();
            for (int i = tracedBefore; i < all.size(); ++i)
                if (all.at(i).sent == sentByBaresip && all.at(i).firstLine().startsWith(firstLine))
                    out.append(all.at(i));
            return out;
        };
        const int recordsBefore = int(CallHistoryManager::instance()->localRecords.size());

        if (scenario == QLatin1String("out, no sound device")) {
            // No sound server runs here: told to open devices instead of its sound files (which it
            // goes on playing), the stack finds none, as on a desktop without sound.
            SIPLinphoneBackend::setUseSoundFiles(false);
            const auto files = qScopeGuard(
                [&] { SIPLinphoneBackend::setUseSoundFiles(true, sounds.filePath(QStringLiteral("microphone.wav"))); });
            if (!sip()->audioInputDeviceNames().isEmpty() || !sip()->audioOutputDeviceNames().isEmpty())
                QSKIP("the stack lists sound devices on this machine");
            QVERIFY2(callOut(from), qPrintable(peerEvents(from)));
            QTRY_COMPARE(statusText(), QStringLiteral("Active"));
            // The call page says what the call goes without, where the user sees it.
            QTRY_COMPARE(delegate->callView()->audioNotice(),
                         QStringLiteral("No microphone or speaker —\nyou can't hear or be heard."));
            auto *notice = delegate->callView()->findChild<QLabel *>(QStringLiteral("audioNoticeLabel"));
            QVERIFY(notice && notice->isVisible());
            QVERIFY(delegate->callView()->rect().contains(notice->geometry()));
            delegate->callView()->endCallButtonPressed();
            QVERIFY2(waitForPeerEvent(QStringLiteral("CALL_CLOSED"), from), qPrintable(peerEvents(from)));
            QTRY_VERIFY(sip()->calls().isEmpty());
            QTRY_COMPARE(delegate->callView()->audioNotice(), QString());
            return;
        }

        if (scenario == QLatin1String("out, a sound server started after the program")
            || scenario == QLatin1String("out, the sound server goes and comes back")
            || scenario == QLatin1String("out, the sound server is killed, started again and hangs")) {
            // Real sound devices, of a sound server that this process did not find when it
            // started (neither the SIP stack nor the multimedia framework saw one then): the SIP
            // stack is started again without its sound files, still without a sound server.
            const QVariantMap ours = KTLoginManager::instance()->cachedSIPCredentials();
            const auto restartSip = [&] { return this->restartSip(ours); };
            SIPLinphoneBackend::setUseSoundFiles(false);
            const auto files = qScopeGuard([&] {
                pulse.stop();
                SIPLinphoneBackend::setUseSoundFiles(true, sounds.filePath(QStringLiteral("microphone.wav")));
                QVERIFY(restartSip());
            });
            // A server that runs when the program starts, or one that comes later.
            const bool killed = scenario.contains(QLatin1String("killed"));
            if (killed)
                QVERIFY(pulse.start());
            QVERIFY(restartSip());
            QVERIFY(pulse.start() || killed);
            // The settings page lists its devices (a moment after the server came: the engine
            // never waits for it), and the next call uses them.
            QTRY_VERIFY_WITH_TIMEOUT(!sip()->audioOutputDeviceNames().isEmpty(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!sip()->audioInputDeviceNames().isEmpty(), 10000);
            QVERIFY(pulse.startRecording());
            QVERIFY2(callOut(from), qPrintable(peerEvents(from)));
            QTRY_COMPARE(statusText(), QStringLiteral("Active"));
            QVERIFY2(QTest::qWaitFor([&] { return peerHeard(); }, 20000), "the call is not heard on the sound server");
            QCOMPARE(audioNotice(), QString());
            if (scenario.contains(QLatin1String("goes and comes back"))) {
                // The sound server goes mid-call: the call page says the call now goes without.
                pulse.stop();
                QTRY_COMPARE_WITH_TIMEOUT(audioNotice(), QStringLiteral("No microphone or speaker —\nyou can't hear or be heard."),
                                          20000);
                QVERIFY(delegate->callView()->findChild<QLabel *>(QStringLiteral("audioNoticeLabel"))->isVisible());
                // It comes back (a new server, a new sink): the notice goes, the call is heard there.
                QVERIFY(pulse.start());
                QVERIFY(pulse.startRecording());
                QTRY_COMPARE_WITH_TIMEOUT(audioNotice(), QString(), 20000);
                QVERIFY2(QTest::qWaitFor([&] { return peerHeard(); }, 20000),
                         "the call is not heard on the sound server started again");
            }
            int lastCall = from;
            if (killed) {
                const QString noSound = QStringLiteral("No microphone or speaker —\nyou can't hear or be heard.");
                // The server crashes and is started again, then is ended and started again: each
                // time the call page says the call goes without, and then the call is heard on the
                // new server, the window answering all along.
                for (const int signal : {SIGKILL, SIGTERM}) {
                    pulse.stop(signal);
                    QTRY_COMPARE_WITH_TIMEOUT(audioNotice(), noSound, 20000);
                    QVERIFY(pulse.start());
                    QVERIFY(pulse.startRecording());
                    QTRY_COMPARE_WITH_TIMEOUT(audioNotice(), QString(), 20000);
                    QVERIFY2(QTest::qWaitFor([&] { return peerHeard(); }, 20000),
                             qPrintable(QStringLiteral("the call is not heard after signal %1").arg(signal)));
                }
                // The server hangs, across several of the engine's device checks (every 2 s, as the
                // program makes them: checks that come faster fill the hung server's queue of
                // connections, after which nothing waits on it): the window is never held, the
                // call goes on without sound and says so, and the keypad, hold, End, a call coming
                // in (its ring skipped) and a stop and start of the SIP stack (as at quit) all work
                // meanwhile; the sound comes back with the server.
                GuiThreadGaps gaps;
                gaps.start();
                KTTestPulseAudio::Hang hang(pulse);
                QTRY_COMPARE_WITH_TIMEOUT(audioNotice(), noSound, 20000);
                QCOMPARE(onlyCall().state, int(SIPCallInfo::Connected));
                delegate->callView()->keypadButtonPressed();
                KeypadViewController *pad = keypad();
                QVERIFY(pad && pad->isVisible());
                QTest::keyClicks(pad, QStringLiteral("7"));
                QVERIFY2(QTest::qWaitFor([&] { return digitsHeard(from) == QLatin1String("7"); }, 10000),
                         qPrintable(digitsHeard(from) + QLatin1Char(' ') + peerEvents(from)));
                pad->backButtonPressed();
                delegate->callView()->holdButtonPressed();
                QTRY_COMPARE(onlyCall().state, int(SIPCallInfo::OnHold));
                QTRY_VERIFY(newMessages(QStringLiteral("INVITE "), false).size() >= 1
                            && newMessages(QStringLiteral("INVITE "), false).last().text.contains(QLatin1String("a=sendonly")));
                const qsizetype invites = newMessages(QStringLiteral("INVITE "), false).size();
                delegate->callView()->holdButtonPressed();
                QTRY_COMPARE(onlyCall().state, int(SIPCallInfo::Connected));
                QTRY_COMPARE(newMessages(QStringLiteral("INVITE "), false).size(), invites + 1);
                QVERIFY(!newMessages(QStringLiteral("INVITE "), false).last().text.contains(QLatin1String("a=sendonly")));
                QTRY_COMPARE_WITH_TIMEOUT(audioNotice(), noSound, 20000);
                delegate->callView()->endCallButtonPressed();
                QVERIFY2(waitForPeerEvent(QStringLiteral("CALL_CLOSED"), from), qPrintable(peerEvents(from)));
                QTRY_VERIFY(sip()->calls().isEmpty());
                QTRY_COMPARE(audioNotice(), QString());
                // The engine's start (as at sign-in) is made in one go on the window's thread,
                // whatever the sound server does: its cost is the start benchmark's, not the hung
                // server's. The window is watched up to the start and from it on.
                sip()->stop();
                gaps.stop();
                const qint64 beforeTheStart = gaps.longest();
                QVERIFY(sip()->addAccount(ours));
                gaps.start();
                QTRY_COMPARE_WITH_TIMEOUT(sip()->registrationState(), 2, 15000);
                lastCall = peer.eventCount();
                QVERIFY2(callIn(lastCall), qPrintable(peerEvents(lastCall)));
                QTRY_COMPARE(statusText(), QStringLiteral("Active"));
                QTRY_COMPARE_WITH_TIMEOUT(audioNotice(), noSound, 20000);
                gaps.stop();
                const qint64 longest = std::max(beforeTheStart, gaps.longest());
                QVERIFY2(longest < 1000, qPrintable(QStringLiteral("the window stood still for %1 ms").arg(longest)));
                // The server goes on: this call has its sound back, and says so.
                hang.go();
                QTRY_COMPARE_WITH_TIMEOUT(audioNotice(), QString(), 20000);
                QVERIFY(pulse.startRecording());
                QVERIFY2(QTest::qWaitFor([&] { return peerHeard(); }, 20000), "the call is not heard once the server goes on");
                QCOMPARE(audioNotice(), QString());
            }
            QCOMPARE(onlyCall().state, int(SIPCallInfo::Connected));
            delegate->callView()->endCallButtonPressed();
            QVERIFY2(waitForPeerEvent(QStringLiteral("CALL_CLOSED"), lastCall), qPrintable(peerEvents(lastCall)));
            QTRY_VERIFY(sip()->calls().isEmpty());
            QTRY_COMPARE(audioNotice(), QString());
            return;
        }

        if (scenario.startsWith(QLatin1String("in,")) || scenario.startsWith(QLatin1String("out,"))) {
            const bool incoming = scenario.startsWith(QLatin1String("in,"));
            const bool weHangUp = scenario.contains(QLatin1String("we hang up"));
            if (incoming) {
                QVERIFY2(callIn(from), qPrintable(peerEvents(from)));
                QTRY_COMPARE(onlyCall().state, int(SIPCallInfo::Connected));
            } else {
                QVERIFY2(callOut(from), qPrintable(peerEvents(from)));
                // The peer sees our SIP user name under our display name.
                const QJsonObject offered = peerEvent(QStringLiteral("CALL_INCOMING"), from);
                QCOMPARE(offered.value("peeruri").toString(), uri(kOurUser));
                QCOMPARE(offered.value("peerdisplayname").toString(), QStringLiteral("Ann Example"));
            }
            QTRY_COMPARE(statusText(), QStringLiteral("Active"));
            QCOMPARE(delegate->callView()->audioNotice(), QString()); // the stack's sound files serve as devices
            if (weHangUp)
                delegate->callView()->endCallButtonPressed();
            else
                QVERIFY(peer.command(QStringLiteral("hangup")).value("ok").toBool());
            QVERIFY2(waitForPeerEvent(QStringLiteral("CALL_CLOSED"), from), qPrintable(peerEvents(from)));
            QTRY_VERIFY(sip()->calls().isEmpty());
            // A BYE went the right way.
            QCOMPARE(newMessages(QStringLiteral("BYE "), !weHangUp).size(), 1);
            if (incoming) {
                // Recents keeps the caller's own name: no contact or lookup names 204.
                QCOMPARE(CallHistoryManager::instance()->localRecords.size(), recordsBefore + 1);
                const CallHistoryPtr record = CallHistoryManager::instance()->localRecords.last();
                QCOMPARE(record->number, kPeerExtension);
                QCOMPARE(record->name, kPeerName);
            }
            return;
        }

        if (scenario == QLatin1String("ignored by Escape")) {
            QVERIFY2(callIn(from, Qt::Key_Escape), qPrintable(peerEvents(from)));
            QVERIFY(peerEvent(QStringLiteral("CALL_ESTABLISHED"), from).isEmpty());
            // Refused on the wire, and gone from the screen.
            for (const auto &answer : newMessages(QStringLiteral("SIP/2.0 200"), false))
                QVERIFY2(!answer.header(QStringLiteral("CSeq")).endsWith(QLatin1String(" INVITE")), qPrintable(answer.text));
            QTRY_VERIFY(sip()->calls().isEmpty());
            QTRY_VERIFY(!delegate->incomingWindow()->isVisible());
            return;
        }

        if (scenario == QLatin1String("the peer holds and resumes")) {
            QVERIFY2(callOut(from), qPrintable(peerEvents(from)));
            QTRY_COMPARE(statusText(), QStringLiteral("Active"));
            QVERIFY(peer.command(QStringLiteral("hold")).value("ok").toBool());
            QTRY_VERIFY(!newMessages(QStringLiteral("INVITE "), true).isEmpty());
            QVERIFY(newMessages(QStringLiteral("INVITE "), true).last().text.contains(QLatin1String("a=sendonly")));
            QTRY_VERIFY(onlyCall().isRemoteHeld);
            QTRY_COMPARE(statusText(), QStringLiteral("On Hold"));
            QVERIFY(!onlyCall().isOnHold); // we hold nothing ourselves
            QVERIFY(peer.command(QStringLiteral("resume")).value("ok").toBool());
            QTRY_VERIFY(!onlyCall().isRemoteHeld);
            QTRY_COMPARE(statusText(), QStringLiteral("Active"));
            return;
        }

        if (scenario == QLatin1String("we hold and resume")) {
            QVERIFY2(callIn(from), qPrintable(peerEvents(from)));
            QTRY_COMPARE(statusText(), QStringLiteral("Active"));
            delegate->callView()->holdButtonPressed();
            QTRY_COMPARE(onlyCall().state, int(SIPCallInfo::OnHold));
            QTRY_COMPARE(statusText(), QStringLiteral("On Hold"));
            QTRY_VERIFY(!newMessages(QStringLiteral("INVITE "), false).isEmpty());
            QVERIFY(newMessages(QStringLiteral("INVITE "), false).last().text.contains(QLatin1String("a=sendonly")));
            delegate->callView()->holdButtonPressed();
            QTRY_COMPARE(onlyCall().state, int(SIPCallInfo::Connected));
            QTRY_COMPARE(newMessages(QStringLiteral("INVITE "), false).size(), 2);
            const QString resumed = newMessages(QStringLiteral("INVITE "), false).last().text;
            QVERIFY2(!resumed.contains(QLatin1String("a=sendonly")) && !resumed.contains(QLatin1String("a=inactive")),
                     qPrintable(resumed));
            QTRY_COMPARE(statusText(), QStringLiteral("Active"));
            QVERIFY(peerEvent(QStringLiteral("CALL_CLOSED"), from).isEmpty());
            return;
        }

        if (scenario == QLatin1String("blind transfer")) {
            QVERIFY2(callIn(from), qPrintable(peerEvents(from)));
            QVERIFY(sip()->transferCall(onlyCall().callId, kTargetExtension));
            // The REFER names the target as the peer would dial it, in our domain.
            QTRY_COMPARE(newMessages(QStringLiteral("REFER "), false).size(), 1);
            const QString referTo = newMessages(QStringLiteral("REFER "), false).first().header(QStringLiteral("Refer-To"));
            QVERIFY2(referTo == uri(kTargetExtension) || referTo == QLatin1Char('<') + uri(kTargetExtension) + QLatin1Char('>'),
                     qPrintable(referTo));
            // The peer reaches the target through the registrar; its reports on the transfer are
            // taken, and it calls the transfer no failure.
            QVERIFY2(waitForPeerEvent(QStringLiteral("CALL_ESTABLISHED"), from, 15000, uri(kTargetExtension)),
                     qPrintable(peerEvents(from)));
            QTRY_VERIFY_WITH_TIMEOUT(!newMessages(QStringLiteral("NOTIFY "), true).isEmpty(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(sip()->calls().isEmpty(), 15000);
            const auto answers = [&] {
                QList<BaresipPeer::SipMessage> out;
                for (const auto &m : newMessages(QStringLiteral("SIP/2.0 "), false))
                    if (m.header(QStringLiteral("CSeq")).endsWith(QLatin1String(" NOTIFY")))
                        out.append(m);
                return out;
            }();
            QVERIFY(!answers.isEmpty());
            for (const auto &answer : answers)
                QVERIFY2(answer.firstLine().startsWith(QLatin1String("SIP/2.0 200 ")), qPrintable(answer.text));
            QVERIFY2(!peer.eventTypes(from).contains(QStringLiteral("TRANSFER_FAILED")), qPrintable(peerEvents(from)));
            QVERIFY(!peer.output().contains(QLatin1String("transfer failed")));
            return;
        }

        if (scenario == QLatin1String("unanswered")) {
            QElapsedTimer clock;
            clock.start();
            QVERIFY(peer.command(QStringLiteral("dial"), uri(kOurExtension)).value("ok").toBool());
            QVERIFY(waitForPeerEvent(QStringLiteral("CALL_RINGING"), from));
            QTRY_VERIFY(delegate->incomingWindow() && delegate->incomingWindow()->isVisible());
            // It rings until the limit the program gives the stack, then ends with 480.
            QVERIFY2(waitForPeerEvent(QStringLiteral("CALL_CLOSED"), from, (kRingLimitS + 15) * 1000), qPrintable(peerEvents(from)));
            QVERIFY(clock.elapsed() >= kRingLimitS * 1000);
            const QString reason = peerEvent(QStringLiteral("CALL_CLOSED"), from).value("param").toString();
            QVERIFY2(reason.startsWith(QLatin1String("480")), qPrintable(reason));
            QCOMPARE(newMessages(QStringLiteral("SIP/2.0 486"), false).size(), 0);
            QTRY_VERIFY(!delegate->incomingWindow()->isVisible());
            QCOMPARE(CallHistoryManager::instance()->localRecords.last()->statusText(), QStringLiteral("Missed"));
            return;
        }

        if (scenario == QLatin1String("DTMF")) {
            QVERIFY2(callOut(from), qPrintable(peerEvents(from)));
            QTRY_COMPARE(statusText(), QStringLiteral("Active"));
            sip()->sendDTMF(onlyCall().callId, QStringLiteral("12#"));
            QString heard;
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             heard.clear();
                             const QList<QJsonObject> all = peer.events();
                             for (int i = from; i < all.size(); ++i)
                                 if (all.at(i).value("type").toString() == QLatin1String("CALL_DTMF_START"))
                                     heard += all.at(i).value("param").toString();
                             return heard == QLatin1String("12#");
                         },
                         10000),
                     qPrintable(heard + QLatin1Char(' ') + peerEvents(from)));
            return;
        }
        QFAIL("unknown scenario");
    }
};

QTEST_MAIN(tst_SipBaresip)
#include "tst_sipbaresip.moc"
