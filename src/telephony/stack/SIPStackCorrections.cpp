#include "SIPStackCorrections.h"
#include "SIPHeaderForms.h"
#include "SIPBodyHeaders.h"
#include "SIPChallengeCheck.h"
#include "SIPMultipartBody.h"
#include "SIPReferSubscriptions.h"

#include <QDebug>
#include <QStringList>

#include <belle-sip/belle-sdp.h>
#include <belle-sip/belle-sip.h>
#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/msrtp.h>

#include <bctoolbox/crypto.h>

#include <cstring>
#include <dlfcn.h>

// Behaviours of the SIP stack that real peers (or forged datagrams) trip over, corrected where the stack's own
// libraries call one another (SIPStackEntryPoints.cpp hands their calls here); each hands everything
// else to the library's own function.

// Not in belle-sip's public headers, but exported (and called across its own sources through them).
extern "C" {
belle_sip_dialog_t *belle_sip_provider_find_dialog_from_message(belle_sip_provider_t *prov, belle_sip_message_t *msg, int as_uas);
void belle_sip_transaction_set_dialog(belle_sip_transaction_t *t, belle_sip_dialog_t *dialog);
void belle_sip_header_set_next(belle_sip_header_t *header, belle_sip_header_t *next);
void belle_sip_request_set_rfc2543_branch(belle_sip_request_t *request, const char *branch);
}

namespace {
using SIPStackCorrections::libraryFunction;

// Where a dialog keeps that the stack made a BYE from it (the stack's own object data).
constexpr const char *kByeSentKey = "keltrano-bye-sent";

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

bool isChallenge(const belle_sip_response_t *response)
{
    const int code = belle_sip_response_get_status_code(response);
    return code == 401 || code == 407;
}
} // namespace

// The transferee may report on our REFER before its 202 reaches us (RFC 3515 allows the NOTIFY to
// overtake the answer, and through a proxy it often does). The dialog then still has the REFER
// pending, and the stack would answer the NOTIFY 491 Request Pending, which the transferee takes
// as a failed transfer. A NOTIFY of the REFER's own subscription is always taken.
int SIPStackCorrections::dialogCanAcceptRequest(const belle_sip_dialog_t *dialog, belle_sip_request_t *request)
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
int SIPStackCorrections::filterCallMethod(MSFilter *filter, unsigned int id, void *arg)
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
// The parser is given the headers that anything behind it reads, in the forms it reads them
// (SIPHeaderForms), and a message read whole has its multipart Content-Type put the way the
// channel, which takes the body next, can read it (SIPMultipartBody), its body's other headers
// checked first (SIPBodyHeaders), and each header of a list on its own (see unchainHeaders).
belle_sip_message_t *SIPStackCorrections::messageParseRaw(const char *buffer, size_t length, size_t *messageLength,
                                                      const void *caller)
{
    using Parse = belle_sip_message_t *(*)(const char *, size_t, size_t *);
    static const Parse parse = libraryFunction<Parse>("belle_sip_message_parse_raw");
    if (!parse)
        return nullptr;
    const bool channel = calledByChannelReader(caller);
    size_t read = 0;
    belle_sip_message_t *message = nullptr;
    // What it read of the rewritten headers is counted in the original's bytes.
    size_t headerBytes = 0;
    size_t rewrittenBytes = 0;
    const QByteArray normal = SIPHeaderForms::rewritten(buffer, length, &headerBytes, &rewrittenBytes);
    if (!normal.isEmpty()) {
        message = parse(normal.constData(), size_t(normal.size()), &read);
        if (message && read == rewrittenBytes) {
            read = headerBytes;
        } else {
            if (message)
                belle_sip_object_unref(message);
            message = nullptr;
            read = 0;
            // The lines the rewrite kept are as they came, so the message fails as it came; the
            // channel's is not read again: the headers taken out of it may cost the parser far
            // more than the screen counted of what it is given.
            if (!channel)
                message = parse(buffer, length, &read);
        }
    } else {
        message = parse(buffer, length, &read);
    }
    if (messageLength)
        *messageLength = read;
    if (message && read > 0) {
        unchainHeaders(message);
        if (belle_sip_message_is_request(message))
            keepAbsoluteReferTo(message, normal.isEmpty() ? QByteArrayView(buffer, qsizetype(read)) : QByteArrayView(normal).first(qsizetype(rewrittenBytes)));
        // The channel takes the body next, by what the headers say.
        SIPBodyHeaders::prepare(message);
        SIPMultipartBody::prepare(message);
        if (channel && !belle_sip_message_is_request(message)) {
            // An answer is read by the stack's transactions and dialogs before anyone else sees
            // it: belle-sip reads the RSeq of a reliable provisional answer as a number, and an
            // RSeq without a value ended the program.
            if (const QByteArray empty = dropEmptyHeaders(message); !empty.isEmpty())
                qInfo().noquote().nospace() << "[SIPManager] Took headers without a value (" << empty << ") out of a "
                                            << belle_sip_response_get_status_code(BELLE_SIP_RESPONSE(message)) << " answer before the stack read it";
            if (const QByteArray gruus = dropUnreadableGruus(message); !gruus.isEmpty())
                qInfo().noquote().nospace() << "[SIPManager] Took a GRUU that is no SIP address (" << gruus << ") out of a "
                                            << belle_sip_response_get_status_code(BELLE_SIP_RESPONSE(message)) << " answer before the stack read it";
            discardIfUnreadable(message, QByteArrayView(buffer, qsizetype(read)));
        }
        return message;
    }
    if (!message || !channel)
        return message;
    belle_sip_object_unref(message);
    return nullptr;
}

