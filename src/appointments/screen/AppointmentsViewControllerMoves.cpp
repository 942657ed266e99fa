// The appointments screen's direct changes: moving, resizing and day changes of appointments and
// the reorder of the Day view's columns. Each is shown at once and sent; a failure puts the
// snapshot taken before it back. The screen's error alert and the two booking warnings live here.
#include "AppointmentsViewController.h"

#include "AppointmentManager.h"
#include "ApptHelpers.h"
#include "ApptDayGridView.h"
#include "ApptKit.h"
#include "KTJson.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QTimeZone>

namespace {
// These names are keys of the in-memory slot snapshot, shared by slotSnapshotOf and
// restoreSlotSnapshot. The patches sent to the service spell out their own field names, so a key
// can be renamed here without touching a request.
const QString kStartLocal = QStringLiteral("startLocal");
const QString kEndLocal = QStringLiteral("endLocal");
const QString kLocalDate = QStringLiteral("localDate");
const QString kStartMin = QStringLiteral("startMin");
const QString kEndMin = QStringLiteral("endMin");
const QString kDuration = QStringLiteral("durationMinutes");
const QString kResourceId = QStringLiteral("resourceId");
const QString kResourceName = QStringLiteral("resourceName");

// Minutes count from midnight, so 570 stands for half past nine. The result is the date, one space
// and that clock time, the form in which the moves and the resize write start_local and end_local.
QString localStamp(const QString &date, int minutes)
{
    return date + QLatin1Char(' ') + apptHHMMFromMinutes(minutes);
}
} // namespace

// Copies the values out of the shared appointment, so it must be taken before the first field
// changes. An edit that starts to change another field has to add it both here and in
// restoreSlotSnapshot, or a rollback will leave the new value standing. A null appointment gives
// an empty map.
QVariantMap AppointmentsViewController::slotSnapshotOf(const QSharedPointer<Appointment> &appointment)
{
    if (!appointment)
        return {};
    return QVariantMap{{kStartLocal, appointment->start_local}, {kEndLocal, appointment->end_local},
                       {kLocalDate, appointment->localDate},    {kStartMin, appointment->startMinute},
                       {kEndMin, appointment->endMinute},       {kDuration, appointment->durationMinutes},
                       {kResourceId, appointment->resource_id}, {kResourceName, appointment->resource_name}};
}

// Expects a complete snapshot: a missing key reads as an invalid QVariant, which would blank the
// texts and zero the numbers. It writes into the shared object and draws nothing, so the caller
// has to redraw afterwards.
void AppointmentsViewController::restoreSlotSnapshot(const QSharedPointer<Appointment> &appointment,
                                                     const QVariantMap &snapshot)
{
    if (!appointment)
        return;
    appointment->start_local = snapshot.value(kStartLocal).toString();
    appointment->end_local = snapshot.value(kEndLocal).toString();
    appointment->localDate = snapshot.value(kLocalDate).toString();
    appointment->startMinute = snapshot.value(kStartMin).toInt();
    appointment->endMinute = snapshot.value(kEndMin).toInt();
    appointment->durationMinutes = snapshot.value(kDuration).toInt();
    appointment->resource_id = snapshot.value(kResourceId).toLongLong();
    appointment->resource_name = snapshot.value(kResourceName).toString();
}

