// Every kind of top-level window the program opens, as it opens them (the real controller signed in
// at the stand-in, under Xvfb): browser windows, the pop-outs (appointments, a meeting, chat, the
// phone, the assistant), the incoming call window and a video call's ring, the pairing window and
// the account picker, the settings window, and dialogs (the command palette, an appointments
// sheet, the browser's bookmarks, a message box). On screens of 1024 x 768 and 800 x 600, with no
// window manager and with openbox, each opens with its frame (title bar included) inside the
// screen's available area, as large as its first size or the area allows, and no text of it is
// cut without "…". On a large screen each keeps its first size and its place. A window whose frame
// was kept from a large screen is fitted too when it is made again on a small one, and a window
// is fitted again when it is taken to a smaller screen beside its own or its screen shrinks.
// Under KT_SCREENSHOTS=<folder> each row leaves a picture of the screen, for a person to look at.
#include "AppDelegate.h"
#include "AppointmentsViewController.h"
#include "BrowserViewController.h"
#include "KTAccountPickerViewController.h"
#include "KTAppScriptedPhone.h"
#include "KTAppearance.h"
#include "KTCommandPalette.h"
#include "KTSettings.h"
#include "KTShellWindowController.h"
#include "KTTestScreens.h"
#include "KTTestTextFit.h"
#include "KTTestTray.h"
#include "KTVideoCallManager.h"
#include "VideoTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QMessageBox>
#include <QScreen>
#include <QTest>

#include <X11/Xlib.h>

using namespace KTTestScreens;

namespace {

// The kinds of window, each with the size it opens at where the screen has room for it (none: a
// size of its own making, from its contents) and whether it opens at the centre of the screen.
struct Kind
{
    const char *name;
    QSize firstSize;
    bool centred;
};

const QList<Kind> &kinds()
{
    static const QList<Kind> all{
        {"browser window", {900, 700}, true},
        {"Appointments pop-out", {980, 640}, true},
        {"meeting pop-out", {900, 600}, true},
        {"chat pop-out", {800, 600}, true},
        {"phone pop-out", {800, 600}, true},
        {"assistant pop-out", {440, 640}, true},
        {"incoming call window", {}, false},
        {"video call ring", {384, 76}, false},
        {"pairing window", {400, 380}, true},
        {"account picker", {420, 440}, false},
        {"settings window", {}, true},
        {"command palette", {620, 380}, false},
        {"appointments sheet", {}, false},
        {"bookmarks dialog", {560, 450}, false},
        {"message box", {}, false},
    };
    return all;
}

Kind kindNamed(const QString &name)
{
    for (const Kind &kind : kinds())
        if (name == QLatin1String(kind.name))
            return kind;
    return {};
}

// An appointment store of one calendar, so that the calendar and its sheets have something to show.
QJsonObject apptStore()
{
    return QJsonObject{
        {"auth", QJsonObject{{"user_rid", 1}, {"timezone", "UTC"}}},
        {"calendars", QJsonArray{QJsonObject{{"rid", 10}, {"name", "Front Desk Reception"}, {"active", true}, {"kind", "MINE"},
                                             {"resource_ids", QJsonArray{1}}}}},
        {"resources", QJsonArray{QJsonObject{{"rid", 1}, {"name", "Dr Carla Mendes"}, {"active", true},
                                             {"calendar_ids", QJsonArray{10}}, {"timezone", "UTC"}}}},
    };
}

// The shown window of these types that is not among `before`, if there is one.
QWidget *newWindow(const QList<QWidget *> &before)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && !before.contains(w) && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip)
            return w;
    return nullptr;
}

} // namespace