namespace {
constexpr const char *kAbsoluteReferToKey = "kt-absolute-refer-to";
}

void SIPStackCorrections::keepAbsoluteReferTo(belle_sip_message_t *message, QByteArrayView head)
{
    if (std::strcmp(belle_sip_request_get_method(BELLE_SIP_REQUEST(message)), "REFER") != 0
        || belle_sip_message_get_header_by_type(message, belle_sip_header_refer_to_t))
        return;
    // The first Refer-To line (the parser's rewrite has each header on one line, its blanks single).
    for (qsizetype start = head.indexOf('\n') + 1; start > 0 && start < head.size();) {
        qsizetype end = head.indexOf('\n', start);
        if (end < 0)
            end = head.size();
        QByteArrayView line = head.sliced(start, end - start);
        start = end + 1;
        if (line.trimmed().isEmpty())
            return; // the headers' end
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArrayView name = line.first(colon).trimmed();
        if (name.compare(QByteArrayView("Refer-To"), Qt::CaseInsensitive) != 0 && name.compare(QByteArrayView("r"), Qt::CaseInsensitive) != 0)
            continue;
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        // The URI in angle brackets where it has them; a bare one ends where the header's parameters begin.
        const qsizetype open = value.indexOf('<');
        const qsizetype close = open >= 0 ? value.indexOf('>', open) : -1;
        QByteArrayView uri = open >= 0 ? (close > open ? value.sliced(open + 1, close - open - 1) : QByteArrayView())
                                       : value.first(value.indexOf(';') < 0 ? value.size() : value.indexOf(';'));
        uri = uri.trimmed();
        const qsizetype schemeEnd = uri.indexOf(':');
        if (schemeEnd <= 0 || uri.size() > 1024)
            return;
        const QByteArrayView scheme = uri.first(schemeEnd);
        if (scheme.compare(QByteArrayView("sip"), Qt::CaseInsensitive) == 0 || scheme.compare(QByteArrayView("sips"), Qt::CaseInsensitive) == 0)
            return;
        belle_sip_object_data_set(BELLE_SIP_OBJECT(message), kAbsoluteReferToKey, belle_sip_strdup(uri.toByteArray().constData()), belle_sip_free);
        return;
    }
}

QByteArray SIPStackCorrections::absoluteReferTo(belle_sip_message_t *message)
{
    const auto *uri = static_cast<const char *>(belle_sip_object_data_get(BELLE_SIP_OBJECT(message), kAbsoluteReferToKey));
    return uri ? QByteArray(uri) : QByteArray();
}

// How many lines of a header block name a header, by its full or its compact name, in any case
// (a line that starts with a blank continues the one before it).
static int linesNaming(QByteArrayView head, QByteArrayView full, QByteArrayView compact)
{
    int lines = 0;
    for (qsizetype start = 0; start < head.size();) {
        qsizetype end = head.indexOf('\n', start);
        if (end < 0)
            end = head.size();
        const QByteArrayView line = head.sliced(start, end - start);
        start = end + 1;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.front() == ' ' || line.front() == '\t')
            continue;
        const QByteArrayView name = line.first(colon).trimmed();
        lines += name.compare(full, Qt::CaseInsensitive) == 0 || (!compact.isEmpty() && name.compare(compact, Qt::CaseInsensitive) == 0);
    }
    return lines;
}

