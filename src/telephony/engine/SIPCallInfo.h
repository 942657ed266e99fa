#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// Value snapshot of one call as the engine hands it to the rest of the client.
struct SIPCallInfo
{
    enum State {
        Idle = 0,
        Incoming = 1,
        Calling = 2,
        Early = 3,
        Connected = 4,
        OnHold = 5,
        Disconnected = 6,
    };

    int callId = -1;
    int state = Idle;
    QString remoteInfo;
    bool isOnHold = false;
    bool isMuted = false;
    bool inConference = false;
    bool isIncoming = false;
    // The far end holds the call (its last offer was sendonly or inactive).
    bool isRemoteHeld = false;
};
Q_DECLARE_METATYPE(SIPCallInfo)
Q_DECLARE_METATYPE(QList<SIPCallInfo>)
