// The to-do editor: one form inside the panel for a new to-do, a sub-task or an edit.
#include "AppointmentManager.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "ApptTasksPanelController_p.h"
#include "KTImages.h"
#include "KTMainThread.h"
#include "KTPlainText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDebug>
#include <QFontMetricsF>
#include <QFrame>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <cmath>

namespace {
// Right-aligned inside the 52-pixel label column that layoutForm sets, so a caption ends next to
// its control at x = 60.
ApptLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new ApptLabel(text, 11.5, 400, ApptColorRole::SecondaryText, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The first item whose data equals the value wins. A value that no item holds changes nothing, and
// the combo keeps the item it had.
void selectByData(QComboBox *combo, const QString &value)
{
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemData(i).toString() == value) {
            combo->setCurrentIndex(i);
            return;
        }
    }
}
} // namespace

// Creates and wires the form's widgets; layoutForm gives them their places and openForm their
// contents. They are children of form, itself a child of q, so Qt's parent chain frees them. The
// connections name q as their context and end with it.
void ApptTasksPanelController::Private::buildForm()
{
    form = new QWidget(q);
    form->hide();
    formTitleLabel = new ApptLabel(QStringLiteral("New To-Do"), 16, 600, ApptColorRole::PrimaryText, form);
    parentLabel = new ApptLabel(QString(), 11, 500, ApptColorRole::SecondaryText, form);
    parentLabel->hide();

    titleEdit = new QLineEdit(form);
    titleEdit->setPlaceholderText(QStringLiteral("What needs doing?"));
    titleEdit->setFont(apptFont(17, 500));
    titleEdit->setFrame(false);
    titleEdit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    QObject::connect(titleEdit, &QLineEdit::returnPressed, q, [this] { formSaveClicked(); });

    formSeparator = new QFrame(form);
    formSeparator->setFrameShape(QFrame::HLine);
    formSeparator->setFrameShadow(QFrame::Sunken);

    whenLabel = new ApptLabel(QStringLiteral("When"), 12, 600, ApptColorRole::SecondaryText, form);
    dueLabel = caption(QStringLiteral("Due"), form);
    dueCombo = new QComboBox(form);
    dueCombo->addItems({QStringLiteral("No due date"), QStringLiteral("Today"), QStringLiteral("Tomorrow"),
                        QStringLiteral("Next week"), QStringLiteral("Pick date…")});
    // QComboBox::activated reports a choice by the user, not a setCurrentIndex call, so openForm
    // has to show or hide the date field itself. The lambda reads dueDateEdit when it runs, by
    // which time the field created below exists.
    QObject::connect(dueCombo, &QComboBox::activated, q,
                     [this] { dueDateEdit->setVisible(dueCombo->currentIndex() == 4); });
    dueDateEdit = new QDateEdit(form);
    dueDateEdit->setCalendarPopup(true);
    dueDateEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    dueDateEdit->hide();

    repeatLabel = caption(QStringLiteral("Repeat"), form);
    repeatCombo = new QComboBox(form);
    const std::pair<const char *, const char *> repeats[] = {
        {"No repeat", ""},         {"Daily", "DAILY"},     {"Weekly", "WEEKLY"}, {"Every 2 weeks", "BIWEEKLY"},
        {"Monthly", "MONTHLY"}, {"Every 3 months", "QUARTERLY"}, {"Yearly", "YEARLY"}};
    // The second string of a pair is the item's data. selectByData matches it against a to-do's
    // recur_freq and formSaveClicked sends it back, so the data must keep the stored spelling
    // while the visible text is free to change.
    for (const auto &[text, value] : repeats)
        repeatCombo->addItem(QString::fromLatin1(text), QString::fromLatin1(value));
    recurFromCombo = new QComboBox(form);
    recurFromCombo->addItem(QStringLiteral("from due date"), QStringLiteral("DUE"));
    recurFromCombo->addItem(QStringLiteral("after completion"), QStringLiteral("DONE"));

    detailsLabel = new ApptLabel(QStringLiteral("Details"), 12, 600, ApptColorRole::SecondaryText, form);
    priorityCheck = new QCheckBox(QStringLiteral("High priority"), form);
    priorityCheck->setFont(apptFont(11.5, 400));
    priorityCheck->setIcon(KTImages::symbolIcon(QStringLiteral("star.fill"), apptPriorityStarColor(), 13));
    assignLabel = caption(QStringLiteral("Assign"), form);
    chipsBox = new QWidget(form);

    assignInput = new QLineEdit(form);
    assignInput->setPlaceholderText(QStringLiteral("Type a name to assign…"));
    assignInput->setFont(apptFont(11.5, 400));
    // textEdited follows typing, not clear() or setText(), so emptying the field in openForm or
    // pickSuggestion does not start a new search.
    QObject::connect(assignInput, &QLineEdit::textEdited, q, [this] { refreshAssigneeSuggestions(); });
    QObject::connect(assignInput, &QLineEdit::editingFinished, q, [this] {
        // The 150 ms leave a click on a suggestion time to reach the list when the end of editing
        // comes first; hiding at once could take the row away from under the mouse.
        QTimer::singleShot(150, q, [this] { suggestionList->hide(); });
    });

    suggestionList = new QListWidget(form);
    suggestionList->setFont(apptFont(11.5, 400));
    // A click on a suggestion leaves the keyboard focus where it is, in the input.
    suggestionList->setFocusPolicy(Qt::NoFocus);
    suggestionList->setUniformItemSizes(true);
    suggestionList->hide();
    QObject::connect(suggestionList, &QListWidget::itemClicked, q,
                     [this](QListWidgetItem *item) { pickSuggestion(suggestionList->row(item)); });

    notesLabel = new ApptLabel(QStringLiteral("Notes"), 12, 600, ApptColorRole::SecondaryText, form);
    notesEdit = new QPlainTextEdit(form);
    notesEdit->setFont(apptFont(12.5, 400));
    // Tab moves on to the next widget instead of putting a tab character into the notes.
    notesEdit->setTabChangesFocus(true);
    notesEdit->document()->setDocumentMargin(5);

    saveButton = new QPushButton(QStringLiteral("Add"), form);
    saveButton->setToolTip(QStringLiteral("Ctrl+Return"));
    QObject::connect(saveButton, &QPushButton::clicked, q, [this] { formSaveClicked(); });
    // Qt treats the main Return key and the keypad's Enter as different keys, so each gets its own
    // shortcut.
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(keys, form);
        // The shortcut works while the focus is in the form or one of its children; elsewhere in
        // the window Ctrl+Return stays free.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, q, [this] { formSaveClicked(); });
    }
    cancelButton = new QPushButton(QStringLiteral("Cancel"), form);
    cancelButton->setAutoDefault(false);
    QObject::connect(cancelButton, &QPushButton::clicked, q, [this] { closeForm(); });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), form);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, q, [this] {
        // Escape works in two steps: with the suggestions open it closes just those, and the next
        // press closes the form and drops its input.
        if (suggestionList->isVisible())
            suggestionList->hide();
        else
            closeForm();
    });
    suggestionList->raise();
}

