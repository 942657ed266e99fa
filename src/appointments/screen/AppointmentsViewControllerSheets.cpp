// The appointments screen's presenters: one modal sheet, one popover and one side tile at a time,
// the appointment editor in the tile panel, and the toast. Every callback handed to a presented
// object holds the screen through a guarded pointer: a sheet's dialog belongs to the top-level
// window and an alert may be answered after the screen is gone.
#include "AppointmentsViewController.h"

#include "AppointmentManager.h"
#include "ApptBlockSheetController.h"
#include "ApptBookingLinkSheetController.h"
#include "ApptBookingPopoverController.h"
#include "ApptBookingSheetController.h"
#include "ApptChatTileController.h"
#include "ApptContactTileController.h"
#include "ApptDayGridView.h"
#include "ApptDetailPopoverController.h"
#include "ApptEditSheetController.h"
#include "ApptHelpers.h"
#include "ApptImportSheetController.h"
#include "ApptKit.h"
#include "ApptNotesTileController.h"
#include "ApptShadowPopoverController.h"
#include "ApptYearView.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLoggingCategory>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// A null object gives "?", so a log line can still be built when the pointer it names is null.
QString classNameOf(const QObject *object)
{
    return object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("?");
}
} // namespace

// ---- sheets ----

void AppointmentsViewController::presentSheet(QWidget *content)
{
    // Null content is turned away before the open sheet is touched, so a null call does not
    // dismiss anything.
    if (!content)
        return;
    if (sheetDialog) {
        qInfo().noquote() << QStringLiteral("[AppointmentsVC] presentSheet: dismissing a stale sheet first (")
                                 + classNameOf(sheetContent) + QLatin1Char(')');
        dismissSheet();
    }
    qInfo().noquote() << QStringLiteral("[AppointmentsVC] Presenting sheet: ") + classNameOf(content);
    // The dialog's parent is the top-level window, which is what window modality blocks until the
    // sheet closes. With WA_DeleteOnClose set, closing the dialog also destroys it.
    auto *dialog = new QDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(windowTitle());
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the content to the layout makes it a child of the dialog. The callers create their
    // sheets without a parent, so from this line the dialog owns the sheet and destroys it with
    // itself.
    layout->addWidget(content);
    // A negative width or height means the content has no size hint, and the dialog falls back to
    // 620 by 640. Otherwise the hint is used with a floor for each side: a hint of 300 by 500
    // opens at 420 by 500.
    const QSize hint = content->sizeHint();
    if (hint.width() < 0 || hint.height() < 0)
        dialog->resize(620, 640);
    else
        dialog->resize(qMax(420, hint.width()), qMax(200, hint.height()));
    // Both fields are set before open(), which returns at once instead of waiting for the user.
    // The result reaches the screen later, through the sheet's own callbacks.
    sheetDialog = dialog;
    sheetContent = content;
    dialog->open();
}

void AppointmentsViewController::dismissSheet()
{
    if (!sheetDialog)
        return;
    qInfo().noquote() << QStringLiteral("[AppointmentsVC] Dismissing sheet: ") + classNameOf(sheetContent);
    // The fields are cleared before close(), so code that runs during the close and calls back
    // here finds no sheet and returns. The widget is deleted through the event loop, not inside
    // close(), so a completion called by the sheet itself can dismiss it and go on running.
    QPointer<QDialog> dialog = sheetDialog;
    sheetDialog = nullptr;
    sheetContent = nullptr;
    dialog->close();
}

void AppointmentsViewController::importClicked()
{
    if (!bootBundle)
        return;
    auto *sheet = new ApptImportSheetController(nullptr);
    sheet->bundle = bootBundle;
    QPointer<AppointmentsViewController> self(this);
    // The sheet is dismissed whatever the outcome, but the screen is fetched again only when
    // something was imported. The flag is the sheet's only report to the screen.
    sheet->completion = [self](bool imported) {
        if (!self)
            return;
        self->dismissSheet();
        if (imported)
            self->refreshPreservingScroll(true);
    };
    // load() comes before presentSheet(), which takes the dialog's size from the sheet's hint as
    // it stands at that moment.
    sheet->load();
    presentSheet(sheet);
}

