// The widget gateway's inventory of widgets the user may add, and adding one to the user's own
// widget list ("widget-list" and "widget-prefs" of the user scope), followed by a refresh of the
// catalog. Additions run one after the other, so that each reads the list the previous one wrote.
#include "KTServiceCatalog.h"

#include "KTJson.h"
#include "KTMainThread.h"

#include <QPointer>

namespace {
const QString kDefaultsPath = QStringLiteral("/v1/widgets/defaults");
const QString kUserSettingsPath = QStringLiteral("/v1/widgets/resolved?scope=user");
const QString kListPath = QStringLiteral("/v1/settings/widget-list");
const QString kPrefsPath = QStringLiteral("/v1/settings/widget-prefs");

void logLine(const QString &text)
{
    qInfo().noquote().nospace() << "[KTServiceCatalog] " << text;
}

KTWidgetInventoryItem inventoryItemFromMap(const QVariantMap &map)
{
    KTWidgetInventoryItem item;
    item.id = KTServiceValue::text(map, QStringLiteral("id"));
    item.appId = KTServiceValue::text(map, QStringLiteral("appId"));
    item.url = KTServiceValue::text(map, QStringLiteral("url"));
    item.label = KTServiceValue::text(map, QStringLiteral("label"));
    item.name = KTServiceValue::text(map, QStringLiteral("name"));
    item.description = KTServiceValue::text(map, QStringLiteral("description"));
    item.iconSymbol = KTServiceValue::text(map, QStringLiteral("iconSymbol"));
    item.iconFallback = KTServiceValue::text(map, QStringLiteral("iconFallback"));
    item.standalone = KTServiceValue::flag(map, QStringLiteral("standalone"), true);
    return item;
}

QVariantMap userScope(const QVariant &value)
{
    return QVariantMap{{QStringLiteral("scope"), QStringLiteral("user")}, {QStringLiteral("value"), value}};
}

bool listHoldsID(const QVariantList &rows, const QString &id)
{
    for (const QVariant &row : rows)
        if (KTJson::isMap(row) && KTServiceValue::text(row.toMap(), QStringLiteral("id")).compare(id, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
} // namespace

QSet<QString> KTServiceCatalog::takenWidgetKeys() const
{
    QSet<QString> taken;
    const auto take = [&taken](const QString &key) {
        if (!key.isEmpty())
            taken.insert(key);
    };
    for (const Entry &entry : m_entries) {
        if (!entry)
            continue;
        take(entry->id.toLower());
        take(entry->replaces.toLower());
        if (!entry->appId.isEmpty())
            take(QStringLiteral("app:") + entry->appId.toLower());
        take(addressKey(entry->url));
    }
    return taken;
}

void KTServiceCatalog::availableWidgets(QObject *context, InventoryCompletion completion)
{
    const bool guarded = context != nullptr;
    QPointer<QObject> guard(context);
    QPointer<KTServiceCatalog> self(this);
    gatewayRequest("GET", kDefaultsPath, QVariant(),
                   [guarded, guard, self, completion](int status, const QVariant &json, const QString &error) {
        if ((guarded && !guard) || !completion || !self)
            return;
        if (status != 200 || !KTJson::isMap(json)) {
            completion({}, false, error);
            return;
        }
        const QVariant inventory = json.toMap().value(QStringLiteral("widget_inventory"));
        if (!KTJson::isList(inventory)) {
            completion({}, true, QString());
            return;
        }
        const QSet<QString> taken = self->takenWidgetKeys();
        QList<KTWidgetInventoryItem> items;
        for (const QVariant &element : inventory.toList()) {
            if (!KTJson::isMap(element))
                continue;
            const KTWidgetInventoryItem item = inventoryItemFromMap(element.toMap());
            if (item.id.isEmpty() || item.url.isEmpty() || !item.standalone || taken.contains(item.id.toLower()))
                continue;
            if (!item.appId.isEmpty() && taken.contains(QStringLiteral("app:") + item.appId.toLower()))
                continue;
            const QString key = addressKey(item.url);
            if (!key.isEmpty() && taken.contains(key))
                continue;
            items << item;
        }
        completion(items, true, QString());
    });
}

QVariantMap KTServiceCatalog::widgetListRow(const KTWidgetInventoryItem &item, bool showInMenu)
{
    QVariantMap row{{QStringLiteral("id"), item.id},
                    {QStringLiteral("url"), item.url},
                    {QStringLiteral("enabled"), true},
                    {QStringLiteral("menu"), showInMenu}};
    const auto optional = [&row](const char *key, const QString &value) {
        if (!value.isEmpty())
            row.insert(QString::fromLatin1(key), value);
    };
    optional("appId", item.appId);
    optional("label", item.label);
    optional("name", item.name);
    optional("description", item.description);
    optional("iconSymbol", item.iconSymbol);
    optional("iconFallback", item.iconFallback);
    if (!item.standalone)
        row.insert(QStringLiteral("standalone"), false);
    return row;
}

QString KTServiceCatalog::gatewayRefusalText(int status)
{
    switch (status) {
    case 403:
        return QStringLiteral("only an administrator can change the company's apps");
    case 404:
        return QStringLiteral("the service refused the request");
    case 409:
        return QStringLiteral("your app settings cannot be opened on this device");
    case 413:
        return QStringLiteral("your app list is full");
    case 429:
        return QStringLiteral("too many changes at once \u2014 try again in a moment");
    default:
        return QStringLiteral("the service answered %1").arg(status);
    }
}

void KTServiceCatalog::addWidget(const KTWidgetInventoryItem &item, bool showInMenu, QObject *context,
                                 AddCompletion completion)
{
    PendingAddition addition;
    addition.item = item;
    addition.showInMenu = showInMenu;
    addition.guarded = context != nullptr;
    addition.context = context;
    addition.completion = std::move(completion);
    if (item.id.isEmpty() || item.url.isEmpty()) {
        finishAddition(addition, false, QString());
        return;
    }
    // Each addition writes the whole list it read: one at a time, or the later write would drop
    // the row of the earlier one.
    m_additions << addition;
    if (!m_additionRunning)
        startNextAddition();
}

void KTServiceCatalog::cancelWidgetAdditions()
{
    ++m_additionGeneration;
    const QList<PendingAddition> dropped = std::exchange(m_additions, {});
    for (const PendingAddition &addition : dropped)
        finishAddition(addition, false, QString());
}

void KTServiceCatalog::finishAddition(const PendingAddition &addition, bool added, const QString &error)
{
    if (!addition.completion)
        return;
    performOnMainThread([addition, added, error] {
        if (addition.guarded && !addition.context)
            return;
        addition.completion(added, error);
    });
}

void KTServiceCatalog::startNextAddition()
{
    if (m_additions.isEmpty()) {
        m_additionRunning = false;
        return;
    }
    m_additionRunning = true;
    const PendingAddition addition = m_additions.takeFirst();
    const quint64 generation = m_additionGeneration;
    QPointer<KTServiceCatalog> self(this);
    // Ends this addition and lets the next one read what it wrote.
    const auto done = [self, addition](bool added, const QString &error) {
        finishAddition(addition, added, error);
        if (self)
            self->startNextAddition();
    };
    // An addition cancelled (the account went) writes nothing more.
    const auto cancelled = [self, generation] { return !self || self->m_additionGeneration != generation; };
    const KTWidgetInventoryItem item = addition.item;
    const QString title = item.displayTitle();

    gatewayRequest("GET", kUserSettingsPath, QVariant(),
                   [self, done, cancelled, item, title, showInMenu = addition.showInMenu](
                       int status, const QVariant &json, const QString &error) {
        if (cancelled())
            return done(false, QString());
        if (status != 200 || !KTJson::isMap(json))
            return done(false, error.isEmpty() ? QStringLiteral("your app list could not be read") : error);
        const QVariantMap answer = json.toMap();
        const QVariant unreadable = answer.value(QStringLiteral("unreadable"));
        if (KTJson::isList(unreadable) && unreadable.toList().contains(QVariant(QStringLiteral("user"))))
            return done(false, QStringLiteral("your app settings cannot be opened on this device"));
        const QVariantMap own = KTJson::mapValue(answer, QStringLiteral("own"));
        QVariantList rows = KTJson::listValue(own, QStringLiteral("rows"));
        // Listed already (an earlier addition, another device): nothing to write.
        if (listHoldsID(rows, item.id)) {
            logLine(QStringLiteral("'") + title + QStringLiteral("' is in the widget list already"));
            self->refreshFromGateway(nullptr, [done](bool, const QString &) { done(true, QString()); });
            return;
        }
        rows << widgetListRow(item, showInMenu);
        self->gatewayRequest("PUT", kListPath, userScope(rows),
                             [self, done, cancelled, item, title, own, showInMenu](int status, const QVariant &,
                                                                                   const QString &error) {
            if (!self)
                return done(false, QString());
            // The refresh that brings the new entry comes before success is reported, so that the
            // caller finds it in the catalog.
            const auto refreshThenDone = [self, done] {
                self->refreshFromGateway(nullptr, [done](bool, const QString &) { done(true, QString()); });
            };
            if (status != 200) {
                logLine(QStringLiteral("adding '") + title + QStringLiteral("' was refused (%1)").arg(status));
                return done(false, error.isEmpty() ? gatewayRefusalText(status) : error);
            }
            logLine(QStringLiteral("added '") + title + QStringLiteral("' to the widget list"));
            const QVariantMap prefs = KTJson::mapValue(own, QStringLiteral("prefs"));
            QVariantMap menu = KTJson::mapValue(prefs, QStringLiteral("menu"));
            const bool hidden = menu.contains(item.id) && !KTJson::toBool(menu.value(item.id), false);
            if (!showInMenu || !hidden || cancelled())
                return refreshThenDone();
            menu.remove(item.id);
            QVariantMap newPrefs{{QStringLiteral("menu"), menu}};
            const QVariant order = prefs.value(QStringLiteral("order"));
            if (KTJson::isList(order))
                newPrefs.insert(QStringLiteral("order"), order);
            self->gatewayRequest("PUT", kPrefsPath, userScope(newPrefs),
                                 [self, refreshThenDone, done](int, const QVariant &, const QString &) {
                if (!self)
                    return done(false, QString());
                refreshThenDone();
            });
        });
    });
}
