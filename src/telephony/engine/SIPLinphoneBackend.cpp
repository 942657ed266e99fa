#include "SIPLinphoneBackend.h"

#include "KTPaths.h"
#include "KTRestingTimer.h"
#include "SIPInboundFilter.h"
#include "SIPRegistrarAddresses.h"
#include "SIPRegistrarBinding.h"
#include "SIPRequestGuard.h"
#include "SIPSocketWatch.h"
#include "SIPStackCorrections.h"
#include "SIPStackChannels.h"
#include "SIPStackProof.h"
#include "SIPStackSockets.h"
#include "SIPStreamLayout.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimerEvent>
#include <QUdpSocket>
#include <QUrl>

#include <bctoolbox/crypto.h>
#include <linphone/core.h>
#include <linphone/factory.h>
#include <mediastreamer2/ms_srtp.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace {
bool g_useSoundFiles = false;
QString g_playFile;
int g_iterateIntervalMs = 20;
// An unanswered incoming call rings until the caller, the service (its own no-answer handling,
// voicemail) or the user ends it. The stack insists on a limit: ten minutes, then 480.
int g_incomingRingLimitS = 600;
int g_transactionT1Ms = 0;
constexpr int kIncomingRingLimitCode = 480;
// The name the stack gives the certificate of its DTLS media keys, and looks for.
constexpr const char *kMediaCertificateSubject = "linphone-dtls-default-identity";
// With no call and nothing under way the stack only waits for the network and its own timers:
// iterating it 50 times a second then costs wake-ups for nothing. Its sockets wake it the moment
// data arrives, so the idle interval only paces its own timers (refreshes, keep-alives,
// retransmissions), which a second late is harmless. Anything that starts (a call, a
// registration, a request of ours) brings the short interval back at once.
int g_idleIterateIntervalMs = 1000;
constexpr qint64 kBusyHoldMs = 3000;

constexpr int kConferenceRate = 8000;
constexpr int kEchoTailMs = 200;
constexpr int kJitterBufferMaxMs = 200;
constexpr const char *kEchoCanceller = "MSSpeexEC";

// The certificate's thread is at work.
std::atomic_bool g_mediaCertificateMaking{false};

// The stack makes the certificate of its DTLS media keys (a 3072-bit RSA key: 0.2-1.5 s) when it
// first reads an offered call (it readies every kind of media encryption it was built with for an
// offer it has not answered yet), on the window thread, and looks for it first in its certificate
// folder. It is made there beforehand, in a thread of its own (written whole under another name,
// then renamed), and kept for later runs; the account registers once it is there (addAccount).
void prepareMediaCertificate(const QString &folder)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(kMediaCertificateSubject) + QStringLiteral(".pem");
    if (QFileInfo::exists(path) || g_mediaCertificateMaking.exchange(true))
        return;
    std::thread([path] {
        bctbx_x509_certificate_t *certificate = bctbx_x509_certificate_new();
        bctbx_signing_key_t *key = bctbx_signing_key_new();
        std::vector<char> pem(8192, '\0');
        if (bctbx_x509_certificate_generate_selfsigned(kMediaCertificateSubject, certificate, key, pem.data(), pem.size()) == 0) {
            QSaveFile file(path);
            if (file.open(QIODevice::WriteOnly) && file.write(pem.data(), qsizetype(std::strlen(pem.data()))) > 0
                && file.commit())
                QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        bctbx_x509_certificate_free(certificate);
        bctbx_signing_key_free(key);
        g_mediaCertificateMaking = false;
    }).detach();
}

