// Packing folders and unpacking downloaded archives, checked with libarchive's own reader and
// writer: round trips in ZIP and TGZ, what is left out, and hostile archives that must change
// nothing outside their folder.

#include "ChatArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One archive member to write. The test rows fill it by position, so the order of the fields
// matters: a row that sets only hardlink passes {} for data and link first.
struct Entry
{
    QString name;
    mode_t type = AE_IFREG;
    mode_t perm = 0644;
    QByteArray data;
    QString link;     // symbolic link target
    QString hardlink; // hard link target
    // Zero or more makes writeArchive() ignore data and write that many zero bytes instead.
    qint64 size = -1; // declared size when not data.size()
};

} // namespace
// The macro specialises a Qt template and has to stand at global scope, hence the break in the
// unnamed namespace. Without it the list could not travel through addColumn and QFETCH.
Q_DECLARE_METATYPE(QList<Entry>)
namespace {

// What readArchive() found for one path. The type 0 matches no file type, so a default-made value
// fails the type comparisons of a test that looks up an absent entry.
struct ReadEntry
{
    mode_t type = 0;
    mode_t perm = 0;
    QByteArray data;
    QString link;
};

// Writes an archive with libarchive's writer. format: "pax", "zip", "rawgz" (one gzip stream).
bool writeArchive(const QString &path, const QString &format, const QList<Entry> &entries)
{
    // The raw format stores bytes without a name or mode and takes a single entry, so only the
    // data of the first list element is used and the list must not be empty.
    if (format == QLatin1String("rawgz")) {
        struct archive *a = archive_write_new();
        archive_write_add_filter_gzip(a);
        archive_write_set_format_raw(a);
        if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK)
            return false;
        struct archive_entry *e = archive_entry_new();
        archive_entry_set_filetype(e, AE_IFREG);
        archive_write_header(a, e);
        archive_write_data(a, entries.first().data.constData(), size_t(entries.first().data.size()));
        archive_entry_free(e);
        archive_write_close(a);
        archive_write_free(a);
        return true;
    }
    struct archive *a = archive_write_new();
    if (format == QLatin1String("zip")) {
        archive_write_set_format_zip(a);
    } else {
        // Every format name other than "rawgz" and "zip" ends up here as a gzip-compressed tar.
        // Restricted pax writes plain ustar headers and adds extended ones only where an entry
        // needs them.
        archive_write_add_filter_gzip(a);
        archive_write_set_format_pax_restricted(a);
    }
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    for (const Entry &en : entries) {
        struct archive_entry *e = archive_entry_new();
        archive_entry_copy_pathname(e, en.name.toUtf8().constData());
        archive_entry_set_filetype(e, en.type);
        archive_entry_set_perm(e, en.perm);
        archive_entry_set_mtime(e, 1700000000, 0);
        if (!en.link.isEmpty())
            archive_entry_copy_symlink(e, en.link.toUtf8().constData());
        if (!en.hardlink.isEmpty())
            archive_entry_copy_hardlink(e, en.hardlink.toUtf8().constData());
        // A size of 0 for links, folders and devices tells the writer that no data follows. A hard
        // link has AE_IFREG as its type too, so it must be excluded by name: its content belongs
        // to the target.
        archive_entry_set_size(e, en.type == AE_IFREG && en.hardlink.isEmpty()
                                      ? (en.size >= 0 ? en.size : en.data.size()) : 0);
        // Even a warning counts as failure here, so a row whose entry could not be stored exactly
        // stops at the caller's QVERIFY instead of testing a different archive.
        if (archive_write_header(a, e) != ARCHIVE_OK)
            return false;
        if (en.type == AE_IFREG && en.hardlink.isEmpty()) {
            if (en.size >= 0) {
                const QByteArray zeros(1 << 20, '\0');
                // Zeros go out in blocks of 1 MiB, so a large entry needs little memory: 8 MiB
                // takes eight rounds. qMin shortens the last block when the size is not a
                // multiple.
                for (qint64 left = en.size; left > 0; left -= zeros.size())
                    archive_write_data(a, zeros.constData(), size_t(qMin<qint64>(left, zeros.size())));
            } else {
                archive_write_data(a, en.data.constData(), size_t(en.data.size()));
            }
        }
        archive_entry_free(e);
    }
    // Closing writes what the format and the compressor still hold back, such as the ZIP directory
    // or the gzip trailer; the file is complete only after this.
    archive_write_close(a);
    archive_write_free(a);
    return true;
}

