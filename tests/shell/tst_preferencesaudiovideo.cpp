// The audio/video preferences page against a private PulseAudio (a null sink and sine sources as
// the microphones) and the SIP engine's device lists over a scripted stack. No camera exists here.
#include "KTLogCapture.h"
#include "KTNotificationCenter.h"
#include "KTRingtoneManager.h"
#include "KTSettings.h"
#include "KTSettingsViewController.h"
#include "KTSoundServer.h"
#include "KTTestPulseAudio.h"
#include "PreferencesViewController.h"
#include "SIPManager.h"
#include "ScriptedSIPBackend.h"

#include <QAudioDevice>
#include <QCamera>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include "KTSoundPlayer.h"
#include <QMediaDevices>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <cstdlib>

namespace {
// The colour in which the page's status lines report a failure.
const QColor kRed(255, 59, 48);

QStringList items(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Reads the colour from the label's palette, which is where the page has to set it for these
// checks to see it.
QColor textColour(const QLabel *label)
{
    return label->palette().color(QPalette::WindowText);
}

// The description Qt gives for the source with this id, or an empty string if there is no such
// source.
QString descriptionOf(const QByteArray &id)
{
    for (const QAudioDevice &d : QMediaDevices::audioInputs())
        if (d.id() == id)
            return d.description();
    return {};
}
} // namespace

// The tests share one private sound server, one SIP manager and the stored settings. initTestCase
// starts the server and scripts the SIP devices once, and init clears the choices before each
// test. Two device lists are in play: the combos show the scripted SIP devices, while the
// microphone test records from the server's real sources.
class tst_PreferencesAudioVideo : public QObject
{
    Q_OBJECT
    KTTestPulseAudio pulse;
    // The program's single manager, not owned here. The devices it has stored are what init
    // resets.
    SIPManager *sip = nullptr;

    // These helpers find widgets by object name and give null for an unknown one, so renaming a
    // widget in the page breaks the tests that use it.
    static QComboBox *combo(QWidget *page, const char *name) { return page->findChild<QComboBox *>(name); }
    static QLabel *label(QWidget *page, const char *name) { return page->findChild<QLabel *>(name); }
    static QPushButton *button(QWidget *page, const char *name) { return page->findChild<QPushButton *>(name); }
    // The recording streams the sound server has open: the page's microphone test.
    QStringList recordings()
    {
        // The listing has one line for each recording stream, with the stream's number before the
        // first tab. Comparing the numbers tells a restarted stream from one that kept running.
        QStringList ids;
        for (const QByteArray &line : pulse.pactl({"list", "short", "source-outputs"}).split('\n'))
            if (!line.trimmed().isEmpty())
                ids << QString::fromUtf8(line.split('\t').value(0));
        return ids;
    }

    // Also used later to bring the server back after a test has stopped it, so it has to give the
    // same two sources each time.
    bool startServer()
    {
        // The first source is the one expected as the default. The second has markup in its
        // description, to show that device names are displayed as plain text.
        return pulse.start({"module-sine-source source_name=kt_sine frequency=440 rate=48000",
                            "module-sine-source source_name=kt_second frequency=1000 rate=48000 "
                            "source_properties=device.description=<b>Second</b>"});
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The server comes first, since the lines after it ask Qt for its devices.
        QVERIFY(startServer());
        QCOMPARE(QMediaDevices::defaultAudioInput().id(), QByteArray("kt_sine"));
        // The camera tests depend on this: with a real camera their expected texts would be wrong.
        QVERIFY(QMediaDevices::videoInputs().isEmpty());
        // A device is a number, a name and whether it is the default.
        ScriptedSIPBackend::captureDevices = {{0, "Mic A", true}, {2, "Headset", false}};
        ScriptedSIPBackend::playbackDevices = {{1, "Speaker", true}};
        // The factory has to be set before the manager is first asked for, or it could start with
        // another back end.
        SIPManager::setBackendFactory([] { return new ScriptedSIPBackend; });
        sip = SIPManager::instance();
        QVERIFY(sip->addAccount(ScriptedSIPBackend::credentials()));
    }
    void init()
    {
        // An empty name means the system default and also removes the stored setting.
        sip->setInputDevice(QString());
        sip->setOutputDevice(QString());
        for (const char *key : {"KTVideoCallWaiting", "KTVideoCameraUniqueID", "KTVideoCameraName", "KTVideoKnownCameras"})
            KTSettings::remove(key);
        // The hooks are static, and backgroundWithHooks installs some that refer to its own local
        // variables. They have to be replaced before another page is built and calls them.
        PreferencesViewController::setVideoBackgroundHooks({}, {}, {});
    }

