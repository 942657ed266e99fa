#include "SIPRequestGuard.h"
#include "SIPBodyHeaders.h"
#include "SIPMultipartBody.h"
#include "SIPReferSubscriptions.h"
#include "SIPReplacesHeader.h"
#include "SIPRequestSource.h"
#include "SIPSessionBody.h"
#include "SIPStackCorrections.h"
#include "SIPStackProof.h"

#include <QDebug>
#include <QRandomGenerator>

#include <belle-sip/belle-sip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// Not in belle-sip's public headers, but exported.
extern "C" belle_sip_server_transaction_t *belle_sip_provider_find_matching_server_transaction(belle_sip_provider_t *prov,
                                                                                             belle_sip_request_t *req);
extern "C" void belle_sip_transaction_set_dialog(belle_sip_transaction_t *t, belle_sip_dialog_t *dialog);
extern "C" belle_sip_client_transaction_t *belle_sip_provider_find_matching_client_transaction(belle_sip_provider_t *prov,
                                                                                             belle_sip_response_t *resp);

// The interposition below relies on the program's own definitions of two belle-sip functions
// taking the place of the library's for liblinphone (SIPStackEntryPoints.cpp hands them to
// stackCreateListener and stackAddListener); each passes everything on to the library's own function.

namespace {
using SIPStackCorrections::libraryFunction;

constexpr int kLogLinesPerWindow = 20;
constexpr qint64 kLogWindowMs = 60000;
// The options a 420 names at most (the far end learns of the rest on its next try).
constexpr qsizetype kMaxUnsupportedNamed = 16;

thread_local std::shared_ptr<SIPRequestGuard> t_armed;

// The headers whose addresses liblinphone copies into its fixed buffer, by full and compact name.
constexpr const char *kAddressHeaders[] = {"From", "f", "To", "t", "Contact", "m", "Diversion", "Refer-To", "r",
                                           "Referred-By", "b", "P-Asserted-Identity", "P-Preferred-Identity",
                                           "Remote-Party-ID", "Reply-To"};

struct GuardedListener
{
    std::shared_ptr<SIPRequestGuard> guard;
    belle_sip_listener_callbacks_t original{};
    void *originalContext = nullptr;
    belle_sip_listener_t *listener = nullptr;
    belle_sip_provider_t *provider = nullptr;
};

// The one listener being set up under the current arming, until the stack adds it to its
// provider (the provider is needed to answer refused requests).
thread_local GuardedListener *t_pending = nullptr;

// Where the request came from: the peer of the channel the stack read it from, never its Via
// (SIPRequestSource). Null (a stranger's) when the stack handed it over outside its reading.
QHostAddress originOf(belle_sip_request_t *)
{
    return SIPRequestSource::current();
}

// The option tags the request's Require headers name, as written (RFC 3261 20.32). ACK and CANCEL
// are not refused for them (RFC 3261 8.2.2.3, 9.2).
QByteArrayList requiredOptions(belle_sip_request_t *request)
{
    QByteArrayList tags;
    const char *method = belle_sip_request_get_method(request);
    if (std::strcmp(method, "ACK") == 0 || std::strcmp(method, "CANCEL") == 0)
        return tags;
    for (const belle_sip_list_t *it = belle_sip_message_get_headers(BELLE_SIP_MESSAGE(request), "Require"); it; it = it->next) {
        auto *header = static_cast<belle_sip_header_t *>(it->data);
        if (BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_require_t)) {
            for (const belle_sip_list_t *tag = belle_sip_header_require_get_require(BELLE_SIP_HEADER_REQUIRE(header)); tag; tag = tag->next)
                if (tag->data)
                    tags.append(QByteArray(static_cast<const char *>(tag->data)).trimmed());
            continue;
        }
        if (const char *value = belle_sip_header_get_unparsed_value(header))
            for (const QByteArray &tag : QByteArray(value).split(','))
                tags.append(tag.trimmed());
    }
    tags.removeAll(QByteArray());
    return tags;
}

// The highest CSeq number of the far end's requests in a dialog that the stack was handed.
// belle-sip's own is that of the last request it answered in the dialog, and the 100 Trying that
// goes with the refusal of an INVITE out of order lowers it.
constexpr const char *kFarEndNumberKey = "kt-far-end-cseq";

unsigned int farEndNumber(belle_sip_dialog_t *dialog)
{
    const auto noted = unsigned(reinterpret_cast<uintptr_t>(belle_sip_object_data_get(BELLE_SIP_OBJECT(dialog), kFarEndNumberKey)));
    return std::max(noted, belle_sip_dialog_get_remote_seq_number(dialog));
}

void noteFarEndNumber(const belle_sip_request_event_t *event)
{
    belle_sip_dialog_t *dialog = belle_sip_request_event_get_dialog(event);
    belle_sip_request_t *request = belle_sip_request_event_get_request(event);
    auto *cseq = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_cseq_t);
    if (!dialog || !cseq)
        return;
    const unsigned int number = belle_sip_header_cseq_get_seq_number(cseq);
    if (number > farEndNumber(dialog))
        belle_sip_object_data_set(BELLE_SIP_OBJECT(dialog), kFarEndNumberKey, reinterpret_cast<void *>(uintptr_t(number)), nullptr);
}

// The call a REFER in a call asks for, as liblinphone reads it (its first Refer-To's URI, written
// out as the stack writes it, within the 1 KiB it writes it into), judged by the engine; a number
// or another absolute URI, which the parser left out, as written (`referAs`: the SIP address a
// number is called at). The stack can be given no absolute URI to call.
SIPRequestGuard::Refusal referralOf(belle_sip_request_t *request, const SIPRequestGuard &guard, QByteArray *referAs)
{
    auto *referTo = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_refer_to_t);
    if (!referTo) {
        const QByteArray absolute = SIPStackCorrections::absoluteReferTo(BELLE_SIP_MESSAGE(request));
        if (absolute.isEmpty())
            return {}; // the stack answers 400 itself
        const SIPRequestGuard::Refusal refusal = guard.referralRefusal(absolute, referAs);
        if (refusal.code == 0 && referAs->isEmpty())
            return {400, QByteArrayLiteral("Bad Refer-To Header Field"), QStringLiteral("its Refer-To names no address the engine can call")};
        return refusal;
    }
    belle_sip_header_address_t *address = BELLE_SIP_HEADER_ADDRESS(referTo);
    belle_sip_object_t *uri = belle_sip_header_address_get_uri(address) ? BELLE_SIP_OBJECT(belle_sip_header_address_get_uri(address))
                              : belle_sip_header_address_get_absolute_uri(address)
                                  ? BELLE_SIP_OBJECT(belle_sip_header_address_get_absolute_uri(address))
                                  : nullptr;
    // (liblinphone made a string of the missing URI's null text.)
    if (!uri)
        return {400, QByteArrayLiteral("Bad Refer-To Header Field"), QStringLiteral("its Refer-To has no address")};
    char buffer[1025] = {};
    size_t offset = 0;
    if (belle_sip_object_marshal(uri, buffer, sizeof(buffer) - 1, &offset) != BELLE_SIP_OK)
        return {400, QByteArrayLiteral("Bad Refer-To Header Field"), QStringLiteral("its Refer-To is longer than the stack takes")};
    return guard.referralRefusal(QByteArray(buffer), referAs);
}

