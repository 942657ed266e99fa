/*
 * Replays a controlling peer's input as XTEST events on an X connection of its own, and polls the
 * same server for presses that it did not make itself. Key and button presses are recorded in the
 * held sets; a release moves them to the recent sets, which share one deadline. checkLocalInput()
 * takes a new press found in neither kind of set for the local user's, so code that fakes a press
 * must record it too. Mouse and wheel events place the pointer through movePointer() first, and
 * keys bring the modifiers in line through syncModifiers(). Without an X connection the injecting
 * methods do nothing.
 */
#include "KTRemoteInputInjector.h"

#include "KTDesktop.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QTimer>

#include <cmath>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {
// With a check every 60 ms, the 300 ms window below spans about five checks. A key or button
// released for the peer is ignored for that long, so a late sight of it is not taken for local
// input.
constexpr int kWatchIntervalMs = 60;
constexpr qint64 kRecentMs = 300;
// The limit applies to each axis of one injectScroll() call, so a diagonal scroll can make up to
// 24 clicks.
constexpr int kMaxWheelClicks = 12;
// The modifier bits that syncModifiers() tests in a key event's flags; it ignores other bits.
constexpr quint64 kFlagShift = 0x00020000;
constexpr quint64 kFlagControl = 0x00040000;
constexpr quint64 kFlagOption = 0x00080000;
constexpr quint64 kFlagCommand = 0x00100000;

void log(const QString &text)
{
    qInfo().noquote().nospace() << "[KTRemoteInputInjector] " << text;
}

// Wire key code (macOS virtual key code, US layout) to the X keysym of the same physical key.
const QHash<quint16, KeySym> &keyTable()
{
    // Built on the first call and kept for the process. The Command keys (0x37, 0x36) and the
    // Control keys (0x3B, 0x3E) give the same Control keysyms, so a peer's Command+C arrives as
    // Ctrl+C. syncModifiers() merges the two flags in the same way, and both places must agree.
    static const QHash<quint16, KeySym> table{
        // letters
        {0x00, XK_a}, {0x01, XK_s}, {0x02, XK_d}, {0x03, XK_f}, {0x04, XK_h}, {0x05, XK_g}, {0x06, XK_z},
        {0x07, XK_x}, {0x08, XK_c}, {0x09, XK_v}, {0x0B, XK_b}, {0x0C, XK_q}, {0x0D, XK_w}, {0x0E, XK_e},
        {0x0F, XK_r}, {0x10, XK_y}, {0x11, XK_t}, {0x1F, XK_o}, {0x20, XK_u}, {0x22, XK_i}, {0x23, XK_p},
        {0x25, XK_l}, {0x26, XK_j}, {0x28, XK_k}, {0x2D, XK_n}, {0x2E, XK_m},
        // digits
        {0x12, XK_1}, {0x13, XK_2}, {0x14, XK_3}, {0x15, XK_4}, {0x16, XK_6}, {0x17, XK_5}, {0x19, XK_9},
        {0x1A, XK_7}, {0x1C, XK_8}, {0x1D, XK_0},
        // punctuation
        {0x0A, XK_less}, {0x18, XK_equal}, {0x1B, XK_minus}, {0x1E, XK_bracketright}, {0x21, XK_bracketleft},
        {0x27, XK_apostrophe}, {0x29, XK_semicolon}, {0x2A, XK_backslash}, {0x2B, XK_comma}, {0x2C, XK_slash},
        {0x2F, XK_period}, {0x32, XK_grave},
        // editing and navigation
        {0x24, XK_Return}, {0x30, XK_Tab}, {0x31, XK_space}, {0x33, XK_BackSpace}, {0x35, XK_Escape},
        {0x72, XK_Insert}, {0x73, XK_Home}, {0x74, XK_Prior}, {0x75, XK_Delete}, {0x77, XK_End},
        {0x79, XK_Next}, {0x7B, XK_Left}, {0x7C, XK_Right}, {0x7D, XK_Down}, {0x7E, XK_Up},
        // function keys
        {0x7A, XK_F1}, {0x78, XK_F2}, {0x63, XK_F3}, {0x76, XK_F4}, {0x60, XK_F5}, {0x61, XK_F6},
        {0x62, XK_F7}, {0x64, XK_F8}, {0x65, XK_F9}, {0x6D, XK_F10}, {0x67, XK_F11}, {0x6F, XK_F12},
        {0x69, XK_F13}, {0x6B, XK_F14}, {0x71, XK_F15},
        // keypad
        {0x41, XK_KP_Decimal}, {0x43, XK_KP_Multiply}, {0x45, XK_KP_Add}, {0x47, XK_Num_Lock},
        {0x4B, XK_KP_Divide}, {0x4C, XK_KP_Enter}, {0x4E, XK_KP_Subtract}, {0x51, XK_KP_Equal},
        {0x52, XK_KP_0}, {0x53, XK_KP_1}, {0x54, XK_KP_2}, {0x55, XK_KP_3}, {0x56, XK_KP_4},
        {0x57, XK_KP_5}, {0x58, XK_KP_6}, {0x59, XK_KP_7}, {0x5B, XK_KP_8}, {0x5C, XK_KP_9},
        // modifier keys
        {0x36, XK_Control_R}, {0x37, XK_Control_L}, {0x38, XK_Shift_L}, {0x39, XK_Caps_Lock},
        {0x3A, XK_Alt_L}, {0x3B, XK_Control_L}, {0x3C, XK_Shift_R}, {0x3D, XK_Alt_R}, {0x3E, XK_Control_R},
    };
    return table;
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}
} // namespace

