/*
 * Turns sounds into signed 16-bit samples that can be read while they are still being decoded. A
 * request by path is first looked up among the kept sounds; otherwise its bytes go to a Qt decoder
 * living on the sound thread, whose buffers are converted and appended one after the other. Each
 * way a decoding can stop leads to one closing step, which marks the sound complete, runs the
 * waiting callbacks and trims what is kept. The samples' own mutex guards their data and state,
 * while the list of kept sounds has no lock and belongs to the sound thread.
 */
#include "KTSoundSamples.h"

#include "KTSoundThread.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QBuffer>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <deque>

namespace {
// Qt 6.4's decoder says nothing of a sound it cannot open or read (it hands over no samples and
// never ends): one that hands over nothing for this long is taken as undecodable. Decoding runs
// far ahead of playing, so this is never a wait a sound that plays notices.
constexpr int kNothingDecodedMs = 5000;
// A file larger than this is not read.
constexpr qint64 kMostFileBytes = 64 * 1024 * 1024;
// Sounds decoded from files are kept for the next play while each is at most this large, and all
// at most that large together (the rings and alerts: a ring repeats with a new player).
constexpr qsizetype kKeptEachBytes = 4 * 1024 * 1024;
constexpr qsizetype kKeptBytes = 16 * 1024 * 1024;

// Sound thread only: what is kept, the most recently asked last.
struct Kept
{
    // A resource's path as it is, or a file's canonical path, size and time of change joined by
    // bars.
    QString key;
    // May still be decoding: a second request for the same key then joins it instead of starting
    // another decoder.
    std::shared_ptr<KTSoundSamples> samples;
};
std::deque<Kept> &kept()
{
    static auto *list = new std::deque<Kept>;
    return *list;
}

// Walks from the most recently asked to the oldest, so that the oldest lose their place when the
// total is used up. A sound still decoding stays and counts as nothing, since its size is not
// known yet. At 48000 Hz in stereo a second takes 192000 bytes, so about 21 seconds fit the limit
// for one sound.
void trimKept()
{
    std::deque<Kept> &list = kept();
    qsizetype total = 0;
    for (auto it = list.rbegin(); it != list.rend();) {
        const KTSoundSamples::State state = it->samples->state();
        const qsizetype bytes = qsizetype(state.frames) * state.channels * 2;
        const bool keep = !state.complete || (state.error.isEmpty() && bytes <= kKeptEachBytes && total + bytes <= kKeptBytes);
        if (keep) {
            total += state.complete ? bytes : 0;
            ++it;
        } else {
            // A reverse iterator's base is one element further on, hence the step before erasing.
            // What erase returns, turned round again, points at the next older sound; the
            // iterators from before the erase are no longer valid.
            it = decltype(it)(list.erase(std::next(it).base()));
        }
    }
}

// Reads by copying bytes, as `at` need not be aligned for the wider types. A format not listed
// gives silence.
qint16 sampleAt(const char *at, QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        // Unsigned 8-bit sound rests at 128: 128 becomes 0, 255 becomes 32512 and 0 becomes
        // -32768.
        return qint16((int(quint8(*at)) - 128) << 8);
    case QAudioFormat::Int16: {
        qint16 s;
        std::memcpy(&s, at, 2);
        return s;
    }
    case QAudioFormat::Int32: {
        qint32 s;
        std::memcpy(&s, at, 4);
        return qint16(s >> 16);
    }
    case QAudioFormat::Float: {
        float f;
        std::memcpy(&f, at, 4);
        // Clamped first, because a decoder may give values beyond 1.0, which would not fit 16 bits
        // once scaled.
        return qint16(std::clamp(f, -1.0f, 1.0f) * 32767.0f);
    }
    default:
        return 0;
    }
}
} // namespace

