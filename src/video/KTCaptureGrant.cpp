#include "KTCaptureGrant.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <vector>

namespace {
// The connections opened on this thread while a grant is being handed over, or null.
thread_local std::vector<Display *> *openedDuringGrant = nullptr;
} // namespace

// In front of libX11's own (the link exports it, see CMakeLists.txt), so the web engine's call
// reaches it: every caller gets libX11's connection, and one made during a grant is noted.
extern "C" Display *XOpenDisplay(const char *name)
{
    using Open = Display *(*)(const char *);
    static const auto open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "XOpenDisplay"));
    Display *display = open ? open(name) : nullptr;
    if (display && openedDuringGrant)
        openedDuringGrant->push_back(display);
    return display;
}

void KTCaptureGrant::handOver(const std::function<void()> &grant)
{
    std::vector<Display *> opened;
    openedDuringGrant = &opened;
    grant();
    openedDuringGrant = nullptr;
    for (Display *display : opened)
        XCloseDisplay(display);
}
