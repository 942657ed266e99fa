#include "SIPStackCorrections.h"

#include "SIPDialogStreams.h"
#include "SIPInboundFilter.h"
#include "SIPReplacesHeader.h"
#include "SIPStackChannels.h"
#include "SIPRequestGuard.h"
#include "SIPRequestSource.h"
#include "SIPStackCorrections.h"
#include "SIPStackProof.h"
#include "SIPStackSockets.h"

#include <bctoolbox/crypto.h>
#include <bctoolbox/port.h>
#include <belle-sip/belle-sdp.h>
#include <belle-sip/belle-sip.h>
#include <mediastreamer2/msfilter.h>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>

// Every function the engine defines in front of the SIP stack's own, with what it corrects. The
// stack's libraries call these by name; the link exports them (SIPStackCorrections.exports), so the
// dynamic linker binds those calls here, also where a library calls one of its own functions. Each
// only tells a proof under way what reached it (SIPStackProof; the screening and the request
// guard also keep their own count) and hands the call to the class that holds the correction, which
// calls the library's own function (SIPStackCorrections::libraryFunction) for what it leaves as it is.
// (A challenge to one of the proof's own requests stays with the proof: nobody has credentials
// for it.)
//
// Adding one: its definition below (a forwarder into the class that holds the logic), its name in
// SIPStackCorrections.exports, and its entry in kCorrections at the end with the proof that the
// stack's own calls reach it (a method of SIPStackProof that makes the stack do, at start, what it
// corrects, and asks what the definition here saw).

