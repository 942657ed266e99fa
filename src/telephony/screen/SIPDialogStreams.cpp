/*
 * Fits the SDP bodies of a dialog to the streams the stack is given, and fits its answers back.
 * takeRequest and takeResponse reduce the SDP of an arriving message in place and keep its layout
 * under the Call-ID and the far end's tag; stackQueueMessage hands each leaving message to
 * rewrite, which expands its SDP to that layout. CSeq numbers kept with the layout tell offers
 * from answers in later messages. A take that began a record is followed by settle, which drops it
 * when no dialog came of it; dialogEnded drops the others.
 */
#include "SIPDialogStreams.h"

#include "SIPSessionBody.h"
#include "SIPStackCorrections.h"

#include <strings.h>
#include <utility>

namespace {
// The books of the engines on this thread, newest first (SIPDialogStreams::m_previous).
thread_local SIPDialogStreams *t_newest = nullptr;

// Empty unless the type is application/sdp, compared without regard to case, and the body holds
// bytes. Callers take an empty result as "no session here" and leave the message alone.
QByteArray sdpOf(belle_sip_message_t *message)
{
    auto *type = belle_sip_message_get_header_by_type(message, belle_sip_header_content_type_t);
    const char *major = type ? belle_sip_header_content_type_get_type(type) : nullptr;
    const char *minor = type ? belle_sip_header_content_type_get_subtype(type) : nullptr;
    const char *body = belle_sip_message_get_body(message);
    const size_t size = belle_sip_message_get_body_size(message);
    if (!major || !minor || strcasecmp(major, "application") != 0 || strcasecmp(minor, "sdp") != 0 || !body || size == 0)
        return {};
    // A copy, so it stays valid when setSdp later replaces the body it was read from.
    return QByteArray(body, qsizetype(size));
}

// Body and Content-Length change together: with the old length, the receiver would cut the new SDP
// short or wait for bytes that never come.
void setSdp(belle_sip_message_t *message, const QByteArray &sdp)
{
    belle_sip_message_set_body(message, sdp.constData(), size_t(sdp.size()));
    if (auto *length = belle_sip_message_get_header_by_type(message, belle_sip_header_content_length_t))
        belle_sip_header_content_length_set_content_length(length, size_t(sdp.size()));
    else
        belle_sip_message_add_header(message, BELLE_SIP_HEADER(belle_sip_header_content_length_create(size_t(sdp.size()))));
}

QByteArray callIdOf(belle_sip_message_t *message)
{
    auto *callId = belle_sip_message_get_header_by_type(message, belle_sip_header_call_id_t);
    const char *id = callId ? belle_sip_header_call_id_get_call_id(callId) : nullptr;
    return id ? QByteArray(id) : QByteArray();
}

QByteArray fromTagOf(belle_sip_message_t *message)
{
    auto *from = belle_sip_message_get_header_by_type(message, belle_sip_header_from_t);
    const char *tag = from ? belle_sip_header_from_get_tag(from) : nullptr;
    return tag ? QByteArray(tag) : QByteArray();
}

QByteArray toTagOf(belle_sip_message_t *message)
{
    auto *to = belle_sip_message_get_header_by_type(message, belle_sip_header_to_t);
    const char *tag = to ? belle_sip_header_to_get_tag(to) : nullptr;
    return tag ? QByteArray(tag) : QByteArray();
}

// A dialog's key: its Call-ID and the far end's tag; empty when the message names no dialog.
QByteArray keyOf(const QByteArray &callId, const QByteArray &farTag)
{
    // The line end occurs in neither a Call-ID nor a tag, so two different pairs cannot give the
    // same key.
    return callId.isEmpty() || farTag.isEmpty() ? QByteArray() : callId + '\n' + farTag;
}

// A message's CSeq; an empty method and 0 when it has none.
struct Sequence
{
    QByteArray method;
    unsigned number = 0;
};

Sequence sequenceOf(belle_sip_message_t *message)
{
    auto *cseq = belle_sip_message_get_header_by_type(message, belle_sip_header_cseq_t);
    const char *method = cseq ? belle_sip_header_cseq_get_method(cseq) : nullptr;
    return {QByteArray(method ? method : ""), cseq ? belle_sip_header_cseq_get_seq_number(cseq) : 0};
}
} // namespace

