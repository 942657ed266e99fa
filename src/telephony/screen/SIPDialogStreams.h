#pragma once

#include "SIPStreamLayout.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <belle-sip/belle-sip.h>

// The stack's channel (belle-sip declares it in no public header).
struct belle_sip_channel;

// The streams of each dialog, between the far end and liblinphone (SIPStreamLayout): every SDP
// the stack is given (offers and answers, in requests and in answers to ours) holds the engine's
// audio alone, and everything liblinphone sends in that dialog (its answer, its own later offers:
// hold, resume, a new offer after a network change) is laid out as the far end's session so far.
// A dialog is the Call-ID and the far end's tag (an early dialog of a forked call is its own);
// its layout follows every SDP of the far end and is forgotten when the dialog ends. Only a dialog
// the stack holds has one: a request or answer that names none the stack holds (which it refuses)
// leaves the book as it was, and a layout lives as long as its dialog, however many there are.
//
// liblinphone lists its audio formats in the core's order of preference in every offer it makes
// (it has no order of its own for a call). In an offer of ours in a running call the codec in use
// (the first the last answer named) comes first, so that a far end that takes the first format it
// is offered does not change codecs on a hold or a resume.
//
// The far end's SDPs are taken where the request guard hands requests and answers to liblinphone;
// ours, where the stack queues a message on its channel (belle_sip_channel_queue_message, for
// every message it sends: belle-sip's transactions and dialogs send their retransmissions of the
// same message object there, so a retransmission carries the same bytes).
class SIPDialogStreams
{
public:
    SIPDialogStreams();
    ~SIPDialogStreams();
    SIPDialogStreams(const SIPDialogStreams &) = delete;
    SIPDialogStreams &operator=(const SIPDialogStreams &) = delete;

    // What became of a far end's SDP.
    struct Taken
    {
        QString why;       // why it cannot be given to the stack (then nothing was changed); empty when it can
        int warning = 0;   // the Warning code of a refusal (RFC 3261 20.43): 304 no media type taken, 305 no format, 399 unreadable
        int streams = 0;   // the m-lines the far end wrote
        bool reduced = false; // the stack is given its audio alone
    };
    // A request's SDP (its body, once a multipart one is its SDP part) reduced to the audio the
    // engine takes. An offer that cannot be (`why`) is to be refused 488 before the stack reads it.
    // `dialog`: the stack's dialog the request belongs to (null: none; one that names a dialog is
    // then for none the stack holds).
    Taken takeRequest(belle_sip_request_t *request, const belle_sip_dialog_t *dialog);
    // An answer to a request of ours (or an offer, to an INVITE of ours without one).
    Taken takeResponse(belle_sip_response_t *response, belle_sip_client_transaction_t *transaction);
    // The stack has read the message last taken (in `transaction`: the server transaction of a
    // request, the client transaction an answer is to): a dialog the take began to keep stays only
    // when the stack now holds it (it makes one as it reads the request or answer that starts it).
    void settle(belle_sip_provider_t *provider, const belle_sip_transaction_t *transaction);
    // The dialog is over: its layout is forgotten.
    void dialogEnded(belle_sip_dialog_t *dialog);
    // What the stack can answer an offered audio stream with, as its core has it (none until
    // told: then no offer is taken).
    void setCapabilities(const SIPStreamLayout::Capabilities &capabilities) { m_capabilities = capabilities; }

    // A message the stack sends, laid out as its dialog's session; true when it was changed.
    bool rewrite(belle_sip_message_t *message);

    // The dialogs whose streams are kept.
    int dialogCount() const { return int(m_dialogs.size()); }

    // The stack's call to belle_sip_channel_queue_message, as SIPStackEntryPoints.cpp hands it here:
    // the message is rewritten by the book of this thread's engine that knows its dialog, then
    // handed to the library's own function.
    static int stackQueueMessage(belle_sip_channel *channel, belle_sip_message_t *message);

private:
    struct Dialog
    {
        SIPStreamLayout::Layout layout;
        SIPStreamLayout::Codec inUse;  // the codec the last answer named first
        unsigned peerOfferInvite = 0;   // CSeq of the far end's INVITE, and UPDATE, that offered
        unsigned peerOfferUpdate = 0;
        unsigned peerOfferResponse = 0; // CSeq of our request whose answer offered (our answer goes in the ACK)
        unsigned ourOfferResponse = 0;  // CSeq of the far end's request our answer offered in (its answer comes in the ACK)
        int ourAudio = 0;               // where our last offer put the audio
        bool established = false;       // a 2xx to an INVITE went between us
    };
    // The far end's SDP of the message as reduced: given to the stack, and its layout kept for the
    // dialog, which is returned (none: not given, no dialog named, or `mayBegin` false and none kept).
    Dialog *give(belle_sip_message_t *message, const QByteArray &key, const SIPStreamLayout::Reduction &reduction, Taken *taken,
                 bool mayBegin = true);
    Dialog *find(const QByteArray &key);
    void forget(const QByteArray &key) { m_dialogs.remove(key); }

    QHash<QByteArray, Dialog> m_dialogs;
    SIPStreamLayout::Capabilities m_capabilities;
    // The dialog the last take began to keep, until the stack has read its message (settle).
    QByteArray m_begun;
    QByteArray m_begunCallId;
    QByteArray m_begunTag;
    SIPDialogStreams *m_previous = nullptr;
};
