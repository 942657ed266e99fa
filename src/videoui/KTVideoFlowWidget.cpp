/*
 * Passes its flow layout's height for a width on to the enclosing layout through its size policy,
 * size hint and heightForWidth().
 */
#include "KTVideoFlowWidget.h"

#include "KTFlowLayout.h"

KTVideoFlowWidget::KTVideoFlowWidget(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : QWidget(parent)
    , m_layout(new KTFlowLayout(this, horizontalSpacing, verticalSpacing))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

KTVideoFlowWidget::~KTVideoFlowWidget() = default;

QSize KTVideoFlowWidget::sizeHint() const
{
    return QSize(386, heightForWidth(width() > 0 ? width() : 386));
}

int KTVideoFlowWidget::heightForWidth(int width) const
{
    const int h = m_layout->heightForWidth(width);
    // With a cap of 100, rows needing 140 report 100 and rows needing 60 report 60.
    return m_maxFlowHeight > 0 && m_maxFlowHeight < h ? m_maxFlowHeight : h;
}

bool KTVideoFlowWidget::hasHeightForWidth() const
{
    return true;
}
