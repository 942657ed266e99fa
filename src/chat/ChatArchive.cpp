/*
 * Packs a folder into an in-memory archive, unpacks an archive into a new folder, and reads
 * regular files whole; libarchive does the format work. Packing walks the tree and streams every
 * file through a callback that enforces the size limit. Unpacking passes entries from a reader to
 * a disk writer inside a temporary folder, which is renamed to its final name once all of it
 * succeeded. Packing and attaching share one open routine that refuses anything but regular files.
 * Limits and refused paths are process-wide state, held in atomics and behind a mutex.
 */
#include "ChatArchive.h"

#include "KTUniqueFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QtDebug>

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ChatArchive {

namespace {

// Packing and unpacking copy their limits from here before their entry loops, so a change made
// meanwhile does not reach a running operation.
std::atomic<qint64> s_packLimit{kAttachmentLimit};
std::atomic<qint64> s_extractBytes{kExtractByteLimit};
std::atomic<int> s_extractEntries{kExtractEntryLimit};

// Guards s_unreadable, which a test may replace while a worker thread is opening files.
QMutex s_unreadableMutex;
QSet<QString> s_unreadable;

// Compares absolute paths, the same form setUnreadablePathsForTesting stores. With an empty set
// the first test already decides, so ordinary runs skip the path work.
bool refusedForTesting(const QString &path)
{
    QMutexLocker lock(&s_unreadableMutex);
    return !s_unreadable.isEmpty() && s_unreadable.contains(QFileInfo(path).absoluteFilePath());
}

// Opens `path` only when it is a regular file; a FIFO or device is never opened for reading
// (opening a FIFO without O_NONBLOCK waits for a writer forever).
int openRegular(const QString &path, bool followLinks, struct stat *st, ReadStatus *status)
{
    // The type is checked by path first, because opening a FIFO or device can have effects of its
    // own. The checks go from path to descriptor: stat or lstat, then open, then fstat on what was
    // really opened.
    const QByteArray native = QFile::encodeName(path);
    struct stat before {};
    // With followLinks a link to a regular file counts as that file. Without it lstat sees the
    // link itself, which is not S_ISREG, so the result is NotRegular.
    if ((followLinks ? ::stat(native.constData(), &before) : ::lstat(native.constData(), &before)) != 0) {
        *status = ReadStatus::Unreadable;
        return -1;
    }
    if (!S_ISREG(before.st_mode)) {
        *status = ReadStatus::NotRegular;
        return -1;
    }
    // Comes after the type check, so a listed path that is a FIFO or folder still reports
    // NotRegular.
    if (refusedForTesting(path)) {
        *status = ReadStatus::Unreadable;
        return -1;
    }
    // O_NONBLOCK keeps the open from waiting if a FIFO took the path's place after the first look,
    // and O_NOFOLLOW makes it fail if a symbolic link did. O_CLOEXEC keeps the descriptor out of
    // child processes.
    const int fd = ::open(native.constData(),
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        *status = ReadStatus::Unreadable;
        return -1;
    }
    // The path may have been swapped between the two looks.
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        *status = ReadStatus::NotRegular;
        return -1;
    }
    *status = ReadStatus::Ok;
    // The caller owns the descriptor and must close it; `st` describes this open file, not
    // whatever the path names later.
    return fd;
}

// Reads at most `size` bytes of an open file into `out`.
bool readAll(int fd, qint64 size, QByteArray *out)
{
    // Sized up front so read() can write straight into the buffer; the resize at the end cuts it
    // to what arrived. A file that shrank therefore gives a shorter result and still counts as
    // success, while one that grew is read only up to `size`.
    out->resize(size);
    qint64 done = 0;
    while (done < size) {
        // Asks for at most 1 MiB at a time. If every read is filled, 3000000 bytes arrive as
        // 1048576, 1048576 and 902848. A short read just goes round the loop again from the new
        // offset.
        const ssize_t n = ::read(fd, out->data() + done, size_t(qMin<qint64>(size - done, 1 << 20)));
        // A signal interrupted the call before any byte was read; nothing is lost, so try again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += n;
    }
    out->resize(done);
    return true;
}

// Copies libarchive's message into a QString, because the original text belongs to the archive
// object and is gone once that is freed. Call it before archive_read_free or archive_write_free. A
// null archive or an empty message gives `fallback`.
QString errorText(struct archive *a, const char *fallback)
{
    const char *text = a ? archive_error_string(a) : nullptr;
    return QString::fromLocal8Bit(text && *text ? text : fallback);
}

// Builds the mode from the nine read, write and execute bits, so set-id and sticky bits are not
// carried into the archive. A file readable by everyone and writable by its owner gives 0400 |
// 0200 | 0040 | 0004 = 0644.
mode_t unixPermissions(const QFileInfo &info)
{
    const QFile::Permissions p = info.permissions();
    mode_t m = 0;
    if (p & QFile::ReadOwner) m |= 0400;
    if (p & QFile::WriteOwner) m |= 0200;
    if (p & QFile::ExeOwner) m |= 0100;
    if (p & QFile::ReadGroup) m |= 0040;
    if (p & QFile::WriteGroup) m |= 0020;
    if (p & QFile::ExeGroup) m |= 0010;
    if (p & QFile::ReadOther) m |= 0004;
    if (p & QFile::WriteOther) m |= 0002;
    if (p & QFile::ExeOther) m |= 0001;
    return m;
}

// Target of writeToMemory. It must outlive the archive that writes to it, since closing or freeing
// the archive can still flush bytes.
struct MemoryOutput
{
    QByteArray data;
    qint64 limit = 0;
    bool over = false;
};

// Checks before appending, so `data` does not grow past `limit`. With a limit of 100 and 90 bytes
// held, 10 more are taken and 11 are refused. The -1 makes libarchive report a failure, and `over`
// tells packFolder that size was the cause.
la_ssize_t writeToMemory(struct archive *a, void *client, const void *buffer, size_t length)
{
    auto *out = static_cast<MemoryOutput *>(client);
    if (out->data.size() + qint64(length) > out->limit) {
        out->over = true;
        archive_set_error(a, EFBIG, "archive larger than the attachment limit");
        return -1;
    }
    out->data.append(static_cast<const char *>(buffer), qsizetype(length));
    return la_ssize_t(length);
}

void logLine(const QString &line)
{
    qInfo().noquote() << line;
}

// Writes one regular file's header and content. False ends the folder; `skipped` reports a file
// left out because it could not be read (it gets no header, so the archive never holds a
// zero-filled stand-in for it).
bool writeRegularFile(struct archive *a, struct archive_entry *entry, const QFileInfo &info, bool *skipped,
                      QString *reason)
{
    struct stat st {};
    ReadStatus status = ReadStatus::Ok;
    // Links are not followed here: packFolder stores links as links, so a file replaced by one
    // since that test is skipped rather than read through.
    const int fd = openRegular(info.absoluteFilePath(), false, &st, &status);
    if (fd < 0) {
        logLine(QStringLiteral("[ChatViewController] Could not read file: ") + info.absoluteFilePath());
        *skipped = true;
        return true;
    }
    mode_t perm = unixPermissions(info);
    archive_entry_set_filetype(entry, AE_IFREG);
    // A file without a single permission bit would be stored as 0000, so it gets 0644 instead.
    archive_entry_set_perm(entry, perm ? perm : 0644);
    // Uses the size of the opened file, not the one in `info`, which may be out of date. The
    // header goes out before the content, so this number fixes how many bytes the entry holds.
    archive_entry_set_size(entry, st.st_size);
    if (archive_write_header(a, entry) < ARCHIVE_WARN) {
        *reason = errorText(a, "write header failed");
        ::close(fd);
        return false;
    }
    QByteArray chunk(65536, Qt::Uninitialized);
    qint64 left = st.st_size;
    // Stops after the size promised in the header, so bytes appended to the file while it is being
    // packed are left out.
    while (left > 0) {
        const ssize_t n = ::read(fd, chunk.data(), size_t(qMin<qint64>(left, chunk.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the file shrank; the writer pads the rest of the entry
        if (archive_write_data(a, chunk.constData(), size_t(n)) < 0) {
            reason->clear();
            ::close(fd);
            return false;
        }
        left -= n;
    }
    ::close(fd);
    return true;
}

} // namespace

// A value of zero or less restores that limit's default, so passing three zeros undoes earlier
// test settings.
void setLimitsForTesting(qint64 packBytes, qint64 extractBytes, int extractEntries)
{
    s_packLimit = packBytes > 0 ? packBytes : kAttachmentLimit;
    s_extractBytes = extractBytes > 0 ? extractBytes : kExtractByteLimit;
    s_extractEntries = extractEntries > 0 ? extractEntries : kExtractEntryLimit;
}

// Replaces the whole list; an empty one makes every path readable again.
void setUnreadablePathsForTesting(const QStringList &paths)
{
    QMutexLocker lock(&s_unreadableMutex);
    s_unreadable.clear();
    for (const QString &p : paths)
        s_unreadable.insert(QFileInfo(p).absoluteFilePath());
}

ReadStatus readRegularFile(const QString &path, qint64 limit, QByteArray *data, qint64 *size)
{
    struct stat st {};
    ReadStatus status = ReadStatus::Ok;
    const int fd = openRegular(path, true, &st, &status);
    if (fd < 0)
        return status;
    // Set before the limit is checked, so a caller that gets TooLarge still learns the size.
    if (size)
        *size = st.st_size;
    // The limit itself is allowed: a file of exactly `limit` bytes is read. Nothing is allocated
    // for a larger one, and `data` stays untouched.
    if (st.st_size > limit) {
        ::close(fd);
        return ReadStatus::TooLarge;
    }
    const bool ok = readAll(fd, st.st_size, data);
    ::close(fd);
    return ok ? ReadStatus::Ok : ReadStatus::Unreadable;
}

// The name is free only at the moment of the check. Code that then creates it must cope with
// someone else being faster, as extract does by trying again.
QString uniqueFilePath(const QString &name, const QString &folder)
{
    return KTUniqueFile::uniquePath(name, folder, KTUniqueFile::parenthesizedName);
}

PackResult packFolder(const QString &folderPath, bool zip)
{
    PackResult result;
    const QFileInfo folderInfo(folderPath);
    const QString folderName = folderInfo.fileName();
    result.name = folderName + (zip ? QStringLiteral(".zip") : QStringLiteral(".tgz"));
    // Entry names are made relative to the parent, so they start with the folder's own name:
    // packing "/home/u/Trip" stores "Trip/a.jpg", and unpacking gives back one folder.
    const QDir parent = folderInfo.absoluteDir();

    MemoryOutput out;
    out.limit = s_packLimit;
    struct archive *a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_add_filter_gzip(a);
        archive_write_set_format_pax_restricted(a);
    }
    // Without this libarchive may pad the last block with zeros up to the full block size; 1 means
    // no padding.
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open(a, &out, nullptr, writeToMemory, nullptr) != ARCHIVE_OK) {
        result.error = errorText(a, "open failed");
        archive_write_free(a);
        return result;
    }

    // The folder itself comes first, so even an empty folder yields an entry, and parents are
    // listed before their contents. The iterator does not descend into linked folders, which rules
    // out endless loops through links.
    QStringList paths{folderInfo.absoluteFilePath()};
    QDirIterator it(folderInfo.absoluteFilePath(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();

    bool failed = false;
    for (const QString &path : std::as_const(paths)) {
        const QFileInfo info(path);
        struct archive_entry *entry = archive_entry_new();
        archive_entry_copy_pathname(entry, parent.relativeFilePath(info.absoluteFilePath()).toLocal8Bit().constData());
        const QDateTime mtime = info.lastModified();
        archive_entry_set_mtime(entry, mtime.isValid() ? mtime.toSecsSinceEpoch() : 0, 0);
        bool ok = true;
        // Must come before the isDir and isFile tests, as those look at a link's target and would
        // store a linked folder or file as a real one.
        if (info.isSymLink()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_copy_symlink(entry, info.symLinkTarget().toLocal8Bit().constData());
            archive_entry_set_size(entry, 0);
            if (archive_write_header(a, entry) < ARCHIVE_WARN) {
                result.error = errorText(a, "write header failed");
                ok = false;
            }
        } else if (info.isDir()) {
            const mode_t perm = unixPermissions(info);
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, perm ? perm : 0755);
            archive_entry_set_size(entry, 0);
            if (archive_write_header(a, entry) < ARCHIVE_WARN) {
                result.error = errorText(a, "write header failed");
                ok = false;
            }
        } else if (info.isFile()) {
            bool skipped = false;
            ok = writeRegularFile(a, entry, info, &skipped, &result.error);
        } else {
            // FIFOs, sockets and devices: opening one can block forever or never end.
            logLine(QStringLiteral("[ChatViewController] Left out of archive (not a file or folder): ") + path);
        }
        // Reached by skipped and failed entries too, so each round frees the entry it created.
        archive_entry_free(entry);
        if (!ok) {
            failed = true;
            break;
        }
    }
    // Closing flushes the compressor and writes the archive's end records, so the limit can still
    // be hit here. After an earlier failure the close is left out, which keeps the first error
    // text.
    if (!failed && archive_write_close(a) != ARCHIVE_OK) {
        failed = true;
        result.error = errorText(a, "close failed");
    }
    archive_write_free(a);
    // The refused write surfaces wherever libarchive happened to flush: in a header, in file data
    // or at the close. Testing the flag last gives all these cases the same answer.
    if (out.over) {
        result.tooLarge = true;
        result.error = QStringLiteral("archive larger than the attachment limit");
        return result;
    }
    if (failed)
        return result;
    result.data = std::move(out.data);
    return result;
}

namespace {

// rename(2) that never replaces what is at `to`.
bool renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the flag: claim the name first, then replace the empty claim.
    if (::mkdir(t.constData(), 0700) != 0)
        return false;
    // rename replaces an empty directory in one step. If something was put into the claim
    // meanwhile it fails with ENOTEMPTY and that content stays.
    if (::rename(f.constData(), t.constData()) == 0)
        return true;
    // rmdir may set errno itself, and the caller needs the reason of the rename.
    const int saved = errno;
    ::rmdir(t.constData());
    errno = saved;
    return false;
}

} // namespace

QString moveIntoFolder(const QString &from, const QString &name, const QString &folder)
{
    return KTUniqueFile::moveIntoFolder(from, name, folder, KTUniqueFile::parenthesizedName);
}

ExtractResult extract(const QString &archivePath, const QString &wantedFolder)
{
    ExtractResult result;
    const QFileInfo wanted(wantedFolder);
    const QString parent = wanted.absolutePath();
    const QString baseName = wanted.fileName();
    const QString archiveName = QFileInfo(archivePath).fileName();

    // Unpacked out of sight, owner-only, so nothing half-written or hostile is ever visible
    // under the final name, and two archives never share a folder.
    QTemporaryDir work(parent + QStringLiteral("/.kt-extract-XXXXXX"));
    if (!work.isValid()) {
        logLine(QStringLiteral("[ChatViewController] Failed to create extract dir ") + wantedFolder);
        result.error = QStringLiteral("could not create extract dir");
        return result;
    }
    const QString root = work.path();

    struct archive *r = archive_read_new();
    archive_read_support_filter_all(r);
    const QString lower = archivePath.toLower();
    // A ".gz" that is not a ".tar.gz" is one compressed file: it gives back that file whatever it
    // holds (an inner ZIP stays a ZIP, content that starts with zeros is not taken for an empty tar).
    const bool singleFile = lower.endsWith(QLatin1String(".gz")) && !lower.endsWith(QLatin1String(".tar.gz"));
    if (singleFile)
        archive_read_support_format_raw(r);
    else
        archive_read_support_format_all(r);
    struct archive *w = archive_write_disk_new();
    // The two SECURE options make the writer refuse entries that would pass through a symbolic
    // link or contain "..". Such a refusal is below ARCHIVE_WARN and ends the whole extraction.
    archive_write_disk_set_options(w, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                          | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    archive_write_disk_set_standard_lookup(w);

    QString error;
    bool failed = false;
    if (archive_read_open_filename(r, QFile::encodeName(archivePath).constData(), 16384) != ARCHIVE_OK) {
        error = errorText(r, "could not open archive");
        failed = true;
    }
    qint64 total = 0;
    int entries = 0;
    int written = 0;
    const qint64 byteLimit = s_extractBytes;
    const int entryLimit = s_extractEntries;
    while (!failed) {
        struct archive_entry *entry = nullptr;
        int rc = archive_read_next_header(r, &entry);
        if (rc == ARCHIVE_EOF)
            break;
        // libarchive's codes fall with severity: OK, WARN, then the failures. Warnings are noted
        // in `error` but let the loop go on, and a successful result does not carry them.
        if (rc < ARCHIVE_WARN) {
            error = errorText(r, "read header failed");
            failed = true;
            break;
        }
        if (rc < ARCHIVE_OK)
            error = errorText(r, "");
        // Counts every header, including entries skipped further down, so an archive full of links
        // cannot run on endlessly. With a limit of 20000 the 20001st header stops it.
        if (++entries > entryLimit) {
            error = QStringLiteral("more than %1 entries").arg(entryLimit);
            failed = true;
            break;
        }
        QString name = QString::fromLocal8Bit(archive_entry_pathname(entry));
        // The raw format has no file names and libarchive calls its one entry "data". The
        // archive's own name without ".gz" is used instead: "notes.txt.gz" gives "notes.txt".
        if (archive_format(r) == ARCHIVE_FORMAT_RAW && name == QLatin1String("data")) {
            name = archiveName;
            if (name.endsWith(QLatin1String(".gz"), Qt::CaseInsensitive))
                name.chop(3);
        }
        // Makes absolute names relative: "//etc/x" becomes "etc/x" and lands below the work
        // folder.
        while (name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
        const mode_t type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR)) {
            logLine(QStringLiteral("[ChatViewController] Skipped archive entry (not a file or folder): ") + name);
            continue;
        }
        if (name.isEmpty())
            continue;
        // Stops before anything is written when the declared size already breaks the limit. Some
        // entries declare none, and the figure is the archive's own claim, so the bytes really
        // produced are counted again below.
        if (archive_entry_size_is_set(entry) && total + archive_entry_size(entry) > byteLimit) {
            error = QStringLiteral("archive unpacks to more than %1 bytes").arg(byteLimit);
            failed = true;
            break;
        }
        archive_entry_copy_pathname(entry, (root + QLatin1Char('/') + name).toLocal8Bit().constData());
        // No set-id, sticky or group/other write bits from a stranger's archive; always usable
        // by its owner.
        const mode_t perm = archive_entry_perm(entry) & 0755;
        // Examples for files: 04777 & 0755 gives 0755, and 0444 becomes 0444 | 0600 = 0644. A
        // folder needs the owner's execute bit as well, or the files inside it could not be
        // created.
        archive_entry_set_perm(entry, perm | (type == AE_IFDIR ? 0700 : 0600));
        rc = archive_write_header(w, entry);
        if (rc < ARCHIVE_WARN) {
            error = errorText(w, "write header failed");
            failed = true;
            break;
        }
        if (rc < ARCHIVE_OK)
            error = errorText(w, "");
        for (;;) {
            const void *buffer = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            rc = archive_read_data_block(r, &buffer, &size, &offset);
            if (rc == ARCHIVE_EOF)
                break;
            if (rc < ARCHIVE_WARN) {
                error = errorText(r, "read data failed");
                failed = true;
                break;
            }
            total += qint64(size);
            if (total > byteLimit) {
                error = QStringLiteral("archive unpacks to more than %1 bytes").arg(byteLimit);
                failed = true;
                break;
            }
            // Passes the offset on, so gaps in a sparse file stay gaps; `total` counts the data
            // blocks and not the holes.
            if (archive_write_data_block(w, buffer, size, offset) < ARCHIVE_WARN) {
                error = errorText(w, "write data failed");
                failed = true;
                break;
            }
        }
        if (failed)
            break;
        archive_write_finish_entry(w);
        ++written;
    }
    archive_read_free(r);
    // The close runs in either case, as it stands first in the condition; its error is used only
    // when there is no earlier one. It can fail on its own, since folder attributes are applied
    // this late.
    if (archive_write_close(w) < ARCHIVE_WARN && !failed) {
        error = errorText(w, "write data failed");
        failed = true;
    }
    archive_write_free(w);

    if (!failed && written == 0) {
        // Nothing came out: not a success, so the download is kept.
        failed = true;
        result.empty = true;
        error = QStringLiteral("nothing to unpack");
    }
    if (failed) {
        result.error = error.isEmpty() ? QStringLiteral("extraction failed") : error;
        return result; // the work folder goes with `work`
    }
    QString target = wanted.absoluteFilePath();
    // The first try is the wanted name itself. If that or a later choice is taken, uniqueFilePath
    // looks for the next free one; the bound ends the race if others keep taking names.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (renameNoReplace(root, target)) {
            // The folder has moved to its final name, so the QTemporaryDir has nothing left to
            // clean up.
            work.setAutoRemove(false);
            result.ok = true;
            result.folder = target;
            return result;
        }
        if (errno != EEXIST && errno != ENOTEMPTY)
            break;
        target = uniqueFilePath(baseName, parent);
    }
    result.error = QStringLiteral("could not move the extracted files into place");
    return result;
}

} // namespace ChatArchive
