#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>

class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QObject;

using KTHttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct KTHttpRequest
{
    QByteArray method = "GET";
    QUrl url;
    QByteArray body;
    QByteArray contentType;
    KTHttpHeaders headers;
    int timeoutMs = 30000;
    // Redirects are followed by KTHttp itself, up to 50: never from https to anything else; a
    // request that carries "Authorization" only within its origin (one to another origin is not
    // followed: the 3xx answer is what the caller gets); credential headers are dropped when a
    // redirect leaves the origin.
    bool followRedirects = true;
    // When above 0, a reply whose body grows past this many bytes is aborted (tooLarge).
    qint64 maxBodyBytes = 0;

    void setJsonBody(const QVariant &value);
};

struct KTHttpResponse
{
    int statusCode = 0; // 0: no HTTP answer came
    QByteArray body;
    // Set when no answer came, or when its body broke off after the status (then body is empty).
    QString errorString;
    bool timedOut = false;
    // The body passed the request's maxBodyBytes and the download was aborted; body is empty.
    bool tooLarge = false;
    bool fromPrimary = true;
    QUrl url;
    KTHttpHeaders headers;
    // The QNetworkReply::NetworkError of a reply that failed without any HTTP status or whose body
    // broke off; 0 otherwise.
    int networkError = 0;

    // True when the request certainly never reached the server (connection refused, host not
    // found, TLS handshake failed), so sending it again cannot make the server act on it twice.
    bool certainlyNotDelivered() const;

    QByteArray header(const QByteArray &name) const;
    QVariant json() const;
    QVariantMap jsonObject() const;
    QVariantList jsonArray() const;
    QString errorMessage() const;
};

using KTHttpCompletion = std::function<void(const KTHttpResponse &)>;

// The one HTTP client: one shared network manager, the user agent, time-outs and redirect policy
// set in one place, and completions dropped once the caller's context has died.
class KTHttp
{
public:
    // Null once released.
    static QNetworkAccessManager *networkManager();
    // Quit, before the application object ends: requests still under way are dropped and the
    // manager's thread ends while the TLS back end can still be reached.
    static void releaseNetworkManager();
    static QNetworkRequest buildNetworkRequest(const KTHttpRequest &request);
    static void send(const KTHttpRequest &request, QObject *context, KTHttpCompletion completion);
    static void get(const QUrl &url, QObject *context, KTHttpCompletion completion, int timeoutMs = 30000);
    static void sendMultipart(const KTHttpRequest &request, QHttpMultiPart *multiPart, QObject *context,
                              KTHttpCompletion completion);
    // Repeats the request on the secondary base only when the primary gave no HTTP answer.
    static void sendWithFailover(const KTHttpRequest &request, const QString &primaryBase,
                                 const QString &secondaryBase, QObject *context, KTHttpCompletion completion,
                                 int primaryTimeoutMs, int secondaryTimeoutMs);
    static QUrl urlWithBase(const QString &base, const QUrl &url);
    static QString percentEncode(const QString &text);
    // Headers that prove who is asking: they never travel to another origin on a redirect.
    static bool isCredentialHeader(const QByteArray &name);

private:
    struct Exchange;
    static void sendHop(const std::shared_ptr<Exchange> &exchange);
    static void hopFinished(QNetworkReply *reply, const std::shared_ptr<Exchange> &exchange);
};

Q_DECLARE_METATYPE(KTHttpResponse)
