/*
 * Fills the whole bar first, as the hairline on its last pixel row would otherwise be covered.
 */
#include "KTPaneHeaderView.h"

#include "KTShellTheme.h"

#include <QPainter>

void KTPaneHeaderView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), KTShellTheme::backgroundColor());
    painter.fillRect(QRect(0, height() - 1, width(), 1), KTShellTheme::fillColor());
}
