#pragma once

#include "SoakMessage.h"
#include "SoakRandom.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

// Odd but well-formed pieces of SIP (RFC 3261's grammar and its extensions): URIs, addresses,
// headers, and a message written out with the liberties the grammar allows (compact names, any
// case, spaces around the colon, lines folded where white space may stand, headers in another
// order, no Content-Length). Every host a peer could send to or look up is a loopback address.
//
// Shapes already known to end or hold the engine can be left out, so that a run finds others.
class SoakGenerator
{
public:
    enum Shape : quint32 {
        Message = 1 << 0,            // any MESSAGE request
        SubscribeNoExpires = 1 << 1, // SUBSCRIBE without Expires (or -1)
        MultipartBoundary = 1 << 2,  // multipart without a boundary, quoted, or not the body's
        BadChallenge = 1 << 3,       // 401/407 without realm, Basic, Bearer
        ForkEarlyMedia = 1 << 4,     // provisional answers with SDP from more than one To tag
        UriParams = 1 << 5,          // a Request-URI with many parameters
        LongBodyNoLength = 1 << 6,   // a body of many lines without Content-Length
        LeadingCrlfHeaders = 1 << 7, // leading CR LF before more header lines than the limit
        TwoMessages = 1 << 8,        // two messages in one datagram
        FoldAfterStart = 1 << 9,     // a folded line right after the start line
        MultipartInvite = 1 << 10,   // a multipart body in an INVITE, even a well-formed one
        // Faults of issue 111 that other work fixes (soak/README.md names them, item by item).
        ActiveOtherStreams = 1 << 11,   // 1: streams other than audio with a port, beside the audio
        StreamBeforeAudio = 1 << 12,    // 2: an offer whose first stream is not the audio
        ReplacesNoTags = 1 << 13,       // 3: a Replaces without both tags
        QopAuthIntFirst = 1 << 14,      // 5: qop="auth-int,auth"
        ViaReceived = 1 << 15,          // 6: a received parameter the sender wrote in the top Via
        NotifyNoSubscription = 1 << 16, // 9: an in-call NOTIFY of a REFER the engine never sent
        HeaderLimits = 1 << 17,         // 4: beyond the datagram check's limits (a carrier's INVITE)
        RecordRouteMany = 1 << 18,      // 8: a Record-Route of 28 entries
        SessionExpiresHuge = 1 << 19,   // 10b: a Session-Expires beyond its range
        RegisterExpiresZero = 1 << 20,  // 10a: the registrar's 200 with Expires: 0
        OtherStreams = 1 << 21,         // 1: any stream beside the first audio, declined or not
        // A request with one header the stack reads in a shape of the header x shape matrix
        // (headerShapeCount), many of them forms the screen refuses whole.
        HeaderShapes = 1 << 22,
    };
    static constexpr quint32 kAllShapes = (1u << 23) - 1;
    // "message,subscribe-no-expires,..." ↔ the bits; unknown names are returned in `unknown`.
    static quint32 shapesFromNames(const QString &names, QStringList *unknown);
    static QStringList shapeNames(quint32 shapes);

    struct Addresses
    {
        QByteArray engineHost = "127.0.0.1";
        quint16 enginePort = 0;
        QByteArray user = "1001";
        quint16 registrarPort = 0; // the registrar / proxy
        quint16 farPort = 0;       // a far end's own socket
        QByteArray farHost = "127.0.0.1";
        quint16 mediaPort = 0;     // where a far end's RTP goes (nobody needs to read it)
    };

    SoakGenerator(const Addresses &addresses, quint32 leftOut) : m_a(addresses), m_leftOut(leftOut) {}
    const Addresses &addresses() const { return m_a; }
    bool allowed(Shape shape) const { return !(m_leftOut & shape); }
    // A shape by the name a form of the inventory is marked with (unknown names are allowed).
    bool allowedName(const QByteArray &name) const;

