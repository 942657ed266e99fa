/*
 * Builds a flat tool button and leaves its icon to KTThemedIcon, giving it a function that
 * supplies the colour instead of a fixed colour.
 */
#include "KTSymbolButton.h"

#include "KTPhoneKitColors.h"
#include "KTThemedIcon.h"

#include <QToolButton>

namespace KTPhoneKit {

QToolButton *makeSymbolButton(const QString &symbol, const QString &toolTip, const QColor &color,
                              QWidget *parent, int iconSize)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setToolTip(toolTip);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    const int size = iconSize + 2;
    button->setIconSize(QSize(size, size));
    // Captured by value, because the function can run after the caller's colour is gone.
    KTThemedIcon::bind(button, symbol, size, [color] { return color.isValid() ? color : secondaryTextColor(); });
    return button;
}

} // namespace KTPhoneKit
