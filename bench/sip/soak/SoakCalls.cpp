/*
 * Plays random SIP calls against the engine, as caller in incoming() and as called party in
 * outgoing(). Either way the state of the call sits in one Dialog that is passed by reference to
 * every step; a call that comes up normally goes to inCall(), which runs a few random actions and
 * then ends it. Engine requests that arrive in between are picked up by drain() and must be
 * answered, or the engine would resend them. Once `over` is set the action loop stops and no
 * closing BYE follows. Expected messages that never come are noted in `unanswered`.
 */
#include "SoakCalls.h"

namespace {
constexpr int kAnswerMs = 5000;

} // namespace

// Raises the version before use, since a changed session description needs a higher one. The
// layout is read back from the new SDP because sdpOffer() may have appended a stream: {audio} can
// become {audio, video}, and the next offer must then list both. Without a known layout {"audio"}
// is passed, as an empty list would let sdpOffer() invent a new mix in the middle of a call.
QByteArray SoakCalls::reoffer(Dialog &d, SoakBodies::Direction direction)
{
    const QList<QByteArray> layout = d.layout.isEmpty() ? SoakBodies::layoutOf(d.engineOffer) : d.layout;
    const QByteArray sdp = c.bodies.sdpOffer(c.r, direction, ++d.sdpVersion, layout.isEmpty() ? QList<QByteArray>{"audio"} : layout);
    d.layout = SoakBodies::layoutOf(sdp);
    return sdp;
}

// The pause is spent in drain(), so requests the engine sends meanwhile are answered. The time is
// counted anew after each of them, so the talk can last longer than the drawn value.
void SoakCalls::talk(Dialog &d)
{
    const int ms = c.r.range(150, 1500);
    c.step(QStringLiteral("talking %1 ms").arg(ms));
    drain(d, ms);
}

// The ACK of a refusal belongs to the INVITE's own transaction. It therefore repeats the INVITE's
// URI, Via and CSeq number; a new branch would not be matched and the engine would go on resending
// its answer. To comes from the answer, which carries the tag the engine added. A 2xx is
// acknowledged through ackTwoHundred() instead.
void SoakCalls::ackFailure(const SoakMessage &invite, const Received &answer)
{
    SoakMessage ack;
    ack.startLine = "ACK " + invite.requestUri() + " SIP/2.0";
    ack.add("Via", invite.header("Via"));
    ack.add("Max-Forwards", "70");
    ack.add("From", invite.header("From"));
    ack.add("To", answer.m.header("To"));
    ack.add("Call-ID", invite.callId());
    ack.add("CSeq", QByteArray::number(invite.cseq()) + " ACK");
    c.send(answer.at, ack);
}

