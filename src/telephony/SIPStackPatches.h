#pragma once

#include <belle-sip/belle-sdp.h>
#include <belle-sip/belle-sip.h>
#include <mediastreamer2/msfilter.h>

#include <dlfcn.h>

// Corrections to the SIP stack's own libraries that belong to no other class (SIPStackPatches.cpp);
// the stack's calls reach them through SIPStackCorrections.cpp.
namespace SIPStackPatches {
// Whether the stack has made a BYE from this dialog (our hang-up, answered or not).
bool byeSent(const belle_sip_dialog_t *dialog);

// The stack library's own definition of a function this program puts its own in front of.
template<typename Fn>
Fn libraryFunction(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The stack's calls to belle_sip_dialog_can_accept_request, ms_filter_call_method,
// belle_sip_message_parse_raw (`caller`: where that call came from),
// belle_sdp_mime_parameter_get_type and belle_sip_provider_add_authorization; each calls the
// library's own.
int dialogCanAcceptRequest(const belle_sip_dialog_t *dialog, belle_sip_request_t *request);
int filterCallMethod(MSFilter *filter, unsigned int id, void *arg);
belle_sip_message_t *messageParseRaw(const char *buffer, size_t length, size_t *messageLength, const void *caller);
const char *mimeParameterType(const belle_sdp_mime_parameter_t *parameter);
int addAuthorization(belle_sip_provider_t *provider, belle_sip_request_t *request, belle_sip_response_t *response,
                     belle_sip_uri_t *fromUri, belle_sip_list_t **authInfos, const char *realm);
// The stack's calls to belle_sip_dialog_create_request (a BYE's dialog is marked) and to
// belle_sip_provider_create_dialog_internal (an answer naming an early dialog's tags joins it).
belle_sip_request_t *dialogCreateRequest(belle_sip_dialog_t *dialog, const char *method);
belle_sip_dialog_t *providerCreateDialog(belle_sip_provider_t *provider, belle_sip_transaction_t *transaction,
                                         unsigned int checkLastResponse);
// Whether a call to belle_sip_message_parse_raw that returns to `caller` comes from the SIP
// channel's reader (belle_sip_channel_parse_stream).
bool calledByChannelReader(const void *caller);
}
