#pragma once

#include <QTabBar>

// The tab bar of a browser window: tabs share the strip's width, each 80 to 180 px wide.
class BrowserTabBar : public QTabBar
{
public:
    using QTabBar::QTabBar;

    int availableWidth = 0;

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
};
