#include "SIPStackChannels.h"
#include "SIPStackCorrections.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>

#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

// Not in belle-sip's public headers, but exported (its transports call them across its sources).
extern "C" const struct addrinfo *belle_sip_channel_get_peer(belle_sip_channel *channel);
extern "C" const char *belle_sip_channel_get_transport_name(const belle_sip_channel *channel);

namespace {
using SIPStackCorrections::libraryFunction;

// The name belle-sip gives each channel's inactivity timer (channel.c).
constexpr const char *kInactivityTimer = "Channel inactivity timer";
constexpr char kKeepAlive[] = "\r\n\r\n";
// The account's registrars (a test process may run several stacks, each registered somewhere).
constexpr std::size_t kRegistrars = 4;

struct Peer
{
    QByteArray transport;
    QHostAddress address;
    quint16 port = 0;

    bool operator==(const Peer &other) const
    {
        return port == other.port && transport == other.transport
               && address.isEqual(other.address, QHostAddress::ConvertV4MappedToIPv4);
    }
};

struct Timer
{
    belle_sip_source_t *source = nullptr;
    qint64 lingerMs = 0;
};

struct Registry
{
    std::mutex mutex;
    belle_sip_source_func_t close = nullptr; // the stack's own end of an inactive channel
    QHash<const void *, Timer> timers;        // channel → its inactivity timer
    QHash<const void *, const void *> channelOf; // timer → channel
    std::vector<Peer> registrars;             // newest first
    std::atomic<quint64> closed{0};
    std::atomic<qint64> lastClosedMs{0};
    quint64 closedAtTrim = 0;
    std::atomic<quint64> withheld{0};
};

// Never destroyed: the stack may still remove sources while the program's statics are going.
Registry &registry()
{
    static auto *instance = new Registry;
    return *instance;
}

bool peerOf(belle_sip_channel *channel, Peer *peer)
{
    const addrinfo *info = channel ? belle_sip_channel_get_peer(channel) : nullptr;
    if (!info || !info->ai_addr)
        return false;
    const QHostAddress address(info->ai_addr);
    if (address.isNull())
        return false;
    peer->address = address;
    if (info->ai_addr->sa_family == AF_INET)
        peer->port = ntohs(reinterpret_cast<const sockaddr_in *>(info->ai_addr)->sin_port);
    else if (info->ai_addr->sa_family == AF_INET6)
        peer->port = ntohs(reinterpret_cast<const sockaddr_in6 *>(info->ai_addr)->sin6_port);
    const char *transport = belle_sip_channel_get_transport_name(channel);
    peer->transport = QByteArray(transport ? transport : "").toLower();
    return true;
}

void noteRegistrar(belle_sip_channel *channel)
{
    Peer peer;
    if (!peerOf(channel, &peer))
        return;
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.registrars.empty() && r.registrars.front() == peer)
        return;
    std::erase(r.registrars, peer);
    r.registrars.insert(r.registrars.begin(), peer);
    if (r.registrars.size() > kRegistrars)
        r.registrars.resize(kRegistrars);
}

qint64 monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The channel's inactivity timer fell due: no message came or went for its whole timeout.
int lingerOrClose(void *data, unsigned int events)
{
    auto *channel = static_cast<belle_sip_channel *>(data);
    Registry &r = registry();
    belle_sip_source_func_t close = nullptr;
    Timer timer;
    {
        std::lock_guard lock(r.mutex);
        close = r.close;
        timer = r.timers.value(data);
    }
    // Inside its own callback a timer's new timeout is where the loop starts it again from now.
    if (SIPStackChannels::isRegistrars(channel)) {
        if (timer.source)
            belle_sip_source_set_timeout_int64(timer.source, timer.lingerMs);
        return BELLE_SIP_CONTINUE_WITHOUT_CATCHUP;
    }
    if (SIPStackChannels::isHeld(channel) || !close) {
        if (timer.source)
            belle_sip_source_set_timeout_int64(timer.source, SIPStackChannels::kRecheckMs);
        return BELLE_SIP_CONTINUE_WITHOUT_CATCHUP;
    }
    ++r.closed;
    r.lastClosedMs = monotonicMs();
    // The stack marks the channel disconnected; its provider lets it go, and it is freed.
    return close(data, events);
}
} // namespace

