/*
 * The parent goes to QWidget, which ties the sheet's lifetime to it.
 */
#include "ApptImportSheetController.h"

ApptImportSheetController::ApptImportSheetController(QWidget *parent)
    : QWidget(parent)
{
}

void ApptImportSheetController::load()
{
}
