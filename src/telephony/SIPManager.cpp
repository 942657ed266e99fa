/*
 * Runs one SIP session at a time on a SIPBackend, keeps the table of calls and the registration
 * state, and tells the rest of the program about changes through Qt signals. Requests go straight
 * down to the backend once the session and thread checks pass; the stack's reports come back
 * through the listener methods, which copy their arguments and post a task that updates the table
 * on the main thread. A shutdown flag and a generation counter, both process-wide, decide whether
 * such a task still belongs to the running session. Slots of the emitted signals may stop the
 * engine, so code that goes on after an emission checks the generation or looks the call up again.
 */
#include "SIPManager.h"

#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTNotificationCenter.h"
#include "SIPBackend.h"
#include "SIPLinphoneBackend.h"
#include "SIPSoundDevices.h"
#include "SIPTarget.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>

namespace {
// Consulted by the stack's callbacks and the tasks they post without touching the object.
std::atomic_bool sipShuttingDown{false};
// Raised by stop() and by the destructor, not by start(). A task posted under generation 4 is
// dropped once stop() has made it 5, even if a new session is already running under 5.
std::atomic<quint64> sipGeneration{0};

// Empty means that start() creates a SIPLinphoneBackend. The object a factory returns is owned by
// Private::backend from then on.
std::function<SIPBackend *()> g_backendFactory;
// The sign-in manager's credential cache unless replaced (tests give their own).
std::function<QVariantMap()> g_cachedCredentials = [] { return KTLoginManager::instance()->cachedSIPCredentials(); };
// Multiplies the delays that go through scaled(), those of the sound devices included.
// setTimeScale() turns zero and negative values into 1.0, so a delay cannot become negative.
double g_timeScale = 1.0;

// Shortest time between two network changes that are acted on; see handleNetworkChange().
constexpr int kNetworkDebounceMs = 3000;
// Wait between the wake signal and the network refresh.
constexpr int kWakeDelayMs = 2000;
// Wait before the sound devices of a running call are opened again after a network change.
constexpr int kPostIpChangeReopenMs = 1500;
// How long the stack has to start a REGISTER after a network change before it is asked again.
constexpr int kNetworkRefreshCheckMs = 4000;
// The signal watched on the system bus. Connecting and disconnecting must name the same service,
// path, interface and signal, hence the shared constants.
const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPrepareForSleep = QStringLiteral("PrepareForSleep");

// The product is cut to a whole number and kept at 1 ms or more: 3000 at scale 0.5 gives 1500,
// while at 0.0001 it gives 0.3, cut to 0 and raised to 1.
int scaled(int ms)
{
    return qMax(1, int(ms * g_timeScale));
}

const char *yesNo(bool b)
{
    return b ? "true" : "false";
}
} // namespace

// The engine's state, plus its two roles towards others: listener of the backend and host of the
// sound devices. The listener methods may be called on the stack's thread and must not touch the
// fields; the on… methods do the work later on the main thread.
class SIPManager::Private : public SIPBackendListener, public SIPSoundDevicesHost
{
public:
    explicit Private(SIPManager *owner) : q(owner) {}

    SIPManager *q;
    // 0: not registered or stopped; 1: stack started or account being added, no answer yet; 2:
    // registered; 3: registration failed.
    int registrationState = 0;
    // Keyed by the stack's call id in ascending order, which is what makes firstKey() the lowest
    // id when a new active call is picked. An entry lives from the first report or request of a
    // call to its Disconnected report, or to stop().
    QMap<int, SIPCallInfo> calls;
    // The last callStateChanged of each call, so that a report of the stack that changes nothing
    // is not passed on.
    QMap<int, SIPCallInfo> lastReported;
    // The call that activeCall() and conferenceCalls() work with, -1 for none. It may name a call
    // on hold: holding does not clear it.
    int activeCallId = -1;
    // Stays true while stop() drains the event loop, so it does not by itself tell that the engine
    // can be used; acting() does.
    bool started = false;
    // Set at the end of stop() and cleared by the next start(). It is false before the first
    // start, when the engine has simply not run yet.
    bool destroyed = false;
    // The sound devices: the user's choice, what a call opens and goes without.
    std::unique_ptr<SIPSoundDevices> sound;
    // Started once in the constructor and not restarted with the engine; lastNetworkChangeMs is a
    // reading of it.
    QElapsedTimer clock;
    // -1 until the first change is handled, so that one is not debounced.
    qint64 lastNetworkChangeMs = -1;
    // A network change was handed to the stack and no registration report has followed yet.
    bool networkRefreshPending = false;
    QTimer *networkRefreshTimer = nullptr;
    // Host, port and transport of the account last passed to addAccount(), kept to complete call
    // and transfer targets that carry no server of their own.
    QString serverHost;
    QString serverPort;
    QString serverTransport;
    // -1 without an account, in which case makeCall() refuses and stop() has nothing to
    // unregister.
    int accountId = -1;
    // Connections to the notification center, kept so that stop() can cut them; otherwise a
    // restart would add a second set and handle each notification twice.
    QList<QMetaObject::Connection> observers;
    // Whether the logind signal is connected. It guards against a second connection, which would
    // run the slot twice for one signal.
    bool sleepWatchActive = false;
    // Set from start() to stop() and null otherwise. The sound devices reach it through
    // soundBackend(), so they too have to reckon with null.
    std::unique_ptr<SIPBackend> backend;

    bool start();
    void stop();

    // Runs a task on the GUI thread unless the stack it came from is gone by then.
    void post(std::function<void(Private *)> task);

    // SIPBackendListener: called where the stack runs; copy and post only.
    void registrationChanged(SIPRegistrationEvent event, int sipCode, const QString &reason) override;
    void incomingCall(int callId, const QString &remote) override;
    void callStateChanged(int callId, SIPCallPhase phase, int rawState, const QString &remote) override;
    void mediaStateChanged(int callId, SIPMediaEvent event, int rawState) override;

    // SIPSoundDevicesHost
    bool soundActing() const override { return acting(); }
    bool soundCallsUp() const override { return !calls.isEmpty(); }
    SIPBackend *soundBackend() const override { return backend.get(); }
    bool soundThreadAllowed() const override { return q->ensureThreadRegistered(); }
    int soundScaledMs(int ms) const override { return scaled(ms); }
    void soundMissingChanged(bool microphone, bool speaker) override
    {
        Q_EMIT q->audioDevicesMissingChanged(microphone, speaker);
    }

    // The main-thread halves of the listener methods above, run through post(), so a session is
    // running and its generation is current when they begin.
    void onRegistration(SIPRegistrationEvent event, int sipCode, const QString &reason);
    void onIncomingCall(int callId, const QString &remote);
    void onCallState(int callId, SIPCallPhase phase, int rawState, const QString &remote);
    void onMediaState(int callId, bool remoteHeld);

