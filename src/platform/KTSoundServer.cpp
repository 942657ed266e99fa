/*
 * Follows the desktop's sound server from one detached thread and lets any other thread read what
 * it last said. That thread connects, subscribes to changes, asks for the defaults, sinks and
 * sources in one round, and publishes the result when all three replies are in; when the
 * connection ends it publishes empty lists, pauses and starts again. What the threads share sits
 * in one state under one mutex, and handlers run on the watch's thread with that mutex released.
 * Finding the server's socket and telling one server from another needs neither the thread nor a
 * PulseAudio connection.
 */
#include "KTSoundServer.h"

#include <QFile>

#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

namespace {
using namespace std::chrono_literals;

constexpr const char *kClientName = "Keltrano Voice";
// A server that died is looked for again this often.
constexpr auto kReconnectPause = 500ms;
// How often the watch looks at its connection while nothing happens (the server's news, its
// going away and a question asked of it wake it at once).
constexpr int kWatchStepMs = 5000;

// Kept for the whole process (never destroyed: the watch's thread outlives everything else).
struct WatchState
{
    // Guards all the fields below.
    std::mutex mutex;
    std::condition_variable settledChanged;
    bool started = false;
    // Goes from false to true once and stays so, even when the server later goes.
    bool settled = false;
    KTSoundServer::Devices devices;
    std::vector<std::function<void()>> changed;
    // Waiting for the server to answer.
    std::vector<std::function<void()>> answering;
    // The watch's connection while it lives, to wake when a question is asked.
    KTSoundServer::Connection *connection = nullptr;
};
WatchState &watchState()
{
    static auto *state = new WatchState;
    return *state;
}

// One round of questions and the replies so far. The callbacks fill it from within the
// connection's step, on the watch's own thread, so it needs no lock.
struct Query
{
    KTSoundServer::Devices found;
    // Replies still to come; the round is over at 0.
    int pending = 0;
    bool failed = false;
};

void onServerInfo(pa_context *, const pa_server_info *info, void *data)
{
    auto *query = static_cast<Query *>(data);
    if (info) {
        // The server may name no default; a std::string must not be assigned a null pointer.
        query->found.defaultSink = info->default_sink_name ? info->default_sink_name : "";
        query->found.defaultSource = info->default_source_name ? info->default_source_name : "";
    }
    --query->pending;
}

// One sink or source of the server's lists (an end mark last).
template <typename Info>
void onDevice(pa_context *, const Info *info, int eol, void *data)
{
    auto *query = static_cast<Query *>(data);
    // The end mark carries no device: positive after the last one, negative when the list failed.
    // Either way this list's reply is in.
    if (eol) {
        query->failed = query->failed || eol < 0;
        --query->pending;
        return;
    }
    std::vector<KTSoundServer::Device> *devices = &query->found.sinks;
    if constexpr (std::is_same_v<Info, pa_source_info>) {
        if (info->monitor_of_sink != PA_INVALID_INDEX)
            return; // what a sink plays is no microphone
        devices = &query->found.sources;
    }
    // Copied, because the library's strings last only as long as the callback.
    devices->push_back({info->name, info->description ? info->description : info->name});
}

void ask(pa_context *context, Query *query)
{
    // Set before the loop lowers it for requests that could not be sent. The replies cannot
    // interfere, as they come only with a later step of the connection.
    query->pending = 3;
    for (pa_operation *operation : {pa_context_get_server_info(context, onServerInfo, query),
                                    pa_context_get_sink_info_list(context, onDevice<pa_sink_info>, query),
                                    pa_context_get_source_info_list(context, onDevice<pa_source_info>, query)}) {
        // Gives up only this side's reference: the request goes on and its callback still comes.
        if (operation)
            pa_operation_unref(operation);
        else
            --query->pending, query->failed = true;
    }
}

void settle()
{
    WatchState &state = watchState();
    {
        std::lock_guard lock(state.mutex);
        if (state.settled)
            return;
        state.settled = true;
    }
    state.settledChanged.notify_all();
}

void publish(const KTSoundServer::Devices &devices)
{
    WatchState &state = watchState();
    std::vector<std::function<void()>> changed;
    {
        std::lock_guard lock(state.mutex);
        // The server also reports changes that leave these lists as they are, a sink's volume for
        // one; the handlers are not troubled with those.
        if (state.devices == devices)
            return;
        state.devices = devices;
        // Copied to run after the lock is released, so that a handler may ask for the devices or
        // add another handler without a deadlock.
        changed = state.changed;
    }
    for (const std::function<void()> &handler : changed)
        handler();
}

// Runs what waited for the server's answer (taken in `taken`, or all that wait).
void answer(std::vector<std::function<void()>> taken)
{
    for (const std::function<void()> &answered : taken)
        answered();
}
std::vector<std::function<void()>> takeAnswering()
{
    WatchState &state = watchState();
    std::lock_guard lock(state.mutex);
    // Leaves an empty list behind: a question put from now on waits for the next reply.
    return std::exchange(state.answering, {});
}

// Only notes that something changed. The whole set is asked for again, so a burst of events costs
// one round rather than one for each.
void onSubscription(pa_context *, pa_subscription_event_type_t, uint32_t, void *data)
{
    *static_cast<bool *>(data) = true;
}

void onPing(pa_context *, const pa_server_info *, void *data)
{
    *static_cast<bool *>(data) = true;
}

// The server's devices as they are now, for the whole process: one connection that the server
// tells of every change, made again whenever the server goes and comes. A hung server leaves the
// last lists standing (or none, when it hung before it answered), and what waits for its answer
// waits on.
void watchLoop()
{
    for (;;) {
        // Outlive the connection: its requests point at them until it is gone.
        bool dirty = true;
        // The replies write through a plain pointer to this, so it is replaced only when no round
        // is under way.
        auto query = std::make_unique<Query>();
        bool asking = false;
        bool pinged = false;
        std::vector<std::function<void()>> pinging;
        {
            KTSoundServer::Connection connection;
            const auto reachable = [&](KTSoundServer::Connection *c) {
                WatchState &state = watchState();
                std::lock_guard lock(state.mutex);
                state.connection = c;
            };
            // Made known before connecting, so a question can wake the loop from the start.
            reachable(&connection);
            if (connection.connect()) {
                // A server that accepts the connection but stays silent keeps the thread here, in
                // steps of bounded length; nothing is published or settled meanwhile.
                while (connection.connecting() && connection.step(kWatchStepMs)) {
                }
                if (connection.state() == PA_CONTEXT_READY) {
                    pa_context_set_subscribe_callback(connection.context(), onSubscription, &dirty);
                    // Subscribed before the first questions are sent, so a change between the two
                    // is reported and not missed. `dirty` starts true, which brings the first
                    // round without any event.
                    if (pa_operation *o = pa_context_subscribe(
                            connection.context(),
                            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                                                   | PA_SUBSCRIPTION_MASK_SERVER),
                            nullptr, nullptr))
                        pa_operation_unref(o);
                    pa_operation *ping = nullptr;
                    while (connection.state() == PA_CONTEXT_READY) {
                        // Of a failed round nothing is published and the last lists stand, but the
                        // first look counts as ended all the same.
                        if (asking && query->pending <= 0) {
                            if (!query->failed) {
                                query->found.reached = true;
                                publish(query->found);
                            }
                            asking = false;
                            settle();
                        }
                        // A change reported during a round waits for that round to end and then
                        // starts another, as the replies may have been made before it.
                        if (dirty && !asking) {
                            dirty = false;
                            query = std::make_unique<Query>();
                            asking = true;
                            ask(connection.context(), query.get());
                        }
                        // No longer running means replied to. Those who asked before this ping was
                        // sent can now be told.
                        if (ping && pa_operation_get_state(ping) != PA_OPERATION_RUNNING) {
                            pa_operation_unref(ping);
                            ping = nullptr;
                            answer(std::exchange(pinging, {}));
                        }
                        // One ping at a time. Questions put while one is out stay in the shared
                        // list and get a ping of their own, so a reply always belongs to a
                        // question sent after they asked.
                        if (!ping) {
                            pinging = takeAnswering();
                            if (!pinging.empty()) {
                                pinged = false;
                                ping = pa_context_get_server_info(connection.context(), onPing, &pinged);
                                if (!ping)
                                    break;
                            }
                        }
                        // Returns on the server's news, on a wake-up or after the step's time;
                        // then everything above is looked at again.
                        if (!connection.step(kWatchStepMs))
                            break;
                    }
                    if (ping) {
                        // Cancelled first, so its callback is not called while the connection is
                        // taken down.
                        pa_operation_cancel(ping);
                        pa_operation_unref(ping);
                    }
                }
            }
            // Must come before the connection is destroyed at the end of this block, or a thread
            // asking a question would wake a loop that is gone.
            reachable(nullptr);
        }
        // Empty lists with `reached` false. Where no server had been found before, this equals
        // what is there and no handler runs.
        publish({});
        settle();
        // The server is gone: nothing waits for a hung one.
        answer(std::exchange(pinging, {}));
        // Also those who asked while the connection was failing.
        answer(takeAnswering());
        std::this_thread::sleep_for(kReconnectPause);
    }
}
} // namespace

