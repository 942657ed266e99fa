#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>

#include <list>

class QWidget;

// The chat screen's decoded pictures by key, least recently used out first. Bounded by a number
// of entries and by the bytes of their pixels, since full-size photos are kept too.
class ChatImageCache
{
public:
    static constexpr int defaultCapacity = 200;
    static constexpr qint64 defaultByteBudget = qint64(256) * 1024 * 1024;

    void setMaxCost(int entries);
    int maxCost() const { return m_capacity; }
    void setByteBudget(qint64 bytes);
    qint64 byteBudget() const { return m_byteBudget; }

    // A copy of the picture, which becomes the most recently used; null when absent.
    QPixmap take(const QString &key);
    void insert(const QString &key, const QPixmap &pixmap);
    bool contains(const QString &key) const { return m_index.contains(key); }
    // The stored picture (most recently used afterwards), or null when absent.
    const QPixmap *object(const QString &key);
    bool remove(const QString &key);
    void clear();
    int size() const { return int(m_index.size()); }
    qint64 bytes() const { return m_bytes; }

    static qint64 bytesOf(const QPixmap &pixmap);

private:
    struct Entry
    {
        QString key;
        QPixmap pixmap;
        qint64 bytes = 0;
    };
    void trim();
    void touch(std::list<Entry>::iterator it);

    std::list<Entry> m_entries; // most recently used first
    QHash<QString, std::list<Entry>::iterator> m_index;
    int m_capacity = defaultCapacity;
    qint64 m_byteBudget = defaultByteBudget;
    qint64 m_bytes = 0;
};

// The avatar text of a name or number: two initials, one, or a telephone area code.
QString chatAvatarInitials(const QString &name);
// The round initials avatar for that text and size, drawn for the widget's pixel ratio and kept.
QPixmap chatAvatarPixmap(const QWidget *widget, const QString &name, int size);
int chatAvatarCacheSize();
