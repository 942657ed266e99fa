#include "SIPReferSubscriptions.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {
// Where a dialog keeps the REFERs the stack made in it (the stack's own object data).
constexpr const char *kRefersKey = "keltrano-refers";

struct Refer
{
    unsigned int cseq = 0;
    bool ended = false; // refused, or its last NOTIFY taken
};
using Refers = std::vector<Refer>;

Refers *refersOf(belle_sip_dialog_t *dialog)
{
    return dialog ? static_cast<Refers *>(belle_sip_object_data_get(BELLE_SIP_OBJECT(dialog), kRefersKey)) : nullptr;
}

unsigned int cseqOf(belle_sip_message_t *message, const char **method = nullptr)
{
    auto *cseq = belle_sip_message_get_header_by_type(message, belle_sip_header_cseq_t);
    if (method)
        *method = cseq ? belle_sip_header_cseq_get_method(cseq) : nullptr;
    return cseq ? belle_sip_header_cseq_get_seq_number(cseq) : 0;
}

// The REFER whose subscription the NOTIFY reports on: the one its id parameter names, or without
// one the first still held (RFC 3515 2.4.6); null when none is held.
Refer *reportedOn(belle_sip_dialog_t *dialog, belle_sip_request_t *notify)
{
    Refers *refers = refersOf(dialog);
    auto *event = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(notify), belle_sip_header_event_t);
    const char *package = event ? belle_sip_header_event_get_package_name(event) : nullptr;
    if (!refers || !package || strcasecmp(package, "refer") != 0)
        return nullptr;
    const char *id = belle_sip_header_event_get_id(event);
    char *end = nullptr;
    const unsigned long named = id ? std::strtoul(id, &end, 10) : 0;
    if (id && (!*id || *end))
        return nullptr;
    for (Refer &refer : *refers)
        if (!refer.ended && (!id || refer.cseq == named))
            return &refer;
    return nullptr;
}
} // namespace

void SIPReferSubscriptions::noteRefer(belle_sip_dialog_t *dialog, belle_sip_request_t *refer)
{
    if (!dialog || !refer)
        return;
    Refers *refers = refersOf(dialog);
    if (!refers) {
        refers = new Refers;
        belle_sip_object_data_set(BELLE_SIP_OBJECT(dialog), kRefersKey, refers, [](void *data) { delete static_cast<Refers *>(data); });
    }
    refers->push_back({cseqOf(BELLE_SIP_MESSAGE(refer)), false});
}

void SIPReferSubscriptions::noteAnswer(belle_sip_dialog_t *dialog, belle_sip_response_t *response)
{
    Refers *refers = refersOf(dialog);
    const char *method = nullptr;
    const unsigned int cseq = response ? cseqOf(BELLE_SIP_MESSAGE(response), &method) : 0;
    if (!refers || !method || std::strcmp(method, "REFER") != 0 || belle_sip_response_get_status_code(response) < 300)
        return;
    for (Refer &refer : *refers)
        if (refer.cseq == cseq)
            refer.ended = true;
}

SIPRefusal SIPReferSubscriptions::refusal(belle_sip_dialog_t *dialog, belle_sip_request_t *request)
{
    if (std::strcmp(belle_sip_request_get_method(request), "NOTIFY") != 0 || reportedOn(dialog, request))
        return {};
    return {481, QByteArrayLiteral("Subscription Does Not Exist"),
            dialog ? QStringLiteral("it reports on no transfer of this call") : QStringLiteral("it reports on nothing the engine subscribed to")};
}

void SIPReferSubscriptions::noteTaken(belle_sip_dialog_t *dialog, belle_sip_request_t *request)
{
    if (std::strcmp(belle_sip_request_get_method(request), "NOTIFY") != 0)
        return;
    Refer *refer = reportedOn(dialog, request);
    auto *state = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_subscription_state_t);
    const char *value = state ? belle_sip_header_subscription_state_get_state(state) : nullptr;
    if (refer && value && strcasecmp(value, "terminated") == 0)
        refer->ended = true;
}
