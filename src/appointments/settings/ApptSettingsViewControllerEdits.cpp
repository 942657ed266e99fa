/*
 * Carries out what the card buttons ask for and brings the result back to the screen. An opener
 * creates a sheet without a parent, sets its fields and callbacks, has it load where it needs to,
 * and passes it to showEditor, which closes the previous editor, puts the new one into the scroll
 * area and hides the cards. The sheet reports back through callbacks that close it or leave it
 * open and, after a change, call reloadAndAnnounce. Alerts and sheets can answer after the screen
 * is gone, so their callbacks test a QPointer to it before they touch the screen.
 */
#include "ApptSettingsViewController_p.h"

#include "AppointmentManager.h"
#include "ApptAccessUsersSheetController.h"
#include "ApptAppearsOnView.h"
#include "ApptBootBundle.h"
#include "ApptCalendarEditorController.h"
#include "ApptCalendarSheetController.h"
#include "ApptFormView.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "ApptNewScheduleController.h"
#include "ApptResourceCopySheetController.h"
#include "ApptResourceSheetController.h"
#include "ApptSharingView.h"
#include "ApptTypeSheetController.h"
#include "KTJson.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

// What the settings screen changes: deletes with their confirmations, the Active toggles, the
// discard guard, and the editors it opens in its overlay.


// Frames one live section for the overlay: a form whose Save reads "Done" and whose hidden Cancel
// (pressed by Escape through the overlay) closes the same way.
class ApptLiveSectionEditor : public QWidget
{
public:
    // Both buttons run the same done, in which the caller closes the overlay. An empty done is
    // accepted and leaves the buttons without effect.
    ApptLiveSectionEditor(const QString &title, ApptLiveSectionView *section, std::function<void()> done)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        form = new ApptFormView(title, 480, this);
        layout->addWidget(form);
        form->addWidget(section);
        form->saveButton->setText(QStringLiteral("Done"));
        QObject::connect(form->saveButton, &QPushButton::clicked, this, [done] {
            if (done)
                done();
        });
        QObject::connect(form->cancelButton, &QPushButton::clicked, this, [done] {
            if (done)
                done();
        });
        // Hidden and not removed, because click still works on a hidden button and
        // editorCancelClicked relies on that. The explicit hide is also what showEditor looks for
        // when it decides whether the header shows its own Cancel.
        form->cancelButton->hide();
    }

    ApptFormView *form = nullptr;
};

// ---- deletes, toggles, errors ----

void ApptSettingsViewController::Private::reloadAndAnnounce()
{
    // The screen starts its own refetch first and then tells the host, which may be showing the
    // same records. Callers come here after some failures as well, so didMutate does not prove
    // that anything changed.
    q->reload();
    Q_EMIT q->didMutate();
}

// Only reports. Whether to reload afterwards is left to the caller: confirmDelete and toggleActive
// do so, calendarViewDelete does not.
void ApptSettingsViewController::Private::showSaveError(const ApptError &error)
{
    // A reply of a session that has ended since is no change of this user's to report.
    if (error.isSessionEnded())
        return;
    apptShowAlert(q, QStringLiteral("Couldn't save the change"),
                  error.message.isEmpty() ? QStringLiteral("Unknown error") : error.message, {QStringLiteral("OK")},
                  nullptr);
}

