#pragma once

#include "SoakContext.h"

// Calls, both ways, with what happens in them: the soak as a caller (through the proxy or
// straight) whose INVITE the engine rings for, and as the proxy and far end of a call the engine
// places; early dialogs, forks, CANCEL races, retransmissions, holds (either side), re-INVITE
// glare, UPDATE, INFO, REFER with its NOTIFYs, BYEs that cross.
class SoakCalls
{
public:
    explicit SoakCalls(SoakContext &context) : c(context) {}
    void incoming();
    void outgoing();

private:
    using Dialog = SoakContext::Dialog;
    using Received = SoakPeer::Received;

    // Some of the in-call actions below, then the end of the call.
    void inCall(Dialog &d);
    void farReInvite(Dialog &d, bool glare = false);
    void farUpdate(Dialog &d);
    void farInfo(Dialog &d);
    void farOptions(Dialog &d);
    void farNotify(Dialog &d);
    void farRefer(Dialog &d);
    void farMessage(Dialog &d);
    void farStray(Dialog &d);
    void farBye(Dialog &d);
    void engineHold(Dialog &d, bool hold);
    void engineTransfer(Dialog &d);
    void engineHangup(Dialog &d, bool crossing = false);
    // The engine's re-INVITE or UPDATE in the dialog: answered (or crossed by our own).
    void answerEngineOffer(Dialog &d, const Received &request);
    // How long the engine may take to make a re-INVITE refused 491 again.
    static int retryAfterGlareMs(const Dialog &d);
    // An INVITE the engine sends elsewhere (a transfer target, a redirect's Contact): answered,
    // and its call ended again.
    void answerNewCall(const Received &invite, bool connect);
    // The ACK of a non-2xx answer to our INVITE (same branch).
    void ackFailure(const SoakMessage &invite, const Received &answer);
    // Whatever the engine sends in the dialog meanwhile (NOTIFY, BYE, re-INVITE, INFO): answered.
    void drain(Dialog &d, int ms);
    QByteArray id(const Dialog &d) const { return QByteArray::number(d.engineCall); }
    // A new offer in the dialog: the session's streams in their order (RFC 3264 8), perhaps one
    // more, which the dialog keeps from then on.
    QByteArray reoffer(Dialog &d, SoakBodies::Direction direction);
    // The call talks a while, as calls do (liblinphone's statistics and media run meanwhile).
    void talk(Dialog &d);

    SoakContext &c;
};
