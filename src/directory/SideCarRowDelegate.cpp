#include "SideCarRowDelegate.h"

#include "KTPhoneKitFont.h"
#include "KTTextLine.h"
#include "SideCarRowLayout.h"
#include "SideCarViewController.h"

#include <QPainter>

SideCarRowDelegate::SideCarRowDelegate(SideCarViewController *sideCar, QObject *parent)
    : KTScreenRowDelegate(parent)
    , m_sideCar(sideCar)
{
}

void SideCarRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The background and selection as behind a row widget of its own: the pointer over a row
    // shows its buttons, not a hover band.
    QStyleOptionViewItem background(option);
    background.state &= ~QStyle::State_MouseOver;
    KTScreenRowDelegate::paint(painter, background, index);
    const SideCarRowLayout row = m_sideCar->rowLayout(index.row(), option.rect.size());
    if (row.row < 0)
        return;
    painter->save();
    painter->translate(option.rect.topLeft());
    painter->setClipRect(QRect(QPoint(0, 0), option.rect.size()));
    SideCarRowLayout::paintStatus(painter, row);
    KTPhoneKit::KTTextLine::paintText(painter, row.label, row.labelText,
                                      KTPhoneKit::font(13, row.highlighted ? 600 : 400), row.labelColor,
                                      Qt::AlignLeft | Qt::AlignVCenter, 1);
    painter->restore();
}
