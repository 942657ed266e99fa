#pragma once

#include <QByteArray>
#include <QtGlobal>

// What a datagram at the engine's SIP ports holds, told from its bytes alone, before the SIP stack
// parses it: the stack reads every datagram on the window's thread, at a cost that grows steeply
// with its header lines, and trips over some it cannot parse; what cannot be a SIP message is
// never its to read.
class SIPDatagramCheck
{
public:
    // The stack's parser costs grow steeply with the header lines and the bytes of the headers (a
    // datagram of 16 KB in 199 header lines: 13-15 ms of the window's time; 64 lines in 4 KB of
    // headers still 12 ms; 32 lines in 2 KB about 1.7 ms), while a body costs little: the
    // headers are bounded apart from the body. Real traffic (INVITEs with SDP, 200s, NOTIFYs of a
    // transfer, through Kamailio and from sipp, baresip and liblinphone) stays under 1.2 KB and 16
    // header lines with a few dozen values (the largest seen: an INVITE through Kamailio, 1,165
    // bytes, 16 lines), with bodies of a few KB. The limits leave twice the lines and values, and
    // room in the headers for an address header of a few KB, which the request guard answers
    // with 400 (Header Too Long). A message at all of them costs the window about 5 ms.
    // Values count too: the stack splits a list header (Allow: A, B, …) into one header a value,
    // at the same cost as as many lines.
    static constexpr int kMaxMessageBytes = 16384; // headers and body
    static constexpr int kMaxHeaderBytes = 6144;   // from the start line to the blank line
    static constexpr int kMaxHeaderLines = 32;     // the start line included
    static constexpr int kMaxHeaderValues = 96;    // header lines and the commas in them

    // The header lines of a message (its start line included) up to the blank line that ends them,
    // and its header values (the lines and the commas in them), counted no further than just past
    // the limits.
    struct Count
    {
        int lines = 0;
        int values = 0;
        qsizetype bytes = 0; // up to the end of the last header line counted
        bool over() const
        {
            return lines > kMaxHeaderLines || values > kMaxHeaderValues || bytes > kMaxHeaderBytes;
        }
    };
    static Count count(const char *data, qsizetype size);

    enum class Kind {
        NotSip, // empty, a keep-alive, bytes no SIP message holds, no whole header block, a body
                // shorter than its length says
        Request,
        Response,
    };
    struct Reading
    {
        Kind kind = Kind::NotSip;
        QByteArray callId; // empty when there is none
        QByteArray branch; // the first Via's branch parameter; empty when there is none
    };
    // Only a whole message passes: a request line (token method, an address, SIP/2.0) or a status
    // line, header lines of a name and a colon (or folded onto the one before with a blank) ending
    // in CR LF, with no control bytes but tabs, the blank line, and as much body as its
    // Content-Length says.
    // (Leading CR LF pairs are taken, as the stack skips them.)
    static Reading read(const char *data, qsizetype size);
};
