#pragma once

#include "ApptCalendarInfo.h"
#include "ApptError.h"

#include <QString>
#include <QWidget>
#include <functional>

// The editor of one calendar: its name and the schedules on it.
class ApptCalendarEditorController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptCalendarEditorController(QWidget *parent = nullptr);

    ApptCalendarInfo calendar;
    bool addSchedulesMode = false; // open on adding schedules
    std::function<void(qint64 calendarId)> onChanged; // something of the calendar changed on the server
    std::function<void(qint64 calendarId)> onDeleted;
    std::function<void()> onClosed;

    // Builds the editor from the boot bundle.
    void load();

    // The one line a user reads for a failed calendar request.
    static QString errorText(const ApptError &error);
};
