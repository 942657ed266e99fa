#pragma once

#include <QtGlobal>

// Shared by the side car's source files: the one time-scale seam and the hold-time clock.
namespace SideCarTiming {
int scaled(int milliseconds);
// Milliseconds since the epoch.
qint64 nowMs();
} // namespace SideCarTiming
