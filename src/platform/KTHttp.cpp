#include "KTHttp.h"

#include "KTJson.h"
#include "KTRedact.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <mutex>
#include <optional>
#include <utility>

namespace {
const char *const kTooLargeProperty = "ktBodyLimit";

// Aborts the reply once its body passes `limit` bytes (or announces more): an endless or huge body
// never sits in memory.
void capBodySize(QNetworkReply *reply, qint64 limit)
{
    // The network thread stops reading once the reply holds one byte past the limit, so a busy GUI
    // thread never lets a sender that does not stop fill memory before the abort below.
    reply->setReadBufferSize(limit + 1);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64 total) {
        if ((received > limit || total > limit) && !reply->property(kTooLargeProperty).isValid()) {
            reply->setProperty(kTooLargeProperty, limit);
            reply->abort();
        }
    });
}
} // namespace

void KTHttpRequest::setJsonBody(const QVariant &value)
{
    body = KTJson::serialize(value, false);
    contentType = "application/json";
}

QByteArray KTHttpResponse::header(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return {};
}

QVariant KTHttpResponse::json() const
{
    return KTJson::parse(body);
}

QVariantMap KTHttpResponse::jsonObject() const
{
    return KTJson::parseObject(body);
}

QVariantList KTHttpResponse::jsonArray() const
{
    return KTJson::parseArray(body);
}

QString KTHttpResponse::errorMessage() const
{
    if (!errorString.isEmpty())
        return errorString;
    if (statusCode >= 200 && statusCode <= 299)
        return {};
    return QStringLiteral("HTTP %1").arg(statusCode);
}

bool KTHttpResponse::certainlyNotDelivered() const
{
    if (statusCode != 0)
        return false;
    switch (networkError) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
        return true;
    default:
        return false;
    }
}