SIPRequestGuard::Request describe(const belle_sip_request_event_t *event, belle_sip_provider_t *provider, const SIPRequestGuard &guard)
{
    SIPRequestGuard::Request out;
    belle_sip_request_t *request = belle_sip_request_event_get_request(event);
    out.method = QString::fromLatin1(belle_sip_request_get_method(request));
    out.origin = originOf(request);
    belle_sip_dialog_t *dialog = belle_sip_request_event_get_dialog(event);
    out.namesWhatIsNotHeld = dialog ? SIPRequestGuard::Refusal{} : SIPReplacesHeader::refusal(provider, request);
    if (out.namesWhatIsNotHeld.code == 0)
        out.namesWhatIsNotHeld = SIPReferSubscriptions::refusal(dialog, request);
    if (dialog) {
        out.inDialog = true;
        // Our BYE counts from when it is made: the far end may send before it has it.
        belle_sip_transaction_t *last = belle_sip_dialog_get_last_transaction(dialog);
        out.afterOurBye = SIPStackCorrections::byeSent(dialog)
                          || (last && BELLE_SIP_OBJECT_IS_INSTANCE_OF(last, belle_sip_client_transaction_t)
                              && std::strcmp(belle_sip_transaction_get_method(last), "BYE") == 0);
        // RFC 3261 12.2.2: a number lower than the far end's last in the dialog is out of order
        // (the stack took it). An ACK and a CANCEL carry their INVITE's number.
        const char *method = belle_sip_request_get_method(request);
        auto *cseq = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_cseq_t);
        const unsigned int lastNumber = farEndNumber(dialog);
        out.outOfOrder = cseq && lastNumber != 0 && std::strcmp(method, "ACK") != 0 && std::strcmp(method, "CANCEL") != 0
                         && belle_sip_header_cseq_get_seq_number(cseq) < lastNumber;
    }
    if (auto *to = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_to_t)) {
        const char *tag = belle_sip_header_to_get_tag(to);
        out.toTagged = tag && *tag;
    }
    if (dialog && out.method == QLatin1String("REFER"))
        out.referral = referralOf(request, guard, &out.referAs);
    if (!dialog && out.method == QLatin1String("INVITE"))
        if (auto *callId = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_call_id_t))
            out.namesACall = guard.hasCall(belle_sip_header_call_id_get_call_id(callId));
    if (auto *event = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_event_t)) {
        const char *package = belle_sip_header_event_get_package_name(event);
        out.event = QString::fromLatin1(package ? package : "");
    }
    out.bodyFault = SIPMultipartBody::fault(BELLE_SIP_MESSAGE(request));
    out.bodyHeaders = SIPBodyHeaders::fault(BELLE_SIP_MESSAGE(request));
    // An ACK cannot be refused: what it carries is taken as far as it can be (onRequest).
    if (out.bodyFault.isEmpty() && out.method != QLatin1String("ACK") && SIPSessionBody::carriesSession(belle_sip_request_get_method(request)))
        out.requiredPart = SIPSessionBody::requiredPartNotRead(BELLE_SIP_MESSAGE(request));
    out.required = requiredOptions(request);
    char buffer[SIPRequestGuard::kMaxAddressHeaderBytes + 1];
    for (const char *name : kAddressHeaders) {
        for (const belle_sip_list_t *it = belle_sip_message_get_headers(BELLE_SIP_MESSAGE(request), name); it;
             it = it->next) {
            size_t offset = 0;
            const belle_sip_error_code rc =
                belle_sip_object_marshal(BELLE_SIP_OBJECT(it->data), buffer, sizeof(buffer), &offset);
            if (rc == BELLE_SIP_OK && offset < sizeof(buffer) - 1)
                continue;
            char *whole = belle_sip_object_to_string(it->data);
            out.longHeader = QString::fromLatin1(name);
            out.longHeaderBytes = whole ? qsizetype(strlen(whole)) : qsizetype(offset);
            belle_sip_free(whole);
            return out;
        }
    }
    return out;
}

void refuse(GuardedListener *g, const belle_sip_request_event_t *event, const SIPRequestGuard::Verdict &verdict)
{
    if (verdict.code <= 0 || !g->provider)
        return;
    belle_sip_request_t *request = belle_sip_request_event_get_request(event);
    belle_sip_response_t *response = belle_sip_response_create_from_request(request, verdict.code);
    if (!response)
        return;
    if (!verdict.reason.isEmpty())
        belle_sip_response_set_reason_phrase(response, verdict.reason.constData());
    if (!verdict.allow.isEmpty())
        belle_sip_message_add_header(BELLE_SIP_MESSAGE(response), BELLE_SIP_HEADER(belle_sip_header_allow_create(verdict.allow.constData())));
    if (!verdict.acceptEncoding.isEmpty())
        belle_sip_message_add_header(BELLE_SIP_MESSAGE(response), belle_sip_header_create("Accept-Encoding", verdict.acceptEncoding.constData()));
    if (!verdict.accept.isEmpty())
        belle_sip_message_add_header(BELLE_SIP_MESSAGE(response), belle_sip_header_create("Accept", verdict.accept.constData()));
    if (!verdict.unsupported.isEmpty())
        belle_sip_message_add_header(BELLE_SIP_MESSAGE(response), belle_sip_header_create("Unsupported", verdict.unsupported.constData()));
    if (verdict.retryAfter >= 0)
        belle_sip_message_add_header(BELLE_SIP_MESSAGE(response), belle_sip_header_create("Retry-After", QByteArray::number(verdict.retryAfter).constData()));
    if (verdict.contact) {
        belle_sip_dialog_t *dialog = belle_sip_request_event_get_dialog(event);
        if (belle_sip_header_contact_t *contact = SIPStackCorrections::ownContact(dialog ? belle_sip_dialog_get_local_party(dialog) : nullptr))
            belle_sip_message_add_header(BELLE_SIP_MESSAGE(response), BELLE_SIP_HEADER(contact));
    }
    if (verdict.warning > 0) {
        // The agent is named as the request named us.
        const belle_sip_uri_t *uri = belle_sip_request_get_uri(request);
        const char *host = uri ? belle_sip_uri_get_host(uri) : nullptr;
        const QByteArray text = QByteArray(verdict.warningText).replace('"', '\'');
        const QByteArray value = QByteArray::number(verdict.warning) + ' ' + QByteArray(host && *host ? host : "-") + " \"" + text + '"';
        belle_sip_message_add_header(BELLE_SIP_MESSAGE(response), belle_sip_header_create("Warning", value.constData()));
    }
    // Through a server transaction, so a resent request gets the same answer and the ACK of an
    // INVITE is absorbed there.
    belle_sip_server_transaction_t *transaction = belle_sip_provider_create_server_transaction(g->provider, request);
    // (A dialog answered through its transaction takes the request's number as its last, and a BYE
    // refused so ends it.)
    if (transaction && verdict.outsideDialog)
        belle_sip_transaction_set_dialog(BELLE_SIP_TRANSACTION(transaction), nullptr);
    if (transaction)
        belle_sip_server_transaction_send_response(transaction, response);
    else
        belle_sip_provider_send_response(g->provider, response);
}

