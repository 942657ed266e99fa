// What the controller does on each sign-in event, against the stand-in's account area and sipp's
// registrar, with the controller's delays shortened.
#include "AppDelegate.h"
#include "KTAppTestWorld.h"
#include "KTDesktop.h"
#include "KTLogCapture.h"
#include "KTNotificationCenter.h"
#include "KTPaths.h"
#include "KTWidgetTokenManager.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <memory>

// Takes the place of the user's browser.
class BrowserSink : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void open(const QUrl &) {}
};

class tst_AppSession : public QObject
{
    Q_OBJECT
    BrowserSink browser;
    KTTestStandIn standIn;
    // A registrar of its own for each test, so nothing of an earlier test reaches its counts.
    std::unique_ptr<SippProcess> registrar;
    AppDelegate *delegate = nullptr;

    static constexpr double kScale = 0.1;

    static const QRegularExpression &expiresZero()
    {
        static const QRegularExpression re(QStringLiteral("(?im)^expires:\\s*0\\s*$|;expires=0\\b"));
        return re;
    }
    int registers(bool unregister) const
    {
        int n = 0;
        for (const QString &m : registrar->messagesStartingWith(QStringLiteral("REGISTER")))
            n += (m.contains(expiresZero()) == unregister && (unregister || m.contains(QLatin1String("Authorization"))))
                ? 1
                : 0;
        return n;
    }
    static int visibleWindowsTitled(const QString &title)
    {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += (w->isVisible() && w->windowTitle() == title) ? 1 : 0;
        return n;
    }
    // A screen of the session, whether on its own or inside its window (the dial screen lives
    // in the dial popover).
    static QWidget *topLevelOfClass(const char *className)
    {
        for (QWidget *w : QApplication::allWidgets())
            if (w->inherits(className))
                return w;
        return nullptr;
    }

