#pragma once

#include "ApptCalendarInfo.h"

#include <QWidget>

// The appointment settings panel that the appointments screen lays over its content.
class ApptSettingsViewController : public QWidget
{
    Q_OBJECT
public:
    explicit ApptSettingsViewController(QWidget *parent = nullptr);

    // Refetches its data and rebuilds its cards.
    void reload();

Q_SIGNALS:
    void didMutate();
    void didRequestPreviewOfCalendar(const ApptCalendarInfo &calendar);
};
