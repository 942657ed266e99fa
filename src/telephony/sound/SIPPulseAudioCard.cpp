#include "SIPPulseAudioCard.h"

#include "KTSoundServer.h"

#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/mssndcard.h>
#include <mediastreamer2/msticker.h>
#include <pulse/stream.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The stack's own PulseAudio devices (exported by mediastreamer, declared in no header).
extern "C" MSSndCardDesc pulse_card_desc;

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A stream's share of samples between the media thread and the server's thread, at most.
constexpr int kBufferMs = 200;
// The same for a recording: a source may hand its samples over in bursts of up to two seconds
// (virtual sources do), which are spread over the media thread's ticks rather than cut.
constexpr int kCaptureBufferMs = 3000;
// A recording's backlog that never drains (the source's clock a little faster than the media
// thread's) is dropped once it has stood above kBufferMs for this long.
constexpr int kStandingBacklogMs = 5000;
// One exchange with the server, and the longest a thread waits for it before it looks again.
constexpr int kChunkMs = 20;
// A server that died is looked for again this often.
constexpr auto kReconnectPause = 500ms;
// A running stream asks the server something this often, so that a server that hangs is told
// apart from a source that is quiet or hands its samples over in bursts.
constexpr auto kAskEvery = 500ms;
// A request the server has not answered for this long means a hung server.
constexpr auto kStalledAfter = 1500ms;

Clock::rep clockNow()
{
    return Clock::now().time_since_epoch().count();
}

using Connection = KTSoundServer::Connection;

// ---- The server's devices ----

// One of the driver's devices: a sink, a source, or a sink and a source of one description (one
// device that plays and records, as the stack's own PulseAudio devices are listed).
struct Card
{
    std::string name, description, sourceName;
    bool bidirectional = false;
};

struct Cards
{
    bool reached = false;
    std::vector<Card> sinks, sources;
};

// The server's devices as the driver offers them.
Cards arranged(KTSoundServer::Devices found)
{
    // The server's defaults first: the first device of the driver is the one a call takes.
    const auto defaultFirst = [](std::vector<KTSoundServer::Device> &devices, const std::string &name) {
        std::stable_partition(devices.begin(), devices.end(), [&](const KTSoundServer::Device &d) { return d.name == name; });
    };
    defaultFirst(found.sinks, found.defaultSink);
    defaultFirst(found.sources, found.defaultSource);
    Cards cards;
    cards.reached = found.reached;
    for (const KTSoundServer::Device &sink : found.sinks) {
        Card card{sink.name, sink.description, {}, false};
        auto source = std::find_if(found.sources.begin(), found.sources.end(),
                                   [&](const KTSoundServer::Device &d) { return d.description == sink.description; });
        if (source != found.sources.end()) {
            card.bidirectional = true;
            card.sourceName = source->name;
            found.sources.erase(source);
        }
        cards.sinks.push_back(card);
    }
    for (const KTSoundServer::Device &source : found.sources)
        cards.sources.push_back({source.name, source.description, {}, false});
    return cards;
}

// The handler the engine set (kept for the whole process: the watch's thread calls it).
struct Handler
{
    std::mutex mutex;
    bool watching = false;
    std::function<void()> changed;
};
Handler &handler()
{
    static auto *state = new Handler;
    return *state;
}

// ---- Streams ----

struct Stream
{
    const bool playback;
    std::string device;
    int rate = 8000;
    int channels = 1;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<uint8_t> samples;
    bool stop = false;
    // Since when a request to the server has been waiting for its answer (0: none waits), and
    // when the server last answered one (0: never, on this connection).
    std::atomic<Clock::rep> waitingSince{0};
    std::atomic<Clock::rep> answeredAt{0};

    explicit Stream(bool playback) : playback(playback) {}
    size_t bytesFor(int ms) const { return size_t(rate) * size_t(ms) / 1000 * size_t(channels) * 2; }
    bool stopped()
    {
        std::lock_guard lock(mutex);
        return stop;
    }
    void waitFrom(Clock::rep since)
    {
        Clock::rep none = 0;
        waitingSince.compare_exchange_strong(none, since);
    }
};

