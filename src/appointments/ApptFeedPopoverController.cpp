/*
 * A frame of the Qt::Popup type, so a click outside it closes it.
 */
#include "ApptFeedPopoverController.h"

ApptFeedPopoverController::ApptFeedPopoverController(QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
}

void ApptFeedPopoverController::popup(QWidget *anchor, const QRect &rect)
{
    Q_UNUSED(anchor)
    Q_UNUSED(rect)
}
