#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

// A plain container painted with colours asked for at every paint, so an appearance change needs
// only a repaint.
class ChatFillWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ChatFillWidget(QWidget *parent = nullptr);

    std::function<QColor()> fillColor;
    std::function<QColor()> borderColor;
    qreal cornerRadius = 0;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Text colours of the chat widgets by the current appearance.
namespace ChatColors {
QColor primaryText();
QColor secondaryText();
QColor tertiaryText();
// The secondary tint (235, 235, 245) dark / (60, 60, 67) light at the given alpha.
QColor secondaryTint(qreal alpha);
bool isDark();
} // namespace ChatColors