class tst_AppWindowFit : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    KTAppScriptedPhone phone;
    AppDelegate *delegate = nullptr;
    WindowManager windowManager;
    // The window the row opened and its kind, closed after the row however it ended.
    QPointer<QWidget> opened;
    QString openedKind;

    KTShellWindowController *shell() const { return qobject_cast<KTShellWindowController *>(delegate->shellWindow()); }
    KTVideoCallManager *manager() const { return KTVideoCallManager::instance(); }

    static const char *popOutId(const QString &kind)
    {
        static const QHash<QString, const char *> ids{{"Appointments pop-out", "calendar"}, {"meeting pop-out", "videohub"},
                                                      {"chat pop-out", "chat"},                 {"phone pop-out", "phone"},
                                                      {"assistant pop-out", "help"}};
        return ids.value(kind, nullptr);
    }

    void setInMeeting(bool meeting)
    {
        if (meeting && !manager()->isInRoom()) {
            KTVideoCallManagerTestAccess::d(manager())->inRoom = true;
            Q_EMIT manager()->didJoinRoom(QStringLiteral("room-fit"), {}, {}, {});
        } else if (!meeting && manager()->isInRoom()) {
            KTVideoCallManagerTestAccess::d(manager())->inRoom = false;
            Q_EMIT manager()->didLeaveRoom();
        }
    }

    AppointmentsViewController *appointments() const
    {
        return qobject_cast<AppointmentsViewController *>(delegate->screenForSurface(QStringLiteral("calendar")));
    }

    // Opens a window of the kind as the program does, and gives it once it is shown.
    QWidget *open(const QString &kind)
    {
        const QList<QWidget *> before = QApplication::topLevelWidgets();
        QWidget *window = nullptr;
        if (kind == QLatin1String("browser window")) {
            delegate->openNewBrowserWindow();
            window = delegate->browserWindow(delegate->openBrowserWindowIds().constLast());
        } else if (const char *id = popOutId(kind)) {
            if (kind == QLatin1String("meeting pop-out"))
                setInMeeting(true);
            delegate->popOutSurface(QString::fromLatin1(id));
            window = delegate->surfaceWindowForId(QString::fromLatin1(id));
        } else if (kind == QLatin1String("incoming call window")) {
            delegate->showIncomingCallWindow();
            window = delegate->incomingWindow();
        } else if (kind == QLatin1String("video call ring")) {
            // Ringing at the program's own pace for as long as the row looks at it.
            AppDelegate::setTimeScale(1.0);
            Q_EMIT manager()->incomingCall(QStringLiteral("room-ring"), QStringLiteral("@ann"), QStringLiteral("Ann Lee"), {});
            AppDelegate::setTimeScale(0.1);
            window = delegate->ringPanelWidget();
        } else if (kind == QLatin1String("pairing window")) {
            delegate->showPairingPopover();
            window = delegate->pairingWindow();
        } else if (kind == QLatin1String("account picker")) {
            const QVariantList accounts{QVariantMap{{"id", 7}, {"name", "Northwind Supplies International Logistics"}},
                                        QVariantMap{{"id", 8}, {"name", "Harbour Freight"}}};
            window = KTAccountPickerViewController::beginSheet(nullptr, accounts, this, {});
        } else if (kind == QLatin1String("settings window")) {
            delegate->showPreferences();
            window = delegate->settingsWindow();
        } else if (kind == QLatin1String("command palette")) {
            shell()->showCommandPalette();
            window = shell()->findChild<KTCommandPalette *>();
        } else if (kind == QLatin1String("appointments sheet")) {
            delegate->showShellSurface(QStringLiteral("calendar"));
            if (!QTest::qWaitFor([&] { return appointments() && appointments()->bootBundle; }, 20000))
                return nullptr;
            appointments()->presentBlockSheetWithPreset({});
            window = appointments()->sheetDialog;
        } else if (kind == QLatin1String("bookmarks dialog")) {
            delegate->showShellSurface(QStringLiteral("browser"));
            BrowserViewController *browser = nullptr;
            if (!QTest::qWaitFor([&] { return (browser = shell()->findChild<BrowserViewController *>()); }, 20000))
                return nullptr;
            browser->showManageBookmarks();
            window = qobject_cast<QDialog *>(newWindow(before));
        } else if (kind == QLatin1String("message box")) {
            delegate->openSoundSettings();
            (void)QTest::qWaitFor([&] { return qobject_cast<QMessageBox *>(newWindow(before)); }, 10000);
            window = newWindow(before);
        }
        opened = window;
        openedKind = kind;
        if (!window || !QTest::qWaitForWindowExposed(window, 20000))
            return nullptr;
        return window;
    }

    // Closes it as the user would; a pop-out window is then made afresh by the next row.
    void close(const QString &kind, QWidget *window)
    {
        QPointer<QWidget> gone(window);
        if (kind == QLatin1String("meeting pop-out"))
            setInMeeting(false);
        if (kind == QLatin1String("video call ring")) {
            delegate->dismissVideoRing();
        } else if (kind == QLatin1String("incoming call window")) {
            delegate->hideIncomingCallWindow();
        } else if (kind == QLatin1String("appointments sheet")) {
            appointments()->dismissSheet();
        } else {
            window->close();
        }
        QTRY_VERIFY(!gone || !gone->isVisible());
        if (gone && popOutId(kind)) {
            gone->deleteLater();
            QTRY_VERIFY(!gone);
        }
    }

    // The frames windows keep from earlier rows are forgotten: each opens at its first size.
    static void forgetWindowFrames()
    {
        for (const QString &key : KTSettings::store()->allKeys())
            if (key.contains(QLatin1String("WindowFrame")) && key != QLatin1String("KTShellWindowFrame"))
                KTSettings::remove(key);
    }

    bool useScreenAndWindowManager(const QSize &size, bool openbox)
    {
        if (QGuiApplication::primaryScreen()->geometry().size() != size && !useScreen(size))
            return false;
        return windowManager.use(openbox, shell());
    }

    // What is wrong with the window on the screen under test: where its frame lies, a size
    // smaller than its first size and the screen allow, and its texts.
    static QStringList problems(QWidget *window, const QSize &firstSize)
    {
        QStringList found = placementProblems(window) + KTTestTextFit::problems(window);
        if (firstSize.isValid()) {
            const QMargins frame = window->windowHandle()->frameMargins();
            const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size()
                               - QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
            const QSize wanted = firstSize.boundedTo(room).expandedTo(window->minimumSize());
            if (window->size() != wanted)
                found << QStringLiteral("the window is %1 x %2, not %3 x %4")
                             .arg(window->width())
                             .arg(window->height())
                             .arg(wanted.width())
                             .arg(wanted.height());
        }
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAppTest::startStandIn(standIn, {"account", "realtime", "chat", "contacts", "appointments", "video"}),
                 qPrintable(standIn.lastError()));
        AppDelegate::setTimeScale(0.1);
        int code = 0;
        const QJsonObject seed{{"account", 7}, {"store", apptStore()}, {"replace", true}};
        standIn.control("POST", "/appointments/seed", QJsonDocument(seed).toJson(QJsonDocument::Compact), &code);
        QCOMPARE(code, 200);
        KTSettings::store()->clear();
        delegate = new AppDelegate;
        bool launched = false;
        const QJsonObject profile = KTAppTest::sipProfile(5060, 1, QStringLiteral("uuid-7"), true);
        QVERIFY(KTAppScriptedPhone::launchSignedIn(standIn, delegate, profile, launched));
        QVERIFY(phone.registerPhone());
        QTRY_VERIFY_WITH_TIMEOUT(shell() && shell()->isVisible(), 20000);
        QVERIFY(QTest::qWaitForWindowExposed(shell()));
    }

    void cleanup()
    {
        if (opened)
            close(openedKind, opened);
        opened = nullptr;
    }

    void cleanupTestCase()
    {
        windowManager.stop();
        setInMeeting(false);
        KTAppScriptedPhone::tearDown(delegate);
        // As the program ends: the browser's pages before their profiles.
        QVERIFY(AppDelegate::tearDownBeforeApplication());
    }

    void keepTheirSizeOnALargeScreen_data()
    {
        QTest::addColumn<bool>("openbox");
        QTest::addColumn<QString>("kind");
        for (const bool openbox : {false, true})
            for (const Kind &kind : kinds())
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(openbox ? "openbox" : "no window manager", kind.name)))
                    << openbox << QString::fromLatin1(kind.name);
    }
    // On a screen with room for them, windows open at their first size and in their place: the
    // centre of the screen for those the program centres (the frame round it aside).
    void keepTheirSizeOnALargeScreen()
    {
        QFETCH(bool, openbox);
        QFETCH(QString, kind);
        QVERIFY(useScreenAndWindowManager(QSize(1920, 1080), openbox));
        KTAppearance::instance()->setMode(openbox ? KTAppearance::Dark : KTAppearance::Light);
        forgetWindowFrames();
        const Kind k = kindNamed(kind);
        QPointer<QWidget> window = open(kind);
        QVERIFY(window);
        if (openbox && !(window->windowFlags() & Qt::FramelessWindowHint))
            QTRY_VERIFY(window && framed(window));
        QStringList found;
        QTRY_VERIFY2_WITH_TIMEOUT(window && (found = problems(window, k.firstSize)).isEmpty(), qPrintable(found.join("\n")),
                                  10000);
        if (k.firstSize.isValid())
            QCOMPARE(window->size(), k.firstSize);
        if (k.centred) {
            const QPoint off = window->geometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
            QVERIFY2(qAbs(off.x()) <= 2 && qAbs(off.y()) <= 30,
                     qPrintable(QStringLiteral("%1,%2 from the centre").arg(off.x()).arg(off.y())));
        }
        keepScreenPicture(QStringLiteral("large %1 %2").arg(openbox ? "openbox" : "bare", kind));
    }

    void fitSmallScreens_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("openbox");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("dark");
        for (const bool openbox : {false, true})
            for (const QSize &screen : {QSize(1024, 768), QSize(800, 600)})
                for (const Kind &kind : kinds())
                    QTest::newRow(qPrintable(QStringLiteral("%1 x %2, %3, %4")
                                                 .arg(screen.width())
                                                 .arg(screen.height())
                                                 .arg(openbox ? "openbox" : "no window manager", kind.name)))
                        // Each window at 800 x 600 dark without a window manager, light with one.
                        << screen << openbox << QString::fromLatin1(kind.name) << ((screen.width() == 800) != openbox);
    }
    // Each window opened fresh on a small screen fits its available area.
    void fitSmallScreens()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, openbox);
        QFETCH(QString, kind);
        QFETCH(bool, dark);
        QVERIFY(useScreenAndWindowManager(screen, openbox));
        KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light);
        forgetWindowFrames();
        QPointer<QWidget> window = open(kind);
        QVERIFY(window);
        if (openbox && !(window->windowFlags() & Qt::FramelessWindowHint))
            QTRY_VERIFY(window && framed(window));
        QStringList found;
        QTRY_VERIFY2_WITH_TIMEOUT(window && (found = problems(window, kindNamed(kind).firstSize)).isEmpty(), qPrintable(found.join("\n")),
                                  10000);
        keepScreenPicture(QString::fromLatin1(QTest::currentDataTag()) + (dark ? " dark" : " light"));
    }

    // The Appointments window's frame, kept from a large screen (its bottom right corner), given
    // back to the window made on an 800 x 600 screen: it is cut and moved into the area.
    void restoredFrameFits_data()
    {
        QTest::addColumn<bool>("openbox");
        QTest::newRow("no window manager") << false;
        QTest::newRow("openbox") << true;
    }
    void restoredFrameFits()
    {
        QFETCH(bool, openbox);
        QVERIFY(useScreenAndWindowManager(QSize(1920, 1080), openbox));
        forgetWindowFrames();
        QWidget *window = open(QStringLiteral("Appointments pop-out"));
        QVERIFY(window);
        window->setGeometry(QRect(QPoint(1920 - 1100, 1080 - 760), QSize(1100, 760)));
        QTRY_COMPARE(window->geometry().size(), QSize(1100, 760));
        close(QStringLiteral("Appointments pop-out"), window);
        QVERIFY(KTSettings::contains(QStringLiteral("AppointmentsWindowFrame")));
        QVERIFY(useScreenAndWindowManager(QSize(800, 600), openbox));
        window = open(QStringLiteral("Appointments pop-out"));
        QVERIFY(window);
        if (openbox)
            QTRY_VERIFY(framed(window));
        QStringList found;
        QTRY_VERIFY2_WITH_TIMEOUT((found = problems(window, QSize(1100, 760))).isEmpty(), qPrintable(found.join("\n")), 10000);
    }

    // A window taken onto a smaller screen beside its own is cut to that screen (and stays where
    // it was put), and one whose screen shrinks under it is cut and moved into it.
    void followsItsScreen()
    {
        QVERIFY(useScreenAndWindowManager(QSize(1920, 1080), false));
        QVERIFY(xrandr({"--setmonitor", "KT-LEFT", monitorGeometry(QSize(1024, 768), 0), "screen", "--setmonitor", "KT-RIGHT",
                        monitorGeometry(QSize(800, 600), 1024), "none"}));
        QTRY_VERIFY(screenNamed("KT-LEFT") && screenNamed("KT-RIGHT"));
        forgetWindowFrames();
        QPointer<QWidget> window = open(QStringLiteral("Appointments pop-out"));
        QVERIFY(window);
        QTRY_COMPARE(window->screen(), screenNamed("KT-LEFT"));
        QCOMPARE(window->size(), QSize(980, 640));
        auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        QVERIFY(x11);
        XMoveWindow(x11->display(), window->winId(), 1024, 0);
        XFlush(x11->display());
        const auto fitsRight = [&] {
            return window && window->screen() == screenNamed("KT-RIGHT") && window->size() == QSize(800, 600)
                && screenNamed("KT-RIGHT")->availableGeometry().contains(frameOf(window));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(fitsRight(), qPrintable(QStringLiteral("%1,%2 %3 x %4")
                                                              .arg(frameOf(window).x())
                                                              .arg(frameOf(window).y())
                                                              .arg(frameOf(window).width())
                                                              .arg(frameOf(window).height())),
                                  10000);
        QVERIFY(xrandr({"--delmonitor", "KT-LEFT", "--delmonitor", "KT-RIGHT"}));
        QTRY_COMPARE(QGuiApplication::screens().size(), 1);
        // The screen itself made smaller under a window at its bottom right.
        window->setGeometry(QRect(QPoint(900, 400), QSize(980, 640)));
        QTRY_COMPARE(frameOf(window), QRect(QPoint(900, 400), QSize(980, 640)));
        QVERIFY(useScreen(QSize(800, 600)));
        QStringList found;
        QTRY_VERIFY2_WITH_TIMEOUT(window && (found = problems(window, QSize(980, 640))).isEmpty(), qPrintable(found.join("\n")),
                                  10000);
    }
};

// Wide enough for the large screen; the small ones are modes of it.
KT_TEST_MAIN_XVFB_SCREEN(tst_AppWindowFit, QSize(1920, 1080))
#include "tst_appwindowfit.moc"
