/*
 * Sends the engine requests that belong to no call, and plays the registrar for the engine's own
 * REGISTERs. outOfDialog() builds the common base message; the public methods add what a method or
 * shape needs, send it, and wait for an answer matched to that message. Choices are drawn from the
 * one random stream in c.r, so adding, removing or reordering a draw changes what later draws of
 * the same case give. Missing answers are gathered in c.unanswered, and c.step() records what was
 * done, which SoakRun prints with a fault.
 */
#include "SoakRequests.h"

#include <QRegularExpression>

namespace {
// One of these sixteen is drawn with equal chance. FOO-BAR and PING stand beside the standard
// names so that methods the engine may not know are tried as well.
const QList<QByteArray> kMethods{"OPTIONS", "INFO",  "MESSAGE", "SUBSCRIBE", "NOTIFY", "PUBLISH", "REGISTER",
                                 "UPDATE",  "PRACK", "BYE",     "CANCEL",    "ACK",    "REFER",   "INVITE",
                                 "FOO-BAR", "PING"};
} // namespace

// Builds a request with no dialog behind it, addressed to the engine and carrying the port of the
// socket it will leave from. The caller must send it from that same socket, or its headers would
// name a port nobody sent from. The result is complete enough to send as it is; callers replace or
// add headers afterwards.
SoakMessage SoakRequests::outOfDialog(const QByteArray &method, SoakPeer::Socket from)
{
    SoakMessage m = c.g.request(c.r, method, c.g.engineUri(c.r), c.peer.port(from));
    if (from == SoakPeer::Stranger)
        m.setHeader("Via", "SIP/2.0/UDP 127.0.0.2:" + QByteArray::number(c.peer.port(from)) + ";branch=" + c.g.branch(c.r) + ";rport");
    if (c.r.chance(50))
        m.add("Contact", c.g.contact(c.r, c.peer.port(from)));
    c.g.inventoryReplace(c.r, m, QStringLiteral("request"), c.varsFor(m, from));
    c.decorate(m, 6);
    return m;
}

// Draws a method, then a sender, then the headers and body which that method needs, and sends the
// result. Methods without a branch of their own below, such as BYE and CANCEL, go out with only
// what outOfDialog() gave them.
void SoakRequests::outsideDialog()
{
    QByteArray method = c.r.pick(kMethods);
    // When the Message shape is left out of the run, a drawn MESSAGE turns into OPTIONS, so the
    // case still sends something and the draws after it stay in step.
    if (method == "MESSAGE" && !c.g.allowed(SoakGenerator::Message))
        method = "OPTIONS";
    // A SUBSCRIBE needs a longer exchange than one request and one answer, so it is handed over
    // whole before a message is built here.
    if (method == "SUBSCRIBE") {
        subscribe();
        return;
    }
    // The second chance is only drawn when the first fails: 85 in 100 come from the registrar, and
    // the other 15 are split evenly, about 7.5 each, between the far socket and the stranger.
    const SoakPeer::Socket from = c.r.chance(85) ? SoakPeer::Registrar : c.r.chance(50) ? SoakPeer::Far : SoakPeer::Stranger;
    SoakMessage m = outOfDialog(method, from);
    // What each method carries.
    if (method == "NOTIFY") {
        m.add("Event", c.r.pick({"message-summary", "refer", "dialog", "check-sync", "x-unknown", "presence"}));
        m.add("Subscription-State", c.r.pick({"active;expires=3600", "terminated;reason=timeout", "active"}));
        // Four in ten NOTIFYs carry a body that need not fit the Event header above, as the two
        // are drawn independently.
        SoakContext::setBody(m, c.r.chance(60) ? c.bodies.messageSummary(c.r) : c.bodies.anyBody(c.r));
    } else if (method == "PUBLISH") {
        m.add("Event", c.r.pick({"presence", "dialog", "x-unknown"}));
        m.add("Expires", QByteArray::number(c.r.range(0, 3600)));
        if (c.r.chance(30))
            m.add("SIP-If-Match", c.r.token(10));
        SoakContext::setBody(m, c.bodies.presence(c.r));
    } else if (method == "REFER") {
        m.add("Refer-To", "<sip:3003@127.0.0.1:" + QByteArray::number(c.g.addresses().registrarPort) + ">");
        m.add("Contact", c.g.contact(c.r, c.peer.port(from)));
    } else if (method == "REGISTER") {
        m.add("Expires", QByteArray::number(c.r.range(0, 3600)));
        m.add("Contact", c.g.contact(c.r, c.peer.port(from)));
    } else if (method == "PRACK") {
        // No reliable provisional answer was ever sent for this request to acknowledge, so the
        // numbers are fixed and refer to nothing.
        m.add("RAck", "1 1 INVITE");
    } else if (method == "INVITE") {
        // An INVITE that names a dialog the engine does not have (a To tag): 481.
        m.setHeader("To", m.header("To") + ";tag=" + c.r.token(6));
        m.add("Contact", c.g.contact(c.r, c.peer.port(from)));
        SoakContext::setBody(m, c.bodies.withSdp(c.r, c.bodies.sdpOffer(c.r, SoakBodies::Direction::SendRecv, 1)));
    } else if (method == "INFO" || method == "OPTIONS" || method == "MESSAGE" || method == "UPDATE" || method == "FOO-BAR"
               || method == "PING") {
        if (method == "MESSAGE")
            SoakContext::setBody(m, c.bodies.text(c.r));
        else if (c.r.chance(50))
            SoakContext::setBody(m, c.bodies.anyBody(c.r));
        if (method == "OPTIONS" && c.r.chance(40))
            m.add("Accept", c.r.pick({"application/sdp", "*/*", "application/sdp, multipart/mixed"}));
    }
    c.step(QStringLiteral("%1 outside a call from socket %2").arg(QString::fromLatin1(method)).arg(int(from)));
    // Now and then one header in a shape of the header x shape matrix.
    if (c.g.allowed(SoakGenerator::HeaderShapes) && c.r.chance(15)) {
        // Each cell is one pairing of a header with a shape. It is applied last, after the
        // method's own headers are in place, and noted as a step so that a fault names the exact
        // cell.
        const int cell = c.r.below(SoakGenerator::headerShapeCount());
        c.g.applyHeaderShape(m, cell);
        c.step(QStringLiteral("header shape %1").arg(QString::fromLatin1(SoakGenerator::headerShapeName(cell))));
    }
    c.send(from, m);
    // The resend takes the bytes last sent instead of sending m again, because a retransmission
    // must be identical to the first datagram, branch included.
    if (c.r.chance(12)) {
        c.step(QStringLiteral("the same again (a retransmission)"));
        c.peer.send(from, c.peer.lastSent());
    }
    // SIP gives no response to an ACK, so waiting would only cost five seconds and count a false
    // miss.
    if (method == "ACK")
        return;
    // A missing answer is only counted by method name for the summary; by itself it makes no
    // fault.
    if (!c.waitAnswer(m, 5000))
        c.unanswered << QString::fromLatin1(method);
}

