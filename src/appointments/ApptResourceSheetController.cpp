/*
 * The static clearLayout() forwards to the shared apptClearLayout(), so callers need no sheet
 * instance.
 */
#include "ApptResourceSheetController.h"

#include "ApptClearLayout.h"

ApptResourceSheetController::ApptResourceSheetController(QWidget *parent)
    : QWidget(parent)
{
}

void ApptResourceSheetController::load()
{
}

void ApptResourceSheetController::clearLayout(QLayout *layout)
{
    apptClearLayout(layout);
}
