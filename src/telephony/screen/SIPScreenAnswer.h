#pragma once

#include <QByteArray>

#include <sys/socket.h>

// The screen's own answer to a request it keeps from the stack (a message from the registrar, or
// of a call under way, that the engine cannot take): the sender hears why instead of
// retransmitting into silence for half a minute (RFC 3261 17.1.1.2) while the user never sees
// the call. Written from the datagram's own Via, From, To, Call-ID and CSeq (RFC 3261 8.2.6),
// statelessly: a retransmission is answered again, and the ACK of an answered INVITE, which
// names the answer's To tag, is the screen's to drop.
//
// The answer goes where RFC 3261 18.2.2 and RFC 3581 send it over UDP: to the address the datagram
// came from (the top Via marked with it, "received"), at the port it came from when the Via asks
// for that ("rport"), else at the Via's port (5060 when none). Never to an address the sender
// only wrote (maddr, a received of its own).
namespace SIPScreenAnswer {

struct Answer
{
    QByteArray bytes;
    QByteArray callId; // the request's, as written
    sockaddr_storage to{};
    socklen_t toLength = 0;
};

// Whole: the request must have one readable From, To, Call-ID and CSeq of its own method (then
// nobody could match an answer to it). AsWritten: the answer to a request refused for one of them
// copies the first of each that it has as written, and leaves out those it has not (its sender
// matches the answer by its Via's branch, RFC 3261 17.1.3).
enum class Copy { Whole, AsWritten };

// The `code` answer to the request in `data` (its headers within the bytes; a body need not be),
// false when there is none to give: not a request, an ACK, a request without a Via the answer can
// be sent by, or one without the parts `copy` needs. A `source` of no address family: the request
// came on a stream, where the answer goes back (its Via is not marked, `to` is left empty).
bool write(const char *data, qsizetype size, const sockaddr_storage &source, int code, const char *reason, Answer *answer,
           Copy copy = Copy::Whole);

// Whether the request's Request-URI is of a scheme the stack reads (sip, sips, tel).
bool knownScheme(const char *data, qsizetype size);

// Whether the datagram is the ACK of one of the screen's answers (by its To tag).
bool acknowledgesScreenAnswer(const char *data, qsizetype size);

} // namespace SIPScreenAnswer