void AppointmentsViewController::presentBlockSheetWithPreset(const QVariantMap &preset)
{
    if (!bootBundle)
        return;
    auto *sheet = new ApptBlockSheetController(nullptr);
    sheet->bundle = bootBundle;
    sheet->preset = preset;
    QPointer<AppointmentsViewController> self(this);
    // Works as in importClicked(): dismiss first, then refresh only after a save, so a cancelled
    // sheet costs no reload.
    sheet->completion = [self](bool saved) {
        if (!self)
            return;
        self->dismissSheet();
        if (saved)
            self->refreshPreservingScroll(true);
    };
    sheet->load();
    presentSheet(sheet);
}

void AppointmentsViewController::presentBookingSheetForResource(qint64 resourceId, const QVariantMap &window,
                                                                const QVariantMap &preset)
{
    if (!bootBundle)
        return;
    auto *sheet = new ApptBookingSheetController(nullptr);
    sheet->bundle = bootBundle;
    sheet->resourceId = resourceId;
    sheet->window = window;
    sheet->preset = preset;
    // An empty window map means a new booking window, a filled one means an edit. The answer is
    // captured by value because the completion runs long after this method has returned, and there
    // it picks the toast's wording.
    const bool editing = !window.isEmpty();
    QPointer<AppointmentsViewController> self(this);
    sheet->completion = [self, editing](bool saved) {
        if (!self)
            return;
        self->dismissSheet();
        if (!saved)
            return;
        // The order matters: the caches are cleared before the refresh, so that the refresh does
        // not draw on what was held before the save.
        self->showToast(editing ? QStringLiteral("Booking window saved") : QStringLiteral("Time opened for booking"));
        AppointmentManager::instance()->clearCaches();
        self->refreshPreservingScroll(true);
    };
    sheet->load();
    presentSheet(sheet);
}

void AppointmentsViewController::openBookingLinkTileForResource(qint64 resourceId)
{
    if (!bootBundle)
        return;
    auto *sheet = new ApptBookingLinkSheetController(nullptr);
    sheet->bundle = bootBundle;
    sheet->resourceId = resourceId;
    QPointer<AppointmentsViewController> self(this);
    // A message only raises a toast and leaves the sheet open; dismissing is left to the
    // completion. Neither callback refreshes the calendar.
    sheet->onMessage = [self](const QString &text) {
        if (self)
            self->showToast(text);
    };
    sheet->completion = [self] {
        if (self)
            self->dismissSheet();
    };
    sheet->load();
    presentSheet(sheet);
}

// ---- the appointment editor ----

void AppointmentsViewController::presentApptSheetForExisting(const QSharedPointer<Appointment> &appointment,
                                                             const QVariantMap &preset)
{
    // Unlike the sheets above, the editor goes into the tile panel and not into a dialog, so it is
    // subject to presentTilePanel()'s rules: it may be turned away, or have to wait for an answer
    // about another editor's changes.
    if (!bootBundle)
        return;
    auto *editor = new ApptEditSheetController(nullptr);
    editor->appointment = appointment;
    editor->boot = bootBundle;
    editor->prefill = preset;
    editor->prefillZone = gridTimeZone();
    QPointer<AppointmentsViewController> self(this);
    // No value means that the loaded range cannot answer for that date, which differs from a list
    // that happens to be empty. ISO dates sort as text in date order, so plain comparison works
    // and both ends count: with a range of 2024-03-04 to 2024-03-10, "2024-03-10" is looked up and
    // "2024-03-11" gives no value. The range is read at each call, so the answers follow what the
    // screen has loaded by then.
    editor->windowsProvider = [self](qint64 scheduleId, const QString &isoDate) -> std::optional<QVariantList> {
        if (!self || !self->rangeBundle || isoDate.isEmpty() || self->rangeFrom.isEmpty() || self->rangeTo.isEmpty()
            || isoDate < self->rangeFrom || isoDate > self->rangeTo)
            return std::nullopt;
        return self->rangeBundle->windowsFor(scheduleId, isoDate);
    };
    // These two are copied once, when the editor opens, and do not follow later navigation as the
    // provider above does.
    editor->rangeFrom = visibleRangeFrom();
    editor->rangeTo = visibleRangeTo();
    editor->onFinished = [self](bool saved, const QSharedPointer<ApptRangeBundle> &bundle) {
        if (!self)
            return;
        // The panel is closed before the bundle is applied, so the calendar is already laid out at
        // its full width when the changes arrive. The bundle is ignored when nothing was saved.
        self->closeTilePanel();
        if (saved)
            self->applyMutationBundle(bundle);
    };
    editor->onCancelAppointment = [self](const QSharedPointer<Appointment> &target) {
        if (self)
            self->confirmCancelAppointment(target);
    };
    editor->load();
    presentTilePanel(editor);
}

