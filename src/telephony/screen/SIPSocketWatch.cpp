#include "SIPSocketWatch.h"

#include "SIPInboundFilter.h"
#include "SIPRequestGuard.h"
#include "SIPStackSockets.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <vector>

namespace {
// Iterations a pass of data may take, and the time: messages the stack may read still cost it up
// to a few milliseconds each, so the window keeps its pace whatever comes.
constexpr int kIterationsPerPass = 16;
constexpr qint64 kPassBudgetMs = 12;
// After a slice of drops that left junk at a socket's head, the socket is looked at again after
// this pause (see holdForDrain).
constexpr int kDrainPauseMs = 4;

QString refusalLine(const SIPInboundFilter::Drop &drop)
{
    QString why;
    switch (drop.reason) {
    case SIPInboundFilter::Reason::Source:
        why = QStringLiteral("not from the registrar");
        break;
    case SIPInboundFilter::Reason::Size:
        why = QStringLiteral("%1 bytes (at most %2 taken)").arg(drop.bytes).arg(SIPInboundFilter::kMaxMessageBytes);
        break;
    case SIPInboundFilter::Reason::Headers:
        why = QStringLiteral("more than %1 header lines, %2 header values or %3 bytes of headers")
                  .arg(SIPInboundFilter::kMaxHeaderLines)
                  .arg(SIPInboundFilter::kMaxHeaderValues)
                  .arg(SIPInboundFilter::kMaxHeaderBytes);
        break;
    case SIPInboundFilter::Reason::NotSip:
        why = QStringLiteral("not a SIP message");
        break;
    case SIPInboundFilter::Reason::NoRequest:
        why = QStringLiteral("a response to no request sent");
        break;
    case SIPInboundFilter::Reason::Limit:
        why = drop.limit == SIPDatagramCheck::Limit::Part ? QString::fromLatin1(SIPDatagramCheck::partReason(drop.part, drop.partMissing))
                                                           : SIPDatagramCheck::describe(drop.limit);
        break;
    case SIPInboundFilter::Reason::ScreenAck:
        why = QStringLiteral("the ACK of the engine's own answer");
        break;
    }
    if (drop.answered)
        return QStringLiteral("[SIPManager] Answered a request from %1:%2 with %3 unread: %4")
            .arg(drop.from().toString())
            .arg(drop.port())
            .arg(drop.answered)
            .arg(why);
    return QStringLiteral("[SIPManager] Dropped a datagram from %1:%2 unread: %3").arg(drop.from().toString()).arg(drop.port()).arg(why);
}
} // namespace

SIPSocketWatch::SIPSocketWatch(SIPStackSockets *sockets, SIPInboundFilter *filter, SIPRequestGuard *logger, Hooks hooks,
                               QObject *parent)
    : QObject(parent)
    , m_sockets(sockets)
    , m_filter(filter)
    , m_hooks(std::move(hooks))
{
    // Drops are logged as the guard logs refused requests: a few a minute at most.
    if (m_filter && logger)
        m_filter->setDropReporter([logger](const SIPInboundFilter::Drop &drop) { logger->logRefusal([&drop] { return refusalLine(drop); }); });
}

SIPSocketWatch::~SIPSocketWatch()
{
    stop();
}

void SIPSocketWatch::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    if (m_drainResume)
        m_drainResume->stop();
    m_sockets = nullptr;
    rewatch(0);
    if (m_filter)
        m_filter->setDropReporter({});
    m_filter = nullptr;
}

bool SIPSocketWatch::listensOn(bool stream, int port) const
{
    if (!m_sockets)
        return false;
    for (int socket : m_sockets->sockets()) {
        sockaddr_storage local{};
        socklen_t length = sizeof(local);
        int type = 0;
        socklen_t typeLength = sizeof(type);
        if (::getsockname(socket, reinterpret_cast<sockaddr *>(&local), &length) != 0
            || ::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0)
            continue;
        const int localPort = local.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in *>(&local)->sin_port)
                              : local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&local)->sin6_port)
                                                            : 0;
        if (localPort != port || type != (stream ? SOCK_STREAM : SOCK_DGRAM))
            continue;
        int listening = 0;
        socklen_t listeningLength = sizeof(listening);
        if (!stream || (::getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listeningLength) == 0 && listening))
            return true;
    }
    return false;
}

bool SIPSocketWatch::pollScreened()
{
    vet();
    if (!m_filter || m_datagramSockets.isEmpty())
        return true;
    const quint64 before = m_filter->screenedPolls();
    m_hooks.iterate();
    return m_filter->screenedPolls() > before;
}

