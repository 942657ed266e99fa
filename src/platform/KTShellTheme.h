#pragma once

#include <QColor>
#include <QStyleOptionViewItem>

class QObject;
class QPainter;
class QWidget;

// Neutral colours of the shell and its screens, each with a dark and a light variant chosen at the
// moment of the call, and the dark screen palette that registered lists and fields follow.
namespace KTShellTheme {

QColor chromeColor();
QColor backgroundColor();
QColor secondaryBackgroundColor();
QColor elevatedBackgroundColor();
QColor tertiaryBackgroundColor();
QColor controlColor();
QColor separatorColor();
QColor strongSeparatorColor();
QColor fillColor();
QColor faintFillColor();
QColor iconColor();
QColor secondaryTextColor();
QColor tertiaryTextColor();
QColor accentColor();
QColor accentTintColor();

// Screen palette colours (used only in the dark appearance).
QColor screenBaseColor();
QColor screenRaisedColor();
QColor screenFieldColor();
QColor selectedRowColor();

// Role of a scroll area's screen palette: 1 raised, 2 field, anything else base. Set it before the
// widget is registered; a later change takes effect at the next application.
void setScreenRole(int role, QObject *object);
// Registers the widget: its scroll areas and line edits get the dark screen palette while the
// appearance is dark, and their own palette back when it turns light.
void applyScreenPalette(QWidget *widget);
void applyPaletteToWidget(QWidget *widget, bool dark);
// In the dark appearance paints the soft band behind a selected row and returns the option
// without its selected flag; otherwise returns the option unchanged.
QStyleOptionViewItem selectedRowOption(QPainter *painter, const QStyleOptionViewItem &option);

} // namespace KTShellTheme
