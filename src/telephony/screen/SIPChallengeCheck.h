#pragma once

#include <QString>
#include <QStringList>

#include <belle-sip/belle-sip.h>

// Whether the SIP stack can answer one challenge of a 401 or 407 (a WWW-Authenticate or
// Proxy-Authenticate header): Digest with a realm and a nonce, an algorithm the stack computes
// (none named, MD5 or SHA-256) and, where protection is asked for, "auth" among those offered
// (RFC 7616 lets them come in any order; the stack answers the first one offered, computes no
// other, and reads the options only written as a quoted list). belle-sip compares realms without
// looking for none, and liblinphone builds its credential record from the realm, so a challenge
// without one ends the program; for the others the stack signs nothing.
class SIPChallengeCheck
{
public:
    // Empty when the stack can answer the header; otherwise what it lacks, for the log.
    static QString problem(const belle_sip_header_t *header);

    // The challenges of a response, as the stack reads them (both header names, whatever the code).
    static belle_sip_list_t *challengesOf(const belle_sip_response_t *response);

    // The response as the stack may take it: the challenges it cannot answer left out, and
    // those of a realm after the first it can (RFC 8760: the topmost one supported), MD5
    // named where a challenge names no algorithm (RFC 7616: it is MD5 then; belle-sip compares
    // a challenge's algorithm with the one it answered for the realm before, without looking for
    // none), and "auth" as the one protection offered where it is among others or not written as
    // the stack reads it. A new reference, or null when the response may be taken as it is.
    // `problems` gets what each challenge left out lacks.
    static belle_sip_response_t *answerable(const belle_sip_response_t *response, QStringList *problems);
};
