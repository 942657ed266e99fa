/*
 * Builds the form for one calendar, where its schedules can be added, removed and reordered and
 * the calendar renamed or deleted, as far as the user's rights allow. load() creates the widgets
 * once; after that the list and the picker are drawn from the calendar field together with the
 * cached boot bundle. Each change is sent to AppointmentManager as it is made, so closing the form
 * has nothing left to save. A successful add, remove, move or rename leads to reloadCalendar(),
 * which fetches the calendar afresh, redraws and tells the presenter through onChanged. Deletion
 * asks first, then ends in onDeleted and completion.
 */
#include "ApptCalendarEditorController.h"

#include "AppointmentManager.h"
#include "ApptBootBundle.h"
#include "ApptClearLayout.h"
#include "ApptFormView.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "ApptLiveSectionView.h"
#include "ApptResource.h"
#include "KTJson.h"
#include "KTPlainText.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// Holds the widgets by plain pointer without owning them: they belong to the widget tree under q.
// The pointers are filled in by build(), and some stay null when the user lacks the right they
// serve.
class ApptCalendarEditorController::Private
{
public:
    explicit Private(ApptCalendarEditorController *q)
        : q(q)
    {
    }

    ApptCalendarEditorController *q;
    // Doubles as the mark that build() has run.
    ApptFormView *form = nullptr;
    // Null unless the user could edit when the form was built; commitName() is reached only
    // through this field's own signals and filter.
    QLineEdit *nameEdit = nullptr;
    QVBoxLayout *listLayout = nullptr;
    ApptLabel *hiddenNote = nullptr;
    QWidget *addRow = nullptr; // the row of "+ Add schedules…"
    // Null, like searchEdit and pickerLayout, when the user could not add at build time, so
    // openPicker() and renderPicker() test it first.
    ApptLiveSectionView *picker = nullptr;
    QLineEdit *searchEdit = nullptr;
    QVBoxLayout *pickerLayout = nullptr;
    ApptLabel *statusLabel = nullptr;
    bool busy = false; // an add is in flight
    QString renaming; // the name a rename request is out for

    bool mayEdit() const { return q->fullControl || q->calendar.can_edit; }
    // The right to edit includes the right to add, even when can_add is false.
    bool mayAdd() const { return q->fullControl || q->calendar.can_add || q->calendar.can_edit; }
    bool mayReorder() const
    {
        // The order can be changed only when the member list is known and has at least two
        // entries; fewer leave nothing to swap.
        return mayEdit() && q->calendar.resource_ids && q->calendar.resource_ids->size() >= 2;
    }

    void build();
    void setStatus(const QString &text, bool error);
    void reloadCalendar();
    void commitName();
    void addResourceClicked(QPushButton *button, qint64 resourceId);
    void removeClicked(QPushButton *button, qint64 resourceId);
    void moveIndex(int index, int delta);
    void deleteClicked();
    void renderList();
    void renderPicker();
    void openPicker();
    QString kindText() const;
    static QString resourceSubtitle(const ApptResource &resource);
    bool canRemove(qint64 resourceId) const;
};

namespace {
QPushButton *rowButton(const QString &text, const QString &toolTip, QWidget *parent)
{
    QPushButton *b = apptSmallButton(text, parent);
    // Inside a dialog a push button is auto-default, so Return could press a row's button by
    // accident.
    b->setAutoDefault(false);
    if (!toolTip.isEmpty())
        b->setToolTip(toolTip);
    return b;
}

ApptLabel *noteLabel(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new ApptLabel(text, 10.5, 400, ApptColorRole::SecondaryText, parent);
    label->setWordWrap(true);
    return label;
}

// Return in the name field commits the name and goes no further: in a dialog it would also press
// the default "Done", and the editor would be gone before the rename's answer could refresh the
// presenter.
class ReturnCatcher : public QObject
{
public:
    ReturnCatcher(QObject *parent, std::function<void()> onReturn)
        : QObject(parent)
        , onReturn(std::move(onReturn))
    {
    }

protected:
    // Runs before the line edit sees the key. Both the main Return and the keypad Enter count;
    // other events pass through.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                onReturn();
                // Swallowing the key keeps it from the line edit and from the dialog, so the
                // commit has to come from onReturn.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onReturn;
};

// A row of its own holding one widget, then a stretch.
QWidget *rowOf(QWidget *child)
{
    // The row starts without a parent; the caller has to put it in a layout, which then places it
    // in the widget tree.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    child->setParent(row);
    layout->addWidget(child);
    layout->addStretch(1);
    return row;
}
} // namespace