    // A paired computer starts: the credentials are fetched and SIP registers.
    bool launchSignedIn(const QJsonObject &profile)
    {
        if (!KTAppTest::seedAccount(standIn, profile) || !KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken))
            return false;
        const int before = registers(false);
        delegate->applicationDidFinishLaunching();
        return QTest::qWaitFor([&] { return delegate->isSessionActive(); }, 20000)
            && QTest::qWaitFor([&] { return SIPManager::instance()->registrationState() == 2; }, 15000)
            && QTest::qWaitFor([&] { return registers(false) > before; }, 20000);
    }
    // The next version check finds the given configuration version.
    void checkVersionNow()
    {
        KTLoginManager::instance()->stopVersionPolling();
        KTLoginManager::instance()->startVersionPolling();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAccountStandIn::start(standIn), qPrintable(standIn.lastError()));
        SIPLinphoneBackend::setUseSoundFiles(true);
        AppDelegate::setTimeScale(kScale);
        // The browser sign-in's page is not opened in these tests.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    }

    void init()
    {
        KTAppTest::signOutAndStopSIP();
        registrar = std::make_unique<SippProcess>();
        QVERIFY(registrar->start(QStringLiteral("server.xml")));
        QVERIFY(KTAppTest::seedAccount(standIn, KTAppTest::sipProfile(registrar->port())));
        QVERIFY(standIn.setFault("primary", 0, "none"));
        delegate = new AppDelegate;
    }

    void cleanup()
    {
        delete delegate;
        delegate = nullptr;
        SIPManager::instance()->stop();
        KTAppTest::deleteTopLevelWidgets();
        registrar.reset();
        QTest::qWait(50);
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        SIPManager::instance()->stop();
    }

    // A token from the browser sign-in: the pairing window stays a second (shortened here), then
    // closes while the configuration is still on its way.
    void tokenClosesThePairingWindowASecondLater()
    {
        delegate->applicationDidFinishLaunching();
        QTRY_VERIFY(delegate->pairingWindow());
        QVERIFY(standIn.holdAt("primary", 3022, "configuration", 0));
        KTLoginManager::instance()->startLoginWithBrowser();
        QTest::qWait(50);
        QSignalSpy token(KTLoginManager::instance(), &KTLoginManager::didReceiveToken);
        KTLoginManager::instance()->handleCallbackURL(QUrl("keltrano-voice://auth?token=" + KTAppTest::kToken));
        QTRY_COMPARE(token.size(), 1);
        QVERIFY(delegate->pairingWindow() && delegate->pairingWindow()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!delegate->pairingWindow(), 1000 * kScale + 500);
        QVERIFY(!delegate->isSessionActive());
        // The configuration arrives now.
        QVERIFY(standIn.setFault("primary", 3022, "none"));
        QVERIFY(standIn.release("configuration"));
        QTRY_VERIFY_WITH_TIMEOUT(delegate->isSessionActive(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(SIPManager::instance()->registrationState(), 2, 15000);
    }

    // The service's reactions, one row each; every row starts signed in and registered.
    void signInEvents_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("alerts");      // message boxes seen, in order
        QTest::addColumn<bool>("pairingWindow");      // back at the pairing window, signed out
        QTest::addColumn<bool>("unregistered");       // the registrar saw REGISTER with Expires 0
        QTest::addColumn<bool>("registersAgain");     // SIP registered anew afterwards
        QTest::addColumn<bool>("widgetTokenReset");   // the account changed or ended

        QTest::newRow("device replaced") << "device_mismatch" << QStringList{"Device Replaced"} << true << true << false << true;
        QTest::newRow("no account") << "no account" << QStringList{"Signed out"} << true << true << false << true;
        QTest::newRow("paired elsewhere") << "other device" << QStringList{} << true << true << false << true;
        QTest::newRow("refresh, same account") << "refresh same" << QStringList{} << false << true << true << false;
        QTest::newRow("refresh, other account") << "refresh other" << QStringList{} << false << true << true << true;
        QTest::newRow("refresh, no account key") << "refresh empty" << QStringList{} << false << true << true << false;
        QTest::newRow("refresh, phone disabled") << "phone disabled" << QStringList{} << false << true << false << false;
        QTest::newRow("server error") << "server error" << QStringList{"Login Failed"} << false << false << false << false;
    }

    void signInEvents()
    {
        QFETCH(QString, event);
        QFETCH(QStringList, alerts);
        QFETCH(bool, pairingWindow);
        QFETCH(bool, unregistered);
        QFETCH(bool, registersAgain);
        QFETCH(bool, widgetTokenReset);

        QVERIFY(launchSignedIn(KTAppTest::sipProfile(registrar->port())));
        // The pairing window is open too when the device is replaced: the alert goes over it and
        // no second window appears.
        if (event == QLatin1String("device_mismatch"))
            delegate->showPairingPopover();
        KTAppTest::MessageBoxAnswerer answerer;
        int tokenChanges = 0;
        KTNotificationCenter::instance()->addObserver(KTWidgetTokenDidChangeNotification, &answerer,
                                                      [&tokenChanges](const KTNotification &) { ++tokenChanges; });
        const int unregistersBefore = registers(true);
        const int registersBefore = registers(false);
        const int unpairsBefore = KTAppTest::requestsTo(standIn, QStringLiteral("/desktopMacUnpair/"));
        KTLogCapture log;

        QJsonObject profile = KTAppTest::sipProfile(registrar->port(), 2);
        KTLoginManager *login = KTLoginManager::instance();
        if (event == QLatin1String("device_mismatch") || event == QLatin1String("server error")) {
            profile = KTAppTest::sipProfile(registrar->port());
            profile["error"] = event == QLatin1String("server error") ? "<b>maintenance</b>" : "device_mismatch";
            QVERIFY(KTAppTest::seedAccount(standIn, profile));
            login->fetchSIPCredentials();
        } else if (event == QLatin1String("no account")) {
            profile = KTAppTest::sipProfile(registrar->port());
            profile["error"] = "Account not found";
            QVERIFY(KTAppTest::seedAccount(standIn, profile));
            // Twice during the unpair's 3 s: one unpair only.
            login->fetchSIPCredentials();
            QTRY_VERIFY(answerer.titles().contains("Signed out"));
            login->fetchSIPCredentials();
        } else if (event == QLatin1String("other device")) {
            profile = KTAppTest::sipProfile(registrar->port());
            profile["pairedDevice"] = "another-computer";
            QVERIFY(KTAppTest::seedAccount(standIn, profile));
            checkVersionNow();
        } else {
            if (event == QLatin1String("refresh other"))
                profile = KTAppTest::sipProfile(registrar->port(), 2, QStringLiteral("uuid-8"));
            else if (event == QLatin1String("refresh empty"))
                profile = KTAppTest::sipProfile(registrar->port(), 2, QString());
            else if (event == QLatin1String("phone disabled"))
                profile = KTAppTest::sipProfile(registrar->port(), 2, QStringLiteral("uuid-7"), false);
            profile["pairedDevice"] = login->deviceIdentifier();
            QVERIFY(KTAppTest::seedAccount(standIn, profile));
            checkVersionNow();
        }

        if (unregistered)
            QTRY_COMPARE_WITH_TIMEOUT(registers(true), unregistersBefore + 1, 20000);
        if (pairingWindow) {
            QTRY_VERIFY_WITH_TIMEOUT(delegate->pairingWindow() && delegate->pairingWindow()->isVisible(), 20000);
            QVERIFY(!login->isLoggedIn());
            QVERIFY(!delegate->isSessionActive());
            QVERIFY(SIPManager::instance()->isDestroyed());
        }
        if (registersAgain) {
            QTRY_COMPARE_WITH_TIMEOUT(registers(false), registersBefore + 1, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(SIPManager::instance()->registrationState(), 2, 10000);
            QVERIFY(delegate->isSessionActive());
        }
        QTRY_COMPARE_WITH_TIMEOUT(answerer.titles(), alerts, 20000);
        // Settle: nothing more comes (no second unpair, no late restart, no second window).
        QTest::qWait(3000 * kScale + 600);
        QCOMPARE(answerer.titles(), alerts);
        QCOMPARE(visibleWindowsTitled(QStringLiteral("Pair Account")), pairingWindow ? 1 : 0);
        QCOMPARE(registers(true), unregistersBefore + (unregistered ? 1 : 0));
        QCOMPARE(registers(false), registersBefore + (registersAgain ? 1 : 0));
        QCOMPARE(tokenChanges > 0, widgetTokenReset);
        QCOMPARE(KTAppTest::requestsTo(standIn, QStringLiteral("/desktopMacUnpair/")),
                 unpairsBefore + (event == QLatin1String("no account") ? 1 : 0));

        if (event == QLatin1String("device_mismatch")) {
            QCOMPARE(answerer.seen.first().parent.data(), delegate->pairingWindow());
            QVERIFY(log.contains("[AppDelegate] Device mismatch detected - logging out and showing pairing window"));
        } else if (event == QLatin1String("no account")) {
            QCOMPARE(answerer.seen.first().text,
                     QStringLiteral("You are no longer part of any Keltrano account, so this computer has been signed "
                                    "out. Pair it again once you have been added to an account."));
        } else if (event == QLatin1String("server error")) {
            // The service's text, shown as it came (plain text, not markup).
            QCOMPARE(answerer.seen.first().text, QStringLiteral("Server error: <b>maintenance</b>"));
            QCOMPARE(answerer.seen.first().format, Qt::PlainText);
            QVERIFY(delegate->isSessionActive());
            QCOMPARE(SIPManager::instance()->registrationState(), 2);
        } else if (event == QLatin1String("phone disabled")) {
            QVERIFY(SIPManager::instance()->isDestroyed());
            QVERIFY(delegate->isSessionActive());
        }
    }

    // A pairing code the service does not know: "Login Failed" once, over nothing blocking.
    void wrongCodeShowsLoginFailedOnce()
    {
        delegate->applicationDidFinishLaunching();
        QTRY_VERIFY(delegate->pairingWindow());
        KTAppTest::MessageBoxAnswerer answerer;
        delegate->pairWithCode(QStringLiteral("000000"));
        QVERIFY(!delegate->pairingWindow());
        QTRY_COMPARE_WITH_TIMEOUT(answerer.titles(), QStringList{"Login Failed"}, 10000);
        QTest::qWait(300);
        QCOMPARE(answerer.titles(), QStringList{"Login Failed"});
        QVERIFY(!KTLoginManager::instance()->isLoggedIn());
    }

    // A configuration refresh while a call is up: the call goes on, SIP restarts after it.
    void refreshDuringACallWaitsForTheCallToEnd()
    {
        QVERIFY(launchSignedIn(KTAppTest::sipProfile(registrar->port())));
        SIPManager *sip = SIPManager::instance();
        const int callId = placeConnectedCall(sip, QStringLiteral("sip:2000@") + registrar->hostPort());
        QVERIFY(callId >= 0);
        const int unregistersBefore = registers(true);
        const int registersBefore = registers(false);
        QJsonObject profile = KTAppTest::sipProfile(registrar->port(), 3);
        profile["pairedDevice"] = KTLoginManager::instance()->deviceIdentifier();
        QVERIFY(KTAppTest::seedAccount(standIn, profile));
        KTLogCapture log;
        checkVersionNow();
        QTRY_VERIFY_WITH_TIMEOUT(log.containsPart("[AppDelegate] Configuration refreshed during a call"), 10000);
        QTest::qWait(1500);
        QVERIFY(registrar->messagesStartingWith(QStringLiteral("BYE")).isEmpty());
        QCOMPARE(registers(true), unregistersBefore);
        QCOMPARE(sip->callInfo(callId).state, int(SIPCallInfo::Connected));

        sip->hangupCall(callId);
        QTRY_COMPARE_WITH_TIMEOUT(registers(true), unregistersBefore + 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(registers(false), registersBefore + 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(sip->registrationState(), 2, 10000);
    }

    // Signed in again within the release delay: the call screens are kept.
    void signingInAgainQuicklyKeepsTheCallScreens()
    {
        // The real delays: the new session must come within the 3 s release delay.
        AppDelegate::setTimeScale(1.0);
        auto restoreScale = qScopeGuard([] { AppDelegate::setTimeScale(kScale); });
        QVERIFY(launchSignedIn(KTAppTest::sipProfile(registrar->port())));
        QPointer<QWidget> dial = topLevelOfClass("DialViewController");
        QVERIFY(dial);
        KTLoginManager::instance()->logout();
        QTRY_VERIFY(!delegate->isSessionActive());
        QVERIFY(KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken));
        KTLoginManager::instance()->fetchSIPCredentials();
        QTRY_VERIFY_WITH_TIMEOUT(delegate->isSessionActive(), 2500);
        QTest::qWait(3300);
        QVERIFY(dial);
        QCOMPARE(topLevelOfClass("DialViewController"), dial.data());

        // Signed out for good: the screens go after the delay.
        KTLoginManager::instance()->logout();
        QTRY_VERIFY_WITH_TIMEOUT(!dial, 20000);
    }
};

QTEST_MAIN(tst_AppSession)
#include "tst_appsession.moc"