// A response the stack reads whole has one Via (at least), From, To, Call-ID and CSeq (RFC 3261
// 8.2.6.2, 20; each but the Via written once, 7.3.1): the parser leaves out a header it cannot
// read, and belle-sip then matches the answer to its transaction by the Via's branch alone and
// hands it on without them (liblinphone aborted the program on a 2xx to a re-INVITE whose To it
// could not read, and belle-sip on a challenge without a Call-ID). Such an answer is no one's: it
// is discarded without a word, as the stack discards an answer whose From has no tag, by taking
// its From out (its bytes are read to their end all the same).
void SIPStackCorrections::discardIfUnreadable(belle_sip_message_t *message, QByteArrayView head)
{
    if (!message || belle_sip_message_is_request(message))
        return;
    const auto count = [message](const char *name) {
        return belle_sip_list_size(belle_sip_message_get_headers(message, name));
    };
    // One written twice, of which the parser kept the one it could read, is no more an answer
    // (a 202 with a second To it could not read took the call's dialog from liblinphone, which
    // aborted the program at the call's next hold).
    const bool once = head.isEmpty()
                      || (linesNaming(head, "From", "f") == 1 && linesNaming(head, "To", "t") == 1 && linesNaming(head, "Call-ID", "i") == 1
                          && linesNaming(head, "CSeq", {}) == 1);
    if (once && count("Via") >= 1 && count("From") == 1 && count("To") == 1 && count("Call-ID") == 1 && count("CSeq") == 1
        && belle_sip_message_get_header_by_type(message, belle_sip_header_via_t)
        && belle_sip_message_get_header_by_type(message, belle_sip_header_from_t)
        && belle_sip_message_get_header_by_type(message, belle_sip_header_to_t)
        && belle_sip_message_get_header_by_type(message, belle_sip_header_call_id_t)
        && belle_sip_message_get_header_by_type(message, belle_sip_header_cseq_t))
        return;
    qInfo().noquote().nospace() << "[SIPManager] Discarded an answer without one readable Via, From, To, Call-ID and CSeq";
    belle_sip_message_remove_header(message, "From");
}

// The name belle-sip files a header under: the compact names it knows stand for their full ones.
static const char *containerName(const char *name)
{
    static constexpr struct
    {
        char letter;
        const char *full;
    } kExpanded[] = {{'a', "Accept-Contact"}, {'u', "Allow-Events"},   {'e', "Content-Encoding"}, {'o', "Event"},
                     {'y', "Identity"},       {'n', "Identity-Info"},  {'r', "Refer-To"},         {'b', "Referred-By"},
                     {'j', "Reject-Contact"}, {'d', "Request-Disposition"}, {'x', "Session-Expires"}, {'s', "Subject"},
                     {'k', "Supported"}};
    if (name[0] != '\0' && name[1] == '\0')
        for (const auto &e : kExpanded)
            if (e.letter == name[0])
                return e.full;
    return name;
}

// belle-sip keeps a header it has no parser of its own for as a name and a value, and one
// written without a value as a name and no value at all. liblinphone reads some of them as if a
// value were always there: it makes a string of the Subject of each new request (an empty Subject,
// which RFC 3261 allows, ended the program: std::logic_error) and reads the Call-Info and Min-SE of
// an INVITE, and belle-sip the RSeq of an answer. A header without a value says nothing: it is
// taken out before the stack reads the message (a request's by the request guard, an answer's as
// the channel reads it). Returns the names taken out.
QByteArray SIPStackCorrections::dropEmptyHeaders(belle_sip_message_t *message)
{
    QByteArray names;
    belle_sip_list_t *all = belle_sip_message_get_all_headers(message);
    for (belle_sip_list_t *it = all; it; it = it->next) {
        auto *header = static_cast<belle_sip_header_t *>(it->data);
        if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_extension_t))
            continue;
        const char *value = belle_sip_header_get_unparsed_value(header);
        if (value && !QByteArray(value).trimmed().isEmpty())
            continue;
        const char *name = belle_sip_header_get_name(header);
        // belle-sip files a header given by its compact name under the full one, but looks for it
        // under the name it bears when asked to take it out (and crashes when none is found).
        const char *filed = containerName(name);
        const belle_sip_list_t *kin = belle_sip_message_get_headers(message, filed);
        if (!belle_sip_list_find(const_cast<belle_sip_list_t *>(kin), header))
            continue;
        names += (names.isEmpty() ? "" : ", ") + QByteArray(name);
        if (std::strcmp(filed, name) != 0)
            belle_sip_header_set_name(header, filed);
        belle_sip_message_remove_header_from_ptr(message, header);
    }
    belle_sip_list_free(all);
    return names;
}

