#pragma once

#include "KTServiceEntry.h"
#include "KTWidgetInventoryItem.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
struct KTHttpRequest;
struct KTHttpResponse;

// One row of the user's resolved widget list from the widget gateway.
struct KTWidgetRow
{
    bool builtin = false;
    QString id;
    QString label;
    QString name;
    QString description;
    QString url;
    QString appId;
    QString iconSymbol;
    QString iconFallback;
    bool enabled = true;
    bool menu = false;
    bool overflow = false;
    bool standard = false;

    // One element of the gateway's "widgets": nothing unless it is an object with an "id" text,
    // built in ("kind" exactly "builtin") or with an address.
    static std::optional<KTWidgetRow> fromVariant(const QVariant &value);
};

// A screen of the program itself that the rail offers beside the hosted widgets.
struct KTBuiltinScreen
{
    QString id;
    QString label;
    QString symbol;
    QString fallback;
    QString description;
};

// One button of the rail: a built-in screen or a hosted entry.
struct KTServiceMenuItem
{
    QString surfaceID;
    QString id;
    bool isScreen = false;
    QString title;
    QString description;
    QString symbol;
    QString fallback;
    std::shared_ptr<KTServiceEntry> entry;
    // Kept off the rail itself; offered in its overflow menu only.
    bool overflow = false;
};

// The process-wide catalog of hosted services and widgets: the ordered entries (stored under
// "KTExternalServices", icons under "WidgetIcons/" in the cache folder), the built-in widgets,
// the addresses and credentials panes open entries with, and the rail's menu. GUI thread only;
// its icon files are written by a save thread of its own.
class KTServiceCatalog : public QObject
{
    Q_OBJECT
public:
    using Entry = std::shared_ptr<KTServiceEntry>;
    // (url, header name, header value, error): on success the error is empty.
    using URLCompletion = std::function<void(const QUrl &url, const QByteArray &headerName,
                                             const QByteArray &headerValue, const QString &error)>;
    using CredentialCompletion = std::function<void(const QByteArray &name, const QByteArray &value)>;
    using QueryItems = QList<QPair<QString, QString>>;
    // (changed, error) of a gateway refresh.
    using RefreshCompletion = std::function<void(bool changed, const QString &error)>;
    // (ok, error) of a manifest refresh.
    using ManifestCompletion = std::function<void(bool ok, const QString &error)>;
    // (items, ok, error) of an inventory request.
    using InventoryCompletion =
        std::function<void(const QList<KTWidgetInventoryItem> &items, bool ok, const QString &error)>;
    // (added, error) of adding a widget.
    using AddCompletion = std::function<void(bool added, const QString &error)>;

    static KTServiceCatalog *instance();
    // The program uses `instance`; tests build catalogs of their own (a fresh start-up each).
    explicit KTServiceCatalog(QObject *parent = nullptr);
    // Stores what is still waiting for its batch.
    ~KTServiceCatalog() override;

    // Store and built-ins.
    QList<Entry> entries() const { return m_entries; }
    // Stores the list and the icons that changed since the last save, and notifies; both are on
    // disk when it returns. Manifest and icon answers save in batches instead (scheduleSave).
    void saveEntries();
    void notifyDidChange();
    Entry builtinSettingsEntry();
    Entry entryWithID(const QString &id) const;
    Entry entryThatOpens(const QString &kind) const;
    Entry entryWithManifestID(const QString &manifestID) const;
    QList<Entry> entriesForContext(const QString &contextID) const;
    static QString surfaceIDForEntry(const Entry &entry);
    static QString surfaceIDForEntryInContext(const Entry &entry, const QString &contextID);
    static QPixmap iconForEntry(const KTServiceEntry &entry, int size, const QColor &tint);
    static QPixmap iconForEntry(const Entry &entry, int size, const QColor &tint);
    static QString iconCachePath(const QString &entryID);
    Entry addEntryWithURL(const QString &label, const QString &address);
    void removeEntry(const QString &id);

    // Addresses, credentials and URLs.
    static QString normalizedAddress(const QString &text);
    static QString addressWithoutCredential(const QString &address);
    static QUrl httpsOnlyURL(const QUrl &url);
    static void setQueryItemsEncoded(QUrl &url, const QueryItems &items);
    static QString addressKey(const QString &address);
    QUrl urlWithWidgetMarker(const QUrl &url) const;
    QUrl entryBaseURL(const Entry &entry, const QMap<QString, QString> &parameters) const;
    QUrl entryContextURL(const Entry &entry, const KTServiceContext &context,
                         const QMap<QString, QString> &parameters) const;
    void credentialForEntry(const Entry &entry, CredentialCompletion completion);
    void urlForEntry(const Entry &entry, const std::optional<KTServiceContext> &serviceContext,
                     const QMap<QString, QString> &parameters, QObject *context, URLCompletion completion);
    void presentationURLForEntry(const Entry &entry, const QString &loc, const QString &path, int slide,
                                 QObject *context, URLCompletion completion);
    // Whether the widget token may go to the entry's host (KTServiceConfig::widgetTokenHosts).
    // Entries on other hosts open, and fetch manifests and icons, without the header.
    static bool mayReceiveWidgetToken(const Entry &entry);

    // The user's widget list from the widget gateway, cached under "KTResolvedWidgets".
    void refreshFromGateway(QObject *context, RefreshCompletion completion);
    QList<KTWidgetRow> resolvedRows() const { return m_resolvedRows; }

