#pragma once

#include <belle-sip/belle-sip.h>

#include <QtGlobal>

#include <cstddef>

struct belle_sip_channel; // belle-sip's belle_sip_channel_t

// Not in belle-sip's public headers, but exported (its listening points call it across its
// sources); SIPStackEntryPoints.cpp defines the program's own in front of it.
extern "C" int belle_sip_channel_send(belle_sip_channel *channel, const void *buffer, size_t length);

// What the SIP stack keeps for a far end's address lives only while the stack needs it.
//
// belle-sip makes a channel (a 64 KB read buffer and more) for every address and port it hears
// from, keeps it until its inactive-transport timeout (an hour by default) and sends keep-alives to
// every channel it holds meanwhile: anyone able to send datagrams with the registrar's source
// address could make the program hold gigabytes and send thousands of packets a second.
//  - A channel's inactivity timeout falls due 64×T1 after its last message (RFC 3261's longest
//    transaction lifetime, 32 s). Then a channel that a transaction (or anything else of the
//    stack) still holds is looked at again every kRecheckMs, the registrar's is kept, and any
//    other is closed and freed by the stack as at its own timeout: a far end's channel goes at
//    most 32 s after its last transaction ends.
//  - Keep-alives go only to the channel the account's REGISTERs go through (its address, port and
//    transport), the one its NAT binding or connection must stay open on.
class SIPStackChannels
{
public:
    static constexpr int kRecheckMs = 2000;

    // Sets the stack's inactive-transport timeout to 64×T1 (its T1) and reads it back: false when
    // the stack does not keep it. The registrars noted before are forgotten.
    static bool apply(belle_sip_stack_t *stack);
    static int lingerSeconds(belle_sip_stack_t *stack);

    // Whether REGISTERs went through a channel with `channel`'s transport, address and port.
    static bool isRegistrars(belle_sip_channel *channel);
    // Whether anything of the stack besides its listening point holds `channel` (a transaction,
    // a name lookup, a message being sent).
    static bool isHeld(belle_sip_channel *channel);
    // The port `channel` sends to (0: not known yet).
    static quint16 peerPort(belle_sip_channel *channel);
    // Whether `channel`'s inactivity timer is one of ours, and its timeout (ms; -1: not ours).
    static qint64 lingerOf(belle_sip_channel *channel);

    // The C library keeps the pages of freed channels (their buffers lie among long-lived
    // objects) until asked to give them back: asked here once a run of closed channels is over
    // (none closed for kQuietMs). Called on the engine's beat.
    static constexpr qint64 kQuietMs = 500;
    static void releaseFreedMemory();

    // Counts, for the log and the tests.
    static quint64 closedChannels();
    static quint64 withheldKeepAlives();

    // The stack's calls to these functions, as SIPStackEntryPoints.cpp hands them here; each calls
    // the library's own. `withheld` (optional): the call was a keep-alive that was not sent.
    static belle_sip_source_t *stackCreateTimeout(belle_sip_main_loop_t *loop, belle_sip_source_func_t func, void *data,
                                                  unsigned int timeoutMs, const char *name);
    static int stackChannelSend(belle_sip_channel *channel, const void *buffer, size_t length, bool *withheld);
    // A source the stack removed from its loop (it may be a channel's timer).
    static void noteSourceRemoved(belle_sip_source_t *source);
};