// belle-sip sends the answers of a server transaction to the hop its request's top Via names (its
// received address, and its rport or else its sent-by port), reusing a connection only where that
// hop is the connection's far end: a request that came on the account's TLS connection with a
// Via of no rport (a proxy's, which listens at its sent-by) was answered on a new connection to
// that sent-by, to no one or to a certificate of another name. A top Via without an rport is
// given an empty one, which the channel that read the request fills with the connection's port
// once the parse returns, and the stack then answers on that connection.
void SIPStackCorrections::answerOnItsConnection(belle_sip_message_t *message)
{
    if (!message || !belle_sip_message_is_request(message))
        return;
    auto *via = belle_sip_message_get_header_by_type(message, belle_sip_header_via_t);
    if (via && !belle_sip_parameters_has_parameter(BELLE_SIP_PARAMETERS(via), "rport"))
        belle_sip_parameters_set_parameter(BELLE_SIP_PARAMETERS(via), "rport", nullptr);
}

// A transaction whose channel fails before it is over (every channel closes at a network change)
// lets the channel go; belle-sip keeps an INVITE's a while so that the call can be repaired, and
// a request or timer of it then queues its message on no channel: the caller's INVITE sent again
// while the call rang had our 180 queued so, which ended the program. There is nowhere to send
// it: it goes as if lost on the way, and the transaction's next answer finds a channel anew.
int SIPStackCorrections::queuedOnNoChannel(belle_sip_message_t *message)
{
    QByteArray what = "a message";
    if (message && belle_sip_message_is_request(message))
        what = QByteArray("a ") + belle_sip_request_get_method(BELLE_SIP_REQUEST(message));
    else if (message)
        what = "a " + QByteArray::number(belle_sip_response_get_status_code(BELLE_SIP_RESPONSE(message)));
    qInfo().noquote().nospace() << "[SIPManager] Did not send " << what << " of a transaction that has lost its channel";
    return -1;
}

// A registrar's 2xx may give our binding a GRUU (RFC 5627: the Contact's pub-gruu and temp-gruu).
// liblinphone takes the pub-gruu for the account's contact without looking whether it reads as an
// address: one that does not left the contact empty, and the calls it repairs after the
// registration read it (sal_address_as_string of nothing ended the program). A GRUU that is no SIP
// URI belle-sip reads whole, with a host, is no GRUU: taken out. Returns the parameters taken out.
QByteArray SIPStackCorrections::dropUnreadableGruus(belle_sip_message_t *message)
{
    QByteArray names;
    for (const belle_sip_list_t *it = belle_sip_message_get_headers(message, BELLE_SIP_CONTACT); it; it = it->next) {
        if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(it->data, belle_sip_header_contact_t))
            continue;
        auto *parameters = BELLE_SIP_PARAMETERS(it->data);
        for (const char *name : {"pub-gruu", "temp-gruu"}) {
            if (!belle_sip_parameters_has_parameter(parameters, name))
                continue;
            QByteArray value = QByteArray(belle_sip_parameters_get_parameter(parameters, name)).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            bool readable = false;
            if (belle_sip_uri_t *uri = value.isEmpty() ? nullptr : belle_sip_uri_parse(value.constData())) {
                belle_sip_object_ref(uri);
                const char *host = belle_sip_uri_get_host(uri);
                readable = host && *host;
                belle_sip_object_unref(uri);
            }
            if (readable)
                continue;
            belle_sip_parameters_remove_parameter(parameters, name);
            names += (names.isEmpty() ? "" : ", ") + QByteArray(name);
        }
    }
    return names;
}

// The parser files each entry of a header's list of values (Record-Route: <a>, <b>, …, also Via,
// Contact, Route) as a header of its own, but leaves each linked to the ones after it. Where the
// stack writes such headers out again (the Record-Route and Via of a request copied into every
// answer to it), it writes each with the ones it links to: n entries became n(n+1)/2 in the
// answer, and an INVITE with 28 Record-Route entries in one header had no 180 or 200 that fit the
// stack's send buffer (16 KB): it rang inside the engine only, and every other call was refused
// as busy until the transaction ended. Once filed, each header stands alone.
void SIPStackCorrections::unchainHeaders(belle_sip_message_t *message)
{
    belle_sip_list_t *headers = belle_sip_message_get_all_headers(message);
    for (belle_sip_list_t *it = headers; it; it = it->next) {
        auto *header = static_cast<belle_sip_header_t *>(it->data);
        if (belle_sip_header_get_next(header))
            belle_sip_header_set_next(header, nullptr);
    }
    belle_sip_list_free(headers);
}

