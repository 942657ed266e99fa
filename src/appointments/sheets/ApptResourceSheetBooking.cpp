// The schedule sheet's self-service booking section: the booking windows and the booking line.
#include "ApptResourceSheetController_p.h"

#include "AppointmentManager.h"
#include "ApptBookingLinkSheetController.h"
#include "ApptBookingPopoverController.h"
#include "ApptBookingSheetController.h"
#include "ApptFormView.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "KTJson.h"

#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

// ---- booking windows ----

void ApptResourceSheetController::Private::buildSelfServiceBookingSection()
{
    // Lays out the fixed frame of the section: two containers whose layouts, windowsLayout and
    // bookingLineLayout, are kept so that the render methods can clear and refill them without
    // touching the rest of the form.
    form->addSectionHeader(QStringLiteral("Self-service booking"));
    form->addWidget(hintLabel(QStringLiteral(
        "Phone (AI attendant) and website bookings are accepted only inside these windows — closed until you open "
        "one. Staff can book any time. A window can limit which appointment types it takes and how many online "
        "bookings fit in it. Nothing is reserved.")));
    auto *windows = new QWidget;
    windowsLayout = vbox(4);
    windows->setLayout(windowsLayout);
    form->addWidget(windows);
    // An empty map stands for a new window; the Edit buttons pass the stored map of an existing
    // one.
    openTimeButton =
        makeButton(QStringLiteral("+ Open time for booking"), [this] { presentBookingSheetEditing(QVariantMap()); });
    form->addWidget(buttonRow({openTimeButton}, 6));
    auto *line = new QWidget;
    bookingLineLayout = vbox(4);
    line->setLayout(bookingLineLayout);
    form->addWidget(line);
    // The resource already carries its link, so the booking line can be drawn at once. The list of
    // windows stays empty until renderBookingWindows runs.
    link = ApptBookingLink::fromVariant(q->resource.value(QStringLiteral("booking_link")));
    renderBookingLine();
}

void ApptResourceSheetController::Private::renderBookingWindows()
{
    // The rows are rebuilt from bookingWindows each time, so a reload can call this again without
    // doubling them.
    ApptResourceSheetController::clearLayout(windowsLayout);
    if (bookingWindows.isEmpty()) {
        windowsLayout->addWidget(hintLabel(QStringLiteral(
            "Closed to self-service booking — the AI attendant and the booking website offer to take a message.")));
        relayout();
        return;
    }
    for (const QVariant &entry : std::as_const(bookingWindows)) {
        const QVariantMap window = entry.toMap();
        const qint64 id = KTJson::int64Value(window, QStringLiteral("rid"), 0);
        QString title = apptResourceSheetMapString(window, QStringLiteral("description"));
        if (title.isEmpty())
            title = QStringLiteral("Open for booking");
        QList<qint64> typeIds;
        for (const QVariant &typeId : KTJson::listValue(window, QStringLiteral("appt_type_ids")))
            typeIds << KTJson::toInt64(typeId, 0);
        const QString types = ApptBookingPopoverController::typesText({}, typeIds);
        // A capacity of 0, a missing one or a negative one means no limit is shown; 3 adds " · up
        // to 3" to the title.
        const qint64 capacity = KTJson::int64Value(window, QStringLiteral("capacity"), 0);
        const QString limit = capacity > 0 ? QStringLiteral(" · up to %1").arg(capacity) : QString();
        // The three texts go into one arg call, which replaces all the markers in a single pass.
        // With chained calls, a description that itself contains "%2" would be filled in by the
        // next text.
        auto *titleLabel = new ApptLabel(QStringLiteral("%1 — %2%3").arg(title, types, limit), 12, 500,
                                         ApptColorRole::PrimaryText, nullptr);
        titleLabel->setMaximumWidth(340);
        titleLabel->setMinimumWidth(40); // elided, not widening the form
        // Turns the raw day, time and date fields into three readable texts, returned under the
        // keys days, times and dates, which make up the second line of the row.
        const QVariantMap described = ApptBookingPopoverController::describeWindow(
            apptResourceSheetMapString(window, QStringLiteral("days_of_week")),
            apptResourceSheetMapString(window, QStringLiteral("time_start")),
            apptResourceSheetMapString(window, QStringLiteral("time_end")),
            apptResourceSheetMapString(window, QStringLiteral("date_start")),
            apptResourceSheetMapString(window, QStringLiteral("date_end")));
        auto *summary = new ApptLabel(QStringLiteral("%1 · %2 · %3")
                                          .arg(described.value(QStringLiteral("days")).toString(),
                                               described.value(QStringLiteral("times")).toString(),
                                               described.value(QStringLiteral("dates")).toString()),
                                      10.5, 400, ApptColorRole::SecondaryText, nullptr);
        summary->setMaximumWidth(340);
        summary->setMinimumWidth(40);
        auto *column = vbox(1);
        column->addWidget(titleLabel, 0, Qt::AlignLeft);
        column->addWidget(summary, 0, Qt::AlignLeft);
        column->addStretch(1); // the texts stay at the top of a taller row
        // The button holds the rid, not the map, and looks the window up when clicked. It
        // therefore opens the data now in bookingWindows, and does nothing if that window has
        // gone.
        QPushButton *edit = makeButton(QStringLiteral("Edit"), [this, id] {
            for (const QVariant &w : std::as_const(bookingWindows))
                if (KTJson::int64Value(w.toMap(), QStringLiteral("rid"), 0) == id) {
                    presentBookingSheetEditing(w.toMap());
                    return;
                }
        });
        QPushButton *remove = makeButton(QStringLiteral("✕"), [this, id] { removeBookingClicked(id); });
        apptSetButtonColorRole(remove, ApptColorRole::Red);
        remove->setToolTip(QStringLiteral("Close this window"));
        auto *row = new QWidget;
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(10);
        rowLayout->addLayout(column, 1);
        rowLayout->addWidget(edit, 0, Qt::AlignTop);
        rowLayout->addWidget(remove, 0, Qt::AlignTop);
        windowsLayout->addWidget(row);
    }
    relayout();
}