// Creates no widgets yet, so the presenter can set the calendar, the rights and the callbacks
// before calling load().
ApptCalendarEditorController::ApptCalendarEditorController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
}

ApptCalendarEditorController::~ApptCalendarEditorController()
{
    delete d;
}

void ApptCalendarEditorController::load()
{
    // A second call does nothing: assigning another calendar after the first load does not rebuild
    // the form.
    if (d->form)
        return;
    d->build();
}

ApptFormView *ApptCalendarEditorController::form() const
{
    // Null until load() has run.
    return d->form;
}

void ApptCalendarEditorController::Private::build()
{
    // The title, name field, add row and delete button are settled by the rights at this moment.
    // The move and remove buttons are decided again at each renderList(), so they can change after
    // a reload.
    const bool edit = mayEdit();
    auto *outer = new QVBoxLayout(q);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    form = new ApptFormView(edit ? QStringLiteral("Edit calendar")
                                 : QStringLiteral("Add schedules — %1").arg(q->calendar.name),
                            520, q);
    outer->addWidget(form);

    QString hint = kindText();
    if (edit) {
        nameEdit = ApptFormView::makeLineEdit(q->calendar.name, QStringLiteral("Calendar name"));
        QObject::connect(nameEdit, &QLineEdit::editingFinished, q, [this] { commitName(); });
        // The filter is a child of the field and goes away with it. Leaving the field is covered
        // by editingFinished above, Return by this filter.
        nameEdit->installEventFilter(new ReturnCatcher(nameEdit, [this] { commitName(); }));
        form->addRow(QStringLiteral("Name"), nameEdit);
    } else {
        hint += QStringLiteral(" You can add any schedule you can see, and remove the ones you own or added.");
    }
    form->addWidget(noteLabel(hint));
    form->addSectionHeader(QStringLiteral("Schedules on this calendar"));

    auto *list = new QWidget;
    listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(4);
    form->addWidget(list);

    hiddenNote = noteLabel(QString());
    hiddenNote->hide();
    form->addWidget(hiddenNote);

    if (mayAdd()) {
        QPushButton *add = rowButton(QStringLiteral("+ Add schedules…"), QString(), nullptr);
        QObject::connect(add, &QPushButton::clicked, q, [this] { openPicker(); });
        addRow = rowOf(add);
        form->addWidget(addRow);

        picker = new ApptLiveSectionView;
        searchEdit = new QLineEdit(picker);
        searchEdit->setPlaceholderText(QStringLiteral("Search schedules by name or person"));
        searchEdit->setClearButtonEnabled(true);
        searchEdit->setFixedWidth(300);
        QObject::connect(searchEdit, &QLineEdit::textChanged, q, [this] { renderPicker(); });
        auto *results = new QWidget(picker);
        pickerLayout = new QVBoxLayout(results);
        pickerLayout->setContentsMargins(0, 0, 0, 0);
        pickerLayout->setSpacing(2);
        picker->layout()->addWidget(searchEdit);
        picker->layout()->addWidget(results);
        // Starts hidden; renderPicker() builds no results until openPicker() has shown it.
        picker->hide();
        form->addWidget(picker);
    }

    statusLabel = noteLabel(QString());
    statusLabel->hide();
    form->addWidget(statusLabel);

    // The calendar of kind MINE gets no delete button, even with full control.
    if (edit && q->calendar.kind != QLatin1String("MINE")) {
        QPushButton *del = rowButton(QStringLiteral("Delete calendar"), QString(), nullptr);
        apptSetButtonColorRole(del, ApptColorRole::Red);
        QObject::connect(del, &QPushButton::clicked, q, [this] { deleteClicked(); });
        form->addWidget(rowOf(del));
    }

    form->saveButton->setText(QStringLiteral("Done"));
    // Both buttons do the same thing, since there are no pending edits to save or to throw away.
    auto done = [this] {
        if (q->completion)
            q->completion();
    };
    QObject::connect(form->saveButton, &QPushButton::clicked, q, done);
    QObject::connect(form->cancelButton, &QPushButton::clicked, q, done);
    form->cancelButton->hide();

    // The list comes first; openPicker() then does nothing if the user has no right to add, even
    // with startAdding set.
    renderList();
    if (q->startAdding)
        openPicker();
}

