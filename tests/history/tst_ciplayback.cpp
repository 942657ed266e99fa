#include "CIRowAccess.h"
#include "CallIntelligenceViewController.h"
#include "KTHistoryStandIn.h"
#include "KTPaths.h"
#include "KTSoundPlayer.h"
#include "KTSoundThread.h"
#include "KTTestPulseAudio.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

using namespace KTHistoryStandIn;

namespace {

// Overview of one number whose timeline is: summary, day heading, call 1, voicemail 2, call 3.
QJsonObject timeline()
{
    // The three records land on rows 2, 3 and 4, after the summary and the day heading. Neither
    // audio nor an account is included; a test adds those it needs before seeding.
    return J("{'overviews':{'user':{'today':{'records':[{'number':'5551230001','records':[]}]}}},"
             "'numbers':{'5551230001':{'days':[{'title':'Today','records':["
             "{'recordType':'call','rid':1,'disposition':'ANSWERED','recordingUrl':'r1'},"
             "{'recordType':'voicemail','rid':2},"
             "{'recordType':'call','rid':3,'disposition':'ANSWERED','recordingUrl':'r3'}]}]}}}")
        .toObject();
}

QString cacheFile(const QString &name)
{
    return QDir(KTPaths::cacheDirectory()).filePath(name);
}

// Names of the audio files now in the cache. Tests compare the whole list, so a leftover from
// another record fails them as well as a missing file.
QStringList cacheAudio()
{
    return QDir(KTPaths::cacheDirectory()).entryList({"ci_*"}, QDir::Files);
}

} // namespace

class TestCIPlayback : public QObject
{
    Q_OBJECT
    KTTestPulseAudio pulse;
    KTTestStandIn standIn;

    bool seedIntel(QJsonObject intelligence)
    {
        return standIn.setState(QJsonObject{{"intelligence", intelligence}});
    }
    // Recordings and voicemails are fetched from different paths, so both are collected. The size
    // of the list tells whether a clip was downloaded once or again.
    QJsonArray audioRequests()
    {
        QJsonArray out;
        for (const QJsonValue &r : standIn.requests("primary", kIntelligencePort))
            if (r["url"].toString().contains("/recording/") || r["url"].toString().contains("/audio/"))
                out.append(r);
        return out;
    }
    // Returns once all five rows of the timeline are there, which the row numbers in the tests
    // depend on.
    void openTimeline(CallIntelligenceViewController &vc)
    {
        vc.resize(700, 650);
        vc.show();
        vc.loadIntelligence();
        QTRY_COMPARE(vc.numberGroups.size(), 1);
        vc.showNumberHistory("5551230001");
        QTRY_COMPARE(vc.rows.size(), 5);
    }
    // Looked up afresh for each press. The same lookup serves to pause, so the tip must still
    // begin with "Play " while the row is playing. Empty when the row has no such button.
    std::optional<CIRowButton> playButton(CallIntelligenceViewController &vc, int row)
    {
        for (const CIRowButton &b : ciRow(vc, row).buttons())
            if (b.toolTip().startsWith("Play "))
                return b;
        return std::nullopt;
    }
    // One line is listed for each stream on the server, so any output at all means something is
    // connected for playing.
    bool streamExists() { return pulse.pactl({"list", "short", "sink-inputs"}).trimmed().size() > 0; }

private slots:
    void initTestCase()
    {
        // The server must run before KTSoundThread::instance() is first called, as the thread
        // looks for it at once. The umask of 022 set at the end would leave an ordinary new file
        // readable by everyone, so the permission check in playPauseResumeAndBack passes only if
        // the program narrows the rights itself.
        QVERIFY(pulse.start());
        // The program meets the sound server on its sound thread first thing.
        QTRY_VERIFY_WITH_TIMEOUT(KTSoundThread::instance()->isReady(), 20000);
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        ::umask(022);
    }

    void init()
    {
        QVERIFY(standIn.reset());
        QVERIFY(seed(standIn, J("[]")));
        signIn();
    }

    void formatTime_data()
    {
        // Part seconds are cut off, not rounded: 59999 ms is 0:59. Minutes run on past an hour, so
        // 3600000 ms is 60:00. Of the negative values, -500 already divides to zero whole seconds;
        // -5000 would give -5 and shows that the value is held at zero.
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0:00";
        QTest::newRow("under a minute") << qint64(59999) << "0:59";
        QTest::newRow("one minute") << qint64(60000) << "1:00";
        QTest::newRow("an hour") << qint64(3600000) << "60:00";
        QTest::newRow("negative") << qint64(-500) << "0:00";
        QTest::newRow("far negative") << qint64(-5000) << "0:00";
    }

