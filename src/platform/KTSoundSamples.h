#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A sound as the program's players hand it to the sound server: signed 16-bit samples, one or two
// channels interleaved, at the sound's own rate. A decoded sound fills while it is decoded (on the
// sound thread, by Qt Multimedia's decoder, which never meets the sound server); any thread may
// read what is there so far.
class KTSoundSamples
{
public:
    struct State
    {
        int rate = 0; // 0 until the first samples are there
        int channels = 0;
        qint64 frames = 0;
        bool complete = false;
        QString error; // set when the sound cannot be decoded (complete then, with what there was)
    };
    State state() const;
    qint64 durationMs() const;
    // Copies frames [from, from + count) into `out` (grown as needed); returns how many there were.
    qint64 copy(qint64 from, qint64 count, QByteArray &out) const;

    // Samples the program made.
    static std::shared_ptr<KTSoundSamples> fromPcm(const QByteArray &samples, int rate, int channels);
    // On the sound thread: the sound of a file, or of a compiled-in resource (":/..."), decoded once
    // while the program keeps it (small sounds that played to their end are kept for the next
    // play), and the sound in `data`. `ended` runs on the sound thread when decoding has ended
    // (at once when it had), with or without an error.
    using Ended = std::function<void(const State &)>;
    static std::shared_ptr<KTSoundSamples> decodeFile(const QString &path, Ended ended);
    static std::shared_ptr<KTSoundSamples> decodeData(const QByteArray &data, Ended ended);

    // At most this much of a sound is kept (the rest is not played): a short file of the service's
    // may decode to far more than memory holds.
    static constexpr qsizetype kMostBytes = 256 * 1024 * 1024;

    struct Decoding;

private:
    friend struct Decoding;
    mutable std::mutex m_mutex;
    QByteArray m_data;
    State m_state;
    std::vector<Ended> m_ended; // sound thread only
};