// Calls the engine and follows the call through ringing, cancel, refusal or answer. Each early
// return leaves the INVITE either acknowledged or noted as unanswered, apart from a decline that
// gets no final answer, which ends without a note.
void SoakCalls::incoming()
{
    Dialog d;
    d.weCalled = true;
    const SoakPeer::Socket inviteFrom = c.r.chance(80) ? SoakPeer::Registrar : SoakPeer::Far;
    const int contactAt = c.r.below(100);
    const SoakPeer::Socket contactSocket = contactAt < 60 ? SoakPeer::Far : contactAt < 85 ? SoakPeer::Stranger : SoakPeer::Registrar;
    const bool recordRoute = c.r.chance(40);
    // With a Record-Route the proxy stays in the path, so later requests of this call go out from
    // its socket and not from the one in the Contact.
    d.socket = recordRoute ? SoakPeer::Registrar : contactSocket;

    SoakMessage invite = c.g.request(c.r, "INVITE", c.g.engineUri(c.r), c.peer.port(inviteFrom));
    // A proxied INVITE carries the caller's own Via below the proxy's.
    if (c.r.chance(40))
        invite.headers.insert(1, {"Via", "SIP/2.0/UDP 127.0.0.5:" + QByteArray::number(c.r.range(1024, 65535)) + ";branch="
                                             + c.g.branch(c.r) + ";received=127.0.0.6;rport=" + QByteArray::number(c.r.range(1024, 65535))});
    d.callId = invite.callId();
    d.ourTag = SoakMessage::param(invite.header("From"), "tag");
    d.ourAddress = invite.header("From").left(invite.header("From").indexOf(";tag="));
    d.engineAddress = invite.header("To");
    d.ourCSeq = invite.cseq();
    QByteArray contactHost = c.peer.host(contactSocket);
    d.ourContact = "<sip:far@" + contactHost + ':' + QByteArray::number(c.peer.port(contactSocket)) + (c.r.chance(50) ? ";transport=udp" : "") + '>';
    if (c.r.chance(20))
        d.ourContact += ";+sip.instance=\"<urn:uuid:00000000-1111-4222-8333-" + c.r.digits(12) + ">\"";
    invite.add("Contact", d.ourContact);
    // The headers it writes anyway, perhaps in other forms of the inventory; the dialog is what
    // they then say.
    {
        // The replacement may rewrite the headers the Dialog was filled from. They are read again
        // afterwards, since later requests with the old tag or Call-ID would belong to no dialog
        // the engine knows.
        SoakGenerator::Vars v = c.varsFor(invite, inviteFrom);
        v.contact = SoakMessage::addressUri(d.ourContact);
        c.g.inventoryReplace(c.r, invite, QStringLiteral("invite"), v);
        d.callId = invite.callId();
        d.ourTag = SoakMessage::param(invite.header("From"), "tag");
        d.ourAddress = invite.header("From").left(invite.header("From").indexOf(";tag="));
        d.engineAddress = invite.header("To");
        d.ourContact = invite.header("Contact");
    }
    if (recordRoute) {
        QByteArray rr = c.g.recordRoute(c.r);
        if (c.r.chance(30)) // double record-routing, as a proxy between two transports does
            rr += ", " + c.g.recordRoute(c.r);
        invite.add("Record-Route", rr);
    }
    if (c.r.chance(30))
        invite.add("Supported", c.r.pick({"100rel, timer, replaces", "timer", "replaces, norefersub", "100rel"}));
    if (c.r.chance(8))
        invite.add("Require", c.r.pick({"100rel", "timer", "x-unknown-option"}));
    if (c.r.chance(15)) {
        invite.add("Session-Expires", QByteArray::number(c.r.range(90, 7200)) + (c.r.chance(50) ? ";refresher=uac" : ""));
        invite.add("Min-SE", "90");
    }
    if (c.r.chance(10))
        invite.add("Allow", "INVITE, ACK, BYE, CANCEL, OPTIONS, UPDATE, INFO, REFER, NOTIFY, PRACK");
    if (c.r.chance(10))
        invite.add("Expires", QByteArray::number(c.r.range(10, 300)));
    c.decorate(invite, 5);
    // Without an offer the engine has to make one in its answer, and our side then answers it in
    // the ACK.
    const bool offer = c.r.chance(88);
    if (offer) {
        const QByteArray sdp = c.bodies.sdpOffer(c.r, SoakBodies::Direction::SendRecv, d.sdpVersion);
        d.layout = SoakBodies::layoutOf(sdp);
        SoakContext::setBody(invite, c.g.allowed(SoakGenerator::MultipartInvite) ? c.bodies.withSdp(c.r, sdp)
                                                                                 : SoakBodies::Body{"application/sdp", sdp});
    }
    c.step(QStringLiteral("incoming call %1 (%2, contact at %3%4)")
               .arg(QString::fromLatin1(d.callId), offer ? QStringLiteral("offer") : QStringLiteral("no offer"))
               .arg(int(contactSocket))
               .arg(recordRoute ? QStringLiteral(", record-routed") : QString()));
    c.send(inviteFrom, invite);
    // Taken at once after sending, because what went out can differ from `invite`. The resend
    // below needs exactly these bytes to pass as a retransmission.
    const QByteArray sent = c.peer.lastSent();
    // The inventory may have added a Record-Route as it went out: the proxy is then in the dialog.
    if (SoakMessage::parse(sent).has("Record-Route"))
        d.socket = SoakPeer::Registrar;
    if (c.r.chance(15)) {
        c.step(QStringLiteral("the INVITE again, as a retransmission"));
        c.peer.send(inviteFrom, sent);
    }

    // Ringing (or a refusal).
    std::optional<Received> progress;
    // Codes below 180, such as 100 Trying, are passed over, and each gives the engine a fresh 5000
    // ms. The loop ends with ringing, a final answer, or nothing at all.
    for (;;) {
        progress = c.waitAnswer(invite, kAnswerMs, true);
        if (!progress || progress->m.code() >= 180)
            break;
    }
    if (!progress) {
        c.unanswered << QStringLiteral("INVITE");
        return;
    }
    if (progress->m.code() >= 300) {
        c.step(QStringLiteral("refused with %1").arg(progress->m.code()));
        ackFailure(invite, *progress);
        return;
    }
    d.engineTag = progress->m.toTag();
    // An engine that answers 2xx at once skips this block and goes straight to the ACK; its call
    // number is then fetched just before inCall().
    if (progress->m.code() < 200) {
        // The engine reports the call on its own output, which may come after the SIP answer. The
        // number is needed for the "answer" and "hangup" commands below.
        c.engine.waitForLine([](const QByteArray &l) { return l.startsWith("incoming "); }, kAnswerMs);
        d.engineCall = c.engine.lastIncoming();
        // A reliable provisional answer is acknowledged.
        if (progress->m.has("RSeq")) {
            // RAck names the answer being acknowledged: an RSeq of 1 for an INVITE with CSeq 314
            // gives "1 314 INVITE".
            SoakMessage prack = c.inDialog(d, "PRACK");
            prack.add("RAck", progress->m.header("RSeq") + ' ' + QByteArray::number(invite.cseq()) + " INVITE");
            c.transact(d.socket, prack);
        }
        // One draw steers the rest: below 10 sends an early request and then cancels as well, 10
        // to 29 cancels, 30 to 39 declines, and 40 upwards answers.
        const int plan = c.r.below(100);
        if (plan < 10) {
            c.step(QStringLiteral("an early-dialog request"));
            const QByteArray method = c.r.pick({"UPDATE", "INFO", "OPTIONS", "PRACK"});
            SoakMessage early = c.inDialog(d, method);
            if (method == "UPDATE" && c.r.chance(50))
                SoakContext::setBody(early, {"application/sdp", reoffer(d, SoakBodies::Direction::SendRecv)});
            if (method == "INFO")
                SoakContext::setBody(early, c.bodies.dtmf(c.r));
            if (method == "PRACK")
                early.add("RAck", "1 " + QByteArray::number(invite.cseq()) + " INVITE");
            c.transact(d.socket, early);
        }
        if (plan < 30) {
            // A CANCEL is matched to its INVITE by the Via branch, so URI, Via and CSeq number are
            // copied. To is the INVITE's own, without the engine's tag, unlike in ackFailure().
            SoakMessage cancel;
            cancel.startLine = "CANCEL " + invite.requestUri() + " SIP/2.0";
            cancel.add("Via", invite.header("Via"));
            cancel.add("Max-Forwards", "70");
            cancel.add("From", invite.header("From"));
            cancel.add("To", invite.header("To"));
            cancel.add("Call-ID", invite.callId());
            cancel.add("CSeq", QByteArray::number(invite.cseq()) + " CANCEL");
            if (c.r.chance(30))
                cancel.add("Reason", "SIP;cause=200;text=\"Call completed elsewhere\"");
            // For the race the engine is told to answer before the CANCEL leaves, so its 200 may
            // already be on the way.
            const bool race = c.r.chance(30);
            c.step(race ? QStringLiteral("CANCEL crossing the answer") : QStringLiteral("CANCEL"));
            if (race)
                c.ask("answer " + id(d));
            c.send(inviteFrom, cancel);
            // The INVITE gets a final answer of its own besides the one to the CANCEL. It is
            // usually 487, but a 2xx when the answer was faster, and that call must be
            // acknowledged and ended with a BYE.
            const auto final = c.waitAnswer(invite, kAnswerMs);
            c.waitAnswer(cancel, 1000);
            if (!final) {
                c.unanswered << QStringLiteral("INVITE after CANCEL");
                return;
            }
            if (final->m.code() >= 300) {
                ackFailure(invite, *final);
                return;
            }
            // The answer won: the call is up and is ended at once.
            c.ackTwoHundred(d, *final, invite);
            farBye(d);
            return;
        }
        if (plan < 40) {
            c.step(QStringLiteral("declined"));
            c.ask("hangup " + id(d));
            const auto final = c.waitAnswer(invite, kAnswerMs);
            // A 2xx can still arrive after the hangup command; the comma keeps both calls in that
            // one branch, so the call is acknowledged first and then ended.
            if (final && final->m.code() >= 300)
                ackFailure(invite, *final);
            else if (final)
                c.ackTwoHundred(d, *final, invite), farBye(d);
            return;
        }
        c.step(QStringLiteral("answered"));
        c.ask("answer " + id(d));
        const auto final = c.waitAnswer(invite, 10000);
        if (!final) {
            c.unanswered << QStringLiteral("INVITE (answered)");
            return;
        }
        if (final->m.code() >= 300) {
            ackFailure(invite, *final);
            return;
        }
        // From here on `progress` holds a 2xx, whether or not ringing came before it, and the ACK
        // below is built from that.
        progress = final;
    }
    if (c.r.chance(10)) {
        // No ACK at first: the engine resends its 2xx.
        c.step(QStringLiteral("the ACK late"));
        // The result is not used; the wait itself is the delay. With SIP's default T1 of 500 ms
        // the first resend comes after half a second, well within 1200 ms, and ends the wait.
        c.peer.waitFor([&](const Received &in) { return !in.m.isRequest() && in.m.callId() == d.callId && in.m.code() == 200; }, 1200);
    }
    c.ackTwoHundred(d, *progress, invite);
    if (d.engineCall < 0)
        d.engineCall = c.engine.lastIncoming();
    inCall(d);
}

