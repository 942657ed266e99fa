/*
 * Passes the parent to QWidget, which deletes the sheet along with it.
 */
#include "ApptBookingSheetController.h"

ApptBookingSheetController::ApptBookingSheetController(QWidget *parent)
    : QWidget(parent)
{
}

void ApptBookingSheetController::load()
{
}
