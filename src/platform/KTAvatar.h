#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// Round coloured initials pictures for people and numbers without a photo.
namespace KTAvatar {

// Stable per text (within one Qt version).
QColor colorForName(const QString &text);
// Two initials of a name, one of a handle, the area code of a phone number.
QString initialsForName(const QString &name);
QPixmap pixmapForInitials(const QString &text, qreal size, qreal devicePixelRatio);
QPixmap pixmapForName(const QString &name, qreal size, qreal devicePixelRatio);

} // namespace KTAvatar