// ---- popovers ----

void AppointmentsViewController::closePopover()
{
    if (openPopover) {
        openPopover->close();
        // Deletion is deferred because a callback of the popover itself may have led here; it must
        // be able to return before its object goes.
        openPopover->deleteLater();
    }
    openPopover = nullptr;
}

// Lists the contact first, then the participants in their own order, each as a map with "name" and
// "digits". A number that normalises to nothing is left out, and numbers are not compared with
// each other. A null appointment or one without a usable number gives an empty list, on which
// presentChatTileForPeople() does nothing.
QList<QVariantMap> AppointmentsViewController::chatPeopleOf(const QSharedPointer<Appointment> &appointment)
{
    QList<QVariantMap> people;
    if (!appointment)
        return people;
    const auto add = [&people](const QString &phone, const QString &name) {
        const QString digits = apptNormalizePhone(phone);
        if (!digits.isEmpty())
            people.append(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("digits"), digits}});
    };
    add(appointment->contact_phone, appointment->contact_name);
    for (const ApptParticipant &participant : std::as_const(appointment->participants))
        add(participant.contact_phone, participant.contact_name);
    return people;
}

void AppointmentsViewController::showPopoverForAppointment(const QSharedPointer<Appointment> &appointment,
                                                           QWidget *anchor, const QRect &rect)
{
    // The old popover is closed before the null check, so a call without an appointment just
    // closes what was open.
    closePopover();
    if (!appointment)
        return;
    // A shadow appointment gets a popover of its own with fewer actions: it can be joined,
    // cancelled or left, but there is no edit, chat, notes or series callback.
    if (appointment->shadow) {
        showShadowPopoverForAppointment(appointment, anchor, rect);
        return;
    }
    auto *popover = new ApptDetailPopoverController(this);
    popover->appointment = appointment;
    // Without boot data or its auth part the popover still opens, with an empty time zone and user
    // id 0. The editor and the sheets refuse to open without boot data.
    popover->userTimeZone = bootBundle && bootBundle->auth ? bootBundle->auth->timezone : QString();
    popover->myUserRid = bootBundle && bootBundle->auth ? bootBundle->auth->user_rid : 0;
    popover->rangeFrom = visibleRangeFrom();
    popover->rangeTo = visibleRangeTo();

    QPointer<AppointmentsViewController> self(this);
    popover->onEdit = [self](const QSharedPointer<Appointment> &target) {
        if (self)
            self->presentApptSheetForExisting(target, QVariantMap());
    };
    popover->onCall = [self](const QString &number) {
        if (self && !number.isEmpty())
            Q_EMIT self->didRequestCallToNumber(number);
    };
    popover->onContact = [self](const QString &number, const QString &name) {
        if (self)
            self->presentContactTileForNumber(number, name);
    };
    popover->onSeeAllCalls = [self](const QString &number) {
        if (self)
            Q_EMIT self->didRequestSeeAllCallsForNumber(number);
    };
    // The people come from the appointment the popover was opened for, not from the callback.
    popover->onMessage = [self, appointment](const QString &) {
        // The captured shared pointer keeps the appointment alive as long as this callback exists,
        // and the people are gathered only when the user asks for the chat.
        if (self)
            self->presentChatTileForPeople(chatPeopleOf(appointment));
    };
    popover->onNotes = [self](const QString &number, const QString &name) {
        if (self)
            self->presentNotesTileForNumber(number, name);
    };
    popover->onCancel = [self](const QSharedPointer<Appointment> &target) {
        if (self)
            self->confirmCancelAppointment(target);
    };
    popover->onCancelSeries = [self](const QSharedPointer<Appointment> &target) {
        if (self)
            self->confirmCancelSeries(target);
    };
    popover->onExtendSeries = [self](const QSharedPointer<Appointment> &target) {
        if (self)
            self->presentExtendSeriesForAppointment(target);
    };
    popover->onJoin = [self](const QString &code) {
        if (self)
            Q_EMIT self->didRequestJoinVideoRoomWithCode(code);
    };
    popover->onBundle = [self](const QSharedPointer<ApptRangeBundle> &bundle) {
        if (self)
            self->applyMutationBundle(bundle);
    };
    popover->onToast = [self](const QString &text) {
        if (self)
            self->showToast(text);
    };
    // The field is set before popup(), so a closePopover() during the popup already finds this
    // popover.
    openPopover = popover;
    popover->popup(anchor, rect);
}