struct Registry
{
    std::mutex mutex;
    std::vector<std::weak_ptr<Stream>> streams;
};
Registry &registry()
{
    static auto *streams = new Registry;
    return *streams;
}

// Hands the server what the media thread left, or silence when the call has been silent for a
// chunk's time (a starved server would stop the stream).
void feed(Stream &stream, pa_stream *server, std::vector<uint8_t> &buffer, Clock::time_point &lastWrite)
{
    const size_t writable = pa_stream_writable_size(server);
    if (writable == size_t(-1) || writable == 0)
        return;
    const size_t chunk = stream.bytesFor(kChunkMs);
    size_t size = 0;
    {
        std::lock_guard lock(stream.mutex);
        size = std::min({stream.samples.size(), writable, buffer.size()});
        std::copy_n(stream.samples.begin(), size, buffer.begin());
        stream.samples.erase(stream.samples.begin(), stream.samples.begin() + ptrdiff_t(size));
    }
    const auto now = Clock::now();
    if (size == 0) {
        if (now - lastWrite < std::chrono::milliseconds(kChunkMs) || writable < chunk)
            return;
        size = chunk;
        std::fill_n(buffer.begin(), size, 0);
    }
    if (pa_stream_write(server, buffer.data(), size, nullptr, 0, PA_SEEK_RELATIVE) == 0)
        lastWrite = now;
}

// Takes what the server recorded, keeping at most `limit` bytes for the media thread.
void take(Stream &stream, pa_stream *server, size_t limit)
{
    for (;;) {
        const void *data = nullptr;
        size_t size = 0;
        if (pa_stream_peek(server, &data, &size) < 0 || size == 0)
            return;
        if (data) {
            const auto *bytes = static_cast<const uint8_t *>(data);
            std::lock_guard lock(stream.mutex);
            stream.samples.insert(stream.samples.end(), bytes, bytes + size);
            if (stream.samples.size() > limit)
                stream.samples.erase(stream.samples.begin(), stream.samples.begin() + ptrdiff_t(stream.samples.size() - limit));
        }
        pa_stream_drop(server);
    }
}

// Steps the connection until `done` holds, the connection fails or the stream is told to stop.
template <typename Done>
bool stepUntil(Stream &stream, Connection &connection, Done done)
{
    while (!done()) {
        if (stream.stopped() || !PA_CONTEXT_IS_GOOD(connection.state()) || !connection.step(kChunkMs))
            return false;
    }
    return true;
}

