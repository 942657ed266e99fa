#pragma once

#include "ApptException.h"

#include <QFrame>
#include <QRect>
#include <QString>

// The popover of one external-calendar event.
class ApptFeedPopoverController : public QFrame
{
    Q_OBJECT
public:
    explicit ApptFeedPopoverController(QWidget *parent = nullptr);

    ApptException event;
    QString date; // "yyyy-MM-dd" of the column it was clicked in
    QString userTimeZoneName; // may be empty

    void popup(QWidget *anchor, const QRect &rect);
};
