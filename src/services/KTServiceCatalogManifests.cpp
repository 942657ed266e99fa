// Manifests and icons: what a hosted service says about itself at "/api/widget/manifest" of its
// own address, written into its entry, and the icon the manifest names. At most one manifest
// request per entry in 300 s unless forced; every request goes to an https address only.
#include "KTServiceCatalog.h"

#include "KTHttp.h"
#include "KTImages.h"
#include "KTJson.h"
#include "KTMainThread.h"
#include "KTWidgetTokenManager.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace {
const QString kManifestPath = QStringLiteral("/api/widget/manifest");
const QString kIconPath = QStringLiteral("/api/widget/icon");
constexpr qint64 kFreshSeconds = 299;
constexpr int kRequestTimeoutMs = 10000;
// A manifest is a few kilobytes of JSON. These fetches run by themselves for every entry, so a
// host that sends without end is cut off while its answer arrives, not after it.
constexpr qint64 kManifestMaxBytes = 256 * 1024;
// Manifest and icon requests under way at once (the network manager opens 6 connections a host).
constexpr int kParallelFetches = 8;

// A manifest's own id: up to 64 of a-z, 0-9, "-" and "_"; anything else counts as none.
QString validManifestID(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9_-]{1,64}$"));
    return pattern.match(text).hasMatch() ? text : QString();
}

QVariantList storedForms(const QList<KTServiceContext> &contexts)
{
    QVariantList out;
    for (const KTServiceContext &context : contexts)
        out << context.toVariantMap();
    return out;
}

KTHttpHeaders credentialHeaders(const QByteArray &name, const QByteArray &value)
{
    if (name.isEmpty() || value.isEmpty())
        return {};
    return {{name, value}};
}
} // namespace

void KTServiceCatalog::sendFetch(const KTHttpRequest &request, bool forced,
                                 std::function<void(const KTHttpResponse &)> completion)
{
    if (m_fetchesInFlight >= kParallelFetches) {
        const auto later = [this, request, completion] { sendFetch(request, false, completion); };
        if (forced)
            m_waitingFetches.prepend(later);
        else
            m_waitingFetches.append(later);
        return;
    }
    ++m_fetchesInFlight;
    KTHttp::send(request, this, [this, completion](const KTHttpResponse &response) {
        --m_fetchesInFlight;
        if (!m_waitingFetches.isEmpty())
            m_waitingFetches.takeFirst()();
        completion(response);
    });
}

QUrl KTServiceCatalog::widgetHostURL(const Entry &entry, const QString &path)
{
    if (!entry)
        return {};
    const QUrl stored(entry->url, QUrl::TolerantMode);
    if (stored.host().isEmpty())
        return {};
    QUrl url;
    url.setScheme(stored.scheme());
    url.setHost(stored.host());
    url.setPort(stored.port());
    url.setPath(path, QUrl::DecodedMode);
    return httpsOnlyURL(url);
}

QUrl KTServiceCatalog::manifestURLForEntry(const Entry &entry) const
{
    return widgetHostURL(entry, kManifestPath);
}

void KTServiceCatalog::refreshManifestForEntry(const Entry &entry, bool force, QObject *context,
                                               ManifestCompletion completion)
{
    const bool guarded = context != nullptr;
    QPointer<QObject> guard(context);
    const ManifestCompletion finish = [guarded, guard, completion](bool ok, const QString &error) {
        if (!completion)
            return;
        performOnMainThread([guarded, guard, completion, ok, error] {
            if (guarded && !guard)
                return;
            completion(ok, error);
        });
    };
    if (!entry || entry->url.isEmpty()) {
        finish(false, QStringLiteral("No address."));
        return;
    }
    if (!force && entry->manifestFetchedAt.isValid()
        && entry->manifestFetchedAt.secsTo(QDateTime::currentDateTimeUtc()) <= kFreshSeconds) {
        finish(true, QString());
        return;
    }
    const QUrl url = manifestURLForEntry(entry);
    if (url.isEmpty()) {
        finish(false, QStringLiteral("That address could not be read."));
        return;
    }
    // An unforced refresh while the entry's manifest is on its way takes that answer: the shell
    // asks twice when it opens, and the service is asked once.
    const QString key = entry->id;
    if (!force && !key.isEmpty() && m_manifestFetches.contains(key)) {
        m_manifestFetches[key] << finish;
        return;
    }
    const bool tracked = !key.isEmpty() && !m_manifestFetches.contains(key);
    if (tracked)
        m_manifestFetches.insert(key, {});
    QPointer<KTServiceCatalog> self(this);
    const ManifestCompletion done = [self, key, tracked, finish](bool ok, const QString &error) {
        finish(ok, error);
        if (!tracked || !self)
            return;
        for (const ManifestCompletion &waiter : self->m_manifestFetches.take(key))
            waiter(ok, error);
    };
    credentialForEntry(entry, [self, url, entry, force, done](const QByteArray &name, const QByteArray &value) {
        if (!self)
            return;
        // A host that may not have the token is asked without it.
        if (name.isEmpty() && mayReceiveWidgetToken(entry)) {
            done(false, QStringLiteral("no credential is available yet"));
            return;
        }
        self->fetchManifestAt(url, entry, name, value, force, done);
    });
}

