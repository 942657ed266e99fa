#pragma once

#include <QString>

// The video calling engine. For now it supplies only the web-engine switches that start-up puts
// in place before the engine first runs.
class KTVideoCallManager
{
public:
    // Keeps hidden or covered meeting pages running at full speed and enables PipeWire capture.
    static QString chromiumFlags();
};