SIPDialogStreams::SIPDialogStreams()
    : m_previous(std::exchange(t_newest, this))
{
}

// Takes this book out of the list wherever it stands, since engines need not end in the reverse
// order of their making. The list is the thread's own, so a book must end on the thread that made
// it.
SIPDialogStreams::~SIPDialogStreams()
{
    for (SIPDialogStreams **at = &t_newest; *at; at = &(*at)->m_previous) {
        if (*at == this) {
            *at = m_previous;
            break;
        }
    }
}

SIPDialogStreams::Dialog *SIPDialogStreams::find(const QByteArray &key)
{
    const auto it = key.isEmpty() ? m_dialogs.end() : m_dialogs.find(key);
    return it == m_dialogs.end() ? nullptr : &*it;
}

// Handles a request from the far end, whose tag is therefore the From tag. The stack must read the
// message after this, as its SDP may be replaced here.
SIPDialogStreams::Taken SIPDialogStreams::takeRequest(belle_sip_request_t *request, const belle_sip_dialog_t *dialog)
{
    belle_sip_message_t *message = BELLE_SIP_MESSAGE(request);
    const QByteArray method = belle_sip_request_get_method(request);
    const QByteArray sdp = SIPSessionBody::carriesSession(method.constData()) ? sdpOf(message) : QByteArray();
    // Nothing is noted for a request without SDP, so the number of an INVITE without an offer
    // never becomes peerOfferInvite, and rewrite takes the SDP of our 2xx to it as an offer.
    if (sdp.isEmpty())
        return {};
    const QByteArray key = keyOf(callIdOf(message), fromTagOf(message));
    const unsigned sequence = sequenceOf(message).number;
    // A request that names a dialog the stack does not hold is refused by it: what it offers is
    // nobody's session.
    const bool namesDialog = !toTagOf(message).isEmpty();
    Dialog *known = namesDialog && !dialog ? nullptr : find(key);
    // An ACK answers the offer of our 2xx, where we put the audio.
    const bool answer = known && method == "ACK" && known->ourOfferResponse == sequence;
    Taken taken;
    // An answer must be read at the place our own offer gave the audio; for an offer that place is
    // -1. The last argument is where the dialog's audio was so far, -1 for a new one.
    const SIPStreamLayout::Reduction reduction =
        SIPStreamLayout::reduce(sdp, m_capabilities, answer ? known->ourAudio : -1, known ? known->layout.audio : -1);
    // With an empty key the SDP is still reduced, but no record is begun or changed.
    if (Dialog *kept = give(message, namesDialog && !dialog ? QByteArray() : key, reduction, &taken)) {
        if (answer) {
            kept->inUse = SIPStreamLayout::leadingCodec(reduction.sdp);
            // Our offer is answered now; clearing the number keeps a repeated ACK from counting as
            // its answer again.
            kept->ourOfferResponse = 0;
        } else if (method == "INVITE") {
            kept->peerOfferInvite = sequence;
        } else if (method == "UPDATE") {
            kept->peerOfferUpdate = sequence;
        }
    }
    return taken;
}

// Puts the reduced SDP into the message and its layout into the dialog's record. Returns that
// record, or null when the reduction gave a reason against it or nothing is to be kept; callers
// note offer and answer on the returned record alone.
SIPDialogStreams::Dialog *SIPDialogStreams::give(belle_sip_message_t *message, const QByteArray &key, const SIPStreamLayout::Reduction &reduction,
                                                 Taken *taken, bool mayBegin)
{
    taken->streams = int(reduction.layout.lines.size());
    // Leaves before anything is changed: message and record stay as they were, and the caller gets
    // the reason and the warning.
    if (!reduction.why.isEmpty()) {
        taken->why = reduction.why;
        taken->warning = reduction.warning;
        return nullptr;
    }
    if (reduction.changed)
        setSdp(message, reduction.sdp);
    // Looked up before the layout is replaced below, as the old number of lines is compared with
    // the new.
    const Dialog *known = find(key);
    // Told once for a session, and again when its streams change.
    taken->reduced = reduction.changed && (!known || known->layout.lines.size() != reduction.layout.lines.size());
    if (key.isEmpty())
        return nullptr;
    Dialog *kept = find(key);
    if (!kept) {
        if (!mayBegin)
            return nullptr;
        // Kept once the stack holds the dialog (settle).
        kept = &m_dialogs[key];
        // There is room for one begun record, so settle has to run before another message begins
        // one.
        m_begun = key;
        m_begunCallId = callIdOf(message);
        // What follows the Call-ID and the line end: from "abc\nxyz" with a Call-ID of 3 bytes,
        // mid(4) gives "xyz".
        m_begunTag = key.mid(m_begunCallId.size() + 1);
    }
    kept->layout = reduction.layout;
    return kept;
}

