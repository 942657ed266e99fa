#include "SIPStackProof.h"

#include "SIPInboundFilter.h"
#include "SIPProofPeer.h"
#include "SIPRequestGuard.h"
#include "SIPRequestSource.h"
#include "SIPStackChannels.h"
#include "SIPSocketWatch.h"
#include "SIPStackCorrections.h"
#include "SIPStackCorrections.h"
#include "SIPStackSlots.h"
#include "SIPStackSockets.h"

#include <QDebug>
#include <QElapsedTimer>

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

// The format of the offer that nothing names: a dynamic number without its rtpmap line.
constexpr int kNamelessFormat = 96;

// A function of each library whose calls into the stack are told apart.
constexpr const char *kLinphone = "linphone_core_iterate";
constexpr const char *kBelleSip = "belle_sip_stack_new";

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

// Whether a call that returns to `caller` comes from the library that holds `function`.
bool calledFromLibraryOf(const void *caller, const char *function)
{
    const void *known = dlsym(RTLD_DEFAULT, function);
    Dl_info callerInfo{};
    Dl_info libraryInfo{};
    return known && dladdr(caller, &callerInfo) != 0 && dladdr(known, &libraryInfo) != 0
           && callerInfo.dli_fbase == libraryInfo.dli_fbase;
}

QByteArray callIdOf(belle_sip_request_t *request)
{
    auto *callId = belle_sip_message_get_header_by_type(BELLE_SIP_MESSAGE(request), belle_sip_header_call_id_t);
    const char *id = callId ? belle_sip_header_call_id_get_call_id(callId) : nullptr;
    return id ? QByteArray(id) : QByteArray();
}

// The stack's header declares this one outside its C block, so it is looked up by its C name.
int socketOf(const belle_sip_source_t *source)
{
    using Get = belle_sip_socket_t (*)(const belle_sip_source_t *);
    static const auto get = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "belle_sip_source_get_socket"));
    return get ? int(get(source)) : -1;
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

bool SIPStackProof::iterateUntil(const std::function<bool()> &done, const SIPProofPeer *peer)
{
    QElapsedTimer waited;
    waited.start();
    for (int iterations = 0; !done(); ++iterations) {
        if (iterations >= kProbeIterations && waited.elapsed() > kProbeMs)
            return false;
        m_stack.iterate();
        if (!done())
            waitForStack(peer);
    }
    return true;
}

