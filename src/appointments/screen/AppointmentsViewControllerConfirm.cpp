// The appointments screen's questions before a destructive change (cancel an appointment or a
// series, leave a meeting, remove a block or a booking window) and the series extension. Return
// answers the safe button of every irreversible question; an answer after the screen is gone
// does nothing.
#include "AppointmentsViewController.h"

#include "AppointmentManager.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "KTJson.h"

#include <QDate>
#include <QDateEdit>

namespace {
using Screen = AppointmentsViewController;

// Asks without blocking; the first button, answered while the screen lives, runs the change.
// Return presses the second, safe button: every change asked for here cannot be undone.
void askThenRun(Screen *screen, const QString &title, const QString &detail, const QStringList &buttons,
                std::function<void(Screen *)> run)
{
    // A QPointer turns null when the screen is destroyed, so the callback can test it; a raw
    // pointer captured here would dangle if the screen closed while the question was open.
    QPointer<Screen> self(screen);
    apptShowAlert(
        screen, title, detail, buttons,
        [self, run = std::move(run)](int index) {
            // Buttons count from 0 in the order given. Callers must put the change first and the
            // safe choice second, because index 0 runs the change and the trailing 1 below names
            // the Return button.
            if (self && index == 0)
                run(self);
        },
        nullptr, 1);
}

// A completion that shows a failure under the title and otherwise runs done, while the screen lives.
AppointmentManager::JsonCompletion reportOr(Screen *screen, const QString &title, std::function<void(Screen *)> done)
{
    QPointer<Screen> self(screen);
    return [self, title, done = std::move(done)](const QVariant &, const ApptError &error) {
        // The answer arrives some time after the request; if the screen has closed by then,
        // neither the error nor done has anywhere to go.
        if (!self)
            return;
        // A failure skips done entirely, so the toast, cache clearing and refresh that callers
        // place there happen after a success only.
        if (error.isError)
            self->showApptError(error, title);
        else
            done(self);
    };
}
} // namespace

// Differs from the other confirmations in its reply: the delete request names the visible range
// and the answer brings a bundle for it, which applyMutationBundle takes, so no separate refresh
// is asked for.
void AppointmentsViewController::confirmCancelAppointment(const QSharedPointer<Appointment> &appointment)
{
    if (!appointment)
        return;
    QString detail = appointment->contact_name.isEmpty()
                         ? QStringLiteral("The appointment will be cancelled. History is kept.")
                         : QStringLiteral("%1's appointment will be cancelled. History is kept.").arg(appointment->contact_name);
    // The email sentence is added for each state other than empty or NONE, so a new state value
    // would announce an email too.
    if (!appointment->rsvp_state.isEmpty() && appointment->rsvp_state != QLatin1String("NONE"))
        detail += QStringLiteral(" Invited people will receive a cancellation email.");
    // Only the id travels into the callbacks, so the question does not depend on the appointment
    // object, which a refresh may replace meanwhile.
    const qint64 rid = appointment->rid;
    askThenRun(this, QStringLiteral("Cancel this appointment?"), detail,
               {QStringLiteral("Cancel Appointment"), QStringLiteral("Keep")}, [rid](Screen *screen) {
                   // The pointer passed in is alive now, but the deletion answers later, so the
                   // inner callback needs a guard of its own. The range is read here, at the
                   // moment of the answer, and so follows any navigation made while the question
                   // was open.
                   QPointer<Screen> self(screen);
                   AppointmentManager::instance()->deleteAppointment(
                       rid, screen->visibleRangeFrom(), screen->visibleRangeTo(), screen,
                       [self](const QVariant &, const QSharedPointer<ApptRangeBundle> &bundle, const ApptError &error) {
                           if (!self)
                               return;
                           if (error.isError)
                               self->showApptError(error, QStringLiteral("Could not cancel the appointment"));
                           else
                               self->applyMutationBundle(bundle);
                       });
               });
}

void AppointmentsViewController::confirmCancelSeries(const QSharedPointer<Appointment> &appointment)
{
    // An appointment outside a series has no id to send, so the call ends without a question; this
    // also makes the dereference below valid.
    if (!appointment || !appointment->series_id)
        return;
    const qint64 seriesId = *appointment->series_id;
    askThenRun(this, QStringLiteral("Cancel all FUTURE appointments in this series?"), QStringLiteral("Past visits are kept."),
               {QStringLiteral("Cancel Series"), QStringLiteral("Keep")}, [seriesId](Screen *screen) {
                   AppointmentManager::instance()->deleteSeries(
                       seriesId, screen, reportOr(screen, QStringLiteral("Could not cancel the series"), [](Screen *s) {
                           s->refreshPreservingScroll(true);
                       }));
               });
}

void AppointmentsViewController::confirmLeaveAppointment(const QSharedPointer<Appointment> &appointment)
{
    if (!appointment)
        return;
    // Without a stored name the sentence still reads properly: "It stays on the host’s schedule."
    const QString host =
        appointment->home_resource_name.isEmpty() ? QStringLiteral("the host") : appointment->home_resource_name;
    const qint64 rid = appointment->rid;
    askThenRun(this, QStringLiteral("Remove yourself from this meeting?"), QStringLiteral("It stays on %1’s schedule.").arg(host),
               {QStringLiteral("Remove me"), QStringLiteral("Keep")}, [rid](Screen *screen) {
                   AppointmentManager::instance()->leaveAppointment(
                       rid, screen, reportOr(screen, QStringLiteral("Could not leave the meeting"), [](Screen *s) {
                           s->showToast(QStringLiteral("You left the meeting"));
                           // Cleared before the refresh, because a cached range that still
                           // contains the meeting would otherwise be shown first.
                           AppointmentManager::instance()->clearCaches();
                           s->refreshPreservingScroll(true);
                       }));
               });
}

