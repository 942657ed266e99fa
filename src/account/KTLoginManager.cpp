#include "KTLoginManager.h"

#include "KTDesktop.h"
#include "KTLoginManager_p.h"
#include "KTMainThread.h"
#include "KTNotificationCenter.h"
#include "KTRedact.h"
#include "KTServiceConfig.h"
#include "KTSettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <cmath>

namespace {
constexpr int kVoiceServerPort = 3022;
constexpr int kAppBuild = 106;
const char kAppVersion[] = "5.1.7";

QString withoutCommas(QString text)
{
    return text.replace(QLatin1Char(','), QLatin1Char('.'));
}
} // namespace

double KTLoginManager::Private::timerScale = 1.0;
double KTLoginManager::Private::requestTimeoutScale = 1.0;
std::function<QSet<QString>()> KTLoginManager::Private::interfaceSource;

int KTLoginManager::Private::scaledTimer(int milliseconds)
{
    return std::max(1, int(std::lround(milliseconds * timerScale)));
}

int KTLoginManager::Private::scaledTimeout(int milliseconds)
{
    return std::max(1, int(std::lround(milliseconds * requestTimeoutScale)));
}

KTLoginManager::Private::Private(KTLoginManager *owner)
    : q(owner)
{
}

KTLoginManager *KTLoginManager::instance()
{
    static KTLoginManager *manager = new KTLoginManager(QCoreApplication::instance());
    return manager;
}

KTLoginManager::KTLoginManager(QObject *parent)
    : QObject(parent)
    , d(new Private(this))
{
    qRegisterMetaType<KTLoginErrorCode>();
    d->versionTimer = new QTimer(this);
    d->versionTimer->setInterval(Private::scaledTimer(Private::kVersionIntervalMs));
    d->voicemailPollTimer = new QTimer(this);
    d->voicemailPollTimer->setInterval(Private::scaledTimer(Private::kVoicemailIntervalMs));
    connect(d->versionTimer, &QTimer::timeout, this, [this] { d->checkVersionAndRefreshIfNeeded(); });
    connect(d->voicemailPollTimer, &QTimer::timeout, this, [this] { d->voicemailPollTimerFired(); });
    int server = KTSettings::intValue(QStringLiteral("KTPrimaryServer"), 0);
    if (server != 1 && server != 2)
        server = 1;
    d->updatePrimaryServer(server);
    d->startNetworkMonitor();
}

KTLoginManager::~KTLoginManager()
{
    delete d;
}

void KTLoginManager::Private::updatePrimaryServer(int server)
{
    if (server != 1 && server != 2)
        return;
    const int old = primaryServer;
    primaryServer = server;
    KTSettings::setValue(QStringLiteral("KTPrimaryServer"), server);
    const QString host1 = KTServiceConfig::apiHost1();
    const QString host2 = KTServiceConfig::apiHost2();
    const QString web1 = KTServiceConfig::webBaseURL1();
    primaryAPIHost = server == 1 ? host1 : host2;
    secondaryAPIHost = server == 1 ? host2 : host1;
    webBaseURL = server == 1 ? web1 : KTServiceConfig::webBaseURL2();
    siteBaseURL = KTServiceConfig::siteBaseURL();
    webHost = QUrl(webBaseURL).host(QUrl::FullyDecoded);
    if (webHost.isEmpty())
        webHost = QUrl(web1).host(QUrl::FullyDecoded);
    qInfo().noquote().nospace() << "[KTLoginManager] Primary server set to " << server << " (API: " << primaryAPIHost
                                << ", Web: " << webBaseURL << ")";
    if ((old == 1 || old == 2) && old != server) {
        KTLoginManager *owner = q;
        performOnMainThreadGuarded(owner, [owner] {
            KTNotificationCenter::instance()->post(KTPrimaryServerChangedNotification, owner);
        });
    }
}

void KTLoginManager::Private::postPrimaryReachable()
{
    KTLoginManager *owner = q;
    performOnMainThreadGuarded(owner, [owner] {
        KTNotificationCenter::instance()->post(KTPrimaryServerReachableNotification, owner);
    });
}

void KTLoginManager::Private::failoverRequest(const KTHttpRequest &request, const QString &primaryBase,
                                              const QString &secondaryBase, int primaryTimeoutMs,
                                              int secondaryTimeoutMs, bool strictReachability, QObject *context,
                                              KTHttpCompletion completion, bool tracksService)
{
    // The manager may be gone when the answer arrives: then nothing of its state is touched.
    QPointer<KTLoginManager> owner(q);
    const bool contextGiven = context != nullptr;
    QPointer<QObject> guard(context);
    KTHttp::sendWithFailover(
        request, primaryBase, secondaryBase, nullptr,
        [owner, contextGiven, guard, completion = std::move(completion), strictReachability,
         tracksService](const KTHttpResponse &response) {
            if (owner) {
                Private *self = owner->d;
                // The voice server gives the configuration: any answer of it below 500 shows the
                // service is there; no answer from any host, not.
                if (tracksService && response.statusCode == 0)
                    self->setServiceReachable(false);
                else if (tracksService && response.statusCode < 500)
                    self->setServiceReachable(true);
                if (!response.fromPrimary) {
                    self->primaryReachable = false;
                } else if (!strictReachability || response.errorString.isEmpty()) {
                    const bool was = self->primaryReachable;
                    self->primaryReachable = true;
                    if (!was)
                        self->postPrimaryReachable();
                }
            }
            if (contextGiven && !guard)
                return;
            if (completion)
                completion(response);
        },
        primaryTimeoutMs, secondaryTimeoutMs);
}

