/*
 * Sizes tabs by sharing the available width evenly, with the minimum equal to the hint.
 */
#include "BrowserTabBar.h"

#include <algorithm>

QSize BrowserTabBar::tabSizeHint(int index) const
{
    int width = 180;
    // A width of 900 gives 10 tabs 90 each; 20 tabs get 80, not 45.
    if (availableWidth > 0)
        width = std::clamp(availableWidth / std::max(count(), 1), 80, 180);
    const int height = std::clamp(QTabBar::tabSizeHint(index).height(), 24, 28);
    return {width, height};
}

QSize BrowserTabBar::minimumTabSizeHint(int index) const
{
    return tabSizeHint(index);
}
