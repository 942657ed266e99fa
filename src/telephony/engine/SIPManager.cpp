/*
 * Starts and stops the SIP stack, registers one account with it, and brings both back after a
 * network change or a wake from sleep. addAccount() and startWithCachedCredentials() lead into
 * start(), which builds a new backend; stop() says goodbye to the server, drains events and
 * destroys it. Reports from the stack pass through post(), which drops those belonging to a
 * session that has ended. The shutdown flag and the generation counter are process-wide and shared
 * with the call code: stop() sets the first and raises the second, and a later start() clears the
 * flag. A failed start keeps its credentials and the network observers, so that the next network
 * change can try again.
 */
#include "SIPManager.h"
#include "SIPManagerPrivate.h"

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

using SIPManagerShared::g_timeScale;
using SIPManagerShared::scaled;
using SIPManagerShared::sipGeneration;
using SIPManagerShared::sipShuttingDown;
using SIPManagerShared::yesNo;

namespace {
// Empty by default, in which case start() builds a SIPLinphoneBackend.
std::function<SIPBackend *()> g_backendFactory;
// The sign-in manager's credential cache unless replaced (tests give their own).
std::function<QVariantMap()> g_cachedCredentials = [] { return KTLoginManager::instance()->cachedSIPCredentials(); };

// Counted from the last change that was acted on, so a steady run of changes still gets through
// about every three seconds.
constexpr int kNetworkDebounceMs = 3000;
constexpr int kWakeDelayMs = 2000;
// Runs from the moment the stack was told of the change, and applies only while real sound devices
// are open.
constexpr int kPostIpChangeReopenMs = 1500;
// How long the stack has to start a REGISTER after a network change before it is asked again.
constexpr int kNetworkRefreshCheckMs = 4000;
// These names identify the D-Bus subscription; connect and disconnect must pass the same ones, or
// the signal stays connected.
const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPrepareForSleep = QStringLiteral("PrepareForSleep");
// What the registration state says of a start that failed (the log says what failed).
const QString kStartFailed = QStringLiteral("Registration failed: the phone engine did not start");
} // namespace

// ---------------------------------------------------------------------------------------------
// Lifecycle

SIPManager *SIPManager::instance()
{
    // The application object owns the manager, so the first call must come after QCoreApplication
    // is constructed. Without it the parent is null, and the destructor that shuts the stack down
    // never runs.
    static SIPManager *manager = new SIPManager(QCoreApplication::instance());
    return manager;
}

SIPManager::SIPManager(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    // The debounce in handleNetworkChange() reads this clock, and elapsed() has no meaning before
    // start().
    d->clock.start();
    // Queued signal delivery has to copy the arguments by their registered type, which these calls
    // provide.
    qRegisterMetaType<SIPCallInfo>("SIPCallInfo");
    qRegisterMetaType<QList<SIPCallInfo>>("QList<SIPCallInfo>");
    d->sound = std::make_unique<SIPSoundDevices>(*d, this);
    d->networkRefreshTimer = new QTimer(this);
    d->networkRefreshTimer->setSingleShot(true);
    connect(d->networkRefreshTimer, &QTimer::timeout, this, [this] { d->checkNetworkRefresh(); });
}

// After a completed stop() there is no backend left and nothing happens here. Otherwise the flag
// and the generation change before destroy(), so that whatever the stack reports while going down
// is dropped by post().
SIPManager::~SIPManager()
{
    // Only at process exit: no event processing any more, just let the stack say goodbye.
    if (d->backend) {
        sipShuttingDown.exchange(true);
        ++sipGeneration;
        d->backend->destroy();
    }
}

// Takes effect at the next start(); a running stack is left as it is. The factory must return a
// new object each time, because the engine takes it over and deletes it at stop().
void SIPManager::setBackendFactory(std::function<SIPBackend *()> factory)
{
    g_backendFactory = std::move(factory);
}

// An empty function counts as having no credentials: startWithCachedCredentials() then starts the
// engine without an account.
void SIPManager::setCachedCredentialsProvider(std::function<QVariantMap()> provider)
{
    g_cachedCredentials = std::move(provider);
}

// The scale is process-wide. Zero and negative values fall back to 1.0, so no delay collapses to
// nothing or turns negative.
void SIPManager::setTimeScale(double scale)
{
    g_timeScale = scale > 0 ? scale : 1.0;
}

// Rises by one for each stack taken down, in stop() or in the destructor. A value saved earlier
// that no longer matches means that the session it came from is over.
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

// Registers nothing, despite its name: it only tests that a created stack exists and that the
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

