/*
 * Paints a filled circle in the public colour, read at paint time, so a new colour needs update().
 */
#include "DotWidget.h"

#include <QPainter>

DotWidget::DotWidget(const QColor &color, QWidget *parent)
    : QWidget(parent)
    , color(color)
{
}

void DotWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, 9, 9));
}