    void deviceCombos_data()
    {
        QTest::addColumn<QString>("storedInput");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<int>("selected");
        QTest::newRow("system default") << "" << QStringList{"System Default", "Mic A", "Headset"} << 0;
        QTest::newRow("connected") << "Headset" << QStringList{"System Default", "Mic A", "Headset"} << 2;
        // A stored device that is missing is added at the end with a note, and stays selected. Its
        // item data keeps the bare name, so the choice is not lost while the device is away.
        QTest::newRow("not connected") << "USB <b>Mic</b>"
                                       << QStringList{"System Default", "Mic A", "Headset", "USB <b>Mic</b> (not connected)"} << 3;
    }
    void deviceCombos()
    {
        QFETCH(QString, storedInput);
        QFETCH(QStringList, inputs);
        QFETCH(int, selected);
        sip->setInputDevice(storedInput);
        PreferencesViewController page(PreferencesPage::AudioVideo);
        QCOMPARE(page.width(), 420);
        QCOMPARE(combo(&page, "inputCombo")->count(), 0); // filled when shown
        // The device combos are empty until now, which is why tests that read them show the page
        // first.
        page.show();
        QComboBox *in = combo(&page, "inputCombo");
        QCOMPARE(items(in), inputs);
        QCOMPARE(in->currentIndex(), selected);
        QCOMPARE(in->itemData(selected).toString(), storedInput);
        // Just the row with the missing device gets here; its entry is drawn faintly, at an
        // opacity of 0.4.
        if (storedInput.endsWith("</b>"))
            QCOMPARE(in->itemData(3, Qt::ForegroundRole).value<QColor>().alphaF(), 0.4f);
        QCOMPARE(items(combo(&page, "outputCombo")), (QStringList{"System Default", "Speaker"}));
        // Filling a combo also changes its current index, and that must not be taken for a choice
        // and stored.
        QCOMPARE(sip->savedInputDevice(), storedInput); // showing changes nothing
    }

    // The audio and video drop-downs start at one x, and the level meter is labelled.
    void dropDownsAlignAndTheMeterIsNamed()
    {
        PreferencesViewController page(PreferencesPage::AudioVideo);
        page.show();
        // Positions are final only once the window is up and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Mapping to the page makes the positions comparable even where the combos sit in
        // different containers.
        const int x = combo(&page, "inputCombo")->mapTo(&page, QPoint(0, 0)).x();
        for (const char *name : {"outputCombo", "cameraCombo", "backgroundCombo", "callWaitingCombo"})
            QCOMPARE(combo(&page, name)->mapTo(&page, QPoint(0, 0)).x(), x);
        auto *meter = page.findChild<QProgressBar *>("levelMeter");
        QCOMPARE(meter->mapTo(&page, QPoint(0, 0)).x(), x);
        QLabel *level = label(&page, "levelLabel");
        QCOMPARE(level->text(), QString("Level"));
        // Being the label's buddy ties the name to the meter for assistive tools as well as for
        // the eye.
        QCOMPARE(level->buddy(), meter);
        QVERIFY(!level->isHidden());
        // On the meter's row.
        QVERIFY(qAbs(level->geometry().center().y() - meter->geometry().center().y()) <= 4);
    }

