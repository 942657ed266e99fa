#include "ApptAccessUsersSheetController.h"

ApptAccessUsersSheetController::ApptAccessUsersSheetController(QWidget *parent)
    : QWidget(parent)
{
}

void ApptAccessUsersSheetController::load()
{
}
