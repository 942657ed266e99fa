/*
 * Fetches the extension directory over HTTP, flattens the reply into one sorted list and answers
 * lookups from it. A fetch stamps its request with a sequence number and the current generation;
 * handleReply checks the reply, parses it, and replaces the list if both stamps are still current.
 * Failed and outdated replies leave the list as it was. directoriesChanged follows each accepted
 * reply, while the revision moves when the list is replaced or cleared.
 */
#include "DirectoryManager.h"

#include "KTJson.h"
#include "KTLoginManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QPointer>
#include <algorithm>

DirectoryManager *DirectoryManager::instance()
{
    // Made on the first call and owned by the application object, which deletes it at exit; that
    // object must therefore exist before the first call.
    static DirectoryManager *manager = new DirectoryManager(QCoreApplication::instance());
    return manager;
}

DirectoryManager::DirectoryManager(QObject *parent)
    : QObject(parent)
{
}

DirectoryManager::~DirectoryManager() = default;

const QList<Directory> &DirectoryManager::directories() const
{
    // A reference to the live list: the next applied reply or clearDirectories() changes it, so
    // take a copy to keep the entries across either.
    return m_directories;
}

void DirectoryManager::fetchDirectoriesWithAPIKey(const QString &apiKey, QObject *context, Completion completion)
{
    if (apiKey.isEmpty()) {
        if (completion)
            completion(QStringLiteral("Invalid API Key"));
        return;
    }
    // The key is one path segment: encoded, so no character of it can reach another resource.
    const QString path = QStringLiteral("/apps.php/voice/extdirectory/%1?owner=1").arg(KTHttp::percentEncode(apiKey));
    // Logged with a placeholder, which keeps the key out of the log.
    qInfo().noquote().nospace()
        << "[DirectoryManager] Fetching directories with path: /apps.php/voice/extdirectory/<key>?owner=1";
    // A null QPointer cannot tell "no context was given" from "the context has died", so the first
    // case is remembered separately.
    const bool contextGiven = context != nullptr;
    const QPointer<QObject> guard(context);
    // Both stamps are taken when the request is sent; handleReply compares them with the members
    // as they are when the reply arrives.
    const quint64 sequence = ++m_nextSequence;
    const quint64 generation = m_generation;
    KTLoginManager::instance()->getAPIPath(
        path, this, [this, contextGiven, guard, completion, sequence, generation](const KTHttpResponse &response) {
            // The reply is applied even if the asker has died meanwhile; just the completion is
            // skipped.
            const QString error = handleReply(response, sequence, generation);
            if (completion && (!contextGiven || guard))
                completion(error);
        });
}

