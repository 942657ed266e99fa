#include "KTNotificationCenter.h"
#include "KTTestSystemBus.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QRegularExpression>
#include <QSet>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

// Network changes and wake from sleep re-register the account and re-invite the calls, once per
// burst of notifications.
class tst_SipNetworkChange : public QObject
{
    Q_OBJECT
    KTTestSystemBus systemBus;
    KTTestLogind logind;
    SIPManager *sip = nullptr;
    SippProcess server;

    int count(const QString &method) const { return int(server.messagesStartingWith(method).size()); }
    // Registration dialogs the server saw (each network change opens a new one).
    int registrations() const
    {
        QSet<QString> callIds;
        static const QRegularExpression callId(QStringLiteral("(?m)^Call-ID:\\s*(\\S+)"));
        for (const QString &message : server.messagesStartingWith(QStringLiteral("REGISTER")))
            callIds.insert(callId.match(message).captured(1));
        return int(callIds.size());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(systemBus.start());
        QVERIFY(logind.start(systemBus.address()));
        // Wake delay 200 ms, debounce window 300 ms.
        SIPManager::setTimeScale(0.1);
        sip = headlessEngine();
    }
    void init()
    {
        QVERIFY(startAndRegister(sip, server));
        // Outside the previous test's debounce window, and past liblinphone's settling after a
        // fresh registration (a reachability change within about a second of it is not acted on).
        QTest::qWait(1500);
    }
    void cleanup()
    {
        sip->stop();
        server.stop();
    }

    // The burst tests take the whole debounce window (3 s): a loaded machine that runs the second
    // post late must not move it outside the window.
    void burstGivesOneRegistration()
    {
        SIPManager::setTimeScale(1.0);
        const auto restoreScale = qScopeGuard([] { SIPManager::setTimeScale(0.1); });
        const int before = registrations();
        QSignalSpy registered(sip, &SIPManager::didRegister);
        // As the network monitor does: posted from the event loop, 200 ms apart.
        QTimer::singleShot(0, this, [] { KTNotificationCenter::instance()->post(KTNetworkInterfaceChangedNotification); });
        QTimer::singleShot(200, this, [] { KTNotificationCenter::instance()->post(KTNetworkBecameAvailableNotification); });
        // liblinphone registers anew (fresh Call-ID, challenged again) once the network is back.
        QVERIFY(registered.wait(15000));
        QTest::qWait(800);
        QCOMPARE(registrations(), before + 1);
        QCOMPARE(registered.size(), 1);
    }

