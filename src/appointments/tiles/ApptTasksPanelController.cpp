/*
 * Keeps the fetched open and done to-dos and turns them into the flat list of display rows that
 * the view paints. A reload first checks which user the cached data belongs to, then requests both
 * lists; each accepted reply rebuilds the rows, hands them to the model and calls onChanged. Edits
 * take the same path: an update is sent, and its reply triggers another reload, whether or not it
 * succeeded. Sequence counters decide which replies may still be applied. The editor shares the
 * panel's area with the list, and one flag chooses which of the two is visible.
 */
#include "ApptTasksPanelController.h"

#include "AppointmentManager.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "ApptTasksPanelController_p.h"
#include "KTAppearance.h"
#include "KTImages.h"
#include "KTMainThread.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDebug>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

ApptTasksPanelController::Private::Private(ApptTasksPanelController *q)
    : q(q)
{
}

ApptTasksPanelController::ApptTasksPanelController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
    // A QWidget subclass needs this attribute for a style sheet background to be painted.
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    d->buildFrame();
}

ApptTasksPanelController::~ApptTasksPanelController()
{
    // No handler that has the panel as context may run while its children go.
    for (QObject *child : findChildren<QObject *>())
        QObject::disconnect(child, nullptr, this, nullptr);
    // The view, its model and painter read the private state: they go before it does.
    delete d->listView;
    delete d;
}

void ApptTasksPanelController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    d->layoutChildren();
}

void ApptTasksPanelController::Private::buildFrame()
{
    // The panel is still hidden here, so Qt holds the resize event back until it is shown;
    // layoutChildren() would otherwise run before the children it places exist.
    q->resize(380, 600);
    titleLabel = new ApptLabel(QStringLiteral("To-Dos"), 16, 300, ApptColorRole::PrimaryText, q);

    closeButton = new QToolButton(q);
    closeButton->setAutoRaise(true);
    closeButton->setToolTip(QStringLiteral("Close To-Dos"));
    closeButton->setCursor(Qt::PointingHandCursor);
    // The colour is drawn into the icon, so the icon is made again whenever the appearance
    // changes.
    auto closeIcon = [this] {
        closeButton->setIcon(
            KTImages::symbolIcon(QStringLiteral("xmark"), apptColor(ApptColorRole::SecondaryText), 14));
    };
    closeIcon();
    QObject::connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, closeButton, closeIcon);
    QObject::connect(closeButton, &QToolButton::clicked, q, [this] {
        if (q->onClose)
            q->onClose();
    });

    addButton = apptSmallButton(QStringLiteral("+ To-Do"), q);
    QObject::connect(addButton, &QPushButton::clicked, q, [this] { openNewForm(); });

    buildForm();

    // One view paints every row; rows are model items, not widgets, so a long list stays cheap.
    listView = new ApptTasksListView(this, q);
    listView->setFrameShape(QFrame::NoFrame);
    listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    listView->setSelectionMode(QAbstractItemView::NoSelection);
    listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, mouse moves arrive only while a button is held, and rows could not show a
    // hover look.
    listView->setMouseTracking(true);
    listView->setSpacing(0);
    listView->viewport()->setAutoFillBackground(false);
    listView->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    model = new ApptTasksListModel(this, listView);
    delegate = new ApptTaskRowDelegate(this, listView);
    listView->setModel(model);
    listView->setItemDelegate(delegate);
    // Row colours are looked up while painting, so a repaint is enough to pick up a new
    // appearance.
    QObject::connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, listView,
                     [this] { listView->viewport()->update(); });

    // The form was created before the list view, and a later sibling is stacked on top, so it has
    // to be raised.
    form->raise();
    renderRows();
}

// Places the children by hand, as the panel has no layout. The top 44 pixels hold the title and
// buttons, and the list gets the rest; at a width of 380 the add button starts at 262 and the
// close button at 350. While the editor is open it covers the full height and the other children
// are hidden.
void ApptTasksPanelController::Private::layoutChildren()
{
    const int W = q->width();
    const int H = q->height();
    titleLabel->setGeometry(14, 10, 120, 22);
    closeButton->setGeometry(W - 30, 9, 22, 22);
    addButton->move(W - 118, 9);
    listView->setGeometry(0, 44, W, std::max(H - 44, 0));
    titleLabel->setVisible(!formOpen);
    closeButton->setVisible(!formOpen);
    addButton->setVisible(!formOpen);
    listView->setVisible(!formOpen);
    form->setVisible(formOpen);
    if (formOpen) {
        form->setGeometry(14, 0, W - 28, H);
        layoutForm();
    }
}