    void choosingDevicesStoresThem()
    {
        PreferencesViewController page(PreferencesPage::AudioVideo);
        page.show();
        QComboBox *in = combo(&page, "inputCombo");
        // The key press changes the index the way a user does, which makes the combo send its
        // activated signal; setCurrentIndex does not send it.
        in->setFocus();
        QTest::keyClick(in, Qt::Key_Down); // a choice by the user
        QCOMPARE(sip->savedInputDevice(), QString("Mic A"));
        QCOMPARE(KTSettings::stringValue("KTAudioInputDevice"), QString("Mic A"));
        QComboBox *out = combo(&page, "outputCombo");
        out->setCurrentIndex(1); // a programmatic change is no choice
        QCOMPARE(sip->savedOutputDevice(), QString());
        out->setFocus();
        // Back to the first entry, so that the Down below really moves to Speaker.
        out->setCurrentIndex(0);
        QTest::keyClick(out, Qt::Key_Down);
        QCOMPARE(sip->savedOutputDevice(), QString("Speaker"));
        QTest::keyClick(in, Qt::Key_Up);
        QCOMPARE(sip->savedInputDevice(), QString());
        // Going back to System Default removes the setting instead of storing an empty name.
        QVERIFY(!KTSettings::contains("KTAudioInputDevice"));
    }

    void meterFollowsTheSineSource()
    {
        PreferencesViewController page(PreferencesPage::AudioVideo);
        page.show();
        QPushButton *test = button(&page, "micTestButton");
        QLabel *status = label(&page, "micStatusLabel");
        auto *meter = page.findChild<QProgressBar *>("levelMeter");
        test->click();
        QCOMPARE(test->text(), QString("Stop"));
        QCOMPARE(status->text(), "Listening on " + descriptionOf("kt_sine") + " — say something.");
        // About -9 dBFS: the meter settles near 819.
        QTRY_VERIFY_WITH_TIMEOUT(meter->value() > 780 && meter->value() < 860, 20000);
        // The first check could pass while the level is still climbing through the range; after
        // this pause it has to be there still.
        QTest::qWait(300);
        QVERIFY2(meter->value() > 780 && meter->value() < 860, qPrintable(QString::number(meter->value())));
        // What the user sees: the bar filled with the accent colour to about four fifths, not an
        // empty box.
        const QImage bar = meter->grab().toImage();
        const QColor accent = meter->palette().color(QPalette::Highlight);
        auto filled = [&](int x) {
            // Samples the middle of the bar's height. The hue may differ a little from the accent
            // colour, and the demand for saturation rules out the grey of an empty bar.
            const QColor c = bar.pixelColor(x, bar.height() / 2);
            return std::abs(c.hue() - accent.hue()) < 12 && c.saturation() > 100;
        };
        // At about 82 percent the bar covers the points at a tenth and at seven tenths of its
        // width, but not the one four pixels from the right edge.
        QVERIFY(filled(bar.width() / 10));
        QVERIFY(filled(bar.width() * 7 / 10));
        QVERIFY(!filled(bar.width() - 4));
        test->click();
        QCOMPARE(test->text(), QString("Test Mic"));
        QCOMPARE(meter->value(), 0);
        QCOMPARE(status->text(), QString());
        // The text and the meter are reset at once, but the server closes the stream a little
        // later.
        QTRY_COMPARE(recordings().size(), 0);
    }

