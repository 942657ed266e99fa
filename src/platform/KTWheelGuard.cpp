#include "KTWheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>

namespace {
bool insideScrollArea(const QWidget *widget)
{
    for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea *>(w))
            return true;
        if (w->isWindow())
            break;
    }
    return false;
}

// Qt gives a control with wheel focus the focus before anyone sees the wheel event, and a focused
// control takes the turn: strong focus (click and Tab) keeps a passing wheel from choosing it.
void takeWheelFocusAway(QWidget *widget)
{
    if (widget->focusPolicy() == Qt::WheelFocus && KTWheelGuard::isValueControl(widget))
        widget->setFocusPolicy(Qt::StrongFocus);
}
} // namespace

void KTWheelGuard::install()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    static QPointer<KTWheelGuard> guard;
    if (!app || guard)
        return;
    guard = new KTWheelGuard(app);
    app->installEventFilter(guard);
    // Controls made before the filter was there; later ones are seen when they are polished.
    for (QWidget *widget : QApplication::allWidgets())
        takeWheelFocusAway(widget);
}

bool KTWheelGuard::isValueControl(const QWidget *widget)
{
    return qobject_cast<const QAbstractSpinBox *>(widget) || qobject_cast<const QComboBox *>(widget)
        || (qobject_cast<const QAbstractSlider *>(widget) && !qobject_cast<const QScrollBar *>(widget));
}

bool KTWheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    // Only these two matter. Every other event of every object passes without a look at the
    // object: the application's filter also sees the events of objects being destroyed.
    if ((event->type() != QEvent::Polish && event->type() != QEvent::Wheel) || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (event->type() == QEvent::Polish) {
        takeWheelFocusAway(widget);
    } else if (event->type() == QEvent::Wheel && isValueControl(widget) && !widget->hasFocus()
               && insideScrollArea(widget)) {
        // Handled and ignored: the control never sees it, and Qt hands it on to the parents up to
        // the scroll area's viewport, which scrolls.
        event->ignore();
        return true;
    }
    return false;
}
