#include "KTWidgetTokenManager.h"

#include "KTCrypto.h"
#include "KTDesktop.h"
#include "KTHttp.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTNotificationCenter.h"
#include "KTServiceConfig.h"
#include "KTWidgetTokenManager_p.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

namespace {
const QString kTokenName = QStringLiteral("widget_token");
const QString kExpiryName = QStringLiteral("widget_token_expiry");
const QString kKeyIdentifier = QStringLiteral("v1");
// The endpoint receives this device type from this client.
const QString kDeviceType = QStringLiteral("mac");
constexpr int kTokenPort = 3022;
constexpr int kPrimaryTimeoutMs = 5000;
constexpr int kSecondaryTimeoutMs = 10000;
constexpr int kCoolDownMs = 20000;
constexpr qint64 kRenewBeforeExpirySecs = 1800;
constexpr qint64 kMinimumRefreshSecs = 60;
constexpr qint64 kMaximumRefreshMs = 86400000;
constexpr qint64 kDefaultLifetimeSecs = 43200;

void logInfo(const QString &line)
{
    qInfo().noquote().nospace() << "[WidgetToken] " << line;
}

bool isHexText(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    });
}
} // namespace

double KTWidgetTokenManager::Private::timeScale = 1.0;

int KTWidgetTokenManager::Private::scaled(int milliseconds)
{
    return std::max(1, int(std::lround(milliseconds * timeScale)));
}

void KTWidgetTokenManager::setTimeScale(double scale)
{
    Private::timeScale = scale > 0 ? scale : 1.0;
}

KTWidgetTokenManager::Private::Private(KTWidgetTokenManager *owner)
    : q(owner)
{
}

KTWidgetTokenManager *KTWidgetTokenManager::instance()
{
    static KTWidgetTokenManager *manager = new KTWidgetTokenManager(QCoreApplication::instance());
    return manager;
}

KTWidgetTokenManager::KTWidgetTokenManager(QObject *parent)
    : QObject(parent)
    , d(new Private(this))
{
    d->refreshTimer = new QTimer(this);
    d->refreshTimer->setSingleShot(true);
    connect(d->refreshTimer, &QTimer::timeout, this, [this] { d->refreshTimerFired(); });
    d->loadCachedToken();
}

KTWidgetTokenManager::~KTWidgetTokenManager()
{
    delete d;
}

void KTWidgetTokenManager::tokenWithCompletion(QObject *context, Completion completion)
{
    const QString cached = cachedToken();
    if (!cached.isEmpty()) {
        if (completion) {
            const QPointer<QObject> guard(context);
            const bool hasContext = context != nullptr;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, hasContext, completion, cached] {
                    if (hasContext && !guard)
                        return;
                    completion(cached, QString());
                },
                Qt::QueuedConnection);
        }
        return;
    }
    if (completion)
        d->waiters.append(Private::Waiter{context, context != nullptr, std::move(completion)});
    if (!hasAppTokenSecret()) {
        d->finishWithToken({}, QStringLiteral("this build has no app-token secret"));
        return;
    }
    if (d->inFlight) {
        d->mintWantedAfterReset = true;
        return;
    }
    if (d->lastFailure.isValid() && d->lastFailure.elapsed() < Private::scaled(kCoolDownMs)) {
        d->finishWithToken({}, QStringLiteral("could not get an app token"));
        return;
    }
    d->inFlight = true;
    d->mintWantedAfterReset = false;
    d->mintToken();
}

void KTWidgetTokenManager::prefetchToken()
{
    if (!hasAppTokenSecret())
        return;
    if (!cachedToken().isEmpty()) {
        d->scheduleRefresh();
        return;
    }
    tokenWithCompletion(nullptr, {});
}

QString KTWidgetTokenManager::cachedToken() const
{
    if (d->token.isEmpty() || !d->expiry.isValid())
        return {};
    if (QDateTime::currentDateTimeUtc().secsTo(d->expiry) <= kRenewBeforeExpirySecs)
        return {};
    return d->token;
}

QDateTime KTWidgetTokenManager::tokenExpiry() const
{
    return d->expiry;
}

bool KTWidgetTokenManager::hasAppTokenSecret() const
{
    return !Private::signingKey().isEmpty();
}

void KTWidgetTokenManager::invalidateToken()
{
    d->token.clear();
    d->expiry = QDateTime();
    KTLoginManager *login = KTLoginManager::instance();
    login->removeEncryptedString(kTokenName);
    login->removeEncryptedString(kExpiryName);
}