// What the stack can answer an offered audio stream with, as its core has it now: the audio codecs
// it has enabled and can use (telephone-event and comfort noise carry no sound), and, with SRTP
// among its media encryptions, the suites it offers and accepts: its "srtp_crypto_suites" setting
// (or that setting's default), read as liblinphone reads it (comma-separated, each a suite's name,
// then its parameters after a space) into mediastreamer2's suites. (liblinphone rings for a call
// on a wider list of its own, which holds the default one.)
SIPStreamLayout::Capabilities streamCapabilities(LinphoneCore *core)
{
    SIPStreamLayout::Capabilities out;
    bctbx_list_t *types = linphone_core_get_audio_payload_types(core);
    for (const bctbx_list_t *it = types; it; it = it->next) {
        const auto *type = static_cast<const LinphonePayloadType *>(it->data);
        const char *mime = linphone_payload_type_get_mime_type(type);
        const QByteArray name = QByteArray(mime ? mime : "").toLower();
        if (!linphone_payload_type_enabled(type) || !linphone_payload_type_is_usable(type) || name.isEmpty()
            || name == "telephone-event" || name == "cn")
            continue;
        out.codecs.append({name, linphone_payload_type_get_clock_rate(type), linphone_payload_type_get_channels(type)});
    }
    bctbx_list_free_with_data(types, reinterpret_cast<bctbx_list_free_func>(linphone_payload_type_unref));
    if (!linphone_core_is_media_encryption_supported(core, LinphoneMediaEncryptionSRTP))
        return out;
    const char *suites = linphone_core_get_srtp_crypto_suites(core);
    for (QByteArray entry : QByteArray(suites ? suites : "").split(',')) {
        while (entry.startsWith(' '))
            entry.remove(0, 1);
        const qsizetype space = entry.indexOf(' ');
        const QByteArray name = space < 0 ? entry : entry.left(space);
        QByteArray parameters = space < 0 ? QByteArray() : entry.mid(space + 1);
        while (parameters.startsWith(' '))
            parameters.remove(0, 1);
        const MSCryptoSuiteNameParams named{name.constData(), space < 0 ? nullptr : parameters.constData()};
        if (const MSCryptoSuite suite = name.isEmpty() ? MS_CRYPTO_SUITE_INVALID : ms_crypto_suite_build_from_name_params(&named);
            suite != MS_CRYPTO_SUITE_INVALID && !out.suites.contains(suite))
            out.suites.append(suite);
    }
    return out;
}

SIPLinphoneBackend *backendOf(LinphoneCore *core)
{
    LinphoneCoreCbs *cbs = linphone_core_get_current_callbacks(core);
    return cbs ? static_cast<SIPLinphoneBackend *>(linphone_core_cbs_get_user_data(cbs)) : nullptr;
}

void callStateCb(LinphoneCore *core, LinphoneCall *call, LinphoneCallState state, const char *)
{
    if (auto *backend = backendOf(core))
        backend->onCallState(call, state);
}

} // namespace

SIPLinphoneBackend::SIPLinphoneBackend(QObject *parent)
    : QObject(parent)
{
    m_busyClock.start();
    m_registerAgain.setSingleShot(true);
    connect(&m_registerAgain, &QTimer::timeout, this, &SIPLinphoneBackend::registerAgain);
}

SIPLinphoneBackend::~SIPLinphoneBackend()
{
    destroy();
}

void SIPLinphoneBackend::setUseSoundFiles(bool useFiles, const QString &playFile)
{
    g_useSoundFiles = useFiles;
    g_playFile = playFile;
}

void SIPLinphoneBackend::setIncomingRingLimitSeconds(int seconds)
{
    g_incomingRingLimitS = qMax(1, seconds);
}

int SIPLinphoneBackend::incomingRingLimitSeconds()
{
    return g_incomingRingLimitS;
}

void SIPLinphoneBackend::setIterateIntervalMs(int ms)
{
    g_iterateIntervalMs = qMax(1, ms);
}

void SIPLinphoneBackend::setIdleIterateIntervalMs(int ms)
{
    g_idleIterateIntervalMs = qMax(1, ms);
}

int SIPLinphoneBackend::idleIterateIntervalMs()
{
    return g_idleIterateIntervalMs;
}

bool SIPLinphoneBackend::mediaCertificateBeingMade()
{
    return g_mediaCertificateMaking.load();
}

