#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What a datagram at the engine's SIP ports holds, told from its bytes alone, before the SIP stack
// parses it: the stack reads every datagram on the window's thread, at a cost that grows steeply
// with some of its parts, and trips over some it cannot parse; what cannot be a SIP message is
// never its to read, and a message it would read at great cost is not given to it.
//
// How the stack reads a datagram (its UDP channel keeps one buffer per peer address): it skips
// leading blanks and line ends, takes the headers up to the first empty line, then as many bytes
// of body as Content-Length says, none without one; whatever remains stays in that buffer, where
// it is looked at for the start of another message and, while it holds no line end, is joined to
// the next datagram from the same peer. So only one whole message passes here; bytes after its
// body (which RFC 3261 18.3 says to discard) are cut off before the stack reads the datagram, and
// a body without Content-Length (which ends with the datagram) is given its length.
//
// The limits count what the stack is given to parse: the start line and the headers anything
// behind the screen reads (SIPStackHeaders); the others are taken out before it parses them.
class SIPDatagramCheck
{
public:
    // The stack's parser costs grow with the headers it is given and the names among them (a
    // datagram of 16 KB in 199 distinct names: 13-15 ms of the window's time), while a body costs
    // little: the headers are bounded apart from the body, and only those the stack is given
    // count (the others are taken out first: 15 KB of them cost 0.5 ms, 5 ms when parsed). Of
    // those it is given, measured on its parser at each limit (bench_sipjunk --parser-costs, on
    // this kind of machine, shared with other work): 64 lines about 1 ms (flat from 32 lines:
    // their names are the few dozen the stack reads), 128 values in lists 1 ms, 80 Record-Route
    // entries 5 ms (the URIs cost most: 160 entries 12-15 ms), 8 KB of headers 2 ms, every limit
    // at once (64 lines, 128 values of which 118 Record-Route entries, 8 KB) 5-9 ms. Real
    // traffic: a carrier's INVITE of 60 header lines relayed through Kamailio gives the stack 27
    // lines, 42 values and 1.3 KB (1.5-2 ms); the limits hold such an INVITE even if every one
    // of its lines were read. The answers the stack writes copy a request's Via and Record-Route
    // headers and must fit its send buffer of 16 KB: 8 KB of headers leave room for them.
    // Values count too: the stack splits a list header (Allow: A, B, …) into one header a value,
    // at the same cost as as many lines.
    static constexpr int kMaxMessageBytes = 16384; // headers and body
    static constexpr int kMaxHeaderBytes = 8192;   // of the lines given to the stack, the start line's included
    static constexpr int kMaxHeaderLines = 64;     // the start line included
    static constexpr int kMaxHeaderValues = 128;   // header lines and the commas in them

    // Parts the stack parses at a cost that grows with the square of their length (measured on its
    // parser, on this kind of machine, shared with other work):
    // - the Request-URI's user and parameters: 64 bytes of parameters 4-5 ms, 80 bytes up to 7 ms
    //   (74 bytes: 3 ms), 128 bytes 14-17 ms (152: 9-15 ms, 314: 37-40 ms), 300 parameters 1.6 s
    //   and 700 MB for the while. Real Request-URIs carry
    //   a user and ";transport=udp" (22 bytes through Kamailio), a GRUU besides at most (69 bytes).
    static constexpr int kMaxRequestUriExtraBytes = 80;
    // - each label of a host name in an address (its Request-URI, the URIs of its headers, the
    //   hosts of its Vias): a label of 64 letters about 2 ms, 128 about 9 ms, and the labels of a
    //   message add up (72 labels of 16 letters in Route headers: 14 ms; of 63 letters: 170 ms); a
    //   user name costs a quarter to a third of a label as long. Counted as the sum of the squares
    //   of the labels' lengths and half the squares of the users': at most 2-4 ms a message (3,584:
    //   4-7 ms, 8,192: 8-10 ms, 16,384: 16-20 ms, so cost and time keep step; a
    //   label of 63 letters, the longest DNS allows, passes alone). Real addresses hold names like
    //   "localhost", "pbx.example.com" or an IP address (a few hundred in a message).
    static constexpr int kMaxAddressCost = 4096;
    // - an SDP body's media formats: the engine's stack takes a media line's list of formats at a
    //   cost that grows with the square of its length where they repeat (one line of 6,000
    //   formats: 420 ms; 2,000: 44-64 ms; 1,024: 3 ms; 256: 0.3 ms), and the lines add up. RTP has
    //   128 payload types; real offers list a few dozen formats in all.
    static constexpr int kMaxSdpFormats = 256; // in all the media lines of a body
    // The stack finds the start of a request by reading its method as at most 16 characters: a
    // longer one would be read from further in.
    static constexpr int kMaxMethodLength = 16;
    // RFC 3261 8.1.1.5: a CSeq number is below 2^31.
    static constexpr qint64 kMaxCSeq = 2147483647;

