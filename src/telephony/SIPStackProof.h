#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <belle-sip/belle-sip.h>

#include <functional>

#include <poll.h>

struct _LinphoneCore;
struct _MSFilter;
class SIPInboundFilter;
class SIPRequestGuard;
class SIPSocketWatch;
class SIPStackSockets;

// Proves, when the engine starts, that each of its corrections to the SIP stack
// (SIPStackCorrections.cpp) is in force on this build: that the stack's own calls reach it. Where a
// stack library is built another way (-Bsymbolic-functions, link-time inlining, without a function
// a correction tells its caller by) or a program is linked without the export list, the stack's
// calls bind to the library's own function and the correction stops applying without a word.
//
// So the stack is made to do, once and on loopback only, each thing a correction stands in front
// of, and each correction must have seen it reach it from the stack:
//  - a SIP exchange with the stack's datagram socket from a socket of the proof's own: a SUBSCRIBE
//    and, in the dialog it opens, an unSUBSCRIBE (looked at through the screened poll, parsed by
//    the channel's reader, asked of the dialog, handed to the guarded listener, which answers them
//    here, the answers sent through bctbx_sendto);
//  - a TLS connection of the stack to its own TLS listening point (its socket followed, its
//    stream read once through the stack's channel, accepted there, then closed and freed; the
//    listening socket is the one the stack's own poll watches, whatever port it was told);
//  - an audio stream made as a call's is and told it has no ICE (its RTP sender's STUN checks
//    switched).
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

    // What the corrections' proofs ask (SIPStackCorrections.cpp names one for each). Each runs
    // the probe it needs the first time.
    bool loopFollowed();
    bool channelSourceRemoved();
    bool pollScreened();
    bool listenerCreated();
    bool listenerAdded();
    bool messageParsedByReader();
    bool answerNoted();
    bool dialogAsked();
    bool connectionAccepted();
    bool streamRead();
    bool streamFreed();
    bool stunSwitchedOff();

    // The proof under way on this thread; the corrections report to it what reaches them.
    static SIPStackProof *watching() { return t_watching; }
    void sawPoll(const pollfd *fds, nfds_t count);
    void sawParse(const char *buffer, size_t length, const void *caller);
    void sawSend(int socket, const void *message, size_t length);
    void sawDialogQuestion(belle_sip_request_t *request);
    void sawAccept(int listeningSocket);
    void sawSourceAdded(belle_sip_source_t *source);
    void sawSourceRemoved(belle_sip_source_t *source);
    void sawStreamRead(const void *context);
    void sawStreamFreed(const void *context);
    void sawFilterCall(const _MSFilter *filter, unsigned int id);

    // The request guard hands every request here first: true when it was the proof's (answered).
    static bool takeRequest(belle_sip_provider_t *provider, const belle_sip_request_event_t *event);
    // True when the dialog that ended was the proof's: it is none of the stack's calls.
    static bool takeDialogEnd(belle_sip_dialog_t *dialog);

private:
    struct Exchange
    {
        bool ran = false;
        bool guardReached = false;
        bool parsedByReader = false;
        bool answerNoted = false;
        bool dialogAsked = false;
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
    const TlsChannel &tlsChannel();
    void exchangeWithStack();
    void connectToOwnTls();
    void setUpAudioStream();
    // A SUBSCRIBE of the exchange: `toTag` empty for the one that opens the dialog.
    QByteArray subscribe(int sequence, const QByteArray &toTag, int expires) const;
    void answer(belle_sip_provider_t *provider, const belle_sip_request_event_t *event);
    // A request of the exchange under way (by its Call-ID).
    bool isOurs(belle_sip_request_t *request) const;
    // Iterates the stack until `done`, or for so long that it will not be.
    bool iterateUntil(const std::function<bool()> &done);

    Stack m_stack;
    SIPStackProof *m_previous = nullptr;
    Exchange m_exchange;
    QByteArray m_callId;
    QByteArray m_fromTag;
    QByteArray m_stackAddress; // host:port of the stack's datagram socket
    QByteArray m_probeAddress; // host:port of the proof's own socket
    belle_sip_dialog_t *m_dialog = nullptr;
    bool m_dialogEnded = false;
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
