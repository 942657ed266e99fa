#pragma once

#include "SIPRefusal.h"

#include <belle-sip/belle-sip.h>

// The subscriptions the engine holds: only the one each REFER it sends opens in its call (RFC 3515:
// the transferee reports on the transfer by NOTIFYs of the "refer" event, the second and later
// REFERs of a call told apart by an id parameter naming the REFER's CSeq number). liblinphone
// takes any NOTIFY of that event in a call as the report on a transfer of ours, and hangs up when
// it says the transfer succeeded: a NOTIFY when the engine had transferred nothing ended the call.
// A NOTIFY of no subscription the engine holds is answered 481 (RFC 6665 4.1.3) before liblinphone
// reads it.
class SIPReferSubscriptions
{
public:
    // The stack made a REFER in the dialog (not yet sent): its subscription is held from now on
    // (its NOTIFYs may overtake the REFER's answer).
    static void noteRefer(belle_sip_dialog_t *dialog, belle_sip_request_t *refer);
    // An answer to a request of ours in the dialog: a REFER refused opens no subscription.
    static void noteAnswer(belle_sip_dialog_t *dialog, belle_sip_response_t *response);

    // What a NOTIFY gets before the stack reads it (nothing when it reports on a REFER of ours).
    static SIPRefusal refusal(belle_sip_dialog_t *dialog, belle_sip_request_t *request);
    // A NOTIFY handed to the stack: one saying its subscription has ended ends it.
    static void noteTaken(belle_sip_dialog_t *dialog, belle_sip_request_t *request);
};
