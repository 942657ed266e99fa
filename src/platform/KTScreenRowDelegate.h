#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

// Item delegate of screen lists: in the dark appearance a selected row gets a soft blue band
// instead of the style's strong highlight.
class KTScreenRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A new delegate owned by the view and set as its item delegate; null for a null view.
    static KTScreenRowDelegate *installOn(QAbstractItemView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