// Plays one subscription from start to end: SUBSCRIBE, the engine's NOTIFYs, then a refresh with
// Expires 0 and the NOTIFYs that follow it. It is called both for a case of its own and from the
// other methods here, and it returns early when there is no answer or the engine refuses.
void SoakRequests::subscribe()
{
    SoakMessage m = outOfDialog("SUBSCRIBE", SoakPeer::Registrar);
    m.add("Event", c.r.pick({"presence", "message-summary", "dialog", "reg", "conference", "refer", "x-unknown;id=4", "presence.winfo"}));
    if (c.r.chance(50))
        m.add("Accept", c.r.pick({"application/pidf+xml", "application/simple-message-summary", "application/dialog-info+xml"}));
    if (c.r.chance(50))
        m.add("Supported", "eventlist");
    // RFC 6665 allows the Expires to be left out; 0 fetches the state once.
    const bool noExpires = c.g.allowed(SoakGenerator::SubscribeNoExpires) && c.r.chance(40);
    // With the shape allowed, 60 in 100 carry a number, 20 carry -1 and 20 have no Expires at all.
    // Zero stands twice in the list of six, so a third of the numbered ones ask for a single
    // fetch.
    if (!noExpires)
        m.add("Expires", QByteArray::number(c.r.pick(QList<int>{0, 0, 60, 3600, 1, 86400})));
    else if (c.r.chance(50))
        m.add("Expires", "-1");
    m.add("Contact", c.g.contact(c.r, c.peer.port(SoakPeer::Registrar)));
    c.step(QStringLiteral("SUBSCRIBE %1 expires %2").arg(QString::fromLatin1(m.header("Event")), QString::fromLatin1(m.header("Expires"))));
    c.send(SoakPeer::Registrar, m);
    const auto got = c.waitAnswer(m, 5000);
    if (!got) {
        c.unanswered << QStringLiteral("SUBSCRIBE");
        return;
    }
    // A subscription the engine took: its NOTIFYs are answered, and it is ended again.
    if (got->m.code() < 300) {
        // Takes NOTIFYs of this Call-ID until 1.5 seconds pass without one. One in five is
        // answered 481, which tells the engine that the subscriber no longer knows the
        // subscription; the un-SUBSCRIBE is sent even then.
        for (;;) {
            const auto notify = c.waitRequest("NOTIFY", m.callId(), 1500);
            if (!notify)
                break;
            c.answer(*notify, c.r.chance(80) ? 200 : 481);
        }
        // The copy keeps the Call-ID and the From tag, which tie it to the subscription. The rest
        // must change: a new branch because it is a new transaction, the To of the answer because
        // that holds the engine's tag, and a CSeq one higher, so 1 becomes 2.
        SoakMessage end = m;
        end.setHeader("Via", c.g.via(c.r, c.peer.port(SoakPeer::Registrar), c.g.branch(c.r)));
        end.setHeader("To", got->m.header("To"));
        end.setHeader("CSeq", QByteArray::number(m.cseq() + 1) + " SUBSCRIBE");
        end.setHeader("Expires", "0");
        c.step(QStringLiteral("un-SUBSCRIBE"));
        c.transact(SoakPeer::Registrar, end);
        // Ending a subscription brings a last NOTIFY, so these are answered until a second passes
        // without one; otherwise the engine would go on resending into the next case.
        while (const auto notify = c.waitRequest("NOTIFY", m.callId(), 1000))
            c.answer(*notify, 200);
    }
}

