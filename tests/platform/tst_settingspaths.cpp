/*
 * Checks the settings store and the folder and resource lookups against real files on disk. A
 * settings file is written before the store is first used, so that the typed reads meet values as
 * plain text, as after a restart. Later tests write through the same process-wide store, hence
 * their distinct key names. Permissions are read back from the file system, because the store and
 * the data folder are to be open to their owner alone.
 */
#include "KTPaths.h"
#include "KTSettings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <sys/stat.h>

class tst_SettingsPaths : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A settings file as a previous run left it, before the store is first used: every
        // value comes back as text, the way the INI format keeps it.
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + "/Keltrano";
        QDir().mkpath(dir);
        QFile f(dir + "/KeltranoVoice.conf");
        // Readable by others, as earlier versions left it.
        QVERIFY(f.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                 | QFileDevice::ReadOther));
        // The quotes keep the leading space of " yes"; an unquoted value would lose it when read.
        f.write("[General]\nstoredTrue=true\nstoredFalse=false\nshout=YES\nspaced=\" yes\"\nword=maybe\n"
                "num=42\nnotNum=abc\nbig=9000000000\nratio=0.25\n");
        f.close();
    }

    void typedReadsAfterRestart()
    {
        QCOMPARE(KTSettings::value("storedTrue").typeId(), QMetaType::QString);
        QCOMPARE(KTSettings::boolValue("storedTrue", false), true);
        QCOMPARE(KTSettings::boolValue("storedFalse", true), false);
        QCOMPARE(KTSettings::boolValue("shout", false), true);
        // Spaces are not trimmed, so " yes" does not count as yes. A stored but unrecognised word
        // reads as false; the default of true serves absent keys.
        QCOMPARE(KTSettings::boolValue("spaced", true), false);
        QCOMPARE(KTSettings::boolValue("word", true), false);
        QCOMPARE(KTSettings::boolValue("absent", true), true);
        QCOMPARE(KTSettings::intValue("num", 7), 42);
        // Numbers differ from booleans here: text that does not parse gives the default.
        QCOMPARE(KTSettings::intValue("notNum", 7), 7);
        // Beyond the 32-bit range, which ends at 2147483647.
        QCOMPARE(KTSettings::int64Value("big", 1), Q_INT64_C(9000000000));
        QCOMPARE(KTSettings::doubleValue("ratio", 1.0), 0.25);
        QCOMPARE(KTSettings::stringValue("absent", "dflt"), QString("dflt"));
    }

    void writeRemoveAndPersist()
    {
        KTSettings::setValue("empty", QString(""));
        // An empty string is a stored value and does not bring in the default.
        QVERIFY(KTSettings::contains("empty"));
        QCOMPARE(KTSettings::stringValue("empty", "x"), QString(""));
        KTSettings::setValue("gone", 5);
        KTSettings::setValue("gone", QVariant());
        QVERIFY(!KTSettings::contains("gone"));
        KTSettings::setValue("gone2", 5);
        // A variant holding nullptr removes the key just as an invalid one does.
        KTSettings::setValue("gone2", QVariant::fromValue(nullptr));
        QVERIFY(!KTSettings::contains("gone2"));
        KTSettings::setValue("flag", true);
        KTSettings::sync();
        // What the next run will read: the file itself.
        QSettings onDisk(QSettings::NativeFormat, QSettings::UserScope, "Keltrano", "KeltranoVoice");
        QCOMPARE(onDisk.value("flag").toString(), QString("true"));
        QVERIFY(onDisk.contains("empty"));
        QVERIFY(!onDisk.contains("gone"));
    }

    // The store is owner-only: a file a previous version left readable by others is narrowed when
    // the store opens, and every write keeps it so.
    void storeIsOwnerOnly()
    {
        const QString path = KTSettings::store()->fileName();
        KTSettings::setValue("written", QStringLiteral("again"));
        KTSettings::sync();
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask cuts off the file type bits that st_mode also carries.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    void windowGeometry()
    {
        QWidget w;
        w.setGeometry(100, 120, 333, 222);
        // With nothing saved under that name the widget keeps its size and the result is false.
        QVERIFY(!KTSettings::restoreWindowGeometry("NoSuchWindowFrame", &w));
        QCOMPARE(w.size(), QSize(333, 222));
        QVERIFY(!KTSettings::restoreWindowGeometry("X", nullptr));
        KTSettings::saveWindowGeometry("TestWindowFrame", &w);
        QWidget other;
        other.resize(10, 10);
        QVERIFY(KTSettings::restoreWindowGeometry("TestWindowFrame", &other));
        QCOMPARE(other.size(), QSize(333, 222));
    }

    void dataDirectoryIsOwnerOnlyEveryTime()
    {
        const QString dir = KTPaths::dataDirectory();
        QVERIFY(dir.endsWith("/KeltranoVoice"));
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                       | QFileDevice::ReadOther | QFileDevice::ExeOther);
        // Called for its effect: the folder exists by now with wider permissions, and they are to
        // be narrowed again.
        KTPaths::dataDirectory();
        // The mask omits 0x0700, the current user's bits, which for the owner repeat the owner
        // bits and would spoil the comparison.
        QCOMPARE(QFileInfo(dir).permissions() & 0x7077,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(KTPaths::dataFilePath("auth.dat"), dir + "/auth.dat");
    }

    void standardFolders()
    {
        QVERIFY(QFileInfo(KTPaths::cacheDirectory()).isDir());
        const QString downloads = KTPaths::downloadsDirectory();
        QVERIFY(QFileInfo(downloads).isDir());
        QVERIFY(downloads.startsWith(QDir::homePath()));
        const QString videos = KTPaths::videosDirectory();
        QVERIFY(videos.endsWith("/KeltranoVoice"));
        QVERIFY(QFileInfo(videos).isDir());
    }

    void resourcePathPrefersProgramFolder()
    {
        const QString local = QCoreApplication::applicationDirPath() + "/resources/sounds";
        QDir().mkpath(local);
        QFile f(local + "/ring-test.wav");
        // An empty file will do, since existence is what counts.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(KTPaths::resourcePath("sounds/ring-test.wav"), QDir::cleanPath(local + "/ring-test.wav"));
        // The dots are resolved, so both spellings give one clean path.
        QCOMPARE(KTPaths::resourcePath("sounds/../sounds/ring-test.wav"), QDir::cleanPath(local + "/ring-test.wav"));
        QVERIFY(KTPaths::resourcePath("no/such/file.bin").isEmpty());
        QFile::remove(local + "/ring-test.wav");
        // Removes the folders upwards and stops at the first that is not empty.
        QDir().rmpath(local);
    }
};

QTEST_MAIN(tst_SettingsPaths)
#include "tst_settingspaths.moc"
