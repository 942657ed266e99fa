#include "SIPPulseAudioCard.h"

#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/mssndcard.h>
#include <mediastreamer2/msticker.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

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
#include <type_traits>
#include <vector>

// The stack's own PulseAudio devices (exported by mediastreamer, declared in no header).
extern "C" MSSndCardDesc pulse_card_desc;

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char *kClientName = "Keltrano Voice";
// A stream's share of samples between the media thread and the server's thread, at most.
constexpr int kBufferMs = 200;
// The same for a recording: a source may hand its samples over in bursts of up to two seconds
// (virtual sources do), which are spread over the media thread's ticks rather than cut.
constexpr int kCaptureBufferMs = 3000;
// A recording's backlog that never drains (the source's clock a little faster than the media
// thread's) is dropped once it has stood above kBufferMs for this long.
constexpr int kStandingBacklogMs = 5000;
// One exchange with the server.
constexpr int kChunkMs = 20;
// A server that died is looked for again this often.
constexpr auto kReconnectPause = 500ms;
// A call to the server that has not returned for this long means a hung server.
constexpr auto kStalledAfter = 1500ms;

// ---- Device search ----

struct Device
{
    std::string name, description, sourceName;
    bool bidirectional = false;
};

struct Found
{
    bool reached = false;
    std::string defaultSink, defaultSource;
    std::vector<Device> sinks, sources;
};

struct Search
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

// Kept for the whole process (never destroyed: a search thread may outlive everything else).
struct SearchState
{
    std::mutex mutex;
    std::shared_ptr<Search> running;
    Found found;
};
SearchState &searchState()
{
    static auto *state = new SearchState;
    return *state;
}

struct Query
{
    Found found;
    int pending = 0;
    bool failed = false;
};

