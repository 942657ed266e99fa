#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// The caller's round picture shared by the in-call and incoming-call windows: initials from a name
// or number, and the choice between a given photo, initials, the no-contact picture and a
// placeholder symbol.

// Two initials of a name, the area code of a long number, "?" for a 7 to 9 digit number.
QString callerInitials(const QString &text);

namespace KTCallerPicture {
// `initials` "-" means: nobody known, show the no-contact picture; empty means: not refreshed yet,
// show the placeholder symbol.
QPixmap picture(const QPixmap &photo, const QString &initials, int size, qreal devicePixelRatio,
                const QString &placeholderSymbol, const QColor &placeholderColor);
// Base64 picture data to a pixmap; on failure a null pixmap and the reason in `failure`.
QPixmap decode(const QString &base64, QString *failure);
} // namespace KTCallerPicture