bool SIPSocketWatch::vet()
{
    if (!m_filter)
        return true;
    // The sockets the stack has now (a transport may have been opened or closed since).
    if (m_sockets && m_sockets->changes() != m_watchedChanges)
        rewatch(m_sockets->changes());
    if (m_datagramSockets.isEmpty())
        return true;
    m_hooks.updatePolicy();
    bool vetted = true;
    for (int socket : std::as_const(m_datagramSockets))
        vetted = m_filter->vetDatagrams(socket) != SIPInboundFilter::Head::Unvetted && vetted;
    return vetted;
}

void SIPSocketWatch::markHeld()
{
    m_held = true;
    m_hooks.retime();
}

void SIPSocketWatch::watch(bool rearm)
{
    if (m_stopped)
        return;
    const quint64 changes = m_sockets ? m_sockets->changes() : 0;
    if (!m_sockets || changes != m_watchedChanges)
        rewatch(changes);
    if (m_notifiers.isEmpty())
        return;
    // A channel closes its socket before the stack lets go of it: a closed one is not watched
    // (until then its number may even be another's).
    std::vector<pollfd> sockets;
    sockets.reserve(size_t(m_notifiers.size()));
    for (QSocketNotifier *notifier : std::as_const(m_notifiers))
        sockets.push_back(pollfd{int(notifier->socket()), POLLIN, 0});
    if (::poll(sockets.data(), nfds_t(sockets.size()), 0) < 0)
        return;
    for (size_t i = 0; i < sockets.size(); ++i) {
        if (sockets[i].revents & POLLNVAL)
            m_notifiers.at(qsizetype(i))->setEnabled(false);
        else if (rearm)
            m_notifiers.at(qsizetype(i))->setEnabled(true);
    }
    // Each socket still holding data wakes us again, for a pass of its own.
    if (rearm)
        m_held = false;
}

void SIPSocketWatch::rewatch(quint64 changes)
{
    m_watchedChanges = changes;
    QHash<int, QSocketNotifier *> kept;
    const QList<int> sockets = m_sockets ? m_sockets->sockets() : QList<int>();
    // The SIP listening sockets among them: datagram sockets with no peer of their own (the name
    // lookups' sockets are connected to their server, and are left alone).
    m_datagramSockets.clear();
    for (int socket : sockets) {
        int type = 0;
        socklen_t length = sizeof(type);
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof(peer);
        if (::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM
            && ::getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0 && errno == ENOTCONN)
            m_datagramSockets.append(socket);
    }
    if (m_filter)
        m_filter->setDatagramSockets(m_datagramSockets);
    for (QSocketNotifier *notifier : std::as_const(m_notifiers)) {
        const int socket = int(notifier->socket());
        if (sockets.contains(socket) && !kept.contains(socket)) {
            kept.insert(socket, notifier);
            continue;
        }
        // Possibly inside its own activation: only silenced here.
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    m_notifiers.clear();
    for (int socket : sockets) {
        QSocketNotifier *notifier = kept.value(socket);
        if (!notifier) {
            notifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
            connect(notifier, &QSocketNotifier::activated, this, [this, notifier] { onReady(notifier); });
        }
        m_notifiers.append(notifier);
    }
}

void SIPSocketWatch::onReady(QSocketNotifier *notifier)
{
    const int socket = int(notifier->socket());
    const auto holdsData = [socket] {
        pollfd ready{socket, POLLIN, 0};
        return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN);
    };
    bool more = true;
    QElapsedTimer pass;
    pass.start();
    for (int i = 0; i < kIterationsPerPass && more && pass.elapsed() < kPassBudgetMs; ++i) {
        if (m_stopped)
            return;
        if (m_datagramSockets.contains(socket)) {
            // Only what the stack may read wakes it; a flood is dropped here, a slice of time at
            // a time, with the event loop's other work in between.
            m_hooks.updatePolicy();
            const SIPInboundFilter::Head head = m_filter->vetDatagrams(socket);
            if (head == SIPInboundFilter::Head::Empty)
                return;
            if (head == SIPInboundFilter::Head::Unvetted) {
                holdForDrain(notifier);
                return;
            }
        }
        m_hooks.iterate();
        more = !m_stopped && m_notifiers.contains(notifier) && holdsData();
    }
    if (!more || m_stopped)
        return;
    // Data left would wake us again at once, for ever, also where the stack does not read the
    // socket now: it is looked at again after a short pause (or on the next timed iteration).
    holdForDrain(notifier);
}

void SIPSocketWatch::holdForDrain(QSocketNotifier *notifier)
{
    // The next pass after a short pause: drops or messages take at most about three quarters of
    // the thread, and the window gets its turn between passes.
    notifier->setEnabled(false);
    markHeld();
    if (!m_drainResume) {
        m_drainResume = new QTimer(this);
        m_drainResume->setSingleShot(true);
        m_drainResume->setTimerType(Qt::PreciseTimer);
        connect(m_drainResume, &QTimer::timeout, this, [this] { watch(true); });
    }
    if (!m_drainResume->isActive())
        m_drainResume->start(kDrainPauseMs);
}
