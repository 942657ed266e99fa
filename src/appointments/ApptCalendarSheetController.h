#pragma once

#include <QWidget>
#include <functional>

// The sheet that creates a calendar ("New calendar", or "New shared calendar" when shared).
class ApptCalendarSheetController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptCalendarSheetController(QWidget *parent = nullptr);

    bool shared = false;
    std::function<void(qint64 calendarId)> onSaved; // the new calendar was stored
    std::function<void(bool saved)> onFinished;

    // Builds the form once.
    void load();
};
