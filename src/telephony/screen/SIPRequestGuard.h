#pragma once

#include "SIPBodyHeaders.h"
#include "SIPDialogStreams.h"
#include "SIPRefusal.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include <belle-sip/belle-sip.h>

// Keeps SIP requests away from the stack that it must not act on: requests that do not come from
// the registrar the account registered with (anyone on the network could ring the user), and
// requests whose addresses are longer than the stack can hold (liblinphone 5.1 writes an address
// into a 1 KiB buffer; a longer From leaves the new call without a caller and crashes it), and
// a re-INVITE or UPDATE that crossed our BYE (the stack would rebuild the ended call's media),
// requests for what the engine does not offer (texts by SIP MESSAGE, which nothing would show;
// subscriptions, which liblinphone 5.1 accepts into a list that only grows and crashes on when
// they name no expiry), and bodies the stack cannot read (SIPMultipartBody) or should not decode
// (SIPBodyHeaders), and multipart bodies whose parts other than the SDP must be handled
// (SIPSessionBody; the SDP part alone reaches the stack of those it passes).
// A request that requires an option the engine does not take (RFC 3261 8.2.2.3) is answered 420
// with the options it lacks: liblinphone took it as if nothing were required.
// Every SDP it passes, in requests and in answers to ours, reaches the stack as the audio the
// engine takes alone (SIPDialogStreams); an offer with no such audio is refused with 488.
// An INVITE that would replace a call the stack may not replace, or names none (SIPReplacesHeader),
// and a NOTIFY of no subscription the engine holds (SIPReferSubscriptions), get RFC 3891's and RFC
// 6665's answers: liblinphone read the one's missing parts and ended the program, and took the
// other as the report on a transfer of ours and hung up.
// In a dialog, a request whose CSeq number is lower than the far end's last gets 500 (RFC 3261
// 12.2.2), and the caller's BYE in the early dialog of a call still ringing ends it as its CANCEL
// would (15.1.2). A new INVITE with the Call-ID of a call the engine has gets 482 (8.2.2.2), and a
// REFER in a call whose target the stack could not call now gets 400 or 486.
// Where a request came from is the channel's (SIPRequestSource), never its Via.
// Headers written without a value (an empty Subject) are taken out of the requests it passes:
// liblinphone reads some of them as if a value were always there. A Contact's conference focus
// mark (isfocus) is taken off requests and answers alike: the engine takes such a call as a plain
// one (liblinphone built a conference around it and crashed when it connected without a sound card).
// While the stack reads a refusal of a re-INVITE of ours, the engine can tell which call's it is
// (refusalBeingRead): the stack only puts the call back as it was.
//
// The guard sits between belle-sip's transaction layer and liblinphone: liblinphone registers one
// listener for incoming requests with belle-sip, and the listener created while an Arming of the
// guard lives on the thread is replaced by one that asks the guard first. A refused request gets
// its answer from the guard (ACKs none) and never reaches the code that creates a call.
class SIPRequestGuard
{
public:
    // One address header (From, To, Contact, …) as the stack writes it out, name included.
    static constexpr int kMaxAddressHeaderBytes = 1000;

    SIPRequestGuard() = default;
    SIPRequestGuard(const SIPRequestGuard &) = delete;
    SIPRequestGuard &operator=(const SIPRequestGuard &) = delete;

    // While one lives, the request listener a SIP stack creates on this thread is guarded by
    // `guard` (which the listener keeps alive).
    class Arming
    {
    public:
        explicit Arming(std::shared_ptr<SIPRequestGuard> guard);
        ~Arming();
        Arming(const Arming &) = delete;
        Arming &operator=(const Arming &) = delete;

    private:
        std::shared_ptr<SIPRequestGuard> m_previous;
    };