void AppointmentsViewController::showShadowPopoverForAppointment(const QSharedPointer<Appointment> &appointment,
                                                                 QWidget *anchor, const QRect &rect)
{
    // This method does not close an earlier popover itself. It relies on
    // showPopoverForAppointment() having done so; a new caller must do the same, or the old
    // popover drops out of openPopover while still open.
    auto *popover = new ApptShadowPopoverController(this);
    popover->appointment = appointment;
    popover->userTimeZone = bootBundle && bootBundle->auth ? bootBundle->auth->timezone : QString();
    popover->myUserRid = bootBundle && bootBundle->auth ? bootBundle->auth->user_rid : 0;
    QPointer<AppointmentsViewController> self(this);
    popover->onJoin = [self](const QString &code) {
        if (self)
            Q_EMIT self->didRequestJoinVideoRoomWithCode(code);
    };
    popover->onCancel = [self](const QSharedPointer<Appointment> &target) {
        if (self)
            self->confirmCancelAppointment(target);
    };
    popover->onLeave = [self](const QSharedPointer<Appointment> &target) {
        if (self)
            self->confirmLeaveAppointment(target);
    };
    popover->onToast = [self](const QString &text) {
        if (self)
            self->showToast(text);
    };
    openPopover = popover;
    popover->popup(anchor, rect);
}

void AppointmentsViewController::showBookingPopoverForBlock(const ApptException &window, const QRect &rect)
{
    closePopover();
    auto *popover = new ApptBookingPopoverController(this);
    popover->bookingWindow = window;
    // The resource is null when boot data is absent or does not know the id. An administrator may
    // edit even then; for others a null resource means no editing, and in both cases there is no
    // link to offer.
    const QSharedPointer<ApptResource> res = bootBundle ? bootBundle->resourceById(window.resource_id) : nullptr;
    if (bootBundle && bootBundle->auth && bootBundle->auth->is_admin)
        popover->canEdit = true;
    else
        popover->canEdit = res && res->can_edit_booking;
    popover->bookingLink = res ? res->booking_link : nullptr;
    QPointer<AppointmentsViewController> self(this);
    // The window is passed on as a map, and a filled map is what makes
    // presentBookingSheetForResource() treat the sheet as an edit.
    popover->onEdit = [self](const ApptException &target) {
        if (self)
            self->presentBookingSheetForResource(target.resource_id, target.toBookingWindowMap(), QVariantMap());
    };
    popover->onRemove = [self](const ApptException &target) {
        if (self)
            self->confirmRemoveBookingWindow(target);
    };
    popover->onCopyLink = [self](const QSharedPointer<ApptBookingLink> &link) {
        if (!self || !link)
            return;
        ApptBookingLinkSheetController::copyToClipboard(link->url);
        self->showToast(QStringLiteral("Booking link copied"));
    };
    popover->onShare = [self](const ApptException &target) {
        if (self)
            self->openBookingLinkTileForResource(target.resource_id);
    };
    openPopover = popover;
    popover->popup(dayGrid, rect);
}

// ---- toast ----

