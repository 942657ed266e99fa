#pragma once

#include <QColor>
#include <QString>

class QToolButton;
class QWidget;

namespace KTPhoneKit {

// An icon-only button showing a symbol at iconSize + 2 logical pixels. An invalid colour follows
// the secondary text colour of the current appearance; the icon is rebuilt on every appearance
// change for as long as the button lives.
QToolButton *makeSymbolButton(const QString &symbol, const QString &toolTip, const QColor &color,
                              QWidget *parent, int iconSize);

} // namespace KTPhoneKit
