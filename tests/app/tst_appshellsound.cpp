// The new-voicemail sound as the periodic unread poll reports a new voicemail: played once on a
// private PulseAudio server's null sink (recorded from its monitor), not again for the same count.
#include "AppDelegate.h"
#include "KTAppScriptedPhone.h"
#include "KTLogCapture.h"
#include "KTRingtoneManager.h"
#include "KTSurfaceRegistry.h"
#include "KTTestPulseAudio.h"

#include <QApplication>

class tst_AppShellSound : public QObject
{
    Q_OBJECT
    KTTestPulseAudio pulse;
    KTTestStandIn standIn;
    KTAppScriptedPhone phone;
    AppDelegate *delegate = nullptr;

    bool seedUnread(int voicemails)
    {
        QJsonObject profile = KTAppTest::sipProfile(5060);
        profile["unread"] = QJsonObject{{"unreadVoicemailCount", voicemails}, {"unreadChatCount", 0}};
        return KTAppTest::seedAccount(standIn, profile);
    }
    // Passes no completion handler, so callers wait on the delegate's unread count instead.
    void poll() { KTLoginManager::instance()->checkVoicemailNotificationsWithCompletion(nullptr, {}); }

private Q_SLOTS:
    void initTestCase()
    {
        // Before anything touches Qt Multimedia.
        QVERIFY(pulse.start());
        QVERIFY2(KTAccountStandIn::start(standIn), qPrintable(standIn.lastError()));
        AppDelegate::setTimeScale(0.1);
        QVERIFY2(!KTRingtoneManager::resolveSound("system:Tink").isEmpty(), "the desktop sound theme is installed");
    }

    void cleanupTestCase()
    {
        pulse.stop();
    }

    void newVoicemailSoundsOnce()
    {
        QVERIFY(seedUnread(2));
        QVERIFY(KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken));
        delegate = new AppDelegate;
        delegate->applicationDidFinishLaunching();
        QTRY_VERIFY_WITH_TIMEOUT(delegate->isSessionActive(), 20000);
        QVERIFY(phone.registerPhone());
        poll();
        QTRY_COMPARE(delegate->unreadVoicemails(), 2);
        // Lets anything the baseline count plays end before the recording and the log capture
        // begin.
        QTest::qWait(1500);

        KTLogCapture log;
        QVERIFY(pulse.startRecording());
        QVERIFY(seedUnread(3));
        poll();
        QTRY_COMPARE(delegate->unreadVoicemails(), 3);
        QTest::qWait(2000);
        const QByteArray first = pulse.takeRecording();
        QVERIFY2(KTTestPulseAudio::firstSoundMs(first) >= 0, "the sound reached the sink");
        QCOMPARE(log.lines.filter("[AppDelegate] New voicemail: playing ").size(), 1);

        // The same count again, once the first sound has died away: nothing more plays. (The
        // recording grows; each look is at its newest part.)
        constexpr int kBytesPerMs = KTTestPulseAudio::sampleRate * 2 / 1000;
        // Each look waits 300 ms and then reads only the last 300 ms, so it judges fresh audio; a
        // negative result means silence.
        QVERIFY(QTest::qWaitFor([&] {
            QTest::qWait(300);
            return KTTestPulseAudio::firstSoundMs(pulse.takeRecording().right(300 * kBytesPerMs)) < 0;
        }, 8000));
        const qsizetype mark = pulse.takeRecording().size();
        poll();
        QTest::qWait(1500);
        const QByteArray second = pulse.stopRecording().mid(mark);
        // An empty or stalled recording would also pass as silent, so over 1000 ms of the 1500 ms
        // waited must be there.
        QVERIFY(second.size() > 1000 * kBytesPerMs);
        QCOMPARE(KTTestPulseAudio::firstSoundMs(second), -1);
        QCOMPARE(log.lines.filter("[AppDelegate] New voicemail: ").size(), 1);

        for (const char *id : {"contacts", "voicemail", "chat", "callhistory", "intel", "settings"})
            KTSurfaceRegistry::instance()->discardSurface(QString::fromLatin1(id));
        // Deferred deletions otherwise wait for the event loop, so they are run here, before the
        // delegate goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete delegate;
        SIPManager::instance()->stop();
    }
};

QTEST_MAIN(tst_AppShellSound)
#include "tst_appshellsound.moc"