// Returns true at once when already running, and refuses while stop() is still draining, since
// events handled there can lead back here. A failure leaves no backend behind and arranges the
// retry through startDidNotHappen().
bool SIPManager::Private::start()
{
    if (stopping) {
        qInfo().noquote().nospace() << "[SIPManager] start() refused - the engine is still stopping";
        return false;
    }
    if (started)
        return true;
    // stop() leaves both flags set to keep late reports out. They are cleared only here, once a
    // new session begins; reports from the old one are still refused because their generation is
    // lower.
    if (destroyed) {
        destroyed = false;
        sipShuttingDown.exchange(false);
        qInfo().noquote().nospace() << "[SIPManager] Resetting destroyed state for restart";
    }
    // The listener is set before create() and startStack(), so that reports made during startup
    // have a receiver.
    backend.reset(g_backendFactory ? g_backendFactory() : new SIPLinphoneBackend());
    backend->setListener(this);
    QString error;
    if (!backend->create(&error)) {
        qInfo().noquote().nospace() << "[SIPManager] Error creating linphone core: " << error;
        backend.reset();
        startDidNotHappen();
        return false;
    }
    qInfo().noquote().nospace() << "[SIPManager] Media config - conference mixing at 8000 Hz; echo canceller (200 ms tail) with noise suppression; adaptive jitter buffer, max=200 ms; SRTP optional, RFC 2833 DTMF, no video, no ICE, at most 4 calls";

    // A negative result means the port could not be opened, for instance because another program
    // holds 5061. Port 0 then lets the system choose a free one. If that fails too it is only
    // logged, and the start goes on.
    if (backend->listen(SIPTransportKind::Tls, 5061, &error) < 0) {
        qInfo().noquote().nospace() << "[SIPManager] Error creating TLS transport on 5061 (" << error
                                    << ") — retrying on an ephemeral port";
        if (backend->listen(SIPTransportKind::Tls, 0, &error) < 0)
            qInfo().noquote().nospace() << "[SIPManager] Error creating TLS transport: " << error;
    }
    // The same fallback for UDP: first 5060, then whichever port the system gives.
    if (backend->listen(SIPTransportKind::Udp, 5060, &error) < 0) {
        if (backend->listen(SIPTransportKind::Udp, 0, &error) < 0)
            qInfo().noquote().nospace() << "[SIPManager] Error creating UDP transport: " << error;
    }
    if (!backend->startStack(&error)) {
        qInfo().noquote().nospace() << "[SIPManager] Error starting linphone core: " << error;
        // Unlike after a failed create(), there is a created core here, so it is destroyed before
        // the backend is released.
        backend->destroy();
        backend.reset();
        startDidNotHappen();
        return false;
    }
    qInfo().noquote().nospace() << "[SIPManager] No sound device open (will activate real devices when call connects)";
    // The registration state is 0 for none, 1 for under way, 2 for registered and 3 for failed. It
    // becomes 1 here even without an account.
    registrationState = 1;
    started = true;
    // A successful start ends the retry: the next network change must refresh this stack, not
    // build another one.
    startFailed = false;
    startCredentials.clear();
    sound->started();
    // (Still there when it starts at a network change after a failed start.)
    if (observers.isEmpty())
        registerNetworkObservers();
    return true;
}

// Turns a failed start into a visible registration failure and arms the retry. The credentials are
// not stored here but by addAccount(), once start() has returned false.
void SIPManager::Private::startDidNotHappen()
{
    // Shown where the registration is, as a failed registration is; tried again at the next
    // network change, which the observers bring.
    startFailed = true;
    registrationState = 3;
    if (observers.isEmpty())
        registerNetworkObservers();
    // After the call that started it has returned (its caller may be the one the signal reaches).
    const quint64 attempt = ++startAttempt;
    // The attempt number keeps outdated failures quiet. If attempt 1 fails and attempt 2 fails
    // before the event loop runs, the first task finds 1 against 2 and stays silent, so the signal
    // goes out once.
    QMetaObject::invokeMethod(q, [this, attempt] {
        if (startFailed && !started && attempt == startAttempt)
            Q_EMIT q->registrationFailed(kStartFailed);
    }, Qt::QueuedConnection);
}

void SIPManager::Private::startAgain()
{
    // A copy is needed: addAccount() takes its argument by reference, and a successful start()
    // clears startCredentials before addAccount() has read the account from it.
    const QVariantMap credentials = startCredentials;
    qInfo().noquote().nospace() << "[SIPManager] Starting the engine again after its failed start";
    // With no SIP section the failed start was one without an account, and it is repeated the same
    // way.
    if (!KTJson::mapValue(credentials, QStringLiteral("sip")).isEmpty())
        q->addAccount(credentials);
    else
        start();
}

