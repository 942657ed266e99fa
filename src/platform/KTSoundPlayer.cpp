#include "KTSoundPlayer.h"

#include "KTMainThread.h"
#include "KTSoundSamples.h"
#include "KTSoundServer.h"
#include "KTSoundThread.h"

#include <pulse/channelmap.h>
#include <pulse/operation.h>
#include <pulse/stream.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace {
using namespace std::chrono_literals;

// One step of a sound's thread: the longest it waits for the server before it looks again.
constexpr int kStepMs = 20;
// A sound other than a recording that has not started this long after it was asked for (or
// after its server went away) is skipped.
constexpr qint64 kLateAfterMs = 1000;
// A server that refused a sound is tried again this soon (one that is started again is back
// within a moment); one that is gone, for a recording, this often.
constexpr int kRetryMs = 100;
constexpr int kReconnectMs = 500;
// What the server holds of a sound ahead of what it plays.
constexpr int kBufferMs = 100;
// A sound that played out all it was handed is drained once the server says so, or at the
// latest this long after the last of it was handed over.
constexpr qint64 kDrainAfterMs = 2000;
// The position is reported at most this often.
constexpr qint64 kPositionEveryMs = 50;

qint64 clockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

enum class Outcome { Replaced, Ended, Failed, Lost };
} // namespace

struct KTSoundPlayer::Shared : std::enable_shared_from_this<Shared>
{
    KTSoundPlayer *facade = nullptr; // window thread only; null once the facade is gone

    std::mutex mutex;
    // Under the mutex: the sound, and the play asked for (a new one replaces the one under way).
    std::shared_ptr<KTSoundSamples> samples;
    int load = 0;
    bool wanted = false;
    bool gone = false;
    bool threadRunning = false;
    int play = 0;
    qint64 fromMs = 0;
    qint64 askedAtMs = 0;
    bool waitsForServer = false;

    std::atomic<float> volume{1.0f};
    std::atomic_bool muted{false};

    // Runs `fn` on the window thread with the facade, unless it is gone by then or has moved on
    // to another play.
    void tell(int forPlay, std::function<void(KTSoundPlayer *)> fn)
    {
        performOnMainThread([self = shared_from_this(), forPlay, fn = std::move(fn)] {
            if (self->facade && self->facade->m_play == forPlay)
                fn(self->facade);
        });
    }
    void tellLoad(int forLoad, std::function<void(KTSoundPlayer *)> fn)
    {
        performOnMainThread([self = shared_from_this(), forLoad, fn = std::move(fn)] {
            if (self->facade && self->facade->m_load == forLoad)
                fn(self->facade);
        });
    }
    void failed(int forPlay, QMediaPlayer::Error error, const QString &text)
    {
        tell(forPlay, [error, text](KTSoundPlayer *f) {
            f->setState(QMediaPlayer::StoppedState);
            Q_EMIT f->errorOccurred(error, text);
        });
    }
    void started(int forPlay)
    {
        tell(forPlay, [](KTSoundPlayer *f) { f->setStatus(QMediaPlayer::BufferedMedia); });
    }
    void playedAt(int forPlay, qint64 ms)
    {
        tell(forPlay, [ms](KTSoundPlayer *f) { f->setPositionShown(ms); });
    }
    void ended(int forPlay, qint64 endMs)
    {
        tell(forPlay, [endMs](KTSoundPlayer *f) {
            f->setPositionShown(f->m_duration > 0 ? f->m_duration : endMs);
            f->setStatus(QMediaPlayer::EndOfMedia);
            f->setState(QMediaPlayer::StoppedState);
        });
    }
    // The play is still the one asked for.
    bool current(int forPlay)
    {
        std::lock_guard lock(mutex);
        return !gone && wanted && play == forPlay;
    }
    // Another play of the player is asked for in its place.
    bool superseded(int forPlay)
    {
        std::lock_guard lock(mutex);
        return !gone && wanted && play != forPlay;
    }
};

namespace {
// One play of a sound on the server, on the sound's thread.
class Playing
{
public:
    Playing(KTSoundPlayer::Shared &shared, int play, std::shared_ptr<KTSoundSamples> samples, qint64 fromMs, qint64 askedAtMs,
            bool waits)
        : m_shared(shared)
        , m_play(play)
        , m_samples(std::move(samples))
        , m_fromMs(fromMs)
        , m_askedAtMs(askedAtMs)
        , m_waits(waits)
    {
    }

