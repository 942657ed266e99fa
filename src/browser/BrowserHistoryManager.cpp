#include "BrowserHistoryManager.h"

#include "KTJson.h"
#include "KTServiceConfig.h"
#include "KTAccountStorage.h"
#include "KTSettings.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {
const QString kHistoryKey = QStringLiteral("BrowserHistory");
constexpr double kMsPerDay = 1000.0 * 86400.0;

double daysFrom(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / kMsPerDay;
}
} // namespace

BrowserHistoryEntry BrowserHistoryEntry::fromMap(const QVariantMap &map)
{
    BrowserHistoryEntry entry;
    entry.url = KTJson::stringValue(map, QStringLiteral("url"));
    entry.title = KTJson::stringValue(map, QStringLiteral("title"));
    entry.domain = KTJson::stringValue(map, QStringLiteral("domain"));
    const QVariant visited = map.value(QStringLiteral("lastVisitedAt"));
    if (map.contains(QStringLiteral("lastVisitedAt")) && !KTJson::isNull(visited)) {
        const auto ms = qint64(KTJson::toDouble(visited, 0) * 1000.0);
        entry.lastVisitedAt = QDateTime::fromMSecsSinceEpoch(ms);
    }
    entry.visitCount = KTJson::int64Value(map, QStringLiteral("visitCount"), 0);
    return entry;
}

QVariantMap BrowserHistoryEntry::toMap() const
{
    QVariantMap map;
    if (!url.isNull())
        map.insert(QStringLiteral("url"), url);
    if (!title.isNull())
        map.insert(QStringLiteral("title"), title);
    if (!domain.isNull())
        map.insert(QStringLiteral("domain"), domain);
    if (lastVisitedAt.isValid())
        map.insert(QStringLiteral("lastVisitedAt"), double(lastVisitedAt.toMSecsSinceEpoch()) / 1000.0);
    map.insert(QStringLiteral("visitCount"), visitCount);
    return map;
}

BrowserHistoryManager *BrowserHistoryManager::instance()
{
    static BrowserHistoryManager *store = new BrowserHistoryManager(QCoreApplication::instance());
    return store;
}

BrowserHistoryManager::BrowserHistoryManager(QObject *parent)
    : QObject(parent)
    , m_saveTimer(new QTimer(this))
    , m_searchDomain(QUrl(KTServiceConfig::searchAddressPrefix()).host(QUrl::FullyDecoded).toLower())
{
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(2000);
    connect(m_saveTimer, &QTimer::timeout, this, &BrowserHistoryManager::save);
    m_key = KTAccountStorage::instance()->scopedName(kHistoryKey);
    // Another account's history: what is pending goes to the old account's list first.
    connect(KTAccountStorage::instance(), &KTAccountStorage::accountChanged, this, [this] {
        const QString key = KTAccountStorage::instance()->scopedName(kHistoryKey);
        if (key == m_key)
            return;
        if (m_saveTimer->isActive())
            save();
        m_key = key;
        load();
    });
    load();
    // The store writes only from its timer, so a visit in the last two seconds before quitting
    // would be lost: write what is pending as the application quits.
    if (auto *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (m_saveTimer->isActive())
                save();
        });
    }
}

bool BrowserHistoryManager::hasPendingSave() const
{
    return m_saveTimer->isActive();
}

void BrowserHistoryManager::load()
{
    m_entries.clear();
    const QVariantList stored = KTSettings::listValue(m_key);
    for (const QVariant &element : stored) {
        if (!KTJson::isMap(element))
            continue;
        BrowserHistoryEntry entry = BrowserHistoryEntry::fromMap(element.toMap());
        if (!entry.url.isEmpty())
            m_entries.append(entry);
    }
    m_loweredValid = false;
    qInfo().noquote().nospace() << "[BrowserHistoryManager] Loaded " << m_entries.size() << " history entries";
}

void BrowserHistoryManager::recordVisit(const QString &url, const QString &title)
{
    if (url.isEmpty() || url.startsWith(QLatin1String("about:")) || url.startsWith(QLatin1String("data:")))
        return;
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return;
    const QString host = parsed.host(QUrl::FullyDecoded).toLower();
    if (!m_searchDomain.isEmpty()
        && (host == m_searchDomain || host.endsWith(QLatin1Char('.') + m_searchDomain))
        && QUrlQuery(parsed).hasQueryItem(QStringLiteral("q")))
        return;
    const QString domain = parsed.host(QUrl::FullyDecoded);

    for (BrowserHistoryEntry &entry : m_entries) {
        if (entry.url != url)
            continue;
        if (!title.isEmpty())
            entry.title = title;
        entry.lastVisitedAt = QDateTime::currentDateTime();
        ++entry.visitCount;
        m_loweredValid = false;
        scheduleSave();
        return;
    }

    BrowserHistoryEntry entry;
    entry.url = url;
    entry.title = title.isNull() ? QString(QLatin1String("")) : title;
    entry.domain = domain;
    entry.lastVisitedAt = QDateTime::currentDateTime();
    entry.visitCount = 1;
    m_entries.prepend(entry);
    if (m_entries.size() > MaxEntries)
        prune();
    m_loweredValid = false;
    scheduleSave();
}