    // True once the stack's listener is guarded; `listenerWrapped`: once the stack created it (it is
    // guarded when the stack adds it to its provider).
    bool isInstalled() const { return m_installed; }
    bool listenerWrapped() const { return m_wrapped; }
    // The stack's provider that the guarded listener was added to (null until then).
    belle_sip_provider_t *provider() const { return m_provider; }

    // The registrar (and outbound proxy) the account registers with. Requests that start a dialog
    // are taken only from these addresses; none are taken before the first is known.
    void clearRegistrar();
    void addRegistrarAddresses(const QList<QHostAddress> &addresses);
    QList<QHostAddress> registrarAddresses() const { return m_registrar; }

    // The account's user name and host: a challenge to any request the engine sends is answered
    // with that user's credentials, whatever the From of the request (a call that came to a
    // number has the number as its own address).
    void setAccount(const QByteArray &user, const QByteArray &host);
    QByteArray accountUser() const { return m_accountUser; }
    QByteArray accountHost() const { return m_accountHost; }

    // While the stack answers a challenge to one of its requests: the address whose credentials
    // sign it (the account's), null outside one. The request's own From, if the challenge's
    // reading lent it another, is given back first, so that what goes out again is the call's own.
    static belle_sip_uri_t *challengeSigner(belle_sip_request_t *request);

    // Whether the engine has a call, not ended, with this Call-ID. A new INVITE (its To names no
    // tag) with the Call-ID of such a call gets 482: liblinphone 5.1 takes it as the INVITE of a
    // call announced by a push notification and gives the live call the new request's SIP
    // operation in place of its own; the call rang again, and an answer to its own last request
    // then ended the program.
    void setCallLookup(std::function<bool(const char *callId)> lookup) { m_callLookup = std::move(lookup); }
    bool hasCall(const char *callId) const { return callId && *callId && m_callLookup && m_callLookup(callId); }

    // Whether the stack could place the call a REFER in a call asks for (`target`: the URI of its
    // Refer-To as the stack writes it out, or a number's or another absolute URI as written); a
    // refusal when it could not. liblinphone 5.1 follows such a REFER at once, and ended the
    // program when it got no call for it. `callAs` gets the SIP address the call goes to where it
    // is not the target's own (a number, called as the user's own call to it is), which the stack
    // is then given as the Refer-To.
    using ReferralCheck = std::function<SIPRefusal(const QByteArray &target, QByteArray *callAs)>;
    void setReferralCheck(ReferralCheck check) { m_referralCheck = std::move(check); }
    SIPRefusal referralRefusal(const QByteArray &target, QByteArray *callAs) const
    {
        return m_referralCheck ? m_referralCheck(target, callAs) : SIPRefusal{};
    }

    // Before the stack looks up the credentials a Digest challenge asks for (its realm, the user
    // who signs, its algorithm; the engine's own requests' challenges): the engine may give the
    // stack the account's in that algorithm first.
    using CredentialCheck = std::function<void(const char *realm, const char *user, const char *algorithm)>;
    void setCredentialCheck(CredentialCheck check) { m_credentialCheck = std::move(check); }
    void checkCredentials(const char *realm, const char *user, const char *algorithm) const
    {
        if (m_credentialCheck)
            m_credentialCheck(realm, user, algorithm);
    }

    // The option tags the engine takes when a request requires them (the stack's Supported list,
    // comma-separated); a request requiring any other is refused. None until told.
    void setUnderstoodOptions(const QByteArray &tags);

