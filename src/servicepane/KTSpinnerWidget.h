#pragma once

#include <QTimer>
#include <QWidget>

// Twelve spokes, the brightest one turning every 80 ms; starts hidden and still.
class KTSpinnerWidget : public QWidget
{
public:
    KTSpinnerWidget(int diameter, QWidget *parent);

    int diameter = 16;
    int step = 0;
    QTimer timer;

    void start();
    void stop();
    void advance();

protected:
    void paintEvent(QPaintEvent *event) override;
};
