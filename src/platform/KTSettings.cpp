#include "KTSettings.h"

#include "KTJson.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <memory>

namespace {
struct SettingsHolder
{
    // The names are fixed here, independent of the application object's names.
    SettingsHolder()
        : settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Keltrano"),
                   QStringLiteral("KeltranoVoice"))
    {
        // A file an earlier version left readable by others is narrowed as soon as it is used.
        if (QFileInfo::exists(settings.fileName()))
            QFile::setPermissions(settings.fileName(), kOwnerOnly);
    }
    // Account names, hosts and choices: owner-only, like the other stores. QSettings writes
    // through QSaveFile, which gives the new file the permissions of the one it replaces, so the
    // file is created owner-only before the first write.
    void prepareForWrite()
    {
        const QString path = settings.fileName();
        if (QFileInfo::exists(path) || !QDir().mkpath(QFileInfo(path).absolutePath()))
            return;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly))
            file.close();
    }
    static constexpr QFileDevice::Permissions kOwnerOnly{QFileDevice::ReadOwner | QFileDevice::WriteOwner};
    QSettings settings;
};

SettingsHolder &holder()
{
    static SettingsHolder instance;
    return instance;
}
} // namespace

QSettings *KTSettings::store()
{
    return &holder().settings;
}

void KTSettings::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid() || value.isNull()) {
        store()->remove(key);
        return;
    }
    holder().prepareForWrite();
    store()->setValue(key, value);
}

QVariant KTSettings::value(const QString &key, const QVariant &defaultValue)
{
    return store()->value(key, defaultValue);
}

QString KTSettings::stringValue(const QString &key, const QString &defaultValue)
{
    const QVariant v = store()->value(key);
    return v.isValid() ? v.toString() : defaultValue;
}

int KTSettings::intValue(const QString &key, int defaultValue)
{
    bool ok = false;
    const int n = store()->value(key).toInt(&ok);
    return ok ? n : defaultValue;
}

qint64 KTSettings::int64Value(const QString &key, qint64 defaultValue)
{
    bool ok = false;
    const qint64 n = store()->value(key).toLongLong(&ok);
    return ok ? n : defaultValue;
}

double KTSettings::doubleValue(const QString &key, double defaultValue)
{
    bool ok = false;
    const double n = store()->value(key).toDouble(&ok);
    return ok ? n : defaultValue;
}

bool KTSettings::boolValue(const QString &key, bool defaultValue)
{
    const QVariant v = store()->value(key);
    if (!v.isValid())
        return defaultValue;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().toLower();
        return s == QLatin1String("true") || s == QLatin1String("1") || s == QLatin1String("yes");
    }
    return v.toBool();
}

QVariantMap KTSettings::mapValue(const QString &key)
{
    return store()->value(key).toMap();
}

QVariantList KTSettings::listValue(const QString &key)
{
    const QVariant value = store()->value(key);
    // Long lists are stored as JSON text, which the INI file writes in a fraction of the time.
    if (value.typeId() == QMetaType::QString && value.toString().startsWith(QLatin1Char('[')))
        return KTJson::parseArray(value.toString().toUtf8());
    return value.toList();
}

void KTSettings::setListAsText(const QString &key, const QVariantList &list)
{
    setValue(key, QString::fromUtf8(KTJson::serialize(list, false)));
}

QStringList KTSettings::stringListValue(const QString &key)
{
    return store()->value(key).toStringList();
}

bool KTSettings::contains(const QString &key)
{
    return store()->contains(key);
}

void KTSettings::remove(const QString &key)
{
    store()->remove(key);
}

void KTSettings::sync()
{
    store()->sync();
}

void KTSettings::saveWindowGeometry(const QString &key, QWidget *widget)
{
    if (!widget)
        return;
    holder().prepareForWrite();
    store()->setValue(key, widget->saveGeometry());
}

bool KTSettings::restoreWindowGeometry(const QString &key, QWidget *widget)
{
    if (!widget || !store()->contains(key))
        return false;
    return widget->restoreGeometry(store()->value(key).toByteArray());
}
