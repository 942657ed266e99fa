#pragma once

#include <QByteArray>

#include <cstddef>

// Header forms SIP allows (RFC 3261 7.3.1, 7.3.3; RFC 3515, RFC 4028) that the stack's parser
// misreads, written the way it reads them before it parses a message: the compact names it files
// under their full names but keeps by the compact one (r, Refer-To, it even takes for Retry-After,
// and a far end's REFER lost its target; k and x it drops), a header name written in two
// spellings (belle-sip aborts the program when it copies a message holding both: each is written
// as first spelt), and a tab among the blanks after a header's colon, where it takes only spaces
// and drops the header (a Require written so went unheard). Content-Length, Call-ID and Via keep
// their blanks: the datagram check reads those as the stack's parser does and keeps away what it
// would misread.
// Headers nothing behind the screen reads (SIPStackHeaders) are taken out, with their folded lines:
// a carrier's INVITE relayed by proxies reaches the stack small.
class SIPHeaderForms
{
public:
    // The message's header section (its start line through the blank line that ends its headers)
    // rewritten, followed by the rest of `buffer`; empty when nothing needs it. `headerBytes`: the
    // length of the original header section, `rewrittenBytes`: that of the rewritten one.
    static QByteArray rewritten(const char *buffer, std::size_t length, std::size_t *headerBytes, std::size_t *rewrittenBytes);
};