    // What the inventory's placeholders stand for in one message (soak/README.md).
    struct Vars
    {
        QByteArray far;     // the sender's host:port
        QByteArray contact; // the URI the sender is reached at
        QByteArray method;
        QByteArray callId;
        quint32 cseq = 1;
    };
    QByteArray expand(SoakRandom &r, const QByteArray &form, const Vars &v) const;
    // Headers of the inventory for this place (its "Where"), up to `most` of them, none already
    // in the message, each perhaps with a parameter of its own; the message is kept within the
    // datagram check's limits unless that shape is allowed (then, now and then, an INVITE is
    // grown as a carrier's through a proxy is).
    void inventoryHeaders(SoakRandom &r, SoakMessage &m, const QString &place, int most, const Vars &v) const;
    // The headers the soak writes anyway (From, To, Via, Call-ID, Contact, Max-Forwards), each
    // perhaps in another of its inventory forms.
    void inventoryReplace(SoakRandom &r, SoakMessage &m, const QString &place, const Vars &v) const;
    // A URI parameter of the inventory (";name=value"), or none.
    QByteArray inventoryUriParam(SoakRandom &r) const;
    // A form of an inventory row, by table and name, expanded; `fallback` when it has none allowed.
    QByteArray inventoryForm(SoakRandom &r, const QString &table, const QByteArray &name, const Vars &v,
                             const QByteArray &fallback = {}) const;

    // The header x shape matrix: every header the stack reads (soak/README.md) missing, twice,
    // empty, with its name in upper and in lower case, and by its kind: an address with each URI
    // part empty, each scheme, the scheme in upper case, each transport; a Via of each transport,
    // with its host or port empty, without a branch, with an RFC 2543 branch or the cookie in upper
    // case; a CSeq and a Call-ID of odd parts. One cell of it applied to `m` (a header it lacks is
    // added first in a plain form), and the cell's name ("To: host empty").
    static int headerShapeCount();
    static QByteArray headerShapeName(int cell);
    void applyHeaderShape(SoakMessage &m, int cell) const;

    // --- URIs and addresses
    // A URI that names the engine's user (the Request-URI of a request to it).
    QByteArray engineUri(SoakRandom &r) const;
    // Parameters for a URI (each begins with ';'): none to a handful, unknown ones, flags, escapes.
    QByteArray uriParams(SoakRandom &r, int most) const;
    // Some caller's URI: sip, sips or tel, odd users and parameters; never routed by the engine.
    QByteArray callerUri(SoakRandom &r) const;
    // A display name: none, a token, a quoted string with escapes, UTF-8.
    QByteArray displayName(SoakRandom &r) const;
    // An address in angle brackets (or a plain URI) for From/To-style headers, without a tag.
    QByteArray address(SoakRandom &r, const QByteArray &uri) const;
    // Header parameters (each begins with ';') beyond tag: unknown, flags, quoted values.
    QByteArray headerParams(SoakRandom &r) const;
    // Our Contact as a far end or proxy at this port, with odd but harmless parameters.
    QByteArray contact(SoakRandom &r, quint16 port, const QByteArray &user = "far") const;
    QByteArray recordRoute(SoakRandom &r) const;
    QByteArray branch(SoakRandom &r) const;
    QByteArray via(SoakRandom &r, quint16 port, const QByteArray &branch) const;
    QByteArray callId(SoakRandom &r) const;

    // --- headers
    // Extra headers, known and unknown, that a request or response may carry.
    void addExtraHeaders(SoakRandom &r, SoakMessage &m, int most) const;
    // A request's usual headers for a dialog-creating or stand-alone request to the engine.
    SoakMessage request(SoakRandom &r, const QByteArray &method, const QByteArray &uri, quint16 fromPort) const;
    // A response to one of the engine's requests (Vias, From, To, Call-ID, CSeq copied).
    SoakMessage response(const SoakMessage &request, int code, const QByteArray &toTag) const;
    static QByteArray reasonPhrase(int code);

    // --- writing out
    // The datagram: header names, spacing, folding, order, Content-Length chosen by `r`.
    QByteArray render(SoakRandom &r, const SoakMessage &m) const;
    // The same without any liberty (for the far end's own plain messages).
    static QByteArray renderPlain(const SoakMessage &m);

private:
    QByteArray styleName(SoakRandom &r, const QByteArray &name) const;
    QByteArray foldValue(SoakRandom &r, const QByteArray &value) const;

    Addresses m_a;
    quint32 m_leftOut;
};