// Rewrites the shared appointment, draws the grid from it and then sends the change through
// putMovePatch. The snapshot travels inside the rollback, which runs when the service refuses the
// move or the user declines the override.
void AppointmentsViewController::commitMoveOfAppointment(const QSharedPointer<Appointment> &appointment,
                                                         int startMinute, const QSharedPointer<ApptGridColumn> &column)
{
    if (!appointment || !column)
        return;
    const QVariantMap snapshot = slotSnapshotOf(appointment);
    // Short appointments are drawn at least 15 minutes long after a move: one from 600 to 605
    // dropped at 660 shows until 675. This length is for the screen alone, as the patch carries no
    // duration.
    const int length = qMax(15, appointment->endMinute - appointment->startMinute);
    appointment->localDate = column->date;
    appointment->startMinute = startMinute;
    // The drawn end stops at midnight: a 60 minute appointment dropped at 1410 ends at 1440
    // instead of 1470.
    appointment->endMinute = qMin(startMinute + length, 1440);
    appointment->start_local = localStamp(column->date, startMinute);
    appointment->end_local = localStamp(column->date, appointment->endMinute);
    // A column with resource id 0 stands for no particular schedule, so the appointment keeps the
    // one it has. This runs before the patch is built, because the patch reads resource_id from
    // the appointment.
    if (column->resourceId != 0 && column->resourceId != appointment->resource_id) {
        appointment->resource_id = column->resourceId;
        if (const auto schedule = bootBundle ? bootBundle->resourceById(column->resourceId) : nullptr)
            appointment->resource_name = schedule->name;
    }
    renderGrid(true);

    // The drop position is local time in the grid's zone and is sent as one UTC instant. When the
    // conversion gives nothing, the date and clock time go out as separate fields instead.
    const QString start = apptUtcIsoFromLocal(column->date, startMinute, gridTimeZone());
    QVariantMap patch;
    if (!start.isEmpty()) {
        patch = {{QStringLiteral("start_at"), start}, {QStringLiteral("resource_id"), appointment->resource_id}};
    } else {
        patch = {{QStringLiteral("start_date"), column->date},
                 {QStringLiteral("start_time"), apptHHMMFromMinutes(startMinute)},
                 {QStringLiteral("resource_id"), appointment->resource_id}};
    }
    // The reply can arrive after the screen is gone. The guarded pointer turns the rollback into a
    // no-op then, while the captured shared pointer keeps the appointment itself alive until the
    // reply.
    QPointer<AppointmentsViewController> self(this);
    putMovePatch(patch, appointment, startMinute, [self, appointment, snapshot] {
        if (!self)
            return;
        restoreSlotSnapshot(appointment, snapshot);
        self->renderGrid(true);
    });
}

// The Month view's move: only the day changes, while the minutes and the schedule stay. That is
// why the patch has no resource_id and why the month grid, not the day grid, is redrawn before
// sending and after a failure.
void AppointmentsViewController::commitDateMoveOfAppointment(const QSharedPointer<Appointment> &appointment,
                                                             const QString &date)
{
    if (!appointment)
        return;
    // A preview changes and sends nothing. Redrawing from the untouched data puts a dragged
    // appointment back on its old day.
    if (previewing) {
        applyMonthGrid();
        return;
    }
    const QVariantMap snapshot = slotSnapshotOf(appointment);
    appointment->localDate = date;
    appointment->start_local = localStamp(date, appointment->startMinute);
    appointment->end_local = localStamp(date, appointment->endMinute);
    applyMonthGrid();

    const QString start = apptUtcIsoFromLocal(date, appointment->startMinute, gridTimeZone());
    QVariantMap patch;
    if (!start.isEmpty())
        patch = {{QStringLiteral("start_at"), start}};
    else
        patch = {{QStringLiteral("start_date"), date},
                 {QStringLiteral("start_time"), apptHHMMFromMinutes(appointment->startMinute)}};
    QPointer<AppointmentsViewController> self(this);
    putMovePatch(patch, appointment, appointment->startMinute, [self, appointment, snapshot] {
        if (!self)
            return;
        restoreSlotSnapshot(appointment, snapshot);
        self->applyMonthGrid();
    });
}

// Both kinds of move send through here, after the appointment has already been changed on screen.
// The rollback must therefore undo the change and redraw. The start minute is not sent from here;
// it only words the question about the schedule's hours.
void AppointmentsViewController::putMovePatch(const QVariantMap &patch, const QSharedPointer<Appointment> &appointment,
                                              int startMinute, const std::function<void()> &rollback)
{
    QPointer<AppointmentsViewController> self(this);
    AppointmentManager::instance()->updateAppointment(
        appointment->rid, patch, visibleRangeFrom(), visibleRangeTo(), this,
        [self, patch, appointment, startMinute, rollback](const QVariant &, const QSharedPointer<ApptRangeBundle> &bundle,
                                                          const ApptError &error) {
            if (!self)
                return;
            // The reply to a successful change can carry a bundle of the visible range, which
            // spares a second request when it fits what is shown.
            if (!error.isError) {
                self->applyMutationBundle(bundle);
                return;
            }
            // The question is asked only if the service says the refusal can be overridden and
            // this patch has not asked for that yet. Without the last test, a second refusal of
            // the same kind would open the same alert again.
            if (error.code == QLatin1String("OUTSIDE_HOURS")
                && KTJson::boolValue(error.details, QStringLiteral("can_override"), false)
                && !patch.contains(QStringLiteral("override"))) {
                const QString name = appointment->resource_name.isEmpty() ? QStringLiteral("this schedule")
                                                                          : appointment->resource_name;
                // While the alert is open the appointment stays drawn at its new place. Index 0 is
                // the first button and confirms; every other index counts as a cancel and rolls
                // back.
                apptShowAlert(self, QStringLiteral("%1 is outside %2’s hours.").arg(apptFormatTimeOfDay(startMinute), name),
                              QStringLiteral("Move it anyway?"),
                              {QStringLiteral("Move anyway"), QStringLiteral("Cancel")},
                              [self, patch, appointment, startMinute, rollback](int index) {
                                  if (!self)
                                      return;
                                  if (index != 0) {
                                      rollback();
                                      return;
                                  }
                                  // The retry is a copy of the first patch plus the override flag,
                                  // with the same rollback. If it fails too, the appointment
                                  // returns to the slot it had before the drag, not to one in
                                  // between.
                                  QVariantMap retry = patch;
                                  retry.insert(QStringLiteral("override"), true);
                                  self->putMovePatch(retry, appointment, startMinute, rollback);
                              });
                return;
            }
            // The old slot is put back before the alert opens, so the user reads the message with
            // the true state behind it.
            rollback();
            self->showApptError(error, QStringLiteral("Could not move the appointment"));
        });
}