// Ends the session in a fixed order: shut out late reports, send the goodbyes, let them drain,
// destroy the core, then reset the state. It blocks the caller for at least 200 ms and handles
// other events meanwhile, so callers must expect their own state to change during the call.
void SIPManager::Private::stop()
{
    // A failed start leaves no stack, only its retry at the next network change, which ends here.
    if (startFailed && !started && !stopping) {
        startFailed = false;
        startCredentials.clear();
        // Voids a failure signal that is queued but not yet delivered.
        ++startAttempt;
        registrationState = 0;
        unregisterNetworkObservers();
        return;
    }
    // A stop asked for from inside this one's drain finds the stack being taken down: the outer
    // stop finishes it (once: one un-REGISTER, one destruction).
    if (!started || stopping)
        return;
    // Set before anything that can handle events, so that a nested stop() returns and a nested
    // start() is refused.
    stopping = true;
    qInfo().noquote().nospace() << "[SIPManager] stop() called - starting shutdown";
    sound->stopping();
    unregisterNetworkObservers();
    // From here on post() takes no new report, and tasks already queued fail its generation test.
    sipShuttingDown.exchange(true);
    ++sipGeneration;
    q->ensureThreadRegistered();
    // Sent before the drain, because the un-REGISTER and the hangups leave only while the stack is
    // still being driven. Without an account there is nothing to unregister.
    if (accountId != -1) {
        qInfo().noquote().nospace() << "[SIPManager] Unregistering account";
        backend->unregisterAccount();
    }
    qInfo().noquote().nospace() << "[SIPManager] Hanging up all calls";
    backend->hangupAll();
    qInfo().noquote().nospace() << "[SIPManager] Draining event loop to process queued callbacks";
    // Twenty rounds, each with a sleep of 10 ms and up to about 10 ms of event handling: some 200
    // to 400 ms if no handler takes long. User input is held back, so a click cannot start
    // something new in the middle of the shutdown.
    for (int i = 0; i < 20; ++i) {
        backend->drain();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(10);
    }
    qInfo().noquote().nospace() << "[SIPManager] Destroying linphone core";
    backend->destroy();
    backend.reset();
    qInfo().noquote().nospace() << "[SIPManager] linphone core destroyed";
    // A check still pending for the old stack must not fire into the next session.
    networkRefreshTimer->stop();
    networkRefreshPending = false;
    started = false;
    destroyed = true;
    stopping = false;
    sound->stopped();
    accountId = -1;
    // Calls that are still listed are dropped without a callStateChanged signal; whoever shows
    // calls has to clear them after stopping the engine.
    calls.clear();
    lastReported.clear();
    activeCallId = -1;
    registrationState = 0;
    qInfo().noquote().nospace() << "[SIPManager] stop() complete - flags remain set to prevent late callbacks";
}

