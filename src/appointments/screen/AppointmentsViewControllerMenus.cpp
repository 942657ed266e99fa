// The appointments screen's place-based actions: the slot menu of an empty slot, the calendar menu
// with its sheets and the preview's "Add to my menu", and the signed-in user's own booking link.
// Menu entries built from service names go through KTPlainText::menuText, so an "&" stays a
// character instead of becoming a mnemonic.
#include "AppointmentsViewController.h"

#include "AppointmentManager.h"
#include "ApptBookingLinkSheetController.h"
#include "ApptCalendarEditorController.h"
#include "ApptCalendarSheetController.h"
#include "ApptDayGridView.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "KTJson.h"
#include "KTPlainText.h"
#include "KTSettings.h"

#include <QComboBox>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>

namespace {
const QString kPreferredResourceKey = QStringLiteral("ApptBookingLinkPreferredResource");

QString compact(const QVariantMap &preset)
{
    return QString::fromUtf8(KTJson::serialize(preset, false));
}
} // namespace

// ---- slot menu ----

void AppointmentsViewController::showSlotMenu(const QSharedPointer<ApptGridColumn> &column, int minute,
                                              const QPoint &point, bool outside)
{
    if (!bootBundle || previewing || !column)
        return;
    const QSharedPointer<ApptResource> res =
        column->resourceId != 0 ? bootBundle->resourceById(column->resourceId) : nullptr;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QString title = res ? QStringLiteral("%1 · %2").arg(apptFormatTimeOfDay(minute), res->name)
                        : apptFormatTimeOfDay(minute);
    if (outside)
        title += QStringLiteral(" · outside hours");
    menu->addAction(KTPlainText::menuText(title))->setEnabled(false);
    menu->addSeparator();

    const QVariantMap preset{{QStringLiteral("time"), apptHHMMFromMinutes(minute)},
                             {QStringLiteral("date"), column->date},
                             {QStringLiteral("resourceId"), column->resourceId},
                             {QStringLiteral("outside"), outside}};
    QPointer<AppointmentsViewController> self(this);
    const auto newAppointment = [self](const QVariantMap &p) {
        if (!self)
            return;
        qInfo().noquote() << QStringLiteral("[AppointmentsVC] Slot menu → New Appointment: ") + compact(p);
        self->presentApptSheetForExisting(nullptr, p);
    };
    connect(menu->addAction(QStringLiteral("New Appointment…")), &QAction::triggered, this,
            [newAppointment, preset] { newAppointment(preset); });
    for (const ApptType &type : std::as_const(bootBundle->appt_types)) {
        if (!type.active || type.resource_ids.isEmpty())
            continue;
        if (column->resourceId != 0 && !type.hasResource(column->resourceId))
            continue;
        QVariantMap typed = preset;
        typed.insert(QStringLiteral("typeId"), type.rid);
        const QString text =
            QStringLiteral("    %1 (%2)").arg(type.name, apptFormatDuration(type.duration_minutes));
        connect(menu->addAction(KTPlainText::menuText(text)), &QAction::triggered, this,
                [newAppointment, typed] { newAppointment(typed); });
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Block Time")), &QAction::triggered, this, [self, preset] {
        if (!self)
            return;
        qInfo().noquote() << QStringLiteral("[AppointmentsVC] Slot menu → Block Time: ") + compact(preset);
        self->presentBlockSheetWithPreset(preset);
    });
    if (column->resourceId != 0) {
        const QSharedPointer<ApptResource> schedule = bootBundle->resourceById(column->resourceId);
        const bool admin = bootBundle->auth && bootBundle->auth->is_admin;
        if (admin || (schedule && schedule->can_edit_booking)) {
            connect(menu->addAction(QStringLiteral("Open for booking")), &QAction::triggered, this, [self, preset] {
                if (!self)
                    return;
                qInfo().noquote() << QStringLiteral("[AppointmentsVC] Slot menu → Open for booking: ") + compact(preset);
                self->presentBookingSheetForResource(KTJson::int64Value(preset, QStringLiteral("resourceId")),
                                                     QVariantMap(), preset);
            });
        }
        if (schedule && schedule->booking_link) {
            const qint64 resourceId = column->resourceId;
            connect(menu->addAction(QStringLiteral("Booking link…")), &QAction::triggered, this, [self, resourceId] {
                if (self)
                    self->openBookingLinkTileForResource(resourceId);
            });
        }
    }
    menu->popup(dayGrid->mapToGlobal(point));
}

// ---- calendar menu ----

