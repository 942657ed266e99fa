/*
 * Converts loosely typed maps from storage, the gateway and manifests into service entries and
 * their contexts, and writes them back as maps for saving. The small readers at the top answer a
 * missing or wrongly typed value with an empty text or a default, so one bad field does not reject
 * a whole entry. Reading cleans up context ids and file kinds, and the lookups below rely on that.
 * Icon bytes are not written to the map: they are read again from the cache file named by the
 * entry's id.
 */
#include "KTServiceEntry.h"

#include "KTJson.h"
#include "KTServiceCatalog.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

const QString KTServiceContextContact = QStringLiteral("contact");
const QString KTServiceContextCall = QStringLiteral("call");

// The type is tested before converting because QVariant would turn a number into text: 5 would
// become "5" instead of counting as no text. A missing key gives an invalid variant and ends up
// empty in the same way.
QString KTServiceValue::text(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    return v.typeId() == QMetaType::QString ? v.toString().trimmed() : QString();
}

bool KTServiceValue::flag(const QVariantMap &map, const QString &key, bool defaultValue)
{
    const QVariant v = map.value(key);
    if (!map.contains(key) || KTJson::isNull(v))
        return defaultValue;
    return KTJson::toBool(v, defaultValue);
}

namespace {
using KTServiceValue::text;

// Unlike text(), this keeps surrounding spaces, so a label or url comes through exactly as stored.
QString plainString(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

using KTServiceValue::flag;

// Takes a ready QDateTime or an ISO text, with the millisecond form tried first because
// toVariantMap writes that one. Anything else gives an invalid date, which toVariantMap then
// leaves out.
QDateTime dateValue(const QVariant &v)
{
    if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid())
        return v.toDateTime();
    if (v.typeId() != QMetaType::QString)
        return {};
    const QString text = v.toString();
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    return parsed;
}

// Compares ranges rather than asking QChar::isLetter, which would also accept letters such as "é".
bool isKindCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}
} // namespace

// Only "type" is required. It is trimmed and lower-cased, so " Contact " becomes "contact", the
// form contextWithID compares with.
std::optional<KTServiceContext> KTServiceContext::fromManifestHint(const QVariant &value)
{
    if (!KTJson::isMap(value))
        return std::nullopt;
    const QVariantMap hint = value.toMap();
    const QString type = text(hint, QStringLiteral("type"));
    if (type.isEmpty())
        return std::nullopt;
    KTServiceContext context;
    context.id = type.toLower();
    context.path = text(hint, QStringLiteral("path"));
    // text() has just overwritten the member's initial "/", so an absent path must be put back by
    // hand.
    if (context.path.isEmpty())
        context.path = QStringLiteral("/");
    context.title = text(hint, QStringLiteral("title"));
    // The nested icon map wins over the flat icon_symbol and icon_fallback keys. Both forms must
    // stay readable, because KTServiceContext::toVariantMap writes the flat one.
    const QVariantMap icon = KTJson::mapValue(hint, QStringLiteral("icon"));
    context.iconSymbol = text(icon, QStringLiteral("symbol"));
    if (context.iconSymbol.isEmpty())
        context.iconSymbol = text(hint, QStringLiteral("icon_symbol"));
    context.iconFallback = text(icon, QStringLiteral("fallback"));
    if (context.iconFallback.isEmpty())
        context.iconFallback = text(hint, QStringLiteral("icon_fallback"));
    context.minWidth = KTJson::doubleValue(hint, QStringLiteral("min_width"), 0);
    return context;
}

// Unusable elements are dropped one by one and the rest keep their order. Repeated ids are kept
// too, and contextWithID then finds the first.
QList<KTServiceContext> KTServiceContext::listFromVariant(const QVariant &value)
{
    QList<KTServiceContext> out;
    if (!KTJson::isList(value))
        return out;
    for (const QVariant &element : value.toList())
        if (const auto context = fromManifestHint(element))
            out << *context;
    return out;
}

QVariantMap KTServiceContext::toVariantMap() const
{
    QVariantMap map{{QStringLiteral("type"), id}, {QStringLiteral("path"), path.isEmpty() ? QStringLiteral("/") : path}};
    if (!title.isEmpty())
        map.insert(QStringLiteral("title"), title);
    if (!iconSymbol.isEmpty())
        map.insert(QStringLiteral("icon_symbol"), iconSymbol);
    if (!iconFallback.isEmpty())
        map.insert(QStringLiteral("icon_fallback"), iconFallback);
    // Zero stands for no minimum, which is also what reading gives for a missing key.
    if (minWidth > 0)
        map.insert(QStringLiteral("min_width"), minWidth);
    return map;
}

QString KTServiceEntry::newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QStringList KTServiceEntry::opensFromVariant(const QVariant &value)
{
    QStringList out;
    if (!KTJson::isList(value))
        return out;
    for (const QVariant &element : value.toList()) {
        // The limit counts accepted kinds, not elements read, so rejected or repeated ones do not
        // use up places.
        if (out.size() >= 20)
            break;
        if (element.typeId() != QMetaType::QString)
            continue;
        QString kind = element.toString().toLower();
        // Only one dot goes: ".PDF" becomes "pdf", while "..pdf" becomes ".pdf" and fails the
        // character test below, as "tar.gz" does. The length is measured after this step.
        if (kind.startsWith(QLatin1Char('.')))
            kind.remove(0, 1);
        // The empty kind has to be caught here, because std::all_of is true for an empty range and
        // would let it in.
        if (kind.isEmpty() || kind.size() > 10 || out.contains(kind))
            continue;
        if (std::all_of(kind.cbegin(), kind.cend(), isKindCharacter))
            out << kind;
    }
    return out;
}

