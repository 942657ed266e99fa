#pragma once

#include <QString>

struct _belle_sip_message;

// The headers that say how to read a message's body, as the SIP stack's channel reads them, before
// anything of ours sees the message and from whoever sent it.
//
// Content-Length: the channel reads the body by the first one, and then moves it behind any other,
// so liblinphone, which copies as many bytes of the body as the first Content-Length it finds
// says, reads by another: a message naming a short one and then a long one had it read past the
// body. A message names one length (RFC 3261 7.3.1): one naming lengths that differ is refused.
//
// Content-Encoding: belle-sip 5.1 decodes a deflate body as it arrives (by the encoding that
// comes first once the channel has moved the first behind the others, as above); a stream cut
// short leaks
// the decoder's memory (about 42 KB a message), and any stream is inflated whole into memory,
// however large it grows. Other encodings it leaves as they came, for liblinphone to read as
// plain. The engine takes bodies as they are: the encoding is taken off before the stack reads the
// body (RFC 3261 8.2.3: a request in an encoding not taken is answered 415, naming the one taken).
//
// Such a message is marked as the headers are read; the request guard refuses a request so marked,
// and takes an answer to one of our requests without its body.
class SIPBodyHeaders
{
public:
    // The one encoding taken, as an Accept-Encoding header names it.
    static constexpr const char *kAcceptedEncoding = "identity";

    struct Fault
    {
        int code = 0; // the answer a request gets: 400, or 415 for an encoding
        QString why;  // empty: the body is taken
    };

    // Right after the stack parsed a message's headers, before it takes its body.
    static void prepare(_belle_sip_message *message);

    static Fault fault(_belle_sip_message *message);
};
