// The tests' X servers (KTTestXvfb): many started at once, each in a network namespace of its own as
// the SIP tests run (own-network), all come up, each on a display number of its own and with a
// keyboard that works; and a server that cannot start says why, in Xvfb's own words. Registered
// twice: as the suite runs it and as a user without privileges (tests/demo/as-user).
//
// Each server is started by a probe, this executable run with --probe: it starts its X server,
// shows a text field and types a key into it through the X server's test extension.
#include "KTTestProcess.h"
#include "KTTestTray.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

// Last: the X11 headers' macros clash with names in Qt's.
#include "KTTestKeys.h"

namespace {

constexpr int kServers = 24;

// What a probe saw: "display=:N typed=TEXT" on its output.
int probe(int argc, char **argv)
{
    QStringList options;
    for (int i = 2; i < argc; ++i)
        options << QString::fromLocal8Bit(argv[i]);
    KTTestXvfb xvfb;
    if (!xvfb.start(QSize(320, 200), options))
        return 1;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QLineEdit field;
    field.show();
    field.activateWindow();
    if (!QTest::qWaitForWindowActive(&field, 20000)) {
        fprintf(stderr, "probe: the field never became active on %s\n", qPrintable(xvfb.display()));
        return 1;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "probe: cannot open %s\n", qPrintable(xvfb.display()));
        return 1;
    }
    pressChord(display, {XK_k});
    QTest::qWaitFor([&field] { return !field.text().isEmpty(); }, 20000);
    XCloseDisplay(display);
    printf("display=%s typed=%s\n", qPrintable(xvfb.display()), qPrintable(field.text()));
    fflush(stdout);
    // The server stays until the test has seen every probe's: they are all up at once.
    while (fgetc(stdin) != EOF) {
    }
    return 0;
}

struct Probe
{
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QProcess> process;
};

// A probe with a home and runtime folder of its own, in the test's folder.
void startProbe(Probe &probe, const QString &program, const QStringList &arguments)
{
    probe.home = std::make_unique<QTemporaryDir>(qEnvironmentVariable("KT_TEST_TMP", QDir::tempPath()) + "/probe-XXXXXX");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString home = probe.home->path();
    QDir(home).mkpath("run");
    QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert("HOME", home);
    environment.insert("XDG_RUNTIME_DIR", home + "/run");
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.remove(name);
    probe.process = std::make_unique<QProcess>();
    probe.process->setProcessEnvironment(environment);
    ktEndWithTest(*probe.process);
    probe.process->start(program, arguments);
}

QString ownNetwork()
{
    return qEnvironmentVariable("KT_SOURCE_DIR") + "/tests/support/own-network";
}

} // namespace

class tst_XServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(ownNetwork()), "KT_SOURCE_DIR names no source tree");
    }

    void manyAtOnceInNamespaces()
    {
        if (QProcess::execute(ownNetwork(), {"--check"}) != 0)
            QSKIP("no network namespace can be made here");
        std::vector<Probe> probes(kServers);
        for (Probe &probe : probes)
            startProbe(probe, ownNetwork(), {QCoreApplication::applicationFilePath(), "--probe"});

        // Every probe's line while all of them still run, then they may end.
        QStringList lines(kServers);
        for (int i = 0; i < kServers; ++i) {
            QProcess &process = *probes[i].process;
            QTest::qWaitFor([&process] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
                            180000);
            lines[i] = QString::fromLocal8Bit(process.readLine()).trimmed();
        }
        for (Probe &probe : probes)
            probe.process->closeWriteChannel();

        QSet<QString> displays;
        QStringList failures;
        for (int i = 0; i < kServers; ++i) {
            QProcess &process = *probes[i].process;
            if (!process.waitForFinished(30000))
                ktStopProcess(process);
            const QString errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
            const QStringList words = lines.at(i).split(' ');
            if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || words.size() != 2
                || words.at(1) != "typed=k") {
                failures << QStringLiteral("server %1: exit %2, saw \"%3\"\n%4").arg(i).arg(process.exitCode()).arg(lines.at(i), errors);
                continue;
            }
            if (displays.contains(words.at(0)))
                failures << QStringLiteral("server %1: %2 again").arg(i).arg(words.at(0));
            displays.insert(words.at(0));
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
        QCOMPARE(displays.size(), kServers);
    }

    void failedStartSaysWhy()
    {
        // An option Xvfb does not know: it says so and ends, and the probe's output carries that.
        Probe probe;
        startProbe(probe, QCoreApplication::applicationFilePath(), {"--probe", "-kt-no-such-option"});
        QVERIFY(probe.process->waitForFinished(60000));
        QCOMPARE(probe.process->exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(probe.process->readAllStandardError());
        QVERIFY2(errors.contains("[KTTestXvfb] The X server did not start: it ended with status 1"), qPrintable(errors));
        QVERIFY2(errors.contains("[KTTestXvfb] Xvfb: Unrecognized option: -kt-no-such-option"), qPrintable(errors));
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--probe") == 0)
        return probe(argc, argv);
    QCoreApplication app(argc, argv);
    tst_XServers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_xservers.moc"
