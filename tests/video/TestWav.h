#pragma once

// Voices for fake microphones: Chromium plays a WAV file in a loop as its fake capture device.

#include <QDataStream>
#include <QFile>
#include <QString>
#include <QtMath>

// A mono 16-bit 48 kHz WAV of `seconds`: voice-like bursts (a fundamental and its harmonics)
// `burstMs` long every `periodMs`, or silence when `fundamentalHz` is 0. Chromium loops it.
inline bool writePulsedWav(const QString &path, double fundamentalHz, int burstMs, int periodMs, int seconds = 4)
{
    constexpr int rate = 48000;
    const int samples = rate * seconds;
    QByteArray pcm;
    pcm.reserve(samples * 2);
    for (int i = 0; i < samples; ++i) {
        const int inPeriodMs = (i * 1000 / rate) % periodMs;
        double value = 0;
        if (fundamentalHz > 0 && inPeriodMs < burstMs) {
            const double t = double(i) / rate;
            const double envelope = qSin(M_PI * inPeriodMs / burstMs); // a soft start and end
            for (int h = 1; h <= 6; ++h)
                value += qSin(2 * M_PI * fundamentalHz * h * t) / h;
            value *= 0.45 * envelope;
        }
        const qint16 sample = qint16(qBound(-1.0, value, 1.0) * 32767);
        pcm.append(char(sample & 0xff)).append(char((sample >> 8) & 0xff));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + pcm.size());
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(pcm.size());
    out.writeRawData(pcm.constData(), int(pcm.size()));
    return out.status() == QDataStream::Ok;
}
