// The widget gateway client: the user's resolved widget list, applied to the catalog when it
// changed and kept under "KTResolvedWidgets" so that the next start shows the same menu before the
// gateway answers. Gateway failures keep what the catalog has.
#include "KTServiceCatalog.h"

#include "KTHttp.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTSettings.h"
#include "KTWidgetTokenManager.h"

#include <QPointer>

namespace {
const QString kCacheKey = QStringLiteral("KTResolvedWidgets");
const QString kResolvedPath = QStringLiteral("/v1/widgets/resolved");
constexpr int kGatewayPort = 4647;
// The primary host gets 5 s, the secondary (only when the primary gave no HTTP answer) 10 s.
constexpr int kPrimaryTimeoutMs = 5000;
constexpr int kSecondaryTimeoutMs = 10000;

void logLine(const QString &text)
{
    qInfo().noquote().nospace() << "[KTServiceCatalog] " << text;
}

QString bit(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Runs a (changed, error) completion on a later turn, only while its context (when one was given) lives.
KTServiceCatalog::RefreshCompletion posted(QObject *context, KTServiceCatalog::RefreshCompletion completion)
{
    if (!completion)
        return {};
    const bool guarded = context != nullptr;
    QPointer<QObject> guard(context);
    return [guarded, guard, completion](bool changed, const QString &error) {
        performOnMainThread([guarded, guard, completion, changed, error] {
            if (guarded && !guard)
                return;
            completion(changed, error);
        });
    };
}
} // namespace

std::optional<KTWidgetRow> KTWidgetRow::fromVariant(const QVariant &value)
{
    if (!KTJson::isMap(value))
        return std::nullopt;
    const QVariantMap map = value.toMap();
    KTWidgetRow row;
    row.id = KTServiceValue::text(map, QStringLiteral("id"));
    if (row.id.isEmpty())
        return std::nullopt;
    row.builtin = KTServiceValue::text(map, QStringLiteral("kind")) == QLatin1String("builtin");
    row.label = KTServiceValue::text(map, QStringLiteral("label"));
    row.name = KTServiceValue::text(map, QStringLiteral("name"));
    row.description = KTServiceValue::text(map, QStringLiteral("description"));
    row.url = KTServiceValue::text(map, QStringLiteral("url"));
    row.appId = KTServiceValue::text(map, QStringLiteral("appId"));
    row.iconSymbol = KTServiceValue::text(map, QStringLiteral("iconSymbol"));
    row.iconFallback = KTServiceValue::text(map, QStringLiteral("iconFallback"));
    row.enabled = KTServiceValue::flag(map, QStringLiteral("enabled"), true);
    row.menu = row.builtin || KTServiceValue::flag(map, QStringLiteral("menu"), false);
    row.overflow = KTServiceValue::flag(map, QStringLiteral("overflow"), false);
    row.standard = KTServiceValue::flag(map, QStringLiteral("standard"), false);
    if (!row.builtin && row.url.isEmpty())
        return std::nullopt;
    return row;
}

void KTServiceCatalog::refreshFromGateway(QObject *context, RefreshCompletion completion)
{
    const RefreshCompletion finish = posted(context, std::move(completion));
    QPointer<KTServiceCatalog> self(this);
    KTWidgetTokenManager::instance()->tokenWithCompletion(this, [self, finish](const QString &token,
                                                                               const QString &tokenError) {
        if (!self)
            return;
        if (token.isEmpty()) {
            logLine(QStringLiteral("no widget token \u2014 keeping the list we have"));
            if (finish)
                finish(false, tokenError);
            return;
        }
        self->fetchResolvedWithToken(token, [finish](bool changed, const QString &error) {
            if (finish)
                finish(changed, error);
        });
    });
}

void KTServiceCatalog::gatewayRequest(const QByteArray &method, const QString &path, const QVariant &body,
                                      GatewayReply completion)
{
    QPointer<KTServiceCatalog> self(this);
    KTWidgetTokenManager::instance()->tokenWithCompletion(
        this, [self, method, path, body, completion](const QString &token, const QString &tokenError) {
            if (!self)
                return;
            if (token.isEmpty()) {
                if (completion)
                    completion(0, QVariant(), tokenError);
                return;
            }
            if (!self->sendToGateway(token, method, path, body, completion) && completion)
                completion(0, QVariant(), QString());
        });
}

bool KTServiceCatalog::sendToGateway(const QString &token, const QByteArray &method, const QString &path,
                                     const QVariant &body, GatewayReply completion)
{
    KTLoginManager *login = KTLoginManager::instance();
    const QString primaryHost = login->primaryAPIHost();
    if (primaryHost.isEmpty())
        return false;
    const QString secondaryHost = login->secondaryAPIHost();
    const auto base = [](const QString &host) { return QStringLiteral("https://%1:%2").arg(host).arg(kGatewayPort); };
    const QString secondary = !secondaryHost.isEmpty() && secondaryHost != primaryHost ? base(secondaryHost) : QString();

    KTHttpRequest request;
    request.method = method;
    request.url = QUrl(path, QUrl::StrictMode);
    request.headers = {{"Authorization", "Bearer " + token.toUtf8()},
                       {"Accept", "application/json"},
                       {"Cache-Control", "no-cache"}};
    if (body.isValid())
        request.setJsonBody(body);
    KTHttp::sendWithFailover(request, base(primaryHost), secondary, this,
                             [completion](const KTHttpResponse &response) {
                                 if (!completion)
                                     return;
                                 const QVariant json = response.body.isEmpty() ? QVariant() : response.json();
                                 const QString error =
                                     response.statusCode == 0 ? response.errorMessage() : QString();
                                 completion(response.statusCode, json, error);
                             },
                             kPrimaryTimeoutMs, kSecondaryTimeoutMs);
    return true;
}

void KTServiceCatalog::fetchResolvedWithToken(const QString &token, RefreshCompletion completion)
{
    QPointer<KTServiceCatalog> self(this);
    const bool sent = sendToGateway(token, "GET", kResolvedPath, QVariant(),
                                    [self, completion](int status, const QVariant &json, const QString &error) {
        if (!self)
            return;
        bool changed = false;
        QString reported;
        if (status == 0) {
            logLine(QStringLiteral("widget list unreachable (") + error
                    + QStringLiteral(") \u2014 keeping the list we have"));
            reported = error;
        } else if (status == 200) {
            const QVariantMap answer = KTJson::isMap(json) ? json.toMap() : QVariantMap();
            const QVariant widgets = answer.value(QStringLiteral("widgets"));
            if (KTJson::isList(widgets)) {
                changed = self->applyResolvedList(answer);
                logLine(QStringLiteral("menu: %1 rows from the gateway").arg(widgets.toList().size())
                        + (changed ? QStringLiteral(", changed") : QStringLiteral(", unchanged")));
                if (changed)
                    self->notifyDidChange();
            } else {
                logLine(QStringLiteral("menu came back without a list \u2014 keeping the one we have"));
            }
        } else {
            logLine(QStringLiteral("widget list refused (%1) \u2014 keeping the list we have").arg(status));
        }
        if (completion)
            completion(changed, reported);
    });
    if (!sent && completion)
        completion(false, QString());
}

QStringList KTServiceCatalog::entrySignatures(const QList<Entry> &entries)
{
    QStringList out;
    for (const Entry &entry : entries) {
        if (!entry)
            continue;
        out << QStringList{entry->id, entry->url, entry->displayTitle(), bit(entry->enabled), bit(entry->menu),
                           entry->iconSymbol, entry->iconFallback}
                   .join(QLatin1Char('|'));
    }
    return out;
}

QStringList KTServiceCatalog::rowSignatures(const QList<KTWidgetRow> &rows)
{
    QStringList out;
    for (const KTWidgetRow &row : rows)
        out << QStringList{row.id, bit(row.builtin), row.label, bit(row.enabled) + bit(row.menu) + bit(row.overflow),
                           row.iconSymbol, row.iconFallback}
                   .join(QLatin1Char('|'));
    return out;
}

bool KTServiceCatalog::applyResolvedList(const QVariantMap &answer)
{
    QList<KTWidgetRow> rows;
    QList<Entry> entries;
    for (const QVariant &element : KTJson::listValue(answer, QStringLiteral("widgets"))) {
        if (auto row = KTWidgetRow::fromVariant(element))
            rows << *row;
        if (Entry entry = KTServiceEntry::fromVariant(element); entry && !entry->url.isEmpty())
            entries << entry;
    }
    if (rows.isEmpty())
        return false;

    const bool entriesSame = entrySignatures(m_entries) == entrySignatures(entries);
    const bool rowsSame = rowSignatures(m_resolvedRows) == rowSignatures(rows);
    KTSettings::setValue(kCacheKey, QString::fromUtf8(KTJson::serialize(answer, false)));

    bool capabilitiesChanged = false;
    const QVariant listed = answer.value(QStringLiteral("capabilities"));
    if (KTJson::isList(listed)) {
        QSet<QString> capabilities;
        for (const QVariant &name : listed.toList())
            if (KTJson::isString(name))
                capabilities.insert(name.toString().toLower());
        capabilitiesChanged = m_capabilities.has_value() && *m_capabilities != capabilities;
        m_capabilities = capabilities;
    }
    m_resolvedRows = rows;
    if (entriesSame && rowsSame && !capabilitiesChanged)
        return false;

    // What this client learned itself stays with an entry the gateway sends again.
    QHash<QString, Entry> currentByID;
    currentByID.reserve(m_entries.size());
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry && !currentByID.contains(entry->id))
            currentByID.insert(entry->id, entry);
    }
    for (const Entry &entry : std::as_const(entries)) {
        if (entry->id.isEmpty())
            continue;
        const Entry current = currentByID.value(entry->id);
        if (!current)
            continue;
        if (entry->iconData.isEmpty())
            entry->iconData = current->iconData;
        if (entry->iconPath.isEmpty())
            entry->iconPath = current->iconPath;
        if (!entry->manifestFetchedAt.isValid())
            entry->manifestFetchedAt = current->manifestFetchedAt;
        if (entry->reportedTitle.isEmpty())
            entry->reportedTitle = current->reportedTitle;
    }
    m_entries = entries;
    return true;
}

bool KTServiceCatalog::loadCachedResolvedList()
{
    QVariant value = KTSettings::value(kCacheKey);
    if (KTJson::isString(value))
        value = KTJson::parse(value.toString().toUtf8());
    if (KTJson::isList(value))
        value = QVariantMap{{QStringLiteral("widgets"), value.toList()}};
    if (!KTJson::isMap(value))
        return false;
    const QVariantMap answer = value.toMap();
    if (!KTJson::isList(answer.value(QStringLiteral("widgets"))))
        return false;
    if (!applyResolvedList(answer) && m_resolvedRows.isEmpty())
        return false;
    logLine(QStringLiteral("menu: %1 rows from the cache").arg(m_resolvedRows.size()));
    return true;
}