// Checks the session type, the X connection and the XTEST extension in that order, and stops at
// the first failure. `why` may be null and is written only when the result is false.
bool KTRemoteInputInjector::isAvailable(QString *why)
{
    auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    // Asked before the display is opened, because a Wayland session usually runs XWayland, where
    // XOpenDisplay() succeeds although XTEST input does not control the whole desktop.
    if (KTDesktop::isWayland())
        return fail(QStringLiteral("This desktop session (Wayland) doesn't let apps control the screen. Log in with "
                                   "an X11 (Xorg) session to allow remote control."));
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return fail(QStringLiteral("No X11 display is available for remote control."));
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool hasTest = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
    // This connection serves the query only; it is closed before the result is looked at, so both
    // outcomes release it.
    XCloseDisplay(display);
    if (!hasTest)
        return fail(QStringLiteral("The X server has no XTEST extension, so remote control can't work here."));
    return true;
}

// A failed connection is logged and leaves m_display null, which each injecting method checks
// before it calls Xlib.
KTRemoteInputInjector::KTRemoteInputInjector(QRect sharedGeometry)
    : m_sharedGeometry(sharedGeometry)
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        qWarning().noquote() << "[KTRemoteInputInjector] XOpenDisplay failed";
}

// The order matters: the timer goes first because its handler uses this object, then the peer's
// keys and buttons are released while the connection is still open. Otherwise they could stay
// pressed in the X server.
KTRemoteInputInjector::~KTRemoteInputInjector()
{
    stopWatchingLocalInput();
    releaseAll();
    if (m_display)
        XCloseDisplay(m_display);
}

// Both recent sets share this one deadline, so a new release also prolongs the older entries. For
// example, releases at 1000 and 1200 ms keep both keys in the set until 1500 ms.
void KTRemoteInputInjector::markRecent()
{
    m_recentUntil = nowMs() + kRecentMs;
}

QPoint KTRemoteInputInjector::mapPoint(QPointF normalised) const
{
    const QRect &g = m_sharedGeometry;
    if (g.right() < g.left() || g.bottom() < g.top())
        return {-1, -1};
    // Values outside 0 to 1 are pulled to the edge, so a position of -0.2 lands on the first pixel
    // and never outside the shared display.
    const double nx = std::clamp(normalised.x(), 0.0, 1.0);
    const double ny = std::clamp(normalised.y(), 0.0, 1.0);
    // 1.0 addresses the display's last pixel: the width itself would land on the next monitor.
    const int x = g.left() + int(std::round(nx * (g.width() - 1)));
    // With a top of 0 and a height of 1080, 0.5 gives round(539.5), which is row 540, and 1.0
    // gives row 1079.
    const int y = g.top() + int(std::round(ny * (g.height() - 1)));
    return {x, y};
}

// Queues the motion without flushing; the injecting methods call XFlush() once after their own
// events. A false result makes them drop the whole event, so no click or scroll happens at a
// position that could not be read.
bool KTRemoteInputInjector::movePointer(QPointF normalised)
{
    if (!m_display)
        return false;
    // "nan" and "inf" read as numbers on the wire: such a position goes nowhere.
    if (!std::isfinite(normalised.x()) || !std::isfinite(normalised.y()))
        return false;
    if (!m_sharedGeometry.isValid())
        return true;
    const QPoint p = mapPoint(normalised);
    // Screen -1 means the screen that the pointer is on at the moment.
    XTestFakeMotionEvent(m_display, -1, p.x(), p.y(), CurrentTime);
    return true;
}