    Outcome run()
    {
        if (!waitForSamples())
            return m_outcome;
        const KTSoundSamples::State state = m_samples->state();
        m_rate = state.rate;
        m_channels = state.channels;
        m_at = std::min<qint64>(m_fromMs * m_rate / 1000, state.frames);
        m_deadline = m_waits ? -1 : m_askedAtMs + kLateAfterMs;
        for (;;) {
            m_unanswered = false;
            const Outcome outcome = onServer();
            if (outcome != Outcome::Lost)
                return outcome;
            if (!waiting(m_unanswered))
                return Outcome::Replaced;
            // A sound that played goes on where a server is there again within a second of losing it.
            if (m_deadline >= 0 && m_lostAtMs >= 0)
                m_deadline = std::exchange(m_lostAtMs, -1) + kLateAfterMs;
            // Gone (or never there) in time: a sound other than a recording is skipped.
            if (m_deadline >= 0 && clockMs() >= m_deadline) {
                if (m_unanswered && KTSoundServer::now() != 0) {
                    KTSoundThread::serverDoesNotAnswer();
                    m_shared.failed(m_play, QMediaPlayer::ResourceError, QStringLiteral("The sound server does not answer"));
                } else {
                    m_shared.failed(m_play, QMediaPlayer::ResourceError, QStringLiteral("The sound server is gone"));
                }
                return Outcome::Failed;
            }
            if (!pause(m_waits ? kReconnectMs : kRetryMs))
                return Outcome::Replaced;
        }
    }

private:
    // The play is still asked for. A sound let go of (stopped, or its player gone) while a server
    // that took its connection says nothing stays until its deadline all the same, without
    // playing, unless another play of its player takes its place: the hang is then said however
    // the letting go and the deadline fall (the keypad lets a tone go after a second, as its
    // deadline comes).
    bool waiting(bool unanswered)
    {
        return m_shared.current(m_play) || (m_deadline >= 0 && unanswered && !m_shared.superseded(m_play));
    }

    // Waits a moment; false once the play is no longer wanted.
    bool pause(int ms)
    {
        for (int waited = 0; waited < ms; waited += kStepMs) {
            if (!waiting(m_unanswered))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        }
        return waiting(m_unanswered);
    }

