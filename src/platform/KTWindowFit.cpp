#include "KTWindowFit.h"

#include "KTX11.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <limits>

namespace {
// A window the window manager places and frames: top-level, not a menu or a tip, not a tray's
// icon (which the tray holds), shown on screen.
bool isFitted(const QWidget *widget)
{
    const Qt::WindowType type = widget->windowType();
    return widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::Desktop
        && !widget->testAttribute(Qt::WA_DontShowOnScreen) && !(widget->windowFlags() & Qt::BypassWindowManagerHint);
}

KTWindowFit *followerOf(const QWidget *window)
{
    return window ? window->findChild<KTWindowFit *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// On the application: gives each top-level window its follower as it is first shown (the
// follower's own filter, installed here, then sees this very showing). On X11 it also tells a
// follower when a window manager may have framed its window or stopped framing it, which Qt passes
// on as no event: the manager takes the window into its frame (or gives it back to the root when
// it ends) and says how wide the frame is in the window's _NET_FRAME_EXTENTS. The follower looks
// again once Qt has read the event too.
class WindowFitInstaller : public QObject, public QAbstractNativeEventFilter
{
public:
    WindowFitInstaller(QObject *parent, xcb_atom_t extents)
        : QObject(parent)
        , extents(extents)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Every other event of every object passes without a look at the object: the
        // application's filter also sees the events of objects being destroyed.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (isFitted(widget))
                KTWindowFit::follow(widget);
        }
        return false;
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        xcb_window_t id = XCB_WINDOW_NONE;
        switch (event->response_type & ~0x80) {
        case XCB_PROPERTY_NOTIFY:
            if (reinterpret_cast<const xcb_property_notify_event_t *>(event)->atom == extents)
                id = reinterpret_cast<const xcb_property_notify_event_t *>(event)->window;
            break;
        case XCB_REPARENT_NOTIFY:
            id = reinterpret_cast<const xcb_reparent_notify_event_t *>(event)->window;
            break;
        default:
            break;
        }
        if (id != XCB_WINDOW_NONE)
            if (KTWindowFit *follower = followerOf(QWidget::find(WId(id))))
                QTimer::singleShot(0, follower, [follower] { follower->frameMayHaveChanged(); });
        return false;
    }

private:
    const xcb_atom_t extents;
};
} // namespace

void KTWindowFit::install()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    static QPointer<WindowFitInstaller> installer;
    if (!app || installer)
        return;
    xcb_connection_t *connection = KTX11::connection();
    const xcb_atom_t extents = connection ? KTX11::internAtom(connection, "_NET_FRAME_EXTENTS") : xcb_atom_t(XCB_ATOM_NONE);
    installer = new WindowFitInstaller(app, extents);
    app->installEventFilter(installer);
    if (connection)
        app->installNativeEventFilter(installer);
}

void KTWindowFit::follow(QWidget *window, std::function<void()> beforeFit)
{
    if (window && !followerOf(window))
        new KTWindowFit(window, std::move(beforeFit));
}

void KTWindowFit::frameMayHaveChanged()
{
    followScreen();
}

KTWindowFit::KTWindowFit(QWidget *window, std::function<void()> beforeFit)
    : QObject(window)
    , window(window)
    , beforeFit(std::move(beforeFit))
{
    window->installEventFilter(this);
}

QScreen *KTWindowFit::screenOf(const QWidget *window)
{
    QScreen *under = QGuiApplication::screenAt(window->geometry().center());
    return under ? under : window->screen();
}

QMargins KTWindowFit::frameMargins(const QWidget *window)
{
    return window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
}

QSize KTWindowFit::room(const QWidget *window)
{
    const QScreen *on = screenOf(window);
    if (!on)
        return QSize(std::numeric_limits<int>::max() / 2, std::numeric_limits<int>::max() / 2);
    const QMargins frame = frameMargins(window);
    return on->availableGeometry().size() - QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
}

void KTWindowFit::fit(QWidget *window, bool place)
{
    const QScreen *on = screenOf(window);
    if (!on || (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        return;
    const QRect area = on->availableGeometry();
    const QMargins margins = frameMargins(window);
    const QSize fitted = window->size().boundedTo(room(window)).expandedTo(window->minimumSize());
    if (fitted != window->size()) {
        window->resize(fitted);
        place = true;
    }
    if (!place)
        return;
    // Placed by its frame as the window system reports it: QWidget::move() goes by the widget's
    // own record of the frame, which can be stale (see frameMargins).
    const QRect frame = window->geometry().marginsAdded(margins);
    const QPoint at(qMax(area.left(), qMin(frame.left(), area.right() + 1 - frame.width())),
                    qMax(area.top(), qMin(frame.top(), area.bottom() + 1 - frame.height())));
    if (at != frame.topLeft())
        window->setGeometry(QRect(at + QPoint(margins.left(), margins.top()), window->size()));
}

void KTWindowFit::fitNow(bool place)
{
    if (beforeFit)
        beforeFit();
    fit(window, place);
}

// A window that comes onto another screen, or round which the window system now draws a frame (or
// no longer does), fits that screen's area again; so does one whose screen changes its area.
void KTWindowFit::followScreen()
{
    // A screen that goes takes its windows elsewhere without moving them, and a window manager
    // that frames the window shows it again without moving it either. The window system's window
    // is made again when the window gets native children (the web engine's).
    if (window->windowHandle() && window->windowHandle() != followedWindow) {
        followedWindow = window->windowHandle();
        connect(followedWindow, &QWindow::screenChanged, this, &KTWindowFit::followScreen);
        followedWindow->installEventFilter(this);
    }
    QScreen *on = screenOf(window);
    const QMargins margins = frameMargins(window);
    if (on == fittedScreen && margins == fittedFrameMargins)
        return;
    const bool placed = margins != fittedFrameMargins;
    if (on != fittedScreen) {
        disconnect(fittedScreenConnection);
        fittedScreen = on;
        if (on)
            fittedScreenConnection = connect(on, &QScreen::availableGeometryChanged, this, [this] { fitNow(true); });
    }
    fittedFrameMargins = margins;
    // After the event that told of it: fitting resizes and moves the window.
    QTimer::singleShot(0, this, [this, placed] { fitNow(placed); });
}

bool KTWindowFit::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == window) {
        if (type == QEvent::Show) {
            followScreen();
            // Before the window is mapped: it appears where it fits.
            fitNow(true);
        } else if (type == QEvent::Move || type == QEvent::Resize) {
            followScreen();
        }
    } else if (watched == followedWindow && type == QEvent::Expose) {
        followScreen();
    }
    return false;
}
