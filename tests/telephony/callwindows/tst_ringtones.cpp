#include "KTLogCapture.h"
#include "KTRingtoneManager.h"
#include "KTSettings.h"
#include "KTSoundPlayer.h"
#include "KTSoundThread.h"
#include "KTTestPulseAudio.h"
#include "KTTestThreadGaps.h"
#include "KTTestSoundHang.h"
#include "KTTestSounds.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Rings and alerts on a private sound server, through the program's media back end.
class tst_Ringtones : public QObject
{
    Q_OBJECT
    KTTestPulseAudio m_pulse;
    QTemporaryDir m_dir;
    KTRingtoneManager *m_manager = nullptr;
    QString m_ring;  // 1000 Hz for 200 ms, 300 ms silence
    QString m_alert; // 1500 Hz for 300 ms, 100 ms silence

    // The start times (ms) of the bursts louder than `threshold` in a recording. A quiet stretch
    // shorter than `minGapMs` belongs to the burst before it: where a test counts plays of a sound
    // with a long pause, an underrun of a loaded machine inside one play is not a second play.
    static QList<int> bursts(const QByteArray &rec, double threshold = 0.05, int minGapMs = 10)
    {
        QList<int> starts;
        int lastLoud = -1000;
        const int length = int(rec.size() / 2 * 1000 / KTTestPulseAudio::sampleRate);
        for (int ms = 0; ms + 10 <= length; ms += 10) {
            if (KTTestPulseAudio::rms(KTTestPulseAudio::slice(rec, ms, ms + 10)) <= threshold)
                continue;
            if (ms - lastLoud > minGapMs)
                starts << ms;
            lastLoud = ms;
        }
        return starts;
    }

    static int lengthMs(const QByteArray &rec) { return KTTestPulseAudio::lengthMs(rec); }
    // Records on until `enough` holds for all recorded so far: a loaded machine may start a sound
    // late, so a test waits for what it needs to have heard, not for a guessed time.
    bool recordUntil(const std::function<bool(const QByteArray &)> &enough)
    {
        return QTest::qWaitFor([&] { return enough(m_pulse.takeRecording()); }, 30000);
    }