QList<QSslCertificate> SIPLinphoneBackend::trustedCertificates()
{
    // Qt loads the system's roots on demand, so the default configuration lists only the CAs the
    // program added; the core gets both, since it has no store of its own to fall back on.
    QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate &certificate : QSslConfiguration::defaultConfiguration().caCertificates())
        if (!certificates.contains(certificate))
            certificates.append(certificate);
    return certificates;
}

bool SIPLinphoneBackend::create(QString *error)
{
    if (m_core)
        return true;
    // Everything liblinphone keeps goes below our own data folder; it reads and writes no rc file.
    const QString dir = KTPaths::ensureDirectory(KTPaths::dataDirectory() + QStringLiteral("/sip"), true);
    // liblinphone appends file names to the data folder without a separator of its own.
    const QByteArray dirUtf8 = QDir::toNativeSeparators(dir + QLatin1Char('/')).toUtf8();
    LinphoneFactory *factory = linphone_factory_get();
    linphone_factory_set_data_dir(factory, dirUtf8.constData());
    linphone_factory_set_config_dir(factory, dirUtf8.constData());
    linphone_factory_set_download_dir(factory, dirUtf8.constData());
    // mediastreamer's installed plugins are video ones, and one of them is built on Qt 5; loading
    // it into this Qt 6 process aborts. Point the plugin search at an empty folder of ours.
    const QByteArray pluginDir = QDir::toNativeSeparators(
        KTPaths::ensureDirectory(dir + QStringLiteral("/plugins"), true)).toUtf8();
    linphone_factory_set_msplugins_dir(factory, pluginDir.constData());

    LinphoneConfig *config = linphone_factory_create_config(factory, nullptr);
    // No message, call-log or friends database: the client keeps its own history.
    linphone_config_set_string(config, "storage", "uri", "null");
    linphone_config_set_string(config, "storage", "call_logs_db_uri", "null");
    linphone_config_set_string(config, "storage", "friends_db_uri", "null");
    // Without a database the stack keeps every ended call's log (its addresses, error and quality
    // reports, some kilobytes) in memory for as long as it runs: it keeps none. A call's own log
    // lives as long as the call, and what the client's history needs is read from the call.
    linphone_config_set_int(config, "misc", "history_max_size", 0);
    // Media is SRTP with keys in the signalling; no ZRTP and so no ZRTP secrets cache on disk.
    linphone_config_set_string(config, "storage", "zrtp_secrets_db_uri", "null");
    linphone_config_set_int(config, "misc", "store_friends", 0);
    linphone_config_set_int(config, "misc", "tone_indications", 0);
    linphone_config_set_int(config, "sound", "disable_ringing", 1);
    linphone_config_set_int(config, "sip", "terminate_call_upon_transfer_completion", 1);
    linphone_config_set_int(config, "sip", "default_expires", 300);
    linphone_config_set_int(config, "sip", "inc_timeout", g_incomingRingLimitS);
    linphone_config_set_int(config, "sip", "inc_timeout_status_code", kIncomingRingLimitCode);
    linphone_config_set_int(config, "net", "force_ice_disablement", 1);
    // Media: the local conference mixes at 8 kHz; echo cancelling with a 200 ms tail (speex's
    // canceller runs its preprocessor's noise suppression with it); an adaptive jitter buffer of
    // at most 200 ms.
    linphone_config_set_int(config, "sound", "conference_rate", kConferenceRate);
    linphone_config_set_int(config, "sound", "ec_tail_len", kEchoTailMs);
    linphone_config_set_int(config, "rtp", "jitter_buffer_max_size", kJitterBufferMaxMs);
    linphone_config_set_int(config, "rtp", "audio_adaptive_jitt_comp_enabled", 1);
    // No video at all: only the audio stream is offered and accepted.
    linphone_config_set_int(config, "video", "capture", 0);
    linphone_config_set_int(config, "video", "display", 0);
    linphone_config_set_int(config, "video", "automatically_initiate", 0);
    linphone_config_set_int(config, "video", "automatically_accept", 0);

    // Incoming requests pass the guard before liblinphone sees them; the stack's request listener
    // is created with the core.
    m_guard = std::make_shared<SIPRequestGuard>();
    m_stackSockets = std::make_unique<SIPStackSockets>();
    // What the stack would parse is bounded before it reads it (see iterate).
    m_filter = std::make_unique<SIPInboundFilter>();
    // The calls' sound devices never hold the stack's threads, nor this one.
    SIPLinphoneSoundDevices::prepareStack();
    {
        SIPRequestGuard::Arming arming(m_guard);
        SIPStackSockets::Claim claim(m_stackSockets.get());
        m_core = linphone_factory_create_core_with_config_3(factory, config, nullptr);
    }
    linphone_config_unref(config);
    if (!m_core) {
        if (error)
            *error = QStringLiteral("linphone_factory_create_core_with_config_3 returned no core");
        return false;
    }
    if (!m_guard->isInstalled()) {
        // Without the guard anyone could ring the user, or crash the stack with one packet.
        const char *missed = m_guard->listenerWrapped() ? "belle_sip_provider_add_sip_listener"
                                                        : "belle_sip_listener_create_from_callbacks";
        linphone_core_unref(m_core);
        m_core = nullptr;
        m_guard.reset();
        m_stackSockets.reset();
        m_filter.reset();
        if (error)
            *error = SIPStackCorrections::notInForce(missed);
        return false;
    }
    m_ownerThread = QThread::currentThread();
    m_guard->setCallLookup([this](const char *callId) { return m_core && linphone_core_get_call_by_callid(m_core, callId); });
    m_guard->setReferralCheck([this](const QByteArray &target, QByteArray *callAs) { return referralRefusal(target, callAs); });
    m_guard->setCredentialCheck([this](const char *realm, const char *user, const char *algorithm) { prepareCredentials(realm, user, algorithm); });
    m_registrar = new SIPRegistrarAddresses(m_guard, m_filter.get(), this);
    m_watch = new SIPSocketWatch(m_stackSockets.get(), m_filter.get(), m_guard.get(),
                                 {[this] { updateFilterPolicy(); }, [this] { iterate(false); }, [this] { retime(); }}, this);
    m_sound.attach(m_core);
    const QString certificates = KTPaths::ensureDirectory(dir + QStringLiteral("/certificates"), true);
    linphone_core_set_user_certificates_path(m_core, QFile::encodeName(certificates).constData());
    prepareMediaCertificate(certificates);

    LinphoneCoreCbs *cbs = linphone_factory_create_core_cbs(factory);
    linphone_core_cbs_set_call_state_changed(cbs, callStateCb);
    linphone_core_cbs_set_user_data(cbs, this);
    linphone_core_add_callbacks(m_core, cbs);
    linphone_core_cbs_unref(cbs);

    linphone_core_set_max_calls(m_core, 4);
    // A call's media ports are the system's choice and ours alone. On a port of its own choosing
    // (liblinphone's default 7078) the stack binds with address and port reuse, so it shares the
    // port with any other phone on the machine that does the same: the system then splits the
    // incoming streams between the two, and each gets some of the other's packets, which SRTP
    // refuses, and misses some of its own.
    linphone_core_set_audio_port(m_core, -1);
    // The engine decides which call holds the sound: with exclusive resources the stack pauses,
    // or cancels, another call by itself when one is answered or placed.
    linphone_core_set_media_resource_mode(m_core, LinphoneSharedMediaResources);
    linphone_core_enable_echo_cancellation(m_core, TRUE);
    linphone_core_set_echo_canceller_filter_name(m_core, kEchoCanceller);
    // SRTP optional: the offer is plain RTP/AVP with SRTP as a potential configuration (RFC 5939
    // capability negotiation), so a peer that answers plain RTP gets a working call and one that
    // takes the SRTP configuration gets an encrypted one.
    linphone_core_set_media_encryption(m_core, LinphoneMediaEncryptionNone);
    linphone_core_set_media_encryption_mandatory(m_core, FALSE);
    linphone_core_enable_capability_negociation(m_core, TRUE);
    bctbx_list_t *encryptions = bctbx_list_append(nullptr, reinterpret_cast<void *>(intptr_t(LinphoneMediaEncryptionSRTP)));
    linphone_core_set_supported_media_encryptions(m_core, encryptions);
    bctbx_list_free(encryptions);
    linphone_core_set_use_rfc2833_for_dtmf(m_core, TRUE);
    linphone_core_set_use_info_for_dtmf(m_core, FALSE);
    linphone_core_enable_video_capture(m_core, FALSE);
    linphone_core_enable_video_display(m_core, FALSE);
    // The server's certificate must chain to the system's trust store, as Qt sees it.
    linphone_core_verify_server_certificates(m_core, TRUE);
    linphone_core_verify_server_cn(m_core, TRUE);
    // The TLS library refuses the whole list when any one entry fails to parse (some system roots
    // use features it lacks), so only the roots it reads are handed over.
    QByteArray trusted;
    for (const QSslCertificate &certificate : trustedCertificates()) {
        const QByteArray pem = certificate.toPem();
        bctbx_x509_certificate_t *parsed = bctbx_x509_certificate_new();
        if (bctbx_x509_certificate_parse(parsed, pem.constData(), size_t(pem.size()) + 1) == 0)
            trusted += pem;
        bctbx_x509_certificate_free(parsed);
    }
    linphone_core_set_root_ca_data(m_core, trusted.constData());
    linphone_core_enable_ipv6(m_core, FALSE);
    // Ringing and tones belong to the call windows, not to the stack. For the stack that is
    // "native" ringing: with it off, it takes its own ring file (linphone-common installs one)
    // and rings the sound card beside the program's ring.
    linphone_core_set_native_ringing_enabled(m_core, TRUE);
    linphone_core_set_ring(m_core, nullptr);
    linphone_core_set_ringback(m_core, nullptr);
    linphone_core_set_remote_ringback_tone(m_core, nullptr);
    linphone_core_set_ring_during_incoming_early_media(m_core, FALSE);
    for (LinphoneToneID tone : {LinphoneToneBusy, LinphoneToneCallWaiting, LinphoneToneCallOnHold,
                                LinphoneToneCallLost, LinphoneToneCallEnd})
        linphone_core_set_tone(m_core, tone, "");
    linphone_core_set_call_error_tone(m_core, LinphoneReasonBusy, nullptr);
    // A call on hold hears nothing from us: the stack would play its own music to it (a file of
    // linphone-common).
    linphone_core_set_play_file(m_core, nullptr);
    if (g_useSoundFiles) {
        linphone_core_set_use_files(m_core, TRUE);
        linphone_core_set_play_file(m_core, g_playFile.isEmpty() ? nullptr : g_playFile.toUtf8().constData());
    }
    // Transports are opened one by one through listen().
    LinphoneTransports *none = linphone_factory_create_transports(factory);
    linphone_transports_set_udp_port(none, 0);
    linphone_transports_set_tcp_port(none, 0);
    linphone_transports_set_tls_port(none, 0);
    linphone_transports_set_dtls_port(none, 0);
    linphone_core_set_transports(m_core, none);
    linphone_transports_unref(none);
    return true;
}