// Run once the stack has read the message: keeps the record just begun if its dialog exists, and
// forgets it otherwise, so that refused requests leave no records behind.
void SIPDialogStreams::settle(belle_sip_provider_t *provider, const belle_sip_transaction_t *transaction)
{
    if (m_begun.isEmpty())
        return;
    // Emptied first, so a later call cannot drop a record already settled.
    const QByteArray key = std::exchange(m_begun, QByteArray());
    const QByteArray callId = std::exchange(m_begunCallId, QByteArray());
    const QByteArray tag = std::exchange(m_begunTag, QByteArray());
    // The transaction's dialog, also one not yet confirmed nor early (the stack makes a caller's
    // dialog as it reads the INVITE, and it turns early with the first answer that has our tag).
    const belle_sip_dialog_t *made = transaction ? belle_sip_transaction_get_dialog(transaction) : nullptr;
    const belle_sip_header_call_id_t *madeCallId = made ? belle_sip_dialog_get_call_id(made) : nullptr;
    const char *madeTag = made ? belle_sip_dialog_get_remote_tag(made) : nullptr;
    if (madeCallId && madeTag && tag == madeTag && callId == belle_sip_header_call_id_get_call_id(madeCallId))
        return;
    if (provider && belle_sip_provider_find_dialog_with_remote_tag(provider, callId.constData(), tag.constData()))
        return;
    forget(key);
}

SIPDialogStreams::Taken SIPDialogStreams::takeResponse(belle_sip_response_t *response, belle_sip_client_transaction_t *transaction)
{
    belle_sip_message_t *message = BELLE_SIP_MESSAGE(response);
    const Sequence sequence = sequenceOf(message);
    if (!SIPSessionBody::carriesSession(sequence.method.constData()))
        return {};
    const int status = belle_sip_response_get_status_code(response);
    const QByteArray key = keyOf(callIdOf(message), toTagOf(message));
    Dialog *known = find(key);
    const bool invite = sequence.method == "INVITE";
    // A call refused before it was established leaves no dialog (a re-INVITE refused leaves the
    // call as it was).
    if (invite && status >= 300) {
        if (known && !known->established)
            forget(key);
        return {};
    }
    // Set before the SDP is looked at, so a 2xx without a body also protects the record from a
    // later refused re-INVITE.
    if (invite && status >= 200 && known)
        known->established = true;
    const QByteArray sdp = sdpOf(message);
    if (sdp.isEmpty())
        return {};
    // Whether it answers an offer of ours, and where that offer put the audio.
    belle_sip_request_t *ours = transaction ? belle_sip_transaction_get_request(BELLE_SIP_TRANSACTION(transaction)) : nullptr;
    // SDP in our request makes this response an answer; without it, the response itself carries
    // the offer.
    const QByteArray offered = ours ? sdpOf(BELLE_SIP_MESSAGE(ours)) : QByteArray();
    const int answerAt = offered.isEmpty() ? -1 : SIPStreamLayout::liveAudioIndex(offered);
    Taken taken;
    const SIPStreamLayout::Reduction reduction = SIPStreamLayout::reduce(sdp, m_capabilities, answerAt, known ? known->layout.audio : -1);
    if (Dialog *kept = give(message, key, reduction, &taken)) {
        if (answerAt >= 0)
            kept->inUse = SIPStreamLayout::leadingCodec(reduction.sdp);
        else
            kept->peerOfferResponse = sequence.number;
        // Covers a record that give has just begun, for which there was nothing to mark above.
        kept->established = kept->established || (invite && status >= 200);
    }
    return taken;
}

