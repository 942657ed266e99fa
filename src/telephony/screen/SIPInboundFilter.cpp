#include "SIPInboundFilter.h"
#include "SIPKernelFilter.h"
#include "SIPScreenAnswer.h"
#include "SIPStackCorrections.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include <bctoolbox/crypto.h>
#include <bctoolbox/port.h>

#include <algorithm>
#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <netinet/in.h>
#include <unistd.h>
#include <utility>

// The stack's calls to accept(), poll(), bctbx_sendto() and bctbx_recvfrom() reach the libraries
// through the functions at the end of this file (SIPStackEntryPoints.cpp hands them here; those to
// bctbx_ssl_read() and bctbx_ssl_context_free() go to SIPInboundFilterStreams.cpp); outside a
// Scope they only hand the call on.

namespace {
using SIPStackCorrections::libraryFunction;

thread_local SIPInboundFilter *t_scope = nullptr;

// What the stack's own look at its sockets may spend dropping junk that came since the last pass.
constexpr qint64 kScreenBudgetNs = 500'000;
constexpr int kReceiveBufferBytes = 2 << 20;
// Drops at this rate are a flood (a scanner sends a few a second), and the kernel drops the
// strangers' datagrams until they have stayed under it for a while.
constexpr int kFloodDropsPerSecond = 1000;
qint64 g_floodHoldNs = 10'000'000'000;
bool g_kernelFilterEnabled = true;
bool g_pollScreeningBypassed = false;
// The branches of the requests the stack sent that a response may still answer: a response to a
// request of minutes ago (an INVITE that rang long) still finds its own.
constexpr qsizetype kSentBranches = 1024;

// Whether a request the engine would take has every mandatory part whole (else `drop` says which
// is at fault). Only then: the parts are parsed as the stack parses them.
bool partsWhole(const char *data, qsizetype size, SIPInboundFilter::Drop *drop)
{
    drop->part = SIPDatagramCheck::partFault(data, size, true, &drop->partMissing);
    if (drop->part == SIPDatagramCheck::Part::None)
        return true;
    drop->limit = SIPDatagramCheck::Limit::Part;
    return false;
}

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The branches of one filter's sent requests, the oldest first.
struct Branches
{
    QList<QByteArray> order;
    QSet<QByteArray> known;
    void add(const QByteArray &branch)
    {
        if (branch.isEmpty() || known.contains(branch))
            return;
        order.append(branch);
        known.insert(branch);
        if (order.size() > kSentBranches)
            known.remove(order.takeFirst());
    }
};

// Which filter watches each datagram socket, where the stack sent REGISTERs from them since each
// filter last looked, and the requests it sent from them.
struct SentTo
{
    std::mutex mutex;
    QHash<int, SIPInboundFilter *> filterOf;
    QHash<SIPInboundFilter *, QList<QHostAddress>> pending;
    std::atomic<bool> anyPending{false};
    QHash<SIPInboundFilter *, Branches> branches;
};

SentTo &sentTo()
{
    static auto *instance = new SentTo;
    return *instance;
}

} // namespace

SIPInboundFilter::~SIPInboundFilter()
{
    setDatagramSockets({});
    SentTo &all = sentTo();
    std::lock_guard lock(all.mutex);
    all.pending.remove(this);
    all.branches.remove(this);
}

void SIPInboundFilter::setPolicy(const QList<QHostAddress> &servers, const QByteArrayList &callIds)
{
    mergeSentTo();
    m_servers4.clear();
    m_servers6.clear();
    for (const QHostAddress &address : servers)
        addServer(address);
    for (const QHostAddress &address : std::as_const(m_sentTo))
        addServer(address);
    m_serversKnown = !m_servers4.empty() || !m_servers6.empty();
    m_callIds = callIds;
    watchFlood();
    updateKernelFilter();
}

