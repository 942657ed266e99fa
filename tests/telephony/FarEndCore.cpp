/*
 * Plays the remote party of a call with a liblinphone core of its own, which answers incoming
 * calls as audio and can place calls itself. A timer drives the core from the Qt event loop, and
 * the core's callbacks find their way back to the object through user data. One call is held at a
 * time, the last one answered or placed, and the state queries, hold, resume and hangup act on it.
 * The SRTP choice and the certificate take effect in start(), which has to succeed before calls
 * work.
 */
#include "FarEndCore.h"

#include <QDir>
#include <QTimerEvent>

#include <linphone/core.h>
#include <linphone/factory.h>

namespace {
// Valid only inside a callback, when the core knows which callbacks object it is running. The user
// data is the `this` stored by start().
FarEndCore *farEndOf(LinphoneCore *core)
{
    LinphoneCoreCbs *cbs = linphone_core_get_current_callbacks(core);
    return cbs ? static_cast<FarEndCore *>(linphone_core_cbs_get_user_data(cbs)) : nullptr;
}
} // namespace

FarEndCore::FarEndCore(bool acceptSrtp, QObject *parent)
    : QObject(parent)
    , m_acceptSrtp(acceptSrtp)
{
}

FarEndCore::~FarEndCore()
{
    // The call's reference goes first, while the core still exists, and the core is stopped before
    // its own reference is dropped.
    if (m_call)
        linphone_call_unref(m_call);
    if (m_core) {
        linphone_core_stop(m_core);
        linphone_core_unref(m_core);
    }
}

bool FarEndCore::start()
{
    LinphoneFactory *factory = linphone_factory_get();
    // No mediastreamer plugins (one of them is a Qt 5 library).
    const QByteArray plugins = QDir::toNativeSeparators(QString::fromLocal8Bit(qgetenv("KT_TEST_TMP")) + QStringLiteral("/no-plugins")).toUtf8();
    QDir().mkpath(QString::fromUtf8(plugins));
    linphone_factory_set_msplugins_dir(factory, plugins.constData());
    // Created without a file path, and with "null" as the storage addresses below, so that no
    // settings or call logs are kept between runs.
    LinphoneConfig *config = linphone_factory_create_config(factory, nullptr);
    linphone_config_set_string(config, "storage", "uri", "null");
    linphone_config_set_string(config, "storage", "call_logs_db_uri", "null");
    linphone_config_set_int(config, "sound", "disable_ringing", 1);
    m_core = linphone_factory_create_core_with_config_3(factory, config, nullptr);
    linphone_config_unref(config);
    if (!m_core)
        return false;
    // The callbacks are plain C function pointers, so the lambdas capture nothing and look the
    // object up. The core keeps its own reference, which lets the local one go after registration.
    LinphoneCoreCbs *cbs = linphone_factory_create_core_cbs(factory);
    linphone_core_cbs_set_user_data(cbs, this);
    linphone_core_cbs_set_call_state_changed(cbs, [](LinphoneCore *lc, LinphoneCall *call, LinphoneCallState st, const char *) {
        if (auto *self = farEndOf(lc))
            self->onCallState(call, st);
    });
    linphone_core_cbs_set_dtmf_received(cbs, [](LinphoneCore *lc, LinphoneCall *, int dtmf) {
        if (auto *self = farEndOf(lc))
            self->onDtmf(dtmf);
    });
    linphone_core_add_callbacks(m_core, cbs);
    linphone_core_cbs_unref(cbs);
    // Files take the place of the sound card, so a machine without one will do.
    linphone_core_set_use_files(m_core, TRUE);
    linphone_core_set_play_file(m_core, nullptr);
    linphone_core_enable_video_capture(m_core, FALSE);
    linphone_core_enable_video_display(m_core, FALSE);
    linphone_core_set_use_rfc2833_for_dtmf(m_core, TRUE);
    // -1 asks for a random port, so that this core and another on the same machine do not compete
    // for a fixed one.
    linphone_core_set_audio_port(m_core, -1);
    // Its media on loopback, as its signalling (calling out, it would name an address of the
    // machine's IPv6 network, which the engine does not use).
    linphone_core_enable_ipv6(m_core, FALSE);
    if (m_acceptSrtp) {
        // Takes the SRTP configuration our offer proposes.
        linphone_core_set_media_encryption(m_core, LinphoneMediaEncryptionNone);
        // Encryption stays None as this side's own setting, and negotiation lets it accept SRTP
        // that is offered as an alternative.
        linphone_core_enable_capability_negociation(m_core, TRUE);
        // The enum value itself is stored as the list's pointer, so freeing the list's nodes is
        // all the cleanup needed.
        bctbx_list_t *encs = bctbx_list_append(nullptr, reinterpret_cast<void *>(intptr_t(LinphoneMediaEncryptionSRTP)));
        linphone_core_set_supported_media_encryptions(m_core, encs);
        bctbx_list_free(encs);
    } else {
        linphone_core_set_media_encryption(m_core, LinphoneMediaEncryptionNone);
        linphone_core_enable_capability_negociation(m_core, FALSE);
    }
    LinphoneTransports *transports = linphone_factory_create_transports(factory);
    linphone_transports_set_udp_port(transports, LC_SIP_TRANSPORT_RANDOM);
    linphone_transports_set_tcp_port(transports, 0);
    // Port 0 turns a transport off, so TLS listens only when a certificate was given.
    linphone_transports_set_tls_port(transports, m_cert.isEmpty() ? 0 : LC_SIP_TRANSPORT_RANDOM);
    if (!m_cert.isEmpty()) {
        linphone_core_set_tls_cert_path(m_core, m_cert.toUtf8().constData());
        linphone_core_set_tls_key_path(m_core, m_key.toUtf8().constData());
    }
    linphone_core_set_transports(m_core, transports);
    linphone_transports_unref(transports);
    if (linphone_core_start(m_core) != 0)
        return false;
    // The random ports are known only once the core has started, so they are read back here. uri()
    // builds on the UDP port, and start() fails without one.
    LinphoneTransports *used = linphone_core_get_transports_used(m_core);
    m_port = quint16(linphone_transports_get_udp_port(used));
    m_tlsPort = quint16(linphone_transports_get_tls_port(used));
    linphone_transports_unref(used);
    // The core does its work only when iterated, so calls progress only while this thread's event
    // loop runs.
    m_timer = startTimer(10);
    return m_port != 0;
}

