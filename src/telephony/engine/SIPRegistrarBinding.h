#pragma once

#include <functional>

#include <belle-sip/belle-sip.h>

// What the registrar's answer to a REGISTER of ours says of our binding. A 2xx lists the bindings
// the registrar holds for the address, each with its expiry: a Contact's expires parameter, else
// the Expires header (RFC 3261 10.2.4, 10.3). One that grants nothing keeps no binding of ours,
// whatever the status line says: our Contact listed to expire at once, or ours not listed and an
// Expires of 0. liblinphone 5.1 takes such an answer for a registration (belle-sip reads an expiry
// of 0 as the server's mistake and keeps the one it asked for) and refreshes it only when that
// would have expired: the phone is shown registered and receives no call for minutes. Registrars
// as deployed may list no Contact, or ours rewritten to the address they saw (behind a NAT): an
// answer that grants time is a registration for that time.
class SIPRegistrarBinding
{
public:
    // Called with the seconds the registrar keeps our binding for; 0 when it keeps none.
    using Answer = std::function<void(int keptForSeconds)>;

    // Hears the registrar's 2xx to every REGISTER of ours that asks for a binding (not an
    // un-REGISTER), beside the stack's own registration, which reads the same answer.
    SIPRegistrarBinding(belle_sip_provider_t *provider, Answer answer);
    ~SIPRegistrarBinding();
    SIPRegistrarBinding(const SIPRegistrarBinding &) = delete;
    SIPRegistrarBinding &operator=(const SIPRegistrarBinding &) = delete;

    // The seconds the 2xx keeps the request's Contact for; 0 when it grants none. Our Contact is
    // found among the answer's as belle-sip finds it: by URI (RFC 3261 19.1.4), as sent or as the
    // registrar saw it (the Via's received and rport); its expiry, else the answer's Expires, else
    // what the request asked (as belle-sip's refresher reads the time it refreshes by).
    static int keptFor(const belle_sip_request_t *request, const belle_sip_response_t *response);
    // The expiry a REGISTER asks for: its Expires header, else its Contact's parameter; -1 when it
    // names none (the registrar's default).
    static int requested(const belle_sip_request_t *request);

private:
    static void onResponse(void *context, const belle_sip_response_event_t *event);

    belle_sip_provider_t *m_provider = nullptr;
    belle_sip_listener_t *m_listener = nullptr;
    Answer m_answer;
};