// The duration is the length dragged on the grid. The start stays put, so only the end and the
// duration change on screen, and the request carries the duration alone.
void AppointmentsViewController::commitResizeOfAppointment(const QSharedPointer<Appointment> &appointment, int duration)
{
    if (!appointment)
        return;
    const QVariantMap snapshot = slotSnapshotOf(appointment);
    // The grid measures the drag in wall-clock minutes; the service wants the time that passes
    // between the start and the new end, which differ by the clock change on such a day.
    int elapsed = duration;
    const QTimeZone zone = gridTimeZone();
    if (zone.isValid() && !appointment->localDate.isEmpty()) {
        // The stored start_at is preferred because it names one instant, while a local minute in
        // the repeated hour of an autumn clock change names two. The local start is converted only
        // when start_at cannot be parsed.
        QDateTime start = apptParseDateTime(appointment->start_at);
        if (!start.isValid())
            start = apptParseDateTime(apptUtcIsoFromLocal(appointment->localDate, appointment->startMinute, zone));
        const QDateTime end =
            apptParseDateTime(apptUtcIsoFromLocal(appointment->localDate, appointment->startMinute + duration, zone));
        // If the clocks jump from 2:00 to 3:00, a drag from 90 to 210 minutes shows 1:30 to 3:30,
        // a duration of 120, but only 60 minutes pass and 60 is sent. When either instant is
        // invalid or they are out of order, the dragged duration is sent unchanged.
        if (start.isValid() && end.isValid() && start < end)
            elapsed = int(start.secsTo(end) / 60);
    }
    // The screen keeps the wall-clock duration and not the elapsed one, so the box stays as tall
    // as it was dragged.
    appointment->durationMinutes = duration;
    appointment->endMinute = qMin(appointment->startMinute + duration, 1440);
    if (!appointment->localDate.isEmpty())
        appointment->end_local = localStamp(appointment->localDate, appointment->endMinute);
    renderGrid(true);
    QPointer<AppointmentsViewController> self(this);
    AppointmentManager::instance()->updateAppointment(
        appointment->rid, QVariantMap{{QStringLiteral("duration_minutes"), elapsed}}, visibleRangeFrom(),
        visibleRangeTo(), this,
        [self, appointment, snapshot](const QVariant &, const QSharedPointer<ApptRangeBundle> &bundle,
                                      const ApptError &error) {
            if (!self)
                return;
            if (!error.isError) {
                self->applyMutationBundle(bundle);
                return;
            }
            restoreSlotSnapshot(appointment, snapshot);
            self->renderGrid(true);
            self->showApptError(error, QStringLiteral("Could not resize the appointment"));
        });
}

// Takes over the service's answer to a move or resize. The caches go first in either case, since
// they were filled before the change.
void AppointmentsViewController::applyMutationBundle(const QSharedPointer<ApptRangeBundle> &bundle)
{
    AppointmentManager::instance()->clearCaches();
    // The user may have paged on or changed the view while the request ran, so the bundle is taken
    // only when its range is exactly the one shown now. A null bundle, another range, or the Month
    // or Year view leads to a fresh load instead.
    if (bundle && bundle->from == rangeFrom && bundle->to == rangeTo && (viewMode == Day || viewMode == Week)) {
        // The times are converted to the grid's zone before the bundle becomes the shown one, so
        // the grid is not drawn from unconverted times.
        localizeToGridZone(bundle);
        rangeBundle = bundle;
        // handleApptChanged compares against this moment to skip the push that this screen's own
        // change causes.
        mutationAppliedAt = QDateTime::currentMSecsSinceEpoch();
        renderGrid(true);
        return;
    }
    refreshPreservingScroll(true);
}