// Opens the window editor in its own dialog and returns at once; the result comes back later
// through the sheet's completion. An empty map creates a window, a filled one edits it.
void ApptResourceSheetController::Private::presentBookingSheetEditing(const QVariantMap &window)
{
    // One editor at a time. The dialog deletes itself on close, and that empties bookingDialog
    // even when completion was not what closed it.
    if (bookingDialog)
        return;
    auto *sheet = new ApptBookingSheetController;
    sheet->resourceId = resourceId();
    sheet->window = window;
    // Window modality blocks the dialog's parent window, so the parent is the top-level window and
    // not this embedded sheet.
    QWidget *top = q->window();
    auto *dialog = new QDialog(top);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(top->windowTitle());
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sheet);
    bookingDialog = dialog;
    // Completion may run after either widget has gone, so both are held through pointers that turn
    // null on deletion.
    QPointer<ApptResourceSheetController> guard(q);
    QPointer<ApptBookingSheetController> sheetGuard(sheet);
    sheet->completion = [this, guard, sheetGuard](bool saved) {
        if (!guard)
            return;
        // Read before the dialog is closed, since closing it leads to the deletion of the sheet
        // that holds the saved window.
        QVariant linkValue;
        if (sheetGuard)
            linkValue = sheetGuard->savedWindow().value(QStringLiteral("booking_link"));
        if (bookingDialog) {
            QDialog *dialog = bookingDialog;
            // Forgotten before close, because Qt deletes the dialog only later, from the event
            // loop; a new editor can be opened without waiting for that.
            bookingDialog.clear();
            dialog->close();
        }
        if (saved) {
            // The list is read again from the service instead of being patched with the saved
            // window.
            loadHours();
            // A save can also bring back a booking link. Without one in the reply, the line
            // already on screen stays as it is.
            if (linkValue.isValid() && !KTJson::isNull(linkValue))
                applyLinkResponse(linkValue);
        }
    };
    sheet->load();
    // The hint is taken after load, when the form exists. A negative side means Qt has no hint,
    // and 560 by 600 is used; otherwise the hint has a floor, so 380 by 450 opens as 420 by 450.
    const QSize hint = sheet->sizeHint();
    if (hint.width() < 0 || hint.height() < 0)
        dialog->resize(560, 600);
    else
        dialog->resize(qMax(420, hint.width()), qMax(200, hint.height()));
    dialog->open();
}

