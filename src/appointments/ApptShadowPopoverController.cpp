/*
 * A frame with the Qt::Popup type, closed by Qt on an outside click.
 */
#include "ApptShadowPopoverController.h"

ApptShadowPopoverController::ApptShadowPopoverController(QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
}

void ApptShadowPopoverController::popup(QWidget *anchor, const QRect &rect)
{
    Q_UNUSED(anchor)
    Q_UNUSED(rect)
}
