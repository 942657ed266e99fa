#pragma once

#include <QList>
#include <QObject>

#include <functional>

class QSocketNotifier;
class QTimer;
class SIPInboundFilter;
class SIPRequestGuard;
class SIPStackSockets;

// Follows the sockets one SIP stack waits on (SIPStackSockets), so that data on one iterates the
// stack at once instead of on its next beat, and keeps what the stack must not read away from it
// (SIPInboundFilter) before it is woken.
//
// The stack takes one datagram (or one read of a connection) from a socket per iteration. Data
// arriving wakes it for a pass of iterations that ends when the socket is empty, or after a few;
// a socket still holding data then waits for the next beat, which is the short one until the
// sockets are drained. So a backlog the stack may read (a burst from the registrar) drains at
// hundreds of datagrams a second, for a bounded share of the thread. Datagrams it may not read
// (junk, floods, strangers) are dropped unread before it is woken at all.
class SIPSocketWatch : public QObject
{
public:
    struct Hooks
    {
        // The filter learns where messages are taken from now (the registrar, the calls under way).
        std::function<void()> updatePolicy;
        // One iteration of the stack, with what goes with it.
        std::function<void()> iterate;
        // The stack's beat may have to change: held() changed.
        std::function<void()> retime;
    };

    SIPSocketWatch(SIPStackSockets *sockets, SIPInboundFilter *filter, SIPRequestGuard *logger, Hooks hooks,
                   QObject *parent = nullptr);
    ~SIPSocketWatch() override;

    // Drops what the stack must not read at the head of its datagram sockets; false when a head
    // is left unvetted for now (the stack is still iterated: that socket looks empty to it).
    bool vet();
    // Takes in the sockets the stack has now; `rearm`: sockets held back since the last timed
    // iteration are watched again.
    void watch(bool rearm = false);
    // A pass left a head unvetted: the stack keeps its short beat until the sockets are drained.
    void markHeld();
    // A socket waits for the next timed iteration with data in it.
    bool held() const { return m_held; }
    // The stack closes its sockets now: nothing may watch them any more.
    void stop();

    // Whether one of the stack's sockets is bound to this port: a listening stream socket, or a
    // datagram socket. (The stack names the port it was given also when its bind failed.)
    bool listensOn(bool stream, int port) const;
    // Whether the stack's own look at its sockets passes through the filter, so that it never
    // reads a datagram not vetted: one iteration shows it (see SIPInboundFilter::screenedPolls).
    bool pollScreened();

private:
    void rewatch(quint64 changes);
    void onReady(QSocketNotifier *notifier);
    // A slice of drops left junk at the socket's head: it is looked at again after a short pause.
    void holdForDrain(QSocketNotifier *notifier);

    SIPStackSockets *m_sockets;
    SIPInboundFilter *m_filter;
    Hooks m_hooks;
    QList<QSocketNotifier *> m_notifiers;
    QList<int> m_datagramSockets; // the stack's SIP UDP listening sockets among those watched
    quint64 m_watchedChanges = 0;
    bool m_held = false;
    bool m_stopped = false;
    QTimer *m_drainResume = nullptr;
};
