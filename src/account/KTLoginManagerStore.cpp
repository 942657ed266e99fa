/*
 * Keeps the token, the SIP credentials and named strings in encrypted files of their own. They all
 * pass through writeEncryptedFile and readEncryptedFile, with a key that storageKey derives anew
 * for each operation. Failed reads come back as empty values, and empty values are refused on
 * writing, so an empty result means that nothing usable is stored. Reading the credentials also
 * changes shared state: cachedSIPCredentials can refill smsNumbers and hands the map to
 * applyAccountInfo, and clearCachedCredentials undoes the account info.
 */
#include "KTLoginManager.h"

#include "KTCrypto.h"
#include "KTJson.h"
#include "KTLoginManager_p.h"
#include "KTMainThread.h"
#include "KTPaths.h"
#include "KTServiceConfig.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>

namespace {
const QString kTokenFile = QStringLiteral("auth.dat");
const QString kCredentialsFile = QStringLiteral("credentials.dat");
constexpr int kIvLength = 16;

void logInfo(const char *text)
{
    qInfo().noquote().nospace() << "[KTLoginManager] " << text;
}
} // namespace

// SHA-256 gives 32 bytes however long the joined text is. Changing the separator, the order or the
// suffix has the same effect on existing files as a new device identifier.
QByteArray KTLoginManager::Private::storageKey() const
{
    // Follows the device identifier at every call: a new machine id makes old files unreadable.
    return KTCrypto::sha256((q->deviceIdentifier() + QLatin1Char(':') + KTServiceConfig::storagePassphraseSuffix())
                                .toUtf8());
}

// An empty result means empty input or failed encryption; only the failure is logged.
QByteArray KTLoginManager::Private::encryptForStorage(const QByteArray &plaintext) const
{
    if (plaintext.isEmpty())
        return {};
    const QByteArray content = KTCrypto::encrypt(plaintext, storageKey());
    if (content.isEmpty())
        logInfo("Encryption failed");
    return content;
}

QByteArray KTLoginManager::Private::decryptFromStorage(const QByteArray &content) const
{
    // Content of 16 bytes or fewer has no room for ciphertext behind the IV; 17 bytes is the least
    // that is passed on to decrypt.
    if (content.size() <= kIvLength)
        return {};
    const QByteArray plaintext = KTCrypto::decrypt(content, storageKey());
    if (plaintext.isEmpty())
        logInfo("Decryption failed");
    return plaintext;
}

