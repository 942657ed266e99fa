/*
 * Starts a sound server with a 440 Hz source, checks which devices Qt takes as its defaults, then
 * plays a tone through Qt and measures it in the recording. The server started in initTestCase is
 * shared by the tests after it. Recording starts before playback, so the tone's beginning is
 * captured too.
 */
#include "KTTestPulseAudio.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QtEndian>
#include <QtTest>

#include <cmath>

// The private sound server the media tests rely on: Qt finds its null sink as the default output,
// and what is played there comes back from the monitor recording at the right frequency.
class TestHarnessPulseAudio : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_pulse.start({QStringLiteral("module-sine-source source_name=kt_sine frequency=440 rate=48000")}));
    }

    void defaultDevicesAreThePrivateServers()
    {
        const QAudioDevice out = QMediaDevices::defaultAudioOutput();
        QVERIFY(!out.isNull());
        QCOMPARE(out.id(), QByteArray("kt_null"));
        QCOMPARE(QMediaDevices::defaultAudioInput().id(), QByteArray("kt_sine"));
    }

    void playedToneIsRecorded()
    {
        QVERIFY(m_pulse.startRecording());
        QAudioFormat format;
        format.setSampleRate(48000);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        // 9600 samples of two bytes make 19200 bytes, and the loop below writes every one of them.
        QByteArray pcm(48000 / 5 * 2, Qt::Uninitialized); // 200 ms of 1000 Hz
        auto *d = reinterpret_cast<qint16 *>(pcm.data());
        for (int i = 0; i < pcm.size() / 2; ++i)
            d[i] = qToLittleEndian(qint16(0.5 * 32767 * std::sin(2 * M_PI * 1000 * i / 48000.0)));
        // The sink reads from this buffer while it plays; declared earlier, the buffer and its
        // bytes are destroyed after the sink.
        QBuffer buffer(&pcm);
        buffer.open(QIODevice::ReadOnly);
        QAudioSink sink(QMediaDevices::defaultAudioOutput(), format);
        sink.start(&buffer);
        QTRY_VERIFY_WITH_TIMEOUT(sink.state() == QAudio::IdleState, 20000);
        QTest::qWait(400);
        const QByteArray rec = m_pulse.stopRecording();
        const int at = KTTestPulseAudio::firstSoundMs(rec);
        QVERIFY2(at >= 0, "nothing heard on the null sink");
        // Measures 130 ms inside the 200 ms tone, away from its edges: sound first heard at 600 ms
        // gives the slice from 620 to 750.
        const QByteArray tone = KTTestPulseAudio::slice(rec, at + 20, at + 150);
        QVERIFY(KTTestPulseAudio::goertzel(tone, 1000) > 0.3);
        QVERIFY(KTTestPulseAudio::goertzel(tone, 1500) < 0.05);
    }

private:
    KTTestPulseAudio m_pulse;
};

QTEST_MAIN(TestHarnessPulseAudio)
#include "tst_harness_pulseaudio.moc"
