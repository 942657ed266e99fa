#pragma once

#include <QColor>
#include <QWidget>

// The round marker in the header row of the appointment popovers: a filled circle in the
// rectangle (0, 0, 9, 9) in one colour, given when it is made.
class DotWidget : public QWidget
{
    Q_OBJECT
public:
    DotWidget(const QColor &color, QWidget *parent);

    QColor color;

protected:
    void paintEvent(QPaintEvent *event) override;
};
