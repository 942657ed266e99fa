// The appointments screen's boot bundle: loading and replacing it, the calendar and schedule
// pickers, the read-only preview of a calendar, the settings panel and a calendar the service no
// longer knows.
#include "AppointmentsViewController.h"

#include "AppointmentManager.h"
#include "ApptHelpers.h"
#include "ApptLabel.h"
#include "ApptSettingsViewController.h"
#include "ApptTasksPanelController.h"

#include <QComboBox>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QPushButton>
#include <algorithm>

namespace {
// Names beginning with two underscores are kept out of both pickers and are not accepted as the
// user's own calendar: "__x" is hidden, "_x" is shown.
bool hiddenName(const QString &name)
{
    return name.startsWith(QStringLiteral("__"));
}

// The user's own calendar as the pickers treat it: none when its name is hidden.
const ApptCalendarInfo *ownCalendar(const QSharedPointer<ApptBootBundle> &bundle)
{
    if (!bundle)
        return nullptr;
    const ApptCalendarInfo *mine = bundle->myCalendar();
    return mine && !hiddenName(mine->name) ? mine : nullptr;
}
} // namespace

// Fetches the boot bundle, then runs the steps that depend on it in order. The pickers come before
// the final refresh because rebuildPickers may change calendarFilter, which decides the schedules
// shown. Its result is ignored here, since the refresh follows either way.
void AppointmentsViewController::loadAppointments()
{
    qInfo().noquote() << QStringLiteral("[AppointmentsVC] Loading boot bundle");
    AppointmentManager::instance()->fetchBoot(
        this, [this](const QSharedPointer<ApptBootBundle> &bundle, const ApptError &error) {
            if (error.isError || !bundle) {
                qInfo().noquote() << QStringLiteral("[AppointmentsVC] Boot fetch failed: ") + error.message;
                // The reply of a session that ended is no news; a failed reload keeps what is shown.
                if (error.isSessionEnded())
                    return;
                // With a bundle already on screen, a failed reload only leaves a note; the
                // placeholder page below is for a first load that has nothing to fall back on.
                if (bootBundle) {
                    noteReloadFailure(error.message);
                    return;
                }
                setContentState(3);
                placeholderLabel->setText(QStringLiteral("Couldn't load appointments — %1")
                                              .arg(error.message.isEmpty() ? QStringLiteral("unknown error")
                                                                           : error.message));
                return;
            }
            bootBundle = bundle;
            reloadFailureNoted = false;
            const QTimeZone zone = bundle->auth ? bundle->auth->timeZone() : QTimeZone::systemTimeZone();
            // Only an unset date is filled in, so a reload keeps the day the user has navigated
            // to. Today is taken in the account's zone, or in the system's zone when the bundle
            // has no auth part.
            if (currentDate.isEmpty())
                currentDate = apptTodayInZone(zone);
            qInfo().noquote() << QStringLiteral("[AppointmentsVC] Boot loaded: ") + QString::number(bundle->calendars.size())
                                     + QStringLiteral(" calendars, ") + QString::number(bundle->resources.size())
                                     + QStringLiteral(" resources, ") + QString::number(bundle->appt_types.size())
                                     + QStringLiteral(" types, tz=") + (bundle->auth ? bundle->auth->timezone : QString())
                                     + QStringLiteral(", admin=")
                                     + QLatin1String(bundle->auth && bundle->auth->is_admin ? "1" : "0");
            rebuildPickers();
            connectPush();
            updateTodosButton();
            if (todosVisible) {
                tasksPanel->bundle = bootBundle;
                tasksPanel->reload();
            }
            refreshPreservingScroll(false);
        });
}

// Replaces the bundle with one the caller already holds; a null bundle is ignored. The range is
// loaded again only if the new bundle moved the calendar selection, otherwise the new layout is
// enough.
void AppointmentsViewController::applyBootBundle(const QSharedPointer<ApptBootBundle> &bundle)
{
    if (!bundle)
        return;
    bootBundle = bundle;
    if (rebuildPickers())
        refreshPreservingScroll(false);
    relayout();
}