// A format of an SDP that neither an rtpmap line nor the static table names (a dynamic number
// without its rtpmap, an unassigned static one) has no encoding name; liblinphone keeps that as
// a codec without a name. When a second fork of our call answers with early media, liblinphone
// compares its first codec's name with the one in use without looking for none: a forking
// proxy relaying such a 183 ended the program. Such a format is an unknown codec: its name is
// empty, which matches no codec, as none did (the offer/answer matching itself skips it).
const char *SIPStackCorrections::mimeParameterType(const belle_sdp_mime_parameter_t *parameter)
{
    using Get = const char *(*)(const belle_sdp_mime_parameter_t *);
    static const Get get = libraryFunction<Get>("belle_sdp_mime_parameter_get_type");
    const char *type = get ? get(parameter) : nullptr;
    return type ? type : "";
}

// A 401 or 407 may carry challenges the stack cannot answer: one without a realm (belle-sip
// compares realms without looking for none, and liblinphone's credential record is built from
// the realm: either ends the program), one in another scheme (Basic, Bearer), or with an
// algorithm or protection the stack does not compute. A proxy relays the challenge of anyone the
// user calls. The stack sees only the challenges it can answer, with their algorithm named.
// When that leaves it nothing to sign with (no challenge it can answer, or none in a realm it
// holds credentials for: the registrar's), liblinphone would wait for ever for credentials
// nobody gives: the call stays "calling", the registration "in progress". The request has
// failed instead: the caller learns whose credentials were wanted (an auth event without them,
// on which a registration, subscription or publication stops and reports the server's code),
// and may send it again (liblinphone repeats a call, a BYE or a message as after a challenge it
// answered, and ends it with the server's code when refused twice more).
int SIPStackCorrections::addAuthorization(belle_sip_provider_t *provider, belle_sip_request_t *request,
                                      belle_sip_response_t *response, belle_sip_uri_t *fromUri, belle_sip_list_t **authInfos,
                                      const char *realm)
{
    using Add = int (*)(belle_sip_provider_t *, belle_sip_request_t *, belle_sip_response_t *, belle_sip_uri_t *,
                        belle_sip_list_t **, const char *);
    static const Add add = libraryFunction<Add>("belle_sip_provider_add_authorization");
    if (!add)
        return 0;
    if (!provider || !request || !response || !isChallenge(response))
        return add(provider, request, response, fromUri, authInfos, realm);
    const char *method = belle_sip_request_get_method(request);
    if (std::strcmp(method, "ACK") == 0 || std::strcmp(method, "CANCEL") == 0)
        return add(provider, request, response, fromUri, authInfos, realm);

    QStringList problems;
    belle_sip_list_t *challenges = SIPChallengeCheck::challengesOf(response);
    const int offered = int(belle_sip_list_size(challenges));
    belle_sip_list_free(challenges);
    const size_t wantedBefore = authInfos ? belle_sip_list_size(*authInfos) : 0;
    int signedWith = 0;
    // The stack keeps what a challenge asks by the challenge's Call-ID, and takes a reference to
    // it unchecked: a challenge without one can be answered by nobody (its transaction was
    // matched by its branch alone).
    const bool callId = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(response), belle_sip_header_call_id_t);
    if (!callId) {
        problems.append(QStringLiteral("no Call-ID"));
    } else {
        belle_sip_response_t *reshaped = SIPChallengeCheck::answerable(response, &problems);
        signedWith = add(provider, request, reshaped ? reshaped : response, fromUri, authInfos, realm);
        if (reshaped)
            belle_sip_object_unref(reshaped);
    }
    if (signedWith)
        return signedWith;

    const int code = belle_sip_response_get_status_code(response);
    if (callId && offered > problems.size())
        qInfo().noquote().nospace() << "[SIPManager] The " << code << " to " << method
                                    << " asks for credentials the engine does not hold: the request is not signed";
    else
        qInfo().noquote().nospace() << "[SIPManager] The " << code << " to " << method
                                    << " offers no challenge the engine can answer ("
                                    << (problems.isEmpty() ? QStringLiteral("none") : problems.join(QStringLiteral(", ")))
                                    << "): the request is not signed";
    if (authInfos && belle_sip_list_size(*authInfos) == wantedBefore) {
        using Create = belle_sip_auth_event_t *(*)(belle_sip_object_t *, const char *, const belle_sip_uri_t *);
        static const auto create = reinterpret_cast<Create>(dlsym(RTLD_DEFAULT, "belle_sip_auth_event_create"));
        if (!fromUri) {
            auto *from = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_from_t);
            fromUri = from ? belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(from)) : nullptr;
        }
        if (create)
            *authInfos = belle_sip_list_append(*authInfos, create(BELLE_SIP_OBJECT(provider), "", fromUri));
    }
    return 1;
}

