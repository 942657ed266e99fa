#include "ApptCalendarSheetController.h"

ApptCalendarSheetController::ApptCalendarSheetController(QWidget *parent)
    : QWidget(parent)
{
}

void ApptCalendarSheetController::load()
{
}