// The pointer is moved for each event name, so a name other than "down" and "up" results in a
// plain move. The button state changes only after the move, which makes a press or release land at
// the given position.
void KTRemoteInputInjector::injectMouseEvent(QPointF normalised, const QString &event, int button)
{
    if (!m_display)
        return;
    // Wire button 1 becomes X button 3 (right), 2 stays 2 (middle), and other values become 1
    // (left).
    const unsigned int xButton = button == 1 ? 3 : button == 2 ? 2 : 1;
    if (!movePointer(normalised))
        return;
    if (event == QLatin1String("down")) {
        // Recorded as held so that checkLocalInput() does not report it and releaseAll() can let
        // go of it.
        m_heldButtons.insert(xButton);
        XTestFakeButtonEvent(m_display, xButton, True, CurrentTime);
    } else if (event == QLatin1String("up")) {
        m_heldButtons.remove(xButton);
        m_recentButtons.insert(xButton);
        markRecent();
        XTestFakeButtonEvent(m_display, xButton, False, CurrentTime);
    }
    XFlush(m_display);
}

void KTRemoteInputInjector::injectScroll(QPointF normalised, double dx, double dy)
{
    if (!m_display)
        return;
    // NaN would pass through std::min below, and converting it to int is undefined, so such
    // amounts are refused before the pointer moves.
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return;
    if (!movePointer(normalised))
        return;
    // Clamped before rounding: a huge amount must neither overflow nor click for long.
    const int vertical = int(std::round(std::min(std::fabs(dy), double(kMaxWheelClicks))));
    const int horizontal = int(std::round(std::min(std::fabs(dx), double(kMaxWheelClicks))));
    bool clicked = false;
    if (vertical > 0) {
        // X has no wheel events in the core protocol: a wheel step is a press and release of
        // button 4 (up), 5 (down), 6 (left) or 7 (right). The sign of the amount chooses the
        // button.
        const unsigned int b = dy > 0 ? 4 : 5;
        for (int i = 0; i < vertical; ++i) {
            XTestFakeButtonEvent(m_display, b, True, CurrentTime);
            XTestFakeButtonEvent(m_display, b, False, CurrentTime);
        }
        clicked = true;
    }
    if (horizontal >= 1) {
        const unsigned int b = dx > 0 ? 6 : 7;
        for (int i = 0; i < horizontal; ++i) {
            XTestFakeButtonEvent(m_display, b, True, CurrentTime);
            XTestFakeButtonEvent(m_display, b, False, CurrentTime);
        }
        clicked = true;
    }
    if (clicked) {
        for (unsigned int b = 4; b <= 7; ++b)
            m_recentButtons.insert(b);
        markRecent();
    }
    XFlush(m_display);
}

// Translates the wire code to a keysym and then to a keycode of the current X keyboard mapping.
// Codes missing from the table are logged and dropped.
void KTRemoteInputInjector::injectKey(quint16 keyCode, bool down, quint64 flags)
{
    if (!m_display)
        return;
    const auto it = keyTable().constFind(keyCode);
    if (it == keyTable().cend()) {
        log(QStringLiteral("no mapping for mac key ") + QString::number(keyCode));
        return;
    }
    // Zero means that no key of the current mapping carries this keysym.
    const unsigned int keycode = XKeysymToKeycode(m_display, *it);
    if (keycode == 0)
        return;
    if (down) {
        // Modifiers change before a press but after a release, so the key stays inside the
        // combination. For Ctrl+C, Control goes down before C; if the release arrives with no
        // flags, C goes up first and Control follows.
        syncModifiers(flags);
        m_heldKeys.insert(keycode);
        XTestFakeKeyEvent(m_display, keycode, True, CurrentTime);
    } else {
        m_heldKeys.remove(keycode);
        m_recentKeys.insert(keycode);
        markRecent();
        XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
        syncModifiers(flags);
    }
    XFlush(m_display);
}

// Compares the modifiers that the flags ask for with those held for the peer and fakes only the
// difference. Going from Shift to Shift+Command leaves Shift down and presses just the left
// Control key. The caller flushes.
void KTRemoteInputInjector::syncModifiers(quint64 flags)
{
    QSet<unsigned int> wanted;
    auto want = [this, &wanted](KeySym sym) {
        const unsigned int keycode = XKeysymToKeycode(m_display, sym);
        if (keycode != 0)
            wanted.insert(keycode);
    };
    if (flags & kFlagShift)
        want(XK_Shift_L);
    // The set holds keycodes, so Command and Control together still make one entry and one press.
    if (flags & (kFlagCommand | kFlagControl))
        want(XK_Control_L);
    if (flags & kFlagOption)
        want(XK_Alt_L);
    // A copy, because the loop removes entries from m_heldModifiers while it runs.
    const QSet<unsigned int> held = m_heldModifiers;
    for (unsigned int keycode : held) {
        if (wanted.contains(keycode))
            continue;
        XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
        m_heldModifiers.remove(keycode);
        m_recentKeys.insert(keycode);
        markRecent();
    }
    for (unsigned int keycode : std::as_const(wanted)) {
        if (m_heldModifiers.contains(keycode))
            continue;
        m_heldModifiers.insert(keycode);
        XTestFakeKeyEvent(m_display, keycode, True, CurrentTime);
    }
}

