#include "SIPManager.h"

#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTNotificationCenter.h"
#include "KTRestingTimer.h"
#include "KTSettings.h"
#include "SIPBackend.h"
#include "SIPLinphoneBackend.h"
#include "SIPPulseAudioCard.h"
#include "SIPTarget.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {
// Consulted by the stack's callbacks and the tasks they post without touching the object.
std::atomic_bool sipShuttingDown{false};
std::atomic<quint64> sipGeneration{0};

std::function<SIPBackend *()> g_backendFactory;
// The sign-in manager's credential cache unless replaced (tests give their own).
std::function<QVariantMap()> g_cachedCredentials = [] { return KTLoginManager::instance()->cachedSIPCredentials(); };
double g_timeScale = 1.0;

constexpr int kNetworkDebounceMs = 3000;
constexpr int kWakeDelayMs = 2000;
constexpr int kPostIpChangeReopenMs = 1500;
constexpr int kDeviceChangeDebounceMs = 300;
// Qt 6.4 updates its device lists without announcing the change: they are compared this often.
constexpr int kDeviceWatchMs = 1000;
// How long the stack has to start a REGISTER after a network change before it is asked again.
constexpr int kNetworkRefreshCheckMs = 4000;
// While a call is up: how often the engine looks whether its sound server is still there, and,
// while the call goes without a device, whether one has come (nothing announces either).
constexpr int kCallAudioCheckMs = 2000;

const QString kInputDeviceKey = QStringLiteral("KTAudioInputDevice");
const QString kOutputDeviceKey = QStringLiteral("KTAudioOutputDevice");
const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPrepareForSleep = QStringLiteral("PrepareForSleep");

int scaled(int ms)
{
    return qMax(1, int(ms * g_timeScale));
}

const char *yesNo(bool b)
{
    return b ? "true" : "false";
}

// The desktop's sound server (PulseAudio, or PipeWire serving its protocol) as its clients find
// it: the first local socket that PULSE_SERVER names, else the one in the runtime folder.
QString soundServerSocket()
{
    const QString configured = qEnvironmentVariable("PULSE_SERVER");
    if (!configured.isEmpty()) {
        for (const QString &entry : configured.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (entry.startsWith(QLatin1String("unix:")))
                return entry.mid(5);
            if (entry.startsWith(QLatin1Char('/')))
                return entry;
        }
        return {};
    }
    const QString runtime = qEnvironmentVariable("PULSE_RUNTIME_PATH");
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/native");
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return xdg.isEmpty() ? QString() : xdg + QStringLiteral("/pulse/native");
}

