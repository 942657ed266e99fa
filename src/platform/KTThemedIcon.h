#pragma once

#include <QColor>
#include <QString>

#include <functional>

class QAbstractButton;
class QAction;

// Symbol icons that follow the appearance: the icon is set now and built again on every change of
// light and dark, for as long as its button or action lives. Without a colour function the
// symbol takes the default symbol colour (the palette's window text) of the moment.
namespace KTThemedIcon {
using Colour = std::function<QColor()>;
void bind(QAbstractButton *button, const QString &symbol, int size, Colour colour = {});
void bind(QAction *action, const QString &symbol, int size, Colour colour = {});
} // namespace KTThemedIcon
