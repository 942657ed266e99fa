#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>

// Header forms SIP allows (RFC 3261 7.3.1, 7.3.3; RFC 3515, RFC 4028) that the stack's parser
// misreads, written the way it reads them before it parses a message: the compact names it files
// under their full names but keeps by the compact one (r, Refer-To, it even takes for Retry-After,
// and a far end's REFER lost its target; k and x it drops), a header name written in two
// spellings (belle-sip aborts the program when it copies a message holding both: each is written
// as first spelt), a tab among the blanks after a header's colon, where it takes only spaces
// and drops the header (a Require written so went unheard), a header continued on further lines
// (RFC 3261 7.3.1: it gives up on one continued with a tab, and reads a Call-ID continued so as
// none), tabs or runs of blanks within a value (RFC 3261 25.1), and a Content-Length with leading
// zeros or a tab before its digits, which it misreads: continued lines are joined with one space,
// every run of blanks outside a quoted string is one space, and the length is written plainly. The datagram check reads each header as it is written here.
// Headers nothing behind the screen reads (SIPStackHeaders) are taken out, with their folded lines:
// a carrier's INVITE relayed by proxies reaches the stack small.
class SIPHeaderForms
{
public:
    // The message's header section (its start line through the blank line that ends its headers)
    // rewritten, followed by the rest of `buffer`; empty when nothing needs it. `headerBytes`: the
    // length of the original header section, `rewrittenBytes`: that of the rewritten one.
    static QByteArray rewritten(const char *buffer, std::size_t length, std::size_t *headerBytes, std::size_t *rewrittenBytes);

    // A header value (on one line) with each run of blanks outside its quoted strings as one
    // space: RFC 3261 25.1 makes linear white space, tabs and spaces alike, one space to whoever
    // reads it, and the stack's parser takes only spaces there (CSeq: 1<TAB>INVITE, a Via or an
    // address with a tab inside, it gave up on). Quoted strings are text, kept as written. The
    // value as it is when it holds no such run (isSingleSpaced).
    static QByteArray singleSpaced(QByteArrayView value);
    static bool isSingleSpaced(QByteArrayView value);
};
