/*
 * Posts functions to the application object's event loop, optionally tied to the lifetime of a
 * context object.
 */
#include "KTMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

void performOnMainThread(std::function<void()> fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !fn)
        return;
    QMetaObject::invokeMethod(app, [fn = std::move(fn)]() { fn(); }, Qt::QueuedConnection);
}

void performOnMainThreadGuarded(QObject *context, std::function<void()> fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !fn)
        return;
    const bool hadContext = context != nullptr;
    QPointer<QObject> guard(context);
    // The receiver is the application, not the context, so the guard is tested when the call runs.
    QMetaObject::invokeMethod(
        app,
        [hadContext, guard, fn = std::move(fn)]() {
            if (hadContext && guard)
                fn();
        },
        Qt::QueuedConnection);
}