    // Null for an unknown id. The pointer leads into the calls table and lasts only as long as the
    // entry; after a backend call or an emission, look the call up again.
    SIPCallInfo *findCall(int callId);
    void emitCallsUpdated();
    // callStateChanged, remembering what it said about the call.
    void emitCallState(const SIPCallInfo &snapshot);
    QString buildTargetUri(const QString &target) const;
    // True only between a completed start() and the beginning of stop(). All three tests matter:
    // the flag goes up early in stop(), while started is still true.
    bool acting() const { return started && !sipShuttingDown.load() && !destroyed; }
    // Still the same running stack as when `generation` was read: a slot of a signal we emitted
    // may have stopped (and even restarted) the engine.
    bool stillRunning(quint64 generation) const { return acting() && backend && sipGeneration.load() == generation; }
    void checkNetworkRefresh();
    // Frees the line for the call given, or for a new one with -1. It can emit signals through
    // holdCall(), so callers compare the generation afterwards.
    void holdActiveConnectedCallOtherThan(int callId);
    // True when it cleared the flag of the one remaining member.
    bool clearLoneConference(const QString &suffix);

    void registerNetworkObservers();
    void unregisterNetworkObservers();
    void handleSystemWake();
};

// ---------------------------------------------------------------------------------------------
// Lifecycle

SIPManager *SIPManager::instance()
{
    // The application object is the parent and deletes the manager when it goes, so the first call
    // has to come after the QCoreApplication has been created.
    static SIPManager *manager = new SIPManager(QCoreApplication::instance());
    return manager;
}

// The meta types are registered so that the call signals can also cross threads through queued
// connections. The sound devices get a reference to Private while there is no backend yet.
SIPManager::SIPManager(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    d->clock.start();
    qRegisterMetaType<SIPCallInfo>("SIPCallInfo");
    qRegisterMetaType<QList<SIPCallInfo>>("QList<SIPCallInfo>");
    d->sound = std::make_unique<SIPSoundDevices>(*d, this);
    d->networkRefreshTimer = new QTimer(this);
    d->networkRefreshTimer->setSingleShot(true);
    connect(d->networkRefreshTimer, &QTimer::timeout, this, [this] { d->checkNetworkRefresh(); });
}

SIPManager::~SIPManager()
{
    // Only at process exit: no event processing any more, just let the stack say goodbye.
    if (d->backend) {
        // Raised before destroy(), so that whatever the stack reports during its teardown is
        // dropped in post() and not queued for an object that is going away.
        sipShuttingDown.exchange(true);
        ++sipGeneration;
        d->backend->destroy();
    }
}

// Takes effect at the next start(); a running backend is left as it is.
void SIPManager::setBackendFactory(std::function<SIPBackend *()> factory)
{
    g_backendFactory = std::move(factory);
}

void SIPManager::setCachedCredentialsProvider(std::function<QVariantMap()> provider)
{
    g_cachedCredentials = std::move(provider);
}

void SIPManager::setTimeScale(double scale)
{
    g_timeScale = scale > 0 ? scale : 1.0;
}

quint64 SIPManager::generation()
{
    return sipGeneration.load();
}

void SIPManager::stop()
{
    d->stop();
}

bool SIPManager::isDestroyed() const
{
    return d->destroyed;
}

int SIPManager::registrationState() const
{
    return d->registrationState;
}

// Registers nothing, despite the name: it only tells whether a created backend exists and the
// caller is on its thread. Callers must give up on false, which also covers the time before
// start() and after stop().
bool SIPManager::ensureThreadRegistered() const
{
    if (!d->backend || !d->backend->isCreated())
        return false;
    if (d->backend->isOwnerThread())
        return true;
    // liblinphone is not thread-safe: only the thread that drives the core may use it.
    qWarning().noquote().nospace() << "[SIPManager] SIP call from a thread other than the core's thread refused";
    return false;
}

// Brings the stack up without an account: create the core, open the listening sockets, start it,
// then switch on what depends on acting(). Returns true at once when already started. A failure
// leaves started false and no backend, so start() can be called again.
bool SIPManager::Private::start()
{
    if (started)
        return true;
    // The one place that lowers the shutdown flag again. It has to happen before the backend is
    // created, or post() would drop the new session's first reports. The generation stays as
    // stop() left it.
    if (destroyed) {
        destroyed = false;
        sipShuttingDown.exchange(false);
        qInfo().noquote().nospace() << "[SIPManager] Resetting destroyed state for restart";
    }
    backend.reset(g_backendFactory ? g_backendFactory() : new SIPLinphoneBackend());
    // Set before create(), so that nothing the stack reports while it is coming up goes unheard.
    backend->setListener(this);
    QString error;
    if (!backend->create(&error)) {
        qInfo().noquote().nospace() << "[SIPManager] Error creating linphone core: " << error;
        backend.reset();
        return false;
    }
    qInfo().noquote().nospace() << "[SIPManager] Media config - conference mixing at 8000 Hz; echo canceller (200 ms tail) with noise suppression; adaptive jitter buffer, max=200 ms; SRTP optional, RFC 2833 DTMF, no video, no ICE, at most 4 calls";

    // Port 0 lets the system pick a free port when 5061 is taken, for instance by another SIP
    // program. If that fails as well, it is logged and the start goes on, so one transport may be
    // absent without the engine failing.
    if (backend->listen(SIPTransportKind::Tls, 5061, &error) < 0) {
        qInfo().noquote().nospace() << "[SIPManager] Error creating TLS transport on 5061 (" << error
                                    << ") — retrying on an ephemeral port";
        if (backend->listen(SIPTransportKind::Tls, 0, &error) < 0)
            qInfo().noquote().nospace() << "[SIPManager] Error creating TLS transport: " << error;
    }
    // The same fallback for UDP, from 5060 to any free port.
    if (backend->listen(SIPTransportKind::Udp, 5060, &error) < 0) {
        if (backend->listen(SIPTransportKind::Udp, 0, &error) < 0)
            qInfo().noquote().nospace() << "[SIPManager] Error creating UDP transport: " << error;
    }
    // Here the core already exists, so it is destroyed explicitly before the backend is released;
    // after a failed create() there is no such step.
    if (!backend->startStack(&error)) {
        qInfo().noquote().nospace() << "[SIPManager] Error starting linphone core: " << error;
        backend->destroy();
        backend.reset();
        return false;
    }
    qInfo().noquote().nospace() << "[SIPManager] No sound device open (will activate real devices when call connects)";
    registrationState = 1;
    // Set before sound->started(), because the sound devices ask soundActing(), which is false
    // until then.
    started = true;
    sound->started();
    registerNetworkObservers();
    return true;
}