QHostAddress SIPInboundFilter::Drop::from() const
{
    if (source.ss_family == AF_INET)
        return QHostAddress(ntohl(reinterpret_cast<const sockaddr_in *>(&source)->sin_addr.s_addr));
    if (source.ss_family == AF_INET6)
        return QHostAddress(reinterpret_cast<const sockaddr_in6 *>(&source)->sin6_addr.s6_addr);
    return {};
}

quint16 SIPInboundFilter::Drop::port() const
{
    if (source.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(&source)->sin_port);
    if (source.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&source)->sin6_port);
    return 0;
}

quint64 SIPInboundFilter::droppedDatagrams() const
{
    quint64 dropped = m_droppedDatagrams;
    for (int socket : m_datagramSockets) {
        quint32 memory[SK_MEMINFO_VARS] = {};
        socklen_t length = sizeof(memory);
        if (::getsockopt(socket, SOL_SOCKET, SO_MEMINFO, memory, &length) == 0 && length > SK_MEMINFO_DROPS * sizeof(quint32))
            dropped += memory[SK_MEMINFO_DROPS];
    }
    return dropped;
}

void SIPInboundFilter::setKernelFilterEnabled(bool enabled)
{
    g_kernelFilterEnabled = enabled;
}

void SIPInboundFilter::setFloodHoldMs(int ms)
{
    g_floodHoldNs = qint64(qMax(1, ms)) * 1'000'000;
}

void SIPInboundFilter::setPollScreeningBypassed(bool bypassed)
{
    g_pollScreeningBypassed = bypassed;
}

void SIPInboundFilter::optionFailed(const char *what, const QString &error)
{
    if (m_failedOptions.contains(what))
        return;
    m_failedOptions.append(what);
    qInfo().noquote().nospace() << "[SIPManager] The system refused " << what << " on the SIP sockets: " << error;
}

void SIPInboundFilter::updateKernelFilter()
{
    const bool wanted = g_kernelFilterEnabled && m_floodUntilNs != 0 && !m_datagramSockets.isEmpty();
    if (!wanted) {
        // From the sockets still the stack's (one it closed may have lent its number to another).
        QString error;
        for (int socket : std::as_const(m_kernelSockets))
            if (m_datagramSockets.contains(socket) && !SIPKernelFilter::detach(socket, &error))
                optionFailed("to take the flood filter off", error);
        m_kernelFilter = false;
        m_kernelSockets.clear();
        m_kernelProgram.clear();
        return;
    }
    // The source rule while no call is under way (a call's messages may come from anywhere) and
    // the server's IPv4 addresses are known, a few of them at most. The engine's sockets are IPv4
    // ones: a server's IPv6 addresses never send to them.
    std::vector<quint32> sources;
    if (m_callIds.isEmpty() && m_serversKnown && m_servers4.size() <= 32)
        sources = m_servers4;
    const std::vector<sock_filter> program = SIPKernelFilter::program(sources);
    const auto same = [](const std::vector<sock_filter> &a, const std::vector<sock_filter> &b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(sock_filter)) == 0;
    };
    if (m_kernelFilter && m_kernelSockets == m_datagramSockets && same(program, m_kernelProgram))
        return;
    bool attached = true;
    QString error;
    QList<int> sockets;
    for (int socket : std::as_const(m_datagramSockets)) {
        if (SIPKernelFilter::attach(socket, program, &error))
            sockets.append(socket);
        else
            attached = false;
    }
    if (!attached) {
        // Judged here one by one, as without the filter: none is left half in place.
        optionFailed("the flood filter", error);
        for (int socket : std::as_const(sockets))
            SIPKernelFilter::detach(socket, nullptr);
        sockets.clear();
    }
    if (attached && !m_kernelFilter) {
        m_kernelDropsSeen = droppedDatagrams() - m_droppedDatagrams;
        m_kernelCheckNs = monotonicNs();
    }
    m_kernelFilter = attached;
    m_kernelProgram = attached ? program : std::vector<sock_filter>();
    m_kernelSockets = sockets;
}

