#pragma once

#include <QMargins>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <functional>

class QScreen;
class QWidget;
class QWindow;

// Every top-level window of the program fits the available area of the screen it is on: its frame,
// title bar included, lies within that area, and a window larger than the area is cut to it (never
// below its minimum size). A window is fitted as it is shown, in the size and place it was given or
// restored; again once the window system has framed it; when it comes onto another screen (then it
// is only cut, and stays where it was put); and when its screen's area changes. A window that fits
// keeps its size and place. The window system sizes maximized and full-screen windows itself; menus,
// tips, a tray's icon and windows never shown on screen are left alone.
class KTWindowFit : public QObject
{
    Q_OBJECT

public:
    // Follows each top-level window from its first showing on; installed once on the application.
    static void install();
    // Follows this window from now on; beforeFit runs before each fitting (for a window that lays
    // itself out for the room its screen leaves it). The follower is the window's child; a window
    // that has one keeps it.
    static void follow(QWidget *window, std::function<void()> beforeFit = {});
    // The screen the window lies on: the one under its centre (the window's own word for it comes
    // after the move that took it there).
    static QScreen *screenOf(const QWidget *window);
    // The frame the window system draws round the window, as the window system last told it. The
    // widget's own frame geometry is not brought up to date when a window manager takes the window,
    // nor when one that framed it goes and the window stays where it was.
    static QMargins frameMargins(const QWidget *window);
    // The largest the window itself may be on its screen: the available area less the frame.
    static QSize room(const QWidget *window);
    // Cuts the window to its screen's area; with place, also moves a frame that leaves the area
    // into it.
    static void fit(QWidget *window, bool place);
    // The window system may have framed the window, or stopped framing it: Qt passes no event of
    // that on.
    void frameMayHaveChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    KTWindowFit(QWidget *window, std::function<void()> beforeFit);
    void followScreen();
    void fitNow(bool place);

    QWidget *const window;
    const std::function<void()> beforeFit;
    // The screen whose available area the window fits, and the frame the window system drew
    // round the window when it was last fitted.
    QPointer<QScreen> fittedScreen;
    QMetaObject::Connection fittedScreenConnection;
    QMargins fittedFrameMargins{-1, -1, -1, -1};
    QPointer<QWindow> followedWindow;
};
