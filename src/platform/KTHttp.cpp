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

namespace {
const char *const kTooLargeProperty = "ktBodyLimit";

// Aborts the reply once its body passes `limit` bytes (or announces more): an endless or huge body
// never sits in memory.
void capBodySize(QNetworkReply *reply, qint64 limit)
{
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

QNetworkAccessManager *KTHttp::networkManager()
{
    static QPointer<QNetworkAccessManager> manager;
    static std::once_flag once;
    std::call_once(once, [] {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    });
    return manager;
}

QNetworkRequest KTHttp::buildNetworkRequest(const KTHttpRequest &request)
{
    QNetworkRequest req(request.url);
    req.setTransferTimeout(request.timeoutMs);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     request.followRedirects ? int(QNetworkRequest::NoLessSafeRedirectPolicy)
                                             : int(QNetworkRequest::ManualRedirectPolicy));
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
    QNetworkAccessManager *nam = networkManager();
    if (!nam)
        return;
    const QNetworkRequest req = buildNetworkRequest(request);
    const QByteArray verb = request.method.toUpper();
    QNetworkReply *reply = nullptr;
    if (verb == "GET")
        reply = nam->get(req);
    else if (verb == "PUT")
        reply = nam->put(req, request.body);
    else if (verb == "POST")
        reply = nam->post(req, request.body);
    else if (verb == "HEAD")
        reply = nam->head(req);
    else if (verb == "DELETE" && request.body.isEmpty())
        reply = nam->deleteResource(req);
    else
        reply = nam->sendCustomRequest(req, verb, request.body);
    if (request.maxBodyBytes > 0)
        capBodySize(reply, request.maxBodyBytes);
    watchReply(reply, context, std::move(completion));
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
    QNetworkAccessManager *nam = networkManager();
    if (!nam)
        return;
    QNetworkRequest req = buildNetworkRequest(request);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    QNetworkReply *reply = request.method.toUpper() == "PUT" ? nam->put(req, multiPart) : nam->post(req, multiPart);
    multiPart->setParent(reply);
    watchReply(reply, context, std::move(completion));
}

void KTHttp::watchReply(QNetworkReply *reply, QObject *context, KTHttpCompletion completion)
{
    const bool contextGiven = context != nullptr;
    QPointer<QObject> guard(context);
    // The manager is the connection's context: the reply is always read and freed, even after the
    // caller's context died.
    QObject::connect(reply, &QNetworkReply::finished, networkManager(),
                     [reply, contextGiven, guard, completion = std::move(completion)]() {
                         handleReplyFinished(reply, contextGiven, guard.data(), completion);
                     });
}

void KTHttp::handleReplyFinished(QNetworkReply *reply, bool contextGiven, const QObject *context,
                                 const KTHttpCompletion &completion)
{
    KTHttpResponse response;
    response.url = reply->url();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    response.statusCode = status.isValid() ? status.toInt() : 0;
    response.body = reply->readAll();
    response.headers = reply->rawHeaderPairs();
    if (reply->error() != QNetworkReply::NoError && response.statusCode == 0) {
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
    reply->deleteLater();
    if ((!contextGiven || context) && completion)
        completion(response);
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