// Runs up to four steps, each started by the outcome of the one before: the question, deleteOp,
// the offer to deactivate, and deactivateOp. The offer comes up only for the error code HAS_APPTS.
// Answers are button positions, so 0 means Delete in the first alert and Deactivate in the second,
// and any other answer ends the chain there.
void ApptSettingsViewController::Private::confirmDelete(const QString &kind, const QString &name, Op deleteOp,
                                                        Op deactivateOp)
{
    QPointer<ApptSettingsViewController> screen(q);
    // "Cancel" is the default button: Return on the question never deletes.
    apptShowAlert(
        q, QStringLiteral("Delete %1 “%2”?").arg(kind, name), QStringLiteral("This can't be undone."),
        {QStringLiteral("Delete"), QStringLiteral("Cancel")},
        [this, screen, name, deleteOp, deactivateOp](int answer) {
            if (!screen || answer != 0 || !deleteOp)
                return;
            deleteOp([this, screen, name, deactivateOp](const QVariant &, const ApptError &error) {
                if (!screen)
                    return;
                if (!error.isError) {
                    reloadAndAnnounce();
                    return;
                }
                if (error.code != QLatin1String("HAS_APPTS")) {
                    // A failed delete still reloads, since the list on screen may no longer match
                    // the server. A record that someone else has already removed would disappear
                    // from the cards this way.
                    showSaveError(error);
                    reloadAndAnnounce();
                    return;
                }
                apptShowAlert(
                    q, QStringLiteral("“%1” has appointments and can't be deleted").arg(name),
                    QStringLiteral("You can deactivate it instead — it stays for history but is hidden from booking."),
                    {QStringLiteral("Deactivate"), QStringLiteral("Cancel")},
                    [this, screen, deactivateOp](int offer) {
                        if (!screen || offer != 0 || !deactivateOp)
                            return;
                        deactivateOp([this, screen](const QVariant &, const ApptError &e) {
                            if (!screen)
                                return;
                            // There is no early return on an error: the reload below runs for both
                            // outcomes.
                            if (e.isError)
                                showSaveError(e);
                            reloadAndAnnounce();
                        });
                    });
            });
        },
        nullptr, 1);
}

namespace {
// Holds what differs between the kinds that share deleteOfKind: the boot list to find the name in,
// the word for the question and the two manager methods. The method pointers fix the signatures,
// so a further kind needs a delete and an update method of exactly these forms. The two texts are
// plain pointers and must outlive every copy of the struct, which string literals do.
struct DeleteKind
{
    const char *listKey;
    const char *word;
    void (AppointmentManager::*remove)(qint64, QObject *, AppointmentManager::JsonCompletion);
    void (AppointmentManager::*update)(qint64, const QVariantMap &, QObject *, AppointmentManager::JsonCompletion);
};
const DeleteKind kCalendar{"calendars", "calendar", &AppointmentManager::deleteCalendar, &AppointmentManager::updateCalendar};
const DeleteKind kResource{"resources", "Appointment Resource", &AppointmentManager::deleteResource,
                           &AppointmentManager::updateResource};
const DeleteKind kType{"appt_types", "appointment type", &AppointmentManager::deleteApptType,
                       &AppointmentManager::updateApptType};
} // namespace

// The name is read before the question is asked; without a row it is empty and the question still
// comes up. For an appointment type 7 named "Checkup" it asks whether to delete appointment type
// “Checkup”, then calls deleteApptType for 7. If that fails with HAS_APPTS and the user accepts
// the offer, updateApptType is called for 7 with active set to false.
static void deleteOfKind(ApptSettingsViewController::Private *d, const DeleteKind &kind, qint64 id)
{
    const QString name = KTJson::stringValue(d->bootRowById(QString::fromLatin1(kind.listKey), id), QStringLiteral("name"));
    QObject *context = d->q;
    // kind, id and context are captured by value, because the operations may run after
    // deleteOfKind has returned.
    auto deleteOp = [kind, id, context](ApptSettingsViewController::Private::Result done) {
        (AppointmentManager::instance()->*kind.remove)(id, context, std::move(done));
    };
    auto deactivateOp = [kind, id, context](ApptSettingsViewController::Private::Result done) {
        (AppointmentManager::instance()->*kind.update)(id, {{QStringLiteral("active"), false}}, context, std::move(done));
    };
    d->confirmDelete(QString::fromUtf8(kind.word), name, deleteOp, deactivateOp);
}

void ApptSettingsViewController::Private::calDelete(qint64 id)
{
    deleteOfKind(this, kCalendar, id);
}

void ApptSettingsViewController::Private::resDelete(qint64 id)
{
    deleteOfKind(this, kResource, id);
}

void ApptSettingsViewController::Private::typeDelete(qint64 id)
{
    deleteOfKind(this, kType, id);
}

