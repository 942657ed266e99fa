#include "KTLoginManager.h"

#include "KTJson.h"
#include "KTLoginManager_p.h"
#include "KTMainThread.h"
#include "KTSettings.h"

#include <QDateTime>
#include <QDebug>
#include <QTimer>

namespace {
constexpr int kAppBuild = 106;
constexpr qint64 kBuildPromptQuietSeconds = 86399;

void logLine(const QString &text)
{
    qInfo().noquote().nospace() << "[KTLoginManager] " << text;
}

} // namespace

void KTLoginManager::startVersionPolling()
{
    if (d->versionTimer->isActive()) {
        logLine(QStringLiteral("Version polling already active, skipping restart"));
        return;
    }
    logLine(QStringLiteral("Starting version polling (every 5 minutes)"));
    performOnMainThreadGuarded(this, [this] {
        if (d->versionTimer->isActive())
            return;
        d->versionTimer->start();
        d->checkVersionAndRefreshIfNeeded();
    });
}

void KTLoginManager::stopVersionPolling()
{
    if (!d->versionTimer->isActive())
        return;
    logLine(QStringLiteral("Stopping version polling"));
    d->versionTimer->stop();
}

void KTLoginManager::startVoicemailPolling()
{
    performOnMainThreadGuarded(this, [this] {
        if (d->voicemailPollTimer->isActive())
            return;
        logLine(QStringLiteral("Starting voicemail polling (every 2 minutes)"));
        d->voicemailPollTimer->start();
        d->voicemailPollTimerFired();
    });
}

void KTLoginManager::stopVoicemailPolling()
{
    if (!d->voicemailPollTimer->isActive())
        return;
    logLine(QStringLiteral("Stopping voicemail polling"));
    d->voicemailPollTimer->stop();
}

void KTLoginManager::Private::checkVersionAndRefreshIfNeeded()
{
    if (isLoggedOut) {
        logLine(QStringLiteral("Skipping version check - isLoggedOut is YES"));
        return;
    }
    logLine(QStringLiteral("Performing version check..."));
    const int generation = sessionGeneration;
    q->fetchVersionWithCompletion(q, [this, generation](int version, int build, int, const QString &error) {
        // An answer asked for before a logout belongs to that session, even when the computer
        // was paired again meanwhile: its -1 must not sign the new pairing out.
        if (isLoggedOut || generation != sessionGeneration)
            return;
        if (!error.isEmpty()) {
            logLine(QStringLiteral("Version check failed: ") + error);
            return;
        }
        if (primaryReachable)
            postPrimaryReachable();
        if (version == -1) {
            logLine(QStringLiteral("Server requested unregistration (device mismatch)"));
            q->stopVersionPolling();
            q->logout();
            return;
        }
        if (accountSwitchInFlight || configurationFetchInFlight) {
            logLine(QStringLiteral("Version check: a configuration fetch is in flight \u2014 its answer carries the version"));
            return;
        }
        if (version == configVersion || version <= 0) {
            logLine(QStringLiteral("Version check OK: %1 (no change)").arg(version));
        } else {
            // The new version is kept only once the refresh succeeded, so a failed refresh is tried again.
            logLine(QStringLiteral("Version changed from %1 to %2, refreshing credentials").arg(configVersion).arg(version));
            fetchSIPCredentialsWithRefreshCallback(true, version);
        }
        if (build > 0 && shouldPromptForBuild(build)) {
            logLine(QStringLiteral("Server build %1 is newer than app build %2, notifying").arg(build).arg(kAppBuild));
            KTLoginManager *owner = q;
            performOnMainThreadGuarded(owner, [owner, build] { Q_EMIT owner->buildUpgradeAvailable(build); });
        }
        checkBookmarksVersion();
    });
}

