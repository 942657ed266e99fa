#include "SIPRegistrarBinding.h"

#include <cstring>

// belle-sip's listeners for the transactions its refreshers own (the account's REGISTERs): the
// library exports them, its public headers do not declare them.
extern "C" {
void belle_sip_provider_add_internal_sip_listener(belle_sip_provider_t *p, belle_sip_listener_t *l, int prepend);
void belle_sip_provider_remove_internal_sip_listener(belle_sip_provider_t *p, belle_sip_listener_t *l);
}

namespace {
// A binding listed without an expiry, for a REGISTER that asked for none (RFC 3261 10.2.1.1).
constexpr int kDefaultExpirySeconds = 3600;
} // namespace

SIPRegistrarBinding::SIPRegistrarBinding(belle_sip_provider_t *provider, Answer answer)
    : m_provider(provider)
    , m_answer(std::move(answer))
{
    if (!m_provider)
        return;
    belle_sip_listener_callbacks_t callbacks{};
    callbacks.process_response_event = &SIPRegistrarBinding::onResponse;
    m_listener = belle_sip_listener_create_from_callbacks(&callbacks, this);
    // After the refreshers (each goes first as it is made), so the stack has read the answer too.
    if (m_listener)
        belle_sip_provider_add_internal_sip_listener(m_provider, m_listener, 0);
}

SIPRegistrarBinding::~SIPRegistrarBinding()
{
    if (!m_listener)
        return;
    belle_sip_provider_remove_internal_sip_listener(m_provider, m_listener);
    belle_sip_object_unref(m_listener);
}

void SIPRegistrarBinding::onResponse(void *context, const belle_sip_response_event_t *event)
{
    auto *self = static_cast<SIPRegistrarBinding *>(context);
    belle_sip_client_transaction_t *transaction = belle_sip_response_event_get_client_transaction(event);
    belle_sip_response_t *response = belle_sip_response_event_get_response(event);
    if (!transaction || !response)
        return;
    const int code = belle_sip_response_get_status_code(response);
    if (code < 200 || code >= 300)
        return;
    const belle_sip_request_t *request = belle_sip_transaction_get_request(BELLE_SIP_TRANSACTION(transaction));
    if (!request || std::strcmp(belle_sip_request_get_method(request), "REGISTER") != 0 || requested(request) == 0)
        return;
    self->m_answer(keptFor(request, response));
}

int SIPRegistrarBinding::requested(const belle_sip_request_t *request)
{
    const auto *message = BELLE_SIP_MESSAGE(request);
    if (auto *expires = belle_sip_message_get_header_by_type(message, belle_sip_header_expires_t))
        return belle_sip_header_expires_get_expires(expires);
    if (auto *contact = belle_sip_message_get_header_by_type(message, belle_sip_header_contact_t))
        return belle_sip_header_contact_get_expires(contact);
    return -1;
}

int SIPRegistrarBinding::keptFor(const belle_sip_request_t *request, const belle_sip_response_t *response)
{
    const int asked = requested(request);
    const auto *granted = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(response), belle_sip_header_expires_t);
    // What the answer grants where it does not list our binding with an expiry of its own: its
    // Expires header, else what was asked (as the stack's refresher reads it, and refreshes by).
    int kept = granted ? belle_sip_header_expires_get_expires(granted) : asked;
    // The stack's REGISTER carries its own Contact first (an old one it clears follows it).
    auto *ours = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_contact_t);
    if (ours) {
        auto *seen = BELLE_SIP_HEADER_CONTACT(belle_sip_object_clone_and_ref(BELLE_SIP_OBJECT(ours)));
        belle_sip_response_fix_contact(response, seen);
        for (const belle_sip_list_t *listed = belle_sip_message_get_headers(BELLE_SIP_MESSAGE(response), BELLE_SIP_CONTACT);
             listed; listed = listed->next) {
            const auto *contact = BELLE_SIP_HEADER_CONTACT(listed->data);
            if (!belle_sip_header_contact_equals_with_uri_omitting(contact, seen)
                && !belle_sip_header_contact_equals_with_uri_omitting(contact, ours))
                continue;
            if (const int own = belle_sip_header_contact_get_expires(contact); own >= 0)
                kept = own;
            break;
        }
        belle_sip_object_unref(seen);
    }
    return kept < 0 ? kDefaultExpirySeconds : kept;
}
