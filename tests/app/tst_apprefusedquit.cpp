// A Quit refused in the meeting's own window, under Xvfb with real windows: the controller in a
// video meeting of the stand-in's video service (Ann, a plain real-time client, in the room with
// it), the meeting popped out beside the main window (or full screen from there), a scripted SIP
// stack. Qt closes the windows of a quit one after another, in the order of its list of windows;
// whichever comes first, Cancel in "Leave the video call?" leaves every window as it was, the
// meeting and the phone up, from Ctrl+Q in either window and from the tray's Quit. "Leave Call"
// quits, once.
#include "AppDelegate.h"
#include "KTAppScriptedPhone.h"
#include "KTLogCapture.h"
#include "KTSettings.h"
#include "KTShellWindowController.h"
#include "KTSurfaceRegistry.h"
#include "KTTestTray.h"
#include "KTVideoCallManager.h"
#include "KTVideoSignalingManager.h"
#include "KTVideoViewController.h"
#include "VideoTestSupport.h"

#include <QApplication>
#include <QTimer>
#include <memory>

// Last: the X11 headers' macros clash with names in Qt's.
#include "KTTestKeys.h"

namespace {
constexpr int kWait = 20000;
const QString kVideoHub = QStringLiteral("videohub");
const QString kQuestion = QStringLiteral("Leave the video call?");
const QString kRefused = QStringLiteral("[AppDelegate] Quit refused by a window that stayed open");
const QString kWillTerminate = QStringLiteral("[AppDelegate] Application will terminate");
} // namespace

class tst_AppRefusedQuit : public QObject
{
    Q_OBJECT
    VideoStandIn standIn;
    KTTestStatusNotifierWatcher watcher;
    AppDelegate *delegate = nullptr;
    KTAppScriptedPhone phone;
    Display *display = nullptr;
    VideoPeer ann{QStringLiteral("video-key-ann")};
    std::unique_ptr<KTLogCapture> log;
    bool launched = false;

