/*
 * Carries one case's SIP traffic: messages are built as SoakMessage values, dressed with inventory
 * headers according to where they go, written out by the generator and handed to the peer. The
 * state of a call sits in the caller's Dialog, which inDialog and ackTwoHundred change as they
 * build, so they must be called in the order the messages are to be numbered. Waiting goes by the
 * fields of the request as it was built, so a caller keeps that request until its answer has come.
 * All random choices come from the case's one stream, and an added or moved draw shifts those
 * after it.
 */
#include "SoakContext.h"
#include "SoakInventory.h"

void SoakContext::step(const QString &text)
{
    steps << text;
    peer.note("step: " + text.toUtf8());
}

void SoakContext::ask(const QByteArray &command)
{
    peer.note("engine: " + command);
    engine.command(command);
}

void SoakContext::send(SoakPeer::Socket from, const SoakMessage &m)
{
    // An empty place (ACK, CANCEL, PRACK, 100) sends the message without inventory headers and
    // with its Content-Type as it stands.
    const QString place = placeOf(m);
    if (place.isEmpty()) {
        peer.send(from, g.render(r, m));
        return;
    }
    // The inventory goes on a copy, so the caller's message keeps the headers it was built with.
    SoakMessage decorated = m;
    inventory(decorated, from, place, place == QLatin1String("invite") ? 4 : 3);
    respellBody(decorated);
    peer.send(from, g.render(r, decorated));
}

void SoakContext::respellBody(SoakMessage &m) const
{
    const QByteArray type = m.header("Content-Type");
    // A new spelling replaces the whole header value. A multipart type would lose its boundary
    // parameter that way, and with it the means to split the body.
    if (type.isEmpty() || type.toLower().startsWith("multipart/") || !r.chance(25))
        return;
    const QByteArray bare = type.left(type.indexOf(';')).trimmed().toLower();
    const SoakInventory::Row *row = SoakInventory::builtIn().row(QStringLiteral("Body types"), bare);
    if (!row)
        return;
    if (const SoakInventory::Form *form = SoakInventory::builtIn().pick(r, *row, [this](const QByteArray &s) { return g.allowedName(s); }))
        m.setHeader("Content-Type", g.expand(r, form->text, {}));
}

// A To tag marks a request as part of a dialog: INVITE without one is "invite", with one
// "reinvite"; BYE with one is "in-dialog", OPTIONS without one "request". Answers carry no method
// in their start line, so the caller names the answered one; left empty, a 200 is just "answer".
QString SoakContext::placeOf(const SoakMessage &m, const QByteArray &answeredMethod)
{
    if (m.isRequest()) {
        const QByteArray method = m.method();
        if (method == "ACK" || method == "CANCEL" || method == "PRACK")
            return {};
        const bool dialog = !m.toTag().isEmpty();
        if (method == "NOTIFY")
            return QStringLiteral("notify");
        if (method == "REFER")
            return QStringLiteral("refer");
        if (method == "INVITE")
            return dialog ? QStringLiteral("reinvite") : QStringLiteral("invite");
        return dialog ? QStringLiteral("in-dialog") : QStringLiteral("request");
    }
    const int code = m.code();
    if (code == 100)
        return {};
    // The codes with a place of their own are tested before the method: a 302 is "redirect"
    // whatever it answers, a 183 to INVITE is "response", and a 486 to INVITE falls through to
    // "answer".
    if (code == 401 || code == 407)
        return QStringLiteral("challenge");
    if (code >= 300 && code < 400)
        return QStringLiteral("redirect");
    if (answeredMethod == "REGISTER" && code < 300)
        return QStringLiteral("register");
    if (answeredMethod == "INVITE" && code < 300)
        return QStringLiteral("response");
    return QStringLiteral("answer");
}

SoakGenerator::Vars SoakContext::varsFor(const SoakMessage &m, SoakPeer::Socket from) const
{
    SoakGenerator::Vars v;
    v.far = peer.host(from) + ':' + QByteArray::number(peer.port(from));
    v.contact = SoakMessage::addressUri(m.header("Contact"));
    // An answer's method is found in its CSeq, so a form that names the method fits answers as
    // well as requests.
    v.method = m.isRequest() ? m.method() : m.cseqMethod();
    v.callId = m.callId();
    v.cseq = m.cseq();
    return v;
}

void SoakContext::inventory(SoakMessage &m, SoakPeer::Socket from, const QString &place, int most) const
{
    g.inventoryHeaders(r, m, place, most, varsFor(m, from));
}

std::optional<SoakPeer::Received> SoakContext::waitAnswer(const SoakMessage &request, int ms, bool provisional)
{
    // Branch and method are both compared because a CANCEL carries the branch of the INVITE it
    // cancels: by the branch alone, the 200 to the CANCEL would pass for the INVITE's answer.
    const QByteArray branch = request.branch();
    const QByteArray method = request.method();
    return peer.waitFor([&](const SoakPeer::Received &in) {
        return !in.m.isRequest() && in.m.branch() == branch && in.m.cseqMethod() == method
               && (provisional || in.m.code() >= 200);
    }, ms);
}

std::optional<SoakPeer::Received> SoakContext::waitRequest(const QByteArray &method, const QByteArray &callId, int ms)
{
    // With an empty Call-ID the first request of that method is taken, whichever call it belongs
    // to.
    return peer.waitFor([&](const SoakPeer::Received &in) {
        return in.m.isRequest() && in.m.method() == method && (callId.isEmpty() || in.m.callId() == callId);
    }, ms);
}