void KTWidgetTokenManager::reset()
{
    d->refreshTimer->stop();
    // A mint under way was asked for with the previous account's API token.
    if (d->inFlight)
        ++d->generation;
    d->mintWantedAfterReset = false;
    invalidateToken();
    KTNotificationCenter::instance()->post(KTWidgetTokenDidChangeNotification);
}

void KTWidgetTokenManager::Private::loadCachedToken()
{
    KTLoginManager *login = KTLoginManager::instance();
    const QString storedToken = login->loadEncryptedString(kTokenName);
    const QString storedExpiry = login->loadEncryptedString(kExpiryName);
    if (storedToken.isEmpty() || storedExpiry.isEmpty())
        return;
    token = storedToken;
    expiry = QDateTime::fromSecsSinceEpoch(qint64(std::trunc(storedExpiry.toDouble())), Qt::UTC);
}

void KTWidgetTokenManager::Private::storeToken(const QString &newToken, const QDateTime &newExpiry)
{
    KTLoginManager *login = KTLoginManager::instance();
    login->storeEncryptedString(newToken, kTokenName);
    login->storeEncryptedString(QString::number(newExpiry.toSecsSinceEpoch()), kExpiryName);
    token = newToken;
    expiry = newExpiry;
    scheduleRefresh();
    KTNotificationCenter::instance()->post(KTWidgetTokenDidChangeNotification);
}

void KTWidgetTokenManager::Private::scheduleRefresh()
{
    refreshTimer->stop();
    if (!expiry.isValid())
        return;
    const qint64 seconds = std::max(QDateTime::currentDateTimeUtc().secsTo(expiry) - kRenewBeforeExpirySecs,
                                    kMinimumRefreshSecs);
    refreshTimer->start(int(std::min(seconds * 1000, kMaximumRefreshMs)));
}

void KTWidgetTokenManager::Private::refreshTimerFired()
{
    // The one-day cap can fire long before renewal is due: wait for the next turn instead.
    if (!q->cachedToken().isEmpty()) {
        scheduleRefresh();
        return;
    }
    q->tokenWithCompletion(nullptr, {});
}

QString KTWidgetTokenManager::Private::makeNonce()
{
    const QByteArray bytes = KTCrypto::randomBytes(16);
    if (bytes.size() < 16)
        return {};
    return QString::fromLatin1(KTCrypto::base64UrlEncode(bytes));
}

QByteArray KTWidgetTokenManager::Private::signingKey()
{
    const QString hex = KTServiceConfig::widgetSigningKey();
    if (hex.size() != 64 || !isHexText(hex))
        return {};
    return QByteArray::fromHex(hex.toLatin1());
}

QString KTWidgetTokenManager::Private::signPayload(const QString &apiKey, const QString &deviceId, const QString &appId,
                                                   const QString &ts, const QString &nonce)
{
    const QByteArray key = signingKey();
    if (key.isEmpty())
        return {};
    const QString message = QStringLiteral("%1\n%2\n%3\n%4\n%5").arg(apiKey, deviceId, appId, ts, nonce);
    return QString::fromLatin1(KTCrypto::hmacSha256(key, message.toUtf8()).toHex());
}