int SIPLinphoneBackend::listen(SIPTransportKind kind, int port, QString *error)
{
    if (!m_core)
        return -1;
    if (kind == SIPTransportKind::Udp && port != 0) {
        // The stack binds UDP with address reuse, so it would share a port another SIP program
        // holds the same way, and the answers meant for one would reach the other. Only a port
        // nobody holds is taken.
        QUdpSocket probe;
        if (!probe.bind(QHostAddress::AnyIPv4, quint16(port), QUdpSocket::DontShareAddress)) {
            if (error)
                *error = QStringLiteral("port %1 is in use").arg(port);
            return -1;
        }
    }
    LinphoneTransports *wanted = linphone_core_get_transports(m_core);
    const int value = port == 0 ? LC_SIP_TRANSPORT_RANDOM : port;
    if (kind == SIPTransportKind::Tls)
        linphone_transports_set_tls_port(wanted, value);
    else
        linphone_transports_set_udp_port(wanted, value);
    LinphoneStatus status;
    {
        SIPStackSockets::Claim claim(m_stackSockets.get());
        status = linphone_core_set_transports(m_core, wanted);
    }
    m_watch->watch();
    linphone_transports_unref(wanted);
    LinphoneTransports *used = linphone_core_get_transports_used(m_core);
    const int bound = kind == SIPTransportKind::Tls ? linphone_transports_get_tls_port(used)
                                                    : linphone_transports_get_udp_port(used);
    linphone_transports_unref(used);
    // The stack reports the port it was given also when its bind failed (another program holds
    // it): the registrar would then be told a port whose connections reach that program.
    if (status != 0 || bound <= 0 || !m_watch->listensOn(kind == SIPTransportKind::Tls, bound)) {
        // Leave the failed transport closed so the other one keeps working.
        LinphoneTransports *back = linphone_core_get_transports(m_core);
        if (kind == SIPTransportKind::Tls)
            linphone_transports_set_tls_port(back, 0);
        else
            linphone_transports_set_udp_port(back, 0);
        linphone_core_set_transports(m_core, back);
        m_watch->watch();
        linphone_transports_unref(back);
        if (error)
            *error = QStringLiteral("port %1 could not be bound").arg(port);
        return -1;
    }
    return bound;
}

