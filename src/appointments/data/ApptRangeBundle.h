#pragma once

#include "Appointment.h"
#include "ApptException.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// What the service returns for a span of dates: the appointments, the open booking windows per
// schedule and day, and the blocks and other exceptions (shared).
struct ApptRangeBundle
{
    QString from;
    QString to;
    QList<QSharedPointer<Appointment>> appointments;
    // Schedule id as decimal text -> "yyyy-MM-dd" -> the open intervals of that day.
    QVariantMap windows;
    QList<ApptException> blocks;

    static QSharedPointer<ApptRangeBundle> fromMap(const QVariantMap &map);

    // The open intervals of a schedule on a date; empty when either level is missing.
    QVariantList windowsFor(qint64 resourceId, const QString &date) const;
};