// Asks first, then deletes the window and reloads the list. The row stays on screen until the
// reload, so a failed delete leaves nothing to restore.
void ApptResourceSheetController::Private::removeBookingClicked(qint64 windowId)
{
    // An id that is no longer in bookingWindows is ignored, without a question to the user.
    bool found = false;
    for (const QVariant &w : std::as_const(bookingWindows))
        found = found || KTJson::int64Value(w.toMap(), QStringLiteral("rid"), 0) == windowId;
    if (!found)
        return;
    QPointer<ApptResourceSheetController> guard(q);
    // Return presses "Cancel": closing a window is not undone by anything here.
    apptShowAlert(
        q, QStringLiteral("Close this time to self-service booking?"),
        QStringLiteral("The AI attendant and the booking website will no longer book inside this window. Staff "
                       "bookings are unaffected."),
        {QStringLiteral("Remove"), QStringLiteral("Cancel")},
        [this, guard, windowId](int answer) {
            // The answer is the index of the pressed button: 0 is "Remove", 1 is "Cancel".
            if (!guard || answer != 0)
                return;
            // Booking windows are deleted through the same call as schedule exceptions, by their
            // rid.
            AppointmentManager::instance()->deleteException(windowId, q, [this](const QVariant &, const ApptError &error) {
                if (error.isError) {
                    showError(error, QStringLiteral("Couldn't remove"));
                    return;
                }
                loadHours();
            });
        },
        nullptr, 1);
}

// ---- booking line ----

void ApptResourceSheetController::Private::renderBookingLine()
{
    // Forgotten first: hiding a focused field finishes its edit, which must not commit.
    horizonEdit.clear();
    horizonError.clear();
    ApptResourceSheetController::clearLayout(bookingLineLayout);
    auto *title = new ApptLabel(QStringLiteral("Booking page:"), 12, 500, ApptColorRole::PrimaryText, nullptr);
    title->elideMode = Qt::ElideNone;
    // Without a link the line offers only its creation; the rest of this method can rely on link
    // being set.
    if (!link) {
        auto *none = new ApptLabel(QStringLiteral("not created"), 13, 400, ApptColorRole::SecondaryText, nullptr);
        none->elideMode = Qt::ElideNone;
        QPushButton *create = makeButton(QStringLiteral("Create link"), nullptr);
        // Connected here and not through makeButton, because the handler needs the button itself
        // to disable it during the request. The same holds for the other buttons made with
        // nullptr.
        QObject::connect(create, &QPushButton::clicked, create, [this, create] { createLinkClicked(create); });
        bookingLineLayout->addWidget(buttonRow({title, none, create}, 8));
        relayout();
        return;
    }
    QString shown = link->url;
    // The scheme is dropped from the shown text only; Copy still takes the full link->url.
    shown.remove(QRegularExpression(QStringLiteral("^https?://")));
    auto *address = new ApptLabel(shown, nullptr);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(12);
    address->setFont(fixed);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Shortened in the middle, so that both the start and the end of a long address stay readable.
    address->elideMode = Qt::ElideMiddle;
    address->setMaximumWidth(260);
    address->setColorRole(ApptColorRole::PrimaryText);
    bookingLineLayout->addWidget(buttonRow({title, address}, 8));

    QPushButton *copy = makeButton(QStringLiteral("Copy"), [this] {
        // The link is looked up at the click, not captured, so the current one is copied.
        if (!link || link->url.isEmpty())
            return;
        ApptBookingLinkSheetController::copyToClipboard(link->url);
        showMessage(QStringLiteral("Booking link copied"));
    });
    QPushButton *share = makeButton(QStringLiteral("Share…"), nullptr);
    QObject::connect(share, &QPushButton::clicked, share, [this, share] {
        if (link)
            ApptBookingLinkSheetController::shareLink(link, apptResourceSheetMapString(q->resource, QStringLiteral("name")),
                                                      share);
    });
    QPushButton *rotate = makeButton(QStringLiteral("Rotate"), nullptr);
    QObject::connect(rotate, &QPushButton::clicked, rotate, [this, rotate] { rotateLinkClicked(rotate); });
    QPushButton *toggle = makeButton(link->enabled ? QStringLiteral("Disable") : QStringLiteral("Enable"), nullptr);
    QObject::connect(toggle, &QPushButton::clicked, toggle, [this, toggle] { toggleLinkClicked(toggle); });
    bookingLineLayout->addWidget(buttonRow({copy, share, rotate, toggle}, 6));

    const QString reason = link->unavailableReason();
    if (!reason.isEmpty()) {
        ApptLabel *warning = hintLabel(reason);
        warning->setColor(apptResourceSheetWarningOrange());
        bookingLineLayout->addWidget(warning);
    }
    // Administrators and users whose resource says can_edit_booking get the editable field; others
    // read the same number in a sentence.
    if (isAdmin() || KTJson::boolValue(q->resource, QStringLiteral("can_edit_booking"), false)) {
        auto *label = new ApptLabel(QStringLiteral("Days ahead"), 12, 400, ApptColorRole::PrimaryText, nullptr);
        label->elideMode = Qt::ElideNone;
        auto *edit = new QLineEdit(QString::number(link->horizon_days));
        edit->setPlaceholderText(QStringLiteral("7"));
        edit->setFixedWidth(56);
        edit->setAlignment(Qt::AlignRight);
        // editingFinished comes on Return and also when the field loses focus, so commitHorizon
        // has to cope with repeated calls and unchanged text.
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [this] { commitHorizon(); });
        auto *error = new ApptLabel(QString(), 10.5, 400, ApptColorRole::Red, nullptr);
        error->elideMode = Qt::ElideNone;
        error->hide();
        horizonEdit = edit;
        horizonError = error;
        bookingLineLayout->addWidget(buttonRow({label, edit, error}, 8));
    } else {
        bookingLineLayout->addWidget(hintLabel(QStringLiteral("Guests can book up to %1 days out.").arg(link->horizon_days)));
    }
    bookingLineLayout->addWidget(hintLabel(QStringLiteral(
        "Guests can pick a time up to this many days out. The appointment type’s own advance limit still applies.")));
    relayout();
}