bool SIPLinphoneBackend::startStack(QString *error)
{
    if (!m_core)
        return false;
    bool started;
    {
        // A core that was stopped builds its SIP layer again when started.
        SIPRequestGuard::Arming arming(m_guard);
        SIPStackSockets::Claim claim(m_stackSockets.get());
        started = linphone_core_start(m_core) == 0;
    }
    m_watch->watch();
    if (!started) {
        if (error)
            *error = QStringLiteral("linphone_core_start failed");
        return false;
    }
    // The core reads its codecs again as it starts.
    const SIPStreamLayout::Capabilities capabilities = streamCapabilities(m_core);
    m_guard->streams().setCapabilities(capabilities);
    QByteArrayList codecs;
    for (const SIPStreamLayout::Codec &codec : capabilities.codecs)
        codecs.append(codec.name + '/' + QByteArray::number(codec.rate) + '/' + QByteArray::number(codec.channels));
    QByteArrayList suites;
    for (int suite : capabilities.suites)
        if (MSCryptoSuiteNameParams named{}; ms_crypto_suite_to_name_params(MSCryptoSuite(suite), &named) == 0)
            suites.append(QByteArray(named.name) + (named.params ? QByteArray(" ") + named.params : QByteArray()));
    qInfo().noquote().nospace() << "[SIPManager] Offered audio is taken in " << codecs.join(", ") << "; SRTP keys of "
                                << (suites.isEmpty() ? QByteArray("no suite") : suites.join(", "));
    // A request may require of the engine what its stack says it supports (the stack's own default
    // when nothing changed it), and session timers when they are on.
    QByteArray understood = linphone_config_get_string(linphone_core_get_config(m_core), "sip", "supported", "replaces, outbound, gruu");
    if (linphone_core_session_expires_enabled(m_core))
        understood += ", timer";
    m_guard->setUnderstoodOptions(understood);
    belle_sip_stack_t *sipStack = m_guard->provider() ? belle_sip_provider_get_sip_stack(m_guard->provider()) : nullptr;
    if (sipStack && g_transactionT1Ms > 0) {
        belle_sip_timer_config_t timers = *belle_sip_stack_get_timer_config(sipStack);
        timers.T1 = g_transactionT1Ms;
        belle_sip_stack_set_timer_config(sipStack, &timers);
    }
    // What the stack keeps for a far end's address lasts as long as the stack's work with it.
    if (!SIPStackChannels::apply(sipStack)) {
        linphone_core_stop(m_core);
        if (error)
            *error = QStringLiteral("the stack keeps no inactive-transport timeout");
        return false;
    }
    // Each correction of the stack must be in force on this build (the first that is not is named).
    QString notInForce;
    if (!SIPStackProof({m_core, m_guard.get(), m_filter.get(), m_stackSockets.get(), m_watch, [this] { iterate(false); }})
             .run(&notInForce)) {
        linphone_core_stop(m_core);
        if (error)
            *error = notInForce;
        return false;
    }
    // The registrar's answers to the account's REGISTERs, as the stack reads them.
    m_binding = std::make_unique<SIPRegistrarBinding>(m_guard->provider(), [this](int seconds) { onRegistrarKept(seconds); });
    if (!m_timerId) {
        m_timerId = startTimer(g_iterateIntervalMs, Qt::PreciseTimer);
        m_timerIntervalMs = g_iterateIntervalMs;
    }
    keepBusy();
    return true;
}

