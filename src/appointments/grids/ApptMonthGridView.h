#pragma once

#include "Appointment.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSharedPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

// The month view: a weekday header and six rows of seven painted day cells; each day of the month
// lists up to two appointments as chips and counts the rest. Clicks on a chip or a day and a chip
// dragged to another day are reported through the callbacks the screen sets. No timers, no
// requests; the screen fills the data and calls update().
class ApptMonthGridView : public QWidget
{
    Q_OBJECT
public:
    explicit ApptMonthGridView(QWidget *parent);

    QStringList dates; // 42 "yyyy-MM-dd", row by row from Sunday; more are ignored
    QString monthPrefix; // "yyyy-MM"
    QString today; // "yyyy-MM-dd" in the grid's zone
    QHash<QString, QList<QSharedPointer<Appointment>>> appointmentsByDay; // by localDate, in display order
    std::function<void(const QString &)> onDayClicked;
    std::function<void(const QSharedPointer<Appointment> &, const QRect &)> onAppointmentClicked;
    std::function<void(const QSharedPointer<Appointment> &, const QString &)> onAppointmentMoved;

    struct ChipHit
    {
        QRectF rect;
        QSharedPointer<Appointment> appointment;
    };
    QList<ChipHit> chipHits; // of the last paint

    // Cell i (0-based) below the 24 px weekday band.
    QRectF cellRect(int index) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void resetPress(const QPointF &point);
    int cellIndexAt(const QPointF &point) const;

    bool chipPressed = false;
    QRectF pressedChip;
    QSharedPointer<Appointment> pressedAppointment;
    bool chipDragging = false;
    QPointF dragPoint;
    QPointF pressPoint;
    QString dropDate;
};
