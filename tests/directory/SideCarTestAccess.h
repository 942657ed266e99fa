#pragma once

#include "KTTextLine.h"
#include "SideCarBannerView.h"
#include "SideCarHeldCallsView.h"
#include "SideCarRowModel.h"
#include "SideCarViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyleOptionViewItem>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

// What the side car's tests read and set inside it.
struct SideCarTestAccess
{
    using S = SideCarViewController;
    static QListView *rowList(S *s) { return s->rowList; }
    static SideCarRowModel *rowModel(S *s) { return s->rowModel; }
    static int rowCount(S *s) { return s->rowModel->rowCount(); }
    // Sizes a side car that is not shown (a hidden widget gets its resize events only when shown),
    // so its list places its rows at that width.
    static void layOut(S *s, int width, int height)
    {
        s->resize(width, height);
        s->layoutSections();
        QResizeEvent resize(s->rowList->size(), QSize());
        QApplication::sendEvent(s->rowList, &resize);
    }
    static QList<Directory> &directories(S *s) { return s->directories; }
    static QList<Directory> &allDirectories(S *s)
    {
        s->keptRevision = ~quint64(0);
        return s->allDirectories;
    }
    static bool hasStatusTable(S *s) { return s->statusByExtension.has_value(); }
    static QTimer *refreshTimer(S *s) { return s->refreshTimer; }
    static QTimer *heldCallTimer(S *s) { return s->heldCallTimer; }
    static bool autoResizing(S *s) { return s->autoResizing; }
    static bool showBusyOnly(S *s) { return s->showBusyOnly; }
    static bool showExtensionNumbers(S *s) { return s->showExtensionNumbers; }
    static QString myExtensionText(S *s) { return s->myExtensionText; }
    static SideCarBannerView *voicemailBanner(S *s) { return s->voicemailBanner; }
    static SideCarBannerView *messagesBanner(S *s) { return s->messagesBanner; }
    static SideCarBannerView *missedCallsBanner(S *s) { return s->missedCallsBanner; }
    static QWidget *heldCallsView(S *s) { return s->heldCallsView; }
    static QLabel *onHoldLabel(S *s) { return s->onHoldLabel; }
    static QWidget *heldRowsContainer(S *s) { return s->heldRowsContainer; }
    static QPushButton *mergeButton(S *s) { return s->mergeButton; }
    static void setShowBusyOnly(S *s, bool on) { s->showBusyOnly = on; }
    // One extension's presence as a hints answer would set it.
    static void setStatus(S *s, const QString &number, int status)
    {
        if (!s->statusByExtension)
            s->statusByExtension = QHash<QString, int>();
        s->statusByExtension->insert(number, status);
    }
    static void setShowExtensionNumbers(S *s, bool on) { s->showExtensionNumbers = on; }
};

// One extension row as the list shows it: its layout at the list's width (status mark, label,
// actions), the hover buttons over it, and its painting.
struct SideCarRowParts
{
    SideCarViewController *sideCar = nullptr;
    int row = -1;
    SideCarRowLayout layout;

    SideCarRowParts(SideCarViewController *s, int index)
        : sideCar(s)
        , row(index)
    {
        layout = s->rowLayout(index, rect().size());
    }
    QRect rect() const
    {
        QListView *list = SideCarTestAccess::rowList(sideCar);
        return list->visualRect(list->model()->index(row, 0));
    }
    QStringList toolTips() const { return layout.toolTips; }
    // The hover buttons shown over this row, left to right (none while the pointer is elsewhere).
    QList<QToolButton *> buttons() const
    {
        QList<QToolButton *> shown;
        for (QToolButton *button : sideCar->shownHoverButtons()) {
            const QRect area = rect();
            if (area.contains(button->geometry().center()))
                shown.append(button);
        }
        return shown;
    }
    // The label's rectangle in the list's viewport.
    QRect labelInViewport() const { return layout.label.translated(rect().topLeft()); }
    // The pointer moves onto the row, or leaves the list.
    void hover(bool inside)
    {
        QWidget *viewport = SideCarTestAccess::rowList(sideCar)->viewport();
        if (inside) {
            const QPointF at = rect().topLeft() + QPointF(5, 5);
            QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(viewport, &leave);
        }
        layout = sideCar->rowLayout(row, rect().size());
    }
    // The row painted by the list's delegate on a transparent image (no alternate band, not
    // selected), and the status mark cut from it.
    QImage rowImage() const
    {
        QListView *list = SideCarTestAccess::rowList(sideCar);
        const QSize size = rect().size();
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.initFrom(list->viewport());
        option.state &= ~(QStyle::State_MouseOver | QStyle::State_HasFocus);
        option.rect = QRect(QPoint(0, 0), size);
        list->itemDelegate()->paint(&painter, option, list->model()->index(row, 0));
        return image;
    }
    QImage statusImage() const { return rowImage().copy(layout.status); }
};

inline SideCarRowParts rowParts(SideCarViewController *sideCar, int row)
{
    return SideCarRowParts(sideCar, row);
}

inline QStringList rowLabels(SideCarViewController *sideCar)
{
    QStringList labels;
    for (int i = 0; i < SideCarTestAccess::rowCount(sideCar); ++i)
        labels.append(SideCarRowParts(sideCar, i).layout.labelText);
    return labels;
}