bool KTLoginManager::Private::writeEncryptedFile(const QString &path, const QByteArray &plaintext) const
{
    if (plaintext.isEmpty())
        return false;
    const QByteArray content = encryptForStorage(plaintext);
    if (content.isEmpty())
        return false;
    // QSaveFile writes to a temporary file and replaces the target in commit, so a failure at any
    // step before that leaves the previous file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Access is narrowed to the owner before any content is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Returns an empty array for a missing, unreadable or undecryptable file. The optional exists flag
// is set before reading and tells a missing file from one that could not be used.
QByteArray KTLoginManager::Private::readEncryptedFile(const QString &path, bool *exists) const
{
    QFile file(path);
    const bool present = file.exists();
    if (exists)
        *exists = present;
    if (!present || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray content = file.readAll();
    if (content.isEmpty())
        return {};
    return decryptFromStorage(content);
}

// Slashes become underscores so that the name stays one file name and not a path: "sip/main" gives
// "sip_main.dat", the same file as for "sip_main".
QString KTLoginManager::encryptedFilePath(const QString &name) const
{
    QString fileName = name;
    fileName.replace(QLatin1Char('/'), QLatin1Char('_'));
    return KTPaths::dataFilePath(fileName + QStringLiteral(".dat"));
}

// An empty token is refused and leaves a stored one in place, so this cannot be used to sign out.
bool KTLoginManager::writeTokenFile(const QString &token)
{
    if (token.isEmpty())
        return false;
    const bool written = d->writeEncryptedFile(KTPaths::dataFilePath(kTokenFile), token.toUtf8());
    logInfo(written ? "Token saved to encrypted storage" : "Failed to write token file");
    return written;
}

// Reads and decrypts the file at every call, with nothing kept in memory, so apiKey and isLoggedIn
// cost a file read too. The token is empty if the file is missing, cannot be decrypted or does not
// hold plain text.
QString KTLoginManager::loadToken() const
{
    const QString path = KTPaths::dataFilePath(kTokenFile);
    if (!QFile::exists(path)) {
        logInfo("No token file found");
        return {};
    }
    const QByteArray plaintext = d->readEncryptedFile(path);
    // A wrong key passes the padding check about once in 256 reads; what it yields is no text.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion happens when the decoder's result becomes a QString, so hasError is
    // meaningful only after this line.
    const QString token = utf8.decode(plaintext);
    // Control characters, such as a line break or a zero byte, also mark the result as unusable,
    // even when it is valid UTF-8.
    const bool text = !utf8.hasError()
        && std::none_of(token.cbegin(), token.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
    if (plaintext.isEmpty() || !text) {
        logInfo("Failed to decrypt token");
        return {};
    }
    return token;
}

QString KTLoginManager::apiKey() const
{
    return loadToken();
}

bool KTLoginManager::isLoggedIn() const
{
    // Tells only that a readable token is stored; no server is asked whether it is still accepted.
    return !loadToken().isEmpty();
}

bool KTLoginManager::writeCredentialsFile(const QVariantMap &credentials)
{
    if (credentials.isEmpty())
        return false;
    const QByteArray json = KTJson::serialize(credentials);
    if (json.isEmpty()) {
        logInfo("Failed to serialize SIP credentials");
        return false;
    }
    const bool written = d->writeEncryptedFile(KTPaths::dataFilePath(kCredentialsFile), json);
    logInfo(written ? "SIP credentials cached to encrypted storage" : "Failed to write credentials file");
    return written;
}

// Not a plain getter: a successful read also updates smsNumbers and the account info. Each failure
// returns an empty map before that state is touched.
QVariantMap KTLoginManager::cachedSIPCredentials()
{
    const QString path = KTPaths::dataFilePath(kCredentialsFile);
    if (!QFile::exists(path)) {
        logInfo("No cached SIP credentials found");
        return {};
    }
    const QByteArray plaintext = d->readEncryptedFile(path);
    if (plaintext.isEmpty()) {
        logInfo("Failed to decrypt SIP credentials");
        return {};
    }
    const QVariant parsed = KTJson::parse(plaintext);
    if (!KTJson::isMap(parsed)) {
        logInfo("Failed to deserialize cached SIP credentials");
        return {};
    }
    const QVariantMap map = parsed.toMap();
    const QVariant sms = map.value(QStringLiteral("sms"));
    // Without a list under "sms", smsNumbers keeps its current value; an empty list clears it.
    if (KTJson::isList(sms)) {
        QStringList numbers;
        for (const QVariant &number : sms.toList())
            numbers << number.toString();
        d->smsNumbers = numbers;
        qInfo().noquote().nospace() << "[KTLoginManager] Restored SMS numbers from cache: " << numbers.size()
                                    << " numbers";
    }
    d->applyAccountInfo(map);
    logInfo("SIP credentials retrieved from encrypted cache");
    return map;
}

void KTLoginManager::Private::ensureCachedCredentialsLoaded()
{
    QCoreApplication *app = QCoreApplication::instance();
    // Calls from other threads, or before the application object exists, return without setting
    // the flag, so a later call on the main thread still loads the cache.
    if (cachedCredentialsLoaded || !app || QThread::currentThread() != app->thread())
        return;
    // Set before loading, so a nested call returns at once. A failed load is not repeated here
    // until clearCachedCredentials resets the flag.
    cachedCredentialsLoaded = true;
    q->cachedSIPCredentials();
}

// True means that cached credentials were found and handed to the main-thread helper, not that the
// signal has been emitted.
bool KTLoginManager::Private::deliverCachedCredentials(const char *reason)
{
    const QVariantMap map = q->cachedSIPCredentials();
    if (map.isEmpty())
        return false;
    qInfo().noquote().nospace() << "[KTLoginManager] Using cached SIP credentials (" << reason << ")";
    KTLoginManager *owner = q;
    const int generation = sessionGeneration;
    // Nothing is handed out once a logout came in between.
    performOnMainThreadGuarded(owner, [owner, map, generation] {
        if (generation == owner->d->sessionGeneration)
            Q_EMIT owner->didReceiveSIPCredentials(map);
    });
    return true;
}

void KTLoginManager::clearCachedCredentials()
{
    const QString path = KTPaths::dataFilePath(kCredentialsFile);
    if (QFile::exists(path)) {
        logInfo(QFile::remove(path) ? "Cached SIP credentials cleared"
                                    : "Warning: Failed to clear cached SIP credentials");
    } else {
        logInfo("No cached SIP credentials to clear");
    }
    // Runs whether or not a file was there or could be removed, so the account info in memory is
    // reset in each case.
    d->applyAccountInfo({});
    d->cachedCredentialsLoaded = false;
}

// Both parts are required: an empty value could not be told from a failed load, and an empty name
// would give the bare file name ".dat".
bool KTLoginManager::storeEncryptedString(const QString &value, const QString &name)
{
    if (value.isEmpty() || name.isEmpty())
        return false;
    return d->writeEncryptedFile(encryptedFilePath(name), value.toUtf8());
}

// A missing file and a failed decryption both give an empty string.
QString KTLoginManager::loadEncryptedString(const QString &name) const
{
    return QString::fromUtf8(d->readEncryptedFile(encryptedFilePath(name)));
}

// Uses the same name mapping as storing and loading; removing a name that was never stored has no
// effect.
void KTLoginManager::removeEncryptedString(const QString &name)
{
    QFile::remove(encryptedFilePath(name));
}
