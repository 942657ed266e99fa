#pragma once

#include "CIRecords.h"

#include <QDateTime>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>

// One voicemail of the voicemail service's list reply. Lives in memory only; the screen changes
// the read and archive flags and appends notes in place.
struct Voicemail
{
    QString uuid;
    QString extension;
    qint64 accountId = 0;
    QDateTime date;
    QString callerId;
    QString callerName;
    QString message;
    QString summary;
    QString sentiment;
    QString voiceFile;
    QString vmDuration;
    bool isRead = false;
    bool isArchived = false;
    QList<QSharedPointer<CINoteRecord>> notes;

    static QSharedPointer<struct Voicemail> fromMap(const QVariantMap &map);
};

// "struct" because the call-intelligence record kinds name an enumerator Voicemail too.
using VoicemailPtr = QSharedPointer<struct Voicemail>;
