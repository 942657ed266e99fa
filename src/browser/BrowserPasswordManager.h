#pragma once

#include "BrowserPasswordCredential.h"
#include "BrowserSecretService.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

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

    // "scheme://host:port" of a page address (default ports written out); empty for an address
    // that is not http or https or has no host.
    static QString originOf(const QUrl &url);
    // Whether a saved login may be offered on a page: same scheme, same port and the same
    // (normalized) host. Nothing saved on https is ever offered on http.
    static bool matchesOrigin(const BrowserPasswordCredential &credential, const QUrl &page);

    QList<BrowserPasswordCredential> credentialsForDomain(const QString &domain);
    QList<BrowserPasswordCredential> credentialsForOrigin(const QUrl &page);
    QList<BrowserPasswordCredential> allCredentials();
    void saveCredential(BrowserPasswordCredential credential);
    void deleteCredential(const QString &domain, const QString &username);
    bool isNeverSaveDomain(const QString &domain);
    void addNeverSaveDomain(const QString &domain);
    void removeNeverSaveDomain(const QString &domain);
    QStringList neverSaveDomains();
    void clearAll();
    // The user asked for saved logins (opened them, or saved one): a file still waiting for its
    // key may ask the keyring again.
    void userWantsLogins();
    // A question to the keyring is under way (off the GUI thread).
    bool isAskingKeyring() const;

private:
    enum class KeyNeed { MayCreate, ExistingOnly };

    void switchAccount();
    void loadFromDisk();
    void saveToDisk();
    QByteArray encryptionKey();
    QByteArray loadStoredKey();
    QByteArray keyFromLookup(const BrowserSecretService::Lookup &lookup);
    void requestKeyInBackground();
    void keyLookupFinished(const BrowserSecretService::Lookup &lookup);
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
    // A keyring question is under way; whether another may be asked before the user acts.
    bool m_lookupRunning = false;
    bool m_mayAskKeyring = true;
};
