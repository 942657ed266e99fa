#pragma once

#include <QFont>

class QWidget;

// Fonts in pixel sizes for the screens that show calls and numbers.
namespace KTPhoneKit {

// The application font at the pixel size (rounded, at least 1) and weight (400, 500, 600, 700).
QFont font(qreal pixelSize, int weight);
void applyFont(QWidget *widget, qreal pixelSize, int weight);

} // namespace KTPhoneKit