// The server's side of one stream, in a thread of its own. It ends as soon as it is told to; while
// the server is away it connects again and again.
void serve(std::shared_ptr<Stream> stream)
{
    const pa_sample_spec format{PA_SAMPLE_S16LE, uint32_t(stream->rate), uint8_t(stream->channels)};
    const size_t chunk = stream->bytesFor(kChunkMs);
    const size_t limit = stream->bytesFor(stream->playback ? kBufferMs : kCaptureBufferMs);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(chunk * 3);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(chunk);
    std::vector<uint8_t> buffer(chunk * 4);
    while (!stream->stopped()) {
        {
            Connection connection;
            // Connecting is a request too: a hung server takes the connection and never answers.
            stream->answeredAt = 0;
            stream->waitFrom(clockNow());
            pa_stream *server = nullptr;
            if (connection.connect() && stepUntil(*stream, connection, [&] { return !connection.connecting(); })
                && connection.state() == PA_CONTEXT_READY) {
                server = pa_stream_new(connection.context(), "Call", &format, nullptr);
            }
            const char *device = stream->device.empty() ? nullptr : stream->device.c_str();
            const bool connected =
                server
                && (stream->playback ? pa_stream_connect_playback(server, device, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr)
                                     : pa_stream_connect_record(server, device, &attr, PA_STREAM_ADJUST_LATENCY))
                       == 0
                && stepUntil(*stream, connection, [&] { return pa_stream_get_state(server) != PA_STREAM_CREATING; })
                && pa_stream_get_state(server) == PA_STREAM_READY;
            if (connected) {
                stream->waitingSince = 0;
                stream->answeredAt = clockNow();
                pa_operation *asked = nullptr;
                auto lastAsked = Clock::now();
                auto lastWrite = Clock::now() - std::chrono::milliseconds(kChunkMs);
                while (!stream->stopped() && connection.state() == PA_CONTEXT_READY
                       && pa_stream_get_state(server) == PA_STREAM_READY) {
                    if (stream->playback)
                        feed(*stream, server, buffer, lastWrite);
                    else
                        take(*stream, server, limit);
                    if (asked && pa_operation_get_state(asked) != PA_OPERATION_RUNNING) {
                        pa_operation_unref(asked);
                        asked = nullptr;
                        stream->waitingSince = 0;
                        stream->answeredAt = clockNow();
                    }
                    if (!asked && Clock::now() - lastAsked >= kAskEvery) {
                        lastAsked = Clock::now();
                        asked = pa_stream_update_timing_info(server, nullptr, nullptr);
                        if (asked)
                            stream->waitFrom(clockNow());
                    }
                    if (!connection.step(kChunkMs))
                        break;
                }
                if (asked) {
                    pa_operation_cancel(asked);
                    pa_operation_unref(asked);
                }
            }
            // A server that refused or died is no hung one: it is looked for again. One whose
            // queue of connections is full is (its last connection is still the one waited for).
            if (!connection.connecting() && KTSoundServer::now() == 0)
                stream->waitingSince = 0;
            if (server) {
                pa_stream_disconnect(server);
                pa_stream_unref(server);
            }
        }
        std::unique_lock lock(stream->mutex);
        stream->wake.wait_for(lock, kReconnectPause, [&] { return stream->stop; });
    }
}

struct FilterData
{
    std::string device;
    int rate = 8000;
    int channels = 1;
    std::shared_ptr<Stream> stream;
    // A recording's pace: the media thread's time when it began, what it has handed on since,
    // and the smallest backlog seen since `windowStart`.
    uint64_t startMs = 0;
    uint64_t produced = 0;
    uint64_t windowStart = 0;
    size_t leastBacklog = SIZE_MAX;
    bool started = false;
};

FilterData *dataOf(MSFilter *filter)
{
    return static_cast<FilterData *>(filter->data);
}

void filterInit(MSFilter *filter)
{
    filter->data = new FilterData;
}

void start(MSFilter *filter, bool playback)
{
    FilterData *data = dataOf(filter);
    auto stream = std::make_shared<Stream>(playback);
    stream->device = data->device;
    stream->rate = data->rate;
    stream->channels = data->channels;
    {
        Registry &all = registry();
        std::lock_guard lock(all.mutex);
        std::erase_if(all.streams, [](const std::weak_ptr<Stream> &s) { return s.expired(); });
        all.streams.push_back(stream);
    }
    std::thread(serve, stream).detach();
    data->stream = std::move(stream);
    data->started = false;
}

// Tells the stream's thread to end, without waiting for it: it ends within one of its steps.
void finish(MSFilter *filter)
{
    FilterData *data = dataOf(filter);
    if (!data->stream)
        return;
    {
        std::lock_guard lock(data->stream->mutex);
        data->stream->stop = true;
        data->stream->samples.clear();
    }
    data->stream->wake.notify_all();
    data->stream.reset();
}

void filterUninit(MSFilter *filter)
{
    finish(filter);
    delete dataOf(filter);
}

void readPreprocess(MSFilter *filter)
{
    start(filter, false);
}

void writePreprocess(MSFilter *filter)
{
    start(filter, true);
}

