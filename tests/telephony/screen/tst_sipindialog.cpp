#include "BaresipPeer.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipDatagramKit.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Requests in a call, as a PBX at the registrar's address relays them to the real engine and as
// the engine sends them through it: the far end's requests get the answers RFC 3261 gives them in
// a dialog, and a proxy's challenge to any request of ours is answered with the account's
// credentials, from the call's own address, whatever address the call came to.
class tst_SipInDialog : public QObject
{
    Q_OBJECT
    SIPManager *sip = nullptr;
    SIPLinphoneBackend *stack = nullptr;
    SippProcess server;
    QTemporaryDir sounds;
    QHostAddress ourHost;
    quint16 ourPort = 0;

    QByteArray target() const { return ourHost.toString().toLatin1() + ':' + QByteArray::number(ourPort); }

    static QByteArray tag()
    {
        static int n = 0;
        return "dlg" + QByteArray::number(QCoreApplication::applicationPid()) + "x" + QByteArray::number(++n);
    }

    // The first line of a message with this header name ("Name: value").
    static QByteArray line(const QString &message, const char *name)
    {
        return QRegularExpression(QStringLiteral("\r\n(%1: [^\r]*)\r\n").arg(QLatin1String(name))).match(message).captured(1).toLatin1();
    }
    // The URI of an address header's value.
    static QString uriOf(const QString &address)
    {
        const qsizetype open = address.indexOf(QLatin1Char('<'));
        return open >= 0 ? address.mid(open + 1, address.indexOf(QLatin1Char('>'), open) - open - 1) : address.section(QLatin1Char(';'), 0, 0).trimmed();
    }

