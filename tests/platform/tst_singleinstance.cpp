#include "KTSingleInstance.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/resource.h>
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
        if (!process.waitForStarted(20000))
            return -1;
        // The reader lives in this event loop, so keep it turning while the program runs.
        QDeadlineTimer deadline(20000);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(10);
        if (process.state() != QProcess::NotRunning)
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // A raw connection to the running instance's socket, as any program of the user can make.
    static int rawConnect(const QString &path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof(addr.sun_path));
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // Writes what the peer still takes; a peer that hung up ends the write without a signal.
    static void rawSend(int fd, const QByteArray &bytes)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += n;
        }
    }
    static qint64 statusKiB(qint64 pid, const char *field)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(field))
                return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
        }
        return -1;
    }

    // The real program as first instance, with its own runtime folder and log.
    struct RunningProgram
    {
        QTemporaryDir runtime;
        QProcess process;
        QByteArray log;
        QString socketPath;
        // Set before start(): the test measures the program's memory.
        bool measured = false;

        // AddressSanitizer (in a sanitizer build; elsewhere the option is not read) holds freed
        // memory back, 256 MiB of it, to catch its later use: a measured peak would be that
        // quarantine, not what the program keeps. A small one for a measured program.
        void adaptSanitizers(QProcessEnvironment &env) const
        {
            if (!measured)
                return;
            QStringList options = env.value("ASAN_OPTIONS").split(':', Qt::SkipEmptyParts);
            env.insert("ASAN_OPTIONS", (options << "quarantine_size_mb=16").join(':'));
        }

        bool start(int fileLimit)
        {
            QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            socketPath = runtime.path() + "/" + KTSingleInstance::serverName();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("XDG_RUNTIME_DIR", runtime.path());
            adaptSanitizers(env);
            process.setProcessEnvironment(env);
            process.setChildProcessModifier([fileLimit] {
                const rlimit limit{rlim_t(fileLimit), rlim_t(fileLimit)};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
            process.start(binary(), {});
            if (!process.waitForStarted(20000))
                return false;
            QDeadlineTimer deadline(20000);
            while (!deadline.hasExpired()) {
                if (readLog().contains("[AppDelegate] Application did finish launching ("))
                    return QFile::exists(socketPath);
                QTest::qWait(20);
            }
            return false;
        }
        const QByteArray &readLog()
        {
            log += process.readAllStandardError();
            return log;
        }
        int count(const QByteArray &text) { return int(readLog().count(text)); }
        ~RunningProgram()
        {
            process.kill();
            process.waitForFinished(5000);
        }
    };

    // A second start with one link; the first instance reports it as its n-th hand-over.
    static void expectHandOver(RunningProgram &first, const QString &link, int nth)
    {
        QProcess second;
        QCOMPARE(runProgram(second, {link}, first.runtime.path()), 0);
        QVERIFY(second.readAllStandardError().contains("arguments handed over"));
        QTRY_VERIFY2_WITH_TIMEOUT(first.count("[KTSingleInstance] Received a hand-over of 2 arguments") == nth,
                                  first.log.constData(), 20000);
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
        QVERIFY(first.waitForStarted(20000));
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
        QVERIFY(first.waitForFinished(20000));
        QVERIFY(QFile::exists(socketPath));
        QProcess third;
        third.setProcessEnvironment(env);
        third.start(binary(), {});
        QVERIFY(third.waitForStarted(20000));
        QByteArray thirdLog;
        QTRY_VERIFY_WITH_TIMEOUT(
            (thirdLog += third.readAllStandardError()).contains("[AppDelegate] Application did finish launching ("),
            10000);
        QProcess fourth;
        QCOMPARE(runProgram(fourth, {}, runtimeDir), 0);
        QCOMPARE(third.state(), QProcess::Running);
        third.terminate();
        QVERIFY(third.waitForFinished(20000));
    }

    // Other programs of the user hold 1100 connections open against a limit of 1024 descriptors:
    // the program keeps few of them, stays the instance, and a second start still hands over.
    void secondStartAfterManyIdleConnections()
    {
        RunningProgram first;
        QVERIFY2(first.start(1024), first.log.constData());
        QList<int> idle;
        for (int i = 0; i < 1100; ++i) {
            const int fd = rawConnect(first.socketPath);
            QVERIFY2(fd >= 0, qPrintable(QString::number(i)));
            idle << fd;
        }
        expectHandOver(first, "tel:300", 1);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(first.process.state(), QProcess::Running);
        QVERIFY(QDir(QStringLiteral("/proc/%1/fd").arg(first.process.processId())).count() < 1000);
        for (int fd : idle)
            ::close(fd);
        QVERIFY(QFile::exists(first.socketPath));
        expectHandOver(first, "tel:301", 2);
    }

    // With no descriptor left, accepting fails: the program logs it, keeps its socket and takes
    // the waiting start once descriptors are free again.
    void acceptFailureKeepsListening()
    {
#ifdef __SANITIZE_ADDRESS__
        // The sanitizer build: UndefinedBehaviorSanitizer checks an object's dynamic type by
        // reading memory through a pipe it opens; with no descriptor left that fails and it takes
        // the object for one of the wrong type and ends the program.
        QSKIP("UBSan's dynamic type check needs free descriptors, which this test takes away");
#endif
        RunningProgram first;
        QVERIFY2(first.start(1024), first.log.constData());
        const qint64 pid = first.process.processId();
        const int used = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
        rlimit tight{rlim_t(used + 2), 1024};
        QCOMPARE(::prlimit(pid_t(pid), RLIMIT_NOFILE, &tight, nullptr), 0);
        // The program may still open or close a descriptor of its own after the count above, so
        // connect until accepting fails rather than relying on an exact number of connections.
        QList<int> idle;
        for (int i = 0; i < 20 && first.count("[KTSingleInstance] accept failed: Too many open files") == 0; ++i) {
            const int fd = rawConnect(first.socketPath);
            if (fd >= 0)
                idle << fd;
            QTest::qWaitFor([&] { return first.count("[KTSingleInstance] accept failed:") > 0; }, 200);
        }
        QTRY_VERIFY_WITH_TIMEOUT(first.count("[KTSingleInstance] accept failed: Too many open files") >= 1, 20000);
        QTest::qWait(300);
        QCOMPARE(first.count("[KTSingleInstance] accept failed: Too many open files"), 1);
        QVERIFY(QFile::exists(first.socketPath));
        // The start waits in the queue; the idle connections are dropped after their time-out.
        expectHandOver(first, "tel:400", 1);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(first.count("[KTSingleInstance] accepting hand-overs again") >= 1);
        rlimit wide{1024, 1024};
        ::prlimit(pid_t(pid), RLIMIT_NOFILE, &wide, nullptr);
        for (int fd : idle)
            ::close(fd);
        QCOMPARE(first.process.state(), QProcess::Running);
    }

    // Twenty connections that declare a 60 MiB message and stall, then twenty that send 10 MiB of
    // a 15 MiB message and stall: the program's memory stays within the few connections it keeps.
    void stalledDeclarationsStayBounded()
    {
        RunningProgram first;
        first.measured = true;
        QVERIFY2(first.start(1024), first.log.constData());
        const qint64 pid = first.process.processId();
        QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
            QSKIP("the peak memory of the process cannot be reset here");
        clear.close();
        const qint64 before = statusKiB(pid, "VmRSS:");
        QList<int> stalled;
        auto declare = [](quint32 bytes) {
            QByteArray header = QByteArray::fromHex("00000001");
            header.append(char(bytes >> 24)).append(char(bytes >> 16)).append(char(bytes >> 8)).append(char(bytes));
            return header;
        };
        for (int i = 0; i < 20; ++i) {
            const int fd = rawConnect(first.socketPath);
            rawSend(fd, declare(60u << 20) + QByteArray(1 << 20, 'a'));
            stalled << fd;
        }
        for (int i = 0; i < 20; ++i) {
            const int fd = rawConnect(first.socketPath);
            rawSend(fd, declare(15u << 20) + QByteArray(10 << 20, 'a'));
            stalled << fd;
        }
        const qint64 peak = statusKiB(pid, "VmHWM:");
        QVERIFY2(peak - before < 128 * 1024, qPrintable(QStringLiteral("%1 KiB before, %2 KiB at most").arg(before).arg(peak)));
        for (int fd : stalled)
            ::close(fd);
        QVERIFY(first.count("[KTSingleInstance] Received a hand-over") == 0);
        expectHandOver(first, "tel:500", 1);
    }

    // A valid message that arrives one byte at a time is handed over whole; garbage and cut-off
    // messages are dropped and bring nothing forward.
    void trickledAndBrokenHandOvers()
    {
        RunningProgram first;
        QVERIFY2(first.start(1024), first.log.constData());
        const QByteArray valid = serialise({binary(), "tel:600", "--dial", QString(40, QChar(u'é'))});
        const int trickler = rawConnect(first.socketPath);
        for (char byte : valid) {
            rawSend(trickler, QByteArray(1, byte));
            QTest::qWait(1);
        }
        QTRY_COMPARE(first.count("[KTSingleInstance] Received a hand-over of 4 arguments"), 1);
        ::close(trickler);

        QRandomGenerator random(31);
        for (int i = 0; i < 150; ++i) {
            QByteArray bytes;
            if (i % 3 == 0) {
                bytes = valid.left(random.bounded(1, int(valid.size())));
            } else if (i % 3 == 1) {
                bytes = QByteArray::fromHex("ffffffff");
            } else {
                bytes.resize(random.bounded(5, 200));
                for (char &c : bytes)
                    c = char(random.bounded(256));
                bytes[0] = 0;
                bytes[1] = 1; // 65536 or more strings: never complete within 200 bytes
            }
            const int fd = rawConnect(first.socketPath);
            rawSend(fd, bytes);
            ::close(fd);
        }
        QTRY_COMPARE_WITH_TIMEOUT(first.count("[KTSingleInstance] Dropped a hand-over that does not decode"), 150, 10000);
        QCOMPARE(first.count("[KTSingleInstance] Received a hand-over"), 1);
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
