#pragma once

#include <QByteArray>
#include <QString>

struct _belle_sip_message;

// The session description of a multipart body (a gateway sends SDP and ISUP together, RFC 3204;
// other peers add a part of their own, RFC 5621). liblinphone 5.1 cannot split a multipart body
// of an incoming INVITE: it loses the boundary and looks for a delimiter one dash off, finds no
// SDP, and a call so offered rang and was answered with no media at all. The engine reads SDP
// only, so the SDP part becomes the whole body before liblinphone reads the message, when what
// else the body holds may be ignored: a part whose Content-Disposition says handling=optional, or
// an alternative to the SDP (multipart/alternative). A part that must be handled (RFC 3261 20.11:
// handling is "required" unless said otherwise) in a type the engine does not read makes the
// request one it cannot take: 415 with Accept naming SDP (RFC 5621 9).
class SIPSessionBody
{
public:
    // What an Accept header of a 415 names.
    static constexpr const char *kAccepted = "application/sdp";

    // Whether the stack's multipart body of this message holds a part the engine would have to
    // handle and cannot: why, or empty when none (or when the body is not multipart).
    static QString requiredPartNotRead(_belle_sip_message *message);

    // The message's multipart body is replaced by its SDP part (its first; in multipart/
    // alternative its last, the one preferred), with Content-Type and Content-Length to match, or
    // by no body when it has none. Returns what was left out, as the log names it (empty: the
    // body was not multipart, or nothing was changed).
    static QString keepSessionOnly(_belle_sip_message *message);

    // A multipart Content-Type over no body at all (the channel reads none where no Content-Length
    // names one): liblinphone splits the nothing it then holds, and crashed doing so. The message
    // is taken as one without a body. Returns whether it was.
    static bool dropEmptyMultipart(_belle_sip_message *message);

    // Whether a method carries the offers and answers of a session in its body.
    static bool carriesSession(const char *method);
};