void SIPInboundFilter::addServer(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        if (std::find(m_servers4.begin(), m_servers4.end(), v4) == m_servers4.end())
            m_servers4.push_back(v4);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        const QByteArray raw(reinterpret_cast<const char *>(v6.c), 16);
        if (std::find(m_servers6.begin(), m_servers6.end(), raw) == m_servers6.end())
            m_servers6.push_back(raw);
    }
    m_serversKnown = true;
}

void SIPInboundFilter::setDatagramSockets(const QList<int> &sockets)
{
    SentTo &all = sentTo();
    std::lock_guard lock(all.mutex);
    for (int socket : std::as_const(m_datagramSockets))
        if (all.filterOf.value(socket) == this)
            all.filterOf.remove(socket);
    m_datagramSockets = sockets;
    for (int socket : sockets) {
        all.filterOf.insert(socket, this);
        // Room for a burst while the thread is busy: a default queue holds a couple of
        // milliseconds of a flood (the kernel caps this at its maximum).
        const int room = kReceiveBufferBytes;
        if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &room, sizeof(room)) != 0)
            optionFailed("a larger receive queue", QString::fromLocal8Bit(std::strerror(errno)));
    }
}

void SIPInboundFilter::noteSent(int socket, const void *data, size_t size, const sockaddr *to)
{
    const auto *bytes = static_cast<const char *>(data);
    if (size == 0 || size > size_t(kMaxMessageBytes))
        return;
    SentTo &all = sentTo();
    {
        std::lock_guard lock(all.mutex);
        if (!all.filterOf.contains(socket))
            return;
    }
    const SIPDatagramCheck::Reading sent = SIPDatagramCheck::read(bytes, qsizetype(size));
    if (sent.kind != SIPDatagramCheck::Kind::Request)
        return;
    static constexpr char kRegister[] = "REGISTER ";
    QHostAddress address;
    if (to && size >= sizeof(kRegister) - 1 && std::memcmp(bytes, kRegister, sizeof(kRegister) - 1) == 0) {
        if (to->sa_family == AF_INET) {
            address = QHostAddress(ntohl(reinterpret_cast<const sockaddr_in *>(to)->sin_addr.s_addr));
        } else if (to->sa_family == AF_INET6) {
            const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 *>(to)->sin6_addr;
            address = QHostAddress(v6.s6_addr);
            bool isV4 = false;
            const quint32 v4 = address.toIPv4Address(&isV4);
            if (isV4)
                address = QHostAddress(v4);
        }
    }
    std::lock_guard lock(all.mutex);
    SIPInboundFilter *filter = all.filterOf.value(socket);
    if (!filter)
        return;
    all.branches[filter].add(sent.branch);
    if (address.isNull())
        return;
    QList<QHostAddress> &pending = all.pending[filter];
    if (!pending.contains(address))
        pending.append(address);
    all.anyPending = true;
}

bool SIPInboundFilter::sentRequest(const QByteArray &branch) const
{
    if (branch.isEmpty())
        return false;
    SentTo &all = sentTo();
    std::lock_guard lock(all.mutex);
    const auto it = all.branches.constFind(const_cast<SIPInboundFilter *>(this));
    return it != all.branches.cend() && it->known.contains(branch);
}

void SIPInboundFilter::notePolled(const pollfd *fds, nfds_t count)
{
    for (nfds_t i = 0; i < count; ++i) {
        if (m_datagramSockets.contains(fds[i].fd)) {
            ++m_screenedPolls;
            return;
        }
    }
}

void SIPInboundFilter::mergeSentTo()
{
    SentTo &all = sentTo();
    if (!all.anyPending.load(std::memory_order_relaxed))
        return;
    QList<QHostAddress> pending;
    {
        std::lock_guard lock(all.mutex);
        pending = all.pending.take(this);
        all.anyPending = !all.pending.isEmpty();
    }
    for (const QHostAddress &address : std::as_const(pending)) {
        if (m_sentTo.contains(address))
            continue;
        m_sentTo.append(address);
        m_sentToFresh.append(address);
        addServer(address);
    }
}

