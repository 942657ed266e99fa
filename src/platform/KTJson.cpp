#include "KTJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <cmath>

namespace {
int typeOf(const QVariant &v)
{
    return v.metaType().id();
}

bool isNullPointer(const QVariant &v)
{
    return typeOf(v) == QMetaType::Nullptr;
}

bool isContainer(const QVariant &v)
{
    const int t = typeOf(v);
    return t == QMetaType::QVariantMap || t == QMetaType::QVariantHash || t == QMetaType::QVariantList
        || t == QMetaType::QStringList;
}
} // namespace

bool KTJson::isNull(const QVariant &v)
{
    return !v.isValid() || v.isNull() || isNullPointer(v);
}

bool KTJson::isMap(const QVariant &v)
{
    const int t = typeOf(v);
    return t == QMetaType::QVariantMap || t == QMetaType::QVariantHash;
}

bool KTJson::isList(const QVariant &v)
{
    const int t = typeOf(v);
    return t == QMetaType::QVariantList || t == QMetaType::QStringList;
}

bool KTJson::isString(const QVariant &v)
{
    return typeOf(v) == QMetaType::QString;
}

bool KTJson::isBool(const QVariant &v)
{
    return typeOf(v) == QMetaType::Bool;
}

bool KTJson::isNumber(const QVariant &v)
{
    switch (typeOf(v)) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

QString KTJson::toString(const QVariant &v, const QString &defaultValue)
{
    if (isNull(v) || isContainer(v))
        return defaultValue;
    if (typeOf(v) == QMetaType::Double) {
        const double d = v.toDouble();
        // 2^63 is exactly representable; anything below it in magnitude fits in qint64.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return QString::number(static_cast<qint64>(d));
    }
    return v.toString();
}

qint64 KTJson::toInt64(const QVariant &v, qint64 defaultValue)
{
    if (isNull(v))
        return defaultValue;
    const int t = typeOf(v);
    if (t == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    if (t == QMetaType::Double || t == QMetaType::Float) {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return defaultValue;
        // Out-of-range doubles saturate rather than invoke undefined conversion.
        if (d >= 9223372036854775807.0)
            return std::numeric_limits<qint64>::max();
        if (d <= -9223372036854775808.0)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(d);
    }
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (ok)
        return n;
    const double d = v.toString().trimmed().toDouble(&ok);
    if (ok && std::isfinite(d) && d < 9223372036854775808.0 && d >= -9223372036854775808.0)
        return static_cast<qint64>(d);
    return defaultValue;
}

double KTJson::toDouble(const QVariant &v, double defaultValue)
{
    if (isNull(v))
        return defaultValue;
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (ok)
        return d;
    const double t = v.toString().trimmed().toDouble(&ok);
    return ok ? t : defaultValue;
}

bool KTJson::toBool(const QVariant &v, bool defaultValue)
{
    if (isNull(v))
        return defaultValue;
    if (isBool(v))
        return v.toBool();
    if (isNumber(v))
        return v.toDouble() != 0.0; // NaN != 0 holds, so NaN counts as true
    const QString s = v.toString().trimmed().toLower();
    if (s == QLatin1String("1") || s == QLatin1String("yes") || s == QLatin1String("true"))
        return true;
    if (s.isEmpty() || s == QLatin1String("0") || s == QLatin1String("no") || s == QLatin1String("false"))
        return false;
    return defaultValue;
}

QString KTJson::stringValue(const QVariantMap &map, const QString &key, const QString &defaultValue)
{
    return toString(map.value(key), defaultValue);
}

qint64 KTJson::int64Value(const QVariantMap &map, const QString &key, qint64 defaultValue)
{
    return toInt64(map.value(key), defaultValue);
}

int KTJson::intValue(const QVariantMap &map, const QString &key, int defaultValue)
{
    return static_cast<int>(static_cast<quint32>(toInt64(map.value(key), defaultValue)));
}

double KTJson::doubleValue(const QVariantMap &map, const QString &key, double defaultValue)
{
    return toDouble(map.value(key), defaultValue);
}

bool KTJson::boolValue(const QVariantMap &map, const QString &key, bool defaultValue)
{
    return toBool(map.value(key), defaultValue);
}

QVariantMap KTJson::mapValue(const QVariantMap &map, const QString &key)
{
    return map.value(key).toMap();
}

QVariantList KTJson::listValue(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    return isList(v) ? v.toList() : QVariantList();
}

QStringList KTJson::stringListValue(const QVariantMap &map, const QString &key)
{
    QStringList out;
    for (const QVariant &item : listValue(map, key)) {
        if (isNull(item) || isContainer(item))
            continue;
        const QString s = toString(item);
        if (!s.isEmpty())
            out << s;
    }
    return out;
}

QVariant KTJson::parse(const QByteArray &text, QString *errorMessage)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error == QJsonParseError::NoError)
        return doc.toVariant();
    // Accept a bare scalar as a whole document by parsing it as the only element of an array.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + text + "]", &error);
    if (error.error == QJsonParseError::NoError && wrapped.isArray() && wrapped.array().size() == 1)
        return wrapped.array().at(0).toVariant();
    if (errorMessage)
        *errorMessage = error.errorString();
    return {};
}

QVariantMap KTJson::parseObject(const QByteArray &text)
{
    return parse(text).toMap();
}

QVariantList KTJson::parseArray(const QByteArray &text)
{
    return parse(text).toList();
}

QByteArray KTJson::serialize(const QVariant &value, bool pretty)
{
    const auto format = pretty ? QJsonDocument::Indented : QJsonDocument::Compact;
    if (isMap(value))
        return QJsonDocument::fromVariant(value.toMap()).toJson(format);
    if (isList(value))
        return QJsonDocument(QJsonArray::fromVariantList(value.toList())).toJson(format);
    QByteArray text = QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}
