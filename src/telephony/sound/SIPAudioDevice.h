#pragma once

#include <QString>

// One entry of the engine's capture or playback device list.
struct SIPAudioDevice
{
    int index = -1;
    QString name;
    bool isDefault = false;
};
