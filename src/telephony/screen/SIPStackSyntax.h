#pragma once

#include <QByteArray>
#include <QtGlobal>

// How the SIP stack's parser reads the parts of a message that SIPDatagramCheck must agree with:
// the forms it reads whole (where it would otherwise give up half way, read a part of a value,
// or take the next header for one it drops), and what it spends on the addresses.
namespace SIPStackSyntax {

// A Request-URI it reads whole: a sip: or sips: URI (user and password, host, port, parameters,
// headers) as its parser reads one, or a plain tel: URI (a number with its visual separators,
// and parameters).
bool requestUriReadable(const char *p, const char *end);
// A Via value it reads whole (it drops one it cannot, and takes the next Via's branch for the
// message's).
bool viaReadable(const char *p, const char *end);
// A Call-ID value as it reads one whole: a word, or two joined by an '@'; empty for any other (of
// which it reads a part, or nothing and then a later Call-ID, or the text "(null)").
QByteArray callId(const char *p, const char *end);
// Whether a version ("SIP/" or "HTTP/", in any case) is in the text: the parser tells a request
// line from a status line by where it first finds one.
bool containsVersion(const char *p, const char *end);

// What its parser spends on the addresses of a message, which grows with the square of each
// host name label's length and, at about a third of that, of each user name's: counted as the sum
// of the squares of the labels' lengths and half the squares of the users'.
class AddressCost
{
public:
    qint64 cost() const { return m_cost; }
    // A Request-URI: a sip: or sips: URI's user and host. Returns the bytes whose cost grows
    // faster still, with the square of their number: its user and parameters (any other scheme's
    // whole address).
    qsizetype requestUri(const char *p, const char *end);
    // A sip: or sips: URI whose scheme ends at p: its user and its host. Returns where its host
    // and port end; *userinfo is set to the bytes of its user and password with their '@' (0
    // without).
    const char *sipUri(const char *p, const char *end, qsizetype *userinfo);
    // Every sip: or sips: URI in a header value (in a display name too, which costs nothing more
    // than it should).
    void uris(const char *p, const char *end);
    // The sent-by host of each entry of a Via value ("SIP/2.0/UDP host:port;params, …").
    void vias(const char *p, const char *end);

private:
    // The host at p (an IPv6 reference's groups counted as labels). Returns where it ends.
    const char *host(const char *p, const char *end);

    qint64 m_cost = 0;
    // Where a run of user characters that began at or before the last URI looked at ends: every
    // URI that begins within that run ends its user scan there too (keeps "sip:sip:sip:…" linear).
    const char *m_userRunEnd = nullptr;
};

} // namespace SIPStackSyntax
