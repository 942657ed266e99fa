// The general preferences page: first run, appearance, the ringtone rows through the real file
// dialog, the reset, and which widget each searchable item reveals (also inside the settings view).
#include "KTAppearance.h"
#include "KTLogCapture.h"
#include "KTRingtoneManager.h"
#include "KTSettings.h"
#include "KTSettingsViewController.h"
#include "PreferencesViewController.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {
// The order matters. The first two keys are the appearance pair, which a reset writes back instead
// of removing, so the reset test skips them with mid(2). Indexes 2 to 12 are switches and window
// frames, picked out by mid(2, 11), and the ring keys start at 13. A key put in the wrong group
// shifts those ranges.
const QStringList kResetKeys{"AppearanceMode", "AppearanceModeHasBeenSet", "SideCarShowExtensions", "SideCarShowBusyOnly",
                             "SideCarShowVoicemail", "SideCarShowVideo", "SideCarShowChat", "SideCarHoverEnabled",
                             "SideCarWindowFrame", "SideCarWindowVisible", "CallWindowFullFrame",
                             "CallWindowMinimizedFrame", "IncomingCallWindowFrame", "RingSound_0", "RingVolume_0",
                             "RingLoops_0", "RingSound_1", "RingVolume_1", "RingLoops_1", "RingSound_2", "RingVolume_2",
                             "RingLoops_2"};

// Matches the button text exactly and returns nullptr when there is no such label. The tests hand
// the result straight to mouseClick, so a renamed segment has to be renamed there too.
QAbstractButton *segment(QWidget *control, const QString &text)
{
    for (auto *b : control->findChildren<QAbstractButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Returns an empty string when no button is checked. The "out of range" row relies on that to tell
// "nothing selected" from a real label.
QString checkedSegment(QWidget *control)
{
    for (auto *b : control->findChildren<QAbstractButton *>())
        if (b->isChecked())
            return b->text();
    return {};
}

// A row without user data is written as "---". That is how separators show up here, since
// insertSeparator() sets no user data, but an ordinary row added without data would look the same.
QStringList items(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << (combo->itemData(i).isValid() ? combo->itemText(i) : QStringLiteral("---"));
    return out;
}

// Answers the next file dialog with a path (or cancels it with an empty one).
void answerFileDialog(const QString &path)
{
    // Call this before the pick that opens the dialog. The checks come right after choose()
    // returns, so the dialog has to be answered while that call is still running, when its event
    // loop fires this timer. The path is captured by value because the lambda outlives this
    // function call.
    QTimer::singleShot(0, [path] {
        // The timer may fire before the dialog is up, so this keeps processing events until a file
        // dialog is the active modal widget.
        QTRY_VERIFY(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()));
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QCOMPARE(dialog->windowTitle(), QString("Choose a sound file for this ring"));
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(path);
        // QFileDialog::accept() is protected, so it is reached by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept"); // the Open button
    });
}
} // namespace

// Tests store their values first and build the page afterwards, because the page takes what it
// shows from the settings when it is constructed. Ring rows are addressed by number, in widget
// names as in keys: 0 is the audio call, 1 the video call and 2 the chat.
class tst_PreferencesGeneral : public QObject
{
    Q_OBJECT
    KTRingtoneManager *ringtones = nullptr;

    static QComboBox *ringCombo(QWidget *page, int kind) { return page->findChild<QComboBox *>(QString("ringSoundCombo%1").arg(kind)); }
    static QSlider *ringSlider(QWidget *page, int kind) { return page->findChild<QSlider *>(QString("ringVolume%1").arg(kind)); }
    static QWidget *ringLoops(QWidget *page, int kind) { return page->findChild<QWidget *>(QString("ringLoops%1").arg(kind)); }
    // setCurrentIndex() alone does not emit activated(), which Qt keeps for picks by the user, so
    // the signal is sent by hand. The index is set first so that a handler finds the picked row
    // current, as after a real pick.
    static void choose(QComboBox *combo, const QString &text)
    {
        const int row = combo->findText(text);
        QVERIFY(row >= 0);
        combo->setCurrentIndex(row);
        Q_EMIT combo->activated(row); // what a pick in the popup reports
    }

private Q_SLOTS:
    void initTestCase() { ringtones = KTRingtoneManager::instance(); }
    // Runs before every test function and every data row, so each one starts from the defaults
    // whatever the previous one stored.
    void init()
    {
        for (const QString &key : kResetKeys)
            KTSettings::remove(key);
    }