void SIPLinphoneBackend::setTransactionT1Ms(int ms)
{
    g_transactionT1Ms = qMax(0, ms);
}

void SIPLinphoneBackend::keepBusy()
{
    m_busyUntil = m_busyClock.elapsed() + kBusyHoldMs;
    retime();
}

bool SIPLinphoneBackend::isBusy() const
{
    return !m_calls.isEmpty() || !m_pendingMedia.isEmpty() || !m_dtmfQueues.isEmpty() || (m_watch && m_watch->held())
           || m_registrationHeld || m_busyClock.elapsed() < m_busyUntil;
}

int SIPLinphoneBackend::iterateIntervalMs() const
{
    return m_timerId ? m_timerIntervalMs : 0;
}

void SIPLinphoneBackend::retime()
{
    // Only a running stack has a timer (none before the start, none once stopping).
    if (!m_core || !m_timerId)
        return;
    const int wanted = isBusy() ? g_iterateIntervalMs : qMax(g_iterateIntervalMs, g_idleIterateIntervalMs);
    if (wanted == m_timerIntervalMs)
        return;
    killTimer(m_timerId);
    // At rest the beat only paces the stack's own timers (data wakes it through its sockets), so it
    // may share its wake-up with the program's other resting timers.
    m_timerId = startTimer(wanted, isBusy() ? Qt::PreciseTimer : ktRestingTimerType(wanted));
    m_timerIntervalMs = wanted;
}