std::shared_ptr<KTServiceEntry> KTServiceEntry::fromVariant(const QVariant &value)
{
    if (!KTJson::isMap(value))
        return nullptr;
    const QVariantMap map = value.toMap();
    auto entry = std::make_shared<KTServiceEntry>();
    const QVariant id = map.value(QStringLiteral("id"));
    // A text id is taken as it stands, untrimmed. Without one a random id is made, so reading the
    // same map twice gives two different ids. The id must be set before the icon cache path is
    // asked for below.
    entry->id = id.typeId() == QMetaType::QString ? id.toString() : newID();
    entry->label = plainString(map, QStringLiteral("label"));
    entry->url = plainString(map, QStringLiteral("url"));
    entry->enabled = flag(map, QStringLiteral("enabled"), true);
    entry->menu = flag(map, QStringLiteral("menu"), false);
    entry->standalone = flag(map, QStringLiteral("standalone"), true);
    entry->reportedTitle = text(map, QStringLiteral("reportedTitle"));
    entry->builtin = text(map, QStringLiteral("builtin"));
    entry->builtin_default = text(map, QStringLiteral("builtin_default"));
    entry->name = text(map, QStringLiteral("name"));
    entry->description = text(map, QStringLiteral("description"));
    entry->iconSymbol = text(map, QStringLiteral("iconSymbol"));
    entry->iconFallback = text(map, QStringLiteral("iconFallback"));
    entry->iconPath = text(map, QStringLiteral("iconPath"));

    const QString iconText = text(map, QStringLiteral("iconData"));
    if (!iconText.isEmpty())
        entry->iconData = QByteArray::fromBase64(iconText.toLatin1());
    // The cache file is consulted only when the map held no inline icon or its text decoded to
    // nothing. The size is checked before reading: a file of exactly 65536 bytes is accepted, a
    // larger one leaves the icon empty.
    if (entry->iconData.isEmpty()) {
        const QString path = KTServiceCatalog::iconCachePath(entry->id);
        QFile file(path);
        if (!path.isEmpty() && file.open(QIODevice::ReadOnly) && file.size() <= KTServiceIconMaxBytes)
            entry->iconData = file.readAll();
    }

    entry->manifestFetchedAt = dateValue(map.value(QStringLiteral("manifestFetchedAt")));
    entry->contexts = KTServiceContext::listFromVariant(map.value(QStringLiteral("contexts")));
    entry->opens = opensFromVariant(map.value(QStringLiteral("opens")));
    entry->manifest_id = text(map, QStringLiteral("manifest_id"));
    entry->appId = text(map, QStringLiteral("appId"));
    if (entry->appId.isEmpty())
        entry->appId = text(map, QStringLiteral("app_id"));
    // Only a map with a text "id" counts; a bare string here is ignored.
    const QVariant replaces = map.value(QStringLiteral("replaces"));
    if (KTJson::isMap(replaces))
        entry->replaces = text(replaces.toMap(), QStringLiteral("id"));
    entry->presents = flag(map, QStringLiteral("presents"), false);
    return entry;
}

// Five keys are written whatever their value; the others shown below appear only when they differ
// from what fromVariant assumes for a missing key. That is why standalone is stored only when
// false and presents only when true.
QVariantMap KTServiceEntry::toVariantMap() const
{
    QVariantMap map{{QStringLiteral("id"), id.isEmpty() ? newID() : id},
                    {QStringLiteral("label"), label},
                    {QStringLiteral("url"), url},
                    {QStringLiteral("enabled"), enabled},
                    {QStringLiteral("menu"), menu}};
    const auto putText = [&map](const char *key, const QString &value) {
        if (!value.isEmpty())
            map.insert(QString::fromLatin1(key), value);
    };
    putText("reportedTitle", reportedTitle);
    putText("builtin", builtin);
    putText("builtin_default", builtin_default);
    putText("name", name);
    putText("description", description);
    putText("iconSymbol", iconSymbol);
    putText("iconFallback", iconFallback);
    putText("iconPath", iconPath);
    putText("manifest_id", manifest_id);
    // Converted to UTC so that the text ends in "Z" and names the same moment when read under
    // another time zone.
    if (manifestFetchedAt.isValid())
        map.insert(QStringLiteral("manifestFetchedAt"), manifestFetchedAt.toUTC().toString(Qt::ISODateWithMs));
    if (!standalone)
        map.insert(QStringLiteral("standalone"), false);
    if (presents)
        map.insert(QStringLiteral("presents"), true);
    if (!contexts.isEmpty()) {
        QVariantList list;
        for (const KTServiceContext &context : contexts)
            list << context.toVariantMap();
        map.insert(QStringLiteral("contexts"), list);
    }
    if (!opens.isEmpty())
        map.insert(QStringLiteral("opens"), opens);
    return map;
}

// Name comes first, then the reported title, then the label. menuEntries uses the result as an
// item's title unless a resolved row carries its own.
QString KTServiceEntry::displayTitle() const
{
    if (!name.isEmpty())
        return name;
    if (!reportedTitle.isEmpty())
        return reportedTitle;
    if (!label.isEmpty())
        return label;
    return QStringLiteral("Service");
}

std::optional<KTServiceContext> KTServiceEntry::contextWithID(const QString &contextID) const
{
    // Stored ids are lower case already, so lowering the wanted one is enough for "Call" to find
    // "call".
    const QString wanted = contextID.toLower();
    for (const KTServiceContext &context : contexts)
        if (context.id == wanted)
            return context;
    return std::nullopt;
}
