/*
 * Derives the texts, initials and round picture that stand for a caller. KTCallerPhoto holds the
 * picture state: refreshInitials and setData store a change and then call the window's redraw
 * callback, which reads the state back and hands it to KTCallerPicture::picture. Clearing the
 * photo is the exception, as setData then returns true and leaves the redraw to a following
 * refreshInitials.
 */
#include "KTCallerPicture.h"

#include "KTAvatar.h"
#include "KTImages.h"
#include "KTPhoneKit.h"

#include <QByteArray>
#include <QDebug>
#include <QImage>

QString callerInitials(const QString &text)
{
    if (text.isEmpty())
        return {};
    QString digits;
    for (QChar c : text) {
        if ((c >= u'0' && c <= u'9') || (c.unicode() > 0x7F && c.category() == QChar::Number_DecimalDigit))
            digits.append(c);
    }
    // Seven or more digits make the text a number, even if it holds letters. "+1 (555) 123-4567"
    // has 11 digits with a leading 1 and gives "555", "5551234567" gives "555" too, and "5551234"
    // gives "?".
    if (digits.size() > 6) {
        if (digits.size() == 11 && digits.startsWith(u'1'))
            return digits.mid(1, 3);
        if (digits.size() > 9)
            return digits.left(3);
        return QStringLiteral("?");
    }
    const QStringList parts = text.split(u' ');
    // "Ann Lee" gives "AL" and "Ann Mary Lee" gives "AM". Two spaces after "Ann" make the second
    // part empty, so only "A" is left.
    if (parts.size() >= 2 && !parts.at(0).isEmpty() && !parts.at(1).isEmpty())
        return parts.at(0).left(1).toUpper() + parts.at(1).left(1).toUpper();
    return text.left(1).toUpper();
}

namespace {
bool hasLetter(const QString &text)
{
    for (QChar c : text) {
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c.unicode() > 0x7F && c.isLetter()))
            return true;
    }
    return false;
}
} // namespace

KTCallerTexts callerDisplayTexts(const QString &name, const QString &number)
{
    QString formatted;
    if (!number.isEmpty()) {
        formatted = KTPhoneKit::formattedNumber(KTPhoneKit::normalizedNumber(number));
        // A number that cannot be formatted is shown as it was given.
        if (formatted.isEmpty())
            formatted = number;
    }
    // A name without a letter, such as "555-0100", is dropped even when there is no number; the
    // result is then "Unknown Caller".
    if (hasLetter(name))
        return {name, formatted};
    return {formatted.isEmpty() ? QStringLiteral("Unknown Caller") : formatted, QString()};
}

namespace KTCallerPicture {

QPixmap picture(const QPixmap &photo, const QString &initials, int size, qreal devicePixelRatio,
                const QString &placeholderSymbol, const QColor &placeholderColor)
{
    if (!photo.isNull())
        return KTImages::circularPixmap(photo, size);
    // Has to be tested before the general case below, which would draw the dash as initials.
    if (initials == QLatin1String("-"))
        return KTImages::circularPixmap(KTImages::imagePixmap(QStringLiteral("img_nocontact")), size);
    if (!initials.isEmpty())
        return KTAvatar::pixmapForInitials(initials, size, devicePixelRatio);
    return KTImages::symbolPixmap(placeholderSymbol, size, placeholderColor);
}

QPixmap decode(const QString &base64, QString *failure)
{
    // fromBase64 skips invalid characters by default, so damaged text often gets past the empty
    // test and fails only as an image.
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    if (bytes.isEmpty()) {
        *failure = QStringLiteral("Failed to decode base64 image data");
        return {};
    }
    const QImage image = QImage::fromData(bytes);
    if (image.isNull()) {
        *failure = QStringLiteral("Failed to create image from decoded data");
        return {};
    }
    return QPixmap::fromImage(image);
}

} // namespace KTCallerPicture

// The callback is called without a test, so it must hold a function; an empty std::function would
// throw.
KTCallerPhoto::KTCallerPhoto(const QString &logTag, std::function<void()> redraw)
    : m_tag(logTag)
    , m_redraw(std::move(redraw))
{
}

void KTCallerPhoto::refreshInitials(const QStringList &texts)
{
    QString initials;
    for (const QString &text : texts) {
        initials = callerInitials(text);
        if (!initials.isEmpty())
            break;
    }
    if (!initials.isEmpty()) {
        // Stored before m_redraw because the callback reads it back through initials().
        m_initials = initials;
        m_redraw();
        qInfo().noquote().nospace() << m_tag << "Profile image set to initials: " << initials;
    } else {
        m_initials = QStringLiteral("-");
        m_redraw();
        qInfo().noquote().nospace() << m_tag << "Profile image reset to default";
    }
}

bool KTCallerPhoto::setData(const QString &base64)
{
    if (base64.isEmpty()) {
        m_hasImage = false;
        m_image = QPixmap();
        return true;
    }
    QString failure;
    const QPixmap image = KTCallerPicture::decode(base64, &failure);
    if (image.isNull()) {
        qInfo().noquote().nospace() << m_tag << failure;
        return false;
    }
    m_hasImage = true;
    m_image = image;
    m_redraw();
    qInfo().noquote().nospace() << m_tag << "Profile image set successfully with circular mask";
    return false;
}
