#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <belle-sip/belle-sdp.h>
#include <belle-sip/belle-sip.h>
#include <mediastreamer2/msfilter.h>

#include <dlfcn.h>
#include <span>

class SIPStackProof;

// The functions of the SIP stack's libraries, and of the C library as the stack calls it, that the
// engine puts its own in front of: SIPStackEntryPoints.cpp defines them, each handing the call to
// the code that holds its correction (a class of its own, or the functions below), and
// SIPStackCorrections.exports (the linker's dynamic list beside it) makes every program that links
// the engine export them, so that the libraries' calls bind to these definitions instead of their
// own. Each is proved in force when the engine starts (SIPStackProof).
namespace SIPStackCorrections {
struct Correction
{
    const char *function;       // the stack's function the engine defines in front of the library's
    const char *withoutIt;      // what goes wrong where the stack's calls do not reach it
    bool (SIPStackProof::*inForce)(); // the stack's own calls reach it on this build
};

// Every correction, in the order they are proved (a correction's proof may rest on one before it).
std::span<const Correction> all();
const Correction *find(const char *function);

// Why the engine does not start: the stack's calls to `function` do not reach its correction.
QString notInForce(const Correction &correction);
QString notInForce(const char *function);

// The stack library's own definition of a function this program puts its own in front of.
template<typename Fn>
Fn libraryFunction(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The corrections that belong to no other class (SIPStackCorrections.cpp): the stack's calls to
// belle_sip_dialog_can_accept_request, ms_filter_call_method, belle_sip_message_parse_raw
// (`caller`: where that call came from), belle_sdp_mime_parameter_get_type and
// belle_sip_provider_add_authorization; each calls the library's own.
int dialogCanAcceptRequest(const belle_sip_dialog_t *dialog, belle_sip_request_t *request);
int filterCallMethod(MSFilter *filter, unsigned int id, void *arg);
belle_sip_message_t *messageParseRaw(const char *buffer, size_t length, size_t *messageLength, const void *caller);
// Each header of a parsed message on its own, as the parser files it (no longer linked to the
// entries of its list after it).
void unchainHeaders(belle_sip_message_t *message);
// A response without one readable Via, From, To, Call-ID and CSeq is marked for the stack to
// discard it (its From taken out); `head`, when given, is its header block as it came, in which
// each of those but the Via must be written once.
void discardIfUnreadable(belle_sip_message_t *message, QByteArrayView head = {});
// A REFER's Refer-To may name a number or any other absolute URI (RFC 3515 2.1), but the stack's
// parser reads only SIP ones and leaves the header out: such a URI, as written, is kept on the
// message as it is parsed (`head`: its header block, as the parser was given it), for the request
// guard to read (absoluteReferTo; empty when there is none).
void keepAbsoluteReferTo(belle_sip_message_t *message, QByteArrayView head);
QByteArray absoluteReferTo(belle_sip_message_t *message);
// Headers the stack keeps as a name without a value are taken out; returns their names.
QByteArray dropEmptyHeaders(belle_sip_message_t *message);
// A Contact's pub-gruu or temp-gruu that is no SIP URI with a host is taken out; returns the
// parameters' names.
QByteArray dropUnreadableGruus(belle_sip_message_t *message);
// A request read from a connection is answered on it (RFC 3261 18.2.2): its top Via asks for the
// connection's far port (rport, RFC 3581) where it does not, which the stack then fills in and
// finds the connection by.
void answerOnItsConnection(belle_sip_message_t *message);
// A message the stack queues on no channel is not sent; returns the library's failure.
int queuedOnNoChannel(belle_sip_message_t *message);
const char *mimeParameterType(const belle_sdp_mime_parameter_t *parameter);
int addAuthorization(belle_sip_provider_t *provider, belle_sip_request_t *request, belle_sip_response_t *response,
                     belle_sip_uri_t *fromUri, belle_sip_list_t **authInfos, const char *realm);
// The stack's calls to belle_sip_dialog_create_request (a BYE's dialog is marked, and the 2xx it
// owes the ACK of acknowledged first; a REFER's subscription held) and to
// belle_sip_provider_create_dialog_internal (an answer naming an early dialog's tags joins it, an
// answer to a request of a dialog stays in that dialog).
belle_sip_request_t *dialogCreateRequest(belle_sip_dialog_t *dialog, const char *method);
belle_sip_dialog_t *providerCreateDialog(belle_sip_provider_t *provider, belle_sip_transaction_t *transaction,
                                         unsigned int checkLastResponse);
// A Contact naming us where the stack sends from (belle-sip fills in the address, port and
// transport of the channel the message leaves on), with the user of `party`'s SIP URI, if any.
// A new header; null when none could be made.
belle_sip_header_contact_t *ownContact(const belle_sip_header_address_t *party);
// A provisional answer of ours that makes an early dialog (to an INVITE, its To tagged) and names
// no Contact is given ownContact (RFC 3261 12.1.1), as the stack queues it.
void giveDialogContact(belle_sip_message_t *message);
// The stack's calls to belle_sip_provider_find_matching_transaction: a request of an RFC 2543
// stack (no cookie in its branch) is matched by the identity RFC 3261 17.2.3 gives it, computed
// from its To's URI whatever the scheme.
belle_sip_transaction_t *findMatchingTransaction(belle_sip_list_t *transactions, belle_sip_request_t *request);
// That identity as belle-sip keeps it (the branch its server transaction is filed under), the
// parts a request lacks counting as empty; false when the request is no RFC 2543 one.
bool rfc2543Branch(belle_sip_request_t *request, QByteArray *branch);
// Whether the stack has made a BYE from this dialog (our hang-up, answered or not).
bool byeSent(const belle_sip_dialog_t *dialog);
// Whether a call to belle_sip_message_parse_raw that returns to `caller` comes from the SIP
// channel's reader (belle_sip_channel_parse_stream).
bool calledByChannelReader(const void *caller);
}