// Lets the engine place a call and plays the called side. The INVITE is waited for without a
// Call-ID, since the engine chooses it and it is known just from that message.
void SoakCalls::outgoing()
{
    const auto &a = c.g.addresses();
    const QByteArray target = c.r.pick({"2000", "+4930123456", "*97", "2001#", "sip:2002@127.0.0.1", "0041 44 668 18 00"});
    c.step(QStringLiteral("the engine calls %1").arg(QString::fromLatin1(target)));
    c.ask("call " + target);
    auto invite = c.waitRequest("INVITE", {}, 10000);
    if (!invite) {
        c.unanswered << QStringLiteral("no INVITE from the engine");
        return;
    }
    // Waits for the engine to report the call before asking for its number.
    c.engine.waitForLine([](const QByteArray &l) { return l.startsWith("state "); }, 2000);
    Dialog d;
    // The roles are reversed against incoming(): From is the engine's address and To is ours. Our
    // tag is not filled in yet, because it depends on which fork answers. Our CSeq starts at a
    // number of its own, as each side of a dialog counts separately.
    d.weCalled = false;
    d.engineCall = c.engine.newestCall();
    d.callId = invite->m.callId();
    d.engineTag = invite->m.fromTag();
    d.engineAddress = invite->m.header("From").left(invite->m.header("From").indexOf(";tag="));
    d.ourAddress = invite->m.header("To");
    d.engineTarget = SoakMessage::addressUri(invite->m.header("Contact"));
    d.engineOffer = invite->m.body;
    d.layout = SoakBodies::layoutOf(d.engineOffer);
    d.ourCSeq = quint32(c.r.range(1, 1000));
    const int contactAt = c.r.below(100);
    const SoakPeer::Socket contactSocket = contactAt < 50 ? SoakPeer::Far : contactAt < 75 ? SoakPeer::Stranger : SoakPeer::Registrar;
    const bool recordRoute = c.r.chance(40);
    d.socket = recordRoute ? SoakPeer::Registrar : contactSocket;
    d.ourContact = "<sip:callee@" + c.peer.host(contactSocket) + ':' + QByteArray::number(c.peer.port(contactSocket)) + '>';
    QList<SoakMessage::Header> dialogHeaders{{"Contact", d.ourContact}};
    if (recordRoute)
        dialogHeaders.append({"Record-Route", c.g.recordRoute(c.r)});

    // Used for early media and for a 200 that crosses a CANCEL. The regular answer further down is
    // made anew, with a higher version.
    const QByteArray answerSdp = c.bodies.sdpAnswer(c.r, d.engineOffer, SoakBodies::answerTo(SoakBodies::directionOf(d.engineOffer)), d.sdpVersion);
    if (c.r.chance(70))
        c.answer(*invite, 100);
    // Provisional answers, perhaps from several forks (each its own To tag).
    QList<QByteArray> tags{c.r.token(8)};
    const bool forks = c.r.chance(20);
    // Each To tag stands for one phone behind the proxy and makes an early dialog of its own.
    // Without forks the list has a single entry, so first() and the random picks agree.
    if (forks)
        tags << c.r.token(9) << c.r.token(7);
    bool earlySdpSent = false;
    // Below 15 the engine hangs up, 15 to 34 is a refusal, 35 to 44 a challenge, and the rest is
    // answered. A draw of 40 sends 401 or 407 first and then goes on to the answer with the
    // engine's new INVITE.
    const int plan = c.r.below(100);
    // A challenge comes from the proxy before anyone rings (with a tag of its own).
    const bool challenge = plan >= 35 && plan < 45;
    const int provisionals = challenge ? 0 : c.r.range(0, 4);
    for (int i = 0; i < provisionals; ++i) {
        const QByteArray tag = tags.at(c.r.below(int(tags.size())));
        const int code = c.r.pick(QList<int>{180, 180, 183, 181, 182, 199});
        // A 183 carries SDP, a 180 now and then. With several forks and that shape not allowed, a
        // 183 from the second or third tag goes out with an empty body.
        SoakBodies::Body body;
        // Early media from one fork only, unless several are allowed.
        const bool sdp = (code == 183 || (code == 180 && c.r.chance(20)))
                         && (c.g.allowed(SoakGenerator::ForkEarlyMedia) || !forks || tag == tags.first());
        // 199 says that one early dialog has ended. The first fork is left out, so a call with a
        // single fork never sends it.
        if (code == 199 && tag == tags.first())
            continue;
        if (sdp) {
            body = {"application/sdp", answerSdp};
            earlySdpSent = true;
        }
        QList<SoakMessage::Header> extra = dialogHeaders;
        if (c.r.chance(15))
            extra.append(SoakMessage::Header("P-Early-Media", "sendrecv"));
        if (c.r.chance(10))
            extra.append(SoakMessage::Header("Alert-Info", "<urn:alert:service:call-waiting>"));
        c.step(QStringLiteral("%1 from fork %2%3").arg(code).arg(QString::fromLatin1(tag), sdp ? QStringLiteral(" with SDP") : QString()));
        c.answer(*invite, code, tag, body, extra);
        if (code == 183 && invite->m.header("Supported").contains("100rel") && c.r.chance(20)) {
            // (A reliable one would need RSeq and the engine's PRACK.)
        }
    }
    Q_UNUSED(earlySdpSent);

    if (plan < 15) {
        c.step(QStringLiteral("the engine hangs up while it rings"));
        c.ask("hangup " + id(d));
        const auto cancel = c.waitRequest("CANCEL", d.callId, kAnswerMs);
        if (!cancel) {
            // A call not yet offered is ended without a CANCEL.
            c.answer(*invite, 487, tags.first());
            return;
        }
        // A 200 to the INVITE that crosses the CANCEL sets the call up after all. ourTag has to be
        // set before drain(), which compares it with the To tag of the engine's BYE to see that
        // this call is over.
        if (c.r.chance(30)) {
            c.step(QStringLiteral("200 OK crossing the CANCEL"));
            c.answer(*cancel, 200);
            c.answer(*invite, 200, tags.first(), {"application/sdp", answerSdp}, dialogHeaders);
            d.ourTag = tags.first();
            drain(d, 1500);
            return;
        }
        // The CANCEL gets its own 200, and the INVITE it stopped gets 487. Both are needed, as
        // they are separate transactions.
        c.answer(*cancel, 200);
        c.answer(*invite, 487, tags.first());
        return;
    }
    if (plan < 35) {
        const int code = c.r.pick(QList<int>{300, 302, 380, 400, 403, 404, 408, 415, 420, 480, 484, 486, 487, 488, 500, 503, 504,
                                             600, 603, 604, 606, 437, 470, 699, 599, 499});
        // Headers that belong to the code: Contact for a redirect, Retry-After when busy or
        // overloaded, Unsupported with 420, Accept with 415, Warning for media. A 300 gets a
        // second Contact header that itself lists two addresses, so the engine has three to order
        // by their q values.
        QList<SoakMessage::Header> extra;
        if (code == 302 || code == 300) {
            extra.append(SoakMessage::Header("Contact", "<sip:2099@127.0.0.1:" + QByteArray::number(c.peer.port(SoakPeer::Far)) + ">;q=0.7"));
            if (code == 300)
                extra.append(SoakMessage::Header("Contact", "<tel:+" + c.r.digits(8) + ">;q=0.2, <sip:2098@127.0.0.1:" + QByteArray::number(a.registrarPort) + ">"));
        }
        if (code == 503 || code == 486 || code == 600)
            extra.append(SoakMessage::Header("Retry-After", QByteArray::number(c.r.range(0, 3600)) + (c.r.chance(30) ? " (lunch);duration=60" : "")));
        if (code == 420)
            extra.append(SoakMessage::Header("Unsupported", "x-thing"));
        if (code == 415)
            extra.append(SoakMessage::Header("Accept", "application/sdp"));
        if (code == 488 || code == 606)
            extra.append(SoakMessage::Header("Warning", "304 127.0.0.1 \"Media type not available\""));
        if (c.r.chance(30))
            extra.append(SoakMessage::Header("Reason", "Q.850;cause=" + QByteArray::number(c.r.range(1, 127))));
        c.step(QStringLiteral("refused with %1").arg(code));
        c.answer(*invite, code, tags.at(c.r.below(int(tags.size()))), {}, extra);
        if (code == 302 || code == 300) {
            // The engine may follow the Contact: that call is answered too.
            if (auto next = c.waitRequest("INVITE", {}, 3000))
                answerNewCall(*next, c.r.chance(30));
        }
        return;
    }
    if (plan < 45) {
        // The code and the header go together: 407 with Proxy-Authenticate, 401 with
        // WWW-Authenticate.
        const bool proxy = c.r.chance(50);
        c.step(proxy ? QStringLiteral("407 challenge") : QStringLiteral("401 challenge"));
        QByteArray challenge = "Digest realm=\"" + QByteArray(c.r.pick({"keltrano.test", "127.0.0.1", "PBX \\\"main\\\""})) + "\", nonce=\""
                               + c.r.token(c.r.range(8, 40)) + "\"";
        if (c.r.chance(50))
            challenge += ", algorithm=" + QByteArray(c.r.pick({"MD5", "md5", "SHA-256", "MD5-sess"}));
        if (c.r.chance(40))
            challenge += ", qop=\"" + QByteArray(c.g.allowed(SoakGenerator::QopAuthIntFirst) ? c.r.pick({"auth", "auth,auth-int", "auth-int, auth"})
                                                                                            : c.r.pick({"auth", "auth,auth-int"})) + "\"";
        if (c.r.chance(30))
            challenge += ", opaque=\"" + c.r.token(10) + "\"";
        if (c.r.chance(10))
            challenge += ", stale=TRUE";
        if (c.r.chance(10))
            challenge += ", domain=\"sip:127.0.0.1\"";
        if (c.g.allowed(SoakGenerator::BadChallenge) && c.r.chance(30))
            challenge = c.r.pick({"Digest nonce=\"x\"", "Basic realm=\"x\"", "Bearer realm=\"x\""});
        c.answer(*invite, proxy ? 407 : 401, "proxy" + c.r.token(4), {}, {{proxy ? "Proxy-Authenticate" : "WWW-Authenticate", challenge}});
        // The engine's second try keeps the Call-ID but has a new branch. Without the branch test
        // a resend of the first INVITE would be taken for it.
        auto again = c.peer.waitFor([&](const Received &in) {
            return in.m.isRequest() && in.m.method() == "INVITE" && in.m.callId() == d.callId && in.m.branch() != invite->m.branch();
        }, kAnswerMs);
        if (!again)
            return; // it gave up (an algorithm it does not take): the call failed
        // The answer must go to the new transaction, so the first INVITE is replaced here,
        // together with the offer it carried.
        invite = again;
        d.engineOffer = invite->m.body;
    }
    // The answer, from one fork, perhaps followed by a second fork's.
    const QByteArray winner = tags.at(c.r.below(int(tags.size())));
    SoakBodies::Body body{"application/sdp", c.bodies.sdpAnswer(c.r, d.engineOffer, SoakBodies::answerTo(SoakBodies::directionOf(d.engineOffer)), ++d.sdpVersion)};
    // An INVITE without SDP leaves the offer to our 200. The engine's answer then comes in the ACK
    // and is stored as engineOffer below, so that its layout can be used.
    if (d.engineOffer.isEmpty())
        body = {"application/sdp", c.bodies.sdpOffer(c.r, SoakBodies::Direction::SendRecv, d.sdpVersion)};
    c.step(QStringLiteral("answered by fork %1").arg(QString::fromLatin1(winner)));
    QList<SoakMessage::Header> extra = dialogHeaders;
    if (c.r.chance(20))
        extra.append(SoakMessage::Header("Session-Expires", QByteArray::number(c.r.range(90, 3600)) + ";refresher=uas"));
    if (c.r.chance(20))
        extra.append(SoakMessage::Header("Allow", "INVITE, ACK, BYE, CANCEL, UPDATE, REFER, NOTIFY"));
    c.answer(*invite, 200, winner, body, extra);
    d.ourTag = winner;
    SoakMessage inviteMessage = invite->m;
    // The dialog counts as confirmed once the ACK is in; without it the call is noted and given
    // up.
    auto ack = c.waitRequest("ACK", d.callId, kAnswerMs);
    if (!ack) {
        c.unanswered << QStringLiteral("ACK of our 200");
        return;
    }
    if (d.engineOffer.isEmpty())
        d.engineOffer = ack->m.body;
    d.confirmed = true;
    if (forks && c.r.chance(40)) {
        // Picks a tag other than the winner's: the last when the first one won, the first
        // otherwise. With tags {A, B, C}, a win by A gives C, and a win by B or C gives A.
        const QByteArray second = tags.first() == winner ? tags.last() : tags.first();
        c.step(QStringLiteral("a second fork answers too"));
        SoakMessage late = c.g.response(inviteMessage, 200, second);
        for (const SoakMessage::Header &h : dialogHeaders)
            late.add(h.first, h.second);
        // The late 200 goes out over the same INVITE with its own tag. The BYE for it reaches
        // drain(), which answers it but leaves `over` alone, so the winner's call goes on.
        SoakContext::setBody(late, body);
        c.peer.send(invite->at, c.g.render(c.r, late));
        // The engine ACKs it and ends that dialog with a BYE.
        drain(d, 1500);
    }
    Q_UNUSED(a);
    inCall(d);
}