// Everything libarchive reads back from an archive in memory, by path; `filter` and `format`
// receive what it detected.
QMap<QString, ReadEntry> readArchive(const QByteArray &bytes, int *filter = nullptr, int *format = nullptr)
{
    QMap<QString, ReadEntry> out;
    struct archive *a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    // On failure the map is empty and filter and format keep the caller's values, which is why
    // packRoundTrip() starts them at -1.
    if (archive_read_open_memory(a, bytes.constData(), size_t(bytes.size())) != ARCHIVE_OK) {
        archive_read_free(a);
        return out;
    }
    struct archive_entry *e = nullptr;
    // The loop ends at the end of the archive and equally on an error, so a damaged archive shows
    // up as entries missing from the map.
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
        ReadEntry r;
        r.type = archive_entry_filetype(e);
        r.perm = archive_entry_perm(e);
        if (archive_entry_symlink(e))
            r.link = QString::fromUtf8(archive_entry_symlink(e));
        char buffer[65536];
        la_ssize_t n;
        // Zero means the end of this entry and a negative value an error; both stop the reading
        // and keep what was collected.
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            r.data.append(buffer, n);
        out.insert(QString::fromUtf8(archive_entry_pathname(e)), r);
    }
    // Both codes are asked for after the loop, because the format is settled only once a header
    // has been read, and before the free, which ends the life of the handle. Index 0 is the filter
    // next to the format, gzip for a TGZ.
    if (filter)
        *filter = archive_filter_code(a, 0);
    if (format)
        *format = archive_format(a);
    archive_read_free(a);
    return out;
}

// Lists all entries below root as sorted relative paths. Hidden and System bring in dot files,
// pipes and dangling links, so leftovers of those kinds cannot go unnoticed. Links to folders are
// listed but not entered.
QStringList listTree(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Returns type and permission bits together, and lstat describes a link itself rather than its
// target. A missing path gives 0, which matches no expected mode.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode;
}

// Creates parent folders as needed. Permissions are set after writing and are not subject to the
// umask; with none given, the file keeps the mode it was created with.
void writeFile(const QString &path, const QByteArray &data, QFile::Permissions perms = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    if (perms)
        f.setPermissions(perms);
}

} // namespace

// Each test works in a fresh subfolder of scratch, so names such as "pack" or "photos" are free at
// the start. The limits and unreadable paths set through ChatArchive are static and outlive a
// test, so init() resets them before every test and every data row.
class tst_ChatArchive : public QObject
{
    Q_OBJECT
    QTemporaryDir scratch;

    // Both folders are made with the test object, before initTestCase() changes TMPDIR. Thus
    // scratch lies outside ownTmp, and the tests' own files do not show in a listing of the
    // temporary folder.
    QTemporaryDir ownTmp;

private Q_SLOTS:
    void initTestCase()
    {
        // A temporary folder of this test's own, so what lands there is this test's doing.
        QVERIFY(ownTmp.isValid());
        qputenv("TMPDIR", QFile::encodeName(ownTmp.path()));
    }
    // The fixed umask makes the expected modes independent of the shell that starts the test: a
    // file created with 0666 gets 0644. Zeros bring back the built-in limits, also after a test
    // that failed before resetting them.
    void init()
    {
        ::umask(022);
        ChatArchive::setLimitsForTesting(0, 0, 0);
        ChatArchive::setUnreadablePathsForTesting({});
    }

