/*
 * Exercises the on-disk queue of unsent chat messages through its static functions, then checks
 * both what those functions return and the names, bytes and permissions of the files they leave
 * behind. The state shared between tests is the queue folder and the replaceable clock, and both
 * are reset before each test body runs. Most tests enqueue payloads made by one helper, sometimes
 * alter the files directly, and then load the queue again. Because file names start with a time
 * stamp, sorting by name is what gives sending order, and several tests fix the clock to put
 * pressure on that.
 */
#include "ChatPendingQueue.h"
#include "KTJson.h"
#include "KTSocketIOClient.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

namespace {

// Builds the smallest message the tests need. Only uuid and text vary, so a test that wants a file
// message inserts image or image_name itself.
QVariantMap textPayload(const QString &uuid, const QString &text = QStringLiteral("Hello"))
{
    return {{QStringLiteral("text"), text},
            {QStringLiteral("to"), 42},
            {QStringLiteral("from"), 7},
            {QStringLiteral("uuid"), uuid},
            {QStringLiteral("conv_uuid"), QStringLiteral("CONV-1")}};
}

// Sorted by name, which means by stamp first. A message's .bin comes right before its .json, since
// the two names differ only in the extension.
QStringList queuedNames()
{
    return QDir(ChatPendingQueue::queueDirectory()).entryList(QDir::Files, QDir::Name);
}

// A file that can't be opened gives an empty array, the same as an empty file, so compare the
// result with non-empty content.
QByteArray readFile(const QString &name)
{
    QFile file(QDir(ChatPendingQueue::queueDirectory()).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Goes through loadAll(), which also deletes messages whose bytes are missing. Calling this can
// therefore change what queuedNames() returns afterwards.
QStringList loadedUuids()
{
    QStringList uuids;
    for (const QVariant &entry : ChatPendingQueue::loadAll())
        uuids.append(entry.toMap().value(QStringLiteral("uuid")).toString());
    return uuids;
}

} // namespace

class TestChatQueue : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before every test function and again before every data row. It wipes
    // whatever folder queueDirectory() names, so nothing worth keeping may be there.
    void init()
    {
        // Drops a clock left by the previous test, which may refer to a local variable that no
        // longer exists.
        ChatPendingQueue::setClockForTesting({});
        const QString path = ChatPendingQueue::queueDirectory();
        QDir(path).removeRecursively();
        // Handles the case where a test left a plain file at the folder's path;
        // removeRecursively() deletes directories only.
        QFile::remove(path);
    }

    void textMessageIsOneCompactJsonFile()
    {
        QVariantMap payload = textPayload(QStringLiteral("AAAA-1"));
        // With no attachment bytes passed to enqueue(), an image field is ordinary data and has to
        // survive in the JSON.
        payload.insert(QStringLiteral("image"), QStringLiteral("kept"));
        ChatPendingQueue::setClockForTesting([] { return qint64(1765876800123); });
        QVERIFY(ChatPendingQueue::enqueue(payload, {}));

        // 1765876800123 ms becomes 1765876800 whole seconds plus a six-digit fraction, 123000,
        // followed by the uuid.
        QCOMPARE(queuedNames(), QStringList{QStringLiteral("1765876800.123000_AAAA-1.json")});
        const QByteArray json = readFile(queuedNames().first());
        QVERIFY(!json.contains('\n'));
        QVERIFY(json.contains("\"to\":42"));
        QVERIFY(json.contains("\"from\":7"));
        const QVariantMap stored = KTJson::parse(json).toMap();
        QCOMPARE(stored, payload);
        QVERIFY(ChatPendingQueue::hasPendingMessages());
    }

    void fileMessageKeepsBytesBesideIt()
    {
        // The explicit length of 11 is needed because the data starts with a zero byte; without it
        // the array would end there and be empty.
        const QByteArray bytes("\x00\x01\xff binary\n", 11);
        QVariantMap payload = textPayload(QStringLiteral("BBBB-2"), QString());
        payload.insert(QStringLiteral("image_name"), QStringLiteral("a.bin"));
        payload.insert(QStringLiteral("image"), QString::fromLatin1(bytes.toBase64()));
        QVERIFY(ChatPendingQueue::enqueue(payload, bytes));

        const QStringList names = queuedNames();
        QCOMPARE(names.size(), 2);
        QVERIFY(names.at(0).endsWith(QLatin1String("_BBBB-2.bin")));
        // Cutting the four characters of ".bin" leaves the shared stem, so this proves both files
        // carry the same stamp and uuid.
        QCOMPARE(names.at(1), names.at(0).chopped(4) + QStringLiteral(".json"));
        QCOMPARE(readFile(names.at(0)), bytes);
        const QVariantMap stored = KTJson::parse(readFile(names.at(1))).toMap();
        QVERIFY(!stored.contains(QStringLiteral("image")));
        QCOMPARE(stored.value(QStringLiteral("_has_attachment")), QVariant(true));

        const QVariantList entries = ChatPendingQueue::loadAll();
        QCOMPARE(entries.size(), 1);
        const QVariantMap entry = entries.first().toMap();
        QCOMPARE(entry.value(QStringLiteral("uuid")).toString(), QStringLiteral("BBBB-2"));
        QCOMPARE(entry.value(QStringLiteral("attachmentData")).toByteArray(), bytes);
        // Equality with the original payload means loading puts the Base64 image back and takes
        // the _has_attachment marker out again.
        QCOMPARE(entry.value(QStringLiteral("payload")).toMap(), payload);
    }

    // Queued messages are the user's own words and files: the folder and every file in it are
    // owner-only, also when the folder was left readable by an earlier version.
    void queueIsOwnerOnly()
    {
        const QString path = ChatPendingQueue::queueDirectory();
        QVERIFY(QDir().mkpath(path));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
        const QByteArray bytes("attached");
        QVariantMap payload = textPayload(QStringLiteral("CCCC-3"));
        payload.insert(QStringLiteral("image"), QString::fromLatin1(bytes.toBase64()));
        QVERIFY(ChatPendingQueue::enqueue(payload, bytes));
        // Keeps only the permission bits, and returns -1 when stat fails so that a missing file
        // can't match an expected mode.
        auto mode = [](const QString &file) {
            struct stat st = {};
            return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
        };
        QCOMPARE(mode(path), 0700);
        const QStringList names = queuedNames();
        QCOMPARE(names.size(), 2);
        for (const QString &name : names)
            QCOMPARE(mode(QDir(path).filePath(name)), 0600);
    }

    // A flush step looks at every queued message but reads only the file of the one it sends.
    void attachmentsAreReadOnlyForTheMessageSent()
    {
        const QStringList uuids{QStringLiteral("F-1"), QStringLiteral("F-2"), QStringLiteral("F-3")};
        for (const QString &uuid : uuids) {
            QVariantMap payload = textPayload(uuid, QString());
            payload.insert(QStringLiteral("image_name"), uuid + QStringLiteral(".bin"));
            QVERIFY(ChatPendingQueue::enqueue(payload, uuid.toLatin1() + QByteArray(" old bytes")));
        }
        const QVariantList entries = ChatPendingQueue::loadAllWithoutAttachments();
        QCOMPARE(entries.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QVariantMap entry = entries.at(i).toMap();
            QCOMPARE(entry.value(QStringLiteral("uuid")).toString(), uuids.at(i));
            QVERIFY(!entry.contains(QStringLiteral("attachmentData")));
            QVERIFY(!entry.value(QStringLiteral("payload")).toMap().contains(QStringLiteral("image")));
        }

        // The bytes on disk when the message is sent are the ones that go out.
        const QDir dir(ChatPendingQueue::queueDirectory());
        const QString secondBin = dir.entryList({QStringLiteral("*_F-2.bin")}, QDir::Files).value(0);
        QVERIFY(!secondBin.isEmpty());
        QFile second(dir.filePath(secondBin));
        QVERIFY(second.open(QIODevice::WriteOnly | QIODevice::Truncate));
        second.write("new bytes");
        // Closing flushes the buffered write, so the read in withAttachment() sees the new bytes.
        second.close();
        // The entry was loaded before the file was rewritten, so "new bytes" can only come from a
        // read made at this point.
        const QVariantMap sent = ChatPendingQueue::withAttachment(entries.at(1).toMap());
        const QVariantMap payload = sent.value(QStringLiteral("payload")).toMap();
        // Carried as the bytes; the socket writes their Base64 text.
        QCOMPARE(payload.value(QStringLiteral("image")).value<KTBase64Data>().bytes, QByteArray("new bytes"));
        QCOMPARE(payload.value(QStringLiteral("image_name")).toString(), QStringLiteral("F-2.bin"));
        QCOMPARE(sent.value(QStringLiteral("uuid")).toString(), QStringLiteral("F-2"));

        // Bytes gone by then: nothing to send rather than a file message without its file.
        QVERIFY(QFile::remove(dir.filePath(secondBin)));
        QVERIFY(ChatPendingQueue::withAttachment(entries.at(1).toMap()).isEmpty());
        // A text message has no file to read.
        QVERIFY(ChatPendingQueue::enqueue(textPayload(QStringLiteral("T-4")), {}));
        const QVariantMap text = ChatPendingQueue::loadAllWithoutAttachments().constLast().toMap();
        QCOMPARE(ChatPendingQueue::withAttachment(text), text);
    }

    void sameMillisecondKeepsSendingOrder_data()
    {
        QTest::addColumn<QStringList>("uuids");
        // With equal stamps these would sort as A, B, C, so the order C, B, A holds only if the
        // stamps differ.
        QTest::newRow("descending uuids") << QStringList{QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("A")};
        QTest::newRow("mixed uuids") << QStringList{QStringLiteral("F3"), QStringLiteral("0A"), QStringLiteral("9Z"),
                                                    QStringLiteral("0B")};
    }

    void sameMillisecondKeepsSendingOrder()
    {
        QFETCH(QStringList, uuids);
        // A fraction of .999 is the edge case: moving on by a whole millisecond has to carry into
        // the seconds.
        ChatPendingQueue::setClockForTesting([] { return qint64(1765876800999); });
        for (const QString &uuid : uuids)
            QVERIFY(ChatPendingQueue::enqueue(textPayload(uuid), {}));
        QCOMPARE(loadedUuids(), uuids);
    }

    void clockGoingBackKeepsSendingOrder()
    {
        qint64 now = 1765876900000;
        // Captures a local by reference so the test can move time; the clock must not be called
        // after this function returns.
        ChatPendingQueue::setClockForTesting([&now] { return now; });
        QVERIFY(ChatPendingQueue::enqueue(textPayload(QStringLiteral("Z-first")), {}));
        // The raw stamp would now be 1765876895, which sorts before the first message's
        // 1765876900.
        now -= 5000;
        QVERIFY(ChatPendingQueue::enqueue(textPayload(QStringLiteral("A-second")), {}));
        QCOMPARE(loadedUuids(), (QStringList{QStringLiteral("Z-first"), QStringLiteral("A-second")}));
    }

    void fileMessageWithoutItsBytesIsDropped()
    {
        QVERIFY(ChatPendingQueue::enqueue(textPayload(QStringLiteral("FILE-1")), QByteArray("data")));
        QVERIFY(ChatPendingQueue::enqueue(textPayload(QStringLiteral("TEXT-2")), {}));
        for (const QString &name : queuedNames()) {
            if (name.endsWith(QLatin1String(".bin")))
                QVERIFY(QFile::remove(QDir(ChatPendingQueue::queueDirectory()).filePath(name)));
        }
        // This load must come before the count below: it is what deletes FILE-1's leftover .json,
        // taking the folder from two files to one.
        QCOMPARE(loadedUuids(), QStringList{QStringLiteral("TEXT-2")});
        QCOMPARE(queuedNames().size(), 1);
        QVERIFY(queuedNames().first().endsWith(QLatin1String("_TEXT-2.json")));
    }

    void unstorableMessageIsReported_data()
    {
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<bool>("folderBlocked");
        QTest::newRow("plain file where the folder goes") << QStringLiteral("OK-1") << true;
        QTest::newRow("no uuid") << QString() << false;
        QTest::newRow("uuid with a path") << QStringLiteral("../../escape") << false;
    }

    void unstorableMessageIsReported()
    {
        QFETCH(QString, uuid);
        QFETCH(bool, folderBlocked);
        if (folderBlocked) {
            // Works because init() has just removed the folder, leaving its path free for a plain
            // file.
            QFile blocker(ChatPendingQueue::queueDirectory());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QVariantMap payload = textPayload(uuid);
        // Removes the key altogether, so the case covers an absent uuid and not merely an empty
        // one.
        if (uuid.isEmpty())
            payload.remove(QStringLiteral("uuid"));
        QVERIFY(!ChatPendingQueue::enqueue(payload, QByteArray("x")));
        QVERIFY(!ChatPendingQueue::hasPendingMessages());
        QVERIFY(ChatPendingQueue::loadAll().isEmpty());
        QVERIFY(QDir(QDir::homePath()).entryList({QStringLiteral("*escape*")}, QDir::Files).isEmpty());
    }

    void removeAndClear()
    {
        QVERIFY(ChatPendingQueue::enqueue(textPayload(QStringLiteral("KEEP")), {}));
        QVERIFY(ChatPendingQueue::enqueue(textPayload(QStringLiteral("GONE")), QByteArray("bytes")));
        const QString dir = ChatPendingQueue::queueDirectory();
        QFile stray(QDir(dir).filePath(QStringLiteral("notes.txt")));
        QVERIFY(stray.open(QIODevice::WriteOnly));
        stray.close();
        QFile broken(QDir(dir).filePath(QStringLiteral("0000000001.000000_BROKEN.json")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // Valid JSON, but an array where a message must be an object.
        broken.write("[1,2]");
        broken.close();

        ChatPendingQueue::remove(QStringLiteral("GON"));
        ChatPendingQueue::remove(QString());
        // Neither a prefix of a uuid nor an empty one may match. The five files are KEEP's .json,
        // GONE's .json and .bin, notes.txt and the broken message.
        QCOMPARE(queuedNames().size(), 5);
        ChatPendingQueue::remove(QStringLiteral("GONE"));
        QCOMPARE(loadedUuids(), QStringList{QStringLiteral("KEEP")});
        // Both of GONE's files went. Loading skipped the broken message without deleting it.
        QCOMPARE(queuedNames().size(), 3);

        ChatPendingQueue::remove(QStringLiteral("KEEP"));
        // The malformed message stays until everything is cleared.
        QVERIFY(ChatPendingQueue::hasPendingMessages());
        ChatPendingQueue::clearAll();
        // Clearing takes unrelated files such as notes.txt too, but keeps the folder itself.
        QVERIFY(queuedNames().isEmpty());
        QVERIFY(QDir(dir).exists());
        QVERIFY(!ChatPendingQueue::hasPendingMessages());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include has to follow
// the class, because the generated code needs its full definition.
QTEST_GUILESS_MAIN(TestChatQueue)
#include "tst_chatqueue.moc"
