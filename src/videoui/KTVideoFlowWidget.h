#pragma once

#include <QWidget>

class KTFlowLayout;

// A plain widget owning one KTFlowLayout that reports a height for its width, capped by
// `setMaxFlowHeight` (0: no cap).
class KTVideoFlowWidget : public QWidget
{
public:
    KTVideoFlowWidget(QWidget *parent, int horizontalSpacing, int verticalSpacing);
    ~KTVideoFlowWidget() override;

    KTFlowLayout *flowLayout() const { return m_layout; }
    void setMaxFlowHeight(int height) { m_maxFlowHeight = height; }

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override;

private:
    KTFlowLayout *m_layout;
    int m_maxFlowHeight = 0;
};
