// What only a second SIP core can show of calls through the controller: the digits of the in-call
// keypad arriving at the far end as DTMF. The far end is also the account's SIP server.
#include "AppDelegate.h"
#include "CallViewController.h"
#include "FarEndCore.h"
#include "KTAppTestWorld.h"
#include "KTLogCapture.h"
#include "KeypadViewController.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"

#include <QApplication>

#include <linphone/core.h>

class tst_AppCallMedia : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    FarEndCore far{false};
    AppDelegate *delegate = nullptr;

    // Returns the first match among all widgets, hidden ones included, or null if there is none;
    // so the caller checks both the pointer and isVisible().
    static KeypadViewController *keypad()
    {
        for (QWidget *widget : QApplication::allWidgets())
            if (auto *pad = qobject_cast<KeypadViewController *>(widget))
                return pad;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAccountStandIn::start(standIn), qPrintable(standIn.lastError()));
        QVERIFY(far.start());
        // Needs the far end started first, as its port goes into the seeded SIP profile.
        QVERIFY(KTAppTest::seedAccount(standIn, KTAppTest::sipProfile(far.port())));
        SIPLinphoneBackend::setUseSoundFiles(true);
        AppDelegate::setTimeScale(0.1);
        QVERIFY(KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken));
        delegate = new AppDelegate;
        delegate->applicationDidFinishLaunching();
        QTRY_VERIFY_WITH_TIMEOUT(delegate->isSessionActive(), 20000);
    }

    void cleanupTestCase()
    {
        delete delegate;
        SIPManager::instance()->stop();
        KTAppTest::deleteTopLevelWidgets();
    }

    void keypadDigitsReachTheFarEnd()
    {
        KTLogCapture log;
        // Set up before the call is placed, so that no state change is missed.
        QSignalSpy states(SIPManager::instance(), &SIPManager::callStateChanged);
        QTRY_VERIFY_WITH_TIMEOUT(!SIPManager::instance()->isDestroyed(), 10000);
        delegate->placeCallToNumber(QStringLiteral("2000"), true);
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        // Our side being Connected does not mean the far end's media runs yet, and the digits need
        // it.
        QTRY_COMPARE_WITH_TIMEOUT(far.callState(), int(LinphoneCallStateStreamsRunning), 20000);

        // The keypad comes over the call on the phone screen.
        delegate->callView()->keypadButtonPressed();
        QVERIFY(log.contains(QStringLiteral("[AppDelegate] Keypad requested")));
        KeypadViewController *pad = keypad();
        QVERIFY(pad);
        QVERIFY(!log.contains(QStringLiteral("[AppDelegate] Cannot show keypad - no call on screen")));
        QVERIFY(pad->isVisible());
        QTest::keyClicks(pad, QStringLiteral("12#"));
        QTRY_COMPARE_WITH_TIMEOUT(far.receivedDtmf(), QStringLiteral("12#"), 20000);

        // Without a call a digit goes nowhere.
        delegate->callView()->endCallButtonPressed();
        QTRY_VERIFY(SIPManager::instance()->calls().isEmpty());
        // Drops the earlier "12#", which would otherwise fail the final comparison with an empty
        // string.
        far.clearReceivedDtmf();
        QTest::keyClicks(pad, QStringLiteral("5"));
        QVERIFY(log.contains(QStringLiteral("[AppDelegate] Cannot send DTMF - no active call")));
        // An absence cannot be polled for, so a stray digit gets 300 ms to arrive.
        QTest::qWait(300);
        QCOMPARE(far.receivedDtmf(), QString());
    }
};

QTEST_MAIN(tst_AppCallMedia)
#include "tst_appcallmedia.moc"
