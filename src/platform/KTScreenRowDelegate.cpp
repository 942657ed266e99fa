/*
 * Attaches a delegate to a list and draws its rows with the standard painting, after KTShellTheme
 * has adjusted the style option.
 */
#include "KTScreenRowDelegate.h"

#include "KTShellTheme.h"

#include <QAbstractItemView>

KTScreenRowDelegate *KTScreenRowDelegate::installOn(QAbstractItemView *view)
{
    if (!view)
        return nullptr;
    // setItemDelegate takes no ownership, so the parent is what deletes it.
    auto *delegate = new KTScreenRowDelegate(view);
    view->setItemDelegate(delegate);
    return delegate;
}

void KTScreenRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, KTShellTheme::selectedRowOption(painter, option), index);
}