// Ends the session and blocks the caller while the stack says its goodbyes. The order is fixed:
// sound and observers first, while acting() still holds; then the flag and the generation; then
// unregister, hang up, drain, destroy. Without a started session it does nothing.
void SIPManager::Private::stop()
{
    if (!started)
        return;
    qInfo().noquote().nospace() << "[SIPManager] stop() called - starting shutdown";
    sound->stopping();
    unregisterNetworkObservers();
    // From here on post() drops reports, so the hang-ups below produce no callStateChanged from
    // onCallState(). That is why the table is cleared by hand further down.
    sipShuttingDown.exchange(true);
    ++sipGeneration;
    q->ensureThreadRegistered();
    if (accountId != -1) {
        qInfo().noquote().nospace() << "[SIPManager] Unregistering account";
        backend->unregisterAccount();
    }
    qInfo().noquote().nospace() << "[SIPManager] Hanging up all calls";
    backend->hangupAll();
    qInfo().noquote().nospace() << "[SIPManager] Draining event loop to process queued callbacks";
    // Twenty rounds, of which the sleeps alone take 200 ms, give the stack time to send the
    // un-REGISTER and end its calls. User input is held back, but timers and posted tasks still
    // run here with started still true; the raised flag is what turns them away.
    for (int i = 0; i < 20; ++i) {
        backend->drain();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(10);
    }
    qInfo().noquote().nospace() << "[SIPManager] Destroying linphone core";
    backend->destroy();
    backend.reset();
    qInfo().noquote().nospace() << "[SIPManager] linphone core destroyed";
    // A pending check would otherwise fire into the next session and ask its stack for a refresh
    // nobody requested.
    networkRefreshTimer->stop();
    networkRefreshPending = false;
    started = false;
    destroyed = true;
    // Told after the backend is gone and the flags are set, so from inside this call
    // soundBackend() is null and soundActing() is false.
    sound->stopped();
    accountId = -1;
    calls.clear();
    lastReported.clear();
    activeCallId = -1;
    registrationState = 0;
    qInfo().noquote().nospace() << "[SIPManager] stop() complete - flags remain set to prevent late callbacks";
}

// Checked twice: here, on the stack's thread, and again when the task runs, since stop() may come
// in between. The generation is read now and compared then, which tells a task of the old session
// from one of a restarted engine.
void SIPManager::Private::post(std::function<void(Private *)> task)
{
    // A callback during shutdown (the un-REGISTER's answer, the core's teardown) belongs to the
    // session being stopped: it already carries the next generation, so the queue would hand it
    // to the session a later start() begins.
    if (sipShuttingDown.load())
        return;
    const quint64 generation = sipGeneration.load();
    // The queued task can outlive the manager; the QPointer is null by then and the task is
    // skipped.
    QPointer<SIPManager> owner = q;
    performOnMainThread([owner, generation, task = std::move(task)] {
        if (!owner || sipShuttingDown.load() || generation != sipGeneration.load() || owner->d->destroyed)
            return;
        task(owner->d.get());
    });
}

// ---------------------------------------------------------------------------------------------
// Registration

bool SIPManager::addAccount(const QVariantMap &credentials)
{
    // One account per session: a running engine is stopped completely, which takes at least the
    // 200 ms of its drain loop, and its calls end.
    if (d->started)
        d->stop();
    // The stack is up before the credentials are looked at. When one of the checks below fails,
    // the method returns false but the engine keeps running without an account: accountId is -1
    // and makeCall() places nothing.
    if (!d->start())
        return false;

    const QVariantMap sip = KTJson::mapValue(credentials, QStringLiteral("sip"));
    const QVariantMap extension = KTJson::mapValue(credentials, QStringLiteral("extension"));
    const QString name = KTJson::stringValue(credentials, QStringLiteral("name"), QStringLiteral("User"));
    if (sip.isEmpty()) {
        qInfo().noquote().nospace() << "[SIPManager] Error: No SIP configuration in credentials";
        return false;
    }
    const QString dns = KTJson::stringValue(sip, QStringLiteral("dns"));
    // 0 stands for a missing port and is refused below.
    const qint64 port = KTJson::int64Value(sip, QStringLiteral("port"), 0);
    const QString username = KTJson::stringValue(sip, QStringLiteral("username"));
    const QString passcode = KTJson::stringValue(sip, QStringLiteral("passcode"));
    QString transport = KTJson::stringValue(sip, QStringLiteral("transport"));
    // A missing transport means TLS. The value is lower-cased before use, so "TLS" and "tls" give
    // the same URIs and account.
    if (transport.isEmpty())
        transport = QStringLiteral("TLS");
    const QString ext = KTJson::stringValue(extension, QStringLiteral("ext"));

    if (dns.isEmpty()) {
        qInfo().noquote().nospace() << "[SIPManager] Error: Missing or empty DNS in SIP credentials";
        return false;
    }
    if (port == 0) {
        qInfo().noquote().nospace() << "[SIPManager] Error: Missing or invalid port in SIP credentials";
        return false;
    }
    if (username.isEmpty()) {
        qInfo().noquote().nospace() << "[SIPManager] Error: Missing or empty username in SIP credentials";
        return false;
    }
    if (passcode.isEmpty()) {
        qInfo().noquote().nospace() << "[SIPManager] Error: Missing or empty passcode in SIP credentials";
        return false;
    }
    qInfo().noquote().nospace() << "[SIPManager] Validated credentials - username: " << username
                                << ", passcode length: " << passcode.size();
    d->serverHost = dns;
    d->serverPort = QString::number(port);
    d->serverTransport = transport.toLower();

    // These texts serve the log; the backend gets the separate fields further down. The form of
    // arg() with several strings fills the places in one pass, so a "%2" inside a username is not
    // taken for a place itself.
    const QString sipUri = QStringLiteral("sip:%1@%2:%3;transport=%4").arg(username, dns, d->serverPort, d->serverTransport);
    const QString regUri = QStringLiteral("sip:%1:%2;transport=%3").arg(dns, d->serverPort, d->serverTransport);
    const QString accountText = QStringLiteral("\"%1\" <%2>").arg(name, sipUri);
    auto log = [](const QString &line) { qInfo().noquote().nospace() << "[SIPManager] " << line; };
    log(QStringLiteral("========== SIP Configuration =========="));
    log(QStringLiteral("Name: ") + name);
    log(QStringLiteral("Extension: ") + ext);
    log(QStringLiteral("Username: ") + username);
    // The passcode itself stays out of the log here and below; its length is enough to spot a
    // cut-off or empty value.
    log(QStringLiteral("Passcode: *** (length: %1)").arg(passcode.size()));
    log(QStringLiteral("Server DNS: ") + dns);
    log(QStringLiteral("Server Port: ") + d->serverPort);
    log(QStringLiteral("Transport: ") + d->serverTransport);
    log(QStringLiteral("SIP URI: ") + sipUri);
    log(QStringLiteral("Registration URI: ") + regUri);
    log(QStringLiteral("Account ID: ") + accountText);
    log(QStringLiteral("========================================"));

    if (passcode.toUtf8().isEmpty()) {
        qInfo().noquote().nospace() << "[SIPManager] Error: Passcode is empty after UTF8 conversion";
        return false;
    }
    if (!ensureThreadRegistered())
        return false;

    log(QStringLiteral("Credential Configuration:"));
    log(QStringLiteral("  Realm: *"));
    log(QStringLiteral("  Scheme: digest"));
    log(QStringLiteral("  Username: ") + username);
    log(QStringLiteral("  Password length: %1").arg(passcode.size()));
    log(QStringLiteral("  Data type: PLAIN_PASSWD"));
    log(QStringLiteral("Account Settings:"));
    log(QStringLiteral("  Register on add: YES"));
    log(QStringLiteral("  SRTP: Optional"));
    log(QStringLiteral("  Proxy count: 1"));
    log(QStringLiteral("========================================"));

    // Waiting for the answer: onRegistration() moves it on to 2 or 3 when the stack reports.
    d->registrationState = 1;
    SIPBackendAccount account;
    account.displayName = name;
    account.username = username;
    account.passcode = passcode;
    account.host = dns;
    account.port = int(port);
    account.transport = d->serverTransport;
    QString error;
    // On failure accountId stays -1, so calls are still refused. Success means that the account
    // was accepted by the stack, not that the server has registered it; that comes later as
    // didRegister or registrationFailed.
    if (!d->backend->addAccount(account, &error)) {
        log(QStringLiteral("ERROR: Failed to add account: ") + error);
        log(QStringLiteral("========================================"));
        return false;
    }
    // liblinphone has no account numbers; the one account is 0.
    d->accountId = 0;
    log(QStringLiteral("Account added successfully with ID: %1").arg(d->accountId));
    log(QStringLiteral("========================================"));
    log(QStringLiteral("SIP account added successfully"));
    return true;
}

