/*
 * Sends the token-bound queries for extension hints, CNAM data and browser bookmarks. The two
 * lookups go through getAPIPath to handleQueryReply, which turns the answer into a map or an error
 * text for the caller's completion. Bookmark sync hangs on one stored version number: when it
 * differs from serverBookmarksVersion the bookmarks are fetched, and answers to fetches and
 * uploads can replace the stored number. No request leaves without a token from loadToken; the
 * lookups report a missing one to the completion, while the bookmark methods just return.
 */
#include "KTLoginManager.h"

#include "KTJson.h"
#include "KTLoginManager_p.h"
#include "KTMainThread.h"
#include "KTRedact.h"
#include "KTSettings.h"

#include <QDebug>

namespace {
const QString kLocalBookmarksVersion = QStringLiteral("KTBrowserBookmarksVersion");

void logLine(const QString &text)
{
    qInfo().noquote().nospace() << "[KTLoginManager] " << text;
}

// The log and error texts of one query; the answer handling is the same for all.
struct QueryTexts
{
    // This text, httpError and parseError are prefixes: the detail is appended directly, so they
    // have to end in a separator such as a colon and a space.
    const char *transportError;
    const char *httpError;
    const char *noData;
    const char *parseError;
    const char *invalidFormat;
    // Goes to the completion as the error text, while invalidFormat goes only to the log.
    const char *invalidFormatError;
};

// Calls done exactly once on every path, with an empty map and an error text or with the parsed
// map and an empty error. The checks run from transport to content, so the first failing layer
// names the error: a 404 with an empty body is reported as "HTTP error 404", not as missing data.
void handleQueryReply(const KTHttpResponse &response, const QueryTexts &texts, const KTLoginManager::QueryCompletion &done,
                      const std::function<void(const QVariantMap &)> &logSuccess)
{
    if (!response.errorString.isEmpty()) {
        logLine(QString::fromLatin1(texts.transportError) + response.errorString);
        return done({}, response.errorString);
    }
    if (response.statusCode != 200) {
        logLine(QString::fromLatin1(texts.httpError) + QString::number(response.statusCode));
        return done({}, QStringLiteral("HTTP error %1").arg(response.statusCode));
    }
    if (response.body.isEmpty()) {
        logLine(QString::fromLatin1(texts.noData));
        return done({}, QStringLiteral("No data received from server"));
    }
    QString parseError;
    const QVariant parsed = KTJson::parse(response.body, &parseError);
    // A null result counts as a parse error only when an error text came with it. A null without
    // one falls through to the map check and is reported as an invalid format.
    if (KTJson::isNull(parsed) && !parseError.isEmpty()) {
        logLine(QString::fromLatin1(texts.parseError) + parseError);
        return done({}, parseError);
    }
    if (!KTJson::isMap(parsed)) {
        logLine(QString::fromLatin1(texts.invalidFormat));
        return done({}, QString::fromLatin1(texts.invalidFormatError));
    }
    logSuccess(parsed.toMap());
    done(parsed.toMap(), QString());
}
} // namespace

// With no token stored, the completion runs before this method returns and no request is sent.
// Otherwise it runs from the reply handler.
void KTLoginManager::fetchExtensionHintsWithCompletion(QObject *context, QueryCompletion completion)
{
    // The completion may be empty: this wrapper then drops the result, so the code below can call
    // done without testing it. The copy keeps the completion usable after this call has returned.
    const QueryCompletion done = [completion](const QVariantMap &data, const QString &error) {
        if (completion)
            completion(data, error);
    };
    const QString token = loadToken();
    if (token.isEmpty()) {
        logLine(QStringLiteral("No token available to fetch extension hints"));
        return done({}, QStringLiteral("No authentication token available"));
    }
    const QString path = QStringLiteral("/apps.php/voice/hints/") + KTHttp::percentEncode(token);
    // The path contains the token, so it passes through shortenSecrets before it is logged.
    logLine(QStringLiteral("Fetching extension hints with path: ") + KTRedact::shortenSecrets(path));
    // Has to stay static: the reply handler uses these texts without capturing them, and a local
    // object would be gone once this method has returned.
    static const QueryTexts texts{"Error fetching extension hints: ", "HTTP error fetching extension hints: ",
                                  "No data received for extension hints", "Error parsing extension hints JSON: ",
                                  "Invalid extension hints format", "Invalid extension hints format"};
    getAPIPath(path, context, [done](const KTHttpResponse &response) {
        handleQueryReply(response, texts, done,
                         [](const QVariantMap &) { logLine(QStringLiteral("Extension hints fetched successfully")); });
    });
}