struct KTSoundSamples::Decoding
{
    // Appends a decoded buffer; false once the sound is as long as it may be.
    static bool append(KTSoundSamples &samples, const QAudioBuffer &buffer)
    {
        const QAudioFormat format = buffer.format();
        const int bytesPerSample = format.bytesPerSample();
        const int inChannels = format.channelCount();
        if (bytesPerSample <= 0 || inChannels <= 0 || format.sampleRate() <= 0)
            return true;
        // Of a sound with more than two channels the first two are taken and the others left out,
        // not mixed in. The reading below still steps by `inChannels`.
        const int channels = std::min(inChannels, 2);
        const qsizetype frames = buffer.frameCount();
        const char *in = buffer.constData<char>();
        std::lock_guard lock(samples.m_mutex);
        State &state = samples.m_state;
        if (state.rate == 0) {
            state.rate = format.sampleRate();
            state.channels = channels;
        } else if (state.rate != format.sampleRate() || state.channels != channels) {
            return true; // the decoder keeps one format: never met
        }
        // Counted in whole frames, so the data never ends in the middle of one. In stereo a frame
        // is 4 bytes, which makes room for 67108864 frames, some 23 minutes at 48000 Hz.
        const qsizetype room = (kMostBytes - samples.m_data.size()) / (2 * channels);
        const qsizetype taken = std::min(frames, room);
        const qsizetype at = samples.m_data.size();
        samples.m_data.resize(at + taken * channels * 2);
        auto *out = reinterpret_cast<qint16 *>(samples.m_data.data() + at);
        for (qsizetype frame = 0; frame < taken; ++frame)
            for (int c = 0; c < channels; ++c)
                *out++ = sampleAt(in + (frame * inChannels + c) * bytesPerSample, format.sampleFormat());
        state.frames += taken;
        return taken == frames;
    }

    // Completes a sound once; a second call returns early and runs nothing.
    static void end(const std::shared_ptr<KTSoundSamples> &samples, const QString &error)
    {
        State state;
        std::vector<Ended> ended;
        {
            std::lock_guard lock(samples->m_mutex);
            if (samples->m_state.complete)
                return;
            samples->m_state.complete = true;
            samples->m_state.error = error;
            state = samples->m_state;
            // Taken in the same locked step that sets `complete`, so a callback added under the
            // lock is either in this list or its caller sees the sound complete.
            ended = std::exchange(samples->m_ended, {});
        }
        // Run without the lock: a callback may well ask the samples for their state, which takes
        // the same mutex.
        for (const Ended &then : ended)
            then(state);
        // Only now is the sound's final size known, so only now can it be judged.
        trimKept();
    }

    // To be called on the sound thread, where the decoder's parent lives. With empty data `ended`
    // runs before this returns.
    static std::shared_ptr<KTSoundSamples> start(const QByteArray &data, Ended ended)
    {
        auto samples = std::make_shared<KTSoundSamples>();
        samples->m_ended.push_back(std::move(ended));
        if (data.isEmpty()) {
            end(samples, QStringLiteral("The sound is empty"));
            return samples;
        }
        auto *decoder = new QAudioDecoder(KTSoundThread::instance()->home());
        auto *source = new QBuffer(decoder);
        source->setData(data);
        source->open(QIODevice::ReadOnly);
        decoder->setSourceDevice(source);
        auto *stalled = new QTimer(decoder);
        stalled->setSingleShot(true);
        stalled->setInterval(kNothingDecodedMs);
        // The one way out for a decoder. It is disconnected before it is stopped, so that stopping
        // cannot lead back here, and deleted later because this usually runs inside one of its own
        // signals. Holding `samples` keeps them alive while decoding, even if the caller lets go.
        const auto finish = [decoder, samples, stalled](const QString &error) {
            stalled->stop();
            decoder->disconnect();
            decoder->stop();
            KTSoundThread::deleteSoon(decoder);
            end(samples, error);
        };
        QObject::connect(decoder, &QAudioDecoder::bufferReady, decoder, [decoder, samples, stalled, finish] {
            // Each buffer gives the decoder the full time again: the limit is on silence between
            // buffers, not on the whole decoding.
            stalled->start();
            if (!append(*samples, decoder->read())) {
                qInfo().noquote().nospace() << "[KTSoundPlayer] A sound longer than the program keeps is played in part ("
                                            << samples->durationMs() / 1000 << " s)";
                finish({});
            }
        });
        QObject::connect(decoder, &QAudioDecoder::finished, decoder, [finish] { finish({}); });
        QObject::connect(decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), decoder,
                         [decoder, finish](QAudioDecoder::Error) { finish(decoder->errorString()); });
        QObject::connect(stalled, &QTimer::timeout, decoder,
                         [finish] { finish(QStringLiteral("The sound could not be decoded")); });
        decoder->start();
        stalled->start();
        return samples;
    }
};

