#include "SIPStackProof.h"

#include "SIPInboundFilter.h"
#include "SIPRequestGuard.h"
#include "SIPSocketWatch.h"
#include "SIPStackCorrections.h"
#include "SIPStackPatches.h"
#include "SIPStackSockets.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <linphone/core.h>
#include <mediastreamer2/mediastream.h>
#include <mediastreamer2/msrtp.h>

#include <arpa/inet.h>
#include <cstring>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// How long a probe waits for the stack to do what it was made to do: on a stack whose calls reach
// every correction it takes an iteration or two (loopback delivers at once), so only one that
// misses a correction waits it out. Both bounds must pass, so a loaded machine's slow iterations
// are still counted.
constexpr qint64 kProbeMs = 1000;
constexpr int kProbeIterations = 200;

QByteArray randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw.toHex();
}

bool holds(const void *data, size_t size, const QByteArray &needle)
{
    return data && !needle.isEmpty() && memmem(data, size, needle.constData(), size_t(needle.size())) != nullptr;
}

int localPort(int socket)
{
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (::getsockname(socket, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return 0;
    if (local.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(&local)->sin_port);
    if (local.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&local)->sin6_port);
    return 0;
}

// The stack's header declares this one outside its C block, so it is looked up by its C name.
int socketOf(const belle_sip_source_t *source)
{
    using Get = belle_sip_socket_t (*)(const belle_sip_source_t *);
    static const auto get = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "belle_sip_source_get_socket"));
    return get ? int(get(source)) : -1;
}

