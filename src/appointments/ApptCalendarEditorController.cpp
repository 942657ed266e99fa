#include "ApptCalendarEditorController.h"

ApptCalendarEditorController::ApptCalendarEditorController(QWidget *parent)
    : QWidget(parent)
{
}

void ApptCalendarEditorController::load()
{
}

QString ApptCalendarEditorController::errorText(const ApptError &error)
{
    const QString message = error.message.trimmed();
    if (!message.isEmpty() && !message.startsWith(QLatin1String("Server error")))
        return message;
    if (error.status == 403 || error.code == QLatin1String("NOT_ALLOWED"))
        return QStringLiteral("You can’t change that on this calendar");
    return QStringLiteral("Something went wrong");
}
