#pragma once

#include <QByteArray>
#include <QString>

// The chat's file work off the GUI thread: packing a folder as ZIP or gzip-compressed tar into
// memory, unpacking a downloaded archive, and reading a file to attach without ever blocking on
// something that is not a regular file. Every function here is safe to call from any thread.
namespace ChatArchive {

// The largest attachment the service takes.
constexpr qint64 kAttachmentLimit = 104857600;
// What one downloaded archive may unpack to; beyond it the archive is treated as hostile.
constexpr qint64 kExtractByteLimit = 2147483648LL; // 2 GiB
constexpr int kExtractEntryLimit = 20000;

struct PackResult
{
    QByteArray data;     // the archive, empty on failure
    QString name;        // folder name + ".zip" or ".tgz"
    QString error;       // why it failed; empty on success
    bool tooLarge = false; // stopped because the archive grew past the attachment limit
};

// Packs `folder` (folders, regular files and symbolic links; anything else is left out and
// logged) without touching the disk except to read.
PackResult packFolder(const QString &folder, bool zip);

struct ExtractResult
{
    bool ok = false;
    QString folder; // the folder the archive now lives in
    QString error;
    bool empty = false; // read to its end without a file or folder to give back
};

// Unpacks into a private folder beside `wantedFolder` and only then renames it into place,
// never over an existing entry (the next free "name (n)" is taken instead). Only regular files
// and folders come out; permissions are narrowed to at most 0755. A ".gz" that is not a ".tar.gz"
// is one compressed file and gives back that file. An archive that yields nothing fails (empty).
ExtractResult extract(const QString &archivePath, const QString &wantedFolder);

enum class ReadStatus { Ok, Unreadable, NotRegular, TooLarge };

// Reads a regular file whole when its size on disk is within `limit`; FIFOs, devices and folders
// are refused without being read. `size` gets the size on disk when it is known.
ReadStatus readRegularFile(const QString &path, qint64 limit, QByteArray *data, qint64 *size = nullptr);

// "name", then "stem (1).ext", "stem (2).ext" … in `folder`: the first that does not exist.
QString uniqueFilePath(const QString &name, const QString &folder);

// Moves a finished file to the first free "name", "stem (1).ext" … in `folder`, never replacing
// what is there; the final path, or empty when it could not be moved.
QString moveIntoFolder(const QString &from, const QString &name, const QString &folder);

// Tests only: smaller limits, and paths that refuse to open as if unreadable (tests run as root).
void setLimitsForTesting(qint64 packBytes, qint64 extractBytes, int extractEntries);
void setUnreadablePathsForTesting(const QStringList &paths);

} // namespace ChatArchive
