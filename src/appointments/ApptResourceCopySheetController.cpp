/*
 * Ties a private object to the widget's lifetime and exposes the form pointer inside it, which is
 * null on construction and not owned through the destructor here.
 */
#include "ApptResourceCopySheetController.h"

#include "ApptFormView.h"

class ApptResourceCopySheetController::Private
{
public:
    ApptFormView *form = nullptr;
};

ApptResourceCopySheetController::ApptResourceCopySheetController(QWidget *parent)
    : QWidget(parent)
    , d(new Private)
{
}

ApptResourceCopySheetController::~ApptResourceCopySheetController()
{
    delete d;
}

void ApptResourceCopySheetController::load()
{
}

ApptFormView *ApptResourceCopySheetController::form() const
{
    return d->form;
}
