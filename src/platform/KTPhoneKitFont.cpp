/*
 * Builds pixel-sized fonts from a copy of the application font and sets them on widgets.
 */
#include "KTPhoneKitFont.h"

#include <QApplication>
#include <QWidget>

namespace KTPhoneKit {

QFont font(qreal pixelSize, int weight)
{
    QFont f = QApplication::font();
    // QFont rejects pixel sizes of zero or less.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(QFont::Weight(weight));
    return f;
}

void applyFont(QWidget *widget, qreal pixelSize, int weight)
{
    widget->setFont(font(pixelSize, weight));
    widget->updateGeometry();
}

} // namespace KTPhoneKit