    bool waitForSamples()
    {
        for (;;) {
            if (!m_shared.current(m_play)) {
                m_outcome = Outcome::Replaced;
                return false;
            }
            if (!m_samples) {
                std::lock_guard lock(m_shared.mutex);
                m_samples = m_shared.samples;
            }
            if (m_samples) {
                const KTSoundSamples::State state = m_samples->state();
                if (!state.error.isEmpty() && state.frames == 0) {
                    m_outcome = Outcome::Failed; // the player said so as decoding ended
                    return false;
                }
                if (state.rate > 0 && (state.complete || state.frames > m_fromMs * state.rate / 1000))
                    return true;
                if (state.complete) {
                    m_shared.failed(m_play, QMediaPlayer::FormatError, QStringLiteral("The sound is empty"));
                    m_outcome = Outcome::Failed;
                    return false;
                }
            }
            if (!m_waits && clockMs() - m_askedAtMs > kLateAfterMs) {
                m_shared.failed(m_play, QMediaPlayer::ResourceError, QStringLiteral("The sound was not ready in time"));
                m_outcome = Outcome::Failed;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        }
    }

    static void onUnderflow(pa_stream *, void *data) { static_cast<Playing *>(data)->m_underflowed = true; }
    static void onDrained(pa_stream *, int, void *data) { static_cast<Playing *>(data)->m_drained = true; }

    // Steps `connection` until the server's answer `done` holds; false when it broke, the play was
    // replaced or (with a deadline) the answer did not come in time.
    template <typename Done>
    bool stepUntil(KTSoundServer::Connection &connection, Done done)
    {
        while (!done()) {
            if (!waiting(true) || (m_deadline >= 0 && clockMs() >= m_deadline))
                return false;
            if (!PA_CONTEXT_IS_GOOD(connection.state()) || !connection.step(kStepMs))
                return false;
        }
        return true;
    }

    // One connection to whichever server is there, and the sound on it. Lost: it went (or never
    // came); `m_unanswered` says whether it is there and said nothing.
    Outcome onServer()
    {
        KTSoundServer::Connection connection;
        if (!connection.connect()) {
            // Refused at once: gone, or hung with its queue of connections full.
            m_unanswered = KTSoundServer::now() != 0;
            return Outcome::Lost;
        }
        if (!stepUntil(connection, [&] { return !connection.connecting(); })) {
            m_unanswered = connection.connecting();
            return waiting(m_unanswered) ? Outcome::Lost : Outcome::Replaced;
        }
        if (!m_shared.current(m_play))
            return Outcome::Replaced; // it answered a sound let go of meanwhile
        if (connection.state() != PA_CONTEXT_READY)
            return Outcome::Lost;
        const pa_sample_spec format{PA_SAMPLE_S16LE, uint32_t(m_rate), uint8_t(m_channels)};
        pa_channel_map channels;
        pa_channel_map_init_extend(&channels, unsigned(m_channels), PA_CHANNEL_MAP_DEFAULT);
        pa_stream *stream = pa_stream_new(connection.context(), "Sound", &format, &channels);
        if (!stream)
            return Outcome::Lost;
        const Outcome outcome = onStream(connection, stream);
        // What the server still holds of the sound goes with the stream.
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        if (m_drain) {
            pa_operation_cancel(m_drain);
            pa_operation_unref(m_drain);
            m_drain = nullptr;
        }
        if (m_trigger) {
            pa_operation_unref(m_trigger);
            m_trigger = nullptr;
        }
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        return outcome;
    }

    Outcome onStream(KTSoundServer::Connection &connection, pa_stream *stream)
    {
        const size_t frameBytes = size_t(m_channels) * 2;
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(size_t(m_rate) * kBufferMs / 1000 * frameBytes);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        m_underflowed = false;
        m_drained = false;
        pa_stream_set_underflow_callback(stream, onUnderflow, this);
        // The server's default sink at the time: the output is chosen anew for each play.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) != 0)
            return Outcome::Lost;
        if (!stepUntil(connection, [&] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; })) {
            m_unanswered = pa_stream_get_state(stream) == PA_STREAM_CREATING;
            return waiting(m_unanswered) ? Outcome::Lost : Outcome::Replaced;
        }
        if (!m_shared.current(m_play))
            return Outcome::Replaced;
        if (pa_stream_get_state(stream) != PA_STREAM_READY)
            return Outcome::Lost;
        if (!m_played) {
            m_played = true;
            m_shared.started(m_play);
        }
        const qint64 startFrame = m_at;
        qint64 written = m_at;
        qint64 lastWriteMs = clockMs();
        qint64 reportedAtMs = -kPositionEveryMs;
        qint64 reportedMs = -1;
        QByteArray chunk;
        for (;;) {
            if (!m_shared.current(m_play))
                return Outcome::Replaced;
            if (connection.state() != PA_CONTEXT_READY || pa_stream_get_state(stream) != PA_STREAM_READY)
                break;
            const KTSoundSamples::State state = m_samples->state();
            const size_t writable = pa_stream_writable_size(stream);
            if (writable != size_t(-1) && writable >= frameBytes && written < state.frames) {
                const qint64 frames = m_samples->copy(written, qint64(writable / frameBytes), chunk);
                if (frames > 0) {
                    shape(chunk, frames * qint64(frameBytes));
                    if (pa_stream_write(stream, chunk.constData(), size_t(frames) * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) != 0)
                        break;
                    written += frames;
                    lastWriteMs = clockMs();
                    m_underflowed = false;
                }
            }
            if (state.complete && written >= state.frames) {
                // The last of it plays even where it is shorter than what the server waits for
                // before it starts a sound.
                if (!m_trigger && !m_drain)
                    m_trigger = pa_stream_trigger(stream, nullptr, nullptr);
                if (!m_drain && (m_underflowed || clockMs() - lastWriteMs > kDrainAfterMs))
                    m_drain = pa_stream_drain(stream, onDrained, this);
                if (m_drained) {
                    m_shared.ended(m_play, state.frames * 1000 / m_rate);
                    return Outcome::Ended;
                }
            }
            pa_usec_t usec = 0;
            if (pa_stream_get_time(stream, &usec) == 0) {
                m_at = std::clamp<qint64>(startFrame + qint64(usec * m_rate / 1000000), startFrame, written);
                const qint64 ms = m_at * 1000 / m_rate;
                if (ms != reportedMs && clockMs() - reportedAtMs >= kPositionEveryMs) {
                    reportedMs = ms;
                    reportedAtMs = clockMs();
                    m_shared.playedAt(m_play, ms);
                }
            }
            if (!connection.step(kStepMs))
                break;
        }
        // Lost on the way: the next server goes on from what this one played.
        m_lostAtMs = clockMs();
        m_unanswered = false;
        return Outcome::Lost;
    }

