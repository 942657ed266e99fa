#include "KTSymbolButton.h"

#include "KTAppearance.h"
#include "KTImages.h"
#include "KTPhoneKitColors.h"

#include <QToolButton>

namespace KTPhoneKit {

namespace {

void setSymbol(QToolButton *button, const QString &symbol, const QColor &color, int size)
{
    const QColor c = color.isValid() ? color : secondaryTextColor();
    button->setIcon(KTImages::symbolIcon(symbol, c, size));
}

} // namespace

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
    setSymbol(button, symbol, color, size);
    QObject::connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, button,
                     [button, symbol, color, size](bool) { setSymbol(button, symbol, color, size); });
    return button;
}

} // namespace KTPhoneKit
