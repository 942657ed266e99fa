/*
 * Paints an optional fill and then an optional border over it, and supplies the text colours that
 * depend on dark or light appearance. Colours are computed on each call and nothing is cached.
 */
#include "ChatFillWidget.h"

#include "KTAppearance.h"

#include <QPainter>
#include <QPainterPath>

ChatFillWidget::ChatFillWidget(QWidget *parent)
    : QWidget(parent)
{
}

void ChatFillWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF q(0, 0, width(), height());
    // An unset function or a fully transparent colour leaves this part unpainted; the border
    // follows the same rule.
    if (fillColor) {
        const QColor fill = fillColor();
        if (fill.alpha() > 0) {
            QPainterPath path;
            if (cornerRadius > 0)
                path.addRoundedRect(q, cornerRadius, cornerRadius);
            else
                path.addRect(q);
            painter.fillPath(path, fill);
        }
    }
    if (borderColor) {
        const QColor border = borderColor();
        if (border.alpha() > 0) {
            painter.setPen(QPen(border, 1));
            painter.setBrush(Qt::NoBrush);
            // Insetting by half a pixel centres the 1-wide pen inside the edge: a 100 x 40 widget
            // gets a 99 x 39 outline starting at (0.5, 0.5), so no side is clipped.
            const QRectF r(q.left() + 0.5, q.top() + 0.5, q.width() - 1, q.height() - 1);
            if (cornerRadius > 0)
                painter.drawRoundedRect(r, cornerRadius, cornerRadius);
            else
                painter.drawRect(r);
        }
    }
}

namespace ChatColors {

bool isDark()
{
    return KTAppearance::instance()->isDark();
}

QColor primaryText()
{
    return isDark() ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
}

QColor secondaryText()
{
    // 153 / 255 is an opacity of 0.6.
    return secondaryTint(153 / 255.0);
}

QColor tertiaryText()
{
    return secondaryTint(77 / 255.0);
}

QColor secondaryTint(qreal alpha)
{
    QColor c = isDark() ? QColor(235, 235, 245) : QColor(60, 60, 67);
    c.setAlphaF(float(alpha));
    return c;
}

} // namespace ChatColors
