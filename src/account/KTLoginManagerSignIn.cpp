/*
 * Pairs this computer with an account through the web browser and ends with a token in encrypted
 * storage. startLoginWithBrowser sets browserSignInPending and opens the sign-in page, and the
 * link that comes back enters through handleCallbackURL, which accepts it only while that flag is
 * set. A code from the link is exchanged over HTTP for a reply with two encrypted layers, which
 * handlePairingReply unwraps; a token from the link needs no exchange. Both roads meet in
 * acceptToken, which stores the token before it emits didReceiveToken.
 */
#include "KTLoginManager.h"

#include "KTCrypto.h"
#include "KTDesktop.h"
#include "KTJson.h"
#include "KTLoginManager_p.h"
#include "KTMainThread.h"
#include "KTRedact.h"
#include "KTServiceConfig.h"

#include <QDebug>
#include <QUrl>
#include <QUrlQuery>

namespace {
// Sent to the site as the callback parameter and compared with the scheme of incoming links. It
// has to stay in lower case, because QUrl converts the scheme of a parsed URL to lower case.
const QString kCallbackScheme = QStringLiteral("keltrano-voice");
constexpr int kPairingTimeoutMs = 60000;
// Key length in bytes; decryptPairingField cuts or pads each key text to it.
constexpr int kKeyLength = 32;
constexpr int kIvLength = 16;

void logLine(const QString &text)
{
    qInfo().noquote().nospace() << "[KTLoginManager] " << text;
}

// By default fromBase64 skips characters outside the Base64 alphabet instead of failing, so bad
// text gives a shorter or empty array. Callers therefore test the result for being empty.
QByteArray decodeBase64(const QString &text)
{
    return QByteArray::fromBase64(text.toLatin1());
}
} // namespace

// Reports through the main-thread helper, for callers that are not already in a place where
// reportError can be called directly, as handlePairingReply does.
void KTLoginManager::Private::postError(KTLoginErrorCode code, const QString &message)
{
    KTLoginManager *owner = q;
    performOnMainThreadGuarded(owner, [owner, code, message] { owner->d->reportError(code, message); });
}

void KTLoginManager::startLoginWithBrowser()
{
    performOnMainThreadGuarded(this, [this] { Q_EMIT willOpenBrowser(); });
    QUrl url(d->siteBaseURL + QStringLiteral("/manage/controlpanel/login/auto/home/account*desktop_login_code"),
             QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("callback"), kCallbackScheme);
    url.setQuery(query);
    // Set before the browser is asked to open, so a quick callback cannot find the flag still
    // false.
    d->browserSignInPending = true;
    logLine(QStringLiteral("Opening browser for authentication: ") + url.toString());
    performOnMainThread([url] { KTDesktop::openUrl(url); });
}

// The result tells whether the link was meant for this program, not whether the sign-in worked.
// Ignored callbacks and those carrying an error return true as well; false is left for an empty,
// invalid or foreign link.
bool KTLoginManager::handleCallbackURL(const QUrl &url)
{
    if (!url.isValid() || url.isEmpty()) {
        logLine(QStringLiteral("handleCallbackURL called with empty URL"));
        return false;
    }
    if (url.scheme() != kCallbackScheme) {
        logLine(QStringLiteral("URL scheme mismatch: ") + KTRedact::shortenForLog(url.scheme(), 40) + QStringLiteral(" (expected: ") + kCallbackScheme
                + QStringLiteral(")"));
        return false;
    }
    // The query carries the token or the code: it never reaches the log.
    // Any program can hand a link over: a long one is shortened, never logged whole.
    logLine(QStringLiteral("Received callback URL: ")
            + KTRedact::shortenForLog(KTRedact::shortenSecrets(url.toString(QUrl::RemoveQuery)))
            + (url.hasQuery() ? QStringLiteral("?\u2026") : QString()));

    // The last of several equal parameters wins: "code=a&code=b" gives "b". Other parameter names
    // are ignored.
    QString token, error, code;
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &item : items) {
        if (item.first == QLatin1String("token"))
            token = item.second;
        else if (item.first == QLatin1String("error"))
            error = item.second;
        else if (item.first == QLatin1String("code"))
            code = item.second;
    }

    // Only the browser sign-in started here may hand a token or code back, once: a link from
    // elsewhere never pairs this computer or replaces its pairing.
    if (!d->browserSignInPending) {
        logLine(QStringLiteral("Ignoring sign-in callback: no browser sign-in was started by this program"));
        return true;
    }
    // Cleared before the outcome is looked at, so a callback with an error or with nothing usable
    // also uses up the sign-in. Another attempt has to begin with startLoginWithBrowser.
    d->browserSignInPending = false;

    // One branch runs for each link: an error outranks a code, and a code outranks a token.
    if (!error.isEmpty()) {
        logLine(QStringLiteral("Authentication error from server: ") + KTRedact::shortenForLog(error));
        d->postError(KTLoginErrorCode::AuthenticationFailed, QStringLiteral("Authentication failed: %1").arg(error));
    } else if (!code.isEmpty()) {
        logLine(QStringLiteral("Received pairing code from URL: %1").arg(code.size()));
        // The code is copied into the closure, as the local variable may be gone when the exchange
        // starts.
        performOnMainThreadGuarded(this, [this, code] {
            logLine(QStringLiteral("Calling exchangeCodeForToken with code: %1").arg(code.size()));
            exchangeCodeForToken(code);
        });
    } else if (!token.isEmpty()) {
        logLine(QStringLiteral("Received token: %1... (length: %2)").arg(token.left(6)).arg(token.size()));
        d->acceptToken(token, true);
    } else {
        logLine(QStringLiteral("No token in callback URL"));
        d->postError(KTLoginErrorCode::AuthenticationFailed, QStringLiteral("No authentication token received"));
    }
    return true;
}

