#include "SIPLinphoneBackend.h"

#include "SIPRegistrarAddresses.h"
#include "SIPRegistrarBinding.h"
#include "SIPRequestGuard.h"
#include "SIPSocketWatch.h"
#include "SIPStackSockets.h"

#include <QDebug>
#include <QUrl>

#include <belle-sip/auth-helper.h>
#include <linphone/core.h>
#include <linphone/factory.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

// The account of SIPLinphoneBackend: adding it, registering and unregistering, and following the
// network to the registrar.

namespace {
QString fromC(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

void registrationCb(LinphoneAccount *account, LinphoneRegistrationState state, const char *message)
{
    LinphoneAccountCbs *cbs = linphone_account_get_current_callbacks(account);
    if (auto *backend = cbs ? static_cast<SIPLinphoneBackend *>(linphone_account_cbs_get_user_data(cbs)) : nullptr)
        backend->onRegistrationState(account, state, message);
}

// How long the registration waits for the media certificate at most (its making takes 0.2-1.5 s).
constexpr int kMediaCertificateWaitMs = 15000;
// A registrar that keeps answering with no binding of ours is asked again, a while later each time.
int g_registerAgainFirstMs = 5000;
int g_registerAgainMostMs = 300000;
// What a user reads of such an answer ("Registration failed: …").
constexpr const char *kNotKept = "not kept by the server";

LinphoneTransportType transportType(const QString &name)
{
    if (name == QLatin1String("udp"))
        return LinphoneTransportUdp;
    if (name == QLatin1String("tcp"))
        return LinphoneTransportTcp;
    return LinphoneTransportTls;
}

} // namespace

bool SIPLinphoneBackend::addAccount(const SIPBackendAccount &account, QString *error)
{
    keepBusy();
    if (!m_core)
        return false;
    LinphoneFactory *factory = linphone_factory_get();
    const LinphoneTransportType transport = transportType(account.transport);

    // Every part goes through the address API, so nothing in the name or user can add URI syntax.
    LinphoneAddress *server = linphone_factory_create_address(
        factory, QByteArray("sip:" + QUrl::toPercentEncoding(account.host, ":[]")).constData());
    if (!server) {
        if (error)
            *error = QStringLiteral("invalid server address");
        return false;
    }
    linphone_address_set_port(server, account.port);
    linphone_address_set_transport(server, transport);
    // The SIP user name is the identity's user (From and To of REGISTER, Contact, every call's
    // From) and signs: a registrar of the usual configuration accepts only the user who signs.
    LinphoneAddress *identity = linphone_address_clone(server);
    linphone_address_set_username(identity, account.username.toUtf8().constData());
    linphone_address_set_display_name(identity, account.displayName.toUtf8().constData());

    // A registrar given by address: the transports move to the interface that reaches it before
    // the first REGISTER. (One given by name is resolved by liblinphone itself, at registration.)
    QString bare = account.host;
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
        bare = bare.mid(1, bare.size() - 2);
    QHostAddress registrar;
    if (registrar.setAddress(bare))
        listenTowards(registrar, account.port);

    LinphoneAccountParams *params = linphone_core_create_account_params(m_core);
    bool ok = linphone_account_params_set_identity_address(params, identity) == 0
              && linphone_account_params_set_server_address(params, server) == 0;
    bctbx_list_t *routes = bctbx_list_append(nullptr, server);
    ok = ok && linphone_account_params_set_routes_addresses(params, routes) == 0;
    bctbx_list_free(routes);
    linphone_account_params_set_expires(params, 300);
    // A call offered before the media certificate is made would have the stack make one itself, on
    // the window thread, as it reads the offer (0.2-1.5 s of a frozen window as the phone rings): the
    // phone makes itself reachable, by registering, once the certificate is there.
    m_registrationHeld = mediaCertificateBeingMade();
    linphone_account_params_enable_register(params, m_registrationHeld ? FALSE : TRUE);
    if (m_registrationHeld) {
        m_registrationHeldFor.start();
        qInfo().noquote().nospace() << "[SIPManager] Registration waits for the media certificate, being made";
    }

    if (ok) {
        LinphoneAuthInfo *auth = linphone_factory_create_auth_info(
            factory, account.username.toUtf8().constData(), nullptr,
            account.passcode.toUtf8().constData(), nullptr, nullptr, nullptr);
        linphone_core_add_auth_info(m_core, auth);
        linphone_auth_info_unref(auth);

        m_account = linphone_core_create_account(m_core, params);
        LinphoneAccountCbs *cbs = linphone_factory_create_account_cbs(factory);
        linphone_account_cbs_set_registration_state_changed(cbs, registrationCb);
        linphone_account_cbs_set_user_data(cbs, this);
        linphone_account_add_callbacks(m_account, cbs);
        linphone_account_cbs_unref(cbs);
        ok = linphone_core_add_account(m_core, m_account) == 0;
        if (ok)
            linphone_core_set_default_account(m_core, m_account);
    }
    linphone_account_params_unref(params);
    linphone_address_unref(identity);
    linphone_address_unref(server);
    if (!ok) {
        m_registrationHeld = false;
        if (error)
            *error = QStringLiteral("the account was refused by liblinphone");
    }
    if (ok) {
        m_digestPassword = account.passcode.toUtf8();
        m_callHost = account.host;
        m_callPort = QString::number(account.port);
        m_callTransport = account.transport;
        // The registrar is also the outbound proxy: every call reaches us through it.
        m_registrar->setHost(account.host);
        // Whatever address a call has, its challenges are the account's to answer.
        if (m_guard)
            m_guard->setAccount(account.username.toUtf8(), account.host.toUtf8());
    }
    return ok;
}

// liblinphone 5.1 keeps the account's credentials for the realm and algorithm of the first
// challenge it answers (its HA1 in that algorithm, the password dropped), and finds none for a
// later challenge of the realm in another: registered under SHA-256, a proxy's MD5 challenge to a
// call, a hold or a transfer was never answered (and the other way round), though RFC 8760 lets a
// server ask for either. A challenge of the account's realm gets the account's credentials in the
// algorithm it names, made from the password here; one of another realm finds none, as before.
void SIPLinphoneBackend::prepareCredentials(const char *realm, const char *user, const char *algorithm)
{
    if (!m_core || !realm || !user || m_digestPassword.isEmpty())
        return;
    const char *wanted = algorithm && *algorithm ? algorithm : "MD5";
    const size_t size = belle_sip_auth_define_size(wanted);
    if (size == 0)
        return;
    for (const bctbx_list_t *it = linphone_core_get_auth_info_list(m_core); it; it = it->next) {
        auto *info = static_cast<LinphoneAuthInfo *>(it->data);
        const char *username = linphone_auth_info_get_username(info);
        const char *held = linphone_auth_info_get_realm(info);
        if (!username || std::strcmp(username, user) != 0 || !held || std::strcmp(held, realm) != 0)
            continue;
        const char *kept = linphone_auth_info_get_algorithm(info);
        if (strcasecmp(kept && *kept ? kept : "MD5", wanted) == 0)
            return;
        const char *userid = linphone_auth_info_get_userid(info);
        QByteArray ha1(int(size), '\0');
        belle_sip_auth_helper_compute_ha1_for_algorithm(userid && *userid ? userid : username, realm, m_digestPassword.constData(), ha1.data(),
                                                        size, wanted);
        linphone_auth_info_set_ha1(info, ha1.constData());
        linphone_auth_info_set_algorithm(info, wanted);
        return;
    }
}

void SIPLinphoneBackend::setRegisterAgainDelaysMs(int firstMs, int mostMs)
{
    g_registerAgainFirstMs = qMax(1, firstMs);
    g_registerAgainMostMs = qMax(g_registerAgainFirstMs, mostMs);
}

void SIPLinphoneBackend::listenTowards(const QHostAddress &registrar, int port)
{
    // The engine speaks IPv4 only (IPv6 is off in the core).
    if (registrar.protocol() != QAbstractSocket::IPv4Protocol)
        return;
    // Connecting a datagram socket sends nothing: it only makes the kernel choose the route and
    // with it the local address.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(quint16(port > 0 ? port : 5060));
    remote.sin_addr.s_addr = htonl(registrar.toIPv4Address());
    sockaddr_in local {};
    socklen_t length = sizeof(local);
    const bool found = ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof(remote)) == 0
                       && ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0;
    ::close(fd);
    if (!found)
        return;
    const QByteArray address = QHostAddress(ntohl(local.sin_addr.s_addr)).toString().toLatin1();
    LinphoneConfig *config = linphone_core_get_config(m_core);
    if (address == linphone_config_get_string(config, "sip", "bind_address", ""))
        return;
    linphone_config_set_string(config, "sip", "bind_address", address.constData());
    // The transports are opened again, now on that address and on the same ports where fixed:
    // closed first, as the stack skips a change to the same ports.
    LinphoneTransports *transports = linphone_core_get_transports(m_core);
    const std::pair<SIPTransportKind, int> wanted[] = {{SIPTransportKind::Tls, linphone_transports_get_tls_port(transports)},
                                                       {SIPTransportKind::Udp, linphone_transports_get_udp_port(transports)}};
    LinphoneTransports *none = linphone_factory_create_transports(linphone_factory_get());
    linphone_transports_set_udp_port(none, 0);
    linphone_transports_set_tcp_port(none, 0);
    linphone_transports_set_tls_port(none, 0);
    linphone_transports_set_dtls_port(none, 0);
    linphone_core_set_transports(m_core, none);
    linphone_transports_unref(none);
    linphone_core_set_transports(m_core, transports);
    linphone_transports_unref(transports);
    qInfo().noquote().nospace() << "[SIPManager] Listening on " << QString::fromLatin1(address)
                                << ", the interface that reaches the registrar";
    // Another program may take a fixed port while it is closed: the stack then leaves that
    // transport shut without a word, and nothing reaches the engine by it. It is opened on an
    // ephemeral port instead, as at the start.
    for (const auto &[kind, port] : wanted) {
        const int bound = listeningPort(kind);
        if (port == 0 || (bound > 0 && m_watch->listensOn(kind == SIPTransportKind::Tls, bound)))
            continue;
        QString error;
        const int taken = listen(kind, 0, &error);
        qInfo().noquote().nospace() << "[SIPManager] Port " << port << " was taken while the engine moved to "
                                    << QString::fromLatin1(address) << ": "
                                    << (taken > 0 ? QStringLiteral("listening on port %1 instead").arg(taken) : error);
    }
}