// Serves both the shared calendars card and the user's own. Unlike calDelete it leaves the
// question and the request to ApptCalendarEditorController, and this screen adds no offer to
// deactivate.
void ApptSettingsViewController::Private::calendarViewDelete(qint64 id)
{
    QVariantMap row = bootRowById(QStringLiteral("calendars"), id);
    // A calendar on the shared calendars card need not be in boot's list, so the settings list is
    // the second place to look for its name.
    if (row.isEmpty())
        row = settingsCalendarById(id);
    const QString name = KTJson::stringValue(row, QStringLiteral("name"));
    QPointer<ApptSettingsViewController> screen(q);
    ApptCalendarEditorController::confirmAndDeleteCalendar(id, name, q,
                             [this, screen](bool deleted, const ApptError &error) {
                                 if (!screen)
                                     return;
                                 // A report without an error and with deleted false leaves the
                                 // screen as it is, without a reload.
                                 if (error.isError)
                                     showSaveError(error);
                                 else if (deleted)
                                     reloadAndAnnounce();
                             });
}

// op receives the new value and the completion, so toggles with different requests share this
// handling. The reload follows a failure as well: the cards are rebuilt from fetched data, and a
// toggle whose request was refused goes back to its stored state.
void ApptSettingsViewController::Private::toggleActive(std::function<void(bool, Result)> op, bool value)
{
    op(value, [this](const QVariant &, const ApptError &error) {
        if (error.isError)
            showSaveError(error);
        reloadAndAnnounce();
    });
}

// Calls then at once when there is no form or the form has no unsaved edits, and otherwise only
// after answer 1, Discard. If the user keeps editing, then is not called at all. Position 0 leaves
// things as they are here, the reverse of confirmDelete.
void ApptSettingsViewController::Private::confirmDiscardIfNeededThen(std::function<void()> then)
{
    ApptFormView *form = editorForm();
    if (!form || !form->isDirty()) {
        if (then)
            then();
        return;
    }
    const QString title = form->formTitle().isEmpty() ? QStringLiteral("this item") : form->formTitle();
    QPointer<ApptSettingsViewController> screen(q);
    apptShowAlert(q, QStringLiteral("Discard unsaved changes?"),
                  QStringLiteral("Your changes to %1 have not been saved.").arg(title),
                  {QStringLiteral("Keep Editing"), QStringLiteral("Discard")}, [screen, then](int answer) {
                      if (screen && answer == 1 && then)
                          then();
                  });
}

// Reached from the header's Cancel and from Escape. It presses the form's own Cancel where there
// is one, so that the editor's own way of closing runs; closeEditor is the direct way out for an
// editor without such a button.
void ApptSettingsViewController::Private::editorCancelClicked()
{
    confirmDiscardIfNeededThen([this] {
        // The form is looked up again here because the answer may come after the editor has
        // changed or closed.
        ApptFormView *form = editor ? editorForm() : nullptr;
        if (form && form->cancelButton)
            form->cancelButton->click();
        else
            closeEditor();
    });
}

// ---- the overlay ----

static bool insideLiveSection(QWidget *widget, QWidget *form)
{
    // Starts at the parent and stops at form, so a mark on the widget itself, on the form or
    // further out does not count. A widget without the property reads as false.
    for (QWidget *w = widget->parentWidget(); w && w != form; w = w->parentWidget())
        if (w->property("apptLiveSection").toBool())
            return true;
    return false;
}

