/*
 * Resolves the camera for video calls by matching an id saved in the settings against the cameras
 * Qt reports at the moment of the call. Lookups that go through availableCameras() also refresh
 * the remembered list, so even a plain query can write settings. setChosenCamera() saves the
 * choice first and then posts the change notification; chosenCamera() turns the saved id into a
 * device, and cameraHint() packs that device into a map.
 */
#include "KTVideoDevices.h"

#include "KTNotificationCenter.h"
#include "KTSettings.h"

#include <QCoreApplication>
#include <QMediaDevices>

namespace {
const QString kCameraIDKey = QStringLiteral("KTVideoCameraUniqueID");
const QString kCameraNameKey = QStringLiteral("KTVideoCameraName");
const QString kKnownCamerasKey = QStringLiteral("KTVideoKnownCameras");
// These two names serve both the stored entries and the maps that knownCameras() returns, so
// changing one affects saved data and callers alike.
const QString kUniqueID = QStringLiteral("uniqueID");
const QString kName = QStringLiteral("name");
constexpr int kKnownCamerasMax = 6;

QString systemDefaultName()
{
    return QCoreApplication::translate("KTVideoDevices", "System Default");
}
} // namespace

// Qt's id is a byte array; saved ids and comparisons use this text form, so both sides of a match
// must come from here.
QString KTVideoDevices::cameraID(const QCameraDevice &camera)
{
    return QString::fromUtf8(camera.id());
}

// Empty means that no camera was picked and the system default applies.
QString KTVideoDevices::chosenCameraID()
{
    return KTSettings::stringValue(kCameraIDKey);
}

QList<QCameraDevice> KTVideoDevices::availableCameras()
{
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    rememberCameras(cameras);
    return cameras;
}

// Moves cameras to the front of the stored list as it meets them, so the last one enumerated ends
// up first: an empty list and cameras A, B give B, A.
void KTVideoDevices::rememberCameras(const QList<QCameraDevice> &cameras)
{
    QVariantList known = KTSettings::listValue(kKnownCamerasKey);
    bool changed = false;
    for (const QCameraDevice &camera : cameras) {
        const QString id = cameraID(camera);
        if (id.isEmpty())
            continue;
        int found = -1;
        for (int i = 0; i < known.size(); ++i) {
            if (known.at(i).toMap().value(kUniqueID).toString() == id) {
                found = i;
                break;
            }
        }
        const QString description = camera.description();
        if (found == 0 && known.at(0).toMap().value(kName).toString() == description)
            continue;
        // The old entry goes before the new one is prepended, because prepending would shift its
        // index; this also keeps one entry per id.
        if (found >= 0)
            known.removeAt(found);
        // The id stands in for a missing description, since knownCameras() drops entries without a
        // name.
        known.prepend(QVariantMap{{kUniqueID, id}, {kName, description.isEmpty() ? id : description}});
        changed = true;
    }
    // Cutting from the end drops the entries seen longest ago: with seven, the seventh goes.
    if (changed)
        KTSettings::setValue(kKnownCamerasKey, known.mid(0, kKnownCamerasMax));
}

// Asks Qt directly rather than through availableCameras(), so reading the list does not rewrite
// it.
QVariantList KTVideoDevices::knownCameras()
{
    const QVariantList known = KTSettings::listValue(kKnownCamerasKey);
    if (known.isEmpty())
        return {};
    QStringList connected;
    for (const QCameraDevice &camera : QMediaDevices::videoInputs())
        connected << cameraID(camera);
    QVariantList result;
    for (const QVariant &value : known) {
        const QVariantMap entry = value.toMap();
        const QString id = entry.value(kUniqueID).toString();
        const QString name = entry.value(kName).toString();
        if (!id.isEmpty() && !name.isEmpty() && !connected.contains(id))
            result << QVariantMap{{kUniqueID, id}, {kName, name}};
    }
    return result;
}

// Without an explicit choice nothing can be missing, so the system default gives false even with
// no camera connected.
bool KTVideoDevices::isChosenCameraMissing()
{
    const QString id = chosenCameraID();
    if (id.isEmpty())
        return false;
    for (const QCameraDevice &camera : availableCameras())
        if (cameraID(camera) == id)
            return false;
    return true;
}

QString KTVideoDevices::chosenCameraName()
{
    return chosenCameraName(chosenCameraID());
}

// A connected camera's current description wins over saved names; the raw id is the last resort.
QString KTVideoDevices::chosenCameraName(const QString &id)
{
    if (id.isEmpty())
        return systemDefaultName();
    for (const QCameraDevice &camera : availableCameras())
        if (cameraID(camera) == id)
            return camera.description();
    const QString stored = KTSettings::stringValue(kCameraNameKey);
    if (!stored.isEmpty())
        return stored;
    for (const QVariant &value : knownCameras()) {
        const QVariantMap entry = value.toMap();
        if (entry.value(kUniqueID).toString() == id)
            return entry.value(kName).toString();
    }
    return id;
}

void KTVideoDevices::setChosenCamera(const QString &id)
{
    if (!id.isEmpty()) {
        KTSettings::setValue(kCameraIDKey, id);
        for (const QCameraDevice &camera : availableCameras()) {
            if (cameraID(camera) == id) {
                KTSettings::setValue(kCameraNameKey, camera.description());
                break;
            }
        }
    } else {
        KTSettings::remove(kCameraIDKey);
        KTSettings::remove(kCameraNameKey);
    }
    qInfo().noquote().nospace() << "[KTVideoDevices] Camera set to "
                                << (id.isEmpty() ? systemDefaultName() : chosenCameraName(id));
    // Posted after the settings are written, so an observer that asks for the chosen camera gets
    // the new one. It is sent even when the same id is set again.
    KTNotificationCenter::instance()->post(KTVideoCameraDidChangeNotification);
}

// Falling back leaves the saved id untouched, so the chosen camera is used again once it is
// reconnected.
QCameraDevice KTVideoDevices::chosenCamera()
{
    const QList<QCameraDevice> cameras = availableCameras();
    const QString id = chosenCameraID();
    if (!id.isEmpty()) {
        for (const QCameraDevice &camera : cameras)
            if (cameraID(camera) == id)
                return camera;
        qInfo().noquote().nospace() << "[KTVideoDevices] Chosen camera '" << chosenCameraName(id)
                                    << "' is not connected — using the default";
    }
    const QCameraDevice fallback = QMediaDevices::defaultVideoInput();
    if (!fallback.isNull())
        return fallback;
    return cameras.isEmpty() ? QCameraDevice() : cameras.first();
}

QVariantMap KTVideoDevices::cameraHint()
{
    const QCameraDevice camera = chosenCamera();
    if (camera.isNull())
        return {};
    // "explicit" tells that a choice is saved, not that it was found: with the chosen camera
    // unplugged, the id and label are those of the fallback.
    return {{QStringLiteral("id"), cameraID(camera)},
            {QStringLiteral("label"), camera.description()},
            {QStringLiteral("explicit"), !chosenCameraID().isEmpty()}};
}
