/*
 * Fetches the call log over HTTP, holds the local records of calls on this device beside it, and
 * hands out both as one list, newest first. A fetch reply replaces the fetched list as a whole,
 * while local records are added one by one and completed in place. The merged list is kept
 * together with snapshots of the two lists it came from, so a new call can be slotted into it
 * without another merge. Changes raise the revision, and those other than clear() and a merge also
 * emit didUpdate(), after the new state is in place.
 */
#include "CallHistoryManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMultiHash>

#include <algorithm>
#include <iterator>

#include "KTJson.h"
#include "KTLoginManager.h"

#include <QCoreApplication>
#include <algorithm>

namespace {
void logLine(const QString &text)
{
    qInfo().noquote().nospace() << "[CallHistoryManager] " << text;
}

// Local records stay while their call goes on and for this long after it was completed.
constexpr qint64 kLocalRecordLifeSeconds = 600;
// The window is inclusive: a local record of 12:00:00.000 matches a server record of 12:00:59.999,
// but not one of 12:01:00.000.
constexpr qint64 kDuplicateWindowMs = 59999;

// A call still going on keeps its record; a completed one lives ten minutes from then.
bool expired(const CallHistory &local, const QDateTime &cutoff)
{
    // The cutoff is the present time less ten minutes: a call completed at 12:00:00 is expired
    // from 12:10:00 on. A record without a valid creation time counts as expired at once, even
    // while its call goes on.
    return !local.localCreatedAt.isValid() || (local.localCompletedAt.isValid() && local.localCompletedAt <= cutoff);
}

// The server's record of a call this device has a local record of.
bool isDuplicate(const CallHistory &local, const CallHistory &fetched)
{
    // Number and direction must be equal, the time only near. msecsTo() gives 0 when either time
    // is invalid, so an undated record passes the time test against any other.
    return local.number == fetched.number && local.direction == fetched.direction
           && qAbs(local.date.msecsTo(fetched.date)) <= kDuplicateWindowMs;
}
} // namespace

CallHistoryManager *CallHistoryManager::instance()
{
    // The application object owns the instance. The QPointer turns null when that object deletes
    // it, so a later call makes a new one instead of returning a dangling pointer.
    static QPointer<CallHistoryManager> shared;
    if (!shared)
        shared = new CallHistoryManager(QCoreApplication::instance());
    return shared;
}

CallHistoryManager::CallHistoryManager(QObject *parent)
    : QObject(parent)
{
}

void CallHistoryManager::fetchHistory(QObject *context, Completion completion)
{
    // A null guard alone could mean that no context was given or that it has been destroyed. This
    // flag tells the two apart: without a context the completion still runs, with a destroyed one
    // it does not.
    const bool contextGiven = context != nullptr;
    const QPointer<QObject> guard(context);
    auto finish = [&](const QString &error) {
        if (completion && (!contextGiven || guard))
            completion(error);
    };

    KTLoginManager *login = KTLoginManager::instance();
    const QString apiKey = login->apiKey();
    if (apiKey.isEmpty()) {
        logLine(QStringLiteral("No API key available"));
        finish(QStringLiteral("No API key"));
        return;
    }
    const QVariantMap credentials = login->cachedSIPCredentials();
    const QString account = KTJson::stringValue(KTJson::mapValue(credentials, QStringLiteral("sip")), QStringLiteral("account"));
    if (account.isEmpty()) {
        logLine(QStringLiteral("No account name available"));
        finish(QStringLiteral("No account name"));
        return;
    }
    const QString extension =
        KTJson::stringValue(KTJson::mapValue(credentials, QStringLiteral("extension")), QStringLiteral("ext"));
    if (extension.isEmpty()) {
        logLine(QStringLiteral("No extension number available"));
        finish(QStringLiteral("No extension number"));
        return;
    }

    // Each segment is escaped so a name holding "/", "#" or "?" stays one segment.
    const QString path = QStringLiteral("/apps.php/voice/getCallHistory/%1/%2/%3")
                             .arg(KTHttp::percentEncode(apiKey), KTHttp::percentEncode(account),
                                  KTHttp::percentEncode(extension));
    logLine(QStringLiteral("Fetching call history - account: %1, extension: %2").arg(account, extension));

    // Sequence numbers follow the order of sending, and the generation is the one at sending time.
    // handleReply() compares both with the state at arrival to tell whether the reply may still be
    // applied.
    const quint64 sequence = ++m_nextSequence;
    const quint64 generation = m_generation;
    // The reply comes after this method's locals are gone, so guard and completion are captured by
    // value. The finish above captures by reference and serves only the failures found before
    // sending.
    login->getAPIPath(path, this, [this, sequence, generation, guard, contextGiven, completion](const KTHttpResponse &r) {
        handleReply(r, sequence, generation, guard, contextGiven, completion);
    });
}