// Empty text hides the label altogether. The form is laid out again because the label may appear,
// vanish or wrap to another height.
void ApptCalendarEditorController::Private::setStatus(const QString &text, bool error)
{
    statusLabel->setText(text);
    statusLabel->setColorRole(error ? ApptColorRole::Red : ApptColorRole::SecondaryText);
    statusLabel->setVisible(!text.isEmpty());
    form->relayout();
}

// The kind is tested before viewers_all, so a MINE or OWNED calendar is described as personal
// whatever its viewer setting says.
QString ApptCalendarEditorController::Private::kindText() const
{
    const ApptCalendarInfo &c = q->calendar;
    if (c.kind == QLatin1String("MINE"))
        return QStringLiteral("Your own calendar — only you see it. Add any schedule you can see.");
    if (c.kind == QLatin1String("OWNED"))
        return QStringLiteral("A personal calendar — only you see it.");
    if (c.viewers_all)
        return QStringLiteral("Shared — everyone in the account has it in their list.");
    return QStringLiteral("Shared — in the list of the people under Viewers.");
}

QString ApptCalendarEditorController::Private::resourceSubtitle(const ApptResource &r)
{
    // Joins what applies. An inactive schedule “Room 2” of another user named “Dana” gives “Dana ·
    // Inactive”; if the schedule were itself named “Dana”, the name would not be repeated and only
    // “Inactive” would remain.
    QStringList parts;
    if (r.user_rid) {
        if (r.is_owner)
            parts << QStringLiteral("Yours");
        else if (!r.user_name.isEmpty() && r.user_name != r.name)
            parts << r.user_name;
    }
    if (r.sharing == QLatin1String("LISTED") || r.is_private)
        parts << QStringLiteral("Only some people");
    if (!r.active)
        parts << QStringLiteral("Inactive");
    return parts.join(QStringLiteral(" · "));
}

bool ApptCalendarEditorController::Private::canRemove(qint64 resourceId) const
{
    // Three sources in order: the right to edit covers all schedules, then the calendar's own list
    // of removable ids, then ownership of the schedule.
    if (mayEdit())
        return true;
    // A list that is present decides alone, even when empty; ownership is consulted only when
    // there is no list.
    if (q->calendar.removable_ids)
        return q->calendar.removable_ids->contains(resourceId);
    // With no cached bundle, or a schedule it does not contain, the answer is no.
    const QSharedPointer<ApptBootBundle> boot = AppointmentManager::instance()->cachedBoot();
    const QSharedPointer<ApptResource> r = boot ? boot->resourceById(resourceId) : nullptr;
    return r && r->is_owner;
}

// Throws the rows away and builds them anew from the calendar field. Anything that changes that
// field has to call this, or the buttons would act on old positions.
void ApptCalendarEditorController::Private::renderList()
{
    apptClearLayout(listLayout);
    // A member list that is absent is drawn like an empty one.
    const QList<qint64> ids = q->calendar.resource_ids.value_or(QList<qint64>());
    const QSharedPointer<ApptBootBundle> boot = AppointmentManager::instance()->cachedBoot();
    if (ids.isEmpty())
        listLayout->addWidget(noteLabel(QStringLiteral("No schedules yet.")));
    const bool reorder = mayReorder();
    for (int i = 0; i < ids.size(); ++i) {
        const qint64 id = ids.at(i);
        const QSharedPointer<ApptResource> r = boot ? boot->resourceById(id) : nullptr;
        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        // A member the cached bundle does not know still gets a row, such as “Schedule #17”, so
        // that it can be moved or removed.
        h->addWidget(new ApptLabel(r ? r->name : QStringLiteral("Schedule #%1").arg(id), 12.5, 400,
                                   ApptColorRole::PrimaryText, row));
        if (r) {
            const QString subtitle = resourceSubtitle(*r);
            if (!subtitle.isEmpty())
                h->addWidget(new ApptLabel(subtitle, 10.5, 400, ApptColorRole::SecondaryText, row));
        }
        h->addStretch(1);
        if (reorder) {
            QPushButton *up = rowButton(QStringLiteral("▲"), QStringLiteral("Move up"), row);
            up->setEnabled(i > 0);
            // The position is captured, not the id. That holds because moveIndex() redraws the
            // rows right after a swap, giving each button its new index.
            QObject::connect(up, &QPushButton::clicked, q, [this, i] { moveIndex(i, -1); });
            h->addWidget(up);
            QPushButton *down = rowButton(QStringLiteral("▼"), QStringLiteral("Move down"), row);
            down->setEnabled(i < ids.size() - 1);
            QObject::connect(down, &QPushButton::clicked, q, [this, i] { moveIndex(i, 1); });
            h->addWidget(down);
        }
        if (canRemove(id)) {
            QPushButton *remove = rowButton(QStringLiteral("✕"), QStringLiteral("Remove from this calendar"), row);
            apptSetButtonColorRole(remove, ApptColorRole::Red);
            QObject::connect(remove, &QPushButton::clicked, q, [this, remove, id] { removeClicked(remove, id); });
            h->addWidget(remove);
        }
        listLayout->addWidget(row);
    }

    // The total may exceed the ids listed. A count of 5 with 3 ids gives “2 more schedules … are
    // private”; with 4 ids it gives “1 more schedule … is private”. A negative count shows no
    // note.
    const qint64 hidden = q->calendar.resource_count - ids.size();
    if (q->calendar.resource_count >= 0 && hidden > 0) {
        hiddenNote->setText(QStringLiteral("%1 more schedule%2 on this calendar %3 private to other people and not shown.")
                                .arg(hidden)
                                .arg(hidden == 1 ? QString() : QStringLiteral("s"))
                                .arg(hidden == 1 ? QStringLiteral("is") : QStringLiteral("are")));
        hiddenNote->show();
    } else {
        hiddenNote->hide();
    }
    // The picker leaves out current members, so it has to follow each change of the list.
    renderPicker();
    // Needed here as well, because renderPicker() returns before its own relayout when the picker
    // is absent or hidden.
    form->relayout();
}

