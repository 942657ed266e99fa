#include "SIPStackPatches.h"

#include <belle-sip/belle-sip.h>
#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/msrtp.h>

#include <cstring>
#include <dlfcn.h>

// Behaviours of the SIP stack that real peers (or forged datagrams) trip over, corrected where the stack's own
// libraries call one another (SIPStackCorrections.cpp hands their calls here); each hands everything
// else to the library's own function.

namespace {
using SIPStackPatches::libraryFunction;

bool isReferNotify(belle_sip_request_t *request)
{
    if (std::strcmp(belle_sip_request_get_method(request), "NOTIFY") != 0)
        return false;
    belle_sip_header_t *event = belle_sip_message_get_header(BELLE_SIP_MESSAGE(request), "Event");
    if (!event)
        event = belle_sip_message_get_header(BELLE_SIP_MESSAGE(request), "o");
    const char *value = event ? belle_sip_header_get_unparsed_value(event) : nullptr;
    // "refer", possibly with an id parameter.
    return value && strncasecmp(value, "refer", 5) == 0 && (value[5] == '\0' || value[5] == ';' || value[5] == ' ');
}
} // namespace

// The transferee may report on our REFER before its 202 reaches us (RFC 3515 allows the NOTIFY to
// overtake the answer, and through a proxy it often does). The dialog then still has the REFER
// pending, and the stack would answer the NOTIFY 491 Request Pending, which the transferee takes
// as a failed transfer. A NOTIFY of the REFER's own subscription is always taken.
int SIPStackPatches::dialogCanAcceptRequest(const belle_sip_dialog_t *dialog, belle_sip_request_t *request)
{
    using Accept = int (*)(const belle_sip_dialog_t *, belle_sip_request_t *);
    static const Accept accept = libraryFunction<Accept>("belle_sip_dialog_can_accept_request");
    if (!accept)
        return 1;
    if (accept(dialog, request))
        return 1;
    belle_sip_transaction_t *last = belle_sip_dialog_get_last_transaction(dialog);
    if (!last || !BELLE_SIP_OBJECT_IS_INSTANCE_OF(last, belle_sip_client_transaction_t))
        return 0;
    belle_sip_request_t *pending = belle_sip_transaction_get_request(last);
    return pending && std::strcmp(belle_sip_request_get_method(pending), "REFER") == 0 && isReferNotify(request);
}

// The RTP sender sends STUN binding requests to the peer's media address to open NATs (at the
// start, every half second until RTCP arrives, and while no audio goes out, as on hold). They are
// ICE-style checks to a peer that offered no ICE, which it counts as errors; the engine uses no
// ICE, and the audio itself opens the way. So the sender never sends them.
int SIPStackPatches::filterCallMethod(MSFilter *filter, unsigned int id, void *arg)
{
    using Call = int (*)(MSFilter *, unsigned int, void *);
    static const Call call = libraryFunction<Call>("ms_filter_call_method");
    if (!call)
        return -1;
    if (id == MS_RTP_SEND_SET_SESSION) {
        // Setting the session sends the first request at once: switch them off before.
        bool_t off = FALSE;
        call(filter, MS_RTP_SEND_ENABLE_STUN, &off);
    } else if (id == MS_RTP_SEND_ENABLE_STUN || id == MS_RTP_SEND_ENABLE_STUN_FORCED) {
        bool_t off = FALSE;
        return call(filter, id, &off);
    }
    return call(filter, id, arg);
}

// A message the parser cannot read whole (a header line it does not take, a start line with
// nothing after it) comes back as the part it read, owned by nobody, with no length. The SIP
// channel that reads the network keeps that object as its current message although it frees it
// with the rest of the iteration's unowned objects, and frees it again when it next throws bytes
// away or closes: one such message from an address, then any junk from the same one, ended the
// program. For the channel a message that failed is none (it skips the bytes either way); every
// other caller gets what the library gives.
belle_sip_message_t *SIPStackPatches::messageParseRaw(const char *buffer, size_t length, size_t *messageLength,
                                                      const void *caller)
{
    using Parse = belle_sip_message_t *(*)(const char *, size_t, size_t *);
    static const Parse parse = libraryFunction<Parse>("belle_sip_message_parse_raw");
    if (!parse)
        return nullptr;
    size_t read = 0;
    belle_sip_message_t *message = parse(buffer, length, &read);
    if (messageLength)
        *messageLength = read;
    if (!message || read > 0)
        return message;
    // Only the channel's reader: it is told apart by where the call comes from.
    if (!calledByChannelReader(caller))
        return message;
    belle_sip_object_unref(message);
    return nullptr;
}

bool SIPStackPatches::calledByChannelReader(const void *caller)
{
    static const void *const reader = dlsym(RTLD_DEFAULT, "belle_sip_channel_parse_stream");
    Dl_info callerInfo{};
    return reader && dladdr(caller, &callerInfo) != 0 && callerInfo.dli_saddr == reader;
}