void AppointmentsViewController::showToast(const QString &text)
{
    if (text.isEmpty())
        return;
    // The label is built on the first toast and then reused, so a new toast replaces the text of
    // the one on show.
    if (!toastLabel) {
        toastLabel = new QLabel(this);
        // Toasts carry the service's messages and calendar names: never markup.
        toastLabel->setTextFormat(Qt::PlainText);
        toastLabel->setFont(apptFont(12.0, 500));
        toastLabel->setAlignment(Qt::AlignCenter);
        toastLabel->setStyleSheet(QStringLiteral(
            "QLabel { color: white; background-color: rgba(0,0,0,209); border-radius: 8px; padding: 0 8px; }"));
    }
    const int W = width();
    const int H = height();
    const QFontMetrics metrics(toastLabel->font());
    // Text gets the screen's width less 72, but at least 40. At 800 px wide, text of 100 px gives
    // a label of 132 px at x 334; text elided to 728 px gives 760 px at x 20. The extra 32 covers
    // the style's padding of 8 on each side and leaves some air. The label is 28 high and ends 18
    // px above the bottom edge.
    const QString elided = metrics.elidedText(text, Qt::ElideRight, qMax(40, W - 72));
    toastLabel->setText(elided);
    const int w = qMin(metrics.horizontalAdvance(elided) + 32, W - 40);
    toastLabel->setGeometry((W - w) / 2, H - 46, w, 28);
    toastLabel->show();
    // Raised on each call, because a tile opened since the last toast was raised above the label.
    toastLabel->raise();
    // Starting a running timer begins its interval again, so a second toast gets its full time.
    toastTimer->start();
}

// ---- tile panel ----

void AppointmentsViewController::presentTilePanel(QWidget *tile)
{
    // Takes over the tile from the caller, who made it without a parent: it ends up shown in the
    // panel or deleted. Callers must not use the tile after this call.
    if (!tile)
        return;
    if (compactTileMode) {
        QApplication::beep();
        tile->deleteLater();
        return;
    }
    auto *editor = qobject_cast<ApptEditSheetController *>(tilePanel.data());
    // closeTilePanel() drops an editor without asking, so the question about unsaved changes has
    // to come before showTileWidget(). Until the answer, the new tile waits unparented and hidden;
    // keeping the edits deletes the new tile and leaves the editor in place.
    if (editor && editor != tile && editor->hasUnsavedChanges()) {
        QPointer<AppointmentsViewController> self(this);
        QPointer<QWidget> next(tile);
        editor->confirmDiscardIfNeeded([self, next](bool discard) {
            if (!self || !next)
                return;
            if (discard)
                self->showTileWidget(next);
            else
                next->deleteLater();
        });
        return;
    }
    showTileWidget(tile);
}

void AppointmentsViewController::showTileWidget(QWidget *tile)
{
    // Without this test, closeTilePanel() below would delete the very tile that is to be shown.
    if (tilePanel == tile)
        return;
    closeTilePanel();
    tilePanel = tile;
    // setParent() hides a widget, so show() has to follow it. From here contentArea owns the tile.
    tile->setParent(contentArea);
    tile->show();
    tile->raise();
    qInfo().noquote() << QStringLiteral("[AppointmentsVC] Tile panel opened: ") + classNameOf(tile);
    relayout();
    rerenderCurrent();
}

void AppointmentsViewController::closeTilePanel()
{
    if (!tilePanel)
        return;
    QWidget *tile = tilePanel;
    qInfo().noquote() << QStringLiteral("[AppointmentsVC] Tile panel closed: ") + classNameOf(tile);
    // A chat tile may hold the chat view handed over in acceptBorrowedChatView(), so it is shut
    // down before it is hidden and deleted.
    if (auto *chat = qobject_cast<ApptChatTileController *>(tile))
        chat->shutdown();
    // Cleared before relayout() and rerenderCurrent(), which must see the panel as closed. The
    // tile is only marked for deletion, since its own onClose callback is one of the ways into
    // this method.
    tilePanel = nullptr;
    tile->hide();
    tile->deleteLater();
    relayout();
    rerenderCurrent();
}

