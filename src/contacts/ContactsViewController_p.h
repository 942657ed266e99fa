#pragma once

#include "Contact.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QToolButton>

class QWidget;

// Helpers shared by the parts of the contacts screen.
namespace ContactsUI {
QColor textColorFor(const QWidget *widget);
QColor secondaryTextColorFor(const QWidget *widget);
QLabel *makeLabel(QWidget *parent, const QString &text, const QFont &font, const QColor &colour);
QFont fontWithPixelSize(const QFont &font, int pixelSize);
QFont fontWith(const QFont &font, int pixelSize, int weight);
QString elideRight(const QString &text, const QFont &font, int width);
QString rgbaString(const QColor &colour);
QToolButton *makeActionButton(QWidget *parent, const QString &symbol, const QColor &colour, const QString &toolTip);
QString contactInitials(const QString &first, const QString &last, const QString &organization);
QString contactInitials(const Contact &contact);
// The colours a status or a destructive action takes in the current appearance.
QColor greenStatusColor();
QColor redStatusColor();
// Milliseconds scaled by the screen's time-scale seam.
int scaled(int ms);
} // namespace ContactsUI