    // Hosted in the settings view as the program hosts it, tall or short, no two parts of the page
    // lie on one another (the wrapped "No cameras found" line once pushed the camera preview
    // under the call-waiting row).
    void nothingOverlapsInTheSettingsView_data()
    {
        QTest::addColumn<int>("height");
        QTest::newRow("820 x 640") << 640;
        QTest::newRow("820 x 420, scrolled") << 420;
    }
    void nothingOverlapsInTheSettingsView()
    {
        QFETCH(int, height);
        KTSettingsViewController view;
        // The section is given a function that builds the page, so the settings view creates it
        // and decides its size.
        view.addSection("audiovideo", "Audio/Video", "waveform",
                        [] { return new PreferencesViewController(PreferencesPage::AudioVideo); }, false);
        view.resize(820, height);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *page = view.findChild<PreferencesViewController *>();
        QVERIFY(page);
        // The status line is filled in after the page appears and may wrap, which moves what is
        // below it. Checking before that would miss the overlap.
        QTRY_VERIFY(!label(page, "cameraStatusLabel")->text().isEmpty());
        QTest::qWait(50);
        QList<QWidget *> parts;
        // Just the page's direct children are compared, because a nested widget lies within its
        // parent and would count as an overlap.
        for (QWidget *w : page->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (w->isVisible() && !w->geometry().isEmpty())
                parts << w;
        // Keeps the test from passing because hardly anything was found.
        QVERIFY(parts.size() > 10);
        for (int i = 0; i < parts.size(); ++i)
            for (int j = i + 1; j < parts.size(); ++j)
                QVERIFY2(!parts[i]->geometry().intersects(parts[j]->geometry()),
                         qPrintable(QStringLiteral("%1 and %2 overlap")
                                        .arg(parts[i]->objectName() + "/" + parts[i]->metaObject()->className(),
                                             parts[j]->objectName() + "/" + parts[j]->metaObject()->className())));
        QVERIFY(page->findChild<QWidget *>("previewHost")->geometry().bottom()
                < combo(page, "callWaitingCombo")->geometry().top());
    }

    void storedInputChoosesTheTestedMicrophone_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QByteArray>("device");
        QTest::newRow("nothing stored") << "" << QByteArray("kt_sine");
        // "pulse" and "default" name no particular microphone, so they lead to the server's
        // default source.
        QTest::newRow("pulse") << "pulse" << QByteArray("kt_sine");
        QTest::newRow("default") << "default" << QByteArray("kt_sine");
        // The card name inside the stored text is matched to a source without regard to case, as
        // is the whole description in the next row.
        QTest::newRow("card name in any case") << "hw:CARD=KT_SECOND,DEV=0" << QByteArray("kt_second");
        QTest::newRow("description") << "<b>second</b>" << QByteArray("kt_second");
        // A stored device that matches no source falls back to the default one, so the test can
        // still run.
        QTest::newRow("unknown") << "Bluetooth Headset" << QByteArray("kt_sine");
    }
    void storedInputChoosesTheTestedMicrophone()
    {
        QFETCH(QString, stored);
        QFETCH(QByteArray, device);
        // The choice is stored before the page is built, as if it had been made in an earlier run.
        sip->setInputDevice(stored);
        PreferencesViewController page(PreferencesPage::AudioVideo);
        page.show();
        button(&page, "micTestButton")->click();
        QLabel *status = label(&page, "micStatusLabel");
        // Device names are shown as they are, never as markup.
        QCOMPARE(status->textFormat(), Qt::PlainText);
        QCOMPARE(status->text(), "Listening on " + descriptionOf(device) + " — say something.");
        // One stream, no more: the test opens a single recording.
        QTRY_COMPARE(recordings().size(), 1);
    }