GuardedListener *guarded(void *context)
{
    return static_cast<GuardedListener *>(context);
}

// A far end may be the focus of a conference it runs, and say so on its Contact ("isfocus",
// RFC 4579): conference servers call out so and answer so. liblinphone then builds a conference
// of its own around the call (its RemoteConference), which the engine neither shows nor steers,
// and hands that conference's sound the card the engine opens when the call connects; where no
// sound card is found it handed none, and crashed. To the user such a call is the call it is: the
// mark is taken off every Contact before liblinphone reads the message.
bool dropFocusMark(belle_sip_message_t *message)
{
    bool dropped = false;
    for (const belle_sip_list_t *it = belle_sip_message_get_headers(message, BELLE_SIP_CONTACT); it; it = it->next) {
        if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(it->data, belle_sip_header_contact_t))
            continue;
        belle_sip_parameters_t *parameters = BELLE_SIP_PARAMETERS(it->data);
        // Parameter names are case-insensitive (RFC 3261 7.3.1); the stack keeps them as written.
        QByteArrayList marks;
        for (const belle_sip_list_t *name = belle_sip_parameters_get_parameter_names(parameters); name; name = name->next)
            if (name->data && strcasecmp(static_cast<const char *>(name->data), "isfocus") == 0)
                marks.append(QByteArray(static_cast<const char *>(name->data)));
        for (const QByteArray &mark : std::as_const(marks))
            belle_sip_parameters_remove_parameter(parameters, mark.constData());
        dropped = dropped || !marks.isEmpty();
    }
    return dropped;
}

// A request event as belle-sip 5.1 lays it out (belle_sip_internal.h); checked against the
// event's accessors before one is made.
struct RequestEventLayout
{
    belle_sip_object_t *source;
    belle_sip_server_transaction_t *serverTransaction;
    belle_sip_dialog_t *dialog;
    belle_sip_request_t *request;
};

// RFC 3261 15.1.2: the caller's BYE in the early dialog of its INVITE gets 200 and ends the
// INVITE with 487, as its CANCEL would: the caller gave up. liblinphone takes no BYE before the
// dialog is confirmed (it answered 501 and the call rang on, to be answered later): it is handed
// the BYE as the CANCEL of the INVITE's transaction, which it answers (200, to the BYE: the
// answer copies the BYE's CSeq) and ends the call as one the caller cancelled. False when the
// request is no such BYE, for the stack to take as it is.
bool tookEarlyBye(GuardedListener *g, const belle_sip_request_event_t *event)
{
    belle_sip_request_t *request = belle_sip_request_event_get_request(event);
    belle_sip_dialog_t *dialog = belle_sip_request_event_get_dialog(event);
    if (!dialog || std::strcmp(belle_sip_request_get_method(request), "BYE") != 0
        || belle_sip_dialog_get_state(dialog) != BELLE_SIP_DIALOG_EARLY || !belle_sip_dialog_is_server(dialog))
        return false;
    // An early dialog of ours as the callee is one whose INVITE has had no final answer: its last
    // transaction is that INVITE's, or the far end's request since (an UPDATE, a PRACK).
    // liblinphone ends the INVITE it holds, and only asks that the CANCEL it is handed came with
    // a server transaction.
    belle_sip_transaction_t *last = belle_sip_dialog_get_last_transaction(dialog);
    if (!last || !BELLE_SIP_OBJECT_IS_INSTANCE_OF(last, belle_sip_server_transaction_t)
        || (BELLE_SIP_OBJECT_IS_INSTANCE_OF(last, belle_sip_ist_t) && !belle_sip_transaction_state_is_transient(belle_sip_transaction_get_state(last))))
        return false;
    const auto *given = reinterpret_cast<const RequestEventLayout *>(event);
    if (given->request != request || given->dialog != dialog
        || given->serverTransaction != belle_sip_request_event_get_server_transaction(event))
        return false;
    const RequestEventLayout cancel{given->source, BELLE_SIP_SERVER_TRANSACTION(last), dialog, request};
    g->guard->logRefusal([&] {
        return QStringLiteral("[SIPManager] Took BYE from %1 in a call still ringing as its caller's CANCEL").arg(originOf(request).toString());
    });
    belle_sip_object_ref(request);
    belle_sip_request_set_method(request, "CANCEL");
    g->original.process_request_event(g->originalContext, reinterpret_cast<const belle_sip_request_event_t *>(&cancel));
    // The BYE's own transaction (liblinphone made it for the request) matches its resending.
    belle_sip_request_set_method(request, "BYE");
    belle_sip_object_unref(request);
    return true;
}

// A REFER whose target is a number (RFC 3966) is followed as the user's own call to it would be:
// the stack, which reads SIP addresses only, is given the address that call goes to as its
// Refer-To.
void giveReferTarget(GuardedListener *g, belle_sip_request_t *request, const QByteArray &target)
{
    belle_sip_header_refer_to_t *referTo = belle_sip_header_refer_to_parse(("Refer-To: <" + target + '>').constData());
    if (!referTo)
        return;
    belle_sip_message_add_header(BELLE_SIP_MESSAGE(request), BELLE_SIP_HEADER(referTo));
    g->guard->logRefusal([&] {
        return QStringLiteral("[SIPManager] Took REFER from %1 to a number as the user's own call to it").arg(originOf(request).toString());
    });
}

// Where a dialog of our call keeps that the callee answered its INVITE's offer in a provisional
// answer (an SDP in its 183; the stack's own object data).
constexpr const char *kEarlyAnswerKey = "kt-early-answer";

