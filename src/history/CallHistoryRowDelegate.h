#pragma once

#include "KTScreenRowDelegate.h"

class CallHistoryViewController;

// Paints the rows of the call log from their layouts (arrow, texts, local tint and dot, hairline,
// summary), over the background and selection of the screen lists.
class CallHistoryRowDelegate : public KTScreenRowDelegate
{
    Q_OBJECT
public:
    CallHistoryRowDelegate(CallHistoryViewController *screen, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    CallHistoryViewController *m_screen;
};