void KTLoginManager::fetchVersionWithCompletion(QObject *context, VersionCompletion completion)
{
    auto finish = [guard = KTContextGuard(context), completion](int version, int build, int primary,
                                                                 const QString &error) {
        if (completion && guard.alive())
            completion(version, build, primary, error);
    };
    const QString token = loadToken();
    if (token.isEmpty()) {
        finish(0, 0, 0, QStringLiteral("No token available"));
        return;
    }
    const QString path = QStringLiteral("/desktopMacCheckForUpdates/%1?deviceId=%2&type=LINUX")
                             .arg(KTHttp::percentEncode(token), KTHttp::percentEncode(deviceIdentifier()));
    voiceServerGet(path, this, [this, finish](const KTHttpResponse &response) {
        if (!response.errorString.isEmpty()) {
            logLine(QStringLiteral("Error fetching version: ") + response.errorString);
            return finish(0, 0, 0, response.errorString);
        }
        if (response.statusCode != 200) {
            logLine(QStringLiteral("HTTP error fetching version: %1").arg(response.statusCode));
            return finish(0, 0, 0, QStringLiteral("HTTP error %1").arg(response.statusCode));
        }
        if (response.body.isEmpty())
            return finish(0, 0, 0, QStringLiteral("No data received"));
        QString parseError;
        const QVariant parsed = KTJson::parse(response.body, &parseError);
        if (!KTJson::isMap(parsed)) {
            logLine(QStringLiteral("Error parsing version JSON: ") + parseError);
            return finish(0, 0, 0, parseError.isEmpty() ? QStringLiteral("Invalid version response") : parseError);
        }
        const QVariantMap reply = parsed.toMap();
        logLine(QStringLiteral("Version check response: ") + QString::fromUtf8(response.body));
        const int version = int(KTJson::int64Value(reply, QStringLiteral("version")));
        int build = int(KTJson::int64Value(reply, QStringLiteral("build")));
        const int primary = int(KTJson::int64Value(reply, QStringLiteral("primary")));
        logLine(QStringLiteral("Parsed version: %1, build: %2, primary: %3").arg(version).arg(build).arg(primary));
        if (build > 0) {
            const QString type = KTJson::stringValue(reply, QStringLiteral("type"));
            if (type.compare(QLatin1String("LINUX"), Qt::CaseInsensitive) != 0) {
                logLine(QStringLiteral("Ignoring upgrade build %1 \u2014 server did not confirm type=%2").arg(build).arg(type));
                build = 0;
            }
        }
        if (!KTJson::isNull(reply.value(QStringLiteral("bookmarks_version"))))
            d->serverBookmarksVersion = int(KTJson::int64Value(reply, QStringLiteral("bookmarks_version")));
        if (primary == 1 || primary == 2)
            d->updatePrimaryServer(primary);
        finish(version, build, primary, QString());
    });
}

bool KTLoginManager::Private::shouldPromptForBuild(int serverBuild) const
{
    if (serverBuild <= kAppBuild)
        return false;
    const QVariant stored = KTSettings::value(QStringLiteral("lastBuildPromptDate"));
    QDateTime last;
    bool isInteger = false;
    // The settings file keeps numbers as text: a whole number is seconds since the epoch.
    const qint64 seconds = stored.toString().toLongLong(&isInteger);
    if (KTJson::isNumber(stored) || (KTJson::isString(stored) && isInteger))
        last = QDateTime::fromSecsSinceEpoch(KTJson::isNumber(stored) ? KTJson::toInt64(stored) : seconds, Qt::UTC);
    else if (stored.toDateTime().isValid())
        last = stored.toDateTime();
    if (last.isValid()) {
        const qint64 elapsed = last.secsTo(QDateTime::currentDateTimeUtc());
        if (elapsed <= kBuildPromptQuietSeconds) {
            logLine(QStringLiteral("Build prompt suppressed (%1 seconds since last prompt)").arg(elapsed));
            return false;
        }
    }
    return true;
}

