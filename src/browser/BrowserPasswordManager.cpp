#include "BrowserPasswordManager.h"

#include "BrowserSecretService.h"
#include "KTAccountStorage.h"
#include "KTCrypto.h"
#include "KTJson.h"
#include "KTPaths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>
#include <memory>

namespace {

const char *const kKeyFileName = "browser_key.bin";
// The sites of the logins that wait for the keyring, for the next start to name if this run ends
// before they were stored.
const char *const kWaitingSitesFileName = "browser_waiting_sites.json";
// How long a closing store with changes not yet written lets keyring work under way finish.
constexpr int kClosingWaitMs = 3000;
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// The stores of this process (one in the program; tests make more): while one lives, the record
// of waiting sites on disk is its own.
int liveStores = 0;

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

QString keyFilePath()
{
    return KTPaths::dataFilePath(QLatin1String(kKeyFileName));
}

QByteArray readKeyFile()
{
    QFile file(keyFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray key = file.readAll();
    return key.size() == 32 ? key : QByteArray();
}

bool writeKeyFile(const QByteArray &key)
{
    QSaveFile file(keyFilePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(kOwnerOnly);
    file.write(key);
    if (!file.commit())
        return false;
    QFile::setPermissions(keyFilePath(), kOwnerOnly);
    return true;
}

// The never-save sites of an account, beside its password file: not secret (no login, only
// sites, as the browser's history holds them), so they are known before the keyring hands over
// the key and a site the user refused is never asked about meanwhile.
QString neverSavePath(const QString &passwordFile)
{
    const QFileInfo file(passwordFile);
    QString name = file.completeBaseName();
    name.replace(QLatin1String("browser_passwords"), QLatin1String("browser_neversave"));
    return file.dir().filePath(name + QStringLiteral(".json"));
}

// What names a login among the waiting ones: its site, user name and origin.
QString waitingKey(const BrowserPasswordCredential &c)
{
    return BrowserPasswordManager::normalizeDomain(c.domain) + QLatin1Char('\n') + c.username + QLatin1Char('\n')
        + BrowserPasswordManager::originOf(credentialOrigin(c));
}

// A password file of any account means a key was made once: a keyring that cannot be asked now
// may well hold it.
bool anyPasswordFileExists()
{
    return !QDir(KTPaths::dataDirectory()).entryList({QStringLiteral("browser_passwords*.dat")}, QDir::Files).isEmpty();
}
} // namespace

// One question to the keyring, run on a thread of its own; the answer is read on the GUI thread.
struct BrowserPasswordManager::KeyringJob
{
    enum Kind { Lookup, StoreNewKey, MoveKeyFile };
    Kind kind = Lookup;
    QByteArray key; // the key to store
    BrowserSecretService::Lookup lookup;
    bool stored = false;
    QString error;
    std::unique_ptr<QThread> thread;
};

BrowserPasswordManager::BrowserPasswordManager(QObject *parent)
    : QObject(parent)
    , filePath(accountFilePath())
{
    ++liveStores;
    connect(KTAccountStorage::instance(), &KTAccountStorage::accountChanged, this,
            &BrowserPasswordManager::switchAccount);
    loadFromDisk();
}

// Closing: while changes wait to be written, keyring work under way gets a few seconds, so a
// change made just before a quit still reaches the disk. It is never cancelled: cancelling the
// keyring's unlock prompt ends gnome-keyring-daemon, the whole desktop's password store. A call
// still blocked is left to the ending process; the desktop closes its prompt.
BrowserPasswordManager::~BrowserPasswordManager()
{
    m_closing = true;
    const QDeadlineTimer deadline(kClosingWaitMs);
    while (m_job) {
        if (waitingLoginCount() > 0 && !m_quitWithoutWaiting && m_job->thread->wait(deadline)) {
            keyringJobFinished();
            continue;
        }
        (void)m_job->thread.release();
        break;
    }
    // What the user saved and the keyring never let be written is gone with the process: said,
    // site and user name (never the password), so it is not lost without a word.
    if (!m_notStoredLogged)
        logWaitingLoginsNotStored();
    --liveStores;
}

void BrowserPasswordManager::quitWithoutWaitingLogins()
{
    m_quitWithoutWaiting = true;
    m_recordWaitingSites = false;
    if (!m_recordedSites.isEmpty())
        QFile::remove(KTPaths::dataFilePath(QLatin1String(kWaitingSitesFileName)));
    m_recordedSites.clear();
}

// Nobody is left to unlock the keyring, and the process may be killed at any moment from now on:
// the log names what is lost at once, and the record of its sites stays for the next start.
void BrowserPasswordManager::endWithoutWaitingLogins()
{
    m_quitWithoutWaiting = true;
    recordWaitingSites();
    if (!m_notStoredLogged)
        logWaitingLoginsNotStored();
    m_notStoredLogged = true;
}

QStringList BrowserPasswordManager::takeSitesNotStored()
{
    if (liveStores > 0)
        return {};
    const QString path = KTPaths::dataFilePath(QLatin1String(kWaitingSitesFileName));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QVariant list = KTJson::parse(file.readAll());
    file.close();
    QFile::remove(path);
    QStringList sites;
    if (KTJson::isList(list))
        for (const QVariant &site : list.toList())
            if (const QString text = site.toString(); !text.isEmpty() && !sites.contains(text))
                sites << text;
    return sites;
}

int BrowserPasswordManager::waitingLoginCount() const
{
    const auto count = [](const QList<BrowserPasswordCredential> &credentials, const QSet<QString> &waiting) {
        return int(std::count_if(credentials.cbegin(), credentials.cend(),
                                 [&](const BrowserPasswordCredential &c) { return waiting.contains(waitingKey(c)); }));
    };
    int total = count(credentialList, m_waiting);
    for (const AccountLogins &held : m_held)
        total += count(held.credentials, held.waiting);
    return total;
}

void BrowserPasswordManager::holdSaveOffer(const HeldSaveOffer &offer)
{
    m_heldOffers.append(offer);
}

QList<BrowserPasswordManager::HeldSaveOffer> BrowserPasswordManager::takeHeldSaveOffers(const QObject *asker)
{
    QList<HeldSaveOffer> taken;
    const QString account = KTAccountStorage::instance()->tag();
    for (qsizetype i = 0; i < m_heldOffers.size();) {
        const HeldSaveOffer &offer = m_heldOffers.at(i);
        if (offer.account == account && (!asker || !offer.asker || offer.asker == asker))
            taken << m_heldOffers.takeAt(i);
        else
            ++i;
    }
    return taken;
}

void BrowserPasswordManager::fetchKey()
{
    if (cachedKey.isEmpty() && !m_mayMakeKey)
        askKeyring();
}

void BrowserPasswordManager::logWaitingLoginsNotStored()
{
    AccountLogins current;
    current.credentials = credentialList;
    current.waiting = m_waiting;
    logLoginsNotStored(current);
    for (const AccountLogins &held : std::as_const(m_held))
        logLoginsNotStored(held);
}

// Every account's: the key is one, so all of them wait for the same unlock.
QStringList BrowserPasswordManager::waitingSites() const
{
    QStringList sites;
    const auto collect = [&](const QList<BrowserPasswordCredential> &credentials, const QSet<QString> &waiting) {
        for (const BrowserPasswordCredential &c : credentials)
            if (waiting.contains(waitingKey(c)) && !sites.contains(normalizeDomain(c.domain)))
                sites << normalizeDomain(c.domain);
    };
    collect(credentialList, m_waiting);
    for (const AccountLogins &held : m_held)
        collect(held.credentials, held.waiting);
    std::sort(sites.begin(), sites.end());
    return sites;
}

// Written when the sites change, removed once nothing waits; a record another run left is never
// touched before this run has one of its own.
void BrowserPasswordManager::recordWaitingSites()
{
    if (!m_recordWaitingSites)
        return;
    const QStringList sites = waitingSites();
    if (sites == m_recordedSites)
        return;
    const QString path = KTPaths::dataFilePath(QLatin1String(kWaitingSitesFileName));
    if (sites.isEmpty()) {
        QFile::remove(path);
    } else {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.setPermissions(kOwnerOnly);
        file.write(KTJson::serialize(QVariantList(sites.cbegin(), sites.cend())));
        if (!file.commit())
            return;
        QFile::setPermissions(path, kOwnerOnly);
    }
    m_recordedSites = sites;
}

void BrowserPasswordManager::logLoginsNotStored(const AccountLogins &logins)
{
    for (const BrowserPasswordCredential &c : logins.credentials)
        if (logins.waiting.contains(waitingKey(c)))
            logLine(QStringLiteral("Not stored, the keyring never handed over the key: the password for %1 (%2)")
                        .arg(normalizeDomain(c.domain), c.username));
}

void BrowserPasswordManager::swapWithCurrent(AccountLogins &other)
{
    std::swap(filePath, other.filePath);
    std::swap(credentialList, other.credentials);
    std::swap(neverSaveSet, other.neverSave);
    std::swap(m_loadPending, other.loadPending);
    std::swap(m_unsaved, other.unsaved);
    std::swap(m_keepFileAside, other.keepFileAside);
    std::swap(m_waiting, other.waiting);
    std::swap(m_neverSaveListed, other.neverSaveListed);
    std::swap(m_neverAdded, other.neverAdded);
    std::swap(m_neverRemoved, other.neverRemoved);
}

// Another account's logins. What memory holds of the old one goes; its changes that still wait
// for the key are kept apart and written to its own file once the key comes.
void BrowserPasswordManager::switchAccount()
{
    const QString path = accountFilePath();
    if (path == filePath)
        return;
    AccountLogins previous;
    swapWithCurrent(previous);
    if (previous.unsaved || !previous.waiting.isEmpty()) {
        logLine(QStringLiteral("Keeping the unsaved changes of ") + previous.filePath.section(QLatin1Char('/'), -1)
                + QStringLiteral(" until the encryption key is available"));
        m_held.append(previous);
    }
    filePath = path;
    logLine(QStringLiteral("Account changed; using ") + path.section(QLatin1Char('/'), -1));
    const auto held = std::find_if(m_held.begin(), m_held.end(), [&](const AccountLogins &a) { return a.filePath == path; });
    if (held != m_held.end()) {
        swapWithCurrent(*held);
        m_held.erase(held);
    } else {
        loadFromDisk();
    }
    Q_EMIT storedLoginsChanged();
}

namespace {
QPointer<BrowserPasswordManager> theStore;
} // namespace

BrowserPasswordManager *BrowserPasswordManager::instance()
{
    static BrowserPasswordManager *store = theStore = new BrowserPasswordManager(QCoreApplication::instance());
    return store;
}

BrowserPasswordManager *BrowserPasswordManager::instanceIfMade()
{
    return theStore.data();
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
    waitForKeyIfNeeded();
    QList<BrowserPasswordCredential> found;
    for (const BrowserPasswordCredential &c : std::as_const(credentialList))
        if (matchesOrigin(c, page))
            found << c;
    return found;
}

QList<BrowserPasswordCredential> BrowserPasswordManager::credentialsForDomain(const QString &domain)
{
    waitForKeyIfNeeded();
    const QString wanted = normalizeDomain(domain);
    QList<BrowserPasswordCredential> found;
    for (const BrowserPasswordCredential &c : std::as_const(credentialList))
        if (normalizeDomain(c.domain) == wanted)
            found << c;
    return found;
}

QList<BrowserPasswordCredential> BrowserPasswordManager::allCredentials()
{
    waitForKeyIfNeeded();
    return credentialList;
}

void BrowserPasswordManager::saveCredential(BrowserPasswordCredential credential)
{
    if (credential.domain.isNull() || credential.username.isNull())
        return;
    credential.domain = normalizeDomain(credential.domain);
    const QDateTime now = QDateTime::currentDateTime();
    for (BrowserPasswordCredential &c : credentialList) {
        if (sameLogin(c, credential)) {
            c.password = credential.password;
            c.lastUsedAt = now;
            m_waiting.insert(waitingKey(c));
            saveToDisk();
            logLine(QStringLiteral("Updated credential for %1 (%2)").arg(credential.domain, credential.username));
            return;
        }
    }
    if (!credential.createdAt.isValid())
        credential.createdAt = now;
    credential.lastUsedAt = now;
    credentialList.append(credential);
    m_waiting.insert(waitingKey(credential));
    saveToDisk();
    logLine(QStringLiteral("Saved new credential for %1 (%2)").arg(credential.domain, credential.username));
}

void BrowserPasswordManager::deleteCredential(const QString &domain, const QString &username)
{
    const QString normalized = normalizeDomain(domain);
    const qsizetype before = credentialList.size();
    credentialList.removeIf([&](const BrowserPasswordCredential &c) { return sameCredential(c, normalized, username); });
    if (credentialList.size() == before)
        return;
    QSet<QString> left;
    for (const BrowserPasswordCredential &c : std::as_const(credentialList))
        left.insert(waitingKey(c));
    m_waiting.intersect(left);
    saveToDisk();
    logLine(QStringLiteral("Deleted credential for %1 (%2)").arg(domain, username));
}

bool BrowserPasswordManager::isNeverSaveDomain(const QString &domain)
{
    waitForKeyIfNeeded();
    return neverSaveSet.contains(normalizeDomain(domain));
}

void BrowserPasswordManager::addNeverSaveDomain(const QString &domain)
{
    const QString normalized = normalizeDomain(domain);
    neverSaveSet.insert(normalized);
    if (m_loadPending) {
        m_neverAdded.insert(normalized);
        m_neverRemoved.remove(normalized);
    }
    writeNeverSaveList();
    saveToDisk();
    logLine(QStringLiteral("Added never-save domain: ") + normalized);
}

void BrowserPasswordManager::removeNeverSaveDomain(const QString &domain)
{
    const QString normalized = normalizeDomain(domain);
    neverSaveSet.remove(normalized);
    if (m_loadPending) {
        m_neverRemoved.insert(normalized);
        m_neverAdded.remove(normalized);
    }
    writeNeverSaveList();
    saveToDisk();
    logLine(QStringLiteral("Removed never-save domain: ") + normalized);
}

QStringList BrowserPasswordManager::neverSaveDomains()
{
    waitForKeyIfNeeded();
    QStringList domains(neverSaveSet.cbegin(), neverSaveSet.cend());
    std::sort(domains.begin(), domains.end()); // QString's operator< compares UTF-16 code units
    return domains;
}

void BrowserPasswordManager::clearAll()
{
    credentialList.clear();
    neverSaveSet.clear();
    QFile::remove(filePath);
    QFile::remove(neverSavePath(filePath));
    m_waiting.clear();
    m_neverSaveListed = false;
    m_neverAdded.clear();
    m_neverRemoved.clear();
    // The user asked for nothing to be kept, the unread file and waiting changes included.
    m_loadPending = false;
    m_unsaved = false;
    m_keepFileAside = false;
    m_heldOffers.clear();
    recordWaitingSites();
    logLine(QStringLiteral("Cleared all password data"));
}

void BrowserPasswordManager::loadNeverSaveList()
{
    QFile file(neverSavePath(filePath));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QVariant list = KTJson::parse(file.readAll());
    if (!KTJson::isList(list))
        return;
    for (const QVariant &domain : list.toList())
        neverSaveSet.insert(domain.toString());
    m_neverSaveListed = true;
}

void BrowserPasswordManager::writeNeverSaveList()
{
    QVariantList list;
    for (const QString &domain : std::as_const(neverSaveSet))
        list << domain;
    const QString path = neverSavePath(filePath);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(kOwnerOnly);
    file.write(KTJson::serialize(list));
    if (file.commit()) {
        QFile::setPermissions(path, kOwnerOnly);
        m_neverSaveListed = true;
    }
}

void BrowserPasswordManager::loadFromDisk()
{
    if (!QFile::exists(filePath)) {
        logLine(QStringLiteral("No saved password file found"));
        return;
    }
    loadNeverSaveList();
    m_loadPending = true;
    retryPendingLoad();
}

// Decrypts and parses the file's bytes with each key at hand. A file that none of them opens is
// unreadable for good only once the keyring's answer is final; before that it waits for the key.
BrowserPasswordManager::ReadOutcome BrowserPasswordManager::readDocument(const QByteArray &bytes,
                                                                         QList<BrowserPasswordCredential> *credentials,
                                                                         QSet<QString> *neverSave)
{
    QVariantMap map;
    bool read = false;
    QString parseError;
    bool decrypted = false;
    if (bytes.size() > 16) {
        for (const QByteArray &key : {cachedKey, m_otherKey}) {
            if (key.isEmpty() || (key == cachedKey && m_newKeyUnconfirmed))
                continue;
            const QByteArray plain = KTCrypto::decrypt(bytes, key);
            if (plain.isEmpty())
                continue;
            decrypted = true;
            QString error;
            const QVariant document = KTJson::parse(plain, &error);
            if (error.isEmpty() && KTJson::isMap(document)) {
                map = document.toMap();
                read = true;
                break;
            }
            parseError = error;
        }
    }
    if (!read) {
        const bool final = bytes.size() <= 16 || m_keyringAnswered || m_mayMakeKey;
        if (decrypted) {
            logLine(QStringLiteral("Failed to parse password JSON: ") + parseError);
        } else {
            if (bytes.size() > 16 && (!cachedKey.isEmpty() || !m_otherKey.isEmpty()))
                logLine(QStringLiteral("Decryption failed"));
            logLine(QStringLiteral("Failed to decrypt password file"));
        }
        return final ? ReadOutcome::Unreadable : ReadOutcome::NeedsKey;
    }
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
    return ReadOutcome::Read;
}

// A file that waited for its key is read as soon as one is at hand; what was changed meanwhile
// goes on top of it, so nothing of either is lost.
void BrowserPasswordManager::retryPendingLoad()
{
    if (!m_loadPending)
        return;
    if (cachedKey.isEmpty() && m_otherKey.isEmpty() && !m_mayMakeKey) {
        askKeyring();
        return;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadPending = false;
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    if (bytes.isEmpty()) {
        m_loadPending = false;
        return;
    }
    QList<BrowserPasswordCredential> stored;
    QSet<QString> storedNever;
    switch (readDocument(bytes, &stored, &storedNever)) {
    case ReadOutcome::NeedsKey:
        askKeyring();
        return;
    case ReadOutcome::Unreadable:
        m_loadPending = false;
        m_keepFileAside = true;
        break;
    case ReadOutcome::Read: {
        m_loadPending = false;
        for (const BrowserPasswordCredential &c : std::as_const(credentialList)) {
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
        neverSaveSet = storedNever.unite(m_neverAdded).subtract(m_neverRemoved);
        m_neverAdded.clear();
        m_neverRemoved.clear();
        writeNeverSaveList();
        break;
    }
    }
    if (m_unsaved)
        saveToDisk();
}

// What callers read of a file that waits for its key is empty; the keyring is asked (once, then
// again when the user acts), off this thread.
void BrowserPasswordManager::waitForKeyIfNeeded()
{
    if (m_loadPending)
        askKeyring();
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

QByteArray BrowserPasswordManager::encryptData(const QByteArray &data)
{
    const QByteArray key = encryptionKey();
    if (key.isEmpty()) {
        logLine(QStringLiteral("Waiting for the encryption key; changes are kept in memory"));
        return {};
    }
    const QByteArray result = KTCrypto::encrypt(data, key);
    if (result.isEmpty()) {
        logLine(QStringLiteral("Encryption failed"));
        logLine(QStringLiteral("Failed to encrypt password data"));
    }
    return result;
}

void BrowserPasswordManager::saveToDisk()
{
    // Whatever became of the change, the record of what waits follows it.
    const auto record = qScopeGuard([this] { recordWaitingSites(); });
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
    if (m_loadPending) {
        m_unsaved = true;
        logLine(QStringLiteral("Waiting for the encryption key; changes are kept in memory"));
        askKeyring();
        return;
    }
    const QByteArray encrypted = encryptData(json);
    if (encrypted.isEmpty()) {
        // Kept in memory and written with the next change, or once the key comes.
        m_unsaved = true;
        return;
    }
    m_unsaved = false;
    if (keepUnreadableFileAside()) {
        QSaveFile file(filePath);
        if (file.open(QIODevice::WriteOnly)) {
            file.setPermissions(kOwnerOnly);
            file.write(encrypted);
            if (file.commit()) {
                QFile::setPermissions(filePath, kOwnerOnly);
                m_waiting.clear();
            }
        }
    }
    logLine(QStringLiteral("Saved %1 credentials to disk").arg(credentialList.size()));
}

// The key to write with, when one is at hand; otherwise the keyring is asked, or a new key made
// when the keyring answered that it holds none.
QByteArray BrowserPasswordManager::encryptionKey()
{
    if (!cachedKey.isEmpty())
        return m_newKeyUnconfirmed ? QByteArray() : cachedKey;
    if (m_mayMakeKey)
        makeKey();
    else
        askKeyring();
    return {};
}

// A new key, kept in the keyring (or its file) before anything is written with it.
bool BrowserPasswordManager::makeKey()
{
    if (m_job)
        return false; // the answer under way decides; the change is written after it
    if (m_closing && m_collectionLocked)
        return false; // its store would open an unlock prompt that nobody is left to see
    const QByteArray key = KTCrypto::randomBytes(32);
    if (key.size() != 32) {
        logLine(QStringLiteral("Failed to generate random encryption key"));
        return false;
    }
    cachedKey = key;
    m_mayMakeKey = false;
    m_keyringAnswered = true;
    m_newKeyUnconfirmed = true;
    startKeyringJob(KeyringJob::StoreNewKey, key);
    return true;
}

void BrowserPasswordManager::userWantsLogins()
{
    m_mayAskKeyring = true;
    if (m_loadPending || m_unsaved || !m_held.isEmpty())
        askKeyring();
}

// One question to the keyring at a time, off the GUI thread; after an answer without a key the
// next one waits for the user (userWantsLogins), not for the next page that shows a form.
void BrowserPasswordManager::askKeyring()
{
    if (m_job || !m_mayAskKeyring || m_closing)
        return;
    m_mayAskKeyring = false;
    logLine(QStringLiteral("Asking the Secret Service for the encryption key"));
    startKeyringJob(KeyringJob::Lookup);
}

void BrowserPasswordManager::startKeyringJob(int kind, const QByteArray &key)
{
    auto job = std::make_shared<KeyringJob>();
    job->kind = KeyringJob::Kind(kind);
    job->key = key;
    KeyringJob *raw = job.get();
    // The thread holds the job until it ends (keyringJobFinished lets it go), so an answer that
    // comes after the store is gone has somewhere to land.
    job->thread.reset(QThread::create([job] {
        if (job->kind == KeyringJob::Lookup)
            loadStoredKey(*job);
        else
            storeKey(*job);
    }));
    // Queued to this thread; dropped when the store is gone.
    connect(job->thread.get(), &QThread::finished, this, [this, raw] {
        if (m_job.get() == raw)
            keyringJobFinished();
    });
    m_job = job;
    job->thread->start();
}

// On the keyring thread: may block for as long as the keyring's unlock prompt stays open.
void BrowserPasswordManager::loadStoredKey(KeyringJob &job)
{
    job.lookup = BrowserSecretService::lookupKey();
}

// On the keyring thread.
void BrowserPasswordManager::storeKey(KeyringJob &job)
{
    job.stored = BrowserSecretService::storeKey(job.key, &job.error);
}

void BrowserPasswordManager::keyringJobFinished()
{
    const std::shared_ptr<KeyringJob> job = std::move(m_job);
    job->thread->wait();
    job->thread.reset();
    if (job->kind == KeyringJob::Lookup)
        keyLookupFinished(job->lookup);
    else
        keyStoreFinished(*job);
    if (!m_closing)
        Q_EMIT keyringAnswered();
}

bool BrowserPasswordManager::isAskingKeyring() const
{
    return m_job != nullptr;
}

bool BrowserPasswordManager::isWaitingForKey() const
{
    return m_loadPending;
}

bool BrowserPasswordManager::savesWaitForKey() const
{
    if (m_loadPending)
        return true;
    if (!cachedKey.isEmpty())
        return m_newKeyUnconfirmed;
    // No key yet: only a keyring that answered it holds none, and can take a new key without
    // being unlocked, lets a change be written at once.
    return !m_mayMakeKey || m_collectionLocked;
}

bool BrowserPasswordManager::isWaitingToBeStored(const BrowserPasswordCredential &credential) const
{
    return m_waiting.contains(waitingKey(credential));
}

bool BrowserPasswordManager::neverSaveListKnown() const
{
    return !m_loadPending || m_neverSaveListed;
}

void BrowserPasswordManager::keyLookupFinished(const BrowserSecretService::Lookup &lookup)
{
    using State = BrowserSecretService::LookupState;
    if (!lookup.error.isEmpty())
        logLine(QStringLiteral("Secret Service lookup failed: ") + lookup.error);
    // A key file exists only while the keyring refused a key; it is read before the keyring's
    // key is known, and kept beside a different one (files may have been written with it).
    const QByteArray fileKey = readKeyFile();
    switch (lookup.state) {
    case State::Found:
        cachedKey = lookup.key;
        m_keyringAnswered = true;
        if (fileKey == lookup.key) {
            QFile::remove(keyFilePath());
        } else if (!fileKey.isEmpty()) {
            m_otherKey = fileKey;
            logLine(QStringLiteral("The key file holds another key than the Secret Service; reading with both"));
        }
        break;
    case State::NoItem:
    case State::Unusable:
        m_keyringAnswered = true;
        m_collectionLocked = lookup.collectionLocked;
        if (!fileKey.isEmpty()) {
            cachedKey = fileKey;
            startKeyringJob(KeyringJob::MoveKeyFile, fileKey);
        } else {
            m_mayMakeKey = true;
        }
        break;
    case State::Locked:
    case State::Unavailable:
        // The keyring may hold a key it cannot give now: no new key, unless nothing was ever
        // encrypted here and the keyring cannot be reached at all.
        if (!fileKey.isEmpty())
            cachedKey = fileKey;
        else if (lookup.state == State::Unavailable && !anyPasswordFileExists())
            m_mayMakeKey = true;
        if (cachedKey.isEmpty() && !m_mayMakeKey)
            logLine(lookup.state == State::Locked
                        ? QStringLiteral("The keyring is locked; saved passwords wait until it is unlocked")
                        : QStringLiteral("No encryption key available yet; asking again when the saved passwords are wanted"));
        break;
    }
    applyKey();
}

void BrowserPasswordManager::keyStoreFinished(const KeyringJob &job)
{
    if (job.stored) {
        if (readKeyFile() == job.key)
            QFile::remove(keyFilePath());
        logLine(job.kind == KeyringJob::MoveKeyFile ? QStringLiteral("Moved the encryption key into the Secret Service")
                                                    : QStringLiteral("Generated and stored new encryption key"));
    } else {
        logLine(QStringLiteral("Secret Service store failed: %1 — falling back to %2").arg(job.error, QLatin1String(kKeyFileName)));
        if (job.kind == KeyringJob::StoreNewKey)
            logLine(writeKeyFile(job.key) ? QStringLiteral("Generated and stored new encryption key")
                                          : QStringLiteral("WARNING: Failed to store encryption key"));
    }
    if (job.kind == KeyringJob::StoreNewKey)
        m_newKeyUnconfirmed = false;
    applyKey();
}

// A key (or the keyring's word that there is none) came: every account's waiting logins are read
// and their waiting changes written, each to its own file.
void BrowserPasswordManager::applyKey()
{
    if (cachedKey.isEmpty() && m_otherKey.isEmpty() && !m_mayMakeKey)
        return;
    for (qsizetype i = 0; i < m_held.size();) {
        swapWithCurrent(m_held[i]);
        retryPendingLoad();
        if (m_unsaved && !m_loadPending)
            saveToDisk();
        swapWithCurrent(m_held[i]);
        if (m_held[i].unsaved || m_held[i].loadPending)
            ++i;
        else
            m_held.removeAt(i);
    }
    const bool waited = m_loadPending || !m_waiting.isEmpty();
    retryPendingLoad();
    if (m_unsaved && !m_loadPending)
        saveToDisk();
    recordWaitingSites();
    if (waited && !m_closing)
        Q_EMIT storedLoginsChanged();
}