    void callIsReinvitedOnce()
    {
        const int id = placeConnectedCall(sip, QStringLiteral("2000"));
        QVERIFY(id >= 0);
        SIPManager::setTimeScale(1.0);
        const auto restoreScale = qScopeGuard([] { SIPManager::setTimeScale(0.1); });
        QTest::qWait(400);
        const int invites = count(QStringLiteral("INVITE"));
        KTNotificationCenter::instance()->post(KTNetworkInterfaceChangedNotification);
        QTest::qWait(200);
        KTNotificationCenter::instance()->post(KTNetworkInterfaceChangedNotification);
        QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("INVITE")), invites + 1, 20000);
        QTest::qWait(800);
        QCOMPARE(count(QStringLiteral("INVITE")), invites + 1);
        QCOMPARE(sip->callInfo(id).state, int(SIPCallInfo::Connected));
    }

    // Two devices of a forking proxy answer the call: the engine keeps the first and ends the
    // second with a BYE of its own, which the device, gone, never answers. The network changes
    // while that BYE is still being sent: every channel closes, and its transaction's error
    // reached liblinphone, which took the BYE to have an owner and crashed. The engine registers
    // anew and its registrar is answered.
    void changeWhileAnUnansweredByeEndsASecondFork()
    {
        sip->stop();
        server.stop();
        QVERIFY(startAndRegister(sip, server, QStringLiteral("callee-two-forks.xml")));
        QTest::qWait(1500); // past liblinphone's settling after a fresh registration
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->makeCall(QStringLiteral("2000"));
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        QTRY_VERIFY2_WITH_TIMEOUT(count(QStringLiteral("BYE")) >= 1, qPrintable(server.messages().join(QStringLiteral("\n----\n")).right(3000)), 10000);
        QVERIFY2(server.messagesStartingWith(QStringLiteral("BYE")).first().contains(QLatin1String("SIPpTag03")),
                 qPrintable(server.messagesStartingWith(QStringLiteral("BYE")).first()));
        SIPManager::setTimeScale(1.0);
        const auto restoreScale = qScopeGuard([] { SIPManager::setTimeScale(0.1); });
        const int before = registrations();
        QSignalSpy registered(sip, &SIPManager::didRegister);
        KTNotificationCenter::instance()->post(KTNetworkInterfaceChangedNotification);
        QVERIFY(registered.wait(15000));
        QCOMPARE(registrations(), before + 1);
        QHostAddress host;
        quint16 port = 0;
        QVERIFY(engineAddress(server, &host, &port));
        QVERIFY(registrarOptionsAnswered(host, port));
        QCOMPARE(sip->registrationState(), 2);
    }

    // The registrar grants our binding a GRUU that is no SIP address (RFC 5627's pub-gruu and
    // temp-gruu of its 2xx Contact). liblinphone took it for the account's contact, and the call it
    // repaired after the network changed read that contact, which was nothing, and ended the
    // program. The GRUU is taken out: the call is re-invited from the engine's own contact and
    // stays up, and the engine answers its registrar.
    void callRepairedAfterAGruuThatIsNoAddress_data()
    {
        QTest::addColumn<QByteArray>("gruus");
        QTest::newRow("a pub-gruu with spaces") << QByteArray(";pub-gruu=\"sip:1001@SIP/2.0 200 OK127.0.0.1;gr=urn:uuid:f81d4fae\"");
        QTest::newRow("a pub-gruu of no host") << QByteArray(";pub-gruu=\"sip:1001@;gr\";temp-gruu=\"sip:t@\"");
        QTest::newRow("a pub-gruu not quoted, of another scheme") << QByteArray(";pub-gruu=tel:1001");
    }
    void callRepairedAfterAGruuThatIsNoAddress()
    {
        QFETCH(QByteArray, gruus);
        sip->stop();
        server.stop();
        QTemporaryDir dir;
        const QString path = sippScenarioWith(dir, QStringLiteral("server.xml"), {{"      [last_Contact:]\n", "      [last_Contact:]" + gruus + "\n"}});
        QVERIFY(!path.isEmpty());
        QVERIFY(startAndRegister(sip, server, path));
        QTest::qWait(1500); // past liblinphone's settling after a fresh registration
        const int id = placeConnectedCall(sip, QStringLiteral("2000"));
        QVERIFY(id >= 0);
        const int invites = count(QStringLiteral("INVITE"));
        SIPManager::setTimeScale(1.0);
        const auto restoreScale = qScopeGuard([] { SIPManager::setTimeScale(0.1); });
        KTNotificationCenter::instance()->post(KTNetworkInterfaceChangedNotification);
        QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("INVITE")), invites + 1, 20000);
        const QString repair = server.messagesStartingWith(QStringLiteral("INVITE")).last();
        const QString contact = QRegularExpression(QStringLiteral("\r?\nContact: ([^\r\n]*)")).match(repair).captured(1);
        QVERIFY2(contact.contains(QLatin1String("sip:1001@127.0.0.1")) && !contact.contains(QLatin1String("gr")), qPrintable(contact));
        QTest::qWait(500);
        QCOMPARE(sip->callInfo(id).state, int(SIPCallInfo::Connected));
        QHostAddress host;
        quint16 port = 0;
        QVERIFY(engineAddress(server, &host, &port));
        QVERIFY(registrarOptionsAnswered(host, port));
    }

    void wakeReregistersAfterDelay()
    {
        const int before = registrations();
        QSignalSpy registered(sip, &SIPManager::didRegister);
        logind.emitPrepareForSleep(true);
        QTest::qWait(600);
        QCOMPARE(registrations(), before);
        logind.emitPrepareForSleep(false);
        QVERIFY(registered.wait(15000));
        QCOMPARE(registrations(), before + 1);
    }

    // A change right after a registration, and one while the first REGISTER is still under way:
    // either way one fresh registration follows and the account ends registered.
    void changeRightAfterRegistrationIsNotLost()
    {
        sip->stop();
        server.stop();
        QVERIFY(startAndRegister(sip, server));
        const int before = registrations();
        QSignalSpy registered(sip, &SIPManager::didRegister);
        KTNotificationCenter::instance()->post(KTNetworkInterfaceChangedNotification);
        QVERIFY(registered.wait(15000));
        QTest::qWait(1000);
        QCOMPARE(registrations(), before + 1);
        QCOMPARE(sip->registrationState(), 2);
    }
    void changeDuringFirstRegistrationIsNotLost()
    {
        sip->stop();
        server.stop();
        QVERIFY(server.start(QStringLiteral("server.xml")));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QVERIFY(sip->addAccount(sipCredentials(server.port())));
        QTRY_VERIFY_WITH_TIMEOUT(!server.messagesStartingWith(QStringLiteral("REGISTER")).isEmpty(), 20000);
        KTNotificationCenter::instance()->post(KTNetworkInterfaceChangedNotification);
        QTRY_COMPARE_WITH_TIMEOUT(sip->registrationState(), 2, 15000);
        QTest::qWait(1500);
        // The REGISTER under way was dropped with the old network; a new one completed.
        QCOMPARE(registrations(), 2);
        QCOMPARE(sip->registrationState(), 2);
        QVERIFY(!registered.isEmpty());
    }

    void nothingAfterStop()
    {
        sip->stop();
        const int before = int(server.messages().size());
        logind.emitPrepareForSleep(false);
        KTNotificationCenter::instance()->post(KTNetworkInterfaceChangedNotification);
        QTest::qWait(800);
        QCOMPARE(int(server.messages().size()), before);
    }
};

QTEST_GUILESS_MAIN(tst_SipNetworkChange)
#include "tst_sipnetworkchange.moc"