// Which server answers now: 0 when none does; otherwise its socket's inode, so that a server
// started again in the meantime is told apart.
quint64 soundServerNow()
{
    const QByteArray path = QFile::encodeName(soundServerSocket());
    sockaddr_un address{};
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return 0;
    struct stat info{};
    if (::stat(path.constData(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return 0;
    // Never waits: a hung server whose queue of connections is full refuses at once (EAGAIN).
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return 0;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const bool answers = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answers ? quint64(info.st_ino) : 0;
}
} // namespace

class SIPManager::Private : public SIPBackendListener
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
    bool realAudioActive = false;
    // Directions the last attempt to open the devices found nothing to open in.
    bool microphoneMissing = false;
    bool speakerMissing = false;
    // While a call is up: the sound server the devices were opened with (0: none answered), and
    // the stack's devices when an open failed (tried again once they differ).
    QTimer *callAudioCheck = nullptr;
    quint64 soundServerAtOpen = 0;
    QStringList devicesAtFailure;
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
    QMetaObject::Connection inputsChangedConnection, outputsChangedConnection;
    QTimer *deviceChangeTimer = nullptr;
    QTimer *deviceWatch = nullptr;
    QStringList seenAudioDevices;
    bool sleepWatchActive = false;
    QMediaDevices *mediaDevices = nullptr;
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

    void onRegistration(SIPRegistrationEvent event, int sipCode, const QString &reason);
    void onIncomingCall(int callId, const QString &remote);
    void onCallState(int callId, SIPCallPhase phase, int rawState, const QString &remote);
    void onMediaState(int callId, bool remoteHeld);

    SIPCallInfo *findCall(int callId);
    void emitCallsUpdated();
    // callStateChanged, remembering what it said about the call.
    void emitCallState(const SIPCallInfo &snapshot);
    QString buildTargetUri(const QString &target) const;
    bool acting() const { return started && !sipShuttingDown.load() && !destroyed; }
    // Still the same running stack as when `generation` was read: a slot of a signal we emitted
    // may have stopped (and even restarted) the engine.
    bool stillRunning(quint64 generation) const { return acting() && backend && sipGeneration.load() == generation; }
    void checkNetworkRefresh();
    void holdActiveConnectedCallOtherThan(int callId);
    // True when it cleared the flag of the one remaining member.
    bool clearLoneConference(const QString &suffix);

    void activateAudioDevices();
    // Sets what the calls go without, and says so when it changed.
    void setMissingDevices(bool microphone, bool speaker);
    QStringList stackAudioDevices() const;
    void checkCallAudioDevices();
    // Makes the chosen devices the stack's devices for the calls to come, without opening them:
    // a call's audio starts before its connect report reaches the engine.
    void applyChosenDevicesToNextCalls();
    // Before a call's audio starts (it starts with the stack's devices of that moment): the stack
    // looks again when it has nothing to open in a direction.
    void prepareDevicesForCall();
    void deactivateAudioDevices();
    void reopenAudioDevices(const QString &reason);
    QString chooseAudioDevice(const QString &key, bool capture) const;
    void setChosenDevice(const QString &key, const QString &name, const QString &direction);
    int findAudioDevice(const QString &name, bool capture) const;
    void registerAudioDeviceListeners();
    // True when the system's devices differ from those last seen (the change is then handled
    // after the debounce, as an announced one).
    bool noticeAudioDeviceChange();
    void unregisterAudioDeviceListeners();
    void onAudioDeviceListChanged();

    void registerNetworkObservers();
    void unregisterNetworkObservers();
    void handleSystemWake();
};

// ---------------------------------------------------------------------------------------------
// Lifecycle

SIPManager *SIPManager::instance()
{
    static SIPManager *manager = new SIPManager(QCoreApplication::instance());
    return manager;
}

SIPManager::SIPManager(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    d->clock.start();
    qRegisterMetaType<SIPCallInfo>("SIPCallInfo");
    qRegisterMetaType<QList<SIPCallInfo>>("QList<SIPCallInfo>");
    d->deviceChangeTimer = new QTimer(this);
    d->deviceChangeTimer->setSingleShot(true);
    d->deviceChangeTimer->setInterval(kDeviceChangeDebounceMs);
    connect(d->deviceChangeTimer, &QTimer::timeout, this, [this] { d->onAudioDeviceListChanged(); });
    d->networkRefreshTimer = new QTimer(this);
    d->networkRefreshTimer->setSingleShot(true);
    connect(d->networkRefreshTimer, &QTimer::timeout, this, [this] { d->checkNetworkRefresh(); });
    d->callAudioCheck = new QTimer(this);
    connect(d->callAudioCheck, &QTimer::timeout, this, [this] { d->checkCallAudioDevices(); });
}

SIPManager::~SIPManager()
{
    // Only at process exit: no event processing any more, just let the stack say goodbye.
    if (d->backend) {
        sipShuttingDown.exchange(true);
        ++sipGeneration;
        d->backend->destroy();
    }
}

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

bool SIPManager::Private::start()
{
    if (started)
        return true;
    if (destroyed) {
        destroyed = false;
        sipShuttingDown.exchange(false);
        qInfo().noquote().nospace() << "[SIPManager] Resetting destroyed state for restart";
    }
    backend.reset(g_backendFactory ? g_backendFactory() : new SIPLinphoneBackend());
    backend->setListener(this);
    QString error;
    if (!backend->create(&error)) {
        qInfo().noquote().nospace() << "[SIPManager] Error creating linphone core: " << error;
        backend.reset();
        return false;
    }
    qInfo().noquote().nospace() << "[SIPManager] Media config - conference mixing at 8000 Hz; echo canceller (200 ms tail) with noise suppression; adaptive jitter buffer, max=200 ms; SRTP optional, RFC 2833 DTMF, no video, no ICE, at most 4 calls";

    if (backend->listen(SIPTransportKind::Tls, 5061, &error) < 0) {
        qInfo().noquote().nospace() << "[SIPManager] Error creating TLS transport on 5061 (" << error
                                    << ") — retrying on an ephemeral port";
        if (backend->listen(SIPTransportKind::Tls, 0, &error) < 0)
            qInfo().noquote().nospace() << "[SIPManager] Error creating TLS transport: " << error;
    }
    if (backend->listen(SIPTransportKind::Udp, 5060, &error) < 0) {
        if (backend->listen(SIPTransportKind::Udp, 0, &error) < 0)
            qInfo().noquote().nospace() << "[SIPManager] Error creating UDP transport: " << error;
    }
    if (!backend->startStack(&error)) {
        qInfo().noquote().nospace() << "[SIPManager] Error starting linphone core: " << error;
        backend->destroy();
        backend.reset();
        return false;
    }
    realAudioActive = false;
    qInfo().noquote().nospace() << "[SIPManager] No sound device open (will activate real devices when call connects)";
    registrationState = 1;
    started = true;
    // Only now: nothing is applied before the engine counts as started.
    applyChosenDevicesToNextCalls();
    registerAudioDeviceListeners();
    registerNetworkObservers();
    return true;
}

void SIPManager::Private::stop()
{
    if (!started)
        return;
    qInfo().noquote().nospace() << "[SIPManager] stop() called - starting shutdown";
    unregisterAudioDeviceListeners();
    unregisterNetworkObservers();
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
    for (int i = 0; i < 20; ++i) {
        backend->drain();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(10);
    }
    qInfo().noquote().nospace() << "[SIPManager] Destroying linphone core";
    backend->destroy();
    backend.reset();
    qInfo().noquote().nospace() << "[SIPManager] linphone core destroyed";
    networkRefreshTimer->stop();
    networkRefreshPending = false;
    started = false;
    destroyed = true;
    realAudioActive = false;
    callAudioCheck->stop();
    setMissingDevices(false, false);
    accountId = -1;
    calls.clear();
    lastReported.clear();
    activeCallId = -1;
    registrationState = 0;
    qInfo().noquote().nospace() << "[SIPManager] stop() complete - flags remain set to prevent late callbacks";
}

void SIPManager::Private::post(std::function<void(Private *)> task)
{
    // A callback during shutdown (the un-REGISTER's answer, the core's teardown) belongs to the
    // session being stopped: it already carries the next generation, so the queue would hand it
    // to the session a later start() begins.
    if (sipShuttingDown.load())
        return;
    const quint64 generation = sipGeneration.load();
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
    if (d->started)
        d->stop();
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
    d->serverHost = dns;
    d->serverPort = QString::number(port);
    d->serverTransport = transport.toLower();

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

bool SIPManager::startWithCachedCredentials()
{
    if (d->started)
        return true;
    const QVariantMap cached = g_cachedCredentials ? g_cachedCredentials() : QVariantMap();
    if (!KTJson::mapValue(cached, QStringLiteral("sip")).isEmpty())
        return addAccount(cached);
    return d->start();
}

void SIPManager::Private::registrationChanged(SIPRegistrationEvent event, int sipCode, const QString &reason)
{
    post([event, sipCode, reason](Private *p) { p->onRegistration(event, sipCode, reason); });
}

void SIPManager::Private::onRegistration(SIPRegistrationEvent event, int sipCode, const QString &reason)
{
    // The stack acted on the last network change: a REGISTER went out or was answered.
    if (event != SIPRegistrationEvent::Idle)
        networkRefreshPending = false;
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

void SIPManager::Private::emitCallState(const SIPCallInfo &snapshot)
{
    if (snapshot.state == SIPCallInfo::Disconnected)
        lastReported.remove(snapshot.callId);
    else
        lastReported.insert(snapshot.callId, snapshot);
    Q_EMIT q->callStateChanged(snapshot);
}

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
    const SIPCallInfo active = q->activeCall();
    if (active.callId >= 0 && active.callId != callId && active.state == SIPCallInfo::Connected)
        q->holdCall(active.callId);
}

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
        const quint64 generation = sipGeneration.load();
        d->holdActiveConnectedCallOtherThan(-1);
        if (!d->stillRunning(generation))
            return;
        qInfo().noquote().nospace() << "[SIPManager] Making call to: " << target << " (URI: " << uri << ")";
        qInfo().noquote().nospace() << "[SIPManager] Account ID: " << d->accountId << ", Started: " << yesNo(d->started);
        d->prepareDevicesForCall();
        ok = d->backend->makeCall(uri, &callId, &error);
    }
    if (!ok) {
        qInfo().noquote().nospace() << "[SIPManager] ERROR making call to " << target << ": " << error;
        SIPCallInfo failed;
        failed.state = SIPCallInfo::Disconnected;
        failed.remoteInfo = target;
        performOnMainThreadGuarded(this, [this, failed] { Q_EMIT callStateChanged(failed); });
        return;
    }
    qInfo().noquote().nospace() << "[SIPManager] Call initiated successfully - Call ID: " << callId;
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
    d->emitCallsUpdated();
}