void CallHistoryManager::handleReply(const KTHttpResponse &response, quint64 sequence, quint64 generation,
                                     const QPointer<QObject> &context, bool contextGiven, const Completion &completion)
{
    auto finish = [&](const QString &error) {
        if (completion && (!contextGiven || context))
            completion(error);
    };

    if (response.statusCode == 0) {
        const QString message = response.errorMessage();
        logLine(QStringLiteral("Fetch error: ") + message);
        finish(message);
        return;
    }
    if (response.statusCode != 200) {
        logLine(QStringLiteral("HTTP error: %1").arg(response.statusCode));
        finish(QStringLiteral("HTTP %1").arg(response.statusCode));
        return;
    }
    // An empty body counts as success, with an empty error text, but leaves the fetched list, the
    // revision and the applied sequence as they were.
    if (response.body.isEmpty()) {
        logLine(QStringLiteral("No data received"));
        finish(QString());
        return;
    }
    // The records are read straight from the JSON document: a variant tree of the whole log cost
    // more than the records themselves and grew worse than the log.
    QJsonParseError jsonError;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &jsonError);
    QJsonValue parsed;
    if (jsonError.error == QJsonParseError::NoError) {
        parsed = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    } else {
        // Not a document: a bare value, or no JSON at all.
        QString parseError;
        // A bare value such as 12 gets through here and ends in the unexpected format branch
        // below, which completes with an empty text and keeps the fetched list.
        const QVariant value = KTJson::parse(response.body, &parseError);
        if (!parseError.isEmpty()) {
            logLine(QStringLiteral("JSON parse error: ") + parseError);
            finish(parseError);
            return;
        }
        parsed = QJsonValue::fromVariant(value);
    }

    QJsonArray entries;
    if (parsed.isArray()) {
        entries = parsed.toArray();
    } else if (parsed.isObject()) {
        const QJsonObject object = parsed.toObject();
        bool found = false;
        // The first key with a value other than null decides, in this order. With "data" null and
        // "records" an array, the records are taken; with "data" an object, the search ends there
        // and the list is empty.
        for (const char *key : {"data", "records", "results"}) {
            const QJsonValue value = object.value(QLatin1String(key));
            if (!value.isUndefined() && !value.isNull()) {
                if (value.isArray())
                    entries = value.toArray();
                found = true;
                break;
            }
        }
        // An object with none of the keys is taken as a single record.
        if (!found)
            entries = {object};
    } else {
        logLine(QStringLiteral("Unexpected response format"));
        finish(QString());
        return;
    }

    QList<CallHistoryPtr> records;
    records.reserve(entries.size());
    // Entries that are not objects are skipped, so there may be fewer records than entries.
    for (const QJsonValue &entry : std::as_const(entries)) {
        if (entry.isObject())
            records.append(CallHistory::fromJson(entry.toObject()));
    }
    logLine(QStringLiteral("Parsed %1 call history records").arg(records.size()));
    if (!records.isEmpty()) {
        const CallHistoryPtr &first = records.first();
        logLine(QStringLiteral("Most recent record: date=%1, name=%2, phone=%3, direction=%4")
                    .arg(first->date.toString(Qt::ISODate), first->name, first->number)
                    .arg(first->direction));
    }

    // If requests 1 and 2 are sent and reply 2 is applied first, reply 1 is dropped because 1 < 2.
    // A clear() in between changes the generation and drops both. The completion still runs with
    // an empty text, as the request itself did not fail.
    if (generation != m_generation || sequence < m_appliedSequence) {
        logLine(QStringLiteral("Ignoring an older call history reply"));
        finish(QString());
        return;
    }
    // List and revision are set before the signal, so a slot that calls history() gets the new
    // records. The completion runs last, after the directly connected slots.
    m_appliedSequence = sequence;
    fetchedRecords = records;
    ++m_revision;
    Q_EMIT didUpdate();
    finish(QString());
}

