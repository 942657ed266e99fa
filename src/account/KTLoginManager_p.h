#pragma once

#include "KTLoginManager.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

#include <QPointer>

class QTimer;

// A completion's context: completions run only while it lives (always when none was given).
struct KTContextGuard
{
    explicit KTContextGuard(QObject *context)
        : given(context != nullptr)
        , guard(context)
    {
    }
    bool alive() const { return !given || guard; }
    bool given;
    QPointer<QObject> guard;
};

// Private state and operations of KTLoginManager, shared by its source files (one per topic).
class KTLoginManager::Private
{
public:
    explicit Private(KTLoginManager *owner);

    KTLoginManager *q;
    QString webBaseURL;
    QString primaryAPIHost;
    QString secondaryAPIHost;
    int primaryServer = 0;
    QString webHost;
    QString siteBaseURL;
    int configVersion = 0;
    QStringList smsNumbers;
    QTimer *versionTimer = nullptr;
    QTimer *voicemailPollTimer = nullptr;
    bool isLoggedOut = false;
    bool networkAvailable = true;
    bool knownInterfacesValid = false;
    QSet<QString> knownInterfaces;
    QTimer *interfacePollTimer = nullptr;
    bool hasNetworkInformation = false;
    int serverBookmarksVersion = 0;
    bool primaryReachable = true;
    // The service as the program last met it: false after a configuration fetch that fell back to
    // the cached credentials, or a request that no host answered; true after any HTTP answer.
    bool serviceReachable = true;
    // The network error of the last failure reported without an HTTP answer (0 otherwise).
    int lastNetworkError = 0;
    bool cachedCredentialsLoaded = false;
    bool accountSwitchInFlight = false;
    bool configurationFetchInFlight = false;
    bool phoneEnabled = true;
    QString phoneReason;
    QVariantMap account;
    QVariantList accounts;
    // A browser sign-in started here waits for its callback; other callbacks are ignored.
    bool browserSignInPending = false;
    // Incremented by logout: answers to requests sent before it are dropped.
    int sessionGeneration = 0;

    // Intervals and time-outs in one place; tests scale them down instead of waiting minutes.
    static constexpr int kVersionIntervalMs = 300000;
    static constexpr int kVoicemailIntervalMs = 120000;
    static constexpr int kInterfacePollIntervalMs = 5000;
    static double timerScale; // poll intervals
    static double requestTimeoutScale; // failover attempt lengths
    static int scaledTimer(int milliseconds);
    static int scaledTimeout(int milliseconds);
    // Replaces the interface enumeration (tests only); empty: the machine's interfaces.
    static std::function<QSet<QString>()> interfaceSource;

    // Servers and requests.
    void updatePrimaryServer(int server);
    void postPrimaryReachable();
    void failoverRequest(const KTHttpRequest &request, const QString &primaryBase, const QString &secondaryBase,
                         int primaryTimeoutMs, int secondaryTimeoutMs, bool strictReachability, QObject *context,
                         KTHttpCompletion completion, bool tracksService = false);
    void reportError(KTLoginErrorCode code, const QString &message, int networkError = 0);
    void setServiceReachable(bool reachable);
    QString encodedUserAgent() const;

    // Encrypted store.
    QByteArray storageKey() const;
    QByteArray encryptForStorage(const QByteArray &plaintext) const;
    QByteArray decryptFromStorage(const QByteArray &content) const;
    bool writeEncryptedFile(const QString &path, const QByteArray &plaintext) const;
    QByteArray readEncryptedFile(const QString &path, bool *exists = nullptr) const;
    void ensureCachedCredentialsLoaded();
    bool deliverCachedCredentials(const char *reason);

    // Network monitoring.
    void startNetworkMonitor();
    void checkNetworkStatus();
    static QSet<QString> currentNetworkInterfaces();

    // Sign-in and pairing.
    QString decryptPairingField(const QString &base64Ciphertext, const QString &keyText, const QByteArray &iv);
    void handlePairingReply(const KTHttpResponse &response);
    void postError(KTLoginErrorCode code, const QString &message);
    void acceptToken(const QString &token, bool posted);

    // Device configuration.
    void fetchSIPCredentialsWithPairing(bool pair);
    void getConfigurationPairing(bool pair, const QString &token, KTHttpCompletion completion);
    QString configurationPath(bool pair, const QString &token) const;
    void handleConfigurationReply(const KTHttpResponse &response, bool pair);
    bool handleNoAccountInResponse(const QVariantMap &reply);
    QVariantMap parseConfiguration(const QVariantMap &reply);

    // Polling.
    void checkVersionAndRefreshIfNeeded();
    void voicemailPollTimerFired();
    void fetchSIPCredentialsWithRefreshCallback(bool refreshCallback, int versionSeen = 0);
    bool shouldPromptForBuild(int serverBuild) const;

    // Voice-service queries.
    void checkBookmarksVersion();
    void fetchBrowserData();

    // Configuration parsers.
    QVariantMap parseConfigurationV2(const QVariantMap &reply);
    QVariantMap parseLegacyConfiguration(const QVariantMap &reply);
    void applyAccountInfo(const QVariantMap &credentials);
};