void SIPManager::answerCall(int callId)
{
    SIPCallInfo *call = d->findCall(callId);
    if (!call || call->state != SIPCallInfo::Incoming || !d->acting() || !ensureThreadRegistered())
        return;
    const quint64 generation = sipGeneration.load();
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
    d->prepareDevicesForCall();
    QString error;
    if (d->backend->answer(callId, &error))
        d->activeCallId = callId;
}

void SIPManager::hangupCall(int callId)
{
    if (!d->findCall(callId) || !d->acting() || !ensureThreadRegistered())
        return;
    d->backend->hangup(callId);
}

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
    call = d->findCall(callId);
    if (!call)
        return;
    call->isOnHold = true;
    call->inConference = false;
    call->state = SIPCallInfo::OnHold;
    d->clearLoneConference(QStringLiteral(" after hold"));
    const SIPCallInfo snapshot = *call;
    const quint64 generation = sipGeneration.load();
    d->emitCallsUpdated();
    if (d->stillRunning(generation))
        d->emitCallState(snapshot);
}

void SIPManager::resumeCall(int callId)
{
    SIPCallInfo *call = d->findCall(callId);
    if (!call || !call->isOnHold || !d->acting() || !ensureThreadRegistered())
        return;
    const quint64 generation = sipGeneration.load();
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

SIPCallInfo SIPManager::callInfo(int callId) const
{
    return d->calls.value(callId);
}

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
bool sameCall(const SIPCallInfo &a, const SIPCallInfo &b)
{
    return a.callId == b.callId && a.state == b.state && a.remoteInfo == b.remoteInfo && a.isOnHold == b.isOnHold
           && a.isMuted == b.isMuted && a.inConference == b.inConference && a.isIncoming == b.isIncoming
           && a.isRemoteHeld == b.isRemoteHeld;
}
} // namespace