    void firstRunAndStoredAppearance_data()
    {
        QTest::addColumn<QVariant>("storedMode");
        QTest::addColumn<QVariant>("storedSet");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<int>("modeAfter");
        // Invalid variants stand for a setting never made. Building the page is enough to turn
        // that into a stored mode 1 with the flag set.
        QTest::newRow("first run") << QVariant() << QVariant() << "Dark" << 1;
        QTest::newRow("auto chosen before") << QVariant(0) << QVariant(true) << "Auto" << 0;
        QTest::newRow("light chosen before") << QVariant(2) << QVariant(true) << "Light" << 2;
        // An unknown mode is neither corrected nor overwritten: 7 stays stored and no segment is
        // checked.
        QTest::newRow("out of range") << QVariant(7) << QVariant(true) << "" << 7;
    }
    void firstRunAndStoredAppearance()
    {
        QFETCH(QVariant, storedMode);
        QFETCH(QVariant, storedSet);
        QFETCH(QString, checked);
        QFETCH(int, modeAfter);
        KTSettings::setValue("AppearanceMode", storedMode);
        KTSettings::setValue("AppearanceModeHasBeenSet", storedSet);
        PreferencesViewController page(PreferencesPage::General);
        QCOMPARE(checkedSegment(page.findChild<QWidget *>("appearanceSegments")), checked);
        QCOMPARE(KTSettings::intValue("AppearanceMode", -1), modeAfter);
        QCOMPARE(KTSettings::boolValue("AppearanceModeHasBeenSet"), true);
        QCOMPARE(page.width(), 420);
    }

