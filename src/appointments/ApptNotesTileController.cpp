#include "ApptNotesTileController.h"

class ApptNotesTileController::Private
{
public:
    explicit Private(ApptNotesTileController *q)
        : q(q)
    {
    }
    // Loads the number's customer notes and lists them.
    void fetchNotes() {}

    ApptNotesTileController *q;
};

ApptNotesTileController::ApptNotesTileController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
}

ApptNotesTileController::~ApptNotesTileController()
{
    delete d;
}
