/*
 * Removes items from the front until takeAt returns null, going into nested layouts by recursion;
 * spacers are simply deleted.
 */
#include "ApptClearLayout.h"

#include <QLayout>
#include <QWidget>

void apptClearLayout(QLayout *layout)
{
    if (!layout)
        return;
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            // Deferred, so a widget whose own signal led here can finish its handler.
            widget->deleteLater();
        } else if (QLayout *nested = item->layout()) {
            apptClearLayout(nested);
            nested->setParent(nullptr);
            nested->deleteLater();
            continue; // the nested layout is its own item
        }
        delete item;
    }
}
