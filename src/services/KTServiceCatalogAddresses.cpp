// Addresses, credentials and URLs of catalog entries: https only, and the widget token travels in
// the Authorization header, never inside a URL.
#include "KTServiceCatalog.h"

#include "KTMainThread.h"
#include "KTServiceConfig.h"
#include "KTWidgetTokenManager.h"

#include <QPointer>
#include <QUrlQuery>

namespace {
const QStringList kReservedParameters = {QStringLiteral("widget"), QStringLiteral("context"), QStringLiteral("token"),
                                         QStringLiteral("api_key"), QStringLiteral("account_uuid")};

bool isCredentialName(const QString &name)
{
    const QString lower = name.toLower();
    return lower == QLatin1String("token") || lower == QLatin1String("api_key");
}

KTServiceCatalog::QueryItems queryItemsOf(const QUrl &url)
{
    return QUrlQuery(url).queryItems(QUrl::FullyDecoded);
}

// Runs the completion on a later turn of the event loop, only while its context (when one was
// given) is alive.
void deliver(QObject *context, const KTServiceCatalog::URLCompletion &completion, const QUrl &url,
             const QByteArray &name, const QByteArray &value, const QString &error)
{
    if (!completion)
        return;
    const bool guarded = context != nullptr;
    QPointer<QObject> guard(context);
    performOnMainThread([guarded, guard, completion, url, name, value, error] {
        if (guarded && !guard)
            return;
        completion(url, name, value, error);
    });
}

void fail(QObject *context, const KTServiceCatalog::URLCompletion &completion, const QString &error)
{
    deliver(context, completion, QUrl(), QByteArray(), QByteArray(), error);
}

// A URL with its credential; the pair goes only with a URL on a host that may have it (the entry's
// address may have changed while the token was on its way).
void deliverURL(QObject *context, const KTServiceCatalog::URLCompletion &completion, const QUrl &url,
                const QByteArray &name, const QByteArray &value)
{
    if (KTServiceConfig::mayReceiveWidgetToken(url.host()))
        deliver(context, completion, url, name, value, QString());
    else
        deliver(context, completion, url, QByteArray(), QByteArray(), QString());
}
} // namespace

QString KTServiceCatalog::normalizedAddress(const QString &input)
{
    QString text = input.trimmed();
    if (text.isEmpty())
        return {};
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("https://"));
    text = addressWithoutCredential(text);
    QUrl url(text, QUrl::TolerantMode);
    if (url.host().isEmpty())
        return text;
    if (url.scheme().toLower() != QLatin1String("https"))
        url.setScheme(QStringLiteral("https"));
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    const QString written = url.toString(QUrl::FullyEncoded);
    return written.isEmpty() ? text : written;
}

QString KTServiceCatalog::addressWithoutCredential(const QString &address)
{
    if (address.isEmpty())
        return address;
    // Percent-encoded letters ("%74oken") are read as the words they spell: every URL written from
    // the address would spell them out.
    const QString decoded = QUrl::fromPercentEncoding(address.toUtf8());
    if (!decoded.contains(QLatin1String("token"), Qt::CaseInsensitive)
        && !decoded.contains(QLatin1String("api_key"), Qt::CaseInsensitive))
        return address;
    QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid())
        return address;
    QueryItems kept;
    for (const auto &item : queryItemsOf(url))
        if (!isCredentialName(item.first))
            kept << item;
    setQueryItemsEncoded(url, kept);
    const QString written = url.toString(QUrl::FullyEncoded);
    return written.isEmpty() ? address : written;
}

QUrl KTServiceCatalog::httpsOnlyURL(const QUrl &url)
{
    // No host: a built-in address of a deployment whose widget or service host is not configured.
    if (url.isEmpty() || !url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return url;
    qInfo().noquote().nospace() << "[KTServiceCatalog] refusing a non-https widget address ("
                                << (scheme.isEmpty() ? QStringLiteral("(no scheme)") : url.scheme())
                                << ") — a bearer token is never sent in the clear";
    return {};
}

void KTServiceCatalog::setQueryItemsEncoded(QUrl &url, const QueryItems &items)
{
    if (items.isEmpty()) {
        url.setQuery(QString());
        return;
    }
    QStringList pairs;
    for (const auto &item : items)
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(item.first) + '=' + QUrl::toPercentEncoding(item.second));
    url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
}

QString KTServiceCatalog::addressKey(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (url.host().isEmpty())
        return {};
    QString path = url.path();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path == QLatin1String("/"))
        path.clear();
    const QString scheme = url.scheme().isEmpty() ? QStringLiteral("https") : url.scheme().toLower();
    QString key = scheme + QStringLiteral("://") + url.host().toLower();
    if (url.port() >= 0)
        key += QLatin1Char(':') + QString::number(url.port());
    return key + path;
}

QUrl KTServiceCatalog::urlWithWidgetMarker(const QUrl &url) const
{
    if (!url.isValid())
        return {};
    QueryItems items = queryItemsOf(url);
    for (const auto &item : std::as_const(items))
        if (item.first == QLatin1String("widget"))
            return url;
    items << qMakePair(QStringLiteral("widget"), QStringLiteral("1"));
    QUrl marked = url;
    setQueryItemsEncoded(marked, items);
    return marked;
}

