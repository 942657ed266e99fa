#include "CIListView.h"

#include "CIRowLayout.h"
#include "CallIntelligenceViewController.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>

namespace {
bool isButton(const CIRowItem *item)
{
    return item && (item->type == CIRowItem::ToolButton || item->type == CIRowItem::PushButton);
}
} // namespace

CIListView::CIListView(CallIntelligenceViewController *screen, QWidget *parent)
    : QListView(parent)
    , m_screen(screen)
{
    setMouseTracking(true);
}

QPair<int, int> CIListView::pieceAt(const QPoint &point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return {-1, -1};
    const QRect rect = visualRect(index);
    const CIRowLayout *row = m_screen->cachedRowLayout(index.row(), rect.width());
    if (!row)
        return {index.row(), -1};
    const CIRowItem *item = row->itemAt(point - rect.topLeft());
    return {index.row(), item ? int(item - row->items.constData()) : -1};
}

void CIListView::repaintRow(int row)
{
    if (row >= 0 && model() && row < model()->rowCount())
        viewport()->update(visualRect(model()->index(row, 0)));
}

void CIListView::setHovered(int row, int item)
{
    if (row == m_hoveredRow && item == m_hoveredItem)
        return;
    const int oldRow = m_hoveredRow;
    const bool rowChanged = row != m_hoveredRow;
    m_hoveredRow = row;
    m_hoveredItem = item;
    repaintRow(oldRow);
    repaintRow(row);
    if (rowChanged)
        m_screen->updateLiveWidgets();
}

void CIListView::resetPointer()
{
    m_pressedRow = -1;
    m_pressedItem = -1;
    if (!underMouse()) {
        setHovered(-1, -1);
        return;
    }
    const auto [row, item] = pieceAt(viewport()->mapFromGlobal(QCursor::pos()));
    setHovered(row, item);
}

void CIListView::mouseMoveEvent(QMouseEvent *event)
{
    const auto [row, item] = pieceAt(event->position().toPoint());
    setHovered(row, item);
    const CIRowLayout *layout = row >= 0 ? m_screen->cachedRowLayout(row, viewport()->width()) : nullptr;
    const CIRowItem *piece = layout && item >= 0 ? &layout->items.at(item) : nullptr;
    if (piece && piece->pointingHand)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
}

void CIListView::mousePressEvent(QMouseEvent *event)
{
    // The rows have no selection: only their buttons take presses.
    const auto [row, item] = pieceAt(event->position().toPoint());
    m_pressedRow = -1;
    m_pressedItem = -1;
    if (event->button() != Qt::LeftButton || row < 0 || item < 0)
        return;
    const CIRowLayout *layout = m_screen->cachedRowLayout(row, viewport()->width());
    if (!layout || !isButton(&layout->items.at(item)))
        return;
    m_pressedRow = row;
    m_pressedItem = item;
    repaintRow(row);
}

void CIListView::mouseReleaseEvent(QMouseEvent *event)
{
    const int row = m_pressedRow;
    const int item = m_pressedItem;
    m_pressedRow = -1;
    m_pressedItem = -1;
    if (row < 0 || event->button() != Qt::LeftButton)
        return;
    repaintRow(row);
    // A button is clicked when the press and the release are on it.
    const auto [releasedRow, releasedItem] = pieceAt(event->position().toPoint());
    if (releasedRow != row || releasedItem != item)
        return;
    const CIRowLayout *layout = m_screen->cachedRowLayout(row, viewport()->width());
    if (!layout || item >= layout->items.size())
        return;
    const QString action = layout->items.at(item).action;
    m_screen->performRowAction(action, row);
}

void CIListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A second click on a button is another click.
    mousePressEvent(event);
}

void CIListView::leaveEvent(QEvent *event)
{
    QListView::leaveEvent(event);
    setHovered(-1, -1);
    viewport()->unsetCursor();
}

bool CIListView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto *help = static_cast<QHelpEvent *>(event);
        const auto [row, item] = pieceAt(help->pos());
        const CIRowLayout *layout = row >= 0 ? m_screen->cachedRowLayout(row, viewport()->width()) : nullptr;
        const CIRowItem *piece = layout && item >= 0 ? &layout->items.at(item) : nullptr;
        if (!piece || piece->toolTip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        // Tool tips may hold service text (a call's disposition): always shown as plain text.
        const QRect rect = piece->rect.translated(visualRect(model()->index(row, 0)).topLeft());
        QToolTip::showText(help->globalPos(),
                           QStringLiteral("<p style='white-space:pre'>%1</p>").arg(piece->toolTip.toHtmlEscaped()),
                           viewport(), rect);
        return true;
    }
    case QEvent::Leave:
        setHovered(-1, -1);
        break;
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

void CIListView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    m_screen->listWidthChanged();
}

void CIListView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    if (underMouse())
        resetPointer();
}

void CIListView::updateGeometries()
{
    QListView::updateGeometries();
    m_screen->updateLiveWidgets();
}
