#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>
#include <optional>

// Someone a to-do is assigned to (by value).
struct ApptTaskAssignee
{
    qint64 user_rid = 0;
    QString contact_name;

    static ApptTaskAssignee fromMap(const QVariantMap &map);
};

// One to-do of the user (shared).
struct ApptTask
{
    qint64 rid = 0;
    QString title;
    QString notes;
    QString due_date;
    QString due_time;
    qint32 priority = 0;
    QString status; // "OPEN", "DONE"
    QString recur_freq; // "DAILY", "WEEKLY", "BIWEEKLY", "MONTHLY", "QUARTERLY", "YEARLY"
    QString recur_from; // "DUE", "DONE"
    qint64 created_by_rid = 0;
    QList<ApptTaskAssignee> assignees;
    std::optional<qint64> parent_id; // present only when > 0: the parent of a sub-task
    QString parent_title;

    static QSharedPointer<ApptTask> fromMap(const QVariantMap &map);
};
