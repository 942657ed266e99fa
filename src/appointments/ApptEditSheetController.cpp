/*
 * A parented widget that answers a discard request within the call itself.
 */
#include "ApptEditSheetController.h"

ApptEditSheetController::ApptEditSheetController(QWidget *parent)
    : QWidget(parent)
{
}

void ApptEditSheetController::load()
{
}

bool ApptEditSheetController::hasUnsavedChanges() const
{
    return false;
}

void ApptEditSheetController::confirmDiscardIfNeeded(std::function<void(bool)> done)
{
    // An empty callback is skipped, since calling one would throw.
    if (done)
        done(true);
}
