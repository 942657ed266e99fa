#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <belle-sip/belle-sdp.h>
#include <belle-sip/belle-sip.h>

#include <functional>

#include <poll.h>

struct _LinphoneCore;
struct _MSFilter;
struct belle_sip_channel;
class SIPInboundFilter;
class SIPProofPeer;
class SIPRequestGuard;
class SIPSocketWatch;
class SIPStackSockets;

// Proves, when the engine starts, that each of its corrections to the SIP stack
// (SIPStackEntryPoints.cpp) is in force on this build: that the stack's own calls reach it. Where a
// stack library is built another way (-Bsymbolic-functions, link-time inlining, without a function
// a correction tells its caller by) or a program is linked without the export list, the stack's
// calls bind to the library's own function and the correction stops applying without a word.
//
// So the stack is made to do, once and on loopback only, each thing a correction stands in front
// of, and each correction must have seen it reach it from the stack:
//  - a SIP exchange with the stack's datagram socket from a socket of the proof's own (SIPProofPeer):
//    a SUBSCRIBE and, in the dialog it opens, an unSUBSCRIBE with an RFC 2543 branch (looked at
//    through the screened poll, matched to its transaction by the stack through the correction,
//    parsed by the channel's reader, its Replaces header too, handed to the guarded listener while
//    the channel it was read from is known, which answers them here and has belle-sip make the
//    dialog, asked of the dialog, read by the stack through bctbx_recvfrom, the answers queued on
//    the stack's channel and sent through bctbx_sendto); the channel the stack made for that
//    socket has the engine's inactivity timer, and the stack's keep-alives (its listening point
//    told to send them) do not reach that socket;
//  - requests of the stack's own to that socket, each answered with a 401 that the library which
//    handles the challenge must hand to the correction: a NOTIFY of no subscription from
//    liblinphone (challenged, it is signed again as a call's INVITE is) and an OPTIONS of the
//    proof's own client transaction that belle-sip then signs again (as its refresher signs a
//    challenged REGISTER);
//  - an INVITE to the stack whose offer has a format that nothing names, which liblinphone reads
//    and then refuses as busy before it makes a call of it (it takes no call while this is under
//    way), so that no call, history entry or ringing comes of it;
//  - a TLS connection of the stack to its own TLS listening point (its socket followed, its
//    stream read once through the stack's channel, accepted there, then closed and freed; the
//    listening socket is the one the stack's own poll watches, whatever port it was told);
//  - an audio stream made as a call's is and told it has no ICE (its RTP sender's STUN checks
//    switched);
//  - liblinphone's call slots for the request it hangs a call up with (no call is made at start).
// The first correction not in force is named; the engine then does not start.
class SIPStackProof
{
public:
    struct Stack
    {
        _LinphoneCore *core = nullptr;
        SIPRequestGuard *guard = nullptr;
        SIPInboundFilter *filter = nullptr;
        SIPStackSockets *sockets = nullptr;
        SIPSocketWatch *watch = nullptr;
        std::function<void()> iterate; // one iteration of the stack, as the engine iterates it
    };

    explicit SIPStackProof(Stack stack);
    ~SIPStackProof();
    SIPStackProof(const SIPStackProof &) = delete;
    SIPStackProof &operator=(const SIPStackProof &) = delete;

    // Proves the corrections in the order SIPStackCorrections::all() lists them; false, with the
    // reason the engine gives, at the first that is not in force.
    bool run(QString *notInForce);

    // What the corrections' proofs ask (SIPStackEntryPoints.cpp names one for each). Each runs
    // the probe it needs the first time.
    bool loopFollowed();
    bool channelSourceRemoved();
    bool pollScreened();
    bool listenerCreated();
    bool listenerAdded();
    bool messageParsedByReader();
    bool datagramReceived();
    bool sourceKnown();
    bool replacesReadAsWritten();
    bool answerNoted();
    bool messageQueued();
    bool dialogAsked();
    bool oldStackMatched();
    bool dialogMadeByStack();
    bool hangUpMarked();
    bool challengesHandedOver();
    bool namelessFormatRead();
    bool connectionAccepted();
    bool streamRead();
    bool streamFreed();
    bool stunSwitchedOff();
    bool channelsLinger();
    bool keepAlivesToRegistrarOnly();

    // The proof under way on this thread; the corrections report to it what reaches them.
    static SIPStackProof *watching() { return t_watching; }
    void sawPoll(const pollfd *fds, nfds_t count);
    void sawParse(const char *buffer, size_t length, const void *caller);
    void sawReplacesParse(const char *text, const void *caller);
    void sawSend(int socket, const void *message, size_t length);
    void sawReceive(int socket, const void *datagram, ssize_t length);
    void sawQueued(belle_sip_message_t *message);
    void sawDialogQuestion(belle_sip_request_t *request);
    void sawTransactionMatched(belle_sip_request_t *request, const void *caller);
    // Only belle-sip calls it, and the proof reaches it only through belle-sip.
    void sawDialogMade(belle_sip_transaction_t *transaction);
    void sawFormatName(const belle_sdp_mime_parameter_t *parameter, const void *caller);
    // True when the challenged request is one of the proof's: nobody has credentials for it.
    bool takeChallenge(belle_sip_request_t *request, belle_sip_response_t *response, const void *caller);
    void sawAccept(int listeningSocket);
    void sawSourceAdded(belle_sip_source_t *source);
    void sawSourceRemoved(belle_sip_source_t *source);
    void sawStreamRead(const void *context);
    void sawStreamFreed(const void *context);
    void sawFilterCall(const _MSFilter *filter, unsigned int id);
    void sawTimeoutCreated(const void *data, const char *name);
    void sawChannelSend(belle_sip_channel *channel, bool withheld);

