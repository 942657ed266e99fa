// The to-do list's rows: the model, the painter, and what a row's check box and links do.
#include "AppointmentManager.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptTasksPanelController_p.h"
#include "KTImages.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>
#include <cmath>

namespace {
// Shared by taskGeometry, which measures the links, and paintTask, which draws them. With two
// different sizes the clickable boxes would no longer fit the text.
constexpr double kLinkPx = 10;

int indentOf(const ApptTaskDisplayRow &row)
{
    return row.isSubtask ? 16 : 0;
}

// A to-do without a status counts as open.
bool isOpenStatus(const QString &status)
{
    return status.isEmpty() || status == QLatin1String("OPEN");
}
} // namespace

// ---- model ----

ApptTasksListModel::ApptTasksListModel(ApptTasksPanelController::Private *d, QObject *parent)
    : QAbstractListModel(parent)
    , d(d)
{
}

// The list is flat: a valid parent is itself a row, and rows have no children here.
int ApptTasksListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(d->rows.size());
}

QVariant ApptTasksListModel::data(const QModelIndex &index, int role) const
{
    // An index outside the list gives null and so an empty value.
    const ApptTaskDisplayRow *r = row(index.row());
    if (!r)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // A Task row must carry a task: here, in paintTask and in the row actions it is used
        // without a null check.
        if (r->kind == ApptTaskDisplayRow::Task)
            return r->task->title;
        if (r->kind == ApptTaskDisplayRow::Empty)
            return QStringLiteral("Nothing on your list. Add one above.");
        return r->title;
    case Qt::SizeHintRole:
        return QSize(0, ApptTaskRowDelegate::rowHeight(*r));
    default:
        return {};
    }
}

// The pointer leads into d->rows and holds until setRows replaces them, so code that may trigger a
// rebuild works on a copy of the row. An invalid index has row -1 and gives null, which lets
// callers pass currentIndex().row() unchecked.
const ApptTaskDisplayRow *ApptTasksListModel::row(int index) const
{
    return index >= 0 && index < d->rows.size() ? &d->rows.at(index) : nullptr;
}

// Swaps in a new list by one of two routes: a repaint in place when the number of rows and each
// height match, otherwise a model reset with the scroll position put back. The hover is cleared
// first, since its row number may now mean another to-do.
void ApptTasksListModel::setRows(QList<ApptTaskDisplayRow> rows)
{
    d->hoverRow = -1;
    d->hoverAction = -1;
    bool sameShape = rows.size() == d->rows.size();
    // Only heights are compared, not contents, and the loop stops at the first difference. A new
    // title keeps the shape; the first note on an open to-do changes it, from 60 to 75.
    for (qsizetype i = 0; sameShape && i < rows.size(); ++i)
        sameShape = ApptTaskRowDelegate::rowHeight(rows.at(i)) == ApptTaskRowDelegate::rowHeight(d->rows.at(i));
    if (sameShape) {
        // Same rows and heights: repaint in place, the scroll position untouched.
        d->rows = std::move(rows);
        // An empty list has no first and last index to report.
        if (!d->rows.isEmpty())
            emit dataChanged(index(0), index(int(d->rows.size()) - 1));
        return;
    }
    QListView *view = d->listView;
    // Read before the reset, while the scroll bar still has the old list's range. Without a view
    // there is nothing to restore.
    const int scroll = view ? view->verticalScrollBar()->value() : 0;
    beginResetModel();
    d->rows = std::move(rows);
    endResetModel();
    if (view) {
        // Keep the reader's place: the layout after a reset runs later, so restore after it.
        view->doItemsLayout();
        // The scroll bar limits the value to its new range, so a list that became shorter ends up
        // at its bottom.
        view->verticalScrollBar()->setValue(scroll);
    }
}

// ---- painter ----

ApptTaskRowDelegate::ApptTaskRowDelegate(ApptTasksPanelController::Private *d, QObject *parent)
    : QStyledItemDelegate(parent)
    , d(d)
{
}