// With PULSE_SERVER set to "tcp:box unix:/tmp/a /tmp/b" this gives "/tmp/a". If it is set but
// names no local socket, the result is empty and the runtime folders are not tried.
QString KTSoundServer::socketPath()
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

quint64 KTSoundServer::now()
{
    const QByteArray path = QFile::encodeName(socketPath());
    sockaddr_un address{};
    // The path must be shorter than the field: the zeroed rest of the address then ends it.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return 0;
    struct stat info{};
    if (::stat(path.constData(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return 0;
    // Never waits: a hung server whose queue of connections is full refuses at once (EAGAIN),
    // one that is gone refuses too (ECONNREFUSED).
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return 0;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Read before the close below, which may change errno.
    const bool there = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 || errno == EAGAIN;
    ::close(fd);
    if (!there)
        return 0;
    // In nanoseconds: 2 seconds and 5 nanoseconds become 2000000005.
    const quint64 made = quint64(info.st_ctim.tv_sec) * 1000000000ULL + quint64(info.st_ctim.tv_nsec);
    // The product may exceed 64 bits and then wraps, which unsigned numbers allow; only a
    // difference between servers matters. At least 1, since 0 means that no server is there.
    return std::max<quint64>(1, (quint64(info.st_ino) * 0x9E3779B97F4A7C15ULL) ^ made);
}

// The loop is made first, as the context needs it. If either fails the context is null: connecting
// then returns false and the state reads as failed.
KTSoundServer::Connection::Connection()
    : m_loop(pa_mainloop_new())
    , m_context(m_loop ? pa_context_new(pa_mainloop_get_api(m_loop), kClientName) : nullptr)
{
}

// The context goes before the loop it is built on.
KTSoundServer::Connection::~Connection()
{
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_loop)
        pa_mainloop_free(m_loop);
}

// True means only that the attempt has begun. How it ends shows in the state, which moves on while
// the connection is stepped.
bool KTSoundServer::Connection::connect()
{
    return m_context && pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

pa_context_state_t KTSoundServer::Connection::state() const
{
    return m_context ? pa_context_get_state(m_context) : PA_CONTEXT_FAILED;
}

bool KTSoundServer::Connection::connecting() const
{
    // Ready, failed and terminated are the states left out: on those the waiting loop ends.
    const pa_context_state_t s = state();
    return s == PA_CONTEXT_UNCONNECTED || s == PA_CONTEXT_CONNECTING || s == PA_CONTEXT_AUTHORIZING
           || s == PA_CONTEXT_SETTING_NAME;
}

// Needs a loop that was made, which a successful connect implies. The library counts in
// microseconds, 5000 ms being 5000000, so `ms` must stay below about 2147483 to fit an int.
bool KTSoundServer::Connection::step(int ms)
{
    return pa_mainloop_prepare(m_loop, ms * 1000) >= 0 && pa_mainloop_poll(m_loop) >= 0 && pa_mainloop_dispatch(m_loop) >= 0;
}

void KTSoundServer::Connection::wakeUp()
{
    if (m_loop)
        pa_mainloop_wakeup(m_loop);
}

void KTSoundServer::watch()
{
    WatchState &state = watchState();
    std::lock_guard lock(state.mutex);
    if (state.started)
        return;
    state.started = true;
    // Detached and never joined: the loop has no end, and the state it uses is never destroyed.
    std::thread(watchLoop).detach();
}

KTSoundServer::Devices KTSoundServer::devices()
{
    WatchState &state = watchState();
    std::lock_guard lock(state.mutex);
    return state.devices;
}

bool KTSoundServer::hasOutput()
{
    WatchState &state = watchState();
    std::lock_guard lock(state.mutex);
    return state.devices.reached && !state.devices.sinks.empty();
}

bool KTSoundServer::settled()
{
    WatchState &state = watchState();
    std::lock_guard lock(state.mutex);
    return state.settled;
}

void KTSoundServer::waitSettled()
{
    // Without a watch nothing would ever settle. It takes the mutex itself, so it comes before the
    // lock here.
    watch();
    WatchState &state = watchState();
    std::unique_lock lock(state.mutex);
    // Not to be called from a devices-changed handler: the first publishing comes before the
    // settling on that same thread, which would then wait for itself.
    state.settledChanged.wait(lock, [&] { return state.settled; });
}

// The handler is not run for the devices already known; a caller who needs those asks for them as
// well.
void KTSoundServer::addDevicesChangedHandler(std::function<void()> handler)
{
    WatchState &state = watchState();
    std::lock_guard lock(state.mutex);
    state.changed.push_back(std::move(handler));
}

void KTSoundServer::whenAnswering(std::function<void()> answered)
{
    watch();
    WatchState &state = watchState();
    std::lock_guard lock(state.mutex);
    // Listed before the wake-up, so the woken loop finds it. Between two connections there is
    // nothing to wake, and the question waits for the next one to reply or fail.
    state.answering.push_back(std::move(answered));
    if (state.connection)
        state.connection->wakeUp();
}
