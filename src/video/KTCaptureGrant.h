#pragma once

#include <functional>

// Qt 6.4's web engine, granted a desktop capture on X11, opens an X connection of its own on the
// calling thread to read the monitor list for the capture's source, and drops it without closing
// it: each share left one descriptor (and one of the X server's client slots) for the life of the
// process. The capture itself runs on a connection of its own, which it closes when it stops.
namespace KTCaptureGrant {
// Runs `grant` (the page's permission call) on this thread and then closes every X connection
// opened on this thread while it ran: the web engine keeps none of them past its return.
void handOver(const std::function<void()> &grant);
} // namespace KTCaptureGrant
