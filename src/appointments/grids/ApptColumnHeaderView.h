#pragma once

#include "ApptGridColumn.h"

#include <QList>
#include <QPoint>
#include <QSharedPointer>
#include <QWidget>
#include <functional>

class QPainter;

// The header row above the day grid: one painted header per grid column, the column's zone note
// as a plain tooltip, a click on a header, and in the day view dragging a schedule's header to a
// new place. Reports through the two callbacks the screen sets.
class ApptColumnHeaderView : public QWidget
{
    Q_OBJECT
public:
    explicit ApptColumnHeaderView(QWidget *parent);

    std::function<void(const QSharedPointer<ApptGridColumn> &)> onColumnClicked;
    // from and to as for QList::move.
    std::function<void(int from, int to)> onColumnsReordered;
    QList<QSharedPointer<ApptGridColumn>> columns;
    double columnWidth = 170.0;
    int pressedColumn = -1;
    bool dragging = false;
    QPoint pressPoint;
    int dropIndex = 0;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void paintZoneName(QPainter &painter, const QRectF &box, const QString &zoneName) const;
    int indexAtX(double x) const;
};
