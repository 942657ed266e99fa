#pragma once

#include <QWidget>
#include <functional>

// The narrow strip between the panes and the docked side car. Knows nothing of widths: it paints
// itself and reports horizontal pointer movement during a left-button drag to its owner.
class KTSideCarGutterView : public QWidget
{
public:
    using QWidget::QWidget;

    // Each horizontal movement in whole pixels while the left button drags (positive: right).
    std::function<void(int)> onDragDelta;
    // A mouse button was released over the gutter.
    std::function<void()> onDragEnd;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_lastX = 0;
};
