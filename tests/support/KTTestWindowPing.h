#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <thread>

// Times a window's thread from outside, as a window manager does: _NET_WM_PING every 100 ms,
// answered by the thread that owns the window (Qt answers it on the GUI thread). Runs on a
// thread and an X connection of its own, so it measures a window of this process as well as
// one of another.
//
// Under Xvfb without a window manager the answers reach only the client that holds the root
// window's redirect mask: start() takes it and stands in for a window manager from then on (it
// maps and places what asks). Start it before the windows to be timed are mapped, and never
// beside a real window manager.
class KTTestWindowPing
{
public:
    KTTestWindowPing();
    ~KTTestWindowPing();
    KTTestWindowPing(const KTTestWindowPing &) = delete;
    KTTestWindowPing &operator=(const KTTestWindowPing &) = delete;

    // Connects to $DISPLAY and takes the window manager's place; false when it cannot.
    bool start();
    void stop();

    // Pings this X window from now on (0: none), and forgets what was measured before.
    void ping(quint32 window);
    // Of the pings sent since ping(): how many were sent and answered, and the longest time one
    // went unanswered (a ping still waiting counts as far as it has come).
    int sent() const;
    int answered() const;
    qint64 longestUnansweredMs() const;

private:
    void run();

    struct X;
    std::unique_ptr<X> m_x;
    std::thread m_thread;
    std::atomic_bool m_quit{false};
};
