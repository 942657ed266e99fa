#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Pictures (":/images/<name>.png") and monochrome symbols (":/symbols/<name>.svg") compiled into
// the program. Symbols are rendered for the primary screen's pixel ratio and tinted, and kept in a
// bounded cache keyed by name, size, colour and ratio (GUI thread only); callers still rebuild
// their icons when the appearance changes, since the colours do.
namespace KTImages {

QPixmap imagePixmap(const QString &name);
QIcon imageIcon(const QString &name);
bool hasImage(const QString &name);
bool hasSymbol(const QString &name);
// A square pixmap of logical size `size`, or null when the bytes are no valid SVG. An invalid
// tint keeps the document's own colours.
QPixmap renderSvg(const QByteArray &svg, int size, const QColor &tint);
// An invalid colour means the palette's window text colour.
QPixmap symbolPixmap(const QString &name, int size, const QColor &color = QColor());
QIcon symbolIcon(const QString &name, const QColor &color = QColor(), int size = 16);
QPixmap tintedPixmap(const QPixmap &pixmap, const QColor &color);
QPixmap circularPixmap(const QPixmap &pixmap, int size);

} // namespace KTImages