// Runs some random actions on a call that is up and then ends it. An action can meet a BYE from
// the engine, so `over` is checked before each one and again before the closing hangup, which must
// not be sent on a finished call.
void SoakCalls::inCall(Dialog &d)
{
    if (c.r.chance(60))
        talk(d);
    const int actions = c.r.range(0, 5);
    for (int i = 0; i < actions && !d.over && c.alive(); ++i) {
        // The limits add up, so a share is the distance to the one before: 0 to 13 is a plain
        // re-INVITE, 14 to 19 one that crosses a hold, and 88 upwards DTMF. A 75 asks the engine
        // to resume even when nothing is held; engineHold() then waits and returns.
        const int pick = c.r.below(100);
        if (pick < 14) farReInvite(d);
        else if (pick < 20) farReInvite(d, true);
        else if (pick < 26) farUpdate(d);
        else if (pick < 34) farInfo(d);
        else if (pick < 38) farOptions(d);
        else if (pick < 42) farNotify(d);
        else if (pick < 48) farRefer(d);
        else if (pick < 52) farMessage(d);
        else if (pick < 58) farStray(d);
        else if (pick < 72) {
            engineHold(d, true);
            // A hold is mostly followed by a resume, so that the held call does not stay silent
            // for the remaining actions.
            if (c.r.chance(60) && !d.over) {
                talk(d);
                engineHold(d, false);
            }
        }
        else if (pick < 80) engineHold(d, false);
        else if (pick < 88) engineTransfer(d);
        else {
            c.step(QStringLiteral("DTMF from the engine"));
            c.ask("dtmf " + id(d) + ' ' + c.r.pick({"1", "123#", "*0", "9"}));
        }
    }
    if (d.over || !c.alive())
        return;
    // The far end and the engine each hang up for 45 of 100 draws; in the last ten both do it at
    // once.
    const int end = c.r.below(100);
    if (end < 45)
        farBye(d);
    else if (end < 90)
        engineHangup(d);
    else
        engineHangup(d, true);
}

