/*
 * The parent passed to QWidget deletes the panel with itself.
 */
#include "ApptTasksPanelController.h"

ApptTasksPanelController::ApptTasksPanelController(QWidget *parent)
    : QWidget(parent)
{
}

void ApptTasksPanelController::reload()
{
}
