// The built program, paired and registered at sipp, under Xvfb, with a desktop's sound server that
// hangs (a PulseAudio server stopped with SIGSTOP: it takes connections and answers nothing, as a
// stuck PipeWire or Bluetooth stack does) from before the program starts. ALSA's "default" device
// reaches that server as on a desktop (Debian's pulseaudio routes it there while a server
// answers). Against a start with no sound server at all: the program registers and shows its
// window as fast, the window answers all along (timed from outside, as a window manager times
// it), and Ctrl+Q quits it as usual.
#include "KTAppBuiltProgram.h"
#include "KTTestPulseAudio.h"
#include "KTTestStandIn.h"
#include "KTTestTray.h"
#include "KTTestWindowPing.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

#include <functional>
#include <optional>

class tst_AppSoundHang : public QObject
{
    Q_OBJECT
    KTTestXvfb xvfb;
    KTTestWindowPing pinger;
    SippProcess registrar;
    KTTestPulseAudio pulse;
    KTTestStandIn standIn;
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

    // One start of the built program: its output as it comes, its window once it shows.
    struct Program
    {
        QProcess process;
        QString output;
        QString window;

        bool start(const QProcessEnvironment &environment) { return KTAppBuiltProgram::start(process, environment); }
        // Until its window shows and `done` holds.
        bool waitForWindowAnd(const std::function<bool()> &done, int ms)
        {
            return QTest::qWaitFor(
                [&] {
                    output += QString::fromLocal8Bit(process.readAll());
                    if (window.isEmpty())
                        window = windowOf(process.processId());
                    return !window.isEmpty() && done();
                },
                ms);
        }
        // Ctrl+Q on its window, and its end.
        bool quitWithCtrlQ()
        {
            if (!xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window})
                || !xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")}))
                return false;
            const bool ended = process.waitForFinished(15000);
            output += QString::fromLocal8Bit(process.readAll());
            return ended;
        }
    };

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

    // The sound server hung since before the start holds the sounds' thread at quit, and the
    // program ends without waiting for it: what the quit writes is on disk all the same. A page
    // that sets a cookie, visited less than 2 s before the quit (before the history's own save
    // and long before the web engine writes its cookies by itself): the next start has both.
    void quitLeftByAHungSoundServerKeepsWhatItWrites()
    {
        QVERIFY2(standIn.start({QStringLiteral("web")}), qPrintable(standIn.lastError()));
        QString error;
        QVERIFY2(standIn.certificates().trustInNssDatabase(&error), qPrintable(error));
        const QString visit = standIn.baseUrl(false, 4695) + QStringLiteral("/visit?who=ann");
        {
            // The shell opens on its browser, whose one tab opens the home page.
            QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Keltrano"),
                               QStringLiteral("KeltranoVoice"));
            for (const QString &key : settings.allKeys())
                if (key.startsWith(QLatin1String("Browser")) || key == QLatin1String("KTShellTileLayout"))
                    settings.remove(key);
            settings.sync();
        }
        QVERIFY(pulse.start());
        std::optional<KTTestPulseAudio::Hang> hang(std::in_place, pulse);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), pulse.serverAddress());
        environment.insert(QStringLiteral("KT_BROWSER_HOME_PAGE"), visit);
        const auto requestsFor = [&](const QString &path) {
            QJsonArray found;
            for (const QJsonValue &request : standIn.requests(QStringLiteral("primary"), 4695))
                if (request.toObject().value(QStringLiteral("url")).toString() == path)
                    found.append(request);
            return found;
        };

        Program program;
        Program next;
        // What the two starts said last, for a failure.
        const auto tell = qScopeGuard([&] {
            if (QTest::currentTestFailed())
                qInfo().noquote() << "The quit:\n" << program.output.right(5000) << "\nThe next start:\n"
                                  << next.output.right(5000);
        });
        QVERIFY(program.start(environment));
        QElapsedTimer sinceVisit;
        QVERIFY(program.waitForWindowAnd(
            [&] {
                if (!sinceVisit.isValid() && !requestsFor(QStringLiteral("/page/ann-loaded")).isEmpty())
                    sinceVisit.start();
                return sinceVisit.isValid();
            },
            60000));
        const qint64 quitAfterMs = sinceVisit.elapsed();
        QVERIFY(program.quitWithCtrlQ());
        qInfo("Ctrl+Q %lld ms after the page had loaded; ended %lld ms later", quitAfterMs, sinceVisit.elapsed() - quitAfterMs);
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 0);
        QVERIFY(program.output.contains(QLatin1String("[AppDelegate] Application will terminate")));
        // The way out this is about.
        QVERIFY(program.output.contains(QLatin1String("[KTSoundThread] Held by the sound server at quit: left behind")));

        // What the quit wrote, as the next start finds it (the server answering again).
        hang.reset();
        const qsizetype visitsBefore = requestsFor(QStringLiteral("/visit?who=ann")).size();
        QVERIFY(next.start(environment));
        QVERIFY(next.waitForWindowAnd(
            [&] {
                return requestsFor(QStringLiteral("/visit?who=ann")).size() > visitsBefore
                    && next.output.contains(QLatin1String("[BrowserHistoryManager] Loaded"));
            },
            60000));
        const QJsonObject request = requestsFor(QStringLiteral("/visit?who=ann")).last().toObject();
        QCOMPARE(request.value(QStringLiteral("headers")).toObject().value(QStringLiteral("cookie")).toString(),
                 QStringLiteral("session=ann"));
        QVERIFY(next.output.contains(QLatin1String("[BrowserHistoryManager] Loaded 1 history entries")));
        QVERIFY(next.quitWithCtrlQ());
        QCOMPARE(next.process.exitCode(), 0);
        pulse.stop();
        standIn.stop();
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
        Program program;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(program.start(environment));
        const bool up = program.waitForWindowAnd([&] { return registers(false) > registersBefore; }, 30000);
        QVERIFY2(up, qPrintable(program.output.right(3000)));
        const qint64 upMs = clock.elapsed();
        if (!hung)
            withoutServerMs = upMs;
        else
            QVERIFY2(withoutServerMs >= 0 && upMs < withoutServerMs * 2 + 3000,
                     qPrintable(QStringLiteral("up after %1 ms, %2 ms without a sound server").arg(upMs).arg(withoutServerMs)));

        // Three seconds of pings: every one answered at once.
        pinger.ping(program.window.toUInt());
        QTRY_VERIFY_WITH_TIMEOUT(pinger.sent() >= 30, 20000);
        const qint64 longest = pinger.longestUnansweredMs();
        pinger.ping(0);
        qInfo("Registered with the window shown after %lld ms; longest unanswered ping %lld ms", upMs, longest);
        QVERIFY2(longest < 1000, qPrintable(QStringLiteral("a ping went unanswered for %1 ms").arg(longest)));

        // Ctrl+Q on the shell window, the server still hung: the program unregisters and ends.
        QVERIFY2(program.quitWithCtrlQ(), qPrintable(program.output.right(3000)));
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 0);
        QVERIFY2(program.output.contains(QLatin1String("[AppDelegate] Application will terminate")),
                 qPrintable(program.output.right(3000)));
        // The built program's sounds end where Qt Multimedia's calls reach the corrections.
        QVERIFY(!program.output.contains(QLatin1String("[KTSoundThread] The corrections of the sound server's library are not in force")));
        QTRY_COMPARE_WITH_TIMEOUT(registers(true), unregistersBefore + 1, 20000);
        hang.reset();
        pulse.stop();
    }
};

QTEST_GUILESS_MAIN(tst_AppSoundHang)
#include "tst_appsoundhang.moc"