void KTServiceCatalog::fetchManifestAt(const QUrl &url, const Entry &entry, const QByteArray &headerName,
                                       const QByteArray &headerValue, bool force, ManifestCompletion completion)
{
    KTHttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = credentialHeaders(headerName, headerValue);
    request.headers << qMakePair(QByteArray("Accept"), QByteArray("application/json"))
                    << qMakePair(QByteArray("Cache-Control"), QByteArray("no-cache"));
    request.timeoutMs = kRequestTimeoutMs;
    request.followRedirects = true;
    request.maxBodyBytes = kManifestMaxBytes;
    const bool credentialSent = !headerValue.isEmpty();
    sendFetch(request, force, [this, entry, headerName, headerValue, force, credentialSent,
                               completion](const KTHttpResponse &response) {
        const auto finish = [completion](bool ok, const QString &error) {
            if (completion)
                completion(ok, error);
        };
        const int status = response.statusCode;
        if (response.tooLarge) {
            qInfo().noquote().nospace() << "[KTServiceCatalog] manifest for '" << (entry ? entry->label : QString())
                                        << "' refused: larger than " << kManifestMaxBytes / 1024 << " KiB";
            finish(false, QStringLiteral("the app information is too large"));
            return;
        }
        if (status >= 200 && status <= 299 && !response.body.isEmpty()) {
            const QVariant json = response.json();
            if (!KTJson::isMap(json)) {
                finish(false, QStringLiteral("the answer was not app information"));
                return;
            }
            Entry target = entry ? entryWithID(entry->id) : nullptr;
            if (!target)
                target = entry;
            applyManifest(json.toMap(), target);
            target->manifestFetchedAt = QDateTime::currentDateTimeUtc();
            scheduleSave();
            fetchIconIfNeededForEntry(target, headerName, headerValue, force, [finish](bool) { finish(true, QString()); });
            return;
        }
        const QString label = entry ? entry->label : QString();
        qInfo().noquote().nospace() << "[KTServiceCatalog] manifest for '" << label << "' unavailable (status "
                                    << status << (status == 0 ? QStringLiteral(", ") + response.errorMessage() : QString())
                                    << ")";
        QString error;
        if ((status == 401 || status == 403) && credentialSent) {
            error = QStringLiteral("the credential was refused");
            // The next request mints a new token.
            KTWidgetTokenManager::instance()->invalidateToken();
        } else if (status == 0) {
            error = response.errorMessage();
        } else if (status == 404) {
            error = QStringLiteral("no app information there");
        } else {
            error = QStringLiteral("the service answered %1").arg(status);
        }
        finish(false, error);
    });
}