    // The gateway's inventory without the widgets the catalog has already.
    void availableWidgets(QObject *context, InventoryCompletion completion);
    // Appends the item to the user's widget list (and lifts a menu override that hides it), then
    // refreshes the catalog; the completion comes after that refresh. Additions run one at a time.
    void addWidget(const KTWidgetInventoryItem &item, bool showInMenu, QObject *context, AddCompletion completion);
    // For a signed-out or changed account: queued additions are dropped and the one under way
    // writes nothing more; their completions report (false, empty text).
    void cancelWidgetAdditions();

    // Manifests and icons.
    void refreshManifestForEntry(const Entry &entry, bool force, QObject *context, ManifestCompletion completion);
    QUrl manifestURLForEntry(const Entry &entry) const;
    void fetchManifestAt(const QUrl &url, const Entry &entry, const QByteArray &headerName,
                         const QByteArray &headerValue, bool force, ManifestCompletion completion);
    void applyManifest(const QVariantMap &manifest, const Entry &entry);
    void fetchIconIfNeededForEntry(const Entry &entry, const QByteArray &headerName, const QByteArray &headerValue,
                                   bool force, std::function<void(bool iconChanged)> completion);
    void refreshStaleManifestsWithTimeout(int milliseconds, QObject *context, std::function<void()> completion);

    // The rail's menu.
    static QList<KTBuiltinScreen> builtinScreens();
    static std::optional<KTBuiltinScreen> builtinScreenWithID(const QString &id);
    static QSet<QString> builtinScreenIDs();
    bool isScreenAllowed(const QString &id) const;
    QList<KTServiceMenuItem> menuEntries(const std::function<bool(const QString &)> &filter = {}) const;

Q_SIGNALS:
    void didChange();

private:
    friend struct KTServiceCatalogTestAccess;
    // Answers come in hundreds at start (one manifest and one icon per entry): each marks the
    // catalog changed, and one save stores them all and notifies once, kSaveBatchMs after the first.
    void scheduleSave();
    // The list to the settings store and the changed icon files to the save thread; `wait`: both
    // are on disk when it returns.
    void storeEntries(bool wait);
    // Queues the removal of an entry's icon file behind the writes already queued.
    void removeIconFile(const QString &entryID);
    // Sends a manifest or icon request when fewer than a handful are under way, else when one
    // ends: thousands of entries refreshed at start would otherwise be sent in one go. A forced
    // request (a pane that opens) waits in front of the others.
    void sendFetch(const KTHttpRequest &request, bool forced,
                   std::function<void(const KTHttpResponse &)> completion);

    // (status, json, error): status 0 when no HTTP answer came or nothing was sent; the error
    // only with status 0.
    using GatewayReply = std::function<void(int status, const QVariant &json, const QString &error)>;

    bool addBuiltinWidgets();
    // Every call of the widget gateway: the widget token, the API hosts' port 4647, failover.
    void gatewayRequest(const QByteArray &method, const QString &path, const QVariant &body, GatewayReply completion);
    // Sends with a token already had; false (and nothing sent) when no API host is configured.
    bool sendToGateway(const QString &token, const QByteArray &method, const QString &path, const QVariant &body,
                       GatewayReply completion);
    void fetchResolvedWithToken(const QString &token, RefreshCompletion completion);
    bool applyResolvedList(const QVariantMap &answer);
    bool loadCachedResolvedList();
    static QStringList entrySignatures(const QList<Entry> &entries);
    static QStringList rowSignatures(const QList<KTWidgetRow> &rows);
    // The stored address's scheme, host and port with the path, no query: empty when it is no https URL.
    static QUrl widgetHostURL(const Entry &entry, const QString &path);

    // Adding widgets.
    struct PendingAddition
    {
        KTWidgetInventoryItem item;
        bool showInMenu = true;
        bool guarded = false;
        QPointer<QObject> context;
        AddCompletion completion;
    };
    QSet<QString> takenWidgetKeys() const;
    static QVariantMap widgetListRow(const KTWidgetInventoryItem &item, bool showInMenu);
    static QString gatewayRefusalText(int status);
    static void finishAddition(const PendingAddition &addition, bool added, const QString &error);
    void startNextAddition();

    QList<Entry> m_entries;
    Entry m_settingsEntry;
    // The rows of the last gateway list applied, in the gateway's order.
    QList<KTWidgetRow> m_resolvedRows;
    // The lower-case capabilities of the last list that carried any.
    std::optional<QSet<QString>> m_capabilities;
    // Entry id -> the icon path its last manifest named (kept in memory only).
    QHash<QString, QString> m_manifestIconPaths;
    // Entry id -> the unforced refreshes waiting for the manifest fetch under way.
    QHash<QString, QList<ManifestCompletion>> m_manifestFetches;
    // Additions waiting for the one under way.
    QList<PendingAddition> m_additions;
    bool m_additionRunning = false;
    quint64 m_additionGeneration = 0;

    // Saving.
    QTimer *m_saveTimer = nullptr;
    // Entry id -> the icon bytes its cache file holds since this catalog wrote or checked it; an
    // entry whose bytes are the same object (or equal) is not written again.
    QHash<QString, QByteArray> m_storedIcons;
    // One thread, so that the file operations run in the order they were queued.
    QThreadPool m_saveThread;
    // Stores counted as they are made; a batch's list, written as text on the save thread, is
    // taken only while no later store was made.
    quint64 m_storesMade = 0;
    quint64 m_storesTaken = 0;
    // Manifest and icon requests under way, and the sends waiting for a place.
    int m_fetchesInFlight = 0;
    QList<std::function<void()>> m_waitingFetches;
};

// Prefix of the surface ids of hosted services.
extern const QString KTServiceSurfacePrefix; // "service:"