belle_sip_header_contact_t *SIPStackCorrections::ownContact(const belle_sip_header_address_t *party)
{
    belle_sip_uri_t *uri = belle_sip_uri_new();
    if (const belle_sip_uri_t *own = party ? belle_sip_header_address_get_uri(party) : nullptr)
        if (const char *user = belle_sip_uri_get_user(own); user && *user)
            belle_sip_uri_set_user(uri, user);
    belle_sip_header_contact_t *contact = belle_sip_header_contact_new();
    belle_sip_header_address_set_uri(BELLE_SIP_HEADER_ADDRESS(contact), uri);
    belle_sip_header_contact_set_automatic(contact, TRUE);
    return contact;
}

// liblinphone 5.1 names itself in its 180 or 183 only when the answer is reliable (RFC 3262), so
// the early dialog its To tag makes had no target for the caller's requests in it (an UPDATE, a
// PRACK, RFC 3261 12.1.1 makes a Contact mandatory there). Such an answer names us where the 200
// would: the address the stack sends from, the user the call came to. A retransmission already
// has it.
void SIPStackCorrections::giveDialogContact(belle_sip_message_t *message)
{
    if (!message || belle_sip_message_is_request(message))
        return;
    const int code = belle_sip_response_get_status_code(BELLE_SIP_RESPONSE(message));
    auto *cseq = belle_sip_message_get_header_by_type(message, belle_sip_header_cseq_t);
    auto *to = belle_sip_message_get_header_by_type(message, belle_sip_header_to_t);
    const char *tag = to ? belle_sip_header_to_get_tag(to) : nullptr;
    if (code <= 100 || code >= 200 || !cseq || std::strcmp(belle_sip_header_cseq_get_method(cseq), "INVITE") != 0 || !tag || !*tag
        || belle_sip_message_get_header(message, BELLE_SIP_CONTACT))
        return;
    if (belle_sip_header_contact_t *contact = ownContact(BELLE_SIP_HEADER_ADDRESS(to)))
        belle_sip_message_add_header(message, BELLE_SIP_HEADER(contact));
}

namespace {
// The 2xx to our INVITE that the dialog has not acknowledged yet (the ACK of a 2xx is the
// application's to send, RFC 3261 13.2.2.4) is acknowledged now, as the stack writes its ACK.
void acknowledgeAnswer(belle_sip_dialog_t *dialog)
{
    belle_sip_transaction_t *last = belle_sip_dialog_get_last_transaction(dialog);
    if (!last || !BELLE_SIP_OBJECT_IS_INSTANCE_OF(last, belle_sip_client_transaction_t) || !belle_sip_dialog_request_pending(dialog))
        return;
    belle_sip_request_t *invite = belle_sip_transaction_get_request(last);
    belle_sip_response_t *answer = belle_sip_transaction_get_response(last);
    if (!invite || !answer || std::strcmp(belle_sip_request_get_method(invite), "INVITE") != 0
        || belle_sip_response_get_status_code(answer) / 100 != 2)
        return;
    auto *cseq = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(invite), belle_sip_header_cseq_t);
    belle_sip_request_t *ack = cseq ? belle_sip_dialog_create_ack(dialog, belle_sip_header_cseq_get_seq_number(cseq)) : nullptr;
    if (!ack)
        return;
    belle_sip_object_ref(ack);
    if (belle_sip_header_t *agent = belle_sip_message_get_header(BELLE_SIP_MESSAGE(invite), "User-Agent"))
        belle_sip_message_add_header(BELLE_SIP_MESSAGE(ack), BELLE_SIP_HEADER(belle_sip_object_clone(BELLE_SIP_OBJECT(agent))));
    belle_sip_dialog_send_ack(dialog, ack);
    belle_sip_object_unref(ack);
}
} // namespace

