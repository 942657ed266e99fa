// The local demo's far end: the seeded colleagues' phones, on one headless liblinphone core that
// registers every peer of the demo seed's "sip" section at the demo's SIP server.
//   "echo"       answers, plays its greeting and a beep, then returns the caller's own audio half
//                a second late, so a person hears the path work both ways;
//   "ring-back"  answers, says it will call back, hangs up and a moment later calls the caller,
//                then greets and echoes like the other once answered.
// Its sound card is a loopback of ours: what the call plays is what it captures, so no sound
// device is needed. It binds no SIP port: its registrations and calls use its own TCP connection
// to the server, which stays open as long as the far end runs, also where loopback is the
// machine's only network.
//
//   kt-demo-farend CONFIG.json     (written by standin/sip/prepare.js)
//
// Prints {"ready":true} on stdout once every account is registered ({"ready":false,...} on
// failure) and runs until SIGTERM or SIGINT.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <linphone/core.h>
#include <linphone/factory.h>
#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/mssndcard.h>
#include <mediastreamer2/msticker.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- the loopback sound card -------------------------------------------------------------------

constexpr int kEchoDelayMs = 500;   // later than the caller's echo canceller looks back
constexpr int kBeepHz = 880;
constexpr int kBeepMs = 300;

// What the card captures: a prompt (16-bit mono at its own rate), then, when echoing, what the
// card played kEchoDelayMs earlier. Shared by the reader and the writer, which run on the media
// ticker, and by the main thread that starts prompts.
struct Loopback
{
    std::mutex lock;
    std::vector<int16_t> prompt;
    int promptRate = 8000;
    double promptPos = 0;
    bool promptDone = true;
    bool echo = false;
    std::deque<int16_t> heard; // at readerRate
    int readerRate = 8000;
    int writerRate = 8000;
    double writerStep = 0; // resampling position from writer to reader rate
};
Loopback g_loop;

struct ReaderState
{
    bool started = false;
    uint64_t start = 0;
    uint64_t produced = 0;
};

void readerInit(MSFilter *f) { f->data = new ReaderState; }
void readerUninit(MSFilter *f) { delete static_cast<ReaderState *>(f->data); }

int16_t nextCapturedSample()
{
    // Called with g_loop.lock held.
    if (!g_loop.promptDone) {
        const size_t i = size_t(g_loop.promptPos);
        if (i < g_loop.prompt.size()) {
            g_loop.promptPos += double(g_loop.promptRate) / double(g_loop.readerRate);
            return g_loop.prompt[i];
        }
        g_loop.promptDone = true;
        g_loop.heard.clear(); // the echo starts with what is said after the prompt
    }
    if (!g_loop.echo)
        return 0;
    const size_t delay = size_t(g_loop.readerRate) * kEchoDelayMs / 1000;
    if (g_loop.heard.size() <= delay)
        return 0;
    const int16_t s = g_loop.heard.front();
    g_loop.heard.pop_front();
    return s;
}

void readerProcess(MSFilter *f)
{
    auto *st = static_cast<ReaderState *>(f->data);
    if (!st->started) {
        st->started = true;
        st->start = f->ticker->time;
    }
    std::lock_guard<std::mutex> guard(g_loop.lock);
    const uint64_t due = (f->ticker->time - st->start) * uint64_t(g_loop.readerRate) / 1000;
    if (due <= st->produced)
        return;
    const size_t n = size_t(due - st->produced);
    st->produced = due;
    mblk_t *m = allocb(int(n * 2), 0);
    auto *out = reinterpret_cast<int16_t *>(m->b_wptr);
    for (size_t i = 0; i < n; ++i)
        out[i] = nextCapturedSample();
    m->b_wptr += n * 2;
    // The backlog never outgrows the delay by more than a fifth of a second (jitter, drift).
    const size_t delay = size_t(g_loop.readerRate) * kEchoDelayMs / 1000;
    while (g_loop.heard.size() > delay + size_t(g_loop.readerRate) / 5)
        g_loop.heard.pop_front();
    ms_queue_put(f->outputs[0], m);
}

