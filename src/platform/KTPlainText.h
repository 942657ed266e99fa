#pragma once

#include <QString>

class QMessageBox;

// Text from the service, from peers or from the system (device names, error texts) shown as it
// is: tool tips and menu entries would otherwise read it as markup or mnemonics.
namespace KTPlainText {
// A tool tip that shows the text literally, also when it looks like markup.
QString toolTip(const QString &text);
// A menu or button text with every "&" shown as such.
QString menuText(const QString &text);
// A message box's informative text, shown as it is: QMessageBox::setTextFormat reaches only the
// box's main text, and the informative one would otherwise be read as markup (an <img> in it is
// loaded from disk).
void setInformativeText(QMessageBox *box, const QString &text);
} // namespace KTPlainText