    void choosingTheAppearance()
    {
        KTLogCapture log;
        PreferencesViewController page(PreferencesPage::General);
        QSignalSpy changed(&page, &PreferencesViewController::didChangeAppearanceMode);
        // Both spies are attached after the page is built, so they count only what the click
        // causes. Exactly one signal each means the mode is not applied or announced twice.
        QSignalSpy applied(KTAppearance::instance(), &KTAppearance::appearanceChanged);
        QTest::mouseClick(segment(page.findChild<QWidget *>("appearanceSegments"), "Light"), Qt::LeftButton);
        QCOMPARE(KTSettings::intValue("AppearanceMode"), 2);
        QCOMPARE(KTAppearance::instance()->mode(), 2);
        QVERIFY(!KTAppearance::instance()->isDark());
        QCOMPARE(applied.size(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toInt(), 2);
        QVERIFY(log.contains("[PreferencesVC] Appearance mode changed to 2"));
    }

    void ringRowsShowAndStoreTheirValues()
    {
        ringtones->setVolumeForKind(0.375f, KTRingCategoryAudioCall);
        ringtones->setSoundForKind("system:Ping", KTRingCategoryVideoCall);
        ringtones->setLoopsForKind(false, KTRingCategoryAudioCall);
        PreferencesViewController page(PreferencesPage::General);
        QSlider *slider = ringSlider(&page, 0);
        // 0.375 is 37.5 percent, which the slider rounds to 38. The stored value has to stay 0.375
        // until the user moves the slider.
        QCOMPARE(slider->value(), 38);
        QCOMPARE(ringCombo(&page, 1)->currentText(), QString("Ping"));
        QCOMPARE(checkedSegment(ringLoops(&page, 0)), QString("Once"));
        QCOMPARE(KTSettings::doubleValue("RingVolume_0"), 0.375); // building wrote nothing
        // Every step of a drag is stored.
        slider->setFocus();
        // The step starts from the shown 38, not from the stored 37.5, so one key press gives 37
        // and stores 0.37.
        QTest::keyClick(slider, Qt::Key_Left);
        QCOMPARE(ringtones->volumeForKind(KTRingCategoryAudioCall), 37 / 100.0f);
        QTest::keyClick(slider, Qt::Key_Left);
        QCOMPARE(ringtones->volumeForKind(KTRingCategoryAudioCall), 36 / 100.0f);
        // Once and Loop on the chat row.
        QTest::mouseClick(segment(ringLoops(&page, 2), "Once"), Qt::LeftButton);
        QCOMPARE(ringtones->loopsForKind(KTRingCategoryChat), false);
        // Chat plays once by default, as the reset test shows, so the click on Once hit the
        // segment already checked. This click is the one that changes the value.
        QTest::mouseClick(segment(ringLoops(&page, 2), "Loop"), Qt::LeftButton);
        QCOMPARE(ringtones->loopsForKind(KTRingCategoryChat), true);
        // Silent.
        choose(ringCombo(&page, 2), "Silent");
        QCOMPARE(ringtones->soundForKind(KTRingCategoryChat), QString("silent"));
        QCOMPARE(ringCombo(&page, 2)->currentText(), QString("Silent"));
    }

    void customSoundThroughTheFileDialog()
    {
        const QString folder = QDir::home().filePath("tones");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + "/bell.ogg";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Four bytes are enough here: the file has to exist so that it can be picked, and nothing
        // in this test plays it.
        file.write("OggS");
        file.close();
        PreferencesViewController page(PreferencesPage::General);
        page.show();
        QComboBox *combo = ringCombo(&page, 0);
        // Cancelled: nothing stored, the stored sound shown again.
        answerFileDialog(QString());
        choose(combo, "Custom…");
        // init() removed the stored sound, so this is the default. The combo must also leave the
        // "Custom…" row, which is an action and not a sound.
        QCOMPARE(ringtones->soundForKind(KTRingCategoryAudioCall), QString("bundle:voice_ringtone"));
        QCOMPARE(combo->currentText(), QString("Keltrano Classic"));
        // Picked.
        answerFileDialog(path);
        choose(combo, "Custom…");
        QCOMPARE(ringtones->soundForKind(KTRingCategoryAudioCall), "file:" + path);
        // The built-in labels are taken from the manager, so adding a sound does not break the
        // test. Only the tail is fixed: the picked file gets its own row, ahead of "Custom…".
        QStringList expected;
        for (const QVariant &sound : KTRingtoneManager::availableSounds())
            expected << sound.toMap().value("label").toString();
        expected << "---" << "Custom: bell.ogg" << "Custom…" << "---" << "Silent";
        QCOMPARE(items(combo), expected);
        QCOMPARE(combo->currentText(), QString("Custom: bell.ogg"));
        // The row text holds just the file name, so the tooltip is where the full path can be
        // seen.
        QCOMPARE(combo->itemData(combo->currentIndex(), Qt::ToolTipRole).toString(), path);
        // A file that is gone stays listed and chosen.
        QFile::remove(path);
        PreferencesViewController again(PreferencesPage::General);
        QCOMPARE(ringCombo(&again, 0)->currentText(), QString("Custom: bell.ogg"));
    }

    void resetPutsTheFirstRunBack()
    {
        // These two keys are not in kResetKeys and must survive the reset unchanged.
        KTSettings::setValue("KTShellWindowFrame", QByteArray("keep"));
        KTSettings::setValue("KTAudioInputDevice", "Headset");
        PreferencesViewController page(PreferencesPage::General);
        // Stores both appearance keys and moves the application off dark, so that the isDark()
        // check after the reset proves a change.
        QTest::mouseClick(segment(page.findChild<QWidget *>("appearanceSegments"), "Light"), Qt::LeftButton);
        // The value does not matter, not even for the window frames: the keys only have to exist
        // so that their removal can be seen.
        for (const QString &key : kResetKeys.mid(2, 11))
            KTSettings::setValue(key, true);
        for (int kind = 0; kind < 3; ++kind) {
            ringtones->setSoundForKind("file:/home/u/tones/bell.ogg", KTRingCategory(kind));
            ringtones->setVolumeForKind(0.2f, KTRingCategory(kind));
            // Gives false, false, true for the three kinds, the opposite of the defaults Loop,
            // Loop, Once, so every row has something to restore.
            ringtones->setLoopsForKind(kind == 2, KTRingCategory(kind));
        }
        // Without this check a key that was never stored would pass the "is gone" test below.
        for (const QString &key : kResetKeys)
            QVERIFY2(KTSettings::contains(key), qPrintable(key));
        PreferencesViewController stale(PreferencesPage::General); // shows the custom values
        QStringList order;
        connect(&stale, &PreferencesViewController::didChangeAppearanceMode, this,
                [&](int mode) { order << QString("appearance %1").arg(mode); });
        connect(&stale, &PreferencesViewController::didRequestResetToDefaults, this, [&] { order << "reset"; });
        stale.findChild<QAbstractButton *>("resetButton")->click();
        // The appearance signal must come before the reset signal, so that whoever handles the
        // reset already sees mode 1.
        QCOMPARE(order, (QStringList{"appearance 1", "reset"}));
        // The two appearance keys are left out because the reset leaves them as a first run does:
        // mode 1 and the flag true.
        for (const QString &key : kResetKeys.mid(2))
            QVERIFY2(!KTSettings::contains(key), qPrintable(key));
        QCOMPARE(KTSettings::intValue("AppearanceMode"), 1);
        QCOMPARE(KTSettings::boolValue("AppearanceModeHasBeenSet"), true);
        QCOMPARE(KTSettings::value("KTShellWindowFrame").toByteArray(), QByteArray("keep"));
        QCOMPARE(KTSettings::stringValue("KTAudioInputDevice"), QString("Headset"));
        QVERIFY(KTAppearance::instance()->isDark());
        QCOMPARE(checkedSegment(stale.findChild<QWidget *>("appearanceSegments")), QString("Dark"));
        const QStringList sounds{"Keltrano Classic", "Keltrano Classic", "Glass"};
        const QStringList loops{"Loop", "Loop", "Once"};
        for (int kind = 0; kind < 3; ++kind) {
            QCOMPARE(ringCombo(&stale, kind)->currentText(), sounds.at(kind));
            QCOMPARE(ringSlider(&stale, kind)->value(), 100);
            QCOMPARE(checkedSegment(ringLoops(&stale, kind)), loops.at(kind));
        }
        // Showing the defaults wrote nothing back.
        for (const QString &key : kResetKeys.mid(2))
            QVERIFY2(!KTSettings::contains(key), qPrintable(key));
    }

    // A ring item has exactly three parts: "ring", the kind in lower case and the control. "sound"
    // reveals the whole row, "volume" and "loop" just their own widget. An empty widget name means
    // that nothing is revealed.
    void revealSettingsItem_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("widget");
        QTest::newRow("appearance") << "appearance" << "appearanceSegments";
        QTest::newRow("reset") << "reset" << "resetButton";
        QTest::newRow("audio row") << "ring.audio.sound" << "ringRow0";
        QTest::newRow("chat row") << "ring.chat.sound" << "ringRow2";
        QTest::newRow("audio volume") << "ring.audio.volume" << "ringVolume0";
        QTest::newRow("chat loop") << "ring.chat.loop" << "ringLoops2";
        QTest::newRow("kind in another case") << "ring.Audio.sound" << "";
        QTest::newRow("two parts") << "ring.audio" << "";
        QTest::newRow("four parts") << "ring.audio.sound.x" << "";
        QTest::newRow("empty part") << "ring..sound" << "";
        QTest::newRow("unknown control") << "ring.video.colour" << "";
        QTest::newRow("audio/video item") << "audio.input" << "";
        QTest::newRow("empty") << "" << "";
    }
    void revealSettingsItem()
    {
        QFETCH(QString, item);
        QFETCH(QString, widget);
        PreferencesViewController page(PreferencesPage::General);
        QWidget *found = qobject_cast<KTSettingsSectionReveal *>(&page)->revealSettingsItem(item);
        QCOMPARE(found ? found->objectName() : QString(), widget);
    }

