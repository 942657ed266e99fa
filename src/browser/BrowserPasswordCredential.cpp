/*
 * Turns a saved login into the map that the password manager serializes and encrypts, and back
 * again, keeping an absent field distinct from an empty one in both directions.
 */
#include "BrowserPasswordCredential.h"

#include "KTJson.h"

#include <cmath>

namespace {
// Seconds since the epoch with the milliseconds as the fraction.
QVariant stamp(const QDateTime &time)
{
    return double(time.toMSecsSinceEpoch()) / 1000.0;
}

QDateTime readStamp(const QVariantMap &map, const QString &key)
{
    if (!map.contains(key) || KTJson::isNull(map.value(key)))
        return {};
    const double seconds = KTJson::toDouble(map.value(key), 0.0);
    // Whole milliseconds, cut toward zero; the rounding guards against 1.234 * 1000 = 1233.999...
    const double ms = std::trunc(std::round(seconds * 1000.0 * 1000.0) / 1000.0);
    return QDateTime::fromMSecsSinceEpoch(qint64(ms));
}

void putString(QVariantMap &map, const QString &key, const QString &value)
{
    // Tests for null, not empty: a login with an empty user name keeps its key, whereas
    // readDocument drops entries whose domain or username reads back null.
    if (!value.isNull())
        map.insert(key, value);
}
} // namespace

BrowserPasswordCredential BrowserPasswordCredential::fromMap(const QVariantMap &map)
{
    BrowserPasswordCredential c;
    c.domain = KTJson::stringValue(map, QStringLiteral("domain"), QString());
    // Without an origin, credentialOrigin falls back to https on the domain.
    c.origin = KTJson::stringValue(map, QStringLiteral("origin"), QString());
    c.username = KTJson::stringValue(map, QStringLiteral("username"), QString());
    c.password = KTJson::stringValue(map, QStringLiteral("password"), QString());
    c.createdAt = readStamp(map, QStringLiteral("createdAt"));
    c.lastUsedAt = readStamp(map, QStringLiteral("lastUsedAt"));
    return c;
}

QVariantMap BrowserPasswordCredential::toMap() const
{
    QVariantMap map;
    putString(map, QStringLiteral("domain"), domain);
    putString(map, QStringLiteral("origin"), origin);
    putString(map, QStringLiteral("username"), username);
    // Plain text here; saveToDisk encrypts the serialized map before writing it.
    putString(map, QStringLiteral("password"), password);
    if (createdAt.isValid())
        map.insert(QStringLiteral("createdAt"), stamp(createdAt));
    if (lastUsedAt.isValid())
        map.insert(QStringLiteral("lastUsedAt"), stamp(lastUsedAt));
    return map;
}
