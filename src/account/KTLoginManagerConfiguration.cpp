#include "KTLoginManager.h"

#include "KTJson.h"
#include "KTLoginManager_p.h"
#include "KTMainThread.h"
#include "KTSettings.h"

#include <QDebug>

namespace {
const QString kPairedSetting = QStringLiteral("KTConfigV2Paired");

void logLine(const QString &text)
{
    qInfo().noquote().nospace() << "[KTLoginManager] " << text;
}
} // namespace

void KTLoginManager::fetchSIPCredentials()
{
    d->fetchSIPCredentialsWithPairing(false);
}

void KTLoginManager::fetchSIPCredentialsAfterPairing()
{
    d->fetchSIPCredentialsWithPairing(true);
}

void KTLoginManager::Private::fetchSIPCredentialsWithPairing(bool pair)
{
    isLoggedOut = false;
    const QString token = q->loadToken();
    if (token.isEmpty()) {
        logLine(QStringLiteral("No token available to fetch SIP credentials"));
        if (!deliverCachedCredentials("no token"))
            postError(KTLoginErrorCode::AuthenticationFailed, QStringLiteral("No authentication token available"));
        return;
    }
    if (!pair)
        pair = !KTSettings::boolValue(kPairedSetting, false);
    logLine(QStringLiteral("Fetching configuration")
            + (pair ? QStringLiteral(" with pair=1 (replaces any previous device)") : QString()));
    getConfigurationPairing(pair, token,
                            [this, pair](const KTHttpResponse &response) { handleConfigurationReply(response, pair); });
}

QString KTLoginManager::Private::configurationPath(bool pair, const QString &token) const
{
    // The token is one path segment: encoded, so no token can change the request's path or query.
    QString path = QStringLiteral("/desktopMacConfigurationV2/%1?deviceId=%2&type=%3%4")
                       .arg(KTHttp::percentEncode(token), KTHttp::percentEncode(q->deviceIdentifier()),
                            QStringLiteral("LINUX"), pair ? QStringLiteral("&pair=1") : QString());
    const QString agent = encodedUserAgent();
    if (!agent.isEmpty())
        path += QStringLiteral("&appVersion=") + agent;
    return path;
}

void KTLoginManager::Private::getConfigurationPairing(bool pair, const QString &token, KTHttpCompletion completion)
{
    configurationFetchInFlight = true;
    const int generation = sessionGeneration;
    KTLoginManager *owner = q;
    // Answers to a request sent before a logout are dropped: nothing is cached or emitted for them.
    auto wrapper = [owner, generation, completion = std::move(completion)](const KTHttpResponse &response) {
        Private *self = owner->d;
        if (generation != self->sessionGeneration)
            logLine(QStringLiteral("Ignoring configuration answer - logged out since it was asked"));
        else if (completion)
            completion(response);
        self->configurationFetchInFlight = false;
    };
    q->voiceServerGet(configurationPath(pair, token), q, wrapper);
}

