/*
 * Measures how long a window's owner takes to answer pings, while acting as a minimal window
 * manager on an X connection of its own. start() claims the root window and launches a thread
 * whose loop sends the pings, grants map and configure requests and matches answers to pings by
 * their stamp. ping() picks the window and resets the figures, which the getters read from other
 * threads under one mutex. stop() ends the thread before it closes the connection.
 */
#include "KTTestWindowPing.h"

#include <QElapsedTimer>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {
constexpr int kEveryMs = 100;

// The 0 lets the server create an atom that does not exist yet, so XCB_ATOM_NONE means that the
// request failed. The reply is the caller's to free.
xcb_atom_t intern(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}
} // namespace

// The members above the mutex are set by start() before the thread exists and need no lock; those
// below it are shared with the running thread and are touched only with the mutex held.
struct KTTestWindowPing::X
{
    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t protocols = 0;
    xcb_atom_t pingAtom = 0;
    QElapsedTimer clock;

    mutable std::mutex mutex;
    xcb_window_t window = 0;
    int sent = 0;
    int answered = 0;
    qint64 longest = 0;
    std::map<uint32_t, qint64> waiting; // stamp of each ping not answered yet, and when it went
};

KTTestWindowPing::KTTestWindowPing()
    : m_x(std::make_unique<X>())
{
}

KTTestWindowPing::~KTTestWindowPing()
{
    stop();
}

bool KTTestWindowPing::start()
{
    X &x = *m_x;
    int screenNumber = 0;
    // xcb_connect() returns an object even on failure, which still has to be disconnected. Setting
    // c back to null keeps stop() from disconnecting it again.
    x.c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x.c)) {
        xcb_disconnect(x.c);
        x.c = nullptr;
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x.c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    x.root = screens.data->root;
    // Only one client may hold the redirect: a window manager already there refuses it.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // The checked request waits for the server's verdict, so a refusal is known here, before the
    // thread starts.
    if (xcb_generic_error_t *error = xcb_request_check(x.c, xcb_change_window_attributes_checked(x.c, x.root, XCB_CW_EVENT_MASK, &mask))) {
        std::free(error);
        xcb_disconnect(x.c);
        x.c = nullptr;
        return false;
    }
    x.protocols = intern(x.c, "WM_PROTOCOLS");
    x.pingAtom = intern(x.c, "_NET_WM_PING");
    x.clock.start();
    m_quit = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void KTTestWindowPing::stop()
{
    if (m_thread.joinable()) {
        m_quit = true;
        // The thread uses the connection until it returns, so it is joined before the disconnect
        // below.
        m_thread.join();
    }
    if (m_x->c) {
        xcb_disconnect(m_x->c);
        m_x->c = nullptr;
    }
}

void KTTestWindowPing::ping(quint32 window)
{
    std::lock_guard lock(m_x->mutex);
    m_x->window = window;
    m_x->sent = m_x->answered = 0;
    m_x->longest = 0;
    // Answers to earlier pings still under way find no entry any more and are not counted. The
    // loop never restarts its stamps here, so they cannot match a new ping either.
    m_x->waiting.clear();
}

int KTTestWindowPing::sent() const
{
    std::lock_guard lock(m_x->mutex);
    return m_x->sent;
}

int KTTestWindowPing::answered() const
{
    std::lock_guard lock(m_x->mutex);
    return m_x->answered;
}

// Counts unfinished waits, so a blocked thread shows before it answers: with a longest answer of
// 40 ms and a ping sent at 1000 still open at 1350, the result is 350.
qint64 KTTestWindowPing::longestUnansweredMs() const
{
    std::lock_guard lock(m_x->mutex);
    const qint64 now = m_x->clock.elapsed();
    qint64 longest = m_x->longest;
    for (const auto &[stamp, at] : m_x->waiting)
        longest = std::max(longest, now - at);
    return longest;
}

void KTTestWindowPing::run()
{
    X &x = *m_x;
    pollfd readable{xcb_get_file_descriptor(x.c), POLLIN, 0};
    qint64 nextPing = 0;
    uint32_t stamp = 1;
    while (!m_quit && !xcb_connection_has_error(x.c)) {
        {
            std::lock_guard lock(x.mutex);
            const qint64 now = x.clock.elapsed();
            if (x.window && now >= nextPing) {
                xcb_client_message_event_t ping{};
                ping.response_type = XCB_CLIENT_MESSAGE;
                ping.format = 32;
                ping.window = x.window;
                ping.type = x.protocols;
                ping.data.data32[0] = x.pingAtom;
                ping.data.data32[1] = stamp;
                ping.data.data32[2] = x.window;
                // With an empty event mask the X server delivers the event to the client that
                // created the window.
                xcb_send_event(x.c, 0, x.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&ping));
                x.waiting[stamp++] = now;
                ++x.sent;
                // Counted from now, so a late pass is not followed by a burst. Earlier pings need
                // not be answered first, and several can be waiting at once.
                nextPing = now + kEveryMs;
            }
        }
        xcb_flush(x.c);
        while (xcb_generic_event_t *event = xcb_poll_for_event(x.c)) {
            // The top bit marks events that came through SendEvent, as the answers to pings do;
            // left in place, they would not match XCB_CLIENT_MESSAGE.
            switch (event->response_type & ~0x80) {
            case XCB_MAP_REQUEST:
                // Under the redirect the server only passes the request on, and the window would
                // stay unmapped without this call.
                xcb_map_window(x.c, reinterpret_cast<xcb_map_request_event_t *>(event)->window);
                break;
            case XCB_CONFIGURE_REQUEST: {
                // As asked: position, size and border, in the protocol's order of values.
                const auto *asked = reinterpret_cast<xcb_configure_request_event_t *>(event);
                uint32_t values[5];
                uint16_t mask = 0;
                int n = 0;
                const std::pair<uint16_t, uint32_t> fields[] = {
                    {XCB_CONFIG_WINDOW_X, uint32_t(asked->x)},         {XCB_CONFIG_WINDOW_Y, uint32_t(asked->y)},
                    {XCB_CONFIG_WINDOW_WIDTH, asked->width},          {XCB_CONFIG_WINDOW_HEIGHT, asked->height},
                    {XCB_CONFIG_WINDOW_BORDER_WIDTH, asked->border_width}};
                // Only requested fields are packed, without gaps: for width and height alone, mask
                // becomes 4 | 8 = 12 and values holds those two at 0 and 1. Stacking requests are
                // not carried over.
                for (const auto &[bit, value] : fields)
                    if (asked->value_mask & bit) {
                        mask |= bit;
                        values[n++] = value;
                    }
                xcb_configure_window(x.c, asked->window, mask, values);
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                if (message->type == x.protocols && message->format == 32 && message->data.data32[0] == x.pingAtom) {
                    std::lock_guard lock(x.mutex);
                    const auto waited = x.waiting.find(message->data.data32[1]);
                    // An unknown stamp is ignored, which also keeps an answer from being counted
                    // twice, as its entry is erased.
                    if (waited != x.waiting.end()) {
                        x.longest = std::max(x.longest, x.clock.elapsed() - waited->second);
                        x.waiting.erase(waited);
                        ++x.answered;
                    }
                }
                break;
            }
            default:
                break;
            }
            std::free(event);
        }
        ::poll(&readable, 1, 5);
    }
}