int SIPStackChannels::lingerSeconds(belle_sip_stack_t *stack)
{
    const belle_sip_timer_config_t *timers = stack ? belle_sip_stack_get_timer_config(stack) : nullptr;
    const int t1 = timers && timers->T1 > 0 ? timers->T1 : 500;
    return (64 * t1 + 999) / 1000;
}

bool SIPStackChannels::apply(belle_sip_stack_t *stack)
{
    if (!stack)
        return false;
    {
        // A stack started anew has registered nowhere yet.
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        r.registrars.clear();
    }
    const int seconds = lingerSeconds(stack);
    belle_sip_stack_set_inactive_transport_timeout(stack, seconds);
    return belle_sip_stack_get_inactive_transport_timeout(stack) == seconds;
}

bool SIPStackChannels::isRegistrars(belle_sip_channel *channel)
{
    Peer peer;
    if (!peerOf(channel, &peer))
        return false;
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return std::find(r.registrars.cbegin(), r.registrars.cend(), peer) != r.registrars.cend();
}

bool SIPStackChannels::isHeld(belle_sip_channel *channel)
{
    // Its listening point holds the one reference the channel was made with; transactions, name
    // lookups and deferred work each take one more while they need it.
    return channel && reinterpret_cast<const belle_sip_object_t *>(channel)->ref > 1;
}

quint16 SIPStackChannels::peerPort(belle_sip_channel *channel)
{
    Peer peer;
    return peerOf(channel, &peer) ? peer.port : 0;
}

qint64 SIPStackChannels::lingerOf(belle_sip_channel *channel)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    const auto found = r.timers.constFind(channel);
    return found == r.timers.cend() ? -1 : found->lingerMs;
}

void SIPStackChannels::releaseFreedMemory()
{
    Registry &r = registry();
    const quint64 closed = r.closed;
    if (closed == r.closedAtTrim || monotonicMs() - r.lastClosedMs < kQuietMs)
        return;
    r.closedAtTrim = closed;
    ::malloc_trim(0);
}

quint64 SIPStackChannels::closedChannels()
{
    return registry().closed;
}

quint64 SIPStackChannels::withheldKeepAlives()
{
    return registry().withheld;
}

belle_sip_source_t *SIPStackChannels::stackCreateTimeout(belle_sip_main_loop_t *loop, belle_sip_source_func_t func, void *data,
                                                         unsigned int timeoutMs, const char *name)
{
    using Create = belle_sip_source_t *(*)(belle_sip_main_loop_t *, belle_sip_source_func_t, void *, unsigned int, const char *);
    static const Create create = libraryFunction<Create>("belle_sip_main_loop_create_timeout");
    if (!create)
        return nullptr;
    if (!func || !data || !name || std::strcmp(name, kInactivityTimer) != 0)
        return create(loop, func, data, timeoutMs, name);
    Registry &r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (!r.close)
            r.close = func;
        else if (r.close != func)
            return create(loop, func, data, timeoutMs, name); // not the end this file knows
    }
    belle_sip_source_t *source = create(loop, &lingerOrClose, data, timeoutMs, name);
    if (source) {
        std::lock_guard lock(r.mutex);
        r.timers.insert(data, {source, qint64(timeoutMs)});
        r.channelOf.insert(source, data);
    }
    return source;
}

void SIPStackChannels::noteSourceRemoved(belle_sip_source_t *source)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    const auto found = r.channelOf.find(source);
    if (found == r.channelOf.end())
        return;
    const auto timer = r.timers.find(found.value());
    if (timer != r.timers.end() && timer->source == source)
        r.timers.erase(timer);
    r.channelOf.erase(found);
}

int SIPStackChannels::stackChannelSend(belle_sip_channel *channel, const void *buffer, size_t length, bool *withheld)
{
    using Send = int (*)(belle_sip_channel *, const void *, size_t);
    static const Send send = libraryFunction<Send>("belle_sip_channel_send");
    if (withheld)
        *withheld = false;
    if (!send)
        return -EINVAL;
    if (buffer && length == sizeof(kKeepAlive) - 1 && std::memcmp(buffer, kKeepAlive, length) == 0 && !isRegistrars(channel)) {
        // As if sent: the stack keeps the channel as it is, and its inactivity runs on.
        ++registry().withheld;
        if (withheld)
            *withheld = true;
        return int(length);
    }
    if (buffer && length > 9 && std::memcmp(buffer, "REGISTER ", 9) == 0)
        noteRegistrar(channel);
    return send(channel, buffer, length);
}
