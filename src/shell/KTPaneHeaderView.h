#pragma once

#include <QWidget>

// The 28-pixel bar above a pane's body: background and a bottom hairline; the host lays out the
// title and buttons on it.
class KTPaneHeaderView : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};
