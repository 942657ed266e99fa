#pragma once

#include <QString>
#include <QVariantMap>

// A user of the account: a possible viewer of calendars and schedules and assignee of to-dos.
struct ApptAccountUser
{
    qint64 rid = 0;
    QString contact_name;
    QString email_address;
    QString userid_handle;

    static ApptAccountUser fromMap(const QVariantMap &map);
};
