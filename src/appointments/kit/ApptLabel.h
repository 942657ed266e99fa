#pragma once

#include "ApptKit.h"

#include <QColor>
#include <QLabel>
#include <functional>

// The label of the appointment screens: plain text by default, coloured by a role of the kit (or
// an explicit colour) that follows the appearance, one line shortened with an ellipsis, and an
// optional click handler.
class ApptLabel : public QLabel
{
    Q_OBJECT
public:
    ApptLabel(const QString &text, QWidget *parent);
    ApptLabel(const QString &text, double pixelSize, int weight, ApptColorRole role, QWidget *parent);

    // Left-button release inside the label.
    std::function<void()> onClick;
    ApptColorRole colorRole = ApptColorRole::PrimaryText;
    // Used instead of the role while valid.
    QColor explicitColor;
    // Qt::ElideNone paints as a plain QLabel.
    Qt::TextElideMode elideMode = Qt::ElideRight;
    // Shorter ways of saying the text, longest first: where the text does not fit, the first of
    // them that fits is shown (the last one elided when none does).
    QStringList shorterForms;

    // What the label shows of its text at its present width.
    QString shownText() const;

    void applyColor();
    void setColorRole(ApptColorRole role);
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};