// RFC 3311 in an early dialog, which liblinphone 5.1 gets wrong either way. As the callee it took a
// caller's UPDATE as the call's to answer: it answered an offer only when the user answered, with
// the 200 the INVITE was owed (which never went: the caller heard ringing while the user saw a
// call connected, and a hold of it that got no answer ended the program when the stack gave the
// early dialog up), and answered one without an offer with an offer of its own, dropping the
// INVITE's. As the caller it answered an UPDATE without an offer with an offer in place of the
// INVITE's, and took an offer while its own had no answer. So the engine answers an UPDATE in an
// early dialog itself: without an offer 200 at once, naming us (RFC 3311 5.2: a target refresh);
// with an offer, in a call ringing here, 500 with a Retry-After of up to 10 s, since the INVITE's
// offer waits for our answer (which goes in the 200: the engine sends no reliable provisional
// answer) or ours for the caller's (one in the 200 to an INVITE without an offer); in a call
// ringing at the far end, 491 while our offer has had no answer. The stack is handed only the offer
// it may take: after the callee answered ours in its 183, which it answers at once. Each answer
// goes outside the dialog, whose INVITE stays its last transaction, and the far end's number counts.
bool answeredEarlyUpdate(GuardedListener *g, const belle_sip_request_event_t *event)
{
    belle_sip_request_t *request = belle_sip_request_event_get_request(event);
    belle_sip_dialog_t *dialog = belle_sip_request_event_get_dialog(event);
    if (!dialog || std::strcmp(belle_sip_request_get_method(request), "UPDATE") != 0 || belle_sip_dialog_get_state(dialog) != BELLE_SIP_DIALOG_EARLY)
        return false;
    const bool offer = belle_sip_message_get_body_size(BELLE_SIP_MESSAGE(request)) > 0;
    const bool callee = belle_sip_dialog_is_server(dialog);
    if (offer && !callee && belle_sip_object_data_exists(BELLE_SIP_OBJECT(dialog), kEarlyAnswerKey))
        return false;
    SIPRequestGuard::Verdict verdict{200, QByteArrayLiteral("OK")};
    verdict.outsideDialog = true;
    verdict.contact = !offer;
    if (offer && callee) {
        verdict = {500, QByteArrayLiteral("Server Internal Error")};
        verdict.outsideDialog = true;
        // (1 to 10 s: belle-sip writes a Retry-After of 0 as one without a value.)
        verdict.retryAfter = int(QRandomGenerator::global()->bounded(1, 11));
    } else if (offer) {
        verdict = {491, QByteArrayLiteral("Request Pending")};
        verdict.outsideDialog = true;
    }
    g->guard->logRefusal([&] {
        return QStringLiteral("[SIPManager] Answered UPDATE from %1 in the early dialog of a call ringing %2 with %3: %4")
            .arg(originOf(request).toString(), callee ? QStringLiteral("here") : QStringLiteral("at the far end"))
            .arg(verdict.code)
            .arg(!offer ? QStringLiteral("it offers nothing")
                 : callee ? QStringLiteral("an offer cannot be taken before the call is answered")
                          : QStringLiteral("our offer has had no answer yet"));
    });
    noteFarEndNumber(event);
    refuse(g, event, verdict);
    return true;
}

void onRequest(void *context, const belle_sip_request_event_t *event)
{
    GuardedListener *g = guarded(context);
    // The start's proof that the corrections are in force sends the stack requests of its own.
    switch (SIPStackProof::takeRequest(g->provider, event)) {
    case SIPStackProof::Request::Answered:
        return;
    case SIPStackProof::Request::ForTheStack:
        if (g->original.process_request_event)
            g->original.process_request_event(g->originalContext, event);
        return;
    case SIPStackProof::Request::NotOurs:
        break;
    }
    const SIPRequestGuard::Request described = describe(event, g->provider, *g->guard);
    const SIPRequestGuard::Verdict verdict = g->guard->judge(described);
    if (verdict.code != 0) {
        refuse(g, event, verdict);
        return;
    }
    if (!described.referAs.isEmpty())
        giveReferTarget(g, belle_sip_request_event_get_request(event), described.referAs);
    if (answeredEarlyUpdate(g, event))
        return;
    belle_sip_request_t *request = belle_sip_request_event_get_request(event);
    if (const QByteArray empty = SIPStackCorrections::dropEmptyHeaders(BELLE_SIP_MESSAGE(request)); !empty.isEmpty()) {
        g->guard->logRefusal([&] {
            return QStringLiteral("[SIPManager] Took headers without a value (%1) out of %2 from %3 before the stack read it")
                .arg(QString::fromLatin1(empty), QString::fromLatin1(belle_sip_request_get_method(request)).left(20),
                     originOf(request).toString());
        });
    }
    if (dropFocusMark(BELLE_SIP_MESSAGE(request))) {
        g->guard->logRefusal([&] {
            return QStringLiteral("[SIPManager] Took %1 from %2 as a plain call's: its Contact's conference focus mark (isfocus) left out")
                .arg(QString::fromLatin1(belle_sip_request_get_method(request)).left(20), originOf(request).toString());
        });
    }
    if (SIPSessionBody::dropEmptyMultipart(BELLE_SIP_MESSAGE(request))) {
        g->guard->logRefusal([&] {
            return QStringLiteral("[SIPManager] Took %1 from %2 without its multipart Content-Type: it has no body")
                .arg(QString::fromLatin1(belle_sip_request_get_method(request)).left(20), originOf(request).toString());
        });
    }
    if (SIPSessionBody::carriesSession(belle_sip_request_get_method(request))) {
        if (const QString left = SIPSessionBody::keepSessionOnly(BELLE_SIP_MESSAGE(request)); !left.isEmpty()) {
            g->guard->logRefusal([&] {
                return QStringLiteral("[SIPManager] Took the SDP part of a multipart %1 from %2 as its body, leaving out %3")
                    .arg(QString::fromLatin1(belle_sip_request_get_method(request)), originOf(request).toString(), left);
            });
        }
    }
    SIPMultipartBody::settle(BELLE_SIP_MESSAGE(request));
    // The stack reads the audio of an offer or answer alone; an offer without audio the engine
    // takes gets the answer RFC 3264 gives (liblinphone dropped a call's remote description for an
    // offer it refused in a call, and the next hold of the call ended the program). An ACK or PRACK
    // cannot be refused: it is taken without what the stack cannot be given.
    const char *method = belle_sip_request_get_method(request);
    const SIPDialogStreams::Taken streams = g->guard->streams().takeRequest(request, belle_sip_request_event_get_dialog(event));
    if (!streams.why.isEmpty()) {
        const bool offer = std::strcmp(method, "INVITE") == 0 || std::strcmp(method, "UPDATE") == 0;
        g->guard->logRefusal([&] {
            return (offer ? QStringLiteral("[SIPManager] Refused %1 from %2: %3") : QStringLiteral("[SIPManager] Took %1 from %2 without its body: %3"))
                .arg(QString::fromLatin1(method), originOf(request).toString(), streams.why);
        });
        if (offer) {
            SIPRequestGuard::Verdict verdict{488, QByteArrayLiteral("Not Acceptable Here")};
            verdict.warning = streams.warning;
            verdict.warningText = streams.why.toLatin1();
            refuse(g, event, verdict);
            return;
        }
        SIPMultipartBody::dropBody(BELLE_SIP_MESSAGE(request));
    } else if (streams.reduced) {
        g->guard->logRefusal([&] {
            return QStringLiteral("[SIPManager] Gave the stack the audio alone of the %1 streams of %2 from %3")
                .arg(streams.streams)
                .arg(QString::fromLatin1(method), originOf(request).toString());
        });
    }
    SIPReferSubscriptions::noteTaken(belle_sip_request_event_get_dialog(event), request);
    noteFarEndNumber(event);
    if (g->original.process_request_event && !tookEarlyBye(g, event))
        g->original.process_request_event(g->originalContext, event);
    // (The channel that read the request holds it while it is handed on.)
    g->guard->streams().settle(g->provider, BELLE_SIP_TRANSACTION(belle_sip_provider_find_matching_server_transaction(g->provider, request)));
}