// These numbers have to agree with taskGeometry. An open row with notes has its notes at 42 to 55
// and its links at 58 to 74, hence 75; without notes the links sit at 43 to 59, hence 60. A done
// row has no links and ends with the subtitle at 40 or the notes at 55.
int ApptTaskRowDelegate::rowHeight(const ApptTaskDisplayRow &row)
{
    switch (row.kind) {
    case ApptTaskDisplayRow::Header:
        return 26;
    case ApptTaskDisplayRow::Empty:
        return 40;
    default: {
        const bool notes = row.task && !row.task->notes.isEmpty();
        if (row.done)
            return notes ? 55 : 40;
        return notes ? 75 : 60;
    }
    }
}

// Boxes are relative to the row's top left corner. paintTask moves them to the row's place and
// hitTest compares them with a position relative to the row, so what is drawn and what can be
// clicked come from the same numbers. The link boxes follow the order of actions(row).
ApptTaskRowGeometry ApptTaskRowDelegate::taskGeometry(const ApptTaskDisplayRow &row, int width)
{
    // The places a vertical layout with margins (indent + 34, 8, 10, 2) and spacing 2 gives.
    ApptTaskRowGeometry g;
    const int indent = indentOf(row);
    const int left = indent + 34;
    // A row too narrow for text gets width 0, for which paintTask draws no text lines.
    const int textWidth = std::max(width - left - 10, 0);
    g.check = QRect(indent + 10, 6, 18, 18);
    g.title = QRect(left, 8, textWidth, 17);
    g.subtitle = QRect(left, 27, textWidth, 13);
    int y = 42;
    if (row.task && !row.task->notes.isEmpty()) {
        g.notes = QRect(left, y, textWidth, 13);
        y += 15;
    }
    if (!row.done) {
        const QFont font = apptFont(kLinkPx, 400);
        int x = left;
        for (const auto &action : ApptTasksPanelController::Private::actions(row)) {
            // The link's text plus 12 pixels of room around it, then a gap of 6: a text 30.4 wide
            // gives a box of 31 + 12 = 43, and the next one starts 49 further on.
            const int w = int(std::ceil(apptTextWidth(action.text, font))) + 12;
            g.actions.append(QRect(x, y + 1, w, 16));
            x += w + 6;
        }
    }
    return g;
}

// Expects pos relative to the row's top left corner and width to be the one the row is painted
// with, since the boxes depend on it. Places outside the controls fall through to the hit as it
// was constructed.
ApptTaskRowHit ApptTaskRowDelegate::hitTest(const ApptTaskDisplayRow &row, int width, const QPoint &pos)
{
    ApptTaskRowHit hit;
    if (row.kind == ApptTaskDisplayRow::Header) {
        // The same box that paint uses for the header's text. A header that cannot be folded
        // reacts to nothing.
        if (row.collapsible && QRect(10, 4, std::max(width - 20, 0), 16).contains(pos))
            hit.kind = ApptTaskRowHit::DoneHeader;
        return hit;
    }
    if (row.kind != ApptTaskDisplayRow::Task)
        return hit;
    const ApptTaskRowGeometry g = taskGeometry(row, width);
    if (g.check.contains(pos)) {
        hit.kind = ApptTaskRowHit::Check;
        return hit;
    }
    for (int i = 0; i < g.actions.size(); ++i) {
        if (g.actions.at(i).contains(pos)) {
            hit.kind = ApptTaskRowHit::Action;
            hit.action = i;
            return hit;
        }
    }
    return hit;
}

QSize ApptTaskRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cast holds as long as the view works on ApptTasksListModel directly; with a proxy model
    // in between, index.model() would be another type.
    const ApptTaskDisplayRow *row = static_cast<const ApptTasksListModel *>(index.model())->row(index.row());
    return QSize(option.rect.width(), row ? rowHeight(*row) : 0);
}

void ApptTaskRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ApptTaskDisplayRow *row = d->model->row(index.row());
    if (!row)
        return;
    const QRect r = option.rect;
    // The view hands the same painter from row to row, so font, pen and antialiasing are put back
    // at the end.
    painter->save();
    if (row->kind == ApptTaskDisplayRow::Header) {
        QString arrow;
        if (row->collapsible)
            arrow = d->showDone ? QStringLiteral("  ▾") : QStringLiteral("  ▸");
        const QString text = QStringLiteral("%1 (%2)%3").arg(row->title).arg(row->count).arg(arrow);
        // The red colour hangs on the title's exact text: another wording for "Overdue" must be
        // changed here as well.
        const ApptColorRole role =
            row->title == QLatin1String("Overdue") ? ApptColorRole::Red : ApptColorRole::SecondaryText;
        // The label's box within margins 10/4/10/6, its one line centred vertically.
        const QFont font = apptFont(12, 600);
        const QRect box(r.x() + 10, r.y() + 4, std::max(r.width() - 20, 0), 16);
        painter->setFont(font);
        painter->setPen(apptColor(role));
        painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(text, Qt::ElideRight, box.width()));
    } else if (row->kind == ApptTaskDisplayRow::Empty) {
        const QRect box(r.x() + 10, r.y(), std::max(r.width() - 20, 0), 40);
        painter->setFont(apptFont(12, 400));
        painter->setPen(apptColor(ApptColorRole::SecondaryText));
        painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(QStringLiteral("Nothing on your list. Add one above."),
                                                            Qt::ElideRight, box.width()));
    } else {
        // Rows the mouse is not over get -1, which matches no link.
        paintTask(painter, r, *row, index.row() == d->hoverRow, index.row() == d->hoverRow ? d->hoverAction : -1);
    }
    if (option.state & QStyle::State_HasFocus) {
        // Where the keys act: a thin ring in the accent colour.
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(apptColorWithAlpha(apptColor(ApptColorRole::Accent), 0.7), 1));
        painter->setBrush(Qt::NoBrush);
        // The half pixels put the one-pixel line on pixel centres, and the inset keeps it inside
        // the row's own area.
        painter->drawRoundedRect(QRectF(r).adjusted(2.5, 0.5, -2.5, -0.5), 4, 4);
    }
    painter->restore();
}