QString DirectoryManager::handleReply(const KTHttpResponse &response, quint64 sequence, quint64 generation)
{
    // Status 0 is reported with the response's own error message, as there is no HTTP status to
    // name. It is tested before the comparison with 200, which would otherwise report "HTTP error
    // 0".
    if (response.statusCode == 0) {
        const QString error = response.errorMessage();
        qInfo().noquote().nospace() << "[DirectoryManager] Error fetching directories: " << error;
        return error;
    }
    if (response.statusCode != 200) {
        qInfo().noquote().nospace() << "[DirectoryManager] HTTP error " << response.statusCode;
        return QStringLiteral("HTTP error %1").arg(response.statusCode);
    }
    if (response.body.isEmpty()) {
        qInfo().noquote().nospace() << "[DirectoryManager] No data received";
        return QStringLiteral("No data received");
    }
    const bool debugLog = QLoggingCategory::defaultCategory()->isDebugEnabled();
    // The same reply as the one the list was read from (the side car asks every 10 s): the list
    // stays, nothing is read again. The raw reply still goes to the debug log; the entries' own
    // lines were written when it was first read.
    if (!m_lastBody.isEmpty() && response.body == m_lastBody) {
        if (debugLog)
            qDebug().noquote().nospace() << "[DirectoryManager] Raw JSON response: " << response.body;
        // If requests 5 and 6 are out and 6 is applied first, reply 5 is dropped because 5 is
        // below 6. The completion still gets an empty text, so a dropped reply counts as success.
        if (generation != m_generation || sequence < m_appliedSequence) {
            qInfo().noquote().nospace() << "[DirectoryManager] Dropped an outdated reply of " << m_directories.size()
                                        << " entries";
            return {};
        }
        // The list already holds what this reply says.
        m_appliedSequence = sequence;
        qInfo().noquote().nospace() << "[DirectoryManager] Loaded " << m_directories.size() << " directories from "
                                    << m_lastAccounts << " accounts";
        // Sent although the revision has not moved, so a listener can compare revisions to see
        // that the entries are the same.
        emit directoriesChanged();
        return {};
    }
    QString parseError;
    const QVariant parsed = KTJson::parse(response.body, &parseError);
    if (!parseError.isEmpty()) {
        qInfo().noquote().nospace() << "[DirectoryManager] Error parsing directories: " << parseError;
        return parseError;
    }
    if (!KTJson::isMap(parsed)) {
        qInfo().noquote().nospace() << "[DirectoryManager] Invalid JSON format";
        return QStringLiteral("Invalid JSON format");
    }
    const QVariantMap reply = parsed.toMap();
    // The reply names every user of the account: its contents go to the debug log only.
    if (debugLog)
        qDebug().noquote().nospace() << "[DirectoryManager] Raw JSON response: " << response.body;

    // The reply has two levels: account labels outside, entries inside. Values that are not
    // objects are skipped at either level without failing the rest.
    QList<Directory> entries;
    for (auto outer = reply.cbegin(); outer != reply.cend(); ++outer) {
        if (!KTJson::isMap(outer.value()))
            continue;
        const QVariantMap inner = outer.value().toMap();
        for (auto it = inner.cbegin(); it != inner.cend(); ++it) {
            if (KTJson::isMap(it.value()))
                entries.append(Directory(it.value().toMap(), outer.key()));
        }
    }
    // The maps are walked in key order, and the stable sort keeps that order among equals: entries
    // with the same order stay by account label, then by their key in the reply.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Directory &a, const Directory &b) { return a.order < b.order; });

    if (generation != m_generation || sequence < m_appliedSequence) {
        // Sent before the list was cleared for another account, or overtaken by the reply of a
        // later request: the current list is newer.
        qInfo().noquote().nospace() << "[DirectoryManager] Dropped an outdated reply of " << entries.size()
                                    << " entries";
        return {};
    }
    m_appliedSequence = sequence;
    m_directories = entries;
    // Must change together with the list: the shortcut above takes an equal body as proof that the
    // list already holds its entries.
    m_lastBody = response.body;
    m_lastAccounts = reply.size();
    ++m_revision;
    qInfo().noquote().nospace() << "[DirectoryManager] Loaded " << m_directories.size() << " directories from "
                                << reply.size() << " accounts";
    emit directoriesChanged();
    return {};
}

void DirectoryManager::clearDirectories()
{
    // Replies to requests already sent now carry an older generation and are dropped, so they
    // cannot refill the list.
    ++m_generation;
    m_directories.clear();
    // Without this, the same body arriving again would be taken as already loaded and the list
    // would stay empty.
    m_lastBody.clear();
    ++m_revision;
}

std::optional<Directory> DirectoryManager::userExtensionForNumber(const QString &number) const
{
    // A null number compares equal to an empty one, so an empty search would match an entry that
    // has no number.
    if (number.isEmpty())
        return std::nullopt;
    for (const Directory &entry : m_directories) {
        // The first match in list order wins, whichever account it belongs to. Entries without an
        // owner handle are passed over.
        if (entry.isExtension() && !entry.ownerHandle.isEmpty() && entry.rawNumber == number)
            return entry;
    }
    return std::nullopt;
}

QList<Directory> DirectoryManager::directoriesWithAccount(const QString &account) const
{
    // Copies in list order; the label must match exactly, including case.
    QList<Directory> found;
    for (const Directory &entry : m_directories) {
        if (entry.account == account)
            found.append(entry);
    }
    return found;
}