// Whether a 422 answers a request of ours that asked for a session timer, with the Min-SE that
// liblinphone reads to ask again.
bool answersTimerRequest(const belle_sip_response_event_t *event)
{
    belle_sip_client_transaction_t *transaction = belle_sip_response_event_get_client_transaction(event);
    belle_sip_request_t *request = transaction ? belle_sip_transaction_get_request(BELLE_SIP_TRANSACTION(transaction)) : nullptr;
    belle_sip_message_t *response = BELLE_SIP_MESSAGE(belle_sip_response_event_get_response(event));
    belle_sip_header_t *minimum = belle_sip_message_get_header(response, "Min-SE");
    const char *value = minimum ? belle_sip_header_get_unparsed_value(minimum) : nullptr;
    return request && belle_sip_message_get_header(BELLE_SIP_MESSAGE(request), "Session-Expires") && value
           && QByteArray(value).trimmed().toUInt() > 0;
}

// liblinphone answers a challenge (401, 407) to a request of ours with the credentials of the user
// the request's From names, read as a SIP URI (SalOp::processAuthentication, and the answer's From
// for its log line). A call that came to a number (To: <tel:1001>, or another absolute URI) has that
// address as its own, and it is the From of every request the engine sends in the call: a proxy
// challenging the hold of such a call left liblinphone nothing to read, and the program ended.
// While liblinphone reads the challenge, those Froms read as the SIP address of the same user
// (RFC 3261 19.1.6: a number is the user of sip:number@host;user=phone, at the host the request
// went to; another scheme names no user, read as anonymous, and the request fails as one nobody
// holds credentials for). The challenge itself is answered with the account's credentials,
// whatever the From (challengeSigner: a call to a direct line, tel:+15550100 or
// sip:+15550100;user=phone, is the account's call, and the number holds none), and the request's
// own From is given back before it is signed: what the stack sends again, made from the dialog or
// the request itself (a BYE), carries the call's own address.
class SipFromsLent
{
public:
    SipFromsLent(const belle_sip_response_event_t *event, const SIPRequestGuard &guard)
        : m_previous(std::exchange(s_current, this))
    {
        belle_sip_response_t *response = belle_sip_response_event_get_response(event);
        const int code = belle_sip_response_get_status_code(response);
        belle_sip_client_transaction_t *transaction = belle_sip_response_event_get_client_transaction(event);
        belle_sip_request_t *request = transaction ? belle_sip_transaction_get_request(BELLE_SIP_TRANSACTION(transaction)) : nullptr;
        if ((code != 401 && code != 407) || !request)
            return;
        if (!guard.accountUser().isEmpty()) {
            m_signer = belle_sip_uri_create(guard.accountUser().constData(),
                                            guard.accountHost().isEmpty() ? "invalid" : guard.accountHost().constData());
            belle_sip_object_ref(m_signer);
        }
        const belle_sip_uri_t *target = belle_sip_request_get_uri(request);
        const char *host = target ? belle_sip_uri_get_host(target) : nullptr;
        for (belle_sip_message_t *message : {BELLE_SIP_MESSAGE(request), BELLE_SIP_MESSAGE(response)}) {
            auto *from = belle_sip_message_get_header_by_type(message, belle_sip_header_from_t);
            belle_sip_header_address_t *address = from ? BELLE_SIP_HEADER_ADDRESS(from) : nullptr;
            belle_generic_uri_t *absolute = address && !belle_sip_header_address_get_uri(address)
                                                ? belle_sip_header_address_get_absolute_uri(address)
                                                : nullptr;
            if (!absolute)
                continue;
            belle_sip_uri_t *sip = belle_sip_uri_create(nullptr, host && *host ? host : "invalid");
            const char *scheme = belle_generic_uri_get_scheme(absolute);
            const char *number = belle_generic_uri_get_opaque_part(absolute);
            const QByteArray user = scheme && number && strcasecmp(scheme, "tel") == 0 ? QByteArray(number).split(';').first() : QByteArray();
            // (belle-sip compares the user without looking for none.)
            belle_sip_uri_set_user(sip, user.isEmpty() ? "anonymous" : user.constData());
            if (!user.isEmpty())
                belle_sip_uri_set_user_param(sip, "phone");
            // The header itself stands in for a while (belle-sip cannot turn an address holding
            // an absolute URI into a SIP one: it crashes letting go of the absolute URI).
            belle_sip_header_address_t *readable = belle_sip_header_address_create(belle_sip_header_address_get_displayname(address), sip);
            belle_sip_header_from_t *lent = belle_sip_header_from_create(readable, belle_sip_header_from_get_tag(from));
            belle_sip_object_unref(belle_sip_object_ref(readable));
            belle_sip_object_ref(from);
            belle_sip_message_set_header(message, BELLE_SIP_HEADER(lent));
            m_lent.push_back({message, from});
        }
    }
    ~SipFromsLent()
    {
        for (auto &[message, from] : m_lent)
            giveBack(message, from);
        if (m_signer)
            belle_sip_object_unref(m_signer);
        s_current = m_previous;
    }
    SipFromsLent(const SipFromsLent &) = delete;
    SipFromsLent &operator=(const SipFromsLent &) = delete;

    static SipFromsLent *current() { return s_current; }
    // The request is about to be signed: its own From back in it, and the account's address.
    belle_sip_uri_t *signerFor(belle_sip_request_t *request)
    {
        for (auto &[message, from] : m_lent)
            if (message == BELLE_SIP_MESSAGE(request))
                giveBack(message, from);
        return m_signer;
    }

private:
    static void giveBack(belle_sip_message_t *message, belle_sip_header_from_t *&from)
    {
        if (!from)
            return;
        belle_sip_message_set_header(message, BELLE_SIP_HEADER(from));
        belle_sip_object_unref(from);
        from = nullptr;
    }

    static thread_local SipFromsLent *s_current;
    SipFromsLent *m_previous = nullptr;
    belle_sip_uri_t *m_signer = nullptr;
    std::vector<std::pair<belle_sip_message_t *, belle_sip_header_from_t *>> m_lent;
};

thread_local SipFromsLent *SipFromsLent::s_current = nullptr;

// A 301 or 302 to an INVITE of ours whose CANCEL waits for its answer. liblinphone follows a
// redirect reading the answer of the call's last request (SalOp::processRedirect), here the
// CANCEL's, which has none: it read through a null pointer and ended the program. (The CANCEL has
// the INVITE's branch, RFC 3261 9.1, so a look-up of an answer to it finds its transaction.)
bool redirectsCancelledInvite(belle_sip_provider_t *provider, belle_sip_response_t *response)
{
    const int status = belle_sip_response_get_status_code(response);
    auto *cseq = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(response), belle_sip_header_cseq_t);
    if ((status != 301 && status != 302) || !provider || !cseq || std::strcmp(belle_sip_header_cseq_get_method(cseq), "INVITE") != 0)
        return false;
    auto *probe = BELLE_SIP_RESPONSE(belle_sip_object_clone(BELLE_SIP_OBJECT(response)));
    belle_sip_object_ref(probe);
    belle_sip_header_cseq_set_method(belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(probe), belle_sip_header_cseq_t), "CANCEL");
    belle_sip_client_transaction_t *cancel = belle_sip_provider_find_matching_client_transaction(provider, probe);
    belle_sip_object_unref(probe);
    return cancel && !belle_sip_transaction_get_response(BELLE_SIP_TRANSACTION(cancel));
}