void SoakContext::setBody(SoakMessage &m, const SoakBodies::Body &body)
{
    m.removeHeader("Content-Type");
    m.body = body.bytes;
    if (!body.type.isEmpty())
        m.add("Content-Type", body.type);
}

void SoakContext::decorate(SoakMessage &m, int most) const
{
    g.addExtraHeaders(r, m, most);
}

void SoakContext::answer(const SoakPeer::Received &request, int code, const QByteArray &toTag, const SoakBodies::Body &body,
                         const QList<SoakMessage::Header> &extra)
{
    // A 100 goes out without our tag, as it sets up no dialog. For the other codes response() adds
    // the tag just when the request's To has none.
    SoakMessage m = g.response(request.m, code, code == 100 ? QByteArray() : toTag);
    for (const SoakMessage::Header &h : extra)
        m.add(h.first, h.second);
    if (r.chance(30))
        decorate(m, 3);
    // The extra headers are in place by now, as inventoryReplace touches nothing but headers the
    // message already has.
    if (const QString place = placeOf(m, request.m.method()); !place.isEmpty()) {
        if (place == QLatin1String("response"))
            g.inventoryReplace(r, m, place, varsFor(m, request.at));
        inventory(m, request.at, place, 3);
    }
    // The body comes after the headers because setBody takes out a Content-Type that came with
    // them; respellBody then needs the body's own type to be there.
    setBody(m, body);
    respellBody(m);
    peer.respond(request.at, request.m, g.render(r, m));
}

int SoakContext::transact(SoakPeer::Socket from, const SoakMessage &request, int ms)
{
    send(from, request);
    const auto got = waitAnswer(request, ms);
    if (!got) {
        // Silence is recorded here and returned as 0, which no SIP answer has as its code.
        unanswered << QString::fromLatin1(request.method());
        return 0;
    }
    return got->m.code();
}

SoakMessage SoakContext::inDialog(Dialog &d, const QByteArray &method) const
{
    SoakMessage m;
    // Until the engine's Contact is known, the request goes to its plain address.
    const QByteArray target = d.engineTarget.isEmpty() ? "sip:" + g.addresses().user + '@' + g.addresses().engineHost
                                                        : d.engineTarget;
    m.startLine = method + ' ' + target + " SIP/2.0";
    const quint16 port = peer.port(d.socket);
    // A new branch is drawn at every call, so waitAnswer has to be given the very message returned
    // here.
    QByteArray via = "SIP/2.0/UDP " + peer.host(d.socket) + ':' + QByteArray::number(port) + ";branch=" + g.branch(r);
    if (r.chance(50))
        via += ";rport";
    m.add("Via", via);
    m.add("Max-Forwards", "70");
    m.add("From", d.ourAddress + ";tag=" + d.ourTag);
    m.add("To", d.engineAddress + (d.engineTag.isEmpty() ? QByteArray() : ";tag=" + d.engineTag));
    m.add("Call-ID", d.callId);
    // ACK and CANCEL repeat the number of the request they belong to, taken as the dialog's last.
    // With ourCSeq at 1 a BYE goes out as 2 and leaves 2 behind, although this method is const:
    // the count lives in the Dialog.
    const quint32 cseq = (method == "ACK" || method == "CANCEL") ? d.ourCSeq : ++d.ourCSeq;
    m.add("CSeq", QByteArray::number(cseq) + ' ' + method);
    if (method == "INVITE" || method == "UPDATE" || method == "SUBSCRIBE" || method == "REFER" || method == "NOTIFY")
        m.add("Contact", d.ourContact);
    return m;
}

// The ACK of a 2xx is a transaction of its own, hence the new branch, but it keeps the INVITE's
// CSeq number. Its To is copied from the 2xx, so when a second fork answers, its ACK names that
// fork's tag while the dialog stays with the first one.
void SoakContext::ackTwoHundred(Dialog &d, const SoakPeer::Received &ok, const SoakMessage &invite)
{
    if (d.engineTag.isEmpty())
        d.engineTag = ok.m.toTag();
    const QByteArray contact = SoakMessage::addressUri(ok.m.header("Contact"));
    if (!contact.isEmpty())
        d.engineTarget = contact;
    SoakMessage ack;
    const QByteArray target = d.engineTarget.isEmpty() ? invite.requestUri() : d.engineTarget;
    ack.startLine = "ACK " + target + " SIP/2.0";
    ack.add("Via", "SIP/2.0/UDP " + peer.host(d.socket) + ':' + QByteArray::number(peer.port(d.socket)) + ";branch=" + g.branch(r));
    ack.add("Max-Forwards", "70");
    ack.add("From", invite.header("From"));
    ack.add("To", ok.m.header("To"));
    ack.add("Call-ID", d.callId);
    ack.add("CSeq", QByteArray::number(invite.cseq()) + " ACK");
    // An INVITE without an offer gets one in the 2xx: the ACK answers it.
    if (invite.body.isEmpty() && !ok.m.body.isEmpty()) {
        const QByteArray offer = ok.m.body;
        d.engineOffer = offer;
        // sdpVersion rises before the answer is made, so a dialog at 1 sends its answer as 2 and
        // the next description must go higher still.
        setBody(ack, {"application/sdp", bodies.sdpAnswer(r, offer, SoakBodies::answerTo(SoakBodies::directionOf(offer)), ++d.sdpVersion)});
    } else if (!ok.m.body.isEmpty()) {
        d.engineOffer = ok.m.body;
    }
    d.confirmed = true;
    peer.acknowledge(d.socket, ok.m, g.render(r, ack));
}
