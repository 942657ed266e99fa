#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

// Lenient JSON reading: the service is loose about types (ids as numbers or text, flags as
// true, 1 or "yes"), so every read converts and falls back to the caller's default.
namespace KTJson {
bool isNull(const QVariant &v);
bool isMap(const QVariant &v);
bool isList(const QVariant &v);
bool isString(const QVariant &v);
bool isBool(const QVariant &v);
bool isNumber(const QVariant &v);

QString toString(const QVariant &v, const QString &defaultValue = {});
qint64 toInt64(const QVariant &v, qint64 defaultValue = 0);
double toDouble(const QVariant &v, double defaultValue = 0.0);
bool toBool(const QVariant &v, bool defaultValue = false);

QString stringValue(const QVariantMap &map, const QString &key, const QString &defaultValue = {});
qint64 int64Value(const QVariantMap &map, const QString &key, qint64 defaultValue = 0);
int intValue(const QVariantMap &map, const QString &key, int defaultValue = 0);
double doubleValue(const QVariantMap &map, const QString &key, double defaultValue = 0.0);
bool boolValue(const QVariantMap &map, const QString &key, bool defaultValue = false);
QVariantMap mapValue(const QVariantMap &map, const QString &key);
QVariantList listValue(const QVariantMap &map, const QString &key);
QStringList stringListValue(const QVariantMap &map, const QString &key);

QVariant parse(const QByteArray &text, QString *errorMessage = nullptr);
QVariantMap parseObject(const QByteArray &text);
QVariantList parseArray(const QByteArray &text);
QByteArray serialize(const QVariant &value, bool pretty = false);
} // namespace KTJson