// Takes over editorWidget, which the openers create without a parent. The previous editor is
// closed first because the editor fields hold one set of widgets at a time. That happens without a
// question, so a caller that has to spare unsaved edits must check beforehand, as
// openFollowUpEditor does.
void ApptSettingsViewController::Private::showEditor(QWidget *editorWidget)
{
    closeEditor();
    editor = editorWidget;

    editorHeader = new QWidget(q);
    editorHeader->setObjectName(QStringLiteral("apptSettingsEditorHeader"));
    editorTitleLabel = new ApptLabel(editorTitle(editorWidget), 15, 600, ApptColorRole::PrimaryText, editorHeader);
    editorTitleLabel->setObjectName(QStringLiteral("apptSettingsEditorTitle"));
    editorCancelButton = new QPushButton(QStringLiteral("Cancel"), editorHeader);
    editorCancelButton->setObjectName(QStringLiteral("apptSettingsEditorCancel"));
    // In a dialog, Return presses an auto-default button. Turning this off on both header buttons
    // leaves Return to the line edits connected below.
    editorCancelButton->setAutoDefault(false);
    QObject::connect(editorCancelButton, &QPushButton::clicked, q, [this] { editorCancelClicked(); });
    editorSaveButton = new QPushButton(QStringLiteral("Save"), editorHeader);
    editorSaveButton->setObjectName(QStringLiteral("apptSettingsEditorSave"));
    editorSaveButton->setAutoDefault(false);
    const QColor green = apptColor(ApptColorRole::Green);
    // The disabled colour is the same green at half opacity, so it is written with its alpha part.
    // HexRgb would drop the alpha and make both states look alike.
    editorSaveButton->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; border-radius: 5px; padding: 2px 10px; } "
                       "QPushButton:disabled { background-color: %2; }")
            .arg(green.name(QColor::HexRgb), apptColorWithAlpha(green, 0.5).name(QColor::HexArgb)));
    QObject::connect(editorSaveButton, &QPushButton::clicked, q, [this] { editorSaveClicked(); });
    editorRule = new QFrame(editorHeader);
    editorRule->setFrameShape(QFrame::HLine);
    editorRule->setFrameShadow(QFrame::Sunken);
    editorHeader->show();

    editorEscape = new QShortcut(QKeySequence(Qt::Key_Escape), q);
    // Escape acts only while the focus is on the screen or on something inside it. With the
    // default window context it would also act when another part of the host window has the focus.
    editorEscape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(editorEscape, &QShortcut::activated, q, [this] { editorCancelClicked(); });

    editorScroll = new QScrollArea(q);
    editorScroll->setObjectName(QStringLiteral("apptSettingsEditorScroll"));
    editorScroll->setFrameShape(QFrame::NoFrame);
    // The scroll area leaves the holder's size alone, so layoutEditor has to run at the end of
    // this method and again whenever the form's preferred height changes.
    editorScroll->setWidgetResizable(false);
    // Always shown, so the width left for the editor stays the same when its content grows past
    // the visible height.
    editorScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editorScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    editorScroll->viewport()->setAutoFillBackground(false);
    // Needs no parent because setWidget takes ownership of it. The editor becomes its child, and
    // since setParent hides a widget, the editor needs its own show afterwards.
    editorHolder = new QWidget;
    editorWidget->setParent(editorHolder);
    editorScroll->setWidget(editorHolder);
    editorScroll->show();
    editorWidget->show();

    if (ApptFormView *form = editorForm()) {
        // The header button takes over the form's wording, so a live section reads "Done" there
        // too. A form without a text falls back to "Save".
        const QString saveText = form->saveButton ? form->saveButton->text() : QString();
        editorSaveButton->setText(saveText.isEmpty() ? QStringLiteral("Save") : saveText);
        // isVisible would not do, as it is also false while an ancestor is hidden. A child widget
        // that was not shown yet is in the hidden state as well, so only both attributes together
        // tell that the button itself was hidden on purpose.
        const bool cancelHidden = form->cancelButton && form->cancelButton->testAttribute(Qt::WA_WState_ExplicitShowHide)
            && form->cancelButton->testAttribute(Qt::WA_WState_Hidden);
        editorCancelButton->setVisible(!cancelHidden);
        form->setEmbedded(true);
        QObject::connect(form, &ApptFormView::preferredHeightChanged, q, [this](int) { layoutEditor(); });
        // Return in a plain text field saves. The fields are collected once, so those a form adds
        // later are not connected.
        for (QLineEdit *line : form->findChildren<QLineEdit *>()) {
            QWidget *parent = line->parentWidget();
            // Spin boxes and editable combo boxes contain a line edit of their own. Return there
            // confirms the value being typed and must not save the whole form.
            if (qobject_cast<QAbstractSpinBox *>(parent) || qobject_cast<QComboBox *>(parent))
                continue;
            // Without this, finishing an entry in a field of a live section with Return would
            // trigger the editor's Save.
            if (insideLiveSection(line, form))
                continue;
            QObject::connect(line, &QLineEdit::returnPressed, q, [this] { editorSaveClicked(); });
        }
    }

    // The title is polled every 700 ms, so a title that changes while the editor is open can reach
    // the header without a signal from the editor.
    editorTitleTimer = new QTimer(q);
    editorTitleTimer->setInterval(700);
    QObject::connect(editorTitleTimer, &QTimer::timeout, q, [this] { refreshEditorTitle(); });
    editorTitleTimer->start();

    cardScroll->hide();
    layoutEditor();
}

