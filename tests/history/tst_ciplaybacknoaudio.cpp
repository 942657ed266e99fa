// Without an audio server a play press downloads, then plays nothing and keeps nothing (the media
// back end would crash on a player without an output device).
#include "CallIntelligenceViewController.h"
#include "KTHistoryStandIn.h"
#include "KTPaths.h"

#include <QApplication>
#include <QDir>
#include <QTest>

using namespace KTHistoryStandIn;

// Runs apart from the tests that have a sound server, because the server's address is fixed for
// the whole process in main.
class TestCIPlaybackNoAudio : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;

private slots:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        QVERIFY(seed(standIn, J("[]")));
        signIn();
    }

    void playWithoutAudioServer()
    {
        // One day with one call, so the call is on row 2, below the summary and the heading. Its
        // clip exists, so the download itself succeeds.
        QVERIFY(standIn.setState(QJsonObject{
            {"intelligence",
             J("{'overviews':{'user':{'today':{'records':[{'number':'5551230001','records':[]}]}}},"
               "'numbers':{'5551230001':{'days':[{'title':'Today','records':["
               "{'recordType':'call','rid':1,'disposition':'ANSWERED','recordingUrl':'r1'}]}]}},"
               "'audio':{'recording/1':{'ms':1000}}}")}}));
        CallIntelligenceViewController vc;
        vc.show();
        vc.loadIntelligence();
        QTRY_COMPARE(vc.numberGroups.size(), 1);
        vc.showNumberHistory("5551230001");
        QTRY_COMPARE(vc.rows.size(), 3);
        vc.playRecordingForRow(2);
        // playingRecord is also null before a press; seeing the request first ties the null to the
        // end of this attempt.
        QTRY_VERIFY(!requestUrls(standIn, "primary", kIntelligencePort).filter("/recording/1").isEmpty());
        QTRY_VERIFY(!vc.playingRecord);
        QTest::qWait(200);
        QVERIFY(!vc.player);
        QVERIFY(!vc.isPlaying);
        QCOMPARE(vc.playingRowIndex, -1);
        QCOMPARE(QDir(KTPaths::cacheDirectory()).entryList({"ci_*"}, QDir::Files), QStringList{});
    }
};

// Written out instead of QTEST_MAIN so that PULSE_SERVER is set before QApplication or anything
// else can look for a sound server.
int main(int argc, char **argv)
{
    // No PulseAudio server answers here.
    qputenv("PULSE_SERVER", "unix:/nonexistent/kt-no-pulse");
    QApplication app(argc, argv);
    TestCIPlaybackNoAudio tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ciplaybacknoaudio.moc"
