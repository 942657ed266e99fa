/*
 * Turns a name into a round picture with initials. pixmapForName reduces the name to initials and
 * hands only those to the drawing, which also takes the background hue from them, so names with
 * equal initials look alike.
 */
#include "KTAvatar.h"

#include "KTPhoneKit.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QStringList>

namespace KTAvatar {

namespace {

// The first character upper-cased; a surrogate pair stays whole.
QString firstUpper(const QString &text)
{
    if (text.isEmpty())
        return {};
    const int length = (text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate()) ? 2 : 1;
    return text.left(length).toUpper();
}

} // namespace

QColor colorForName(const QString &text)
{
    // The fixed seed keeps the hue the same from run to run; Qt's own default seed differs per
    // process.
    const size_t hash = qHash(text, size_t(0));
    const qreal hue = qreal(hash % 360) / 360.0;
    return QColor::fromHsvF(float(hue), 0.5f, 0.7f, 1.0f);
}

QString initialsForName(const QString &name)
{
    if (name.isEmpty())
        return {};

    const QString digits = KTPhoneKit::digitsOnly(name);
    // More than six digits anywhere in the text make it a phone number: 15551234567 skips the 1
    // and gives 555, 5551234567 gives 555 as well, and seven to nine digits give a question mark.
    if (digits.size() > 6) {
        if (digits.size() == 11 && digits.startsWith(u'1'))
            return digits.mid(1, 3);
        if (digits.size() >= 10)
            return digits.left(3);
        return QStringLiteral("?");
    }

    const QString base = name.startsWith(u'@') ? name.mid(1) : name;
    // Empty parts are kept, so two blanks between the words leave the second part empty and only
    // the first initial is used.
    const QStringList parts = base.split(u' ', Qt::KeepEmptyParts);
    if (parts.size() >= 2 && !parts.at(0).isEmpty() && !parts.at(1).isEmpty())
        return firstUpper(parts.at(0)) + firstUpper(parts.at(1));
    if (!base.isEmpty())
        return firstUpper(base);
    return QStringLiteral("?");
}

QPixmap pixmapForInitials(const QString &text, qreal size, qreal devicePixelRatio)
{
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Size 40 at ratio 2 makes 80 pixels, while the painter below still works in 40 units.
    const int pixels = qMax(1, qRound(size * ratio));
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);

    QPainter painter(&pixmap);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QRectF bounds(0, 0, size, size);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colorForName(text));
    painter.drawEllipse(bounds);

    QFont font;
    font.setWeight(QFont::Bold);
    // Three characters, as in an area code, need the smaller factor: at size 40 the font is 12
    // pixels instead of 15.
    const qreal factor = text.size() <= 2 ? 0.38 : 0.30;
    font.setPixelSize(qMax(1, qRound(size * factor)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(bounds, Qt::AlignCenter, text);
    return pixmap;
}

QPixmap pixmapForName(const QString &name, qreal size, qreal devicePixelRatio)
{
    QString initials = initialsForName(name);
    if (initials.isEmpty())
        initials = QStringLiteral("?");
    return pixmapForInitials(initials, size, devicePixelRatio);
}

} // namespace KTAvatar