// ---- loading ----

void ApptTasksPanelController::Private::checkOwner()
{
    // Lists and users fetched for another account or user are never shown under this one.
    const auto auth = q->bundle ? q->bundle->auth : QSharedPointer<ApptAuthInfo>();
    // Account 12 with user 7 gives "12/7". Without a bundle or sign-in the owner is empty, which
    // equals the initial value, so nothing is cleared then.
    const QString owner = auth ? QStringLiteral("%1/%2").arg(auth->account_id).arg(auth->user_rid) : QString();
    if (owner == cacheOwner)
        return;
    cacheOwner = owner;
    openTasks.clear();
    doneTasks.clear();
    accountUsers.clear();
    // Moving both counters together disowns requests still under way. With openSeq at 3, both
    // become 4: a reply to request 3 is now older than the applied one and is dropped, while the
    // next request is 5.
    openApplied = ++openSeq;
    doneApplied = ++doneSeq;
    // Users have no applied counter; their reply must find this number exactly as it was when the
    // request was sent.
    ++usersSeq;
    // The editor may hold a task or assignees of the previous user.
    if (formOpen)
        closeForm();
    rebuildList();
}

void ApptTasksPanelController::reload()
{
    d->checkOwner();
    AppointmentManager *manager = AppointmentManager::instance();
    // Each list keeps the newest request's answer: an older reply arriving late is dropped.
    auto fetch = [this, manager](bool done, QList<QSharedPointer<ApptTask>> Private::*list, quint64 Private::*seq,
                                 quint64 Private::*applied) {
        const quint64 sent = ++(d->*seq);
        manager->fetchTasksDone(done, this, [this, sent, list, applied](const QList<QSharedPointer<ApptTask>> &tasks,
                                                                        const ApptError &error) {
            // If requests 5 and 6 are under way and 6 answers first, applied becomes 6 and the
            // reply to 5 is ignored. Arriving in order, both are applied, one after the other.
            if (sent < d->*applied)
                return;
            // A failed reply counts as applied too: the list keeps its earlier contents and no
            // older reply can replace them. The rebuild below still runs, so clicked check boxes
            // fall back to the stored state.
            d->*applied = sent;
            if (!error.isError)
                d->*list = tasks;
            d->rebuildList();
        });
    };
    fetch(false, &Private::openTasks, &Private::openSeq, &Private::openApplied);
    fetch(true, &Private::doneTasks, &Private::doneSeq, &Private::doneApplied);
    // A failed or empty answer leaves the list empty, so the next reload asks again.
    if (d->accountUsers.isEmpty()) {
        const quint64 usersSeq = d->usersSeq;
        manager->fetchAccountUsers(this, [this, usersSeq](bool ok, const QList<ApptAccountUser> &users, const ApptError &error) {
            if (!ok || error.isError || usersSeq != d->usersSeq)
                return;
            d->accountUsers = users;
            d->rebuildAssigneeChips();
            if (d->formOpen)
                d->layoutChildren();
        });
    }
}

// ---- grouping ----

