/*
 * Reduces loosely typed JSON values to one C++ type each, asking KTJson what a variant holds and
 * giving other kinds a default. The number readers are stacked: apptJsonLongLong converts,
 * apptJsonOptionalId decides presence, and the positive and list readers filter its result, so a
 * change at the bottom reaches them all.
 */
#include "ApptJson.h"

#include "ApptHelpers.h"
#include "KTJson.h"

QString apptJsonString(const QVariant &value)
{
    if (KTJson::isNull(value) || KTJson::isMap(value) || KTJson::isList(value))
        return QString();
    if (KTJson::isBool(value))
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (KTJson::isString(value)) {
        const QString text = value.toString();
        // An empty text is a value: keep it apart from "no value".
        return text.isNull() ? QString(QLatin1String("")) : text;
    }
    return KTJson::toString(value);
}

qint64 apptJsonLongLong(const QVariant &value)
{
    if (KTJson::isString(value))
        return apptParseLeadingInt(value.toString());
    if (KTJson::isNumber(value) || KTJson::isBool(value))
        return KTJson::toInt64(value, 0);
    return 0;
}

qint32 apptJsonInt32(const QVariant &value)
{
    // Going through unsigned types wraps instead of saturating: 4294967297 becomes 1.
    return qint32(quint32(quint64(apptJsonLongLong(value))));
}

std::optional<qint64> apptJsonOptionalId(const QVariant &value)
{
    // Presence depends on the type alone: the text "abc" is a present 0, while null is absent.
    if (KTJson::isString(value) || KTJson::isNumber(value) || KTJson::isBool(value))
        return apptJsonLongLong(value);
    return std::nullopt;
}

std::optional<qint64> apptJsonPositiveId(const QVariant &value)
{
    const std::optional<qint64> id = apptJsonOptionalId(value);
    if (id && *id > 0)
        return id;
    return std::nullopt;
}

bool apptJsonBool(const QVariant &value)
{
    if (KTJson::isBool(value))
        return value.toBool();
    if (KTJson::isNumber(value))
        return value.toDouble() != 0.0; // NaN is not 0
    if (KTJson::isString(value)) {
        const QString text = value.toString().trimmed().toLower();
        // Other texts are false, even "2", although the number 2 is true.
        return text == QLatin1String("1") || text == QLatin1String("yes") || text == QLatin1String("true");
    }
    return false;
}

QVariantList apptJsonList(const QVariant &value)
{
    return KTJson::isList(value) ? value.toList() : QVariantList();
}

std::optional<QList<qint64>> apptJsonIdList(const QVariant &value)
{
    // Absent and empty stay distinct; ApptResource::calendarIds falls back only on absent.
    if (!KTJson::isList(value))
        return std::nullopt;
    QList<qint64> ids;
    for (const QVariant &element : value.toList()) {
        if (const std::optional<qint64> id = apptJsonOptionalId(element))
            ids.append(*id);
    }
    return ids;
}

QList<qint64> apptJsonIds(const QVariant &value)
{
    return apptJsonIdList(value).value_or(QList<qint64>());
}

QVariantMap apptJsonMap(const QVariant &value)
{
    return KTJson::isMap(value) ? value.toMap() : QVariantMap();
}

QVariant apptJsonTextOrNull(const QString &text)
{
    // Tests isNull, not isEmpty, so an empty text is written back as a text.
    return text.isNull() ? QVariant::fromValue(nullptr) : QVariant(text);
}
