#pragma once

// Reads a call-intelligence row as the list paints it (its texts, buttons, circles and boxes) and
// presses its buttons as a user does: a press and a release on the button's place in the list.

#include "CIListModel.h"
#include "CIListView.h"
#include "CIRowLayout.h"
#include "CallIntelligenceViewController.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <optional>

// One painted button of a row; click() presses and releases the mouse on it in the list.
struct CIRowButton
{
    CallIntelligenceViewController *vc = nullptr;
    int row = -1;
    CIRowItem item;

    QString text() const { return item.text; }
    QString toolTip() const { return item.toolTip; }
    void click() const
    {
        // A user clicks only a list that is shown: a screen not shown yet is shown at its size.
        if (!vc->isVisible()) {
            vc->resize(700, 650);
            vc->show();
            QVERIFY(QTest::qWaitForWindowExposed(vc));
        }
        CIListView *list = vc->listView;
        list->doItemsLayout();
        // The row's layout at the list's width now; the same button in it.
        const CIRowLayout layout = vc->rowLayout(row);
        const CIRowItem *now = nullptr;
        for (const CIRowItem &candidate : layout.items)
            if (candidate.type == item.type && candidate.action == item.action && candidate.toolTip == item.toolTip)
                now = &candidate;
        QVERIFY(now);
        list->scrollTo(vc->listModel->index(row));
        const QRect rowRect = list->visualRect(vc->listModel->index(row));
        const QPointF at = QRectF(now->rect.translated(rowRect.topLeft())).center();
        QWidget *viewport = list->viewport();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        }
    }
};

// One row as the list shows it at the list's width.
struct CIRowView
{
    CallIntelligenceViewController *vc = nullptr;
    int row = -1;
    CIRowLayout layout;

    bool isValid() const { return layout.isValid(); }
    // Texts of the row's labels (plain and rich, the rich ones as their markup), in order.
    QStringList labelTexts() const { return layout.texts(); }
    QStringList buttonTips() const { return layout.buttonToolTips(); }
    QList<CIRowButton> buttons() const
    {
        QList<CIRowButton> out;
        for (const CIRowItem *item : layout.itemsOf(CIRowItem::ToolButton))
            out << CIRowButton{vc, row, *item};
        return out;
    }
    std::optional<CIRowButton> buttonWithTip(const QString &tip) const
    {
        if (const CIRowItem *item = layout.button(tip))
            return CIRowButton{vc, row, *item};
        return std::nullopt;
    }
    std::optional<CIRowButton> pushButton() const
    {
        const auto pushes = layout.itemsOf(CIRowItem::PushButton);
        if (pushes.isEmpty())
            return std::nullopt;
        return CIRowButton{vc, row, *pushes.first()};
    }
    QList<const CIRowItem *> circles() const { return layout.itemsOf(CIRowItem::Circle); }
    int ratingBoxes() const { return layout.count(CIRowItem::RatingBox); }
    int hairlines() const { return layout.count(CIRowItem::Hairline); }
    // The labels (plain and rich) of the row.
    QList<const CIRowItem *> labels() const
    {
        QList<const CIRowItem *> out = layout.itemsOf(CIRowItem::Text);
        out << layout.itemsOf(CIRowItem::RichText);
        return out;
    }
    // Where the list places the row, in its viewport.
    QRect placed() const { return vc->listView->visualRect(vc->listModel->index(row)); }
};

inline CIRowView ciRow(CallIntelligenceViewController &vc, int row)
{
    vc.listView->doItemsLayout();
    CIRowView view{&vc, row, {}};
    if (row >= 0 && row < vc.listModel->rowCount())
        view.layout = vc.rowLayout(row);
    return view;
}