QString FarEndCore::uri(const QString &user) const
{
    return QStringLiteral("sip:%1@127.0.0.1:%2;transport=udp").arg(user).arg(m_port);
}

bool FarEndCore::call(const QString &address)
{
    return place(address, false);
}

void FarEndCore::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer && m_core)
        linphone_core_iterate(m_core);
}

// Answers an incoming call at once with video off. The callback's pointer is only borrowed, so a
// reference is taken to use the call later, and the one to the previous call is given up. Other
// states change nothing.
void FarEndCore::onCallState(LinphoneCall *call, int state)
{
    if (state == LinphoneCallStateIncomingReceived) {
        if (m_call)
            linphone_call_unref(m_call);
        m_call = linphone_call_ref(call);
        LinphoneCallParams *params = linphone_core_create_call_params(m_core, call);
        linphone_call_params_enable_video(params, FALSE);
        linphone_call_accept_with_params(call, params);
        linphone_call_params_unref(params);
        ++m_answered;
    }
}

// -1 stands for no call yet, apart from the library's own states, which start at 0.
int FarEndCore::callState() const
{
    return m_call ? int(linphone_call_get_state(m_call)) : -1;
}

// Looks at the current parameters, meaning what was negotiated and not what was offered.
bool FarEndCore::callIsEncrypted() const
{
    if (!m_call)
        return false;
    const LinphoneCallParams *params = linphone_call_get_current_params(m_call);
    return params && linphone_call_params_get_media_encryption(params) == LinphoneMediaEncryptionSRTP;
}

void FarEndCore::hangup()
{
    if (m_call)
        linphone_call_terminate(m_call);
}

bool FarEndCore::callWithVideoAndText(const QString &uri)
{
    return place(uri, true);
}

// Returns false for an address that does not parse or an invite that yields no call, and then the
// previous call stays held. True means only that the call was created, not that it was answered.
bool FarEndCore::place(const QString &uri, bool videoAndText)
{
    if (!m_core)
        return false;
    LinphoneAddress *to = linphone_factory_create_address(linphone_factory_get(), uri.toUtf8().constData());
    if (!to)
        return false;
    LinphoneCallParams *params = linphone_core_create_call_params(m_core, nullptr);
    linphone_call_params_enable_video(params, videoAndText);
    linphone_call_params_enable_realtime_text(params, videoAndText);
    LinphoneCall *call = linphone_core_invite_address_with_params(m_core, to, params);
    linphone_call_params_unref(params);
    linphone_address_unref(to);
    if (!call)
        return false;
    if (m_call)
        linphone_call_unref(m_call);
    m_call = linphone_call_ref(call);
    return true;
}

void FarEndCore::hold()
{
    if (m_call)
        linphone_call_pause(m_call);
}

void FarEndCore::resume()
{
    if (m_call)
        linphone_call_resume(m_call);
}

// False without a call, and also when real-time text is on, even if there is no video.
bool FarEndCore::callIsAudioOnly() const
{
    const LinphoneCallParams *params = m_call ? linphone_call_get_current_params(m_call) : nullptr;
    return params && linphone_call_params_audio_enabled(params) && !linphone_call_params_video_enabled(params)
           && !linphone_call_params_realtime_text_enabled(params);
}

// The RTP figures lie inside the stats object, so the count is copied before the reference is
// released. Without a call the result is 0.
quint64 FarEndCore::audioPacketsReceived() const
{
    LinphoneCallStats *stats = m_call ? linphone_call_get_audio_stats(m_call) : nullptr;
    const rtp_stats_t *rtp = stats ? linphone_call_stats_get_rtp_stats(stats) : nullptr;
    const quint64 packets = rtp ? rtp->packet_recv : 0;
    if (stats)
        linphone_call_stats_unref(stats);
    return packets;
}
