#pragma once

#include "ApptContactTileController.h"

// The contact tile's private part; the appointments screen starts the lookup through it.
class ApptContactTileController::Private
{
public:
    explicit Private(ApptContactTileController *q)
        : q(q)
    {
    }
    // Starts looking the number up; fills the tile with the answer.
    void fetchContact();

    ApptContactTileController *q;
};
