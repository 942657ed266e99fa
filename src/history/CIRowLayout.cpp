/*
 * Answers questions about a laid-out row by scanning its items in order; the pointers returned
 * point into the items list and become invalid when that list is changed or destroyed.
 */
#include "CIRowLayout.h"

#include <QLabel>

QStringList CIRowLayout::texts() const
{
    QStringList out;
    for (const CIRowItem &item : items)
        if ((item.type == CIRowItem::Text || item.type == CIRowItem::RichText || item.type == CIRowItem::TimeLabel)
            && !item.text.isEmpty())
            out << item.text;
    return out;
}

// Includes empty tool tips, so the entries match the icon buttons one for one.
QStringList CIRowLayout::buttonToolTips() const
{
    QStringList out;
    for (const CIRowItem &item : items)
        if (item.type == CIRowItem::ToolButton)
            out << item.toolTip;
    return out;
}

const CIRowItem *CIRowLayout::button(const QString &toolTip) const
{
    for (const CIRowItem &item : items)
        if (item.type == CIRowItem::ToolButton && item.toolTip == toolTip)
            return &item;
    return nullptr;
}

int CIRowLayout::count(CIRowItem::Type type) const
{
    int n = 0;
    for (const CIRowItem &item : items)
        if (item.type == type)
            ++n;
    return n;
}

QList<const CIRowItem *> CIRowLayout::itemsOf(CIRowItem::Type type) const
{
    QList<const CIRowItem *> out;
    for (const CIRowItem &item : items)
        if (item.type == type)
            out << &item;
    return out;
}

// Searches backwards because later items are painted over earlier ones: a button inside a rating
// box added before it is found ahead of the box.
const CIRowItem *CIRowLayout::itemAt(const QPoint &point) const
{
    for (auto it = items.crbegin(); it != items.crend(); ++it)
        if (it->rect.contains(point))
            return &*it;
    return nullptr;
}
