/*
 * Paints a fixed 44 px disc with a centred symbol. The setters store their value and ask for a
 * repaint, and paintEvent() works from those values and the button's pressed and enabled states.
 */
#include "KTVideoCircleButton.h"

#include "KTImages.h"

#include <QPainter>

KTVideoCircleButton::KTVideoCircleButton(QWidget *parent)
    : QAbstractButton(parent)
    , m_fill(QColor::fromRgbF(0.22f, 0.22f, 0.22f, 1.0f))
{
    setFixedSize(44, 44);
    setCursor(Qt::PointingHandCursor);
    // Clicking the button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

KTVideoCircleButton::~KTVideoCircleButton() = default;

void KTVideoCircleButton::setFillColor(const QColor &color)
{
    m_fill = color;
    update();
}

void KTVideoCircleButton::setSymbolName(const QString &name)
{
    m_symbol = name;
    // Rendered here once per name, so repaints for pressing or disabling reuse the pixmap.
    m_icon = KTImages::symbolPixmap(name, 20, Qt::white);
    update();
}

QSize KTVideoCircleButton::sizeHint() const
{
    return QSize(44, 44);
}

void KTVideoCircleButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? m_fill.lighter(130) : m_fill);
    painter.drawEllipse(QRect(1, 1, width() - 2, height() - 2));
    if (!m_icon.isNull()) {
        // Pixmap sizes are in device pixels: 40 px at ratio 2 covers 20, so it starts at (44 - 20)
        // / 2 = 12.
        const qreal ratio = m_icon.devicePixelRatio();
        const int w = qRound(m_icon.width() / ratio);
        const int h = qRound(m_icon.height() / ratio);
        painter.drawPixmap((width() - w) / 2, (height() - h) / 2, m_icon);
    }
}