// An answer to one of our requests whose body the stack cannot read is taken without it (a call
// then fails as one answered without media would); the rest reach liblinphone as they are.
void onResponse(void *context, const belle_sip_response_event_t *event)
{
    GuardedListener *g = guarded(context);
    // ... and answers to requests of its own, which are none of liblinphone's.
    if (SIPStackProof::takeResponse(event))
        return;
    belle_sip_response_t *response = belle_sip_response_event_get_response(event);
    SIPReferSubscriptions::noteAnswer(belle_sip_response_event_get_dialog(event), response);
    const QString headers = SIPBodyHeaders::fault(BELLE_SIP_MESSAGE(response)).why;
    const QString fault = headers.isEmpty() ? SIPMultipartBody::fault(BELLE_SIP_MESSAGE(response)) : headers;
    if (!fault.isEmpty()) {
        g->guard->logRefusal([&] {
            return QStringLiteral("[SIPManager] Took a %1 answer without its body: %2").arg(belle_sip_response_get_status_code(response)).arg(fault);
        });
        SIPMultipartBody::dropBody(BELLE_SIP_MESSAGE(response));
    }
    // A 422 answers a request that asked for a session timer (RFC 4028 6), and the engine asks for
    // none: liblinphone would send the request again with the timer the answer names, and without
    // a Min-SE it read a header that is not there and ended the program. It is the failure it is.
    if (belle_sip_response_get_status_code(response) == 422 && !answersTimerRequest(event)) {
        g->guard->logRefusal([&] {
            return QStringLiteral("[SIPManager] Took a 422 to a request that asked for no session timer as a failure (500)");
        });
        belle_sip_response_set_status_code(response, 500);
    }
    // The INVITE is over, as the 487 its CANCEL asked for would have ended it (RFC 3261 9.1).
    if (redirectsCancelledInvite(g->provider, response)) {
        g->guard->logRefusal([&] {
            return QStringLiteral("[SIPManager] Took a %1 to a cancelled INVITE as its end (487)").arg(belle_sip_response_get_status_code(response));
        });
        belle_sip_response_set_status_code(response, 487);
        belle_sip_response_set_reason_phrase(response, "Request Terminated");
    }
    if (dropFocusMark(BELLE_SIP_MESSAGE(response))) {
        g->guard->logRefusal([&] {
            return QStringLiteral("[SIPManager] Took a %1 answer as a plain call's: its Contact's conference focus mark (isfocus) left out")
                .arg(belle_sip_response_get_status_code(response));
        });
    }
    if (SIPSessionBody::dropEmptyMultipart(BELLE_SIP_MESSAGE(response))) {
        g->guard->logRefusal([&] {
            return QStringLiteral("[SIPManager] Took a %1 answer without its multipart Content-Type: it has no body").arg(belle_sip_response_get_status_code(response));
        });
    }
    // The answer's SDP (or offer, to an INVITE without one) is what the engine reads of it.
    auto *cseq = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(response), belle_sip_header_cseq_t);
    if (cseq && SIPSessionBody::carriesSession(belle_sip_header_cseq_get_method(cseq))) {
        if (const QString left = SIPSessionBody::keepSessionOnly(BELLE_SIP_MESSAGE(response)); !left.isEmpty()) {
            g->guard->logRefusal([&] {
                return QStringLiteral("[SIPManager] Took the SDP part of a multipart %1 answer as its body, leaving out %2")
                    .arg(belle_sip_response_get_status_code(response))
                    .arg(left);
            });
        }
    }
    SIPMultipartBody::settle(BELLE_SIP_MESSAGE(response));
    const SIPDialogStreams::Taken streams =
        g->guard->streams().takeResponse(response, belle_sip_response_event_get_client_transaction(event));
    if (!streams.why.isEmpty()) {
        g->guard->logRefusal([&] {
            return QStringLiteral("[SIPManager] Took a %1 answer without its body: %2").arg(belle_sip_response_get_status_code(response)).arg(streams.why);
        });
        SIPMultipartBody::dropBody(BELLE_SIP_MESSAGE(response));
    } else if (streams.reduced) {
        g->guard->logRefusal([&] {
            return QStringLiteral("[SIPManager] Gave the stack the audio alone of the %1 streams of a %2 answer")
                .arg(streams.streams)
                .arg(belle_sip_response_get_status_code(response));
        });
    }
    // A re-INVITE of ours refused: the engine knows while the stack reads it.
    belle_sip_dialog_t *dialog = belle_sip_response_event_get_dialog(event);
    const int status = belle_sip_response_get_status_code(response);
    auto *callId = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(response), belle_sip_header_call_id_t);
    const bool refusal = status >= 300 && cseq && callId && std::strcmp(belle_sip_header_cseq_get_method(cseq), "INVITE") == 0
                         && dialog && belle_sip_dialog_get_state(dialog) == BELLE_SIP_DIALOG_CONFIRMED;
    if (refusal)
        g->guard->setRefusalBeingRead(belle_sip_header_call_id_get_call_id(callId), status);
    if (g->original.process_response_event) {
        SipFromsLent readable(event, *g->guard);
        g->original.process_response_event(g->originalContext, event);
    }
    // The callee answered our INVITE's offer in a provisional answer: an offer of its own may
    // follow in that early dialog (answeredEarlyUpdate). The dialog is the transaction's once the
    // stack took the answer.
    if (status > 100 && status < 200 && cseq && std::strcmp(belle_sip_header_cseq_get_method(cseq), "INVITE") == 0
        && belle_sip_message_get_body_size(BELLE_SIP_MESSAGE(response)) > 0)
        if (belle_sip_client_transaction_t *transaction = belle_sip_response_event_get_client_transaction(event))
            if (belle_sip_dialog_t *early = belle_sip_transaction_get_dialog(BELLE_SIP_TRANSACTION(transaction));
                early && belle_sip_dialog_get_state(early) == BELLE_SIP_DIALOG_EARLY)
                belle_sip_object_data_set(BELLE_SIP_OBJECT(early), kEarlyAnswerKey, nullptr, nullptr);
    if (refusal)
        g->guard->setRefusalBeingRead({}, 0);
    g->guard->streams().settle(g->provider, BELLE_SIP_TRANSACTION(belle_sip_response_event_get_client_transaction(event)));
}

// Every other event goes to liblinphone's own callback as it is.
template<auto Callback, typename Event>
void forward(void *context, Event event)
{
    GuardedListener *g = guarded(context);
    if (g->original.*Callback)
        (g->original.*Callback)(g->originalContext, event);
}

void onDialogTerminated(void *context, const belle_sip_dialog_terminated_event_t *event)
{
    if (SIPStackProof::takeDialogEnd(belle_sip_dialog_terminated_event_get_dialog(event)))
        return;
    guarded(context)->guard->streams().dialogEnded(belle_sip_dialog_terminated_event_get_dialog(event));
    forward<&belle_sip_listener_callbacks_t::process_dialog_terminated>(context, event);
}

