/*
 * A frame created as a Qt::Popup window, which Qt closes on an outside click.
 */
#include "ApptDetailPopoverController.h"

ApptDetailPopoverController::ApptDetailPopoverController(QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
}

void ApptDetailPopoverController::popup(QWidget *anchor, const QRect &rect)
{
    Q_UNUSED(anchor)
    Q_UNUSED(rect)
}