// Sends a new INVITE inside the call and completes it with the ACK its answer needs. With `glare`
// the engine is busy with a hold of its own at that moment, so a refusal such as 491 is a normal
// outcome and not noted.
void SoakCalls::farReInvite(Dialog &d, bool glare)
{
    SoakMessage m = c.inDialog(d, "INVITE");
    const bool offer = c.r.chance(85);
    // The numbers 0 to 3 stand for the enumerators of Direction in their declared order, so a
    // fifth one would need a larger bound here and in farUpdate().
    const auto direction = SoakBodies::Direction(c.r.below(4));
    if (offer) {
        const QByteArray sdp = reoffer(d, direction);
        SoakContext::setBody(m, c.g.allowed(SoakGenerator::MultipartInvite) ? c.bodies.withSdp(c.r, sdp)
                                                                            : SoakBodies::Body{"application/sdp", sdp});
    }
    if (c.r.chance(20))
        c.decorate(m, 3);
    c.step(QStringLiteral("re-INVITE from the far end (%1%2)")
               .arg(offer ? QStringLiteral("offer %1").arg(int(direction)) : QStringLiteral("no offer"),
                    glare ? QStringLiteral(", crossing the engine's hold") : QString()));
    // Asked for before our INVITE leaves, so that the two requests can meet on the way.
    if (glare)
        c.ask("hold " + id(d));
    c.send(d.socket, m);
    // The same bytes again, as a retransmission, which the engine must not treat as a second
    // re-INVITE.
    if (c.r.chance(10))
        c.peer.send(d.socket, c.peer.lastSent());
    const auto got = c.waitAnswer(m, 8000);
    if (!got) {
        c.unanswered << QStringLiteral("re-INVITE");
    } else if (got->m.code() < 300) {
        c.ackTwoHundred(d, *got, m);
    } else {
        ackFailure(m, *got);
    }
    // After glare the engine's own request, or its repeat, still has to be answered, hence the
    // longer wait.
    drain(d, glare ? 2500 : 300);
}

