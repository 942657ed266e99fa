// The tray's Calendar sub-menu and the shell's Ctrl+Alt+B under Xvfb: the menu read over the tray
// host's menu protocol, the shortcut pressed through XTest, the link read back from the clipboard,
// against the stand-in's appointment service. Also the shell's Ctrl+Q over the command palette.
#include "AppDelegate.h"
#include "AppointmentManager.h"
#include "AppointmentsViewController.h"
#include "KTAppScriptedPhone.h"
#include "KTCallbackScope.h"
#include "KTCommandPalette.h"
#include "KTSettings.h"
#include "KTShellWindowController.h"
#include "KTSocketIOClient.h"
#include "KTSurfaceRegistry.h"
#include "KTTestTray.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

// Last: the X11 headers' macros clash with names in Qt's.
#include "KTTestKeys.h"

namespace {
constexpr int kWait = 20000;
const QString kLink = QStringLiteral("https://book.standin.test/lee");
const QString kNoSchedule =
    QStringLiteral("No schedule belongs to you — ask an admin to set one in Settings → Resources → Belongs to.");

// One calendar with one schedule that belongs to the user (user 1) or to someone else.
QJsonObject apptStore(bool mine)
{
    return QJsonObject{
        {"auth", QJsonObject{{"user_rid", 1}, {"timezone", "UTC"}}},
        {"calendars", QJsonArray{QJsonObject{{"rid", 10}, {"name", "Mine"}, {"active", true}, {"kind", "MINE"},
                                             {"resource_ids", QJsonArray{1}}}}},
        {"resources",
         QJsonArray{QJsonObject{{"rid", 1},
                                {"name", "Dr Lee"},
                                {"active", true},
                                {"calendar_ids", QJsonArray{10}},
                                {"timezone", "UTC"},
                                {"user_rid", mine ? 1 : 2},
                                {"booking_link", QJsonObject{{"url", kLink}, {"enabled", true}, {"has_windows", true}}}}}},
    };
}

} // namespace

