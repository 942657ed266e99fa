#pragma once

#include "Appointment.h"
#include "ApptException.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QVariantList>

// One column of the day or week time grid: a schedule on the shown day (day view) or one day of
// the week (week view). Built by the appointments screen from its bundles at every render, read by
// the day grid and the column header, and handed back by their callbacks. Held by QSharedPointer.
struct ApptGridColumn
{
    QString date; // "yyyy-MM-dd"
    qint64 resourceId = 0; // 0: a merged week column
    int slotCapacity = 1;
    bool canOverrideHours = false;
    QString title; // schedule name (day view) or "Sun".."Sat" (week view)
    QString zoneName; // the schedule's zone when it differs from the display zone
    QString zoneNote; // tooltip sentence for zoneName
    QString dayNumber; // "5"; set only in the week view
    bool isPast = false;
    bool readOnly = false;
    bool isToday = false;
    QVariantList windows; // open intervals: maps with "startMin" and "endMin"
    QList<ApptException> blocks;
    QList<QSharedPointer<Appointment>> items; // in lane layout
    bool allSchedules = false; // tiles name their schedule instead of their type
};