// The fields that decide where a record stands and which server records it hides. Name, duration
// and status are left out: the merged list holds pointers to the same records, so a change to
// those needs no new merge.
CallHistoryManager::LocalKey CallHistoryManager::keyOf(const CallHistory &record)
{
    return LocalKey{record.number, record.direction, record.date};
}

bool CallHistoryManager::mergedIsCurrent() const
{
    // The snapshots share their data with the lists, so equal data pointers and sizes mean
    // unchanged lists. As the snapshots keep the old data allocated, a list that was detached by a
    // change cannot come back to the same address.
    if (!m_mergedValid || fetchedRecords.constData() != m_mergedFetched.constData()
        || fetchedRecords.size() != m_mergedFetched.size() || localRecords.constData() != m_mergedLocal.constData()
        || localRecords.size() != m_mergedLocal.size())
        return false;
    // Local records are completed (and may be changed) in place: what places them must be the same.
    const QDateTime cutoff = CallHistory::currentTime().addSecs(-kLocalRecordLifeSeconds);
    // The keys run parallel to localRecords, index by index. A record that has expired since the
    // merge also makes it outdated, which is how old local records leave the list without any
    // other change.
    for (qsizetype i = 0; i < localRecords.size(); ++i) {
        const CallHistory &record = *localRecords.at(i);
        if (expired(record, cutoff) || !(keyOf(record) == m_mergedLocalKeys.at(i)))
            return false;
    }
    return true;
}

// May itself raise the revision, when the kept merge is outdated; a revision read before this call
// can then be older than the list returned.
QList<CallHistoryPtr> CallHistoryManager::history()
{
    if (!mergedIsCurrent()) {
        m_merged = merge();
        m_mergedUndated = std::any_of(fetchedRecords.cbegin(), fetchedRecords.cend(),
                                      [](const CallHistoryPtr &fetched) { return !fetched->date.isValid(); });
        // The snapshots are taken after merge(), which may replace localRecords. Taken earlier,
        // the local one would not share data with the new list and the merge would look outdated
        // at the next call.
        m_mergedFetched = fetchedRecords;
        m_mergedLocal = localRecords;
        m_mergedLocalKeys.clear();
        for (const CallHistoryPtr &record : std::as_const(localRecords))
            m_mergedLocalKeys.append(keyOf(*record));
        m_mergedValid = true;
        ++m_revision;
    }
    return m_merged;
}

