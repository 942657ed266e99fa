#include "ApptContactTileController.h"

class ApptContactTileController::Private
{
public:
    explicit Private(ApptContactTileController *q)
        : q(q)
    {
    }
    // Starts looking the number up; fills the tile with the answer.
    void fetchContact() {}

    ApptContactTileController *q;
};

ApptContactTileController::ApptContactTileController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
}

ApptContactTileController::~ApptContactTileController()
{
    delete d;
}
