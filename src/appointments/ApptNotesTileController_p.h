#pragma once

#include "ApptNotesTileController.h"

// The notes tile's private part; the appointments screen starts the loading through it.
class ApptNotesTileController::Private
{
public:
    explicit Private(ApptNotesTileController *q)
        : q(q)
    {
    }
    // Loads the number's customer notes and lists them.
    void fetchNotes();

    ApptNotesTileController *q;
};