// The number is checked before the token, so an empty number gives its own error even when nobody
// is signed in. Only the digits of the number reach the server.
void KTLoginManager::fetchCNAMForPhoneNumber(const QString &phoneNumber, QObject *context, QueryCompletion completion)
{
    const QueryCompletion done = [completion](const QVariantMap &data, const QString &error) {
        if (completion)
            completion(data, error);
    };
    if (phoneNumber.isEmpty()) {
        logLine(QStringLiteral("No phone number provided for CNAM lookup"));
        return done({}, QStringLiteral("No phone number provided"));
    }
    const QString token = loadToken();
    if (token.isEmpty()) {
        logLine(QStringLiteral("No API key available for CNAM lookup"));
        return done({}, QStringLiteral("No authentication token available"));
    }
    // Decimal digits of every script, also those beyond the Basic Multilingual Plane.
    QString digits;
    // Going by code points keeps a digit stored as a surrogate pair in one piece. Signs, spaces
    // and letters drop out: "+1 (555) 010-0199" becomes "15550100199". A digit is copied as it
    // stands, not converted to ASCII.
    for (const char32_t codePoint : phoneNumber.toUcs4()) {
        if (QChar::isDigit(codePoint))
            digits += QString::fromUcs4(&codePoint, 1);
    }
    // Both values go in with a single arg call, so percent escapes in the encoded token are not
    // searched for placeholders.
    const QString path = QStringLiteral("/apps.php/voice/CNAM/%1/%2").arg(KTHttp::percentEncode(token), digits);
    logLine(QStringLiteral("Fetching CNAM data with path: ") + KTRedact::shortenSecrets(path));
    static const QueryTexts texts{"Error fetching CNAM data: ", "HTTP error fetching CNAM data: ",
                                  "No data received for CNAM lookup", "Error parsing CNAM JSON: ",
                                  "Invalid CNAM data format", "Invalid CNAM data format"};
    getAPIPath(path, context, [done](const KTHttpResponse &response) {
        handleQueryReply(response, texts, done, [](const QVariantMap &data) {
            logLine(QStringLiteral("CNAM data fetched successfully: number=")
                    + KTJson::stringValue(data, QStringLiteral("number")) + QStringLiteral(", name=")
                    + KTJson::stringValue(data, QStringLiteral("name")));
        });
    });
}

// Overwrites the stored version without the above-zero test that a fetched version has to pass.
// The next checkBookmarksVersion compares this value, and the next fetchBrowserData sends it as
// bv.
void KTLoginManager::setLocalBookmarksVersion(int version)
{
    KTSettings::setValue(kLocalBookmarksVersion, version);
}

// Any difference starts a fetch, not just an older local version: local 0 with server 3 fetches,
// and so does local 5 with server 3.
void KTLoginManager::Private::checkBookmarksVersion()
{
    // A version that was never stored reads as 0, so it matches a server version of 0 and nothing
    // is fetched.
    const int local = KTSettings::intValue(kLocalBookmarksVersion, 0);
    const int server = serverBookmarksVersion;
    if (local == server)
        return;
    logLine(QStringLiteral("Bookmarks version mismatch \u2014 local:%1 server:%2").arg(local).arg(server));
    fetchBrowserData();
}