    // The request guard hands every request here first: one of the proof's is answered here, or
    // is for the stack to read as it is (whatever the guard would say).
    enum class Request { NotOurs, Answered, ForTheStack };
    static Request takeRequest(belle_sip_provider_t *provider, const belle_sip_request_event_t *event);
    // ... and every answer to a request the stack sent: true when it answers the proof's own.
    static bool takeResponse(const belle_sip_response_event_t *event);
    // True when the dialog that ended was the proof's: it is none of the stack's calls.
    static bool takeDialogEnd(belle_sip_dialog_t *dialog);

private:
    struct Exchange
    {
        bool ran = false;
        bool guardReached = false;
        bool parsedByReader = false;
        bool received = false; // the stack read the exchange's datagram through the correction
        bool sourceKnown = false;   // the guard saw the proof's own socket as the request's source
        bool replacesRead = false;  // belle-sip's parser read the Replaces header through the correction
        bool answerNoted = false;
        bool queued = false;     // belle-sip queued the exchange's answers through the correction
        bool dialogAsked = false;
        bool oldStackMatched = false; // belle-sip matched the exchange's RFC 2543 request through the correction
        bool dialogMade = false; // belle-sip made the exchange's dialog through the correction
        bool channelLingers = false; // the channel made for the proof's socket has the engine's inactivity timer
        bool keepAliveReached = false; // the stack's keep-alive to that channel was sent
    };
    struct Challenges
    {
        bool ran = false;
        bool byLinphone = false; // liblinphone's handling of a challenge handed it to the correction
        bool byBelleSip = false; // so did belle-sip's, signing its request again
    };
    struct Offer
    {
        bool ran = false;
        bool read = false;  // liblinphone read its nameless format through the correction
        bool acked = false; // the stack read the ACK of its refusal
    };
    struct TlsChannel
    {
        bool ran = false;
        bool sourceAdded = false;
        bool read = false;
        bool accepted = false;
        bool freed = false;
        bool sourceRemoved = false;
    };

    const Exchange &exchange();
    const Challenges &challenges();
    const Offer &offer();
    const TlsChannel &tlsChannel();
    void exchangeWithStack();
    // The channel made for the exchange's peer lingers as the engine has it, and gets no keep-alive.
    void lingerAndKeepAlive(const SIPProofPeer &peer);
    void challengeStack();
    void offerToStack();
    void connectToOwnTls();
    void setUpAudioStream();
    // A SUBSCRIBE of the exchange: `toTag` empty for the one that opens the dialog, which has RFC
    // 3261's branch (the other RFC 2543's).
    QByteArray subscribe(const SIPProofPeer &peer, int sequence, const QByteArray &toTag, int expires) const;
    void answer(belle_sip_provider_t *provider, const belle_sip_request_event_t *event);
    // A request of the exchange under way (by its Call-ID), of the offer.
    bool isOurs(belle_sip_request_t *request) const;
    bool isOffer(belle_sip_request_t *request) const;
    // Iterates the stack until `done`, or for so long that it will not be; `peer`: the proof's own
    // SIP peer, whose datagrams and those sent to the stack are what the stack waits for.
    bool iterateUntil(const std::function<bool()> &done, const SIPProofPeer *peer = nullptr);
    void waitForStack(const SIPProofPeer *peer) const;

    Stack m_stack;
    SIPStackProof *m_previous = nullptr;
    Exchange m_exchange;
    QByteArray m_callId;
    QByteArray m_fromTag;
    QByteArray m_peerAt; // the proof's socket, as host:port
    quint16 m_peerPort = 0;
    QList<const void *> m_timedChannels; // channels given an inactivity timer during the exchange
    bool m_keepAliveUnderWay = false;
    belle_sip_dialog_t *m_dialog = nullptr;
    bool m_dialogEnded = false;
    Challenges m_challenges;
    QByteArray m_challengedUser; // the user of the address the stack's own requests go to
    belle_sip_client_transaction_t *m_ownTransaction = nullptr;
    Offer m_offer;
    QByteArray m_offerCallId;
    bool m_offerUnderWay = false;
    TlsChannel m_tls;
    bool m_tlsUnderWay = false;
    bool m_collectingPolls = false;
    QList<int> m_polled;       // what the stack's own poll looked at, while collected
    int m_tlsListener = -1;    // the stack's TLS listening socket that it watches
    int m_tlsPort = 0;
    belle_sip_source_t *m_channel = nullptr;
    bool m_reading = false;
    const void *m_readContext = nullptr;
    bool m_mediaRan = false;
    const _MSFilter *m_mediaFilter = nullptr;
    bool m_stunSwitched = false;

    static inline thread_local SIPStackProof *t_watching = nullptr;
};
