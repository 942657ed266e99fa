#pragma once

#include "KTSurfaceID.h"

class QWidget;

// A place that can show a surface (a pane, a window); the surface registry moves controllers
// between hosts through it.
class KTSurfaceHosting
{
public:
    virtual ~KTSurfaceHosting() = default;
    // The id is being taken away: release the controller without deleting it.
    virtual void surfaceWillLeave(const KTSurfaceID &id) = 0;
    // Show this controller as the id; the host takes the widget as a child.
    virtual void adoptSurface(const KTSurfaceID &id, QWidget *controller) = 0;
    // The widget that is the host (the registry keys its host table by it).
    virtual QWidget *hostWidget() = 0;
};
