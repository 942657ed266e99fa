// The help shortcuts with real key events: Xvfb with a US keymap, keys sent through XTest. The
// offscreen platform delivers only the exact key combination and cannot show how one press of
// Control, Shift and "/" matches both help sequences.
#include "KTShellWindowController.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"
#include "KTTestSurfaces.h"
#include "KTTestTray.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

// Last: the X11 headers' macros clash with names in Qt's.
#include "KTTestKeys.h"

class tst_ShellHelpKeys : public QObject
{
    Q_OBJECT
    Display *display = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        display = XOpenDisplay(nullptr);
        QVERIFY(display);
        KTSurfaceRegistry::instance()->registerProvider("help", [] { return new TestEmbeddable("Support"); });
        KTSurfaceRegistry::instance()->registerProvider("chat", [] { return new TestEmbeddable("Chat"); });
        KTSurfaceRegistry::instance()->registerProvider("browser", [] {
            auto *pane = new TestServicePane("Browser");
            pane->assistant = true;
            return pane;
        });
    }
    void cleanupTestCase()
    {
        if (display)
            XCloseDisplay(display);
    }

    // Each press toggles help exactly once.
    void helpTogglesOncePerPress()
    {
        KTShellWindowController shell;
        shell.showSurface("chat");
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        QStringList seen;
        for (int press = 0; press < 4; ++press) {
            pressChord(display, {XK_Control_L, XK_Shift_L, XK_slash});
            QTest::qWait(150);
            seen << (shell.secondarySurfaceID().isEmpty() ? "closed" : shell.secondarySurfaceID());
        }
        QCOMPARE(seen, (QStringList{"help", "closed", "help", "closed"}));
    }

    void helpDoesNothingWhenHelpIsPrimary()
    {
        KTShellWindowController shell;
        shell.showSurface("help");
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        pressChord(display, {XK_Control_L, XK_Shift_L, XK_slash});
        QTest::qWait(150);
        QCOMPARE(shell.primarySurfaceID(), QString("help"));
        QVERIFY(!shell.secondaryHost);
    }

    void assistantKey()
    {
        KTShellWindowController shell;
        shell.showSurface("browser");
        shell.showSurfaceBeside("chat");
        QVERIFY(QTest::qWaitForWindowActive(&shell));
        QTest::qWait(50);
        auto *pane = dynamic_cast<TestServicePane *>(KTSurfaceRegistry::instance()->controllerForSurface("browser"));
        const int before = pane->toggles;
        pressChord(display, {XK_Control_L, XK_j});
        QTRY_COMPARE(pane->toggles, before + 1);
    }
};

KT_TEST_MAIN_XVFB(tst_ShellHelpKeys)
#include "tst_shellhelpkeys.moc"
