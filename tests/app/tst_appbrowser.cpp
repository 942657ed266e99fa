// The controller's browser windows: the shell's browser (created once, its tabs kept across a
// restart) and separate browser windows (a new id each, frame and keys handled on move and
// close), Ctrl+R, Ctrl+W and the dial prompt of a telephone link. Real web engine, offscreen,
// pages of the stand-in over HTTPS; the SIP stack is scripted.
#include "AppDelegate.h"
#include "BrowserPage.h"
#include "BrowserViewController.h"
#include "KTAppScriptedPhone.h"
#include "KTLogCapture.h"
#include "KTSettings.h"
#include "KTShellWindowController.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QTimer>
#include <QWebEngineView>

class tst_AppBrowser : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    AppDelegate *delegate = nullptr;
    KTAppScriptedPhone phone;
    bool launched = false;
    QString base;

    KTShellWindowController *shell() const { return qobject_cast<KTShellWindowController *>(delegate->shellWindow()); }

    bool signIn()
    {
        return KTAppScriptedPhone::launchSignedIn(standIn, delegate, KTAppTest::sipProfile(5060), launched)
            && phone.registerPhone() && QTest::qWaitFor([&] { return shell() && shell()->isVisible(); }, 10000);
    }
    static bool waitLoaded(BrowserTab *tab, const QString &title)
    {
        return QTest::qWaitFor([&] { return tab && !tab->loading && tab->page->title() == title; }, 30000);
    }
    BrowserViewController *showShellBrowser()
    {
        delegate->showShellSurface(QStringLiteral("browser"));
        return delegate->browserController(QStringLiteral("shell"));
    }
    static QStringList keysEndingWith(const QString &suffix)
    {
        QStringList keys;
        for (const QString &key : KTSettings::store()->allKeys())
            if (key.endsWith(suffix))
                keys << key;
        return keys;
    }
    void restart()
    {
        delegate->applicationWillTerminate();
        KTAppScriptedPhone::tearDown(delegate);
        KTSurfaceRegistry::instance()->discardSurface(QStringLiteral("browser"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        KTAppTest::signOutAndStopSIP();
        phone.forgetStack();
        delegate = new AppDelegate;
        launched = false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAppTest::startStandIn(standIn,
                                         {"account", "realtime", "chat", "contacts", "voicemail", "intelligence", "web"}),
                 qPrintable(standIn.lastError()));
        QString error;
        QVERIFY2(standIn.certificates().trustInNssDatabase(&error), qPrintable(error));
        base = standIn.baseUrl(false, 4695);
        qputenv("KT_BROWSER_HOME_PAGE", (base + "/").toUtf8());
        qputenv("KT_BROWSER_SEARCH_PREFIX", (base + "/search?q=").toUtf8());
        AppDelegate::setTimeScale(0.1);
    }
    void init()
    {
        KTAppTest::signOutAndStopSIP();
        phone.forgetStack();
        for (const char *id : {"contacts", "voicemail", "chat", "callhistory", "intel", "settings", "phone", "browser"})
            KTSurfaceRegistry::instance()->discardSurface(QString::fromLatin1(id));
        QTest::qWait(20);
        KTSettings::store()->clear();
        delegate = new AppDelegate;
        launched = false;
    }
    void cleanup() { KTAppScriptedPhone::tearDown(delegate); }

    // Built once on first showing, its tabs written at quit and reopened after a restart.
    void shellBrowserKeepsItsTabsAcrossARestart()
    {
        QVERIFY(signIn());
        BrowserViewController *browser = showShellBrowser();
        QVERIFY(browser);
        QCOMPARE(browser->windowId, QString("shell"));
        QVERIFY(!browser->isExtraWindow);
        QVERIFY(waitLoaded(browser->currentTab(), "Stand-in Home"));
        QCOMPARE(showShellBrowser(), browser);
        browser->addNewTab();
        browser->loadAddress(base + "/page/Second");
        QVERIFY(waitLoaded(browser->currentTab(), "Second"));
        browser->switchToTab(0);
        KTSettings::setValue("BrowserOpenWindows", QStringList{"stale"});
        KTSettings::remove("BrowserSavedTabs_shell");
        KTLogCapture log;
        restart();
        QVERIFY(log.contains("[AppDelegate] Application will terminate"));
        QCOMPARE(KTSettings::stringListValue("BrowserSavedTabs_shell"), QStringList({base + "/", base + "/page/Second"}));
        QCOMPARE(KTSettings::intValue("BrowserSelectedTabIndex_shell"), 0);
        QVERIFY(!KTSettings::contains("BrowserOpenWindows"));

        QVERIFY(signIn());
        BrowserViewController *again = showShellBrowser();
        QVERIFY(again);
        QCOMPARE(again->tabs.size(), 2);
        QCOMPARE(again->currentTabIndex, 0);
        QVERIFY(waitLoaded(again->tabs.at(1), "Second"));
        QVERIFY(log.contains("[BrowserViewController] Restored 2 tabs, selected index 0"));
    }

    // Each request opens a window of its own; moving keeps its bars and writes no keys; closing
    // forgets it.
    void separateWindows()
    {
        QVERIFY(signIn());
        KTLogCapture log;
        QVERIFY(QTest::qWaitForWindowActive(shell()));
        QTest::keyClick(shell(), Qt::Key_N, Qt::ControlModifier);
        QTRY_COMPARE(delegate->openBrowserWindowIds().size(), 1);
        delegate->openNewBrowserWindow();
        const QStringList ids = delegate->openBrowserWindowIds();
        QCOMPARE(ids.size(), 2);
        QVERIFY(ids.at(0) != ids.at(1));
        QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(ids.at(0))
                    .hasMatch());
        QVERIFY(log.contains("[AppDelegate] Created new browser window: " + ids.at(1)));
        QPointer<QWidget> window = delegate->browserWindow(ids.at(0));
        BrowserViewController *browser = delegate->browserController(ids.at(0));
        QVERIFY(window && browser);
        QCOMPARE(window->windowTitle(), QString("Keltrano Browser"));
        QCOMPARE(window->size(), QSize(900, 700));
        QVERIFY(browser->isExtraWindow);
        QCOMPARE(browser->windowId, ids.at(0));
        QVERIFY(waitLoaded(browser->currentTab(), "Stand-in Home"));
        // A browser of its own, not the shell's.
        QVERIFY(browser != delegate->browserController("shell"));
        QVERIFY(browser->window() == window.data());

        window->move(window->pos() + QPoint(40, 30));
        window->resize(950, 720);
        QCoreApplication::processEvents();
        QVERIFY(browser->toolbar->isVisible());
        QVERIFY(browser->tabStrip->isVisible());
        QVERIFY(keysEndingWith("_" + ids.at(0)).isEmpty());

        window->close();
        QTRY_VERIFY(!window);
        QCOMPARE(delegate->openBrowserWindowIds(), QStringList{ids.at(1)});
        QVERIFY(!delegate->browserController(ids.at(0)));
        QVERIFY(keysEndingWith("_" + ids.at(0)).isEmpty());
        QVERIFY(!KTSurfaceRegistry::instance()->hasController(KTSurfaceRegistry::browserSurfaceID(ids.at(0))));
    }

    // Ctrl+R in the shell reloads the shell browser's tab only while the browser is shown, and
    // stops a loading tab; in a browser window it reloads that window's tab.
    void ctrlRReloadsTheBrowserInFront()
    {
        QVERIFY(signIn());
        BrowserViewController *browser = showShellBrowser();
        QVERIFY(browser);
        QVERIFY(waitLoaded(browser->currentTab(), "Stand-in Home"));
        QVERIFY(QTest::qWaitForWindowActive(shell()));
        QSignalSpy starts(browser->currentTab()->page, &QWebEnginePage::loadStarted);
        QTest::keyClick(shell(), Qt::Key_R, Qt::ControlModifier);
        QVERIFY(starts.wait(10000));
        QVERIFY(waitLoaded(browser->currentTab(), "Stand-in Home"));

        // A loading tab is stopped.
        // Every request to the site waits unanswered (the last page's icon too) until the stop.
        QVERIFY(standIn.holdAt("primary", 4695, "slow", 0));
        browser->loadAddress(base + "/page/Slow");
        QTRY_VERIFY_WITH_TIMEOUT(browser->currentTab()->loading, 15000);
        // A stop in the very turn the load was asked for meets no navigation yet: wait until the
        // stand-in has the request.
        const auto asked = [this] {
            for (const QJsonValue &r : standIn.requests("primary", 4695))
                if (r["url"].toString() == "/page/Slow")
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(asked(), 15000);
        QTest::keyClick(shell(), Qt::Key_R, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!browser->currentTab()->loading, 10000);
        QVERIFY(browser->currentTab()->page->title() != QLatin1String("Slow"));
        QVERIFY(standIn.release("slow"));
        QVERIFY(standIn.setFault("primary", 4695, "none"));

        // Another surface in front: nothing happens to the browser.
        delegate->showShellSurface(QStringLiteral("chat"));
        QVERIFY(!KTSurfaceRegistry::instance()->hostForSurface("browser"));
        starts.clear();
        QTest::keyClick(shell(), Qt::Key_R, Qt::ControlModifier);
        QTest::qWait(500);
        QCOMPARE(starts.size(), 0);

        // A separate window reloads its own tab.
        delegate->openNewBrowserWindow();
        const QString id = delegate->openBrowserWindowIds().value(0);
        BrowserViewController *other = delegate->browserController(id);
        QVERIFY(waitLoaded(other->currentTab(), "Stand-in Home"));
        QVERIFY(QTest::qWaitForWindowActive(delegate->browserWindow(id)));
        QSignalSpy otherStarts(other->currentTab()->page, &QWebEnginePage::loadStarted);
        QTest::keyClick(delegate->browserWindow(id), Qt::Key_R, Qt::ControlModifier);
        QVERIFY(otherStarts.wait(10000));
        QCOMPARE(starts.size(), 0);
    }

    // Ctrl+W closes the shell window and nothing else: never a browser tab, and a browser window of
    // its own has no Ctrl+W.
    void ctrlWClosesOnlyTheShellWindow()
    {
        QVERIFY(signIn());
        BrowserViewController *browser = showShellBrowser();
        QVERIFY(browser);

        // A browser window of its own first, while the shell is still there to hand activation back.
        delegate->openNewBrowserWindow();
        const QString id = delegate->openBrowserWindowIds().value(0);
        BrowserViewController *other = delegate->browserController(id);
        QPointer<QWidget> window = delegate->browserWindow(id);
        other->addNewTab();
        QCOMPARE(other->tabs.size(), 2);
        QTRY_VERIFY(window->isVisible());
        window->activateWindow();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window, 30000));
        QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
        QTest::qWait(300);
        QVERIFY(window && window->isVisible());
        QCOMPARE(other->tabs.size(), 2);
        QVERIFY(shell()->isVisible());

        browser->addNewTab();
        QCOMPARE(browser->tabs.size(), 2);
        shell()->activateWindow();
        QApplication::setActiveWindow(shell());
        QVERIFY(QTest::qWaitForWindowActive(shell(), 30000));
        QTest::keyClick(shell(), Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(!shell()->isVisible());
        QCOMPARE(browser->tabs.size(), 2);
        QVERIFY(window && window->isVisible());
        QCOMPARE(other->tabs.size(), 2);
    }

    // A telephone link clicked in the browser asks "Dial ...?" with the controller's choices.
    void telephoneLinkAsksToDial()
    {
        QVERIFY(signIn());
        BrowserViewController *browser = showShellBrowser();
        QVERIFY(browser);
        QString informative;
        QStringList buttons;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            informative = box->informativeText();
            for (QAbstractButton *b : box->buttons())
                buttons << b->text();
            box->reject();
        });
        poll.start(50);
        KTLogCapture log;
        Q_EMIT browser->didRequestCallToNumber("5551234567");
        QTRY_VERIFY_WITH_TIMEOUT(!informative.isEmpty(), 10000);
        QVERIFY2(informative.startsWith("Dial ") && informative.contains("555") && informative.endsWith("?"),
                 qPrintable(informative));
        buttons.sort();
        QCOMPARE(buttons, QStringList({"Add Note", "Call", "Cancel", "Message", "See Call History"}));
        QVERIFY(log.contains("[AppDelegate] Browser requested a call"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_AppBrowser test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appbrowser.moc"
