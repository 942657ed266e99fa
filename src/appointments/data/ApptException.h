#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// One availability exception of a schedule (by value): a block ("CLOSED", "LIMIT", "OPEN"…), a
// self-service booking window ("BOOKING") or an external calendar's event ("FEED").
struct ApptException
{
    std::optional<qint64> exception_rid;
    qint64 resource_id = 0;
    QString kind;
    std::optional<qint64> capacity;
    QString date_start; // no value: open
    QString date_end; // no value: open
    QString time_start;
    QString time_end;
    QString days_of_week; // "0,2,4", 0 = Sunday; empty: every day
    QString label;
    bool informational = false;
    std::optional<qint64> feed_id;
    QString feed_name;
    QString provider;
    QString web_url;
    std::optional<qint64> event_rid;
    bool all_day = false;
    QList<qint64> appt_type_ids;
    QStringList appt_type_names;

    static ApptException fromMap(const QVariantMap &map);

    bool isFeed() const;
    bool isBookingWindow() const;
    // Within date_start..date_end (text comparison) and on one of days_of_week (0 = Sunday).
    bool appliesOnDate(const QString &date, int weekday) const;
    // The ten keys with which the booking-window editor opens an existing window.
    QVariantMap toBookingWindowMap() const;
};
