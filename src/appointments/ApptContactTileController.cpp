/*
 * Creates the private part with a pointer back to the tile and deletes it with the tile, so q
 * stays valid throughout.
 */
#include "ApptContactTileController.h"

#include "ApptContactTileController_p.h"

void ApptContactTileController::Private::fetchContact()
{
}

ApptContactTileController::ApptContactTileController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
}

ApptContactTileController::~ApptContactTileController()
{
    delete d;
}
