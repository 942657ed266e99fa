// The built program, paired and registered at sipp, under Xvfb, with a desktop's sound server that
// hangs (a PulseAudio server stopped with SIGSTOP: it takes connections and answers nothing, as a
// stuck PipeWire or Bluetooth stack does) from before the program starts. ALSA's "default" device
// reaches that server as on a desktop (Debian's pulseaudio routes it there while a server
// answers). Against a start with no sound server at all: the program registers and shows its
// window as fast, the window answers all along (timed from outside, as a window manager times
// it), and Ctrl+Q quits it as usual.
#include "KTAppBuiltProgram.h"
#include "KTTestPulseAudio.h"
#include "KTTestTray.h"
#include "KTTestWindowPing.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <optional>

class tst_AppSoundHang : public QObject
{
    Q_OBJECT
    KTTestXvfb xvfb;
    KTTestWindowPing pinger;
    SippProcess registrar;
    KTTestPulseAudio pulse;
    qint64 withoutServerMs = -1;

    int registers(bool unregister) const { return KTAppBuiltProgram::registers(registrar, unregister); }
    // XTest through xdotool, as a user's keyboard reaches the program.
    static bool xdotool(const QStringList &arguments, QString *out = nullptr)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(10000))
            return false;
        if (out)
            *out = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
        return tool.exitCode() == 0;
    }
    // The program's first visible window, as the X server knows it; empty while it shows none.
    static QString windowOf(qint64 pid)
    {
        QString found;
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)}, &found);
        return found.section(u'\n', 0, 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(xvfb.start());
        // The window manager's place, before any window of the program is mapped.
        QVERIFY(pinger.start());
        QVERIFY(registrar.start(QStringLiteral("server.xml")));
        // No service answers: the program starts from the credentials it keeps.
        QVERIFY(KTAppBuiltProgram::keepCredentials(registrar));
    }

    void startsAndQuits_data()
    {
        QTest::addColumn<bool>("hung");
        // First: what a start costs here with no sound server, the measure of the second.
        QTest::newRow("no sound server") << false;
        QTest::newRow("a sound server hung since before the start") << true;
    }

    void startsAndQuits()
    {
        QFETCH(bool, hung);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        std::optional<KTTestPulseAudio::Hang> hang;
        if (hung) {
            QVERIFY(pulse.start());
            hang.emplace(pulse);
            environment.insert(QStringLiteral("PULSE_SERVER"), pulse.serverAddress());
        } else {
            environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + QDir::temp().filePath(QStringLiteral("kt-no-sound-server")));
        }
        const int registersBefore = registers(false);
        const int unregistersBefore = registers(true);
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        program.start(qEnvironmentVariable("KT_BINARY_DIR") + QStringLiteral("/src/keltrano-voice"), {});
        QVERIFY(program.waitForStarted(20000));
        QString output;
        QString window;
        const bool up = QTest::qWaitFor(
            [&] {
                output += QString::fromLocal8Bit(program.readAll());
                if (window.isEmpty())
                    window = windowOf(program.processId());
                return !window.isEmpty() && registers(false) > registersBefore;
            },
            30000);
        QVERIFY2(up, qPrintable(output.right(3000)));
        const qint64 upMs = clock.elapsed();
        if (!hung)
            withoutServerMs = upMs;
        else
            QVERIFY2(withoutServerMs >= 0 && upMs < withoutServerMs * 2 + 3000,
                     qPrintable(QStringLiteral("up after %1 ms, %2 ms without a sound server").arg(upMs).arg(withoutServerMs)));

        // Three seconds of pings: every one answered at once.
        pinger.ping(window.toUInt());
        QTRY_VERIFY_WITH_TIMEOUT(pinger.sent() >= 30, 20000);
        const qint64 longest = pinger.longestUnansweredMs();
        pinger.ping(0);
        qInfo("Registered with the window shown after %lld ms; longest unanswered ping %lld ms", upMs, longest);
        QVERIFY2(longest < 1000, qPrintable(QStringLiteral("a ping went unanswered for %1 ms").arg(longest)));

        // Ctrl+Q on the shell window, the server still hung: the program unregisters and ends.
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")}));
        QVERIFY2(program.waitForFinished(15000), qPrintable(output.right(3000)));
        output += QString::fromLocal8Bit(program.readAll());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(output.contains(QLatin1String("[AppDelegate] Application will terminate")), qPrintable(output.right(3000)));
        QTRY_COMPARE_WITH_TIMEOUT(registers(true), unregistersBefore + 1, 20000);
        hang.reset();
        pulse.stop();
    }
};

QTEST_GUILESS_MAIN(tst_AppSoundHang)
#include "tst_appsoundhang.moc"
