/*
 * Fetches the account's contact groups, keeps them as a map and turns group uuids into names.
 * fetchGroups stamps each request, and applyGroupsAnswer compares the stamps before it replaces
 * the map. resolveGroupNames answers from the map when it can and otherwise goes through a fetch.
 * Clearing the map also makes answers still under way count as outdated.
 */
#include "ContactManager.h"

#include "ContactManager_p.h"
#include "KTJson.h"

using namespace ContactManagerDetail;

void ContactManager::fetchGroups(QObject *context, GroupsCompletion completion)
{
    const GroupsCompletion done = guarded(context, std::move(completion));
    const QString account = accountUUID();
    if (account.isEmpty()) {
        logLine(QStringLiteral("No account UUID, cannot fetch groups"));
        if (done)
            done({}, QString());
        return;
    }
    logLine(QStringLiteral("Fetching groups"));
    const QString tail = QLatin1Char('/') + KTHttp::percentEncode(account) + QStringLiteral("/groups");
    // Clearing the cache does not reset the sequence, so numbers keep rising across accounts; the
    // generation is what tells the accounts apart.
    const quint64 sequence = ++groupsRequestSequence;
    const quint64 generation = groupsGeneration;
    sendRequest("GET", primaryBaseURL() + tail, QByteArray(), secondaryBaseURL() + tail,
                [this, sequence, generation, done](const KTHttpResponse &response) {
                    applyGroupsAnswer(response, sequence, generation, done);
                });
}

void ContactManager::applyGroupsAnswer(const KTHttpResponse &response, quint64 sequence, quint64 generation,
                                       const GroupsCompletion &done)
{
    // Each outcome hands out the cache as it stands, so after a failed fetch the caller still gets
    // the groups known before.
    const auto answer = [this, &done](const QString &error) {
        if (done)
            done(cachedGroups, error);
    };
    if (response.statusCode == 0) {
        logLine(QStringLiteral("Error fetching groups: ") + response.errorMessage());
        return answer(response.errorMessage());
    }
    if (response.statusCode != 200 || response.body.isEmpty()) {
        logLine(QStringLiteral("Groups HTTP ") + QString::number(response.statusCode));
        return answer(QString());
    }
    QString parseError;
    const QVariant parsed = KTJson::parse(response.body, &parseError);
    if (!parseError.isEmpty() || !KTJson::isList(parsed)) {
        logLine(QStringLiteral("Error parsing groups: ") + parseError);
        return answer(parseError);
    }
    // If fetches 4 and 5 are answered in the order 5, 4, the first sets groupsAppliedSequence to
    // 5, and 4 < 5 drops the other.
    if (generation != groupsGeneration || sequence < groupsAppliedSequence) {
        // Sent before the cache was cleared for another account, or overtaken by the answer of a
        // later fetch: the cache is newer than this answer.
        logLine(QStringLiteral("Dropped an outdated groups answer"));
        return answer(QString());
    }
    // Built apart and assigned whole, so groups gone from the service also leave the cache.
    // Elements without a text uuid and name are skipped; of two with the same uuid the later one
    // stays.
    QHash<QString, QString> groups;
    for (const QVariant &element : parsed.toList()) {
        const QVariantMap object = element.toMap();
        const QVariant uuid = object.value(QStringLiteral("uuid"));
        const QVariant name = object.value(QStringLiteral("name"));
        if (KTJson::isString(uuid) && KTJson::isString(name))
            groups.insert(uuid.toString(), name.toString());
    }
    cachedGroups = groups;
    // Set for an empty list too, which tells an account without groups from one not fetched yet.
    groupsLoaded = true;
    groupsAppliedSequence = sequence;
    logLine(QStringLiteral("Cached ") + QString::number(cachedGroups.size()) + QStringLiteral(" groups"));
    answer(QString());
}

// Names come in the order of the uuids, and unknown uuids are left out: for a, x, b with x unknown
// the result holds two names. Positions therefore need not match the input.
void ContactManager::resolveGroupNames(const QList<QString> &uuids, QObject *context, NamesCompletion completion)
{
    const NamesCompletion done = guarded(context, std::move(completion));
    if (!done)
        return;
    if (uuids.isEmpty())
        return done({});
    // One uuid missing from the cache is enough to fetch the whole list again.
    bool allCached = groupsLoaded;
    for (const QString &uuid : uuids) {
        if (!allCached)
            break;
        allCached = cachedGroups.contains(uuid);
    }
    const auto namesFrom = [uuids](const QHash<QString, QString> &groups) {
        QList<QString> names;
        for (const QString &uuid : uuids) {
            const auto found = groups.constFind(uuid);
            if (found != groups.cend())
                names << *found;
        }
        return names;
    };
    if (allCached)
        return done(namesFrom(cachedGroups));
    // No context is needed here, since done is already bound to the caller's. If the fetch fails,
    // the names come from the old cache.
    fetchGroups(nullptr, [done, namesFrom](const QHash<QString, QString> &groups, const QString &) {
        done(namesFrom(groups));
    });
}

QString ContactManager::cachedGroupName(const QString &uuid) const
{
    const auto found = cachedGroups.constFind(uuid);
    return found == cachedGroups.cend() ? QString() : *found;
}

void ContactManager::clearCachedGroups()
{
    // Without this step an answer requested before the clearing would fill the map again with the
    // former account's groups.
    ++groupsGeneration;
    cachedGroups.clear();
    groupsLoaded = false;
}
