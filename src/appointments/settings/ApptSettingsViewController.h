#pragma once

#include "ApptCalendarInfo.h"

#include <QWidget>

// The appointment settings screen: a column of cards listing the account's calendars, shared
// calendars, schedules and appointment types, with the editors opened from them shown in an
// overlay in place of the cards. Hosted by the settings window's "Calendar" section and inside the
// appointments screen; each host calls reload when it shows it and refreshes its appointment data
// on didMutate. Loads nothing until reload.
class ApptSettingsViewController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptSettingsViewController(QWidget *parent = nullptr);
    ~ApptSettingsViewController() override;

    // Refetches its data and rebuilds its cards.
    void reload();

Q_SIGNALS:
    void didMutate();
    void didRequestPreviewOfCalendar(const ApptCalendarInfo &calendar);

protected:
    void resizeEvent(QResizeEvent *event) override;

public:
    struct Private;

private:
    Private *d;
};