void AppointmentsViewController::fillCalendarMenu(QMenu *menu)
{
    if (!menu)
        return;
    const ApptCalendarInfo *calendar = calendarFilter && bootBundle ? selectedCalendar() : nullptr;
    if (calendar) {
        menu->addAction(KTPlainText::menuText(calendar->name))->setEnabled(false);
        const ApptCalendarInfo copy = *calendar;
        if (copy.can_edit) {
            connect(menu->addAction(QStringLiteral("Edit calendar…")), &QAction::triggered, this,
                    [this, copy] { presentCalendarEditor(copy, false); });
        } else if (copy.can_add) {
            connect(menu->addAction(QStringLiteral("Add schedules…")), &QAction::triggered, this,
                    [this, copy] { presentCalendarEditor(copy, true); });
        }
    }
    connect(menu->addAction(QStringLiteral("New calendar…")), &QAction::triggered, this,
            &AppointmentsViewController::calendarMenuNew);
}

void AppointmentsViewController::showCalendarMenu()
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillCalendarMenu(menu);
    menu->popup(calendarMenuButton->mapToGlobal(QPoint(0, calendarMenuButton->height() + 4)));
}

void AppointmentsViewController::calendarMenuNew()
{
    auto *sheet = new ApptCalendarSheetController(nullptr);
    sheet->shared = false;
    auto newId = std::make_shared<qint64>(0);
    sheet->onSaved = [newId](qint64 id) { *newId = id; };
    QPointer<AppointmentsViewController> self(this);
    sheet->completion = [self, newId](bool saved) {
        if (!self)
            return;
        self->dismissSheet();
        if (!saved || *newId <= 0)
            return;
        const qint64 id = *newId;
        AppointmentManager::instance()->fetchBoot(
            self, [self, id](const QSharedPointer<ApptBootBundle> &bundle, const ApptError &) {
                if (self)
                    self->selectCreatedCalendar(bundle, id);
            });
    };
    sheet->load();
    presentSheet(sheet);
}

void AppointmentsViewController::presentCalendarEditor(const ApptCalendarInfo &calendar, bool addSchedulesMode)
{
    auto *editor = new ApptCalendarEditorController(nullptr);
    editor->calendar = calendar;
    editor->startAdding = addSchedulesMode;
    QPointer<AppointmentsViewController> self(this);
    editor->onChanged = [self](qint64) {
        if (self)
            self->adoptManagerBootBundle();
    };
    editor->onDeleted = [self](qint64 id) {
        if (self)
            self->calendarDeleted(id);
    };
    editor->completion = [self] {
        if (self)
            self->dismissSheet();
    };
    editor->load();
    presentSheet(editor);
}

void AppointmentsViewController::calendarDeleted(qint64 calendarId)
{
    if (calendarFilter && *calendarFilter == calendarId) {
        calendarFilter.reset();
        syncCalendarScope();
    }
    showToast(QStringLiteral("Calendar deleted"));
    QPointer<AppointmentsViewController> self(this);
    // The answer itself is not read: the fetch refreshes the manager's cached bundle.
    AppointmentManager::instance()->fetchBoot(this, [self](const QSharedPointer<ApptBootBundle> &, const ApptError &) {
        if (self)
            self->adoptManagerBootBundle();
    });
}

void AppointmentsViewController::previewAddToMenuClicked()
{
    if (!previewing || !bootBundle || !bootBundle->auth)
        return;
    const ApptCalendarInfo cal = previewedCalendar;
    previewAddButton->setEnabled(false);
    QPointer<AppointmentsViewController> self(this);
    AppointmentManager::instance()->addAccessUser(
        QStringLiteral("/api/calendars/%1/users").arg(cal.rid), bootBundle->auth->user_rid, this,
        [self, cal](const QVariant &, const ApptError &error) {
            if (!self)
                return;
            self->previewAddButton->setEnabled(true);
            if (error.isError) {
                if (!error.isSessionEnded())
                    self->showToast(ApptCalendarEditorController::errorText(error));
                return;
            }
            self->showToast(QStringLiteral("%1 added to your menu")
                                .arg(cal.name.isEmpty() ? QStringLiteral("Calendar") : cal.name));
            const qint64 id = cal.rid;
            AppointmentManager::instance()->fetchBoot(
                self, [self, id](const QSharedPointer<ApptBootBundle> &bundle, const ApptError &) {
                    if (self)
                        self->selectAddedCalendar(bundle, id);
                });
        });
}

void AppointmentsViewController::selectAddedCalendar(const QSharedPointer<ApptBootBundle> &bundle, qint64 calendarId)
{
    if (bundle)
        bootBundle = bundle;
    if (previewing) {
        previewing = false;
        previewedCalendar = ApptCalendarInfo();
    }
    if (bundle && bundle->calendarById(calendarId)) {
        calendarFilter = calendarId;
        syncCalendarScope();
        rejectedCalendarId = 0;
    }
    resourceFilter.reset();
    syncCalendarScope();
    relayout();
    rebuildPickers();
    refreshPreservingScroll(false);
}