void SIPLinphoneBackend::destroy()
{
    if (!m_core)
        return;
    if (m_timerId) {
        killTimer(m_timerId);
        m_timerId = 0;
        m_timerIntervalMs = 0;
    }
    LinphoneCore *core = m_core;
    // The stack closes its sockets now: nothing may watch them any more. (This may run inside a
    // pass of the watch: it goes once the event loop has it.)
    m_watch->stop();
    m_watch->deleteLater();
    m_watch = nullptr;
    m_stackSockets.reset();
    m_binding.reset();
    m_registerAgain.stop();
    m_registeredReported = false;
    m_keptForSeconds = -1;
    linphone_core_stop(core);
    for (LinphoneCall *call : std::as_const(m_calls))
        linphone_call_unref(call);
    m_calls.clear();
    m_dtmfQueues.clear();
    m_pendingMedia.clear();
    m_offers.clear();
    m_stoppedStreams.clear();
    m_registrationHeld = false;
    if (m_account) {
        linphone_account_unref(m_account);
        m_account = nullptr;
    }
    m_sound.detach();
    m_guard->setCallLookup({});
    m_guard->setReferralCheck({});
    m_guard->setCredentialCheck({});
    m_digestPassword.fill('\0');
    m_digestPassword.clear();
    m_core = nullptr;
    linphone_core_unref(core);
    delete m_registrar;
    m_registrar = nullptr;
    m_filter.reset();
    m_guard.reset();
}

