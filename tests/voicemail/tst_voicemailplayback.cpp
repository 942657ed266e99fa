// Playing voicemails on a real (private) PulseAudio server: the tone reaches the null sink, pause,
// resume, the end and replay, seeking from the slider, another voicemail played as one ends; audio
// from an untrusted server or a file address is never played.

#include "KTSoundCorrections.h"
#include "KTSoundPlayer.h"
#include "KTSoundThread.h"
#include "KTTestCertificates.h"
#include "KTTestPulseAudio.h"
#include "KTTestStandIn.h"
#include "RealtimeTestSupport.h"
#include "VoicemailDisplay.h"
#include "VoicemailTestSupport.h"

#include <QSlider>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <pulse/stream.h>

#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>

using namespace VoicemailTest;

namespace {
// Armed (the server's process id), the next stream to run dry stops the server just after the
// sink's own callback has asked it for a drain: a server slow to answer, held until the test lets
// it go on.
std::atomic<qint64> g_holdServerAtUnderflow{0};
std::atomic<pa_stream *> g_heldStream{nullptr};
// The held stream's sink has let it go (it closes it as it is deleted).
std::atomic_bool g_heldStreamClosed{false};

struct Underflow
{
    pa_stream_notify_cb_t callback;
    void *userdata;
};
std::mutex g_underflowsMutex;
std::map<pa_stream *, Underflow> g_underflows;

void underflowed(pa_stream *stream, void *)
{
    Underflow underflow{};
    {
        std::lock_guard lock(g_underflowsMutex);
        const auto it = g_underflows.find(stream);
        if (it == g_underflows.end())
            return;
        underflow = it->second;
    }
    underflow.callback(stream, underflow.userdata);
    if (const qint64 server = g_holdServerAtUnderflow.exchange(0)) {
        ::kill(pid_t(server), SIGSTOP);
        g_heldStream = stream;
    }
}
} // namespace

// Every underflow callback the multimedia framework sets comes here first (the symbol is exported).
extern "C" void pa_stream_set_underflow_callback(pa_stream *stream, pa_stream_notify_cb_t callback, void *userdata)
{
    using Own = void (*)(pa_stream *, pa_stream_notify_cb_t, void *);
    static const Own own = reinterpret_cast<Own>(dlsym(RTLD_NEXT, "pa_stream_set_underflow_callback"));
    {
        std::lock_guard lock(g_underflowsMutex);
        if (callback)
            g_underflows[stream] = {callback, userdata};
        else if (g_underflows.erase(stream) && stream == g_heldStream.load())
            g_heldStreamClosed = true;
    }
    own(stream, callback ? underflowed : nullptr, nullptr);
}

class tst_VoicemailPlayback : public QObject
{
    Q_OBJECT
    KTTestPulseAudio pulse;
    KTTestStandIn standIn;
    LogCapture logs;
    // The stand-in's recordings (--voice-dir).
    QTemporaryDir voices;
    VoicemailViewController *screen = nullptr;

