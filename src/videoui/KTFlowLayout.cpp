/*
 * Measuring and placing share one pass, flow(): heightForWidth() runs it without moving anything,
 * setGeometry() runs it to place the items, so the reported height agrees with the rows laid out.
 * The layout owns its items until takeAt() hands one to the caller.
 */
#include "KTFlowLayout.h"

#include <QWidget>

KTFlowLayout::KTFlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent)
    , m_hSpacing(horizontalSpacing)
    , m_vSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// Deletes the layout items only; the widgets they refer to belong to their parent widget.
KTFlowLayout::~KTFlowLayout()
{
    while (!m_items.isEmpty())
        delete m_items.takeFirst();
}

void KTFlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

Qt::Orientations KTFlowLayout::expandingDirections() const
{
    return {};
}

// The largest single item decides, not a row, so the layout may shrink to one column. Without
// items the size stays (-1, -1), which Qt treats as invalid.
QSize KTFlowLayout::minimumSize() const
{
    QSize size(-1, -1);
    for (QLayoutItem *item : m_items) {
        const QSize s = item->minimumSize();
        size.setWidth(qMax(size.width(), s.width()));
        size.setHeight(qMax(size.height(), s.height()));
    }
    return size;
}

void KTFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    flow(rect, true);
}

QLayoutItem *KTFlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *KTFlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int KTFlowLayout::count() const
{
    return int(m_items.size());
}

bool KTFlowLayout::hasHeightForWidth() const
{
    return true;
}

int KTFlowLayout::heightForWidth(int width) const
{
    return flow(QRect(0, 0, width, 0), false);
}

QSize KTFlowLayout::sizeHint() const
{
    return minimumSize();
}

int KTFlowLayout::flow(const QRect &rect, bool apply) const
{
    int x = rect.left();
    int y = rect.top();
    int rowHeight = 0;
    bool any = false;
    for (QLayoutItem *item : m_items) {
        if (item->widget() && item->widget()->isHidden())
            continue;
        const QSize s = item->sizeHint();
        // In a 100 px width with spacing 10, a second 50 px item would span 60 to 110 and wraps;
        // 45 px items end at exactly 100 and stay. The row height test keeps an item wider than
        // the whole rectangle from leaving an empty row above it.
        if (x + s.width() > rect.left() + rect.width() && rowHeight > 0) {
            x = rect.left();
            y += rowHeight + m_vSpacing;
            rowHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), s));
        x += s.width() + m_hSpacing;
        rowHeight = qMax(rowHeight, s.height());
        any = true;
    }
    return any ? y + rowHeight - rect.top() : 0;
}
