#include "BrowserPasswordManager.h"

#include "BrowserSecretService.h"
#include "KTAccountStorage.h"
#include "KTCrypto.h"
#include "KTJson.h"
#include "KTPaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QThread>
#include <algorithm>
#include <memory>

namespace {

const char *const kKeyFileName = "browser_key.bin";
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

void logLine(const QString &text)
{
    qInfo().noquote().nospace() << "[BrowserPasswordManager] " << text;
}

// The origin a login stands for: the one it was saved on, or https on the default port for one
// saved before origins were kept.
QUrl credentialOrigin(const BrowserPasswordCredential &c)
{
    if (!c.origin.isEmpty())
        return QUrl(c.origin);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(c.domain);
    return url;
}

bool sameCredential(const BrowserPasswordCredential &c, const QString &normalizedDomain, const QString &username)
{
    return BrowserPasswordManager::normalizeDomain(c.domain) == normalizedDomain && c.username == username;
}

// The same login: one site, one user name and one origin (a login for http and one for https
// of a host are two logins).
bool sameLogin(const BrowserPasswordCredential &a, const BrowserPasswordCredential &b)
{
    return sameCredential(a, BrowserPasswordManager::normalizeDomain(b.domain), b.username)
        && BrowserPasswordManager::originOf(credentialOrigin(a)) == BrowserPasswordManager::originOf(credentialOrigin(b));
}

} // namespace

namespace {
// Each account's logins in a file of its own; the key is the desktop user's and is shared.
QString accountFilePath()
{
    return KTPaths::dataFilePath(KTAccountStorage::instance()->scopedName(QStringLiteral("browser_passwords"))
                                 + QStringLiteral(".dat"));
}
} // namespace

BrowserPasswordManager::BrowserPasswordManager(QObject *parent)
    : QObject(parent)
    , filePath(accountFilePath())
{
    connect(KTAccountStorage::instance(), &KTAccountStorage::accountChanged, this,
            &BrowserPasswordManager::switchAccount);
    loadFromDisk();
}

// Another account's logins: what memory holds of the old one goes (its file stays as it is).
void BrowserPasswordManager::switchAccount()
{
    const QString path = accountFilePath();
    if (path == filePath)
        return;
    credentialList.clear();
    neverSaveSet.clear();
    m_loadPending = false;
    m_keepFileAside = false;
    filePath = path;
    logLine(QStringLiteral("Account changed; using ") + path.section(QLatin1Char('/'), -1));
    loadFromDisk();
}

BrowserPasswordManager *BrowserPasswordManager::instance()
{
    static BrowserPasswordManager *store = new BrowserPasswordManager(QCoreApplication::instance());
    return store;
}

QString BrowserPasswordManager::normalizeDomain(const QString &domain)
{
    if (domain.isNull())
        return QStringLiteral("");
    QString result = domain.toLower();
    if (result.startsWith(QLatin1String("www.")))
        result.remove(0, 4);
    return result;
}

QString BrowserPasswordManager::originOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    int port = -1;
    if (scheme == QLatin1String("https"))
        port = url.port(443);
    else if (scheme == QLatin1String("http"))
        port = url.port(80);
    if (port < 0 || url.host().isEmpty())
        return {};
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host().toLower());
    origin.setPort(port);
    return origin.toString(QUrl::FullyEncoded);
}

bool BrowserPasswordManager::matchesOrigin(const BrowserPasswordCredential &credential, const QUrl &page)
{
    const QUrl saved = credentialOrigin(credential);
    const QString savedOrigin = originOf(saved);
    if (savedOrigin.isEmpty() || originOf(page).isEmpty())
        return false;
    const auto port = [](const QUrl &u) { return u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80); };
    return saved.scheme().toLower() == page.scheme().toLower() && port(saved) == port(page)
        && normalizeDomain(saved.host(QUrl::FullyDecoded)) == normalizeDomain(page.host(QUrl::FullyDecoded))
        && normalizeDomain(credential.domain) == normalizeDomain(page.host(QUrl::FullyDecoded));
}

QList<BrowserPasswordCredential> BrowserPasswordManager::credentialsForOrigin(const QUrl &page)
{
    retryPendingLoad();
    QList<BrowserPasswordCredential> found;
    for (const BrowserPasswordCredential &c : std::as_const(credentialList))
        if (matchesOrigin(c, page))
            found << c;
    return found;
}