// Draws one to-do from the boxes of taskGeometry, moved to the row's place. The hover tint comes
// first so that it lies behind the rest.
void ApptTaskRowDelegate::paintTask(QPainter *painter, const QRect &rect, const ApptTaskDisplayRow &row, bool hovered,
                                    int hoveredAction) const
{
    const ApptTask &task = *row.task;
    const ApptTaskRowGeometry g = taskGeometry(row, rect.width());
    const QPoint o = rect.topLeft();
    // Draws one line of text, shortened with an ellipsis if it does not fit. Empty text or a box
    // without width draws nothing.
    auto line = [&](const QRect &box, const QString &text, double px, int weight, ApptColorRole role) {
        if (text.isEmpty() || box.width() <= 0)
            return;
        const QFont font = apptFont(px, weight);
        painter->setFont(font);
        painter->setPen(apptColor(role));
        const QRect at = box.translated(o);
        painter->drawText(at, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(text, Qt::ElideRight, at.width()));
    };

    if (hovered) {
        painter->fillRect(rect, apptColorWithAlpha(apptColor(ApptColorRole::PrimaryText), 0.04));
    }

    QStyleOptionButton check;
    check.rect = g.check.translated(o);
    // A click noted in clickedChecks wins over row.done, so the box changes at once instead of
    // waiting for new rows. The title's colour still follows row.done.
    const bool checked = d->clickedChecks.value(task.rid, row.done);
    check.state = QStyle::State_Enabled | (checked ? QStyle::State_On : QStyle::State_Off);
    QWidget *view = d->listView;
    // Without a view the application's style draws the box.
    QStyle *style = view ? view->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, view);

    const ApptColorRole titleRole = row.done ? ApptColorRole::SecondaryText : ApptColorRole::PrimaryText;
    // The star has to sit between arrow and title, so this branch draws the three apart. For a
    // sub-task whose title box starts at 50 with an arrow 12 wide, the star goes to 62 and the
    // title to 62 + 13 + 3 = 78.
    if (task.priority != 0 && g.title.width() > 0) {
        // The priority star comes from the program's own symbols (no emoji font needed), after
        // the sub-task arrow and before the title.
        constexpr int kStar = 13;
        QRect titleBox = g.title;
        if (row.isSubtask) {
            const QString arrow = QStringLiteral("↳ ");
            const int arrowWidth = int(std::ceil(QFontMetricsF(apptFont(12.5, 500)).horizontalAdvance(arrow)));
            // One pixel more than measured, so that rounding does not shorten the arrow to an
            // ellipsis.
            line(QRect(titleBox.x(), titleBox.y(), arrowWidth + 1, titleBox.height()), arrow, 12.5, 500, titleRole);
            // setLeft keeps the right edge, so the box shrinks and the title is still cut at the
            // row's margin.
            titleBox.setLeft(titleBox.left() + arrowWidth);
        }
        const QRect at = titleBox.translated(o);
        // Centred on the title line: (17 - 13) / 2 puts the star 2 pixels below the top of the
        // box.
        painter->drawPixmap(QPoint(at.x(), at.y() + (at.height() - kStar) / 2),
                            KTImages::symbolPixmap(QStringLiteral("star.fill"), kStar, apptPriorityStarColor()));
        titleBox.setLeft(titleBox.left() + kStar + 3);
        line(titleBox, task.title, 12.5, 500, titleRole);
    } else {
        line(g.title, d->taskTitleText(row), 12.5, 500, titleRole);
    }
    line(g.subtitle, d->taskSubtitleText(row), 10.5, 400, ApptColorRole::SecondaryText);
    if (!g.notes.isEmpty())
        line(g.notes, ApptTasksPanelController::Private::taskNotesText(task), 10.5, 400, ApptColorRole::TertiaryText);

    if (!g.actions.isEmpty()) {
        const QList<ApptTasksPanelController::Private::RowAction> actions = ApptTasksPanelController::Private::actions(row);
        QFont font = apptFont(kLinkPx, 400);
        const QColor accent = apptColor(ApptColorRole::Accent);
        // Both lists come from actions(row) in the same order, so box i belongs to text i.
        for (int i = 0; i < g.actions.size() && i < actions.size(); ++i) {
            font.setUnderline(i == hoveredAction);
            painter->setFont(font);
            painter->setPen(accent);
            // The text starts 4 pixels inside its box, which leaves some clickable room to the
            // left of the link.
            painter->drawText(g.actions.at(i).translated(o).adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              actions.at(i).text);
        }
    }
}

// Turns mouse events on a row into hover, cursor and clicks. Moves update the hover and are passed
// on; a left press on a control is claimed, and the release carries out the action. False leaves
// the event to the view.
bool ApptTaskRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                      const QModelIndex &index)
{
    const ApptTaskDisplayRow *row = d->model->row(index.row());
    if (!row)
        return false;
    const auto type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonPress &&
        type != QEvent::MouseButtonDblClick)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QPoint pos = mouse->position().toPoint() - option.rect.topLeft();
    const ApptTaskRowHit hit = hitTest(*row, option.rect.width(), pos);

    if (type == QEvent::MouseMove) {
        const int action = hit.kind == ApptTaskRowHit::Action ? hit.action : -1;
        // Headers and the empty row do not light up, so the mouse over them counts as no hovered
        // row.
        const int hoverRow = row->kind == ApptTaskDisplayRow::Task ? index.row() : -1;
        // Mouse moves come in quickly; the list is repainted only when the row or link under the
        // mouse has changed.
        if (hoverRow != d->hoverRow || action != d->hoverAction) {
            d->hoverRow = hoverRow;
            d->hoverAction = action;
            d->listView->viewport()->update();
        }
        d->listView->viewport()->setCursor(hit.kind == ApptTaskRowHit::None ? Qt::ArrowCursor : Qt::PointingHandCursor);
        return false;
    }
    // Other buttons and clicks beside the controls go back to the view, which keeps its own
    // handling, such as making the row current.
    if (mouse->button() != Qt::LeftButton || hit.kind == ApptTaskRowHit::None)
        return false;
    if (type != QEvent::MouseButtonRelease)
        return true; // the press belongs to the control it lands on
    switch (hit.kind) {
    case ApptTaskRowHit::DoneHeader:
        d->toggleDone();
        break;
    case ApptTaskRowHit::Check: {
        const ApptTaskDisplayRow copy = *row;
        d->toggleCheck(copy);
        break;
    }
    case ApptTaskRowHit::Action: {
        // The row may be replaced by what the action starts: act on a copy.
        const ApptTaskDisplayRow copy = *row;
        d->runAction(copy, hit.action);
        break;
    }
    default:
        break;
    }
    return true;
}