void SIPManager::Private::onCallState(int callId, SIPCallPhase phase, int rawState, const QString &remote)
{
    // Between running and held the stack may have moved on since this report was posted (a hold
    // or resume asked for meanwhile): what counts is where the call is now.
    if (phase == SIPCallPhase::Connected || phase == SIPCallPhase::Held) {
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
    const SIPCallInfo before = *call;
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
        activateAudioDevices();
        call = findCall(callId);
        break;
    case SIPCallPhase::Held:
        // The far end was sent a hold offer, by our request or by the stack itself; a held
        // call no longer takes part in the conference.
        call->isOnHold = true;
        call->state = SIPCallInfo::OnHold;
        if (call->inConference) {
            call->inConference = false;
            othersChanged = clearLoneConference(QStringLiteral(" after hold"));
        }
        activateAudioDevices();
        call = findCall(callId);
        break;
    case SIPCallPhase::Updating:
        // An offer/answer exchange under way: its outcome comes as the next report.
        break;
    case SIPCallPhase::Disconnected: {
        SIPCallInfo snapshot = *call;
        snapshot.state = SIPCallInfo::Disconnected;
        calls.remove(callId);
        if (activeCallId == callId)
            activeCallId = calls.isEmpty() ? -1 : calls.firstKey();
        if (snapshot.inConference)
            clearLoneConference(QString());
        if (calls.isEmpty())
            deactivateAudioDevices();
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
    const bool remoteHeld = event == SIPMediaEvent::RemoteHold;
    post([callId, remoteHeld](Private *p) { p->onMediaState(callId, remoteHeld); });
}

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
    d->emitCallsUpdated();
    return allOk;
}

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
// Audio devices

QString SIPManager::savedInputDevice() const
{
    return KTSettings::stringValue(kInputDeviceKey);
}

QString SIPManager::savedOutputDevice() const
{
    return KTSettings::stringValue(kOutputDeviceKey);
}

void SIPManager::setInputDevice(const QString &name)
{
    d->setChosenDevice(kInputDeviceKey, name, QStringLiteral("Input"));
}

void SIPManager::setOutputDevice(const QString &name)
{
    d->setChosenDevice(kOutputDeviceKey, name, QStringLiteral("Output"));
}

void SIPManager::Private::setChosenDevice(const QString &key, const QString &name, const QString &direction)
{
    if (name == KTSettings::stringValue(key))
        return;
    if (name.isEmpty())
        KTSettings::remove(key);
    else
        KTSettings::setValue(key, name);
    qInfo().noquote().nospace() << "[SIPManager] " << direction << " device set to "
                                << (name.isEmpty() ? QStringLiteral("(default)") : name);
    if (acting() && realAudioActive)
        reopenAudioDevices(direction + QStringLiteral(" device changed"));
    else
        applyChosenDevicesToNextCalls();
}

QList<SIPAudioDevice> SIPManager::audioInputDeviceNames() const
{
    if (!d->started || !ensureThreadRegistered())
        return {};
    // A list asked for right after a device came or went (the settings page reacts to the same
    // change) is the new one; so is an empty one (a sound server started since is announced by
    // nothing).
    if (d->noticeAudioDeviceChange() || d->backend->audioDevices(true).isEmpty())
        d->backend->reloadAudioDevices();
    return d->backend->audioDevices(true);
}

QList<SIPAudioDevice> SIPManager::audioOutputDeviceNames() const
{
    if (!d->started || !ensureThreadRegistered())
        return {};
    if (d->noticeAudioDeviceChange() || d->backend->audioDevices(false).isEmpty())
        d->backend->reloadAudioDevices();
    return d->backend->audioDevices(false);
}

bool SIPManager::callMicrophoneMissing() const
{
    return d->microphoneMissing;
}

bool SIPManager::callSpeakerMissing() const
{
    return d->speakerMissing;
}

int SIPManager::Private::findAudioDevice(const QString &name, bool capture) const
{
    if (name.isEmpty())
        return -1;
    for (const SIPAudioDevice &device : backend->audioDevices(capture))
        if (device.name == name)
            return device.index;
    return -1;
}

QString SIPManager::Private::chooseAudioDevice(const QString &key, bool capture) const
{
    const QString saved = KTSettings::stringValue(key);
    if (saved.isEmpty())
        return {};
    if (findAudioDevice(saved, capture) == -1) {
        qInfo().noquote().nospace() << "[SIPManager] Selected " << (capture ? "input" : "output") << " device '" << saved
                                    << "' not present — using the default";
        return {};
    }
    return saved;
}

void SIPManager::Private::activateAudioDevices()
{
    if (!acting()) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot activate audio devices - not started or shutting down";
        return;
    }
    if (realAudioActive) {
        // Every connect report of a call lands here; the devices stay as they are.
        qInfo().noquote().nospace() << "[SIPManager] Audio devices already active";
        return;
    }
    if (!q->ensureThreadRegistered())
        return;
    // Nothing to open in a direction: the stack looks again first (a sound server or a device
    // may have come since it last looked, and nothing may have announced it).
    if (backend->audioDevices(true).isEmpty() || backend->audioDevices(false).isEmpty())
        backend->reloadAudioDevices();
    const QString capture = chooseAudioDevice(kInputDeviceKey, true);
    const QString playback = chooseAudioDevice(kOutputDeviceKey, false);
    qInfo().noquote().nospace() << "[SIPManager] Activating real audio devices for call (capture "
                                << (capture.isEmpty() ? QStringLiteral("default") : capture) << ", playback "
                                << (playback.isEmpty() ? QStringLiteral("default") : playback) << ")";
    // While a call is up, its devices are watched (and, when missing, looked for again).
    if (!calls.isEmpty() && !callAudioCheck->isActive()) {
        callAudioCheck->setInterval(scaled(kCallAudioCheckMs));
        callAudioCheck->setTimerType(ktRestingTimerType(callAudioCheck->interval()));
        callAudioCheck->start();
    }
    const quint64 server = soundServerNow();
    QString error;
    if (!backend->setAudioDevices(capture, playback, &error)) {
        qInfo().noquote().nospace() << "[SIPManager] Failed to open chosen audio devices: " << error
                                    << " — retrying with the system defaults";
        if (!backend->setAudioDevices(QString(), QString(), &error)) {
            qInfo().noquote().nospace() << "[SIPManager] Failed to activate audio devices: " << error;
            // The call goes on without what is missing; the call page says so. A direction that
            // has devices but could not be opened is missing all the same.
            bool microphone = backend->audioDevices(true).isEmpty();
            bool speaker = backend->audioDevices(false).isEmpty();
            if (!microphone && !speaker)
                microphone = speaker = true;
            devicesAtFailure = stackAudioDevices();
            setMissingDevices(microphone, speaker);
            return;
        }
    }
    realAudioActive = true;
    soundServerAtOpen = server;
    devicesAtFailure.clear();
    setMissingDevices(false, false);
    qInfo().noquote().nospace() << "[SIPManager] Real audio devices activated (input: "
                                << (capture.isEmpty() ? backend->defaultAudioDevice(true) : capture) << ", output: "
                                << (playback.isEmpty() ? backend->defaultAudioDevice(false) : playback) << ")";
}