// True also when the engine already runs, whether or not it has an account. Otherwise it registers
// with the cached credentials, or, when they hold no "sip" section, starts the bare stack.
bool SIPManager::startWithCachedCredentials()
{
    if (d->started)
        return true;
    const QVariantMap cached = g_cachedCredentials ? g_cachedCredentials() : QVariantMap();
    if (!KTJson::mapValue(cached, QStringLiteral("sip")).isEmpty())
        return addAccount(cached);
    return d->start();
}

// The reason is captured by value, since the task runs after this call has returned.
void SIPManager::Private::registrationChanged(SIPRegistrationEvent event, int sipCode, const QString &reason)
{
    post([event, sipCode, reason](Private *p) { p->onRegistration(event, sipCode, reason); });
}

void SIPManager::Private::onRegistration(SIPRegistrationEvent event, int sipCode, const QString &reason)
{
    // The stack acted on the last network change: a REGISTER went out or was answered.
    if (event != SIPRegistrationEvent::Idle)
        networkRefreshPending = false;
    // The state is written before the signal in each branch, so a slot that asks
    // registrationState() gets the new value. Progress and Idle change no state, though Progress
    // has already cleared the pending network check above.
    switch (event) {
    case SIPRegistrationEvent::Progress:
    case SIPRegistrationEvent::Idle:
        return;
    case SIPRegistrationEvent::Ok:
        registrationState = 2;
        Q_EMIT q->didRegister();
        return;
    case SIPRegistrationEvent::Cleared:
        registrationState = 0;
        Q_EMIT q->didUnregister();
        return;
    case SIPRegistrationEvent::Failed:
        // Code 403 gives "Registration failed: 403"; code 0 gives the reason, or "no response"
        // when that is empty.
        registrationState = 3;
        // Without a SIP response (transport error, refused certificate) there is no code to show.
        Q_EMIT q->registrationFailed(sipCode > 0
                                         ? QStringLiteral("Registration failed: %1").arg(sipCode)
                                         : QStringLiteral("Registration failed: %1").arg(reason.isEmpty() ? QStringLiteral("no response") : reason));
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Calls

SIPCallInfo *SIPManager::Private::findCall(int callId)
{
    auto it = calls.find(callId);
    return it == calls.end() ? nullptr : &it.value();
}

// The memory is updated before the signal goes out, so a report handled from within a slot is
// compared with this one. A disconnected call is forgotten, so that a later call under the same id
// is reported from its first state.
void SIPManager::Private::emitCallState(const SIPCallInfo &snapshot)
{
    if (snapshot.state == SIPCallInfo::Disconnected)
        lastReported.remove(snapshot.callId);
    else
        lastReported.insert(snapshot.callId, snapshot);
    Q_EMIT q->callStateChanged(snapshot);
}

// Sends a copy of the whole table, which makes it right for changes to several calls at once.
// Silent once shutdown has begun, when calls() would return an empty list anyway.
void SIPManager::Private::emitCallsUpdated()
{
    if (sipShuttingDown.load())
        return;
    Q_EMIT q->callsUpdated(q->calls());
}

QString SIPManager::Private::buildTargetUri(const QString &target) const
{
    return SIPTarget::buildUri(target, serverHost, serverPort, serverTransport);
}

void SIPManager::Private::holdActiveConnectedCallOtherThan(int callId)
{
    // A ringing or already held call is left alone: only a connected one is in the way. The -1
    // from makeCall() equals no call id, so there any connected active call is put on hold. If
    // that call is a conference member, holdCall() takes it out of the conference.
    const SIPCallInfo active = q->activeCall();
    if (active.callId >= 0 && active.callId != callId && active.state == SIPCallInfo::Connected)
        q->holdCall(active.callId);
}

// Places a call when fewer than four are in the table: with three a fourth goes out, with four the
// request is dropped without a signal. A bad target or a refusal by the stack is reported as a
// Disconnected call instead.
void SIPManager::makeCall(const QString &target)
{
    // A request that arrives once stopping has begun places nothing.
    if (!d->started || d->accountId == -1 || d->calls.size() > 3 || sipShuttingDown.load() || d->destroyed)
        return;
    if (!ensureThreadRegistered())
        return;
    const QString uri = d->buildTargetUri(target);
    QString error;
    int callId = -1;
    bool ok = false;
    if (uri.isEmpty()) {
        qInfo().noquote().nospace() << "[SIPManager] Refusing call target that is neither a number nor a plain SIP address: " << target;
        error = QStringLiteral("invalid target");
    } else {
        // Putting the other call on hold emits signals, and a slot may stop or restart the engine.
        // In that case the call is given up rather than placed in a session it was not asked for.
        const quint64 generation = sipGeneration.load();
        d->holdActiveConnectedCallOtherThan(-1);
        if (!d->stillRunning(generation))
            return;
        qInfo().noquote().nospace() << "[SIPManager] Making call to: " << target << " (URI: " << uri << ")";
        qInfo().noquote().nospace() << "[SIPManager] Account ID: " << d->accountId << ", Started: " << yesNo(d->started);
        // Comes before the stack starts the call, so the devices are chosen by the time it needs
        // them.
        d->sound->prepareDevicesForCall();
        ok = d->backend->makeCall(uri, &callId, &error);
    }
    if (!ok) {
        qInfo().noquote().nospace() << "[SIPManager] ERROR making call to " << target << ": " << error;
        // This call never enters the table and has no id from the stack; the record exists just
        // for the signal and carries the target as it was typed. It bypasses emitCallState(),
        // which remembers calls by id.
        SIPCallInfo failed;
        failed.state = SIPCallInfo::Disconnected;
        failed.remoteInfo = target;
        performOnMainThreadGuarded(this, [this, failed] { Q_EMIT callStateChanged(failed); });
        return;
    }
    qInfo().noquote().nospace() << "[SIPManager] Call initiated successfully - Call ID: " << callId;
    // The stack's own report may have entered the call already. Its state is then kept and only
    // the remote text replaced, so the user sees the target typed and not the URI built from it.
    if (SIPCallInfo *existing = d->findCall(callId)) {
        existing->remoteInfo = target;
    } else {
        SIPCallInfo info;
        info.callId = callId;
        info.state = SIPCallInfo::Calling;
        info.remoteInfo = target;
        d->calls.insert(callId, info);
    }
    d->activeCallId = callId;
    // The new call is announced in the list only; callStateChanged follows with the stack's first
    // report, which onCallState() passes on because nothing is remembered for this id yet.
    d->emitCallsUpdated();
}

// Does nothing unless the call is still ringing in. The table is not marked connected here: that
// waits for the stack's Connected report.
void SIPManager::answerCall(int callId)
{
    SIPCallInfo *call = d->findCall(callId);
    if (!call || call->state != SIPCallInfo::Incoming || !d->acting() || !ensureThreadRegistered())
        return;
    const quint64 generation = sipGeneration.load();
    // Holding emits signals, so afterwards both the session and the ringing call have to be
    // checked again; the pointer from above is not used past this point.
    d->holdActiveConnectedCallOtherThan(callId);
    if (!d->stillRunning(generation) || !d->findCall(callId))
        return;
    // liblinphone cancels every outgoing call that still rings when another call is answered;
    // there is no way around it, so at least say so.
    for (const SIPCallInfo &other : std::as_const(d->calls))
        if (other.callId != callId && !other.isIncoming
            && (other.state == SIPCallInfo::Calling || other.state == SIPCallInfo::Early))
            qInfo().noquote().nospace() << "[SIPManager] Answering call " << callId << " ends outgoing call " << other.callId
                                        << ", still ringing (the SIP stack cancels it)";
    d->sound->prepareDevicesForCall();
    QString error;
    if (d->backend->answer(callId, &error))
        d->activeCallId = callId;
}

// Only asks the stack. The entry stays in the table until the Disconnected report arrives, and the
// cleanup and signals happen there.
void SIPManager::hangupCall(int callId)
{
    if (!d->findCall(callId) || !d->acting() || !ensureThreadRegistered())
        return;
    d->backend->hangup(callId);
}

// Writes the new state as soon as the stack accepts the request. The Held report that follows then
// finds nothing changed and is not passed on; if the far end refuses the hold, a Connected report
// sets the call back.
void SIPManager::holdCall(int callId)
{
    SIPCallInfo *call = d->findCall(callId);
    if (!call || call->isOnHold || !d->acting() || !ensureThreadRegistered())
        return;
    const bool wasInConference = call->inConference;
    QString error;
    // A conference member leaves the conference, which puts it on hold.
    const bool ok = wasInConference ? d->backend->removeFromConference(callId) : d->backend->hold(callId, &error);
    if (!ok)
        return;
    // Looked up again because the backend call may have led to changes in the table.
    call = d->findCall(callId);
    if (!call)
        return;
    call->isOnHold = true;
    call->inConference = false;
    call->state = SIPCallInfo::OnHold;
    // Has to come after this call's own flag is cleared. With two members, one leaving brings the
    // count to 1 and the other loses its flag too; with three, two remain and keep theirs.
    d->clearLoneConference(QStringLiteral(" after hold"));
    // Copied before the first signal: a slot of callsUpdated may end the call or stop the engine,
    // and the entry would be gone.
    const SIPCallInfo snapshot = *call;
    const quint64 generation = sipGeneration.load();
    d->emitCallsUpdated();
    if (d->stillRunning(generation))
        d->emitCallState(snapshot);
}

// The counterpart of holdCall(): puts a different connected call on hold first, then resumes this
// one and makes it the active call. Calls that are not on hold are left as they are.
void SIPManager::resumeCall(int callId)
{
    SIPCallInfo *call = d->findCall(callId);
    if (!call || !call->isOnHold || !d->acting() || !ensureThreadRegistered())
        return;
    const quint64 generation = sipGeneration.load();
    // As in answerCall(), the signals this emits can end the session or the call, hence the checks
    // after it and the fresh lookup below.
    d->holdActiveConnectedCallOtherThan(callId);
    if (!d->stillRunning(generation) || !d->findCall(callId))
        return;
    QString error;
    if (!d->backend->resume(callId, &error)) {
        qInfo().noquote().nospace() << "[SIPManager] Could not resume call " << callId << ": " << error;
        return;
    }
    call = d->findCall(callId);
    if (!call)
        return;
    call->isOnHold = false;
    call->state = SIPCallInfo::Connected;
    d->activeCallId = callId;
    const SIPCallInfo snapshot = *call;
    d->emitCallsUpdated();
    if (d->stillRunning(generation))
        d->emitCallState(snapshot);
}

void SIPManager::toggleHold(int callId)
{
    const SIPCallInfo *call = d->findCall(callId);
    if (!call)
        return;
    if (call->isOnHold)
        resumeCall(callId);
    else
        holdCall(callId);
}

// True means that the stack took the request, not that the far end did. The call stays in the
// table until its Disconnected report.
bool SIPManager::transferCall(int callId, const QString &destination)
{
    if (sipShuttingDown.load() || d->destroyed) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot transfer - manager is shutting down or destroyed";
        return false;
    }
    if (!d->findCall(callId)) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot transfer - call " << callId << " not found";
        return false;
    }
    if (destination.isEmpty()) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot transfer - destination is empty";
        return false;
    }
    if (!ensureThreadRegistered())
        return false;
    // An empty result marks a destination that SIPTarget refuses, and nothing is sent then.
    const QString uri = SIPTarget::buildTransferUri(destination, d->serverHost);
    if (uri.isEmpty()) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot transfer - destination is neither a number nor a plain SIP address";
        return false;
    }
    qInfo().noquote().nospace() << "[SIPManager] Transferring call " << callId << " to " << destination << " (URI: " << uri << ")";
    QString error;
    if (!d->backend->transfer(callId, uri, &error)) {
        qInfo().noquote().nospace() << "[SIPManager] Failed to transfer call " << callId << " to " << destination << ": " << error;
        return false;
    }
    qInfo().noquote().nospace() << "[SIPManager] Successfully initiated transfer of call " << callId << " to " << destination;
    return true;
}