// Shows the tooltip of the link under the mouse, found with the same hitTest as clicks. Elsewhere
// on a row an open tooltip is closed, so a link's text does not stay up after the mouse has moved
// off it.
bool ApptTaskRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    const ApptTaskDisplayRow *row = d->model->row(index.row());
    if (row && event->type() == QEvent::ToolTip) {
        const ApptTaskRowHit hit = hitTest(*row, option.rect.width(), event->pos() - option.rect.topLeft());
        if (hit.kind == ApptTaskRowHit::Action) {
            const auto actions = ApptTasksPanelController::Private::actions(*row);
            if (hit.action < actions.size()) {
                QToolTip::showText(event->globalPos(), actions.at(hit.action).toolTip, view);
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

ApptTasksListView::ApptTasksListView(ApptTasksPanelController::Private *d, QWidget *parent)
    : QListView(parent)
    , d(d)
{
}

// Gives the current row's controls to the keyboard: Space ticks a to-do or folds the header,
// Return or Enter edits, Delete removes. Keys that do not apply to the row break out of the switch
// and reach QListView.
void ApptTasksListView::keyPressEvent(QKeyEvent *event)
{
    const ApptTaskDisplayRow *row = d->model->row(currentIndex().row());
    // The keypad modifier is let through because the keypad's Enter carries it; a key held with
    // Ctrl, Shift or Alt goes to the list view.
    if (!row || event->modifiers() & ~Qt::KeypadModifier) {
        QListView::keyPressEvent(event);
        return;
    }
    // The calls below may replace d->rows, which would leave the pointer dangling.
    const ApptTaskDisplayRow copy = *row;
    // A done to-do can be ticked back to open with Space, but not edited or removed by key; it
    // shows no links for that either.
    const bool open = copy.kind == ApptTaskDisplayRow::Task && !copy.done;
    switch (event->key()) {
    case Qt::Key_Space:
        if (copy.collapsible)
            d->toggleDone();
        else if (copy.kind == ApptTaskDisplayRow::Task)
            d->toggleCheck(copy);
        else
            break;
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!open)
            break;
        d->openEditForm(copy.task->rid);
        return;
    case Qt::Key_Delete:
        if (!open)
            break;
        d->deleteTask(copy.task->rid);
        return;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

bool ApptTasksListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave && d->hoverRow >= 0) {
        // The mouse left the list: no row stays lit.
        d->hoverRow = -1;
        d->hoverAction = -1;
        viewport()->update();
    }
    return QListView::viewportEvent(event);
}

// Flips the state on screen, not the one in the row, so a second click before new rows arrive
// undoes the first: an open to-do goes to true, then back to false. The repaint is requested
// before taskChecked, which may stop to ask about sub-tasks.
void ApptTasksPanelController::Private::toggleCheck(const ApptTaskDisplayRow &row)
{
    const qint64 rid = row.task->rid;
    const bool checked = !clickedChecks.value(rid, row.done);
    clickedChecks.insert(rid, checked);
    listView->viewport()->update();
    taskChecked(rid, checked);
}

// ---- texts ----

QList<ApptTasksPanelController::Private::RowAction> ApptTasksPanelController::Private::actions(const ApptTaskDisplayRow &row)
{
    // Headers, the empty row and done to-dos have no links.
    if (row.done || row.kind != ApptTaskDisplayRow::Task || !row.task)
        return {};
    // The order is a contract: hitTest returns a position in this list, and runAction switches on
    // that number. A new link needs its place in both.
    QList<RowAction> out{{QStringLiteral("+1 day"), QStringLiteral("Defer to tomorrow")},
                         {QStringLiteral("+1 week"), QStringLiteral("Defer a week")},
                         {QStringLiteral("Edit"), QStringLiteral("Edit this to-do")},
                         {QStringLiteral("Remove"), QStringLiteral("Remove this to-do")}};
    // Sub-tasks go one level deep, so a to-do that has a parent gets no such link. Being last, it
    // can be absent without shifting the numbers of the others.
    if (!row.task->parent_id)
        out.append({QStringLiteral("+ Sub-task"), QStringLiteral("Add a sub-task under this to-do")});
    return out;
}

void ApptTasksPanelController::Private::runAction(const ApptTaskDisplayRow &row, int action)
{
    // Read ahead of the switch; from there on the actions work with the id and look up the to-do
    // themselves.
    const qint64 rid = row.task->rid;
    switch (action) {
    case 0:
        deferTask(rid, 1);
        break;
    case 1:
        deferTask(rid, 7);
        break;
    case 2:
        openEditForm(rid);
        break;
    case 3:
        deleteTask(rid);
        break;
    case 4:
        openSubtaskForm(rid);
        break;
    default:
        break;
    }
}

QString ApptTasksPanelController::Private::taskTitleText(const ApptTaskDisplayRow &row) const
{
    QString text;
    if (row.isSubtask)
        text += QStringLiteral("↳ ");
    return text + row.task->title;
}

QString ApptTasksPanelController::Private::taskSubtitleText(const ApptTaskDisplayRow &row) const
{
    const ApptTask &task = *row.task;
    QStringList parts;
    // A sub-task not shown beneath its parent names it here instead, as in "part of Garden · ↻
    // weekly".
    if (task.parent_id && !row.isSubtask && !task.parent_title.isEmpty())
        parts << QStringLiteral("part of %1").arg(task.parent_title);
    const QString subtitle = taskSubtitle(task);
    if (!subtitle.isEmpty())
        parts << subtitle;
    return parts.join(QStringLiteral(" · "));
}

QString ApptTasksPanelController::Private::taskNotesText(const ApptTask &task)
{
    QString notes = task.notes;
    // The pair goes first, so that a Windows line break turns into one space: "a\r\nb" gives "a
    // b". The other way round it would give two.
    notes.replace(QLatin1String("\r\n"), QLatin1String(" "));
    notes.replace(QLatin1Char('\n'), QLatin1Char(' '));
    notes.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return notes;
}

// Joins the due date, the repeat and the other people, leaving out what is missing, so no
// separator stands alone.
QString ApptTasksPanelController::Private::taskSubtitle(const ApptTask &task) const
{
    QStringList parts;
    if (!task.due_date.isEmpty()) {
        QString due = QStringLiteral("due %1").arg(formatDueDate(task.due_date));
        if (!task.due_time.isEmpty())
            due += QStringLiteral(" %1").arg(apptFormatTimeOfDay(apptMinutesFromHHMM(task.due_time)));
        parts << due;
    }
    if (!task.recur_freq.isEmpty())
        parts << QStringLiteral("↻ %1").arg(task.recur_freq.toLower());
    const qint64 self = me();
    QStringList names;
    // The user is not listed among the people a to-do is shared with, and assignees without a name
    // are passed over.
    for (const ApptTaskAssignee &assignee : task.assignees)
        if (assignee.user_rid != self && !assignee.contact_name.isEmpty())
            names << assignee.contact_name;
    if (!names.isEmpty())
        parts << QStringLiteral("with %1").arg(names.join(QStringLiteral(", ")));
    return parts.join(QStringLiteral(" · "));
}

// ---- actions ----

const ApptTaskDisplayRow *ApptTasksPanelController::Private::firstTaskRow(qint64 rid) const
{
    // Searches the rows now in the list. A to-do that is not among them gives null, which callers
    // treat as having no sub-tasks. The pointer holds until the rows are replaced.
    for (const ApptTaskDisplayRow &row : rows)
        if (row.kind == ApptTaskDisplayRow::Task && row.task && row.task->rid == rid)
            return &row;
    return nullptr;
}

// Sends the new status to the server, but asks first when a to-do with open sub-tasks is ticked
// off. Taking a tick away asks nothing and sends the status alone.
void ApptTasksPanelController::Private::taskChecked(qint64 rid, bool checked)
{
    if (!findTask(rid))
        return;
    if (checked) {
        // Sub-tasks already done do not count: with three of them, one done, the question speaks
        // of "2 open sub-tasks".
        int openChildren = 0;
        if (const ApptTaskDisplayRow *row = firstTaskRow(rid))
            for (const QSharedPointer<ApptTask> &child : row->children)
                if (isOpenStatus(child->status))
                    ++openChildren;
        if (openChildren > 0) {
            // The answer can come after the panel is gone; the guarded pointer is null then and
            // the answer is dropped. The callback keeps the id, not the row, which may have been
            // replaced by that time.
            QPointer<ApptTasksPanelController> panel(q);
            apptShowAlert(q,
                          QStringLiteral("Complete %1 open sub-task%2 too?")
                              .arg(openChildren)
                              .arg(openChildren == 1 ? QString() : QStringLiteral("s")),
                          QString(), {QStringLiteral("Complete all"), QStringLiteral("Only this one")},
                          [panel, rid](int index) {
                              if (!panel)
                                  return;
                              Private *d = panel->d;
                              // Both buttons complete this to-do and differ in complete_children:
                              // true for "Complete all", false for "Only this one". Any other
                              // index means no choice was made, so nothing is sent and the list is
                              // rebuilt.
                              if (index == 0 || index == 1)
                                  d->patchTask(rid, {{QStringLiteral("complete_children"), index == 0},
                                                     {QStringLiteral("status"), QStringLiteral("DONE")}});
                              else
                                  d->rebuildList();
                          });
            return;
        }
    }
    patchTask(rid, {{QStringLiteral("status"), checked ? QStringLiteral("DONE") : QStringLiteral("OPEN")}});
}

void ApptTasksPanelController::Private::deferTask(qint64 rid, int days)
{
    const QSharedPointer<ApptTask> task = findTask(rid);
    if (!task)
        return;
    // A to-do without a due date is counted from today: on 2025-03-04, seven days lead to
    // 2025-03-11.
    const QString base = task->due_date.isEmpty() ? today() : task->due_date;
    patchTask(rid, {{QStringLiteral("due_date"), apptAddDays(base, days)}});
}

// Asks before it removes anything; the request goes out from the alert's answer. An id that is no
// longer known ends here without a question.
void ApptTasksPanelController::Private::deleteTask(qint64 rid)
{
    const QSharedPointer<ApptTask> task = findTask(rid);
    if (!task)
        return;
    QString detail = task->title;
    if (const ApptTaskDisplayRow *row = firstTaskRow(rid); row && !row->children.isEmpty()) {
        // Counts all sub-tasks, done ones too, unlike the question in taskChecked.
        const int n = int(row->children.size());
        // One arg call: a title holding "%2" stays as it is.
        detail = QStringLiteral("%1\nIts %2 sub-task%3 will be removed too.")
                     .arg(task->title, QString::number(n), n == 1 ? QString() : QStringLiteral("s"));
    }
    QPointer<ApptTasksPanelController> panel(q);
    // "Keep" is what Return chooses: removing takes the sub-tasks with it and cannot be undone.
    apptShowAlert(
        q, QStringLiteral("Remove this to-do?"), detail, {QStringLiteral("Remove"), QStringLiteral("Keep")},
        [panel, rid](int index) {
            // Only the first button removes. "Keep", a closed alert or a panel that is gone end it
            // here.
            if (index != 0 || !panel)
                return;
            // The reply is not looked at: the list is loaded again after success and failure
            // alike, so it shows what is really stored.
            AppointmentManager::instance()->deleteTask(rid, panel, [panel](const QVariant &, const ApptError &) {
                if (panel)
                    panel->reload();
            });
        },
        nullptr, 1);
}
