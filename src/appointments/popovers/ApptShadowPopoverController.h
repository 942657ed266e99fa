#pragma once

#include "Appointment.h"

#include <QFrame>
#include <QRect>
#include <QSharedPointer>
#include <QString>
#include <functional>

// The compact popover of an appointment that lives on another schedule: its people's answers, the
// meeting, the user's own response page and leaving or cancelling. It makes no request itself.
class ApptShadowPopoverController : public QFrame
{
    Q_OBJECT
public:
    explicit ApptShadowPopoverController(QWidget *parent = nullptr);
    ~ApptShadowPopoverController() override;

    QSharedPointer<Appointment> appointment;
    QString userTimeZone; // used when the appointment names no zone
    qint64 myUserRid = 0;

    std::function<void(const QString &code)> onJoin;
    std::function<void(const QSharedPointer<Appointment> &)> onCancel;
    std::function<void(const QSharedPointer<Appointment> &)> onLeave;
    std::function<void(const QString &)> onToast;

    void popup(QWidget *anchor, const QRect &rect);

    // The answer text of one person ("Confirmed", "Invited — no reply"…), empty when none.
    static QString statusText(const ApptPerson &person);
    static QString formatDate(const QString &text);
    // The host named in the response button's tool tip.
    static QString meetingSiteHost();

private:
    void buildContent();
    void copyText(const QString &text);
    void closeThen(const std::function<void()> &action);

    bool contentBuilt = false;
};