void ApptTasksPanelController::Private::openNewForm()
{
    editingTask.reset();
    openForm({});
}

// formSaveClicked looks at editingTask to choose between an update and a new to-do. The shared
// pointer keeps the to-do alive while the form is open, even if the list is loaded again. An
// unknown rid leaves the form as it is.
void ApptTasksPanelController::Private::openEditForm(qint64 rid)
{
    const QSharedPointer<ApptTask> task = findTask(rid);
    if (!task)
        return;
    editingTask = task;
    openForm(task);
}

void ApptTasksPanelController::Private::openSubtaskForm(qint64 rid)
{
    const QSharedPointer<ApptTask> parent = findTask(rid);
    if (!parent)
        return;
    editingTask.reset();
    // Set before openForm, which takes the heading and the "Sub-task of" line from parentTask.
    parentTask = parent;
    openForm({});
}

// Fills the form for one of three cases: a task means an edit, no task with parentTask set means a
// sub-task, and neither means a new to-do. The new generation number cuts this opening off from a
// save still out from an earlier one.
void ApptTasksPanelController::Private::openForm(const QSharedPointer<ApptTask> &task)
{
    formOpen = true;
    ++formGeneration;
    // A save from an earlier opening may have left the button disabled, and its reply does not
    // enable it once the generation has moved on.
    saveButton->setEnabled(true);
    if (task) {
        // parentTask describes the parent of a to-do being created, so an edit drops it, also when
        // the edited to-do is itself a sub-task.
        parentTask.reset();
        saveButton->setText(QStringLiteral("Save"));
        formTitleLabel->setText(QStringLiteral("Edit To-Do"));
    } else {
        saveButton->setText(QStringLiteral("Add"));
        formTitleLabel->setText(parentTask ? QStringLiteral("New Sub-task") : QStringLiteral("New To-Do"));
    }
    parentLabel->setText(parentTask ? QStringLiteral("↳ Sub-task of “%1”").arg(parentTask->title) : QString());
    titleEdit->setPlaceholderText(QStringLiteral("What needs doing?"));
    titleEdit->setText(task ? task->title : QString());
    notesEdit->setPlainText(task ? task->notes : QString());
    priorityCheck->setChecked(task && task->priority != 0);

    const QDate todayDate = QDate::fromString(today(), Qt::ISODate);
    if (task && !task->due_date.isEmpty()) {
        // The first ten characters are the date: "2025-03-04T09:00" gives 2025-03-04. Text that is
        // no valid date makes the picker start at today.
        const QDate due = QDate::fromString(task->due_date.left(10), Qt::ISODate);
        // A stored date shows under "Pick date…" even when it is today or tomorrow, so the exact
        // day stays visible.
        dueCombo->setCurrentIndex(4);
        dueDateEdit->setDate(due.isValid() ? due : todayDate);
        dueDateEdit->show();
    } else {
        dueCombo->setCurrentIndex(0);
        dueDateEdit->hide();
        // Preset while hidden, so a later change to "Pick date…" starts from today and not from
        // the date of the form before.
        dueDateEdit->setDate(todayDate);
    }
    selectByData(repeatCombo, task ? task->recur_freq : QString());
    selectByData(recurFromCombo, task && !task->recur_from.isEmpty() ? task->recur_from : QStringLiteral("DUE"));

    // Refilled ahead of the layout because layoutForm rebuilds the chips from this set.
    assigneeIds.clear();
    if (task)
        for (const ApptTaskAssignee &assignee : task->assignees)
            assigneeIds.insert(assignee.user_rid);
    assignInput->clear();
    suggestionList->hide();
    layoutChildren();
    titleEdit->setFocus(Qt::OtherFocusReason);
}

