/*
 * Sends authenticated JSON requests to the intelligence interface and hands each outcome to a
 * callback. The two public lookups wrap their callback with a lifetime guard and go through one
 * request path, which turns transport, HTTP and parse failures into an error string; an empty
 * string means success. Status lookups also share a set of call UUIDs reported as NEVER, which
 * later lookups leave out until it is reset.
 */
#include "KTCallSummaryService.h"

#include "KTHttp.h"
#include "KTJson.h"
#include "KTLoginManager.h"

#include <QCoreApplication>
#include <QPointer>

namespace {
constexpr int kTimeoutMs = 15000;
constexpr int kBatchLimit = 50;
double g_timeScale = 1.0;

// The completion runs only while the context lives; a null context always runs it.
template<typename... Args>
std::function<void(Args...)> guarded(QObject *context, std::function<void(Args...)> completion)
{
    // An empty completion stays empty, so callers have to test the result before calling it.
    if (!completion)
        return {};
    if (!context)
        return completion;
    QPointer<QObject> guard(context);
    return [guard, completion](Args... args) {
        if (guard)
            completion(args...);
    };
}
} // namespace

void KTCallSummaryService::setTimeScale(double scale)
{
    // Zero and negative factors fall back to 1. With 0.01 the 15000 ms time-out becomes 150 ms.
    g_timeScale = scale > 0 ? scale : 1.0;
}

KTCallSummaryService *KTCallSummaryService::instance()
{
    // The application object becomes the parent and deletes the service, so the first call belongs
    // after its construction.
    static KTCallSummaryService *shared = new KTCallSummaryService(QCoreApplication::instance());
    return shared;
}

KTCallSummaryService::KTCallSummaryService(QObject *parent)
    : QObject(parent)
{
}

void KTCallSummaryService::reset()
{
    // Calls once reported as NEVER are asked about again after this.
    m_neverSummaryUUIDs.clear();
}

// Needs a callable completion, since it is invoked without a test. A missing key or an invalid URL
// is reported at once, before this method returns; the other outcomes come through the HTTP
// callback. The path is appended to the base URL as it stands, so it brings its own leading slash
// and escaping.
void KTCallSummaryService::request(const QByteArray &method, const QString &path, const QVariant &body,
                                   ValueCompletion completion)
{
    const QString apiKey = KTLoginManager::instance()->apiKey();
    if (apiKey.isEmpty()) {
        completion(QVariant(), QStringLiteral("Not authenticated"));
        return;
    }
    const QUrl url(KTLoginManager::instance()->intelligenceBaseURL() + path);
    if (!url.isValid()) {
        completion(QVariant(), QStringLiteral("Invalid URL"));
        return;
    }
    KTHttpRequest req;
    req.method = method;
    req.url = url;
    // At least 1 ms is kept, because a tiny factor would truncate to 0.
    req.timeoutMs = qMax(1, int(kTimeoutMs * g_timeScale));
    req.followRedirects = true;
    req.headers.append({QByteArrayLiteral("X-API-Key"), apiKey.toUtf8()});
    if (body.isValid() && !body.isNull())
        req.setJsonBody(body);
    KTHttp::send(req, this, [method, path, completion](const KTHttpResponse &response) {
        // Status 0 is handled as a transfer without an HTTP answer, so the text comes from the
        // transport.
        if (response.statusCode == 0) {
            completion(QVariant(), response.errorMessage());
            return;
        }
        if (response.statusCode < 200 || response.statusCode > 299) {
            qInfo().noquote().nospace() << "[KTCallSummary] " << method << ' ' << path << " -> HTTP " << response.statusCode;
            completion(QVariant(), QStringLiteral("HTTP %1").arg(response.statusCode));
            return;
        }
        // A success without a body gives an empty map instead of a JSON parse error.
        if (response.body.isEmpty()) {
            completion(QVariant(QVariantMap()), QString());
            return;
        }
        QString error;
        const QVariant value = KTJson::parse(response.body, &error);
        if (!error.isEmpty())
            completion(QVariant(), error);
        else
            completion(value, QString());
    });
}

void KTCallSummaryService::getPath(const QString &path, QObject *context, ValueCompletion completion)
{
    const ValueCompletion done = guarded(context, std::move(completion));
    request("GET", path, QVariant(), [done](const QVariant &value, const QString &error) {
        if (done)
            done(value, error);
    });
}

void KTCallSummaryService::fetchStatusForCallUUIDs(const QStringList &callUUIDs, QObject *context,
                                                   StatusCompletion completion)
{
    const StatusCompletion done = guarded(context, std::move(completion));
    auto finish = [done](const QVariantMap &map) {
        if (done)
            done(map);
    };
    if (callUUIDs.isEmpty()) {
        finish({});
        return;
    }
    // Known NEVER calls do not use up places in the batch: of 70 UUIDs with 30 known, the other 40
    // are sent. Past 50 the rest is left out of this request.
    QStringList batch;
    for (const QString &uuid : callUUIDs) {
        if (uuid.isEmpty() || m_neverSummaryUUIDs.contains(uuid))
            continue;
        batch.append(uuid);
        if (batch.size() == kBatchLimit)
            break;
    }
    if (batch.isEmpty()) {
        finish({});
        return;
    }
    request("POST", QStringLiteral("/api/intelligence/call-status"), QVariantMap{{QStringLiteral("callUuids"), batch}},
            [this, finish](const QVariant &value, const QString &error) {
                // A failure looks like an empty result to the caller and marks no call, so the
                // same UUIDs stay eligible.
                if (!error.isEmpty() || !KTJson::isMap(value)) {
                    finish({});
                    return;
                }
                const QVariantMap map = value.toMap();
                // The reply is keyed by UUID: an entry "a" whose state is NEVER puts "a" in the
                // set, and the next lookup skips it.
                for (auto it = map.cbegin(); it != map.cend(); ++it) {
                    if (KTJson::isMap(it.value())
                        && KTJson::stringValue(it.value().toMap(), QStringLiteral("state")) == QLatin1String("NEVER"))
                        m_neverSummaryUUIDs.insert(it.key());
                }
                finish(map);
            });
}
