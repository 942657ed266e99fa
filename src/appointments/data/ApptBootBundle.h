#pragma once

#include "ApptCalendarInfo.h"
#include "ApptResource.h"
#include "ApptType.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QTimeZone>
#include <QVariantMap>

// The signed-in user of the appointment service (shared).
struct ApptAuthInfo
{
    qint64 user_rid = 0; // compared with the user_rid of schedules
    QString user_name;
    bool is_admin = false;
    qint64 account_id = 0;
    QString account_name;
    QString timezone; // IANA zone id
    QString reminder_default_template;
    bool sms_from_available = true; // from the nested "notify" object
    // Built once by timeZone (GUI thread only).
    mutable QTimeZone cachedZone;
    mutable bool zoneCached = false;

    static QSharedPointer<ApptAuthInfo> fromMap(const QVariantMap &map);

    // The user's zone; "America/New_York" when the service gives none or an unknown one.
    QTimeZone timeZone() const;
};

// One account the user belongs to (by value).
struct ApptAccount
{
    qint64 rid = 0;
    QString account_name;

    static ApptAccount fromMap(const QVariantMap &map);
};

// The numbers of to-dos overdue and due today (shared).
struct ApptTasksSummary
{
    qint32 overdue = 0;
    qint32 due_today = 0;

    static QSharedPointer<ApptTasksSummary> fromMap(const QVariantMap &map);
};

// The directory of the signed-in user: who they are, their accounts, the calendars they see, the
// schedules and appointment types of the account, to-do counts and saved column orders (shared).
struct ApptBootBundle
{
    QSharedPointer<ApptAuthInfo> auth;
    QList<ApptAccount> accounts;
    QList<ApptCalendarInfo> calendars;
    QList<QSharedPointer<ApptResource>> resources;
    QList<ApptType> appt_types;
    QVariantMap column_orders;
    QSharedPointer<ApptTasksSummary> tasks_summary;

    static QSharedPointer<ApptBootBundle> fromMap(const QVariantMap &map);

    // The calendar with that rid inside the bundle (valid while the bundle lives); null for an id
    // of 0 or below or an unknown one.
    const ApptCalendarInfo *calendarById(qint64 id) const;
    // The first active calendar of kind "MINE", or null.
    const ApptCalendarInfo *myCalendar() const;
    // Whether any calendar has kind "MINE", active or not.
    bool hasMyCalendar() const;
    QSharedPointer<ApptResource> resourceById(qint64 id) const;
    // The schedules of the signed-in user, in bundle order.
    QList<QSharedPointer<ApptResource>> myResources() const;
    // Active, listed schedules with a booking link whose name does not begin with "__".
    QList<QSharedPointer<ApptResource>> bookingLinkResources() const;
    // The user's first active schedule with a link, else the first of bookingLinkResources.
    QSharedPointer<ApptResource> preferredBookingLinkResource() const;
    // The names of the schedule's calendars joined with ", ".
    QString calendarNamesForResource(const ApptResource &resource) const;
    // The zone in which a calendar is shown: its first member schedule's valid zone, else its own.
    QTimeZone timeZoneForCalendar(qint64 id) const;
    // The schedule's zone when valid, else the zone of its first calendar.
    QTimeZone timeZoneForResource(qint64 id) const;
};