// Takes over the link state from a service reply, then redraws the line. Create, rotate, enable,
// the horizon and a saved window all end here, so the screen follows what the service answered and
// not what was asked for.
void ApptResourceSheetController::Private::applyLinkResponse(const QVariant &reply)
{
    if (KTJson::isMap(reply)) {
        const QVariantMap map = reply.toMap();
        const QVariant exists = map.value(QStringLiteral("exists"));
        // Only an exists that is present, not null and false removes the link. A map without that
        // key is read as the link itself, and a reply that is not a map leaves the old link in
        // place.
        if (map.contains(QStringLiteral("exists")) && !KTJson::isNull(exists)
            && !KTJson::boolValue(map, QStringLiteral("exists"), false))
            link.reset();
        else
            link = ApptBookingLink::fromVariant(reply);
    }
    renderBookingLine();
    // Requests the boot data again and ignores the outcome; the booking line does not wait for it.
    AppointmentManager::instance()->fetchBoot(nullptr, [](const QSharedPointer<ApptBootBundle> &, const ApptError &) {});
}

void ApptResourceSheetController::Private::createLinkClicked(QPushButton *button)
{
    // The line may be redrawn while the request runs, so the button is held through a pointer that
    // turns null when it is deleted.
    QPointer<QPushButton> guard(button);
    button->setEnabled(false);
    // The false asks for a first link; rotateLinkClicked makes the same call with true to replace
    // an existing one.
    AppointmentManager::instance()->createBookingLinkForResource(
        resourceId(), false, q, [this, guard](const QVariant &reply, const ApptError &error) {
            if (error.isError) {
                // Only a failure needs this. On success applyLinkResponse rebuilds the line with
                // new buttons.
                if (guard)
                    guard->setEnabled(true);
                showError(error, QStringLiteral("Couldn't create the link"));
                return;
            }
            applyLinkResponse(reply);
            showMessage(QStringLiteral("Booking link created"));
        });
}