void KTServiceCatalog::applyManifest(const QVariantMap &manifest, const Entry &entry)
{
    if (!entry)
        return;
    const QString name = KTServiceValue::text(manifest, QStringLiteral("name"));
    if (!name.isEmpty() && name != entry->name)
        entry->name = name;
    const QString description = KTServiceValue::text(manifest, QStringLiteral("description"));
    if (!description.isEmpty() && description != entry->description)
        entry->description = description;

    const QVariantMap icon = KTJson::mapValue(manifest, QStringLiteral("icon"));
    const QString symbol = KTServiceValue::text(icon, QStringLiteral("symbol"));
    if (symbol != entry->iconSymbol) {
        entry->iconSymbol = symbol;
        entry->iconData.clear();
    }
    const QString fallback = KTServiceValue::text(icon, QStringLiteral("fallback"));
    if (!fallback.isEmpty() && fallback != entry->iconFallback)
        entry->iconFallback = fallback;
    QString iconPath = KTServiceValue::text(icon, QStringLiteral("url"));
    if (iconPath.isEmpty())
        iconPath = kIconPath;
    if (!entry->iconPath.isEmpty() && entry->iconPath != iconPath)
        entry->iconData.clear();
    entry->iconPath = iconPath;
    m_manifestIconPaths.insert(entry->id, iconPath);

    const QVariantMap supports = KTJson::mapValue(manifest, QStringLiteral("supports"));
    entry->standalone = KTServiceValue::flag(supports, QStringLiteral("standalone"), true);
    const QVariant presents = supports.value(QStringLiteral("presents"));
    entry->presents = (KTJson::isBool(presents) || KTJson::isNumber(presents)) && KTJson::toBool(presents, false);

    const QString manifestID = validManifestID(KTServiceValue::text(manifest, QStringLiteral("id")));
    if (manifestID != entry->manifest_id)
        entry->manifest_id = manifestID;
    const QStringList opens = KTServiceEntry::opensFromVariant(manifest.value(QStringLiteral("opens")));
    if (opens != entry->opens)
        entry->opens = opens;
    const QList<KTServiceContext> contexts = KTServiceContext::listFromVariant(manifest.value(QStringLiteral("contexts")));
    if (storedForms(contexts) != storedForms(entry->contexts))
        entry->contexts = contexts;
}

void KTServiceCatalog::fetchIconIfNeededForEntry(const Entry &entry, const QByteArray &headerName,
                                                 const QByteArray &headerValue, bool force,
                                                 std::function<void(bool)> completion)
{
    const auto later = [this, completion](bool changed) {
        if (completion)
            performOnMainThreadGuarded(this, [completion, changed] { completion(changed); });
    };
    if (!entry || (!entry->iconSymbol.isEmpty() && KTImages::hasSymbol(entry->iconSymbol))
        || (!force && !entry->iconData.isEmpty())) {
        later(false);
        return;
    }
    QString path = m_manifestIconPaths.value(entry->id, kIconPath);
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    const QUrl url = widgetHostURL(entry, path);
    if (url.isEmpty()) {
        later(false);
        return;
    }
    KTHttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = credentialHeaders(headerName, headerValue);
    request.timeoutMs = kRequestTimeoutMs;
    request.followRedirects = true;
    // Larger icons are refused anyway: the download stops as soon as it passes the limit.
    request.maxBodyBytes = KTServiceIconMaxBytes;
    const QString id = entry->id;
    sendFetch(request, force, [this, id, completion](const KTHttpResponse &response) {
        const auto finish = [completion](bool changed) {
            if (completion)
                completion(changed);
        };
        const bool taken = response.errorString.isEmpty() && response.statusCode >= 200 && response.statusCode <= 299
            && !response.body.isEmpty() && response.body.size() <= KTServiceIconMaxBytes;
        const Entry current = taken ? entryWithID(id) : nullptr;
        if (!current || current->iconData == response.body) {
            finish(false);
            return;
        }
        current->iconData = response.body;
        scheduleSave();
        finish(true);
    });
}

void KTServiceCatalog::refreshStaleManifestsWithTimeout(int milliseconds, QObject *context,
                                                        std::function<void()> completion)
{
    auto finished = std::make_shared<bool>(false);
    auto pending = std::make_shared<int>(1);
    const bool guarded = context != nullptr;
    QPointer<QObject> guard(context);
    const auto finisher = [finished, guarded, guard, completion] {
        if (*finished)
            return;
        *finished = true;
        if (completion && (!guarded || guard))
            completion();
    };
    const auto reported = [pending, finisher] {
        if (--*pending == 0)
            performOnMainThread(finisher);
    };
    const QList<Entry> current = m_entries;
    for (const Entry &entry : current) {
        if (!entry || !entry->enabled)
            continue;
        ++*pending;
        refreshManifestForEntry(entry, false, nullptr, [reported](bool, const QString &) { reported(); });
    }
    reported();
    QTimer::singleShot(milliseconds, milliseconds >= 2000 ? Qt::CoarseTimer : Qt::PreciseTimer, this, finisher);
}
