#pragma once

#include "BrowserPasswordCredential.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

// The site logins the browser saved, and the sites never to offer a save for. One per process;
// every change rewrites one encrypted file whose key lives in the Secret Service (or, when that
// refuses it, in an owner-only key file).
class BrowserPasswordManager : public QObject
{
    Q_OBJECT
public:
    explicit BrowserPasswordManager(QObject *parent = nullptr);

    static BrowserPasswordManager *instance();
    static QString normalizeDomain(const QString &domain);

    QList<BrowserPasswordCredential> credentialsForDomain(const QString &domain);
    QList<BrowserPasswordCredential> allCredentials();
    void saveCredential(BrowserPasswordCredential credential);
    void deleteCredential(const QString &domain, const QString &username);
    bool isNeverSaveDomain(const QString &domain);
    void addNeverSaveDomain(const QString &domain);
    void removeNeverSaveDomain(const QString &domain);
    QStringList neverSaveDomains();
    void clearAll();

private:
    enum class KeyNeed { MayCreate, ExistingOnly };

    void loadFromDisk();
    void saveToDisk();
    QByteArray encryptionKey();
    QByteArray loadStoredKey();
    bool storeKey(const QByteArray &key);
    QByteArray encryptData(const QByteArray &data);
    QByteArray decryptData(const QByteArray &data);
    bool readDocument(const QByteArray &bytes, QList<BrowserPasswordCredential> *credentials, QSet<QString> *neverSave);
    void retryPendingLoad();
    bool keepUnreadableFileAside();

    QList<BrowserPasswordCredential> credentialList;
    QSet<QString> neverSaveSet;
    QString filePath;
    QByteArray cachedKey;

    // The file is there but no key could be had yet (service away or keyring locked): it is
    // read once a key turns up, and never written before that.
    bool m_loadPending = false;
    // The file could not be read with the key at hand: it is renamed, not overwritten.
    bool m_keepFileAside = false;
    // What the last Secret Service lookup said: whether a new key may be made.
    bool m_serviceHasNoKey = false;
};
