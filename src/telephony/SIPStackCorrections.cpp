#include "SIPStackCorrections.h"

#include "SIPInboundFilter.h"
#include "SIPRequestGuard.h"
#include "SIPStackPatches.h"
#include "SIPStackSockets.h"

#include <bctoolbox/crypto.h>
#include <bctoolbox/port.h>
#include <belle-sip/belle-sip.h>
#include <mediastreamer2/msfilter.h>

#include <poll.h>
#include <sys/socket.h>

// Every function the engine defines in front of the SIP stack's own, with what it corrects. The
// stack's libraries call these by name; the link exports them (SIPStackCorrections.exports), so the
// dynamic linker binds those calls here, also where a library calls one of its own functions. Each
// only hands the call to the class that holds the correction, which calls the library's own
// function (SIPStackPatches::libraryFunction) for what it leaves as it is.

extern "C" {

// The stack's main loop: the sockets it waits on are followed (SIPStackSockets), so that data
// wakes the engine at once, and its listening sockets are kept to themselves (it binds them with
// address reuse, which lets another user's socket on the same port take their datagrams).
void belle_sip_main_loop_add_source(belle_sip_main_loop_t *loop, belle_sip_source_t *source)
{
    SIPStackSockets::stackAddSource(loop, source);
}

void belle_sip_main_loop_remove_source(belle_sip_main_loop_t *loop, belle_sip_source_t *source)
{
    SIPStackSockets::stackRemoveSource(loop, source);
}

// The stack's look at its sockets never shows it a datagram the engine has not vetted
// (SIPInboundFilter): junk, strangers and oversized messages are dropped unread.
int poll(pollfd *fds, nfds_t count, int timeout)
{
    return SIPInboundFilter::stackPoll(fds, count, timeout);
}

// A message the parser reads only in part is no message for the channel's reader, which would
// otherwise free it twice (SIPStackPatches).
belle_sip_message_t *belle_sip_message_parse_raw(const char *buffer, size_t length, size_t *messageLength)
{
    return SIPStackPatches::messageParseRaw(buffer, length, messageLength, __builtin_return_address(0));
}

// The branches of the requests the stack sends, and where it sends its REGISTERs, are noted
// (SIPInboundFilter): a response is read only for a request sent, and the registrar is known
// where the stack found it.
ssize_t bctbx_sendto(bctbx_socket_t socket, const void *message, size_t length, int flags, const sockaddr *to, socklen_t toLength)
{
    return SIPInboundFilter::stackSendTo(socket, message, length, flags, to, toLength);
}

// A NOTIFY of our REFER's subscription is taken while the REFER is still pending (SIPStackPatches).
int belle_sip_dialog_can_accept_request(const belle_sip_dialog_t *dialog, belle_sip_request_t *request)
{
    return SIPStackPatches::dialogCanAcceptRequest(dialog, request);
}

// The stack's listener for incoming requests asks the request guard first (SIPRequestGuard).
belle_sip_listener_t *belle_sip_listener_create_from_callbacks(const belle_sip_listener_callbacks_t *callbacks, void *context)
{
    return SIPRequestGuard::stackCreateListener(callbacks, context);
}

void belle_sip_provider_add_sip_listener(belle_sip_provider_t *provider, belle_sip_listener_t *listener)
{
    SIPRequestGuard::stackAddListener(provider, listener);
}

// A connection the stack accepts from an address that is not the server's is shut down at once
// (SIPInboundFilter).
int accept(int socket, sockaddr *__restrict address, socklen_t *__restrict length)
{
    return SIPInboundFilter::stackAccept(socket, address, length);
}

// A TLS stream whose message goes beyond the limits is closed before the stack parses it
// (SIPInboundFilter), and what was counted of it is forgotten with its TLS context.
int32_t bctbx_ssl_read(bctbx_ssl_context_t *context, unsigned char *buffer, size_t length)
{
    return SIPInboundFilter::stackSslRead(context, buffer, length);
}

void bctbx_ssl_context_free(bctbx_ssl_context_t *context)
{
    SIPInboundFilter::stackSslContextFree(context);
}

// A call's RTP sender sends no STUN checks to a peer that offered no ICE (SIPStackPatches).
int ms_filter_call_method(MSFilter *filter, unsigned int id, void *arg)
{
    return SIPStackPatches::filterCallMethod(filter, id, arg);
}

} // extern "C"

bool SIPStackCorrections::linked()
{
    return true;
}
