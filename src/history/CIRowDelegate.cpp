/*
 * Forwards the list's painting and size questions to the screen by row number; the screen pointer
 * is used unchecked and must outlive these calls.
 */
#include "CIRowDelegate.h"

#include "CallIntelligenceViewController.h"

CIRowDelegate::CIRowDelegate(CallIntelligenceViewController *screen, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_screen(screen)
{
}

void CIRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    m_screen->paintRow(painter, index.row(), option.rect);
}

QSize CIRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // The width of 0 asks for no width of its own.
    return QSize(0, m_screen->rowHeight(index.row()));
}
