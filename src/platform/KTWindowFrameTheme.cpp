#include "KTWindowFrameTheme.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {
bool frameDark = false;

xcb_connection_t *x11Connection()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return nullptr;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

struct Atoms
{
    xcb_atom_t variant = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;
};

// Asked of the server once: the connection is the application's for its whole life.
const Atoms &atoms(xcb_connection_t *connection)
{
    static const Atoms known{internAtom(connection, "_GTK_THEME_VARIANT"), internAtom(connection, "UTF8_STRING")};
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
    if (filter || !x11Connection())
        return;
    filter = new KTWindowFrameTheme(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

void KTWindowFrameTheme::setDark(bool dark)
{
    frameDark = dark;
    install();
    if (!x11Connection())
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
    xcb_connection_t *connection = x11Connection();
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