void ApptCalendarEditorController::Private::openPicker()
{
    if (!picker)
        return;
    addRow->hide();
    // Has to come before renderPicker(), which draws nothing while the picker is hidden.
    picker->show();
    renderPicker();
    searchEdit->setFocus();
    form->relayout();
}

void ApptCalendarEditorController::Private::renderPicker()
{
    if (!picker)
        return;
    apptClearLayout(pickerLayout);
    // isHidden() reports an explicit hide, not whether the widget is on screen. So the results are
    // also built when load() opens the picker before the editor itself is shown.
    if (picker->isHidden())
        return;
    const QString query = searchEdit->text().trimmed().toLower();
    const QList<qint64> members = q->calendar.resource_ids.value_or(QList<qint64>());
    QList<QSharedPointer<ApptResource>> candidates;
    if (const QSharedPointer<ApptBootBundle> boot = AppointmentManager::instance()->cachedBoot()) {
        for (const QSharedPointer<ApptResource> &r : boot->resources) {
            // Offers active, listed schedules that are not yet members; names beginning with two
            // underscores are left out.
            if (!r || !r->active || !r->isListed() || members.contains(r->rid)
                || r->name.startsWith(QLatin1String("__")))
                continue;
            // Matches anywhere in the schedule's or the user's name, ignoring case: “ann” finds
            // “Joanna”. An empty query keeps all candidates.
            if (!query.isEmpty() && !r->name.toLower().contains(query) && !r->user_name.toLower().contains(query))
                continue;
            candidates << r;
        }
    }
    if (candidates.isEmpty()) {
        pickerLayout->addWidget(noteLabel(query.isEmpty() ? QStringLiteral("Every schedule you can see is already here")
                                                          : QStringLiteral("No matching schedules")));
    }
    for (const QSharedPointer<ApptResource> &r : candidates) {
        const QString subtitle = resourceSubtitle(*r);
        const QString suffix = subtitle.isEmpty() ? QString() : QStringLiteral("   · ") + subtitle;
        QPushButton *b = apptLinkButton(KTPlainText::menuText(QStringLiteral("+  %1%2").arg(r->name, suffix)), nullptr, 12.5);
        b->setAutoDefault(false);
        b->setToolTip(KTPlainText::toolTip(QStringLiteral("Add %1 to this calendar").arg(r->name)));
        // The handler keeps just the id and looks the schedule up again on click, so it does not
        // hold on to this bundle's object.
        const qint64 rid = r->rid;
        QObject::connect(b, &QPushButton::clicked, q, [this, b, rid] { addResourceClicked(b, rid); });
        pickerLayout->addWidget(rowOf(b));
    }
    form->relayout();
}