QList<QHostAddress> SIPLinphoneBackend::registrarAddresses() const
{
    return m_registrar ? m_registrar->addresses() : QList<QHostAddress>();
}

void SIPLinphoneBackend::releaseHeldRegistration()
{
    if (!m_registrationHeld || !m_core || !m_account)
        return;
    const bool waitedLongEnough = m_registrationHeldFor.elapsed() >= kMediaCertificateWaitMs;
    if (mediaCertificateBeingMade() && !waitedLongEnough)
        return;
    m_registrationHeld = false;
    qInfo().noquote().nospace() << "[SIPManager] "
                                << (waitedLongEnough ? "The media certificate is still being made: registering without it"
                                                     : "Media certificate ready: registering");
    LinphoneAccountParams *params = linphone_account_params_clone(linphone_account_get_params(m_account));
    linphone_account_params_enable_register(params, TRUE);
    linphone_account_set_params(m_account, params);
    linphone_account_params_unref(params);
    keepBusy();
}

void SIPLinphoneBackend::unregisterAccount()
{
    keepBusy();
    m_registrationHeld = false;
    m_registerAgain.stop();
    if (!m_core || !m_account)
        return;
    LinphoneAccountParams *params = linphone_account_params_clone(linphone_account_get_params(m_account));
    linphone_account_params_enable_register(params, FALSE);
    linphone_account_set_params(m_account, params);
    linphone_account_params_unref(params);
}

