#include "KTLoginManager.h"

#include "KTJson.h"
#include "KTLoginManager_p.h"
#include "KTMainThread.h"
#include "KTPaths.h"

#include <QDebug>
#include <QFile>
#include <QTimer>

namespace {
void logLine(const QString &text)
{
    qInfo().noquote().nospace() << "[KTLoginManager] " << text;
}

QString switchRefusalText(const QString &code)
{
    if (code == QLatin1String("account_not_allowed"))
        return QStringLiteral("You no longer have access to that account.");
    if (code == QLatin1String("device_mismatch"))
        return QStringLiteral("This computer has been replaced by another device. Pair it again to use it.");
    if (code == QLatin1String("not_paired"))
        return QStringLiteral("This computer is not paired. Pair it again to switch accounts.");
    return QStringLiteral("The account could not be switched (%1).").arg(code);
}
} // namespace

void KTLoginManager::switchToAccountWithID(qint64 accountId, QObject *context,
                                           std::function<void(const QString &error)> completion)
{
    const KTContextGuard guard(context);
    QPointer<KTLoginManager> owner(this);
    // Failures reach the caller later, guarded only by the caller's context.
    const auto deliverFailure = [owner, guard, completion](const QString &text) {
        performOnMainThread([owner, guard, completion, text] {
            if (owner)
                owner->d->accountSwitchInFlight = false;
            if (completion && guard.alive())
                completion(text);
        });
    };
    const QString token = loadToken();
    if (token.isEmpty())
        return deliverFailure(QStringLiteral("This computer is not signed in."));

    KTHttpRequest request;
    request.method = "POST";
    request.url = QUrl(QStringLiteral("/switchAccountV2/") + KTHttp::percentEncode(token), QUrl::TolerantMode);
    request.timeoutMs = 30000;
    request.followRedirects = true;
    request.setJsonBody(QVariantMap{{QStringLiteral("account_id"), accountId},
                                    {QStringLiteral("deviceId"), deviceIdentifier()},
                                    {QStringLiteral("platform"), QStringLiteral("mac")}});
    logLine(QStringLiteral("Switching to account %1").arg(accountId));
    d->accountSwitchInFlight = true;
    const int generation = d->sessionGeneration;
    voiceServerRequest(request, this, [this, guard, completion, deliverFailure, generation](const KTHttpResponse &response) {
        if (!response.errorString.isEmpty())
            return deliverFailure(response.errorString);
        const QVariant parsed = KTJson::parse(response.body);
        if (response.statusCode != 200 || !KTJson::isMap(parsed))
            return deliverFailure(
                QStringLiteral("The server could not switch accounts (HTTP %1).").arg(response.statusCode));
        const QVariantMap reply = parsed.toMap();
        if (!KTJson::isNull(reply.value(QStringLiteral("error")))) {
            const QString code = KTJson::stringValue(reply, QStringLiteral("error"));
            logLine(QStringLiteral("Switch refused: ") + code);
            return deliverFailure(switchRefusalText(code));
        }
        // After a logout the answer belongs to nobody: nothing is parsed, stored or announced.
        const bool stale = generation != d->sessionGeneration || d->isLoggedOut;
        if (stale) {
            logLine(QStringLiteral("Ignoring account switch answer - logged out"));
        } else {
            const QVariantMap credentials = d->parseConfiguration(reply);
            writeCredentialsFile(credentials);
        }
        performOnMainThreadGuarded(this, [this, guard, completion, generation] {
            d->accountSwitchInFlight = false;
            if (d->isLoggedOut || generation != d->sessionGeneration)
                return;
            Q_EMIT credentialsRefreshed();
            if (completion && guard.alive())
                completion(QString());
        });
    });
}

void KTLoginManager::sendUnpairToServer()
{
    const QString token = loadToken();
    if (token.isEmpty()) {
        logLine(QStringLiteral("No token available for unpair notification"));
        return;
    }
    const QString path = QStringLiteral("/desktopMacUnpair/%1?deviceId=%2")
                             .arg(KTHttp::percentEncode(token), KTHttp::percentEncode(deviceIdentifier()));
    logLine(QStringLiteral("Sending unpair notification to server"));
    voiceServerGet(path, this, [](const KTHttpResponse &response) {
        if (!response.errorString.isEmpty())
            return logLine(QStringLiteral("Unpair notification failed: ") + response.errorString);
        logLine(QStringLiteral("Unpair notification sent (HTTP %1)").arg(response.statusCode));
        if (!response.body.isEmpty())
            logLine(QStringLiteral("Unpair response: ") + QString::fromUtf8(response.body));
    });
}

void KTLoginManager::logout()
{
    logLine(QStringLiteral("Logging out - clearing stored credentials"));
    d->isLoggedOut = true;
    ++d->sessionGeneration;
    d->browserSignInPending = false;
    if (d->versionTimer->isActive()) {
        logLine(QStringLiteral("Stopping version polling"));
        d->versionTimer->stop();
    }
    if (d->voicemailPollTimer->isActive()) {
        logLine(QStringLiteral("Stopping voicemail polling"));
        d->voicemailPollTimer->stop();
    }
    const QString tokenPath = KTPaths::dataFilePath(QStringLiteral("auth.dat"));
    if (QFile::exists(tokenPath)) {
        logLine(QFile::remove(tokenPath) ? QStringLiteral("Token removed from encrypted storage")
                                         : QStringLiteral("Warning: Failed to remove token"));
    }
    clearCachedCredentials();
    // The next sign-in finds out afresh.
    d->setServiceReachable(true);
    Q_EMIT didLogout();
}