void KTRemoteInputInjector::releaseAll()
{
    if (!m_display)
        return;
    // Taken before the sets are emptied: the recent window is extended only if something was
    // released.
    const bool any = !m_heldKeys.isEmpty() || !m_heldModifiers.isEmpty() || !m_heldButtons.isEmpty();
    for (unsigned int keycode : std::as_const(m_heldKeys)) {
        XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
        m_recentKeys.insert(keycode);
    }
    for (unsigned int keycode : std::as_const(m_heldModifiers)) {
        XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
        m_recentKeys.insert(keycode);
    }
    for (unsigned int b : std::as_const(m_heldButtons)) {
        XTestFakeButtonEvent(m_display, b, False, CurrentTime);
        m_recentButtons.insert(b);
    }
    if (any)
        markRecent();
    XFlush(m_display);
    m_heldKeys.clear();
    m_heldModifiers.clear();
    m_heldButtons.clear();
}

// Replaces an earlier watch. Without an X connection the callback is stored but no timer runs.
void KTRemoteInputInjector::startWatchingLocalInput(std::function<void()> onLocalInput)
{
    m_watchTimer.reset();
    m_onLocalInput = std::move(onLocalInput);
    if (!m_display)
        return;
    // An empty keymap makes the first check only record a baseline, so keys and buttons already
    // down when watching starts are not reported.
    m_lastKeymap.clear();
    m_lastPointerMask = 0;
    m_watchTimer = std::make_unique<QTimer>();
    m_watchTimer->setInterval(kWatchIntervalMs);
    QObject::connect(m_watchTimer.get(), &QTimer::timeout, [this] { checkLocalInput(); });
    m_watchTimer->start();
}

void KTRemoteInputInjector::stopWatchingLocalInput()
{
    m_watchTimer.reset();
    m_onLocalInput = nullptr;
}

// Looks for keys or pointer buttons that went down since the last check and were not pressed for
// the peer. Pointer movement alone does not count.
void KTRemoteInputInjector::checkLocalInput()
{
    if (!m_display || !m_onLocalInput)
        return;
    // Expired entries go before the comparison, so that the local user's own use of those keys
    // counts again.
    if (m_recentUntil < nowMs()) {
        m_recentKeys.clear();
        m_recentButtons.clear();
    }
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    Window root = DefaultRootWindow(m_display);
    Window rootReturn = 0, childReturn = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer(m_display, root, &rootReturn, &childReturn, &rootX, &rootY, &winX, &winY, &mask);
    const QByteArray keymap(keys, 32);
    if (m_lastKeymap.isEmpty()) {
        m_lastKeymap = keymap;
        m_lastPointerMask = mask;
        return;
    }
    bool found = false;
    for (int byte = 0; byte < 32 && !found; ++byte) {
        const auto now = quint8(keymap.at(byte));
        const auto before = quint8(m_lastKeymap.at(byte));
        // Keeps the bits set now but not before, so a key that stays down is new just once. With
        // 0x40 before and 0x60 now, 0x20 is left.
        const quint8 pressed = now & ~before;
        if (!pressed)
            continue;
        for (int bit = 0; bit < 8; ++bit) {
            if (!(pressed & (1u << bit)))
                continue;
            // The keymap has one bit for each of 256 keycodes: byte 4, bit 5 is keycode 37.
            const unsigned int keycode = unsigned(byte * 8 + bit);
            if (m_heldKeys.contains(keycode) || m_heldModifiers.contains(keycode) || m_recentKeys.contains(keycode))
                continue;
            found = true;
            break;
        }
    }
    if (!found) {
        // The X state bits for buttons 1 to 3, checked only when no new key was found.
        static const struct { quint32 bit; unsigned int button; } buttons[] = {{0x100, 1}, {0x200, 2}, {0x400, 3}};
        for (const auto &b : buttons) {
            if ((mask & b.bit) && !(m_lastPointerMask & b.bit) && !m_heldButtons.contains(b.button)
                && !m_recentButtons.contains(b.button)) {
                found = true;
                break;
            }
        }
    }
    // Stored even when a press was found, so that one press held over several checks is reported
    // once.
    m_lastKeymap = keymap;
    m_lastPointerMask = mask;
    if (found) {
        log(QStringLiteral("local input detected"));
        // Called through a copy, since the callback may call stopWatchingLocalInput(), which
        // clears m_onLocalInput while the function is still running.
        auto callback = m_onLocalInput;
        callback();
    }
}