QList<CallHistoryPtr> CallHistoryManager::merge()
{
    const QDateTime cutoff = CallHistory::currentTime().addSecs(-kLocalRecordLifeSeconds);
    QList<CallHistoryPtr> kept;
    for (const CallHistoryPtr &record : std::as_const(localRecords)) {
        if (!expired(*record, cutoff))
            kept.append(record);
    }
    // The expired records are dropped from the stored list too, not only from the result.
    localRecords = kept;

    QList<CallHistoryPtr> result = kept;
    result.reserve(kept.size() + fetchedRecords.size());
    // Local records by number, so a long log costs one look-up per fetched record.
    QMultiHash<QString, CallHistoryPtr> localByNumber;
    for (const CallHistoryPtr &local : std::as_const(kept))
        localByNumber.insert(local->number, local);
    for (const CallHistoryPtr &fetched : std::as_const(fetchedRecords)) {
        bool duplicate = false;
        // Entries with equal keys are adjacent in a QMultiHash, so the walk starts at the first
        // one for the number and stops at the first other key.
        for (auto it = localByNumber.constFind(fetched->number); it != localByNumber.cend() && it.key() == fetched->number;
             ++it) {
            if (isDuplicate(*it.value(), *fetched)) {
                duplicate = true;
                break;
            }
        }
        if (!duplicate)
            result.append(fetched);
    }
    // Newest first, stable (a local record before a server record of the same moment). The server
    // sends its log newest first: then only the few local records are sorted and merged in.
    const auto newer = [](const CallHistoryPtr &a, const CallHistoryPtr &b) {
        return a->date.toMSecsSinceEpoch() > b->date.toMSecsSinceEpoch();
    };
    const auto fetchedBegin = result.begin() + kept.size();
    // The fetched part begins right behind the kept local records in result. The iterator is taken
    // after the last append, which could have moved the data.
    if (std::is_sorted(fetchedBegin, result.end(), newer)) {
        QList<CallHistoryPtr> locals = kept;
        std::stable_sort(locals.begin(), locals.end(), newer);
        QList<CallHistoryPtr> merged;
        merged.reserve(result.size());
        // For equal times std::merge takes from the first range, so the locals must be passed
        // first: a local record of 10:05:00 then stands above a server record of 10:05:00.
        std::merge(locals.cbegin(), locals.cend(), fetchedBegin, result.end(), std::back_inserter(merged), newer);
        return merged;
    }
    // Otherwise every record's time is taken once and the whole list sorted.
    QList<std::pair<qint64, qsizetype>> order;
    order.reserve(result.size());
    for (qsizetype i = 0; i < result.size(); ++i)
        order.append({result.at(i)->date.toMSecsSinceEpoch(), i});
    // The local records have the lower indexes in result, so a stable sort puts them first among
    // equal times here as well.
    std::stable_sort(order.begin(), order.end(),
                     [](const std::pair<qint64, qsizetype> &a, const std::pair<qint64, qsizetype> &b) {
                         return a.first > b.first;
                     });
    QList<CallHistoryPtr> sorted;
    sorted.reserve(result.size());
    for (const auto &entry : std::as_const(order))
        sorted.append(result.at(entry.second));
    return sorted;
}

void CallHistoryManager::addLocalCallRecord(const CallHistoryPtr &record)
{
    if (!record)
        return;
    const QString kind = record->direction == CallHistory::Incoming   ? QStringLiteral("incoming")
                         : record->direction == CallHistory::Outgoing ? QStringLiteral("outgoing")
                                                                      : QStringLiteral("inside");
    logLine(QStringLiteral("Adding local call record: %1 %2").arg(record->number, kind));
    // Must be asked before the append, which detaches localRecords from its snapshot and would
    // make the kept merge look outdated.
    const bool mergedCurrent = mergedIsCurrent();
    localRecords.append(record);
    const int row = mergedCurrent ? insertMerged(record) : -1;
    // The insertion is tied to exactly this revision: going from 7 to 8 with the call at row 0,
    // insertedRow(8) gives 0. Without an insertion the stored revision stays older, and
    // insertedRow() gives -1 for the new one.
    ++m_revision;
    if (row >= 0) {
        m_insertRevision = m_revision;
        m_insertRow = row;
    }
    Q_EMIT didUpdate();
}

