#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cmath>

// Short WAV files for sound tests: `toneMs` of a sine at `hz`, then `silenceMs` of silence,
// 16-bit mono at 48 kHz (or `rate`).
namespace KTTestSounds {
inline QByteArray toneWav(double hz, int toneMs, int silenceMs, double amplitude = 0.5, int rate = 48000)
{
    const int frames = rate * (toneMs + silenceMs) / 1000;
    const int toneFrames = rate * toneMs / 1000;
    QByteArray pcm(frames * 2, '\0');
    for (int i = 0; i < toneFrames; ++i) {
        const qint16 v = qint16(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * i / rate)));
        qToLittleEndian(v, pcm.data() + 2 * i);
    }
    QByteArray wav;
    auto u32 = [&wav](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    auto u16 = [&wav](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    wav.append("RIFF");
    u32(quint32(36 + pcm.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(quint32(pcm.size()));
    return wav + pcm;
}

inline bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
} // namespace KTTestSounds