void KTLoginManager::Private::fetchBrowserData()
{
    const QString token = q->loadToken();
    if (token.isEmpty())
        return;
    const QString path = QStringLiteral("/apps.php/voice/browserData/%1?bv=%2")
                             .arg(KTHttp::percentEncode(token))
                             .arg(KTSettings::intValue(kLocalBookmarksVersion, 0));
    logLine(QStringLiteral("Fetching browser bookmarks sync..."));
    // Taken before the request goes out. If sessionGeneration has changed when the answer arrives,
    // the answer is dropped before it can touch the stored version or emit bookmarks.
    const int generation = sessionGeneration;
    KTLoginManager *owner = q;
    q->getAPIPath(path, q, [owner, generation](const KTHttpResponse &response) {
        if (generation != owner->d->sessionGeneration)
            return;
        // Transport errors and empty bodies are tested before the status here, so an empty answer
        // with status 500 is logged as a failed fetch and not as an HTTP error.
        if (!response.errorString.isEmpty() || response.body.isEmpty())
            return logLine(QStringLiteral("Browser data fetch failed: ") + response.errorMessage());
        if (response.statusCode != 200)
            return logLine(QStringLiteral("Browser data HTTP error: %1").arg(response.statusCode));
        QString parseError;
        const QVariant parsed = KTJson::parse(response.body, &parseError);
        if (!KTJson::isMap(parsed))
            return logLine(QStringLiteral("Browser data JSON parse error: ") + parseError);
        const QVariantMap reply = parsed.toMap();
        // An answer without the "changed" field counts as unchanged, and the stored version stays
        // as it is.
        if (!KTJson::boolValue(reply, QStringLiteral("changed"), false))
            return logLine(QStringLiteral("Browser bookmarks: no changes"));
        const QVariant bookmarks = reply.value(QStringLiteral("bookmarks"));
        const int version = int(KTJson::int64Value(reply, QStringLiteral("bookmarks_version"), 0));
        const bool isObject = KTJson::isMap(bookmarks);
        logLine(QStringLiteral("Browser bookmarks received: ") + (isObject ? QStringLiteral("YES") : QStringLiteral("NO")));
        // A missing, zero or negative version leaves the stored number alone.
        if (version > 0)
            KTSettings::setValue(kLocalBookmarksVersion, version);
        if (isObject) {
            const QVariantMap map = bookmarks.toMap();
            performOnMainThreadGuarded(owner, [owner, map] { Q_EMIT owner->didReceiveBookmarks(map); });
        }
    });
}

// Only the entries "bookmarks" and "bar_items" are taken from data, and others are ignored. The
// token travels in the body as api_key, unlike in the other requests here, which carry it in the
// path.
void KTLoginManager::uploadBookmarks(const QVariantMap &data)
{
    const QString token = loadToken();
    if (token.isEmpty())
        return;
    QVariantMap body{{QStringLiteral("api_key"), token}};
    for (const QString &key : {QStringLiteral("bookmarks"), QStringLiteral("bar_items")}) {
        if (data.contains(key))
            body.insert(key, data.value(key));
    }
    KTHttpRequest request;
    request.method = "POST";
    request.url = QUrl(QStringLiteral("https://%1/apps.php/voice/browserBookmarks").arg(d->primaryAPIHost));
    request.setJsonBody(body);
    request.timeoutMs = 10000;
    request.followRedirects = true;
    // An empty body after setJsonBody is the only sign of failed serialization, so this test has
    // to come after that call and before send.
    if (request.body.isEmpty()) {
        logLine(QStringLiteral("Failed to serialize bookmarks"));
        return;
    }
    logLine(QStringLiteral("Uploading bookmarks..."));
    KTHttp::send(request, this, [](const KTHttpResponse &response) {
        if (!response.errorString.isEmpty())
            return logLine(QStringLiteral("Bookmark upload failed: ") + response.errorString);
        const QVariantMap reply = response.jsonObject();
        // An answer with no version, or with a null one, leaves the stored number unchanged.
        if (KTJson::isNull(reply.value(QStringLiteral("version"))))
            return;
        const int version = int(KTJson::int64Value(reply, QStringLiteral("version")));
        KTSettings::setValue(kLocalBookmarksVersion, version);
        logLine(QStringLiteral("Bookmarks uploaded, server version: %1").arg(version));
    });
}
