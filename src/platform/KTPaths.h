#pragma once

#include <QString>

// Folders of the program's files; each is created (with its parents) on every call.
namespace KTPaths {
QString ensureDirectory(const QString &path, bool ownerOnly);
QString dataDirectory();
QString cacheDirectory();
QString downloadsDirectory();
QString videosDirectory();
QString dataFilePath(const QString &fileName);
// First existing installed copy of a data file, or an empty string.
QString resourcePath(const QString &relativeName);
} // namespace KTPaths