QUrl KTServiceCatalog::entryBaseURL(const Entry &entry, const QMap<QString, QString> &parameters) const
{
    if (!entry || entry->url.isEmpty())
        return {};
    const QString cleaned = addressWithoutCredential(entry->url);
    if (cleaned.isEmpty())
        return {};
    QUrl url(cleaned, QUrl::TolerantMode);
    if (!url.isValid())
        return {};
    if (!parameters.isEmpty()) {
        QueryItems items = queryItemsOf(url);
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            if (!it.value().isEmpty() && !kReservedParameters.contains(it.key().toLower()))
                items << qMakePair(it.key(), it.value());
        setQueryItemsEncoded(url, items);
        url.setFragment(QString());
    }
    return httpsOnlyURL(urlWithWidgetMarker(url));
}

QUrl KTServiceCatalog::entryContextURL(const Entry &entry, const KTServiceContext &context,
                                       const QMap<QString, QString> &parameters) const
{
    if (!entry || entry->url.isEmpty())
        return {};
    QUrl url(entry->url, QUrl::TolerantMode);
    if (url.host().isEmpty())
        return {};
    QString path = context.path.isEmpty() ? QStringLiteral("/") : context.path;
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    url.setPath(path, QUrl::DecodedMode);
    url.setFragment(QString());
    QueryItems items = queryItemsOf(url);
    items << qMakePair(QStringLiteral("context"), context.id);
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        if (!it.value().isEmpty())
            items << qMakePair(it.key(), it.value());
    setQueryItemsEncoded(url, items);
    const QString cleaned = addressWithoutCredential(url.toString(QUrl::FullyEncoded));
    if (cleaned.isEmpty())
        return {};
    return httpsOnlyURL(urlWithWidgetMarker(QUrl(cleaned, QUrl::TolerantMode)));
}

bool KTServiceCatalog::mayReceiveWidgetToken(const Entry &entry)
{
    return entry && KTServiceConfig::mayReceiveWidgetToken(QUrl(entry->url, QUrl::TolerantMode).host());
}

// The token goes only to the hosts the configuration allows: any address can be pasted into the
// catalog, and its host must not collect the account's widget token.
void KTServiceCatalog::credentialForEntry(const Entry &entry, CredentialCompletion completion)
{
    if (!mayReceiveWidgetToken(entry)) {
        if (completion)
            performOnMainThreadGuarded(this, [completion] { completion(QByteArray(), QByteArray()); });
        return;
    }
    KTWidgetTokenManager::instance()->tokenWithCompletion(this, [completion](const QString &token, const QString &) {
        if (!completion)
            return;
        if (token.isEmpty())
            completion(QByteArray(), QByteArray());
        else
            completion(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
    });
}

void KTServiceCatalog::urlForEntry(const Entry &entry, const std::optional<KTServiceContext> &serviceContext,
                                   const QMap<QString, QString> &parameters, QObject *context,
                                   URLCompletion completion)
{
    if (!entry) {
        fail(context, completion, QStringLiteral("it is not configured"));
        return;
    }
    const bool guarded = context != nullptr;
    QPointer<QObject> guard(context);
    credentialForEntry(entry, [this, entry, serviceContext, parameters, guarded, guard,
                               completion](const QByteArray &name, const QByteArray &value) {
        if (guarded && !guard)
            return;
        QObject *target = guard.data();
        // An entry on a host that may not have the token opens without it: that is no failure.
        if (value.isEmpty() && mayReceiveWidgetToken(entry)) {
            fail(target, completion,
                 KTWidgetTokenManager::instance()->hasAppTokenSecret() ? QStringLiteral("an app token could not be obtained")
                                                                       : QStringLiteral("this build cannot mint app tokens"));
            return;
        }
        const QUrl url = serviceContext ? entryContextURL(entry, *serviceContext, parameters)
                                        : entryBaseURL(entry, parameters);
        if (url.isEmpty()) {
            fail(target, completion, QStringLiteral("its address could not be read"));
            return;
        }
        deliverURL(target, completion, url, name, value);
    });
}

void KTServiceCatalog::presentationURLForEntry(const Entry &entry, const QString &loc, const QString &path, int slide,
                                               QObject *context, URLCompletion completion)
{
    QUrl url = entryBaseURL(entry, {});
    if (url.isEmpty()) {
        fail(context, completion, QStringLiteral("its address could not be read"));
        return;
    }
    url.setPath(QStringLiteral("/show"));
    url.setFragment(QString());
    setQueryItemsEncoded(url, {{QStringLiteral("widget"), QStringLiteral("1")},
                               {QStringLiteral("audience"), QStringLiteral("1")},
                               {QStringLiteral("loc"), loc},
                               {QStringLiteral("path"), path},
                               {QStringLiteral("slide"), QString::number(qBound(0, slide, 9999))}});
    url = httpsOnlyURL(url);
    if (url.isEmpty()) {
        fail(context, completion, QStringLiteral("its address is not https"));
        return;
    }
    const bool guarded = context != nullptr;
    QPointer<QObject> guard(context);
    credentialForEntry(entry, [entry, url, guarded, guard, completion](const QByteArray &name, const QByteArray &value) {
        if (guarded && !guard)
            return;
        if (value.isEmpty() && mayReceiveWidgetToken(entry))
            fail(guard.data(), completion, QStringLiteral("an app token could not be obtained"));
        else
            deliverURL(guard.data(), completion, url, name, value);
    });
}
