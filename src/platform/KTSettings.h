#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

class QWidget;

// The one persistent store of user preferences ("Keltrano" / "KeltranoVoice"), with typed reads
// that survive the text round trip of the INI file (a stored bool reads back as "true").
namespace KTSettings {
QSettings *store();
void setValue(const QString &key, const QVariant &value);
QVariant value(const QString &key, const QVariant &defaultValue = {});
QString stringValue(const QString &key, const QString &defaultValue = {});
int intValue(const QString &key, int defaultValue = 0);
qint64 int64Value(const QString &key, qint64 defaultValue = 0);
double doubleValue(const QString &key, double defaultValue = 0.0);
bool boolValue(const QString &key, bool defaultValue = false);
QVariantMap mapValue(const QString &key);
QVariantList listValue(const QString &key);
QStringList stringListValue(const QString &key);
bool contains(const QString &key);
void remove(const QString &key);
void sync();
void saveWindowGeometry(const QString &key, QWidget *widget);
bool restoreWindowGeometry(const QString &key, QWidget *widget);
} // namespace KTSettings