// Refills both pickers from bootBundle and settles calendarFilter on a calendar that can still be
// shown. Returns true when the filter differs from its value on entry, which tells the caller that
// the loaded range belongs to another selection. It does not reload the range itself.
bool AppointmentsViewController::rebuildPickers()
{
    const bool wasSet = calendarFilter.has_value();
    const qint64 oldValue = calendarFilter.value_or(0);

    calendarPicker->clear();
    const ApptCalendarInfo *own = ownCalendar(bootBundle);
    // The entry with id 0 stands for no filter, and calendarPickerChanged maps it back to that. It
    // is offered only to users without an own calendar, because for the others an empty filter is
    // replaced by their own calendar below.
    if (!own)
        calendarPicker->addItem(QIcon(), QStringLiteral("All calendars"), qlonglong(0));
    QSet<qint64> listed;
    int n = 0;
    if (bootBundle) {
        for (const ApptCalendarInfo &calendar : std::as_const(bootBundle->calendars)) {
            if (!calendar.active || hiddenName(calendar.name))
                continue;
            calendarPicker->addItem(QIcon(), calendar.name, qlonglong(calendar.rid));
            listed.insert(calendar.rid);
            ++n;
        }
    }
    // Dropping an unusable filter has to come before the fallback to the own calendar. With filter
    // 7, own calendar 3 and 7 no longer active, the filter is reset here, becomes 3 in the next
    // step, and the method returns true.
    if (calendarFilter && (!listed.contains(*calendarFilter) || *calendarFilter == rejectedCalendarId)) {
        calendarFilter.reset();
        syncCalendarScope();
    }
    // A rejected own calendar is not chosen again; without this test each rebuild would return to
    // the calendar the service has just refused.
    if (!calendarFilter && own && own->rid != rejectedCalendarId) {
        calendarFilter = own->rid;
        syncCalendarScope();
    }
    calendarPickerShown = n > 1 || own;

    // Compared with the values saved on entry, not with the steps between, so a filter that was
    // dropped and then set to the same id counts as unchanged.
    const bool changed = calendarFilter.has_value() != wasSet || (calendarFilter && *calendarFilter != oldValue);
    // The chosen schedule was picked under the previous calendar, so it does not carry over to the
    // new one.
    if (changed)
        resourceFilter.reset();
    if (calendarFilter) {
        const int index = calendarPicker->findData(qlonglong(*calendarFilter));
        if (index >= 0)
            calendarPicker->setCurrentIndex(index);
    }

    schedulePicker->clear();
    schedulePicker->addItem(QIcon(), QStringLiteral("All Appointment Resources"), qlonglong(0));
    // Must run after calendarFilter is settled, because visibleResources reads it.
    for (const QSharedPointer<ApptResource> &resource : visibleResources())
        schedulePicker->addItem(QIcon(), resource->name, qlonglong(resource->rid));
    schedulePickerShown = true;
    if (resourceFilter) {
        const int index = schedulePicker->findData(qlonglong(*resourceFilter));
        if (index >= 0)
            schedulePicker->setCurrentIndex(index);
    }
    updateBookingLinkButton();
    relayout();
    return changed;
}

// Lists the schedules to show, in column order: active, listed and not hidden, then narrowed to
// the previewed calendar or to calendarFilter. A preview takes precedence and leaves
// calendarFilter out of account. A previewed calendar without resource ids yields an empty list.
QList<QSharedPointer<ApptResource>> AppointmentsViewController::visibleResources() const
{
    QList<QSharedPointer<ApptResource>> out;
    if (!bootBundle)
        return out;
    const QList<qint64> previewIds = previewing ? previewedCalendar.resource_ids.value_or(QList<qint64>()) : QList<qint64>();
    for (const QSharedPointer<ApptResource> &resource : std::as_const(bootBundle->resources)) {
        if (!resource->active || !resource->isListed() || hiddenName(resource->name))
            continue;
        if (previewing) {
            if (!previewIds.contains(resource->rid))
                continue;
        } else if (calendarFilter && !resource->isInCalendar(*calendarFilter)) {
            continue;
        }
        out.append(resource);
    }
    if (previewing) {
        std::stable_sort(out.begin(), out.end(), [&](const auto &a, const auto &b) {
            return previewIds.indexOf(a->rid) < previewIds.indexOf(b->rid);
        });
        return out;
    }
    // The saved column order is looked up by calendar id, with key "0" for no filter. If none is
    // saved, the selected calendar's own list of ids gives the order; failing that, the bundle's
    // order stays.
    QList<qint64> order = columnOrderForKey(calendarFilter ? QString::number(*calendarFilter) : QStringLiteral("0"));
    if (order.isEmpty() && calendarFilter) {
        if (const ApptCalendarInfo *calendar = bootBundle->calendarById(*calendarFilter))
            order = calendar->resource_ids.value_or(QList<qint64>());
    }
    if (order.isEmpty())
        return out;
    // Schedules named in the order come first, in that order; the rest follow by sort_order, and
    // ties keep the bundle's order. With order 5, 2 and schedules 2, 9, 5 the result is 5, 2, 9.
    std::stable_sort(out.begin(), out.end(), [&](const auto &a, const auto &b) {
        const qsizetype ia = order.indexOf(a->rid);
        const qsizetype ib = order.indexOf(b->rid);
        if (ia < 0 && ib < 0)
            return a->sort_order < b->sort_order;
        if (ia >= 0 && ib < 0)
            return true;
        if (ia < 0)
            return false;
        return ia < ib;
    });
    return out;
}

