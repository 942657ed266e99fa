#pragma once

#include "KTScreenRowDelegate.h"

class SideCarViewController;

// Paints the side car's extension rows from their layouts (status mark and label) over the
// background and selection of the screen lists.
class SideCarRowDelegate : public KTScreenRowDelegate
{
    Q_OBJECT
public:
    SideCarRowDelegate(SideCarViewController *sideCar, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    SideCarViewController *m_sideCar;
};
