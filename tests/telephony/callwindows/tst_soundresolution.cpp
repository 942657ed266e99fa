/*
 * Runs sound ids through KTRingtoneManager's lookup and compares the paths and log lines it gives,
 * then checks that calls for sound without an audio device leave no player behind. initTestCase
 * builds a small tree of theme folders under m_home; themeFolders and the table rows of resolve
 * read that tree, so its file names and the expected paths must change together. Each case that
 * looks at the log opens its own KTLogCapture just before the calls it checks. The manager is one
 * shared instance, and its settings outlive a test, so a test that changes one has to put it back.
 */
#include "KTLogCapture.h"
#include "KTRingtoneManager.h"
#include "KTSettings.h"
#include "KTTestSounds.h"
#include "KeypadViewController.h"

#include <QAudioDevice>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include "KTSoundPlayer.h"
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

// Sound ids to files over sound-theme folders of the test's own data folder (the system's
// /usr/share is always searched too, so fallbacks use names its theme lacks), the built-in ring
// sound, and the sounds without any sound server: nothing plays, nothing crashes.
class tst_SoundResolution : public QObject
{
    Q_OBJECT
    QString m_home;     // XDG_DATA_HOME
    QString m_readable; // a sound file the user picked
    const QString m_bundled = QStringLiteral(":/sounds/voice_ringtone.wav");