void writerProcess(MSFilter *f)
{
    mblk_t *m;
    while ((m = ms_queue_get(f->inputs[0])) != nullptr) {
        {
            std::lock_guard<std::mutex> guard(g_loop.lock);
            if (g_loop.echo && g_loop.promptDone) {
                const auto *in = reinterpret_cast<const int16_t *>(m->b_rptr);
                const size_t n = size_t(m->b_wptr - m->b_rptr) / 2;
                const double step = double(g_loop.writerRate) / double(g_loop.readerRate);
                for (; g_loop.writerStep < double(n); g_loop.writerStep += step)
                    g_loop.heard.push_back(in[size_t(g_loop.writerStep)]);
                g_loop.writerStep -= double(n);
            }
        }
        freemsg(m);
    }
}

int setRate(MSFilter *f, void *arg)
{
    std::lock_guard<std::mutex> guard(g_loop.lock);
    (f->desc->noutputs ? g_loop.readerRate : g_loop.writerRate) = *static_cast<int *>(arg);
    return 0;
}
int getRate(MSFilter *f, void *arg)
{
    std::lock_guard<std::mutex> guard(g_loop.lock);
    *static_cast<int *>(arg) = f->desc->noutputs ? g_loop.readerRate : g_loop.writerRate;
    return 0;
}
int setChannels(MSFilter *, void *arg) { return *static_cast<int *>(arg) == 1 ? 0 : -1; }
int getChannels(MSFilter *, void *arg)
{
    *static_cast<int *>(arg) = 1;
    return 0;
}

MSFilterMethod g_methods[] = {{MS_FILTER_SET_SAMPLE_RATE, setRate},
                              {MS_FILTER_GET_SAMPLE_RATE, getRate},
                              {MS_FILTER_SET_NCHANNELS, setChannels},
                              {MS_FILTER_GET_NCHANNELS, getChannels},
                              {0, nullptr}};

MSFilterDesc g_readerDesc = {MS_FILTER_PLUGIN_ID, "KTLoopbackRead", "Captures what the loopback played",
                             MS_FILTER_OTHER, nullptr, 0, 1, readerInit, nullptr, readerProcess, nullptr,
                             readerUninit, g_methods, 0};
MSFilterDesc g_writerDesc = {MS_FILTER_PLUGIN_ID, "KTLoopbackWrite", "Plays into the loopback",
                             MS_FILTER_OTHER, nullptr, 1, 0, nullptr, nullptr, writerProcess, nullptr,
                             nullptr, g_methods, 0};

MSFilter *createReader(MSSndCard *card)
{
    return ms_factory_create_filter_from_desc(ms_snd_card_get_factory(card), &g_readerDesc);
}
MSFilter *createWriter(MSSndCard *card)
{
    return ms_factory_create_filter_from_desc(ms_snd_card_get_factory(card), &g_writerDesc);
}