// The way every report of the stack reaches the engine's state. The generation is noted when the
// report arrives and compared when the task runs. A report from generation 4 that is still queued
// when stop() raises the counter to 5 is dropped, even if a new start() has already cleared the
// shutdown flag.
void SIPManager::Private::post(std::function<void(Private *)> task)
{
    // A callback during shutdown (the un-REGISTER's answer, the core's teardown) belongs to the
    // session being stopped: it already carries the next generation, so the queue would hand it
    // to the session a later start() begins.
    if (sipShuttingDown.load())
        return;
    const quint64 generation = sipGeneration.load();
    // The manager may be deleted while the task waits; the guarded pointer is then null and the
    // task does nothing.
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
    // Replacing the account means a full restart, which ends calls in progress. Called from inside
    // a running stop(), this nested stop returns at once, start() refuses, and the result is
    // false.
    if (d->started)
        d->stop();
    if (!d->start()) {
        // Kept only when the stack failed to come up, for startAgain(). A start refused because
        // the engine is stopping is not retried.
        if (d->startFailed)
            d->startCredentials = credentials;
        return false;
    }

    const QVariantMap sip = KTJson::mapValue(credentials, QStringLiteral("sip"));
    const QVariantMap extension = KTJson::mapValue(credentials, QStringLiteral("extension"));
    const QString name = KTJson::stringValue(credentials, QStringLiteral("name"), QStringLiteral("User"));
    // From here on a false result means the engine runs without an account: it was started before
    // the credentials were checked, and it stays up.
    if (sip.isEmpty()) {
        qInfo().noquote().nospace() << "[SIPManager] Error: No SIP configuration in credentials";
        return false;
    }
    const QString dns = KTJson::stringValue(sip, QStringLiteral("dns"));
    // Zero stands for a missing port and is refused below.
    const qint64 port = KTJson::int64Value(sip, QStringLiteral("port"), 0);
    const QString username = KTJson::stringValue(sip, QStringLiteral("username"));
    const QString passcode = KTJson::stringValue(sip, QStringLiteral("passcode"));
    QString transport = KTJson::stringValue(sip, QStringLiteral("transport"));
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
    // Kept beyond registration: call targets are completed with this host, port and transport, and
    // transfer targets with the host.
    d->serverHost = dns;
    d->serverPort = QString::number(port);
    d->serverTransport = transport.toLower();

    // For example, username 100, port 5061 and no transport given yield an address that begins
    // with sip:100@ and ends in :5061;transport=tls.
    const QString sipUri = QStringLiteral("sip:%1@%2:%3;transport=%4").arg(username, dns, d->serverPort, d->serverTransport);
    const QString regUri = QStringLiteral("sip:%1:%2;transport=%3").arg(dns, d->serverPort, d->serverTransport);
    const QString accountText = QStringLiteral("\"%1\" <%2>").arg(name, sipUri);
    auto log = [](const QString &line) { qInfo().noquote().nospace() << "[SIPManager] " << line; };
    log(QStringLiteral("========== SIP Configuration =========="));
    log(QStringLiteral("Name: ") + name);
    log(QStringLiteral("Extension: ") + ext);
    log(QStringLiteral("Username: ") + username);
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

    // Stays at 1 until onRegistration() hears the server's answer. A true result of this method
    // means that the account was accepted by the stack, not that it is registered.
    d->registrationState = 1;
    SIPBackendAccount account;
    account.displayName = name;
    account.username = username;
    account.passcode = passcode;
    account.host = dns;
    account.port = int(port);
    account.transport = d->serverTransport;
    QString error;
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

// Does nothing when the engine already runs, whether or not it has an account, so calling it
// repeatedly does not interrupt calls.
bool SIPManager::startWithCachedCredentials()
{
    if (d->started && !d->stopping)
        return true;
    const QVariantMap cached = g_cachedCredentials ? g_cachedCredentials() : QVariantMap();
    if (!KTJson::mapValue(cached, QStringLiteral("sip")).isEmpty())
        return addAccount(cached);
    // Credentials left from an earlier failed attempt must not come back: if this start fails too,
    // its retry has to be one without an account.
    d->startCredentials.clear();
    return d->start();
}

// Copies the values into the task, since it may run after the caller's string is gone.
void SIPManager::Private::registrationChanged(SIPRegistrationEvent event, int sipCode, const QString &reason)
{
    post([event, sipCode, reason](Private *p) { p->onRegistration(event, sipCode, reason); });
}

void SIPManager::Private::onRegistration(SIPRegistrationEvent event, int sipCode, const QString &reason)
{
    // The stack acted on the last network change: a REGISTER went out or was answered.
    if (event != SIPRegistrationEvent::Idle)
        networkRefreshPending = false;
    // Progress and Idle leave the state alone and send no signal; the other three events set the
    // state first, so a receiver that asks registrationState() sees the new value.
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
        // A code of 403 gives "Registration failed: 403"; code 0 with an empty reason gives
        // "Registration failed: no response".
        registrationState = 3;
        // Without a SIP response (transport error, refused certificate) there is no code to show.
        Q_EMIT q->registrationFailed(sipCode > 0
                                         ? QStringLiteral("Registration failed: %1").arg(sipCode)
                                         : QStringLiteral("Registration failed: %1").arg(reason.isEmpty() ? QStringLiteral("no response") : reason));
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Audio devices (the policy is SIPSoundDevices')

QString SIPManager::savedInputDevice() const
{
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
    // Empty while the engine is not started, whatever devices the machine has.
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
    // The returned connections are stored, both to undo them later and because a non-empty list
    // tells start() and startDidNotHappen() that the observers are in place. Registering twice
    // would handle each change twice.
    auto *center = KTNotificationCenter::instance();
    observers.append(center->addObserver(KTNetworkBecameAvailableNotification, q, [this](const KTNotification &) {
        // Passes in two cases: a running engine, which refreshes, and a failed start, which is
        // tried again.
        if (!acting() && !startFailed)
            return;
        qInfo().noquote().nospace() << "[SIPManager] Network restored (was down) — triggering IP change";
        q->handleNetworkChange();
    }));
    observers.append(center->addObserver(KTNetworkInterfaceChangedNotification, q, [this](const KTNotification &) {
        if (!acting() && !startFailed)
            return;
        qInfo().noquote().nospace() << "[SIPManager] Network interface changed — triggering IP change";
        q->handleNetworkChange();
    }));
    if (!sleepWatchActive) {
        // The slot is found by its text at run time, so renaming onPrepareForSleep() or changing
        // its parameter is not caught by the compiler; the wake handling would just stop working.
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
        QDBusConnection::systemBus().disconnect(kLogindService, kLogindPath, kLogindInterface, kPrepareForSleep, q,
                                                SLOT(onPrepareForSleep(bool)));
        sleepWatchActive = false;
    }
    qInfo().noquote().nospace() << "[SIPManager] Network and sleep/wake observers unregistered";
}

// logind sends the signal twice, with true before the machine sleeps and false after it wakes.
// Only the wake matters here.
void SIPManager::onPrepareForSleep(bool sleeping)
{
    if (!sleeping)
        d->handleSystemWake();
}

void SIPManager::Private::handleSystemWake()
{
    if (!acting() && !startFailed)
        return;
    qInfo().noquote().nospace() << "[SIPManager] System wake detected — scheduling IP change in 2s";
    // The engine may be stopped during the delay, hence the second test inside. Several wakes set
    // several timers, but the debounce in handleNetworkChange() lets just one of a close group
    // through.
    QTimer::singleShot(scaled(kWakeDelayMs), q, [this] {
        if (!acting() && !startFailed)
            return;
        qInfo().noquote().nospace() << "[SIPManager] Post-wake: calling handleNetworkChange";
        q->handleNetworkChange();
    });
}

// Entry point for network notifications and wakes alike. It either repeats a failed start or tells
// the running stack to refresh its registration and calls.
void SIPManager::handleNetworkChange()
{
    const bool startAgain = d->startFailed && !d->started && !d->stopping;
    if (!d->acting() && !startAgain) {
        qInfo().noquote().nospace() << "[SIPManager] handleNetworkChange: skipping — not active";
        return;
    }
    const qint64 now = d->clock.elapsed();
    // A change that comes too soon is dropped, not postponed. With normal timing, after one
    // accepted at 10.0 s, one at 12.5 s is dropped and one at 13.1 s accepted. A negative stamp
    // means there has been none yet.
    if (d->lastNetworkChangeMs >= 0 && now - d->lastNetworkChangeMs < scaled(kNetworkDebounceMs)) {
        qInfo().noquote().nospace() << "[SIPManager] handleNetworkChange: debounced ("
                                    << QString::number((now - d->lastNetworkChangeMs) / 1000.0, 'f', 1)
                                    << "s since last call)";
        return;
    }
    // Stamped before the restart branch, so repeated attempts to start are held to the same
    // interval.
    d->lastNetworkChangeMs = now;
    if (startAgain) {
        d->startAgain();
        return;
    }
    if (!ensureThreadRegistered())
        return;
    qInfo().noquote().nospace() << "[SIPManager] handleNetworkChange: refreshing registration and re-inviting calls";
    QString error;
    if (d->backend->handleNetworkChange(&error)) {
        qInfo().noquote().nospace() << "[SIPManager] handleIpChange initiated successfully";
        // The stack does not act on a change that comes right after a (re-)registration; watch
        // for the REGISTER it should send, and ask once more when none comes.
        if (d->accountId != -1) {
            // onRegistration() clears the flag with the first event other than Idle; if none comes
            // before the timer fires, checkNetworkRefresh() asks again.
            d->networkRefreshPending = true;
            d->networkRefreshTimer->start(scaled(kNetworkRefreshCheckMs));
        }
    } else {
        qInfo().noquote().nospace() << "[SIPManager] handleIpChange failed: " << error;
    }
    // Done whether or not the stack accepted the change. The calls may have ended before the timer
    // fires, so the conditions are tested again then.
    if (d->sound->realAudioActive()) {
        QTimer::singleShot(scaled(kPostIpChangeReopenMs), this, [this] {
            if (d->acting() && d->sound->realAudioActive())
                d->sound->reopenAudioDevices(QStringLiteral("Post-IP-change"));
        });
    }
}

// Runs when the timer fires. The flag is cleared and the timer not restarted, so each network
// change leads to one repeated request at most. It goes straight to the backend, since the
// debounce would not let it pass with a timer this short after the change in all time scales.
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
