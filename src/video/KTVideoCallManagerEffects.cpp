// Background effects: the chosen mode and picture, handed to the page, which composes the camera
// with the person-segmentation kit served from the program's resources.

#include "KTVideoCallManager.h"
#include "KTVideoCallManager_p.h"

#include "KTJson.h"
#include "KTSettings.h"

#include <QBuffer>
#include <QColor>
#include <QFileInfo>
#include <QImageReader>

namespace {
// Widest picture handed to the page, in pixels. The whole picture travels as text inside a script
// call, so its size counts.
constexpr int kMaxPictureWidth = 1920;
constexpr int kPictureJpegQuality = 88;
} // namespace

QVariantMap KTVideoCallManager::Private::backgroundEffectMap(int mode, const QString &image) const
{
    return {{QStringLiteral("mode"), mode},
            {QStringLiteral("image"), image},
            {QStringLiteral("segmentation"), segmentationKitPresent()}};
}

QString KTVideoCallManager::Private::backgroundImageDataUrl(const QString &path)
{
    QImageReader reader(path);
    // Must be set before read(): it applies the orientation stored in the file, so a photo taken
    // upright is turned first and its width is measured afterwards.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Only the width is limited and the shape is kept: 3840 by 2160 becomes 1920 by 1080, while a
    // picture of 1920 or less is never enlarged.
    if (image.width() > kMaxPictureWidth)
        image = image.scaledToWidth(kMaxPictureWidth, Qt::SmoothTransformation);
    return jpegDataUrl(image, kPictureJpegQuality);
}

// JPEG has no transparency, hence the conversion to an opaque format before saving. An empty
// result means the encoder failed, which setBackgroundImage reports like an unreadable file.
QString KTVideoCallManager::Private::jpegDataUrl(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", quality))
        return {};
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(bytes.toBase64());
}

// A plain colour becomes a small 16:9 picture, so the page handles it like any other image. PNG
// keeps the colour exact where JPEG could shift it.
QString KTVideoCallManager::Private::backgroundColorDataUrl(const QColor &colour)
{
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// Reads the stored setting, not the manager's current backgroundMode; a value that is not a number
// counts as 0 and gives false.
bool KTVideoCallManager::backgroundEffectsWantOpenGL()
{
    // As the video screen stores the choice: 0 none, 1 blur, 2 a picture, 3 a colour, 4 a preset.
    const int mode = KTSettings::value(QStringLiteral("KTVideoBackgroundMode")).toInt();
    return mode >= 1 && mode <= 4;
}

void KTVideoCallManager::setBackgroundMode(int mode)
{
    d->backgroundMode = mode;
    // callEngine would create the page, so without one the choice is only remembered and picking a
    // background does not start the engine.
    if (d->enginePage)
        callEngine(QStringLiteral("setBackground"), {d->backgroundConfig()});
    d->log(QStringLiteral("Background mode ") + QString::number(mode));
}

int KTVideoCallManager::backgroundMode() const
{
    return d->backgroundMode;
}

// Shares backgroundImage with setBackgroundImage, so the later call of the two wins. The mode is
// left as it is.
void KTVideoCallManager::setBackgroundColor(const QColor &colour)
{
    d->backgroundImage = Private::backgroundColorDataUrl(colour);
    if (d->enginePage)
        callEngine(QStringLiteral("setBackground"), {d->backgroundConfig()});
    d->log(QStringLiteral("Background color set"));
}

// A picture that can't be loaded leaves the previous background in place and returns false.
bool KTVideoCallManager::setBackgroundImage(const QString &path)
{
    const QString url = Private::backgroundImageDataUrl(path);
    if (url.isEmpty()) {
        d->log(QStringLiteral("Could not load background image at ") + path);
        return false;
    }
    d->backgroundImage = url;
    if (d->enginePage)
        callEngine(QStringLiteral("setBackground"), {d->backgroundConfig()});
    d->log(QStringLiteral("Background image loaded: ") + path.section(QLatin1Char('/'), -1));
    return true;
}

void KTVideoCallManager::Private::engineSegmentation(const QVariantMap &message, const QString &)
{
    // Only bad news is passed on; a message without "available" counts as a failure.
    if (KTJson::boolValue(message, QStringLiteral("available"), false))
        return;
    const QString why = KTJson::stringValue(message, QStringLiteral("error"));
    log(QStringLiteral("background effects unavailable: ") + why);
    Q_EMIT q->backgroundEffectUnavailable(why);
}