// Sends one NOTIFY that no SUBSCRIBE asked for and waits for its transaction to finish. Nine in
// ten name the message-summary event; the tenth gives another event name with the same kind of
// body.
void SoakRequests::messageWaiting()
{
    SoakMessage m = outOfDialog("NOTIFY", SoakPeer::Registrar);
    // The To is rewritten to the engine's account at its host, without a port, in place of the
    // address outOfDialog() chose.
    m.setHeader("To", "<sip:" + c.g.addresses().user + '@' + c.g.addresses().engineHost + '>');
    m.add("Event", c.r.chance(90) ? "message-summary" : "o");
    m.add("Subscription-State", c.r.pick({"active;expires=3600", "active", "terminated;reason=noresource"}));
    SoakContext::setBody(m, c.bodies.messageSummary(c.r));
    c.step(QStringLiteral("message-summary NOTIFY"));
    c.transact(SoakPeer::Registrar, m);
}

// Makes the engine register and answers for up to four rounds. While it runs, SoakRun leaves
// REGISTERs unanswered in the background, so each one must be answered here.
void SoakRequests::registration()
{
    if (!c.engine.liveCalls().isEmpty())
        return; // a network change would re-INVITE the calls as well
    c.step(QStringLiteral("the engine registers again"));
    c.ask("network");
    // Every refusal continues to the next round, which waits for a further REGISTER from the
    // engine; the loop also ends if the engine has died.
    for (int round = 0; round < 4 && c.alive(); ++round) {
        const auto reg = c.waitRequest("REGISTER", {}, 8000);
        if (!reg) {
            c.unanswered << QStringLiteral("no REGISTER after a network change");
            return;
        }
        const bool last = round == 3;
        // In the last round the plan is fixed at 99, above every refusal limit, so an engine that
        // keeps trying is accepted by the fourth answer. In the rounds before, 15 in 100 get a
        // challenge, 10 a 423, 10 another refusal and 65 a 200.
        const int plan = last ? 99 : c.r.below(100);
        const QByteArray tag = c.r.token(8);
        if (plan < 15) {
            QByteArray challenge = "Digest realm=\"" + QByteArray(c.r.pick({"keltrano.test", "127.0.0.1"})) + "\", nonce=\"" + c.r.token(24) + '"';
            if (c.r.chance(40))
                challenge += ", qop=\"auth\"";
            if (c.r.chance(30))
                challenge += ", algorithm=" + QByteArray(c.r.pick({"MD5", "SHA-256"}));
            if (c.r.chance(20))
                challenge += ", stale=true";
            if (c.r.chance(20))
                challenge += ", opaque=\"" + c.r.token(6) + '"';
            // This replaces the whole challenge, dropping any qop, algorithm or opaque added
            // above, and is made only when the BadChallenge shape is allowed.
            if (c.g.allowed(SoakGenerator::BadChallenge) && c.r.chance(30))
                challenge = c.r.pick({"Digest nonce=\"x\"", "Basic realm=\"x\"", "Bearer realm=\"x\""});
            c.step(QStringLiteral("401 %1").arg(QString::fromLatin1(challenge)));
            QList<SoakMessage::Header> extra{{"WWW-Authenticate", challenge}};
            // A second challenge for another realm makes the engine choose between two; it comes
            // after the first in the header list.
            if (c.r.chance(20))
                extra.append(SoakMessage::Header("WWW-Authenticate", "Digest realm=\"other\", nonce=\"" + c.r.token(10) + "\", algorithm=MD5"));
            c.answer(*reg, 401, tag, {}, extra);
            continue;
        }
        if (plan < 25) {
            c.step(QStringLiteral("423 Interval Too Brief"));
            // The minimum starts at 301 seconds, so a client that asked for 300 or less has to
            // raise its expiry to be accepted.
            c.answer(*reg, 423, tag, {}, {{"Min-Expires", QByteArray::number(c.r.range(301, 3600))}});
            continue;
        }
        if (plan < 35) {
            const int code = c.r.pick(QList<int>{500, 503, 504, 480, 408, 403, 404, 486, 606, 302});
            c.step(QStringLiteral("REGISTER refused with %1").arg(code));
            QList<SoakMessage::Header> extra;
            if (code == 503 || code == 500)
                extra.append(SoakMessage::Header("Retry-After", QByteArray::number(c.r.range(0, 5))));
            if (code == 302)
                extra.append(SoakMessage::Header("Contact", "<sip:127.0.0.1:" + QByteArray::number(c.g.addresses().registrarPort) + ">"));
            c.answer(*reg, code, tag, {}, extra);
            // The engine tries again on its own later; the next round asks it now.
            c.ask("network");
            continue;
        }
        // 200, with what registrars add.
        QList<SoakMessage::Header> extra;
        // The engine's binding, with the registrar's expiry in place of its own.
        const QByteArray contact = QString::fromLatin1(reg->m.header("Contact"))
                                       .remove(QRegularExpression(QStringLiteral(";expires=\\d+")))
                                       .toLatin1();
        // The old expiry is cut out first so that the binding carries just one. For example, a
        // Contact ending in ;expires=600 may come back ending in ;expires=1742.
        QByteArray contacts = contact.isEmpty() ? QByteArray() : contact + ";expires=" + QByteArray::number(c.r.range(60, 3600));
        if (c.r.chance(30))
            contacts += ", <sip:" + c.g.addresses().user + "@127.0.0.9:5099>;expires=" + QByteArray::number(c.r.range(1, 3600)) + ";+sip.instance=\"<urn:uuid:0-1-2-3-4>\"";
        if (c.r.chance(20))
            contacts += ";pub-gruu=\"sip:" + c.g.addresses().user + "@127.0.0.1;gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6\""
                        ";temp-gruu=\"sip:tgruu.7hs==jd7vnzga5w7fajsc7-ajd6fabz0f8g5@127.0.0.1;gr\"";
        if (!contacts.isEmpty())
            extra.append(SoakMessage::Header("Contact", contacts));
        if (c.r.chance(30))
            extra.append(SoakMessage::Header("Expires", QByteArray::number(c.r.range(60, 3600))));
        if (c.r.chance(20))
            extra.append(SoakMessage::Header("Service-Route", "<sip:orig@127.0.0.1:" + QByteArray::number(c.g.addresses().registrarPort) + ";lr>"));
        if (c.r.chance(20))
            extra.append(SoakMessage::Header("P-Associated-URI", "<sip:" + c.g.addresses().user + "@127.0.0.1>, <tel:+4930" + c.r.digits(6) + ">"));
        if (c.r.chance(20))
            extra.append(SoakMessage::Header("Path", "<sip:edge@127.0.0.1:" + QByteArray::number(c.g.addresses().registrarPort) + ";lr>"));
        if (c.r.chance(20))
            extra.append(SoakMessage::Header("Date", "Sat, 13 Nov 2010 23:29:00 GMT"));
        if (c.r.chance(10))
            extra.append(SoakMessage::Header("Supported", "path, outbound, gruu"));
        c.step(QStringLiteral("200 to REGISTER"));
        c.answer(*reg, 200, tag, {}, extra);
        return;
    }
}

