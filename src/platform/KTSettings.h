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
// A list, also one stored as JSON text (setListAsText).
QVariantList listValue(const QString &key);
// Stores a list of JSON values (maps, lists, texts, numbers, booleans) as compact JSON text: a long
// list of maps costs the INI writer a fraction of what its binary variant form does, and every
// save of the settings file writes every key again.
void setListAsText(const QString &key, const QVariantList &list);
QStringList stringListValue(const QString &key);
bool contains(const QString &key);
void remove(const QString &key);
void sync();
void saveWindowGeometry(const QString &key, QWidget *widget);
bool restoreWindowGeometry(const QString &key, QWidget *widget);
} // namespace KTSettings