    // The PBX's answer to a request of the engine's: its Vias, From, To, Call-ID and CSeq, then `extra`.
    static QByteArray answerTo(const QString &request, const QByteArray &status, const QByteArray &extra = {}, const QByteArray &body = {})
    {
        QByteArray vias;
        for (const QString &l : request.left(request.indexOf(QLatin1String("\r\n\r\n"))).split(QLatin1String("\r\n")))
            if (l.startsWith(QLatin1String("Via:"), Qt::CaseInsensitive))
                vias += l.toLatin1() + "\r\n";
        return "SIP/2.0 " + status + "\r\n" + vias + line(request, "From") + "\r\n" + line(request, "To") + "\r\n" + line(request, "Call-ID")
               + "\r\n" + line(request, "CSeq") + "\r\n" + extra + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    // The next request of this method the engine sends the PBX in the call, signed or not (empty:
    // none came). What came before is left in `pbx.seen`.
    static QString nextRequest(KitPbx &pbx, const QByteArray &callId, const QByteArray &method, bool isSigned, int ms = 10000)
    {
        QString found;
        (void)QTest::qWaitFor([&] {
            pbx.wait(method + ' ', callId, method, 0);
            for (const QByteArray &d : std::as_const(pbx.seen))
                if (d.startsWith(method + ' ') && d.contains("\r\nCall-ID: " + callId + "\r\n")
                    && d.contains("\r\nProxy-Authorization: ") == isSigned)
                    found = QString::fromLatin1(d);
            return !found.isEmpty();
        }, ms);
        return found;
    }

    // The proxy challenges the engine's next request of `method` in the call; the request goes out
    // again signed with the account's user name, from the call's own address `own`. The signed one.
    QString challenged(KitPbx &pbx, const QByteArray &callId, const QByteArray &method, const QString &own)
    {
        pbx.seen.clear();
        const QString first = nextRequest(pbx, callId, method, false);
        if (first.isEmpty()) {
            qWarning().noquote() << "no" << method << "came";
            return {};
        }
        if (uriOf(QString::fromLatin1(line(first, "From"))) != own) {
            qWarning().noquote() << method << "not from the call's own address:" << line(first, "From");
            return {};
        }
        pbx.seen.clear();
        pbx.send(answerTo(first, "407 Proxy Authentication Required",
                          "Proxy-Authenticate: Digest realm=\"keltrano.test\", nonce=\"n-" + method.toLower() + "\", algorithm=MD5\r\n"));
        const QString again = nextRequest(pbx, callId, method, true);
        if (again.isEmpty()) {
            qWarning().noquote() << method << "was not sent again signed:" << QString::fromLatin1(pbx.seen.join("\n----\n")).right(1500);
            return {};
        }
        if (!line(again, "Proxy-Authorization").contains("username=\"1001\"") || line(again, "From") != line(first, "From")) {
            qWarning().noquote() << method << "signed as" << line(again, "Proxy-Authorization") << "from" << line(again, "From");
            return {};
        }
        return again;
    }

    // A digest parameter of an Authorization or Proxy-Authorization value, unquoted.
    static QByteArray digestParameter(const QByteArray &credentials, const char *name)
    {
        const auto m = QRegularExpression(QStringLiteral("[ ,]%1=(\"([^\"]*)\"|[^, ]*)").arg(QLatin1String(name)))
                           .match(QString::fromLatin1(credentials));
        return (m.captured(2).isEmpty() ? m.captured(1) : m.captured(2)).toLatin1();
    }
    // Whether the request's one Proxy-Authorization is the account's (1001, "secret") answer to
    // the challenge in the algorithm named, RFC 2617 and 8760's digest computed here.
    static bool signedIn(const QString &request, const QByteArray &algorithm, QString *why)
    {
        QByteArrayList all;
        for (const QString &l : request.left(request.indexOf(QLatin1String("\r\n\r\n"))).split(QLatin1String("\r\n")))
            if (l.startsWith(QLatin1String("Proxy-Authorization:"), Qt::CaseInsensitive))
                all << l.mid(20).trimmed().toLatin1();
        if (all.size() != 1) {
            *why = QStringLiteral("%1 Proxy-Authorization headers").arg(all.size());
            return false;
        }
        const QByteArray &c = all.first();
        const auto hash = [&](const QByteArray &text) {
            return QCryptographicHash::hash(text, algorithm == "SHA-256" ? QCryptographicHash::Sha256 : QCryptographicHash::Md5).toHex();
        };
        const QByteArray method = request.left(request.indexOf(u' ')).toLatin1();
        const QByteArray ha1 = hash(digestParameter(c, "username") + ':' + digestParameter(c, "realm") + ":secret");
        const QByteArray ha2 = hash(method + ':' + digestParameter(c, "uri"));
        const QByteArray qop = digestParameter(c, "qop");
        const QByteArray expected = qop.isEmpty() ? hash(ha1 + ':' + digestParameter(c, "nonce") + ':' + ha2)
                                                  : hash(ha1 + ':' + digestParameter(c, "nonce") + ':' + digestParameter(c, "nc") + ':'
                                                         + digestParameter(c, "cnonce") + ':' + qop + ':' + ha2);
        if (digestParameter(c, "algorithm").compare(algorithm, Qt::CaseInsensitive) != 0 || digestParameter(c, "username") != "1001"
            || digestParameter(c, "response") != expected) {
            *why = QStringLiteral("not signed in %1: %2").arg(QString::fromLatin1(algorithm), QString::fromLatin1(c));
            return false;
        }
        return true;
    }

    // A PBX offer of this version, `direction` its audio's attribute (none: sendrecv).
    static QByteArray offer(const KitPbx &pbx, int version, const QByteArray &direction)
    {
        QByteArray sdp = pbx.sdp().replace("o=pbx 7 7 ", "o=pbx 7 " + QByteArray::number(version) + ' ');
        return direction.isEmpty() ? sdp : sdp + "a=" + direction + "\r\n";
    }

    // The PBX's plain call, rung and answered by the user, with audio: its INVITE and the engine's
    // 200 (`ok`). What came is logged when it fails.
    bool callUp(KitPbx &pbx, QByteArray *invite, QString *ok)
    {
        if (!pbx.open(ourHost, ourPort))
            return false;
        *invite = pbx.plainInvite(target(), tag());
        if (pbx.answered(sip, *invite, ok))
            return true;
        qWarning().noquote() << QString::fromLatin1(pbx.seen.join("\n----\n")).right(3000);
        return false;
    }

    // The tag of an address header's value.
    static QByteArray tagOf(const QByteArray &header)
    {
        return QRegularExpression(QStringLiteral(";tag=([^;\r]*)")).match(QString::fromLatin1(header)).captured(1).toLatin1();
    }
    // The call held, the user resumes it (the PBX answers with audio, which flows) and hangs up:
    // the resume and the BYE go in the call's own dialog, of our tag and the far end's.
    bool resumedAndHungUp(KitPbx &pbx, const QByteArray &callId, int call, QSignalSpy &states, const QByteArray &ourTag, const QByteArray &farTag)
    {
        const auto inDialog = [&](const QString &request) {
            return !ourTag.isEmpty() && !farTag.isEmpty() && tagOf(line(request, "From")) == ourTag && tagOf(line(request, "To")) == farTag;
        };
        const QByteArray sdpType = "Content-Type: application/sdp\r\nContact: <sip:2002@" + pbx.from() + ">\r\n";
        states.clear();
        pbx.seen.clear();
        sip->resumeCall(call);
        const QString resume = nextRequest(pbx, callId, "INVITE", false);
        if (!inDialog(resume)) {
            qWarning().noquote() << "the resume is not the call's:" << resume.left(600);
            return false;
        }
        if (!pbx.send(answerTo(resume, "200 OK", sdpType, offer(pbx, 9, {}))) || !waitForCallState(states, SIPCallInfo::Connected))
            return false;
        while (pbx.rtp.hasPendingDatagrams())
            pbx.rtp.receiveDatagram();
        if (!pbx.audio(25))
            return false;
        pbx.seen.clear();
        sip->hangupCall(call);
        const QString bye = nextRequest(pbx, callId, "BYE", false);
        if (!inDialog(bye)) {
            qWarning().noquote() << "the BYE is not the call's:" << bye.left(600);
            return false;
        }
        return pbx.send(answerTo(bye, "200 OK")) && QTest::qWaitFor([&] { return sip->callCount() == 0; }, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        SIPManager::setBackendFactory([this] { return stack = new SIPLinphoneBackend; });
        sip = headlessEngine();
        // The user speaks: the calls answered have audio.
        QVERIFY(KTTestSounds::write(sounds.filePath(QStringLiteral("microphone.wav")), KTTestSounds::toneWav(1000, 30000, 0, 0.3)));
        SIPLinphoneBackend::setUseSoundFiles(true, sounds.filePath(QStringLiteral("microphone.wav")));
    }
    void init()
    {
        QVERIFY(startAndRegister(sip, server));
        QVERIFY(engineAddress(server, &ourHost, &ourPort));
    }
    void cleanup()
    {
        for (const SIPCallInfo &call : sip->calls())
            sip->hangupCall(call.callId);
        sip->stop();
        server.stop();
    }

    // A call that came to an address other than the account's user (a direct line), held,
    // resumed, transferred and hung up by the user, each request challenged by the proxy: each
    // goes out again signed with the account's user name, from the call's own address; the call's
    // audio flows again after the resume, and the far end gets the BYE.
    void challengesInACallToANumberAreTheAccounts_data()
    {
        QTest::addColumn<QByteArray>("to");
        QTest::newRow("tel:+15550100") << QByteArray("<tel:+15550100>");
        QTest::newRow("sip:+15550100;user=phone") << QByteArray("<sip:+15550100@127.0.0.1;user=phone>");
        QTest::newRow("a urn:") << QByteArray("<urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>");
        QTest::newRow("tel:1001, the account's own number") << QByteArray("<tel:1001>");
    }
    void challengesInACallToANumberAreTheAccounts()
    {
        QFETCH(QByteArray, to);
        KitPbx pbx;
        QVERIFY(pbx.open(ourHost, ourPort));
        const QByteArray invite = pbx.plainInvite(target(), tag()).replace("\r\nTo: <sip:1001@127.0.0.1>\r\n", "\r\nTo: " + to + "\r\n");
        const QByteArray callId = KitPbx::callIdOf(invite);
        const QString own = uriOf(QString::fromLatin1(to));
        QString ok;
        QVERIFY2(pbx.answered(sip, invite, &ok), qPrintable(QString::fromLatin1(pbx.seen.join("\n----\n")).right(3000)));
        const int callId0 = sip->calls().first().callId;
        const QByteArray contact = "Contact: <sip:2002@" + pbx.from() + ">\r\n";
        const QByteArray sdpType = "Content-Type: application/sdp\r\n" + contact;
        QSignalSpy states(sip, &SIPManager::callStateChanged);

        sip->holdCall(callId0);
        const QString hold = challenged(pbx, callId, "INVITE", own);
        QVERIFY(!hold.isEmpty());
        QVERIFY(pbx.send(answerTo(hold, "200 OK", sdpType, offer(pbx, 8, "recvonly"))));
        QVERIFY(waitForCallState(states, SIPCallInfo::OnHold));

        states.clear();
        sip->resumeCall(callId0);
        const QString resume = challenged(pbx, callId, "INVITE", own);
        QVERIFY(!resume.isEmpty());
        QVERIFY(pbx.send(answerTo(resume, "200 OK", sdpType, offer(pbx, 9, {}))));
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        // The audio of the resumed call, not what came before it.
        while (pbx.rtp.hasPendingDatagrams())
            pbx.rtp.receiveDatagram();
        QVERIFY(pbx.audio(25));

        QVERIFY(sip->transferCall(callId0, QStringLiteral("3001")));
        const QString refer = challenged(pbx, callId, "REFER", own);
        QVERIFY(!refer.isEmpty());
        QVERIFY(pbx.send(answerTo(refer, "202 Accepted", contact)));

        sip->hangupCall(callId0);
        const QString bye = challenged(pbx, callId, "BYE", own);
        QVERIFY(!bye.isEmpty());
        QVERIFY(pbx.send(answerTo(bye, "200 OK")));
        QTRY_COMPARE_WITH_TIMEOUT(sip->callCount(), 0, 10000);
        QVERIFY(registrarOptionsAnswered(ourHost, ourPort));
    }

    // Each challenge is answered in the algorithm it names (RFC 8760: MD5 or SHA-256), whatever
    // the realm's first was: the registrar (Kamailio, its digest checked by its auth module)
    // challenges the REGISTER and the user's own calls in one, the proxy of a call (the PBX at its
    // address, the digest checked here) its hold, transfer and hang-up in the other, in the same
    // realm. Where two are offered the topmost is answered, alone. Then the user's next call,
    // challenged by the registrar again, is signed in its algorithm and taken.
    void eachChallengeInItsAlgorithm_data()
    {
        QTest::addColumn<QString>("registrar");
        QTest::addColumn<QString>("registrarAlso"); // a second challenge after the registrar's own
        QTest::addColumn<QByteArrayList>("proxy");  // the proxy's challenges, in its order
        QTest::newRow("registered in SHA-256, the proxy asking MD5") << QStringLiteral("SHA-256") << QString() << QByteArrayList{"MD5"};
        QTest::newRow("registered in SHA-256 offered before MD5, the proxy asking MD5")
            << QStringLiteral("SHA-256") << QStringLiteral("MD5") << QByteArrayList{"MD5"};
        QTest::newRow("registered in MD5, the proxy asking SHA-256") << QStringLiteral("MD5") << QString() << QByteArrayList{"SHA-256"};
        QTest::newRow("registered in MD5 offered before SHA-256, the proxy offering SHA-256 before MD5")
            << QStringLiteral("MD5") << QStringLiteral("SHA-256") << QByteArrayList{"SHA-256", "MD5"};
    }
    void eachChallengeInItsAlgorithm()
    {
        QFETCH(QString, registrar);
        QFETCH(QString, registrarAlso);
        QFETCH(QByteArrayList, proxy);
        sip->stop();
        server.stop();
        KamailioServer pbxServer;
        pbxServer.setDigestAlgorithm(registrar);
        pbxServer.setSecondRegisterChallenge(registrarAlso);
        QString error;
        QVERIFY2(pbxServer.start({{QStringLiteral("1001"), QStringLiteral("secret"), {}}}, &error), qPrintable(error));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QVERIFY(sip->addAccount(sipCredentials(pbxServer.udpPort())));
        QVERIFY2(registered.wait(15000), qPrintable(pbxServer.log().right(3000)));
        QTRY_VERIFY2_WITH_TIMEOUT(pbxServer.log().contains(QLatin1String("signed by 1001")), qPrintable(pbxServer.log().right(3000)), 5000);
        ourHost = QHostAddress(QStringLiteral("127.0.0.1"));
        ourPort = quint16(stack->listeningPort(SIPTransportKind::Udp));

        // The registrar's realm is its domain, ours (RFC 3261 22.1).
        QByteArray challenges;
        for (const QByteArray &algorithm : std::as_const(proxy))
            challenges += "Proxy-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"n-" + algorithm + "-@\", algorithm=" + algorithm + "\r\n";
        const QByteArray algorithm = proxy.first();
        KitPbx pbx;
        QByteArray invite;
        QString ok;
        QVERIFY(callUp(pbx, &invite, &ok));
        QString signedRequest;
        const QByteArray callId = KitPbx::callIdOf(invite);
        const int call = sip->calls().first().callId;
        const QByteArray contact = "Contact: <sip:2002@" + pbx.from() + ">\r\n";
        // The next request of the method is signed in the proxy's algorithm: at once, where the
        // call's Call-ID was challenged before (RFC 3261 22.3), or once the proxy challenges it.
        const auto signedAgain = [&](const QByteArray &method) {
            pbx.seen.clear();
            QString first;
            (void)QTest::qWaitFor([&] {
                pbx.wait(method + ' ', callId, method, 0);
                for (const QByteArray &d : std::as_const(pbx.seen))
                    if (d.startsWith(method + ' ') && d.contains("\r\nCall-ID: " + callId + "\r\n"))
                        first = QString::fromLatin1(d);
                return !first.isEmpty();
            }, 10000);
            if (first.isEmpty())
                return QStringLiteral("no %1 came").arg(QString::fromLatin1(method));
            QString why;
            if (first.contains(QLatin1String("\r\nProxy-Authorization: "))) {
                signedRequest = first;
                return signedIn(first, algorithm, &why) ? QString() : why;
            }
            pbx.seen.clear();
            pbx.send(answerTo(first, "407 Proxy Authentication Required", QByteArray(challenges).replace("@", method.toLower())));
            const QString again = nextRequest(pbx, callId, method, true);
            if (again.isEmpty())
                return QStringLiteral("%1 not sent again signed").arg(QString::fromLatin1(method));
            if (!signedIn(again, algorithm, &why))
                return why;
            signedRequest = again;
            return QString();
        };
        // The 200 to the signed re-INVITE is taken once its ACK comes.
        const auto acknowledged = [&] {
            const QRegularExpression number(QStringLiteral("\r\nCSeq: (\\d+) INVITE\r\n"));
            const QByteArray ack = "\r\nCSeq: " + number.match(signedRequest).captured(1).toLatin1() + " ACK\r\n";
            return QTest::qWaitFor([&] {
                pbx.wait("ACK ", callId, "ACK", 0);
                for (const QByteArray &d : std::as_const(pbx.seen))
                    if (d.startsWith("ACK ") && d.contains(ack))
                        return true;
                return false;
            }, 10000);
        };
        sip->holdCall(call);
        QString why = signedAgain("INVITE");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(pbx.send(answerTo(signedRequest, "200 OK", "Content-Type: application/sdp\r\n" + contact, offer(pbx, 8, "recvonly"))));
        QVERIFY(acknowledged());
        QTRY_COMPARE(sip->callInfo(call).state, int(SIPCallInfo::OnHold));
        sip->resumeCall(call);
        why = signedAgain("INVITE");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(pbx.send(answerTo(signedRequest, "200 OK", "Content-Type: application/sdp\r\n" + contact, offer(pbx, 9, {}))));
        QVERIFY(acknowledged());
        QVERIFY(sip->transferCall(call, QStringLiteral("3001")));
        why = signedAgain("REFER");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(pbx.send(answerTo(signedRequest, "202 Accepted", contact)));
        sip->hangupCall(call);
        why = signedAgain("BYE");
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(pbx.send(answerTo(signedRequest, "200 OK")));
        QTRY_COMPARE_WITH_TIMEOUT(sip->callCount(), 0, 10000);

        // The registrar takes the user's next call once signed (nobody is registered at 2002).
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->makeCall(QStringLiteral("2002"));
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected, 15000));
        QVERIFY2(pbxServer.log().contains(QRegularExpression(QStringLiteral("INVITE sip:1001@\\S+ -> sip:2002@\\S+: nobody registered"))),
                 qPrintable(pbxServer.log().right(3000)));
        QCOMPARE(sip->registrationState(), 2);
    }