bool SIPLinphoneBackend::isCreated() const
{
    return m_core != nullptr;
}

bool SIPLinphoneBackend::isOwnerThread() const
{
    return m_core && QThread::currentThread() == m_ownerThread;
}

int SIPLinphoneBackend::listeningPort(SIPTransportKind kind) const
{
    if (!m_core)
        return 0;
    LinphoneTransports *used = linphone_core_get_transports_used(m_core);
    const int port = kind == SIPTransportKind::Tls ? linphone_transports_get_tls_port(used) : linphone_transports_get_udp_port(used);
    linphone_transports_unref(used);
    return port;
}

quint64 SIPLinphoneBackend::droppedDatagrams() const
{
    return m_filter ? m_filter->droppedDatagrams() : 0;
}

quint64 SIPLinphoneBackend::refusedConnections() const
{
    return m_filter ? m_filter->refusedConnections() : 0;
}

quint64 SIPLinphoneBackend::closedStreams() const
{
    return m_filter ? m_filter->closedStreams() : 0;
}

void SIPLinphoneBackend::hangupAll()
{
    keepBusy();
    if (m_core)
        linphone_core_terminate_all_calls(m_core);
}

void SIPLinphoneBackend::drain()
{
    if (!m_core)
        return;
    m_watch->vet();
    {
        SIPStackSockets::Claim claim(m_stackSockets.get());
        SIPInboundFilter::Scope scope(m_filter.get());
        linphone_core_iterate(m_core);
    }
    settleRegistration(true);
    m_watch->watch();
}

void SIPLinphoneBackend::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId || !m_core)
        return;
    // Sockets held back for data the stack left unread get their chance again.
    iterate(true);
}

void SIPLinphoneBackend::iterate(bool rearm)
{
    // The stack reads one datagram a socket per iteration. It is iterated whatever its sockets
    // hold: one whose head is still unvetted looks empty to it meanwhile (SIPInboundFilter), so
    // its timers, its connections and its other sockets keep their beat through any flood.
    const bool vetted = m_watch->vet();
    {
        SIPStackSockets::Claim claim(m_stackSockets.get());
        SIPInboundFilter::Scope scope(m_filter.get());
        linphone_core_iterate(m_core);
    }
    settleRegistration(true);
    // A call may have ended inside iterate (its queue is gone then).
    for (int callId : m_dtmfQueues.keys())
        sendQueuedDtmf(callId);
    runPendingMedia();
    restartStoppedStreams();
    releaseHeldRegistration();
    SIPStackChannels::releaseFreedMemory();
    retime();
    if (!m_watch)
        return; // stopped inside the iteration
    m_watch->watch(rearm);
    // A flood outran this pass's drops: soon again, on the short beat.
    if (!vetted)
        m_watch->markHeld();
}

void SIPLinphoneBackend::updateFilterPolicy()
{
    QByteArrayList callIds;
    for (LinphoneCall *call : std::as_const(m_calls))
        if (const char *id = linphone_call_log_get_call_id(linphone_call_get_call_log(call)))
            callIds.append(QByteArray(id));
    m_registrar->updateFilterPolicy(callIds);
}

bool SIPLinphoneBackend::setAudioDevices(const QString &capture, const QString &playback, QString *error)
{
    if (!m_core)
        return false;
    if (g_useSoundFiles)
        return true; // no sound card in use
    return m_sound.apply(capture, playback, m_calls.values(), error);
}

QList<SIPAudioDevice> SIPLinphoneBackend::audioDevices(bool capture) const
{
    return m_sound.devices(capture);
}

QString SIPLinphoneBackend::defaultAudioDevice(bool capture) const
{
    return m_sound.defaultDevice(capture);
}

void SIPLinphoneBackend::reloadAudioDevices()
{
    m_sound.reload();
}
