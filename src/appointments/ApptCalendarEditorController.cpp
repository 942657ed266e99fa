/*
 * Owns a private object holding the form pointer, and turns a failed request into the one line
 * shown to the user.
 */
#include "ApptCalendarEditorController.h"

#include "ApptFormView.h"

class ApptCalendarEditorController::Private
{
public:
    ApptFormView *form = nullptr;
};

ApptCalendarEditorController::ApptCalendarEditorController(QWidget *parent)
    : QWidget(parent)
    , d(new Private)
{
}

ApptCalendarEditorController::~ApptCalendarEditorController()
{
    delete d;
}

void ApptCalendarEditorController::load()
{
}

ApptFormView *ApptCalendarEditorController::form() const
{
    return d->form;
}

void ApptCalendarEditorController::confirmAndDeleteCalendar(qint64, const QString &, QWidget *,
                                                            std::function<void(bool, const ApptError &)>)
{
}

QString ApptCalendarEditorController::errorText(const ApptError &error)
{
    const QString message = error.message.trimmed();
    // The server's own text wins, even for status 403; blank text and text starting with "Server
    // error" fall through to the fixed lines.
    if (!message.isEmpty() && !message.startsWith(QLatin1String("Server error")))
        return message;
    // Either sign is enough: status 403, or the code NOT_ALLOWED under some other status.
    if (error.status == 403 || error.code == QLatin1String("NOT_ALLOWED"))
        return QStringLiteral("You can’t change that on this calendar");
    return QStringLiteral("Something went wrong");
}