// Changes the session like farReInvite(), but an UPDATE is finished by its answer and takes no
// ACK, so transact() covers the whole exchange.
void SoakCalls::farUpdate(Dialog &d)
{
    SoakMessage m = c.inDialog(d, "UPDATE");
    const bool offer = c.r.chance(70);
    if (offer)
        SoakContext::setBody(m, {"application/sdp", reoffer(d, SoakBodies::Direction(c.r.below(4)))});
    if (c.r.chance(20))
        m.add("Session-Expires", "1800;refresher=uac");
    c.step(QStringLiteral("UPDATE from the far end (%1)").arg(offer ? QStringLiteral("offer") : QStringLiteral("no offer")));
    c.transact(d.socket, m);
}

void SoakCalls::farInfo(Dialog &d)
{
    SoakMessage m = c.inDialog(d, "INFO");
    // anyBody() can return an empty Body, so an INFO without content is among the cases.
    const SoakBodies::Body body = c.r.chance(70) ? c.bodies.dtmf(c.r) : c.bodies.anyBody(c.r);
    SoakContext::setBody(m, body);
    if (c.r.chance(30))
        m.add("Info-Package", c.r.pick({"dtmf", "x-soak", "g.3gpp.current-location-discovery"}));
    c.step(QStringLiteral("INFO %1").arg(QString::fromLatin1(body.type)));
    c.transact(d.socket, m);
}

void SoakCalls::farOptions(Dialog &d)
{
    SoakMessage m = c.inDialog(d, "OPTIONS");
    m.add("Accept", "application/sdp");
    c.step(QStringLiteral("OPTIONS in the call"));
    c.transact(d.socket, m);
}

void SoakCalls::farNotify(Dialog &d)
{
    SoakMessage m = c.inDialog(d, "NOTIFY");
    QByteArray event = c.r.pick({"refer", "talk", "hold", "dialog", "message-summary", "x-event;id=7", "refer;id=99"});
    // A NOTIFY for "refer" is swapped for "talk" unless that shape is allowed. The later test sees
    // the new value and so adds no body.
    if (event.startsWith("refer") && !c.g.allowed(SoakGenerator::NotifyNoSubscription))
        event = "talk";
    m.add("Event", event);
    m.add("Subscription-State", c.r.pick({"active;expires=60", "terminated;reason=noresource", "pending", "terminated"}));
    // The body has to match the event: a status fragment for "refer", with or without an id, and a
    // message summary for its own event. The other events are sent without one.
    if (event.startsWith("refer"))
        SoakContext::setBody(m, c.bodies.sipfrag(c.r, c.r.pick(QList<int>{100, 180, 200, 486, 503})));
    else if (event == "message-summary")
        SoakContext::setBody(m, c.bodies.messageSummary(c.r));
    c.step(QStringLiteral("NOTIFY (%1) with no subscription").arg(QString::fromLatin1(event)));
    c.transact(d.socket, m);
}

void SoakCalls::farRefer(Dialog &d)
{
    SoakMessage m = c.inDialog(d, "REFER");
    // The URI is put together in its fixed order: parameters such as ;user=phone first, then the
    // headers after "?". Within a header "@", ";" and "=" are escaped as %40, %3B and %3D, because
    // they would otherwise be read as parts of the URI.
    QByteArray referTo = "<sip:3001@127.0.0.1:" + QByteArray::number(c.g.addresses().registrarPort);
    if (c.r.chance(30))
        referTo += ";user=phone";
    if (c.r.chance(20))
        referTo += "?Replaces=" + c.r.token(10) + "%40127.0.0.1%3Bto-tag%3D" + c.r.token(5) + "%3Bfrom-tag%3D" + c.r.token(5);
    referTo += '>';
    if (c.r.chance(20))
        referTo += ";method=INVITE";
    m.add("Refer-To", referTo);
    if (c.r.chance(50))
        m.add("Referred-By", d.ourAddress);
    if (c.r.chance(15))
        m.add("Refer-Sub", "false");
    c.step(QStringLiteral("REFER from the far end to %1").arg(QString::fromLatin1(referTo)));
    const int code = c.transact(d.socket, m);
    if (code < 200 || code >= 300)
        return;
    // The engine calls the target and reports on it; the far end may then be hung up.
    std::optional<Received> next;
    // Handles up to 12 requests and stops at the first 1500 ms without one, so the waits add up to
    // 18 seconds at most. The limit keeps an engine that never falls silent from holding the run
    // here.
    for (int i = 0; i < 12 && c.alive(); ++i) {
        next = c.peer.waitFor([&](const Received &in) { return in.m.isRequest(); }, 1500);
        if (!next)
            break;
        // A different Call-ID marks the call to the transfer target; a BYE with our own ends the
        // first call. An ACK takes no answer in SIP. What remains gets 200, except that a NOTIFY
        // is now and then told 481, as if the subscription were gone.
        if (next->m.method() == "INVITE" && next->m.callId() != d.callId) {
            answerNewCall(*next, c.r.chance(50));
        } else if (next->m.method() == "BYE" && next->m.callId() == d.callId) {
            c.answer(*next, 200);
            d.over = true;
        } else if (next->m.method() == "ACK") {
            continue;
        } else {
            c.answer(*next, next->m.method() == "NOTIFY" ? c.r.pick(QList<int>{200, 200, 200, 481}) : 200);
        }
    }
}

void SoakCalls::farMessage(Dialog &d)
{
    // Where MESSAGE is not allowed an INFO takes its place, so the action is not lost.
    if (!c.g.allowed(SoakGenerator::Message)) {
        farInfo(d);
        return;
    }
    SoakMessage m = c.inDialog(d, "MESSAGE");
    SoakContext::setBody(m, c.bodies.text(c.r));
    c.step(QStringLiteral("MESSAGE in the call"));
    c.transact(d.socket, m);
}

