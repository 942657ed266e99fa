#pragma once

#include <QList>
#include <QString>
#include <QTimeZone>
#include <QVariantMap>
#include <optional>

// A calendar: a named view that lists schedules. The user's own calendar has kind "MINE".
// Held by value inside the boot bundle.
struct ApptCalendarInfo
{
    qint64 rid = 0;
    QString name;
    std::optional<qint64> organization_id;
    bool active = false;
    QString timezone; // IANA zone id
    QString kind; // "MINE", or empty / "SHARED"
    std::optional<QList<qint64>> resource_ids; // member schedules, server order
    std::optional<qint64> owner_user_rid; // present only when > 0
    bool is_default = false;
    bool viewers_all = false;
    QString description;
    bool can_edit = false;
    bool can_add = false;
    bool can_manage_viewers = false;
    qint64 resource_count = -1; // -1: unknown
    std::optional<QList<qint64>> removable_ids;
    qint64 viewer_count = 0;
    bool in_menu = false;
    // Built once by timeZone (GUI thread only).
    mutable QTimeZone cachedZone;
    mutable bool zoneCached = false;

    static ApptCalendarInfo fromMap(const QVariantMap &map);

    bool isMine() const;
    bool isShared() const;
    // The calendar's own zone; invalid when it names none or an unknown one.
    QTimeZone timeZone() const;
};
