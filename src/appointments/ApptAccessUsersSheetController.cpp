/*
 * A widget that allocates its private object on construction and frees it on destruction; form()
 * reads the pointer kept there, which starts out null.
 */
#include "ApptAccessUsersSheetController.h"

#include "ApptFormView.h"

class ApptAccessUsersSheetController::Private
{
public:
    ApptFormView *form = nullptr;
};

ApptAccessUsersSheetController::ApptAccessUsersSheetController(QWidget *parent)
    : QWidget(parent)
    , d(new Private)
{
}

ApptAccessUsersSheetController::~ApptAccessUsersSheetController()
{
    delete d;
}

void ApptAccessUsersSheetController::load()
{
}

ApptFormView *ApptAccessUsersSheetController::form() const
{
    return d->form;
}