// Raising the generation turns a save still under way into one for a closed form: its reply
// reloads the list but leaves a later form alone. The focus goes back to the list so that its keys
// work at once.
void ApptTasksPanelController::Private::closeForm()
{
    formOpen = false;
    ++formGeneration;
    editingTask.reset();
    parentTask.reset();
    suggestionList->hide();
    titleEdit->clear();
    notesEdit->clear();
    layoutChildren();
    listView->setFocus(Qt::OtherFocusReason);
}

// Collects the fields into one map that serves both the update and the creation. An empty due
// date, repeat or notes field goes in as a null value and keeps its key.
void ApptTasksPanelController::Private::formSaveClicked()
{
    if (!formOpen)
        return;
    // One request per opening of the form: Return, Ctrl+Return and Save all end here, so a
    // second activation while the first is out would create a second to-do.
    if (saving && savingGeneration == formGeneration)
        return;
    // A title of nothing but spaces counts as empty: no request goes out and the form stays open.
    const QString title = titleEdit->text().trimmed();
    if (title.isEmpty())
        return;
    const qint64 self = me();
    QVariantList assignees;
    // The user's own id is skipped here and appended once after the loop, chosen or not. With ids
    // {3, 7} and self 7 the list is 3, 7. When me() gives 0, the chosen ids go out alone.
    for (const qint64 id : std::as_const(assigneeIds))
        if (id != self)
            assignees.append(id);
    if (self != 0)
        assignees.append(self);
    const QString repeat = repeatCombo->currentData().toString();
    const QString notes = notesEdit->toPlainText().trimmed();
    const QString due = formDueDate();
    QString base = recurFromCombo->currentData().toString();
    if (base.isEmpty())
        base = QStringLiteral("DUE");

    QVariantMap body;
    body.insert(QStringLiteral("title"), title);
    body.insert(QStringLiteral("due_date"), due.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(due));
    body.insert(QStringLiteral("priority"), priorityCheck->isChecked() ? 1 : 0);
    body.insert(QStringLiteral("recur_freq"), repeat.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(repeat));
    body.insert(QStringLiteral("recur_from"), base);
    body.insert(QStringLiteral("notes"), notes.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(notes));
    body.insert(QStringLiteral("assignees"), assignees);
    // An edit sends no parent_id, so the request says nothing about where the to-do belongs.
    if (parentTask && !editingTask)
        body.insert(QStringLiteral("parent_id"), parentTask->rid);

    saving = true;
    savingGeneration = formGeneration;
    saveButton->setEnabled(false);
    const quint64 generation = formGeneration;
    auto completion = [this, generation](const QVariant &, const ApptError &error) {
        // Two questions are kept apart: whether this reply ends the latest save, and whether its
        // form is still the open one. Say generation 5 is saved, cancelled (6), reopened (7) and
        // saved again: the reply for 5 finds savingGeneration 7, so saving stays true and form 7
        // stays open, yet the list is reloaded.
        if (generation == savingGeneration)
            saving = false;
        const bool sameForm = generation == formGeneration;
        if (!error.isError) {
            if (sameForm)
                closeForm();
            q->reload();
            return;
        }
        // After a failure the form keeps its input, so the user can try again. The alert below
        // appears even when that form has been closed since.
        if (sameForm)
            saveButton->setEnabled(true);
        qInfo().noquote() << QStringLiteral("[ApptTasksPanel] Save failed: ") + error.message;
        apptShowAlert(q, QStringLiteral("Could not save the to-do"), error.message, {QStringLiteral("OK")}, nullptr);
    };
    if (editingTask)
        AppointmentManager::instance()->updateTask(editingTask->rid, body, q, completion);
    else
        AppointmentManager::instance()->createTask(body, q, completion);
}