void AppointmentsViewController::selectCreatedCalendar(const QSharedPointer<ApptBootBundle> &bundle, qint64 calendarId)
{
    if (!bundle)
        return;
    bootBundle = bundle;
    if (previewing) {
        previewing = false;
        previewedCalendar = ApptCalendarInfo();
    }
    calendarFilter = calendarId;
    syncCalendarScope();
    rejectedCalendarId = 0;
    resourceFilter.reset();
    rebuildPickers();
    refreshPreservingScroll(false);
    if (const ApptCalendarInfo *calendar = bootBundle->calendarById(calendarId))
        presentCalendarEditor(*calendar, true);
}

// ---- booking links ----

void AppointmentsViewController::resolveMyBookingLinkResource(
    std::function<void(const QSharedPointer<ApptResource> &)> done)
{
    if (!bootBundle) {
        apptShowAlert(this, QStringLiteral("No booking link"), QStringLiteral("The calendar hasn't loaded yet."),
                      {QStringLiteral("OK")}, nullptr);
        return;
    }
    QList<QSharedPointer<ApptResource>> mine;
    for (const QSharedPointer<ApptResource> &resource : bootBundle->myResources())
        if (resource && resource->active)
            mine.append(resource);
    if (mine.isEmpty()) {
        apptShowAlert(this, QStringLiteral("No booking link"),
                      QStringLiteral("No schedule belongs to you — ask an admin to set one in Settings → Resources → "
                                     "Belongs to."),
                      {QStringLiteral("OK")}, nullptr);
        return;
    }
    if (mine.size() == 1) {
        done(mine.first());
        return;
    }
    const qint64 preferred = KTSettings::int64Value(kPreferredResourceKey, 0);
    auto *combo = new QComboBox;
    combo->setMinimumWidth(240);
    for (const QSharedPointer<ApptResource> &resource : std::as_const(mine))
        combo->addItem(resource->name, qlonglong(resource->rid));
    if (preferred != 0) {
        const int index = combo->findData(qlonglong(preferred));
        if (index >= 0)
            combo->setCurrentIndex(index);
    }
    QPointer<AppointmentsViewController> self(this);
    QPointer<QComboBox> chooser(combo);
    apptShowAlert(
        this, QStringLiteral("Which schedule?"), QStringLiteral("More than one schedule belongs to you."),
        {QStringLiteral("Choose"), QStringLiteral("Cancel")},
        [self, chooser, mine, done](int index) {
            if (!self || !chooser || index != 0)
                return;
            const qint64 id = chooser->currentData().toLongLong();
            KTSettings::setValue(kPreferredResourceKey, id);
            for (const QSharedPointer<ApptResource> &resource : mine) {
                if (resource->rid == id) {
                    done(resource);
                    return;
                }
            }
        },
        combo);
}

void AppointmentsViewController::copyMyBookingLink()
{
    withMyBookingLink([](AppointmentsViewController *screen, const QSharedPointer<ApptResource> &schedule) {
        const QSharedPointer<ApptBookingLink> &link = schedule->booking_link;
        ApptBookingLinkSheetController::copyToClipboard(link->url);
        const QString reason = link->unavailableReason();
        screen->showToast(reason.isEmpty() ? QStringLiteral("Booking link copied")
                                           : QStringLiteral("Booking link copied — %1").arg(reason));
    });
}

void AppointmentsViewController::shareMyBookingLink()
{
    withMyBookingLink([](AppointmentsViewController *screen, const QSharedPointer<ApptResource> &schedule) {
        QWidget *anchor = screen->bookingLinkButton->isVisible() ? static_cast<QWidget *>(screen->bookingLinkButton)
                                                                 : screen->toolbar;
        ApptBookingLinkSheetController::shareLink(schedule->booking_link, schedule->name, anchor);
    });
}

void AppointmentsViewController::withMyBookingLink(
    std::function<void(AppointmentsViewController *, const QSharedPointer<ApptResource> &)> use)
{
    QPointer<AppointmentsViewController> self(this);
    resolveMyBookingLinkResource([self, use](const QSharedPointer<ApptResource> &schedule) {
        if (!self)
            return;
        if (!schedule || !schedule->booking_link || schedule->booking_link->url.isEmpty()) {
            self->showToast(QStringLiteral(
                "This schedule has no booking link yet — it is created when an admin opens time for booking."));
            return;
        }
        use(self, schedule);
    });
}

void AppointmentsViewController::updateBookingLinkButton()
{
    if (!bootBundle) {
        bookingLinkAvailable = false;
        bookingLinkButton->hide();
        return;
    }
    bool hasOwn = false;
    for (const QSharedPointer<ApptResource> &resource : bootBundle->myResources())
        hasOwn = hasOwn || (resource && resource->active && resource->booking_link);
    const qsizetype n = bootBundle->bookingLinkResources().size();
    bookingLinkAvailable = hasOwn || (bootBundle->auth && bootBundle->auth->is_admin && n > 0);
    bookingLinkButton->setVisible(bookingLinkAvailable && !compactToolbar && !settingsShown);
}
