/*
 * Sends the address-book requests over HTTPS and decides what happens when one fails. sendRequest
 * looks up the API key and hands the primary URL to attemptMethod, which calls itself again for
 * the second host or for one repeat after a pause, and passes the last response to the completion.
 * The intervals come from one process-wide Timing, read as each attempt starts, so a change
 * reaches later attempts of a request already under way. The operations take their base URLs and
 * the account UUID from here, and both are looked up in the login data at each call.
 */
#include "ContactManager.h"

#include "ContactManager_p.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTServiceConfig.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>
#include <QUrl>
#include <cmath>

using namespace ContactManagerDetail;

namespace {
constexpr int kPort = 4607;

// Shared by all managers in the process, so a test that changes it changes it for the managers of
// later tests too.
ContactManager::Timing g_timing;

// A status-0 answer made here, without any request: "Not signed in", "Invalid URL".
KTHttpResponse localFailure(const QString &error)
{
    // The status stays 0, and the answer readers look at errorString or at status 0 first, so this
    // text reaches the caller as the error.
    KTHttpResponse response;
    response.errorString = error;
    response.timedOut = false;
    response.fromPrimary = true;
    return response;
}

// An empty host means the login data named none, and the configured one is used. The result ends
// in "/api" without a slash, so callers put one before the account segment.
QString baseURL(const QString &host, const QString &fallbackHost)
{
    return QStringLiteral("https://%1:%2/api").arg(host.isEmpty() ? fallbackHost : host).arg(kPort);
}
} // namespace

void ContactManagerDetail::logLine(const QString &text)
{
    // Without noquote QDebug would wrap the text in quotes and escape parts of it; nospace keeps
    // it from adding a second space after the prefix.
    qInfo().noquote().nospace() << "[ContactManager] " << text;
}

// Writes to the log only; the response goes to the completion unchanged. The 404 text also appears
// after an e-mail search without a match, which emailAnswer then reports as an empty result.
void ContactManagerDetail::explainStatus(int status, const QByteArray &method)
{
    const QString verb = QString::fromLatin1(method);
    if (status == 404) {
        logLine(verb
                + QStringLiteral(" answered 404 \u2014 no such record, OR this api_key has no access to that account. "
                                 "The proxy refuses with 404 and never 403, so check the credential and the account "
                                 "before reading this as 'no data'. Not retried."));
    } else if (status == 429) {
        logLine(verb + QStringLiteral(" answered 429 \u2014 rate limited for this user. Not retried; back off."));
    }
}

ContactManager *ContactManager::instance()
{
    // The parent is read on the first call only, so that call must come after the application
    // object exists. The application then deletes the manager, and the pointer must not be used
    // after that.
    static ContactManager *manager = new ContactManager(QCoreApplication::instance());
    return manager;
}

ContactManager::ContactManager(QObject *parent)
    : QObject(parent)
{
}

ContactManager::~ContactManager() = default;

// A scale of 0.01 gives 50, 300, 100 and 20 ms. The factors apply to a fresh Timing rather than to
// the current one, so repeated calls do not add up, and a scale of 1 restores the program's
// values. Zero, negative and NaN scales count as 1.
void ContactManager::setTimeScale(double scale)
{
    const double factor = scale > 0 ? scale : 1.0;
    // The lower bound of 1 keeps a tiny scale from producing zero: 2000 ms at 0.0001 is 0.2, which
    // rounds to 0 and becomes 1.
    const auto scaled = [factor](int milliseconds) { return std::max(1, int(std::lround(milliseconds * factor))); };
    const Timing program;
    setTiming({scaled(program.primaryTimeoutMs), scaled(program.secondaryTimeoutMs), scaled(program.repeatTimeoutMs),
               scaled(program.repeatPauseMs)});
}

void ContactManager::setTiming(const Timing &timing)
{
    g_timing = timing;
}

QString ContactManager::primaryBaseURL() const
{
    return baseURL(KTLoginManager::instance()->primaryAPIHost(), KTServiceConfig::apiHost1());
}

