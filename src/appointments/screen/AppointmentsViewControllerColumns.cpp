// What the appointments screen's grids draw: the day and week columns of the time grid with their
// appointments in lanes, open hours and exceptions, the month grid's days, and the popover of an
// external-calendar event.
#include "AppointmentsViewController.h"

#include "ApptDayGridView.h"
#include "ApptFeedPopoverController.h"
#include "ApptHelpers.h"
#include "ApptMonthGridView.h"

#include <QDateTime>
#include <algorithm>

// Turns the loaded range bundle and the visible schedules into what the grids draw. The Day view
// gets one column per schedule; the Week view gets seven date columns that belong to the one
// filtered schedule or merge all visible ones; the month grid gets a run of dates and a map of
// appointments by day. Appointments are matched on localDate, so that field must already hold the
// day in the grid's zone. Without a range bundle the columns are still built, but hold no windows,
// blocks or appointments.
QList<QSharedPointer<ApptGridColumn>> AppointmentsViewController::buildGridColumns()
{
    QList<QSharedPointer<ApptGridColumn>> columns;
    if (!bootBundle)
        return columns;
    // One "today" for the whole screen: the grid's, the day the Today button and the now-line use.
    const QString todayText = apptTodayInZone(gridTimeZone());
    QList<QSharedPointer<ApptResource>> schedules = visibleResources();
    // The filter only narrows the visible schedules: a filter on a schedule that is not visible
    // leaves the list empty, and both views then return no columns.
    if (resourceFilter) {
        schedules.erase(std::remove_if(schedules.begin(), schedules.end(),
                                       [&](const auto &r) { return r->rid != *resourceFilter; }),
                        schedules.end());
    }
    auto setToday = [&](ApptGridColumn &column) {
        // Text order equals date order because the dates are zero-padded year-month-day strings:
        // "2024-09-30" sorts before "2024-10-01", while an unpadded month 9 would sort after 10.
        column.isPast = QString::compare(column.date, todayText, Qt::CaseSensitive) < 0;
        column.isToday = column.date == todayText;
        column.readOnly = previewing;
    };

    if (viewMode == Day) {
        const QTimeZone display = gridTimeZone();
        // Zone offsets can change over the year, so the zones are compared at the shown date; the
        // present moment stands in when that date does not parse.
        QDateTime instant = apptParseDateTime(currentDate);
        if (!instant.isValid())
            instant = QDateTime::currentDateTimeUtc();
        for (const QSharedPointer<ApptResource> &schedule : std::as_const(schedules)) {
            auto column = QSharedPointer<ApptGridColumn>::create();
            column->date = currentDate;
            column->resourceId = schedule->rid;
            column->slotCapacity = schedule->slot_capacity;
            column->canOverrideHours = schedule->can_override_hours;
            column->title = schedule->name;
            const QTimeZone zone = bootBundle->timeZoneForResource(schedule->rid);
            if (zone.isValid() && apptZonesDiffer(zone, display, instant)) {
                column->zoneName = apptZoneDisplayName(zone, instant);
                column->zoneNote = QStringLiteral("%1 keeps %2 time (%3 from %4)")
                                       .arg(schedule->name.isEmpty() ? QStringLiteral("This schedule") : schedule->name,
                                            column->zoneName, apptZoneOffsetLabel(display, zone, instant),
                                            apptZoneDisplayName(display, instant));
            }
            setToday(*column);
            if (rangeBundle)
                column->windows = rangeBundle->windowsFor(schedule->rid, column->date);
            column->blocks = blocksForColumn(schedule->rid, column->date);
            // No shadow is filtered out here: each schedule has its own column, so a shadow shows
            // there even when its home schedule stands beside it.
            column->items = itemsForColumn(column->date, schedule->rid);
            columns.append(column);
        }
        return columns;
    }

    // A week over no visible schedule has nothing to show in its seven columns: no columns, so
    // the render shows the empty state, as the Day view does.
    if (schedules.isEmpty())
        return columns;
    // A lone visible schedule is not enough: without an explicit filter the week is still built as
    // a merged view, with resourceId 0 and no blocks.
    const bool single = schedules.size() == 1 && resourceFilter.has_value();
    QSet<qint64> visibleIds;
    for (const auto &schedule : std::as_const(schedules))
        visibleIds.insert(schedule->rid);
    QString date = rangeFrom;
    for (int i = 0; i < 7; ++i) {
        if (i > 0)
            date = apptAddDays(date, 1);
        auto column = QSharedPointer<ApptGridColumn>::create();
        column->date = date;
        if (single) {
            column->resourceId = schedules.first()->rid;
            column->slotCapacity = schedules.first()->slot_capacity;
            column->canOverrideHours = schedules.first()->can_override_hours;
        } else {
            column->resourceId = 0;
            column->slotCapacity = 1;
            column->canOverrideHours = false;
        }
        column->title = weekdayTitle(date);
        column->dayNumber = dayNumberText(date);
        setToday(*column);
        if (single) {
            if (rangeBundle)
                column->windows = rangeBundle->windowsFor(schedules.first()->rid, date);
            column->blocks = blocksForColumn(schedules.first()->rid, date);
        } else if (rangeBundle) {
            QVariantList all;
            for (const auto &schedule : std::as_const(schedules))
                all += rangeBundle->windowsFor(schedule->rid, date);
            column->windows = mergeOpenWindows(all);
        }
        if (rangeBundle) {
            for (const QSharedPointer<Appointment> &a : std::as_const(rangeBundle->appointments)) {
                if (a->localDate != date || !visibleIds.contains(a->resource_id))
                    continue;
                // In a merged column the home appointment and its shadow would stand side by side,
                // so the shadow gives way. With a single schedule it stays, because the home
                // appointment is not in that list.
                if (!single && isHiddenShadow(a, visibleIds))
                    continue;
                column->items.append(a);
            }
            // Lanes are assigned once the column's list is complete, so a skipped shadow takes up
            // no lane.
            apptAssignLanes(column->items);
        }
        column->allSchedules = !single;
        columns.append(column);
    }
    return columns;
}