    void packRoundTrip_data()
    {
        QTest::addColumn<bool>("zip");
        QTest::newRow("zip") << true;
        QTest::newRow("tgz") << false;
    }
    // Packs a folder holding one of each kind of entry and reads the result back with libarchive:
    // modes, contents and link targets must survive, while the pipe and the unreadable file must
    // be absent without causing an error.
    void packRoundTrip()
    {
        QFETCH(bool, zip);
        QTemporaryDir base(scratch.path() + "/packXXXXXX");
        const QString project = base.path() + "/Project";
        writeFile(project + "/notes.txt", "private notes", QFile::ReadOwner | QFile::WriteOwner);
        writeFile(project + "/sub/tool.sh", "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                              | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                              | QFile::ExeOther);
        writeFile(project + "/.hidden", "h");
        writeFile(project + "/secret.key", "never packed");
        QVERIFY(QDir().mkpath(project + "/empty"));
        QVERIFY(QFile::link(project + "/notes.txt", project + "/note-link"));
        QVERIFY(QFile::link(project + "/sub", project + "/sub-link"));
        // Opening a pipe for reading blocks until a writer appears, so a packer that treated it as
        // a file would hang here.
        QCOMPARE(::mkfifo(QFile::encodeName(project + "/pipe").constData(), 0644), 0);
        // Marks the file as unreadable through a hook, since removing its read permission would
        // not stop a test run as root.
        ChatArchive::setUnreadablePathsForTesting({project + "/secret.key"});

        // Taken right before packing and compared right after, so any temporary file packFolder()
        // leaves behind makes the lists differ.
        const QStringList tempBefore = QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        const ChatArchive::PackResult r = ChatArchive::packFolder(project, zip);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QCOMPARE(r.name, zip ? QString("Project.zip") : QString("Project.tgz"));
        QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), tempBefore);