// Writes the token first, so listeners of didReceiveToken can already read it with loadToken. If
// the write fails, no signal is emitted and browserSignInPending keeps its value. The posted flag
// chooses how the outcome is announced: through the main-thread helper for the callback link, or
// directly for the pairing reply.
void KTLoginManager::Private::acceptToken(const QString &token, bool posted)
{
    if (!q->writeTokenFile(token)) {
        if (posted)
            postError(KTLoginErrorCode::StorageFailed, QStringLiteral("Failed to save token"));
        else
            reportError(KTLoginErrorCode::StorageFailed, QStringLiteral("Failed to save token"));
        return;
    }
    // Paired now, by whichever road: a later link can no longer hand a token over.
    browserSignInPending = false;
    KTLoginManager *owner = q;
    if (posted)
        performOnMainThreadGuarded(owner, [owner, token] { Q_EMIT owner->didReceiveToken(token); });
    else
        Q_EMIT owner->didReceiveToken(token);
}

// An empty code or an invalid URL is posted as an error and no request is sent. Otherwise the
// result arrives later, through handlePairingReply.
void KTLoginManager::exchangeCodeForToken(const QString &code)
{
    d->isLoggedOut = false;
    if (code.isEmpty()) {
        d->postError(KTLoginErrorCode::AuthenticationFailed, QStringLiteral("Code is required"));
        return;
    }
    const QString pattern = QStringLiteral("%1/manage/controlpanel/account/get_pairing_data/%2?deviceId=%3");
    const QString deviceId = KTHttp::percentEncode(deviceIdentifier());
    // All three values go in with one arg call. A code "a/b" is encoded as "a%2Fb", and with
    // chained calls its "%2" could be taken for the second placeholder.
    const QUrl url(pattern.arg(d->siteBaseURL, KTHttp::percentEncode(code), deviceId), QUrl::TolerantMode);
    if (!url.isValid()) {
        d->postError(KTLoginErrorCode::InvalidResponse, QStringLiteral("Invalid URL for code exchange"));
        return;
    }
    // The pattern is filled a second time with an ellipsis in place of the code, so the code stays
    // out of the log.
    logLine(QStringLiteral("Exchanging code for token: ")
            + KTRedact::shortenSecrets(pattern.arg(d->siteBaseURL, QStringLiteral("\u2026"), deviceId)));
    // Read here and not inside the handler, because the comparison needs the value from the time
    // of sending.
    const int generation = d->sessionGeneration;
    KTHttp::get(
        url, this,
        [this, generation](const KTHttpResponse &response) {
            // A logout since the code was sent ends this pairing: its token is never stored.
            if (generation != d->sessionGeneration) {
                logLine(QStringLiteral("Ignoring pairing answer - logged out since it was asked"));
                return;
            }
            d->handlePairingReply(response);
        },
        kPairingTimeoutMs);
}