extern "C" {

// The stack's main loop: the sockets it waits on are followed (SIPStackSockets), so that data
// wakes the engine at once, and its listening sockets are kept to themselves (it binds them with
// address reuse, which lets another user's socket on the same port take their datagrams).
void belle_sip_main_loop_add_source(belle_sip_main_loop_t *loop, belle_sip_source_t *source)
{
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawSourceAdded(source);
    SIPStackSockets::stackAddSource(loop, source);
}

void belle_sip_main_loop_remove_source(belle_sip_main_loop_t *loop, belle_sip_source_t *source)
{
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawSourceRemoved(source);
    SIPStackChannels::noteSourceRemoved(source);
    SIPStackSockets::stackRemoveSource(loop, source);
}

// A channel's inactivity timer is the engine's: a far end's channel goes once the stack's work
// with it is done, the registrar's stays (SIPStackChannels).
belle_sip_source_t *belle_sip_main_loop_create_timeout(belle_sip_main_loop_t *loop, belle_sip_source_func_t func, void *data,
                                                       unsigned int timeoutMs, const char *name)
{
    belle_sip_source_t *source = SIPStackChannels::stackCreateTimeout(loop, func, data, timeoutMs, name);
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawTimeoutCreated(data, name);
    return source;
}

// Keep-alives go to the registrar's channel only; the channel REGISTERs go through is noted
// (SIPStackChannels).
int belle_sip_channel_send(belle_sip_channel *channel, const void *buffer, size_t length)
{
    bool withheld = false;
    const int sent = SIPStackChannels::stackChannelSend(channel, buffer, length, &withheld);
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawChannelSend(channel, withheld);
    return sent;
}

// The stack's look at its sockets never shows it a datagram the engine has not vetted
// (SIPInboundFilter): junk, strangers and oversized messages are dropped unread.
int poll(pollfd *fds, nfds_t count, int timeout)
{
    const int ready = SIPInboundFilter::stackPoll(fds, count, timeout);
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawPoll(fds, count);
    return ready;
}

// A message the parser reads only in part is no message for the channel's reader, which would
// otherwise free it twice (SIPStackCorrections.cpp).
belle_sip_message_t *belle_sip_message_parse_raw(const char *buffer, size_t length, size_t *messageLength)
{
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawParse(buffer, length, __builtin_return_address(0));
    belle_sip_message_t *message = SIPStackCorrections::messageParseRaw(buffer, length, messageLength, __builtin_return_address(0));
    // A request read from a connection is answered on it: only the channel's own read, whose
    // rport it fills in after this returns, and never a datagram, whose answer goes where its
    // Via says (RFC 3261 18.2.2).
    if (message && SIPRequestSource::currentIsStream() && SIPStackCorrections::calledByChannelReader(__builtin_return_address(0)))
        SIPStackCorrections::answerOnItsConnection(message);
    return message;
}

// A datagram the screen vetted reaches the stack as its message alone: bytes after the body cut
// off, a body without Content-Length given its length (SIPInboundFilter, RFC 3261 18.3).
ssize_t bctbx_recvfrom(bctbx_socket_t socket, void *buffer, size_t length, int flags, sockaddr *from, socklen_t *fromLength)
{
    const ssize_t got = SIPInboundFilter::stackReceiveFrom(socket, buffer, length, flags, from, fromLength);
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawReceive(socket, buffer, got);
    return got;
}

// While the stack reads a channel (and hands its messages on), the channel is known: a request's
// source is the datagram's or the connection's (SIPRequestSource).
int belle_sip_channel_process_data(belle_sip_channel *channel, unsigned int revents)
{
    return SIPRequestSource::stackProcessData(channel, revents);
}

// A Replaces header is read as RFC 3891 writes it and handed on in the one form liblinphone
// reads, or marked as naming no call (SIPReplacesHeader).
belle_sip_header_replaces_t *belle_sip_header_replaces_parse(const char *replaces)
{
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawReplacesParse(replaces, __builtin_return_address(0));
    return SIPReplacesHeader::stackParse(replaces);
}

// The branches of the requests the stack sends, and where it sends its REGISTERs, are noted
// (SIPInboundFilter): a response is read only for a request sent, and the registrar is known
// where the stack found it.
ssize_t bctbx_sendto(bctbx_socket_t socket, const void *message, size_t length, int flags, const sockaddr *to, socklen_t toLength)
{
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawSend(socket, message, length);
    return SIPInboundFilter::stackSendTo(socket, message, length, flags, to, toLength);
}

// What the stack sends in a dialog is laid out as the far end's session, the streams the engine
// does not take declined in their places, and its offers keep the codec in use first
// (SIPDialogStreams); a provisional answer that makes a dialog names us (SIPStackCorrections.cpp).
// Every message belle-sip sends, and sends again, is queued here.
int belle_sip_channel_queue_message(belle_sip_channel *channel, belle_sip_message_t *message)
{
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawQueued(message);
    if (!channel)
        return SIPStackCorrections::queuedOnNoChannel(message);
    SIPStackCorrections::giveDialogContact(message);
    return SIPDialogStreams::stackQueueMessage(channel, message);
}

// A NOTIFY of our REFER's subscription is taken while the REFER is still pending (SIPStackCorrections.cpp).
int belle_sip_dialog_can_accept_request(const belle_sip_dialog_t *dialog, belle_sip_request_t *request)
{
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawDialogQuestion(request);
    return SIPStackCorrections::dialogCanAcceptRequest(dialog, request);
}

// A 401 or 407 shows the stack only the challenges it can answer, and a request it then has
// nothing to sign for fails instead of waiting for ever (SIPStackCorrections.cpp);
// it is signed with the account's credentials, whatever its From (SIPRequestGuard).
int belle_sip_provider_add_authorization(belle_sip_provider_t *provider, belle_sip_request_t *request, belle_sip_response_t *response,
                                         belle_sip_uri_t *fromUri, belle_sip_list_t **authInfos, const char *realm)
{
    if (SIPStackProof *proof = SIPStackProof::watching())
        if (proof->takeChallenge(request, response, __builtin_return_address(0)))
            return 1;
    if (belle_sip_uri_t *signer = SIPRequestGuard::challengeSigner(request))
        fromUri = signer;
    return SIPStackCorrections::addAuthorization(provider, request, response, fromUri, authInfos, realm);
}

// An SDP format that no rtpmap line nor the static table names reads as an empty name, not as
// none (SIPStackCorrections.cpp).
const char *belle_sdp_mime_parameter_get_type(const belle_sdp_mime_parameter_t *parameter)
{
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawFormatName(parameter, __builtin_return_address(0));
    return SIPStackCorrections::mimeParameterType(parameter);
}

// An answer naming the tags of an early dialog joins that dialog, also after a challenge, instead
// of making a second one (SIPStackCorrections.cpp).
belle_sip_dialog_t *belle_sip_provider_create_dialog_internal(belle_sip_provider_t *provider, belle_sip_transaction_t *transaction,
                                                              unsigned int checkLastResponse)
{
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawDialogMade(transaction);
    return SIPStackCorrections::providerCreateDialog(provider, transaction, checkLastResponse);
}

// A dialog is over for us once the stack makes its BYE, so that what crosses the BYE is refused,
// and a BYE never goes before the ACK of the 2xx it hangs up; a REFER's NOTIFYs are taken only
// once it made the REFER (SIPStackCorrections.cpp).
belle_sip_request_t *belle_sip_dialog_create_request(belle_sip_dialog_t *dialog, const char *method)
{
    return SIPStackCorrections::dialogCreateRequest(dialog, method);
}

// A request of an RFC 2543 stack is matched to its transaction whatever the scheme of its To's URI
// (SIPStackCorrections.cpp).
belle_sip_transaction_t *belle_sip_provider_find_matching_transaction(belle_sip_list_t *transactions, belle_sip_request_t *request)
{
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawTransactionMatched(request, __builtin_return_address(0));
    return SIPStackCorrections::findMatchingTransaction(transactions, request);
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
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawAccept(socket);
    return SIPInboundFilter::stackAccept(socket, address, length);
}

// A TLS stream whose message goes beyond the limits is closed before the stack parses it
// (SIPInboundFilter), and what was counted of it is forgotten with its TLS context.
int32_t bctbx_ssl_read(bctbx_ssl_context_t *context, unsigned char *buffer, size_t length)
{
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawStreamRead(context);
    return SIPInboundFilter::stackSslRead(context, buffer, length);
}

void bctbx_ssl_context_free(bctbx_ssl_context_t *context)
{
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawStreamFreed(context);
    SIPInboundFilter::stackSslContextFree(context);
}

// A call's RTP sender sends no STUN checks to a peer that offered no ICE (SIPStackCorrections.cpp).
int ms_filter_call_method(MSFilter *filter, unsigned int id, void *arg)
{
    if (SIPStackProof *proof = SIPStackProof::watching())
        proof->sawFilterCall(filter, id);
    return SIPStackCorrections::filterCallMethod(filter, id, arg);
}

} // extern "C"