QList<QSharedPointer<Appointment>> AppointmentsViewController::itemsForColumn(const QString &date,
                                                                              qint64 resourceId) const
{
    QList<QSharedPointer<Appointment>> items;
    if (!rangeBundle)
        return items;
    for (const QSharedPointer<Appointment> &a : std::as_const(rangeBundle->appointments)) {
        if (a->resource_id == resourceId && a->localDate == date)
            items.append(a);
    }
    apptAssignLanes(items);
    return items;
}

QList<ApptException> AppointmentsViewController::blocksForColumn(qint64 resourceId, const QString &date) const
{
    QList<ApptException> blocks;
    if (!rangeBundle)
        return blocks;
    const int weekday = apptWeekdayIndex(date);
    for (const ApptException &e : std::as_const(rangeBundle->blocks)) {
        if (e.resource_id == resourceId && e.appliesOnDate(date, weekday))
            blocks.append(e);
    }
    return blocks;
}

// Sweeps the windows in start order and joins them into runs. From 540–720, 660–900 and 960–1020
// the second extends the first run to 900, the third starts a new one, and the result is 540–900
// and 960–1020. Merged entries carry only startMin and endMin; a list of fewer than two comes back
// as it is.
QVariantList AppointmentsViewController::mergeOpenWindows(const QVariantList &intervals)
{
    if (intervals.size() < 2)
        return intervals;
    QVariantList sorted = intervals;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QVariant &a, const QVariant &b) {
        return a.toMap().value(QStringLiteral("startMin")).toInt() < b.toMap().value(QStringLiteral("startMin")).toInt();
    });
    QVariantList out;
    bool running = false;
    int start = 0;
    int end = 0;
    auto emitRun = [&] { out.append(QVariantMap{{QStringLiteral("startMin"), start}, {QStringLiteral("endMin"), end}}); };
    for (const QVariant &interval : std::as_const(sorted)) {
        const QVariantMap map = interval.toMap();
        const int s = map.value(QStringLiteral("startMin")).toInt();
        const int e = map.value(QStringLiteral("endMin")).toInt();
        if (!running) {
            running = true;
            start = s;
            end = e;
        } else if (s > end) {
            emitRun();
            start = s;
            end = e;
        } else {
            // A later start may lie wholly inside the run: 600–660 after 540–1020 must not pull
            // the end back to 660.
            end = qMax(end, e);
        }
    }
    // No later window pushes out the last run, so it is written here.
    if (running)
        emitRun();
    return out;
}

