#pragma once

#include "SIPAudioDevice.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// The SIP stack underneath SIPManager, reduced to what the engine needs. SIPManager keeps the call
// map, the flags and the signals; a backend only carries out requests and reports what the stack
// says, so the engine's logic can be exercised with a stand-in backend.

enum class SIPTransportKind { Tls, Udp };

// Registration outcome as the stack reports it: by state, not by response code. Idle: no
// REGISTER under way and none in force (the stack parked the account, as when the network drops).
enum class SIPRegistrationEvent { Progress, Ok, Cleared, Failed, Idle };

// Call progress in the engine's own terms.
enum class SIPCallPhase {
    Unknown,
    Incoming,   // offered to us, not yet answered
    Calling,    // request sent
    Early,      // ringing or early media
    Connected,  // answered and not held by us (also while the far end holds us)
    Held,       // answered and held by us: the far end was sent a hold offer
    Updating,   // an offer/answer exchange of an answered call is under way: no change of its own
    Disconnected,
};

// Media of a call after an offer/answer exchange.
enum class SIPMediaEvent { Active, RemoteHold, LocalHold, Other };

struct SIPBackendAccount
{
    QString displayName;
    QString username; // the identity's user and the digest user name
    QString passcode;
    QString host;
    int port = 0;
    QString transport; // lower case: "tls", "udp", "tcp"
};

// Called by the backend on the thread that drives the stack; implementations copy what they need
// and post, never touch the engine directly.
class SIPBackendListener
{
public:
    virtual ~SIPBackendListener() = default;
    virtual void registrationChanged(SIPRegistrationEvent event, int sipCode, const QString &reason) = 0;
    virtual void incomingCall(int callId, const QString &remote) = 0;
    virtual void callStateChanged(int callId, SIPCallPhase phase, int rawState, const QString &remote) = 0;
    virtual void mediaStateChanged(int callId, SIPMediaEvent event, int rawState) = 0;
    // A hold (`resume`: a resume) asked for did not happen: the far end refused it (once tried
    // again after a 491), or it could not be made in time. The call stays as last reported.
    virtual void holdFailed(int callId, bool resume) = 0;
};

class SIPBackend
{
public:
    virtual ~SIPBackend() = default;

    void setListener(SIPBackendListener *listener) { m_listener = listener; }

    // Creates and configures the stack (no transports yet); false with an error text on failure.
    virtual bool create(QString *error) = 0;
    // Opens a listening transport; port 0 lets the system choose. Returns the bound port, or -1.
    virtual int listen(SIPTransportKind kind, int port, QString *error) = 0;
    virtual bool startStack(QString *error) = 0;
    virtual void destroy() = 0;
    virtual bool isCreated() const = 0;
    // True when the calling thread may use the stack.
    virtual bool isOwnerThread() const = 0;

    virtual bool addAccount(const SIPBackendAccount &account, QString *error) = 0;
    virtual void unregisterAccount() = 0;
    virtual void hangupAll() = 0;
    // Lets the stack send what the two calls above queued (un-REGISTER, BYE) before destroy.
    virtual void drain() = 0;

    virtual bool makeCall(const QString &uri, int *callId, QString *error) = 0;
    virtual bool answer(int callId, QString *error) = 0;
    virtual bool hangup(int callId) = 0;
    virtual bool hold(int callId, QString *error) = 0;
    virtual bool resume(int callId, QString *error) = 0;
    virtual bool transfer(int callId, const QString &uri, QString *error) = 0;
    // Digits are queued per call and reach the far end one after the other, in order; the queue
    // of a call is dropped when it ends.
    virtual bool sendDtmf(int callId, const QString &digits, QString *error) = 0;
    // True only when the microphone state of the call is now as asked.
    virtual bool setMicrophoneMuted(int callId, bool muted) = 0;
    virtual bool addToConference(int callId, QString *error) = 0;
    // Takes the call out of the conference and holds it; true when it is out and held.
    virtual bool removeFromConference(int callId) = 0;
    // Where the stack has the call now (reports reach the engine later, posted); Unknown when the
    // backend cannot tell.
    virtual SIPCallPhase currentPhase(int callId) const
    {
        Q_UNUSED(callId);
        return SIPCallPhase::Unknown;
    }

    virtual bool handleNetworkChange(QString *error) = 0;

    virtual QList<SIPAudioDevice> audioDevices(bool capture) const = 0;
    // The device used without a saved choice: the sound server's ("pulse", then "pipewire"),
    // then the system's "default", then the stack's own default.
    virtual QString defaultAudioDevice(bool capture) const = 0;
    // Empty names choose the defaults. Applies to the calls up now and to every later call.
    // False when a device could not be taken.
    virtual bool setAudioDevices(const QString &capture, const QString &playback, QString *error) = 0;
    virtual void reloadAudioDevices() = 0;

protected:
    SIPBackendListener *listener() const { return m_listener; }

private:
    SIPBackendListener *m_listener = nullptr;
};