void SIPManager::Private::setMissingDevices(bool microphone, bool speaker)
{
    if (microphone == microphoneMissing && speaker == speakerMissing)
        return;
    microphoneMissing = microphone;
    speakerMissing = speaker;
    Q_EMIT q->audioDevicesMissingChanged(microphone, speaker);
}

QStringList SIPManager::Private::stackAudioDevices() const
{
    QStringList names;
    for (const SIPAudioDevice &device : backend->audioDevices(true))
        names.append(QStringLiteral("in:") + device.name);
    for (const SIPAudioDevice &device : backend->audioDevices(false))
        names.append(QStringLiteral("out:") + device.name);
    return names;
}

// Neither a sound server that goes (or is started again) nor one that comes is announced to the
// engine (the multimedia framework connects to the server once per process): a call's devices are
// looked after here.
void SIPManager::Private::checkCallAudioDevices()
{
    if (!acting() || calls.isEmpty()) {
        callAudioCheck->stop();
        return;
    }
    if (!q->ensureThreadRegistered())
        return;
    if (microphoneMissing || speakerMissing) {
        backend->reloadAudioDevices();
        if (stackAudioDevices() != devicesAtFailure)
            reopenAudioDevices(QStringLiteral("Sound devices changed"));
        return;
    }
    if (realAudioActive && soundServerAtOpen != 0 && soundServerNow() != soundServerAtOpen) {
        backend->reloadAudioDevices();
        reopenAudioDevices(QStringLiteral("Sound server gone"));
        return;
    }
    // A server that still takes connections but no longer takes or gives sound (hung): the call
    // goes without until its devices answer again (looked for as above).
    if (realAudioActive && SIPPulseAudioCard::stalledStreams() > 0) {
        qInfo().noquote().nospace() << "[SIPManager] Sound server does not answer: the call goes without sound";
        devicesAtFailure = stackAudioDevices();
        setMissingDevices(true, true);
    }
}