void BrowserHistoryManager::prune()
{
    const QDateTime now = QDateTime::currentDateTime();
    QList<QPair<double, BrowserHistoryEntry>> scored;
    scored.reserve(m_entries.size());
    for (const BrowserHistoryEntry &entry : std::as_const(m_entries)) {
        const double age = entry.lastVisitedAt.isValid() ? daysFrom(now, entry.lastVisitedAt) : 0.0;
        scored.append({double(entry.visitCount) + age, entry});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    m_entries.clear();
    for (int i = 0; i < scored.size() && i < MaxEntries; ++i)
        m_entries.append(scored.at(i).second);
}

const QList<BrowserHistoryManager::Lowered> &BrowserHistoryManager::lowered() const
{
    if (m_loweredValid)
        return m_lowered;
    static const QString separator = QStringLiteral("://");
    m_lowered.clear();
    m_lowered.reserve(m_entries.size());
    for (const BrowserHistoryEntry &entry : m_entries) {
        QString u = entry.url.toLower();
        const int schemeEnd = int(u.indexOf(separator));
        if (schemeEnd >= 0)
            u = u.mid(schemeEnd + separator.size());
        m_lowered.append({u, entry.domain.toLower(), entry.title.toLower()});
    }
    m_loweredValid = true;
    return m_lowered;
}

QList<BrowserHistoryEntry> BrowserHistoryManager::suggestions(const QString &text, int limit) const
{
    if (text.isEmpty() || limit <= 0)
        return {};
    const QString q = text.toLower();
    const QDateTime now = QDateTime::currentDateTime();
    static const QString www = QStringLiteral("www.");
    const QList<Lowered> &texts = lowered();

    struct Match
    {
        double score;
        int index;
    };
    QList<Match> matches;
    for (int i = 0; i < m_entries.size(); ++i) {
        const BrowserHistoryEntry &entry = m_entries.at(i);
        const QString &u = texts.at(i).address;
        const QString &d = texts.at(i).domain;
        const QString &t = texts.at(i).title;
        int match = 0;
        if (u.startsWith(q))
            match = 100;
        else if (d.startsWith(q))
            match = 80;
        else if (d.startsWith(www) && QStringView(d).mid(www.size()).startsWith(q))
            match = 80;
        else if (t.startsWith(q))
            match = 60;
        else if (u.contains(q))
            match = 30;
        else if (t.contains(q))
            match = 20;
        else
            continue;
        double recency = 0.0;
        if (entry.lastVisitedAt.isValid())
            recency = std::max(0.0, 10.0 - daysFrom(entry.lastVisitedAt, now));
        matches.append({match + double(std::min<qint64>(entry.visitCount, 20)) + recency, i});
    }
    std::stable_sort(matches.begin(), matches.end(), [this](const Match &a, const Match &b) {
        if (a.score != b.score)
            return a.score > b.score;
        const QDateTime &ta = m_entries.at(a.index).lastVisitedAt;
        const QDateTime &tb = m_entries.at(b.index).lastVisitedAt;
        if (ta.isValid() != tb.isValid())
            return ta.isValid();
        return ta.isValid() && ta > tb;
    });
    QList<BrowserHistoryEntry> result;
    for (int i = 0; i < matches.size() && i < limit; ++i)
        result.append(m_entries.at(matches.at(i).index));
    return result;
}

void BrowserHistoryManager::clear()
{
    m_entries.clear();
    m_loweredValid = false;
    m_saveTimer->stop();
    KTSettings::remove(m_key);
    qInfo().noquote() << "[BrowserHistoryManager] Cleared all history";
}

void BrowserHistoryManager::scheduleSave()
{
    m_saveTimer->start();
}

void BrowserHistoryManager::save()
{
    m_saveTimer->stop();
    QVariantList list;
    list.reserve(m_entries.size());
    for (const BrowserHistoryEntry &entry : std::as_const(m_entries))
        list.append(entry.toMap());
    KTSettings::setValue(m_key, list);
}