void ApptTasksPanelController::Private::rebuildList()
{
    const QString todayText = today();
    // The whole index must be filled before tasks are sorted into roots and children, since a
    // sub-task may come before its parent in the list.
    openById.clear();
    for (const QSharedPointer<ApptTask> &task : std::as_const(openTasks))
        openById.insert(task->rid, task);

    QList<QSharedPointer<ApptTask>> roots;
    QHash<qint64, QList<QSharedPointer<ApptTask>>> children;
    for (const QSharedPointer<ApptTask> &task : std::as_const(openTasks)) {
        // A sub-task whose parent is not among the open tasks, for instance because the parent is
        // done, is listed as a top-level task.
        if (task->parent_id && openById.contains(*task->parent_id))
            children[*task->parent_id].append(task);
        else
            roots.append(task);
    }

    QList<QSharedPointer<ApptTask>> groups[3]; // Overdue, Today, Upcoming
    for (const QSharedPointer<ApptTask> &task : std::as_const(roots)) {
        // A task without a due date counts as upcoming. Grouping looks at top-level tasks; a
        // sub-task stays under its parent whatever its own date is.
        if (task->due_date.isEmpty())
            groups[2].append(task);
        else {
            // Text order equals date order for zero-padded year-month-day values. With today at
            // "2024-03-05", "2024-03-04" goes to group 0, the same text to group 1 and
            // "2024-03-06" to group 2.
            const int order = task->due_date.compare(todayText, Qt::CaseSensitive);
            groups[order < 0 ? 0 : order == 0 ? 1 : 2].append(task);
        }
    }

    static const char *const titles[] = {"Overdue", "Today", "Upcoming"};
    QList<ApptTaskDisplayRow> out;
    // The extra five leave room for three group headers, the empty row and the Done header.
    out.reserve(openTasks.size() + doneTasks.size() + 5);
    for (int g = 0; g < 3; ++g) {
        if (groups[g].isEmpty())
            continue;
        ApptTaskDisplayRow header;
        header.kind = ApptTaskDisplayRow::Header;
        header.title = QString::fromLatin1(titles[g]);
        // The count covers top-level tasks: two tasks, one with three sub-tasks, show 2 above five
        // rows.
        header.count = int(groups[g].size());
        out.append(header);
        for (const QSharedPointer<ApptTask> &task : std::as_const(groups[g])) {
            ApptTaskDisplayRow row;
            row.kind = ApptTaskDisplayRow::Task;
            row.task = task;
            // A rid listed twice files its sub-tasks under the later entry (as openById does).
            if (openById.value(task->rid) == task)
                row.children = children.value(task->rid);
            out.append(row);
            for (const QSharedPointer<ApptTask> &child : std::as_const(row.children)) {
                ApptTaskDisplayRow sub;
                sub.kind = ApptTaskDisplayRow::Task;
                sub.task = child;
                sub.isSubtask = true;
                out.append(sub);
            }
        }
    }
    if (openTasks.isEmpty()) {
        ApptTaskDisplayRow empty;
        empty.kind = ApptTaskDisplayRow::Empty;
        out.append(empty);
    }
    // The Done header is added even at a count of zero and while collapsed, because it is the
    // control that opens the section.
    ApptTaskDisplayRow doneHeader;
    doneHeader.kind = ApptTaskDisplayRow::Header;
    doneHeader.title = QStringLiteral("Done");
    doneHeader.count = int(doneTasks.size());
    doneHeader.collapsible = true;
    out.append(doneHeader);
    if (showDone) {
        for (const QSharedPointer<ApptTask> &task : std::as_const(doneTasks)) {
            ApptTaskDisplayRow row;
            row.kind = ApptTaskDisplayRow::Task;
            row.task = task;
            row.done = true;
            out.append(row);
        }
    }

    // From here the rows show what the service reported, so the states remembered from clicks are
    // dropped before the model is updated.
    clickedChecks.clear();
    model->setRows(std::move(out));
    if (q->onChanged)
        q->onChanged();
}

void ApptTasksPanelController::Private::renderRows()
{
    // setRows() takes its list by value, so passing the panel's own rows gives the model a
    // separate, implicitly shared copy.
    model->setRows(rows);
}

void ApptTasksPanelController::Private::toggleDone()
{
    // Posted, so the rebuild runs after the click that asked for it has returned.
    performOnMainThreadGuarded(q, [this] {
        // The flag changes inside the posted call, so it and the rows change together.
        showDone = !showDone;
        rebuildList();
    });
}

// ---- shared operations ----

QSharedPointer<ApptTask> ApptTasksPanelController::Private::findTask(qint64 rid) const
{
    // Open tasks are searched first, so a rid present in both lists yields the open entry. An
    // unknown rid gives a null pointer, which callers must check.
    for (const QSharedPointer<ApptTask> &task : openTasks)
        if (task->rid == rid)
            return task;
    for (const QSharedPointer<ApptTask> &task : doneTasks)
        if (task->rid == rid)
            return task;
    return {};
}

