#pragma once

// What a window shows, read back from the window system (under Xvfb, the pixels the X server
// holds once the window's updates went out), and how far two colours lie apart.

#include <QColor>
#include <QImage>
#include <QScreen>
#include <QWidget>

namespace KTTestOnScreen {

// The window's pixels where the widget is.
inline QImage pixels(QWidget *widget)
{
    QWidget *window = widget->window();
    const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
    return shot.copy(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())).convertToFormat(QImage::Format_RGB32);
}

// The largest difference of the red, green and blue values.
inline int distance(const QColor &a, const QColor &b)
{
    return qMax(qAbs(a.red() - b.red()), qMax(qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())));
}

} // namespace KTTestOnScreen
