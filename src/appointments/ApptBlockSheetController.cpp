/*
 * Hands the parent to QWidget, so a parented sheet is deleted with it.
 */
#include "ApptBlockSheetController.h"

ApptBlockSheetController::ApptBlockSheetController(QWidget *parent)
    : QWidget(parent)
{
}

void ApptBlockSheetController::load()
{
}