void onServerInfo(pa_context *, const pa_server_info *info, void *data)
{
    auto *query = static_cast<Query *>(data);
    if (info) {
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
    if (eol) {
        query->failed = query->failed || eol < 0;
        --query->pending;
        return;
    }
    std::vector<Device> *devices = &query->found.sinks;
    if constexpr (std::is_same_v<Info, pa_source_info>) {
        if (info->monitor_of_sink != PA_INVALID_INDEX)
            return; // what a sink plays is no microphone
        devices = &query->found.sources;
    }
    devices->push_back({info->name, info->description ? info->description : info->name, {}, false});
}

// Asks the server for its sinks and sources; blocks as long as the server takes (its own thread).
Found queryServer()
{
    Query query;
    pa_mainloop *loop = pa_mainloop_new();
    pa_context *context = loop ? pa_context_new(pa_mainloop_get_api(loop), kClientName) : nullptr;
    bool asked = false;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state)) {
                query.failed = true;
                break;
            }
            if (state == PA_CONTEXT_READY && !asked) {
                asked = true;
                query.pending = 3;
                for (pa_operation *operation : {pa_context_get_server_info(context, onServerInfo, &query),
                                                pa_context_get_sink_info_list(context, onDevice<pa_sink_info>, &query),
                                                pa_context_get_source_info_list(context, onDevice<pa_source_info>, &query)}) {
                    if (operation)
                        pa_operation_unref(operation);
                    else
                        --query.pending, query.failed = true;
                }
            }
            if (asked && query.pending <= 0)
                break;
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0) {
                query.failed = true;
                break;
            }
        }
        pa_context_disconnect(context);
    }
    if (context)
        pa_context_unref(context);
    if (loop)
        pa_mainloop_free(loop);
    if (query.failed || !asked)
        return {};
    Found &found = query.found;
    found.reached = true;
    // The server's defaults first: the first device of the driver is the one a call takes.
    const auto defaultFirst = [](std::vector<Device> &devices, const std::string &name) {
        std::stable_partition(devices.begin(), devices.end(), [&](const Device &d) { return d.name == name; });
    };
    defaultFirst(found.sinks, found.defaultSink);
    defaultFirst(found.sources, found.defaultSource);
    // A sink and a source of the same description are one device that plays and records (as the
    // stack's own PulseAudio devices are listed).
    for (Device &sink : found.sinks) {
        auto source = std::find_if(found.sources.begin(), found.sources.end(),
                                   [&](const Device &d) { return d.description == sink.description; });
        if (source != found.sources.end()) {
            sink.bidirectional = true;
            sink.sourceName = source->name;
            found.sources.erase(source);
        }
    }
    return found;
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
    // When the call to the server now under way began (0: none under way).
    std::atomic<Clock::rep> blockedSince{0};

    explicit Stream(bool playback) : playback(playback) {}
    size_t bytesFor(int ms) const { return size_t(rate) * size_t(ms) / 1000 * size_t(channels) * 2; }
    bool stopped()
    {
        std::lock_guard lock(mutex);
        return stop;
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

// A blocking call to the server, marked as under way while it runs.
template <typename Call>
auto blocking(Stream &stream, Call call)
{
    stream.blockedSince = Clock::now().time_since_epoch().count();
    auto result = call();
    stream.blockedSince = 0;
    return result;
}

// The server's side of one stream, in a thread of its own. It ends when told to and its server
// lets it; while the server is away it connects again and again.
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
    std::vector<uint8_t> buffer(chunk * 2);
    while (!stream->stopped()) {
        int error = 0;
        pa_simple *server = blocking(*stream, [&] {
            return pa_simple_new(nullptr, kClientName, stream->playback ? PA_STREAM_PLAYBACK : PA_STREAM_RECORD,
                                 stream->device.empty() ? nullptr : stream->device.c_str(), "Call", &format, nullptr, &attr,
                                 &error);
        });
        if (!server) {
            std::unique_lock lock(stream->mutex);
            stream->wake.wait_for(lock, kReconnectPause, [&] { return stream->stop; });
            continue;
        }
        for (;;) {
            size_t size = 0;
            if (stream->playback) {
                std::unique_lock lock(stream->mutex);
                // Nothing to play for a chunk's time: silence keeps the server's buffer filled.
                stream->wake.wait_for(lock, std::chrono::milliseconds(kChunkMs),
                                      [&] { return stream->stop || !stream->samples.empty(); });
                if (stream->stop)
                    break;
                size = std::min(stream->samples.size(), buffer.size());
                std::copy_n(stream->samples.begin(), size, buffer.begin());
                stream->samples.erase(stream->samples.begin(), stream->samples.begin() + ptrdiff_t(size));
                if (size == 0) {
                    size = chunk;
                    std::fill_n(buffer.begin(), size, 0);
                }
                lock.unlock();
                if (blocking(*stream, [&] { return pa_simple_write(server, buffer.data(), size, &error); }) < 0)
                    break;
            } else {
                if (blocking(*stream, [&] { return pa_simple_read(server, buffer.data(), chunk, &error); }) < 0)
                    break;
                std::lock_guard lock(stream->mutex);
                if (stream->stop)
                    break;
                stream->samples.insert(stream->samples.end(), buffer.begin(), buffer.begin() + ptrdiff_t(chunk));
                if (stream->samples.size() > limit)
                    stream->samples.erase(stream->samples.begin(),
                                          stream->samples.begin() + ptrdiff_t(stream->samples.size() - limit));
            }
        }
        pa_simple_free(server);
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

// Tells the stream's thread to end, without waiting for it: it may be stuck on a hung server.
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
    {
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
    stream->wake.notify_all();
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

void addCard(MSSndCardManager *manager, const Device &device, unsigned int capabilities, const std::string &sink,
             const std::string &source)
{
    MSSndCard *card = ms_snd_card_new(&cardDesc);
    if (!card)
        return;
    card->name = ms_strdup(device.description.c_str());
    card->capabilities = capabilities;
    card->data = new CardData{sink, source};
    ms_snd_card_manager_add_card(manager, card);
}

// Lists what the last search found. A search is started when none is under way, and waited for
// a bounded time; one still under way after that (a hung server) lists nothing.
void detect(MSSndCardManager *manager)
{
    SearchState &state = searchState();
    std::shared_ptr<Search> search;
    {
        std::lock_guard lock(state.mutex);
        if (!state.running) {
            search = state.running = std::make_shared<Search>();
            std::thread([search] {
                Found found = queryServer();
                SearchState &state = searchState();
                {
                    std::lock_guard lock(state.mutex);
                    state.found = std::move(found);
                    if (state.running == search)
                        state.running.reset();
                }
                std::lock_guard lock(search->mutex);
                search->done = true;
                search->finished.notify_all();
            }).detach();
        }
    }
    if (search) {
        std::unique_lock lock(search->mutex);
        search->finished.wait_for(lock, std::chrono::milliseconds(SIPPulseAudioCard::kSearchWaitMs),
                                  [&] { return search->done; });
    }
    Found found;
    {
        std::lock_guard lock(state.mutex);
        if (state.running)
            return;
        found = state.found;
    }
    for (const Device &sink : found.sinks)
        addCard(manager, sink,
                MS_SND_CARD_CAP_PLAYBACK | (sink.bidirectional ? MS_SND_CARD_CAP_CAPTURE : 0u), sink.name,
                sink.sourceName);
    for (const Device &source : found.sources)
        addCard(manager, source, MS_SND_CARD_CAP_CAPTURE, {}, source.name);
    // Last, whatever the server takes as its defaults at the time (as ALSA's "default" device
    // reaches it): a server without a microphone records what its default sink plays.
    if (found.reached)
        addCard(manager, {{}, "default", {}, false}, MS_SND_CARD_CAP_PLAYBACK | MS_SND_CARD_CAP_CAPTURE, {}, {});
}
} // namespace

void SIPPulseAudioCard::replaceStackDevices()
{
    pulse_card_desc.detect = nullptr;
}

void SIPPulseAudioCard::install(MSFactory *factory)
{
    MSSndCardManager *manager = factory ? ms_factory_get_snd_card_manager(factory) : nullptr;
    if (!manager)
        return;
    ms_snd_card_manager_unregister_desc(manager, &pulse_card_desc);
    ms_snd_card_manager_register_desc(manager, &cardDesc);
}

int SIPPulseAudioCard::stalledStreams()
{
    const Clock::rep now = Clock::now().time_since_epoch().count();
    const Clock::rep limit = std::chrono::duration_cast<Clock::duration>(kStalledAfter).count();
    Registry &all = registry();
    std::lock_guard lock(all.mutex);
    int stalled = 0;
    for (const std::weak_ptr<Stream> &weak : all.streams) {
        const std::shared_ptr<Stream> stream = weak.lock();
        if (!stream || stream->stopped())
            continue;
        const Clock::rep since = stream->blockedSince;
        if (since != 0 && now - since > limit)
            ++stalled;
    }
    return stalled;
}