// ---- the handler contract ----

std::function<void(bool)> ApptSettingsViewController::Private::completionHandler()
{
    // Made for a sheet's completion: true means that something was saved, false that the editor
    // just closes. The overlay closes either way, and only a save leads to a reload and didMutate.
    QPointer<ApptSettingsViewController> screen(q);
    return [this, screen](bool saved) {
        if (!screen)
            return;
        closeEditor();
        if (saved)
            reloadAndAnnounce();
    };
}

// For changes made while an editor stays open: unlike completionHandler, it refreshes the cards
// and the host without closing the overlay.
std::function<void()> ApptSettingsViewController::Private::changeHandler()
{
    QPointer<ApptSettingsViewController> screen(q);
    return [this, screen] {
        if (screen)
            reloadAndAnnounce();
    };
}

// ---- openers ----

void ApptSettingsViewController::Private::openResourceEditor(const QVariantMap &schedule)
{
    // Fields and callbacks are set before load so that the sheet has them while loading, and load
    // runs before showEditor, which reads the title and the button texts. The other sheet openers
    // keep the same order.
    auto *sheet = new ApptResourceSheetController;
    sheet->resource = schedule;
    sheet->bootMap = boot;
    sheet->onChanged = changeHandler();
    sheet->completion = completionHandler();
    sheet->load();
    showEditor(sheet);
}

// Opens the same sheet as openResourceEditor, with ownerMode on. A schedule that has gone since
// the card was built opens nothing; otherwise an empty map would reach the sheet, which is what
// the add button passes for a new record.
void ApptSettingsViewController::Private::openOwnerScheduleEditor(long long id)
{
    const QVariantMap schedule = bootRowById(QStringLiteral("resources"), id);
    if (schedule.isEmpty())
        return;
    auto *sheet = new ApptResourceSheetController;
    sheet->resource = schedule;
    sheet->bootMap = boot;
    sheet->ownerMode = true;
    sheet->onChanged = changeHandler();
    sheet->completion = completionHandler();
    sheet->load();
    showEditor(sheet);
}

// Sets no onChanged, so the screen is refreshed only if the sheet completes with true.
void ApptSettingsViewController::Private::resCopy(long long id)
{
    auto *sheet = new ApptResourceCopySheetController;
    sheet->source = bootRowById(QStringLiteral("resources"), id);
    sheet->completion = completionHandler();
    sheet->load();
    showEditor(sheet);
}

void ApptSettingsViewController::Private::openTypeEditor(const QVariantMap &type)
{
    auto *sheet = new ApptTypeSheetController;
    sheet->type = type;
    sheet->boot = boot;
    sheet->completion = completionHandler();
    sheet->load();
    showEditor(sheet);
}

void ApptSettingsViewController::Private::openNewSchedule()
{
    auto *sheet = new ApptNewScheduleController;
    sheet->completion = completionHandler();
    sheet->load();
    showEditor(sheet);
}

// Used by the Calendars card. openCalendarDetails opens the same sheet but also sets shared and
// may go on to a second editor.
void ApptSettingsViewController::Private::openCalendarEditor(const QVariantMap &calendar)
{
    auto *sheet = new ApptCalendarSheetController;
    sheet->calendar = calendar;
    sheet->completion = completionHandler();
    sheet->load();
    showEditor(sheet);
}