// A transport error reaches liblinphone for every client transaction on the failing channel (when
// the network changes, every channel is closed), and liblinphone takes the transaction's owner to
// be there. A transaction nobody owns (the BYE liblinphone sends on its own to end a second dialog a
// forked call was answered in, or one whose owner is already released) has none, and liblinphone
// crashed using it: such an error is nobody's to hear.
void onIoError(void *context, const belle_sip_io_error_event_t *event)
{
    GuardedListener *g = guarded(context);
    belle_sip_object_t *source = belle_sip_io_error_event_get_source(event);
    if (source && BELLE_SIP_OBJECT_IS_INSTANCE_OF(source, belle_sip_client_transaction_t)
        && !belle_sip_transaction_get_application_data(BELLE_SIP_TRANSACTION(source)))
        return;
    if (g->original.process_io_error)
        g->original.process_io_error(g->originalContext, event);
}

// The stack asks liblinphone for the credentials of a challenge to a request of ours: the engine's
// credential check goes first (SIPLinphoneBackend gives the account's in the algorithm asked).
void onAuthRequested(void *context, belle_sip_auth_event_t *event)
{
    GuardedListener *g = guarded(context);
    if (belle_sip_auth_event_get_mode(event) == BELLE_SIP_AUTH_MODE_HTTP_DIGEST)
        g->guard->checkCredentials(belle_sip_auth_event_get_realm(event), belle_sip_auth_event_get_username(event),
                                   belle_sip_auth_event_get_algorithm(event));
    if (g->original.process_auth_requested)
        g->original.process_auth_requested(g->originalContext, event);
}

void onListenerDestroyed(void *context)
{
    GuardedListener *g = guarded(context);
    if (g->original.listener_destroyed)
        g->original.listener_destroyed(g->originalContext);
    if (t_pending == g)
        t_pending = nullptr;
    delete g;
}

} // namespace

belle_sip_listener_t *SIPRequestGuard::stackCreateListener(const belle_sip_listener_callbacks_t *callbacks, void *user_ctx)
{
    using Create = belle_sip_listener_t *(*)(const belle_sip_listener_callbacks_t *, void *);
    static const Create create = libraryFunction<Create>("belle_sip_listener_create_from_callbacks");
    if (!create)
        return nullptr;
    const std::shared_ptr<SIPRequestGuard> &guard = t_armed;
    // Only the stack's SIP listener (the one that takes requests), once per arming.
    if (!guard || !callbacks || !callbacks->process_request_event || t_pending || guard->isInstalled())
        return create(callbacks, user_ctx);
    auto *g = new GuardedListener;
    g->guard = guard;
    g->original = *callbacks;
    g->originalContext = user_ctx;
    belle_sip_listener_callbacks_t wrapped{};
    using Callbacks = belle_sip_listener_callbacks_t;
    wrapped.process_dialog_terminated = onDialogTerminated;
    wrapped.process_io_error = onIoError;
    wrapped.process_request_event = onRequest;
    wrapped.process_response_event = onResponse;
    wrapped.process_timeout = forward<&Callbacks::process_timeout, const belle_sip_timeout_event_t *>;
    wrapped.process_transaction_terminated =
        forward<&Callbacks::process_transaction_terminated, const belle_sip_transaction_terminated_event_t *>;
    wrapped.process_auth_requested = onAuthRequested;
    wrapped.listener_destroyed = onListenerDestroyed;
    g->listener = create(&wrapped, g);
    if (!g->listener) {
        delete g;
        return nullptr;
    }
    t_pending = g;
    guard->markWrapped();
    return g->listener;
}

void SIPRequestGuard::stackAddListener(belle_sip_provider_t *p, belle_sip_listener_t *l)
{
    using Add = void (*)(belle_sip_provider_t *, belle_sip_listener_t *);
    static const Add add = libraryFunction<Add>("belle_sip_provider_add_sip_listener");
    if (GuardedListener *g = t_pending; g && g->listener == l) {
        g->provider = p;
        g->guard->markInstalled(p);
        t_pending = nullptr;
    }
    if (add)
        add(p, l);
}

// ---------------------------------------------------------------------------------------------

SIPRequestGuard::Arming::Arming(std::shared_ptr<SIPRequestGuard> guard)
    : m_previous(std::exchange(t_armed, std::move(guard)))
{
}

SIPRequestGuard::Arming::~Arming()
{
    t_armed = std::move(m_previous);
    // A listener created but never added to a provider is not ours to answer with.
    t_pending = nullptr;
}

void SIPRequestGuard::setAccount(const QByteArray &user, const QByteArray &host)
{
    m_accountUser = user;
    m_accountHost = host;
}

belle_sip_uri_t *SIPRequestGuard::challengeSigner(belle_sip_request_t *request)
{
    SipFromsLent *lending = SipFromsLent::current();
    return lending && request ? lending->signerFor(request) : nullptr;
}

void SIPRequestGuard::setUnderstoodOptions(const QByteArray &tags)
{
    m_understoodOptions.clear();
    for (const QByteArray &tag : tags.split(','))
        if (const QByteArray name = tag.trimmed().toLower(); !name.isEmpty())
            m_understoodOptions.append(name);
}

void SIPRequestGuard::clearRegistrar()
{
    m_registrar.clear();
}

void SIPRequestGuard::addRegistrarAddresses(const QList<QHostAddress> &addresses)
{
    for (const QHostAddress &address : addresses) {
        if (address.isNull())
            continue;
        bool known = false;
        for (const QHostAddress &have : std::as_const(m_registrar))
            known = known || have.isEqual(address, QHostAddress::TolerantConversion);
        if (!known)
            m_registrar.append(address);
    }
}

bool SIPRequestGuard::fromRegistrar(const QHostAddress &origin) const
{
    if (origin.isNull())
        return false;
    for (const QHostAddress &address : m_registrar)
        if (address.isEqual(origin, QHostAddress::TolerantConversion))
            return true;
    return false;
}

