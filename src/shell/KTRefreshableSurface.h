#pragma once

// A surface whose content can be reloaded; its pane header offers Refresh.
class KTRefreshableSurface
{
public:
    virtual ~KTRefreshableSurface() = default;
    virtual void refresh() = 0;
};
