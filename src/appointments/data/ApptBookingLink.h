#pragma once

#include <QSharedPointer>
#include <QString>
#include <QVariant>

// The public booking link of a schedule.
struct ApptBookingLink
{
    QString code;
    QString display;
    QString url; // the link that is shared
    bool enabled = false;
    bool has_windows = false; // whether any booking window is open
    QString noun; // "appointment" when the service gives none
    qint32 horizon_days = 7; // 1..31, else 7

    // Null unless the value is an object.
    static QSharedPointer<ApptBookingLink> fromVariant(const QVariant &value);

    bool isVideoMeeting() const;
    // "a video meeting" or "an appointment".
    QString nounWithArticle() const;
    // Empty when enabled with windows; otherwise why booking is not possible.
    QString unavailableReason() const;
    // "Book an appointment with <schedule>".
    QString shareSubject(const QString &scheduleName) const;
    // "<name>, Book an appointment with <schedule>: <url>", the name trimmed and cut to 40.
    QString shareMessage(const QString &scheduleName, const QString &recipientName) const;
};