// Throws the old chips away and lays out new ones from left to right: the user's own first, then
// the others by rising id. It runs after each layout and after a person is added or removed.
void ApptTasksPanelController::Private::rebuildAssigneeChips()
{
    for (QPushButton *chip : chipsBox->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly)) {
        // deleteLater waits for the event loop, so the old chips are hidden now or they would show
        // among the new ones.
        chip->hide();
        chip->deleteLater();
    }
    const qint64 self = me();
    const QFont font = apptFont(10, 400);
    const QFontMetricsF metrics(font);
    auto makeChip = [&](const QString &text) {
        auto *chip = new QPushButton(KTPlainText::menuText(text), chipsBox);
        chip->setFont(font);
        chip->setFixedHeight(20);
        // Rounded up, plus 18 pixels for the button's edges: a text 40.2 pixels wide gives 41 + 18
        // = 59.
        chip->setFixedWidth(int(std::ceil(metrics.horizontalAdvance(text))) + 18);
        chip->setFocusPolicy(Qt::NoFocus);
        return chip;
    };
    const std::optional<ApptAccountUser> own = self != 0 ? accountUserById(self) : std::nullopt;
    QPushButton *ownChip = makeChip(own ? userLabel(*own) + QStringLiteral(" (you)") : QStringLiteral("You"));
    // No click can remove this chip, which matches formSaveClicked adding the user's own id to the
    // request.
    ownChip->setEnabled(false);
    ownChip->setToolTip(QStringLiteral("Always on your own list"));
    ownChip->move(0, 0);
    ownChip->show();

    QList<qint64> ids(assigneeIds.cbegin(), assigneeIds.cend());
    // A QSet has no fixed order; sorting keeps the chips from changing places between two
    // rebuilds.
    std::sort(ids.begin(), ids.end());
    int x = ownChip->width() + 4;
    for (const qint64 id : std::as_const(ids)) {
        if (id == self)
            continue;
        const std::optional<ApptAccountUser> user = accountUserById(id);
        // An id without a known account still gets a chip, so it can be seen and removed.
        const QString label = user ? userLabel(*user) : QStringLiteral("User %1").arg(id);
        QPushButton *chip = makeChip(QStringLiteral("%1  ×").arg(label));
        chip->setToolTip(QStringLiteral("Remove"));
        chip->move(x, 0);
        x += chip->width() + 4;
        // x already counts this chip and the gap of 4: a chip 60 wide at 100 gives 164 and is
        // dropped from a box of 160. A box of width 0 has no layout yet, so nothing is cut off.
        if (chipsBox->width() > 0 && x > chipsBox->width()) {
            delete chip; // the id stays chosen and is still saved
            break;
        }
        chip->show();
        QObject::connect(chip, &QPushButton::clicked, q, [this, id] {
            assigneeIds.remove(id);
            // Later, so the clicked chip is not deleted inside its own click.
            performOnMainThreadGuarded(q, [this] { rebuildAssigneeChips(); });
        });
    }
}