    // The caller gives up while the call rings (after our 180, before an answer), by CANCEL or by a
    // BYE in the early dialog (RFC 3261 15.1.2): the request gets 200, the INVITE 487, and the call
    // ends as one its caller gave up, never to be answered.
    void callerGivesUpWhileItRings_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("CANCEL, the neighbour") << QByteArray("CANCEL");
        QTest::newRow("BYE in the early dialog") << QByteArray("BYE");
    }
    void callerGivesUpWhileItRings()
    {
        QFETCH(QByteArray, method);
        KitPbx pbx;
        QVERIFY(pbx.open(ourHost, ourPort));
        const QByteArray invite = pbx.plainInvite(target(), tag());
        const QByteArray callId = KitPbx::callIdOf(invite);
        const QByteArray branch = QRegularExpression(QStringLiteral(";branch=([^;\r]*)")).match(QString::fromLatin1(invite)).captured(1).toLatin1();
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QVERIFY(pbx.send(invite));
        const QString ringing = pbx.wait("SIP/2.0 180 ", callId);
        QVERIFY(!ringing.isEmpty());
        QVERIFY(incoming.size() || incoming.wait(10000));
        const int call = incoming.first().first().value<SIPCallInfo>().callId;
        // A CANCEL is the INVITE's own (its branch, no tag); the BYE is of the early dialog.
        const QByteArray request = method == "CANCEL" ? KitPbx::within(invite, {}, "CANCEL", 1, branch)
                                                      : KitPbx::within(invite, ringing, "BYE", 2, KitPbx::branch("bye", callId));
        pbx.seen.clear();
        QVERIFY(pbx.send(request));
        QVERIFY2(!pbx.wait("SIP/2.0 200 ", callId, method).isEmpty(), qPrintable(QString::fromLatin1(pbx.seen.join("\n----\n")).right(2000)));
        const QString refused = pbx.wait("SIP/2.0 487 ", callId);
        QVERIFY2(!refused.isEmpty(), qPrintable(QString::fromLatin1(pbx.seen.join("\n----\n")).right(2000)));
        QVERIFY(pbx.send(KitPbx::within(invite, refused, "ACK", 1, branch)));
        QTRY_COMPARE_WITH_TIMEOUT(sip->callCount(), 0, 10000);
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        for (const auto &args : std::as_const(states)) {
            const SIPCallInfo info = args.first().value<SIPCallInfo>();
            QVERIFY2(info.callId != call || info.state != SIPCallInfo::Connected, "the call was answered");
        }
        // Nothing is left to answer, and the engine goes on.
        sip->answerCall(call);
        QVERIFY(pbx.wait("SIP/2.0 200 ", callId, "INVITE", 1000).isEmpty());
        QCOMPARE(sip->callCount(), 0);
        QVERIFY(registrarOptionsAnswered(ourHost, ourPort));
    }

    // A new INVITE (its To names no tag) with the Call-ID of the call up, sent while a hold of
    // ours waits for its answer: a request that came back to us, or one that names the call. It
    // gets 482 and never rings; the call keeps its own dialog, takes the hold's answer, resumes
    // with audio, and the user's hang-up goes to the far end in it.
    void newCallWithTheCallIdOfOneUpIsRefused_data()
    {
        QTest::addColumn<QByteArray>("fromTag"); // empty: the call's own
        QTest::addColumn<int>("cseq");
        QTest::newRow("the caller's tag, the next number") << QByteArray() << 2;
        QTest::newRow("the caller's tag and first number, a loop") << QByteArray() << 1;
        QTest::newRow("another tag") << QByteArray("another") << 1;
    }
    void newCallWithTheCallIdOfOneUpIsRefused()
    {
        QFETCH(QByteArray, fromTag);
        QFETCH(int, cseq);
        KitPbx pbx;
        QByteArray invite;
        QString ok;
        QVERIFY(callUp(pbx, &invite, &ok));
        const QByteArray callId = KitPbx::callIdOf(invite);
        const QByteArray callerTag = tagOf(line(QString::fromLatin1(invite), "From"));
        QVERIFY(!callerTag.isEmpty());
        const int call = sip->calls().first().callId;
        const QByteArray ourTag = tagOf(line(ok, "To"));
        QVERIFY(!ourTag.isEmpty());
        const QByteArray contact = "Contact: <sip:2002@" + pbx.from() + ">\r\n";
        const QByteArray sdpType = "Content-Type: application/sdp\r\n" + contact;
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QSignalSpy incoming(sip, &SIPManager::incomingCall);

        pbx.seen.clear();
        sip->holdCall(call);
        const QString hold = nextRequest(pbx, callId, "INVITE", false);
        QVERIFY(!hold.isEmpty());

        const QByteArray branch = KitPbx::branch("again", callId);
        QByteArray again = invite;
        again.replace(QRegularExpression(QStringLiteral(";branch=[^;\r]*")).match(QString::fromLatin1(invite)).captured(0).toLatin1(), ";branch=" + branch);
        again.replace("\r\nCSeq: 1 INVITE\r\n", "\r\nCSeq: " + QByteArray::number(cseq) + " INVITE\r\n");
        if (!fromTag.isEmpty())
            again.replace(";tag=" + callerTag + "\r\n", ";tag=" + fromTag + "\r\n");
        QVERIFY(again.contains(";branch=" + branch) && again.contains(";tag=" + (fromTag.isEmpty() ? callerTag : fromTag) + "\r\n"));
        pbx.seen.clear();
        QVERIFY(pbx.send(again));
        const QString refused = pbx.wait("SIP/2.0 482 ", callId);
        QVERIFY2(!refused.isEmpty(), qPrintable(QString::fromLatin1(pbx.seen.join("\n----\n")).right(3000)));
        QVERIFY2(refused.startsWith(QLatin1String("SIP/2.0 482 Loop Detected\r\n")), qPrintable(refused));
        QCOMPARE(line(refused, "CSeq"), "CSeq: " + QByteArray::number(cseq) + " INVITE");
        QVERIFY2(refused.contains(QLatin1String(";branch=") + QString::fromLatin1(branch)), qPrintable(refused));
        QVERIFY(pbx.send(KitPbx::within(again, refused, "ACK", cseq, branch)));
        for (const QByteArray &d : std::as_const(pbx.seen))
            QVERIFY2(!d.startsWith("SIP/2.0 180 ") && !d.startsWith("SIP/2.0 200 "), d.constData());
        QCOMPARE(incoming.size(), 0);
        QCOMPARE(sip->callCount(), 1);

        // The hold's answer is the call's.
        QVERIFY(pbx.send(answerTo(hold, "200 OK", sdpType, offer(pbx, 8, "recvonly"))));
        QVERIFY(waitForCallState(states, SIPCallInfo::OnHold));
        QVERIFY(resumedAndHungUp(pbx, callId, call, states, ourTag, callerTag));
        QCOMPARE(incoming.size(), 0);
        QVERIFY(registrarOptionsAnswered(ourHost, ourPort));
    }

    // The far end asks the engine to transfer the call up (a REFER in it). A target the stack can
    // call, with a line free, is taken (202) and called; one it cannot read as an address to call,
    // or with every line taken, is refused before the stack (which followed it at once and, with no
    // call to show for it, ended the program). The call up goes on either way.
    void transferAskedOfTheEngine_data()
    {
        QTest::addColumn<QByteArray>("referTo");
        QTest::addColumn<int>("ringing"); // calls ringing beside the call up
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a colleague") << QByteArray("<sip:3004@127.0.0.1>") << 0 << 202 << QString();
        QTest::newRow("a colleague, written bare") << QByteArray("sip:3004@127.0.0.1") << 0 << 202 << QString();
        QTest::newRow("a number, user=phone") << QByteArray("<sip:+4930999@127.0.0.1;user=phone>") << 0 << 202 << QString();
        QTest::newRow("a call to replace there") << QByteArray("<sip:3004@127.0.0.1?Replaces=a1%40127.0.0.1%3Bto-tag%3Dx%3Bfrom-tag%3Dy>") << 0 << 202 << QString();
        QTest::newRow("with a line taken beside") << QByteArray("<sip:3004@127.0.0.1>") << 1 << 202 << QString();
        QTest::newRow("a host that is a number") << QByteArray("<sip:30>") << 0 << 400 << QStringLiteral("Bad Refer-To Header Field");
        QTest::newRow("a user at a host that is a number") << QByteArray("<sip:3004@30>") << 0 << 202 << QString();
        QTest::newRow("every line taken") << QByteArray("<sip:3004@127.0.0.1>") << 3 << 486 << QStringLiteral("Busy Here");
        // A number (RFC 3966), as a PBX names an outside line: called as the user's own call to it.
        QTest::newRow("a number, tel:") << QByteArray("<tel:+15550100>") << 0 << 202 << QString();
        QTest::newRow("a number with its visual separators, tel:") << QByteArray("tel:+1-555-0100") << 0 << 202 << QString();
        QTest::newRow("a local number in its context, tel:") << QByteArray("<tel:5550100;phone-context=+1555>") << 0 << 202 << QString();
        QTest::newRow("a number with an extension, tel:") << QByteArray("<tel:+15550100;ext=22>") << 0 << 400
                                                          << QStringLiteral("Refer-To Number Cannot Be Dialled");
        QTest::newRow("a urn:") << QByteArray("<urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>") << 0 << 400
                                << QStringLiteral("Bad Refer-To Header Field");
    }
    void transferAskedOfTheEngine()
    {
        QFETCH(QByteArray, referTo);
        QFETCH(int, ringing);
        QFETCH(int, answer);
        QFETCH(QString, reason);
        KitPbx pbx;
        QByteArray invite;
        QString ok;
        QVERIFY(callUp(pbx, &invite, &ok));
        const QByteArray callId = KitPbx::callIdOf(invite);
        for (int i = 0; i < ringing; ++i) {
            // Other callers: the stack turns away a second call from the same address.
            const QByteArray another = pbx.plainInvite(target(), tag()).replace("\r\nFrom: <sip:2002@", "\r\nFrom: <sip:21" + QByteArray::number(i) + "0@");
            QVERIFY(pbx.send(another));
            QVERIFY(!pbx.wait("SIP/2.0 180 ", KitPbx::callIdOf(another)).isEmpty());
        }
        QTRY_COMPARE_WITH_TIMEOUT(sip->callCount(), 1 + ringing, 10000);

        const QByteArray branch = KitPbx::branch("refer", callId);
        QByteArray refer = KitPbx::within(invite, ok, "REFER", 2, branch);
        refer.replace("Content-Length: 0\r\n\r\n", "Contact: <sip:2002@" + pbx.from() + ">\r\nRefer-To: " + referTo
                                                         + "\r\nReferred-By: <sip:2002@127.0.0.1>\r\nContent-Length: 0\r\n\r\n");
        pbx.seen.clear();
        QVERIFY(pbx.send(refer));
        const QString got = pbx.wait("SIP/2.0 " + QByteArray::number(answer) + ' ', callId, "REFER");
        QVERIFY2(!got.isEmpty(), qPrintable(QString::fromLatin1(pbx.seen.join("\n----\n")).right(3000)));
        if (!reason.isEmpty())
            QVERIFY2(got.startsWith(QStringLiteral("SIP/2.0 %1 %2\r\n").arg(answer).arg(reason)), qPrintable(got));
        QVERIFY2(line(got, "To") == line(QString::fromLatin1(refer), "To"), qPrintable(got));
        if (answer == 202) {
            // The engine calls the target beside the call up (a number as the user's own call to
            // it: at the account's server).
            const QString called = QString::fromLatin1(referTo.contains("4930999") ? "4930999" : referTo.contains("tel:+") ? "sip:+15550100@"
                                                                                              : referTo.contains("tel:") ? "sip:5550100@" : "3004");
            QVERIFY2(QTest::qWaitFor([&] {
                for (const SIPCallInfo &call : sip->calls())
                    if (call.remoteInfo.contains(called))
                        return true;
                return false;
            }, 10000), qPrintable(called));
            // ... through the account's server, as the user's own call to the number goes.
            if (referTo.contains("tel:"))
                QTRY_VERIFY_WITH_TIMEOUT(!server.messagesStartingWith(QStringLiteral("INVITE %1%2:%3;transport=udp SIP/2.0")
                                                                          .arg(called, server.localAddress())
                                                                          .arg(server.port()))
                                              .isEmpty(),
                                         10000);
        } else {
            // Nothing was called, and the call up is as it was, with its sound.
            QCOMPARE(sip->callCount(), 1 + ringing);
            for (const SIPCallInfo &call : sip->calls())
                QVERIFY2(!call.remoteInfo.contains(QLatin1String("3004")), qPrintable(call.remoteInfo));
            while (pbx.rtp.hasPendingDatagrams())
                pbx.rtp.receiveDatagram();
            QVERIFY(pbx.audio(25));
        }
        QVERIFY(registrarOptionsAnswered(ourHost, ourPort));
    }

    // An answer to the engine's hold that names the call's headers twice, one of them written so
    // the parser cannot read it, is no answer (RFC 3261 7.3.1, 8.2.6.2): it changes nothing, and
    // the call takes the PBX's real answer, resumes with audio and is hung up in its own dialog.
    void answerWithAHeaderTwiceIsNone_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("second"); // the line written after the answer's own of it
        QTest::addColumn<QByteArray>("replace"); // a line of the answer, and what it becomes
        QTest::addColumn<QByteArray>("with");
        QTest::newRow("200, a second To it cannot read") << QByteArray("200 OK") << QByteArray("To:.0.1>;tag=x9") << QByteArray() << QByteArray();
        QTest::newRow("202 of another call, a second To it cannot read")
            << QByteArray("202 Accepted") << QByteArray("To:.0.1>;tag=x9") << QByteArray("Call-ID: ") << QByteArray("Call-ID: other-");
        QTest::newRow("200, a second compact To it cannot read") << QByteArray("200 OK") << QByteArray("t: sip:@") << QByteArray() << QByteArray();
        QTest::newRow("200, a second From it cannot read") << QByteArray("200 OK") << QByteArray("From: <sip:1001@127.0.0.1;tag=x9") << QByteArray() << QByteArray();
        QTest::newRow("200, a second Call-ID written empty") << QByteArray("200 OK") << QByteArray("i:") << QByteArray() << QByteArray();
        QTest::newRow("200, a second CSeq it cannot read") << QByteArray("200 OK") << QByteArray("CSeq: x INVITE") << QByteArray() << QByteArray();
    }
    void answerWithAHeaderTwiceIsNone()
    {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, second);
        QFETCH(QByteArray, replace);
        QFETCH(QByteArray, with);
        KitPbx pbx;
        QByteArray invite;
        QString ok;
        QVERIFY(callUp(pbx, &invite, &ok));
        const QByteArray callId = KitPbx::callIdOf(invite);
        const int call = sip->calls().first().callId;
        const QByteArray contact = "Contact: <sip:2002@" + pbx.from() + ">\r\n";
        const QByteArray sdpType = "Content-Type: application/sdp\r\n" + contact;
        QSignalSpy states(sip, &SIPManager::callStateChanged);

        pbx.seen.clear();
        sip->holdCall(call);
        const QString hold = nextRequest(pbx, callId, "INVITE", false);
        QVERIFY(!hold.isEmpty());
        QByteArray bogus = answerTo(hold, status, sdpType, offer(pbx, 8, "recvonly"));
        const QByteArray name = second.left(second.indexOf(':') + 1);
        const QByteArray own = name == "t:" ? QByteArray("To:") : name == "i:" ? QByteArray("Call-ID:") : name;
        const qsizetype at = bogus.indexOf("\r\n" + own);
        QVERIFY(at > 0);
        const qsizetype after = bogus.indexOf("\r\n", at + 2);
        bogus.insert(after + 2, second + "\r\n");
        if (!replace.isEmpty())
            bogus.replace(replace, with);
        pbx.seen.clear();
        QVERIFY(pbx.send(bogus));
        // The engine read it before the registrar's OPTIONS that comes after it; a 2xx it took
        // it would have acknowledged.
        QVERIFY(registrarOptionsAnswered(ourHost, ourPort));
        QVERIFY2(pbx.wait("ACK ", callId, "ACK", 200).isEmpty(), qPrintable(QString::fromLatin1(pbx.seen.join("\n----\n")).right(2000)));

        QVERIFY(pbx.send(answerTo(hold, "200 OK", sdpType, offer(pbx, 8, "recvonly"))));
        QVERIFY(!pbx.wait("ACK ", callId, "ACK").isEmpty());
        QVERIFY(waitForCallState(states, SIPCallInfo::OnHold));
        QVERIFY(resumedAndHungUp(pbx, callId, call, states, tagOf(line(ok, "To")), tagOf(line(QString::fromLatin1(invite), "From"))));
    }

    // The far end's requests in a call, by their CSeq numbers (RFC 3261 12.2.2): a number lower
    // than the last one is out of order, 500, the call going on; an ACK keeps its INVITE's number.
    void requestsOutOfOrderAreRefused_data()
    {
        QTest::addColumn<QByteArrayList>("requests"); // "METHOD number"
        QTest::addColumn<QList<int>>("answers");      // 0: none (an ACK)
        QTest::newRow("INFO 5, 10, 7") << QByteArrayList{"INFO 5", "INFO 10", "INFO 7"} << QList<int>{200, 200, 500};
        QTest::newRow("BYE 4 after INFO 10") << QByteArrayList{"INFO 10", "BYE 4"} << QList<int>{200, 500};
        QTest::newRow("re-INVITE 6 after INFO 10, then INFO 8") << QByteArrayList{"INFO 10", "INVITE 6", "INFO 8"} << QList<int>{200, 500, 500};
        QTest::newRow("INFO 3, OPTIONS 3, UPDATE 2") << QByteArrayList{"INFO 3", "OPTIONS 3", "UPDATE 2"} << QList<int>{200, 200, 500};
        QTest::newRow("re-INVITE 10, its ACK, INFO 11") << QByteArrayList{"INVITE 10", "ACK 10", "INFO 11"} << QList<int>{200, 0, 200};
        QTest::newRow("INFO 10 and 7, then INFO 8") << QByteArrayList{"INFO 10", "INFO 7", "INFO 8"} << QList<int>{200, 500, 500};
    }
    void requestsOutOfOrderAreRefused()
    {
        QFETCH(QByteArrayList, requests);
        QFETCH(QList<int>, answers);
        KitPbx pbx;
        QByteArray invite;
        QString ok;
        QVERIFY(callUp(pbx, &invite, &ok));
        const QByteArray callId = KitPbx::callIdOf(invite);
        const QByteArray contact = "Contact: <sip:2002@" + pbx.from() + ">\r\n";
        int version = 8;
        QString lastInviteAnswer;
        for (qsizetype i = 0; i < requests.size(); ++i) {
            const QByteArray method = requests.at(i).split(' ').first();
            const int number = requests.at(i).split(' ').last().toInt();
            const QByteArray branch = KitPbx::branch(method.toLower() + QByteArray::number(i), callId);
            QByteArray request = KitPbx::within(invite, ok, method, number, branch);
            QByteArray extra = method == "INFO" ? "Content-Type: application/dtmf-relay\r\n" : QByteArray();
            QByteArray body;
            if (method == "INVITE" || method == "UPDATE") {
                extra = contact + "Content-Type: application/sdp\r\n";
                body = offer(pbx, version++, {});
            } else if (method == "INFO") {
                body = "Signal=5\r\nDuration=160\r\n";
            }
            request.replace("Content-Length: 0\r\n\r\n", extra + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            pbx.seen.clear();
            QVERIFY(pbx.send(request));
            const int answer = answers.at(i);
            if (answer == 0) {
                // Nothing answers an ACK: the next request's answer comes first.
                continue;
            }
            const QString got = pbx.wait("SIP/2.0 " + QByteArray::number(answer) + ' ', callId, method);
            QVERIFY2(!got.isEmpty(), qPrintable(requests.at(i) + ": " + QString::fromLatin1(pbx.seen.join("\n----\n")).right(2000)));
            QVERIFY2(line(got, "CSeq") == "CSeq: " + QByteArray::number(number) + ' ' + method, qPrintable(got));
            QVERIFY2(line(got, "To") == line(QString::fromLatin1(request), "To"), qPrintable(got));
            if (answer == 500)
                QVERIFY2(got.startsWith(QLatin1String("SIP/2.0 500 Server Internal Error\r\n")), qPrintable(got));
            if (method == "INVITE" && answer == 200)
                lastInviteAnswer = got;
            if (method == "INVITE" && answer >= 300)
                QVERIFY(pbx.send(KitPbx::within(invite, ok, "ACK", number, branch)));
            QCOMPARE(sip->callCount(), 1);
        }
        // No answer went to the ACK, and the call is up.
        for (const QByteArray &d : std::as_const(pbx.seen))
            QVERIFY2(!QString::fromLatin1(d).contains(QRegularExpression(QStringLiteral("\r\nCSeq: \\d+ ACK\r\n"))), d.constData());
        QCOMPARE(sip->callCount(), 1);
        QVERIFY(pbx.audio(25));
        // The far end hangs up with the next number.
        const QByteArray bye = KitPbx::within(invite, ok, "BYE", 20, KitPbx::branch("bye", callId));
        QVERIFY(pbx.send(bye));
        QVERIFY(!pbx.wait("SIP/2.0 200 ", callId, "BYE").isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(sip->callCount(), 0, 10000);
        QVERIFY(registrarOptionsAnswered(ourHost, ourPort));
    }
};

QTEST_GUILESS_MAIN(tst_SipInDialog)
#include "tst_sipindialog.moc"
