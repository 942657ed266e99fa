#pragma once

#include <Qt>

// Timers that only pace work at rest (polls, refreshes, the idle beat of the SIP stack) fire on
// whole seconds when their interval is a whole number of seconds, so that they share one wake-up
// of the process instead of waking it each on its own. Shorter or uneven intervals (scaled in
// tests) keep Qt's ordinary timer.
inline Qt::TimerType ktRestingTimerType(int intervalMs)
{
    return intervalMs >= 1000 && intervalMs % 1000 == 0 ? Qt::VeryCoarseTimer : Qt::CoarseTimer;
}