void SIPManager::Private::applyChosenDevicesToNextCalls()
{
    if (!acting() || !q->ensureThreadRegistered())
        return;
    QString error;
    if (!backend->setAudioDevices(chooseAudioDevice(kInputDeviceKey, true), chooseAudioDevice(kOutputDeviceKey, false), &error))
        qInfo().noquote().nospace() << "[SIPManager] Could not prepare the chosen audio devices: " << error;
}

void SIPManager::Private::prepareDevicesForCall()
{
    if (!acting() || realAudioActive || !q->ensureThreadRegistered())
        return;
    if (backend->audioDevices(true).isEmpty() || backend->audioDevices(false).isEmpty())
        backend->reloadAudioDevices();
    // The call's audio starts on the chosen devices: moving it there once it runs costs a new
    // offer/answer exchange, which some far ends answer by starting their media again.
    applyChosenDevicesToNextCalls();
}

void SIPManager::Private::deactivateAudioDevices()
{
    if (!acting()) {
        qInfo().noquote().nospace() << "[SIPManager] Cannot deactivate audio devices - not started or shutting down";
        return;
    }
    // No call is up any more: none goes without a device.
    callAudioCheck->stop();
    setMissingDevices(false, false);
    if (!realAudioActive) {
        qInfo().noquote().nospace() << "[SIPManager] Audio devices already deactivated (no sound device open)";
        return;
    }
    if (!q->ensureThreadRegistered())
        return;
    // liblinphone closes the sound card with the last call's audio stream.
    realAudioActive = false;
    qInfo().noquote().nospace() << "[SIPManager] Sound device released with the last call";
}

