#include "KTServiceCatalog.h"

#include "KTImages.h"
#include "KTJson.h"
#include "KTNotificationCenter.h"
#include "KTPaths.h"
#include "KTServiceConfig.h"
#include "KTSettings.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPalette>
#include <QTimer>
#include <cmath>

const QString KTServiceSurfacePrefix = QStringLiteral("service:");

namespace {
const QString kStoreKey = QStringLiteral("KTExternalServices");
// Manifest and icon answers that arrive within this time of the first are saved together.
constexpr int kSaveBatchMs = 500;

QString iconFolder()
{
    return QDir(KTPaths::cacheDirectory()).filePath(QStringLiteral("WidgetIcons"));
}

QString iconFileName(const QString &entryID)
{
    return QString::fromLatin1(QCryptographicHash::hash(entryID.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

// One icon file to bring up to date: its bytes (none: remove it), and whether the file is known to
// hold other bytes (else it is read and compared first, and left alone when it matches).
struct IconFileJob
{
    QString path;
    QByteArray data;
    bool knownDifferent = false;
};

void runIconFileJobs(const QString &folder, const QList<IconFileJob> &jobs)
{
    KTPaths::ensureDirectory(folder, false);
    for (const IconFileJob &job : jobs) {
        QFile file(job.path);
        if (job.data.isEmpty() || job.data.size() > KTServiceIconMaxBytes) {
            QFile::remove(job.path);
            continue;
        }
        if (!job.knownDifferent && file.exists() && file.size() == job.data.size() && file.open(QIODevice::ReadOnly)) {
            const bool same = file.readAll() == job.data;
            file.close();
            if (same)
                continue;
        }
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(job.data);
    }
}

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

struct BuiltinWidget
{
    const char *key;
    const char *label;
    int port;
    bool menu;
    // Drawn while the widget's own manifest has given it no icon, so a built-in widget is never
    // a bare placeholder square on the rail; empty when no symbol of ours fits.
    const char *symbol;
};

// The order counts: each is inserted at its own position.
constexpr BuiltinWidget kBuiltinWidgets[] = {
    {"email", "Email", 4683, true, "envelope"},
    {"maps", "Maps", 4677, false, ""},
    {"appointments", "Appointments", 4688, false, "calendar"},
};

QString builtinSymbol(const QString &key)
{
    for (const BuiltinWidget &row : kBuiltinWidgets)
        if (key == QLatin1String(row.key))
            return QString::fromLatin1(row.symbol);
    return {};
}

QString hostAddress(const QString &host, int port)
{
    // Without a host there is no address: "https://:4686/" would be loaded as one.
    if (host.trimmed().isEmpty())
        return {};
    return QStringLiteral("https://%1:%2/").arg(host).arg(port);
}

QString comparable(const QString &text)
{
    return text.trimmed().toLower();
}
} // namespace

KTServiceCatalog *KTServiceCatalog::instance()
{
    static KTServiceCatalog *catalog = new KTServiceCatalog(nullptr);
    return catalog;
}

KTServiceCatalog::KTServiceCatalog(QObject *parent)
    : QObject(parent)
{
    m_saveThread.setMaxThreadCount(1);
    m_saveTimer = new QTimer(this);
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(kSaveBatchMs);
    connect(m_saveTimer, &QTimer::timeout, this, [this] {
        storeEntries(false);
        notifyDidChange();
    });
    // The program's catalog is never destroyed: what waits for its batch is stored at exit.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (m_saveTimer->isActive() || m_storesTaken != m_storesMade)
                storeEntries(true);
        });
    }
    const bool existed = KTSettings::contains(kStoreKey);
    const QVariantList stored = KTSettings::listValue(kStoreKey);
    bool credentialRemoved = false;
    for (const QVariant &value : stored) {
        Entry entry = KTServiceEntry::fromVariant(value);
        if (!entry)
            continue;
        const QString cleaned = addressWithoutCredential(entry->url);
        if (!cleaned.isEmpty() && cleaned != entry->url) {
            qInfo().noquote().nospace() << "[KTServiceCatalog] '" << entry->label
                                        << "': credential removed from its address";
            entry->url = cleaned;
            credentialRemoved = true;
        }
        m_entries << entry;
    }
    if (existed) {
        const bool changed = addBuiltinWidgets();
        if (changed || credentialRemoved)
            saveEntries();
    } else {
        auto seed = std::make_shared<KTServiceEntry>();
        seed->label = QStringLiteral("Cases");
        seed->url = normalizedAddress(hostAddress(KTServiceConfig::serviceHost(), 4487));
        m_entries << seed;
        addBuiltinWidgets();
        saveEntries();
    }
    // The previous run's gateway list, so the menu is there before the gateway answers; nobody
    // observes the catalog yet, so nothing is notified.
    loadCachedResolvedList();
}

