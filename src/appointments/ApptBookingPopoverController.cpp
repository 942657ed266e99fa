/*
 * A frame with the Qt::Popup window type, so Qt closes it on an outside click.
 */
#include "ApptBookingPopoverController.h"

ApptBookingPopoverController::ApptBookingPopoverController(QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
}

void ApptBookingPopoverController::popup(QWidget *anchor, const QRect &rect)
{
    Q_UNUSED(anchor)
    Q_UNUSED(rect)
}
