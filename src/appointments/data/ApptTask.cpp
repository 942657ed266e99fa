/*
 * Builds to-do records from service maps: ApptTask::fromMap reads its fields key by key through
 * the JSON helpers and passes ApptTaskAssignee::fromMap along as the converter for the nested
 * assignees.
 */
#include "ApptTask.h"

#include "ApptJson.h"

ApptTaskAssignee ApptTaskAssignee::fromMap(const QVariantMap &map)
{
    ApptTaskAssignee a;
    a.user_rid = apptJsonLongLong(map.value(QStringLiteral("user_rid")));
    a.contact_name = apptJsonString(map.value(QStringLiteral("contact_name")));
    return a;
}

QSharedPointer<ApptTask> ApptTask::fromMap(const QVariantMap &map)
{
    // A key absent from the map gives an invalid QVariant, so the helper's answer to that replaces
    // the default set in the struct.
    const auto v = [&map](const QString &key) { return map.value(key); };
    auto t = QSharedPointer<ApptTask>::create();
    t->rid = apptJsonLongLong(v(QStringLiteral("rid")));
    t->title = apptJsonString(v(QStringLiteral("title")));
    t->notes = apptJsonString(v(QStringLiteral("notes")));
    t->due_date = apptJsonString(v(QStringLiteral("due_date")));
    t->due_time = apptJsonString(v(QStringLiteral("due_time")));
    t->priority = apptJsonInt32(v(QStringLiteral("priority")));
    t->status = apptJsonString(v(QStringLiteral("status")));
    t->recur_freq = apptJsonString(v(QStringLiteral("recur_freq")));
    t->recur_from = apptJsonString(v(QStringLiteral("recur_from")));
    t->created_by_rid = apptJsonLongLong(v(QStringLiteral("created_by_rid")));
    t->assignees = apptJsonRecords(v(QStringLiteral("assignees")), &ApptTaskAssignee::fromMap);
    // An empty optional marks a to-do without a parent; test for presence, not against 0.
    t->parent_id = apptJsonPositiveId(v(QStringLiteral("parent_id")));
    t->parent_title = apptJsonString(v(QStringLiteral("parent_title")));
    return t;
}