void SIPInboundFilter::forgetRegistrarDestinations()
{
    // What is still pending may be the new account's first REGISTER: it is taken in later.
    m_sentTo.clear();
    m_sentToFresh.clear();
}

QList<QHostAddress> SIPInboundFilter::takeRegistrarDestinations()
{
    mergeSentTo();
    return std::exchange(m_sentToFresh, {});
}

bool SIPInboundFilter::fromServer(const sockaddr *address) const
{
    if (!m_serversKnown)
        return true;
    if (address->sa_family == AF_INET) {
        const quint32 v4 = ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr);
        return std::find(m_servers4.begin(), m_servers4.end(), v4) != m_servers4.end();
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            quint32 v4 = 0;
            std::memcpy(&v4, v6.s6_addr + 12, 4);
            v4 = ntohl(v4);
            return std::find(m_servers4.begin(), m_servers4.end(), v4) != m_servers4.end();
        }
        const QByteArray raw(reinterpret_cast<const char *>(v6.s6_addr), 16);
        return std::find(m_servers6.begin(), m_servers6.end(), raw) != m_servers6.end();
    }
    return false;
}

SIPInboundFilter::Head SIPInboundFilter::vetDatagrams(int socket, qint64 budgetNs)
{
    if (m_buffer.size() != kMaxMessageBytes)
        m_buffer.resize(kMaxMessageBytes);
    mergeSentTo();
    const qint64 deadline = monotonicNs() + budgetNs;
    for (int looked = 0;; ++looked) {
        // The clock is read every few drops only: a drop costs about as much as reading it.
        if (looked % 16 == 15 && monotonicNs() >= deadline)
        {
            noteFlood(monotonicNs());
            return Head::Unvetted;
        }
        sockaddr_storage from{};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof(from);
        // First the source and the length alone (with MSG_TRUNC the whole datagram's length comes
        // back, though nothing is copied): most junk is refused on them.
        ssize_t length = ::recvmsg(socket, &message, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            // Nothing waits, or the socket is gone or failing: the stack finds out for itself.
            return Head::Empty;
        }
        const auto *source = reinterpret_cast<const sockaddr *>(&from);
        Drop verdict;
        verdict.source = from;
        verdict.bytes = length;
        bool refuse = true;
        const bool server = fromServer(source);
        qsizetype peeked = 0;
        if (length > kMaxMessageBytes) {
            verdict.reason = Reason::Size;
        } else if (!server && m_callIds.isEmpty() && !mayAnswerUs(socket)) {
            verdict.reason = Reason::Source;
        } else {
            iovec part{m_buffer.data(), size_t(m_buffer.size())};
            message.msg_namelen = sizeof(from);
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            length = ::recvmsg(socket, &message, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
            if (length < 0)
                continue; // read meanwhile (EINTR) or gone: looked at again
            length = std::min<ssize_t>(length, kMaxMessageBytes);
            peeked = qsizetype(length);
            const SIPDatagramCheck::Count count = SIPDatagramCheck::count(m_buffer.constData(), qsizetype(length));
            verdict.headerLines = count.lines;
            verdict.headerValues = count.values;
            const SIPDatagramCheck::Reading reading =
                count.over() ? SIPDatagramCheck::Reading() : SIPDatagramCheck::read(m_buffer.constData(), qsizetype(length));
            verdict.limit = reading.limit;
            if (count.over())
                verdict.reason = Reason::Headers;
            else if (reading.kind == SIPDatagramCheck::Kind::NotSip)
                verdict.reason = Reason::NotSip;
            else if (reading.limit != SIPDatagramCheck::Limit::None)
                verdict.reason = Reason::Limit;
            else if (!server && (reading.callId.isEmpty() || !m_callIds.contains(reading.callId))
                     && !(reading.kind == SIPDatagramCheck::Kind::Response && sentRequest(reading.branch)))
                verdict.reason = Reason::Source;
            else if (reading.kind == SIPDatagramCheck::Kind::Response && !sentRequest(reading.branch))
                verdict.reason = Reason::NoRequest;
            else if (reading.kind == SIPDatagramCheck::Kind::Request && SIPScreenAnswer::acknowledgesScreenAnswer(m_buffer.constData(), peeked))
                verdict.reason = Reason::ScreenAck;
            else if (reading.kind == SIPDatagramCheck::Kind::Request && !partsWhole(m_buffer.constData(), peeked, &verdict))
                verdict.reason = Reason::Limit;
            else
                refuse = false;
        }
        if (!refuse)
            return Head::Acceptable;
        verdict.answered = answer(socket, verdict, server, peeked);
        drop(socket, verdict);
    }
}

int SIPInboundFilter::answerCode(const Drop &drop, const char **reason)
{
    using Limit = SIPDatagramCheck::Limit;
    const auto code = [reason](int value, const char *phrase) {
        *reason = phrase;
        return value;
    };
    switch (drop.reason) {
    case Reason::Size:
    case Reason::Headers:
        return code(513, "Message Too Large");
    case Reason::NotSip:
        return code(400, "Bad Request");
    case Reason::Limit:
        switch (drop.limit) {
        case Limit::Method:
            return code(501, "Not Implemented");
        case Limit::RequestUri:
            return code(414, "Request-URI Too Long");
        case Limit::UnreadableUri:
            return code(400, "Bad Request");
        case Limit::CSeqNumber:
            return code(400, "Bad CSeq");
        case Limit::Part:
            return code(400, SIPDatagramCheck::partReason(drop.part, drop.partMissing));
        case Limit::Addresses:
        case Limit::SdpFormats:
            return code(513, "Message Too Large");
        case Limit::None:
            break;
        }
        break;
    case Reason::Source:
    case Reason::NoRequest:
    case Reason::ScreenAck:
        break;
    }
    *reason = "";
    return 0;
}

int SIPInboundFilter::refusalCode(const Drop &drop, const char *data, qsizetype size, const char **reason)
{
    const int code = answerCode(drop, reason);
    if (code != 0 && drop.reason == Reason::Limit && drop.limit == SIPDatagramCheck::Limit::UnreadableUri
        && !SIPScreenAnswer::knownScheme(data, size)) {
        *reason = "Unsupported URI Scheme";
        return 416;
    }
    return code;
}

bool SIPInboundFilter::takeAnswerSlot()
{
    if (m_floodUntilNs != 0)
        return false;
    const qint64 now = monotonicNs();
    if (now - m_answerWindowNs >= 1'000'000'000) {
        m_answerWindowNs = now;
        m_answersInWindow = 0;
    }
    if (m_answersInWindow >= kAnswersPerSecond)
        return false;
    ++m_answersInWindow;
    return true;
}

int SIPInboundFilter::answer(int socket, const Drop &drop, bool server, qsizetype peeked)
{
    const char *reason = "";
    // Nobody the engine takes messages from sent it, or the flood's senders would be answered.
    if (answerCode(drop, &reason) == 0 || (!server && m_callIds.isEmpty()) || m_floodUntilNs != 0)
        return 0;
    if (peeked == 0) {
        // Larger than the stack may read: its first bytes hold the headers an answer is made of.
        iovec part{m_buffer.data(), size_t(m_buffer.size())};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t length = ::recvmsg(socket, &message, MSG_PEEK | MSG_DONTWAIT);
        if (length <= 0)
            return 0;
        peeked = qsizetype(length);
    }
    const int code = refusalCode(drop, m_buffer.constData(), peeked, &reason);
    SIPScreenAnswer::Answer answer;
    // A request refused for a part is answered with the parts it has, as written (RFC 3261 8.2.6.2).
    const auto copy = drop.reason == Reason::Limit && drop.limit == SIPDatagramCheck::Limit::Part ? SIPScreenAnswer::Copy::AsWritten
                                                                                                     : SIPScreenAnswer::Copy::Whole;
    if (!SIPScreenAnswer::write(m_buffer.constData(), peeked, drop.source, code, reason, &answer, copy)
        || (!server && !m_callIds.contains(answer.callId)))
        return 0;
    if (!takeAnswerSlot()
        || ::sendto(socket, answer.bytes.constData(), size_t(answer.bytes.size()), MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr *>(&answer.to), answer.toLength) < 0)
        return 0;
    return code;
}

// A far end reached at its own address (no proxy stays in the call) answers there what the
// stack sent it, also once the call is over for the engine (the 200 to its BYE after a hang-up):
// a response that names, in its first Via, the branch of a request the stack sent is taken from
// anywhere (the branch is the stack's own random token). Only a datagram that begins as a
// response is read for it; the rest from strangers is refused on its source alone.
bool SIPInboundFilter::mayAnswerUs(int socket) const
{
    char start[8];
    iovec part{start, sizeof(start)};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t length = ::recvmsg(socket, &message, MSG_PEEK | MSG_DONTWAIT);
    if (length < ssize_t(sizeof(start)) || std::memcmp(start, "SIP/2.0 ", sizeof(start)) != 0)
        return false;
    SentTo &all = sentTo();
    std::lock_guard lock(all.mutex);
    const auto it = all.branches.constFind(const_cast<SIPInboundFilter *>(this));
    return it != all.branches.cend() && !it->known.isEmpty();
}

int SIPInboundFilter::screenPolled(pollfd *fds, nfds_t count, int ready)
{
    for (nfds_t i = 0; i < count && ready > 0; ++i) {
        pollfd &entry = fds[i];
        if (!(entry.revents & POLLIN) || !m_datagramSockets.contains(entry.fd))
            continue;
        // Usually vetted just before: one look at the head. Junk that came since is dropped for a
        // moment; the rest waits for the next pass.
        if (vetDatagrams(entry.fd, kScreenBudgetNs) == Head::Acceptable)
            continue;
        entry.revents &= short(~POLLIN);
        if (entry.revents == 0)
            --ready;
    }
    return ready;
}

void SIPInboundFilter::drop(int socket, const Drop &drop)
{
    // Reading a datagram into no room at all takes it off the queue whole.
    char none;
    while (::recv(socket, &none, 0, MSG_DONTWAIT) < 0 && errno == EINTR) {
    }
    ++m_droppedDatagrams;
    if (m_report)
        m_report(drop);
    if (++m_windowDrops >= kFloodDropsPerSecond) {
        const qint64 now = monotonicNs();
        if (now - m_windowStartNs < 1'000'000'000)
            noteFlood(now);
        m_windowStartNs = now;
        m_windowDrops = 0;
    }
}

void SIPInboundFilter::noteFlood(qint64 now)
{
    const bool was = now < m_floodUntilNs;
    m_floodUntilNs = now + g_floodHoldNs;
    if (was || !g_kernelFilterEnabled)
        return;
    qInfo().noquote() << "[SIPManager] A flood of datagrams: what the engine would refuse is dropped by the kernel while it lasts";
    updateKernelFilter();
}

void SIPInboundFilter::watchFlood()
{
    if (m_floodUntilNs == 0)
        return;
    const qint64 now = monotonicNs();
    if (m_kernelFilter) {
        // Still coming at a flood's rate: dropped by the kernel a while longer.
        quint64 kernelDrops = droppedDatagrams() - m_droppedDatagrams;
        if (now - m_kernelCheckNs >= 1'000'000'000) {
            if (kernelDrops - m_kernelDropsSeen >= quint64(kFloodDropsPerSecond) * quint64(now - m_kernelCheckNs) / 1'000'000'000u)
                m_floodUntilNs = now + g_floodHoldNs;
            m_kernelDropsSeen = kernelDrops;
            m_kernelCheckNs = now;
        }
    }
    if (now < m_floodUntilNs)
        return;
    m_floodUntilNs = 0;
    if (g_kernelFilterEnabled)
        qInfo().noquote() << "[SIPManager] The flood of datagrams is over: each is judged by the engine again";
    updateKernelFilter();
}

bool SIPInboundFilter::acceptsConnectionFrom(const sockaddr *address) const
{
    return fromServer(address);
}

SIPInboundFilter::Scope::Scope(SIPInboundFilter *filter)
    : m_previous(std::exchange(t_scope, filter))
{
}

SIPInboundFilter::Scope::~Scope()
{
    t_scope = m_previous;
}

SIPInboundFilter *SIPInboundFilter::inScope()
{
    return t_scope;
}

int SIPInboundFilter::stackAccept(int socket, sockaddr *address, socklen_t *length)
{
    using Accept = int (*)(int, sockaddr *, socklen_t *);
    static const Accept real = libraryFunction<Accept>("accept");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    SIPInboundFilter *filter = t_scope;
    if (!filter)
        return real(socket, address, length);
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof(peer);
    const int child = real(socket, reinterpret_cast<sockaddr *>(&peer), &peerLength);
    if (child < 0)
        return child;
    if (address && length) {
        std::memcpy(address, &peer, std::min<size_t>(*length, peerLength));
        *length = peerLength;
    }
    if (!filter->acceptsConnectionFrom(reinterpret_cast<const sockaddr *>(&peer))) {
        // Nothing is read from it: the stack finds it closed on its first read and lets it go.
        const linger reset{1, 0};
        ::setsockopt(child, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        ::shutdown(child, SHUT_RDWR);
        filter->noteRefusedConnection();
    }
    return child;
}

// The stack's main loop looks at its sockets with poll(); every other caller (the event loop's
// included) only passes through.
int SIPInboundFilter::stackPoll(pollfd *fds, nfds_t count, int timeout)
{
    using Poll = int (*)(pollfd *, nfds_t, int);
    static const Poll real = libraryFunction<Poll>("poll");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    const int ready = real(fds, count, timeout);
    SIPInboundFilter *filter = t_scope;
    if (!filter || g_pollScreeningBypassed)
        return ready;
    filter->notePolled(fds, count);
    if (ready <= 0)
        return ready;
    return filter->screenPolled(fds, count, ready);
}

ssize_t SIPInboundFilter::stackSendTo(int socket, const void *message, size_t length, int flags, const sockaddr *to, socklen_t toLength)
{
    using SendTo = ssize_t (*)(bctbx_socket_t, const void *, size_t, int, const sockaddr *, socklen_t);
    static const SendTo real = libraryFunction<SendTo>("bctbx_sendto");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    const ssize_t sent = real(socket, message, length, flags, to, toLength);
    if (sent > 0)
        SIPInboundFilter::noteSent(int(socket), message, length, to);
    return sent;
}

ssize_t SIPInboundFilter::stackReceiveFrom(int socket, void *buffer, size_t length, int flags, sockaddr *from, socklen_t *fromLength)
{
    using Receive = ssize_t (*)(bctbx_socket_t, void *, size_t, int, sockaddr *, socklen_t *);
    static const Receive real = libraryFunction<Receive>("bctbx_recvfrom");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    const ssize_t got = real(socket, buffer, length, flags, from, fromLength);
    SIPInboundFilter *filter = t_scope;
    if (got <= 0 || !filter || !filter->m_datagramSockets.contains(socket) || (flags & MSG_PEEK))
        return got;
    auto *bytes = static_cast<char *>(buffer);
    const SIPDatagramCheck::Reading reading = SIPDatagramCheck::read(bytes, qsizetype(got));
    if (reading.kind == SIPDatagramCheck::Kind::NotSip)
        return got;
    if (reading.contentLength >= 0 || reading.body == qsizetype(got))
        return std::min<ssize_t>(got, reading.end);
    // The body runs to the datagram's end: its length goes in before the blank line.
    const QByteArray line = "Content-Length: " + QByteArray::number(got - reading.body) + "\r\n";
    const qsizetype at = reading.body - 2;
    if (size_t(got) + size_t(line.size()) > length)
        return reading.body; // no room to write it in: the message without its body
    std::memmove(bytes + at + line.size(), bytes + at, size_t(got - at));
    std::memcpy(bytes + at, line.constData(), size_t(line.size()));
    return got + line.size();
}