QString ContactManager::secondaryBaseURL() const
{
    return baseURL(KTLoginManager::instance()->secondaryAPIHost(), KTServiceConfig::apiHost2());
}

// The first non-empty value wins, in the order sip.account_uuid, sip.api_key, then the top-level
// keys. An empty result makes the operations finish without sending anything.
QString ContactManager::accountUUID() const
{
    const QVariantMap credentials = KTLoginManager::instance()->cachedSIPCredentials();
    if (!credentials.isEmpty()) {
        const QVariant sipValue = credentials.value(QStringLiteral("sip"));
        if (KTJson::isMap(sipValue)) {
            const QVariantMap sip = sipValue.toMap();
            const QVariant accountUuid = sip.value(QStringLiteral("account_uuid"));
            const QVariant apiKey = sip.value(QStringLiteral("api_key"));
            if (!KTJson::isNull(accountUuid)) {
                const QString uuid = KTJson::stringValue(sip, QStringLiteral("account_uuid"));
                if (!uuid.isEmpty()) {
                    logLine(QStringLiteral("Found account UUID in sip.account_uuid: ") + uuid.left(10));
                    return uuid;
                }
                // An account_uuid that is present but empty does not lead to the api_key branch;
                // the search goes on with the top-level keys.
                logLine(QStringLiteral("sip.account_uuid exists but is empty"));
            } else if (!KTJson::isNull(apiKey)) {
                // Credentials of an older layout kept the account UUID under this key.
                const QString uuid = KTJson::stringValue(sip, QStringLiteral("api_key"));
                if (!uuid.isEmpty()) {
                    logLine(QStringLiteral("Found account UUID in sip.api_key"));
                    return uuid;
                }
            } else {
                logLine(QStringLiteral("No account_uuid in sip dict"));
            }
        } else {
            logLine(QStringLiteral("No 'sip' key in credentials"));
        }
        // Reached with no usable "sip" map as well as with one that gave no UUID.
        for (const char *key : {"account_uuid", "account", "uuid"}) {
            const QString uuid = KTJson::stringValue(credentials, QString::fromLatin1(key));
            if (!uuid.isEmpty()) {
                logLine(QStringLiteral("Found account UUID in ") + QString::fromLatin1(key));
                return uuid;
            }
        }
    }
    logLine(QStringLiteral("No account UUID found - credentials: ")
            + (credentials.isEmpty() ? QStringLiteral("nil") : QStringLiteral("present")));
    return {};
}

// The key is read once and carried through all attempts, so a failover uses the key the request
// began with. Without a key the completion runs before this method returns.
void ContactManager::sendRequest(const QByteArray &method, const QString &url, const QByteArray &body,
                                 const QString &fallbackURL, ResponseCompletion completion, Delivery delivery)
{
    const QString apiKey = KTLoginManager::instance()->apiKey();
    if (apiKey.isEmpty()) {
        logLine(QStringLiteral("No api_key \u2014 not sending ") + QString::fromLatin1(method)
                + QStringLiteral(" (the proxy would answer 404)"));
        if (completion)
            completion(localFailure(QStringLiteral("Not signed in")));
        return;
    }
    // The 1 allows a single repeat, so a request makes at most three attempts. With the default
    // values the longest course is 5 s on the first host, 30 s on the second, a 2 s pause and a 10
    // s repeat, 47 s in all.
    attemptMethod(method, url, apiKey, body, g_timing.primaryTimeoutMs, fallbackURL, 1, std::move(completion), delivery);
}