void SIPManager::Private::reopenAudioDevices(const QString &reason)
{
    qInfo().noquote().nospace() << "[SIPManager] " << reason << ": reopening audio devices";
    realAudioActive = false;
    activateAudioDevices();
}

void SIPManager::Private::registerAudioDeviceListeners()
{
    if (mediaDevices)
        return;
    qInfo().noquote().nospace() << "[SIPManager] Registering audio device change listeners";
    mediaDevices = new QMediaDevices(q);
    inputsChangedConnection = QObject::connect(mediaDevices, &QMediaDevices::audioInputsChanged, deviceChangeTimer,
                                               qOverload<>(&QTimer::start));
    outputsChangedConnection = QObject::connect(mediaDevices, &QMediaDevices::audioOutputsChanged, deviceChangeTimer,
                                                qOverload<>(&QTimer::start));
    noticeAudioDeviceChange();
    deviceWatch = new QTimer(q);
    deviceWatch->setInterval(scaled(kDeviceWatchMs));
    deviceWatch->setTimerType(ktRestingTimerType(deviceWatch->interval()));
    QObject::connect(deviceWatch, &QTimer::timeout, q, [this] { noticeAudioDeviceChange(); });
    deviceWatch->start();
}

bool SIPManager::Private::noticeAudioDeviceChange()
{
    if (!mediaDevices)
        return false;
    QStringList now;
    for (const QAudioDevice &device : QMediaDevices::audioInputs())
        now.append(QStringLiteral("in:") + QString::fromUtf8(device.id()));
    for (const QAudioDevice &device : QMediaDevices::audioOutputs())
        now.append(QStringLiteral("out:") + QString::fromUtf8(device.id()));
    if (now == seenAudioDevices)
        return false;
    const bool first = seenAudioDevices.isEmpty() && deviceWatch == nullptr;
    seenAudioDevices = now;
    if (first)
        return false;
    deviceChangeTimer->start();
    return true;
}

void SIPManager::Private::unregisterAudioDeviceListeners()
{
    if (!mediaDevices)
        return;
    qInfo().noquote().nospace() << "[SIPManager] Unregistering audio device change listeners";
    QObject::disconnect(inputsChangedConnection);
    QObject::disconnect(outputsChangedConnection);
    deviceChangeTimer->stop();
    delete deviceWatch;
    deviceWatch = nullptr;
    seenAudioDevices.clear();
    mediaDevices->deleteLater();
    mediaDevices = nullptr;
}

void SIPManager::Private::onAudioDeviceListChanged()
{
    if (!acting() || !q->ensureThreadRegistered())
        return;
    qInfo().noquote().nospace() << "[SIPManager] System audio device list changed";
    backend->reloadAudioDevices();
    // A call that goes without a device tries the new ones too.
    if (!realAudioActive && (calls.isEmpty() || (!microphoneMissing && !speakerMissing)))
        return;
    qInfo().noquote().nospace() << "[SIPManager] Force-reopening audio devices for active call";
    realAudioActive = false;
    activateAudioDevices();
}

// ---------------------------------------------------------------------------------------------
// Network change and sleep/wake

void SIPManager::Private::registerNetworkObservers()
{
    auto *center = KTNotificationCenter::instance();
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
    if (d->lastNetworkChangeMs >= 0 && now - d->lastNetworkChangeMs < scaled(kNetworkDebounceMs)) {
        qInfo().noquote().nospace() << "[SIPManager] handleNetworkChange: debounced ("
                                    << QString::number((now - d->lastNetworkChangeMs) / 1000.0, 'f', 1)
                                    << "s since last call)";
        return;
    }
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
            d->networkRefreshPending = true;
            d->networkRefreshTimer->start(scaled(kNetworkRefreshCheckMs));
        }
    } else {
        qInfo().noquote().nospace() << "[SIPManager] handleIpChange failed: " << error;
    }
    if (d->realAudioActive) {
        QTimer::singleShot(scaled(kPostIpChangeReopenMs), this, [this] {
            if (d->acting() && d->realAudioActive)
                d->reopenAudioDevices(QStringLiteral("Post-IP-change"));
        });
    }
}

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