// The value of a header of a SIP message as text (full or compact name), without leading blanks.
QByteArray headerValue(const QByteArray &message, const char *name, const char *compact)
{
    const qsizetype headersEnd = message.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = message.left(headersEnd < 0 ? message.size() : headersEnd).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray field = line.left(colon).trimmed();
        if (qstricmp(field.constData(), name) == 0 || qstricmp(field.constData(), compact) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

QByteArray tagOf(const QByteArray &addressHeader)
{
    const qsizetype at = addressHeader.indexOf(";tag=");
    if (at < 0)
        return {};
    QByteArray tag = addressHeader.mid(at + 5);
    const qsizetype end = tag.indexOf(';');
    return end < 0 ? tag.trimmed() : tag.left(end).trimmed();
}
} // namespace

SIPStackProof::SIPStackProof(Stack stack)
    : m_stack(std::move(stack))
{
}

SIPStackProof::~SIPStackProof()
{
    if (m_dialog)
        belle_sip_object_unref(m_dialog);
}

bool SIPStackProof::run(QString *notInForce)
{
    m_previous = std::exchange(t_watching, this);
    bool inForce = true;
    for (const SIPStackCorrections::Correction &correction : SIPStackCorrections::all()) {
        if ((this->*correction.inForce)())
            continue;
        if (notInForce)
            *notInForce = SIPStackCorrections::notInForce(correction);
        inForce = false;
        break;
    }
    t_watching = m_previous;
    return inForce;
}

bool SIPStackProof::iterateUntil(const std::function<bool()> &done)
{
    QElapsedTimer waited;
    waited.start();
    for (int iterations = 0; !done(); ++iterations) {
        if (iterations >= kProbeIterations && waited.elapsed() > kProbeMs)
            return false;
        m_stack.iterate();
        if (!done())
            ::poll(nullptr, 0, 1); // what the stack waits for is on its way
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// What each proof asks

bool SIPStackProof::loopFollowed()
{
    // The stack added sources of its own (its listening sockets, its timers) to its main loop while
    // its transports were opened and it was started: through ours, the loop is known.
    return m_stack.sockets && m_stack.sockets->followsLoop();
}

bool SIPStackProof::channelSourceRemoved()
{
    return tlsChannel().sourceAdded && m_tls.sourceRemoved;
}

bool SIPStackProof::pollScreened()
{
    return m_stack.watch && m_stack.watch->pollScreened();
}

bool SIPStackProof::listenerCreated()
{
    // liblinphone made its request listener through ours while the core was made.
    return m_stack.guard && m_stack.guard->listenerWrapped();
}

bool SIPStackProof::listenerAdded()
{
    // ... and added it to its provider through ours: the proof's requests reach the guard.
    return m_stack.guard && m_stack.guard->isInstalled() && exchange().guardReached;
}

bool SIPStackProof::messageParsedByReader()
{
    return exchange().parsedByReader;
}

bool SIPStackProof::answerNoted()
{
    return exchange().answerNoted;
}

bool SIPStackProof::dialogAsked()
{
    return exchange().dialogAsked;
}

bool SIPStackProof::connectionAccepted()
{
    return tlsChannel().accepted;
}

bool SIPStackProof::streamRead()
{
    return tlsChannel().read;
}

bool SIPStackProof::streamFreed()
{
    return tlsChannel().freed;
}

bool SIPStackProof::stunSwitchedOff()
{
    if (!m_mediaRan)
        setUpAudioStream();
    return m_stunSwitched;
}

// ---------------------------------------------------------------------------------------------
// What reached the corrections

void SIPStackProof::sawPoll(const pollfd *fds, nfds_t count)
{
    if (!m_collectingPolls)
        return;
    for (nfds_t i = 0; i < count; ++i)
        if (!m_polled.contains(fds[i].fd))
            m_polled.append(fds[i].fd);
}

void SIPStackProof::sawParse(const char *buffer, size_t length, const void *caller)
{
    if (holds(buffer, length, m_callId) && SIPStackPatches::calledByChannelReader(caller))
        m_exchange.parsedByReader = true;
}

void SIPStackProof::sawSend(int socket, const void *message, size_t length)
{
    if (holds(message, length, m_callId) && m_stack.filter && m_stack.filter->datagramSockets().contains(socket))
        m_exchange.answerNoted = true;
}

void SIPStackProof::sawDialogQuestion(belle_sip_request_t *request)
{
    if (isOurs(request))
        m_exchange.dialogAsked = true;
}

void SIPStackProof::sawAccept(int listeningSocket)
{
    if (m_tlsUnderWay && m_tlsListener >= 0 && listeningSocket == m_tlsListener)
        m_tls.accepted = true;
}

void SIPStackProof::sawSourceAdded(belle_sip_source_t *source)
{
    // The proof's connection is the only TLS channel the stack opens while it is under way.
    if (m_tlsUnderWay && !m_channel && source && BELLE_SIP_OBJECT_IS_INSTANCE_OF(source, belle_sip_tls_channel_t)) {
        m_channel = source;
        belle_sip_object_ref(m_channel); // read below, whatever the stack does with it meanwhile
        m_tls.sourceAdded = true;
    }
}

void SIPStackProof::sawSourceRemoved(belle_sip_source_t *source)
{
    if (m_tlsUnderWay && m_channel && source == m_channel)
        m_tls.sourceRemoved = true;
}

void SIPStackProof::sawStreamRead(const void *context)
{
    if (m_reading) {
        m_readContext = context;
        m_tls.read = true;
    }
}

void SIPStackProof::sawStreamFreed(const void *context)
{
    if (m_tlsUnderWay && m_channel && (!m_readContext || context == m_readContext))
        m_tls.freed = true;
}

void SIPStackProof::sawFilterCall(const _MSFilter *filter, unsigned int id)
{
    if (m_mediaFilter && filter == m_mediaFilter && id == MS_RTP_SEND_ENABLE_STUN)
        m_stunSwitched = true;
}

// ---------------------------------------------------------------------------------------------
// The SIP exchange

const SIPStackProof::Exchange &SIPStackProof::exchange()
{
    if (!m_exchange.ran)
        exchangeWithStack();
    return m_exchange;
}

bool SIPStackProof::isOurs(belle_sip_request_t *request) const
{
    auto *callId = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_call_id_t);
    const char *id = callId ? belle_sip_header_call_id_get_call_id(callId) : nullptr;
    return id && !m_callId.isEmpty() && m_callId == id;
}

QByteArray SIPStackProof::subscribe(int sequence, const QByteArray &toTag, int expires) const
{
    const QByteArray number = QByteArray::number(sequence);
    return "SUBSCRIBE sip:proof@" + m_stackAddress + " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP " + m_probeAddress + ";branch=z9hG4bK" + randomToken(8) + ";rport\r\n"
           "Max-Forwards: 70\r\n"
           "From: <sip:proof@" + m_probeAddress + ">;tag=" + m_fromTag + "\r\n"
           "To: <sip:proof@" + m_stackAddress + ">" + (toTag.isEmpty() ? QByteArray() : ";tag=" + toTag) + "\r\n"
           "Call-ID: " + m_callId + "\r\n"
           "CSeq: " + number + " SUBSCRIBE\r\n"
           "Contact: <sip:proof@" + m_probeAddress + ">\r\n"
           "Event: stack-proof\r\n"
           "Expires: " + QByteArray::number(expires) + "\r\n"
           "Content-Length: 0\r\n\r\n";
}

void SIPStackProof::exchangeWithStack()
{
    m_exchange.ran = true;
    const QList<int> sockets = m_stack.filter ? m_stack.filter->datagramSockets() : QList<int>();
    sockaddr_in stack{};
    socklen_t length = sizeof(stack);
    if (sockets.isEmpty() || ::getsockname(sockets.first(), reinterpret_cast<sockaddr *>(&stack), &length) != 0
        || stack.sin_family != AF_INET) {
        qInfo().noquote() << "[SIPManager] The stack has no datagram socket to prove its corrections on";
        return;
    }
    if (stack.sin_addr.s_addr == htonl(INADDR_ANY))
        stack.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(own);
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr *>(&own), sizeof(own)) != 0
        || ::getsockname(probe, reinterpret_cast<sockaddr *>(&own), &length) != 0) {
        if (probe >= 0)
            ::close(probe);
        qInfo().noquote() << "[SIPManager] No socket for the start's check of the stack's corrections";
        return;
    }
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &stack.sin_addr, host, sizeof(host));
    m_stackAddress = QByteArray(host) + ':' + QByteArray::number(ntohs(stack.sin_port));
    m_probeAddress = "127.0.0.1:" + QByteArray::number(ntohs(own.sin_port));
    m_callId = "stack-proof-" + randomToken(16);
    m_fromTag = randomToken(8);

    // The answer to the request numbered `sequence`, once it came.
    QByteArray answers[3];
    const auto answered = [&](int sequence) {
        char buffer[4096];
        ssize_t got;
        while ((got = ::recv(probe, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
            const QByteArray message(buffer, qsizetype(got));
            const int number = headerValue(message, "CSeq", "CSeq").split(' ').value(0).toInt();
            if (message.startsWith("SIP/2.0 ") && number >= 1 && number <= 2 && !message.startsWith("SIP/2.0 1"))
                answers[number] = message;
        }
        return !answers[sequence].isEmpty();
    };
    const auto send = [&](const QByteArray &request) {
        return ::sendto(probe, request.constData(), size_t(request.size()), 0, reinterpret_cast<sockaddr *>(&stack),
                        sizeof(stack)) == request.size();
    };
    // The SUBSCRIBE opens a dialog (the proof's own answer makes it); the unSUBSCRIBE in it is
    // asked of the dialog, and ends it.
    bool done = send(subscribe(1, {}, 60)) && iterateUntil([&] { return answered(1); });
    const QByteArray toTag = tagOf(headerValue(answers[1], "To", "t"));
    done = done && !toTag.isEmpty() && send(subscribe(2, toTag, 0)) && iterateUntil([&] { return answered(2); });
    if (m_dialog && !m_dialogEnded && belle_sip_dialog_get_state(m_dialog) != BELLE_SIP_DIALOG_TERMINATED)
        belle_sip_dialog_delete(m_dialog);
    // Its end is told to the listener on a later iteration; it is none of the stack's calls.
    if (m_dialog)
        iterateUntil([&] { return m_dialogEnded; });
    ::close(probe);
    m_callId.clear();
    if (!done)
        qInfo().noquote() << "[SIPManager] The stack did not answer the start's check of its corrections";
}

bool SIPStackProof::takeRequest(belle_sip_provider_t *provider, const belle_sip_request_event_t *event)
{
    SIPStackProof *proof = t_watching;
    if (!proof || !provider)
        return false;
    if (!proof->isOurs(belle_sip_request_event_get_request(event)))
        return false;
    proof->m_exchange.guardReached = true;
    proof->answer(provider, event);
    return true;
}

void SIPStackProof::answer(belle_sip_provider_t *provider, const belle_sip_request_event_t *event)
{
    belle_sip_request_t *request = belle_sip_request_event_get_request(event);
    if (std::strcmp(belle_sip_request_get_method(request), "SUBSCRIBE") != 0)
        return;
    belle_sip_server_transaction_t *transaction = belle_sip_provider_create_server_transaction(provider, request);
    if (!transaction)
        return;
    if (!m_dialog && !belle_sip_request_event_get_dialog(event)) {
        m_dialog = belle_sip_provider_create_dialog(provider, BELLE_SIP_TRANSACTION(transaction));
        if (m_dialog)
            belle_sip_object_ref(m_dialog);
    }
    belle_sip_server_transaction_send_response(transaction, belle_sip_response_create_from_request(request, 200));
}

bool SIPStackProof::takeDialogEnd(belle_sip_dialog_t *dialog)
{
    SIPStackProof *proof = t_watching;
    if (!proof || !proof->m_dialog || dialog != proof->m_dialog)
        return false;
    proof->m_dialogEnded = true;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The TLS connection

const SIPStackProof::TlsChannel &SIPStackProof::tlsChannel()
{
    if (!m_tls.ran)
        connectToOwnTls();
    return m_tls;
}

void SIPStackProof::connectToOwnTls()
{
    m_tls.ran = true;
    belle_sip_provider_t *provider = m_stack.guard ? m_stack.guard->provider() : nullptr;
    belle_sip_listening_point_t *point = provider ? belle_sip_provider_get_listening_point(provider, "TLS") : nullptr;
    if (!point) {
        qInfo().noquote() << "[SIPManager] The stack has no TLS listening point to prove its corrections on";
        return;
    }
    m_tlsPort = belle_sip_listening_point_get_port(point);
    const char *ip = belle_sip_listening_point_get_ip_address(point);
    const bool anyAddress = !ip || !*ip || std::strcmp(ip, "0.0.0.0") == 0 || std::strcmp(ip, "::") == 0;
    // The listening socket the stack really watches: the one of its own look at its sockets on
    // that port (a listening point whose bind failed still tells the port it was given).
    m_polled.clear();
    m_collectingPolls = true;
    {
        SIPInboundFilter::Scope scope(m_stack.filter);
        linphone_core_iterate(m_stack.core);
    }
    m_collectingPolls = false;
    for (int socket : std::as_const(m_polled)) {
        int listening = 0;
        socklen_t length = sizeof(listening);
        if (localPort(socket) == m_tlsPort && ::getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0
            && listening)
            m_tlsListener = socket;
    }
    if (m_tlsListener < 0) {
        // Nothing can connect to it: there is no connection for the stack to accept.
        qInfo().noquote() << "[SIPManager] The stack's TLS listening point holds no socket: it takes no connection";
        m_tls.accepted = true;
    }
    // The stack's own TLS channel code connects to its own listening point, which takes the
    // connection and closes it at once (it serves none). The channel belongs to no provider, so
    // no part of the stack hears of it, and it trusts no roots: it never gets as far as a
    // certificate, and reading the trusted roots costs more than all the rest.
    using NewChannel = void *(*)(belle_sip_stack_t *, belle_tls_crypto_config_t *, const char *bindIp, int localPort,
                                 const char *peerName, const char *destination, int port, int noSrv);
    using Prepare = void (*)(void *channel);
    using Receive = int (*)(void *channel, void *buffer, size_t length);
    using Close = void (*)(void *channel);
    static const auto newChannel = reinterpret_cast<NewChannel>(dlsym(RTLD_DEFAULT, "belle_sip_channel_new_tls"));
    static const auto prepare = reinterpret_cast<Prepare>(dlsym(RTLD_DEFAULT, "belle_sip_channel_prepare"));
    static const auto receive = reinterpret_cast<Receive>(dlsym(RTLD_DEFAULT, "belle_sip_channel_recv"));
    static const auto forceClose = reinterpret_cast<Close>(dlsym(RTLD_DEFAULT, "belle_sip_channel_force_close"));
    if (!newChannel || !prepare || !receive || !forceClose) {
        qInfo().noquote() << "[SIPManager] The stack's TLS channel cannot be made for the start's check of its corrections";
        return;
    }
    belle_tls_crypto_config_t *trust = belle_tls_crypto_config_new();
    belle_tls_crypto_config_set_root_ca(trust, nullptr);
    belle_sip_object_ref(trust);
    const char *host = anyAddress ? "127.0.0.1" : ip;
    void *channel = newChannel(belle_sip_provider_get_sip_stack(provider), trust, anyAddress ? "0.0.0.0" : ip, 0, host,
                               host, m_tlsPort, 1);
    if (channel) {
        belle_sip_object_ref(channel);
        m_tlsUnderWay = true;
        prepare(channel); // resolves the address and connects
        iterateUntil([&] { return m_channel != nullptr; });
    }
    if (m_channel) {
        // Once connected, the channel's stream is read once as the stack reads it when data
        // arrives: nothing is there yet (its TLS handshake has not even begun).
        // (The kernel connects it on loopback whether or not the stack is iterated meanwhile.)
        pollfd connected{socketOf(m_channel), POLLOUT, 0};
        ::poll(&connected, 1, int(kProbeMs));
        char nothing[16];
        m_reading = true;
        receive(m_channel, nothing, sizeof(nothing));
        m_reading = false;
        if (m_tlsListener >= 0)
            iterateUntil([&] { return m_tls.accepted; });
    }
    // Closed (its TLS context freed, its socket let go) before the stack finds its peer gone.
    if (channel) {
        forceClose(channel);
        iterateUntil([&] { return m_tls.freed && m_tls.sourceRemoved; });
        belle_sip_object_unref(channel);
        // Nothing may go on watching its socket, closed now.
        if (m_stack.watch)
            m_stack.watch->watch();
    }
    belle_sip_object_unref(trust);
    m_tlsUnderWay = false;
    if (m_channel)
        belle_sip_object_unref(m_channel);
    m_channel = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The audio stream

void SIPStackProof::setUpAudioStream()
{
    m_mediaRan = true;
    MSFactory *factory = m_stack.core ? linphone_core_get_ms_factory(m_stack.core) : nullptr;
    AudioStream *stream = factory ? audio_stream_new2(factory, "127.0.0.1", -1, -1) : nullptr;
    if (!stream) {
        qInfo().noquote() << "[SIPManager] No audio stream for the start's check of the stack's corrections";
        return;
    }
    // With no ICE, a stream's RTP sender is told to send STUN checks to open the way.
    m_mediaFilter = stream->ms.rtpsend;
    media_stream_set_ice_check_list(&stream->ms, nullptr);
    m_mediaFilter = nullptr;
    audio_stream_stop(stream);
}
