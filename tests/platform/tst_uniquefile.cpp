/*
 * Checks that a taken file name gets a dash and a number before its last suffix, and that
 * simultaneous moves into one folder each end up under a different name. Both tests work in
 * temporary folders that are removed when they go out of scope, with writeFile setting the scene.
 */
#include "KTUniqueFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <vector>

namespace {
// The data is flushed and the file closed when f goes out of scope, so it is complete once this
// returns.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}
} // namespace

class tst_UniqueFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dashedNames_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList{} << "notes.txt" << "notes.txt";
        QTest::newRow("second") << QStringList{"notes.txt"} << "notes.txt" << "notes-1.txt";
        QTest::newRow("third") << QStringList{"notes.txt", "notes-1.txt"} << "notes.txt" << "notes-2.txt";
        QTest::newRow("no suffix") << QStringList{"README"} << "README" << "README-1";
        // Only the last suffix counts: the number goes before .gz, not before .tar.gz.
        QTest::newRow("double suffix") << QStringList{"archive.tar.gz"} << "archive.tar.gz" << "archive.tar-1.gz";
        // The name must be treated as plain text, without filling its %1 or %2 as placeholders.
        QTest::newRow("percent signs") << QStringList{"a%1b%2.txt"} << "a%1b%2.txt" << "a%1b%2-1.txt";
    }

    void dashedNames()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const QString &e : existing)
            writeFile(dir.filePath(e), "x");
        QCOMPARE(KTUniqueFile::uniquePath(name, dir.path(), KTUniqueFile::dashedName), dir.filePath(expected));
    }

    // Many finished downloads of one name placed at the same moment: every one lands under its
    // own name and none replaces another.
    void concurrentMovesNeverReplace()
    {
        QTemporaryDir work;
        QTemporaryDir target;
        writeFile(target.filePath("notes.txt"), "already there");
        const int count = 12;
        for (int i = 0; i < count; ++i)
            writeFile(work.filePath(QString("part%1").arg(i)), QByteArray::number(i));
        std::vector<std::thread> threads;
        // Sized in advance so that each thread writes its own element without a lock or a
        // reallocation.
        std::vector<QString> results(count);
        // The index is captured by value because the loop changes it while threads run.
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                results[i] = KTUniqueFile::moveIntoFolder(work.filePath(QString("part%1").arg(i)), "notes.txt",
                                                          target.path(), KTUniqueFile::dashedName);
            });
        // All threads must finish before the results are read.
        for (std::thread &t : threads)
            t.join();
        QSet<QString> seen;
        for (int i = 0; i < count; ++i) {
            QVERIFY(!results[i].isEmpty());
            QVERIFY(!seen.contains(results[i]));
            seen.insert(results[i]);
            QFile f(results[i]);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Ties each returned path to its own source: part7 must be found, holding "7", at
            // results[7].
            QCOMPARE(f.readAll(), QByteArray::number(i));
        }
        QFile old(target.filePath("notes.txt"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("already there"));
        // Twelve moved files plus the one already there make 13.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files).size(), count + 1);
    }
};

// Only files and threads are used, so no GUI application is needed.
QTEST_GUILESS_MAIN(tst_UniqueFile)
#include "tst_uniquefile.moc"