KTSoundSamples::State KTSoundSamples::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

qint64 KTSoundSamples::durationMs() const
{
    std::lock_guard lock(m_mutex);
    // Multiplied before dividing, to keep the milliseconds: 22050 frames at 44100 Hz give 500,
    // where dividing first would give 0.
    return m_state.rate > 0 ? m_state.frames * 1000 / m_state.rate : 0;
}

qint64 KTSoundSamples::copy(qint64 from, qint64 count, QByteArray &out) const
{
    std::lock_guard lock(m_mutex);
    // With 1000 frames there, asking for 480 from 900 gives 100. A `from` beyond the end gives a
    // negative rest, clamped to 0: while decoding goes on that means "not yet", not "over".
    const qint64 frames = std::clamp<qint64>(std::min(count, m_state.frames - from), 0, count);
    const qsizetype frameBytes = qsizetype(m_state.channels) * 2;
    if (frames == 0 || frameBytes == 0)
        return 0;
    // Never shrunk, so bytes of an earlier call may follow the copied ones: go by the returned
    // count, not by the size of `out`.
    if (out.size() < frames * frameBytes)
        out.resize(frames * frameBytes);
    std::memcpy(out.data(), m_data.constData() + from * frameBytes, size_t(frames * frameBytes));
    return frames;
}

std::shared_ptr<KTSoundSamples> KTSoundSamples::fromPcm(const QByteArray &samples, int rate, int channels)
{
    auto made = std::make_shared<KTSoundSamples>();
    made->m_state.rate = rate;
    made->m_state.channels = channels;
    made->m_state.complete = true;
    if (rate > 0 && channels > 0) {
        // Cuts off an unfinished last frame: 10 bytes in stereo become 8, which are 2 frames.
        made->m_data = samples.left(samples.size() / (2 * channels) * (2 * channels));
        made->m_state.frames = made->m_data.size() / (2 * channels);
    } else {
        made->m_state.error = QStringLiteral("The sound is empty");
    }
    return made;
}

std::shared_ptr<KTSoundSamples> KTSoundSamples::decodeFile(const QString &path, Ended ended)
{
    // Links to one file share an entry through the canonical path. A resource is compiled in and
    // cannot change, so its path is enough.
    const QFileInfo info(path);
    // A file changed since it was decoded is decoded again.
    const QString key = path.startsWith(QLatin1String(":/"))
        ? path
        : QStringLiteral("%1|%2|%3").arg(info.canonicalFilePath()).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
    std::deque<Kept> &list = kept();
    const auto found = std::find_if(list.begin(), list.end(), [&](const Kept &k) { return k.key == key; });
    if (found != list.end()) {
        // Moved to the end of the list as the most recently asked, which makes it the last to be
        // trimmed.
        Kept again = *found;
        list.erase(found);
        list.push_back(again);
        {
            std::unique_lock lock(again.samples->m_mutex);
            if (!again.samples->m_state.complete) {
                again.samples->m_ended.push_back(std::move(ended));
                return again.samples;
            }
        }
        // Called after the lock is released, and before the caller has the returned pointer.
        ended(again.samples->state());
        return again.samples;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMostFileBytes) {
        // A failure takes the usual way through `end`, so `ended` runs here too, before this
        // returns. The sound is not put in the list, and the next request tries the file again.
        auto none = std::make_shared<KTSoundSamples>();
        none->m_ended.push_back(std::move(ended));
        Decoding::end(none, file.isOpen() ? QStringLiteral("The sound file is too large")
                                          : QStringLiteral("The sound file could not be read"));
        return none;
    }
    std::shared_ptr<KTSoundSamples> samples = Decoding::start(file.readAll(), std::move(ended));
    list.push_back({key, samples});
    // A sound that ended inside `start` was not in the list when `end` trimmed it, so it is looked
    // at again here.
    trimKept();
    return samples;
}

// Nothing is kept for data: the same bytes given twice are decoded twice.
std::shared_ptr<KTSoundSamples> KTSoundSamples::decodeData(const QByteArray &data, Ended ended)
{
    return Decoding::start(data, std::move(ended));
}
