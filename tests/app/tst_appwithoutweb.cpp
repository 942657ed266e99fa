// The controller where the web engine cannot start its page process (QTWEBENGINEPROCESS_PATH names
// no program): signed in and registered as usual, and the browser, a separate browser window, the
// assistant and a service pane say on the screen that web pages can't be shown here. Were anything
// of the web engine made, the engine would end this test's process. Offscreen; the SIP stack is
// scripted.
#include "AppDelegate.h"
#include "KTAppScriptedPhone.h"
#include "KTLogCapture.h"
#include "KTSettings.h"
#include "KTShellWindowController.h"
#include "KTStartupEnvironment.h"
#include "KTSurfaceRegistry.h"
#include "KTWebUnavailableView.h"

#include <QApplication>

class tst_AppWithoutWeb : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    AppDelegate *delegate = nullptr;
    KTAppScriptedPhone phone;
    bool launched = false;

    KTShellWindowController *shell() const { return qobject_cast<KTShellWindowController *>(delegate->shellWindow()); }

private Q_SLOTS:
    void initTestCase()
    {
        // Before anything could start the web engine.
        qputenv("QTWEBENGINEPROCESS_PATH", "/nonexistent/QtWebEngineProcess");
        QVERIFY(!KTStartupEnvironment::webEngineAvailable());
        QVERIFY(KTStartupEnvironment::webEngineUnavailableLogLine().contains("/nonexistent/QtWebEngineProcess"));
        QVERIFY2(KTAppTest::startStandIn(standIn, {"account", "realtime", "chat", "contacts", "voicemail", "web"}),
                 qPrintable(standIn.lastError()));
        qputenv("KT_BROWSER_HOME_PAGE", (standIn.baseUrl(false, 4695) + "/").toUtf8());
        AppDelegate::setTimeScale(0.1);
        KTSettings::store()->clear();
        delegate = new AppDelegate;
        QVERIFY(KTAppScriptedPhone::launchSignedIn(standIn, delegate, KTAppTest::sipProfile(5060), launched));
        QVERIFY(phone.registerPhone());
        QTRY_VERIFY_WITH_TIMEOUT(shell() && shell()->isVisible(), 10000);
    }
    void cleanupTestCase() { KTAppScriptedPhone::tearDown(delegate); }

    // Each surface that shows web pages shows the notice in their place.
    void webSurfacesSaySo_data()
    {
        QTest::addColumn<QString>("surface");
        QTest::newRow("the shell's browser") << "browser";
        QTest::newRow("the assistant") << "help";
        QTest::newRow("a service pane") << "service:builtin-email";
        QTest::newRow("a separate browser window") << "new browser window";
    }
    void webSurfacesSaySo()
    {
        QFETCH(QString, surface);
        QWidget *shown = nullptr;
        if (surface == QLatin1String("new browser window")) {
            const QWidgetList before = QApplication::topLevelWidgets();
            delegate->openNewBrowserWindow();
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (QWidget *window : QApplication::topLevelWidgets())
                        if (!before.contains(window) && window->isVisible())
                            if ((shown = window->findChild<KTWebUnavailableView *>()))
                                return true;
                    return false;
                }(),
                10000);
        } else {
            delegate->showShellSurface(surface);
            QTRY_VERIFY_WITH_TIMEOUT((shown = KTSurfaceRegistry::instance()->controllerForSurface(surface)), 10000);
        }
        auto *notice = qobject_cast<KTWebUnavailableView *>(shown);
        QVERIFY2(notice, shown ? shown->metaObject()->className() : "nothing");
        QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 10000);
        QCOMPARE(notice->titleText(), QString("Web pages can't be shown here"));
        QVERIFY(notice->reasonText().contains("QtWebEngineProcess"));
        QVERIFY(!delegate->browserController(QStringLiteral("shell")));
        // The phone is still registered.
        QCOMPARE(SIPManager::instance()->registrationState(), 2);
    }
};

QTEST_MAIN(tst_AppWithoutWeb)
#include "tst_appwithoutweb.moc"
