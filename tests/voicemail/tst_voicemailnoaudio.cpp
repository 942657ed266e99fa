// Without an audio server the play button plays nothing and says why.

#include "RealtimeTestSupport.h"
#include "VoicemailTestSupport.h"

#include <QMessageBox>
#include <QTest>

using namespace VoicemailTest;

class tst_VoicemailNoAudio : public QObject
{
    Q_OBJECT
    LogCapture logs;

private Q_SLOTS:
    void initTestCase() { logs.install(); }
    void playWithoutAudioServer()
    {
        VoicemailViewController screen;
        screen.resize(600, 400);
        screen.show();
        // The https address matters: with no address, or with a file one, the screen would stop
        // for that reason, and the missing audio output would never be what ends the attempt.
        // Nothing has to answer at it.
        screen.handleVoicemailsReply({QVariantList{voicemail("A", {}, {}, {{"voice_file", "https://127.0.0.1:9/a.wav"}})}});
        rowWidget(&screen, 0)->findChild<QToolButton *>("play_0")->click();
        QVERIFY(logs.has("[VoicemailViewController] No audio output, not playing voicemail A"));
        auto *box = screen.findChild<QMessageBox *>("playbackProblem");
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(box->windowTitle(), QString("Can't Play Voicemail"));
        QCOMPARE(box->text(), QString("No audio output is available. Connect speakers or headphones (or start the sound "
                                      "system), then try again."));
        box->accept();
        QVERIFY(!screen.player);
        QVERIFY(!screen.isPlaying);
        QCOMPARE(screen.playingRow, -1);
        // The wait runs the event loop, so a change to the button that was queued by the click has
        // happened before the tooltip is read.
        QTest::qWait(100);
        QVERIFY(rowWidget(&screen, 0)->findChild<QToolButton *>("play_0")->toolTip().contains("Play"));
    }
};

int main(int argc, char **argv)
{
    // No PulseAudio server answers here.
    qputenv("PULSE_SERVER", "unix:/nonexistent/kt-no-pulse");
    QApplication app(argc, argv);
    int rc = 0;
    {
        // The inner scope destroys the test object, with its log capture, while the application
        // still exists and before the message handler is taken away.
        tst_VoicemailNoAudio tc;
        rc = QTest::qExec(&tc, argc, argv);
    }
    qInstallMessageHandler(nullptr);
    return rc;
}

#include "tst_voicemailnoaudio.moc"
