#pragma once

#include "Appointment.h"

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class ApptDayGridView;
class QPainter;
class QTimer;

// One appointment as a tile of the day grid. Paints the appointment by kind and status, shows a
// plain tooltip, and turns a left-button drag into a move (to another time and column, snapped to
// 15 minutes) or a resize of its end, reported through the grid's callbacks; a click goes to
// onClick. Escape or leaving the application during a drag puts the tile back.
class ApptBlockView : public QWidget
{
    Q_OBJECT
public:
    explicit ApptBlockView(QWidget *parent);
    ~ApptBlockView() override;

    bool locked = false; // no drag, no resize
    std::function<void(ApptBlockView *)> onClick;
    QSharedPointer<Appointment> appointment;
    QString label; // first text line
    double opacity = 1.0;
    int dragMode = 0; // 0 none, 1 move, 2 resize
    bool dragging = false;
    QPointF pressPoint; // in the grid
    double grabOffset = 0;
    QRect pressGeometry;
    int dragStartMinute = 0;
    int dragEndMinute = 0;
    int dragColumn = -1;
    QTimer *autoScrollTimer = nullptr;
    bool filterInstalled = false;
    QString savedLabel;
    bool labelSaved = false;

    // Auto-scroll step while a tile is dragged.
    static constexpr int autoScrollIntervalMs = 50;

    void setAppointment(const QSharedPointer<Appointment> &appointment);
    // Ends a running drag without reporting it, as Escape does.
    void cancelDrag();
    // "#RRGGBB" as an opaque colour; anything else invalid.
    static QColor colorFromHex(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    friend class ApptDayGridView;

    ApptDayGridView *grid() const;
    bool isDraggable() const;
    bool isInResizeZone(double localY) const;
    void beginDrag();
    void updateDrag(const QPointF &gridPoint);
    void autoScrollTick();
    void restoreAfterDrag();
    void stopDragMachinery();
    void paintTile(QPainter &painter);
    void paintShadow(QPainter &painter, double width, double height);
    // Everything the picture depends on; a change repaints it.
    QString paintKey() const;
    // The video glyph when the appointment has a room; the x where the text starts.
    static double drawVideoMark(QPainter &painter, const Appointment &a, const QColor &tile, double &textWidth);
    // Pressed, dragging or inside one of its callbacks: the grid must not hand it to another
    // appointment until the event loop has run.
    bool isBusy() const { return dragMode != 0 || dragging || m_inCallback; }
    // Back to the state of a fresh tile, for reuse by the grid.
    void resetForReuse();

    bool m_inCallback = false;
    QImage m_picture; // the tile as last painted
    QString m_paintKey;
};

// The reply badge of a tile or chip ("✗" declined, "✓" confirmed or accepted, else empty) and its
// colour.
QString apptReplyBadge(const Appointment &appointment, QColor *color);

// The appointment's contact followed by its participants, empty names skipped.
QStringList apptPeopleNames(const Appointment &appointment);
