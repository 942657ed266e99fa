#pragma once

#include "SIPAudioDevice.h"
#include "SIPCallInfo.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

class SIPBackend;

// The client's SIP engine: registers the user's extension and carries every call. All of it runs
// on the GUI thread; the stack's reports reach it as posted tasks that are dropped once the stack
// they came from has been stopped.
class SIPManager : public QObject
{
    Q_OBJECT
public:
    static SIPManager *instance();
    explicit SIPManager(QObject *parent = nullptr);
    ~SIPManager() override;

    // Lifecycle
    void stop();
    bool isDestroyed() const;
    int registrationState() const;

    // Registration
    bool addAccount(const QVariantMap &credentials);
    bool startWithCachedCredentials();

    // Calls
    void makeCall(const QString &target);
    void answerCall(int callId);
    void hangupCall(int callId);
    void holdCall(int callId);
    void resumeCall(int callId);
    void toggleHold(int callId);
    bool transferCall(int callId, const QString &destination);
    void sendDTMF(int callId, const QString &digits);
    SIPCallInfo callInfo(int callId) const;
    SIPCallInfo activeCall() const;
    QList<SIPCallInfo> calls() const;
    int callCount() const;
    bool hasActiveCalls() const;

    // Media, conference, mute
    bool conferenceCalls();
    void setMuted(int callId, bool mute);
    void toggleMute(int callId);

    // Audio devices
    QString savedInputDevice() const;
    QString savedOutputDevice() const;
    void setInputDevice(const QString &name);
    void setOutputDevice(const QString &name);
    QList<SIPAudioDevice> audioInputDeviceNames() const;
    QList<SIPAudioDevice> audioOutputDeviceNames() const;
    // The sound devices the calls go without: the engine could not open them when a call
    // connected, or lost them during the call (audioDevicesMissingChanged says when this
    // changes). Both false while no call is up.
    bool callMicrophoneMissing() const;
    bool callSpeakerMissing() const;

    // Network change and sleep/wake
    void handleNetworkChange();

    bool ensureThreadRegistered() const;

    // Test hooks: the stack to build on each start, where the cached credentials come from,
    // and a time scale for the debounce and wake delays. The program uses the defaults.
    static void setBackendFactory(std::function<SIPBackend *()> factory);
    static void setCachedCredentialsProvider(std::function<QVariantMap()> provider);
    static void setTimeScale(double scale);
    static quint64 generation();

Q_SIGNALS:
    void didRegister();
    void didUnregister();
    void registrationFailed(QString error);
    void incomingCall(SIPCallInfo);
    void callStateChanged(SIPCallInfo call);
    void mediaActive(SIPCallInfo call);
    void callsUpdated(QList<SIPCallInfo> calls);
    void audioDevicesMissingChanged(bool microphone, bool speaker);
    // A hold (`resume`: a resume) asked for did not happen: the far end refused it, also when
    // tried again. `call` is the call as it stays (still connected, or still on hold).
    void holdFailed(SIPCallInfo call, bool resume);

public Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    class Private;
    std::unique_ptr<Private> d;
};