void AppointmentsViewController::confirmRemoveOverlay(const ApptException &block)
{
    // Only an exception with an id of its own can be deleted; for others nothing is asked.
    if (!block.exception_rid)
        return;
    const QString detail = block.label.isEmpty()
                               ? QStringLiteral("This time will become bookable again.")
                               : QStringLiteral("\"%1\" will no longer limit this schedule.").arg(block.label);
    const qint64 rid = *block.exception_rid;
    askThenRun(this, QStringLiteral("Remove this block?"), detail, {QStringLiteral("Remove"), QStringLiteral("Cancel")},
               [rid](Screen *screen) {
                   // The caches stay: the cached range shows until the fresh answer replaces it.
                   AppointmentManager::instance()->deleteException(
                       rid, screen, reportOr(screen, QStringLiteral("Could not remove the block"), [](Screen *s) {
                           s->refreshPreservingScroll(true);
                       }));
               });
}

// A booking window is an ApptException too and goes through the same deleteException call as a
// block; the wording and the cache clearing are what differ.
void AppointmentsViewController::confirmRemoveBookingWindow(const ApptException &window)
{
    if (!window.exception_rid)
        return;
    const qint64 rid = *window.exception_rid;
    askThenRun(this, QStringLiteral("Close this time to self-service booking?"),
               QStringLiteral("The AI attendant and the booking website will no longer book inside this window. Staff "
                              "bookings are unaffected."),
               {QStringLiteral("Remove"), QStringLiteral("Cancel")}, [rid](Screen *screen) {
                   AppointmentManager::instance()->deleteException(
                       rid, screen,
                       reportOr(screen, QStringLiteral("Could not remove the booking window"), [](Screen *s) {
                           AppointmentManager::instance()->clearCaches();
                           s->refreshPreservingScroll(true);
                       }));
               });
}

// Asks for a new end date in an alert that carries a date field, then sends the series id and the
// chosen day. Cancelling changes nothing. Unlike the removals, it passes no index for the Return
// button.
void AppointmentsViewController::presentExtendSeriesForAppointment(const QSharedPointer<Appointment> &appointment)
{
    if (!appointment || !appointment->series_id)
        return;
    const QTimeZone zone =
        bootBundle && bootBundle->auth ? bootBundle->auth->timeZone() : QTimeZone::systemTimeZone();
    // A series without an end date counts from today in the signed-in user's zone, or the system's
    // zone when no user is loaded.
    const QString until = appointment->until_date.isEmpty() ? apptTodayInZone(zone) : appointment->until_date;
    auto *dateEdit = new QDateEdit;
    dateEdit->setCalendarPopup(true);
    dateEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    dateEdit->setFixedWidth(160);
    // Proposes 90 days past the current end: 31 January becomes 1 May in a common year. If the sum
    // does not parse as a date, today fills the field.
    const QDate proposed = QDate::fromString(apptAddDays(until, 90), Qt::ISODate);
    dateEdit->setDate(proposed.isValid() ? proposed : QDate::currentDate());

    QPointer<AppointmentsViewController> self(this);
    // The field is created without a parent and handed to the alert, so its lifetime is not held
    // here; the QPointer shows whether it still exists when the answer comes.
    QPointer<QDateEdit> field(dateEdit);
    const qint64 seriesId = *appointment->series_id;
    apptShowAlert(
        this, QStringLiteral("Extend Series"),
        QStringLiteral("Currently repeats until %1. New appointments are booked where the slot is open; full dates are "
                       "reported.")
            .arg(until),
        {QStringLiteral("Extend"), QStringLiteral("Cancel")},
        [self, field, seriesId](int index) {
            // The field is read only for index 0, and only while both it and the screen are alive.
            if (!self || !field || index != 0)
                return;
            AppointmentManager::instance()->extendSeries(
                seriesId, field->date().toString(Qt::ISODate), self,
                [self](const QVariant &result, const ApptError &error) {
                    if (!self)
                        return;
                    if (error.isError) {
                        self->showApptError(error, QStringLiteral("Could not extend the series"));
                        return;
                    }
                    // A reply that is not a map counts as an empty one: no conflicts are found and
                    // the screen simply refreshes.
                    const QVariantMap map = KTJson::isMap(result) ? result.toMap() : QVariantMap();
                    const QVariantList conflicts = KTJson::listValue(map, QStringLiteral("conflicts"));
                    // Success is announced only when some dates were full. With conflicts on two
                    // dates and 10 booked, the alert says "Booked 10 more." and lists both dates.
                    if (!conflicts.isEmpty()) {
                        QStringList dates;
                        for (const QVariant &conflict : conflicts)
                            dates << KTJson::toString(conflict, QString());
                        const QString booked = KTJson::stringValue(
                            map, QStringLiteral("booked"),
                            QString::number(KTJson::int64Value(map, QStringLiteral("booked"), 0)));
                        apptShowAlert(self, QStringLiteral("Booked %1 more.").arg(booked),
                                      QStringLiteral("No room on: %1").arg(dates.join(QStringLiteral(", "))),
                                      {QStringLiteral("OK")}, nullptr);
                    }
                    // Runs with or without conflicts, since a partly booked series has also added
                    // appointments to the grid.
                    self->refreshPreservingScroll(true);
                });
        },
        dateEdit);
}