// The call is fed at the media thread's own pace, whatever the server's: samples it has not
// delivered yet are silence. The echo canceller lets the call's sound out only as the
// microphone's side comes in, so a server that hands its samples over in bursts, or hangs, would
// otherwise hold back what the call plays too.
void readProcess(MSFilter *filter)
{
    FilterData *data = dataOf(filter);
    Stream *stream = data->stream.get();
    if (!stream)
        return;
    const uint64_t now = filter->ticker ? filter->ticker->time : 0;
    if (!data->started) {
        data->started = true;
        data->startMs = data->windowStart = now;
        data->produced = 0;
    }
    const uint64_t frame = uint64_t(data->channels) * 2;
    const uint64_t due = (now - data->startMs) * uint64_t(data->rate) / 1000 * frame;
    if (due <= data->produced)
        return;
    const size_t wanted = size_t(due - data->produced);
    data->produced = due;
    mblk_t *block = allocb(wanted, 0);
    std::lock_guard lock(stream->mutex);
    const size_t taken = std::min(wanted, stream->samples.size());
    std::copy_n(stream->samples.begin(), taken, block->b_wptr);
    std::fill_n(block->b_wptr + taken, wanted - taken, 0);
    block->b_wptr += wanted;
    stream->samples.erase(stream->samples.begin(), stream->samples.begin() + ptrdiff_t(taken));
    ms_queue_put(filter->outputs[0], block);
    // A backlog that stood all along is latency the call need not carry.
    data->leastBacklog = std::min(data->leastBacklog, stream->samples.size());
    if (now - data->windowStart >= uint64_t(kStandingBacklogMs)) {
        const size_t keep = stream->bytesFor(kBufferMs);
        if (data->leastBacklog > keep) {
            const size_t drop = (data->leastBacklog - keep) / frame * frame;
            stream->samples.erase(stream->samples.begin(), stream->samples.begin() + ptrdiff_t(drop));
        }
        data->windowStart = now;
        data->leastBacklog = SIZE_MAX;
    }
}

void writeProcess(MSFilter *filter)
{
    Stream *stream = dataOf(filter)->stream.get();
    if (!stream) {
        ms_queue_flush(filter->inputs[0]);
        return;
    }
    std::lock_guard lock(stream->mutex);
    while (mblk_t *block = ms_queue_get(filter->inputs[0])) {
        for (mblk_t *part = block; part; part = part->b_cont)
            stream->samples.insert(stream->samples.end(), part->b_rptr, part->b_wptr);
        freemsg(block);
    }
    const size_t limit = stream->bytesFor(kBufferMs);
    if (stream->samples.size() > limit)
        stream->samples.erase(stream->samples.begin(), stream->samples.begin() + ptrdiff_t(stream->samples.size() - limit));
}

void filterPostprocess(MSFilter *filter)
{
    finish(filter);
}

int setRate(MSFilter *filter, void *arg)
{
    dataOf(filter)->rate = *static_cast<int *>(arg);
    return 0;
}
int getRate(MSFilter *filter, void *arg)
{
    *static_cast<int *>(arg) = dataOf(filter)->rate;
    return 0;
}
int setChannels(MSFilter *filter, void *arg)
{
    dataOf(filter)->channels = *static_cast<int *>(arg);
    return 0;
}
int getChannels(MSFilter *filter, void *arg)
{
    *static_cast<int *>(arg) = dataOf(filter)->channels;
    return 0;
}

MSFilterMethod methods[] = {{MS_FILTER_SET_SAMPLE_RATE, setRate},
                            {MS_FILTER_GET_SAMPLE_RATE, getRate},
                            {MS_FILTER_SET_NCHANNELS, setChannels},
                            {MS_FILTER_GET_NCHANNELS, getChannels},
                            {0, nullptr}};

MSFilterDesc readDesc = {MS_FILTER_PLUGIN_ID, "KTPulseRead", "Sound input on the desktop's sound server", MS_FILTER_OTHER,
                         nullptr, 0, 1, filterInit, readPreprocess, readProcess, filterPostprocess, filterUninit, methods, 0};
MSFilterDesc writeDesc = {MS_FILTER_PLUGIN_ID, "KTPulseWrite", "Sound output on the desktop's sound server", MS_FILTER_OTHER,
                          nullptr, 1, 0, filterInit, writePreprocess, writeProcess, filterPostprocess, filterUninit, methods, 0};

// ---- The sound card driver ----

struct CardData
{
    std::string sink, source;
};

MSFilter *createFilter(MSSndCard *card, MSFilterDesc *desc, const std::string &device)
{
    MSFilter *filter = ms_factory_create_filter_from_desc(ms_snd_card_get_factory(card), desc);
    if (filter)
        dataOf(filter)->device = device;
    return filter;
}

