// The camera choice with no camera connected (none exists here): names, the remembered list, the
// stored choice and its announcement.
#include "KTLogCapture.h"
#include "KTNotificationCenter.h"
#include "KTSettings.h"
#include "KTVideoDevices.h"

#include <QMediaDevices>
#include <QSignalSpy>
#include <QTest>

namespace {
// Builds an entry in the form the remembered list has in the settings, so the same helper serves
// for input and for expected results.
QVariantMap camera(const QString &id, const QString &name)
{
    return {{"uniqueID", id}, {"name", name}};
}
} // namespace

class tst_VideoDevices : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The expectations below hold only with no camera connected. On a machine that has one, the
    // run stops here instead of failing in confusing places.
    void initTestCase() { QVERIFY(QMediaDevices::videoInputs().isEmpty()); }
    void init()
    {
        // The choice lives in the settings, which outlast a test, so each test and each data row
        // starts without it.
        for (const char *key : {"KTVideoCameraUniqueID", "KTVideoCameraName", "KTVideoKnownCameras"})
            KTSettings::remove(key);
    }

    // The name is looked up in steps: the stored name, then the remembered list, then the bare id.
    // An empty id means the system default and wins even over a stored name, as the first row
    // shows.
    void chosenCameraName_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty id") << "" << "Desk Cam" << "System Default";
        QTest::newRow("stored name") << "cam-b" << "Desk Cam" << "Desk Cam";
        QTest::newRow("remembered name") << "cam-b" << "" << "Old Cam";
        QTest::newRow("neither") << "cam-z" << "" << "cam-z";
    }
    void chosenCameraName()
    {
        QFETCH(QString, id);
        QFETCH(QString, storedName);
        QFETCH(QString, expected);
        KTSettings::setValue("KTVideoKnownCameras", QVariantList{camera("cam-a", "Front"), camera("cam-b", "Old Cam")});
        // For an empty column the key stays absent, so the lookup has to move on to the remembered
        // list.
        if (!storedName.isEmpty())
            KTSettings::setValue("KTVideoCameraName", storedName);
        QCOMPARE(KTVideoDevices::chosenCameraName(id), expected);
    }

    void knownCamerasLeaveOutIncompleteEntries()
    {
        KTSettings::setValue("KTVideoKnownCameras",
                             QVariantList{camera("cam-a", "Front"), camera("", "No id"), camera("cam-c", ""), camera("cam-d", "Back")});
        QCOMPARE(KTVideoDevices::knownCameras(), (QVariantList{camera("cam-a", "Front"), camera("cam-d", "Back")}));
        // Listing the connected cameras (none) changes nothing.
        QVERIFY(KTVideoDevices::availableCameras().isEmpty());
        // Incomplete entries are skipped on reading but not deleted: two of the four are returned
        // above, and all four are still stored.
        QCOMPARE(KTSettings::listValue("KTVideoKnownCameras").size(), 4);
    }

    void choiceAndMissingCamera()
    {
        QVERIFY(!KTVideoDevices::isChosenCameraMissing()); // nothing stored, nothing connected
        KTLogCapture log;
        // Counts every notification that goes through the centre, so a size of 1 also shows that
        // the choice posted nothing else.
        QSignalSpy posted(KTNotificationCenter::instance(), &KTNotificationCenter::posted);
        KTSettings::setValue("KTVideoKnownCameras", QVariantList{camera("cam-b", "Old Cam")});
        KTVideoDevices::setChosenCamera("cam-b");
        QCOMPARE(KTVideoDevices::chosenCameraID(), QString("cam-b"));
        QVERIFY(!KTSettings::contains("KTVideoCameraName")); // not connected: its name is not known to store
        QVERIFY(log.contains("[KTVideoDevices] Camera set to Old Cam"));
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().first().value<KTNotification>().name, KTVideoCameraDidChangeNotification);
        // The stored id now matches no connected camera, whereas with nothing stored the same call
        // returned false at the start.
        QVERIFY(KTVideoDevices::isChosenCameraMissing());
        QCOMPARE(KTVideoDevices::chosenCameraName(), QString("Old Cam"));
        // No camera at all: a null camera and an empty hint, after saying so.
        QVERIFY(KTVideoDevices::chosenCamera().isNull());
        QVERIFY(log.contains("[KTVideoDevices] Chosen camera 'Old Cam' is not connected — using the default"));
        QVERIFY(KTVideoDevices::cameraHint().isEmpty());
        // Back to the system default.
        KTSettings::setValue("KTVideoCameraName", "Old Cam");
        // An empty id removes both keys rather than storing empty values. The name was put in by
        // hand just before, since choosing an unconnected camera stores none and its removal would
        // prove nothing.
        KTVideoDevices::setChosenCamera(QString());
        QVERIFY(!KTSettings::contains("KTVideoCameraUniqueID"));
        QVERIFY(!KTSettings::contains("KTVideoCameraName"));
        QVERIFY(log.contains("[KTVideoDevices] Camera set to System Default"));
        QCOMPARE(posted.size(), 2);
        QVERIFY(!KTVideoDevices::isChosenCameraMissing());
    }
};

QTEST_MAIN(tst_VideoDevices)
#include "tst_videodevices.moc"