void ApptCalendarEditorController::Private::addResourceClicked(QPushButton *button, qint64 resourceId)
{
    // One add at a time: clicks on other results are ignored until the reply has cleared the flag.
    if (busy)
        return;
    busy = true;
    button->setEnabled(false);
    // Typing in the search field rebuilds the results while the request is out, so the button may
    // be gone when the reply comes.
    QPointer<QPushButton> guarded(button);
    const QSharedPointer<ApptBootBundle> boot = AppointmentManager::instance()->cachedBoot();
    const QSharedPointer<ApptResource> r = boot ? boot->resourceById(resourceId) : nullptr;
    // Taken before the request, so the success message does not depend on what the cache holds by
    // then.
    const QString name = r ? r->name : QStringLiteral("Schedule");
    AppointmentManager::instance()->addResourceToCalendar(
        resourceId, q->calendar.rid, q, [this, guarded, name](const QVariant &, const ApptError &error) {
            // Cleared before the outcome is examined; otherwise a failed add would block all later
            // ones.
            busy = false;
            if (error.isError) {
                if (guarded)
                    guarded->setEnabled(true);
                setStatus(errorText(error), true);
                return;
            }
            setStatus(QStringLiteral("%1 added to %2").arg(name, q->calendar.name), false);
            reloadCalendar();
        });
}

void ApptCalendarEditorController::Private::removeClicked(QPushButton *button, qint64 resourceId)
{
    button->setEnabled(false);
    // A redraw may delete this row before the reply arrives, so the button is re-enabled only if
    // it still exists.
    QPointer<QPushButton> guarded(button);
    AppointmentManager::instance()->removeResourceFromCalendar(
        resourceId, q->calendar.rid, q, [this, guarded](const QVariant &, const ApptError &error) {
            if (error.isError) {
                if (guarded)
                    guarded->setEnabled(true);
                setStatus(errorText(error), true);
                return;
            }
            // Clears a message left by an earlier action.
            setStatus(QString(), false);
            reloadCalendar();
        });
}

// Swaps two neighbours and sends the whole new order. With ids 4, 7, 9, index 2 and delta -1 give
// 4, 9, 7; index 0 with delta -1 is rejected by the range check.
void ApptCalendarEditorController::Private::moveIndex(int index, int delta)
{
    if (!q->calendar.resource_ids)
        return;
    QList<qint64> &ids = *q->calendar.resource_ids;
    const int other = index + delta;
    if (index < 0 || other < 0 || index >= ids.size() || other >= ids.size())
        return;
    // The move is made in the calendar field and shown at once, before the service has agreed to
    // it.
    ids.swapItemsAt(index, other);
    renderList();
    const qint64 calendarId = q->calendar.rid;
    AppointmentManager::instance()->updateCalendarResources(
        ids, calendarId, q, [this, calendarId](const QVariant &, const ApptError &error) {
            if (error.isError) {
                setStatus(errorText(error), true);
                // The refused swap is already on screen; fetching the calendar again brings back
                // the stored order.
                reloadCalendar();
                return;
            }
            // A stored column order of this calendar would override the new membership order.
            const QSharedPointer<ApptBootBundle> boot = AppointmentManager::instance()->cachedBoot();
            const QVariant stored = boot ? boot->column_orders.value(QString::number(calendarId)) : QVariant();
            // The stored order can be a list or a string; an empty one of either type counts as
            // none and saves the second request.
            const bool hasOrder = (KTJson::isList(stored) && !stored.toList().isEmpty())
                                  || (KTJson::isString(stored) && !stored.toString().isEmpty());
            if (!hasOrder) {
                reloadCalendar();
                return;
            }
            // Sends an empty order in place of the stored one. The reload waits for this reply and
            // runs whether or not it succeeded.
            AppointmentManager::instance()->updateColumnOrder(
                calendarId, {}, q, [this](const QVariant &, const ApptError &) { reloadCalendar(); });
        });
}

// Looks for the calendar in a fresh boot bundle, then, for an administrator, among the settings
// calendars. If neither has it, or the fetch fails, the present data stays and is drawn again.
void ApptCalendarEditorController::Private::reloadCalendar()
{
    const qint64 id = q->calendar.rid;
    AppointmentManager::instance()->fetchBoot(q, [this, id](const QSharedPointer<ApptBootBundle> &bundle,
                                                            const ApptError &) {
        // Each path ends here, so the list is redrawn and onChanged is called even when nothing
        // new was fetched.
        auto finish = [this, id] {
            renderList();
            if (q->onChanged)
                q->onChanged(id);
        };
        if (bundle) {
            if (const ApptCalendarInfo *c = bundle->calendarById(id)) {
                // Replaces the whole record, including name, rights and counts, so the redraw must
                // come after it.
                q->calendar = *c;
                finish();
                return;
            }
            // An administrator can have a calendar open that is not in their own bundle, hence the
            // second lookup.
            if (bundle->auth && bundle->auth->is_admin) {
                AppointmentManager::instance()->fetchSettingsCalendars(
                    q, [this, id, finish](const QVariant &value, const ApptError &) {
                        if (KTJson::isList(value)) {
                            for (const QVariant &item : value.toList()) {
                                if (KTJson::isMap(item) && KTJson::int64Value(item.toMap(), QStringLiteral("rid"), 0) == id)
                                    q->calendar = ApptCalendarInfo::fromMap(item.toMap());
                            }
                        }
                        finish();
                    });
                return;
            }
        }
        finish();
    });
}