// A dialog from which the stack has made a BYE is over for us, though belle-sip counts it as ours
// only once the BYE is answered. Marked here so the request guard can refuse what crosses it.
// A BYE made while the dialog still owes the ACK of a 2xx to our INVITE follows that ACK:
// liblinphone hangs up a 2xx whose SDP it cannot take while it reads it, before its own ACK (which
// then finds the answer acknowledged and sends nothing), and the far end had a BYE for a session
// not yet acknowledged (and saw it again, retransmitted, after the ACK).
// A REFER made in a dialog (a transfer, or its repetition signed after a challenge) opens the
// subscription its NOTIFYs report on (SIPReferSubscriptions).
belle_sip_request_t *SIPStackCorrections::dialogCreateRequest(belle_sip_dialog_t *dialog, const char *method)
{
    using Create = belle_sip_request_t *(*)(belle_sip_dialog_t *, const char *);
    static const Create create = libraryFunction<Create>("belle_sip_dialog_create_request");
    if (dialog && method && std::strcmp(method, "BYE") == 0)
        acknowledgeAnswer(dialog);
    belle_sip_request_t *request = create ? create(dialog, method) : nullptr;
    if (request && dialog && method && std::strcmp(method, "BYE") == 0)
        belle_sip_object_data_set(BELLE_SIP_OBJECT(dialog), kByeSentKey, nullptr, nullptr);
    if (request && dialog && method && std::strcmp(method, "REFER") == 0)
        SIPReferSubscriptions::noteRefer(dialog, request);
    return request;
}

// A provisional answer to our INVITE makes an early dialog with the far end's tag. When the
// request is then challenged (407) belle-sip keeps that dialog, and the answers to the signed
// INVITE, a new transaction with no dialog yet, made a second one with the same Call-ID and tags:
// the next request in it matched both, and belle-sip aborts the program on that. An answer that
// names the tags of an early dialog belongs to it, as belle-sip already decides for a
// transaction that has a dialog.
// An answer to a re-INVITE (a request of a dialog, its To tagged) that names other tags than its
// dialog's is no new dialog either: belle-sip makes none from such a request and hands the answer
// on with no dialog at all, on which liblinphone unlinks the call from its dialog and aborts the
// program. In-dialog requests are not forked (RFC 3261 12.2.1.2): the answer is the dialog's own,
// taken as the retransmission of a 2xx already acknowledged or as the answer it waits for.
belle_sip_dialog_t *SIPStackCorrections::providerCreateDialog(belle_sip_provider_t *provider, belle_sip_transaction_t *transaction,
                                                         unsigned int checkLastResponse)
{
    using Create = belle_sip_dialog_t *(*)(belle_sip_provider_t *, belle_sip_transaction_t *, unsigned int);
    static const Create create = libraryFunction<Create>("belle_sip_provider_create_dialog_internal");
    if (!create)
        return nullptr;
    if (belle_sip_dialog_t *own = transaction ? belle_sip_transaction_get_dialog(transaction) : nullptr) {
        belle_sip_request_t *request = belle_sip_transaction_get_request(transaction);
        auto *to = request ? belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_to_t) : nullptr;
        if (to && belle_sip_header_to_get_tag(to))
            return own;
    }
    if (provider && transaction && BELLE_SIP_OBJECT_IS_INSTANCE_OF(transaction, belle_sip_client_transaction_t)
        && !belle_sip_transaction_get_dialog(transaction)
        && std::strcmp(belle_sip_transaction_get_method(transaction), "INVITE") == 0) {
        belle_sip_response_t *response = belle_sip_transaction_get_response(transaction);
        belle_sip_dialog_t *early = response ? belle_sip_provider_find_dialog_from_message(provider, BELLE_SIP_MESSAGE(response), 0) : nullptr;
        if (early && belle_sip_dialog_get_state(early) == BELLE_SIP_DIALOG_EARLY) {
            belle_sip_transaction_set_dialog(transaction, early);
            return early;
        }
    }
    return create(provider, transaction, checkLastResponse);
}

bool SIPStackCorrections::calledByChannelReader(const void *caller)
{
    static const void *const reader = dlsym(RTLD_DEFAULT, "belle_sip_channel_parse_stream");
    Dl_info callerInfo{};
    return reader && dladdr(caller, &callerInfo) != 0 && callerInfo.dli_saddr == reader;
}

bool SIPStackCorrections::byeSent(const belle_sip_dialog_t *dialog)
{
    return dialog && belle_sip_object_data_exists(BELLE_SIP_OBJECT(dialog), kByeSentKey);
}

