#pragma once

#include "ApptBookingLink.h"
#include "ApptException.h"

#include <QFrame>
#include <QRect>
#include <QSharedPointer>
#include <functional>

// The popover of one self-service booking window.
class ApptBookingPopoverController : public QFrame
{
    Q_OBJECT
public:
    explicit ApptBookingPopoverController(QWidget *parent = nullptr);

    ApptException window;
    bool canEdit = false; // show the edit and remove actions
    QSharedPointer<ApptBookingLink> bookingLink; // may be null

    std::function<void(const ApptException &)> onEdit;
    std::function<void(const ApptException &)> onRemove;
    std::function<void(const QSharedPointer<ApptBookingLink> &)> onCopyLink;
    std::function<void(const ApptException &)> onShare;

    void popup(QWidget *anchor, const QRect &rect);
};
