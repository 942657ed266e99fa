#pragma once

// The test's X screen as a user's may be: its size changed as a display's resolution is (xrandr on
// the test's own Xvfb), with a window manager that frames windows and honours their size hints
// (openbox) or with none, and where a window's frame lies on it.

#include "KTTestProcess.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QRect>
#include <QScreen>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <X11/Xlib.h>

namespace KTTestScreens {

inline bool xrandr(const QStringList &arguments, bool quiet = false)
{
    QProcess run;
    if (quiet)
        run.setStandardErrorFile(QProcess::nullDevice());
    else
        run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QStringLiteral("xrandr"), arguments);
    return run.waitForFinished(30000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

// The X screen's output set to a mode of the given size (no larger than the server's screen), as a
// user or a virtual machine changes a display's resolution: the program's one screen changes its
// size. A mode the server lacks is added first; Xvfb shows any timings.
inline bool useScreen(const QSize &size)
{
    const QString mode = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    const QStringList use{QStringLiteral("--output"), QStringLiteral("screen"), QStringLiteral("--mode"), mode};
    if (!xrandr(use, true)) {
        const int w = size.width();
        const int h = size.height();
        const QStringList timing{QString::number(double(w + 160) * (h + 30) * 60 / 1e6, 'f', 2),
                                 QString::number(w), QString::number(w + 48), QString::number(w + 80), QString::number(w + 160),
                                 QString::number(h), QString::number(h + 3), QString::number(h + 9), QString::number(h + 30)};
        if (!xrandr(QStringList{QStringLiteral("--newmode"), mode} + timing)
            || !xrandr({QStringLiteral("--addmode"), QStringLiteral("screen"), mode}) || !xrandr(use))
            return false;
    }
    return QTest::qWaitFor(
        [&] {
            return QGuiApplication::screens().size() == 1 && QGuiApplication::primaryScreen()->geometry() == QRect(QPoint(0, 0), size);
        },
        10000);
}

// A monitor of the X screen (xrandr --setmonitor), at 96 dots an inch: two side by side are the
// screens of a laptop and of a second display beside it.
inline QString monitorGeometry(const QSize &size, int x)
{
    return QStringLiteral("%1/%2x%3/%4+%5+0")
        .arg(size.width())
        .arg(size.width() * 254 / 960)
        .arg(size.height())
        .arg(size.height() * 254 / 960)
        .arg(x);
}

inline QScreen *screenNamed(const QString &name)
{
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    return nullptr;
}

// The window's frame as the window manager drew it (the window alone without one).
inline QRect frameOf(QWidget *window)
{
    return window->windowHandle()->frameGeometry();
}
inline bool framed(QWidget *window)
{
    return frameOf(window).size() != window->size();
}

// The window's X window is the size its widgets are.
inline bool settled(QWidget *window)
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    XWindowAttributes attributes{};
    return x11 && XGetWindowAttributes(x11->display(), window->winId(), &attributes)
        && QSize(attributes.width, attributes.height) == window->size() * window->devicePixelRatio();
}

// The frame put at a point of the screen by the window system's own account of it, as the program
// fits its windows. QWidget::move() goes by the widget's record of the frame, which Qt does not
// bring up to date when a window manager that framed the window ends and the window stays where
// it was: the move would then go by a frame that is no longer there.
inline bool placeFrameAt(QWidget *window, const QPoint &at)
{
    const QMargins margins = window->windowHandle()->frameMargins();
    window->setGeometry(QRect(at + QPoint(margins.left(), margins.top()), window->size()));
    return QTest::qWaitFor([&] { return frameOf(window).topLeft() == at; }, 10000);
}

// What is wrong with where a window lies on the screen under test.
inline QStringList placementProblems(QWidget *window)
{
    QStringList found;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = frameOf(window);
    if (!area.contains(frame))
        found << QStringLiteral("the window's frame %1,%2 %3 x %4 leaves the screen's area %5 x %6")
                     .arg(frame.x())
                     .arg(frame.y())
                     .arg(frame.width())
                     .arg(frame.height())
                     .arg(area.width())
                     .arg(area.height());
    return found;
}

// Under KT_SCREENSHOTS=<folder>, a picture of the whole screen under test as a user sees it, named
// after `name`, for a person to look at.
inline void keepScreenPicture(const QString &name)
{
    const QString shots = qEnvironmentVariable("KT_SCREENSHOTS");
    if (shots.isEmpty())
        return;
    // What each window last painted (the web engine's pages a moment later), before the X
    // server's pixels are read.
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible())
            window->repaint();
    QTest::qWait(200);
    QScreen *main = QGuiApplication::primaryScreen();
    const QRect area = main->geometry();
    const QString file = QString(name).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
    main->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(QDir(shots).filePath(file + ".png"));
}

// openbox, which honours a window's size hints and draws a frame round it, or none: the window
// given is one the test has on screen, to see the manager take it on and let it go.
class WindowManager
{
public:
    ~WindowManager() { ktStopProcess(process); }
    bool running() const { return process.state() != QProcess::NotRunning; }
    bool use(bool wanted, QWidget *window)
    {
        if (wanted == running())
            return true;
        if (!wanted) {
            // A window manager stopped while it holds a resize the window asked for (as on a
            // screen's change of size) leaves the window's widgets at one size and its X window
            // at another for good: first the window is let settle.
            if (!QTest::qWaitFor([&] { return settled(window); }, 10000))
                return false;
            ktStopProcess(process);
            return QTest::qWaitFor([&] { return !framed(window); }, 10000);
        }
        ktEndWithTest(process);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        return process.waitForStarted(10000) && QTest::qWaitFor([&] { return framed(window); }, 20000);
    }
    void stop() { ktStopProcess(process); }

private:
    QProcess process;
};

} // namespace KTTestScreens
