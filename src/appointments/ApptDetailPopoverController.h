#pragma once

#include "Appointment.h"
#include "ApptRangeBundle.h"

#include <QFrame>
#include <QRect>
#include <QSharedPointer>
#include <QString>
#include <functional>

// The popover with an appointment's details and actions.
class ApptDetailPopoverController : public QFrame
{
    Q_OBJECT
public:
    explicit ApptDetailPopoverController(QWidget *parent = nullptr);

    QSharedPointer<Appointment> appointment;
    QString userTimeZoneName;
    qint64 userRid = 0;
    QString bundleFrom; // the visible Day or Week range; empty otherwise
    QString bundleTo;

    std::function<void(const QSharedPointer<Appointment> &)> onEdit;
    std::function<void(const QString &number)> onCall;
    std::function<void(const QString &number, const QString &name)> onShowContact;
    std::function<void(const QString &number)> onSeeAllCalls;
    std::function<void(const QString &)> onChat;
    std::function<void(const QString &number, const QString &name)> onNotes;
    std::function<void(const QSharedPointer<Appointment> &)> onCancel;
    std::function<void(const QSharedPointer<Appointment> &)> onCancelSeries;
    std::function<void(const QSharedPointer<Appointment> &)> onExtendSeries;
    std::function<void(const QString &code)> onJoinVideo;
    std::function<void(const QSharedPointer<ApptRangeBundle> &)> onBundle; // may be null
    std::function<void(const QString &)> onToast;

    // Builds the content on first use and shows the popover beside rect (anchor's coordinates).
    void popup(QWidget *anchor, const QRect &rect);
};
