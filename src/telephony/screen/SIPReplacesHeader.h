#pragma once

#include "SIPRefusal.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <belle-sip/belle-sip.h>

// The Replaces header of an INVITE (RFC 3891: the call it is to take the place of), as the engine
// reads it for the stack and for the request guard.
//
// belle-sip's parser reads a Replaces header leniently and by halves: parameter names only as
// spelt in lower case, a quoted tag with its quotes, the first value of a list and nothing after
// what it could not read; and one it cannot read at all (`Replaces: ;;;`, a trailing semicolon) it
// drops without a word, so the INVITE rang as a new call. liblinphone then looks the call up by the
// header's three parts and reads the to-tag as if it were always there: a Replaces without a
// to-tag (`Replaces: x`, `Replaces: abc@h;from-tag=b`) ended the program before anything rang.
// So the stack's parse of a Replaces header is this class's (stackParse): what RFC 3891's grammar
// reads is handed on in the one form liblinphone reads, anything else is marked as a fault, and
// the request guard answers an INVITE as RFC 3891 3 says before liblinphone reads it.
class SIPReplacesHeader
{
public:
    struct Reading
    {
        QByteArray callId;
        QByteArray toTag;
        QByteArray fromTag;
        bool earlyOnly = false;
        QString fault; // empty when the value names a call as RFC 3891 writes one
    };
    // One header's value (after its colon).
    static Reading read(QByteArrayView value);

    // The stack's parse of "Replaces:<value>" (as its message parser hands a header over): the
    // header in the form liblinphone reads (call-id, lower-case to-tag and from-tag, early-only),
    // or, for a value that names no call, a header marked with its fault. Never null.
    static belle_sip_header_replaces_t *stackParse(const char *text);
    // The fault marked on a header of stackParse; empty when none.
    static QString faultOf(const belle_sip_header_t *header);

    // What an INVITE that starts a dialog gets for its Replaces headers: nothing when it has none
    // or names a call of ours in a state it may replace (the stack takes it as it does); 400 for
    // more than one or one that names no call; 481 when it names none of our calls, or an early
    // call the engine did not place; 486 for a call answered already when only an early one may
    // be replaced; 603 for a call that has ended.
    static SIPRefusal refusal(belle_sip_provider_t *provider, belle_sip_request_t *request);
};