// The new local record goes where a merge would put it: after every newer record and after the
// local records of the same moment, before the server's. A record that hides a server record (or
// is not shown at all) leaves the list to be merged again.
int CallHistoryManager::insertMerged(const CallHistoryPtr &record)
{
    const QDateTime cutoff = CallHistory::currentTime().addSecs(-kLocalRecordLifeSeconds);
    const qint64 when = record->date.toMSecsSinceEpoch();
    // m_mergedLocal does not hold the new record yet. It is the last of localRecords, so among
    // local records of the same moment it belongs behind the others, as the stable sort in merge()
    // would place it.
    const auto placedBefore = [&](const CallHistoryPtr &shown) {
        const qint64 time = shown->date.toMSecsSinceEpoch();
        return time > when || (time == when && m_mergedLocal.contains(shown));
    };
    // A server record it would hide is shown within the duplicate window of its time (the list is
    // sorted by time); a server record without a valid time matches any time, so all are checked.
    const auto hidden = [&](const CallHistoryPtr &shown) {
        return !m_mergedLocal.contains(shown) && isDuplicate(*record, *shown);
    };
    bool hides = false;
    if (m_mergedUndated || !record->date.isValid()) {
        hides = std::any_of(fetchedRecords.cbegin(), fetchedRecords.cend(),
                            [&](const CallHistoryPtr &fetched) { return isDuplicate(*record, *fetched); });
    } else {
        // Two binary searches cut out the window. For a record at 100000 ms, from is the first row
        // at or below 159999 and to the first below 40001, so only rows from 40001 to 159999 are
        // compared.
        const auto from = std::partition_point(m_merged.cbegin(), m_merged.cend(), [&](const CallHistoryPtr &shown) {
            return shown->date.toMSecsSinceEpoch() > when + kDuplicateWindowMs;
        });
        const auto to = std::partition_point(from, m_merged.cend(), [&](const CallHistoryPtr &shown) {
            return shown->date.toMSecsSinceEpoch() >= when - kDuplicateWindowMs;
        });
        hides = std::any_of(from, to, hidden);
    }
    if (expired(*record, cutoff) || hides) {
        // The next history() merges again, which removes the hidden server record or the expired
        // local one.
        m_mergedValid = false;
        return -1;
    }
    const auto at = std::partition_point(m_merged.cbegin(), m_merged.cend(), placedBefore);
    const qsizetype row = at - m_merged.cbegin();
    m_merged.insert(row, record);
    // Sharing the data anew after the append, with the key added at the same index, keeps
    // mergedIsCurrent() true for the next call.
    m_mergedLocal = localRecords;
    m_mergedLocalKeys.append(keyOf(*record));
    return int(row);
}

// Completes the first local record with this uuid. An empty name or a null duration keeps the old
// value, while a duration that is empty but not null replaces it; the status is set in either
// case.
void CallHistoryManager::updateLocalCallRecord(const QString &uuid, const QString &name, const QString &duration,
                                               qint32 status)
{
    if (uuid.isNull())
        return;
    for (const CallHistoryPtr &record : std::as_const(localRecords)) {
        if (record->uuid != uuid)
            continue;
        if (!name.isEmpty())
            record->name = name;
        if (!duration.isNull())
            record->duration = duration;
        record->status = status;
        // Starts the ten minutes until the record expires; a further update starts them again.
        record->localCompletedAt = CallHistory::currentTime();
        logLine(QStringLiteral("Updated local record %1: status=%2 duration=%3").arg(uuid).arg(status).arg(record->duration));
        ++m_revision;
        // A slot may call history(), which can replace localRecords, so the loop must not go on
        // after the signal.
        Q_EMIT didUpdate();
        return;
    }
    logLine(QStringLiteral("Local record not found for UUID: ") + uuid);
}

void CallHistoryManager::nameLocalCallRecord(const QString &uuid, const QString &name)
{
    if (uuid.isEmpty() || name.isEmpty())
        return;
    for (const CallHistoryPtr &record : std::as_const(localRecords)) {
        // A record that already has the name is passed over, so naming it again raises no revision
        // and sends no signal.
        if (record->uuid != uuid || record->name == name)
            continue;
        record->name = name;
        ++m_revision;
        Q_EMIT didUpdate();
        return;
    }
}

// The kept merge needs no reset here: the sizes no longer match its snapshots unless both lists
// were already empty. No didUpdate() is emitted.
void CallHistoryManager::clear()
{
    fetchedRecords.clear();
    localRecords.clear();
    // Replies to requests sent for the previous account are not applied.
    ++m_generation;
    ++m_revision;
}
