#pragma once

#include "ApptError.h"
#include "ApptException.h"

#include <QFrame>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariant>

class ApptLabel;

// The popover of one external-calendar event: provider, title, day and time, where it comes from,
// its location and description fetched from the service, and opening it in the provider.
class ApptFeedPopoverController : public QFrame
{
    Q_OBJECT
public:
    explicit ApptFeedPopoverController(QWidget *parent = nullptr);

    ApptException feedEvent;
    QString dayDate; // "yyyy-MM-dd" of the column it was clicked in; may be empty
    QString userTimeZone; // may be empty
    QPointer<ApptLabel> detailLabel;
    bool built = false;

    void popup(QWidget *anchor, const QRect &rect);

    // The time line of the event ("All day", "9:30am – 12am Eastern").
    static QString timeText(const ApptException &event, const QString &userTimeZone);

    void showDetail(const QVariant &value, const ApptError &error);
    void openInProvider();

private:
    void buildContent();
    void fetchDetail();
};
