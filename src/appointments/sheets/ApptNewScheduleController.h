#pragma once

#include <QWidget>
#include <functional>

class ApptFormView;

// The small sheet that creates a schedule from a name. The presenting screen sets completion,
// calls load and shows it; completion(true) after the schedule was created, (false) on Cancel.
// Create stays disabled while its request runs, so one click makes one schedule.
class ApptNewScheduleController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptNewScheduleController(QWidget *parent = nullptr);

    std::function<void(bool created)> completion;

    // Builds the form, once.
    void load();

private:
    void create();

    ApptFormView *form = nullptr;
};