    QString tone(int hz, int ms) const
    {
        return QString("https://%1:3013/voice/t.wav?hz=%2&ms=%3").arg(standIn.primaryHost()).arg(hz).arg(ms);
    }
    void load(const QString &voiceFile, const QString &second = {})
    {
        screen->handleVoicemailsReply({QVariantList{
            voicemail("A", {}, "2026-01-02T10:00:00Z", {{"voice_file", voiceFile}, {"vm_duration", "2"}, {"is_read", true}}),
            voicemail("B", {}, "2026-01-01T10:00:00Z", {{"voice_file", second}, {"is_read", false}})}});
    }
    QToolButton *playButton(int row)
    {
        QWidget *w = rowWidget(screen, row);
        return w ? w->findChild<QToolButton *>(QString("play_%1").arg(row)) : nullptr;
    }
    // Where "from now on" begins in the recording: a whole sample (a read may end in half of one).
    qsizetype mark() { return pulse.takeRecording().size() & ~qsizetype(1); }
    // What the sink played from now on for `ms` (the recording keeps everything since it began).
    QByteArray record(int ms)
    {
        const qsizetype from = mark();
        QTest::qWait(ms);
        return pulse.takeRecording().mid(from);
    }
    // True once `hz` sounds in some 100 ms window of what the sink plays from now on (within 10 s:
    // a loaded machine may start the sound late, it must come all the same).
    bool hears(double hz)
    {
        const qsizetype from = mark();
        return QTest::qWaitFor([&] {
            const QByteArray rec = pulse.takeRecording().mid(from);
            for (int at = 0; at + 100 <= rec.size() / 96; at += 50)
                if (KTTestPulseAudio::goertzel(KTTestPulseAudio::slice(rec, at, at + 100), hz) > 0.3)
                    return true;
            return false;
        }, 10000);
    }
    // True when the sink falls silent (what was played before has drained) and stays so.
    bool silent()
    {
        const qsizetype from = mark();
        const bool drained = QTest::qWaitFor([&] {
            const QByteArray rec = pulse.takeRecording().mid(from);
            const int ms = int(rec.size() / 96);
            return ms >= 100 && KTTestPulseAudio::rms(KTTestPulseAudio::slice(rec, ms - 100, ms)) < 0.01;
        }, 5000);
        return drained && KTTestPulseAudio::rms(record(400)) < 0.01;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(pulse.start());
        // The program meets the sound server on its sound thread first thing.
        QTRY_VERIFY_WITH_TIMEOUT(KTSoundThread::instance()->isReady(), 20000);
        logs.install();
        // A recording as speech synthesis writes them: 22.05 kHz.
        QFile speech(voices.filePath("speech.wav"));
        QVERIFY(voices.isValid() && speech.open(QIODevice::WriteOnly));
        speech.write(wavFile(22050, 1700, 800));
        speech.close();
        QVERIFY2(standIn.start({"voicemail"}, {"--voice-dir", voices.path()}), qPrintable(standIn.lastError()));
        QVERIFY(pulse.startRecording());
    }
    void init()
    {
        screen = new VoicemailViewController;
        screen->resize(600, 500);
        screen->show();
        logs.clear();
    }
    void cleanup()
    {
        delete screen;
        screen = nullptr;
        QTest::qWait(50);
    }

    void playPauseEndReplay()
    {
        load(tone(1000, 4000));
        playButton(0)->click();
        QCOMPARE(screen->playingRow, 0);
        QVERIFY(screen->isPlaying);
        QTRY_COMPARE(playButton(0)->toolTip().contains("Pause"), true);
        QTRY_VERIFY_WITH_TIMEOUT(screen->player && screen->player->playbackState() == QMediaPlayer::PlayingState, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(screen->player->position() > 100, 20000);
        QVERIFY2(hears(1000), "the tone did not reach the sink");
        // Pause: silence, and the row offers Play again with the position kept.
        playButton(0)->click();
        QVERIFY(!screen->isPlaying);
        QVERIFY(playButton(0)->toolTip().contains("Play"));
        // The player says where it stopped once it has (it plays on the sound thread).
        QTRY_COMPARE(screen->player->playbackState(), QMediaPlayer::PausedState);
        const qint64 pausedAt = screen->player->position();
        QVERIFY(silent());
        QCOMPARE(screen->player->position(), pausedAt);
        QVERIFY(pausedAt > 0);
        QCOMPARE(rowWidget(screen, 0)->findChild<QLabel *>("elapsedLabel")->text(), vmClockText(pausedAt));
        // Resume, then the end.
        playButton(0)->click();
        QVERIFY(screen->isPlaying);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isPlaying, 10000);
        QCOMPARE(screen->playingRow, 0);
        QVERIFY(screen->player);
        QTRY_VERIFY(playButton(0) && playButton(0)->toolTip().contains("Play"));
        // Replay on the same player.
        KTSoundPlayer *same = screen->player;
        playButton(0)->click();
        QCOMPARE(screen->player, same);
        QVERIFY(screen->isPlaying);
        QVERIFY(hears(1000));
    }