void ApptTasksPanelController::Private::pickSuggestion(int row)
{
    // The list's rows must stand in the same order as suggestions, since the row number is the
    // index. Choosing someone twice changes nothing, as the ids form a set.
    if (row < 0 || row >= suggestions.size())
        return;
    assigneeIds.insert(suggestions.at(row).rid);
    assignInput->clear();
    suggestionList->hide();
    rebuildAssigneeChips();
    assignInput->setFocus(Qt::OtherFocusReason);
}

// Places everything by fixed offsets from the form's size. A sub-task's parent line takes y = 36
// to 52 and pushes what follows down by 20. It has to run again when the size, parentTask or
// accountUsers changes.
void ApptTasksPanelController::Private::layoutForm()
{
    const int FW = form->width();
    const int FH = form->height();
    const bool sub = bool(parentTask);
    const int dy = sub ? 20 : 0;
    parentLabel->setVisible(sub);
    if (sub)
        parentLabel->setGeometry(0, 36, FW, 16);
    formTitleLabel->setGeometry(0, 10, FW, 22);
    titleEdit->setGeometry(0, 42 + dy, FW, 26);
    formSeparator->setGeometry(0, 72 + dy, FW, 1);
    whenLabel->setGeometry(0, 88 + dy, FW, 16);
    dueLabel->setGeometry(0, 114 + dy, 52, 17);
    dueCombo->setGeometry(60, 110 + dy, 130, 24);
    // The rest of the row, but at least 100 wide: a form of 280 leaves 84, so the field gets 100
    // and runs past the edge.
    dueDateEdit->setGeometry(196, 110 + dy, std::max(FW - 196, 100), 24);
    repeatLabel->setGeometry(0, 144 + dy, 52, 17);
    repeatCombo->setGeometry(60, 140 + dy, 130, 24);
    recurFromCombo->setGeometry(196, 140 + dy, std::max(FW - 196, 100), 24);
    detailsLabel->setGeometry(0, 180 + dy, FW, 16);
    priorityCheck->setGeometry(60, 202 + dy, FW - 60, 20);

    // With a single account there is nobody else to assign; the section goes away and Notes moves
    // up from 294 to 240.
    const bool assign = accountUsers.size() > 1;
    assignLabel->setVisible(assign);
    chipsBox->setVisible(assign);
    assignInput->setVisible(assign);
    int notesY;
    if (assign) {
        assignLabel->setGeometry(0, 232 + dy, 52, 17);
        chipsBox->setGeometry(60, 228 + dy, FW - 60, 24);
        assignInput->setGeometry(60, 256 + dy, FW - 60, 22);
        // Covers y = 278 to 362 and so lies over the Notes heading and the top of the notes, which
        // is why the list is raised at the end.
        suggestionList->setGeometry(60, 278 + dy, FW - 60, 84);
        notesLabel->setGeometry(0, 294 + dy, FW, 16);
        notesY = 314 + dy;
    } else {
        suggestionList->hide();
        notesLabel->setGeometry(0, 240 + dy, FW, 16);
        notesY = 260 + dy;
    }
    // Takes what is left above the 44-pixel button strip, at least 64. With assigning, no parent
    // line and a height of 500, that is 500 - 44 - 314 = 142.
    notesEdit->setGeometry(0, notesY, FW, std::max(FH - 44 - notesY, 64));
    saveButton->setGeometry(FW - 74, FH - 36, 74, 26);
    cancelButton->setGeometry(FW - 160, FH - 36, 78, 26);
    suggestionList->raise();
    // Comes after the geometry because the chips are cut off at the width chipsBox has just been
    // given.
    rebuildAssigneeChips();
}