void AppointmentsViewController::presentContactTileForNumber(const QString &number, const QString &name)
{
    auto *tile = new ApptContactTileController(nullptr);
    tile->number = number;
    tile->name = name;
    tile->lookupContact = contactLookup;
    QPointer<AppointmentsViewController> self(this);
    tile->onOpenInContacts = [self](const QString &n, const QString &) {
        if (self)
            Q_EMIT self->didRequestContactForNumber(n);
    };
    tile->onCall = [self](const QString &n) {
        if (self && !n.isEmpty())
            Q_EMIT self->didRequestCallToNumber(n);
    };
    // Builds a list of one person in the same form as chatPeopleOf(). The chat tile then takes
    // this contact tile's place, as the panel holds one tile at a time.
    tile->onMessage = [self](const QString &n, const QString &who) {
        const QString digits = apptNormalizePhone(n);
        if (self && !digits.isEmpty())
            self->presentChatTileForPeople(
                {QVariantMap{{QStringLiteral("name"), who}, {QStringLiteral("digits"), digits}}});
    };
    tile->onChatWithHandle = [self](const QString &handle) {
        if (self)
            Q_EMIT self->didRequestChatWithHandle(handle);
    };
    tile->onVideoWithHandle = [self](const QString &handle) {
        if (self)
            Q_EMIT self->didRequestVideoWithHandle(handle);
    };
    tile->onClose = [self] {
        if (self)
            self->closeTilePanel();
    };
    tile->load();
    presentTilePanel(tile);
}

void AppointmentsViewController::presentNotesTileForNumber(const QString &number, const QString &name)
{
    auto *tile = new ApptNotesTileController(nullptr);
    tile->number = number;
    tile->name = name;
    QPointer<AppointmentsViewController> self(this);
    tile->onClose = [self] {
        if (self)
            self->closeTilePanel();
    };
    tile->load();
    presentTilePanel(tile);
}

void AppointmentsViewController::presentChatTileForPeople(const QList<QVariantMap> &people)
{
    // An empty list returns before a tile is made, so whatever the panel shows stays there.
    if (people.isEmpty())
        return;
    auto *tile = new ApptChatTileController(nullptr);
    tile->people = people;
    QPointer<AppointmentsViewController> self(this);
    // The first half of a round trip: the tile asks for a conversation, the screen passes the
    // request on as a signal, and the view comes in through acceptBorrowedChatView().
    // onReturnChatView signals that the loan is over.
    tile->onRequestChatView = [self](const QString &uuid) {
        if (self)
            Q_EMIT self->requestBorrowChatView(uuid);
    };
    tile->onReturnChatView = [self] {
        if (self)
            Q_EMIT self->requestReturnChatView();
    };
    tile->onOpenInChat = [self](const QString &uuid, const QString &fallbackNumber) {
        if (!self)
            return;
        // The chat tile is shut down before the signal goes out, so it has let go by the time the
        // conversation is opened elsewhere. Its deletion is deferred, so this callback can still
        // finish.
        self->closeTilePanel();
        Q_EMIT self->didRequestOpenChatConversation(uuid, fallbackNumber);
    };
    tile->onClose = [self] {
        if (self)
            self->closeTilePanel();
    };
    presentTilePanel(tile);
}

void AppointmentsViewController::acceptBorrowedChatView(QWidget *chatView)
{
    // The tile is looked up anew because the view may arrive long after the request. A null view
    // is passed on to a chat tile, but ignored when there is none.
    if (auto *chat = qobject_cast<ApptChatTileController *>(tilePanel.data())) {
        chat->adoptSharedChatView(chatView);
        return;
    }
    // The tile was closed or replaced meanwhile: the view goes straight back to its owner.
    if (chatView)
        Q_EMIT requestReturnChatView();
}

bool AppointmentsViewController::canManageCalendars(const QSharedPointer<ApptBootBundle> &bundle)
{
    if (!bundle)
        return false;
    // An administrator needs no calendar of their own. When the auth part is absent, the user
    // counts as no administrator and having a calendar decides.
    if (bundle->auth && bundle->auth->is_admin)
        return true;
    return bundle->hasMyCalendar();
}
