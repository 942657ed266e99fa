#include "KTSoundCorrections.h"

#include <pulse/operation.h>
#include <pulse/stream.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <vector>

// Qt's PulseAudio sink asks for a drain with itself as the callback's data when its stream runs
// dry (the end of a recording, a starved decoder), and lets the request be when it closes the
// stream and is deleted. The server's answer can already be on its way then: it reaches the
// deleted sink, and the program crashes (the end of a voicemail stopped as it ends). Here a
// drain Qt asked for is not called back once its stream is disconnected: the caller is gone, or
// going. Other callers' drains are left as they are.
// Qt calls both with its main loop's lock held, and the answer's callback runs with it held: a
// disconnect comes wholly before the answer or after it. The list's own lock is for callers on
// other main loops.

namespace {
// A drain whose end its caller asked to hear.
struct Drain
{
    pa_stream *stream;
    pa_stream_success_cb_t callback;
    void *userdata;
    bool heard = true; // false once the stream was disconnected
};

struct Drains
{
    std::mutex mutex;
    std::vector<Drain *> pending;
};
Drains &drains()
{
    static auto *d = new Drains;
    return *d;
}

template<typename Function> Function libraryOwn(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool fromQtMultimedia(const void *caller)
{
    Dl_info info{};
    return dladdr(caller, &info) != 0 && info.dli_fname && std::strstr(info.dli_fname, "/libQt6Multimedia.so");
}

void drained(pa_stream *stream, int success, void *data)
{
    auto *drain = static_cast<Drain *>(data);
    bool heard = false;
    {
        std::lock_guard lock(drains().mutex);
        heard = drain->heard;
    }
    if (heard)
        drain->callback(stream, success, drain->userdata);
}

// The request's end (answered, or cancelled with its stream or connection): its record goes.
void drainEnded(pa_operation *operation, void *data)
{
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        return;
    auto *drain = static_cast<Drain *>(data);
    {
        Drains &d = drains();
        std::lock_guard lock(d.mutex);
        d.pending.erase(std::remove(d.pending.begin(), d.pending.end(), drain), d.pending.end());
    }
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    delete drain;
}
} // namespace

extern "C" {

pa_operation *pa_stream_drain(pa_stream *stream, pa_stream_success_cb_t callback, void *userdata)
{
    using Own = pa_operation *(*)(pa_stream *, pa_stream_success_cb_t, void *);
    static const Own own = libraryOwn<Own>("pa_stream_drain");
    if (!callback || !fromQtMultimedia(__builtin_return_address(0)))
        return own(stream, callback, userdata);
    auto *drain = new Drain{stream, callback, userdata};
    pa_operation *operation = own(stream, drained, drain);
    if (!operation) {
        delete drain;
        return nullptr;
    }
    {
        Drains &d = drains();
        std::lock_guard lock(d.mutex);
        d.pending.push_back(drain);
    }
    pa_operation_set_state_callback(operation, drainEnded, drain);
    return operation;
}

int pa_stream_disconnect(pa_stream *stream)
{
    using Own = int (*)(pa_stream *);
    static const Own own = libraryOwn<Own>("pa_stream_disconnect");
    {
        Drains &d = drains();
        std::lock_guard lock(d.mutex);
        for (Drain *drain : d.pending)
            if (drain->stream == stream)
                drain->heard = false;
    }
    return own(stream);
}
}

bool KTSoundCorrections::inForce()
{
    return dlsym(RTLD_DEFAULT, "pa_stream_drain") == reinterpret_cast<void *>(&pa_stream_drain)
        && dlsym(RTLD_DEFAULT, "pa_stream_disconnect") == reinterpret_cast<void *>(&pa_stream_disconnect);
}