    // What to do with a request: code 0 passes it to the stack, -1 drops it silently, otherwise
    // the SIP answer to refuse it with.
    using Refusal = SIPRefusal;
    struct Request
    {
        QString method;
        QHostAddress origin;     // where the request really came from
        bool inDialog = false;   // the stack matched it to an established dialog
        bool afterOurBye = false; // the last request of that dialog was our BYE
        bool toTagged = false;   // its To names a tag: it was sent in a dialog
        bool outOfOrder = false; // its CSeq number is lower than the dialog's last from the far end
        bool namesACall = false; // a new INVITE with the Call-ID of a call the engine has
        QString longHeader;      // the first address header longer than the stack takes
        qsizetype longHeaderBytes = 0;
        QString event;           // a SUBSCRIBE's event package; empty when it names none
        QString bodyFault;       // why the stack cannot read its body; empty when it can
        SIPBodyHeaders::Fault bodyHeaders; // its body's headers, when they make it one not taken
        QString requiredPart;    // a part of its multipart body that must be handled and is not read
        QByteArrayList required; // the option tags its Require headers name (none read for ACK and CANCEL)
        Refusal namesWhatIsNotHeld; // a call to replace or a subscription that is not the stack's to act on
        Refusal referral;           // a REFER in a call that asks for a call the stack could not place
        QByteArray referAs;         // the SIP address the call a REFER asks for is placed at, where not its own
    };
    struct Verdict
    {
        int code = 0;
        QByteArray reason;
        QByteArray allow; // the Allow header of a 405
        QByteArray acceptEncoding; // the Accept-Encoding header of a 415
        QByteArray accept; // the Accept header of a 415
        QByteArray unsupported; // the Unsupported header of a 420
        int warning = 0;        // the code of a Warning header (RFC 3261 20.43), with its text
        QByteArray warningText;
        bool outsideDialog = false; // answered without the dialog learning of it
        int retryAfter = -1;        // the seconds of a Retry-After header (RFC 3261 20.33); none below 0
        bool contact = false;       // the answer names us as the dialog's target (a Contact)
    };
    // What the engine takes, as a 405 says.
    static constexpr const char *kAllowedMethods = "INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, REFER, NOTIFY, UPDATE, PRACK";
    Verdict judge(const Request &request);

    // The streams of each dialog, as the stack is given them and sends them.
    SIPDialogStreams &streams() { return m_streams; }

    // The code of the refusal (a final answer of 300 or more) of a re-INVITE of ours in the call
    // with this Call-ID that the stack is reading now, 0 when none is.
    int refusalBeingRead(const QByteArray &callId) const
    {
        return callId == m_refusalCallId ? m_refusalCode : 0;
    }

    // Internal: the wrapped listener reports itself here, and the refusal it hands the stack.
    void markWrapped() { m_wrapped = true; }
    void setRefusalBeingRead(const QByteArray &callId, int code)
    {
        m_refusalCallId = callId;
        m_refusalCode = code;
    }
    void markInstalled(belle_sip_provider_t *provider)
    {
        m_installed = true;
        m_provider = provider;
    }

    // The stack's calls to these functions, as SIPStackEntryPoints.cpp hands them here; each calls
    // the library's own.
    static belle_sip_listener_t *stackCreateListener(const belle_sip_listener_callbacks_t *callbacks, void *context);
    static void stackAddListener(belle_sip_provider_t *provider, belle_sip_listener_t *listener);

    // A line about something turned away, unless too many came lately (then they are counted
    // and their number logged later); `line` is only built when it is logged.
    template<typename Line>
    void logRefusal(Line line)
    {
        if (takeLogSlot())
            logLine(line());
    }

private:
    bool fromRegistrar(const QHostAddress &origin) const;
    bool takeLogSlot();
    static void logLine(const QString &line);

    QList<QHostAddress> m_registrar;
    QByteArray m_accountUser;
    QByteArray m_accountHost;
    SIPDialogStreams m_streams;
    QByteArrayList m_understoodOptions; // in lower case: option tags are tokens
    QByteArray m_refusalCallId;
    int m_refusalCode = 0;
    std::function<bool(const char *)> m_callLookup;
    ReferralCheck m_referralCheck;
    CredentialCheck m_credentialCheck;
    bool m_installed = false;
    bool m_wrapped = false;
    belle_sip_provider_t *m_provider = nullptr;
    // A flood of refused requests must not flood the log.
    QElapsedTimer m_logWindow;
    int m_loggedInWindow = 0;
    int m_suppressed = 0;
};
