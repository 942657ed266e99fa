#include "CallHistoryManager.h"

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
constexpr qint64 kDuplicateWindowMs = 59999;
} // namespace

CallHistoryManager *CallHistoryManager::instance()
{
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

    const quint64 sequence = ++m_nextSequence;
    const quint64 generation = m_generation;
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
    if (response.body.isEmpty()) {
        logLine(QStringLiteral("No data received"));
        finish(QString());
        return;
    }
    QString parseError;
    const QVariant parsed = KTJson::parse(response.body, &parseError);
    if (!parseError.isEmpty()) {
        logLine(QStringLiteral("JSON parse error: ") + parseError);
        finish(parseError);
        return;
    }

    QVariantList entries;
    if (KTJson::isList(parsed)) {
        entries = parsed.toList();
    } else if (KTJson::isMap(parsed)) {
        const QVariantMap object = parsed.toMap();
        bool found = false;
        for (const char *key : {"data", "records", "results"}) {
            const QString k = QString::fromLatin1(key);
            if (object.contains(k) && !KTJson::isNull(object.value(k))) {
                if (KTJson::isList(object.value(k)))
                    entries = object.value(k).toList();
                found = true;
                break;
            }
        }
        if (!found)
            entries = {object};
    } else {
        logLine(QStringLiteral("Unexpected response format"));
        finish(QString());
        return;
    }

    QList<CallHistoryPtr> records;
    for (const QVariant &entry : std::as_const(entries)) {
        if (KTJson::isMap(entry))
            records.append(CallHistory::fromMap(entry.toMap()));
    }
    logLine(QStringLiteral("Parsed %1 call history records").arg(records.size()));
    if (!records.isEmpty()) {
        const CallHistoryPtr &first = records.first();
        logLine(QStringLiteral("Most recent record: date=%1, name=%2, phone=%3, direction=%4")
                    .arg(first->date.toString(Qt::ISODate), first->name, first->number)
                    .arg(first->direction));
    }

    if (generation != m_generation || sequence < m_appliedSequence) {
        logLine(QStringLiteral("Ignoring an older call history reply"));
        finish(QString());
        return;
    }
    m_appliedSequence = sequence;
    fetchedRecords = records;
    Q_EMIT didUpdate();
    finish(QString());
}

QList<CallHistoryPtr> CallHistoryManager::history()
{
    const QDateTime cutoff = CallHistory::currentTime().addSecs(-kLocalRecordLifeSeconds);
    QList<CallHistoryPtr> kept;
    for (const CallHistoryPtr &record : std::as_const(localRecords)) {
        if (!record->localCreatedAt.isValid())
            continue;
        // A call still going on keeps its record; a completed one lives ten minutes from then.
        if (record->localCompletedAt.isValid() && record->localCompletedAt <= cutoff)
            continue;
        kept.append(record);
    }
    localRecords = kept;

    QList<CallHistoryPtr> result = kept;
    for (const CallHistoryPtr &fetched : std::as_const(fetchedRecords)) {
        const bool duplicate = std::any_of(kept.cbegin(), kept.cend(), [&](const CallHistoryPtr &local) {
            return local->number == fetched->number && local->direction == fetched->direction
                && qAbs(local->date.msecsTo(fetched->date)) <= kDuplicateWindowMs;
        });
        if (!duplicate)
            result.append(fetched);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const CallHistoryPtr &a, const CallHistoryPtr &b) { return a->date > b->date; });
    return result;
}

void CallHistoryManager::addLocalCallRecord(const CallHistoryPtr &record)
{
    if (!record)
        return;
    const QString kind = record->direction == CallHistory::Incoming   ? QStringLiteral("incoming")
                         : record->direction == CallHistory::Outgoing ? QStringLiteral("outgoing")
                                                                      : QStringLiteral("inside");
    logLine(QStringLiteral("Adding local call record: %1 %2").arg(record->number, kind));
    localRecords.append(record);
    Q_EMIT didUpdate();
}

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
        record->localCompletedAt = CallHistory::currentTime();
        logLine(QStringLiteral("Updated local record %1: status=%2 duration=%3").arg(uuid).arg(status).arg(record->duration));
        Q_EMIT didUpdate();
        return;
    }
    logLine(QStringLiteral("Local record not found for UUID: ") + uuid);
}

void CallHistoryManager::clear()
{
    fetchedRecords.clear();
    localRecords.clear();
    // Replies to requests sent for the previous account are not applied.
    ++m_generation;
}
