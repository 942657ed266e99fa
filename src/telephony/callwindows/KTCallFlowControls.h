#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// Pieces that the small windows of the call flow share: the centred title, the "‹ Back" button
// in the round buttons' grey, and text colours set for every colour group.
namespace KTCallFlowControls {
QLabel *makeTitleLabel(const QString &text, QWidget *parent);
QPushButton *makeBackButton(QWidget *parent);
// The back button's grey and the title's colour for the current appearance of `window`.
void applyAppearance(QPushButton *backButton, QLabel *titleLabel, QWidget *window);
void setTextColor(QLabel *label, const QColor &color);
} // namespace KTCallFlowControls
