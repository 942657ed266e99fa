#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>
#include <functional>

// One call of the log: parsed from the voice server's call-history reply, or made on this device
// when a call starts. Always held by shared pointer; local records are completed in place by
// CallHistoryManager.
class CallHistory
{
public:
    enum Direction { Incoming = 0, Outgoing = 1, Inside = 2 };
    enum Status { Answered = 0, Missed = 1, Pending = 2 };

    QString name;
    QString duration;
    QString uuid;
    QString answeredBy;
    QString number;
    qint32 direction = Incoming;
    qint32 status = Answered;
    QDateTime date;
    bool isLocal = false;
    QDateTime localCreatedAt;
    // When the manager completed the local record; invalid while its call is still going on.
    QDateTime localCompletedAt;

    static QSharedPointer<CallHistory> fromMap(const QVariantMap &map);
    // The same from the reply's JSON object, without building a variant tree of the whole log.
    static QSharedPointer<CallHistory> fromJson(const QJsonObject &object);
    static QSharedPointer<CallHistory> makeLocal(const QString &number, qint32 direction, qint32 status,
                                                 const QString &uuid, const QString &name);
    // A random UUID in upper case without braces, for a new local record.
    static QString newCallUuid();
    // "%1s" below one minute, "%1m %2s" from one minute on.
    static QString durationText(qint64 seconds);

    QString statusText() const;
    QString displayNumber() const;

    // The current UTC time of the call log. Tests replace the clock to age records and summaries
    // without waiting; an empty function restores the system clock.
    static QDateTime currentTime();
    static void setClock(std::function<QDateTime()> clock);
};

using CallHistoryPtr = QSharedPointer<CallHistory>;
