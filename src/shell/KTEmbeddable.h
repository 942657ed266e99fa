#pragma once

#include <QSize>
#include <QString>

// Implemented by screens that want to tell their host more than a plain widget can. Hosts find it
// with a dynamic cast from the controller widget.
class KTEmbeddable
{
public:
    virtual ~KTEmbeddable() = default;
    // Sent on a change only: true when the pane becomes narrow or compact mode is forced.
    virtual void setCompactTileMode(bool compact) { Q_UNUSED(compact) }
    // The pane title; empty lets the host fall back to the window title, then the id's default.
    virtual QString surfaceTitle() const { return {}; }
    // Below this size the surface stops being usable; invalid when it has no such limit.
    virtual QSize minimumSurfaceSize() const { return QSize(-1, -1); }
    // True asks a primary host to hide its pane header; the controller draws its own.
    virtual bool prefersOwnHeader() const { return false; }
    // Whether the host's pane header (title and buttons) stands above the surface now; a surface
    // with a header of its own hides it meanwhile, so a pane shows one header in any arrangement.
    virtual void setHostShowsHeader(bool shown) { Q_UNUSED(shown) }
};
