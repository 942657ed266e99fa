/*
 * Builds the private part around a back pointer to the tile and deletes it in the destructor, so
 * neither outlives the other.
 */
#include "ApptNotesTileController.h"

#include "ApptNotesTileController_p.h"

void ApptNotesTileController::Private::fetchNotes()
{
}

ApptNotesTileController::ApptNotesTileController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
}

ApptNotesTileController::~ApptNotesTileController()
{
    delete d;
}
