/*
 * Keeps its form pointer in a private object that lives exactly as long as the widget; form()
 * returns null until that pointer is set.
 */
#include "ApptCalendarSheetController.h"

#include "ApptFormView.h"

class ApptCalendarSheetController::Private
{
public:
    ApptFormView *form = nullptr;
};

ApptCalendarSheetController::ApptCalendarSheetController(QWidget *parent)
    : QWidget(parent)
    , d(new Private)
{
}

ApptCalendarSheetController::~ApptCalendarSheetController()
{
    delete d;
}

void ApptCalendarSheetController::load()
{
}

ApptFormView *ApptCalendarSheetController::form() const
{
    return d->form;
}
