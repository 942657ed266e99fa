#pragma once

#include <QByteArray>
#include <QString>

struct _belle_sip_message;

// A multipart body as the SIP stack reads it. belle-sip 5.1 finds a multipart body's boundary by
// looking for ";boundary=" in its own rewrite of the Content-Type header and takes the rest of that
// line: no boundary parameter at all ends the program as the headers are read, and a quoted
// boundary, a parameter after it, or a body that does not use it leave a body of no parts, which
// the stack then writes out (liblinphone does so for every INVITE, ACK and answer to one) and
// crashes. A multipart body whose parts were found is written out shorter or longer than its
// Content-Length, which liblinphone copies from it byte by byte.
//
// So the headers are put the way the stack reads them before it looks at them (prepare), and a
// body it could not read is refused before anything reads it (fault), the others given the length
// the stack will write (settle).
class SIPMultipartBody
{
public:
    // RFC 2046: a boundary is 1 to 70 characters of this set, the last not a space.
    static bool isBoundary(const QByteArray &boundary);

    // Right after the stack parsed a message's headers, before it takes its body: a multipart
    // Content-Type gets its one boundary, unquoted and last, as the stack looks for it. A
    // multipart Content-Type without a usable boundary is taken off (the stack would crash on it)
    // and the message is marked as one to refuse.
    static void prepare(_belle_sip_message *message);

    // Why the stack cannot take the message's body (empty when it can or there is none).
    static QString fault(_belle_sip_message *message);

    // A multipart body the stack could read: its Content-Length becomes the length the stack
    // gives its readers, so nothing reads past it or stops short of it.
    static void settle(_belle_sip_message *message);

    // A message whose body must not be read (an answer to one of our requests): the body goes,
    // the rest of the message is taken as it is.
    static void dropBody(_belle_sip_message *message);
};