// RFC 3261 17.2.3: a request whose top Via branch lacks the cookie comes from an RFC 2543 stack,
// and is matched to its transaction by its From, the URI of its To (not its tag: the ACK of a
// refusal has one the INVITE had not), its Call-ID, CSeq number and the branch it has, if any.
// belle-sip computes that identity with the To read as a SIP URI: a To that is a number or another
// absolute URI (tel:, http:, RFC 3261 20.39 and 25.1), as old gateways send, left it nothing to
// write, and the first such request ended the program. The identity is computed here from the
// To's URI whatever its scheme, a SIP one as belle-sip writes it (its requests keep their
// transactions as before), and transactions are matched by it as belle-sip matches them. Every
// RFC 2543 request is matched here, never by belle-sip's own matcher.
bool SIPStackCorrections::rfc2543Branch(belle_sip_request_t *request, QByteArray *branch)
{
    belle_sip_message_t *message = BELLE_SIP_MESSAGE(request);
    auto *via = BELLE_SIP_HEADER_VIA(belle_sip_message_get_header(message, "via"));
    const char *own = via ? belle_sip_header_via_get_branch(via) : nullptr;
    if (own && std::strncmp(own, BELLE_SIP_BRANCH_MAGIC_COOKIE, std::strlen(BELLE_SIP_BRANCH_MAGIC_COOKIE)) == 0)
        return false;
    // Whatever of them it lacks counts as empty: belle-sip's own matcher read each without looking,
    // and the first request without a Call-ID, or with a To it parsed into no URI, ended the program.
    auto *from = belle_sip_message_get_header_by_type(message, belle_sip_header_from_t);
    auto *to = belle_sip_message_get_header_by_type(message, belle_sip_header_to_t);
    auto *callId = belle_sip_message_get_header_by_type(message, belle_sip_header_call_id_t);
    auto *cseq = belle_sip_message_get_header_by_type(message, belle_sip_header_cseq_t);
    void *toUri = nullptr;
    if (to) {
        belle_sip_header_address_t *toAddress = BELLE_SIP_HEADER_ADDRESS(to);
        toUri = belle_sip_header_address_get_uri(toAddress);
        if (!toUri)
            toUri = belle_sip_header_address_get_absolute_uri(toAddress);
    }
    const auto asText = [](void *object) {
        if (!object)
            return QByteArray();
        char *written = belle_sip_object_to_string(object);
        QByteArray out(written ? written : "");
        belle_sip_free(written);
        return out;
    };
    const char *id = callId ? belle_sip_header_call_id_get_call_id(callId) : nullptr;
    // The parts in belle-sip's order, its CSeq number as the machine holds it.
    QByteArray identity = asText(from) + asText(toUri) + QByteArray(id ? id : "");
    const unsigned int number = cseq ? belle_sip_header_cseq_get_seq_number(cseq) : 0;
    identity.append(reinterpret_cast<const char *>(&number), sizeof(number));
    if (own)
        identity.append(own);
    uint8_t digest[16];
    bctbx_md5(reinterpret_cast<const uint8_t *>(identity.constData()), size_t(identity.size()), digest);
    // As long as belle-sip's own (BELLE_SIP_BRANCH_ID_LENGTH, its ending NUL included).
    char text[10];
    belle_sip_octets_to_text(digest, sizeof(digest), text, sizeof(text));
    *branch = QByteArray(text);
    return true;
}

belle_sip_transaction_t *SIPStackCorrections::findMatchingTransaction(belle_sip_list_t *transactions, belle_sip_request_t *request)
{
    using Find = belle_sip_transaction_t *(*)(belle_sip_list_t *, belle_sip_request_t *);
    static const Find find = libraryFunction<Find>("belle_sip_provider_find_matching_transaction");
    QByteArray branch;
    if (!request || !rfc2543Branch(request, &branch))
        return find ? find(transactions, request) : nullptr;
    // The server transaction made for the request is filed under it.
    belle_sip_request_set_rfc2543_branch(request, branch.constData());
    const char *method = belle_sip_request_get_method(request);
    const bool ackOrCancel = std::strcmp(method, "ACK") == 0 || std::strcmp(method, "CANCEL") == 0;
    for (belle_sip_list_t *it = transactions; it; it = it->next) {
        auto *transaction = static_cast<belle_sip_transaction_t *>(it->data);
        const char *filed = belle_sip_transaction_get_branch_id(transaction);
        belle_sip_request_t *original = belle_sip_transaction_get_request(transaction);
        if (!filed || !original || branch != filed)
            continue;
        const char *originalMethod = belle_sip_request_get_method(original);
        if (std::strcmp(method, originalMethod) == 0 || (ackOrCancel && std::strcmp(originalMethod, "INVITE") == 0))
            return transaction;
    }
    return nullptr;
}
