#pragma once

#include "BrowserPasswordCredential.h"
#include "BrowserSecretService.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

// The site logins the browser saved, and the sites never to offer a save for. One per process;
// every change rewrites one encrypted file whose key lives in the Secret Service (or, when that
// refuses it, in an owner-only key file). The keyring is asked on a worker thread, never on the
// GUI thread: until its answer is in, a file on disk waits unread and changes wait in memory.
class BrowserPasswordManager : public QObject
{
    Q_OBJECT
public:
    explicit BrowserPasswordManager(QObject *parent = nullptr);
    ~BrowserPasswordManager() override;

    static BrowserPasswordManager *instance();
    // The store when something made it already, else nullptr (nothing is read or asked).
    static BrowserPasswordManager *instanceIfMade();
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
    // The user asked for saved logins (opened them, or saved one): what still waits for the key
    // may ask the keyring again.
    void userWantsLogins();
    // A question to the keyring (a lookup or a store) is under way, off the GUI thread.
    bool isAskingKeyring() const;
    // The current account's saved logins are on disk but cannot be read before the keyring
    // hands over the key (it is locked, or its unlock prompt is still open).
    bool isWaitingForKey() const;
    // A change made now waits in memory: the key has not come (the keyring was not asked yet,
    // its unlock prompt is open, or it answered that it is locked), or the file waits for it.
    bool savesWaitForKey() const;
    // Whether this login was saved (or changed) and waits in memory for the key to be written.
    bool isWaitingToBeStored(const BrowserPasswordCredential &credential) const;
    // The logins saved (or changed) that wait in memory for the key, of every account.
    int waitingLoginCount() const;
    // The user chose to quit without the logins that wait: closing does not wait for the keyring,
    // and the next start has nothing to tell about them (the user chose).
    void quitWithoutWaitingLogins();
    // The program is being ended without a person to ask (a session's logout): closing does not
    // wait for the keyring, the logins that wait are named in the log now, and their sites stay
    // recorded for the next start to name.
    void endWithoutWaitingLogins();
    // The sites whose saved logins an earlier run ended without storing (they waited for the
    // keyring), taken once: the record is gone afterwards. Reads one small file and makes no
    // store; empty once this run's store exists, as the record is then its own.
    static QStringList takeSitesNotStored();
    // Asks the keyring for the key when none is at hand (once without the user acting, as a page
    // that reads the logins does), so that whether a save waits is known soon.
    void fetchKey();

    // A save question that waits until the sites the user refused are known (their list waits
    // for the key): kept here, not in its window, so that it is asked before the program quits
    // even when that window is gone.
    struct HeldSaveOffer
    {
        QUrl page;
        QString username;
        QString password;
        QString account;         // KTAccountStorage's tag when it was held
        QPointer<QObject> asker; // the window that was to ask it
    };
    void holdSaveOffer(const HeldSaveOffer &offer);
    // The current account's held questions of this asker, and those whose asker is gone; all of
    // the current account's with no asker given.
    QList<HeldSaveOffer> takeHeldSaveOffers(const QObject *asker = nullptr);

    // Whether isNeverSaveDomain can answer: the never-save sites are known even while the file
    // waits for its key (they are also kept in a plain list beside it).
    bool neverSaveListKnown() const;

Q_SIGNALS:
    // What the store offers changed without a call of the caller's: the key came and the logins
    // that waited for it were read (or written), or the account changed.
    void storedLoginsChanged();
    // A question to the keyring (a lookup or a store) has its answer, with a key or without one.
    void keyringAnswered();

private:
    // One account's logins and what of them still waits for the key.
    struct AccountLogins
    {
        QString filePath;
        QList<BrowserPasswordCredential> credentials;
        QSet<QString> neverSave;
        bool loadPending = false;
        bool unsaved = false;
        bool keepFileAside = false;
        QSet<QString> waiting;
        bool neverSaveListed = false;
        QSet<QString> neverAdded, neverRemoved;
    };
    struct KeyringJob;
    enum class ReadOutcome { Read, Unreadable, NeedsKey };

    void switchAccount();
    void loadNeverSaveList();
    void writeNeverSaveList();
    void logLoginsNotStored(const AccountLogins &logins);
    void logWaitingLoginsNotStored();
    QStringList waitingSites() const;
    void recordWaitingSites();
    void swapWithCurrent(AccountLogins &other);
    void loadFromDisk();
    void saveToDisk();
    QByteArray encryptionKey();
    QByteArray encryptData(const QByteArray &data);
    bool makeKey();
    ReadOutcome readDocument(const QByteArray &bytes, QList<BrowserPasswordCredential> *credentials,
                             QSet<QString> *neverSave);
    void retryPendingLoad();
    void waitForKeyIfNeeded();
    bool keepUnreadableFileAside();
    void askKeyring();
    void startKeyringJob(int kind, const QByteArray &key = {});
    static void loadStoredKey(KeyringJob &job);
    static void storeKey(KeyringJob &job);
    void keyringJobFinished();
    void keyLookupFinished(const BrowserSecretService::Lookup &lookup);
    void keyStoreFinished(const KeyringJob &job);
    void applyKey();

    QList<BrowserPasswordCredential> credentialList;
    QSet<QString> neverSaveSet;
    QString filePath;
    // The key files are written with; empty until the keyring answered (or a key file gave one).
    QByteArray cachedKey;
    // A second key that only reads: a key file that differs from the keyring's key holds what
    // files were written with while the keyring could not be asked.
    QByteArray m_otherKey;

    // The current account's file is there and not read yet: it is read once a key is at hand,
    // and never written before that.
    bool m_loadPending = false;
    // Changes of the current account that wait in memory for a key.
    bool m_unsaved = false;
    // The file could not be read with any key there is: it is renamed, not overwritten.
    bool m_keepFileAside = false;
    // The logins (waitingKey) saved or changed since the file was last written.
    QSet<QString> m_waiting;
    // While the file waits for its key, the never-save sites are those of their plain list (read
    // beside it) with the changes made since; once the file is read, its own list with those
    // changes is the truth, and the plain list is written again to match.
    bool m_neverSaveListed = false;
    QSet<QString> m_neverAdded;
    QSet<QString> m_neverRemoved;
    // Other accounts' changes made while their file waited for the key, written once it comes.
    QList<AccountLogins> m_held;

    // The keyring's answer is in and final: its key (or that it holds none). Until then a file
    // that does not open with the key at hand may be another key's and waits.
    bool m_keyringAnswered = false;
    // The keyring holds no key and there is no key file: a new key may be made. Never while an
    // item exists that cannot be read now (locked) or the keyring cannot be asked.
    bool m_mayMakeKey = false;
    // A new key is being stored: nothing is written with it before it is kept somewhere.
    bool m_newKeyUnconfirmed = false;
    // The keyring holds no key and its default collection is locked: a new key waits for an unlock.
    bool m_collectionLocked = false;
    QList<HeldSaveOffer> m_heldOffers;
    // Whether the keyring may be asked without the user acting (once, then after each act).
    bool m_mayAskKeyring = true;
    bool m_closing = false;
    bool m_quitWithoutWaiting = false;
    // The waiting logins were named in the log already (the program is being ended).
    bool m_notStoredLogged = false;
    // The sites of the logins that wait, as last recorded on disk: kept there while they wait,
    // so that a run ended before it could say anything (killed, its display gone) still leaves
    // them for the next start. Only sites: the passwords exist in memory alone.
    QStringList m_recordedSites;
    bool m_recordWaitingSites = true;
    std::shared_ptr<KeyringJob> m_job;
};
