/*
 * Loads pictures and SVG symbols from the Qt resources and turns them into pixmaps and icons with
 * the wanted size, tint and pixel ratio. A symbol request settles its colour first, then looks in
 * one process-wide cache, and only on a miss reads the SVG, renders it and stores the result. A
 * symbol icon is put together from several such pixmaps, one for each state. Sizes passed in are
 * logical; painting is done in device pixels, and the ratio is set on the pixmap once painting has
 * ended.
 */
#include "KTImages.h"

#include <QCache>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QScreen>
#include <QSvgRenderer>

namespace KTImages {

namespace {

QString imagePath(const QString &name)
{
    return QStringLiteral(":/images/%1.png").arg(name);
}

QString symbolPath(const QString &name)
{
    return QStringLiteral(":/symbols/%1.svg").arg(name);
}

qreal screenRatio()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

QColor defaultSymbolColor()
{
    return QGuiApplication::palette().color(QPalette::WindowText);
}

// Rendered symbols, keyed by everything that changes the pixels: lists rebuild their rows often
// and an SVG render per button would stall the GUI thread. The cost is in kilobytes.
constexpr int kSymbolCacheKilobytes = 8 * 1024;

QString symbolKey(const QString &name, int size, const QColor &color, qreal ratio)
{
    // The colour enters as eight hex digits including alpha, so a faded tint gets its own entry:
    // "bell" at size 16 in opaque black at ratio 2 gives "bell|16|ff000000|2".
    return QStringLiteral("%1|%2|%3|%4").arg(name).arg(size).arg(color.rgba(), 8, 16, QLatin1Char('0')).arg(ratio);
}

QCache<QString, QPixmap> &pixmapCache()
{
    static QCache<QString, QPixmap> cache(kSymbolCacheKilobytes);
    return cache;
}

int kilobytes(const QPixmap &pixmap)
{
    // Four bytes a pixel, so 32 by 32 pixels cost 4. The minimum of 1 keeps tiny pixmaps from
    // counting as free, and the 64-bit product keeps large ones from overflowing.
    return qMax(1, int(qint64(pixmap.width()) * pixmap.height() * 4 / 1024));
}

void fillSourceIn(QImage &image, const QColor &color)
{
    QPainter painter(&image);
    // SourceIn takes the new colour and multiplies its alpha by the alpha already in the image, so
    // the shape and its soft edges stay. This needs an image with an alpha channel.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
}

} // namespace

QPixmap imagePixmap(const QString &name)
{
    QPixmap pixmap(imagePath(name));
    if (pixmap.isNull())
        pixmap = QPixmap(QStringLiteral(":/images/%1").arg(name));
    return pixmap;
}

QIcon imageIcon(const QString &name)
{
    return QIcon(imagePixmap(name));
}

bool hasImage(const QString &name)
{
    return QFile::exists(imagePath(name));
}

bool hasSymbol(const QString &name)
{
    return QFile::exists(symbolPath(name));
}

QPixmap renderSvg(const QByteArray &svg, int size, const QColor &tint)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    const qreal ratio = screenRatio();
    // At least one pixel, since a zero-sized image is null and cannot be painted on.
    const int pixels = qMax(1, qRound(size * ratio));

    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QSizeF natural = renderer.defaultSize();
        if (natural.width() <= 0 || natural.height() <= 0)
            natural = QSizeF(pixels, pixels);
        // The aspect ratio is kept and the rest stays transparent: a 24 by 12 drawing in 32 pixels
        // becomes 32 by 16 and starts 8 pixels down.
        const QSizeF fitted = natural.scaled(pixels, pixels, Qt::KeepAspectRatio);
        const QRectF target((pixels - fitted.width()) / 2.0, (pixels - fitted.height()) / 2.0,
                            fitted.width(), fitted.height());
        renderer.render(&painter, target);
    }
    // The first painter has ended with its block; an image takes only one active painter, and
    // fillSourceIn opens its own.
    if (tint.isValid())
        fillSourceIn(image, tint);

    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QPixmap symbolPixmap(const QString &name, int size, const QColor &color)
{
    const QColor tint = color.isValid() ? color : defaultSymbolColor();
    const QString key = symbolKey(name, size, tint, screenRatio());
    if (const QPixmap *cached = pixmapCache().object(key))
        return *cached;
    QFile file(symbolPath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QPixmap pixmap = renderSvg(file.readAll(), size, tint);
    // The cache takes ownership and may delete the new object at once if it costs too much, so the
    // local pixmap is what gets returned. A failed render is not stored and is tried again next
    // time.
    if (!pixmap.isNull())
        pixmapCache().insert(key, new QPixmap(pixmap), kilobytes(pixmap));
    return pixmap;
}

QIcon symbolIcon(const QString &name, const QColor &color, int size)
{
    if (!hasSymbol(name))
        return {};
    const QColor normal = color.isValid() ? color : defaultSymbolColor();
    QColor disabled = normal;
    disabled.setAlphaF(0.35f);
    const QColor selected = QGuiApplication::palette().color(QPalette::HighlightedText);

    QIcon icon;
    icon.addPixmap(symbolPixmap(name, size, normal), QIcon::Normal, QIcon::Off);
    // Same key as the line before, so this normally comes from the cache.
    icon.addPixmap(symbolPixmap(name, size, normal), QIcon::Active, QIcon::Off);
    icon.addPixmap(symbolPixmap(name, size, selected), QIcon::Selected, QIcon::Off);
    icon.addPixmap(symbolPixmap(name, size, disabled), QIcon::Disabled, QIcon::Off);
    return icon;
}

QPixmap tintedPixmap(const QPixmap &pixmap, const QColor &color)
{
    if (pixmap.isNull())
        return pixmap;
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    fillSourceIn(image, color);
    QPixmap tinted = QPixmap::fromImage(image);
    tinted.setDevicePixelRatio(pixmap.devicePixelRatio());
    return tinted;
}

QPixmap circularPixmap(const QPixmap &pixmap, int size)
{
    const qreal ratio = screenRatio();
    const int pixels = qRound(size * ratio);
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    if (pixmap.isNull())
        return result;
    {
        QPainter painter(&result);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, pixels, pixels));
        painter.setClipPath(circle, Qt::ReplaceClip);
        // Work in device pixels: the source's own ratio must not shrink what is drawn.
        QPixmap scaled = pixmap.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding,
                                       Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(1.0);
        // The overhang is split between both sides: a 100 by 50 source for 40 pixels is scaled to
        // 80 by 40 and drawn at x = -20, so the circle shows its middle.
        painter.drawPixmap((pixels - scaled.width()) / 2, (pixels - scaled.height()) / 2, scaled);
    }
    result.setDevicePixelRatio(ratio);
    return result;
}

} // namespace KTImages