// Unwraps two layers. The outer JSON holds encrypted_data and iv; decrypted with the outer key, it
// gives a second JSON with api_key and its own iv, and the inner key turns that api_key into the
// token. The first step that fails reports one error and returns, so nothing is stored unless both
// layers open.
void KTLoginManager::Private::handlePairingReply(const KTHttpResponse &response)
{
    const auto fail = [this](const QString &log, const QString &message) {
        logLine(log);
        reportError(KTLoginErrorCode::InvalidResponse, message);
    };
    // Handled apart from fail, since a transport problem is reported as NetworkError together with
    // the networkError value of the response, while fail reports InvalidResponse.
    if (!response.errorString.isEmpty()) {
        logLine(QStringLiteral("Error exchanging code: ") + response.errorString);
        reportError(KTLoginErrorCode::NetworkError, response.errorString, response.networkError);
        return;
    }
    if (response.statusCode != 200)
        return fail(QStringLiteral("HTTP error exchanging code: %1").arg(response.statusCode),
                    QStringLiteral("HTTP error %1").arg(response.statusCode));
    if (response.body.isEmpty())
        return fail(QStringLiteral("No data received for code exchange"), QStringLiteral("No data received from server"));
    QString parseError;
    const QVariant parsed = KTJson::parse(response.body, &parseError);
    // Valid JSON that is not an object, such as a list, also ends here. When the parser left no
    // error text, the message falls back to "Invalid response format".
    if (!KTJson::isMap(parsed))
        return fail(QStringLiteral("Error parsing code exchange JSON: ") + parseError,
                    parseError.isEmpty() ? QStringLiteral("Invalid response format") : parseError);
    const QVariantMap outer = parsed.toMap();
    const QString encrypted = KTJson::stringValue(outer, QStringLiteral("encrypted_data"));
    const QString outerIvText = KTJson::stringValue(outer, QStringLiteral("iv"));
    if (encrypted.isEmpty() || outerIvText.isEmpty())
        return fail(QStringLiteral("Missing encrypted_data or iv in response"), QStringLiteral("Invalid response format"));
    const QByteArray outerIv = decodeBase64(outerIvText);
    if (outerIv.isEmpty())
        return fail(QStringLiteral("Failed to decode IV"), QStringLiteral("Failed to decode IV"));
    const QString outerPlain = decryptPairingField(encrypted, KTServiceConfig::pairingOuterKey(), outerIv);
    // An empty string stands for every failure in decryptPairingField, including an IV of the
    // wrong length; the precise cause has been logged there.
    if (outerPlain.isEmpty())
        return fail(QStringLiteral("Failed to decrypt response data"), QStringLiteral("Failed to decrypt response"));
    QString innerParseError;
    const QVariant inner = KTJson::parse(outerPlain.toUtf8(), &innerParseError);
    if (!KTJson::isMap(inner))
        return fail(QStringLiteral("Error parsing decrypted JSON: ") + innerParseError,
                    QStringLiteral("Invalid decrypted JSON"));
    // This api_key is still Base64 ciphertext, and the iv beside it belongs to this layer. The
    // outer IV cannot be reused for it.
    const QString apiKeyText = KTJson::stringValue(inner.toMap(), QStringLiteral("api_key"));
    const QString innerIvText = KTJson::stringValue(inner.toMap(), QStringLiteral("iv"));
    if (apiKeyText.isEmpty() || innerIvText.isEmpty())
        return fail(QStringLiteral("Missing api_key or iv in decrypted data"),
                    QStringLiteral("Invalid decrypted data format"));
    const QByteArray innerIv = decodeBase64(innerIvText);
    if (innerIv.isEmpty())
        return fail(QStringLiteral("Failed to decode API key IV"), QStringLiteral("Failed to decode API key IV"));
    const QString token = decryptPairingField(apiKeyText, KTServiceConfig::pairingInnerKey(), innerIv);
    if (token.isEmpty())
        return fail(QStringLiteral("Failed to decrypt API key"), QStringLiteral("Failed to decrypt API key"));
    logLine(QStringLiteral("Successfully decrypted API key"));
    acceptToken(token, false);
}

// Returns an empty string on any failure, so a plaintext that is itself empty counts as a failure
// too.
QString KTLoginManager::Private::decryptPairingField(const QString &base64Ciphertext, const QString &keyText,
                                                     const QByteArray &iv)
{
    const QByteArray ciphertext = decodeBase64(base64Ciphertext);
    if (ciphertext.isEmpty()) {
        logLine(QStringLiteral("Failed to decode base64 encrypted data"));
        return {};
    }
    // Cuts the key text to 32 bytes of UTF-8, and the next line fills a shorter one with zero
    // bytes: 20 bytes get 12 zeros, and 40 bytes lose their last 8. Without the cut, the fill
    // count would turn negative for long texts.
    QByteArray key = keyText.toUtf8().left(kKeyLength);
    key.append(QByteArray(kKeyLength - key.size(), '\0'));
    if (iv.size() != kIvLength) {
        logLine(QStringLiteral("Invalid IV length: %1 (expected 16)").arg(iv.size()));
        return {};
    }
    // The IV goes in front of the ciphertext in a single array, which is why its length had to be
    // checked first: the ciphertext must begin at byte 16.
    const QByteArray plaintext = KTCrypto::decrypt(iv + ciphertext, key);
    if (plaintext.isEmpty()) {
        logLine(QStringLiteral("Decryption failed"));
        return {};
    }
    return QString::fromUtf8(plaintext);
}
