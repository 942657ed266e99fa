#pragma once

#include <functional>

#include <belle-sip/belle-sip.h>

// What the registrar's answer to a REGISTER of ours says of our binding. A 2xx lists every binding
// the registrar holds for the address, each with its expiry: a Contact's expires parameter, else
// the Expires header (RFC 3261 10.2.4, 10.3). Our Contact not among them, or listed to expire at
// once, means the registrar keeps no binding of ours, whatever the status line says. liblinphone
// 5.1 takes such an answer for a registration (belle-sip reads an expiry of 0 as the server's
// mistake and keeps the one it asked for; a 200 that lists only others' bindings it does not look
// at) and refreshes it only when that would have expired: the phone is shown registered and
// receives no call for minutes.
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

    // The seconds the 2xx keeps the request's Contact for; 0 when it keeps none of ours. Our
    // Contact is found among the answer's as belle-sip finds it: by URI (RFC 3261 19.1.4), as sent
    // or as the registrar saw it (the Via's received and rport).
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
