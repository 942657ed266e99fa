/*
 * Declares a popup frame that takes its input from public fields and reports the user's choices
 * through callbacks.
 */
#pragma once

#include "Appointment.h"

#include <QFrame>
#include <QRect>
#include <QSharedPointer>
#include <QString>
#include <functional>

// The popover of an appointment that lives on another schedule.
class ApptShadowPopoverController : public QFrame
{
    Q_OBJECT
public:
    explicit ApptShadowPopoverController(QWidget *parent = nullptr);

    // Null until the owner sets it.
    QSharedPointer<Appointment> appointment;
    QString userTimeZoneName;
    qint64 userRid = 0;

    // The callbacks start out empty; calling an empty std::function throws, so each needs a test
    // first.
    std::function<void(const QString &code)> onJoinVideo;
    std::function<void(const QSharedPointer<Appointment> &)> onCancel;
    std::function<void(const QSharedPointer<Appointment> &)> onLeave;
    std::function<void(const QString &)> onToast;

    void popup(QWidget *anchor, const QRect &rect);
};