namespace {
// QNetworkRequest's own limit.
constexpr int kMaxRedirects = 50;

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host and port (the scheme's default when none is written).
QString originOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

bool carriesAuthorization(const KTHttpHeaders &headers)
{
    for (const auto &pair : headers)
        if (pair.first.compare("Authorization", Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void logRedirect(const QString &what, const QUrl &from, const QUrl &to)
{
    // Origins only: paths and queries may carry secrets.
    qInfo().noquote().nospace() << "[KTHttp] " << what << " (" << originOf(from) << " \u2192 " << originOf(to) << ")";
}

// The request to send for a redirect answer, or nothing when the redirect is not to be followed
// (the caller then gets the 3xx answer itself).
std::optional<KTHttpRequest> redirectedRequest(const KTHttpRequest &hop, int status, const QUrl &target,
                                               bool bodyRepeatable)
{
    const QString from = hop.url.scheme().toLower();
    const QString to = target.scheme().toLower();
    if ((to != QLatin1String("https") && to != QLatin1String("http")) || target.host().isEmpty()
        || (from == QLatin1String("https") && to != QLatin1String("https"))) {
        logRedirect(QStringLiteral("Redirect to a less safe address not followed"), hop.url, target);
        return std::nullopt;
    }
    const bool sameOrigin = originOf(hop.url) == originOf(target);
    if (!sameOrigin && carriesAuthorization(hop.headers)) {
        logRedirect(QStringLiteral("Redirect to another origin not followed: the request carries Authorization"),
                    hop.url, target);
        return std::nullopt;
    }
    KTHttpRequest next = hop;
    next.url = target;
    // As browsers and QNetworkAccessManager do: 307 and 308 repeat the request, the others fetch.
    if (status == 307 || status == 308) {
        if (!bodyRepeatable)
            return std::nullopt;
    } else if (hop.method.toUpper() != "HEAD") {
        next.method = "GET";
        next.body.clear();
        next.contentType.clear();
    }
    if (!sameOrigin) {
        const qsizetype before = next.headers.size();
        next.headers.removeIf([](const QPair<QByteArray, QByteArray> &pair) { return KTHttp::isCredentialHeader(pair.first); });
        if (next.headers.size() != before)
            logRedirect(QStringLiteral("Redirect leaves the origin: credential headers dropped"), hop.url, target);
    }
    return next;
}
} // namespace

// One request as its caller asked for it, followed across its redirects.
struct KTHttp::Exchange
{
    KTHttpRequest request; // the hop under way
    QHttpMultiPart *multiPart = nullptr; // only for the first hop: its body cannot be sent twice
    bool hopBodyRepeatable = true;
    int redirectsLeft = kMaxRedirects;
    bool contextGiven = false;
    QPointer<QObject> context;
    KTHttpCompletion completion;
};

namespace {
QPointer<QNetworkAccessManager> sharedManager;
std::once_flag sharedManagerOnce;
} // namespace

QNetworkAccessManager *KTHttp::networkManager()
{
    std::call_once(sharedManagerOnce, [] {
        sharedManager = new QNetworkAccessManager(QCoreApplication::instance());
        sharedManager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        // As a child of the application the manager would end only after the application object
        // is gone, while its thread may still deliver events through it: it ends just before,
        // whoever owns main() (the program releases it earlier still).
        qAddPostRoutine(&KTHttp::releaseNetworkManager);
    });
    return sharedManager;
}

void KTHttp::releaseNetworkManager()
{
    // Made now if never made, so that none is made after this.
    delete networkManager();
}

bool KTHttp::isCredentialHeader(const QByteArray &name)
{
    const QByteArray lower = name.trimmed().toLower();
    if (lower == "authorization" || lower == "proxy-authorization" || lower == "cookie")
        return true;
    for (const char *word : {"key", "token", "secret", "password", "auth", "session", "signature"})
        if (lower.contains(word))
            return true;
    return false;
}

QNetworkRequest KTHttp::buildNetworkRequest(const KTHttpRequest &request)
{
    QNetworkRequest req(request.url);
    req.setTransferTimeout(request.timeoutMs);
    // Redirects are decided hop by hop in hopFinished, never by the network manager, which would
    // send every header again to wherever it is sent.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, int(QNetworkRequest::ManualRedirectPolicy));
    if (!request.contentType.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
    for (const auto &pair : request.headers)
        req.setRawHeader(pair.first, pair.second);
    req.setRawHeader("User-Agent",
                     QStringLiteral("KeltranoVoice/%1 (Linux)").arg(QCoreApplication::applicationVersion()).toUtf8());
    return req;
}

void KTHttp::send(const KTHttpRequest &request, QObject *context, KTHttpCompletion completion)
{
    auto exchange = std::make_shared<Exchange>();
    exchange->request = request;
    exchange->contextGiven = context != nullptr;
    exchange->context = context;
    exchange->completion = std::move(completion);
    sendHop(exchange);
}

void KTHttp::get(const QUrl &url, QObject *context, KTHttpCompletion completion, int timeoutMs)
{
    KTHttpRequest request;
    request.url = url;
    request.timeoutMs = timeoutMs;
    send(request, context, std::move(completion));
}

void KTHttp::sendMultipart(const KTHttpRequest &request, QHttpMultiPart *multiPart, QObject *context,
                           KTHttpCompletion completion)
{
    auto exchange = std::make_shared<Exchange>();
    exchange->request = request;
    exchange->multiPart = multiPart;
    exchange->contextGiven = context != nullptr;
    exchange->context = context;
    exchange->completion = std::move(completion);
    sendHop(exchange);
}

void KTHttp::sendHop(const std::shared_ptr<Exchange> &exchange)
{
    QNetworkAccessManager *nam = networkManager();
    if (!nam)
        return;
    const KTHttpRequest &request = exchange->request;
    QNetworkRequest req = buildNetworkRequest(request);
    const QByteArray verb = request.method.toUpper();
    QNetworkReply *reply = nullptr;
    exchange->hopBodyRepeatable = exchange->multiPart == nullptr;
    if (QHttpMultiPart *multiPart = std::exchange(exchange->multiPart, nullptr)) {
        req.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
        reply = verb == "PUT" ? nam->put(req, multiPart) : nam->post(req, multiPart);
        multiPart->setParent(reply);
    } else if (verb == "GET") {
        reply = nam->get(req);
    } else if (verb == "PUT") {
        reply = nam->put(req, request.body);
    } else if (verb == "POST") {
        reply = nam->post(req, request.body);
    } else if (verb == "HEAD") {
        reply = nam->head(req);
    } else if (verb == "DELETE" && request.body.isEmpty()) {
        reply = nam->deleteResource(req);
    } else {
        reply = nam->sendCustomRequest(req, verb, request.body);
    }
    if (request.maxBodyBytes > 0)
        capBodySize(reply, request.maxBodyBytes);
    // The manager is the connection's context: the reply is always read and freed, even after the
    // caller's context died.
    QObject::connect(reply, &QNetworkReply::finished, nam, [reply, exchange] { hopFinished(reply, exchange); });
}

void KTHttp::hopFinished(QNetworkReply *reply, const std::shared_ptr<Exchange> &exchange)
{
    KTHttpResponse response;
    response.url = reply->url();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    response.statusCode = status.isValid() ? status.toInt() : 0;
    response.body = reply->readAll();
    response.headers = reply->rawHeaderPairs();
    // A failure of the connection itself (codes below 100) after the status came means the body
    // broke off (closed, or stalled past the time-out): that is no answer to act on, though the
    // server answered. HTTP's own error statuses keep their body and no error string.
    const QNetworkReply::NetworkError error = reply->error();
    const bool brokeOff = error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
    if (brokeOff && response.statusCode != 0)
        response.body.clear();
    if (error != QNetworkReply::NoError && (response.statusCode == 0 || brokeOff)) {
        response.errorString = reply->errorString();
        response.networkError = int(reply->error());
        response.timedOut = reply->error() == QNetworkReply::OperationCanceledError
            || reply->error() == QNetworkReply::TimeoutError;
    }
    if (const QVariant limit = reply->property(kTooLargeProperty); limit.isValid()) {
        response.tooLarge = true;
        response.statusCode = 0;
        response.body.clear();
        response.timedOut = false;
        response.networkError = int(QNetworkReply::OperationCanceledError);
        response.errorString = QStringLiteral("The reply is larger than %1 bytes").arg(limit.toLongLong());
    }
    const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    reply->deleteLater();
    if (exchange->contextGiven && !exchange->context)
        return;
    if (exchange->request.followRedirects && isRedirectStatus(response.statusCode) && !location.isEmpty()
        && exchange->redirectsLeft > 0) {
        if (auto next = redirectedRequest(exchange->request, response.statusCode, response.url.resolved(location),
                                          exchange->hopBodyRepeatable)) {
            exchange->request = std::move(*next);
            --exchange->redirectsLeft;
            sendHop(exchange);
            return;
        }
    }
    if (exchange->completion)
        exchange->completion(response);
}

QUrl KTHttp::urlWithBase(const QString &base, const QUrl &url)
{
    QString trimmed = base;
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    QString tail = url.toString(QUrl::FullyEncoded);
    if (!tail.startsWith(QLatin1Char('/')))
        tail.prepend(QLatin1Char('/'));
    return QUrl(trimmed + tail, QUrl::TolerantMode);
}

QString KTHttp::percentEncode(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

void KTHttp::sendWithFailover(const KTHttpRequest &request, const QString &primaryBase,
                              const QString &secondaryBase, QObject *context, KTHttpCompletion completion,
                              int primaryTimeoutMs, int secondaryTimeoutMs)
{
    const bool contextGiven = context != nullptr;
    QPointer<QObject> guard(context);
    KTHttpRequest primary = request;
    primary.url = urlWithBase(primaryBase, request.url);
    primary.timeoutMs = primaryTimeoutMs;
    send(primary, nullptr,
         [contextGiven, guard, primaryBase, secondaryBase, completion, primary, request,
          secondaryTimeoutMs](const KTHttpResponse &answer) {
             if (contextGiven && !guard)
                 return;
             if (answer.statusCode != 0 || secondaryBase.isEmpty() || secondaryBase == primaryBase) {
                 if (completion) {
                     KTHttpResponse copy = answer;
                     copy.fromPrimary = true;
                     completion(copy);
                 }
                 return;
             }
             // The path often carries the API token: never log more than its first characters.
             qInfo().noquote().nospace()
                 << "[KTHttp] Primary failed (" << answer.errorString << ") for "
                 << KTRedact::shortenSecrets(primary.url.path(QUrl::FullyDecoded)) << " \u2014 trying secondary";
             KTHttpRequest secondary = request;
             secondary.url = urlWithBase(secondaryBase, request.url);
             secondary.timeoutMs = secondaryTimeoutMs;
             send(secondary, nullptr, [contextGiven, guard, completion](const KTHttpResponse &second) {
                 if (contextGiven && !guard)
                     return;
                 if (completion) {
                     KTHttpResponse copy = second;
                     copy.fromPrimary = false;
                     completion(copy);
                 }
             });
         });
}