void KTLoginManager::Private::handleConfigurationReply(const KTHttpResponse &response, bool pair)
{
    // Running from the cache means the service did not give this device its configuration: the
    // screens say so until it answers again.
    if (!response.errorString.isEmpty()) {
        logLine(QStringLiteral("Error fetching SIP credentials: ") + response.errorString);
        setServiceReachable(false);
        if (!deliverCachedCredentials("network error fallback"))
            reportError(KTLoginErrorCode::NetworkError, response.errorString, response.networkError);
        return;
    }
    if (response.statusCode != 200) {
        logLine(QStringLiteral("HTTP error fetching SIP credentials: %1").arg(response.statusCode));
        setServiceReachable(false);
        if (!deliverCachedCredentials("HTTP error fallback"))
            reportError(KTLoginErrorCode::InvalidResponse, QStringLiteral("HTTP error %1").arg(response.statusCode));
        return;
    }
    if (response.body.isEmpty()) {
        logLine(QStringLiteral("No data received for SIP credentials"));
        setServiceReachable(false);
        if (!deliverCachedCredentials("no data fallback"))
            reportError(KTLoginErrorCode::InvalidResponse, QStringLiteral("No data received from server"));
        return;
    }
    QString parseError;
    const QVariant parsed = KTJson::parse(response.body, &parseError);
    if (KTJson::isNull(parsed) && !parseError.isEmpty()) {
        logLine(QStringLiteral("Error parsing SIP credentials JSON: ") + parseError);
        reportError(KTLoginErrorCode::InvalidResponse, parseError);
        return;
    }
    if (!KTJson::isMap(parsed)) {
        logLine(QStringLiteral("Invalid SIP credentials format"));
        reportError(KTLoginErrorCode::InvalidResponse, QStringLiteral("Invalid SIP credentials format"));
        return;
    }
    const QVariantMap reply = parsed.toMap();
    if (handleNoAccountInResponse(reply))
        return;
    const QVariant error = reply.value(QStringLiteral("error"));
    if (!KTJson::isNull(error)) {
        const QString text = KTJson::stringValue(reply, QStringLiteral("error"));
        logLine(QStringLiteral("Server returned error: ") + text);
        reportError(KTLoginErrorCode::InvalidResponse, QStringLiteral("Server error: %1").arg(text));
        return;
    }
    logLine(QStringLiteral("Parsed credentials keys: ") + reply.keys().join(QStringLiteral(", ")));
    logLine(QStringLiteral("SIP credentials fetched successfully"));
    setServiceReachable(true);
    const QVariantMap credentials = parseConfiguration(reply);
    if (pair && KTJson::intValue(reply, QStringLiteral("api")) == 2)
        KTSettings::setValue(kPairedSetting, true);
    q->writeCredentialsFile(credentials);
    KTLoginManager *owner = q;
    const int generation = sessionGeneration;
    performOnMainThreadGuarded(owner, [owner, credentials, generation] {
        if (generation == owner->d->sessionGeneration)
            Q_EMIT owner->didReceiveSIPCredentials(credentials);
    });
}

bool KTLoginManager::Private::handleNoAccountInResponse(const QVariantMap &reply)
{
    const QVariant error = reply.value(QStringLiteral("error"));
    QString reason;
    if (!KTJson::isNull(error)) {
        if (!KTJson::isString(error))
            return false;
        const QString text = error.toString();
        if (text != QLatin1String("Invalid code") && text != QLatin1String("Account not found"))
            return false;
        reason = text;
    } else {
        if (KTJson::intValue(reply, QStringLiteral("api")) != 2 || KTJson::isMap(reply.value(QStringLiteral("account"))))
            return false;
        reason = QStringLiteral("account: null");
    }
    logLine(QStringLiteral("No account for this person (") + reason + QStringLiteral(") \u2014 logging out"));
    KTLoginManager *owner = q;
    performOnMainThreadGuarded(owner, [owner] {
        if (!owner->d->isLoggedOut)
            Q_EMIT owner->userHasNoAccount();
    });
    return true;
}

QVariantMap KTLoginManager::Private::parseConfiguration(const QVariantMap &reply)
{
    const QVariantMap credentials = KTJson::intValue(reply, QStringLiteral("api")) == 2 ? parseConfigurationV2(reply)
                                                                                       : parseLegacyConfiguration(reply);
    applyAccountInfo(credentials);
    return credentials;
}

bool KTLoginManager::isPhoneEnabled()
{
    d->ensureCachedCredentialsLoaded();
    return d->phoneEnabled;
}

QVariantMap KTLoginManager::currentAccount()
{
    d->ensureCachedCredentialsLoaded();
    return d->account;
}

QString KTLoginManager::phoneDisabledReason()
{
    d->ensureCachedCredentialsLoaded();
    return d->phoneReason;
}

QVariantList KTLoginManager::accounts()
{
    d->ensureCachedCredentialsLoaded();
    return d->accounts;
}