namespace {
using SIPStackCorrections::Correction;

// Each function above, what goes wrong where the stack's calls do not reach it, and the proof that
// they do; in the order they are proved: the probes of the later ones rest on the earlier (the
// stack's sockets followed, requests handed to the guarded listener, its own look at its sockets),
// so that the first correction found not in force is the one to name.
const Correction kCorrections[] = {
    {"belle_sip_main_loop_add_source", "the stack's sockets could not be followed nor kept to themselves",
     &SIPStackProof::loopFollowed},
    {"belle_sip_listener_create_from_callbacks", "incoming SIP requests could not be guarded",
     &SIPStackProof::listenerCreated},
    {"belle_sip_provider_add_sip_listener", "incoming SIP requests could not be guarded",
     &SIPStackProof::listenerAdded},
    {"poll", "incoming SIP datagrams could not be screened", &SIPStackProof::pollScreened},
    {"belle_sip_main_loop_remove_source", "sockets the stack closed would still be followed",
     &SIPStackProof::channelSourceRemoved},
    {"belle_sip_message_parse_raw", "a message read only in part would be freed twice",
     &SIPStackProof::messageParsedByReader},
    {"bctbx_recvfrom", "bytes after a datagram's message would be read as the start of the sender's next one",
     &SIPStackProof::datagramReceived},
    {"belle_sip_channel_process_data", "a request's source would be what its sender wrote: anyone could pass for the registrar",
     &SIPStackProof::sourceKnown},
    {"belle_sip_header_replaces_parse", "an INVITE replacing a call it does not name whole would end the program",
     &SIPStackProof::replacesReadAsWritten},
    {"bctbx_sendto", "answers to the stack's requests could not be told from forged ones",
     &SIPStackProof::answerNoted},
    {"belle_sip_channel_queue_message",
     "what the stack sends would not be laid out as the far end's session, and a call offered more than its audio would be answered wrongly",
     &SIPStackProof::messageQueued},
    {"belle_sip_dialog_can_accept_request", "a transferee's report that overtakes its answer would be refused",
     &SIPStackProof::dialogAsked},
    {"belle_sip_provider_find_matching_transaction",
     "a request of an old stack addressed to a number or another address that is not SIP's would end the program",
     &SIPStackProof::oldStackMatched},
    {"belle_sip_provider_create_dialog_internal",
     "an answer to a challenged call would make a second dialog of it, and the program would end at its next request",
     &SIPStackProof::dialogMadeByStack},
    {"belle_sip_dialog_create_request",
     "a request crossing our hang-up could rebuild the ended call's media, and the program would end; an answer the engine cannot take "
     "would be hung up before it is acknowledged; a transfer's reports would be refused",
     &SIPStackProof::hangUpMarked},
    {"belle_sip_provider_add_authorization",
     "a challenge the stack cannot answer would end the program, or leave the request waiting for ever",
     &SIPStackProof::challengesHandedOver},
    {"belle_sdp_mime_parameter_get_type", "an SDP format without a name would end the program when a call forks",
     &SIPStackProof::namelessFormatRead},
    {"accept", "connections from strangers could not be refused", &SIPStackProof::connectionAccepted},
    {"bctbx_ssl_read", "TLS streams could not be bounded", &SIPStackProof::streamRead},
    {"bctbx_ssl_context_free", "what was counted of a closed TLS stream would be kept",
     &SIPStackProof::streamFreed},
    {"ms_filter_call_method", "calls would send STUN checks to peers that offered no ICE",
     &SIPStackProof::stunSwitchedOff},
    {"belle_sip_main_loop_create_timeout",
     "the stack would keep what it holds for every address and port it heard from for an hour", &SIPStackProof::channelsLinger},
    {"belle_sip_channel_send", "the stack would send keep-alives to every address and port it heard from",
     &SIPStackProof::keepAlivesToRegistrarOnly},
};
} // namespace

std::span<const Correction> SIPStackCorrections::all()
{
    return kCorrections;
}

const Correction *SIPStackCorrections::find(const char *function)
{
    for (const Correction &correction : kCorrections)
        if (std::strcmp(correction.function, function) == 0)
            return &correction;
    return nullptr;
}

QString SIPStackCorrections::notInForce(const Correction &correction)
{
    return QStringLiteral("the stack's calls to %1 do not reach the engine's correction: %2")
        .arg(QLatin1String(correction.function), QLatin1String(correction.withoutIt));
}

QString SIPStackCorrections::notInForce(const char *function)
{
    const Correction *correction = find(function);
    return correction ? notInForce(*correction) : QString::fromLatin1(function);
}
