#pragma once

#include "ApptCalendarInfo.h"
#include "ApptError.h"

#include <QString>
#include <QWidget>
#include <functional>

class ApptFormView;

// The editor of one calendar: its name, the schedules on it and their order, and its deletion.
class ApptCalendarEditorController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptCalendarEditorController(QWidget *parent = nullptr);
    ~ApptCalendarEditorController() override;

    ApptCalendarInfo calendar;
    bool startAdding = false; // open the schedule picker as soon as the form is built
    bool fullControl = false; // every change is allowed, whatever the calendar's own flags say
    std::function<void(qint64 calendarId)> onChanged; // after every reload of the calendar
    std::function<void(qint64 calendarId)> onDeleted;
    std::function<void()> completion; // Done, Escape, and after a deletion

    // Builds the editor once; later calls do nothing.
    void load();
    ApptFormView *form() const;

    // Asks the user and deletes the calendar. The completion gets (true, no error) after a
    // deletion, (false, the error) after a failed one and (false, empty error) when declined;
    // nothing when the parent went away first.
    static void confirmAndDeleteCalendar(qint64 calendarId, const QString &name, QWidget *parent,
                                         std::function<void(bool deleted, const ApptError &error)> completion);

    // The one line a user reads for a failed calendar request.
    static QString errorText(const ApptError &error);

    class Private;

private:
    Private *d;
};
