#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QToolButton;
class QWidget;
class CICircleView;

// Palette and factories of the call-intelligence screens. Colours are computed from the current
// appearance on every call, never cached.
QColor ciGreen();
QColor ciRed();
QColor ciBlue();
QColor ciOrange();
QColor ciYellow();
QColor ciGray();
QColor ciLinkColor();
QColor ciPrimaryText();
QColor ciSecondaryText();
QColor ciTertiaryText();
QColor ciSeparatorColor();

// Window colour blended towards the window text colour (or towards `color`) by weight.
QColor ciTextBlend(double weight);
QColor ciTint(const QColor &color, double weight);
QColor ciScoreColor(qint64 score);
QString ciColorName(const QColor &color);
double ciBodyFontSize();
QFont ciFont(int weight, double pixelSize);

QLabel *ciLabel(const QString &text, int weight, const QColor &color, QWidget *parent, double pixelSize);
QLabel *ciShrinkingLabel(const QString &text, int weight, const QColor &color, QWidget *parent, double pixelSize);
// Rich text: callers pass markup they built, with any service text escaped.
QLabel *ciBodyLabel(const QString &text, QWidget *parent);
QToolButton *ciIconButton(const QString &symbol, const QColor &color, int size, const QString &toolTip, QWidget *parent);
QLabel *ciSymbolLabel(const QString &symbol, const QColor &color, int size, QWidget *parent);
CICircleView *ciSymbolCircle(const QString &symbol, int diameter, QWidget *parent);
CICircleView *ciScoreCircle(qint64 score, int diameter, QWidget *parent);
