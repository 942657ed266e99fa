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
    // Names the caller of a local record that is still open (the service named the number).
    void nameLocalCallRecord(const QString &uuid, const QString &name);
    void clear();

    // Counts the changes of the shown list (each didUpdate and each merge of the whole log).
    quint64 revision() const { return m_revision; }
    // The row a new call went to when the change to `revision` was only that insertion; else -1.
    // A screen that applied the revision before it inserts that one row instead of comparing lists.
    int insertedRow(quint64 revision) const { return revision == m_insertRevision ? m_insertRow : -1; }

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

    // The merged list of the last history(), kept while neither list nor a local record's place in
    // it changed: a new call is then inserted at its place instead of merging the whole log again.
    struct LocalKey
    {
        QString number;
        qint32 direction = 0;
        QDateTime date;
        bool operator==(const LocalKey &other) const = default;
    };
    static LocalKey keyOf(const CallHistory &record);
    bool mergedIsCurrent() const;
    QList<CallHistoryPtr> merge();
    // The row the record went to; -1 when the log is to be merged again.
    int insertMerged(const CallHistoryPtr &record);
    quint64 m_revision = 1;
    quint64 m_insertRevision = 0;
    int m_insertRow = -1;
    bool m_mergedValid = false;
    bool m_mergedUndated = false;
    QList<CallHistoryPtr> m_merged;
    // Copies sharing the lists' data: a change made to either list (even from outside) detaches it.
    QList<CallHistoryPtr> m_mergedFetched;
    QList<CallHistoryPtr> m_mergedLocal;
    QList<LocalKey> m_mergedLocalKeys;
};
