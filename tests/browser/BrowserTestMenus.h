#pragma once

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <functional>

// Menus, dialogs and message boxes run event loops of their own: these reach them from inside.
namespace BrowserTestMenus {

// The pollers not yet used up; a test's leftovers go (qDeleteAll of its children) before the next.
inline QObject *pollers()
{
    static QObject *parent = new QObject(qApp);
    return parent;
}

// Runs act on the next visible popup or modal widget of type W.
template <class W>
void whenShown(std::function<void(W *)> act)
{
    auto *timer = new QTimer(pollers());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        W *w = qobject_cast<W *>(QApplication::activePopupWidget());
        if (!w)
            w = qobject_cast<W *>(QApplication::activeModalWidget());
        if (!w || !w->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(w);
    });
    timer->start();
}

// Chooses the entry of the next menu with that text (closes the menu when there is none); the
// entries' texts land in texts when given ("-" a separator, " (off)" a disabled entry).
inline void chooseInMenu(const QString &text, QStringList *texts = nullptr)
{
    whenShown<QMenu>([text, texts](QMenu *menu) {
        QAction *chosen = nullptr;
        for (QAction *a : menu->actions()) {
            if (texts)
                *texts << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isEnabled() ? "" : " (off)"));
            if (!text.isEmpty() && a->text() == text && a->isEnabled())
                chosen = a;
        }
        if (!chosen) {
            menu->close();
            return;
        }
        menu->setActiveAction(chosen);
        QTest::keyClick(menu, Qt::Key_Return);
    });
}

} // namespace BrowserTestMenus
