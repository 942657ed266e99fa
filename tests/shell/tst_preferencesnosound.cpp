// The preferences pages with no sound server, no camera and an engine that has not started:
// everything is listed or refused quietly, nothing crashes; a sound server started later is used
// as soon as it answers.
#include "KTRingtoneManager.h"
#include "KTSoundPlayer.h"
#include "KTSoundServer.h"
#include "KTTestPulseAudio.h"
#include "KTSettings.h"
#include "PreferencesViewController.h"

#include <QAudioDevice>
#include <QComboBox>
#include <QLabel>
#include <QMediaDevices>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {
const QString kNoOutput = QStringLiteral("No audio output is available. Connect speakers or headphones (or start the "
                                         "sound system), then try again.");
}

class tst_PreferencesNoSound : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(qEnvironmentVariableIsEmpty("PULSE_SERVER"));
        QVERIFY(QMediaDevices::audioInputs().isEmpty());
    }

    void storedDevicesBeforeTheEngineStarts()
    {
        KTSettings::setValue("KTAudioInputDevice", "Headset");
        PreferencesViewController page(PreferencesPage::AudioVideo);
        page.show();
        auto *in = page.findChild<QComboBox *>("inputCombo");
        QCOMPARE(in->count(), 2);
        QCOMPARE(in->itemText(0), QString("System Default"));
        QCOMPARE(in->currentText(), QString("Headset (not connected)"));
        auto *out = page.findChild<QComboBox *>("outputCombo");
        QCOMPARE(out->count(), 1);
        QCOMPARE(KTSettings::stringValue("KTAudioInputDevice"), QString("Headset"));
    }

    void micTestWithoutMicrophone()
    {
        PreferencesViewController page(PreferencesPage::AudioVideo);
        page.show();
        auto *test = page.findChild<QPushButton *>("micTestButton");
        test->click();
        auto *status = page.findChild<QLabel *>("micStatusLabel");
        // No sound device at all: no sound system runs.
        QCOMPARE(status->text(), QString("No microphone found. Connect one (or start the sound system), then try again."));
        QCOMPARE(status->palette().color(QPalette::WindowText), QColor(255, 59, 48));
        QCOMPARE(test->text(), QString("Test Mic"));
    }

    void previewWithoutCamera()
    {
        PreferencesViewController page(PreferencesPage::AudioVideo);
        page.show();
        page.findChild<QPushButton *>("previewButton")->click();
        QCOMPARE(page.findChild<QLabel *>("cameraStatusLabel")->text(),
                 QString("No cameras found. Check the connection, then Rescan."));
        QCOMPARE(page.findChild<QPushButton *>("previewButton")->text(), QString("Test"));
    }

    void ringtonePreviewWithoutSoundServer()
    {
        KTRingtoneManager::instance()->setSoundForKind("silent", KTRingCategoryChat);
        KTRingtoneManager::instance()->setSoundForKind("file:/nowhere/x.ogg", KTRingCategoryVideoCall);
        PreferencesViewController page(PreferencesPage::General);
        page.show();
        auto *status = page.findChild<QLabel *>("ringStatusLabel");
        QVERIFY(status);
        QCOMPARE(status->text(), QString());
        for (int kind = 0; kind < 3; ++kind) {
            auto *preview = page.findChild<QToolButton *>(QString("ringPreview%1").arg(kind));
            QVERIFY(preview);
            QCOMPARE(preview->toolTip(), QString("Preview"));
            preview->click();
            // Nothing can be heard: the page says why, in its error colour, whole.
            QCOMPARE(status->text(), kNoOutput);
            QCOMPARE(status->palette().color(QPalette::WindowText), QColor(255, 59, 48));
            QVERIFY(status->isVisible());
            QVERIFY(status->height() >= status->heightForWidth(status->width()));
        }
        QTest::qWait(300);
        QVERIFY(page.isVisible());
    }

    // The sound system is started after the program: once it answers, the preview is heard on it
    // and the page says nothing, without a restart; the microphone test finds what it has (no
    // microphone: a null sink's monitor is none).
    void soundServerStartedLater()
    {
        KTTestPulseAudio pulse;
        QVERIFY(pulse.start());
        QTRY_VERIFY_WITH_TIMEOUT(KTSoundServer::hasOutput(), 20000);
        QVERIFY(pulse.startRecording());
        KTRingtoneManager::instance()->setSoundForKind("bundle:voice_ringtone", KTRingCategoryAudioCall);
        PreferencesViewController page(PreferencesPage::General);
        page.show();
        auto *status = page.findChild<QLabel *>("ringStatusLabel");
        page.findChild<QToolButton *>("ringPreview0")->click();
        QCOMPARE(status->text(), QString());
        QVERIFY(QTest::qWaitFor([&] { return KTTestPulseAudio::firstSoundMs(pulse.takeRecording()) >= 0; }, 20000));
        pulse.stopRecording();

        PreferencesViewController devices(PreferencesPage::AudioVideo);
        devices.show();
        devices.findChild<QPushButton *>("micTestButton")->click();
        QCOMPARE(devices.findChild<QLabel *>("micStatusLabel")->text(), QString("No microphone found."));
        // The preview lets its stream go before the server ends.
        QTRY_VERIFY_WITH_TIMEOUT(KTRingtoneManager::instance()->findChildren<KTSoundPlayer *>().isEmpty(), 20000);
    }
};

QTEST_MAIN(tst_PreferencesNoSound)
#include "tst_preferencesnosound.moc"