bool KTServiceCatalog::addBuiltinWidgets()
{
    bool changed = false;
    int position = 0;
    for (const BuiltinWidget &row : kBuiltinWidgets) {
        const QString key = QString::fromLatin1(row.key);
        const QString label = QString::fromLatin1(row.label);
        const QString address = normalizedAddress(hostAddress(KTServiceConfig::widgetHost(), row.port));
        Entry existing;
        for (const Entry &e : std::as_const(m_entries))
            if (e && e->builtin == key) {
                existing = e;
                break;
            }
        if (existing) {
            if (!existing->builtin_default.isEmpty() && existing->builtin_default == existing->url
                && address != existing->url) {
                qInfo().noquote().nospace() << "[KTServiceCatalog] '" << existing->label
                                            << "': following the new built-in address";
                existing->url = address;
                existing->name.clear();
                existing->description.clear();
                existing->iconSymbol.clear();
                existing->iconFallback.clear();
                existing->iconData.clear();
                existing->manifestFetchedAt = QDateTime();
                changed = true;
            }
            if (existing->builtin_default != address) {
                existing->builtin_default = address;
                changed = true;
            }
        } else {
            Entry configured;
            for (const Entry &e : std::as_const(m_entries)) {
                if (!e || !e->builtin.isEmpty())
                    continue;
                if (comparable(e->label) == comparable(label)
                    || (!e->name.isEmpty() && comparable(e->name) == comparable(label))) {
                    configured = e;
                    break;
                }
            }
            if (configured) {
                qInfo().noquote().nospace()
                    << "[KTServiceCatalog] '" << configured->label << "' from the configuration is the built-in " << key
                    << " widget (" << (configured->url == address ? "default address" : "own address") << ")";
                configured->builtin = key;
                configured->builtin_default = address;
            } else {
                auto entry = std::make_shared<KTServiceEntry>();
                entry->id = QStringLiteral("builtin-") + key;
                entry->label = label;
                entry->url = address;
                entry->builtin_default = address;
                entry->builtin = key;
                entry->menu = row.menu;
                m_entries.insert(qMin(position, int(m_entries.size())), entry);
                qInfo().noquote().nospace() << "[KTServiceCatalog] added the built-in " << key << " widget";
            }
            changed = true;
        }
        ++position;
    }
    return changed;
}

QString KTServiceCatalog::iconCachePath(const QString &entryID)
{
    if (entryID.isEmpty())
        return {};
    // The folder is made by the save thread when it writes the first icon.
    return QDir(iconFolder()).filePath(iconFileName(entryID));
}

KTServiceCatalog::~KTServiceCatalog()
{
    // A batch waiting for its time, or one whose text the save thread has not handed back yet.
    if (m_saveTimer->isActive() || m_storesTaken != m_storesMade)
        storeEntries(true);
    m_saveThread.waitForDone();
}

void KTServiceCatalog::saveEntries()
{
    storeEntries(true);
    notifyDidChange();
}

void KTServiceCatalog::scheduleSave()
{
    if (!m_saveTimer->isActive())
        m_saveTimer->start();
}

void KTServiceCatalog::storeEntries(bool wait)
{
    m_saveTimer->stop();
    QVariantList list;
    list.reserve(m_entries.size());
    QList<IconFileJob> jobs;
    const QString folder = iconFolder();
    for (const Entry &entry : std::as_const(m_entries)) {
        if (!entry)
            continue;
        list << entry->toVariantMap();
        if (entry->id.isEmpty())
            continue;
        // Only icons that changed since this catalog last stored them: the others' files are
        // neither read nor written again.
        const auto stored = m_storedIcons.constFind(entry->id);
        const bool known = stored != m_storedIcons.cend();
        if (known && sameBytes(*stored, entry->iconData))
            continue;
        jobs << IconFileJob{QDir(folder).filePath(iconFileName(entry->id)), entry->iconData, known};
        m_storedIcons.insert(entry->id, entry->iconData);
    }
    if (!jobs.isEmpty())
        m_saveThread.start([folder, jobs] { runIconFileJobs(folder, jobs); });
    const quint64 store = ++m_storesMade;
    if (wait) {
        KTSettings::setListAsText(kStoreKey, list);
        m_storesTaken = store;
        m_saveThread.waitForDone();
    } else {
        // The text of thousands of entries takes a while to write: the save thread writes it,
        // and the settings store takes it on this thread unless a later store came first.
        m_saveThread.start([this, list, store] {
            const QString text = QString::fromUtf8(KTJson::serialize(list, false));
            QMetaObject::invokeMethod(this, [this, text, store] {
                if (store != m_storesMade)
                    return;
                KTSettings::setValue(kStoreKey, text);
                m_storesTaken = store;
            }, Qt::QueuedConnection);
        });
    }
}

