#include "SIPStackHeaders.h"

namespace {

// What reads each (b: belle-sip, l: liblinphone, e: the engine's checks after the parse).
constexpr const char *kRead[] = {
    "Accept",               // l: a SUBSCRIBE's, an OPTIONS'
    "Allow",                // l: an answer's (whether UPDATE may be sent)
    "Authentication-Info",  // b
    "Authorization",        // b
    "Call-ID",              // b
    "Call-Info",            // l: answer-after
    "Contact",              // b, l
    "Content-Disposition",  // b, l, e: bodies and their parts
    "Content-Encoding",     // b, e
    "Content-Length",       // b, e
    "Content-Type",         // b, l, e
    "CSeq",                 // b
    "Date",                 // l
    "Diversion",            // l: the call's diversion address
    "Event",                // b, l, e
    "Expires",              // b, l
    "From",                 // b, l: the caller the program shows
    "Max-Forwards",         // b
    "Min-Expires",          // b: a 423 to a REGISTER
    "P-Asserted-Identity",  // l: the caller the network asserts
    "P-Preferred-Identity", // b
    "Privacy",              // l
    "Proxy-Authenticate",   // b, e
    "Proxy-Authorization",  // b
    "Reason",               // l
    "Record-Route",         // b: the dialog's route set, copied into answers
    "Refer-To",             // l
    "Referred-By",          // l
    "Replaces",             // l, e
    "Require",              // l, e
    "Retry-After",          // l
    "Route",                // b
    "RSeq",                 // b: a reliable provisional answer
    "Service-Route",        // l: a REGISTER's 200
    "SIP-ETag",             // b, l: a PUBLISH's answer
    "Subject",              // l
    "Subscription-State",   // b, l
    "Supported",            // l, e
    "Timestamp",            // b: copied into a 100
    "To",                   // b, l
    "User-Agent",           // l
    "Via",                  // b, e
    "Warning",              // l
    "WWW-Authenticate",     // b, e
};
// Read in answers to our requests only (see the header).
constexpr const char *kReadInAnswers[] = {"Min-SE", "Session-Expires"};

// Compared by length first: the screen asks for every header line of every datagram it reads.
bool named(QByteArrayView name, const char *known)
{
    const QByteArrayView other(known);
    return name.size() == other.size() && name.compare(other, Qt::CaseInsensitive) == 0;
}

} // namespace

const char *SIPStackHeaders::fullName(char letter)
{
    switch (letter | 0x20) {
    case 'a':
        return "Accept-Contact";
    case 'b':
        return "Referred-By";
    case 'c':
        return "Content-Type";
    case 'd':
        return "Request-Disposition";
    case 'e':
        return "Content-Encoding";
    case 'f':
        return "From";
    case 'i':
        return "Call-ID";
    case 'j':
        return "Reject-Contact";
    case 'k':
        return "Supported";
    case 'l':
        return "Content-Length";
    case 'm':
        return "Contact";
    case 'n':
        return "Identity-Info";
    case 'o':
        return "Event";
    case 'r':
        return "Refer-To";
    case 's':
        return "Subject";
    case 't':
        return "To";
    case 'u':
        return "Allow-Events";
    case 'v':
        return "Via";
    case 'x':
        return "Session-Expires";
    case 'y':
        return "Identity";
    default:
        return nullptr;
    }
}

bool SIPStackHeaders::read(QByteArrayView name, bool request)
{
    if (name.size() == 1) {
        const char *full = fullName(name.front());
        if (!full)
            return false;
        name = QByteArrayView(full);
    }
    // The longest name read is 20 letters.
    if (name.size() < 2 || name.size() > 20)
        return false;
    for (const char *known : kRead)
        if (named(name, known))
            return true;
    if (!request)
        for (const char *known : kReadInAnswers)
            if (named(name, known))
                return true;
    return false;
}