// Sends one shape from those the run allows. Most cases of the switch change m or fill bytes and
// fall through to the common send at the end; SubscribeNoExpires and HeaderShapes do their own
// sending and return.
void SoakRequests::knownShape()
{
    // The list holds bit positions, not shape values: a picked 3 becomes 1u << 3, which is 8. The
    // loop covers bits 0 to 10, and HeaderShapes is added separately because its bit lies outside
    // that range.
    QList<int> shapes;
    for (int bit = 0; bit < 11; ++bit)
        if (c.g.allowed(SoakGenerator::Shape(1u << bit)))
            shapes.append(bit);
    if (c.g.allowed(SoakGenerator::HeaderShapes))
        shapes.append(22);
    // With all of these shapes left out there is nothing to pick from, so the case is spent on an
    // ordinary request.
    if (shapes.isEmpty()) {
        outsideDialog();
        return;
    }
    const auto shape = SoakGenerator::Shape(1u << c.r.pick(shapes));
    SoakMessage m = outOfDialog("OPTIONS", SoakPeer::Registrar);
    // Left empty, this means that m is rendered at the end in the usual varied way. A case fills
    // it when the exact bytes matter and must not be rendered again.
    QByteArray bytes;
    switch (shape) {
    case SoakGenerator::Message:
        // The method stands in both the start line and the CSeq, and the two have to agree for the
        // request to be a valid MESSAGE.
        m.startLine.replace("OPTIONS", "MESSAGE");
        m.setHeader("CSeq", "1 MESSAGE");
        SoakContext::setBody(m, c.bodies.text(c.r));
        break;
    case SoakGenerator::SubscribeNoExpires:
        subscribe();
        return;
    case SoakGenerator::MultipartBoundary:
        SoakContext::setBody(m, {"multipart/mixed", "x"});
        break;
    case SoakGenerator::UriParams:
        m.startLine = "OPTIONS sip:" + c.g.addresses().user + '@' + c.g.addresses().engineHost + c.g.uriParams(c.r, 300) + " SIP/2.0";
        break;
    case SoakGenerator::LongBodyNoLength: {
        SoakContext::setBody(m, c.bodies.manyLines(c.r));
        bytes = SoakGenerator::renderPlain(m);
        // The header is removed by its exact text, for example "Content-Length: 1200" with its
        // line end for a body of 1200 bytes. This depends on renderPlain() writing it just so;
        // with another spelling nothing would be cut.
        bytes.replace("Content-Length: " + QByteArray::number(m.body.size()) + "\r\n", "");
        break;
    }
    case SoakGenerator::LeadingCrlfHeaders:
        for (int i = 0; i < 40; ++i)
            m.add("X-H" + QByteArray::number(i), "v");
        bytes = "\r\n" + SoakGenerator::renderPlain(m);
        break;
    case SoakGenerator::TwoMessages:
        // Both requests travel in a single datagram. Only the answer to the first is waited for,
        // since m is the one passed to waitAnswer().
        bytes = SoakGenerator::renderPlain(m) + SoakGenerator::renderPlain(outOfDialog("OPTIONS", SoakPeer::Registrar));
        break;
    case SoakGenerator::HeaderShapes: {
        // Outside a call, as a new call, or as an ACK (which is never answered).
        const QByteArray method = c.r.pick({"OPTIONS", "INVITE", "ACK", "INFO", "BYE", "REFER", "NOTIFY"});
        m.startLine.replace("OPTIONS", method);
        // The number of the CSeq is kept and only its method replaced, so "7 OPTIONS" becomes "7
        // INVITE".
        m.setHeader("CSeq", m.header("CSeq").split(' ').value(0) + ' ' + method);
        if (method == "INVITE")
            SoakContext::setBody(m, c.bodies.withSdp(c.r, c.bodies.sdpOffer(c.r, SoakBodies::Direction::SendRecv, 1)));
        const int cell = c.r.below(SoakGenerator::headerShapeCount());
        c.g.applyHeaderShape(m, cell);
        // Rendered before the wait and sent as it is, so the shaped header reaches the engine
        // without further variation.
        bytes = SoakGenerator::renderPlain(m);
        c.step(QStringLiteral("header shape %1 in %2").arg(QString::fromLatin1(SoakGenerator::headerShapeName(cell)), QString::fromLatin1(method)));
        c.peer.send(SoakPeer::Registrar, bytes);
        if (method != "ACK")
            c.waitAnswer(m, 3000);
        return;
    }
    case SoakGenerator::FoldAfterStart:
        bytes = SoakGenerator::renderPlain(m);
        // The offset is just past the line end of the start line, so the folded line comes before
        // the first header, where there is no header for it to continue.
        bytes.insert(bytes.indexOf("\r\n") + 2, " x\r\n");
        break;
    default:
        // Challenges and forks come in calls; here a plain request stands for them.
        break;
    }
    if (bytes.isEmpty())
        bytes = c.g.render(c.r, m);
    c.step(QStringLiteral("known shape %1").arg(SoakGenerator::shapeNames(shape).join(u',')));
    c.peer.send(SoakPeer::Registrar, bytes);
    // The wait gives the engine time to deal with the message. Its result is not used, as some of
    // these shapes may rightly get no answer.
    c.waitAnswer(m, 3000);
}
