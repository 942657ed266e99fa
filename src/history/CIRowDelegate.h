#pragma once

#include <QStyledItemDelegate>

class CallIntelligenceViewController;

// Paints the rows of the call-intelligence list from their layouts; their heights come from the
// screen, which measures them.
class CIRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    CIRowDelegate(CallIntelligenceViewController *screen, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    CallIntelligenceViewController *m_screen;
};