void ApptTasksPanelController::Private::patchTask(qint64 rid, const QVariantMap &fields)
{
    AppointmentManager::instance()->updateTask(rid, fields, q, [this](const QVariant &, const ApptError &error) {
        if (error.isError)
            qInfo().noquote() << QStringLiteral("[ApptTasksPanel] Task update failed: ") + error.message;
        // Reloading after a failure as well brings the list back in line with the service.
        q->reload();
    });
}

QTimeZone ApptTasksPanelController::Private::panelTimeZone() const
{
    if (q->bundle && q->bundle->auth)
        return q->bundle->auth->timeZone();
    // Without a signed-in user there is no zone to ask for, and this fallback decides which day
    // counts as today.
    return QTimeZone(QByteArrayLiteral("America/New_York"));
}

QString ApptTasksPanelController::Private::today() const
{
    return apptTodayInZone(panelTimeZone());
}

qint64 ApptTasksPanelController::Private::me() const
{
    // Zero stands for nobody signed in.
    return q->bundle && q->bundle->auth ? q->bundle->auth->user_rid : 0;
}

// Turns "2024-03-05" or a longer text starting with it into "Mar 5". Text that is too short or not
// a date comes back unchanged, and the C locale keeps month names English whatever the user's
// settings.
QString ApptTasksPanelController::Private::formatDueDate(const QString &text)
{
    if (text.size() < 10)
        return text;
    const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    if (!date.isValid())
        return text;
    return QLocale::c().toString(date, QStringLiteral("MMM d"));
}

QString ApptTasksPanelController::Private::userLabel(const ApptAccountUser &user)
{
    if (!user.contact_name.isEmpty())
        return user.contact_name;
    if (!user.userid_handle.isEmpty())
        return user.userid_handle;
    return QStringLiteral("User %1").arg(user.rid);
}

// Returns a copy, so the result stays valid when a later fetch replaces the user list.
std::optional<ApptAccountUser> ApptTasksPanelController::Private::accountUserById(qint64 rid) const
{
    for (const ApptAccountUser &user : accountUsers)
        if (user.rid == rid)
            return user;
    return std::nullopt;
}

QString ApptTasksPanelController::Private::formDueDate() const
{
    // The numbers are positions in the due combo box, so its entries must keep this order.
    // Position 4 reads the date editor; the first entry, or no selection (-1), means no due date.
    switch (dueCombo->currentIndex()) {
    case 1:
        return today();
    case 2:
        return apptAddDays(today(), 1);
    case 3:
        return apptAddDays(today(), 7);
    case 4:
        return dueDateEdit->date().toString(Qt::ISODate);
    default:
        return QString();
    }
}

void ApptTasksPanelController::Private::refreshAssigneeSuggestions()
{
    const QString query = assignInput->text().trimmed().toLower();
    const qint64 self = me();
    QList<ApptAccountUser> matches;
    for (const ApptAccountUser &user : std::as_const(accountUsers)) {
        // Leaves out the signed-in user, people already assigned and accounts whose label starts
        // with two underscores.
        if (user.rid == self || assigneeIds.contains(user.rid) || userLabel(user).startsWith(QLatin1String("__")))
            continue;
        // An empty query lets everyone through; otherwise name, email or handle must contain it,
        // ignoring case.
        if (!query.isEmpty() && !user.contact_name.toLower().contains(query) &&
            !user.email_address.toLower().contains(query) && !user.userid_handle.toLower().contains(query))
            continue;
        matches.append(user);
        // The limit counts matches, not users examined, so filtered-out users do not use up the
        // eight places.
        if (matches.size() == 8)
            break;
    }
    // Kept in the same order as the visible list, so a row number there is also an index here.
    suggestions = matches;
    suggestionList->clear();
    for (const ApptAccountUser &user : std::as_const(matches)) {
        QString text = userLabel(user);
        // Removing "@" from a copy of the handle before adding one makes "ana" and "@ana" both
        // read "@ana".
        if (!user.userid_handle.isEmpty())
            text += QStringLiteral(" · @%1").arg(QString(user.userid_handle).remove(QLatin1Char('@')));
        suggestionList->addItem(text);
    }
    suggestionList->setVisible(!matches.isEmpty());
    if (!matches.isEmpty())
        suggestionList->raise();
}
