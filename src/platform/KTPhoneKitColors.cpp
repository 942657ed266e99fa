/*
 * Supplies call-screen colours from three sources: fixed dark and light pairs chosen by pick, the
 * application palette, and KTShellTheme. A caller that stores a colour has to ask again after the
 * appearance changes.
 */
#include "KTPhoneKitColors.h"

#include "KTAppearance.h"
#include "KTShellTheme.h"

#include <QApplication>
#include <QPalette>

namespace KTPhoneKit {

namespace {

// The values are 0xRRGGBB with no alpha byte; QColor::fromRgb ignores alpha, so the colours come
// out opaque.
QColor pick(QRgb dark, QRgb light)
{
    return QColor::fromRgb(KTAppearance::instance()->isDark() ? dark : light);
}

} // namespace

QColor greenColor() { return pick(0x30D158, 0x34C759); }
QColor redColor() { return pick(0xFF453A, 0xFF3B30); }
QColor orangeColor() { return pick(0xFF9F0A, 0xFF9500); }
QColor blueColor() { return pick(0x0A84FF, 0x007AFF); }
QColor tealColor() { return pick(0x40C8E0, 0x30B0C7); }

QColor primaryTextColor()
{
    QColor c = QApplication::palette().color(QPalette::WindowText);
    c.setAlphaF(0.85f);
    return c;
}

QColor secondaryTextColor() { return KTShellTheme::secondaryTextColor(); }
QColor tertiaryTextColor() { return KTShellTheme::tertiaryTextColor(); }
QColor backgroundColor() { return KTShellTheme::backgroundColor(); }
QColor controlColor() { return KTShellTheme::controlColor(); }
QColor separatorColor() { return KTShellTheme::separatorColor(); }
QColor fillColor() { return KTShellTheme::fillColor(); }

} // namespace KTPhoneKit
