#pragma once

#include "ApptBookingLink.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QTimeZone>
#include <QVariantMap>
#include <optional>

// A schedule: a bookable person or thing (a diary, a room, a bay). Shared by the boot bundle and
// every screen.
struct ApptResource
{
    qint64 rid = 0;
    QString name; // names beginning "__" are never offered for booking links
    qint64 calendar_id = 0; // used when calendar_ids is absent
    QString calendar_name;
    std::optional<QList<qint64>> calendar_ids;
    QString timezone; // IANA zone id
    std::optional<qint64> organization_id;
    QString sharing;
    bool is_owner = false;
    bool can_share = false;
    bool can_edit = false;
    bool can_edit_booking = false;
    QString ai_access; // "NONE", "READ", "BOOK"
    qint32 slot_capacity = 0;
    bool active = false;
    qint32 sort_order = 0;
    bool is_private = false;
    bool user_listed = false;
    std::optional<qint64> user_rid; // present only when > 0
    QString user_name;
    qint32 feed_count = 0;
    QSharedPointer<ApptBookingLink> booking_link;
    bool can_override_hours = false;
    // Built once by timeZone (GUI thread only).
    mutable QTimeZone cachedZone;
    mutable bool zoneCached = false;

    static QSharedPointer<ApptResource> fromMap(const QVariantMap &map);

    // False only for a private schedule that is not listed for the user.
    bool isListed() const;
    // calendar_ids when present (even empty), else [calendar_id] when > 0, else empty.
    QList<qint64> calendarIds() const;
    bool isInCalendar(qint64 calendarId) const;
    // The schedule's own zone; invalid when it names none or an unknown one.
    QTimeZone timeZone() const;
};