// Edits a calendar's details and, after creating one, goes straight on to the editor for its
// schedules. onSaved brings the new id, completion closes the sheet, and a fetch then finds the
// full record, since the lists on screen were read before it existed. A shared calendar saved as
// 42 is searched for in the settings list by rid 42 and opened with manage true; a personal one is
// searched for in a fresh boot and opened with manage false.
void ApptSettingsViewController::Private::openCalendarDetails(const QVariantMap &calendar, bool shared)
{
    auto *sheet = new ApptCalendarSheetController;
    sheet->calendar = calendar;
    sheet->shared = shared;
    const bool isNew = calendar.isEmpty();
    // Shared by the two callbacks, which outlive this function. It stays 0 if the sheet completes
    // without having called onSaved, and then no second editor opens.
    auto savedId = std::make_shared<qint64>(0);
    sheet->onSaved = [savedId](qint64 id) { *savedId = id; };
    QPointer<ApptSettingsViewController> screen(q);
    std::function<void(bool)> done = completionHandler();
    sheet->completion = [this, screen, done, savedId, isNew, shared](bool saved) {
        // done closes the sheet and, after a save, emits didMutate, so code of the host may have
        // run by the next line. That is why the screen is tested after this call and not before
        // it.
        done(saved);
        if (!screen || !saved || !isNew || *savedId <= 0)
            return;
        const qint64 id = *savedId;
        if (shared) {
            AppointmentManager::instance()->fetchSettingsCalendars(q, [this, id](const QVariant &value, const ApptError &error) {
                // A failed fetch, or a list without the id, ends quietly: the calendar is already
                // saved and only the second step is left out.
                if (error.isError || !KTJson::isList(value))
                    return;
                for (const QVariant &item : value.toList()) {
                    if (KTJson::isMap(item) && KTJson::int64Value(item.toMap(), QStringLiteral("rid"), 0) == id) {
                        openFollowUpEditor(ApptCalendarInfo::fromMap(item.toMap()), true);
                        return;
                    }
                }
            });
        } else {
            AppointmentManager::instance()->fetchBoot(q, [this, id](const QSharedPointer<ApptBootBundle> &bundle, const ApptError &) {
                // Works with whatever bundle arrives. Without one, or without the id in it, no
                // editor opens.
                if (!bundle)
                    return;
                if (const ApptCalendarInfo *calendar = bundle->calendarById(id))
                    openFollowUpEditor(*calendar, false);
            });
        }
    };
    sheet->load();
    showEditor(sheet);
}

// Runs when a fetch returns, by which time the user may have opened something else. An open editor
// without edits is simply replaced.
void ApptSettingsViewController::Private::openFollowUpEditor(const ApptCalendarInfo &calendar, bool manage)
{
    // Another editor opened meanwhile with unsaved edits: those edits win over the follow-up.
    if (ApptFormView *form = editorForm(); form && form->isDirty())
        return;
    openCalendarViewEditor(calendar, manage, true);
}

// manage becomes the editor's fullControl: true for shared calendars, false for the user's own.
// startAdding is true only when the call comes from openFollowUpEditor.
void ApptSettingsViewController::Private::openCalendarViewEditor(const ApptCalendarInfo &calendar, bool manage,
                                                                 bool startAdding)
{
    auto *sheet = new ApptCalendarEditorController;
    sheet->calendar = calendar;
    sheet->fullControl = manage;
    sheet->startAdding = startAdding;
    QPointer<ApptSettingsViewController> screen(q);
    // Refreshes the cards and the host while the editor stays open. The id it is given is not
    // needed, because everything is fetched again.
    sheet->onChanged = [this, screen](qint64) {
        if (screen)
            reloadAndAnnounce();
    };
    sheet->onDeleted = sheet->onChanged;
    // This completion carries no saved flag, so closing the editor reloads every time, whether or
    // not anything was changed.
    sheet->completion = [this, screen] {
        if (!screen)
            return;
        closeEditor();
        reloadAndAnnounce();
    };
    sheet->load();
    showEditor(sheet);
}

// ---- access editors ----

void ApptSettingsViewController::Private::openUsersEditor(const QString &usersPath, const QString &title)
{
    // Serves calendars and resources alike, since the path says whose users are edited:
    // "/api/calendars/5/users" or "/api/resources/5/users".
    auto *sheet = new ApptAccessUsersSheetController;
    sheet->usersPath = usersPath;
    sheet->title = title;
    sheet->completion = completionHandler();
    sheet->load();
    showEditor(sheet);
}

