#pragma once

#include "ApptBookingLink.h"
#include "ApptException.h"

#include <QFrame>
#include <QList>
#include <QRect>
#include <QSharedPointer>
#include <QStringList>
#include <QVariantMap>
#include <functional>

// The popover of one self-service booking window: its days, times, dates and types in words, and
// copying or sharing the schedule's link, editing or removing the window.
class ApptBookingPopoverController : public QFrame
{
    Q_OBJECT
public:
    explicit ApptBookingPopoverController(QWidget *parent = nullptr);
    ~ApptBookingPopoverController() override;

    ApptException bookingWindow;
    bool canEdit = false; // show the edit and remove actions
    QSharedPointer<ApptBookingLink> bookingLink; // may be null

    std::function<void(const ApptException &)> onEdit;
    std::function<void(const ApptException &)> onRemove;
    std::function<void(const QSharedPointer<ApptBookingLink> &)> onCopyLink;
    std::function<void(const ApptException &)> onShare;

    void popup(QWidget *anchor, const QRect &rect);

    // The offered types: the names when given, else the cached boot bundle's names of the ids,
    // else "any type". Shared with the schedule sheet's list of windows.
    static QString typesText(const QStringList &names, const QList<qint64> &ids);
    // "days", "times" and "dates" of a window in words.
    static QVariantMap describeWindow(const QString &daysOfWeek, const QString &timeStart, const QString &timeEnd,
                                      const QString &dateStart, const QString &dateEnd);

private:
    void buildRows();

    bool contentBuilt = false;
};
