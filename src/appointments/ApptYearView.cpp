/*
 * A widget that tells Qt's layouts its height depends on its width.
 */
#include "ApptYearView.h"

ApptYearView::ApptYearView(QWidget *parent)
    : QWidget(parent)
{
}

bool ApptYearView::hasHeightForWidth() const
{
    return true;
}

int ApptYearView::heightForWidth(int width) const
{
    Q_UNUSED(width)
    return 0;
}
