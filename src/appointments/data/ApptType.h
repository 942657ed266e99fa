#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

// An appointment type (held by value in the boot bundle).
struct ApptType
{
    qint64 rid = 0;
    QString name;
    QString color;
    qint32 duration_minutes = 0;
    bool active = false;
    bool allow_recurring = true; // true when the service gives none
    bool reminder_enabled = false;
    qint32 reminder_lead_minutes = 0;
    QString reminder_template;
    bool invite_on_book = false;
    bool confirm_ask = false;
    qint32 confirm_lead_minutes = 0;
    bool video_enabled = false;
    qint32 max_advance_days = 0;
    QList<qint64> resource_ids; // the schedules that offer the type

    static ApptType fromMap(const QVariantMap &map);

    bool hasResource(qint64 resourceId) const;
};
