#pragma once

#include "CallHistory.h"
#include "KTHttp.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

// The call log the screens show: the records of the last fetch from the voice server merged
// with the local records of calls made or received on this device.
class CallHistoryManager : public QObject
{
    Q_OBJECT
public:
    using Completion = std::function<void(const QString &error)>;

    static CallHistoryManager *instance();
    explicit CallHistoryManager(QObject *parent = nullptr);

    // The completion gets an empty text on success and runs only while `context` (when given)
    // lives; failures known before sending reach it before this returns.
    void fetchHistory(QObject *context, Completion completion);
    // The list to show, newest first; drops expired local records.
    QList<CallHistoryPtr> history();
    void addLocalCallRecord(const CallHistoryPtr &record);
    void updateLocalCallRecord(const QString &uuid, const QString &name, const QString &duration, qint32 status);
    void clear();

    QList<CallHistoryPtr> fetchedRecords;
    QList<CallHistoryPtr> localRecords;

Q_SIGNALS:
    void didUpdate();

private:
    void handleReply(const KTHttpResponse &response, quint64 sequence, quint64 generation,
                     const QPointer<QObject> &context, bool contextGiven, const Completion &completion);

    // A reply replaces the fetched list only when no later request's reply has been applied and
    // the log has not been cleared (account change) since it was sent.
    quint64 m_nextSequence = 0;
    quint64 m_appliedSequence = 0;
    quint64 m_generation = 0;
};
