#include "KTStartupEnvironment.h"

QByteArray KTStartupEnvironment::mergedSwitches(const QByteArray &current, const QByteArray &switches)
{
    // One piece, not switch by switch: the user's own order or subset does not count as present.
    if (switches.isEmpty() || current.contains(switches))
        return current;
    QByteArray merged = current;
    if (!merged.isEmpty())
        merged += ' ';
    return merged + switches;
}