SIPRequestGuard::Verdict SIPRequestGuard::judge(const Request &request)
{
    const bool ack = request.method == QLatin1String("ACK");
    const QString from = request.origin.isNull() ? QStringLiteral("an unknown address") : request.origin.toString();
    // A request of an established dialog is matched by the stack on its Call-ID and both tags,
    // which only the parties of the call know; it may come straight from the far end.
    if (!request.inDialog && !fromRegistrar(request.origin)) {
        logRefusal([&] { return QStringLiteral("[SIPManager] Refused %1 from %2: not from the registrar").arg(request.method.left(20), from); });
        return {ack ? -1 : 403, QByteArrayLiteral("Forbidden")};
    }
    // An ACK of no answer the stack gave (no transaction, no dialog) acknowledges nothing: it is
    // never answered (RFC 3261 17; liblinphone answered 405).
    if (ack && !request.inDialog) {
        logRefusal([&] { return QStringLiteral("[SIPManager] Dropped ACK from %1: it acknowledges no answer of the engine's").arg(from); });
        return {-1, {}};
    }
    // A request sent in a dialog the stack does not hold (RFC 3261 12.2.2: 481, whatever the
    // method; liblinphone answered an UPDATE or a REFER 405 and took an OPTIONS as a new one).
    if (request.toTagged && !request.inDialog) {
        logRefusal([&] { return QStringLiteral("[SIPManager] Refused %1 from %2: it names a dialog the engine does not hold").arg(request.method.left(20), from); });
        return {481, QByteArrayLiteral("Call/Transaction Does Not Exist")};
    }
    // A new call cannot take the Call-ID of one the engine has (a request that came back to us, or
    // a stranger's that names the call): RFC 3261 8.2.2.2's answer to a request that loops.
    if (request.namesACall && !request.toTagged) {
        logRefusal([&] { return QStringLiteral("[SIPManager] Refused INVITE from %1: its Call-ID is that of a call the engine has").arg(from); });
        return {482, QByteArrayLiteral("Loop Detected")};
    }
    if (request.outOfOrder) {
        logRefusal([&] { return QStringLiteral("[SIPManager] Refused %1 from %2: its CSeq is lower than the dialog's last").arg(request.method.left(20), from); });
        Verdict verdict{500, QByteArrayLiteral("Server Internal Error")};
        verdict.outsideDialog = true;
        return verdict;
    }
    // Once our BYE is sent the call's media is gone, but a re-INVITE or UPDATE that crossed it
    // would still be handed to the stack, which rebuilds that media for its answer and crashes
    // (liblinphone 5.1). The session is over for us: it no longer exists for the request either.
    if (request.afterOurBye && (request.method == QLatin1String("INVITE") || request.method == QLatin1String("UPDATE"))) {
        logRefusal([&] { return QStringLiteral("[SIPManager] Refused %1 from %2: the call was already hung up").arg(request.method, from); });
        return {481, QByteArrayLiteral("Call/Transaction Does Not Exist")};
    }
    // Texts: the program's chat is not SIP, and nothing would show one (liblinphone would answer
    // 200, claiming it delivered).
    if (request.method == QLatin1String("MESSAGE")) {
        logRefusal([&] { return QStringLiteral("[SIPManager] Refused MESSAGE from %1: texts by SIP are not taken").arg(from); });
        return {405, QByteArrayLiteral("Method Not Allowed"), QByteArray(kAllowedMethods)};
    }
    // An option the request requires and the engine does not take (RFC 3261 8.2.2.3): liblinphone
    // would go on as if nothing were required of it.
    QByteArrayList unsupported;
    for (const QByteArray &tag : request.required)
        if (!m_understoodOptions.contains(tag.toLower()) && !unsupported.contains(tag) && unsupported.size() < kMaxUnsupportedNamed)
            unsupported.append(tag);
    if (!unsupported.isEmpty()) {
        QByteArray tags = unsupported.join(", ");
        logRefusal([&] {
            return QStringLiteral("[SIPManager] Refused %1 from %2: it requires %3").arg(request.method.left(20), from, QString::fromLatin1(tags.left(80)));
        });
        return {420, QByteArrayLiteral("Bad Extension"), {}, {}, {}, std::move(tags)};
    }
    // A call to replace that the stack may not replace (RFC 3891 3), a NOTIFY of no subscription
    // the engine holds (RFC 6665 4.1.3).
    if (const Refusal &refusal = request.namesWhatIsNotHeld; refusal.code != 0) {
        logRefusal([&] { return QStringLiteral("[SIPManager] Refused %1 from %2: %3").arg(request.method.left(20), from, refusal.why); });
        return {refusal.code, refusal.reason};
    }
    if (const Refusal &refusal = request.referral; refusal.code != 0) {
        logRefusal([&] { return QStringLiteral("[SIPManager] Refused REFER from %1: %2").arg(from, refusal.why); });
        return {refusal.code, refusal.reason};
    }
    // Subscriptions: the engine offers no event package to subscribe to (RFC 6665). A SUBSCRIBE
    // of a dialog the stack knows is that dialog's business.
    if (request.method == QLatin1String("SUBSCRIBE") && !request.inDialog) {
        if (request.event.isEmpty()) {
            logRefusal([&] { return QStringLiteral("[SIPManager] Refused SUBSCRIBE from %1: it names no event").arg(from); });
            return {400, QByteArrayLiteral("Bad Request")};
        }
        logRefusal([&] { return QStringLiteral("[SIPManager] Refused SUBSCRIBE from %1: no subscriptions to %2 are offered").arg(from, request.event.left(40)); });
        return {489, QByteArrayLiteral("Bad Event")};
    }
    // A body read by a length other than the stack's, or in an encoding the engine does not take
    // (RFC 3261 8.2.3).
    if (!request.bodyHeaders.why.isEmpty()) {
        logRefusal([&] { return QStringLiteral("[SIPManager] Refused %1 from %2: %3").arg(request.method.left(20), from, request.bodyHeaders.why); });
        if (request.bodyHeaders.code == 415)
            return {ack ? -1 : 415, QByteArrayLiteral("Unsupported Media Type"), {}, QByteArray(SIPBodyHeaders::kAcceptedEncoding)};
        return {ack ? -1 : 400, QByteArrayLiteral("Bad Request")};
    }
    if (!request.bodyFault.isEmpty()) {
        logRefusal([&] { return QStringLiteral("[SIPManager] Refused %1 from %2: %3").arg(request.method.left(20), from, request.bodyFault); });
        return {ack ? -1 : 400, QByteArrayLiteral("Bad Request")};
    }
    // RFC 5621 9: a part that must be handled, of a type not taken.
    if (!request.requiredPart.isEmpty()) {
        logRefusal([&] { return QStringLiteral("[SIPManager] Refused %1 from %2: %3").arg(request.method.left(20), from, request.requiredPart); });
        return {415, QByteArrayLiteral("Unsupported Media Type"), {}, {}, QByteArray(SIPSessionBody::kAccepted)};
    }
    if (!request.longHeader.isEmpty()) {
        logRefusal([&] {
            return QStringLiteral("[SIPManager] Refused %1 from %2: its %3 header is %4 bytes long (at most %5 taken)")
                .arg(request.method.left(20), from, request.longHeader)
                .arg(request.longHeaderBytes)
                .arg(kMaxAddressHeaderBytes);
        });
        return {ack ? -1 : 400, QByteArrayLiteral("Header Too Long")};
    }
    return {};
}

bool SIPRequestGuard::takeLogSlot()
{
    if (!m_logWindow.isValid() || m_logWindow.elapsed() > kLogWindowMs) {
        if (m_suppressed > 0)
            qInfo().noquote().nospace() << "[SIPManager] " << m_suppressed << " more requests or datagrams were turned away without a log line";
        m_logWindow.start();
        m_loggedInWindow = 0;
        m_suppressed = 0;
    }
    if (m_loggedInWindow >= kLogLinesPerWindow) {
        ++m_suppressed;
        return false;
    }
    ++m_loggedInWindow;
    return true;
}

void SIPRequestGuard::logLine(const QString &line)
{
    qInfo().noquote() << line;
}