void SIPDialogStreams::dialogEnded(belle_sip_dialog_t *dialog)
{
    const belle_sip_header_call_id_t *header = dialog ? belle_sip_dialog_get_call_id(dialog) : nullptr;
    const char *callId = header ? belle_sip_header_call_id_get_call_id(header) : nullptr;
    const char *remote = dialog ? belle_sip_dialog_get_remote_tag(dialog) : nullptr;
    if (callId && remote)
        forget(keyOf(callId, remote));
}

// Lays out the SDP of a message of ours as the far end knows its streams. True when the body was
// replaced; also without a change, the record may be updated or forgotten.
bool SIPDialogStreams::rewrite(belle_sip_message_t *message)
{
    const bool isRequest = belle_sip_message_is_request(message);
    const Sequence sequence = sequenceOf(message);
    const QByteArray method = isRequest ? QByteArray(belle_sip_request_get_method(BELLE_SIP_REQUEST(message))) : sequence.method;
    if (!SIPSessionBody::carriesSession(method.constData()))
        return false;
    // Ours: the far end is the To of a request, the From of an answer. An INVITE that starts a
    // dialog has no layout yet.
    const QByteArray key = keyOf(callIdOf(message), isRequest ? toTagOf(message) : fromTagOf(message));
    Dialog *known = find(key);
    if (!known)
        return false;
    if (!isRequest && method == "INVITE") {
        const int status = belle_sip_response_get_status_code(BELLE_SIP_RESPONSE(message));
        if (status >= 300) {
            if (!known->established)
                forget(key);
            return false;
        }
        if (status >= 200)
            known->established = true;
    }
    const QByteArray sdp = sdpOf(message);
    if (sdp.isEmpty())
        return false;
    // An answer repeats the CSeq number of the request that offered. After an INVITE 7 with SDP,
    // our 200 numbered 7 is an answer; after a re-INVITE 8 without SDP, our 200 numbered 8 is an
    // offer, and the ACK, also 8, answers it. A PRACK has a number of its own, so it is an answer
    // whenever an offer from a response is still open.
    bool offer;
    if (!isRequest)
        offer = (method == "INVITE" ? known->peerOfferInvite : known->peerOfferUpdate) != sequence.number;
    else if (method == "ACK")
        offer = known->peerOfferResponse != sequence.number;
    else if (method == "PRACK")
        offer = known->peerOfferResponse == 0;
    else
        offer = true;
    const QByteArray laidOut = SIPStreamLayout::expand(sdp, known->layout, offer ? known->inUse : SIPStreamLayout::Codec());
    if (offer) {
        // Kept for reading the answer: with three lines and the audio at index 1, the answer's
        // audio is looked for at 1; a layout of one line always gives 0.
        known->ourAudio = known->layout.lines.size() > 1 ? known->layout.audio : 0;
        if (!isRequest)
            known->ourOfferResponse = sequence.number;
    } else {
        known->inUse = SIPStreamLayout::leadingCodec(laidOut);
        if (isRequest)
            known->peerOfferResponse = 0;
    }
    if (laidOut == sdp)
        return false;
    setSdp(message, laidOut);
    return true;
}

// Passes each message on to the library's function of the same signature, after the first book
// that changes it. Books that do not know its dialog return false, so the search goes on to the
// next engine's.
int SIPDialogStreams::stackQueueMessage(belle_sip_channel *channel, belle_sip_message_t *message)
{
    using Queue = int (*)(belle_sip_channel *, belle_sip_message_t *);
    static const Queue queue = SIPStackCorrections::libraryFunction<Queue>("belle_sip_channel_queue_message");
    if (message)
        for (SIPDialogStreams *book = t_newest; book; book = book->m_previous)
            if (book->rewrite(message))
                break;
    // Without the library's function nothing is queued, and the caller gets -1.
    return queue ? queue(channel, message) : -1;
}
