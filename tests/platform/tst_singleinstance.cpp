#include "KTSingleInstance.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// One instance per user: hand-over between two real starts, and the reader's side of the wire.
class tst_SingleInstance : public QObject
{
    Q_OBJECT

    static QString binary() { return qEnvironmentVariable("KT_BINARY_DIR") + QStringLiteral("/src/keltrano-voice"); }

    static QByteArray serialise(const QStringList &list)
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << list;
        return bytes;
    }

    // A socket file as a crashed instance leaves it: bound, then the process is gone.
    static void leaveStaleSocket(const QString &path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof(addr.sun_path));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        ::close(fd);
        QVERIFY(QFile::exists(path));
    }

    // Runs the program with the given runtime folder; returns its exit code, -1 if it did not end.
    static int runProgram(QProcess &process, const QStringList &arguments, const QString &runtimeDir,
                          const QString &workingDir = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        process.setProcessEnvironment(env);
        if (!workingDir.isEmpty())
            process.setWorkingDirectory(workingDir);
        process.start(binary(), arguments);
        if (!process.waitForStarted(5000))
            return -1;
        // The reader lives in this event loop, so keep it turning while the program runs.
        QDeadlineTimer deadline(10000);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(10);
        if (process.state() != QProcess::NotRunning)
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    static QString newRuntimeDir(QTemporaryDir &dir)
    {
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return dir.path();
    }

private Q_SLOTS:
    void socketLivesInThePrivateRuntimeFolder()
    {
        QCOMPARE(KTSingleInstance::serverName(), QStringLiteral("keltrano-voice-%1").arg(getuid()));
        QCOMPARE(KTSingleInstance::serverPath(),
                 qEnvironmentVariable("XDG_RUNTIME_DIR") + "/keltrano-voice-" + QString::number(getuid()));

        KTSingleInstance instance;
        QVERIFY(instance.start({"keltrano-voice"}));
        const QFileInfo socket(KTSingleInstance::serverPath());
        QVERIFY(socket.exists());
        // Only this user may reach it.
        QCOMPARE(socket.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
    }

    void runtimeFolderFallbackIsPrivate()
    {
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", qgetenv("KT_TEST_TMP")); // the fallback folder is made in the test's own space
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("XDG_RUNTIME_DIR not set"));
        const QString path = KTSingleInstance::serverPath();
        qputenv("XDG_RUNTIME_DIR", saved);
        qunsetenv("TMPDIR");
        const QFileInfo folder(QFileInfo(path).path());
        // Not the bare name in the shared temporary folder, but inside a folder of this user's.
        QVERIFY2(path.startsWith(qEnvironmentVariable("KT_TEST_TMP") + "/runtime-"), qPrintable(path));
        QVERIFY(path.endsWith("/" + KTSingleInstance::serverName()));
        QVERIFY(folder.isDir());
        QCOMPARE(folder.ownerId(), uint(getuid()));
        QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                         | QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
    }

    void staleSocketFileDoesNotBlockTheFirstStart()
    {
        leaveStaleSocket(KTSingleInstance::serverPath());
        KTSingleInstance instance;
        QVERIFY(instance.start({"keltrano-voice"}));
        QLocalSocket probe;
        probe.connectToServer(KTSingleInstance::serverPath());
        QVERIFY(probe.waitForConnected(1000));
    }

    void secondStartHandsOverAndEnds()
    {
        KTSingleInstance primary;
        QVERIFY(primary.start({"keltrano-voice"}));
        QSignalSpy received(&primary, &KTSingleInstance::argumentsReceived);

        QTemporaryDir work;
        QFile file(work.filePath("call notes.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        QProcess second;
        const int code = runProgram(second, {"call notes.txt", "tel:+15551234567", "--dial"},
                                    qEnvironmentVariable("XDG_RUNTIME_DIR"), work.path());
        const QString log = QString::fromUtf8(second.readAllStandardError());
        QCOMPARE(code, 0);
        QVERIFY2(log.contains("[main] Another instance is running — arguments handed over"), qPrintable(log));
        QVERIFY2(log.contains("[KTSingleInstance] Forwarded arguments to running instance"), qPrintable(log));
        QVERIFY2(!log.contains("[KTAppearance]"), qPrintable(log));

        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(),
                 QStringList({binary(), QFileInfo(file).absoluteFilePath(), "tel:+15551234567", "--dial"}));
        // A second start leaves the settings store alone.
        QVERIFY(!QFile::exists(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)
                               + "/Keltrano/KeltranoVoice.conf"));
    }

    void largeArgumentListArrivesWhole()
    {
        KTSingleInstance primary;
        QVERIFY(primary.start({"keltrano-voice"}));
        QSignalSpy received(&primary, &KTSingleInstance::argumentsReceived);
        QStringList arguments;
        for (int i = 0; i < 2000; ++i)
            arguments << QStringLiteral("keltrano:dial/%1?").arg(i) + QString(180, QChar(u'x'));
        QProcess second;
        QCOMPARE(runProgram(second, arguments, qEnvironmentVariable("XDG_RUNTIME_DIR")), 0);
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList{binary()} + arguments);
    }

    void handOverSplitOverSeveralReads()
    {
        KTSingleInstance primary;
        QVERIFY(primary.start({"keltrano-voice"}));
        QSignalSpy received(&primary, &KTSingleInstance::argumentsReceived);
        const QStringList list{"/usr/bin/keltrano-voice", QString(), "tel:100", "--share", "/tmp/a b"};
        const QByteArray bytes = serialise(list);

        QLocalSocket sender;
        sender.connectToServer(KTSingleInstance::serverPath());
        QVERIFY(sender.waitForConnected(1000));
        for (int at = 0; at < bytes.size(); at += 7) {
            sender.write(bytes.mid(at, 7));
            QVERIFY(sender.waitForBytesWritten(1000));
            QTest::qWait(5); // lets the reader see each piece on its own
        }
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), list);
        QVERIFY(received.at(0).at(0).toStringList().at(1).isNull());
        sender.disconnectFromServer();
        QTest::qWait(50);
        QCOMPARE(received.count(), 1);
    }

    // A message that does not decode is dropped with a log line: it must not bring the program
    // forward as a start without arguments would.
    void brokenHandOverIsDropped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray whole = serialise({"keltrano-voice", "tel:100"});
        QTest::newRow("cut short") << whole.left(whole.size() - 3);
        QTest::newRow("impossible count") << QByteArray::fromHex("fffffff0");
        QTest::newRow("odd text length") << QByteArray::fromHex("00000001" "00000003" "006100");
        QTest::newRow("declared 60 MiB") << QByteArray::fromHex("00000001" "03c00000") + QByteArray(4096, 'a');
        QTest::newRow("count only") << QByteArray::fromHex("00000002");
    }
    void brokenHandOverIsDropped()
    {
        QFETCH(QByteArray, bytes);
        KTSingleInstance primary;
        QVERIFY(primary.start({"keltrano-voice"}));
        QSignalSpy received(&primary, &KTSingleInstance::argumentsReceived);
        QLocalSocket sender;
        sender.connectToServer(KTSingleInstance::serverPath());
        QVERIFY(sender.waitForConnected(1000));
        QTest::ignoreMessage(QtWarningMsg, "[KTSingleInstance] Dropped a hand-over that does not decode");
        sender.write(bytes);
        sender.waitForBytesWritten(1000);
        sender.disconnectFromServer();
        QTest::qWait(200);
        QCOMPARE(received.count(), 0);
        // The listener is still there for the next start.
        QLocalSocket next;
        next.connectToServer(KTSingleInstance::serverPath());
        QVERIFY(next.waitForConnected(1000));
        next.write(serialise({"keltrano-voice", "tel:1"}));
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList({"keltrano-voice", "tel:1"}));
    }

    // Only a well-formed empty list is a start without arguments; a connection that sends nothing
    // is nothing.
    void emptyListIsHandedOverButSilenceIsNot()
    {
        KTSingleInstance primary;
        QVERIFY(primary.start({"keltrano-voice"}));
        QSignalSpy received(&primary, &KTSingleInstance::argumentsReceived);
        QLocalSocket silent;
        silent.connectToServer(KTSingleInstance::serverPath());
        QVERIFY(silent.waitForConnected(1000));
        silent.disconnectFromServer();
        QLocalSocket empty;
        empty.connectToServer(KTSingleInstance::serverPath());
        QVERIFY(empty.waitForConnected(1000));
        empty.write(serialise({}));
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList());
        QTest::qWait(100);
        QCOMPARE(received.count(), 1);
    }

    // Qt gives no runtime folder when its fallback name is taken: a private folder of our own
    // takes its place, and the hand-over works there.
    void privateFolderWhenQtHasNone()
    {
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        QTemporaryDir tmp;
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        QFile blocker(tmp.filePath("runtime-" + qEnvironmentVariable("USER", "root")));
        // Qt names its folder after the user; a plain file of that name makes it give up.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString path = KTSingleInstance::serverPath();
        QVERIFY2(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).isEmpty(), "Qt found a folder");
        KTSingleInstance primary;
        const bool started = primary.start({"keltrano-voice"});
        qputenv("XDG_RUNTIME_DIR", saved);
        qunsetenv("TMPDIR");
        QVERIFY(started);
        QCOMPARE(path, tmp.path() + "/" + KTSingleInstance::serverName() + "/" + KTSingleInstance::serverName());
        const QFileInfo folder(QFileInfo(path).path());
        QCOMPARE(folder.ownerId(), uint(getuid()));
        QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                         | QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
        QSignalSpy received(&primary, &KTSingleInstance::argumentsReceived);
        QLocalSocket sender;
        sender.connectToServer(path);
        QVERIFY(sender.waitForConnected(1000));
        sender.write(serialise({"keltrano-voice", "tel:2"}));
        QTRY_COMPARE(received.count(), 1);
    }

    void programRunsOnceAndSurvivesACrashedPredecessor()
    {
        QTemporaryDir runtime;
        const QString runtimeDir = newRuntimeDir(runtime);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtimeDir);
        const QString socketPath = runtimeDir + "/" + KTSingleInstance::serverName();

        QProcess first;
        first.setProcessEnvironment(env);
        first.start(binary(), {});
        QVERIFY(first.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketPath), 10000);
        QByteArray firstLog;
        QTRY_VERIFY_WITH_TIMEOUT(
            (firstLog += first.readAllStandardError()).contains("[AppDelegate] Application did finish launching ("),
            10000);
        QVERIFY2(firstLog.contains("[KTAppearance] mode 1 -> dark"), firstLog.constData());

        QProcess second;
        QCOMPARE(runProgram(second, {"tel:200"}, runtimeDir), 0);
        QVERIFY(second.readAllStandardError().contains("arguments handed over"));
        QCOMPARE(first.state(), QProcess::Running);

        // A crash leaves the socket file behind; the next start still becomes the instance.
        first.kill();
        QVERIFY(first.waitForFinished(5000));
        QVERIFY(QFile::exists(socketPath));
        QProcess third;
        third.setProcessEnvironment(env);
        third.start(binary(), {});
        QVERIFY(third.waitForStarted(5000));
        QByteArray thirdLog;
        QTRY_VERIFY_WITH_TIMEOUT(
            (thirdLog += third.readAllStandardError()).contains("[AppDelegate] Application did finish launching ("),
            10000);
        QProcess fourth;
        QCOMPARE(runProgram(fourth, {}, runtimeDir), 0);
        QCOMPARE(third.state(), QProcess::Running);
        third.terminate();
        QVERIFY(third.waitForFinished(5000));
    }

    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("dial");
        const QString existing = QFINDTESTDATA("tst_singleinstance.cpp");
        QTest::newRow("program only") << QStringList{"kv"} << QStringList{} << QStringList{} << false;
        QTest::newRow("share keeps missing files")
            << QStringList{"kv", "--share", "/nope/a", "/nope/b"} << QStringList{} << QStringList{"/nope/a", "/nope/b"}
            << false;
        QTest::newRow("unknown option ends share mode")
            << QStringList{"kv", "--share", "/nope/a", "--verbose", "/nope/b"} << QStringList{}
            << QStringList{"/nope/a"} << false;
        QTest::newRow("scheme in capitals kept as written")
            << QStringList{"kv", "TEL:+1 555"} << QStringList{"TEL:+1 555"} << QStringList{} << false;
        QTest::newRow("all handled schemes")
            << QStringList{"kv", "callto:100", "keltrano:meet/abc", "keltrano-voice://auth?code=1"}
            << QStringList{"callto:100", "keltrano:meet/abc", "keltrano-voice://auth?code=1"} << QStringList{} << false;
        QTest::newRow("file URL after share")
            << QStringList{"kv", "--share", "file:///tmp/a%20b.txt"} << QStringList{} << QStringList{"/tmp/a b.txt"}
            << false;
        QTest::newRow("file URL without share") << QStringList{"kv", "file:///tmp/a.txt"} << QStringList{}
                                                << QStringList{} << false;
        QTest::newRow("web link without share") << QStringList{"kv", "https://example.com"} << QStringList{}
                                                << QStringList{} << false;
        QTest::newRow("web link with share") << QStringList{"kv", "--share", "https://example.com"} << QStringList{}
                                             << QStringList{"https://example.com"} << false;
        QTest::newRow("existing file without share")
            << QStringList{"kv", existing} << QStringList{} << QStringList{existing} << false;
        QTest::newRow("dial ends share mode")
            << QStringList{"kv", "--share", "/nope/a", "--dial", "/nope/b", "tel:1"} << QStringList{"tel:1"}
            << QStringList{"/nope/a"} << true;
        QTest::newRow("single dash is a word") << QStringList{"kv", "--share", "-x"} << QStringList{}
                                               << QStringList{"-x"} << false;
        QTest::newRow("options are case-sensitive") << QStringList{"kv", "--DIAL"} << QStringList{} << QStringList{}
                                                    << false;
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, urls);
        QFETCH(QStringList, files);
        QFETCH(bool, dial);
        const KTLaunchArguments parsed = KTSingleInstance::parseArguments(arguments);
        QCOMPARE(parsed.urls, urls);
        QCOMPARE(parsed.files, files);
        QCOMPARE(parsed.dial, dial);
    }
};

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
