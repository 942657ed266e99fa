/*
 * Remembers what the scroll bar showed when it was last painted and drops range and value changes
 * that would leave that picture the same.
 */
#include "CallHistoryScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

CallHistoryScrollBar::CallHistoryScrollBar(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent)
{
}

CallHistoryScrollBar::Shown CallHistoryScrollBar::shownNow() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return Shown{style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                 value() == minimum(), value() == maximum(), minimum() != maximum()};
}

void CallHistoryScrollBar::sliderChange(SliderChange change)
{
    // Anything else (orientation, steps) and a scroll bar not yet painted go the usual way.
    if ((change == SliderRangeChange || change == SliderValueChange) && m_hasPainted && shownNow() == m_painted)
        return;
    QScrollBar::sliderChange(change);
}

void CallHistoryScrollBar::paintEvent(QPaintEvent *event)
{
    QScrollBar::paintEvent(event);
    // Recorded on each paint, whatever caused it, so sliderChange compares with what is really on
    // screen.
    m_painted = shownNow();
    m_hasPainted = true;
}