    void formatTime()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(ciFormatPlaybackTime(ms), text);
    }

    void leftoversRemovedWhenScreenStarts()
    {
        // The file has to exist before the controller does: constructing it, without showing or
        // loading anything, is what clears the cache.
        QFile stale(cacheFile("ci_recording_77.wav"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        CallIntelligenceViewController vc;
        QVERIFY(!QFile::exists(cacheFile("ci_recording_77.wav")));
    }

    void playPauseResumeAndBack_data()
    {
        // The account a/1 contains a slash, which must be sent as %2F in the query. The record
        // type decides both the path of the request and the name of the cache file.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("recording") << 2 << "/api/intelligence/recording/1?accountId=a%2F1" << "ci_recording_1.wav";
        QTest::newRow("voicemail") << 3 << "/api/intelligence/audio/voicemail/2?accountId=a%2F1" << "ci_voicemail_2.wav";
    }

    void playPauseResumeAndBack()
    {
        QFETCH(int, row);
        QFETCH(QString, path);
        QFETCH(QString, fileName);
        QJsonObject intel = timeline();
        intel["authTest"] = J("{'user':{'accountId':'a/1'}}");
        intel["audio"] = J("{'recording/1':{'ms':4000,'hz':440},'voicemail/2':{'ms':4000,'hz':440}}");
        QVERIFY(seedIntel(intel));
        CallIntelligenceViewController vc;
        openTimeline(vc);
        const auto play = playButton(vc, row);
        QVERIFY(play);
        play->click();
        QTRY_VERIFY(vc.player && vc.isPlaying);
        QCOMPARE(audioRequests().size(), 1);
        QCOMPARE(audioRequests().at(0)["url"].toString(), path);
        QCOMPARE(audioRequests().at(0)["headers"]["x-api-key"].toString(), kToken);
        // An advancing position shows that the clip really runs, and the stream check below that
        // it reaches the sound server.
        QTRY_VERIFY(vc.player->position() > 300);
        QTRY_VERIFY(streamExists());
        const QFileInfo info(cacheFile(fileName));
        QVERIFY(info.exists());
        // Masks out the four read and write bits for group and others; any one of them left set
        // makes the result non-zero.
        QCOMPARE(int(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)), 0);
        QCOMPARE(cacheAudio(), QStringList{fileName});
        QVERIFY(vc.playerSlider);
        QVERIFY(vc.playerTimeLabel);

        playButton(vc, row)->click(); // pause
        QVERIFY(!vc.isPlaying);
        // The player plays on the sound thread: it says where it stopped once it has.
        QTRY_COMPARE(vc.player->playbackState(), QMediaPlayer::PausedState);
        // The position is read only after the player reports the pause, because isPlaying changes
        // at the press and the player later. In the 300 ms that follow, a clip still running would
        // gain about 300, well over the 100 allowed.
        const qint64 at = vc.player->position();
        QTest::qWait(300);
        QVERIFY(vc.player->position() - at < 100);
        playButton(vc, row)->click(); // resume
        QVERIFY(vc.isPlaying);
        QTRY_VERIFY(vc.player->position() > at + 200);
        // Still one request: resuming goes on with the file already downloaded.
        QCOMPARE(audioRequests().size(), 1);

        // Leaving the history drops the player and deletes its file before the click returns. The
        // stream ends a little later on the server, hence the wait for that check alone.
        vc.backButton->click();
        QVERIFY(!vc.player);
        QVERIFY(!vc.isPlaying);
        QCOMPARE(cacheAudio(), QStringList{});
        QTRY_VERIFY(!streamExists());
    }

    void wrongAccountOrMissingAudioStaysIdle_data()
    {
        // With an empty audio object the clip is unknown to the service. In the second case the
        // clip exists, but the request carries an account other than the seeded one.
        QTest::addColumn<QJsonValue>("audio");
        QTest::newRow("404") << QJsonValue(J("{}"));
        QTest::newRow("refused account") << QJsonValue(J("{'recording/3':{'ms':500}}"));
    }

    void wrongAccountOrMissingAudioStaysIdle()
    {
        QFETCH(QJsonValue, audio);
        QJsonObject intel = timeline();
        intel["audio"] = audio;
        if (QString(QTest::currentDataTag()) == "refused account")
            intel["authTest"] = J("{'user':{'accountId':'1'}}");
        QVERIFY(seedIntel(intel));
        CallIntelligenceViewController vc;
        openTimeline(vc);
        // Changed after loading, because loading fills accountId from the service and needs the
        // right one to get the rows.
        if (QString(QTest::currentDataTag()) == "refused account")
            vc.accountId = "2";
        vc.playRecordingForRow(4);
        // A row index of -1 is also the idle value before any press, so the request is awaited
        // first; only then does -1 show that a failed attempt was cleared up.
        QTRY_COMPARE(audioRequests().size(), 1);
        QTRY_COMPARE(vc.playingRowIndex, -1);
        QVERIFY(!vc.playingRecord);
        QVERIFY(!vc.player);
        QCOMPARE(cacheAudio(), QStringList{});
    }

    void laterPressWins()
    {
        QJsonObject intel = timeline();
        intel["audio"] = J("{'recording/1':{'ms':3000},'recording/3':{'ms':3000}}");
        // Holds back the reply for call 1 by 700 ms, so it arrives after call 3 has been chosen.
        // The 1000 ms wait further down outlasts it.
        intel["delays"] = J("{'/api/intelligence/recording/1':700}");
        QVERIFY(seedIntel(intel));
        CallIntelligenceViewController vc;
        openTimeline(vc);
        // Both presses come without a turn of the event loop between them, so the second is made
        // while the first is still waiting for its reply.
        vc.playRecordingForRow(2);
        vc.playRecordingForRow(4);
        QTRY_VERIFY(vc.player && vc.isPlaying);
        QCOMPARE(vc.playingRecord->rid, 3);
        QCOMPARE(vc.playingRowIndex, 4);
        QTRY_COMPARE(audioRequests().size(), 2);
        QTest::qWait(1000); // the delayed reply for call 1 has come and gone
        QCOMPARE(cacheAudio(), QStringList{"ci_recording_3.wav"});
        QCOMPARE(vc.player->source().fileName(), QString("ci_recording_3.wav"));
        vc.stopPlayback();
    }

    void replayAfterEndWithoutDownload()
    {
        QJsonObject intel = timeline();
        // Half a second long, so the clip runs out by itself within the test.
        intel["audio"] = J("{'recording/1':{'ms':500}}");
        QVERIFY(seedIntel(intel));
        CallIntelligenceViewController vc;
        openTimeline(vc);
        vc.playRecordingForRow(2);
        QTRY_VERIFY(vc.player && vc.isPlaying);
        QTRY_VERIFY_WITH_TIMEOUT(!vc.isPlaying, 20000);
        // Reaching the end stops the playing but keeps the player, unlike Back or stopPlayback.
        // That is why the next press can start again without a second request.
        QVERIFY(vc.player);
        QVERIFY(vc.playerSlider); // the ended row keeps its time and slider
        playButton(vc, 2)->click();
        QVERIFY(vc.isPlaying);
        QTRY_COMPARE(vc.player->mediaStatus() == QMediaPlayer::EndOfMedia, false);
        QCOMPARE(audioRequests().size(), 1);
        vc.stopPlayback();
    }

    void reloadWhilePlayingKeepsStrip()
    {
        QJsonObject intel = timeline();
        intel["audio"] = J("{'recording/3':{'ms':4000}}");
        QVERIFY(seedIntel(intel));
        CallIntelligenceViewController vc;
        openTimeline(vc);
        vc.playRecordingForRow(4);
        QTRY_VERIFY(vc.player && vc.isPlaying);
        // The row count is 5 before the reload too, so only a changed record address shows that
        // new rows have arrived. The old address is compared and never followed.
        const CICallRecord *before = vc.rows.at(4).call.data();
        vc.reload();
        QTRY_VERIFY(vc.rows.size() == 5 && vc.rows.at(4).call.data() != before);
        // The records are new objects now, yet the playing row must be found again among them and
        // keep its slider.
        QCOMPARE(vc.playingRowIndex, 4);
        QVERIFY(vc.playerSlider);
        // The found row still pauses the same player.
        playButton(vc, 4)->click();
        QVERIFY(!vc.isPlaying);
        QCOMPARE(audioRequests().size(), 1);
        vc.stopPlayback();
    }
};

QTEST_MAIN(TestCIPlayback)
#include "tst_ciplayback.moc"