    // Creates the parent folders and a one-byte file. The content is no sound, which is enough
    // here because the lookups are judged by path alone. A failed open records the failure and
    // leaves only this helper, as QVERIFY returns from the function it stands in.
    static void touch(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    QString theme(const QString &name) const { return m_home + "/sounds/" + name + "/stereo"; }

private Q_SLOTS:
    void initTestCase()
    {
        // noSoundServerNoSound depends on this: with a default output present, its "No audio
        // output" lines would not be expected.
        QVERIFY(QMediaDevices::defaultAudioOutput().isNull()); // run-test gives no sound server
        m_home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // Comes before the first touch, because a failed check returns from here and nothing is
        // then written under m_home.
        QVERIFY(m_home.startsWith(qEnvironmentVariable("KT_TEST_TMP")));
        touch(theme("freedesktop") + "/message-new-instant.oga");
        // Both formats in one folder, so that only the order of the extensions can decide between
        // them.
        touch(theme("freedesktop") + "/kt-both.wav");
        touch(theme("freedesktop") + "/kt-both.oga");
        // The wav lies in the earlier folder and the oga in the later one. Expecting the wav shows
        // that folder order outranks the preference for oga.
        touch(theme("freedesktop") + "/kt-first.wav");
        touch(theme("aaa-custom") + "/kt-first.oga");
        touch(theme("aaa-custom") + "/kt-custom.ogg");
        touch(theme("Yaru") + "/kt-yaru.oga");
        // A theme without a stereo subfolder, which themeFolders expects to be left out of the
        // list.
        QDir().mkpath(m_home + "/sounds/no-stereo");
        m_readable = m_home + "/picked.wav";
        touch(m_readable);
    }

    void themeFolders()
    {
        const QStringList folders = KTRingtoneManager::systemSoundThemeDirectories();
        // Known themes first (in their priority order, per data folder), then the others.
        const int freedesktop = int(folders.indexOf(theme("freedesktop")));
        const int yaru = int(folders.indexOf(theme("Yaru")));
        const int custom = int(folders.indexOf(theme("aaa-custom")));
        const int system = int(folders.indexOf("/usr/share/sounds/freedesktop/stereo"));
        // indexOf gives -1 for a folder that is not listed. As the first index must be at least 0
        // and each next one larger, for example 0, 1, 2, 3, the chain also proves that all four
        // were found.
        QVERIFY(freedesktop >= 0 && yaru > freedesktop && system > yaru && custom > system);
        QVERIFY(!folders.contains(m_home + "/sounds/no-stereo/stereo"));
        // A set drops repeats, so equal sizes mean that no folder is listed twice.
        QCOMPARE(folders.size(), QSet<QString>(folders.begin(), folders.end()).size());
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("file"); // relative to the data folder, "bundled", "/abs" or empty
        QTest::addColumn<bool>("logged");
        // An empty path is the valid answer for silence and is not logged, unlike an id that
        // cannot be resolved, which gives the bundled ring and a log line.
        QTest::newRow("silent") << "silent" << "" << false;
        QTest::newRow("empty") << "" << "" << false;
        // The word "silent" and the prefixes are matched by exact case. Names such as Glass are
        // found in either case, while theme file names are again exact, as the "system:Message"
        // row shows.
        QTest::newRow("Silent") << "Silent" << "bundled" << true;
        QTest::newRow("bundle") << "bundle:voice_ringtone" << "bundled" << false;
        QTest::newRow("Bundle") << "Bundle:voice_ringtone" << "bundled" << true;
        QTest::newRow("bundle: missing name") << "bundle:nothing" << "bundled" << true;
        // /usr/share is searched too, but the test's own data folder comes first, so its copy is
        // the one expected.
        QTest::newRow("system:Glass") << "system:Glass" << "sounds/freedesktop/stereo/message-new-instant.oga"
                                      << false;
        QTest::newRow("system:glass") << "system:glass" << "sounds/freedesktop/stereo/message-new-instant.oga"
                                      << false;
        QTest::newRow("table name via system") << "system:Tink" << "/usr/share/sounds/freedesktop/stereo/bell.oga"
                                               << false;
        QTest::newRow("freedesktop name") << "system:message" << "/usr/share/sounds/freedesktop/stereo/message.oga"
                                          << false;
        QTest::newRow("oga before wav") << "system:kt-both" << "sounds/freedesktop/stereo/kt-both.oga" << false;
        QTest::newRow("earlier folder wins") << "system:kt-first" << "sounds/freedesktop/stereo/kt-first.wav"
                                             << false;
        QTest::newRow("ogg in another theme") << "system:kt-custom" << "sounds/aaa-custom/stereo/kt-custom.ogg"
                                              << false;
        QTest::newRow("Yaru theme") << "system:kt-yaru" << "sounds/Yaru/stereo/kt-yaru.oga" << false;
        QTest::newRow("case of a file name") << "system:Message" << "bundled" << true;
        QTest::newRow("parent folder") << "system:../x" << "bundled" << true;
        QTest::newRow("slash") << "system:a/b" << "bundled" << true;
        QTest::newRow("missing theme name") << "system:kt-nowhere" << "bundled" << true;
        QTest::newRow("file readable") << "file:PICKED" << "PICKED" << false;
        QTest::newRow("file missing") << "file:/nonexistent/ring.wav" << "bundled" << true;
        // The path exists but is a folder, so existence alone must not be enough.
        QTest::newRow("file folder") << "file:/tmp" << "bundled" << true;
        QTest::newRow("unknown form") << "https://example.org/ring.wav" << "bundled" << true;
    }

    void resolve()
    {
        QFETCH(QString, id);
        QFETCH(QString, file);
        QFETCH(bool, logged);
        id.replace("PICKED", m_readable);
        // Turns the table's short forms into full paths: "sounds/Yaru/stereo/kt-yaru.oga" gets
        // m_home in front, while an absolute path and the empty one stay as they are.
        QString expected = file;
        if (file == "bundled")
            expected = m_bundled;
        else if (file == "PICKED")
            expected = m_readable;
        else if (!file.isEmpty() && !file.startsWith('/'))
            expected = m_home + '/' + file;
        KTLogCapture log;
        QCOMPARE(KTRingtoneManager::resolveSound(id), expected);
        const QString line = "[KTRingtoneManager] Cannot resolve '" + id + QString::fromUtf8("' — using the bundled ringtone");
        QCOMPARE(log.contains(line), logged);
        // The total is checked as well, so an extra line with some other text also fails the row.
        QCOMPARE(log.lines.size(), logged ? 1 : 0);
    }

    void bundledFileOnDiskWins()
    {
        // An installed copy beside the program comes before the compiled-in one.
        const QString folder = QCoreApplication::applicationDirPath() + "/resources/sounds";
        QVERIFY(QDir().mkpath(folder));
        touch(folder + "/kt-test-ring.wav");
        QCOMPARE(KTRingtoneManager::resourceSoundPath("kt-test-ring"), folder + "/kt-test-ring.wav");
        // The file goes first and then the folders from the inside out, because rmdir removes only
        // empty folders. Folders that hold anything else therefore stay.
        QFile::remove(folder + "/kt-test-ring.wav");
        QDir().rmdir(folder);
        QDir().rmdir(QCoreApplication::applicationDirPath() + "/resources");
        // The same name now gives an empty path, so the earlier hit came from the disk, and the
        // lookup must notice that the file has gone.
        QCOMPARE(KTRingtoneManager::resourceSoundPath("kt-test-ring"), QString());
    }

    void builtInRingFormat()
    {
        QFile file(m_bundled);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray wav = file.readAll();
        // The fixed offsets below hold only when the "fmt " chunk directly follows "WAVE" and the
        // data chunk directly follows a 16-byte "fmt " body.
        QVERIFY(wav.startsWith("RIFF") && wav.mid(8, 8) == "WAVEfmt ");
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 20), quint16(1));  // PCM
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 22), quint16(2));  // stereo
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 24), quint32(48000));
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 34), quint16(16));
        // Size of the sample data: 48000 frames a second x 2 channels x 2 bytes x 2 seconds =
        // 384000 bytes.
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 40), quint32(48000 * 2 * 2 * 2)); // 2.0 s
    }

    void choices()
    {
        const QVariantList sounds = KTRingtoneManager::availableSounds();
        QStringList values, labels;
        for (const QVariant &v : sounds) {
            values << v.toMap().value("value").toString();
            labels << v.toMap().value("label").toString();
        }
        // Order counts in both lists, and equal positions belong together: "bundle:voice_ringtone"
        // pairs with the first label.
        QCOMPARE(values, QStringList({"bundle:voice_ringtone", "system:Tink", "system:Glass", "system:Ping",
                                      "system:Submarine", "system:Sosumi", "system:Hero", "system:Funk"}));
        QCOMPARE(labels, QStringList({"Keltrano Classic", "Tink", "Glass", "Ping", "Submarine", "Sosumi", "Hero",
                                      "Funk"}));
    }

    void noSoundServerNoSound()
    {
        KTLogCapture log;
        KTRingtoneManager *manager = KTRingtoneManager::instance();
        manager->startRinging(KTRingCategoryAudioCall);
        manager->playMessageAlert();
        manager->previewSound(KTRingCategoryVideoCall);
        QCOMPARE(manager->findChildren<KTSoundPlayer *>().size(), 0);
        QVERIFY(log.containsPart("[KTRingtoneManager] No audio output for "));
        manager->stopRinging();
        manager->stopMessageAlert();

        KeypadViewController keypad;
        keypad.show();
        QSignalSpy pressed(&keypad, &KeypadViewController::didPressDigit);
        QTest::keyClicks(&keypad, "5#");
        // Each key is still announced without a tone; the second signal carries "#", so the order
        // of typing is kept.
        QCOMPARE(pressed.count(), 2);
        QCOMPARE(pressed.at(1).first().toString(), QString("#"));
        // Counts whole lines equal to this text, one for each of the two keys.
        QCOMPARE(log.lines.count("[KeypadViewController] No audio output for the local DTMF tone"), 2);
    }

    void previewOfASilentKindBeeps()
    {
        KTSettings::setValue("RingSound_2", "silent");
        KTRingtoneManager::instance()->previewSound(KTRingCategoryChat); // QApplication::beep, no player
        QCOMPARE(KTRingtoneManager::instance()->findChildren<KTSoundPlayer *>().size(), 0);
        // Without this the stored "silent" would stay in force for the chat kind after the test.
        KTSettings::remove("RingSound_2");
    }
};

QTEST_MAIN(tst_SoundResolution)
#include "tst_soundresolution.moc"