    // The volume (and mute) of the moment, applied to the samples themselves: a stream's volume at
    // the server may move other streams (and the whole sink, with flat volumes).
    void shape(QByteArray &chunk, qint64 bytes) const
    {
        auto *samples = reinterpret_cast<qint16 *>(chunk.data());
        const qint64 count = bytes / 2;
        if (m_shared.muted.load()) {
            std::fill_n(samples, count, qint16(0));
            return;
        }
        const float volume = std::clamp(m_shared.volume.load(), 0.0f, 1.0f);
        if (volume >= 1.0f)
            return;
        for (qint64 i = 0; i < count; ++i)
            samples[i] = qint16(std::lround(samples[i] * volume));
    }

    KTSoundPlayer::Shared &m_shared;
    const int m_play;
    std::shared_ptr<KTSoundSamples> m_samples; // taken from the player once decoding has begun
    const qint64 m_fromMs;
    const qint64 m_askedAtMs;
    const bool m_waits;
    Outcome m_outcome = Outcome::Failed;
    int m_rate = 0;
    int m_channels = 0;
    // The next frame to play: where a play on another server goes on from.
    qint64 m_at = 0;
    bool m_played = false;
    qint64 m_lostAtMs = -1;
    // When a sound other than a recording is skipped if it has not started (-1: never).
    qint64 m_deadline = -1;
    // The last try found a server that is there and said nothing.
    bool m_unanswered = false;
    bool m_underflowed = false;
    bool m_drained = false;
    pa_operation *m_drain = nullptr;
    pa_operation *m_trigger = nullptr;
};

// The sound's thread: plays what is asked, one play after another, and ends once nothing is.
void serve(std::shared_ptr<KTSoundPlayer::Shared> shared)
{
    for (;;) {
        int play = 0;
        std::shared_ptr<KTSoundSamples> samples;
        qint64 fromMs = 0;
        qint64 askedAtMs = 0;
        bool waits = false;
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->wanted || shared->gone) {
                shared->threadRunning = false;
                return;
            }
            play = shared->play;
            samples = shared->samples;
            fromMs = shared->fromMs;
            askedAtMs = shared->askedAtMs;
            waits = shared->waitsForServer;
        }
        const Outcome outcome = Playing(*shared, play, std::move(samples), fromMs, askedAtMs, waits).run();
        std::lock_guard lock(shared->mutex);
        if (outcome != Outcome::Replaced && shared->play == play)
            shared->wanted = false;
    }
}
} // namespace

KTSoundPlayer::KTSoundPlayer(QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->facade = this;
}

KTSoundPlayer::~KTSoundPlayer()
{
    m_shared->facade = nullptr;
    std::lock_guard lock(m_shared->mutex);
    m_shared->gone = true;
}

int KTSoundPlayer::nextPlay()
{
    return ++m_play;
}

void KTSoundPlayer::setStatus(QMediaPlayer::MediaStatus status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT mediaStatusChanged(status);
}

void KTSoundPlayer::setState(QMediaPlayer::PlaybackState state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT playbackStateChanged(state);
}

void KTSoundPlayer::setPositionShown(qint64 position)
{
    if (m_position == position)
        return;
    m_position = position;
    Q_EMIT positionChanged(position);
}

void KTSoundPlayer::load(const QString &path, const QByteArray &data)
{
    const int play = nextPlay();
    const int load = ++m_load;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->samples.reset();
        m_shared->load = load;
        m_shared->wanted = false;
        m_shared->play = play;
    }
    setState(QMediaPlayer::StoppedState);
    setPositionShown(0);
    if (m_duration != 0) {
        m_duration = 0;
        Q_EMIT durationChanged(0);
    }
    setStatus(QMediaPlayer::LoadingMedia);
    const std::weak_ptr<Shared> weak = m_shared;
    // Decoding waits for nothing but the sound thread, which is never held for long once it has
    // met the server (and, held, starts no sound anyway).
    KTSoundThread::instance()->post(KTSoundThread::Work::Ends, [weak, load, path, data] {
        if (weak.expired())
            return;
        // The duration once it is known, and a sound that cannot be decoded.
        const auto ended = [weak, load](const KTSoundSamples::State &state) {
            if (const auto shared = weak.lock())
                shared->tellLoad(load, [state](KTSoundPlayer *f) {
                    const qint64 ms = state.rate > 0 ? state.frames * 1000 / state.rate : 0;
                    if (ms != f->m_duration) {
                        f->m_duration = ms;
                        Q_EMIT f->durationChanged(ms);
                    }
                    if (!state.error.isEmpty() && state.frames == 0) {
                        f->setStatus(QMediaPlayer::InvalidMedia);
                        f->setState(QMediaPlayer::StoppedState);
                        Q_EMIT f->errorOccurred(QMediaPlayer::FormatError, state.error);
                    } else if (f->m_status == QMediaPlayer::LoadingMedia) {
                        f->setStatus(QMediaPlayer::LoadedMedia);
                    }
                });
        };
        std::shared_ptr<KTSoundSamples> samples = path.isEmpty() ? KTSoundSamples::decodeData(data, ended)
                                                                 : KTSoundSamples::decodeFile(path, ended);
        if (const auto shared = weak.lock()) {
            std::lock_guard lock(shared->mutex);
            if (shared->load == load)
                shared->samples = std::move(samples);
        }
    });
}