// Sends a request that fits nothing the engine has open. The call itself should survive it, so
// `over` is left alone.
void SoakCalls::farStray(Dialog &d)
{
    const int kind = c.r.below(4);
    if (kind == 0) {
        SoakMessage m = c.inDialog(d, "ACK");
        c.step(QStringLiteral("an ACK of no INVITE"));
        // Sent without waiting, since an ACK gets no answer.
        c.send(d.socket, m);
        return;
    }
    if (kind == 1) {
        SoakMessage m = c.inDialog(d, "PRACK");
        m.add("RAck", "7 " + QByteArray::number(d.ourCSeq) + " INVITE");
        c.step(QStringLiteral("a PRACK of nothing"));
        c.transact(d.socket, m);
        return;
    }
    if (kind == 2) {
        SoakMessage m = c.inDialog(d, "CANCEL");
        c.step(QStringLiteral("a CANCEL of no pending request"));
        c.transact(d.socket, m);
        return;
    }
    SoakMessage m = c.inDialog(d, "INFO");
    // Goes back two numbers, 10 to 8, so the engine sees one lower than it already had. At 2 or
    // less it stays at 1, which keeps the subtraction from reaching zero or wrapping round.
    m.setHeader("CSeq", QByteArray::number(d.ourCSeq > 2 ? d.ourCSeq - 2 : 1) + " INFO");
    c.step(QStringLiteral("a request with an old CSeq"));
    c.transact(d.socket, m);
}

// The sender of a BYE may regard the dialog as ended once it is out, so `over` is set even when no
// answer comes; the silence is just noted.
void SoakCalls::farBye(Dialog &d)
{
    SoakMessage m = c.inDialog(d, "BYE");
    if (c.r.chance(30))
        m.add("Reason", "Q.850;cause=16;text=\"Normal call clearing\"");
    c.step(QStringLiteral("BYE from the far end"));
    c.send(d.socket, m);
    if (c.r.chance(15))
        c.peer.send(d.socket, c.peer.lastSent());
    if (!c.waitAnswer(m, kAnswerMs))
        c.unanswered << QStringLiteral("BYE");
    d.over = true;
}

void SoakCalls::engineHold(Dialog &d, bool hold)
{
    c.step(hold ? QStringLiteral("the engine holds") : QStringLiteral("the engine resumes"));
    c.ask((hold ? "hold " : "resume ") + id(d));
    // The engine may change the session with either a re-INVITE or an UPDATE, so both count as its
    // hold or resume.
    const auto request = c.peer.waitFor([&](const Received &in) {
        return in.m.isRequest() && in.m.callId() == d.callId && (in.m.method() == "INVITE" || in.m.method() == "UPDATE");
    }, 3000);
    if (!request)
        return; // not in a state to (already held, or not yet resumed)
    answerEngineOffer(d, *request);
}

// The engine makes an INVITE refused 491 once more (RFC 3261 14.1): within 2 s in a call it
// answered, 2.1 to 4 s in one it placed.
int SoakCalls::retryAfterGlareMs(const Dialog &d)
{
    // `weCalled` means the engine answered, so its retry comes within 2 s and 2500 ms covers it;
    // otherwise 4500 ms covers up to 4 s. A shorter wait could leave the repeated INVITE without
    // an answer.
    return d.weCalled ? 2500 : 4500;
}

// Reacts to a re-INVITE or UPDATE from the engine with glare, a refusal or an answer. It calls
// drain() to catch the engine's next try, and drain() calls it again for that, so the two can nest
// for as long as the draws keep refusing.
void SoakCalls::answerEngineOffer(Dialog &d, const Received &request)
{
    const int plan = c.r.below(100);
    const bool invite = request.m.method() == "INVITE";
    const QByteArray offer = request.m.body;
    // A request without SDP leaves the last known offer in place, as reoffer() may need it for the
    // layout.
    if (!offer.isEmpty())
        d.engineOffer = offer;
    // Glare needs two INVITEs, so an UPDATE with a draw of 5 is not caught here and is refused in
    // the next block.
    if (plan < 12 && invite) {
        c.step(QStringLiteral("glare: our re-INVITE crosses the engine's"));
        SoakMessage ours = c.inDialog(d, "INVITE");
        SoakContext::setBody(ours, {"application/sdp", reoffer(d, SoakBodies::Direction::SendRecv)});
        // Ours has to leave before the 491 does; the engine then receives it while its own INVITE
        // is still pending.
        c.send(d.socket, ours);
        c.answer(request, 491);
        if (const auto got = c.waitAnswer(ours, kAnswerMs)) {
            if (got->m.code() < 300)
                c.ackTwoHundred(d, *got, ours);
            else
                ackFailure(ours, *got);
        }
        drain(d, retryAfterGlareMs(d));
        return;
    }
    if (plan < 25) {
        const int code = c.r.pick(QList<int>{491, 488, 500, 503, 403, 480, 606});
        c.step(QStringLiteral("the engine's %1 refused with %2").arg(QString::fromLatin1(request.m.method())).arg(code));
        c.answer(request, code, {}, {}, code == 500 || code == 503 ? QList<SoakMessage::Header>{{"Retry-After", "1"}} : QList<SoakMessage::Header>{});
        // An UPDATE is given a short wait. For an INVITE the 491 invites a retry and needs the
        // full retry time; other codes get 1500 ms.
        drain(d, !invite ? 300 : code == 491 ? retryAfterGlareMs(d) : 1500);
        return;
    }
    // Three cases: an offer is answered with the opposite direction, an INVITE without one gets
    // our offer in the 200, and an UPDATE without one is answered with an empty body.
    SoakBodies::Body body;
    if (!offer.isEmpty())
        body = {"application/sdp", c.bodies.sdpAnswer(c.r, offer, SoakBodies::answerTo(SoakBodies::directionOf(offer)), ++d.sdpVersion)};
    else if (invite)
        body = {"application/sdp", reoffer(d, SoakBodies::Direction::SendRecv)};
    c.answer(request, 200, {}, body, {{"Contact", d.ourContact}});
    // An INVITE alone is followed by an ACK; waiting for one after an UPDATE would always end in a
    // note.
    if (invite && !c.waitRequest("ACK", d.callId, kAnswerMs))
        c.unanswered << QStringLiteral("ACK of our 200 to a re-INVITE");
}

