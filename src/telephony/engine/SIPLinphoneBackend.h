#pragma once

#include "SIPBackend.h"
#include "SIPLinphoneSoundDevices.h"
#include "SIPRefusal.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QThread>
#include <QTimer>

#include <memory>

class SIPInboundFilter;
class SIPRegistrarAddresses;
class SIPRegistrarBinding;
class SIPRequestGuard;
class SIPSocketWatch;
class SIPStackSockets;

struct _LinphoneCore;
struct _LinphoneCall;
struct _LinphoneAccount;

// SIPBackend on liblinphone. The core is driven from the GUI thread, by a timer (20 ms while
// anything is under way, a second when idle) and by data arriving on its sockets, so every
// liblinphone callback runs there, inside linphone_core_iterate.
class SIPLinphoneBackend : public QObject, public SIPBackend
{
    Q_OBJECT
public:
    explicit SIPLinphoneBackend(QObject *parent = nullptr);
    ~SIPLinphoneBackend() override;

    // Test hook: run on files instead of the sound card (headless machines). Empty play file
    // sends silence.
    static void setUseSoundFiles(bool useFiles, const QString &playFile = {});
    static void setIterateIntervalMs(int ms);
    // The interval at rest, when only the stack's own timers need it (tests lengthen it to show
    // that arriving data wakes the stack).
    static void setIdleIterateIntervalMs(int ms);
    static int idleIterateIntervalMs();
    // How long an unanswered incoming call rings before the stack ends it (480); read when the
    // core is created. Tests shorten it.
    static void setIncomingRingLimitSeconds(int seconds);
    static int incomingRingLimitSeconds();
    // After a registrar's 2xx that keeps no binding of ours the account registers again, first
    // after `firstMs`, then after twice as long each time the registrar answers so, at most after
    // `mostMs` (5 s to 5 min). Tests shorten them.
    static void setRegisterAgainDelaysMs(int firstMs, int mostMs);
    // Tests: the stack's T1 (RFC 3261's round-trip estimate, 500 ms), which its transactions'
    // lifetimes and what it keeps for a far end are measured in (0: the stack's own).
    static void setTransactionT1Ms(int ms);
    // The CAs a server certificate must chain to: the system's roots and those the program added
    // to the default TLS configuration. Read when the core is created.
    static QList<QSslCertificate> trustedCertificates();
    // The certificate of the stack's DTLS media keys is being made, in a thread of its own, for
    // the stack to find when it first reads an offered call.
    static bool mediaCertificateBeingMade();

    bool create(QString *error) override;
    int listen(SIPTransportKind kind, int port, QString *error) override;
    bool startStack(QString *error) override;
    void destroy() override;
    bool isCreated() const override;
    bool isOwnerThread() const override;

    bool addAccount(const SIPBackendAccount &account, QString *error) override;
    void unregisterAccount() override;
    void hangupAll() override;
    void drain() override;

    bool makeCall(const QString &uri, int *callId, QString *error) override;
    bool answer(int callId, QString *error) override;
    bool hangup(int callId) override;
    bool hold(int callId, QString *error) override;
    bool resume(int callId, QString *error) override;
    bool transfer(int callId, const QString &uri, QString *error) override;
    bool sendDtmf(int callId, const QString &digits, QString *error) override;
    bool setMicrophoneMuted(int callId, bool muted) override;
    bool addToConference(int callId, QString *error) override;
    bool removeFromConference(int callId) override;
    SIPCallPhase currentPhase(int callId) const override;

    bool handleNetworkChange(QString *error) override;

    QList<SIPAudioDevice> audioDevices(bool capture) const override;
    QString defaultAudioDevice(bool capture) const override;
    bool setAudioDevices(const QString &capture, const QString &playback, QString *error) override;
    void reloadAudioDevices() override;

    // The interval the core is iterated at now: short while anything is under way, longer when
    // idle (0 before the stack starts).
    int iterateIntervalMs() const;

    // The registrar's addresses as the guard of incoming requests knows them (tests).
    QList<QHostAddress> registrarAddresses() const;
    // What was kept from the stack unread: datagrams dropped, connections shut down as they were
    // accepted, streams closed for a message beyond the limits (tests, benchmarks).
    quint64 droppedDatagrams() const;
    // The port a transport listens on now; 0 when it does not.
    int listeningPort(SIPTransportKind kind) const;
    quint64 refusedConnections() const;
    quint64 closedStreams() const;