// Needs a known call but does not look at its state; whether tones can be sent right now is left
// to the backend, whose refusal is just logged.
void SIPManager::sendDTMF(int callId, const QString &digits)
{
    if (sipShuttingDown.load() || d->destroyed)
        return;
    if (!d->findCall(callId)) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot send DTMF - call " << callId << " not found";
        return;
    }
    if (digits.isEmpty()) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot send DTMF - digit is empty";
        return;
    }
    if (!ensureThreadRegistered())
        return;
    QString error;
    if (d->backend->sendDtmf(callId, digits, &error))
        qInfo().noquote().nospace() << "[SIPManager] Sent DTMF digit '" << digits << "' on call " << callId;
    else
        qInfo().noquote().nospace() << "[SIPManager] Failed to send DTMF digit '" << digits << "' on call " << callId << ": " << error;
}

// A default SIPCallInfo for an unknown id. Unlike activeCall() and calls(), it has no shutdown
// check, so it still finds entries until stop() clears the table.
SIPCallInfo SIPManager::callInfo(int callId) const
{
    return d->calls.value(callId);
}

// A copy, and a default one when there is no active call or the engine is stopping. Callers tell
// the two apart by callId, which is not negative for a real call.
SIPCallInfo SIPManager::activeCall() const
{
    if (sipShuttingDown.load() || d->destroyed || d->activeCallId < 0)
        return {};
    return d->calls.value(d->activeCallId);
}