    // The header lines of a message that the stack is given (its start line included, leading CR
    // LF pairs skipped as the stack skips them, headers nothing reads left out) up to the blank
    // line that ends them, their values (the lines and the commas in them) and their bytes,
    // counted no further than just past the limits. A header continued on further lines counts
    // as the one line, and the bytes, the stack is given (SIPHeaderForms joins them).
    struct Count
    {
        int lines = 0;
        int values = 0;
        qsizetype bytes = 0; // of the lines counted, their line ends included
        bool over() const
        {
            return lines > kMaxHeaderLines || values > kMaxHeaderValues || bytes > kMaxHeaderBytes;
        }
    };
    static Count count(const char *data, qsizetype size);

    enum class Kind {
        NotSip, // empty, a keep-alive, bytes no SIP message holds, no whole header block, a body
                // shorter than its length says, a folded line with no header before it
        Request,
        Response,
    };
    // Why the stack may not read a well-formed message.
    enum class Limit {
        None,
        Method,         // a method longer than the stack reads
        UnreadableUri,  // a Request-URI the stack's parser gives up on half way
        RequestUri,     // the Request-URI's user and parameters beyond kMaxRequestUriExtraBytes
        Addresses,      // host and user names beyond kMaxAddressCost
        SdpFormats,     // an SDP body of more than kMaxSdpFormats media formats
        CSeqNumber,     // a CSeq number of kMaxCSeq + 1 or more
        Part,           // a request's mandatory part missing, twice, or not read whole (partFault)
    };
    // The parts of a request that RFC 3261 8.1.1 makes mandatory and the stack reads without
    // looking whether they are there or whole: once parsed, a request missing one, or holding one
    // the parser left empty (a To of <sip:a@>, a Call-ID of nothing), ended the program wherever
    // belle-sip or liblinphone read it (transaction matching, the response's way back, a new call).
    // Each must be there once (Via at least once), and read by the stack's parser whole: a sip or
    // sips URI with a host and, before an '@', a user (RFC 3261 25.1); a datagram's top Via names
    // UDP, the transport it came on (an answer the stack sent over another found no channel).
    // An ACK also needs a Max-Forwards the parser reads and a From tag: the stack answers any
    // request without them 400, and an ACK is never answered.
    enum class Part { None, CallId, CSeq, From, To, Via, MaxForwards };
    // The reason phrase of a 400 for a part (RFC 3261 21.4.1: it names the problem).
    static const char *partReason(Part part, bool missing);
    // The first part at fault of a request, in the order RFC 3261 8.1.1 lists them (None: none,
    // or no request); *missing when it is not there at all. `datagram`: its top Via must name UDP.
    // It parses those parts as the stack does: for messages the engine takes from their sender.
    static Part partFault(const char *data, qsizetype size, bool datagram, bool *missing);
    // The reason as the log gives it.
    static QString describe(Limit limit);

    struct Reading
    {
        Kind kind = Kind::NotSip;
        Limit limit = Limit::None;
        QByteArray callId; // empty when there is none
        QByteArray branch; // the first Via's branch parameter; empty when there is none
        qsizetype start = 0;         // where the start line begins
        qsizetype body = 0;          // where the body begins (just past the blank line)
        qint64 contentLength = -1;   // -1: none given
        qsizetype end = 0;           // where the message ends (its body's end; the datagram's without a length)
        bool sdp = false;            // its Content-Type says its body is SDP
    };
    // Only a whole message passes: a request line (token method, an address, SIP/2.0) or a status
    // line, header lines of a name and a colon (or continuing the one before, after a space or a
    // tab) ending in CR LF, with no control bytes but tabs, the blank line, and a body of exactly
    // its Content-Length (or, without one, the rest of the datagram), and at least one header the
    // stack is given. Each header is read as the stack is given it (SIPHeaderForms): its lines
    // joined, its length written plainly. Leading CR LF pairs are taken, as the stack skips them; bytes after the body
    // are left for the stack's reader to cut (`end`). A message the stack would read at a cost
    // beyond the limits above keeps its kind, with the limit it goes beyond.
    static Reading read(const char *data, qsizetype size);

    // The limit above, if any, that the header block of a message on a stream (its start line to
    // its blank line) goes beyond: the stack reads a TLS or TCP connection's messages as it reads a
    // datagram's. *whole is set when the block is one whole header block of a SIP message, as a
    // datagram's must be (the stack misreads some that are not: header lines without a colon after
    // a challenge made belle-sip abort the program when it copied the answer), *sdp when its body
    // is SDP, *contentLength to its body's length as the stack reads it (-1: none given).
    // With `part`, a request's parts are checked too, as a datagram's (the transport its top Via
    // names aside): *part and *partMissing say which with Limit::Part.
    static Limit headerLimit(const char *data, qsizetype size, bool *whole, bool *sdp = nullptr, qint64 *contentLength = nullptr,
                             Part *part = nullptr, bool *partMissing = nullptr);
    // The media formats an SDP body lists in all its media lines ("m=audio 4000 RTP/AVP 0 8").
    static int sdpFormats(const char *data, qsizetype size);
};
