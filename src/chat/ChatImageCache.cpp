/*
 * Keeps decoded pictures in a list ordered by use, with a hash from key to list node, and drops
 * the oldest when a limit is passed. The list, the hash and the byte total must change together.
 * Avatars live in a separate process-wide hash with its own simpler limit.
 */
#include "ChatImageCache.h"

#include "KTAvatar.h"

#include <QChar>
#include <QGlobalStatic>
#include <QWidget>

void ChatImageCache::setMaxCost(int entries)
{
    // At least one entry is allowed, so zero or a negative number acts as 1.
    m_capacity = qMax(1, entries);
    trim();
}

void ChatImageCache::setByteBudget(qint64 bytes)
{
    m_byteBudget = qMax<qint64>(1, bytes);
    trim();
}

qint64 ChatImageCache::bytesOf(const QPixmap &pixmap)
{
    const int depth = pixmap.depth() > 0 ? pixmap.depth() : 32;
    // Widening to 64 bits comes first so the product cannot overflow an int. A 1000 x 500 pixmap
    // of depth 32 counts as 2,000,000 bytes.
    return qint64(pixmap.width()) * pixmap.height() * depth / 8;
}

void ChatImageCache::touch(std::list<Entry>::iterator it)
{
    // Splicing relinks the node without copying it, so the iterators held in m_index stay valid.
    if (it != m_entries.begin())
        m_entries.splice(m_entries.begin(), m_entries, it);
}

QPixmap ChatImageCache::take(const QString &key)
{
    const QPixmap *pixmap = object(key);
    return pixmap ? *pixmap : QPixmap();
}

const QPixmap *ChatImageCache::object(const QString &key)
{
    if (key.isEmpty())
        return nullptr;
    const auto found = m_index.constFind(key);
    if (found == m_index.cend())
        return nullptr;
    touch(found.value());
    // Valid only while the entry stays cached; a later insert may evict it.
    return &found.value()->pixmap;
}

void ChatImageCache::insert(const QString &key, const QPixmap &pixmap)
{
    if (key.isEmpty() || pixmap.isNull())
        return;
    // Drops an older picture under this key first, so its bytes are not counted twice and no
    // orphan node stays in the list.
    remove(key);
    const qint64 size = bytesOf(pixmap);
    m_entries.push_front(Entry{key, pixmap, size});
    m_index.insert(key, m_entries.begin());
    m_bytes += size;
    trim();
}

bool ChatImageCache::remove(const QString &key)
{
    const auto found = m_index.find(key);
    if (found == m_index.end())
        return false;
    // The size is read and the node erased while the hash entry still holds the iterator to it.
    m_bytes -= found.value()->bytes;
    m_entries.erase(found.value());
    m_index.erase(found);
    return true;
}

void ChatImageCache::clear()
{
    m_entries.clear();
    m_index.clear();
    m_bytes = 0;
}

void ChatImageCache::trim()
{
    // The newest entry always stays, so one picture above the budget can still be shown.
    while (m_entries.size() > 1 && (int(m_entries.size()) > m_capacity || m_bytes > m_byteBudget)) {
        const Entry &oldest = m_entries.back();
        m_bytes -= oldest.bytes;
        // The key is a reference into the last node, so the hash entry goes before the node is
        // popped.
        m_index.remove(oldest.key);
        m_entries.pop_back();
    }
}

// ---- avatars --------------------------------------------------------------------------------

namespace {
using AvatarHash = QHash<QString, QPixmap>;
Q_GLOBAL_STATIC(AvatarHash, avatarCache)
} // namespace

QString chatAvatarInitials(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("?");
    QString digits;
    for (const QChar ch : name) {
        if (ch.category() == QChar::Number_DecimalDigit)
            digits += ch;
    }
    // Seven or more digits are taken as a telephone number: 12345678901 gives 234, 2345678901 also
    // gives 234, and seven to nine digits give a question mark.
    if (digits.size() >= 7) {
        if (digits.size() == 11 && digits.startsWith(QLatin1Char('1')))
            return digits.mid(1, 3);
        if (digits.size() <= 9)
            return QStringLiteral("?");
        return digits.left(3);
    }
    const QStringList parts = name.split(QLatin1Char(' '));
    // Only the first two space-separated parts count: "Ann Lee" gives AL, while a double space
    // makes the second part empty and leaves A.
    if (parts.size() >= 2 && !parts.at(0).isEmpty() && !parts.at(1).isEmpty())
        return (parts.at(0).left(1) + parts.at(1).left(1)).toUpper();
    return name.left(1).toUpper();
}

QPixmap chatAvatarPixmap(const QWidget *widget, const QString &name, int size)
{
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    // The pixel ratio is part of the key, so screens of different scale do not share a pixmap.
    const QString key = QStringLiteral("%1:%2:%3").arg(name, QString::number(size), QString::number(ratio, 'g', 6));
    AvatarHash *cache = avatarCache();
    const auto found = cache->constFind(key);
    if (found != cache->cend())
        return found.value();
    // Checked before inserting, so the hash grows to 501 pixmaps and the next miss empties it.
    if (cache->size() > 500)
        cache->clear();
    const QPixmap pixmap = KTAvatar::pixmapForInitials(name, size, ratio);
    cache->insert(key, pixmap);
    return pixmap;
}

int chatAvatarCacheSize()
{
    return int(avatarCache()->size());
}
