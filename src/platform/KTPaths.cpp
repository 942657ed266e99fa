/*
 * Works out where the program keeps its own files and where it finds the data files it ships with.
 * The writable folders go through ensureDirectory, so asking for a path also creates the folder,
 * and dataFilePath inherits that from dataDirectory. resourcePath is the exception: it only looks,
 * and creates nothing.
 */
#include "KTPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifndef KT_DEVELOPMENT_DATA_DIR
#define KT_DEVELOPMENT_DATA_DIR ""
#endif

QString KTPaths::ensureDirectory(const QString &path, bool ownerOnly)
{
    QDir().mkpath(path);
    // Set on every call, not only at creation, so an existing folder with wider access is narrowed
    // to its owner as well.
    if (ownerOnly)
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QString KTPaths::dataDirectory()
{
    return ensureDirectory(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                               + QStringLiteral("/KeltranoVoice"),
                           true);
}

QString KTPaths::cacheDirectory()
{
    return ensureDirectory(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                               + QStringLiteral("/KeltranoVoice"),
                           false);
}

QString KTPaths::downloadsDirectory()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Qt returns an empty string when it can't determine the location; without this fallback the
    // path would be empty.
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/Downloads");
    return ensureDirectory(dir, false);
}

QString KTPaths::videosDirectory()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/Videos");
    return ensureDirectory(dir + QStringLiteral("/KeltranoVoice"), false);
}

QString KTPaths::dataFilePath(const QString &fileName)
{
    return dataDirectory() + QLatin1Char('/') + fileName;
}

QString KTPaths::resourcePath(const QString &relativeName)
{
    const QString appDir = QCoreApplication::applicationDirPath();
    QStringList folders{appDir + QStringLiteral("/resources"),
                        appDir + QStringLiteral("/../share/keltrano-voice"),
                        QStringLiteral("/usr/share/keltrano-voice"),
                        QStringLiteral("/usr/local/share/keltrano-voice")};
    // The source tree's resources, so a build run from its folder finds its data files.
    const QString devDir = QString::fromUtf8(KT_DEVELOPMENT_DATA_DIR);
    // Appended last, so an installed copy of the same file wins over the one in the source tree.
    if (!devDir.isEmpty())
        folders << devDir;
    for (const QString &folder : folders) {
        // Folds the ".." of the second folder: /opt/kt/bin/../share/keltrano-voice/a.png becomes
        // /opt/kt/share/keltrano-voice/a.png.
        const QString candidate = QDir::cleanPath(folder + QLatin1Char('/') + relativeName);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return {};
}