// Reads a saved order stored either as a list or as comma-separated text. A missing key gives an
// invalid variant, which matches neither form and returns an empty list.
QList<qint64> AppointmentsViewController::columnOrderForKey(const QString &key) const
{
    QList<qint64> out;
    if (!bootBundle)
        return out;
    const QVariant value = bootBundle->column_orders.value(key);
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        for (const QVariant &element : value.toList()) {
            bool ok = false;
            const qint64 id = element.toLongLong(&ok);
            if (ok)
                out.append(id);
        }
    } else if (value.typeId() == QMetaType::QString) {
        const QStringList parts = value.toString().split(QLatin1Char(','), Qt::KeepEmptyParts);
        for (const QString &part : parts) {
            bool ok = false;
            const qint64 id = part.trimmed().toLongLong(&ok, 10);
            // Text keeps a 0 in the place of a part that is no number, while the list form skips
            // it: "5, x, 2" gives 5, 0, 2, but a list of the same three gives 5, 2.
            out.append(ok ? id : 0);
        }
    }
    return out;
}

// The manager holds its own copy of the scope, so this has to be called after each change to
// calendarFilter or to the preview, and before the next load.
void AppointmentsViewController::syncCalendarScope()
{
    AppointmentManager::instance()->calendarScope = effectiveCalendarId();
}

void AppointmentsViewController::calendarPickerChanged()
{
    // Picking a calendar also leaves a preview. The state is cleared here rather than through
    // endPreview, because the rebuild and refresh follow below anyway.
    if (previewing) {
        previewing = false;
        previewedCalendar = ApptCalendarInfo();
        syncCalendarScope();
    }
    // Read before rebuildPickers, which clears the combo box and its current entry.
    const qint64 id = calendarPicker->currentData().toLongLong();
    setCalendarFilter(id != 0 ? std::optional<qint64>(id) : std::nullopt);
    // An explicit choice lifts an earlier rejection. This must precede rebuildPickers, which would
    // otherwise drop the calendar just picked.
    rejectedCalendarId = 0;
    resourceFilter.reset();
    rebuildPickers();
    refreshPreservingScroll(false);
}

void AppointmentsViewController::schedulePickerChanged()
{
    const qint64 id = schedulePicker->currentData().toLongLong();
    resourceFilter = id != 0 ? std::optional<qint64>(id) : std::nullopt;
    refreshPreservingScroll(false);
}

// Shows a calendar without selecting it: calendarFilter is left alone, so endPreview can return to
// the earlier selection.
void AppointmentsViewController::previewCalendar(const ApptCalendarInfo &calendar)
{
    previewedCalendar = calendar;
    previewing = true;
    resourceFilter.reset();
    syncCalendarScope();
    previewLabel->setText(QStringLiteral("Previewing %1 — read-only")
                              .arg(calendar.name.isEmpty() ? QStringLiteral("calendar") : calendar.name));
    // Adding is offered only for a calendar that is neither in the menu nor in the boot bundle;
    // with no bundle loaded, in_menu alone decides.
    previewAddButton->setVisible(!calendar.in_menu && (!bootBundle || !bootBundle->calendarById(calendar.rid)));
    if (settingsShown) {
        settingsShown = false;
        updateTitle();
    }
    AppointmentManager::instance()->clearCaches();
    relayout();
    // Without a bundle there are no schedules to build columns from, so the boot load runs first
    // and ends in the same refresh.
    if (bootBundle)
        refreshPreservingScroll(false);
    else
        loadAppointments();
}