    void inputChangeRestartsTheTest()
    {
        PreferencesViewController page(PreferencesPage::AudioVideo);
        page.show();
        button(&page, "micTestButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(recordings().size(), 1, 10000);
        // The stream's number is kept so that a restart can be seen, since a new stream gets
        // another number.
        const QStringList first = recordings();
        // The output does not touch the test.
        QComboBox *out = combo(&page, "outputCombo");
        out->setFocus();
        QTest::keyClick(out, Qt::Key_Down);
        QTest::qWait(300);
        // The same number after the pause shows that the stream was neither closed nor opened
        // again.
        QCOMPARE(recordings(), first);
        // The input does.
        QComboBox *in = combo(&page, "inputCombo");
        in->setFocus();
        QTest::keyClick(in, Qt::Key_Down);
        // One stream with a new number means that the old one was closed and not left recording
        // beside it.
        QTRY_VERIFY(recordings().size() == 1 && recordings() != first);
        QCOMPARE(button(&page, "micTestButton")->text(), QString("Stop"));
        // Hiding the page stops it.
        page.hide();
        QTRY_COMPARE(recordings().size(), 0);
        QCOMPARE(button(&page, "micTestButton")->text(), QString("Test Mic"));
    }

    void unpluggedMicrophoneRebuildsTheCombos()
    {
        sip->setInputDevice("Headset");
        // Capturing starts before the page and the module exist, so the change notice cannot be
        // missed.
        KTLogCapture log;
        PreferencesViewController page(PreferencesPage::AudioVideo);
        page.show();
        QComboBox *in = combo(&page, "inputCombo");
        // A rebuild refills the combo and so inserts rows in its model. The spy starts after the
        // first filling, which is therefore not counted.
        QSignalSpy rebuilt(in->model(), &QAbstractItemModel::rowsInserted);
        // The extra source is not among the scripted devices; loading and unloading it just makes
        // the system's device list change, which sets off a rebuild.
        const int module = pulse.loadModule("module-sine-source", "source_name=kt_third frequency=300 rate=48000");
        QVERIFY(module >= 0);
        // The load's own change notice first (the device lists are compared once a second): an
        // unload before it is seen would leave the lists as they were, with no change to notice.
        // Then the page's delayed rebuild for it, which would otherwise land inside the unplug's.
        QTRY_VERIFY_WITH_TIMEOUT(log.containsPart("[SIPManager] System audio device list changed"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(rebuilt.count() > 0, 30000);
        // The first rebuild still finds Headset in the scripted list and keeps it selected.
        QCOMPARE(in->currentText(), QString("Headset"));
        // Headset has to leave the scripted list before the module is unloaded, so that the
        // rebuild this causes finds it missing.
        ScriptedSIPBackend::captureDevices = {{0, "Mic A", true}};
        QElapsedTimer clock;
        clock.start();
        pulse.pactl({"unload-module", QString::number(module)});
        // The device poll and the hot-plug delay take longer on a loaded machine.
        QTRY_COMPARE_WITH_TIMEOUT(in->currentText(), QString("Headset (not connected)"), 15000);
        // The combos are rebuilt after a delay and not at once, so a result in less than 450 ms
        // would mean that the delay is gone.
        QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(items(in), (QStringList{"System Default", "Mic A", "Headset (not connected)"}));
        QCOMPARE(sip->savedInputDevice(), QString("Headset"));
        // The scripted list is static, so it is put back for the tests that follow.
        ScriptedSIPBackend::captureDevices = {{0, "Mic A", true}, {2, "Headset", false}};
    }

    void noCamera()
    {
        PreferencesViewController page(PreferencesPage::AudioVideo);
        page.show();
        QComboBox *cameras = combo(&page, "cameraCombo");
        QLabel *status = label(&page, "cameraStatusLabel");
        QCOMPARE(items(cameras), QStringList{"System Default"});
        QCOMPARE(status->text(), QString("No cameras found. Check the connection, then Rescan."));
        QCOMPARE(textColour(status), kRed);
        QPushButton *test = button(&page, "previewButton");
        test->click();
        // With no camera the button does not change to a running state, no camera object is made
        // and the message stays.
        QCOMPARE(test->text(), QString("Test"));
        QVERIFY(page.findChildren<QCamera *>().isEmpty());
        QCOMPARE(status->text(), QString("No cameras found. Check the connection, then Rescan."));
    }

    void knownCamerasAreListedOnce()
    {
        // Three remembered cameras, none of them connected. The one without a name has nothing to
        // show and is left out of the list.
        KTSettings::setValue("KTVideoKnownCameras",
                             QVariantList{QVariantMap{{"uniqueID", "cam-a"}, {"name", "Desk Cam"}},
                                          QVariantMap{{"uniqueID", "cam-b"}, {"name", "<b>Old</b> Cam"}},
                                          QVariantMap{{"uniqueID", "cam-c"}, {"name", ""}}});
        KTSettings::setValue("KTVideoCameraUniqueID", "cam-a");
        KTSettings::setValue("KTVideoCameraName", "Desk Cam");
        PreferencesViewController page(PreferencesPage::AudioVideo);
        page.show();
        QComboBox *cameras = combo(&page, "cameraCombo");
        // The chosen camera is also a remembered one, yet it appears once. Names keep their markup
        // as plain text.
        QCOMPARE(items(cameras), (QStringList{"System Default", "Desk Cam (not connected)", "<b>Old</b> Cam (not connected)"}));
        QCOMPARE(cameras->currentIndex(), 1);
        // Choosing System Default forgets the choice and says so.
        cameras->setFocus();
        QSignalSpy spy(KTNotificationCenter::instance(), &KTNotificationCenter::posted);
        // Home picks the first entry as a user's choice, which is what removes the setting and
        // posts the notification.
        QTest::keyClick(cameras, Qt::Key_Home);
        QVERIFY(!KTSettings::contains("KTVideoCameraUniqueID"));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().first().value<KTNotification>().name, KTVideoCameraDidChangeNotification);
    }

    void backgroundWithoutHooks()
    {
        PreferencesViewController page(PreferencesPage::AudioVideo);
        page.show();
        QComboBox *background = combo(&page, "backgroundCombo");
        // Without the hooks there is nothing to choose from, so the combo has one entry and is
        // disabled.
        QCOMPARE(items(background), QStringList{"No Background"});
        QVERIFY(!background->isEnabled());
    }

    void backgroundWithHooks()
    {
        int current = 1;
        QList<int> applied;
        QWidget *applyWindow = nullptr;
        // The three hooks fill the combo, give the current choice and apply a new one, in that
        // order. The combo's item data carries the choice number.
        PreferencesViewController::setVideoBackgroundHooks(
            [](QComboBox *c) {
                c->addItem("None", 0);
                c->addItem("Blur", 1);
                c->addItem("Image…", 2);
            },
            [&current] { return current; },
            [&](int choice, QWidget *window) {
                applied << choice;
                applyWindow = window;
                if (choice != 2) // the image choice's dialog is cancelled
                    current = choice;
            });
        QWidget window;
        // The page is a child of the window and is deleted with it. The window is declared after
        // the variables the hooks refer to, so it goes before they do.
        auto *page = new PreferencesViewController(PreferencesPage::AudioVideo, &window);
        window.show();
        QComboBox *background = combo(page, "backgroundCombo");
        QVERIFY(background->isEnabled());
        QCOMPARE(background->currentText(), QString("Blur"));
        background->setFocus();
        QTest::keyClick(background, Qt::Key_Down);
        // Down moves from Blur to Image, so the hook is called with 2. It leaves current at 1, as
        // a cancelled dialog would.
        QCOMPARE(applied, QList<int>{2});
        // The hook gets the top-level window and not the page, so that a dialog can be placed on
        // it.
        QCOMPARE(applyWindow, &window);
        QTRY_COMPARE(background->currentText(), QString("Blur")); // the real choice again
        QTest::keyClick(background, Qt::Key_Home);
        QCOMPARE(applied, (QList<int>{2, 0}));
        // A change made elsewhere is shown when the video screens announce it.
        current = 2;
        // The combo reads the current choice again when this is posted, without calling the apply
        // hook.
        KTNotificationCenter::instance()->post(KTVideoBackgroundDidChange);
        QCOMPARE(background->currentText(), QString("Image…"));
    }

    void callWaiting()
    {
        {
            // The inner block destroys the first page, so the second one can know the choice only
            // from the settings.
            PreferencesViewController page(PreferencesPage::AudioVideo);
            page.show();
            QComboBox *waiting = combo(&page, "callWaitingCombo");
            QCOMPARE(items(waiting), (QStringList{"Show incoming calls", "Busy — don't disturb me"}));
            QCOMPARE(waiting->currentIndex(), 0);
            // Showing the page stores nothing; a missing setting stands for showing incoming
            // calls.
            QVERIFY(!KTSettings::contains("KTVideoCallWaiting"));
            waiting->setFocus();
            QTest::keyClick(waiting, Qt::Key_Down);
            // The busy choice is stored as false, the value that turns call waiting off.
            QCOMPARE(KTSettings::value("KTVideoCallWaiting").toBool(), false);
        }
        PreferencesViewController again(PreferencesPage::AudioVideo);
        // This page is not shown: unlike the device combos, this one is filled and set when the
        // page is built.
        QCOMPARE(combo(&again, "callWaitingCombo")->currentIndex(), 1);
    }

    void revealOnThisPage_data()
    {
        // The item is the id that a settings search result carries. Ids that belong to another
        // page, and the empty id, must give no widget here.
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("widget"); // object name, or empty for none
        QTest::newRow("input") << "audio.input" << "inputCombo";
        QTest::newRow("mic test") << "audio.micTest" << "micTestButton";
        QTest::newRow("camera") << "video.camera" << "cameraCombo";
        QTest::newRow("preview") << "video.preview" << "previewButton";
        QTest::newRow("call waiting") << "video.callWaiting" << "callWaitingCombo";
        QTest::newRow("general item") << "appearance" << "";
        QTest::newRow("ring row") << "ring.audio.sound" << "";
        QTest::newRow("empty") << "" << "";
    }
    // The microphone test as its sound server goes, comes back and hangs: a test that lost its
    // server says the microphone stopped; one the server does not answer says so; each time the
    // next test, once the server answers, listens on the server there then.
    void micTestAsTheServerGoesAndHangs()
    {
        PreferencesViewController page(PreferencesPage::AudioVideo);
        page.show();
        QPushButton *test = button(&page, "micTestButton");
        QLabel *status = label(&page, "micStatusLabel");
        auto *meter = page.findChild<QProgressBar *>("levelMeter");
        // A click toggles the test, so this has to be called while no test is running. If the
        // status does not say that it listens, the second half is skipped and no time is spent
        // waiting for a level.
        const auto listens = [&] {
            test->click();
            return status->text().startsWith("Listening on ")
                && QTest::qWaitFor([&] { return meter->value() > 780 && meter->value() < 860; }, 20000);
        };
        QVERIFY(listens());
        // Stopping the server takes the stream away under a running test. The page has to notice
        // by itself and return its button to "Test Mic", without a click.
        pulse.stop();
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("The microphone stopped responding."), 10000);
        QCOMPARE(test->text(), QString("Test Mic"));
        QCOMPARE(textColour(status), kRed);
        QVERIFY(startServer());
        // A started server may not list its sources yet; a test begun too early would find no
        // microphone.
        QTRY_VERIFY_WITH_TIMEOUT(KTSoundServer::devices().sources.size() == 2, 20000);
        QVERIFY(listens());
        test->click();
        QTRY_COMPARE(recordings().size(), 0);
        {
            // The server hangs for as long as this object lives, so the block's end is what lets
            // it answer again.
            KTTestPulseAudio::Hang hang(pulse);
            test->click();
            QTRY_VERIFY_WITH_TIMEOUT(status->text().endsWith(": the sound server does not answer"), 10000);
            QCOMPARE(test->text(), QString("Test Mic"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(listens(), 20000);
        test->click();
        QTRY_COMPARE(recordings().size(), 0);
    }

    // With a sound server the ringtone preview plays (a stream at the server) and says nothing.
    void ringtonePreviewWithSoundServer()
    {
        // The ringtone rows are on the General page, so this test uses that one.
        PreferencesViewController page(PreferencesPage::General);
        page.show();
        page.findChild<QToolButton *>("ringPreview0")->click();
        // A sink input is a playing stream at the server, so a line in this list shows that sound
        // really got there and not just that the button was pressed.
        QTRY_VERIFY_WITH_TIMEOUT(!pulse.pactl({"list", "short", "sink-inputs"}).trimmed().isEmpty(), 10000);
        QCOMPARE(label(&page, "ringStatusLabel")->text(), QString());
        // The preview plays to its end and lets its stream go before the test's sound server
        // stops: Qt's sound back end can hang the process's exit when the server goes away under
        // a stream it still holds.
        QTRY_VERIFY_WITH_TIMEOUT(KTRingtoneManager::instance()->findChildren<KTSoundPlayer *>().isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(pulse.pactl({"list", "short", "sink-inputs"}).trimmed().isEmpty(), 20000);
    }

    void revealOnThisPage()
    {
        QFETCH(QString, item);
        QFETCH(QString, widget);
        PreferencesViewController page(PreferencesPage::AudioVideo);
        // The settings view reaches the page through this interface, and the cast gives null if
        // the page does not declare it.
        auto *reveal = qobject_cast<KTSettingsSectionReveal *>(&page);
        QVERIFY(reveal);
        QWidget *found = reveal->revealSettingsItem(item);
        // A null result is turned into an empty name, which is how the data rows write "none".
        QCOMPARE(found ? found->objectName() : QString(), widget);
    }
};

QTEST_MAIN(tst_PreferencesAudioVideo)
#include "tst_preferencesaudiovideo.moc"