void ApptCalendarEditorController::Private::commitName()
{
    const QString text = nameEdit->text().trimmed();
    // A calendar cannot be left without a name: blank or all-space input puts the current one back
    // and sends nothing.
    if (text.isEmpty()) {
        nameEdit->setText(q->calendar.name);
        return;
    }
    // The same name again while its request is out (Return, then the focus leaving) sends nothing.
    if (text == q->calendar.name || text == renaming)
        return;
    renaming = text;
    AppointmentManager::instance()->updateCalendar(
        q->calendar.rid, {{QStringLiteral("name"), text}}, q, [this, text](const QVariant &, const ApptError &error) {
            // Cleared only if no later rename has taken its place. If “B” is sent while “A” is
            // still out, the reply for “A” leaves “B” marked as pending.
            if (renaming == text)
                renaming.clear();
            if (error.isError) {
                // The field goes back to the last name known to be accepted.
                nameEdit->setText(q->calendar.name);
                setStatus(errorText(error), true);
                return;
            }
            // Set before the reload, so that committing the same text again in the meantime is
            // recognised as no change.
            q->calendar.name = text;
            form->markClean();
            setStatus(QStringLiteral("Calendar renamed"), false);
            reloadCalendar();
        });
}

void ApptCalendarEditorController::Private::deleteClicked()
{
    const qint64 id = q->calendar.rid;
    // Three outcomes come back: an error to show, a cancelled question that changes nothing, and a
    // completed deletion.
    confirmAndDeleteCalendar(id, q->calendar.name, q, [this, id](bool deleted, const ApptError &error) {
        if (error.isError) {
            setStatus(errorText(error), true);
            return;
        }
        if (!deleted)
            return;
        // The presenter may destroy the editor in either callback.
        QPointer<ApptCalendarEditorController> self(q);
        if (q->onDeleted)
            q->onDeleted(id);
        if (self && self->completion)
            self->completion();
    });
}

// Needs no loaded editor, just an id, a name and a parent widget. Completion gets false with an
// empty error on cancel, false with the error on failure, and true on success.
void ApptCalendarEditorController::confirmAndDeleteCalendar(qint64 calendarId, const QString &name, QWidget *parent,
                                                            std::function<void(bool, const ApptError &)> completion)
{
    QPointer<QWidget> guarded(parent);
    // "Cancel" is the button Return presses: a calendar must not go on a stray key press.
    apptShowAlert(
        parent, QStringLiteral("Delete the calendar “%1”?").arg(name),
        QStringLiteral("Schedules are not deleted — only this view of them."),
        {QStringLiteral("Delete"), QStringLiteral("Cancel")},
        [guarded, calendarId, completion](int index) {
            // If the parent has gone before the question is answered, nothing is deleted and
            // completion is not called.
            if (!guarded)
                return;
            // Index 0 is “Delete”, the first button in the list; any other answer counts as a
            // cancel.
            if (index != 0) {
                if (completion)
                    completion(false, ApptError());
                return;
            }
            AppointmentManager::instance()->deleteCalendar(
                calendarId, guarded, [completion](const QVariant &, const ApptError &error) {
                    if (completion)
                        completion(!error.isError, error);
                });
        },
        nullptr, 1);
}

QString ApptCalendarEditorController::errorText(const ApptError &error)
{
    const QString message = error.message.trimmed();
    // The service's own wording is preferred, except when it is blank or begins with “Server
    // error”. Such a message with status 403 becomes the text about rights below; with status 500
    // and no NOT_ALLOWED code it becomes the general one.
    if (!message.isEmpty() && !message.startsWith(QLatin1String("Server error")))
        return message;
    if (error.status == 403 || error.code == QLatin1String("NOT_ALLOWED"))
        return QStringLiteral("You can’t change that on this calendar");
    return QStringLiteral("Something went wrong");
}