void KTLoginManager::Private::reportError(KTLoginErrorCode code, const QString &message, int networkError)
{
    qInfo().noquote().nospace() << "[KTLoginManager] Error: " << KTRedact::shortenSecrets(message);
    lastNetworkError = networkError;
    Q_EMIT q->didFailWithError(code, message);
}

void KTLoginManager::Private::setServiceReachable(bool reachable)
{
    if (serviceReachable == reachable)
        return;
    serviceReachable = reachable;
    qInfo().noquote().nospace() << "[KTLoginManager] Service " << (reachable ? "reachable again" : "not reachable");
    Q_EMIT q->serviceReachabilityChanged(reachable);
}

bool KTLoginManager::isServiceReachable() const
{
    return d->serviceReachable;
}

bool KTLoginManager::lastFailureWasCertificate() const
{
    return d->lastNetworkError == QNetworkReply::SslHandshakeFailedError;
}

QString KTLoginManager::Private::encodedUserAgent() const
{
    const QString agent = q->userAgent();
    if (agent.isEmpty())
        return {};
    return QString::fromLatin1(QUrl::toPercentEncoding(agent, QByteArrayLiteral("(),")));
}

QString KTLoginManager::primaryAPIHost() const
{
    return d->primaryAPIHost;
}

QString KTLoginManager::secondaryAPIHost() const
{
    return d->secondaryAPIHost;
}

QString KTLoginManager::webHost() const
{
    return d->webHost;
}

QString KTLoginManager::siteBaseURL() const
{
    return d->siteBaseURL;
}

QString KTLoginManager::intelligenceBaseURL() const
{
    return QStringLiteral("https://%1:4101").arg(d->primaryAPIHost);
}

QString KTLoginManager::intelligenceFallbackBaseURL() const
{
    return QStringLiteral("https://%1:4101").arg(d->secondaryAPIHost);
}

QString KTLoginManager::appointmentsBaseURL() const
{
    return QStringLiteral("https://%1:4557").arg(d->primaryAPIHost);
}

QString KTLoginManager::appointmentsFallbackBaseURL() const
{
    return QStringLiteral("https://%1:4557").arg(d->secondaryAPIHost);
}

QString KTLoginManager::assistantBaseURL() const
{
    return KTServiceConfig::assistantBaseURL();
}

QStringList KTLoginManager::smsNumbers() const
{
    return d->smsNumbers;
}

QString KTLoginManager::deviceIdentifier() const
{
    const QString id = KTDesktop::machineId();
    if (!id.isEmpty())
        return id;
    const QString key = QStringLiteral("KTDeviceIdentifierFallback");
    const QString stored = KTSettings::stringValue(key);
    if (!stored.isEmpty())
        return stored;
    const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    KTSettings::setValue(key, created);
    return created;
}

QString KTLoginManager::userAgent() const
{
    return QStringLiteral("KT Voice %1 (%2), %3 (%4), %5")
        .arg(QString::fromLatin1(kAppVersion))
        .arg(kAppBuild)
        .arg(withoutCommas(KTDesktop::hostName()), withoutCommas(KTDesktop::deviceModel()),
             withoutCommas(KTDesktop::osName()));
}

QString KTLoginManager::shortenHexForLog(const QString &text)
{
    return KTRedact::shortenHex(text);
}

void KTLoginManager::voiceServerRequest(const KTHttpRequest &request, QObject *context, KTHttpCompletion completion)
{
    const bool isGet = request.method.toUpper() == "GET";
    const QString primaryBase = QStringLiteral("https://%1:%2").arg(d->primaryAPIHost).arg(kVoiceServerPort);
    const QString secondaryBase = d->secondaryAPIHost.isEmpty()
        ? QString()
        : QStringLiteral("https://%1:%2").arg(d->secondaryAPIHost).arg(kVoiceServerPort);
    // Paths carry the token and the device id: shorten every token-like run, not only hex.
    qInfo().noquote().nospace() << "[KTLoginManager] Voice server request (primary): "
                                << QString::fromLatin1(request.method) << " "
                                << KTRedact::shortenSecrets(primaryBase + request.url.toString());
    const int primaryTimeout = isGet ? 5000 : 10000;
    d->failoverRequest(request, primaryBase, secondaryBase, Private::scaledTimeout(primaryTimeout),
                       Private::scaledTimeout(primaryTimeout + 5000), !isGet, context, std::move(completion), true);
}

void KTLoginManager::voiceServerGet(const QString &path, QObject *context, KTHttpCompletion completion)
{
    KTHttpRequest request;
    request.method = "GET";
    request.url = QUrl(path, QUrl::TolerantMode);
    request.timeoutMs = 30000;
    request.followRedirects = true;
    voiceServerRequest(request, context, std::move(completion));
}

void KTLoginManager::getAPIPath(const QString &path, QObject *context, KTHttpCompletion completion)
{
    const QString primaryBase = QStringLiteral("https://%1").arg(d->primaryAPIHost);
    qInfo().noquote().nospace() << "[KTLoginManager] API request (primary): "
                                << KTRedact::shortenSecrets(primaryBase + path);
    KTHttpRequest request;
    request.method = "GET";
    request.url = QUrl(path, QUrl::TolerantMode);
    request.timeoutMs = 30000;
    request.followRedirects = true;
    const QString secondaryBase = QStringLiteral("https://%1").arg(d->secondaryAPIHost);
    d->failoverRequest(request, primaryBase, secondaryBase, Private::scaledTimeout(5000), Private::scaledTimeout(10000), false,
                       context, std::move(completion));
}