// Edits the same users path as the Users button of the Calendars card, but words it as viewers and
// adds the "everyone" setting. The row has to supply that setting, so without a row nothing opens.
void ApptSettingsViewController::Private::sharedCalViewers(long long id)
{
    const QVariantMap calendar = settingsCalendarById(id);
    if (calendar.isEmpty())
        return;
    auto *sheet = new ApptAccessUsersSheetController;
    sheet->usersPath = QStringLiteral("/api/calendars/%1/users").arg(id);
    sheet->title = QStringLiteral("Viewers — who sees this calendar in their list");
    sheet->hint = QStringLiteral("People listed here have this calendar in their calendar list. It doesn’t let them "
                                       "see any schedule they couldn’t already see. While “Everyone in the account” is "
                                       "on, everyone has it and this list waits until it is off.");
    sheet->calendarId = id;
    sheet->viewersAll = KTJson::boolValue(calendar, QStringLiteral("viewers_all"), false);
    sheet->completion = completionHandler();
    sheet->load();
    showEditor(sheet);
}

void ApptSettingsViewController::Private::sharedCalAddToMenu(long long id)
{
    // One request per calendar at a time: a second click while it is out adds nothing.
    if (addToMenuPending.contains(id))
        return;
    // Noted before the request goes out. The completion takes the id off again first, after a
    // failure as well as a success, so that a failed attempt can be repeated.
    addToMenuPending.append(id);
    const qint64 userRid = KTJson::int64Value(KTJson::mapValue(boot, QStringLiteral("auth")), QStringLiteral("user_rid"), 0);
    // Putting a calendar in the menu means adding the current user, read from boot's auth record,
    // to that calendar's users.
    AppointmentManager::instance()->addAccessUser(
        QStringLiteral("/api/calendars/%1/users").arg(id), userRid, q, [this, id](const QVariant &, const ApptError &error) {
            addToMenuPending.removeAll(id);
            if (error.isError)
                showSaveError(error);
            else
                reloadAndAnnounce();
        });
}

// The section works by id; the row supplies only the name for the title. Changes refresh the cards
// through changeHandler while the overlay stays open, so closing it needs no further reload.
void ApptSettingsViewController::Private::openAppearsOn(long long id)
{
    const QVariantMap schedule = bootRowById(QStringLiteral("resources"), id);
    auto *view = new ApptAppearsOnView(id);
    view->onChanged = changeHandler();
    QPointer<ApptSettingsViewController> screen(q);
    auto *sheet = new ApptLiveSectionEditor(
        QStringLiteral("Appears on — %1").arg(KTJson::stringValue(schedule, QStringLiteral("name"))), view,
        [this, screen] {
            if (screen)
                closeEditor();
        });
    showEditor(sheet);
}

void ApptSettingsViewController::Private::openSharing(long long id)
{
    const QVariantMap schedule = bootRowById(QStringLiteral("resources"), id);
    // The view is filled from the row with name, owner and rights, so unlike openAppearsOn it
    // cannot open without one.
    if (schedule.isEmpty())
        return;
    const QString name = KTJson::stringValue(schedule, QStringLiteral("name"));
    // An admin may share any schedule, other users only one whose row carries can_share. The view
    // opens in either case and receives the outcome as its last argument.
    const bool mayShare = isAdmin() || KTJson::boolValue(schedule, QStringLiteral("can_share"), false);
    auto *view = new ApptSharingView(id, name, KTJson::int64Value(schedule, QStringLiteral("user_rid"), 0),
                                     KTJson::stringValue(schedule, QStringLiteral("user_name")),
                                     KTJson::boolValue(schedule, QStringLiteral("is_owner"), false), mayShare);
    view->onChanged = changeHandler();
    QPointer<ApptSettingsViewController> screen(q);
    auto *sheet = new ApptLiveSectionEditor(QStringLiteral("Who can see — %1").arg(name), view, [this, screen] {
        if (screen)
            closeEditor();
    });
    showEditor(sheet);
}