// Takes the engine's REFER and plays the party that carries out the transfer: it accepts or
// refuses, then reports progress in NOTIFY requests. If the engine sends no REFER within 3000 ms,
// nothing more happens.
void SoakCalls::engineTransfer(Dialog &d)
{
    const QByteArray target = c.r.pick({"3000", "+4930999", "sip:3002@127.0.0.1"});
    c.step(QStringLiteral("the engine transfers to %1").arg(QString::fromLatin1(target)));
    c.ask("transfer " + id(d) + ' ' + target);
    const auto refer = c.waitRequest("REFER", d.callId, 3000);
    if (!refer)
        return;
    const int code = c.r.pick(QList<int>{202, 202, 202, 200, 403, 405, 480, 603});
    c.answer(*refer, code, {}, {}, {{"Contact", d.ourContact}});
    if (code >= 300)
        return;
    // The id is the CSeq number of the REFER, so with CSeq 3 the event is "refer;id=3". It tells
    // the engine which transfer the report is about.
    const QByteArray event = c.r.chance(30) ? "refer;id=" + QByteArray::number(refer->m.cseq()) : QByteArray("refer");
    // Either a full course of 100 and then 200, or one report alone. A lone 180 leaves the
    // transfer without a final result.
    const QList<int> frags = c.r.chance(50) ? QList<int>{100, 200} : QList<int>{c.r.pick(QList<int>{100, 180, 183, 200, 486, 503, 603})};
    for (int i = 0; i < frags.size() && !d.over; ++i) {
        SoakMessage notify = c.inDialog(d, "NOTIFY");
        notify.add("Event", c.r.chance(10) ? "o" + event.mid(5) : event);
        const bool last = i + 1 == frags.size();
        // The subscription ends with the last report if that is a final code: for {100, 200} the
        // first is active or pending and the second terminated. A last report below 200 leaves it
        // open.
        notify.add("Subscription-State", last && frags[i] >= 200 ? c.r.pick({"terminated;reason=noresource", "terminated"})
                                                                 : c.r.pick({"active;expires=60", "active", "pending;expires=30"}));
        SoakContext::setBody(notify, c.bodies.sipfrag(c.r, frags[i]));
        c.step(QStringLiteral("NOTIFY sipfrag %1").arg(frags[i]));
        c.transact(d.socket, notify);
    }
    // After a good report the engine may hang up the first call; its BYE is answered here.
    drain(d, 1500);
}

void SoakCalls::engineHangup(Dialog &d, bool crossing)
{
    c.step(crossing ? QStringLiteral("BYEs cross") : QStringLiteral("the engine hangs up"));
    c.ask("hangup " + id(d));
    if (crossing) {
        SoakMessage bye = c.inDialog(d, "BYE");
        // Our BYE goes out without waiting for its answer, so the engine has to handle it while
        // its own is under way.
        c.send(d.socket, bye);
    }
    const auto bye = c.waitRequest("BYE", d.callId, kAnswerMs);
    if (bye) {
        // Even an error to the BYE does not keep the call alive. `over` is set in each case, also
        // when no BYE came.
        const int code = c.r.pick(QList<int>{200, 200, 200, 200, 481, 500, 408});
        c.answer(*bye, code);
    }
    d.over = true;
}

// Answers a call the engine starts by itself after a transfer or redirect. The Dialog is a
// separate one, so the call that led here keeps its tags and state.
void SoakCalls::answerNewCall(const Received &invite, bool connect)
{
    const QByteArray tag = c.r.token(8);
    c.step(QStringLiteral("the engine's new call %1 %2").arg(QString::fromLatin1(invite.m.callId()), connect ? QStringLiteral("answered") : QStringLiteral("busy")));
    c.answer(invite, 180, tag);
    if (!connect) {
        // The ACK for the 486 is not waited for here; farRefer() passes over an ACK it meets
        // afterwards.
        c.answer(invite, 486, tag);
        return;
    }
    Dialog n;
    n.weCalled = false;
    n.callId = invite.m.callId();
    n.engineTag = invite.m.fromTag();
    n.ourTag = tag;
    n.engineAddress = invite.m.header("From").left(invite.m.header("From").indexOf(";tag="));
    n.ourAddress = invite.m.header("To");
    n.engineTarget = SoakMessage::addressUri(invite.m.header("Contact"));
    n.socket = invite.at;
    n.ourContact = "<sip:target@127.0.0.1:" + QByteArray::number(c.peer.port(invite.at)) + '>';
    const QByteArray offer = invite.m.body;
    c.answer(invite, 200, tag, {"application/sdp", offer.isEmpty() ? c.bodies.sdpOffer(c.r, SoakBodies::Direction::SendRecv, 1)
                                                                 : c.bodies.sdpAnswer(c.r, offer, SoakBodies::Direction::SendRecv, 1)},
             {{"Contact", n.ourContact}});
    // The called side must not send a BYE before the ACK has come or its time has run out, so this
    // wait stands before farBye().
    c.waitRequest("ACK", n.callId, kAnswerMs);
    farBye(n);
}

// Answers the engine's requests in this call until none has come for `ms`. That is the wait for
// the next request and not a total: with 500, requests after 200 and 600 ms keep it going to about
// 1100 ms. It does not stop at a BYE, so a resent one is answered too.
void SoakCalls::drain(Dialog &d, int ms)
{
    for (;;) {
        const auto in = c.peer.waitFor([&](const Received &r) { return r.m.callId() == d.callId && r.m.isRequest(); }, ms);
        if (!in)
            return;
        const QByteArray method = in->m.method();
        if (method == "ACK")
            continue;
        // The engine's requests name our side by its To tag: another tag is another fork's dialog.
        const bool ours = in->m.toTag() == d.ourTag;
        if (method == "BYE") {
            c.answer(*in, 200);
            // Another fork's BYE is answered but does not end this call, and a call that is
            // already over stays so.
            d.over = d.over || ours;
            continue;
        }
        if (!ours) {
            // 481 tells the engine that no such dialog exists here; a 200 would confirm a session
            // for a fork that is not being played.
            c.answer(*in, 481);
            continue;
        }
        if (method == "INVITE" || method == "UPDATE") {
            answerEngineOffer(d, *in);
            continue;
        }
        c.answer(*in, 200);
    }
}
