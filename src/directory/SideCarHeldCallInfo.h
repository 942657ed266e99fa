#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One held call as the side car shows it; the application controller builds the list.
struct SideCarHeldCallInfo
{
    int callId = -1;
    QString callerName;
    QString phoneNumber;
    // Seconds since 1970-01-01 00:00 UTC, with fraction.
    double holdStartTime = 0;
};

Q_DECLARE_METATYPE(SideCarHeldCallInfo)
