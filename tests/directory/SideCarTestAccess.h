#pragma once

#include "KTTextLine.h"
#include "SideCarBannerView.h"
#include "SideCarHeldCallsView.h"
#include "SideCarViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

// What the side car's tests read and set inside it.
struct SideCarTestAccess
{
    using S = SideCarViewController;
    static QListWidget *rowList(S *s) { return s->rowList; }
    static QList<Directory> &directories(S *s) { return s->directories; }
    static QList<Directory> &allDirectories(S *s) { return s->allDirectories; }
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
    static void setShowExtensionNumbers(S *s, bool on) { s->showExtensionNumbers = on; }
};

// The parts of one extension row: its status cell, label and action buttons (in order).
struct SideCarRowParts
{
    QWidget *row = nullptr;
    QWidget *statusCell = nullptr;
    KTPhoneKit::KTTextLine *label = nullptr;
    QList<QToolButton *> buttons;

    explicit SideCarRowParts(QWidget *widget)
        : row(widget)
    {
        if (!row)
            return;
        for (QObject *child : row->children()) {
            auto *w = qobject_cast<QWidget *>(child);
            if (!w)
                continue;
            if (auto *b = qobject_cast<QToolButton *>(w))
                buttons.append(b);
            else if (auto *l = dynamic_cast<KTPhoneKit::KTTextLine *>(w))
                label = l;
            else if (!statusCell)
                statusCell = w;
        }
    }
    QStringList toolTips() const
    {
        QStringList tips;
        for (QToolButton *b : buttons)
            tips.append(b->toolTip());
        return tips;
    }
    // The pointer enters or leaves the row.
    void hover(bool inside) const
    {
        if (inside) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), row->mapToGlobal(QPointF(5, 5)));
            QApplication::sendEvent(row, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(row, &leave);
        }
    }
    // The status cell painted on a transparent image.
    QImage statusImage() const
    {
        QImage image(statusCell->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        statusCell->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
};

inline SideCarRowParts rowParts(SideCarViewController *sideCar, int row)
{
    QListWidget *list = SideCarTestAccess::rowList(sideCar);
    return SideCarRowParts(row < list->count() ? list->itemWidget(list->item(row)) : nullptr);
}

inline QStringList rowLabels(SideCarViewController *sideCar)
{
    QStringList labels;
    QListWidget *list = SideCarTestAccess::rowList(sideCar);
    for (int i = 0; i < list->count(); ++i)
        labels.append(SideCarRowParts(list->itemWidget(list->item(i))).label->text());
    return labels;
}
