/*
 * Turns a left-button drag on a thin strip into whole-pixel steps for its owner, each measured
 * from the previous move, so the steps add up to the whole drag.
 */
#include "KTSideCarGutterView.h"

#include "KTShellTheme.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <limits>

namespace {
// Uses screen coordinates, which stay steady if the strip itself moves during the drag.
int roundedX(const QMouseEvent *event)
{
    const double x = std::round(event->globalPosition().x()); // halves away from zero
    // Clamped first, as converting an out-of-range double to int is undefined.
    return int(qBound(double(std::numeric_limits<int>::min()), x, double(std::numeric_limits<int>::max())));
}
} // namespace

void KTSideCarGutterView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_lastX = roundedX(event);
}

void KTSideCarGutterView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const int x = roundedX(event);
    const int delta = x - m_lastX;
    m_lastX = x;
    if (delta != 0 && onDragDelta)
        onDragDelta(delta);
}

void KTSideCarGutterView::mouseReleaseEvent(QMouseEvent *)
{
    if (onDragEnd)
        onDragEnd();
}

void KTSideCarGutterView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), KTShellTheme::backgroundColor());
    // A one-pixel line; a width of 7 puts it at x = 3.
    painter.fillRect(QRect(width() / 2, 0, 1, height()), KTShellTheme::fillColor());
}
