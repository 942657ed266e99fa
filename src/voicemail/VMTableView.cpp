/*
 * Shows a scrolling column of row widgets of varying height, building them only for the rows in
 * view. The controller supplies the row count, the heights and the widgets; relayout turns the
 * heights into running offsets, and layoutVisibleRows uses those to pick, create, place and drop
 * widgets. Offsets must be rebuilt before rows are placed, so the reload methods call relayout
 * first. Scrolling only repeats the placing step.
 */
#include "VMTableView.h"

#include "VoicemailViewController.h"

#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>

VMTableView::VMTableView(VoicemailViewController *owner)
    : QAbstractScrollArea(owner)
    , controller(owner)
{
}

VMTableView::~VMTableView()
{
    // Frees just the hash; the row widgets are children of the viewport and go with it.
    delete rowWidgets;
}

void VMTableView::updateScrollRange()
{
    const int total = rowOffsets.isEmpty() ? 0 : rowOffsets.last();
    const int h = viewport()->height();
    verticalScrollBar()->setPageStep(h);
    verticalScrollBar()->setRange(0, std::max(total - h, 0));
}

void VMTableView::relayout()
{
    const int n = int(controller->visibleVoicemails.size());
    const int w = viewport()->width();
    // One entry more than there are rows: heights 60, 80 and 50 give 0, 60, 140, 190, so the last
    // entry is the total height.
    rowOffsets.resize(n + 1);
    rowOffsets[0] = 0;
    for (int i = 0; i < n; ++i)
        rowOffsets[i + 1] = rowOffsets[i] + controller->heightForRow(i, w);
    // Narrowing the range can move the scroll value and so re-enter layoutVisibleRows through
    // scrollContentsBy; the offsets must be complete by now.
    updateScrollRange();
}

void VMTableView::layoutVisibleRows()
{
    const int s = verticalScrollBar()->value();
    const int h = viewport()->height();
    const int w = viewport()->width();
    QList<int> visible;
    for (int i = 0; i + 1 < rowOffsets.size(); ++i) {
        // With the offsets 0, 60, 140, 190, a scroll value of 60 and a height of 100, row 0 ends
        // at 60 and is skipped, while rows 1 and 2 start before 160 and are kept.
        if (rowOffsets[i + 1] <= s)
            continue;
        if (rowOffsets[i] >= s + h)
            break;
        visible << i;
    }
    if (!rowWidgets)
        rowWidgets = new QHash<int, QWidget *>;
    for (auto it = rowWidgets->begin(); it != rowWidgets->end();) {
        if (!visible.contains(it.key())) {
            it.value()->hide();
            it.value()->deleteLater();
            it = rowWidgets->erase(it);
        } else {
            ++it;
        }
    }
    for (int row : std::as_const(visible)) {
        QWidget *widget = rowWidgets->value(row);
        if (!widget) {
            widget = controller->viewForRow(row, w);
            // A row without a widget isn't stored, so the next pass asks the controller again.
            if (!widget)
                continue;
            widget->setParent(viewport());
            widget->setBackgroundRole(QPalette::Window);
            widget->setAutoFillBackground(true);
            applyRowBackground(widget, row);
            rowWidgets->insert(row, widget);
        }
        widget->setGeometry(0, rowOffsets[row] - s, w, rowOffsets[row + 1] - rowOffsets[row]);
        // Needed for new widgets too, since setParent hides them.
        widget->show();
    }
}

// A row's background is this view's Base colour, or AlternateBase for an odd row.
void VMTableView::applyRowBackground(QWidget *widget, int row) const
{
    QPalette p = widget->palette();
    const QColor bg = palette().color(row % 2 ? QPalette::AlternateBase : QPalette::Base);
    // Setting all three groups keeps the row colour the same when the window is inactive or the
    // widget disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setBrush(group, QPalette::Window, bg);
    widget->setPalette(p);
}

void VMTableView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    // The view's palette can change after the appearance signal rebuilt the rows (the dark screen
    // palette of a screen holding this one comes a turn later), and without it: the rows follow.
    if (event->type() == QEvent::PaletteChange && rowWidgets) {
        for (auto it = rowWidgets->cbegin(); it != rowWidgets->cend(); ++it)
            applyRowBackground(it.value(), it.key());
    }
}

void VMTableView::reloadRow(int row)
{
    if (rowWidgets) {
        if (QWidget *widget = rowWidgets->take(row)) {
            // deleteLater waits for the event loop, so the old widget is hidden at once to keep it
            // from showing beside its replacement.
            widget->hide();
            widget->deleteLater();
        }
    }
    relayout();
    layoutVisibleRows();
}

void VMTableView::dropAllRows()
{
    if (rowWidgets) {
        for (QWidget *widget : std::as_const(*rowWidgets)) {
            widget->hide();
            widget->deleteLater();
        }
        delete rowWidgets;
        rowWidgets = nullptr;
    }
}

void VMTableView::reloadAll()
{
    dropAllRows();
    relayout();
    layoutVisibleRows();
}

void VMTableView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));
}

void VMTableView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Row heights depend on the width alone, so a change of height keeps the offsets and the
    // widgets.
    if (event->size().width() == event->oldSize().width()) {
        updateScrollRange();
        layoutVisibleRows();
    } else {
        reloadAll();
    }
}

void VMTableView::scrollContentsBy(int, int)
{
    layoutVisibleRows();
}
