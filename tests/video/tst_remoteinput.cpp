// The remote input injector against a real X server (the test's own Xvfb): where the pointer
// lands, which buttons and keys the server sees, what stays held, and what the local-input watch
// notices. Events are read back by a plain X window of the test's own.

#include "KTRemoteInputInjector.h"
#include "KTTestTray.h"

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace {

// The test's view of the X server: a window over the whole screen that takes the pointer and the
// keyboard focus and records every button and key event in order.
class XWatcher
{
public:
    // Has to succeed before the other methods are used, since apart from the destructor they use
    // m_display without checking it. The connection is this object's own.
    bool open()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        const int screen = DefaultScreen(m_display);
        // Covers the whole screen, so a click is delivered here wherever the pointer lands.
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, DisplayWidth(m_display, screen),
                                       DisplayHeight(m_display, screen), 0, 0, 0);
        // Motion is not selected. Pointer moves therefore leave nothing in events() and are
        // checked with pointer().
        XSelectInput(m_display, m_window, ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
        // Setting the focus on a window that is not viewable yet is an X error, and Xlib's default
        // handler ends the process on one. The pause lets the mapping take effect.
        QTest::qWait(100);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
        return true;
    }
    ~XWatcher()
    {
        // Closing the connection also destroys the window.
        if (m_display)
            XCloseDisplay(m_display);
    }
    // Events since the last call, as "press 4", "release 1", "key+ a", "key- Control_L".
    QStringList events()
    {
        // The injector's connection is not ours: wait until the server has gone quiet.
        QStringList out;
        // Rounds in a row that brought nothing new. Three are needed at 40 ms each, so even an
        // empty answer takes at least 120 ms, and any new event starts the count again.
        int quiet = 0;
        while (quiet < 3) {
            QTest::qWait(40);
            // Makes the server finish what it was sent, and brings the events it has for this
            // window into the queue that drain() empties.
            XSync(m_display, False);
            const int before = out.size();
            drain(out);
            quiet = out.size() == before ? quiet + 1 : 0;
        }
        return out;
    }
    // How events() names the key that `keysym` is on.
    QString keyName(const QString &keysym)
    {
        // Goes from symbol to key and back to that key's unshifted symbol, as drain() does. On a
        // usual keypad KP_8 shares its key with KP_Up, so the name may differ from the one passed
        // in.
        const KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(keysym.toLatin1().constData()));
        return XKeysymToString(XkbKeycodeToKeysym(m_display, code, 0, 0));
    }
    // Takes what is queued without waiting. Buttons keep their X numbers: 1 left, 2 middle, 3
    // right, 4 to 7 the wheel.
    void drain(QStringList &out)
    {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == ButtonPress || event.type == ButtonRelease) {
                out << QString("%1 %2").arg(event.type == ButtonPress ? "press" : "release").arg(event.xbutton.button);
            } else if (event.type == KeyPress || event.type == KeyRelease) {
                // Level 0 ignores the modifiers, so the A key is "a" even while Shift is held.
                const KeySym sym = XkbKeycodeToKeysym(m_display, KeyCode(event.xkey.keycode), 0, 0);
                out << QString("%1 %2").arg(event.type == KeyPress ? "key+" : "key-", XKeysymToString(sym));
            }
        }
    }
    // Root window coordinates. `mask`, if given, receives the buttons and modifiers held at this
    // moment.
    QPoint pointer(unsigned int *mask = nullptr)
    {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int m = 0;
        XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rx, &ry, &wx, &wy, &m);
        if (mask)
            *mask = m;
        return {rx, ry};
    }
    // Asks the server for the state and leaves the recorded events alone. The map has one bit per
    // keycode: keycode 38 is byte 4, bit 6. A symbol that is on no key has code 0 and counts as
    // up.
    bool keyDown(KeySym sym)
    {
        char keys[32] = {};
        XQueryKeymap(m_display, keys);
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        return code != 0 && (keys[code / 8] & (1 << (code % 8)));
    }
    void warp(int x, int y)
    {
        XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, x, y);
        // The injector uses another connection, so the warp must be done before it sends anything;
        // otherwise the two could take effect in either order.
        XSync(m_display, False);
    }

