#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QTimer;

// One visited page of the browser's history.
struct BrowserHistoryEntry
{
    QString url;
    QString title;
    QString domain;
    QDateTime lastVisitedAt;
    qint64 visitCount = 0;

    static BrowserHistoryEntry fromMap(const QVariantMap &map);
    QVariantMap toMap() const;
};

// The browser's one list of visited pages, shared by every browser window: at most 500 entries,
// kept in the settings under "BrowserHistory" (per account, see KTAccountStorage) and written 2 s
// after the last change.
class BrowserHistoryManager : public QObject
{
public:
    static constexpr int MaxEntries = 500;

    static BrowserHistoryManager *instance();

    explicit BrowserHistoryManager(QObject *parent = nullptr);

    void recordVisit(const QString &url, const QString &title);
    QList<BrowserHistoryEntry> suggestions(const QString &text, int limit) const;
    void clear();
    void scheduleSave();
    void save();
    void load();

    const QList<BrowserHistoryEntry> &entries() const { return m_entries; }
    // The host whose result pages (with a "q" item) are not recorded; from the search address.
    void setSearchDomain(const QString &domain) { m_searchDomain = domain.toLower(); }
    bool hasPendingSave() const;

private:
    void prune();

    // The lower-cased texts the ranking compares, built once per change rather than per keystroke.
    struct Lowered
    {
        QString address; // after the scheme's "://"
        QString domain;
        QString title;
    };
    const QList<Lowered> &lowered() const;
    mutable QList<Lowered> m_lowered;
    mutable bool m_loweredValid = false;

    QList<BrowserHistoryEntry> m_entries;
    QTimer *m_saveTimer = nullptr;
    // The settings key of the current account's list.
    QString m_key;
    QString m_searchDomain;
};
