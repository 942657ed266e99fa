#pragma once

#include <QList>

struct belle_sip_main_loop; // belle-sip's belle_sip_main_loop_t
struct belle_sip_source;    // belle_sip_source_t

// The sockets one SIP stack's main loop waits on (its listening points, its connections, its name
// lookups), learnt where the stack adds them to its loop and removes them again. With them the
// stack can be iterated as soon as data arrives instead of being polled often.
class SIPStackSockets
{
public:
    SIPStackSockets() = default;
    ~SIPStackSockets();
    SIPStackSockets(const SIPStackSockets &) = delete;
    SIPStackSockets &operator=(const SIPStackSockets &) = delete;

    // While one lives, the first main loop the stack touches on this thread becomes `owner`'s
    // (a process may run several stacks; each knows only its own loop).
    class Claim
    {
    public:
        explicit Claim(SIPStackSockets *owner);
        ~Claim();
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;

    private:
        SIPStackSockets *m_previous;
    };

    // Whether the stack's main loop is known: it added a source of its own under a Claim of this.
    bool followsLoop() const;
    // The loop's sockets now, and a count that changes whenever one is added or removed.
    QList<int> sockets() const;
    quint64 changes() const;

    // The stack's calls to these functions, as SIPStackEntryPoints.cpp hands them here; each calls
    // the library's own.
    static void stackAddSource(belle_sip_main_loop *loop, belle_sip_source *source);
    static void stackRemoveSource(belle_sip_main_loop *loop, belle_sip_source *source);
};