QList<SIPCallInfo> SIPManager::calls() const
{
    if (sipShuttingDown.load() || d->destroyed)
        return {};
    return d->calls.values();
}

// Counts the table as it is, so while stop() drains it can be above zero although calls() is
// already empty.
int SIPManager::callCount() const
{
    return int(d->calls.size());
}

bool SIPManager::hasActiveCalls() const
{
    if (sipShuttingDown.load() || d->destroyed)
        return false;
    return !d->calls.isEmpty();
}

void SIPManager::Private::incomingCall(int callId, const QString &remote)
{
    post([callId, remote](Private *p) { p->onIncomingCall(callId, remote); });
}

void SIPManager::Private::onIncomingCall(int callId, const QString &remote)
{
    SIPCallInfo info;
    info.callId = callId;
    info.state = SIPCallInfo::Incoming;
    info.remoteInfo = remote;
    info.isIncoming = true;
    calls.insert(callId, info);
    // A second call ringing in does not displace the active one; it becomes active when it is
    // answered or when the active call ends.
    if (activeCallId == -1)
        activeCallId = callId;
    Q_EMIT q->incomingCall(info);
    emitCallsUpdated();
}

void SIPManager::Private::callStateChanged(int callId, SIPCallPhase phase, int rawState, const QString &remote)
{
    post([callId, phase, rawState, remote](Private *p) { p->onCallState(callId, phase, rawState, remote); });
}

namespace {
// Decides whether a report is news. A new field of SIPCallInfo has to be added here if a change of
// it alone should reach callStateChanged.
bool sameCall(const SIPCallInfo &a, const SIPCallInfo &b)
{
    return a.callId == b.callId && a.state == b.state && a.remoteInfo == b.remoteInfo && a.isOnHold == b.isOnHold
           && a.isMuted == b.isMuted && a.inConference == b.inConference && a.isIncoming == b.isIncoming
           && a.isRemoteHeld == b.isRemoteHeld;
}
} // namespace

// Turns one report of the stack into table changes and at most one callStateChanged. It corrects
// an outdated phase, enters calls not seen before, applies the phase, then drops the report if it
// says nothing new. Disconnected takes its own way out.
void SIPManager::Private::onCallState(int callId, SIPCallPhase phase, int rawState, const QString &remote)
{
    // Between running and held the stack may have moved on since this report was posted (a hold
    // or resume asked for meanwhile): what counts is where the call is now.
    if (phase == SIPCallPhase::Connected || phase == SIPCallPhase::Held) {
        // If a Held report was posted and the user has resumed since, the stack now says Connected
        // and that is applied. With any other answer, such as Unknown for a call already gone, the
        // posted phase stands.
        const SIPCallPhase now = backend ? backend->currentPhase(callId) : SIPCallPhase::Unknown;
        if (now == SIPCallPhase::Connected || now == SIPCallPhase::Held)
            phase = now;
    }
    if (!findCall(callId)) {
        if (phase == SIPCallPhase::Disconnected)
            return; // never known to us, nothing to report
        SIPCallInfo info;
        info.callId = callId;
        info.remoteInfo = remote;
        calls.insert(callId, info);
        if (activeCallId == -1)
            activeCallId = callId;
    }
    SIPCallInfo *call = findCall(callId);
    // A copy of the entry before the phase is applied, for the comparison at the end.
    const SIPCallInfo before = *call;
    // Set when another call lost its conference flag, so that the list is sent even if the report
    // on this call is dropped.
    bool othersChanged = false;
    switch (phase) {
    case SIPCallPhase::Calling:
        call->state = SIPCallInfo::Calling;
        break;
    case SIPCallPhase::Incoming:
        call->isIncoming = true;
        call->state = SIPCallInfo::Incoming;
        break;
    case SIPCallPhase::Early:
        call->state = SIPCallInfo::Early;
        break;
    case SIPCallPhase::Connected:
        // Running, so not held by us, whatever we asked before (a hold the far end refused).
        call->isOnHold = false;
        call->state = SIPCallInfo::Connected;
        sound->activateAudioDevices();
        // Opening the devices can emit audioDevicesMissingChanged, and a slot of it may stop the
        // engine and empty the table. The old pointer would then dangle; the lookup gives null and
        // the method ends below.
        call = findCall(callId);
        break;
    case SIPCallPhase::Held:
        // The far end was sent a hold offer, by our request or by the stack itself; a held
        // call no longer takes part in the conference.
        call->isOnHold = true;
        call->state = SIPCallInfo::OnHold;
        // The flag is cleared on this call first, so that clearLoneConference() counts only those
        // still taking part.
        if (call->inConference) {
            call->inConference = false;
            othersChanged = clearLoneConference(QStringLiteral(" after hold"));
        }
        sound->activateAudioDevices();
        call = findCall(callId);
        break;
    case SIPCallPhase::Updating:
        // An offer/answer exchange under way: its outcome comes as the next report.
        break;
    case SIPCallPhase::Disconnected: {
        // The entry is copied and removed before any signal, so slots that read calls() or
        // activeCall() no longer find the ended call.
        SIPCallInfo snapshot = *call;
        snapshot.state = SIPCallInfo::Disconnected;
        calls.remove(callId);
        // The lowest remaining id takes over: with calls 2, 5 and 7 and 5 active, the end of 5
        // makes 2 active. A call that is on hold stays on hold; only the id changes.
        if (activeCallId == callId)
            activeCallId = calls.isEmpty() ? -1 : calls.firstKey();
        // The ended call has left the table, so of a conference of two just one member is counted,
        // and its flag goes.
        if (snapshot.inConference)
            clearLoneConference(QString());
        // The devices stay open as long as any call is left, held ones included.
        if (calls.isEmpty())
            sound->deactivateAudioDevices();
        emitCallState(snapshot);
        emitCallsUpdated();
        return;
    }
    case SIPCallPhase::Unknown:
        qInfo().noquote().nospace() << "[SIPManager] Call " << callId << " state: UNKNOWN (" << rawState << ")";
        break;
    }
    if (!call)
        return;
    // One report per real change: the stack reports several states for one step of a call, and
    // the engine may have reported the step already (hold, resume).
    const auto reported = lastReported.constFind(callId);
    // Both tests are needed. After holdCall() the Held report changes nothing and equals what was
    // last emitted, so it is dropped. After makeCall() the Calling report changes nothing either,
    // but no callStateChanged has gone out for that call, so it is passed on. A mute in between
    // makes the remembered copy differ, and the next report goes out with it.
    const bool unchanged = sameCall(before, *call);
    const bool alreadyReported = unchanged && reported != lastReported.cend() && sameCall(*reported, *call);
    if (!alreadyReported)
        emitCallState(*call);
    if (!alreadyReported || othersChanged)
        emitCallsUpdated();
}