    int livePlayers()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return int(m_manager->findChildren<KTSoundPlayer *>().size());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_pulse.start());
        QTRY_VERIFY_WITH_TIMEOUT(KTSoundThread::instance()->isReady(), 20000);
        QVERIFY(m_dir.isValid());
        m_ring = m_dir.filePath("ring.wav");
        m_alert = m_dir.filePath("alert.wav");
        QVERIFY(KTTestSounds::write(m_ring, KTTestSounds::toneWav(1000, 200, 300)));
        QVERIFY(KTTestSounds::write(m_alert, KTTestSounds::toneWav(1500, 300, 100)));
        m_manager = KTRingtoneManager::instance();
    }

    void init()
    {
        for (const char *key : {"RingSound_", "RingVolume_", "RingLoops_"})
            for (int kind = 0; kind < 3; ++kind)
                KTSettings::remove(QString::fromLatin1(key) + QString::number(kind));
    }

    void cleanup()
    {
        m_manager->stopRinging();
        m_manager->stopMessageAlert();
        QTRY_COMPARE_WITH_TIMEOUT(livePlayers(), 0, 20000);
    }

    void settings()
    {
        QCOMPARE(m_manager->soundForKind(KTRingCategoryAudioCall), QString("bundle:voice_ringtone"));
        QCOMPARE(m_manager->soundForKind(KTRingCategoryVideoCall), QString("bundle:voice_ringtone"));
        QCOMPARE(m_manager->soundForKind(KTRingCategoryChat), QString("system:Glass"));
        QCOMPARE(m_manager->volumeForKind(KTRingCategoryChat), 1.0f);
        QVERIFY(m_manager->loopsForKind(KTRingCategoryAudioCall));
        QVERIFY(!m_manager->loopsForKind(KTRingCategoryChat));

        QSignalSpy changed(m_manager, &KTRingtoneManager::settingsChanged);
        m_manager->setSoundForKind("", KTRingCategoryVideoCall);
        QCOMPARE(KTSettings::value("RingSound_1").toString(), QString("silent"));
        m_manager->setSoundForKind("", KTRingCategoryVideoCall); // unchanged: still announced
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.last().first().value<KTRingCategory>(), KTRingCategoryVideoCall);
        KTSettings::setValue("RingSound_1", QString(""));
        QCOMPARE(m_manager->soundForKind(KTRingCategoryVideoCall), QString("bundle:voice_ringtone"));

        m_manager->setVolumeForKind(1.7f, KTRingCategoryAudioCall);
        QCOMPARE(KTSettings::value("RingVolume_0").toDouble(), double(1.7f));
        QCOMPARE(m_manager->volumeForKind(KTRingCategoryAudioCall), 1.0f);
        KTSettings::setValue("RingVolume_0", -0.2);
        QCOMPARE(m_manager->volumeForKind(KTRingCategoryAudioCall), 0.0f);
        KTSettings::setValue("RingVolume_0", "loud");
        QCOMPARE(m_manager->volumeForKind(KTRingCategoryAudioCall), 1.0f);
        KTSettings::setValue("RingLoops_2", "Yes");
        QVERIFY(m_manager->loopsForKind(KTRingCategoryChat));
        m_manager->setLoopsForKind(false, KTRingCategoryAudioCall);
        QVERIFY(!m_manager->loopsForKind(KTRingCategoryAudioCall));
        QCOMPARE(changed.count(), 4);
    }

    void builtInRingIsHeard()
    {
        QVERIFY(m_pulse.startRecording());
        m_manager->startRinging(KTRingCategoryAudioCall);
        QVERIFY2(recordUntil([](const QByteArray &rec) {
                     const int at = KTTestPulseAudio::firstSoundMs(rec, 0.05);
                     return at >= 0 && lengthMs(rec) >= at + 450;
                 }),
                 "the built-in ring was not heard");
        m_manager->stopRinging();
        const QByteArray rec = m_pulse.stopRecording();
        const int at = KTTestPulseAudio::firstSoundMs(rec, 0.05);
        const QByteArray ring = KTTestPulseAudio::slice(rec, at + 50, at + 450);
        QVERIFY(KTTestPulseAudio::goertzel(ring, 660) > 0.1);
        QVERIFY(KTTestPulseAudio::goertzel(ring, 880) > 0.1);
    }

    void repeatingRingRestartsUntilStopped()
    {
        m_manager->setSoundForKind("file:" + m_ring, KTRingCategoryAudioCall);
        QVERIFY(m_pulse.startRecording());
        m_manager->startRinging(KTRingCategoryAudioCall);
        // Three plays heard, the third in full (gaps shorter than 250 ms are underruns, not the
        // pause between plays).
        (void)recordUntil([](const QByteArray &rec) {
            const QList<int> heard = bursts(rec, 0.05, 250);
            return heard.size() >= 3 && lengthMs(rec) >= heard[2] + 200;
        });
        m_manager->stopRinging();
        // The recording is cumulative: what came after the stop starts where this one ends.
        const QByteArray whileRinging = m_pulse.takeRecording();
        const int stopMs = lengthMs(whileRinging);
        (void)recordUntil([stopMs](const QByteArray &rec) { return lengthMs(rec) >= stopMs + 1100; });
        const QByteArray afterStop = KTTestPulseAudio::slice(m_pulse.stopRecording(), stopMs + 300, stopMs + 1100);
        const QList<int> heard = bursts(whileRinging, 0.05, 250);
        QVERIFY2(heard.size() >= 3, qPrintable(QString("bursts at %1").arg(QVariant::fromValue(heard).toString())));
        QVERIFY(strongest(KTTestPulseAudio::slice(whileRinging, heard[1], heard[1] + 300), 1000, 160) > 0.2);
        QVERIFY(KTTestPulseAudio::rms(afterStop) < 0.01);
        QCOMPARE(livePlayers(), 0);
    }

    void ringWithoutRepeatPlaysOnce()
    {
        m_manager->setSoundForKind("file:" + m_ring, KTRingCategoryAudioCall);
        m_manager->setLoopsForKind(false, KTRingCategoryAudioCall);
        QVERIFY(m_pulse.startRecording());
        m_manager->startRinging(KTRingCategoryAudioCall);
        // Heard once, then long past where a second play would start (300 ms after the tone).
        QVERIFY(recordUntil([](const QByteArray &rec) {
            const QList<int> heard = bursts(rec, 0.05, 250);
            return !heard.isEmpty() && lengthMs(rec) >= heard[0] + 1500;
        }));
        // Shorter gaps than 250 ms are underruns.
        QCOMPARE(bursts(m_pulse.stopRecording(), 0.05, 250).size(), 1);
        QCOMPARE(livePlayers(), 1); // the finished ring is held until stopRinging
    }

    // The strongest stretch of a tone anywhere in a recording. Not measured from the starts of
    // bursts: on a loaded machine the ring may still sound when the alert begins (the two make one
    // burst), and a starved sound server may leave a gap inside a sound (it makes two).
    static double strongest(const QByteArray &rec, double frequency, int windowMs)
    {
        double level = 0;
        for (int start = 0; start + windowMs <= lengthMs(rec); start += 10)
            level = qMax(level, KTTestPulseAudio::goertzel(KTTestPulseAudio::slice(rec, start, start + windowMs), frequency));
        return level;
    }

    void alertDuringRingPlaysBoth()
    {
        m_manager->setSoundForKind("file:" + m_ring, KTRingCategoryAudioCall);
        m_manager->setSoundForKind("file:" + m_alert, KTRingCategoryChat);
        QVERIFY(m_pulse.startRecording());
        m_manager->startRinging(KTRingCategoryAudioCall);
        // The ring's first tone heard.
        QVERIFY(recordUntil([](const QByteArray &rec) { return strongest(rec, 1000, 160) > 0.2; }));
        m_manager->playMessageAlert();
        m_manager->stopRinging();
        (void)recordUntil([](const QByteArray &rec) { return strongest(rec, 1500, 230) > 0.1; });
        const QByteArray rec = m_pulse.stopRecording();
        // The ring's second tone may be cut by the stop; the alert plays on in full.
        QVERIFY(strongest(rec, 1000, 160) > 0.2);
        const double alert = strongest(rec, 1500, 230);
        QVERIFY2(alert > 0.1, qPrintable(QString::number(alert)));
    }

    void repeatingAlertStopsOnlyWithStopMessageAlert()
    {
        m_manager->setSoundForKind("file:" + m_alert, KTRingCategoryChat);
        m_manager->setLoopsForKind(true, KTRingCategoryChat);
        m_manager->playMessageAlert();
        m_manager->stopRinging(); // not the alert's channel
        QVERIFY(m_pulse.startRecording());
        (void)recordUntil([](const QByteArray &rec) { return bursts(rec).size() >= 2; });
        m_manager->stopMessageAlert();
        const QByteArray whilePlaying = m_pulse.takeRecording();
        QVERIFY(bursts(whilePlaying).size() >= 2);
        const int stopMs = lengthMs(whilePlaying);
        (void)recordUntil([stopMs](const QByteArray &rec) { return lengthMs(rec) >= stopMs + 900; });
        QVERIFY(KTTestPulseAudio::rms(KTTestPulseAudio::slice(m_pulse.stopRecording(), stopMs + 300, stopMs + 900))
                < 0.01);
    }

    void systemGlassPlaysTheThemeSound()
    {
        QCOMPARE(KTRingtoneManager::resolveSound("system:Glass"),
                 QString("/usr/share/sounds/freedesktop/stereo/message-new-instant.oga"));
        QVERIFY(m_pulse.startRecording());
        m_manager->playMessageAlert();
        QVERIFY2(QTest::qWaitFor([this] { return KTTestPulseAudio::firstSoundMs(m_pulse.takeRecording(), 0.01) >= 0; }, 20000),
                 "message-new-instant was not heard");
        m_pulse.stopRecording();
        QTRY_COMPARE_WITH_TIMEOUT(livePlayers(), 0, 20000); // a one-shot alert is released at its end
    }

    void undecodableFileIsLoggedAndTheNextRingPlays()
    {
        const QString broken = m_dir.filePath("broken.wav");
        // An Ogg page header over bytes that are no Vorbis stream.
        QByteArray junk("OggS");
        for (int i = 0; i < 4000; ++i)
            junk.append(char((i * 7919 + 13) % 251));
        QVERIFY(KTTestSounds::write(broken, junk));
        KTLogCapture log;
        m_manager->setSoundForKind("file:" + broken, KTRingCategoryAudioCall);
        m_manager->startRinging(KTRingCategoryAudioCall);
        QTRY_VERIFY_WITH_TIMEOUT(log.containsPart("[KTRingtoneManager] Playback error for " + broken + ": "), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(livePlayers(), 0, 20000);

        m_manager->setSoundForKind("file:" + m_ring, KTRingCategoryAudioCall);
        QVERIFY(m_pulse.startRecording());
        m_manager->startRinging(KTRingCategoryAudioCall);
        QVERIFY(QTest::qWaitFor([this] { return !bursts(m_pulse.takeRecording()).isEmpty(); }, 20000));
        m_pulse.stopRecording();
    }

    void startRingingTwiceKeepsOnePlayer()
    {
        m_manager->setSoundForKind("file:" + m_ring, KTRingCategoryAudioCall);
        m_manager->startRinging(KTRingCategoryAudioCall);
        m_manager->startRinging(KTRingCategoryAudioCall);
        QCOMPARE(livePlayers(), 1);
        m_manager->setSoundForKind("silent", KTRingCategoryVideoCall);
        m_manager->startRinging(KTRingCategoryVideoCall); // a silent kind silences the ring
        QCOMPARE(livePlayers(), 0);
        m_manager->stopRinging();
    }

    void previewPlaysOnceEvenForARepeatingKind()
    {
        m_manager->setSoundForKind("file:" + m_ring, KTRingCategoryAudioCall);
        QVERIFY(m_pulse.startRecording());
        m_manager->previewSound(KTRingCategoryAudioCall);
        // Heard once, then long past where a repeat would start.
        QVERIFY(recordUntil([](const QByteArray &rec) {
            const QList<int> heard = bursts(rec, 0.05, 250);
            return !heard.isEmpty() && lengthMs(rec) >= heard[0] + 1200;
        }));
        QCOMPARE(bursts(m_pulse.stopRecording(), 0.05, 250).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(livePlayers(), 0, 20000); // released at its end
    }

    // The sound server hangs while calls ring and messages come in: no ring, stop or alert holds
    // the window; what cannot play is skipped (said once) and none of it is heard late when the
    // server goes on. The next ring after that is heard.
    void aHungServerSkipsTheRings()
    {
        m_manager->setSoundForKind("file:" + m_ring, KTRingCategoryAudioCall);
        m_manager->setSoundForKind("file:" + m_alert, KTRingCategoryChat);
        KTLogCapture log;
        QVERIFY(m_pulse.startRecording());
        const int hungAtMs = lengthMs(m_pulse.takeRecording());
        GuiThreadGaps gaps;
        gaps.start();
        KTTestPulseAudio::Hang hang(m_pulse);
        for (int round = 0; round < 3; ++round) {
            m_manager->startRinging(KTRingCategoryAudioCall);
            m_manager->playMessageAlert();
            QTest::qWait(600);
            m_manager->stopRinging();
            QTest::qWait(600);
        }
        const QString ended = KTTestSoundHang::endHang(log, gaps, hang);
        QVERIFY2(ended.isEmpty(), qPrintable(ended));
        QTRY_COMPARE_WITH_TIMEOUT(livePlayers(), 0, 20000);
        (void)recordUntil([hungAtMs](const QByteArray &rec) { return lengthMs(rec) >= hungAtMs + 1500; });
        QVERIFY2(KTTestPulseAudio::firstSoundMs(KTTestPulseAudio::slice(m_pulse.takeRecording(), hungAtMs, hungAtMs + 1500), 0.05) < 0,
                 "a sound asked for while the server hung was heard late");
        QCOMPARE(log.countPart(KTTestSoundHang::kSoundsSkipped), 1);
        m_manager->startRinging(KTRingCategoryAudioCall);
        QVERIFY(recordUntil([hungAtMs](const QByteArray &rec) {
            return !bursts(KTTestPulseAudio::slice(rec, hungAtMs + 1500, lengthMs(rec))).isEmpty();
        }));
        m_manager->stopRinging();
        m_pulse.stopRecording();
    }

    void oneShotAlertsOverlapAndOutliveStop()
    {
        m_manager->setSoundForKind("file:" + m_alert, KTRingCategoryChat);
        m_manager->playMessageAlert();
        m_manager->playMessageAlert();
        m_manager->playMessageAlert();
        m_manager->stopMessageAlert();
        QCOMPARE(livePlayers(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(livePlayers(), 0, 20000); // each released at its end
    }
};

QTEST_MAIN(tst_Ringtones)
#include "tst_ringtones.moc"