MSSndCardDesc g_cardDesc = {
    "KTLoopback", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, createReader, createWriter,
    nullptr,      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Starts a prompt on the card: `samples` at `rate`, then the beep when `echo` follows.
void startPrompt(const std::vector<int16_t> &samples, int rate, bool echo)
{
    std::lock_guard<std::mutex> guard(g_loop.lock);
    g_loop.prompt = samples;
    if (echo) {
        const int n = rate * kBeepMs / 1000;
        for (int i = 0; i < n; ++i) {
            const double fade = std::min({1.0, double(i) / (rate / 100), double(n - i) / (rate / 100)});
            g_loop.prompt.push_back(int16_t(12000.0 * fade * std::sin(2 * M_PI * kBeepHz * i / rate)));
        }
    }
    g_loop.promptRate = rate;
    g_loop.promptPos = 0;
    g_loop.promptDone = false;
    g_loop.echo = echo;
    g_loop.heard.clear();
}

void stopPrompt()
{
    std::lock_guard<std::mutex> guard(g_loop.lock);
    g_loop.prompt.clear();
    g_loop.promptDone = true;
    g_loop.echo = false;
    g_loop.heard.clear();
}

bool promptPlaying()
{
    std::lock_guard<std::mutex> guard(g_loop.lock);
    return !g_loop.promptDone;
}

// ---- sounds --------------------------------------------------------------------------------------

struct Sound
{
    std::vector<int16_t> samples;
    int rate = 0;
};

// A 16-bit PCM WAV file; channels beyond the first are dropped.
Sound readWav(const QString &path)
{
    Sound sound;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return sound;
    const QByteArray data = file.readAll();
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE")
        return sound;
    int channels = 0, bits = 0;
    for (qsizetype at = 12; at + 8 <= data.size();) {
        const QByteArray id = data.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(data.constData() + at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= data.size()) {
            channels = qFromLittleEndian<quint16>(data.constData() + body + 2);
            sound.rate = int(qFromLittleEndian<quint32>(data.constData() + body + 4));
            bits = qFromLittleEndian<quint16>(data.constData() + body + 14);
        } else if (id == "data" && channels > 0 && bits == 16) {
            const qsizetype end = std::min<qsizetype>(data.size(), body + qsizetype(size));
            for (qsizetype p = body; p + 2 * channels <= end; p += 2 * channels)
                sound.samples.push_back(qFromLittleEndian<qint16>(data.constData() + p));
            return sound;
        }
        at = body + qsizetype(size) + (size & 1);
    }
    sound.samples.clear();
    return sound;
}

// ---- the phones ----------------------------------------------------------------------------------

int g_signalPipe[2] = {-1, -1};
FILE *g_report = stdout; // the "ready" line; everything else goes to stderr

void report(const QJsonObject &line)
{
    fprintf(g_report, "%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    fflush(g_report);
}

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

class FarEnd : public QObject
{
public:
    struct Peer
    {
        QString extension, username, password, name, answers;
        Sound greeting, callBackGreeting;
        LinphoneAccount *account = nullptr;
        bool registered = false;
    };

    bool start(const QJsonObject &config, QString *error);
    void stop();
    void onCallState(LinphoneCall *call, LinphoneCallState state);
    void onRegistration(LinphoneAccount *account, LinphoneRegistrationState state, const char *message);

private:
    Peer *peerCalled(LinphoneCall *call);
    Peer *peerOf(LinphoneAccount *account);
    void accept(LinphoneCall *call);
    void takeCall(LinphoneCall *call, Peer *peer, bool outgoing);
    void callBack(Peer *peer, const QString &user);
    void log(const QString &line) { fprintf(stderr, "[farend] %s\n", qPrintable(line)); }

    LinphoneCore *m_core = nullptr;
    QTimer m_iterate;
    QList<Peer> m_peers;
    QString m_domain;
    bool m_readyReported = false;
    // The call now up, and what it was for.
    LinphoneCall *m_call = nullptr;
    Peer *m_callPeer = nullptr;
    bool m_outgoing = false;
    bool m_greeted = false; // once per call, not again after a re-INVITE
    bool m_callBackPending = false;
};

FarEnd *g_farEnd = nullptr;

bool FarEnd::start(const QJsonObject &config, QString *error)
{
    m_domain = config.value("domain").toString();
    const QDir sounds(config.value("sounds").toString());
    for (const QJsonValue &value : config.value("accounts").toArray()) {
        const QJsonObject a = value.toObject();
        Peer peer;
        peer.extension = a.value("extension").toString();
        peer.username = a.value("username").toString();
        peer.password = a.value("password").toString();
        peer.name = a.value("name").toString();
        peer.answers = a.value("answers").toString();
        for (auto [key, sound] : {std::pair{"greeting", &peer.greeting}, {"callBackGreeting", &peer.callBackGreeting}}) {
            const QString file = a.value(QLatin1String(key)).toString();
            if (file.isEmpty())
                continue;
            *sound = readWav(sounds.filePath(file));
            if (sound->samples.empty()) {
                *error = QStringLiteral("cannot read the sound %1").arg(sounds.filePath(file));
                return false;
            }
        }
        m_peers.append(peer);
    }
    if (m_peers.isEmpty()) {
        *error = QStringLiteral("the configuration names no account");
        return false;
    }

    LinphoneFactory *factory = linphone_factory_get();
    // mediastreamer's installed plugins are video ones (one built on Qt 5): none are loaded, and
    // no sound device is looked for; the loopback card is the only one.
    const QString state = config.value("state").toString();
    QDir().mkpath(state + "/plugins");
    linphone_factory_set_msplugins_dir(factory, QFile::encodeName(state + "/plugins").constData());
    linphone_factory_set_data_dir(factory, QFile::encodeName(state + "/").constData());
    linphone_factory_set_config_dir(factory, QFile::encodeName(state + "/").constData());
    ms_snd_card_manager_bypass_soundcard_detection(TRUE);
    LinphoneConfig *lc = linphone_factory_create_config(factory, nullptr);
    linphone_config_set_string(lc, "storage", "uri", "null");
    linphone_config_set_string(lc, "storage", "call_logs_db_uri", "null");
    linphone_config_set_string(lc, "storage", "friends_db_uri", "null");
    linphone_config_set_string(lc, "storage", "zrtp_secrets_db_uri", "null");
    linphone_config_set_int(lc, "sound", "disable_ringing", 1);
    linphone_config_set_int(lc, "misc", "tone_indications", 0);
    linphone_config_set_int(lc, "net", "force_ice_disablement", 1);
    // liblinphone watches the network by the machine's default addresses: where they are only
    // 127.0.0.1 and ::1 (a laptop offline) it takes the network for gone a few seconds after the
    // start and closes the connection to the server, which then reaches neither peer. The far end
    // talks to loopback only, which is always there: no watch, and the network is up from the
    // start (below).
    linphone_config_set_int(lc, "sip", "auto_net_state_mon", 0);
    m_core = linphone_factory_create_core_with_config_3(factory, lc, nullptr);
    linphone_config_unref(lc);
    if (!m_core) {
        *error = QStringLiteral("liblinphone made no core");
        return false;
    }

    MSSndCardManager *cards = ms_factory_get_snd_card_manager(linphone_core_get_ms_factory(m_core));
    MSSndCard *card = ms_snd_card_new_with_name(&g_cardDesc, "demo");
    card->capabilities = MS_SND_CARD_CAP_CAPTURE | MS_SND_CARD_CAP_PLAYBACK;
    ms_snd_card_manager_add_card(cards, card);
    const char *cardId = ms_snd_card_get_string_id(card);
    linphone_core_set_capture_device(m_core, cardId);
    linphone_core_set_playback_device(m_core, cardId);
    linphone_core_set_ringer_device(m_core, cardId);
    // The echo must come back as it was heard.
    linphone_core_enable_echo_cancellation(m_core, FALSE);
    linphone_core_enable_echo_limiter(m_core, FALSE);
    linphone_core_enable_agc(m_core, FALSE);
    linphone_core_set_ring(m_core, nullptr);
    linphone_core_set_ringback(m_core, nullptr);
    linphone_core_enable_video_capture(m_core, FALSE);
    linphone_core_enable_video_display(m_core, FALSE);
    linphone_core_set_max_calls(m_core, 1);
    // liblinphone binds its default media port (7078) with address reuse, shared with any other
    // phone on the machine that does the same: the far end's ports are the system's choice, and
    // its alone.
    linphone_core_set_audio_port(m_core, -1);
    // Takes the SRTP the program offers.
    linphone_core_set_media_encryption(m_core, LinphoneMediaEncryptionNone);
    linphone_core_enable_capability_negociation(m_core, TRUE);
    bctbx_list_t *encs = bctbx_list_append(nullptr, reinterpret_cast<void *>(intptr_t(LinphoneMediaEncryptionSRTP)));
    linphone_core_set_supported_media_encryptions(m_core, encs);
    bctbx_list_free(encs);

    LinphoneTransports *transports = linphone_factory_create_transports(factory);
    linphone_transports_set_udp_port(transports, 0);
    linphone_transports_set_tcp_port(transports, LC_SIP_TRANSPORT_DONTBIND);
    linphone_transports_set_tls_port(transports, 0);
    linphone_transports_set_dtls_port(transports, 0);
    linphone_core_set_transports(m_core, transports);
    linphone_transports_unref(transports);

    LinphoneCoreCbs *cbs = linphone_factory_create_core_cbs(factory);
    linphone_core_cbs_set_call_state_changed(cbs, [](LinphoneCore *, LinphoneCall *call, LinphoneCallState st, const char *) {
        g_farEnd->onCallState(call, st);
    });
    linphone_core_add_callbacks(m_core, cbs);
    linphone_core_cbs_unref(cbs);
    if (linphone_core_start(m_core) != 0) {
        *error = QStringLiteral("liblinphone did not start");
        return false;
    }
    linphone_core_set_network_reachable(m_core, TRUE);

    const QString server = QStringLiteral("sip:%1:%2;transport=tcp")
                               .arg(config.value("server").toString())
                               .arg(config.value("port").toInt());
    for (Peer &peer : m_peers) {
        LinphoneAddress *serverAddress = linphone_factory_create_address(factory, server.toUtf8().constData());
        LinphoneAddress *identity = linphone_factory_create_address(factory, "sip:x@localhost");
        if (!serverAddress || !identity) {
            *error = QStringLiteral("bad server %1").arg(server);
            return false;
        }
        linphone_address_set_username(identity, peer.username.toUtf8().constData());
        linphone_address_set_domain(identity, m_domain.toUtf8().constData());
        linphone_address_set_display_name(identity, peer.name.toUtf8().constData());
        LinphoneAccountParams *params = linphone_core_create_account_params(m_core);
        linphone_account_params_set_identity_address(params, identity);
        linphone_account_params_set_server_address(params, serverAddress);
        bctbx_list_t *routes = bctbx_list_append(nullptr, serverAddress);
        linphone_account_params_set_routes_addresses(params, routes);
        bctbx_list_free(routes);
        linphone_account_params_set_expires(params, 600);
        linphone_account_params_enable_register(params, TRUE);
        LinphoneAuthInfo *auth = linphone_factory_create_auth_info(factory, peer.username.toUtf8().constData(), nullptr,
                                                                   peer.password.toUtf8().constData(), nullptr,
                                                                   nullptr, m_domain.toUtf8().constData());
        linphone_core_add_auth_info(m_core, auth);
        linphone_auth_info_unref(auth);
        peer.account = linphone_core_create_account(m_core, params);
        LinphoneAccountCbs *acbs = linphone_factory_create_account_cbs(factory);
        linphone_account_cbs_set_registration_state_changed(acbs, [](LinphoneAccount *a, LinphoneRegistrationState st, const char *msg) {
            g_farEnd->onRegistration(a, st, msg);
        });
        linphone_account_add_callbacks(peer.account, acbs);
        linphone_account_cbs_unref(acbs);
        linphone_core_add_account(m_core, peer.account);
        linphone_account_params_unref(params);
        linphone_address_unref(identity);
        linphone_address_unref(serverAddress);
    }

    connect(&m_iterate, &QTimer::timeout, this, [this] {
        linphone_core_iterate(m_core);
        // The ring-back peer hangs up once it has said it will call back.
        if (m_call && m_callPeer && !m_outgoing && m_callPeer->answers == QLatin1String("ring-back")
            && linphone_call_get_state(m_call) == LinphoneCallStreamsRunning && !promptPlaying()) {
            log(QStringLiteral("%1 hangs up to call back").arg(m_callPeer->extension));
            linphone_call_terminate(m_call);
        }
    });
    m_iterate.start(20);
    return true;
}

void FarEnd::stop()
{
    m_iterate.stop();
    if (!m_core)
        return;
    linphone_core_terminate_all_calls(m_core);
    for (Peer &peer : m_peers) {
        if (!peer.account)
            continue;
        LinphoneAccountParams *params = linphone_account_params_clone(linphone_account_get_params(peer.account));
        linphone_account_params_enable_register(params, FALSE);
        linphone_account_set_params(peer.account, params);
        linphone_account_params_unref(params);
    }
    // Long enough for the un-REGISTERs to go out over the open connection.
    for (int i = 0; i < 25; ++i) {
        linphone_core_iterate(m_core);
        usleep(20000);
    }
    if (m_call)
        linphone_call_unref(m_call);
    m_call = nullptr;
    linphone_core_stop(m_core);
    linphone_core_unref(m_core);
    m_core = nullptr;
}

FarEnd::Peer *FarEnd::peerOf(LinphoneAccount *account)
{
    for (Peer &peer : m_peers)
        if (peer.account == account)
            return &peer;
    return nullptr;
}

FarEnd::Peer *FarEnd::peerCalled(LinphoneCall *call)
{
    const LinphoneAddress *to = linphone_call_get_to_address(call);
    const char *user = to ? linphone_address_get_username(to) : nullptr;
    for (Peer &peer : m_peers)
        if (user && (peer.username == QLatin1String(user) || peer.extension == QLatin1String(user)))
            return &peer;
    return nullptr;
}

void FarEnd::onRegistration(LinphoneAccount *account, LinphoneRegistrationState state, const char *message)
{
    Peer *peer = peerOf(account);
    if (!peer)
        return;
    if (state == LinphoneRegistrationOk && !peer->registered) {
        peer->registered = true;
        log(QStringLiteral("%1 (%2) registered").arg(peer->extension, peer->name));
    } else if (state == LinphoneRegistrationFailed) {
        log(QStringLiteral("%1 could not register: %2").arg(peer->extension, QString::fromUtf8(message ? message : "")));
        if (!m_readyReported) {
            m_readyReported = true;
            report({{"ready", false}, {"error", peer->extension + QStringLiteral(" could not register")}});
        }
        return;
    }
    if (!m_readyReported && std::all_of(m_peers.cbegin(), m_peers.cend(), [](const Peer &p) { return p.registered; })) {
        m_readyReported = true;
        report({{"ready", true}});
    }
}

// The call now up: one at a time.
void FarEnd::takeCall(LinphoneCall *call, Peer *peer, bool outgoing)
{
    m_call = linphone_call_ref(call);
    m_callPeer = peer;
    m_outgoing = outgoing;
    m_greeted = false;
}

void FarEnd::accept(LinphoneCall *call)
{
    LinphoneCallParams *params = linphone_core_create_call_params(m_core, call);
    linphone_call_params_enable_video(params, FALSE);
    linphone_call_accept_with_params(call, params);
    linphone_call_params_unref(params);
}

void FarEnd::onCallState(LinphoneCall *call, LinphoneCallState state)
{
    const LinphoneCallParams *current = linphone_call_get_current_params(call);
    const QString media = current && linphone_call_params_get_media_encryption(current) == LinphoneMediaEncryptionSRTP
                              ? QStringLiteral("SRTP")
                              : QStringLiteral("RTP");
    const LinphoneAddress *remote = linphone_call_get_remote_address(call);
    const QString caller = QString::fromUtf8(remote && linphone_address_get_username(remote)
                                                 ? linphone_address_get_username(remote) : "");
    switch (state) {
    case LinphoneCallIncomingReceived: {
        Peer *peer = peerCalled(call);
        if (!peer || m_call) {
            linphone_call_decline(call, LinphoneReasonBusy);
            return;
        }
        takeCall(call, peer, false);
        log(QStringLiteral("%1 rings: a call from %2").arg(peer->extension, caller));
        // A second of ringing, as a person takes to pick up.
        QTimer::singleShot(1000, this, [this, call] {
            if (m_call == call && linphone_call_get_state(call) == LinphoneCallIncomingReceived)
                accept(call);
        });
        return;
    }
    case LinphoneCallStreamsRunning:
        if (call != m_call || !m_callPeer || m_greeted)
            return;
        m_greeted = true;
        if (m_outgoing) {
            log(QStringLiteral("%1's call back was answered").arg(m_callPeer->extension));
            startPrompt(m_callPeer->callBackGreeting.samples, m_callPeer->callBackGreeting.rate, true);
        } else if (m_callPeer->answers == QLatin1String("ring-back")) {
            log(QStringLiteral("%1 answered %2 and will call back").arg(m_callPeer->extension, caller));
            startPrompt(m_callPeer->greeting.samples, m_callPeer->greeting.rate, false);
            m_callBackPending = true;
        } else {
            log(QStringLiteral("%1 answered %2 (%3): greeting, then echo").arg(m_callPeer->extension, caller, media));
            startPrompt(m_callPeer->greeting.samples, m_callPeer->greeting.rate, true);
        }
        return;
    case LinphoneCallReleased:
        if (call != m_call)
            return;
        {
            Peer *peer = m_callPeer;
            const bool callBackNow = m_callBackPending && !m_outgoing;
            m_callBackPending = false;
            stopPrompt();
            linphone_call_unref(m_call);
            m_call = nullptr;
            m_callPeer = nullptr;
            log(QStringLiteral("call with %1 ended (%2)")
                    .arg(caller, QString::fromUtf8(linphone_reason_to_string(linphone_call_get_reason(call)))));
            if (callBackNow && peer && !caller.isEmpty())
                QTimer::singleShot(2000, this, [this, peer, caller] { callBack(peer, caller); });
        }
        return;
    default:
        return;
    }
}

void FarEnd::callBack(Peer *peer, const QString &user)
{
    if (m_call)
        return; // busy with another call
    LinphoneAddress *target = linphone_factory_create_address(linphone_factory_get(), "sip:x@localhost");
    linphone_address_set_username(target, user.toUtf8().constData());
    linphone_address_set_domain(target, m_domain.toUtf8().constData());
    // The call goes out as the peer that was called (the default account's identity).
    linphone_core_set_default_account(m_core, peer->account);
    LinphoneCallParams *params = linphone_core_create_call_params(m_core, nullptr);
    linphone_call_params_enable_video(params, FALSE);
    LinphoneCall *call = linphone_core_invite_address_with_params(m_core, target, params);
    linphone_call_params_unref(params);
    linphone_address_unref(target);
    if (!call) {
        log(QStringLiteral("%1 could not call %2 back").arg(peer->extension, user));
        return;
    }
    takeCall(call, peer, true);
    log(QStringLiteral("%1 calls %2 back").arg(peer->extension, user));
    // Nobody answers: give up after half a minute, as a person would.
    QTimer::singleShot(30000, this, [this, call] {
        if (m_call == call && linphone_call_get_state(call) == LinphoneCallOutgoingRinging)
            linphone_call_terminate(call);
    });
}

} // namespace

int main(int argc, char **argv)
{
    // The libraries write their log to standard output: that goes to standard error, and only the
    // ready line to the real standard output.
    const int reportFd = ::dup(STDOUT_FILENO);
    if (reportFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0 || !(g_report = ::fdopen(reportFd, "w")))
        return 1;
    linphone_logging_service_set_log_level(linphone_logging_service_get(), LinphoneLogLevelWarning);
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: %s CONFIG.json\n", argv[0]);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "[farend] cannot read %s\n", argv[1]);
        return 2;
    }
    QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
    if (!config.contains("state"))
        config.insert("state", QFileInfo(file.fileName()).absolutePath() + "/farend");

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    FarEnd farEnd;
    g_farEnd = &farEnd;
    QString error;
    if (!farEnd.start(config, &error)) {
        report({{"ready", false}, {"error", error}});
        return 1;
    }
    const int status = app.exec();
    farEnd.stop();
    return status;
}