// Makes one attempt. An empty fallbackURL means there is no other host left to try, and
// retriesLeft counts the repeats; each further call uses up one of the two, which ends the
// recursion.
void ContactManager::attemptMethod(const QByteArray &method, const QString &url, const QString &apiKey,
                                   const QByteArray &body, int timeoutMs, const QString &fallbackURL, int retriesLeft,
                                   ResponseCompletion completion, Delivery delivery)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid()) {
        // The second host's URL passes through here too; if it is invalid, this error replaces the
        // first host's failure.
        logLine(QString::fromLatin1(method) + QStringLiteral(" not sent: invalid URL"));
        if (completion)
            completion(localFailure(QStringLiteral("Invalid URL")));
        return;
    }

    KTHttpRequest request;
    request.method = method;
    request.url = parsed;
    request.headers = {{"Accept", "application/json"}, {"X-Api-Key", apiKey.toUtf8()}};
    // Null and empty differ here: a null body (GET, DELETE) sends no content type, while an empty
    // non-null one still would.
    if (!body.isNull()) {
        request.contentType = "application/json";
        request.body = body;
    }
    // setTiming takes values unchecked, so the time-out is kept at 1 ms or more here.
    request.timeoutMs = std::max(1, timeoutMs);
    logLine(QString::fromLatin1(method) + QStringLiteral(" request: ") + url);

    // The arguments are captured by copy because the caller's references may be gone when the
    // answer arrives.
    KTHttp::send(request, this,
                 [this, method, url, apiKey, body, fallbackURL, retriesLeft, completion,
                  delivery](const KTHttpResponse &response) {
                     const QString verb = QString::fromLatin1(method);
                     const int status = response.statusCode;
                     // A 502 to a POST is taken as a final answer, and that covers the searches as
                     // well as the create. A 503 moves on for all methods and for both Delivery
                     // values.
                     const bool postRefused = status == 502 && method == "POST";
                     const bool unavailable = status == 503 || (status == 502 && !postRefused);
                     // Status 0 means no HTTP answer came. Once the second host is in use
                     // fallbackURL is empty, so a time-out there is final and is not repeated.
                     if (status == 0 && !fallbackURL.isEmpty()) {
                         // A create that may have reached the service is not sent again: it
                         // could be stored twice.
                         if (delivery == Delivery::Repeatable || response.certainlyNotDelivered()) {
                             logLine(verb + QStringLiteral(" failed (") + response.errorMessage()
                                     + QStringLiteral("), trying secondary: ") + fallbackURL);
                             attemptMethod(method, fallbackURL, apiKey, body, g_timing.secondaryTimeoutMs, QString(),
                                           retriesLeft, completion, delivery);
                             return;
                         }
                         logLine(verb + QStringLiteral(" failed (") + response.errorMessage()
                                 + QStringLiteral("), not sent again: the service may have received it"));
                     } else if (unavailable) {
                         const QString reason = status == 503 ? QStringLiteral("503 auth_unavailable")
                                                              : QStringLiteral("502 upstream_unavailable");
                         if (!fallbackURL.isEmpty()) {
                             logLine(verb + QStringLiteral(" got ") + reason + QStringLiteral(", trying secondary: ")
                                     + fallbackURL);
                             attemptMethod(method, fallbackURL, apiKey, body, g_timing.secondaryTimeoutMs, QString(),
                                           retriesLeft, completion, delivery);
                             return;
                         }
                         // Only reached with no fallback left, so after a failover it is the
                         // second host that is asked again.
                         if (retriesLeft >= 1) {
                             logLine(verb + QStringLiteral(" got ") + reason + QStringLiteral(", retrying once in 2s"));
                             // With this as context, destroying the manager during the pause
                             // cancels the repeat, and the completion then does not run.
                             QTimer::singleShot(std::max(1, g_timing.repeatPauseMs), this,
                                                [this, method, url, apiKey, body, retriesLeft, completion, delivery] {
                                                    attemptMethod(method, url, apiKey, body, g_timing.repeatTimeoutMs,
                                                                  QString(), retriesLeft - 1, completion, delivery);
                                                });
                             return;
                         }
                     }
                     // Successes, refusals and used-up failures all end here, while each branch
                     // that sends again has returned, so one request completes once.
                     explainStatus(status, method);
                     if (completion)
                         completion(response);
                 });
}
