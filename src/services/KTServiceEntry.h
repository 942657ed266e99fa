#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

// A place where a hosted service opens beside another screen (next to a contact, a call), as its
// manifest declares it. The id is always lower case; a context without an id does not exist.
struct KTServiceContext
{
    QString id;
    QString path = QStringLiteral("/");
    QString title;
    QString iconSymbol;
    QString iconFallback;
    double minWidth = 0;

    // One hint from a manifest, the gateway or a stored map: nothing without a usable "type".
    static std::optional<KTServiceContext> fromManifestHint(const QVariant &value);
    static QList<KTServiceContext> listFromVariant(const QVariant &value);
    QVariantMap toVariantMap() const;
};

// The context ids other screens open services in.
extern const QString KTServiceContextContact; // "contact"
extern const QString KTServiceContextCall;    // "call"

// One hosted web service (a widget) of the catalog. Always held through a shared pointer: every
// holder sees the same mutable record, and whoever changes a field asks the catalog to save.
struct KTServiceEntry
{
    QString id = newID();
    QString label;
    QString url;
    bool enabled = true;
    bool menu = false;
    QString reportedTitle;
    QString builtin;
    QString builtin_default;
    QString name;
    QString description;
    QString iconSymbol;
    QString iconFallback;
    QByteArray iconData;
    QString iconPath;
    bool standalone = true;
    QList<KTServiceContext> contexts;
    QStringList opens;
    bool presents = false;
    QString manifest_id;
    QString appId;
    QString replaces;
    QDateTime manifestFetchedAt;

    // A stored map or a widget map from the gateway; null unless the value is a map.
    static std::shared_ptr<KTServiceEntry> fromVariant(const QVariant &value);
    QVariantMap toVariantMap() const;
    QString displayTitle() const;
    std::optional<KTServiceContext> contextWithID(const QString &id) const;
    // A random UUID, upper case, without braces.
    static QString newID();
    // Lower-case file kinds (1 to 10 of a-z, 0-9), one leading dot dropped, no repeats, at most 20.
    static QStringList opensFromVariant(const QVariant &value);
};

// Lenient readers of stored, gateway and manifest maps.
namespace KTServiceValue {
// A JSON string, trimmed; any other value (or none) gives the empty text.
QString text(const QVariantMap &map, const QString &key);
// Absent or null gives the default; anything else is read as KTJson::toBool does.
bool flag(const QVariantMap &map, const QString &key, bool defaultValue);
} // namespace KTServiceValue

// Icon bytes of cached entries never exceed this.
constexpr qsizetype KTServiceIconMaxBytes = 65536;
