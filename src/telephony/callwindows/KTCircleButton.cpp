/*
 * Paints a round button with a symbol, icon or text in its circle and an optional title below. The
 * setters store a value and request a repaint, and those that affect the size hint also call
 * updateGeometry; paintEvent then works out geometry and colours from the current state. An
 * invalid QColor means "not set", which lets the default greys follow KTAppearance. sizeHint and
 * titleAreaHeight must reserve the same height for the title, or the circle misses its diameter.
 */
#include "KTCircleButton.h"

#include "KTAppearance.h"
#include "KTImages.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QtMath>

namespace {
QColor grey(qreal g)
{
    return QColor::fromRgbF(float(g), float(g), float(g), 1.0f);
}

// Moves each channel 18% of the way to white and keeps alpha: 0.5 becomes 0.59, and 1.0 stays.
QColor lightened(const QColor &c)
{
    auto up = [](float v) { return v + (1.0f - v) * 0.18f; };
    return QColor::fromRgbF(up(c.redF()), up(c.greenF()), up(c.blueF()), c.alphaF());
}
} // namespace

KTCircleButton::KTCircleButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The default colours are looked up while painting, so a repaint is enough to pick up a new
    // appearance.
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] { update(); });
}

KTCircleButton::KTCircleButton(const QString &symbolName, const QString &title, QWidget *parent)
    : KTCircleButton(parent)
{
    setSymbolName(symbolName);
    setTitle(title);
}

QColor KTCircleButton::defaultFillColor()
{
    return grey(KTAppearance::instance()->isDark() ? 0.22 : 0.851);
}

QColor KTCircleButton::defaultPressedColor()
{
    return grey(KTAppearance::instance()->isDark() ? 0.32 : 0.75);
}

void KTCircleButton::setSymbolName(const QString &name)
{
    m_symbolName = name;
    // Symbol and icon exclude each other. The base class version is called because this class's
    // setIcon would clear the name just stored.
    QAbstractButton::setIcon(QIcon());
    update();
}

void KTCircleButton::setIcon(const QIcon &icon)
{
    // paintEvent tries the symbol name first, so a name left here would hide the new icon.
    if (!m_symbolName.isEmpty())
        m_symbolName.clear();
    QAbstractButton::setIcon(icon);
    update();
}

void KTCircleButton::setSymbolColor(const QColor &color)
{
    m_symbolColor = color;
    update();
}

void KTCircleButton::setFillColor(const QColor &color)
{
    m_fillColor = color;
    update();
}

void KTCircleButton::setPressedColor(const QColor &color)
{
    m_pressedColor = color;
    update();
}

void KTCircleButton::setCheckedFillColor(const QColor &color)
{
    m_checkedFillColor = color;
    update();
}

void KTCircleButton::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    setAccessibleName(title);
    updateGeometry();
    update();
}

void KTCircleButton::setTitleColor(const QColor &color)
{
    m_titleColor = color;
    update();
}

void KTCircleButton::setTitleFont(const QFont &font)
{
    m_titleFont = font;
    m_titleFontSet = true;
    updateGeometry();
    update();
}

void KTCircleButton::setDiameter(int diameter)
{
    // This only feeds the size hint; the painted circle comes from the widget's real size.
    m_diameter = qMax(8, diameter);
    updateGeometry();
    update();
}

void KTCircleButton::setSymbolSize(int size)
{
    // Zero, also the result of a negative size, means automatic: paintEvent then uses 45% of the
    // circle's width.
    m_symbolSize = qMax(0, size);
    update();
}

int KTCircleButton::titleAreaHeight() const
{
    if (m_title.isEmpty())
        return 0;
    return QFontMetrics(titleFont()).height() + 6;
}

QSize KTCircleButton::sizeHint() const
{
    if (m_title.isEmpty())
        return {m_diameter, m_diameter};
    const QFontMetrics fm(titleFont());
    // With diameter 60 and a title 80 wide in a font 16 high, the hint is 84 by 82. circleRect
    // takes off 22 for the title and gets the full 60 back, centred at x = 12.
    return {qMax(m_diameter, fm.horizontalAdvance(m_title) + 4), m_diameter + fm.height() + 6};
}

