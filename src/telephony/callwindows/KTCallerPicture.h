#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <functional>

// The caller's round picture shared by the in-call and incoming-call windows: initials from a name
// or number, and the choice between a given photo, initials, the no-contact picture and a
// placeholder symbol.

// Two initials of a name, the area code of a long number, "?" for a 7 to 9 digit number.
QString callerInitials(const QString &text);

// What a call window shows for a caller: a name that holds a letter with the formatted number
// below it; otherwise the formatted number as the name line (or "Unknown Caller" without one) and
// no second line.
struct KTCallerTexts
{
    QString name;
    QString number;
};
KTCallerTexts callerDisplayTexts(const QString &name, const QString &number);

namespace KTCallerPicture {
// `initials` "-" means: nobody known, show the no-contact picture; empty means: not refreshed yet,
// show the placeholder symbol.
QPixmap picture(const QPixmap &photo, const QString &initials, int size, qreal devicePixelRatio,
                const QString &placeholderSymbol, const QColor &placeholderColor);
// Base64 picture data to a pixmap; on failure a null pixmap and the reason in `failure`.
QPixmap decode(const QString &base64, QString *failure);
} // namespace KTCallerPicture


// The picture state of a caller window: a photo that was given, else initials, else nobody known.
// Every change is logged under the window's tag and redrawn through `redraw`.
class KTCallerPhoto
{
public:
    KTCallerPhoto(const QString &logTag, std::function<void()> redraw);

    bool hasImage() const { return m_hasImage; }
    // The photo while one is in use, else null.
    QPixmap image() const { return m_hasImage ? m_image : QPixmap(); }
    QString initials() const { return m_initials; }

    // Initials from the first text that yields some; none yields "-" (the no-contact picture).
    void refreshInitials(const QStringList &texts);
    // Base64 picture data; bad data is logged and changes nothing. Returns true when the text was
    // empty and the photo is cleared, so the caller refreshes the initials.
    bool setData(const QString &base64);

private:
    QString m_tag;
    std::function<void()> m_redraw;
    bool m_hasImage = false;
    QPixmap m_image;
    QString m_initials;
};