// The preview flag is cleared before the pickers are rebuilt, since visibleResources would
// otherwise still list the previewed calendar's schedules.
void AppointmentsViewController::endPreview()
{
    if (!previewing)
        return;
    previewing = false;
    previewedCalendar = ApptCalendarInfo();
    resourceFilter.reset();
    syncCalendarScope();
    relayout();
    rebuildPickers();
    refreshPreservingScroll(false);
}

// Returns true if the error means the service no longer knows the calendar: a 404 for a positive
// id. Anything else returns false and changes nothing.
bool AppointmentsViewController::calendarScopeRejected(std::optional<qint64> calendarId, const ApptError &error)
{
    if (!calendarId || *calendarId <= 0 || error.status != 404)
        return false;
    if (previewing && *calendarId == previewedCalendar.rid) {
        showToast(QStringLiteral("That calendar is no longer available"));
        endPreview();
        return true;
    }
    qInfo().noquote() << QStringLiteral("[AppointmentsVC] Calendar ") + QString::number(*calendarId)
                             + QStringLiteral(" is no longer listed (404) — dropping the selection");
    // A late answer for a calendar that is no longer selected still returns true but leaves the
    // current selection alone.
    if (calendarFilter && *calendarFilter == *calendarId) {
        // Remembered because the bundle may still list the calendar; rebuildPickers would then
        // select it again and run into the same 404.
        rejectedCalendarId = *calendarId;
        calendarFilter.reset();
        syncCalendarScope();
        resourceFilter.reset();
        AppointmentManager::instance()->clearCaches();
        AppointmentManager::instance()->fetchBoot(
            this, [this](const QSharedPointer<ApptBootBundle> &bundle, const ApptError &) {
                if (bundle)
                    bootBundle = bundle;
                // Runs even when the fetch brought no bundle, so the pickers leave the rejected
                // calendar using the old data.
                rebuildPickers();
                refreshPreservingScroll(false);
            });
    }
    return true;
}

void AppointmentsViewController::toggleSettings()
{
    // When something listens to this signal, it takes over showing the settings, and the built-in
    // panel is neither created nor toggled.
    if (isSignalConnected(QMetaMethod::fromSignal(&AppointmentsViewController::didRequestCalendarSettings))) {
        Q_EMIT didRequestCalendarSettings();
        return;
    }
    settingsShown = !settingsShown;
    if (!settingsShown) {
        updateTitle();
        refreshPreservingScroll(false);
    } else {
        // Created on first opening and kept as a child of the screen; later openings reuse it and
        // only reload its content.
        if (!settingsPanel) {
            settingsPanel = new ApptSettingsViewController(this);
            connect(settingsPanel, &ApptSettingsViewController::didRequestPreviewOfCalendar, this,
                    &AppointmentsViewController::previewCalendar);
            connect(settingsPanel, &ApptSettingsViewController::didMutate, this,
                    &AppointmentsViewController::settingsDidMutate);
        }
        settingsPanel->show();
        settingsPanel->raise();
        settingsPanel->reload();
        titleLabel->shorterForms.clear();
        titleLabel->setText(QStringLiteral("Settings"));
    }
    relayout();
}

// Fetches the bundle again after a change in the settings panel. A failed fetch keeps the current
// bundle and shows nothing.
void AppointmentsViewController::settingsDidMutate()
{
    AppointmentManager::instance()->fetchBoot(this,
                                              [this](const QSharedPointer<ApptBootBundle> &bundle, const ApptError &) {
                                                  if (!bundle)
                                                      return;
                                                  bootBundle = bundle;
                                                  if (rebuildPickers())
                                                      refreshPreservingScroll(false);
                                              });
}

void AppointmentsViewController::adoptManagerBootBundle()
{
    AppointmentManager *manager = AppointmentManager::instance();
    // The cached bundle is taken before the caches are cleared; if there is none, the screen keeps
    // the one it has.
    if (const auto cached = manager->cachedBoot())
        bootBundle = cached;
    manager->clearCaches();
    rebuildPickers();
    refreshPreservingScroll(true);
}