    // liblinphone's C callbacks land here.
    void onCallState(_LinphoneCall *call, int state);
    void onRegistrationState(_LinphoneAccount *account, int state, const char *message);

private:
    int idForCall(_LinphoneCall *call, bool allocate);
    _LinphoneCall *callForId(int callId) const;
    void sendQueuedDtmf(int callId);
    // A hold or resume the stack cannot take yet (an offer/answer exchange is under way) is
    // carried out once it can, or given up after a while. An offer of ours refused 491 (the far
    // end's crossed it) is made once more, `delayMs` later (RFC 3261 14.1), the same way.
    enum class PendingMedia { None, Pause, Resume, Update };
    struct Pending
    {
        PendingMedia action = PendingMedia::None;
        qint64 notBefore = 0;
        qint64 deadline = 0;
        bool again = false; // the new try of a refused offer
    };
    void setPendingMedia(int callId, PendingMedia action, int delayMs = 0, bool again = false);
    void runPendingMedia();
    // The stack ends an offer of ours (a hold, a resume, another offer) in each call: refused
    // (`refusal`, its code) the call is as it was before, and the offer is tried again once after
    // a 491; true when a hold or resume has failed.
    struct Offer
    {
        PendingMedia action = PendingMedia::None;
        bool again = false;
    };
    bool offerEnded(int callId, _LinphoneCall *call, const Offer &offer, int refusal);
    // A transfer asked of the engine (a REFER in a call, `target` its Refer-To's URI): refused when
    // the stack could not place the call it asks for. A number (a tel: URI) is called as the
    // user's own call to it is, at `callAs`.
    SIPRefusal referralRefusal(const QByteArray &target, QByteArray *callAs) const;
    // Before the stack looks up the account's credentials for a challenge (the guard's credential
    // check): in its realm, they are in the algorithm asked.
    void prepareCredentials(const char *realm, const char *user, const char *algorithm);
    // liblinphone stops a call's streams as it sends a hold and leaves them stopped when the hold
    // is refused: the call runs again without sound. These calls' streams are started again, once
    // the stack has finished reading (an update without parameters starts streams whose sound
    // devices are not the core's, as a stopped stream's are not).
    void restartStoppedStreams();
    // Listens only on the local address that reaches the registrar (liblinphone's [sip]
    // bind_address), instead of on every interface.
    void listenTowards(const QHostAddress &registrar, int port);
    // Back to the short interval for a while: something was asked of the stack or happened in it.
    void keepBusy();
    bool isBusy() const;
    void retime();
    // `rearm`: sockets held back since the last timed iteration are watched again.
    void iterate(bool rearm);
    // The filter learns where messages are taken from now (the registrar, the calls under way).
    void updateFilterPolicy();
    // The account's registration waits for the media certificate (see addAccount): it goes ahead
    // once the certificate is made, or after a while without it.
    void releaseHeldRegistration();
    // The registrar's 2xx kept our binding for this long (SIPRegistrarBinding); `settle` then says
    // what the registration is, once the stack has read that answer too.
    void onRegistrarKept(int seconds);
    // Passes on the stack's report of a successful registration as the registrar's answer has it:
    // a registration, or a failure when it keeps no binding of ours. `final` (after an iteration of
    // the stack): a report no answer came with is passed on as it is.
    void settleRegistration(bool final);
    void registerAgain();

    _LinphoneCore *m_core = nullptr;
    _LinphoneAccount *m_account = nullptr;
    QMap<int, _LinphoneCall *> m_calls; // our ids 0-3, each holding a reference
    QMap<int, QString> m_dtmfQueues;    // digits not yet taken by the stack, per call
    SIPLinphoneSoundDevices m_sound;
    QMap<int, Pending> m_pendingMedia;
    QMap<int, Offer> m_offers; // the offer of ours under way in each call
    QSet<int> m_stoppedStreams; // calls left running without their streams by a refused hold
    QElapsedTimer m_pendingClock;
    QThread *m_ownerThread = nullptr;
    int m_timerId = 0;
    int m_timerIntervalMs = 0;
    QElapsedTimer m_busyClock;
    qint64 m_busyUntil = 0;
    bool m_registrationHeld = false;
    QElapsedTimer m_registrationHeldFor;
    std::unique_ptr<SIPRegistrarBinding> m_binding;
    // The stack reported a registration; the registrar's answer kept our binding this long (-1:
    // not heard since the last report).
    bool m_registeredReported = false;
    int m_keptForSeconds = -1;
    QTimer m_registerAgain;
    int m_registerAgainMs = 0;
    // The account's digest password, for its credentials in each algorithm its realm asks for.
    QByteArray m_digestPassword;
    // Where the user's own calls to a number go (SIPTarget::buildUri): the account's server.
    QString m_callHost;
    QString m_callPort;
    QString m_callTransport;
    std::shared_ptr<SIPRequestGuard> m_guard;
    std::unique_ptr<SIPStackSockets> m_stackSockets;
    std::unique_ptr<SIPInboundFilter> m_filter;
    // Data on the stack's sockets iterates it at once (what it may not read dropped first).
    SIPSocketWatch *m_watch = nullptr;
    SIPRegistrarAddresses *m_registrar = nullptr;

protected:
    void timerEvent(QTimerEvent *event) override;
};