void ApptResourceSheetController::Private::rotateLinkClicked(QPushButton *button)
{
    QPointer<ApptResourceSheetController> sheet(q);
    QPointer<QPushButton> guard(button);
    // Return presses "Cancel": the old address stops working at once.
    apptShowAlert(
        q, QStringLiteral("Change the booking link?"),
        QStringLiteral("The old link stops working immediately. Anyone who has it will need the new one."),
        {QStringLiteral("Rotate"), QStringLiteral("Cancel")},
        [this, sheet, guard](int answer) {
            if (!sheet || answer != 0)
                return;
            // Disabled only after "Rotate" was confirmed, so Cancel leaves the button as it was.
            if (guard)
                guard->setEnabled(false);
            AppointmentManager::instance()->createBookingLinkForResource(
                resourceId(), true, q, [this, guard](const QVariant &reply, const ApptError &error) {
                    if (error.isError) {
                        if (guard)
                            guard->setEnabled(true);
                        showError(error, QStringLiteral("Couldn't rotate the link"));
                        return;
                    }
                    applyLinkResponse(reply);
                    // Comes after applyLinkResponse, so the message names the new address; it
                    // would show the old one if the two were swapped.
                    showMessage(QStringLiteral("Booking link changed to %1").arg(link ? link->display : QString()));
                });
        },
        nullptr, 1);
}

void ApptResourceSheetController::Private::toggleLinkClicked(QPushButton *button)
{
    if (!link)
        return;
    QPointer<QPushButton> guard(button);
    button->setEnabled(false);
    // The flag travels as a number and is the opposite of the present state: an enabled link sends
    // 0, a disabled one sends 1.
    const QVariantMap body{{QStringLiteral("enabled"), link->enabled ? 0 : 1}};
    AppointmentManager::instance()->updateBookingLinkForResource(
        resourceId(), body, q, [this, guard](const QVariant &reply, const ApptError &error) {
            if (error.isError) {
                if (guard)
                    guard->setEnabled(true);
                showError(error, QStringLiteral("Couldn't update the link"));
                return;
            }
            applyLinkResponse(reply);
            // The wording follows the link as the reply left it, not the value that was sent.
            showMessage(link && link->enabled ? QStringLiteral("Booking link turned on")
                                              : QStringLiteral("Booking link turned off"));
        });
}

// Saves the "Days ahead" field when editing ends. Whole numbers from 1 to 31 are accepted;
// anything else puts the stored number back.
void ApptResourceSheetController::Private::commitHorizon()
{
    // A disabled field means a save is already running, so a second editingFinished stops here. A
    // null field means the line is being redrawn.
    if (!link || !horizonEdit || !horizonEdit->isEnabled())
        return;
    if (horizonError)
        horizonError->hide();
    const int current = link->horizon_days;
    const QString text = horizonEdit->text().trimmed();
    // Checked before toInt, which would also accept a sign: "+5" is refused here, while " 14 "
    // passes because it was trimmed.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    bool ok = digits.match(text).hasMatch();
    // toInt can still fail on digits alone: "99999999999" does not fit an int, clears ok and is
    // refused below like 0 or 32.
    const int value = ok ? text.toInt(&ok, 10) : 0;
    if (!ok || value < 1 || value > 31) {
        if (horizonError) {
            horizonError->setText(QStringLiteral("1 to 31 days"));
            horizonError->show();
        }
        // setText does not emit editingFinished, so restoring the number does not start another
        // commit.
        horizonEdit->setText(QString::number(current));
        return;
    }
    // Leaving the field without a change sends no request.
    if (value == current)
        return;
    // The reply must reach the field that was edited. A redraw in the meantime points horizonEdit
    // and horizonError at new widgets, so this pair is kept apart.
    QPointer<QLineEdit> edit = horizonEdit;
    QPointer<ApptLabel> error = horizonError;
    edit->setEnabled(false);
    AppointmentManager::instance()->updateBookingLinkForResource(
        resourceId(), {{QStringLiteral("horizon_days"), value}}, q,
        [this, edit, error, current](const QVariant &reply, const ApptError &failure) {
            if (edit)
                edit->setEnabled(true);
            if (failure.isError) {
                // The refused number is replaced by the one that was valid when the request
                // started.
                if (edit)
                    edit->setText(QString::number(current));
                if (error) {
                    error->setText(failure.text(QStringLiteral("Could not save")));
                    error->show();
                }
                return;
            }
            applyLinkResponse(reply);
            // Reports the number from the reply, which can differ from the typed one.
            showMessage(QStringLiteral("Booking window: %1 days").arg(link ? link->horizon_days : 0));
        });
}