class tst_AppBookingLink : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    KTTestStatusNotifierWatcher watcher;
    AppDelegate *delegate = nullptr;
    KTAppScriptedPhone phone;
    Display *display = nullptr;

    bool seedAppointments(const QJsonObject &store)
    {
        int code = 0;
        const QJsonObject body{{"account", 7}, {"store", store}, {"replace", true}};
        standIn.control("POST", "/appointments/seed", QJsonDocument(body).toJson(QJsonDocument::Compact), &code);
        return code == 200;
    }
    // The menu of this test's program: the newest item, as the watcher keeps those of earlier
    // programs (init waits for this one's registration).
    KTTestDBusMenu openMenu()
    {
        KTTestDBusMenu menu(watcher.items().isEmpty() ? QString() : watcher.items().last());
        QString error;
        if (!menu.open(&error))
            qWarning("tray menu not read: %s", qPrintable(error));
        return menu;
    }
    // The status menu's Calendar entries as the program built them for the last opening.
    QAction *calendarEntry(const QString &title)
    {
        QMenu *status = delegate->statusTrayIcon()->contextMenu();
        for (QAction *a : status->actions()) {
            if (a->menu() && a->text() == QLatin1String("Calendar")) {
                for (QAction *entry : a->menu()->actions())
                    if (entry->text() == title)
                        return entry;
            }
        }
        return nullptr;
    }
    // The shell window, opened and active, so that keys pressed through XTest go to it.
    KTShellWindowController *activeShell()
    {
        delegate->openShell();
        auto *shell = qobject_cast<KTShellWindowController *>(delegate->shellWindow());
        if (!shell)
            return nullptr;
        shell->activateWindow();
        return QTest::qWaitForWindowActive(shell, kWait) ? shell : nullptr;
    }
    AppointmentsViewController *screen() const
    {
        return qobject_cast<AppointmentsViewController *>(delegate->screenForSurface("calendar"));
    }
    QString toast() const
    {
        AppointmentsViewController *s = screen();
        return s && s->toastLabel && s->toastLabel->isVisible() ? s->toastLabel->text() : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        display = XOpenDisplay(nullptr);
        QVERIFY(display);
        QVERIFY(watcher.start());
        QVERIFY2(KTAccountStandIn::start(standIn, {"account", "realtime", "appointments"}),
                 qPrintable(standIn.lastError()));
        AppDelegate::setTimeScale(0.1);
        KTSocketIOClient::setTimeScaleForTesting(0.1);
    }
    void cleanupTestCase()
    {
        if (display)
            XCloseDisplay(display);
    }

    void init()
    {
        KTAppTest::signOutAndStopSIP();
        phone.forgetStack();
        KTSurfaceRegistry::instance()->discardSurface(QStringLiteral("calendar"));
        QVERIFY(standIn.reset());
        KTSettings::store()->clear(); // no surface remembered from an earlier run
        AppointmentManager::instance()->teardown();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // The icon registers asynchronously: the item of the program made here, not an earlier one's.
        const qsizetype trayItems = watcher.items().size();
        delegate = new AppDelegate;
        delegate->applicationDidFinishLaunching();
        QTRY_VERIFY_WITH_TIMEOUT(watcher.items().size() > trayItems, kWait);
    }

    void cleanup()
    {
        KTSurfaceRegistry::instance()->discardSurface(QStringLiteral("calendar"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete delegate;
        delegate = nullptr;
        SIPManager::instance()->stop();
        KTSocketIOClient::disconnectAll();
        AppointmentManager::instance()->teardown();
        KTAppTest::deleteTopLevelWidgets();
    }

    // Before any bundle nothing is assumed; a bundle without a schedule of the user's own turns
    // copy and share off with the reason; "Booking Link…" stays.
    void entriesFollowOwnSchedule()
    {
        QVERIFY(seedAppointments(apptStore(false)));
        QVERIFY(phone.signIn(standIn, delegate, false));
        KTTestDBusMenu menu = openMenu();
        QVERIFY(menu.find("Copy My Booking Link"));
        QVERIFY(menu.find("Copy My Booking Link")->enabled);
        QVERIFY(menu.find("Share My Booking Link\u2026")->enabled);
        QCOMPARE(menu.find("Copy My Booking Link")->shortcut, (QStringList{"Control", "Alt", "B"}));
        QVERIFY(calendarEntry("Copy My Booking Link")->toolTip() != kNoSchedule);

        bool loaded = false;
        KTCallbackScope scope;
        AppointmentManager::instance()->fetchBoot(this, scope([&](const QSharedPointer<ApptBootBundle> &, const ApptError &) {
            loaded = true;
        }));
        QTRY_VERIFY_WITH_TIMEOUT(loaded, kWait);
        menu = openMenu();
        QVERIFY(!menu.find("Copy My Booking Link")->enabled);
        QVERIFY(!menu.find("Share My Booking Link\u2026")->enabled);
        QVERIFY(menu.find("Booking Link\u2026")->enabled);
        QCOMPARE(calendarEntry("Copy My Booking Link")->toolTip(), kNoSchedule);
        QCOMPARE(calendarEntry("Share My Booking Link\u2026")->toolTip(), kNoSchedule);
        QCOMPARE(calendarEntry("Booking Link\u2026")->toolTip(),
                 QString("Copy, email, share or text a schedule's booking link"));
    }

    // "Copy My Booking Link" from the tray: the screen is created and loaded first, then the link
    // is on the clipboard.
    void trayCopiesLink()
    {
        QVERIFY(seedAppointments(apptStore(true)));
        QVERIFY(phone.signIn(standIn, delegate, false));
        QVERIFY(!screen());
        KTTestDBusMenu menu = openMenu();
        QVERIFY(menu.click("Copy My Booking Link"));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), kLink, kWait);
        QVERIFY(screen());
        QCOMPARE(toast(), QString("Booking link copied"));
    }

    // Ctrl+Alt+B in the shell window, with real key events: the link is copied, the calendar's
    // data loaded first when it was not.
    void shortcutCopiesLink()
    {
        QVERIFY(seedAppointments(apptStore(true)));
        QVERIFY(phone.signIn(standIn, delegate, false));
        KTShellWindowController *shell = activeShell();
        QVERIFY(shell);
        QVERIFY(!AppointmentManager::instance()->cachedBoot());
        pressChord(display, {XK_Control_L, XK_Alt_L, XK_b});
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), kLink, kWait);
        QVERIFY(AppointmentManager::instance()->cachedBoot());
        QVERIFY(screen());

        // Pressed again with everything loaded: copied at once, one boot fetch in all.
        QGuiApplication::clipboard()->setText(QStringLiteral("again"));
        QVERIFY(QTest::qWaitForWindowActive(shell, kWait));
        pressChord(display, {XK_Control_L, XK_Alt_L, XK_b});
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), kLink, kWait);
        int boots = 0;
        for (const QJsonValue &r : standIn.requests("primary", 4557))
            boots += r["url"].toString().startsWith("/api/bundle/boot") ? 1 : 0;
        QCOMPARE(boots, 1);
    }

    // Ctrl+Q quits while the command palette (window-modal over the shell) is open: the program's
    // event loop ends. Last here: the program has quit afterwards.
    void quitKeyOverTheCommandPalette()
    {
        QVERIFY(phone.signIn(standIn, delegate, false));
        KTShellWindowController *shell = activeShell();
        QVERIFY(shell);
        pressChord(display, {XK_Control_L, XK_k});
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<KTCommandPalette *>(QApplication::activeWindow()), kWait);

        QTimer::singleShot(0, this, [this] { pressChord(display, {XK_Control_L, XK_q}); });
        QTimer::singleShot(kWait, this, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

KT_TEST_MAIN_XVFB(tst_AppBookingLink)
#include "tst_appbookinglink.moc"
