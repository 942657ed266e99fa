/*
 * Measures the level of a recording source on a thread of its own and publishes it in decibels
 * relative to full scale. The constructor starts the thread, which connects to the sound server,
 * opens a mono stream and overwrites one atomic level with each block of samples. Thread and owner
 * share a reference-counted state, so the destructor just raises the stop flag and doesn't wait.
 * Failures are handed to the main thread.
 */
#include "KTSoundLevel.h"

#include "KTMainThread.h"
#include "KTSoundServer.h"

#include <pulse/stream.h>

#include <QElapsedTimer>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace {
// One step of the recording's thread: the longest it waits for the server before it looks again.
constexpr int kStepMs = 20;
// A server that has not taken the recording this long after it was asked for does not answer.
constexpr qint64 kAnswerWithinMs = 1000;
// What is recorded, and how much of it one level is measured over.
constexpr int kRate = 48000;
constexpr int kFragmentMs = 50;
} // namespace

// The source and callback are written before the thread starts and not changed afterwards, so they
// need no lock; what changes later is atomic.
struct KTSoundLevel::Shared
{
    std::atomic<double> levelDb{-160};
    std::atomic_bool stopped{false};
    std::string source;
    std::function<void(Failure)> failed;

    // The flag is checked again on the main thread, because the owner may have gone while the call
    // was queued. Capturing self keeps the callback alive until then.
    void fail(const std::shared_ptr<Shared> &self, Failure failure)
    {
        performOnMainThread([self, failure] {
            if (!self->stopped.load() && self->failed)
                self->failed(failure);
        });
    }

    // The thread: one connection, one recording, until it is told to stop or its server goes.
    static void record(std::shared_ptr<Shared> self)
    {
        QElapsedTimer clock;
        clock.start();
        const auto stopped = [&] { return self->stopped.load(); };
        KTSoundServer::Connection connection;
        if (!connection.connect()) {
            self->fail(self, Failure::NotOpened);
            return;
        }
        while (connection.connecting()) {
            if (stopped())
                return;
            // The clock is not restarted for the stream, so connecting and opening the recording
            // share one limit of 1000 ms.
            if (clock.elapsed() > kAnswerWithinMs) {
                self->fail(self, Failure::NotAnswering);
                return;
            }
            if (!connection.step(kStepMs))
                break;
        }
        if (connection.state() != PA_CONTEXT_READY) {
            self->fail(self, Failure::NotOpened);
            return;
        }
        const pa_sample_spec format{PA_SAMPLE_S16LE, kRate, 1};
        pa_stream *stream = pa_stream_new(connection.context(), "Microphone test", &format, nullptr);
        if (!stream) {
            self->fail(self, Failure::NotOpened);
            return;
        }
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        // 48000 * 50 / 1000 is 2400 samples; at two bytes each, the server is asked for fragments
        // of 4800 bytes.
        attr.fragsize = uint32_t(kRate * kFragmentMs / 1000 * 2);
        const char *device = self->source.empty() ? nullptr : self->source.c_str();
        // Stays the reported reason when a running recording ends without being told to stop.
        Failure failure = Failure::Stopped;
        bool ready = false;
        if (pa_stream_connect_record(stream, device, &attr, PA_STREAM_ADJUST_LATENCY) == 0) {
            while (!stopped() && pa_stream_get_state(stream) == PA_STREAM_CREATING && clock.elapsed() <= kAnswerWithinMs
                   && connection.step(kStepMs)) {
            }
            ready = pa_stream_get_state(stream) == PA_STREAM_READY;
            if (!ready)
                failure = pa_stream_get_state(stream) == PA_STREAM_CREATING ? Failure::NotAnswering : Failure::NotOpened;
        } else {
            failure = Failure::NotOpened;
        }
        while (ready && !stopped() && connection.state() == PA_CONTEXT_READY && pa_stream_get_state(stream) == PA_STREAM_READY) {
            const void *data = nullptr;
            size_t size = 0;
            while (pa_stream_peek(stream, &data, &size) == 0 && size > 0) {
                // Null data with a size above zero is a hole in the recording: the level keeps its
                // value, but the hole must still be dropped to move on.
                if (data) {
                    const auto *samples = static_cast<const qint16 *>(data);
                    const size_t count = size / 2;
                    double sum = 0;
                    for (size_t i = 0; i < count; ++i)
                        sum += (samples[i] / 32768.0) * (samples[i] / 32768.0);
                    const double rms = count ? std::sqrt(sum / double(count)) : 0;
                    // A steady amplitude of 16384 has an RMS of 0.5, about -6 dB. Silence gets the
                    // floor of -160, as the logarithm of zero is minus infinity.
                    self->levelDb = rms > 0 ? 20.0 * std::log10(rms) : -160.0;
                }
                pa_stream_drop(stream);
            }
            if (!connection.step(kStepMs))
                break;
        }
        if (!stopped())
            self->fail(self, failure);
        // The stream is released before the connection it belongs to, which ends with this
        // function's scope.
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};

KTSoundLevel::KTSoundLevel(const QString &source, std::function<void(Failure)> failed)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->source = source.toStdString();
    m_shared->failed = std::move(failed);
    std::thread(Shared::record, m_shared).detach();
}

KTSoundLevel::~KTSoundLevel()
{
    // The thread sees this at its next check and ends by itself.
    m_shared->stopped = true;
}

double KTSoundLevel::levelDb() const
{
    return m_shared->levelDb.load();
}