void SIPLinphoneBackend::onRegistrationState(LinphoneAccount *account, int state, const char *message)
{
    keepBusy();
    SIPBackendListener *l = listener();
    if (!l)
        return;
    const LinphoneErrorInfo *info = linphone_account_get_error_info(account);
    const int code = info ? linphone_error_info_get_protocol_code(info) : 0;
    SIPRegistrationEvent event;
    switch (static_cast<LinphoneRegistrationState>(state)) {
    case LinphoneRegistrationOk:
        m_registrar->learn();
        // Passed on with what the registrar's answer says of our binding (settleRegistration).
        m_registeredReported = true;
        settleRegistration(false);
        return;
    case LinphoneRegistrationFailed:
        event = SIPRegistrationEvent::Failed;
        // The registrar's name may lead elsewhere now (a fail-over): its answers from there pass
        // from the next attempt on.
        m_registrar->learn();
        break;
    case LinphoneRegistrationCleared:
        event = SIPRegistrationEvent::Cleared;
        break;
    case LinphoneRegistrationNone:
        event = SIPRegistrationEvent::Idle;
        break;
    default:
        event = SIPRegistrationEvent::Progress;
        break;
    }
    l->registrationChanged(event, event == SIPRegistrationEvent::Ok ? 200 : code, fromC(message));
}