void SIPStackProof::waitForStack(const SIPProofPeer *peer) const
{
    // What the stack waits for is on its way. Over loopback a datagram is queued when it is sent:
    // one that waits for the stack or for the peer ends the wait at once.
    QList<pollfd> sockets;
    if (peer && peer->isOpen()) {
        sockets.append({peer->socket(), POLLIN, 0});
        for (int socket : m_stack.filter ? m_stack.filter->datagramSockets() : QList<int>())
            sockets.append({socket, POLLIN, 0});
    }
    // Not poll(): the stack's corrections stand in front of that one.
    const timespec wait{0, 1'000'000};
    ::ppoll(sockets.data(), nfds_t(sockets.size()), &wait, nullptr);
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

bool SIPStackProof::datagramReceived()
{
    return exchange().received;
}

bool SIPStackProof::sourceKnown()
{
    return exchange().sourceKnown;
}

bool SIPStackProof::replacesReadAsWritten()
{
    return exchange().replacesRead;
}

bool SIPStackProof::answerNoted()
{
    return exchange().answerNoted;
}

// belle-sip calls its channel's queue through one call slot, from every transaction and dialog
// that sends: the exchange's answers going through it prove the others do.
bool SIPStackProof::messageQueued()
{
    return exchange().queued;
}

bool SIPStackProof::dialogAsked()
{
    return exchange().dialogAsked;
}

// The unSUBSCRIBE has an RFC 2543 branch: the stack matched it through the correction.
bool SIPStackProof::oldStackMatched()
{
    return exchange().oldStackMatched;
}

bool SIPStackProof::dialogMadeByStack()
{
    return exchange().dialogMade;
}

// liblinphone makes a call's BYE and REFER (belle-sip the REFER signed after a challenge), and no
// exchange at start makes them: their call slots are read instead.
bool SIPStackProof::hangUpMarked()
{
    const void *ours = reinterpret_cast<const void *>(&belle_sip_dialog_create_request);
    return SIPStackSlots::reachOurs("belle_sip_dialog_create_request", ours, kLinphone)
           && SIPStackSlots::reachOurs("belle_sip_dialog_create_request", ours, kBelleSip);
}

bool SIPStackProof::challengesHandedOver()
{
    const Challenges &handed = challenges();
    return handed.byLinphone && handed.byBelleSip;
}

bool SIPStackProof::namelessFormatRead()
{
    return offer().read;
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

// The channel the stack made for the proof's socket: its inactivity timer is the engine's, with the
// timeout the engine gave the stack, and the stack's keep-alive to it was not sent.
bool SIPStackProof::channelsLinger()
{
    return exchange().channelLingers;
}

// Whether the stack's listening point sends a keep-alive to the proof's channel at all depends on
// the state of its output (one under way is not interrupted): its call slots are read, and a
// keep-alive the proof's socket got fails it.
bool SIPStackProof::keepAlivesToRegistrarOnly()
{
    const void *ours = reinterpret_cast<const void *>(&belle_sip_channel_send);
    return SIPStackSlots::reachOurs("belle_sip_channel_send", ours, kBelleSip) && !exchange().keepAliveReached;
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
    if (holds(buffer, length, m_callId) && SIPStackCorrections::calledByChannelReader(caller))
        m_exchange.parsedByReader = true;
    if (length > 4 && std::memcmp(buffer, "ACK ", 4) == 0 && holds(buffer, length, m_offerCallId))
        m_offer.acked = true;
}

void SIPStackProof::sawReceive(int socket, const void *datagram, ssize_t length)
{
    if (length > 0 && holds(datagram, size_t(length), m_callId) && m_stack.filter && m_stack.filter->datagramSockets().contains(socket))
        m_exchange.received = true;
}

void SIPStackProof::sawReplacesParse(const char *text, const void *caller)
{
    if (text && holds(text, std::strlen(text), m_callId) && calledFromLibraryOf(caller, kBelleSip))
        m_exchange.replacesRead = true;
}

void SIPStackProof::sawSend(int socket, const void *message, size_t length)
{
    if (holds(message, length, m_callId) && m_stack.filter && m_stack.filter->datagramSockets().contains(socket))
        m_exchange.answerNoted = true;
}

void SIPStackProof::sawQueued(belle_sip_message_t *message)
{
    if (message && !m_callId.isEmpty() && !belle_sip_message_is_request(message)) {
        auto *callId = belle_sip_message_get_header_by_type(message, belle_sip_header_call_id_t);
        const char *id = callId ? belle_sip_header_call_id_get_call_id(callId) : nullptr;
        if (id && m_callId == id)
            m_exchange.queued = true;
    }
}

void SIPStackProof::sawDialogQuestion(belle_sip_request_t *request)
{
    if (isOurs(request))
        m_exchange.dialogAsked = true;
}

void SIPStackProof::sawTransactionMatched(belle_sip_request_t *request, const void *caller)
{
    QByteArray branch;
    if (request && isOurs(request) && calledFromLibraryOf(caller, kBelleSip) && SIPStackCorrections::rfc2543Branch(request, &branch))
        m_exchange.oldStackMatched = true;
}

void SIPStackProof::sawDialogMade(belle_sip_transaction_t *transaction)
{
    if (transaction && isOurs(belle_sip_transaction_get_request(transaction)))
        m_exchange.dialogMade = true;
}

void SIPStackProof::sawFormatName(const belle_sdp_mime_parameter_t *parameter, const void *caller)
{
    using Get = const char *(*)(const belle_sdp_mime_parameter_t *);
    static const Get own = SIPStackCorrections::libraryFunction<Get>("belle_sdp_mime_parameter_get_type");
    if (m_offerUnderWay && parameter && own && belle_sdp_mime_parameter_get_media_format(parameter) == kNamelessFormat
        && !own(parameter) && calledFromLibraryOf(caller, kLinphone))
        m_offer.read = true;
}

bool SIPStackProof::takeChallenge(belle_sip_request_t *request, belle_sip_response_t *response, const void *caller)
{
    if (m_challengedUser.isEmpty() || !request || !response || belle_sip_response_get_status_code(response) != 401)
        return false;
    const belle_sip_uri_t *target = belle_sip_request_get_uri(request);
    const char *user = target ? belle_sip_uri_get_user(target) : nullptr;
    if (!user || m_challengedUser != user)
        return false;
    if (calledFromLibraryOf(caller, kLinphone))
        m_challenges.byLinphone = true;
    else if (calledFromLibraryOf(caller, kBelleSip))
        m_challenges.byBelleSip = true;
    return true;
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

void SIPStackProof::sawTimeoutCreated(const void *data, const char *name)
{
    if (!m_callId.isEmpty() && data && name && std::strcmp(name, "Channel inactivity timer") == 0 && !m_timedChannels.contains(data))
        m_timedChannels.append(data);
}

void SIPStackProof::sawChannelSend(belle_sip_channel *channel, bool withheld)
{
    if (m_keepAliveUnderWay && !withheld && m_peerPort && SIPStackChannels::peerPort(channel) == m_peerPort)
        m_exchange.keepAliveReached = true;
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
    return !m_callId.isEmpty() && callIdOf(request) == m_callId;
}

bool SIPStackProof::isOffer(belle_sip_request_t *request) const
{
    return !m_offerCallId.isEmpty() && callIdOf(request) == m_offerCallId;
}

QByteArray SIPStackProof::subscribe(const SIPProofPeer &peer, int sequence, const QByteArray &toTag, int expires) const
{
    const QByteArray number = QByteArray::number(sequence);
    return "SUBSCRIBE sip:proof@" + peer.stackAddress() + " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP " + peer.ownAddress() + ";branch=" + (toTag.isEmpty() ? "z9hG4bK" : "proof") + SIPProofPeer::randomToken(8) + ";rport\r\n"
           "Max-Forwards: 70\r\n"
           "From: <sip:proof@" + peer.ownAddress() + ">;tag=" + m_fromTag + "\r\n"
           "To: <sip:proof@" + peer.stackAddress() + ">" + (toTag.isEmpty() ? QByteArray() : ";tag=" + toTag) + "\r\n"
           "Call-ID: " + m_callId + "\r\n"
           "CSeq: " + number + " SUBSCRIBE\r\n"
           "Contact: <sip:proof@" + peer.ownAddress() + ">\r\n"
           "Event: stack-proof\r\n"
           "Replaces: " + m_callId + ";to-tag=" + (toTag.isEmpty() ? QByteArray("proof") : toTag) + ";from-tag=" + m_fromTag + "\r\n"
           "Expires: " + QByteArray::number(expires) + "\r\n"
           "Content-Length: 0\r\n\r\n";
}

void SIPStackProof::exchangeWithStack()
{
    m_exchange.ran = true;
    const SIPProofPeer peer(m_stack.filter ? m_stack.filter->datagramSockets() : QList<int>());
    if (!peer.isOpen()) {
        qInfo().noquote() << peer.error();
        return;
    }
    m_callId = "stack-proof-" + SIPProofPeer::randomToken(16);
    m_fromTag = SIPProofPeer::randomToken(8);
    m_peerAt = peer.ownAddress();
    m_peerPort = quint16(peer.ownAddress().mid(peer.ownAddress().lastIndexOf(':') + 1).toUInt());

    // The answer to the request numbered `sequence`, once it came.
    QByteArray answers[3];
    const auto answered = [&](int sequence) {
        for (const SIPProofPeer::Datagram &datagram : peer.received()) {
            const int number = SIPProofPeer::sequenceOf(datagram.bytes);
            if (datagram.bytes.startsWith("SIP/2.0 ") && number >= 1 && number <= 2 && !datagram.bytes.startsWith("SIP/2.0 1"))
                answers[number] = datagram.bytes;
        }
        return !answers[sequence].isEmpty();
    };
    // The SUBSCRIBE opens a dialog (the proof's own answer makes it); the unSUBSCRIBE in it is
    // asked of the dialog, and ends it.
    bool done = peer.send(subscribe(peer, 1, {}, 60)) && iterateUntil([&] { return answered(1); }, &peer);
    const QByteArray toTag = SIPProofPeer::tagOf(SIPProofPeer::header(answers[1], "To", "t"));
    done = done && !toTag.isEmpty() && peer.send(subscribe(peer, 2, toTag, 0)) && iterateUntil([&] { return answered(2); }, &peer);
    if (m_dialog && !m_dialogEnded && belle_sip_dialog_get_state(m_dialog) != BELLE_SIP_DIALOG_TERMINATED)
        belle_sip_dialog_delete(m_dialog);
    // Its end is told to the listener on a later iteration; it is none of the stack's calls.
    if (m_dialog)
        iterateUntil([&] { return m_dialogEnded; }, &peer);
    lingerAndKeepAlive(peer);
    m_callId.clear();
    if (!done)
        qInfo().noquote() << "[SIPManager] The stack did not answer the start's check of its corrections";
}

void SIPStackProof::lingerAndKeepAlive(const SIPProofPeer &peer)
{
    belle_sip_provider_t *provider = m_stack.guard ? m_stack.guard->provider() : nullptr;
    if (!provider)
        return;
    // A channel whose timer is still known is alive: only then is it read.
    const qint64 lingerMs = qint64(SIPStackChannels::lingerSeconds(belle_sip_provider_get_sip_stack(provider))) * 1000;
    for (const void *data : std::as_const(m_timedChannels)) {
        auto *channel = static_cast<belle_sip_channel *>(const_cast<void *>(data));
        if (SIPStackChannels::lingerOf(channel) == lingerMs && SIPStackChannels::peerPort(channel) == m_peerPort)
            m_exchange.channelLingers = true;
    }
    m_timedChannels.clear();
    belle_sip_listening_point_t *udp = belle_sip_provider_get_listening_point(provider, "UDP");
    if (!udp)
        return;
    m_keepAliveUnderWay = true;
    belle_sip_listening_point_send_keep_alive(udp);
    m_keepAliveUnderWay = false;
    // Loopback queues a datagram as it is sent.
    for (const SIPProofPeer::Datagram &datagram : peer.received())
        if (datagram.bytes == "\r\n\r\n")
            m_exchange.keepAliveReached = true;
}

SIPStackProof::Request SIPStackProof::takeRequest(belle_sip_provider_t *provider, const belle_sip_request_event_t *event)
{
    SIPStackProof *proof = t_watching;
    if (!proof || !provider)
        return Request::NotOurs;
    belle_sip_request_t *request = belle_sip_request_event_get_request(event);
    // liblinphone reads the offer as it reads a call's (the guard would refuse it: the proof's
    // socket is no registrar's).
    if (proof->isOffer(request))
        return Request::ForTheStack;
    if (!proof->isOurs(request))
        return Request::NotOurs;
    proof->m_exchange.guardReached = true;
    QHostAddress source;
    quint16 port = 0;
    if (SIPRequestSource::current(&source, &port))
        proof->m_exchange.sourceKnown = proof->m_exchange.sourceKnown
                                        || QStringLiteral("%1:%2").arg(source.toString()).arg(port).toLatin1() == proof->m_peerAt;
    proof->answer(provider, event);
    return Request::Answered;
}

bool SIPStackProof::takeResponse(const belle_sip_response_event_t *event)
{
    SIPStackProof *proof = t_watching;
    return proof && proof->m_ownTransaction && belle_sip_response_event_get_client_transaction(event) == proof->m_ownTransaction;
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
// The stack's own requests, challenged

const SIPStackProof::Challenges &SIPStackProof::challenges()
{
    if (!m_challenges.ran)
        challengeStack();
    return m_challenges;
}

void SIPStackProof::challengeStack()
{
    m_challenges.ran = true;
    belle_sip_provider_t *provider = m_stack.guard ? m_stack.guard->provider() : nullptr;
    const SIPProofPeer peer(m_stack.filter ? m_stack.filter->datagramSockets() : QList<int>());
    if (!peer.isOpen() || !provider || !m_stack.core) {
        qInfo().noquote() << (peer.isOpen() ? QStringLiteral("[SIPManager] The stack has no provider to prove its corrections on")
                                            : peer.error());
        return;
    }
    m_challengedUser = "stack-proof-" + SIPProofPeer::randomToken(8);
    const QByteArray target = "sip:" + m_challengedUser + '@' + peer.ownAddress();
    const QByteArray challenge = "WWW-Authenticate: Digest realm=\"stack-proof\", nonce=\"" + SIPProofPeer::randomToken(8)
                                 + "\", algorithm=MD5\r\n";

    // liblinphone's: a NOTIFY of no subscription (liblinphone's event packages send them).
    LinphoneAddress *resource = linphone_factory_create_address(linphone_factory_get(), target.constData());
    LinphoneEvent *notify = resource ? linphone_core_create_notify(m_stack.core, resource, "stack-proof") : nullptr;
    if (resource)
        linphone_address_unref(resource);
    if (notify && linphone_event_notify(notify, nullptr) != 0) {
        linphone_event_unref(notify);
        notify = nullptr;
    }
    // belle-sip's: an OPTIONS of a client transaction of the proof's own.
    belle_sip_uri_t *uri = belle_sip_uri_parse(target.constData());
    if (uri) {
        belle_sip_request_t *request = belle_sip_request_create(
            uri, "OPTIONS", belle_sip_provider_create_call_id(provider), belle_sip_header_cseq_create(1, "OPTIONS"),
            belle_sip_header_from_create2("sip:stack-proof@127.0.0.1", SIPProofPeer::randomToken(8).constData()),
            belle_sip_header_to_create2(target.constData(), nullptr), belle_sip_header_via_new(), 70);
        m_ownTransaction = belle_sip_provider_create_client_transaction(provider, request);
        belle_sip_object_ref(m_ownTransaction);
        if (belle_sip_client_transaction_send_request(m_ownTransaction) != 0) {
            belle_sip_object_unref(m_ownTransaction);
            m_ownTransaction = nullptr;
        }
    }

    // Each request is challenged once; liblinphone's, signed again, is taken.
    int firstNotify = 0;
    bool signedAgain = false;
    const bool done = notify && m_ownTransaction && iterateUntil([&] {
        for (const SIPProofPeer::Datagram &datagram : peer.received()) {
            if (datagram.bytes.startsWith("SIP/2.0 "))
                continue;
            const int sequence = SIPProofPeer::sequenceOf(datagram.bytes);
            const bool isNotify = datagram.bytes.startsWith("NOTIFY ");
            if (isNotify && !firstNotify)
                firstNotify = sequence;
            if (isNotify && sequence > firstNotify)
                peer.answer(datagram, 200, "OK");
            else
                peer.answer(datagram, 401, "Unauthorized", challenge);
        }
        // Challenged, belle-sip signs the request again as its refresher signs a REGISTER.
        if (!signedAgain && belle_sip_transaction_get_state(BELLE_SIP_TRANSACTION(m_ownTransaction)) == BELLE_SIP_TRANSACTION_COMPLETED) {
            signedAgain = true;
            belle_sip_list_t *wanted = nullptr;
            if (belle_sip_request_t *again = belle_sip_client_transaction_create_authenticated_request(m_ownTransaction, &wanted, nullptr))
                belle_sip_object_unref(again);
            belle_sip_list_free_with_data(wanted, reinterpret_cast<void (*)(void *)>(belle_sip_auth_event_destroy));
        }
        return m_challenges.byLinphone && m_challenges.byBelleSip
               && linphone_event_get_subscription_state(notify) == LinphoneSubscriptionTerminated;
    }, &peer);
    m_challengedUser.clear();
    if (m_ownTransaction) {
        // Over at once: it waits for nothing more, and no answer of it may come later.
        belle_sip_transaction_terminate(BELLE_SIP_TRANSACTION(m_ownTransaction));
        belle_sip_object_unref(m_ownTransaction);
        m_ownTransaction = nullptr;
    }
    if (notify)
        linphone_event_unref(notify);
    if (!done)
        qInfo().noquote() << "[SIPManager] The stack did not send the start's check of its corrections its requests";
}

// ---------------------------------------------------------------------------------------------
// The offer

const SIPStackProof::Offer &SIPStackProof::offer()
{
    if (!m_offer.ran)
        offerToStack();
    return m_offer;
}

void SIPStackProof::offerToStack()
{
    m_offer.ran = true;
    const SIPProofPeer peer(m_stack.filter ? m_stack.filter->datagramSockets() : QList<int>());
    if (!peer.isOpen() || !m_stack.core) {
        qInfo().noquote() << peer.error();
        return;
    }
    m_offerCallId = "stack-proof-" + SIPProofPeer::randomToken(16);
    const QByteArray via = "SIP/2.0/UDP " + peer.ownAddress() + ";branch=z9hG4bK" + SIPProofPeer::randomToken(8) + ";rport";
    const QByteArray from = "<sip:stack-proof@" + peer.ownAddress() + ">;tag=" + SIPProofPeer::randomToken(8);
    const QByteArray to = "<sip:stack-proof@" + peer.stackAddress() + '>';
    const QByteArray sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 0 RTP/AVP "
                           + QByteArray::number(kNamelessFormat) + "\r\n";
    const auto request = [&](const char *method, const QByteArray &toValue, const QByteArray &body) {
        return method + (" sip:stack-proof@" + peer.stackAddress()) + " SIP/2.0\r\nVia: " + via
               + "\r\nMax-Forwards: 70\r\nFrom: " + from + "\r\nTo: " + toValue + "\r\nCall-ID: " + m_offerCallId
               + "\r\nCSeq: 1 " + method + "\r\nContact: <sip:stack-proof@" + peer.ownAddress() + '>'
               + (body.isEmpty() ? QByteArray() : "\r\nContent-Type: application/sdp")
               + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    // While the offer is read liblinphone takes no call: it refuses the INVITE as busy right after
    // reading it, before a call is made of it (nothing rings, nothing is shown).
    const int maxCalls = linphone_core_get_max_calls(m_stack.core);
    linphone_core_set_max_calls(m_stack.core, 0);
    m_offerUnderWay = true;
    QByteArray refusal;
    bool done = peer.send(request("INVITE", to, sdp)) && iterateUntil([&] {
        for (const SIPProofPeer::Datagram &datagram : peer.received())
            if (datagram.bytes.startsWith("SIP/2.0 ") && !datagram.bytes.startsWith("SIP/2.0 1")
                && SIPProofPeer::header(datagram.bytes, "Call-ID", "i") == m_offerCallId)
                refusal = datagram.bytes;
        return !refusal.isEmpty();
    }, &peer);
    m_offerUnderWay = false;
    linphone_core_set_max_calls(m_stack.core, maxCalls);
    // The refusal is acknowledged as a caller does, so the stack does not send it again.
    done = done && peer.send(request("ACK", SIPProofPeer::header(refusal, "To", "t"), {}))
           && iterateUntil([&] { return m_offer.acked; }, &peer);
    // liblinphone keeps the refused INVITE in its history: it was none of the user's calls.
    if (LinphoneCallLog *log = linphone_core_find_call_log_from_call_id(m_stack.core, m_offerCallId.constData())) {
        linphone_core_remove_call_log(m_stack.core, log);
        linphone_call_log_unref(log);
    }
    m_offerCallId.clear();
    if (!done)
        qInfo().noquote() << "[SIPManager] The stack did not answer the start's check of its corrections";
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