QSize KTCircleButton::minimumSizeHint() const
{
    return sizeHint();
}

QRectF KTCircleButton::circleRect() const
{
    const qreal w = width();
    const qreal a = height() - titleAreaHeight();
    const qreal d = qMin(w, a);
    // When the title leaves no height for a circle, the empty rectangle makes paintEvent draw
    // nothing at all, not even the title.
    if (d <= 0)
        return {};
    return {(w - d) / 2.0, (a - d) / 2.0, d, d};
}

// A checked fill replaces the normal one. While the button is down, an explicit pressed colour
// wins, then a lightened form of a custom fill, and the default pressed grey serves only the
// default fill.
QColor KTCircleButton::currentFillColor() const
{
    const bool checkedFill = isCheckable() && isChecked() && m_checkedFillColor.isValid();
    QColor base = m_fillColor.isValid() ? m_fillColor : defaultFillColor();
    if (checkedFill)
        base = m_checkedFillColor;
    if (!isDown())
        return base;
    if (m_pressedColor.isValid())
        return m_pressedColor;
    if (m_fillColor.isValid() || (isChecked() && m_checkedFillColor.isValid()))
        return lightened(base);
    return defaultPressedColor();
}

QColor KTCircleButton::currentSymbolColor() const
{
    if (m_symbolColor.isValid())
        return m_symbolColor;
    // White is for custom fills; on the default grey the symbol takes the palette's text colour.
    if (m_fillColor.isValid() || (isChecked() && m_checkedFillColor.isValid()))
        return Qt::white;
    return palette().color(QPalette::WindowText);
}

void KTCircleButton::enterEvent(QEnterEvent *event)
{
    update();
    QAbstractButton::enterEvent(event);
}

void KTCircleButton::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

// The whole widget takes clicks, including the title and the corners outside the circle.
bool KTCircleButton::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void KTCircleButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!isEnabled())
        p.setOpacity(0.4);

    const QRectF circle = circleRect();
    if (circle.width() <= 0)
        return;

    p.setPen(Qt::NoPen);
    p.setBrush(currentFillColor());
    p.drawEllipse(circle);

    if (hasFocus()) {
        p.setPen(QPen(KTAppearance::accentColor(), 2));
        p.setBrush(Qt::NoBrush);
        // A pen 2 wide reaches 1 pixel to each side of its path, so the inset of 1 keeps the focus
        // ring inside the circle.
        p.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }

    const int s = m_symbolSize > 0 ? m_symbolSize : qRound(circle.width() * 0.45);
    QPixmap picture;
    if (!m_symbolName.isEmpty()) {
        picture = KTImages::symbolPixmap(m_symbolName, s, currentSymbolColor());
    } else if (!icon().isNull()) {
        const QSize size = (!iconSize().isValid() || m_symbolSize > 0) ? QSize(s, s) : iconSize();
        picture = icon().pixmap(size, devicePixelRatioF(), isEnabled() ? QIcon::Normal : QIcon::Disabled,
                                isChecked() ? QIcon::On : QIcon::Off);
    }

    if (!picture.isNull()) {
        // A pixmap's size counts device pixels: 54 pixels at ratio 2 cover 27 logical ones, and
        // centring needs the logical size.
        const QSizeF logical = QSizeF(picture.size()) / picture.devicePixelRatio();
        const QPointF topLeft = circle.center() - QPointF(logical.width() / 2.0, logical.height() / 2.0);
        p.drawPixmap(QRectF(topLeft, logical), picture, QRectF(picture.rect()));
    } else if (!text().isEmpty()) {
        p.setPen(currentSymbolColor());
        p.drawText(circle, Qt::AlignCenter, text());
    }

    if (!m_title.isEmpty()) {
        const QFont f = titleFont();
        const int fh = QFontMetrics(f).height();
        p.setFont(f);
        p.setPen(m_titleColor.isValid() ? m_titleColor : palette().color(QPalette::WindowText));
        // The title sits at the bottom edge and takes only the font height, which leaves the other
        // 6 reserved pixels as a gap under the circle's area.
        p.drawText(QRect(0, height() - fh, width(), fh), Qt::AlignHCenter | Qt::AlignTop, m_title);
    }
}
