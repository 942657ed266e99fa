#include "KTWindowFrameTheme.h"

#include "KTX11.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QWindow>

#include <cstring>

namespace {
bool frameDark = false;

struct Atoms
{
    xcb_atom_t variant = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;
};

// Asked of the server once: the connection is the application's for its whole life.
const Atoms &atoms(xcb_connection_t *connection)
{
    static const Atoms known{KTX11::internAtom(connection, "_GTK_THEME_VARIANT"), KTX11::internAtom(connection, "UTF8_STRING")};
    return known;
}

// A window the window manager frames: top-level, made by the program, not a menu or a tip.
bool framed(const QWindow *window)
{
    if (!window || window->parent() || !window->handle() || window->type() == Qt::ForeignWindow)
        return false;
    const Qt::WindowType type = window->type();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::Desktop;
}
} // namespace

void KTWindowFrameTheme::install()
{
    static QPointer<KTWindowFrameTheme> filter;
    if (filter || !KTX11::connection())
        return;
    filter = new KTWindowFrameTheme(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

void KTWindowFrameTheme::setDark(bool dark)
{
    frameDark = dark;
    install();
    if (!KTX11::connection())
        return;
    const QWindowList windows = QGuiApplication::allWindows();
    for (QWindow *window : windows)
        mark(window);
}

bool KTWindowFrameTheme::eventFilter(QObject *watched, QEvent *event)
{
    // Sent as the native window is made, before it is mapped: the window manager reads the hint
    // when it takes the window on.
    if (event->type() == QEvent::PlatformSurface
        && static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated) {
        if (auto *window = qobject_cast<QWindow *>(watched))
            mark(window);
    }
    return false;
}

void KTWindowFrameTheme::mark(QWindow *window)
{
    xcb_connection_t *connection = KTX11::connection();
    if (!connection || !framed(window))
        return;
    const Atoms &known = atoms(connection);
    if (known.variant == XCB_ATOM_NONE || known.utf8String == XCB_ATOM_NONE)
        return;
    const auto id = xcb_window_t(window->winId());
    if (frameDark) {
        static const char kDark[] = "dark";
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, known.variant, known.utf8String, 8,
                            uint32_t(std::strlen(kDark)), kDark);
    } else {
        xcb_delete_property(connection, id, known.variant);
    }
    xcb_flush(connection);
}
