#pragma once

#include <QHostAddress>

// Another program taking a port at the moment the SIP stack binds it. While one lives, the
// stack's next bind of the address and port finds the port taken: a socket of this test takes it
// just before the stack's own bind goes to the system (which then refuses it, as it would refuse
// a port another program took a moment earlier). The socket keeps the port until the race ends.
//
// The test executable exports bctbx_bind, so the stack's calls of it reach this one first.
class StackBindRace
{
public:
    StackBindRace(const QHostAddress &address, quint16 port);
    ~StackBindRace();
    StackBindRace(const StackBindRace &) = delete;
    StackBindRace &operator=(const StackBindRace &) = delete;

    // The stack bound the address and port while this lived, and found it taken.
    bool happened() const;
};
