#include "BrowserPasswordManager.h"

#include "BrowserSecretService.h"
#include "KTCrypto.h"
#include "KTJson.h"
#include "KTPaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <algorithm>

namespace {

const char *const kKeyFileName = "browser_key.bin";
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

void logLine(const QString &text)
{
    qInfo().noquote().nospace() << "[BrowserPasswordManager] " << text;
}

bool sameCredential(const BrowserPasswordCredential &c, const QString &normalizedDomain, const QString &username)
{
    return BrowserPasswordManager::normalizeDomain(c.domain) == normalizedDomain && c.username == username;
}

} // namespace

BrowserPasswordManager::BrowserPasswordManager(QObject *parent)
    : QObject(parent)
    , filePath(KTPaths::dataFilePath(QStringLiteral("browser_passwords.dat")))
{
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
        if (sameCredential(c, credential.domain, credential.username)) {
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
        const QString normalized = normalizeDomain(c.domain);
        auto it = std::find_if(stored.begin(), stored.end(),
                               [&](const BrowserPasswordCredential &s) { return sameCredential(s, normalized, c.username); });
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

QByteArray BrowserPasswordManager::encryptionKey()
{
    if (!cachedKey.isEmpty())
        return cachedKey;
    QByteArray key = loadStoredKey();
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
    const BrowserSecretService::Lookup lookup = BrowserSecretService::lookupKey();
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