QList<BrowserPasswordCredential> BrowserPasswordManager::credentialsForDomain(const QString &domain)
{
    retryPendingLoad();
    const QString wanted = normalizeDomain(domain);
    QList<BrowserPasswordCredential> found;
    for (const BrowserPasswordCredential &c : std::as_const(credentialList))
        if (normalizeDomain(c.domain) == wanted)
            found << c;
    return found;
}

QList<BrowserPasswordCredential> BrowserPasswordManager::allCredentials()
{
    retryPendingLoad();
    return credentialList;
}

void BrowserPasswordManager::saveCredential(BrowserPasswordCredential credential)
{
    if (credential.domain.isNull() || credential.username.isNull())
        return;
    retryPendingLoad();
    credential.domain = normalizeDomain(credential.domain);
    const QDateTime now = QDateTime::currentDateTime();
    for (BrowserPasswordCredential &c : credentialList) {
        if (sameLogin(c, credential)) {
            c.password = credential.password;
            c.lastUsedAt = now;
            saveToDisk();
            logLine(QStringLiteral("Updated credential for %1 (%2)").arg(credential.domain, credential.username));
            return;
        }
    }
    if (!credential.createdAt.isValid())
        credential.createdAt = now;
    credential.lastUsedAt = now;
    credentialList.append(credential);
    saveToDisk();
    logLine(QStringLiteral("Saved new credential for %1 (%2)").arg(credential.domain, credential.username));
}

void BrowserPasswordManager::deleteCredential(const QString &domain, const QString &username)
{
    retryPendingLoad();
    const QString normalized = normalizeDomain(domain);
    const qsizetype before = credentialList.size();
    credentialList.removeIf([&](const BrowserPasswordCredential &c) { return sameCredential(c, normalized, username); });
    if (credentialList.size() == before)
        return;
    saveToDisk();
    logLine(QStringLiteral("Deleted credential for %1 (%2)").arg(domain, username));
}

bool BrowserPasswordManager::isNeverSaveDomain(const QString &domain)
{
    retryPendingLoad();
    return neverSaveSet.contains(normalizeDomain(domain));
}

void BrowserPasswordManager::addNeverSaveDomain(const QString &domain)
{
    retryPendingLoad();
    const QString normalized = normalizeDomain(domain);
    neverSaveSet.insert(normalized);
    saveToDisk();
    logLine(QStringLiteral("Added never-save domain: ") + normalized);
}

void BrowserPasswordManager::removeNeverSaveDomain(const QString &domain)
{
    retryPendingLoad();
    const QString normalized = normalizeDomain(domain);
    neverSaveSet.remove(normalized);
    saveToDisk();
    logLine(QStringLiteral("Removed never-save domain: ") + normalized);
}

QStringList BrowserPasswordManager::neverSaveDomains()
{
    retryPendingLoad();
    QStringList domains(neverSaveSet.cbegin(), neverSaveSet.cend());
    std::sort(domains.begin(), domains.end()); // QString's operator< compares UTF-16 code units
    return domains;
}

void BrowserPasswordManager::clearAll()
{
    credentialList.clear();
    neverSaveSet.clear();
    QFile::remove(filePath);
    // The user asked for nothing to be kept, the unread file included.
    m_loadPending = false;
    m_keepFileAside = false;
    logLine(QStringLiteral("Cleared all password data"));
}