private:
    Display *m_display = nullptr;
    Window m_window = 0;
};

// The messages the process logged, for the injector's own lines.
QStringList g_log;
// Once installed, it keeps messages in g_log and passes none on.
void collect(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_log << text;
}

} // namespace

// The tests share one watcher, while those that inject make an injector of their own.
class tst_RemoteInput : public QObject
{
    Q_OBJECT
    XWatcher x;
    // The expected pixels below are worked out from this size, so the test's X server must have a
    // screen to match.
    const QRect screen{0, 0, 1400, 900};

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(x.open());
        qInstallMessageHandler(collect);
        // A value set beforehand shows that the reason is left alone when control is available.
        QString why = "untouched";
        QVERIFY(KTRemoteInputInjector::isAvailable(&why));
        QCOMPARE(why, QString("untouched"));
    }
    void init()
    {
        // Throws away events left by the previous test or row; the log is cleared after that wait,
        // so lines logged during it go too.
        x.events();
        g_log.clear();
    }

    // The rows fit offset plus fraction times size, held at the last pixel. For the 700 x 800
    // display at (700, 100), the middle is 700 + 350 = 1050 and 100 + 400 = 500.
    void pointerMapping_data()
    {
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("top left") << screen << QPointF(0, 0) << QPoint(0, 0);
        // 1.0 is the display's last pixel, not the first one past it.
        QTest::newRow("bottom right") << screen << QPointF(1, 1) << QPoint(1399, 899);
        QTest::newRow("centre") << screen << QPointF(0.5, 0.5) << QPoint(700, 450);
        // Each axis is limited by itself: -0.2 becomes the first column and 1.4 the last row.
        QTest::newRow("clamped") << screen << QPointF(-0.2, 1.4) << QPoint(0, 899);
        QTest::newRow("second display") << QRect(700, 100, 700, 800) << QPointF(1, 0) << QPoint(1399, 100);
        QTest::newRow("second display middle") << QRect(700, 100, 700, 800) << QPointF(0.5, 0.5) << QPoint(1050, 500);
    }
    void pointerMapping()
    {
        QFETCH(QRect, geometry);
        QFETCH(QPointF, point);
        QFETCH(QPoint, expected);
        // No row expects (3, 3), so a pointer that never moved can't pass.
        x.warp(3, 3);
        KTRemoteInputInjector injector(geometry);
        injector.injectMouseEvent(point, "move", 0);
        // The move arrives over another connection, so its effect is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(x.pointer(), expected, 20000);
        QCOMPARE(x.events(), QStringList());
    }

    // A dy of 1.0 marks the rows whose position is the bad value; in the others the wheel amount
    // is.
    void nonFiniteInputGoesNowhere_data()
    {
        QTest::addColumn<double>("nx");
        QTest::addColumn<double>("dy");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("nan position") << nan << 1.0;
        QTest::newRow("inf position") << inf << 1.0;
        QTest::newRow("inf wheel") << 0.5 << inf;
        QTest::newRow("nan wheel") << 0.5 << nan;
    }
    void nonFiniteInputGoesNowhere()
    {
        QFETCH(double, nx);
        QFETCH(double, dy);
        x.warp(11, 12);
        KTRemoteInputInjector injector(screen);
        injector.injectScroll(QPointF(nx, 0.5), 0, dy);
        // With a bad position, a button press must not click where the pointer happens to be. In
        // the wheel rows this is an ordinary move to the centre.
        injector.injectMouseEvent(QPointF(nx, 0.5), dy == 1.0 ? "down" : "move", 0);
        QCOMPARE(x.events(), QStringList());
        // Only these rows must leave the pointer where it was, because the move in the wheel rows
        // is valid.
        if (dy == 1.0)
            QCOMPARE(x.pointer(), QPoint(11, 12));
    }

    // The incoming numbers are not X's: 1 is the right button, which is 3 in X, and 2 is the
    // middle one, which is 2 there.
    void buttons_data()
    {
        QTest::addColumn<int>("wire");
        QTest::addColumn<QString>("button");
        QTest::newRow("left") << 0 << "1";
        QTest::newRow("right") << 1 << "3";
        QTest::newRow("middle") << 2 << "2";
        QTest::newRow("unknown is left") << 7 << "1";
    }
    void buttons()
    {
        QFETCH(int, wire);
        QFETCH(QString, button);
        KTRemoteInputInjector injector(screen);
        injector.injectMouseEvent({0.3, 0.3}, "down", wire);
        // Dragging adds no button event, so one press and one release remain. It ends at 0.4 x
        // 1400 = 560 and 0.3 x 900 = 270.
        injector.injectMouseEvent({0.4, 0.3}, "drag", wire);
        injector.injectMouseEvent({0.4, 0.3}, "up", wire);
        QCOMPARE(x.events(), QStringList({"press " + button, "release " + button}));
        QTRY_COMPARE_WITH_TIMEOUT(x.pointer(), QPoint(560, 270), 20000);
    }

    // Each whole step is one click: button 4 for positive dy, 5 for negative, 6 for positive dx, 7
    // for negative. A direction gets at most 12 clicks per call.
    void wheel_data()
    {
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("dy");
        QTest::addColumn<QString>("expected");
        QTest::newRow("up 2") << 0.0 << 2.0 << "4 4";
        QTest::newRow("down 30 is 12") << 0.0 << -30.0 << QString("5 ").repeated(12).trimmed();
        QTest::newRow("huge") << 0.0 << 1e300 << QString("4 ").repeated(12).trimmed();
        QTest::newRow("small rounds to nothing") << 0.0 << -0.4 << "";
        QTest::newRow("half rounds away") << 0.0 << -0.5 << "5";
        QTest::newRow("left") << 1.0 << 0.0 << "6";
        // The order counts as well: the vertical click comes first, then the two horizontal ones.
        QTest::newRow("right and up") << -2.0 << 1.0 << "4 7 7";
    }
    void wheel()
    {
        QFETCH(double, dx);
        QFETCH(double, dy);
        QFETCH(QString, expected);
        KTRemoteInputInjector injector(screen);
        injector.injectScroll({0.25, 0.5}, dx, dy);
        // Releases are skipped, so each click counts once. With no clicks the joined text is
        // empty, as the row for -0.4 expects.
        QStringList presses;
        for (const QString &e : x.events()) {
            if (e.startsWith("press "))
                presses << e.mid(6);
        }
        QCOMPARE(presses.join(' '), expected);
        // Scrolling also takes the pointer to its point: 0.25 x 1400 = 350, 0.5 x 900 = 450.
        QTRY_COMPARE_WITH_TIMEOUT(x.pointer(), QPoint(350, 450), 20000);
    }

    // Mac key codes on the left, X key names on the right. An empty name means that no event may
    // reach the server.
    void keys_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("keysym");
        QTest::newRow("a") << 0x00 << "a";
        QTest::newRow("digit 5") << 0x17 << "5";
        QTest::newRow("return") << 0x24 << "Return";
        // "Prior" is X's name for Page Up.
        QTest::newRow("page up") << 0x74 << "Prior";
        QTest::newRow("F1") << 0x7A << "F1";
        QTest::newRow("keypad 8") << 0x5B << "KP_8";
        QTest::newRow("grave") << 0x32 << "grave";
        // No keycode for F13 in this server's keymap: nothing, silently.
        QTest::newRow("F13 unmapped here") << 0x69 << "";
        // Not in the table at all: nothing, with a line.
        QTest::newRow("0x34 not in the table") << 0x34 << "";
    }
    void keys()
    {
        QFETCH(int, code);
        QFETCH(QString, keysym);
        KTRemoteInputInjector injector(screen);
        injector.injectKey(quint16(code), true, 0);
        injector.injectKey(quint16(code), false, 0);
        if (keysym.isEmpty())
            QCOMPARE(x.events(), QStringList());
        else
            QCOMPARE(x.events(), QStringList({"key+ " + x.keyName(keysym), "key- " + x.keyName(keysym)}));
        const bool logged = g_log.contains("[KTRemoteInputInjector] no mapping for mac key 52");
        // Compared both ways: code 0x34, which is 52 in decimal, must log the line, and the other
        // rows, F13 among them, must not.
        QCOMPARE(logged, code == 0x34);
    }

    void modifiersFollowFlags()
    {
        KTRemoteInputInjector injector(screen);
        // Command+C: Control_L goes down first and comes up after the key.
        injector.injectKey(0x08, true, 0x00100000);
        QTRY_VERIFY_WITH_TIMEOUT(x.keyDown(XK_Control_L), 20000);
        injector.injectKey(0x08, false, 0);
        // The order is the point of the check: a Control that went down after the key would leave
        // a plain "c" typed.
        QCOMPARE(x.events(), QStringList({"key+ Control_L", "key+ c", "key- c", "key- Control_L"}));
        // Shift+Option held over two keys changes nothing between them; Caps Lock is ignored.
        injector.injectKey(0x00, true, 0x00020000 | 0x00080000 | 0x00010000);
        injector.injectKey(0x00, false, 0x00020000 | 0x00080000);
        injector.injectKey(0x01, true, 0x00020000 | 0x00080000);
        injector.injectKey(0x01, false, 0);
        const QStringList events = x.events();
        // Four calls carried these flags or dropped them, yet each modifier may go down only once.
        QCOMPARE(events.count("key+ Shift_L"), 1);
        QCOMPARE(events.count("key+ Alt_L"), 1);
        // Which modifier comes up last is left open; it only has to be a release.
        QCOMPARE(events.last().startsWith("key- "), true);
        QVERIFY(!x.keyDown(XK_Shift_L) && !x.keyDown(XK_Alt_L));
    }

    void releasesWhatItHolds()
    {
        // Destroying the injector and calling releaseAll() must both let go of everything, so the
        // same steps run once for each.
        for (const bool byDestructor : {true, false}) {
            auto injector = std::make_unique<KTRemoteInputInjector>(screen);
            injector->injectKey(0x00, true, 0x00020000); // Shift+A held
            injector->injectMouseEvent({0.5, 0.5}, "down", 0);
            const auto buttonDown = [this] {
                unsigned int mask = 0;
                x.pointer(&mask);
                return (mask & Button1Mask) != 0;
            };
            // The held state has to be seen first, or the checks for release below could pass
            // before anything was pressed.
            QTRY_VERIFY_WITH_TIMEOUT(buttonDown(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(x.keyDown(XK_Shift_L) && x.keyDown(XK_a), 20000);
            if (byDestructor)
                injector.reset();
            else
                injector->releaseAll(); // what pausing does
            QTRY_VERIFY_WITH_TIMEOUT(!buttonDown(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(!x.keyDown(XK_Shift_L) && !x.keyDown(XK_a), 20000);
            x.events();
        }
    }

    void watchSeesOnlyTheLocalUser()
    {
        KTRemoteInputInjector injector(screen);
        int detected = 0;
        // The callback writes to a local variable, so the watch is stopped before this function
        // ends normally.
        injector.startWatchingLocalInput([&detected] { ++detected; });
        QTest::qWait(200);
        // The injector's own typing and clicking, and its held keys, are not the local user.
        for (int i = 0; i < 3; ++i) {
            injector.injectKey(0x00, true, 0x00100000);
            // Longer than the watch's 60 ms sampling period, so a sample normally falls inside
            // each hold.
            QTest::qWait(70);
            injector.injectKey(0x00, false, 0);
            injector.injectMouseEvent({0.5, 0.5}, "down", 0);
            QTest::qWait(70);
            injector.injectMouseEvent({0.5, 0.5}, "up", 0);
            injector.injectScroll({0.5, 0.5}, 0, 2);
        }
        // Stays down until the end of the test. The local presses below must be told apart from a
        // key the injector itself is holding.
        injector.injectKey(0x01, true, 0);
        QTest::qWait(400);
        QCOMPARE(detected, 0);
        // The person at this computer presses a key while the peer holds another. Held as a
        // person holds them: the watch samples the keyboard every 60 ms, so the key stays down
        // until it was seen (a loaded machine may sample late), or `ms` when nothing should see it.
        const auto local = [&detected](const QString &down, const QString &up, const QString &what, int ms = 20000) {
            // xdotool is a separate process with its own X connection, so this input does not come
            // through the injector. A failed QCOMPARE leaves only this lambda, not the test.
            QCOMPARE(QProcess::execute("xdotool", {down, what}), 0);
            (void)QTest::qWaitFor([&detected] { return detected >= 1; }, ms);
            QCOMPARE(QProcess::execute("xdotool", {up, what}), 0);
        };
        local("keydown", "keyup", "x");
        QVERIFY(detected >= 1);
        QVERIFY(g_log.contains("[KTRemoteInputInjector] local input detected"));
        // Starts again from zero, so the mouse button has to be noticed by itself.
        detected = 0;
        local("mousedown", "mouseup", "1");
        QVERIFY(detected >= 1);
        injector.stopWatchingLocalInput();
        detected = 0;
        // Nothing should be detected now, so the wait runs its full 300 ms, which is five sampling
        // periods with the key down.
        local("keydown", "keyup", "x", 300);
        QTest::qWait(300);
        QCOMPARE(detected, 0);
        injector.injectKey(0x01, false, 0);
        x.events();
    }

    // The reasons are compared word for word, so a change to the injector's texts has to be made
    // here too.
    void unavailable_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("why");
        QTest::newRow("wayland") << "wayland"
                                 << "This desktop session (Wayland) doesn't let apps control the screen. Log in with an "
                                    "X11 (Xorg) session to allow remote control.";
        QTest::newRow("no display") << "nodisplay" << "No X11 display is available for remote control.";
        QTest::newRow("no XTEST") << "noxtest" << "The X server has no XTEST extension, so remote control can't work here.";
    }
    void unavailable()
    {
        QFETCH(QString, setting);
        QFETCH(QString, why);
        // Kept so that it can be put back: the rows change the environment of the whole process.
        const QByteArray display = qgetenv("DISPLAY");
        KTTestXvfb plain;
        if (setting == "wayland") {
            // DISPLAY still names the working server here, so the refusal must come from the
            // Wayland setting.
            qputenv("WAYLAND_DISPLAY", "wayland-test-0");
        } else if (setting == "nodisplay") {
            qputenv("DISPLAY", ":97531");
        } else {
            // Checked before DISPLAY is changed; if the server fails to start, the function
            // returns with the environment as it was.
            QVERIFY(plain.startServer(QSize(320, 200), {"-extension", "XTEST"}));
            qputenv("DISPLAY", plain.display().toLatin1());
        }
        QString text;
        const bool available = KTRemoteInputInjector::isAvailable(&text);
        // The environment is restored before the checks, because a failing check returns at once
        // and the next row would start with a broken display.
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("DISPLAY", display);
        plain.stop();
        QVERIFY(!available);
        QCOMPARE(text, why);
    }
};

KT_TEST_MAIN_XVFB(tst_RemoteInput)
#include "tst_remoteinput.moc"
