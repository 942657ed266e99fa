/*
 * Paints the frame as a translucent fill with a solid outline, inset by half a pixel so that the
 * pen stays inside the widget at every size.
 */
#include "SideCarHeldCallsView.h"

#include "KTPhoneKitColors.h"

#include <QPainter>

SideCarHeldCallsView::~SideCarHeldCallsView() = default;

void SideCarHeldCallsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(KTPhoneKit::orangeColor(), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(QColor::fromRgbF(1.0, 0.6, 0.2, 0.15));
    painter.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 6, 6);
}
