#pragma once

#include "KTHttp.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

class QUrl;

// Carried by KTLoginManager::didFailWithError with its message.
enum class KTLoginErrorCode : int {
    InvalidResponse = 0, // the service's answer was unusable, or a request cannot be formed
    NetworkError = 1, // no HTTP answer
    AuthenticationFailed = 2, // sign-in or token problem
    StorageFailed = 3, // the received token cannot be stored
};
Q_DECLARE_METATYPE(KTLoginErrorCode)

// The desktop's relationship with the hosted service: primary and secondary servers, the stored
// API token and SIP credentials, sign-in and pairing, the device configuration, polling, and the
// requests other parts of the program make against the voice interface. One per process
// (`instance`); it starts no sign-in, fetch or poll by itself.
class KTLoginManager : public QObject
{
    Q_OBJECT
public:
    class Private;

    static KTLoginManager *instance();
    // The program uses `instance`; tests build managers of their own.
    explicit KTLoginManager(QObject *parent = nullptr);
    ~KTLoginManager() override;

    // Servers and base URLs (follow the primary choice at once).
    QString primaryAPIHost() const;
    QString secondaryAPIHost() const;
    QString webHost() const;
    QString siteBaseURL() const;
    QString intelligenceBaseURL() const;
    QString intelligenceFallbackBaseURL() const;
    QString appointmentsBaseURL() const;
    QString appointmentsFallbackBaseURL() const;
    QString assistantBaseURL() const;
    QStringList smsNumbers() const;

    QString deviceIdentifier() const;
    QString userAgent() const;
    static QString shortenHexForLog(const QString &text);

    // Whether the service answered the last time the program asked (see serviceReachabilityChanged).
    bool isServiceReachable() const;
    // The last failure reported with NetworkError was a TLS handshake the program refused (the
    // service's certificate could not be verified), not an absent answer.
    bool lastFailureWasCertificate() const;

    // Requests with failover to the secondary API host when the primary gives no HTTP answer.
    // The completion is not called once `context` (when given) has died.
    void getAPIPath(const QString &path, QObject *context, KTHttpCompletion completion);
    void voiceServerRequest(const KTHttpRequest &request, QObject *context, KTHttpCompletion completion);
    void voiceServerGet(const QString &path, QObject *context, KTHttpCompletion completion);

    // Encrypted token and credential store in the data folder.
    bool writeTokenFile(const QString &token);
    QString loadToken() const;
    QString apiKey() const;
    bool isLoggedIn() const;
    bool writeCredentialsFile(const QVariantMap &credentials);
    QVariantMap cachedSIPCredentials();
    void clearCachedCredentials();
    bool storeEncryptedString(const QString &value, const QString &name);
    QString loadEncryptedString(const QString &name) const;
    void removeEncryptedString(const QString &name);
    QString encryptedFilePath(const QString &name) const;

    // Sign-in: browser road and pairing code.
    void startLoginWithBrowser();
    bool handleCallbackURL(const QUrl &url);
    void exchangeCodeForToken(const QString &code);

    // Device configuration and the account it works in.
    void fetchSIPCredentials();
    void fetchSIPCredentialsAfterPairing();
    bool isPhoneEnabled();
    QVariantMap currentAccount();
    QString phoneDisabledReason();
    QVariantList accounts();

    // Polling (started by the application controller, stopped by logout).
    using VersionCompletion = std::function<void(int version, int build, int primary, const QString &error)>;
    using UnreadCompletion = std::function<void(int unreadVoicemails)>;
    void startVersionPolling();
    void stopVersionPolling();
    void startVoicemailPolling();
    void stopVoicemailPolling();
    void fetchVersionWithCompletion(QObject *context, VersionCompletion completion);
    void checkVoicemailNotificationsWithCompletion(QObject *context, UnreadCompletion completion);

    // Voice-service queries.
    using QueryCompletion = std::function<void(const QVariantMap &data, const QString &error)>;
    void fetchExtensionHintsWithCompletion(QObject *context, QueryCompletion completion);
    void fetchCNAMForPhoneNumber(const QString &phoneNumber, QObject *context, QueryCompletion completion);
    void uploadBookmarks(const QVariantMap &data);
    void setLocalBookmarksVersion(int version);

    // Account switch, unpair notice, logout.
    void switchToAccountWithID(qint64 accountId, QObject *context, std::function<void(const QString &error)> completion);
    void sendUnpairToServer();
    void logout();

Q_SIGNALS:
    void willOpenBrowser();
    void didReceiveToken(const QString &token);
    void didReceiveSIPCredentials(const QVariantMap &credentials);
    void didFailWithError(KTLoginErrorCode code, const QString &message);
    // The service stopped answering (the configuration came from the cache, or no host answered a
    // request), or answered again.
    void serviceReachabilityChanged(bool reachable);
    void didLogout();
    void credentialsRefreshed();
    void userHasNoAccount();
    void buildUpgradeAvailable(int serverBuild);
    void voicemailUnreadCountChanged(int count);
    void chatUnreadCountChanged(int count);
    void didReceiveBookmarks(const QVariantMap &bookmarks);

private:
    friend class Private;
    friend struct KTLoginManagerTestAccess;
    Private *d;
};
