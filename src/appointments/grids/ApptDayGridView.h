#pragma once

#include "Appointment.h"
#include "ApptException.h"
#include "ApptGridColumn.h"

#include <QList>
#include <QRect>
#include <QSharedPointer>
#include <QWidget>
#include <functional>

class ApptBlockView;
class QPainter;

// A painted exception of the last paint: where a press on it lands.
struct ApptGridHitRegion
{
    QRect rect;
    ApptException exception;
    QSharedPointer<ApptGridColumn> column;
};

// The time grid of the day and week views: one column per schedule or per day, 1440 minutes at
// 4/3 px a minute. Paints closed time, hour lines, separators, the columns' exceptions and the now
// line; holds one ApptBlockView per appointment; turns presses into the callbacks the screen sets
// (an unset callback is skipped). It never talks to the service.
class ApptDayGridView : public QWidget
{
    Q_OBJECT
public:
    explicit ApptDayGridView(QWidget *parent);
    ~ApptDayGridView() override;

    QList<QSharedPointer<ApptGridColumn>> columns;
    double columnWidth = 170.0;
    // What every column keeps free of tiles, so that a press there reaches the grid: at the left
    // the band of a booking window (1 px in, 16 px wide) and a pixel beside it; at the right 1 px,
    // which the 2 px a tile leaves of its lane make 3.
    static constexpr double kTileLeftMargin = 18.0;
    static constexpr double kTileRightMargin = 1.0;
    int nowMinute = -1; // drawn for 0..1440
    QList<ApptBlockView *> tiles; // of the last render()
    QList<ApptGridHitRegion> hitRegions; // of the last paint, in painting order

    std::function<void(const QSharedPointer<Appointment> &, ApptBlockView *)> onAppointmentClicked;
    std::function<void(const QSharedPointer<ApptGridColumn> &, int, const QPoint &)> onSlotClicked;
    std::function<void(const QSharedPointer<ApptGridColumn> &, int, const QPoint &)> onSlotContextMenu;
    std::function<void(const QSharedPointer<ApptGridColumn> &, int, const QPoint &)> onOutsideHoursClicked;
    std::function<void(const QSharedPointer<ApptGridColumn> &)> onPastDayClicked;
    std::function<void(const ApptException &, const QSharedPointer<ApptGridColumn> &)> onOverlayClicked;
    std::function<void(const ApptException &, const QSharedPointer<ApptGridColumn> &, const QRect &)> onFeedEventClicked;
    std::function<void(const ApptException &, const QSharedPointer<ApptGridColumn> &, const QRect &)>
        onBookingWindowClicked;
    std::function<void(const QSharedPointer<Appointment> &, int, const QSharedPointer<ApptGridColumn> &)>
        onAppointmentMoved;
    std::function<void(const QSharedPointer<Appointment> &, int)> onAppointmentResized;

    // Places the tiles anew from columns, columnWidth and the items' lanes, then repaints. May be
    // called from a tile's own callback: that tile lives on until the event loop regains control.
    void render();
    int columnIndexAtX(double x) const;
    QSharedPointer<ApptGridColumn> columnAt(int index) const;
    // One step of the enclosing scroll area's auto-scroll for a pointer near its edge; true when
    // it scrolled.
    bool autoScroll(const QPoint &globalPos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void paintException(QPainter &painter, const ApptException &exception,
                        const QSharedPointer<ApptGridColumn> &column, double columnX, const QRect &dirty);
    void paintExceptionShape(QPainter &painter, const ApptException &exception, const QRectF &rect);
    void paintBookingWindow(QPainter &painter, const ApptException &exception, const QRectF &rect);
    void paintBusyBlock(QPainter &painter, const ApptException &exception, const QRectF &rect);
    void handlePress(Qt::MouseButton button, const QPoint &point);

    // Tiles of earlier renders kept for reuse (hidden), so a re-render does not create widgets.
    QList<ApptBlockView *> m_spareTiles;
};