void KTWidgetTokenManager::Private::mintToken()
{
    KTLoginManager *login = KTLoginManager::instance();
    const QString apiKey = login->apiKey();
    if (apiKey.isEmpty()) {
        finishWithToken({}, QStringLiteral("not signed in"));
        return;
    }
    const QString deviceId = login->deviceIdentifier();
    const qint64 ts = std::llround(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    const QString nonce = makeNonce();
    const QString signature = signPayload(apiKey, deviceId, KTDesktopEntryIdentifier, QString::number(ts), nonce);
    if (signature.isEmpty() || nonce.isEmpty()) {
        finishWithToken({}, QStringLiteral("could not sign the request"));
        return;
    }
    QVariantMap body{{QStringLiteral("api_key"), apiKey},
                     {QStringLiteral("app_id"), KTDesktopEntryIdentifier},
                     {QStringLiteral("device_id"), deviceId},
                     {QStringLiteral("device_type"), kDeviceType},
                     {QStringLiteral("kid"), kKeyIdentifier},
                     {QStringLiteral("nonce"), nonce},
                     {QStringLiteral("sig"), signature},
                     {QStringLiteral("ts"), ts}};
    const QString agent = login->userAgent();
    if (!agent.isEmpty())
        body.insert(QStringLiteral("user_agent"), agent);
    const QByteArray payload = KTJson::serialize(body);
    if (payload.isEmpty()) {
        finishWithToken({}, QStringLiteral("could not build the request"));
        return;
    }
    postPayload(payload, login->primaryAPIHost(), false);
}

void KTWidgetTokenManager::Private::postPayload(const QByteArray &payload, const QString &host, bool retry)
{
    const QUrl url(QStringLiteral("https://%1:%2/token").arg(host).arg(kTokenPort), QUrl::StrictMode);
    if (host.isEmpty() || !url.isValid()) {
        finishWithToken({}, QStringLiteral("bad token URL"));
        return;
    }
    KTHttpRequest request;
    request.method = "POST";
    request.url = url;
    request.contentType = "application/json";
    request.body = payload;
    request.timeoutMs = scaled(retry ? kSecondaryTimeoutMs : kPrimaryTimeoutMs);
    const quint64 sentGeneration = generation;
    KTHttp::send(request, q, [this, payload, retry, sentGeneration](const KTHttpResponse &response) {
        handleReply(response, payload, retry, sentGeneration);
    });
}

void KTWidgetTokenManager::Private::handleReply(const KTHttpResponse &response, const QByteArray &payload, bool retry,
                                                quint64 sentGeneration)
{
    if (sentGeneration != generation) {
        // Asked for before reset(): the answer belongs to the previous account and is dropped.
        if (!waiters.isEmpty() || mintWantedAfterReset) {
            mintWantedAfterReset = false;
            mintToken();
        } else {
            inFlight = false;
        }
        return;
    }
    KTLoginManager *login = KTLoginManager::instance();
    if (!response.errorString.isEmpty() && !retry) {
        const QString secondary = login->secondaryAPIHost();
        if (!secondary.isEmpty()) {
            logInfo(QStringLiteral("primary unreachable (%1) — trying %2").arg(response.errorString, secondary));
            postPayload(payload, secondary, true);
            return;
        }
    }
    if (!response.errorString.isEmpty()) {
        finishWithToken({}, response.errorString);
        return;
    }
    if (response.statusCode != 200) {
        QString message;
        switch (response.statusCode) {
        case 401:
            message = QStringLiteral("the server refused this device (re-pair)");
            break;
        case 429:
            message = QStringLiteral("rate limited");
            break;
        case 503:
            message = QStringLiteral("the server cannot mint right now");
            break;
        default:
            message = QStringLiteral("the server answered %1").arg(response.statusCode);
        }
        logInfo(QStringLiteral("mint refused: ") + message);
        finishWithToken({}, message);
        return;
    }
    const QVariantMap reply = response.jsonObject();
    const QVariant tokenValue = reply.value(QStringLiteral("token"));
    const QString newToken = KTJson::isString(tokenValue) ? tokenValue.toString() : QString();
    if (newToken.isEmpty()) {
        finishWithToken({}, QStringLiteral("the server sent no token"));
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QVariant expiresAt = reply.value(QStringLiteral("expires_at"));
    QDateTime newExpiry;
    if (KTJson::isNumber(expiresAt) || KTJson::isString(expiresAt))
        newExpiry = QDateTime::fromSecsSinceEpoch(qint64(std::trunc(KTJson::toDouble(expiresAt, 0.0))), Qt::UTC);
    else
        newExpiry = now.addSecs(kDefaultLifetimeSecs);
    logInfo(QStringLiteral("minted, good for %1 hours").arg(QString::number(now.secsTo(newExpiry) / 3600.0, 'f', 1)));
    storeToken(newToken, newExpiry);
    finishWithToken(newToken, {});
}

void KTWidgetTokenManager::Private::finishWithToken(const QString &newToken, const QString &error)
{
    performOnMainThreadGuarded(q, [this, newToken, error] {
        inFlight = false;
        if (newToken.isEmpty())
            lastFailure.start();
        else
            lastFailure.invalidate();
        const QList<Waiter> delivered = std::exchange(waiters, {});
        for (const Waiter &waiter : delivered) {
            if (waiter.hasContext && !waiter.context)
                continue;
            if (waiter.completion)
                waiter.completion(newToken, error);
        }
    });
}
