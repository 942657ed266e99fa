#include "ApptResourceCopySheetController.h"

ApptResourceCopySheetController::ApptResourceCopySheetController(QWidget *parent)
    : QWidget(parent)
{
}

void ApptResourceCopySheetController::load()
{
}
