#pragma once

#include <QColor>

// Colours of the screens that show calls and numbers, computed from the current appearance at
// every call (nothing is cached).
namespace KTPhoneKit {

QColor greenColor();
QColor redColor();
QColor orangeColor();
QColor blueColor();
QColor tealColor();

QColor primaryTextColor();
QColor secondaryTextColor();
QColor tertiaryTextColor();
QColor backgroundColor();
QColor controlColor();
QColor separatorColor();
QColor fillColor();

} // namespace KTPhoneKit