void BrowserPasswordManager::loadFromDisk()
{
    if (!QFile::exists(filePath)) {
        logLine(QStringLiteral("No saved password file found"));
        return;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    if (bytes.isEmpty())
        return;
    readDocument(bytes, &credentialList, &neverSaveSet);
}

// Decrypts and parses the file's bytes into the given collections. Marks the file as waiting for
// a key when none could be had, or as one to keep aside when it cannot be read with the key.
bool BrowserPasswordManager::readDocument(const QByteArray &bytes, QList<BrowserPasswordCredential> *credentials,
                                          QSet<QString> *neverSave)
{
    const QByteArray plain = decryptData(bytes);
    if (plain.isEmpty()) {
        logLine(QStringLiteral("Failed to decrypt password file"));
        if (bytes.size() > 16 && cachedKey.isEmpty())
            m_loadPending = true;
        else
            m_keepFileAside = true;
        return false;
    }
    m_loadPending = false;
    QString error;
    const QVariant document = KTJson::parse(plain, &error);
    if (!error.isEmpty() || !KTJson::isMap(document)) {
        logLine(QStringLiteral("Failed to parse password JSON: ") + error);
        m_keepFileAside = true;
        return false;
    }
    const QVariantMap map = document.toMap();
    const QVariant list = map.value(QStringLiteral("credentials"));
    if (KTJson::isList(list)) {
        for (const QVariant &entry : list.toList()) {
            const BrowserPasswordCredential c = BrowserPasswordCredential::fromMap(entry.toMap());
            if (!c.domain.isNull() && !c.username.isNull())
                credentials->append(c);
        }
    }
    const QVariant never = map.value(QStringLiteral("neverSaveDomains"));
    if (KTJson::isList(never))
        for (const QVariant &domain : never.toList())
            neverSave->insert(domain.toString());
    logLine(QStringLiteral("Loaded %1 credentials, %2 never-save domains").arg(credentials->size()).arg(neverSave->size()));
    return true;
}

// A file that waited for its key is read as soon as one turns up; what was changed meanwhile
// goes on top of it, so nothing of either is lost.
void BrowserPasswordManager::retryPendingLoad()
{
    if (!m_loadPending || encryptionKey().isEmpty())
        return;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadPending = false;
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QList<BrowserPasswordCredential> stored;
    QSet<QString> storedNever;
    if (!readDocument(bytes, &stored, &storedNever))
        return;
    const QList<BrowserPasswordCredential> changed = credentialList;
    const bool hadChanges = !changed.isEmpty() || !neverSaveSet.isEmpty();
    for (const BrowserPasswordCredential &c : changed) {
        auto it = std::find_if(stored.begin(), stored.end(),
                               [&](const BrowserPasswordCredential &s) { return sameLogin(s, c); });
        if (it == stored.end()) {
            stored.append(c);
        } else {
            it->password = c.password;
            it->lastUsedAt = c.lastUsedAt;
        }
    }
    credentialList = stored;
    neverSaveSet.unite(storedNever);
    if (hadChanges)
        saveToDisk();
}

bool BrowserPasswordManager::keepUnreadableFileAside()
{
    if (!m_keepFileAside || !QFile::exists(filePath))
        return true;
    const QString aside = filePath + QLatin1Char('.')
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    if (!QFile::rename(filePath, aside)) {
        logLine(QStringLiteral("Could not keep the unreadable password file aside; not overwriting it"));
        return false;
    }
    logLine(QStringLiteral("Kept the unreadable password file aside as ") + aside.section(QLatin1Char('/'), -1));
    m_keepFileAside = false;
    return true;
}

void BrowserPasswordManager::saveToDisk()
{
    QVariantList credentials;
    for (const BrowserPasswordCredential &c : std::as_const(credentialList))
        credentials << c.toMap();
    QVariantList never;
    for (const QString &domain : std::as_const(neverSaveSet))
        never << domain;
    const QByteArray json = KTJson::serialize(QVariantMap{{QStringLiteral("credentials"), credentials},
                                                          {QStringLiteral("neverSaveDomains"), never}});
    if (json.isEmpty()) {
        logLine(QStringLiteral("Failed to serialize JSON"));
        return;
    }
    // A file still waiting for its key must not be replaced by what little memory holds.
    const QByteArray encrypted = m_loadPending ? QByteArray() : encryptData(json);
    if (encrypted.isEmpty()) {
        logLine(QStringLiteral("Failed to encrypt password data"));
        return;
    }
    if (keepUnreadableFileAside()) {
        QSaveFile file(filePath);
        if (file.open(QIODevice::WriteOnly)) {
            file.setPermissions(kOwnerOnly);
            file.write(encrypted);
            if (file.commit())
                QFile::setPermissions(filePath, kOwnerOnly);
        }
    }
    logLine(QStringLiteral("Saved %1 credentials to disk").arg(credentialList.size()));
}

QByteArray BrowserPasswordManager::encryptData(const QByteArray &data)
{
    const QByteArray key = encryptionKey();
    if (key.isEmpty())
        return {};
    const QByteArray result = KTCrypto::encrypt(data, key);
    if (result.isEmpty())
        logLine(QStringLiteral("Encryption failed"));
    return result;
}

QByteArray BrowserPasswordManager::decryptData(const QByteArray &data)
{
    if (data.size() <= 16)
        return {};
    const QByteArray key = encryptionKey();
    if (key.isEmpty())
        return {};
    const QByteArray result = KTCrypto::decrypt(data, key);
    if (result.isEmpty())
        logLine(QStringLiteral("Decryption failed"));
    return result;
}

void BrowserPasswordManager::userWantsLogins()
{
    m_mayAskKeyring = true;
    if (m_loadPending)
        requestKeyInBackground();
}

// One question to the keyring at a time, off the GUI thread; after an answer without a key the
// next one waits for the user (userWantsLogins), not for the next page that shows a form.
void BrowserPasswordManager::requestKeyInBackground()
{
    if (m_lookupRunning || !m_mayAskKeyring)
        return;
    m_lookupRunning = true;
    m_mayAskKeyring = false;
    logLine(QStringLiteral("Asking the Secret Service for the encryption key"));
    auto result = std::make_shared<BrowserSecretService::Lookup>();
    QThread *thread = QThread::create([result] { *result = BrowserSecretService::lookupKey(); });
    // Queued to this thread; dropped when the store is gone.
    connect(thread, &QThread::finished, this, [this, result] { keyLookupFinished(*result); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void BrowserPasswordManager::keyLookupFinished(const BrowserSecretService::Lookup &lookup)
{
    m_lookupRunning = false;
    const QByteArray key = keyFromLookup(lookup);
    if (!key.isEmpty()) {
        cachedKey = key;
    } else if (!m_serviceHasNoKey) {
        logLine(QStringLiteral("No encryption key available yet; asking again when the saved passwords are wanted"));
        // The user asked for the logins while the question was under way.
        if (m_loadPending && m_mayAskKeyring)
            requestKeyInBackground();
        return;
    }
    retryPendingLoad();
}

bool BrowserPasswordManager::isAskingKeyring() const
{
    return m_lookupRunning;
}

QByteArray BrowserPasswordManager::encryptionKey()
{
    if (!cachedKey.isEmpty())
        return cachedKey;
    QByteArray key;
    if (!m_loadPending) {
        key = loadStoredKey();
    } else if (!m_serviceHasNoKey) {
        // A file waiting for its key: no question on this thread; the background one answers.
        requestKeyInBackground();
        return {};
    }
    if (key.isEmpty()) {
        // A new key would make an existing file unreadable for good. Make one only when there is
        // nothing to read, or the keyring answered that it holds no key at all.
        if (QFile::exists(filePath) && !m_serviceHasNoKey) {
            logLine(QStringLiteral("No encryption key available yet; changes are kept in memory"));
            return {};
        }
        key = KTCrypto::randomBytes(32);
        if (key.size() != 32) {
            logLine(QStringLiteral("Failed to generate random encryption key"));
            return {};
        }
        if (storeKey(key))
            logLine(QStringLiteral("Generated and stored new encryption key"));
        else
            logLine(QStringLiteral("WARNING: Failed to store encryption key"));
        if (QFile::exists(filePath))
            m_keepFileAside = true;
    }
    cachedKey = key;
    return cachedKey;
}

QByteArray BrowserPasswordManager::loadStoredKey()
{
    return keyFromLookup(BrowserSecretService::lookupKey());
}

QByteArray BrowserPasswordManager::keyFromLookup(const BrowserSecretService::Lookup &lookup)
{
    if (!lookup.error.isEmpty())
        logLine(QStringLiteral("Secret Service lookup failed: ") + lookup.error);
    m_serviceHasNoKey = lookup.state == BrowserSecretService::LookupState::NoItem
        || lookup.state == BrowserSecretService::LookupState::Unusable;

    // A key file exists only while the keyring refused the newest key (a successful store removes
    // it), so it wins over an older item; once the keyring takes keys again it moves there.
    QFile keyFile(KTPaths::dataFilePath(QLatin1String(kKeyFileName)));
    if (keyFile.open(QIODevice::ReadOnly)) {
        const QByteArray key = keyFile.readAll();
        keyFile.close();
        if (key.size() == 32) {
            if (lookup.state != BrowserSecretService::LookupState::Unavailable && storeKey(key))
                logLine(QStringLiteral("Moved the encryption key into the Secret Service"));
            return key;
        }
    }
    if (lookup.state == BrowserSecretService::LookupState::Found)
        return lookup.key;
    return {};
}

bool BrowserPasswordManager::storeKey(const QByteArray &key)
{
    const QString keyPath = KTPaths::dataFilePath(QLatin1String(kKeyFileName));
    QString error;
    if (BrowserSecretService::storeKey(key, &error)) {
        QFile::remove(keyPath);
        return true;
    }
    logLine(QStringLiteral("Secret Service store failed: %1 — falling back to %2").arg(error, QLatin1String(kKeyFileName)));
    QSaveFile file(keyPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(kOwnerOnly);
    file.write(key);
    if (!file.commit())
        return false;
    QFile::setPermissions(keyPath, kOwnerOnly);
    return true;
}