    void settingsViewHighlightsTheVolumeSlider()
    {
        KTSettingsViewController view;
        // Filled by the section's factory below, which gives the test access to a page that the
        // view creates.
        QPointer<PreferencesViewController> general;
        view.addSection("general", "General", "gearshape", [&] { return general = new PreferencesViewController(PreferencesPage::General); }, false);
        view.addSection("audiovideo", "Audio/Video", "waveform", [] { return new PreferencesViewController(PreferencesPage::AudioVideo); }, false);
        view.resize(820, 300);
        // Has to be stored before show(), so that the view opens on the other section and the jump
        // to "general" is a real switch.
        KTSettings::setValue("KTSettingsLastSection", "audiovideo");
        view.show();
        QCOMPARE(view.currentSectionID(), QString("audiovideo"));
        view.showSectionWithID("general", "ring.audio.volume");
        QVERIFY(general);
        QSlider *slider = ringSlider(general, 0);
        QWidget *row = slider->parentWidget();
        // The highlight is a sibling of the slider, not its child, so it is looked for among the
        // direct children of the row.
        QTRY_COMPARE(row->findChildren<QWidget *>("KTSettingsHighlightView", Qt::FindDirectChildrenOnly).size(), 1);
        QWidget *halo = row->findChild<QWidget *>("KTSettingsHighlightView", Qt::FindDirectChildrenOnly);
        // Both share a parent, so their geometries compare directly. The halo extends 7 pixels to
        // the left and right and 5 above and below: a slider at (20, 10) sized 100 x 20 gives (13,
        // 5) and 114 x 30.
        QCOMPARE(halo->geometry(), slider->geometry().adjusted(-7, -5, 7, 5));
        QCOMPARE(view.findChildren<QWidget *>("KTSettingsHighlightView").size(), 1);
        // The halo deletes itself once faded. The guard turns null at that moment, while the plain
        // pointer must not be used after it.
        QPointer<QWidget> guard(halo);
        QTRY_VERIFY_WITH_TIMEOUT(halo->property("opacity").toDouble() < 0.9, 1500);
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 2500);
    }
};

// The class is defined in this source file, so its moc code has to be included after it.
QTEST_MAIN(tst_PreferencesGeneral)
#include "tst_preferencesgeneral.moc"