// Both positions index the columns now on the Day grid. The new order is written into the boot
// bundle, drawn and then sent; a success needs no further work because the order is already on
// screen.
void AppointmentsViewController::commitColumnReorder(int from, int to)
{
    if (viewMode != Day || !bootBundle)
        return;
    if (previewing) {
        renderGrid(true);
        return;
    }
    QList<qint64> ids;
    for (const QSharedPointer<ApptGridColumn> &column : std::as_const(dayGrid->columns))
        ids.append(column->resourceId);
    if (from < 0 || from >= ids.size() || to < 0 || to >= ids.size())
        return;
    // The target is the column's final position, counted after it has been taken out: with 10, 20,
    // 30, moving 0 to 2 leaves 20, 30 and then gives 20, 30, 10. The range check above keeps both
    // list calls valid.
    const qint64 moved = ids.takeAt(from);
    ids.insert(to, moved);

    // Orders are stored per calendar under the id as text, with "0" for no calendar filter. The
    // same 0 goes to the service below.
    const QString key = QString::number(calendarFilter.value_or(0));
    // Only this calendar's entry is rolled back, and only while it still holds this change: a
    // later reorder (of this calendar or another) that the service kept stays.
    const std::optional<QVariant> previous =
        bootBundle->column_orders.contains(key) ? std::optional<QVariant>(bootBundle->column_orders.value(key))
                                                : std::nullopt;
    QVariantList order;
    for (qint64 id : std::as_const(ids))
        order.append(id);
    bootBundle->column_orders.insert(key, order);
    renderGrid(true);

    QPointer<AppointmentsViewController> self(this);
    // A settings push can replace bootBundle while the request runs. Holding the bundle that was
    // changed makes the rollback act on that one and leaves a newer bundle alone.
    const QSharedPointer<ApptBootBundle> changed = bootBundle;
    AppointmentManager::instance()->updateColumnOrder(
        calendarFilter.value_or(0), ids, this,
        [self, changed, key, order, previous](const QVariant &, const ApptError &error) {
            if (!self || !error.isError)
                return;
            qInfo().noquote() << QStringLiteral("[AppointmentsVC] Column order save failed: ") + error.message
                                     + QStringLiteral(" — rolling back");
            // If order A fails after the user has already set order B, the stored value is B, the
            // comparison fails and B stays.
            if (changed->column_orders.value(key) == QVariant(order)) {
                if (previous)
                    changed->column_orders.insert(key, *previous);
                else
                    changed->column_orders.remove(key);
            }
            self->renderGrid(true);
            self->showApptError(error, QStringLiteral("Could not save the column order"));
        });
}

void AppointmentsViewController::showApptError(const ApptError &error, const QString &title)
{
    // The answer of a session that ended meanwhile (sign-out, another account) is no news to
    // the user of this one.
    if (error.isSessionEnded())
        return;
    apptShowAlert(this, title, error.message, {QStringLiteral("OK")}, nullptr);
}

// Asks before a booking outside the schedule's hours. The column, minute and point of the click
// are kept in the callback, so confirming opens the slot menu just where the user clicked.
void AppointmentsViewController::warnOutsideHoursForColumn(const QSharedPointer<ApptGridColumn> &column, int minute,
                                                           const QPoint &point)
{
    if (previewing || !column)
        return;
    const auto schedule = bootBundle ? bootBundle->resourceById(column->resourceId) : nullptr;
    // An unknown schedule, or one without a name, still gives a readable sentence through the
    // general wording.
    const QString name = schedule && !schedule->name.isEmpty() ? schedule->name : QStringLiteral("this schedule");
    QPointer<AppointmentsViewController> self(this);
    apptShowAlert(this, QStringLiteral("%1 is outside %2’s hours.").arg(apptFormatTimeOfDay(minute), name),
                  QStringLiteral("Book anyway?"), {QStringLiteral("Book anyway"), QStringLiteral("Cancel")},
                  [self, column, minute, point](int index) {
                      if (self && index == 0)
                          self->showSlotMenu(column, minute, point, true);
                  });
}

// There is no way to go on from this alert, unlike the one for the hours, so it takes no callback
// and the column is not needed.
void AppointmentsViewController::warnDayHasPassed(const QSharedPointer<ApptGridColumn> &)
{
    apptShowAlert(this, QStringLiteral("Day Has Passed"),
                  QStringLiteral("Appointments can't be booked on days that have already passed."),
                  {QStringLiteral("OK")}, nullptr);
}
