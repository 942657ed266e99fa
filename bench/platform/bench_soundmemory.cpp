// What the program's sound player keeps, on a private PulseAudio server: the process's resident
// memory and thread count after the first ring (the decoder loaded), after a hundred more (a new
// player for each repetition, as a ring repeats) and after ten plays of a five-minute recording
// from memory (as a voicemail plays), every player gone each time. Rings keep their decoded samples for the next play (at most 16 MiB
// of them); a recording keeps its own only while its player lives.
// Run from the build folder: KT_SOURCE_DIR=<repo> QT_QPA_PLATFORM=offscreen bench/platform/bench_soundmemory

#include "KTSoundPlayer.h"
#include "KTSoundServer.h"
#include "KTSoundThread.h"
#include "KTStartupEnvironment.h"
#include "KTTestPulseAudio.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QtEndian>

#include <cmath>

namespace {
QTextStream out(stdout);

// A WAV of `ms` of a 440 Hz tone, 16-bit mono at `rate`.
QByteArray toneWav(qint64 ms, int rate)
{
    const qint64 frames = ms * rate / 1000;
    QByteArray pcm(frames * 2, Qt::Uninitialized);
    for (qint64 i = 0; i < frames; ++i)
        qToLittleEndian(qint16(std::lround(8000 * std::sin(2 * M_PI * 440 * double(i) / rate))), pcm.data() + 2 * i);
    QByteArray wav("RIFF");
    const auto u32 = [&wav](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    const auto u16 = [&wav](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    u32(quint32(36 + pcm.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(quint32(rate));
    u32(quint32(rate) * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(quint32(pcm.size()));
    return wav + pcm;
}

// Resident memory (KiB) and threads of this process.
QString usage()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    QString rss, threads;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            rss = QString::fromLatin1(line.mid(6).trimmed());
        else if (line.startsWith("Threads:"))
            threads = QString::fromLatin1(line.mid(8).trimmed());
    }
    return QStringLiteral("%1 resident, %2 threads").arg(rss, threads);
}

// Plays to the end (or for a second at most: a long recording, or a sound that waits for a null
// sink left idle, which takes a new stream only when its long idle block ends), then lets the
// player go.
void playOnce(const std::function<void(KTSoundPlayer &)> &source)
{
    auto *player = new KTSoundPlayer;
    source(*player);
    (void)QTest::qWaitFor([&] { return player->mediaStatus() == QMediaPlayer::LoadedMedia; }, 10000);
    player->play();
    (void)QTest::qWaitFor([&] { return player->mediaStatus() == QMediaPlayer::EndOfMedia; }, 1000);
    delete player;
}
} // namespace

int main(int argc, char **argv)
{
    // As the program starts.
    KTStartupEnvironment::fixLargeBlockThreshold();
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    KTTestPulseAudio pulse;
    if (!pulse.start()) {
        out << "pulseaudio did not start\n";
        return 1;
    }
    KTSoundThread::instance();
    (void)QTest::qWaitFor([] { return KTSoundThread::instance()->isReady() && KTSoundServer::hasOutput(); }, 20000);
    QTemporaryDir dir;
    const QString ring = dir.filePath(QStringLiteral("ring.wav"));
    {
        QFile file(ring);
        file.open(QIODevice::WriteOnly);
        file.write(toneWav(300, 48000));
    }
    const QByteArray recording = toneWav(300000, 16000);
    out << "start:                         " << usage() << "\n";
    out.flush();
    playOnce([&](KTSoundPlayer &p) { p.setSource(QUrl::fromLocalFile(ring)); });
    QTest::qWait(500);
    out << "after 1 ring (decoder loaded): " << usage() << "\n";
    for (int i = 0; i < 100; ++i)
        playOnce([&](KTSoundPlayer &p) { p.setSource(QUrl::fromLocalFile(ring)); });
    QTest::qWait(500);
    out << "after 100 more rings:          " << usage() << "\n";
    out.flush();
    for (int i = 0; i < 10; ++i)
        playOnce([&](KTSoundPlayer &p) {
            p.setWaitsForServer(true);
            p.setSourceData(recording, QUrl(QStringLiteral("https://example/r.wav")));
        });
    QTest::qWait(500);
    out << "after 10 five-minute plays:    " << usage() << "\n";
    out.flush();
    return 0;
}