QString AppointmentsViewController::weekdayTitle(const QString &date)
{
    static const char *const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const int index = apptWeekdayIndex(date);
    return QString::fromLatin1(names[index >= 0 && index < 7 ? index : 0]);
}

QString AppointmentsViewController::dayNumberText(const QString &date)
{
    const QStringList parts = date.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    if (parts.size() != 3)
        return QString();
    return QString::number(parts[2].toInt());
}

// A shadow is hidden only when its home schedule is itself in view. If the home is unknown or not
// visible the shadow is kept, or the meeting would be missing from the merged views.
bool AppointmentsViewController::isHiddenShadow(const QSharedPointer<Appointment> &appointment,
                                                const QSet<qint64> &visibleIds)
{
    return appointment->shadow && appointment->home_resource_id.has_value()
        && visibleIds.contains(*appointment->home_resource_id);
}

void AppointmentsViewController::applyMonthGrid()
{
    const QTimeZone display = gridTimeZone();
    QStringList dates;
    dates.reserve(42);
    QString date = rangeFrom;
    // Six rows of seven days whatever the month's length, counted on from rangeFrom, which
    // therefore has to be the first cell.
    for (int i = 0; i < 42; ++i) {
        if (i > 0)
            date = apptAddDays(date, 1);
        dates.append(date);
    }
    QSet<qint64> visibleIds;
    for (const auto &schedule : visibleResources())
        visibleIds.insert(schedule->rid);
    // No schedule in view: an empty month would not say why, the day and week views' text does.
    if (visibleIds.isEmpty()) {
        showEmptyState();
        return;
    }
    QHash<QString, QList<QSharedPointer<Appointment>>> byDay;
    if (rangeBundle) {
        for (const QSharedPointer<Appointment> &a : std::as_const(rangeBundle->appointments)) {
            // An empty localDate would gather appointments under a key that matches none of the
            // dates.
            if (a->localDate.isEmpty() || !visibleIds.contains(a->resource_id))
                continue;
            if (resourceFilter) {
                if (a->resource_id != *resourceFilter)
                    continue;
            } else if (isHiddenShadow(a, visibleIds)) {
                continue;
            }
            byDay[a->localDate].append(a);
        }
        for (auto it = byDay.begin(); it != byDay.end(); ++it) {
            std::stable_sort(it->begin(), it->end(),
                             [](const auto &a, const auto &b) { return a->startMinute < b->startMinute; });
        }
    }
    monthGrid->dates = dates;
    monthGrid->monthPrefix = currentDate.size() < 8 ? currentDate : currentDate.left(7);
    monthGrid->today = apptTodayInZone(display);
    monthGrid->appointmentsByDay = byDay;
    setContentState(1);
    monthGrid->update();
}

void AppointmentsViewController::showFeedPopoverForBlock(const ApptException &event, const QString &date,
                                                         const QRect &rect)
{
    // openPopover tracks one popover at a time, so the earlier one is closed before the member is
    // overwritten.
    closePopover();
    auto *popover = new ApptFeedPopoverController(this);
    popover->feedEvent = event;
    popover->dayDate = date;
    popover->userTimeZone = bootBundle && bootBundle->auth ? bootBundle->auth->timezone : QString();
    openPopover = popover;
    popover->popup(dayGrid, rect);
}
