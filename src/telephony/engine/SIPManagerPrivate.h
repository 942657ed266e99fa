#pragma once

// The engine's inner state, shared by SIPManager.cpp (life cycle, registration, sound devices,
// network changes) and SIPManagerCalls.cpp (calls, media, conference, mute).

#include "SIPBackend.h"
#include "SIPManager.h"
#include "SIPSoundDevices.h"

#include <QElapsedTimer>
#include <QMap>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

namespace SIPManagerShared {
// Consulted by the stack's callbacks and the tasks they post without touching the object.
inline std::atomic_bool sipShuttingDown{false};
inline std::atomic<quint64> sipGeneration{0};
inline double g_timeScale = 1.0;

inline int scaled(int ms)
{
    return qMax(1, int(ms * g_timeScale));
}

inline const char *yesNo(bool b)
{
    return b ? "true" : "false";
}
} // namespace SIPManagerShared

class SIPManager::Private : public SIPBackendListener, public SIPSoundDevicesHost
{
public:
    explicit Private(SIPManager *owner) : q(owner) {}

    SIPManager *q;
    int registrationState = 0;
    QMap<int, SIPCallInfo> calls;
    // The last callStateChanged of each call, so that a report of the stack that changes nothing
    // is not passed on.
    QMap<int, SIPCallInfo> lastReported;
    int activeCallId = -1;
    bool started = false;
    bool destroyed = false;
    // stop() is under way: its drain turns the event loop, where a timer, a socket or a D-Bus
    // call may ask for another stop or a start; neither may touch the stack it is taking down.
    bool stopping = false;
    // The sound devices: the user's choice, what a call opens and goes without.
    std::unique_ptr<SIPSoundDevices> sound;
    QElapsedTimer clock;
    qint64 lastNetworkChangeMs = -1;
    // A network change was handed to the stack and no registration report has followed yet.
    bool networkRefreshPending = false;
    QTimer *networkRefreshTimer = nullptr;
    QString serverHost;
    QString serverPort;
    QString serverTransport;
    int accountId = -1;
    QList<QMetaObject::Connection> observers;
    bool sleepWatchActive = false;
    std::unique_ptr<SIPBackend> backend;
    // The last start failed (the stack could not be made or started): the registration state says
    // so, and the next network change starts the engine again, with these credentials (none: no
    // account). A stop ends that.
    bool startFailed = false;
    QVariantMap startCredentials;
    quint64 startAttempt = 0;

    bool start();
    void stop();
    void startDidNotHappen();
    void startAgain();

    // Runs a task on the GUI thread unless the stack it came from is gone by then.
    void post(std::function<void(Private *)> task);

    // SIPBackendListener: called where the stack runs; copy and post only.
    void registrationChanged(SIPRegistrationEvent event, int sipCode, const QString &reason) override;
    void incomingCall(int callId, const QString &remote) override;
    void callStateChanged(int callId, SIPCallPhase phase, int rawState, const QString &remote) override;
    void mediaStateChanged(int callId, SIPMediaEvent event, int rawState) override;
    void holdFailed(int callId, bool resume) override;

    // SIPSoundDevicesHost
    bool soundActing() const override { return acting(); }
    bool soundCallsUp() const override { return !calls.isEmpty(); }
    SIPBackend *soundBackend() const override { return backend.get(); }
    bool soundThreadAllowed() const override { return q->ensureThreadRegistered(); }
    int soundScaledMs(int ms) const override { return SIPManagerShared::scaled(ms); }
    void soundMissingChanged(bool microphone, bool speaker) override
    {
        Q_EMIT q->audioDevicesMissingChanged(microphone, speaker);
    }

    void onRegistration(SIPRegistrationEvent event, int sipCode, const QString &reason);
    void onIncomingCall(int callId, const QString &remote);
    void onCallState(int callId, SIPCallPhase phase, int rawState, const QString &remote);
    void onMediaState(int callId, bool remoteHeld);
    void onHoldFailed(int callId, bool resume);

    SIPCallInfo *findCall(int callId);
    void emitCallsUpdated();
    // callStateChanged, remembering what it said about the call.
    void emitCallState(const SIPCallInfo &snapshot);
    QString buildTargetUri(const QString &target) const;
    bool acting() const { return started && !SIPManagerShared::sipShuttingDown.load() && !destroyed; }
    // Still the same running stack as when `generation` was read: a slot of a signal we emitted
    // may have stopped (and even restarted) the engine.
    bool stillRunning(quint64 generation) const { return acting() && backend && SIPManagerShared::sipGeneration.load() == generation; }
    void checkNetworkRefresh();
    void holdActiveConnectedCallOtherThan(int callId);
    // True when it cleared the flag of the one remaining member.
    bool clearLoneConference(const QString &suffix);

    void registerNetworkObservers();
    void unregisterNetworkObservers();
    void handleSystemWake();
};