        int filter = -1, format = -1;
        const QMap<QString, ReadEntry> entries = readArchive(r.data, &filter, &format);
        if (zip) {
            // The mask drops the variant bits and keeps the family, so every flavour of tar, pax
            // included, compares equal to ARCHIVE_FORMAT_TAR.
            QCOMPARE(format & ARCHIVE_FORMAT_BASE_MASK, ARCHIVE_FORMAT_ZIP);
        } else {
            QCOMPARE(filter, ARCHIVE_FILTER_GZIP);
            QCOMPARE(format & ARCHIVE_FORMAT_BASE_MASK, ARCHIVE_FORMAT_TAR);
        }
        QStringList names = entries.keys();
        for (QString &n : names) {
            if (n.endsWith('/'))
                n.chop(1); // ZIP marks folders with a trailing slash
        }
        // Chopping disturbs the map's order: '-' sorts before '/', so "Project/sub-link" came
        // ahead of "Project/sub/", yet it belongs after "Project/sub".
        names.sort();
        // The list is exact: it shows that pipe and secret.key are left out, and that sub-link is
        // stored as a link, since nothing appears beneath it.
        QCOMPARE(names, (QStringList{"Project", "Project/.hidden", "Project/empty", "Project/note-link",
                                     "Project/notes.txt", "Project/sub", "Project/sub-link", "Project/sub/tool.sh"}));
        // Tries the bare name first, then the one with a slash, so the checks below serve both
        // formats.
        auto entry = [&](const QString &n) { return entries.contains(n) ? entries.value(n) : entries.value(n + "/"); };
        QCOMPARE(entry("Project/notes.txt").data, QByteArray("private notes"));
        QCOMPARE(entry("Project/notes.txt").perm, mode_t(0600));
        QCOMPARE(entry("Project/sub/tool.sh").perm, mode_t(0755));
        QCOMPARE(entry("Project/sub/tool.sh").data, QByteArray("#!/bin/sh\n"));
        QCOMPARE(entry("Project/note-link").type, mode_t(AE_IFLNK));
        QCOMPARE(entry("Project/note-link").link, project + "/notes.txt");
        QCOMPARE(entry("Project/sub-link").type, mode_t(AE_IFLNK));
        QCOMPARE(entry("Project/sub-link").link, project + "/sub");
        QCOMPARE(entry("Project/empty").type, mode_t(AE_IFDIR));
    }

    // Four parts of 400 KiB make 1600 KiB against a limit of 1024 KiB. The same folder must then
    // pack under the built-in limit, which shows that the refusal came from the limit alone.
    void packStopsPastTheLimit()
    {
        QTemporaryDir base(scratch.path() + "/bigXXXXXX");
        const QString folder = base.path() + "/Big";
        for (int i = 0; i < 4; ++i) {
            QByteArray noise(400 * 1024, Qt::Uninitialized);
            // Random bytes do not compress, so the ZIP output exceeds the limit as well. fillRange
            // counts 32-bit words: 409600 bytes are 102400 of them.
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
            writeFile(folder + QString("/part%1.bin").arg(i), noise);
        }
        ChatArchive::setLimitsForTesting(1024 * 1024, 0, 0);
        const ChatArchive::PackResult r = ChatArchive::packFolder(folder, true);
        QVERIFY(r.tooLarge);
        QVERIFY(r.data.isEmpty());
        ChatArchive::setLimitsForTesting(0, 0, 0);
        QVERIFY(!ChatArchive::packFolder(folder, true).tooLarge);
    }

    // A pipe could block the reader and /dev/zero never ends, so each must be turned down by its
    // type, as must a folder. A missing path is told apart as Unreadable.
    void readRegularFileRefusesWhatIsNotAFile()
    {
        QTemporaryDir base(scratch.path() + "/readXXXXXX");
        const QString fifo = base.path() + "/pipe";
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        QByteArray data;
        QCOMPARE(ChatArchive::readRegularFile(fifo, 100, &data), ChatArchive::ReadStatus::NotRegular);
        QCOMPARE(ChatArchive::readRegularFile("/dev/zero", 100, &data), ChatArchive::ReadStatus::NotRegular);
        QCOMPARE(ChatArchive::readRegularFile(base.path(), 100, &data), ChatArchive::ReadStatus::NotRegular);
        QCOMPARE(ChatArchive::readRegularFile(base.path() + "/missing", 100, &data), ChatArchive::ReadStatus::Unreadable);
        const QString sparse = base.path() + "/sparse";
        {
            QFile f(sparse);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Resizing without writing makes a sparse file: its length is 10737418240 bytes, but
            // it takes almost no disk space.
            QVERIFY(f.resize(10LL * 1024 * 1024 * 1024)); // 10 GB, no blocks
        }
        qint64 size = 0;
        // The real size comes back even though the file is refused, and data stays empty.
        QCOMPARE(ChatArchive::readRegularFile(sparse, ChatArchive::kAttachmentLimit, &data, &size),
                 ChatArchive::ReadStatus::TooLarge);
        QCOMPARE(size, 10LL * 1024 * 1024 * 1024);
        QVERIFY(data.isEmpty());
    }

    // The counter goes before the last dot's extension, hence "a.tar (1).gz". A leading dot does
    // not begin an extension, so ".bashrc" gets its counter at the end.
    void uniqueFilePath_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList{} << "report.pdf" << "report.pdf";
        QTest::newRow("taken twice") << QStringList{"report.pdf", "report (1).pdf"} << "report.pdf" << "report (2).pdf";
        QTest::newRow("no extension") << QStringList{"photos"} << "photos" << "photos (1)";
        QTest::newRow("hidden name") << QStringList{".bashrc"} << ".bashrc" << ".bashrc (1)";
        QTest::newRow("double extension") << QStringList{"a.tar.gz"} << "a.tar.gz" << "a.tar (1).gz";
        // Percent signs in a name are text, never places for the counter or the extension.
        QTest::newRow("%2 in the name") << QStringList{"sale%2off.pdf"} << "sale%2off.pdf" << "sale%2off (1).pdf";
        QTest::newRow("%1%3 in the name") << QStringList{"a%1b%3.txt"} << "a%1b%3.txt" << "a%1b%3 (1).txt";
        QTest::newRow("%1 in the extension") << QStringList{"x.%1"} << "x.%1" << "x (1).%1";
        QTest::newRow("%2 without extension") << QStringList{"100%2"} << "100%2" << "100%2 (1)";
    }
    void uniqueFilePath()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QTemporaryDir dir(scratch.path() + "/uniqXXXXXX");
        for (const QString &e : existing)
            writeFile(dir.filePath(e), "x");
        QCOMPARE(ChatArchive::uniqueFilePath(name, dir.path()), dir.filePath(expected));
    }

    // Hostile and ordinary archives: what lands in the extraction folder, and that nothing
    // appears beside it.
    void extraction_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("tree");   // inside the extraction folder
        QTest::addColumn<QStringList>("modes");  // "path=octal" of some entries

        const QByteArray x("payload");
        QTest::newRow("plain zip") << "zip"
                                   << QList<Entry>{{"photos/", AE_IFDIR, 0755}, {"photos/a.jpg", AE_IFREG, 0644, x}}
                                   << true << QStringList{"photos", "photos/a.jpg"} << QStringList{};
        // The good entry comes first, and the empty tree expected here means that what was already
        // unpacked must go too when a later entry is refused.
        QTest::newRow("dot-dot escape") << "pax"
                                        << QList<Entry>{{"ok.txt", AE_IFREG, 0644, x}, {"../escape", AE_IFREG, 0644, x}}
                                        << false << QStringList{} << QStringList{};
        // The name goes down one level and up two, so it ends beside the extraction folder
        // although it does not start with dots.
        QTest::newRow("nested dot-dot") << "zip" << QList<Entry>{{"a/../../escape", AE_IFREG, 0644, x}} << false
                                        << QStringList{} << QStringList{};
        // An absolute name is not refused: it loses its leading slash and lands inside the folder.
        QTest::newRow("absolute name") << "pax" << QList<Entry>{{"/etc/passwd", AE_IFREG, 0644, x}} << true
                                       << QStringList{"etc", "etc/passwd"} << QStringList{};
        // Symbolic links, hard links, the pipe and the device are skipped without failing the
        // extraction, even the hard link whose target is in the same archive. Only the folder and
        // the regular file remain.
        QTest::newRow("links left out")
            << "pax"
            << QList<Entry>{{"dir/", AE_IFDIR, 0755},
                            {"dir/abs", AE_IFLNK, 0777, {}, "/etc/passwd"},
                            {"dir/up", AE_IFLNK, 0777, {}, "../../../outside"},
                            {"dir/real", AE_IFREG, 0644, x},
                            {"dir/hard", AE_IFREG, 0644, {}, {}, "dir/real"},
                            {"dir/hard2", AE_IFREG, 0644, {}, {}, "/etc/shadow"},
                            {"dir/fifo", AE_IFIFO, 0644},
                            {"dir/dev", AE_IFCHR, 0666}}
            << true << QStringList{"dir", "dir/real"} << QStringList{};
        // As the link is skipped, the next entry needs a folder called "through" and gets a real
        // one. The mode 40755 proves it: a link would show as 120777, with the file written to
        // /tmp.
        QTest::newRow("link then write through it")
            << "pax"
            << QList<Entry>{{"through", AE_IFLNK, 0777, {}, "/tmp"}, {"through/owned", AE_IFREG, 0644, x}}
            << true << QStringList{"through", "through/owned"} << QStringList{"through=40755"};
        // Expected modes are octal with the type in front: 40 for a folder, 100 for a regular
        // file. 0777 becomes 0755, 04777 loses its setuid bit as well, 0600 stays, and 0000 is
        // raised to 0600 so that the owner can read the file.
        QTest::newRow("modes narrowed")
            << "pax"
            << QList<Entry>{{"open/", AE_IFDIR, 0777},
                            {"open/all", AE_IFREG, 0777, x},
                            {"open/setuid", AE_IFREG, 04777, x},
                            {"open/private", AE_IFREG, 0600, x},
                            {"open/none", AE_IFREG, 0000, x}}
            << true << QStringList{"open", "open/all", "open/none", "open/private", "open/setuid"}
            << QStringList{"open=40755", "open/all=100755", "open/setuid=100755", "open/private=100600",
                           "open/none=100600"};
    }
    void extraction()
    {
        QFETCH(QString, format);
        QFETCH(QList<Entry>, entries);
        QFETCH(bool, ok);
        QFETCH(QStringList, tree);
        QFETCH(QStringList, modes);
        QTemporaryDir downloads(scratch.path() + "/dlXXXXXX");
        const QString archive = downloads.filePath(format == "zip" ? "pack.zip" : "pack.tgz");
        QVERIFY(writeArchive(archive, format, entries));
        const ChatArchive::ExtractResult r = ChatArchive::extract(archive, downloads.filePath("pack"));
        QCOMPARE(r.ok, ok);
        // A refused archive must leave the downloads folder holding just the archive itself. The
        // listing covers one level above "pack", and the check for "escape" in scratch covers the
        // level above that.
        if (!ok) {
            QVERIFY(!r.error.isEmpty());
            QCOMPARE(listTree(downloads.path()), QStringList{QFileInfo(archive).fileName()});
            QVERIFY(!QFileInfo::exists(scratch.path() + "/escape"));
            return;
        }
        QCOMPARE(r.folder, downloads.filePath("pack"));
        QCOMPARE(listTree(r.folder), tree);
        // Looks at the top level only: a working folder or an escaped file beside "pack" would add
        // a name here.
        QCOMPARE(QDir(downloads.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"pack", QFileInfo(archive).fileName()}));
        for (const QString &m : modes) {
            const QString path = m.section('=', 0, 0);
            // "open/all=100755" splits at the equals sign; the mode is printed in octal to match
            // the right part.
            QCOMPARE(QString::number(modeOf(r.folder + "/" + path), 8), m.section('=', 1));
        }
        if (tree.contains("dir/real"))
            QCOMPARE(QFileInfo(r.folder + "/dir/real").isSymLink(), false);
    }

    // A limit of 0 leaves the built-in value in force, so each row tests one cap alone.
    void extractionCaps_data()
    {
        QTest::addColumn<qint64>("byteLimit");
        QTest::addColumn<int>("entryLimit");
        QTest::addColumn<QList<Entry>>("entries");
        QTest::newRow("declared size past the cap")
            << qint64(4 << 20) << 0 << QList<Entry>{{"bomb.bin", AE_IFREG, 0644, {}, {}, {}, qint64(8 << 20)}};
        // No entry exceeds the 3 MiB cap by itself; the total of 4 MiB does, once "d" is unpacked.
        // The cap therefore has to count across entries.
        QTest::newRow("many small past the cap")
            << qint64(3 << 20) << 0
            << QList<Entry>{{"a", AE_IFREG, 0644, {}, {}, {}, qint64(1 << 20)},
                            {"b", AE_IFREG, 0644, {}, {}, {}, qint64(1 << 20)},
                            {"c", AE_IFREG, 0644, {}, {}, {}, qint64(1 << 20)},
                            {"d", AE_IFREG, 0644, {}, {}, {}, qint64(1 << 20)}};
        QList<Entry> many;
        // Twelve entries of one byte go over the limit of 10 while staying far from any byte
        // limit.
        for (int i = 0; i < 12; ++i)
            many << Entry{QString("f%1").arg(i), AE_IFREG, 0644, "x"};
        QTest::newRow("too many entries") << qint64(0) << 10 << many;
    }
    void extractionCaps()
    {
        QFETCH(qint64, byteLimit);
        QFETCH(int, entryLimit);
        QFETCH(QList<Entry>, entries);
        QTemporaryDir downloads(scratch.path() + "/capXXXXXX");
        const QString archive = downloads.filePath("bomb.tgz");
        QVERIFY(writeArchive(archive, "pax", entries));
        // Makes sure the archive really is tiny: megabytes of zeros shrink to a few kilobytes, so
        // its file size gives no hint of what it unpacks to.
        QVERIFY(QFileInfo(archive).size() < 100 * 1024);
        ChatArchive::setLimitsForTesting(0, byteLimit, entryLimit);
        const ChatArchive::ExtractResult r = ChatArchive::extract(archive, downloads.filePath("bomb"));
        QVERIFY(!r.ok);
        // Covers the partly written output too: nothing but the archive may remain.
        QCOMPARE(listTree(downloads.path()), QStringList{"bomb.tgz"});
    }

    // A lone gzip stream has no file list. The name "data" given here is not stored by the raw
    // writer, so the unpacked file must get its name elsewhere, and notes.txt is expected inside a
    // folder of the same name.
    void singleGzipFile()
    {
        QTemporaryDir downloads(scratch.path() + "/gzXXXXXX");
        const QString archive = downloads.filePath("notes.txt.gz");
        QVERIFY(writeArchive(archive, "rawgz", {{"data", AE_IFREG, 0644, "line one\nline two\n"}}));
        const ChatArchive::ExtractResult r = ChatArchive::extract(archive, downloads.filePath("notes.txt"));
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(listTree(r.folder), QStringList{"notes.txt"});
        QFile f(r.folder + "/notes.txt");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("line one\nline two\n"));
    }

    // Two downloads of one stem unpacking at the same time: each gets its own folder, and the
    // failing one takes nothing of the other with it.
    void sameStemTogether()
    {
        QTemporaryDir downloads(scratch.path() + "/twoXXXXXX");
        QList<Entry> many;
        // 200 files of 20000 bytes keep each extraction busy long enough for the threads to
        // overlap.
        for (int i = 0; i < 200; ++i)
            many << Entry{QString("img%1.jpg").arg(i), AE_IFREG, 0644, QByteArray(20000, char('a' + i % 26))};
        QVERIFY(writeArchive(downloads.filePath("photos.zip"), "zip", many));
        QVERIFY(writeArchive(downloads.filePath("photos.tgz"), "pax", many));
        // Fifty good entries precede the bad one, so this extraction has output of its own to
        // remove when it fails, while the other two are at work.
        QVERIFY(writeArchive(downloads.filePath("photos.tar.gz"), "pax",
                             many.mid(0, 50) + QList<Entry>{{"../bad", AE_IFREG, 0644, "x"}}));
        const QString wanted = downloads.filePath("photos");
        ChatArchive::ExtractResult a, b, c;
        // All three ask for the same folder. Each thread writes only its own result, and the
        // results are read only after wait() has returned for all of them.
        QThread *t1 = QThread::create([&] { a = ChatArchive::extract(downloads.filePath("photos.zip"), wanted); });
        QThread *t2 = QThread::create([&] { b = ChatArchive::extract(downloads.filePath("photos.tgz"), wanted); });
        QThread *t3 = QThread::create([&] { c = ChatArchive::extract(downloads.filePath("photos.tar.gz"), wanted); });
        t1->start();
        t2->start();
        t3->start();
        QVERIFY(t1->wait(30000) && t2->wait(30000) && t3->wait(30000));
        delete t1;
        delete t2;
        delete t3;
        QVERIFY(a.ok && b.ok && !c.ok);
        // Which archive gets the plain name depends on timing, so the two folders are compared as
        // a set.
        QCOMPARE(QSet<QString>({a.folder, b.folder}), QSet<QString>({wanted, downloads.filePath("photos (1)")}));
        QCOMPARE(listTree(a.folder).size(), 200);
        QCOMPARE(listTree(b.folder).size(), 200);
        // Three archives and two folders make 5; a remnant of the failed extraction would be a
        // sixth.
        QCOMPARE(QDir(downloads.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 5);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(tst_ChatArchive)
#include "tst_chatarchive.moc"