void KTLoginManager::Private::fetchSIPCredentialsWithRefreshCallback(bool refreshCallback, int versionSeen)
{
    const QString token = q->loadToken();
    if (token.isEmpty()) {
        logLine(QStringLiteral("No token available to fetch SIP credentials"));
        return;
    }
    logLine(QStringLiteral("Refreshing configuration"));
    getConfigurationPairing(false, token, [this, refreshCallback, versionSeen](const KTHttpResponse &response) {
        if (isLoggedOut)
            return logLine(QStringLiteral("Ignoring SIP credentials refresh - logged out"));
        if (!response.errorString.isEmpty())
            return logLine(QStringLiteral("Error refreshing SIP credentials: ") + response.errorString);
        if (response.statusCode != 200)
            return logLine(QStringLiteral("HTTP error refreshing SIP credentials: %1").arg(response.statusCode));
        if (response.body.isEmpty())
            return logLine(QStringLiteral("No data received for SIP credentials refresh"));
        QString parseError;
        const QVariant parsed = KTJson::parse(response.body, &parseError);
        if (!KTJson::isMap(parsed))
            return logLine(QStringLiteral("Error parsing refreshed SIP credentials JSON: ") + parseError);
        const QVariantMap reply = parsed.toMap();
        if (handleNoAccountInResponse(reply))
            return;
        if (!KTJson::isNull(reply.value(QStringLiteral("error"))))
            return logLine(QStringLiteral("Configuration refresh refused: ")
                           + KTJson::stringValue(reply, QStringLiteral("error")));
        logLine(QStringLiteral("SIP credentials refreshed successfully"));
        const int before = configVersion;
        const QVariantMap credentials = parseConfiguration(reply);
        if (configVersion == before && versionSeen > 0)
            configVersion = versionSeen;
        q->writeCredentialsFile(credentials);
        KTLoginManager *owner = q;
        performOnMainThreadGuarded(owner, [owner, credentials, refreshCallback] {
            if (owner->d->isLoggedOut)
                return logLine(QStringLiteral("Ignoring refresh notification - logged out"));
            if (refreshCallback)
                Q_EMIT owner->credentialsRefreshed();
            else
                Q_EMIT owner->didReceiveSIPCredentials(credentials);
        });
    });
}

void KTLoginManager::Private::voicemailPollTimerFired()
{
    logLine(QStringLiteral("voicemailPollTimerFired - isLoggedOut: ")
            + (isLoggedOut ? QStringLiteral("true") : QStringLiteral("false")));
    if (isLoggedOut)
        return;
    q->checkVoicemailNotificationsWithCompletion(
        q, [](int count) { logLine(QStringLiteral("voicemail poll result: %1 unread").arg(count)); });
}

void KTLoginManager::checkVoicemailNotificationsWithCompletion(QObject *context, UnreadCompletion completion)
{
    auto finish = [guard = KTContextGuard(context), completion](int count) {
        if (completion && guard.alive())
            completion(count);
    };
    const QString token = loadToken();
    if (token.isEmpty()) {
        logLine(QStringLiteral("checkVoicemailNotifications: no token"));
        finish(0);
        return;
    }
    logLine(QStringLiteral("checkVoicemailNotifications: fetching path"));
    const int generation = d->sessionGeneration;
    getAPIPath(QStringLiteral("/apps.php/voice/hasVoicemailAndChats/") + KTHttp::percentEncode(token), this,
               [this, finish, generation](const KTHttpResponse &response) {
                   if (generation != d->sessionGeneration) {
                       logLine(QStringLiteral("Ignoring unread counts - logged out since they were asked"));
                       return finish(0);
                   }
                   if (!response.errorString.isEmpty() || response.body.isEmpty()) {
                       logLine(QStringLiteral("Voicemail check failed: ") + response.errorMessage());
                       return finish(0);
                   }
                   const QVariant parsed = KTJson::parse(response.body);
                   if (response.statusCode != 200 || !KTJson::isMap(parsed))
                       return finish(0);
                   const QVariantMap reply = parsed.toMap();
                   logLine(QStringLiteral("voicemail response: ") + QString::fromUtf8(response.body));
                   const auto count = [&reply](const char *countKey, const char *flagKey) {
                       const QVariant value = reply.value(QString::fromLatin1(countKey));
                       if (KTJson::isNumber(value))
                           return int(KTJson::toInt64(value));
                       return KTJson::boolValue(reply, QString::fromLatin1(flagKey), false) ? -1 : 0;
                   };
                   const int voicemails = count("unreadVoicemailCount", "hasUnreadVoicemails");
                   const int chats = count("unreadChatCount", "hasUnreadChats");
                   logLine(QStringLiteral("Voicemail check: unread=%1, chatUnread=%2").arg(voicemails).arg(chats));
                   Q_EMIT voicemailUnreadCountChanged(voicemails);
                   Q_EMIT chatUnreadCountChanged(chats);
                   finish(voicemails);
               });
}