    static KTVideoCallManager *manager() { return KTVideoCallManager::instance(); }
    QWidget *shell() const { return delegate->shellWindow(); }
    QWidget *popOut() const { return delegate->surfaceWindowForId(kVideoHub); }
    // Where the meeting shows: its pop-out, or the full-screen window it went to from there.
    QWidget *meetingWindow() const { return delegate->isVideoFullScreen() ? delegate->videoFullScreenHost() : popOut(); }
    QWidget *window(const QString &which) const { return which == QLatin1String("main window") ? shell() : meetingWindow(); }
    KTVideoViewController *video() const
    {
        return qobject_cast<KTVideoViewController *>(delegate->screenForSurface(kVideoHub));
    }
    int leftRoom() const
    {
        int n = 0;
        for (const auto &e : ann.events)
            n += e.first == QLatin1String("peer-left") ? 1 : 0;
        return n;
    }
    // The windows on screen, as the user sees them: Qt's windows and dialogs that are visible.
    static QList<QWidget *> windowsOnScreen()
    {
        QList<QWidget *> shown;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            const Qt::WindowType type = w->windowType();
            if (w->isVisible() && (type == Qt::Window || type == Qt::Dialog))
                shown << w;
        }
        std::sort(shown.begin(), shown.end());
        return shown;
    }

    // The meeting in its pop-out, or full screen from there (the video screen's full-screen
    // button), beside the main window.
    bool show(bool fullScreen)
    {
        shell()->show();
        if (delegate->isVideoFullScreen() != fullScreen)
            Q_EMIT video()->fullScreenRequested(fullScreen);
        return QTest::qWaitForWindowExposed(shell(), kWait) && QTest::qWaitForWindowExposed(meetingWindow(), kWait);
    }

    // At a quit Qt closes the windows in the order of its list of top-level widgets, which a hash
    // of their addresses sets: the two windows are made anew in turn until the wanted one comes
    // first. The main window is made anew as the settings' window reset does it; the meeting's,
    // by taking the meeting out of it and putting it into a new one.
    bool comesFirst(const QString &which)
    {
        const bool fullScreen = delegate->isVideoFullScreen();
        for (int attempt = 0; attempt < 40; ++attempt) {
            const QWidgetList windows = QApplication::topLevelWidgets();
            const qsizetype main = windows.indexOf(shell());
            const qsizetype meeting = windows.indexOf(meetingWindow());
            if (main < 0 || meeting < 0)
                return false;
            if ((main < meeting) == (which == QLatin1String("main window")))
                return true;
            if (attempt % 2) {
                QWidget *old = shell();
                delegate->resetWindowsToDefaults();
                if (!QTest::qWaitFor([&] { return shell() && shell() != old && shell()->isVisible(); }, kWait))
                    return false;
            } else if (fullScreen) {
                Q_EMIT video()->fullScreenRequested(false);
                delete delegate->videoFullScreenHost();
            } else {
                KTSurfaceRegistry::instance()->hostSurface(kVideoHub, nullptr);
                delete popOut();
                delegate->popOutSurface(kVideoHub);
            }
            if (!show(fullScreen))
                return false;
        }
        return false;
    }

    // The user's Quit, from `from`, run inside the application's event loop (a quit quits only
    // from there) until `over` holds; true when the program ended the loop itself. A loop the
    // test ends is no end of the program's: what the program does at its end is not told of it.
    bool quitFrom(const QString &from, const std::function<bool()> &over)
    {
        KTTestDBusMenu menu(watcher.items().isEmpty() ? QString() : watcher.items().constLast());
        std::function<void()> press;
        if (from == QLatin1String("tray")) {
            if (!menu.open())
                return false;
            press = [&menu] { menu.click(QStringLiteral("Quit Keltrano Voice")); };
        } else {
            QWidget *target = window(from);
            target->activateWindow();
            if (!QTest::qWaitForWindowActive(target, kWait))
                return false;
            press = [this] { pressChord(display, {XK_Control_L, XK_q}); };
        }
        bool endedByTest = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (!over())
                return;
            poll.stop();
            endedByTest = true;
            qApp->blockSignals(true);
            QCoreApplication::exit(0);
        });
        QTimer::singleShot(0, this, [&] {
            press();
            poll.start(20);
        });
        QTimer giveUp;
        giveUp.setSingleShot(true);
        connect(&giveUp, &QTimer::timeout, this, [&] {
            endedByTest = true;
            qApp->blockSignals(true);
            QCoreApplication::exit(1);
        });
        giveUp.start(kWait);
        QCoreApplication::exec();
        qApp->blockSignals(false);
        return !endedByTest;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        log = std::make_unique<KTLogCapture>();
        display = XOpenDisplay(nullptr);
        QVERIFY(display);
        QVERIFY(watcher.start());
        QVERIFY2(KTAccountStandIn::start(standIn, {"account", "realtime", "video"}), qPrintable(standIn.lastError()));
        const QJsonObject users{{KTAppTest::kToken, QJsonObject{{"handle", "me"}, {"displayName", "Me Myself"}}},
                                {"video-key-ann", QJsonObject{{"handle", "ann"}, {"displayName", "Ann Lee"}}}};
        QVERIFY(standIn.setUsers(users));
        // The call's page asks a STUN server on this machine, never the program's public default.
        KTSettings::setValue("KTVideoStunServer", "stun:127.0.0.1:9");
        AppDelegate::setTimeScale(0.1);

        // Signed in and registered, in Ann's room from her ring, the meeting in its own window
        // beside the main window.
        delegate = new AppDelegate;
        QSignalSpy registered(KTVideoSignalingManager::instance(), &KTVideoSignalingManager::didRegister);
        QVERIFY(KTAppScriptedPhone::launchSignedIn(standIn, delegate, KTAppTest::sipProfile(5060), launched));
        QVERIFY(phone.registerPhone());
        QTRY_VERIFY_WITH_TIMEOUT(!registered.isEmpty(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(shell() && shell()->isVisible(), kWait);
        QVERIFY(ann.start());
        const QString room = ann.request("create-room", {{"toHandles", QStringList{"me"}}}).value("room").toString();
        ann.request("join", {{"room", room}});
        ann.request("invite", {{"room", room}, {"toHandles", QStringList{"me"}}});
        QTRY_VERIFY_WITH_TIMEOUT(delegate->ringPanelWidget(), kWait);
        delegate->acceptVideoRing(false);
        QTRY_VERIFY_WITH_TIMEOUT(manager()->isInRoom(), kWait);
        QCOMPARE(ann.next(QStringLiteral("peer-joined"), kWait).isEmpty(), false);
        delegate->popOutSurface(kVideoHub);
        QVERIFY(popOut());
        QVERIFY(QTest::qWaitForWindowExposed(popOut(), kWait));
    }

    void cleanupTestCase()
    {
        KTAppScriptedPhone::tearDown(delegate);
        log.reset();
        if (display)
            XCloseDisplay(display);
    }

    // Cancel in the meeting's question: the quit is refused, and nothing of it is left to see.
    void refusedQuitLeavesEveryWindow_data()
    {
        QTest::addColumn<bool>("fullScreen"); // the meeting full screen from its pop-out
        QTest::addColumn<QString>("from");    // where the user quits
        QTest::addColumn<QString>("first");   // the window Qt would close first
        for (const bool fullScreen : {false, true}) {
            for (const char *from : {"main window", "meeting's window", "tray"}) {
                for (const char *first : {"main window", "meeting's window"}) {
                    const QString where = QString::fromLatin1(from) == QLatin1String("tray")
                        ? QStringLiteral("the tray's Quit")
                        : QStringLiteral("Ctrl+Q in the %1").arg(QString::fromLatin1(from));
                    QTest::newRow(qPrintable(QStringLiteral("%1 %2, the %3 first")
                                                 .arg(fullScreen ? QStringLiteral("full screen:") : QStringLiteral("popped out:"),
                                                      where, QString::fromLatin1(first))))
                        << fullScreen << QString::fromLatin1(from) << QString::fromLatin1(first);
                }
            }
        }
    }
    void refusedQuitLeavesEveryWindow()
    {
        QFETCH(bool, fullScreen);
        QFETCH(QString, from);
        QFETCH(QString, first);
        QVERIFY(show(fullScreen));
        QVERIFY(comesFirst(first));
        const QList<QWidget *> before = windowsOnScreen();
        QVERIFY(before.contains(shell()) && before.contains(meetingWindow()));
        QWidget *meeting = meetingWindow();
        const qsizetype refusalsBefore = log->countPart(kRefused);
        KTAppTest::MessageBoxAnswerer answerer(QStringLiteral("Cancel"));

        QVERIFY2(!quitFrom(from, [&] { return log->countPart(kRefused) > refusalsBefore; }),
                 "the program quit");
        QCOMPARE(log->countPart(kRefused), refusalsBefore + 1);
        QCOMPARE(answerer.titles(), QStringList{kQuestion});
        QCOMPARE(windowsOnScreen(), before);
        QCOMPARE(delegate->isVideoFullScreen(), fullScreen);
        QCOMPARE(video()->window(), meeting);
        // The meeting and the phone go on.
        QVERIFY(manager()->isInRoom());
        QCOMPARE(leftRoom(), 0);
        QVERIFY(!SIPManager::instance()->isDestroyed());
        QCOMPARE(SIPManager::instance()->registrationState(), 2);
        QVERIFY(!log->containsPart(kWillTerminate));
    }

    // "Leave Call": the quit goes on, once; the meeting is left and every window closes. Last
    // here: the program has quit afterwards.
    void acceptedQuitQuitsOnce()
    {
        QVERIFY(show(false));
        KTAppTest::MessageBoxAnswerer answerer(QStringLiteral("Leave Call"));
        QVERIFY2(quitFrom(QStringLiteral("main window"), [] { return false; }), "the program did not quit");
        QCOMPARE(answerer.titles(), QStringList{kQuestion});
        QCOMPARE(log->countPart(kWillTerminate), 1);
        QCOMPARE(windowsOnScreen(), QList<QWidget *>());
        QVERIFY(!manager()->isInRoom());
        QTRY_COMPARE_WITH_TIMEOUT(leftRoom(), 1, kWait);
        QVERIFY(SIPManager::instance()->isDestroyed());
    }
};

KT_TEST_MAIN_XVFB(tst_AppRefusedQuit)
#include "tst_apprefusedquit.moc"