// ---------------------------------------------------------------------------------------------
// Media, conference, mute

void SIPManager::Private::mediaStateChanged(int callId, SIPMediaEvent event, int rawState)
{
    // Runs where the stack runs, so it logs and posts but reads no state. LocalHold and Other end
    // here: our own hold is taken from the call state in onCallState().
    switch (event) {
    case SIPMediaEvent::Active:
        qInfo().noquote().nospace() << "[SIPManager] Call " << callId << " media is ACTIVE";
        break;
    case SIPMediaEvent::RemoteHold:
        qInfo().noquote().nospace() << "[SIPManager] Call " << callId << " media is REMOTE HOLD";
        break;
    case SIPMediaEvent::LocalHold:
        qInfo().noquote().nospace() << "[SIPManager] Call " << callId << " media is LOCAL HOLD";
        return;
    case SIPMediaEvent::Other:
        qInfo().noquote().nospace() << "[SIPManager] Call " << callId << " media status: " << rawState;
        return;
    }
    // Active counts as the end of a remote hold, so the two events that are passed on switch one
    // flag on and off.
    const bool remoteHeld = event == SIPMediaEvent::RemoteHold;
    post([callId, remoteHeld](Private *p) { p->onMediaState(callId, remoteHeld); });
}

// The list is sent only when the remote-hold flag really flips, while mediaActive goes out for
// each report that gets here, remote holds included. An unknown call gives a default SIPCallInfo.
void SIPManager::Private::onMediaState(int callId, bool remoteHeld)
{
    SIPCallInfo *call = findCall(callId);
    if (call && call->isRemoteHeld != remoteHeld) {
        call->isRemoteHeld = remoteHeld;
        emitCallsUpdated();
    }
    if (call && call->inConference && !call->isOnHold)
        qInfo().noquote().nospace() << "[SIPManager] Conference: call " << callId << " is mixed by the local conference";
    Q_EMIT q->mediaActive(call ? *call : SIPCallInfo());
}

// A conference needs two, so a single flag left over is cleared. With no member or with two or
// more it does nothing. It changes the table only and emits nothing; the callers send the update.
bool SIPManager::Private::clearLoneConference(const QString &suffix)
{
    int count = 0;
    SIPCallInfo *lone = nullptr;
    for (auto &call : calls) {
        if (call.inConference) {
            ++count;
            lone = &call;
        }
    }
    if (count != 1)
        return false;
    qInfo().noquote().nospace() << "[SIPManager] Conference: only 1 participant remaining (call " << lone->callId << ")"
                                << suffix << ", clearing conference flag";
    lone->inConference = false;
    return true;
}

// Joins the active call and all held ones into the local conference. It needs an active call that
// is not on hold and at least one other that is. False after the joining has begun means that some
// held call failed to join; those that did join stay in.
bool SIPManager::conferenceCalls()
{
    if (sipShuttingDown.load() || d->destroyed) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot conference - manager is shutting down or destroyed";
        return false;
    }
    SIPCallInfo *active = d->findCall(d->activeCallId);
    if (!active || active->isOnHold) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot conference - no active call";
        return false;
    }
    if (!ensureThreadRegistered())
        return false;
    // The ids are collected first, because the loop below clears the hold flags it would select by
    // and looks each entry up afresh.
    QList<int> held;
    for (const SIPCallInfo &call : std::as_const(d->calls))
        if (call.isOnHold && call.callId != d->activeCallId)
            held.append(call.callId);
    if (held.isEmpty()) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot conference - no held calls";
        return false;
    }
    const int activeId = d->activeCallId;
    qInfo().noquote().nospace() << "[SIPManager] Conferencing " << held.size() << " held calls with active call " << activeId;
    QString error;
    active->inConference = true;
    if (d->backend->addToConference(activeId, &error))
        qInfo().noquote().nospace() << "[SIPManager] Conference: added active call " << activeId << " to the local conference";
    else
        qInfo().noquote().nospace() << "[SIPManager] Conference: active call " << activeId << " not added: " << error;
    bool allOk = true;
    for (int id : held) {
        SIPCallInfo *call = d->findCall(id);
        if (!call)
            continue;
        // Marked as joined before the stack is asked, so a report arriving during the request
        // meets the new state. If the stack refuses, the three fields go back to held and the loop
        // goes on with the next call.
        call->inConference = true;
        call->isOnHold = false;
        call->state = SIPCallInfo::Connected;
        // Joining the local conference resumes the held call with a re-INVITE.
        if (!d->backend->addToConference(id, &error)) {
            qInfo().noquote().nospace() << "[SIPManager] Failed to unhold call " << id << " for conference: " << error
                                        << " — rolling back flags";
            call = d->findCall(id);
            if (call) {
                call->inConference = false;
                call->isOnHold = true;
                call->state = SIPCallInfo::OnHold;
            }
            allOk = false;
        } else {
            qInfo().noquote().nospace() << "[SIPManager] Conference: sent re-INVITE to unhold call " << id
                                        << ", audio will connect via callback";
        }
    }
    // One update for all calls after the loop, so listeners do not see a half-built conference
    // from here.
    d->emitCallsUpdated();
    return allOk;
}

// Mutes a single call. A change is announced through callsUpdated alone; callStateChanged carries
// the new flag with the next report of the call.
void SIPManager::setMuted(int callId, bool mute)
{
    SIPCallInfo *call = d->findCall(callId);
    if (!call || !d->acting() || !ensureThreadRegistered())
        return;
    // Reported only when the stack really changed the microphone of this call.
    if (!d->backend->setMicrophoneMuted(callId, mute)) {
        qInfo().noquote().nospace() << "[SIPManager] Could not " << (mute ? "mute" : "unmute") << " call " << callId;
        return;
    }
    call = d->findCall(callId);
    if (!call)
        return;
    call->isMuted = mute;
    d->emitCallsUpdated();
}

void SIPManager::toggleMute(int callId)
{
    if (const SIPCallInfo *call = d->findCall(callId))
        setMuted(callId, !call->isMuted);
}

// ---------------------------------------------------------------------------------------------
// Audio devices (the policy is SIPSoundDevices')

QString SIPManager::savedInputDevice() const
{
    // The saved choices and their setters work without a running engine, unlike the device lists
    // below.
    return d->sound->savedInputDevice();
}