void KTSoundPlayer::setSource(const QUrl &url)
{
    m_source = url;
    const QString path = url.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + url.path() : url.toLocalFile();
    // No file: nothing to decode, which the player says as for a file it cannot decode.
    load(path, {});
}

void KTSoundPlayer::setSourceData(const QByteArray &data, const QUrl &url)
{
    m_source = url;
    load({}, data);
}

void KTSoundPlayer::setSourceSamples(const QByteArray &samples, int rate, int channels)
{
    m_source = QUrl();
    const int play = nextPlay();
    m_load++;
    std::shared_ptr<KTSoundSamples> made = KTSoundSamples::fromPcm(samples, rate, channels);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->samples = made;
        m_shared->load = m_load;
        m_shared->wanted = false;
        m_shared->play = play;
    }
    setState(QMediaPlayer::StoppedState);
    setPositionShown(0);
    const qint64 ms = made->durationMs();
    if (ms != m_duration) {
        m_duration = ms;
        Q_EMIT durationChanged(ms);
    }
    setStatus(made->state().error.isEmpty() ? QMediaPlayer::LoadedMedia : QMediaPlayer::InvalidMedia);
}

void KTSoundPlayer::setVolume(float volume)
{
    m_volume = volume;
    m_shared->volume = volume;
}

void KTSoundPlayer::setMuted(bool muted)
{
    m_shared->muted = muted;
}

void KTSoundPlayer::setWaitsForServer(bool waits)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->waitsForServer = waits;
}

bool KTSoundPlayer::play()
{
    if (m_status == QMediaPlayer::InvalidMedia || m_status == QMediaPlayer::NoMedia || !KTSoundServer::hasOutput())
        return false;
    // Skipped while the server does not answer: said once, until it does.
    if (KTSoundThread::instance()->isHeld()) {
        KTSoundThread::soundSkipped();
        return false;
    }
    const int play = nextPlay();
    // Played to its end, it starts again from the beginning.
    if (m_status == QMediaPlayer::EndOfMedia) {
        setPositionShown(0);
        setStatus(QMediaPlayer::LoadedMedia);
    }
    bool start = false;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->wanted = true;
        m_shared->play = play;
        m_shared->fromMs = m_position;
        m_shared->askedAtMs = clockMs();
        start = !std::exchange(m_shared->threadRunning, true);
    }
    if (start)
        std::thread(serve, m_shared).detach();
    setState(QMediaPlayer::PlayingState);
    return true;
}

void KTSoundPlayer::endPlay()
{
    const int play = nextPlay();
    std::lock_guard lock(m_shared->mutex);
    m_shared->wanted = false;
    m_shared->play = play;
}

void KTSoundPlayer::pause()
{
    if (m_state != QMediaPlayer::PlayingState)
        return;
    endPlay();
    setState(QMediaPlayer::PausedState);
}

void KTSoundPlayer::stop()
{
    endPlay();
    setState(QMediaPlayer::StoppedState);
    setPositionShown(0);
    if (m_status == QMediaPlayer::EndOfMedia || m_status == QMediaPlayer::BufferedMedia)
        setStatus(QMediaPlayer::LoadedMedia);
}

void KTSoundPlayer::setPosition(qint64 ms)
{
    ms = std::max<qint64>(0, m_duration > 0 ? std::min(ms, m_duration) : ms);
    setPositionShown(ms);
    if (m_status == QMediaPlayer::EndOfMedia)
        setStatus(QMediaPlayer::LoadedMedia);
    if (m_state != QMediaPlayer::PlayingState)
        return;
    const int play = nextPlay();
    std::lock_guard lock(m_shared->mutex);
    m_shared->play = play;
    m_shared->fromMs = ms;
    m_shared->askedAtMs = clockMs();
}
