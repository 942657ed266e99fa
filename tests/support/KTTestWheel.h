#pragma once

// Turns the mouse wheel over a widget the way the window system does: a spontaneous wheel event
// handed to the widget's window, which finds the widget under the pointer, gives focus by the
// focus policies and passes the event up the parents until one takes it.

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

namespace KTTestWheel {

// One notch (120) per step; steps > 0 turn the wheel down, away from the user.
inline void turn(QWidget *over, int steps, QPoint at = QPoint(-1, -1))
{
    if (at == QPoint(-1, -1))
        at = over->rect().center();
    QWidget *top = over->window();
    QWindow *window = top->windowHandle();
    const QPointF local = over->mapTo(top, at);
    QWheelEvent event(local, over->mapToGlobal(at), QPoint(), QPoint(0, -120 * steps), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(window, &event);
}

} // namespace KTTestWheel