QString SIPManager::savedOutputDevice() const
{
    return d->sound->savedOutputDevice();
}

void SIPManager::setInputDevice(const QString &name)
{
    d->sound->setInputDevice(name);
}

void SIPManager::setOutputDevice(const QString &name)
{
    d->sound->setOutputDevice(name);
}

QList<SIPAudioDevice> SIPManager::audioInputDeviceNames() const
{
    // Before start() there is no backend to list devices from, so the answer is an empty list.
    return d->started ? d->sound->inputDevices() : QList<SIPAudioDevice>();
}

QList<SIPAudioDevice> SIPManager::audioOutputDeviceNames() const
{
    return d->started ? d->sound->outputDevices() : QList<SIPAudioDevice>();
}

bool SIPManager::callMicrophoneMissing() const
{
    return d->sound->microphoneMissing();
}

bool SIPManager::callSpeakerMissing() const
{
    return d->sound->speakerMissing();
}

// ---------------------------------------------------------------------------------------------
// Network change and sleep/wake

void SIPManager::Private::registerNetworkObservers()
{
    auto *center = KTNotificationCenter::instance();
    // The manager is the context object, so the connection ends with it. The handler checks
    // acting() itself, because a notification may arrive while the engine is stopping.
    observers.append(center->addObserver(KTNetworkBecameAvailableNotification, q, [this](const KTNotification &) {
        if (!acting())
            return;
        qInfo().noquote().nospace() << "[SIPManager] Network restored (was down) — triggering IP change";
        q->handleNetworkChange();
    }));
    observers.append(center->addObserver(KTNetworkInterfaceChangedNotification, q, [this](const KTNotification &) {
        if (!acting())
            return;
        qInfo().noquote().nospace() << "[SIPManager] Network interface changed — triggering IP change";
        q->handleNetworkChange();
    }));
    if (!sleepWatchActive) {
        // The connection fails where there is no system bus, for example in a container. The
        // engine then runs on without wake handling, and the next start() tries again.
        sleepWatchActive = QDBusConnection::systemBus().connect(kLogindService, kLogindPath, kLogindInterface,
                                                                kPrepareForSleep, q, SLOT(onPrepareForSleep(bool)));
        if (!sleepWatchActive)
            qInfo().noquote().nospace() << "[SIPManager] logind PrepareForSleep unavailable — no wake handling";
    }
    qInfo().noquote().nospace() << "[SIPManager] Network and sleep/wake observers registered";
}

void SIPManager::Private::unregisterNetworkObservers()
{
    for (const auto &connection : std::as_const(observers))
        QObject::disconnect(connection);
    observers.clear();
    if (sleepWatchActive) {
        // Takes the same arguments as the connect call; with any of them different the slot would
        // stay connected.
        QDBusConnection::systemBus().disconnect(kLogindService, kLogindPath, kLogindInterface, kPrepareForSleep, q,
                                                SLOT(onPrepareForSleep(bool)));
        sleepWatchActive = false;
    }
    qInfo().noquote().nospace() << "[SIPManager] Network and sleep/wake observers unregistered";
}

// logind sends this signal twice: with true before the machine sleeps and with false after it has
// woken. Only the second matters here.
void SIPManager::onPrepareForSleep(bool sleeping)
{
    if (!sleeping)
        d->handleSystemWake();
}

void SIPManager::Private::handleSystemWake()
{
    if (!acting())
        return;
    qInfo().noquote().nospace() << "[SIPManager] System wake detected — scheduling IP change in 2s";
    // Gives the network time to come back after the wake. The engine may be stopped during the
    // wait, hence the second check; if a network notification was handled in the meantime, the
    // debounce in handleNetworkChange() drops this one.
    QTimer::singleShot(scaled(kWakeDelayMs), q, [this] {
        if (!acting())
            return;
        qInfo().noquote().nospace() << "[SIPManager] Post-wake: calling handleNetworkChange";
        q->handleNetworkChange();
    });
}

void SIPManager::handleNetworkChange()
{
    if (!d->acting()) {
        qInfo().noquote().nospace() << "[SIPManager] handleNetworkChange: skipping — not active";
        return;
    }
    const qint64 now = d->clock.elapsed();
    // At the normal scale a change at 10.0 s is handled, one at 12.0 s dropped and one at 13.0 s
    // handled again, as exactly 3000 ms is no longer under the limit. A dropped change does not
    // move the time mark, so a steady stream of changes still gets through every few seconds.
    if (d->lastNetworkChangeMs >= 0 && now - d->lastNetworkChangeMs < scaled(kNetworkDebounceMs)) {
        qInfo().noquote().nospace() << "[SIPManager] handleNetworkChange: debounced ("
                                    << QString::number((now - d->lastNetworkChangeMs) / 1000.0, 'f', 1)
                                    << "s since last call)";
        return;
    }
    // Noted before the stack is asked, so an attempt that fails counts for the debounce as well.
    d->lastNetworkChangeMs = now;
    if (!ensureThreadRegistered())
        return;
    qInfo().noquote().nospace() << "[SIPManager] handleNetworkChange: refreshing registration and re-inviting calls";
    QString error;
    if (d->backend->handleNetworkChange(&error)) {
        qInfo().noquote().nospace() << "[SIPManager] handleIpChange initiated successfully";
        // The stack does not act on a change that comes right after a (re-)registration; watch
        // for the REGISTER it should send, and ask once more when none comes.
        if (d->accountId != -1) {
            // Cleared by onRegistration() at the first report other than Idle. If none comes
            // before the timer ends, checkNetworkRefresh() asks again; a further change in the
            // meantime starts the timer anew.
            d->networkRefreshPending = true;
            d->networkRefreshTimer->start(scaled(kNetworkRefreshCheckMs));
        }
    } else {
        qInfo().noquote().nospace() << "[SIPManager] handleIpChange failed: " << error;
    }
    // Done whether or not the stack accepted the change. The call may end during the wait, so the
    // devices are reopened only if they are still in use when the timer fires.
    if (d->sound->realAudioActive()) {
        QTimer::singleShot(scaled(kPostIpChangeReopenMs), this, [this] {
            if (d->acting() && d->sound->realAudioActive())
                d->sound->reopenAudioDevices(QStringLiteral("Post-IP-change"));
        });
    }
}

// Runs when the timer ends and asks the stack a second time if no registration report came. The
// backend is called directly, past the debounce. The flag is cleared first and the timer not
// restarted, so one network change leads to one repeat at most.
void SIPManager::Private::checkNetworkRefresh()
{
    if (!networkRefreshPending || !acting() || accountId == -1 || !q->ensureThreadRegistered())
        return;
    networkRefreshPending = false;
    qInfo().noquote().nospace() << "[SIPManager] handleNetworkChange: no re-registration followed — asking the stack again";
    QString error;
    if (!backend->handleNetworkChange(&error))
        qInfo().noquote().nospace() << "[SIPManager] handleIpChange failed: " << error;
}
