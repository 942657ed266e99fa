#pragma once

#include <QString>

// The call manager's record of one remote participant, kept in its peer table by peer id.
struct KTVideoPeer
{
    QString id; // as the signaling service names it
    QString name; // display name; empty when unknown (readers then show the id)
    QString handle;
    bool hasScreenTrack = false;
    bool controlChannelOpen = false;
    bool sharingScreen = false;
    bool fullDisplay = false;
    bool controllable = false;
    bool cameraOn = true;
    bool micOn = true;
    QString iceState = QStringLiteral("new");
    float level = 0.0f; // smoothed audio level
};