MSFilter *createReader(MSSndCard *card)
{
    const auto *data = static_cast<CardData *>(card->data);
    return data ? createFilter(card, &readDesc, data->source) : nullptr;
}

MSFilter *createWriter(MSSndCard *card)
{
    const auto *data = static_cast<CardData *>(card->data);
    return data ? createFilter(card, &writeDesc, data->sink) : nullptr;
}

void cardUninit(MSSndCard *card)
{
    delete static_cast<CardData *>(card->data);
    card->data = nullptr;
}

void detect(MSSndCardManager *manager);

MSSndCardDesc cardDesc = {
    SIPPulseAudioCard::kDriver, detect, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, createReader, createWriter,
    cardUninit, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

void addCard(MSSndCardManager *manager, const std::string &description, unsigned int capabilities, const std::string &sink,
             const std::string &source)
{
    MSSndCard *card = ms_snd_card_new(&cardDesc);
    if (!card)
        return;
    card->name = ms_strdup(description.c_str());
    card->capabilities = capabilities;
    card->data = new CardData{sink, source};
    ms_snd_card_manager_add_card(manager, card);
}

// Lists what the server last said; never asks it (the watch does, and says when it changed).
void detect(MSSndCardManager *manager)
{
    const Cards found = arranged(KTSoundServer::devices());
    for (const Card &sink : found.sinks)
        addCard(manager, sink.description,
                MS_SND_CARD_CAP_PLAYBACK | (sink.bidirectional ? MS_SND_CARD_CAP_CAPTURE : 0u), sink.name,
                sink.sourceName);
    for (const Card &source : found.sources)
        addCard(manager, source.description, MS_SND_CARD_CAP_CAPTURE, {}, source.name);
    // Last, whatever the server takes as its defaults at the time (as ALSA's "default" device
    // reaches it): a server without a microphone records what its default sink plays.
    if (found.reached)
        addCard(manager, "default", MS_SND_CARD_CAP_PLAYBACK | MS_SND_CARD_CAP_CAPTURE, {}, {});
}
} // namespace

void SIPPulseAudioCard::replaceStackDevices()
{
    pulse_card_desc.detect = nullptr;
    watchServer();
}

void SIPPulseAudioCard::watchServer()
{
    Handler &state = handler();
    {
        std::lock_guard lock(state.mutex);
        if (state.watching)
            return;
        state.watching = true;
    }
    KTSoundServer::addDevicesChangedHandler([] {
        Handler &state = handler();
        std::function<void()> changed;
        {
            std::lock_guard lock(state.mutex);
            changed = state.changed;
        }
        if (changed)
            changed();
    });
    KTSoundServer::watch();
}

void SIPPulseAudioCard::install(MSFactory *factory)
{
    MSSndCardManager *manager = factory ? ms_factory_get_snd_card_manager(factory) : nullptr;
    if (!manager)
        return;
    ms_snd_card_manager_unregister_desc(manager, &pulse_card_desc);
    ms_snd_card_manager_register_desc(manager, &cardDesc);
}

void SIPPulseAudioCard::setDevicesChangedHandler(std::function<void()> handler)
{
    Handler &state = ::handler();
    std::lock_guard lock(state.mutex);
    state.changed = std::move(handler);
}

SIPPulseAudioCard::StreamHealth SIPPulseAudioCard::streamHealth()
{
    const Clock::rep now = clockNow();
    const Clock::rep limit = std::chrono::duration_cast<Clock::duration>(kStalledAfter).count();
    Registry &all = registry();
    std::lock_guard lock(all.mutex);
    StreamHealth health;
    for (const std::weak_ptr<Stream> &weak : all.streams) {
        const std::shared_ptr<Stream> stream = weak.lock();
        if (!stream || stream->stopped())
            continue;
        ++health.running;
        const Clock::rep since = stream->waitingSince;
        if (since != 0 && now - since > limit)
            ++health.stalled;
        else if (const Clock::rep answered = stream->answeredAt; answered != 0 && now - answered <= limit)
            ++health.answered;
    }
    return health;
}
