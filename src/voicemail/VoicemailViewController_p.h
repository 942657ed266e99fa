#pragma once

// Shared by the voicemail screen's source files.

#include "KTSocketIOClient.h"

#include <QString>

extern const QString kVoicemailWindowFrameKey;
extern const QString kVoicemailOwner;

inline KTSocketIOClient *voicemailSocketClient()
{
    return KTSocketIOClient::clientForService(QStringLiteral("voicemail"));
}
