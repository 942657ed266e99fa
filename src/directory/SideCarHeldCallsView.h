#pragma once

#include <QWidget>

// The frame of the side car's held-calls section: an orange-tinted rounded rectangle.
class SideCarHeldCallsView : public QWidget
{
public:
    using QWidget::QWidget;
    ~SideCarHeldCallsView() override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