void KTServiceCatalog::removeIconFile(const QString &entryID)
{
    if (entryID.isEmpty())
        return;
    m_storedIcons.insert(entryID, QByteArray());
    const QString folder = iconFolder();
    const QString path = QDir(folder).filePath(iconFileName(entryID));
    m_saveThread.start([folder, path] { runIconFileJobs(folder, {IconFileJob{path, QByteArray(), true}}); });
}

void KTServiceCatalog::notifyDidChange()
{
    KTNotificationCenter::instance()->post(KTServiceCatalogDidChange, nullptr, {});
    Q_EMIT didChange();
}

KTServiceCatalog::Entry KTServiceCatalog::builtinSettingsEntry()
{
    if (!m_settingsEntry) {
        auto entry = std::make_shared<KTServiceEntry>();
        entry->id = QStringLiteral("builtin-settings");
        entry->label = QStringLiteral("Settings");
        entry->url = hostAddress(KTServiceConfig::widgetHost(), 4686);
        m_settingsEntry = entry;
    }
    return m_settingsEntry;
}

KTServiceCatalog::Entry KTServiceCatalog::entryWithID(const QString &id) const
{
    for (const Entry &entry : m_entries)
        if (entry && entry->id == id)
            return entry;
    return nullptr;
}

KTServiceCatalog::Entry KTServiceCatalog::entryThatOpens(const QString &kind) const
{
    const QString wanted = kind.toLower();
    if (wanted.isEmpty())
        return nullptr;
    for (const Entry &entry : m_entries)
        if (entry && entry->enabled && entry->standalone && entry->opens.contains(wanted))
            return entry;
    return nullptr;
}

KTServiceCatalog::Entry KTServiceCatalog::entryWithManifestID(const QString &manifestID) const
{
    if (manifestID.isEmpty())
        return nullptr;
    for (const Entry &entry : m_entries)
        if (entry && entry->enabled && entry->standalone && entry->manifest_id == manifestID)
            return entry;
    return nullptr;
}

QList<KTServiceCatalog::Entry> KTServiceCatalog::entriesForContext(const QString &contextID) const
{
    QList<Entry> out;
    for (const Entry &entry : m_entries)
        if (entry && entry->enabled && entry->contextWithID(contextID))
            out << entry;
    return out;
}

QString KTServiceCatalog::surfaceIDForEntry(const Entry &entry)
{
    return KTServiceSurfacePrefix + (entry ? entry->id : QString());
}

QString KTServiceCatalog::surfaceIDForEntryInContext(const Entry &entry, const QString &contextID)
{
    return surfaceIDForEntry(entry) + QStringLiteral(":ctx:") + contextID;
}

QPixmap KTServiceCatalog::iconForEntry(const Entry &entry, int size, const QColor &tint)
{
    return entry ? iconForEntry(*entry, size, tint) : QPixmap();
}

QPixmap KTServiceCatalog::iconForEntry(const KTServiceEntry &entry, int size, const QColor &tint)
{
    const QColor colour = tint.isValid() ? tint : QApplication::palette().color(QPalette::WindowText);
    if (!entry.iconSymbol.isEmpty() && KTImages::hasSymbol(entry.iconSymbol))
        return KTImages::symbolPixmap(entry.iconSymbol, size, colour);
    if (entry.iconData.isEmpty()) {
        const QString symbol = builtinSymbol(entry.builtin);
        return symbol.isEmpty() ? QPixmap() : KTImages::symbolPixmap(symbol, size, colour);
    }
    const QByteArray head = entry.iconData.left(512).trimmed();
    if (head.startsWith("<?xml") || head.startsWith("<svg") || head.contains("<svg")) {
        const QPixmap svg = KTImages::renderSvg(entry.iconData, size, colour);
        if (!svg.isNull())
            return svg;
    }
    QImage image;
    if (!image.loadFromData(entry.iconData))
        return {};
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const double wanted = std::round(double(size) * ratio);
    const int side = int(qBound(double(std::numeric_limits<int>::min()), wanted, double(std::numeric_limits<int>::max())));
    QPixmap pixmap = QPixmap::fromImage(image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    return KTImages::tintedPixmap(pixmap, colour);
}

KTServiceCatalog::Entry KTServiceCatalog::addEntryWithURL(const QString &label, const QString &address)
{
    auto entry = std::make_shared<KTServiceEntry>();
    entry->label = label;
    entry->url = address;
    m_entries << entry;
    saveEntries();
    return entry;
}

void KTServiceCatalog::removeEntry(const QString &id)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const Entry entry = m_entries.at(i);
        if (!entry || entry->id != id)
            continue;
        if (!entry->builtin.isEmpty()) {
            qInfo().noquote().nospace() << "[KTServiceCatalog] '" << entry->label << "' is built in and cannot be removed";
            return;
        }
        removeIconFile(entry->id);
        m_entries.removeAt(i);
        saveEntries();
        return;
    }
}