    // At the end of the recording its row shows the end: the bar full and the elapsed time that of
    // the whole recording, also after a late position report.
    void barReachesTheEnd_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("query");
        QTest::newRow("48 kHz") << "t.wav" << "?hz=800&ms=1700";
        QTest::newRow("22.05 kHz") << "speech.wav" << "";
    }
    void barReachesTheEnd()
    {
        QFETCH(QString, name);
        QFETCH(QString, query);
        load(QString("https://%1:3013/voice/%2%3").arg(standIn.primaryHost(), name, query));
        playButton(0)->click();
        QTRY_VERIFY_WITH_TIMEOUT(screen->player && screen->player->duration() > 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isPlaying, 20000);
        QTRY_VERIFY(playButton(0) && playButton(0)->toolTip().contains("Play"));
        const qint64 duration = screen->player->duration();
        QVERIFY2(duration >= 1600, qPrintable(QString::number(duration)));
        // The player's position reports come from its decoding thread: one from shortly before the
        // end can arrive once the end has been handled (as the demo's recordings show).
        for (bool lateReport : {false, true}) {
            if (lateReport)
                Q_EMIT screen->player->positionChanged(duration - 150);
            QWidget *row = rowWidget(screen, 0);
            QCOMPARE(row->findChild<QSlider *>("playbackSlider")->value(), 1000);
            QCOMPARE(row->findChild<QLabel *>("elapsedLabel")->text(), vmClockText(duration));
        }
    }

    void seekFromTheSlider()
    {
        load(tone(700, 3000));
        playButton(0)->click();
        QTRY_VERIFY_WITH_TIMEOUT(screen->player && screen->player->duration() > 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(screen->player->position() > 0, 20000);
        auto *slider = rowWidget(screen, 0)->findChild<QSlider *>("playbackSlider");
        QVERIFY(slider);
        // Dragging moves the player to value / 1000 of the duration.
        Q_EMIT slider->sliderMoved(800);
        QTRY_VERIFY(screen->player->position() >= screen->player->duration() * 8 / 10 - 50);
        // A page step on the groove seeks after the event, with the slider's value then.
        Q_EMIT slider->sliderMoved(100);
        QTRY_VERIFY(screen->player->position() < screen->player->duration() * 5 / 10);
        slider->setValue(100);
        slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
        const int value = slider->value();
        QTRY_VERIFY(qAbs(screen->player->position() - qint64(value / 1000.0 * screen->player->duration())) < 300);
        // Another row's slider does nothing.
        auto *other = rowWidget(screen, 1)->findChild<QSlider *>("playbackSlider");
        const qint64 before = screen->player->position();
        Q_EMIT other->sliderMoved(999);
        QTest::qWait(50);
        QVERIFY(screen->player->position() < screen->player->duration() * 9 / 10 || before > screen->player->duration() * 9 / 10);
    }

    void playingAnotherRowStopsTheFirst()
    {
        load(tone(1000, 3000), tone(500, 3000));
        playButton(0)->click();
        QTRY_VERIFY_WITH_TIMEOUT(screen->player && screen->player->position() > 0, 20000);
        KTSoundPlayer *first = screen->player;
        QPointer<KTSoundPlayer> guard(first);
        playButton(1)->click();
        QCOMPARE(screen->playingRow, 1);
        QVERIFY(playButton(0)->toolTip().contains("Play"));
        // B was unread: playing marks it read.
        QVERIFY(screen->visibleVoicemails[1]->isRead);
        QTRY_VERIFY(!guard);
        QTRY_VERIFY_WITH_TIMEOUT(screen->player && screen->player->position() > 200, 20000);
        QVERIFY(hears(500));
        // Archiving the playing voicemail stops it.
        screen->archivePressed(1);
        QVERIFY(!screen->player);
        QCOMPARE(screen->playingRow, -1);
    }

    // The next voicemail played just as one runs out: the first one's sink, which has asked the
    // server for a drain, is deleted before the answer comes (the server held until then). The
    // answer reaches nobody, and the second one is heard.
    void anotherPlayedAsOneEnds()
    {
        QVERIFY(KTSoundCorrections::inForce());
        // What is freed from here on is overwritten: a late call into the deleted sink crashes.
        mallopt(M_PERTURB, 0xa5);
        const auto unperturbed = qScopeGuard([] { mallopt(M_PERTURB, 0); });
        load(tone(900, 600), tone(500, 3000));
        g_heldStream = nullptr;
        g_heldStreamClosed = false;
        g_holdServerAtUnderflow = pulse.pid();
        playButton(0)->click();
        // The server goes on at the end, whatever happens below.
        const auto goesOn = qScopeGuard([this] {
            g_holdServerAtUnderflow = 0;
            pulse.resume();
        });
        QTRY_VERIFY_WITH_TIMEOUT(g_heldStream.load(), 20000);
        playButton(1)->click();
        QCOMPARE(screen->playingRow, 1);
        QTRY_VERIFY_WITH_TIMEOUT(g_heldStreamClosed.load(), 20000);
        // The sink's deletion ends the work under way on the sound thread: once work after it has
        // run, the sink is gone.
        const auto after = std::make_shared<std::atomic_bool>(false);
        QVERIFY(KTSoundThread::instance()->post(KTSoundThread::Work::Ends, [after] { *after = true; }));
        QTRY_VERIFY_WITH_TIMEOUT(after->load(), 20000);
        pulse.resume();
        QVERIFY(hears(500));
    }

    void notPlayed_data()
    {
        QTest::addColumn<QString>("source"); // "untrusted", "file", "empty"
        QTest::addColumn<QString>("log");
        QTest::newRow("untrusted certificate") << "untrusted" << "[VoicemailViewController] Playback error: ";
        QTest::newRow("file address") << "file" << "[VoicemailViewController] Audio address not playable for voicemail A";
        QTest::newRow("no audio file") << "empty" << "[VoicemailViewController] No audio file for voicemail A";
    }
    void notPlayed()
    {
        QFETCH(QString, source);
        QFETCH(QString, log);
        QTemporaryDir dir;
        KTTestCertificates certs;
        QProcess server;
        QString url;
        if (source == "untrusted") {
            // A server whose certificate this process does not trust, on a free port.
            QVERIFY(certs.create(dir.path(), {"127.0.0.1"}));
            server.start("node", {"-e", QString("const fs=require('fs');const s=require('https').createServer({cert:fs.readFileSync('%1'),"
                                                "key:fs.readFileSync('%2')},(q,r)=>{console.error('served');r.end(Buffer.alloc(4000))});"
                                                "s.listen(0,'127.0.0.1',()=>console.log(s.address().port));")
                                            .arg(certs.certPath(), certs.keyPath())});
            QVERIFY(server.waitForReadyRead(30000));
            url = QString("https://127.0.0.1:%1/a.wav").arg(QString::fromLatin1(server.readLine()).trimmed());
        } else if (source == "file") {
            url = "file:///etc/passwd";
        }
        load(url);
        playButton(0)->click();
        QTRY_VERIFY(logs.has(log));
        QTRY_VERIFY(!screen->isPlaying);
        QVERIFY(!screen->player);
        QCOMPARE(screen->playingRow, -1);
        QVERIFY(playButton(0)->toolTip().contains("Play"));
        if (source == "untrusted") {
            QVERIFY(logs.has("(127.0.0.1)"));
            QVERIFY(!server.readAllStandardError().contains("served"));
            server.kill();
            server.waitForFinished();
        }
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    int rc = 0;
    {
        tst_VoicemailPlayback tc;
        QTEST_SET_MAIN_SOURCE_PATH
        rc = QTest::qExec(&tc, argc, argv);
    }
    qInstallMessageHandler(nullptr);
    return rc;
}

#include "tst_voicemailplayback.moc"
