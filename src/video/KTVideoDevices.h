#pragma once

#include <QCameraDevice>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// The camera that video calls use: the user's choice kept in the settings, and a short list of
// cameras seen before so that an unplugged choice stays recognisable. No state of its own: every
// call enumerates the connected cameras again.
class KTVideoDevices
{
public:
    static QString chosenCameraID();
    // The connected cameras, in the system's order; they are remembered as known cameras.
    static QList<QCameraDevice> availableCameras();
    static bool isChosenCameraMissing();
    // Remembered cameras that are not connected now: maps with "uniqueID" and "name".
    static QVariantList knownCameras();
    static QString chosenCameraName();
    static QString chosenCameraName(const QString &id);
    static void setChosenCamera(const QString &id);
    // The chosen camera when connected, else the system default, else the first camera, else null.
    static QCameraDevice chosenCamera();
    // {"id", "label", "explicit"} for chosenCamera(); empty without a camera.
    static QVariantMap cameraHint();
    static void rememberCameras(const QList<QCameraDevice> &cameras);

    static QString cameraID(const QCameraDevice &camera);
};
