// The phone surface as the controller creates and wires it: the shell on the offscreen platform,
// the stand-in's account, contacts and intelligence services and a scripted SIP stack.
#include "AppDelegate.h"
#include "KTAppScriptedPhone.h"
#include "KTPhoneViewController.h"
#include "KTShellWindowController.h"
#include "KTSocketIOClient.h"
#include "KTSurfaceRegistry.h"

#include <QApplication>
#include <QJsonArray>
#include <QSignalSpy>

class tst_AppPhone : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    AppDelegate *delegate = nullptr;
    KTAppScriptedPhone phone;

    static constexpr int kContactsPort = 4607;

    KTShellWindowController *shell() const { return qobject_cast<KTShellWindowController *>(delegate->shellWindow()); }

    bool signInRegistered()
    {
        const QJsonObject profile = KTAppTest::sipProfile(5060, 1, QStringLiteral("uuid-7"), true);
        if (!KTAppTest::seedAccount(standIn, profile) || !KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken))
            return false;
        delegate->applicationDidFinishLaunching();
        // Evaluated left to right: the phone registers only once the session is active, and a
        // failed step skips the later waits. Each wait has its own 20 seconds.
        return QTest::qWaitFor([&] { return delegate->isSessionActive(); }, 20000) && phone.registerPhone()
            && QTest::qWaitFor([&] { return shell() && shell()->isVisible(); }, 20000);
    }

    // Drops the query, then looks for the text anywhere in the path: "/getCallHistory/" also
    // counts "/getCallHistory/7?page=2".
    int requestsEndingWith(int port, const QString &tail)
    {
        int n = 0;
        for (const QJsonValue &r : standIn.requests("primary", port))
            n += r["url"].toString().section('?', 0, 0).contains(tail) ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAppTest::startStandIn(standIn, {"account", "contacts", "intelligence"}),
                 qPrintable(standIn.lastError()));
        AppDelegate::setTimeScale(0.1);
        delegate = new AppDelegate;
    }

    void cleanupTestCase()
    {
        for (const char *id : {"contacts", "voicemail", "chat", "callhistory", "intel", "settings", "phone"})
            KTSurfaceRegistry::instance()->discardSurface(QString::fromLatin1(id));
        // Runs pending deleteLater() calls now, while the controller still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete delegate;
        SIPManager::instance()->stop();
        KTSocketIOClient::disconnectAll();
        KTAppTest::deleteTopLevelWidgets();
    }

    void phoneSurfaceIsCreatedOnceAndWired()
    {
        QVERIFY(signInRegistered());
        // A baseline, so that history requests made during sign-in don't count: with 2 before, the
        // check below needs a third.
        const int historyBefore = requestsEndingWith(443, "/getCallHistory/");
        delegate->showShellSurface("phone");
        auto *screen = qobject_cast<KTPhoneViewController *>(delegate->screenForSurface("phone"));
        QVERIFY(screen);
        QCOMPARE(delegate->ensurePhoneViewController(), screen);
        QVERIFY(screen->isVisible());
        // Handed out with its recent calls asked for.
        QTRY_VERIFY(requestsEndingWith(443, "/getCallHistory/") > historyBefore);

        // Hooks: no side car ever; the controller's in-call view for the call page.
        QVERIFY(screen->sideCarProvider);
        QCOMPARE(screen->sideCarProvider(), nullptr);
        QVERIFY(screen->callViewProvider);
        QWidget *callView = screen->callViewProvider();
        QVERIFY(callView);
        screen->setOnCall(true);
        QCOMPARE(callView->parentWidget(), screen->callPage());
        screen->setOnCall(false);
        // Qt deletes children with their parent, so without one the view no longer goes with the
        // call page.
        QCOMPARE(callView->parentWidget(), nullptr);

        // A number's contact opens the contacts screen searching for it.
        emit screen->didRequestOpenContactForNumber("5550100199");
        QVERIFY(delegate->screenForSurface("contacts"));
        // An exact count without a baseline: an earlier search of this kind would fail it.
        QTRY_COMPARE(requestsEndingWith(kContactsPort, "/contacts/search/mobile/like"), 1);
    }
};

QTEST_MAIN(tst_AppPhone)
#include "tst_appphone.moc"