void SIPLinphoneBackend::onRegistrarKept(int seconds)
{
    m_keptForSeconds = seconds;
    settleRegistration(false);
}

void SIPLinphoneBackend::settleRegistration(bool final)
{
    if (!m_registeredReported) {
        // An answer the stack did not take for a registration (it sends the REGISTER again, with
        // the contact the registrar saw): the next one counts.
        if (final)
            m_keptForSeconds = -1;
        return;
    }
    if (m_keptForSeconds < 0 && !final)
        return;
    const bool kept = m_keptForSeconds != 0;
    m_registeredReported = false;
    m_keptForSeconds = -1;
    SIPBackendListener *l = listener();
    if (kept) {
        m_registerAgain.stop();
        m_registerAgainMs = g_registerAgainFirstMs;
        if (l)
            l->registrationChanged(SIPRegistrationEvent::Ok, 200, QString());
        return;
    }
    // The stack counts itself registered and would refresh only when its own expiry ran out.
    if (m_registerAgainMs <= 0)
        m_registerAgainMs = g_registerAgainFirstMs;
    qInfo().noquote().nospace() << "[SIPManager] The registrar's answer keeps no binding of ours: registering again in "
                                << QString::number(m_registerAgainMs / 1000.0, 'f', 1) << " s";
    m_registerAgain.start(m_registerAgainMs);
    m_registerAgainMs = qMin(m_registerAgainMs * 2, g_registerAgainMostMs);
    if (l)
        l->registrationChanged(SIPRegistrationEvent::Failed, 0, QString::fromLatin1(kNotKept));
}

void SIPLinphoneBackend::registerAgain()
{
    if (!m_core || !m_account)
        return;
    keepBusy();
    linphone_account_refresh_register(m_account);
}

bool SIPLinphoneBackend::handleNetworkChange(QString *error)
{
    keepBusy();
    if (!m_core) {
        if (error)
            *error = QStringLiteral("no core");
        return false;
    }
    // The route to the registrar may now leave through another interface, and its name may lead
    // elsewhere.
    QHostAddress registrar;
    if (registrar.setAddress(m_registrar->host()))
        listenTowards(registrar, 0);
    m_registrar->learn();
    // Dropping and restoring reachability is liblinphone's own IP-change handling: the SIP
    // channels are closed and reopened, the account registers again from the current address
    // and every running call is repaired with a re-INVITE carrying the new contact and media.
    {
        SIPStackSockets::Claim claim(m_stackSockets.get());
        linphone_core_set_network_reachable(m_core, FALSE);
        linphone_core_set_network_reachable(m_core, TRUE);
    }
    m_watch->watch();
    return true;
}
