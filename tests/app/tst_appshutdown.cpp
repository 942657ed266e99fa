// The built program, paired and registered at sipp, ended by the signals a desktop session or a
// terminal sends: it shuts down as its Quit does, so the registrar sees the un-REGISTER, and says
// nothing of pages or connections left behind. A session's end sends more than one (systemd sends
// SIGTERM and SIGHUP at once), people press Ctrl+C twice, and the tray's Quit may come meanwhile:
// whatever comes while the quit is under way, the program quits once, in order.
#include "KTAppBuiltProgram.h"
#include "KTTestDesktopServices.h"
#include "KTTestTray.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <functional>

namespace {
// What the quit itself removes from the settings: there from an earlier run, gone once the quit
// has written the settings.
const QString kRemovedAtQuit = QStringLiteral("BrowserOpenWindows");
const QString kUnregistering = QStringLiteral("[SIPManager] Unregistering account");
const QString kDraining = QStringLiteral("[SIPManager] Draining event loop");
const QString kWillTerminate = QStringLiteral("[AppDelegate] Application will terminate");

using KTAppBuiltProgram::settingsOnDisk;
using Program = KTAppBuiltProgram::Run;

using Signals = QList<int>;
} // namespace

class tst_AppShutdown : public QObject
{
    Q_OBJECT
    SippProcess registrar;
    KTTestXvfb xvfb;
    KTTestStatusNotifierWatcher watcher;
    KTTestNotificationServer notifications;

    int registers(bool unregister) const { return KTAppBuiltProgram::registers(registrar, unregister); }
    int distinctUnregisters() const { return KTAppBuiltProgram::distinctUnregisters(registrar); }

    // The program on offscreen or, for the tray, on the test's X server.
    QProcessEnvironment environment(bool tray) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), tray ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("DISPLAY"), xvfb.display());
        return environment;
    }

    // Started and registered (and its tray icon shown), with a setting that its quit removes.
    bool startRegistered(Program &program, bool tray)
    {
        {
            QSettings settings = settingsOnDisk();
            settings.setValue(kRemovedAtQuit, QStringList{QStringLiteral("A1B2")});
            settings.sync();
        }
        const int registersBefore = registers(false);
        const qsizetype trayItems = watcher.items().size();
        if (!program.start(environment(tray)))
            return false;
        return program.waitFor(
            [&] { return registers(false) > registersBefore && (!tray || watcher.items().size() > trayItems); }, 30000);
    }

    // A call from sipp, answered from its notification: connected once sipp has sent its ACK.
    bool answerACall(Program &program, SippProcess &caller)
    {
        const QString firstRegister = registrar.messagesStartingWith(QStringLiteral("REGISTER")).constLast();
        const auto via = QRegularExpression(QStringLiteral("Via: SIP/2.0/UDP ([0-9.]+:\\d+)")).match(firstRegister);
        if (!via.hasMatch())
            return false;
        const qsizetype before = notifications.calls().size();
        if (!caller.start(QStringLiteral("caller.xml"), {via.captured(1), QStringLiteral("-m"), QStringLiteral("1")}))
            return false;
        qsizetype ringing = -1;
        const bool rang = program.waitFor(
            [&] {
                const QList<KTTestNotificationServer::Call> calls = notifications.calls();
                for (qsizetype i = before; i < calls.size(); ++i)
                    if (calls.at(i).summary == QLatin1String("Incoming Call"))
                        ringing = i;
                return ringing >= 0;
            },
            20000);
        if (!rang)
            return false;
        notifications.emitActionInvoked(notifications.idOf(ringing), QStringLiteral("answer"));
        return program.waitFor([&] { return caller.messagesStartingWith(QStringLiteral("ACK"), false).size() == 1; },
                               20000);
    }

    // One orderly quit: one un-REGISTER on the wire, the terminate path once, exit code 0, and
    // the settings the quit writes on disk.
    void verifyQuitOnce(Program &program, int unregistersBefore)
    {
        QVERIFY(program.ended(20000));
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 0);
        QVERIFY(!program.output.contains(QLatin1String("ended by one of its libraries")));
        QCOMPARE(program.count(QStringLiteral("[SIPManager] stop() called")), 1);
        QCOMPARE(program.count(kUnregistering), 1);
        QCOMPARE(program.count(QStringLiteral("[SIPManager] linphone core destroyed")), 1);
        QCOMPARE(program.count(kWillTerminate), 1);
        QTRY_VERIFY_WITH_TIMEOUT(distinctUnregisters() >= unregistersBefore + 1, 20000);
        QCOMPARE(distinctUnregisters(), unregistersBefore + 1);
        QVERIFY(!settingsOnDisk().contains(kRemovedAtQuit));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(xvfb.start());
        QVERIFY(watcher.start());
        QVERIFY(notifications.start());
        QVERIFY(registrar.start(QStringLiteral("server.xml")));
        // No service answers: the program starts from the credentials it keeps.
        QVERIFY(KTAppBuiltProgram::keepCredentials(registrar));
    }

    void signalRunsTheQuitShutdown_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("webEngineProcess"); // QTWEBENGINEPROCESS_PATH; empty: the installed one
        QTest::newRow("SIGTERM (session logout)") << int(SIGTERM) << QString();
        QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT) << QString();
        QTest::newRow("SIGHUP (terminal closed)") << int(SIGHUP) << QString();
        // The web engine cannot start its page process: the program runs on without web pages.
        QTest::newRow("web engine's process missing") << int(SIGTERM) << "/nonexistent/QtWebEngineProcess";
        QTest::newRow("web engine's process not runnable") << int(SIGTERM) << "NOT_EXECUTABLE";
    }

    void signalRunsTheQuitShutdown()
    {
        QFETCH(int, signalNumber);
        QFETCH(QString, webEngineProcess);
        const int registersBefore = registers(false);
        const int unregistersBefore = registers(true);
        QProcessEnvironment environment = this->environment(false);
        QTemporaryDir folder;
        if (webEngineProcess == QLatin1String("NOT_EXECUTABLE")) {
            QFile file(folder.filePath(QStringLiteral("QtWebEngineProcess")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n");
            file.close();
            webEngineProcess = file.fileName();
        }
        if (!webEngineProcess.isEmpty())
            environment.insert(QStringLiteral("QTWEBENGINEPROCESS_PATH"), webEngineProcess);
        Program program;
        QVERIFY(program.start(environment));
        QVERIFY(program.waitFor([&] { return registers(false) > registersBefore; }, 20000));
        QTest::qWait(300);
        QCOMPARE(registers(true), unregistersBefore);

        program.send(signalNumber);
        QVERIFY(program.ended(10000));
        const QString &output = program.output;
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 0);
        QVERIFY(output.contains(kWillTerminate));
        // An orderly teardown: the network manager's thread goes before the application object.
        QVERIFY(!output.contains(QLatin1String("invalid nullptr parameter")));
        QVERIFY(!output.contains(QLatin1String("ended by one of its libraries")));
        // Every page goes before the profile it was made on.
        QVERIFY(!output.contains(QLatin1String("WebEnginePage still not deleted")));
        // Said once, when the web engine cannot show pages; the program ran and quit as usual.
        QCOMPARE(int(output.count(QLatin1String("[main] Web pages can't be shown"))), webEngineProcess.isEmpty() ? 0 : 1);
        QTRY_COMPARE_WITH_TIMEOUT(registers(true), unregistersBefore + 1, 20000);
    }

    // Signals that come together or while the quit turns the event loop (its un-REGISTER's
    // drain), idle and in a call: one quit, whatever their number, kind and order.
    void signalsDuringTheQuitQuitOnce_data()
    {
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<Signals>("first");  // sent at once
        QTest::addColumn<Signals>("during"); // sent once the quit drains the stack's callbacks
        QTest::addColumn<bool>("storm");     // then one signal a millisecond until the program has ended
        QTest::newRow("SIGTERM and SIGHUP at once (a session's end), idle")
            << false << Signals{SIGTERM, SIGHUP} << Signals{} << false;
        QTest::newRow("SIGTERM and SIGHUP at once, in a call") << true << Signals{SIGTERM, SIGHUP} << Signals{} << false;
        QTest::newRow("SIGINT twice, SIGHUP, SIGTERM at once, idle")
            << false << Signals{SIGINT, SIGINT, SIGHUP, SIGTERM} << Signals{} << false;
        QTest::newRow("SIGHUP, then SIGTERM and SIGINT during the drain, idle")
            << false << Signals{SIGHUP} << Signals{SIGTERM, SIGINT} << false;
        QTest::newRow("SIGINT, then SIGHUP and SIGTERM during the drain, in a call")
            << true << Signals{SIGINT} << Signals{SIGHUP, SIGTERM} << false;
        QTest::newRow("SIGTERM, then a signal every millisecond until the program has ended, idle")
            << false << Signals{SIGTERM} << Signals{} << true;
        QTest::newRow("SIGHUP, then a signal every millisecond until the program has ended, in a call")
            << true << Signals{SIGHUP} << Signals{} << true;
    }

    void signalsDuringTheQuitQuitOnce()
    {
        QFETCH(bool, inCall);
        QFETCH(Signals, first);
        QFETCH(Signals, during);
        QFETCH(bool, storm);
        Program program;
        QVERIFY(startRegistered(program, false));
        SippProcess caller;
        if (inCall)
            QVERIFY2(answerACall(program, caller), qPrintable(caller.output()));
        const int unregistersBefore = distinctUnregisters();

        QTimer stormTimer;
        const int kinds[] = {SIGTERM, SIGHUP, SIGINT};
        int sent = 0;
        connect(&stormTimer, &QTimer::timeout, this, [&] { program.send(kinds[sent++ % 3]); });
        for (int number : std::as_const(first))
            program.send(number);
        if (storm)
            stormTimer.start(1);
        if (!during.isEmpty()) {
            QVERIFY(program.waitForLine(kDraining));
            for (int number : std::as_const(during))
                program.send(number);
        }
        // The event loop runs meanwhile (the storm's timer fires every millisecond).
        const bool ended = program.runUntilEnded(20000);
        stormTimer.stop();
        QVERIFY(ended);
        if (storm)
            qInfo("%d signals sent during the quit", sent);
        verifyQuitOnce(program, unregistersBefore);
        if (inCall) {
            // The call was hung up once, as the quit hangs every call up.
            QTRY_VERIFY_WITH_TIMEOUT(!caller.isRunning(), 20000);
            QCOMPARE(caller.exitCode(), 0);
            QCOMPARE(caller.messagesStartingWith(QStringLiteral("BYE")).size(), 1);
        }
    }

    // The tray's Quit (over the desktop's menu protocol) and signals, each coming while the other
    // is under way: one quit.
    void trayQuitAndSignalsQuitOnce_data()
    {
        QTest::addColumn<bool>("trayFirst");
        QTest::newRow("the tray's Quit, then SIGTERM and SIGHUP during its drain") << true;
        QTest::newRow("SIGTERM, then the tray's Quit during its drain") << false;
    }

    void trayQuitAndSignalsQuitOnce()
    {
        QFETCH(bool, trayFirst);
        Program program;
        QVERIFY(startRegistered(program, true));
        const int unregistersBefore = distinctUnregisters();
        KTTestDBusMenu menu(watcher.items().constLast());
        QString error;
        QVERIFY2(menu.open(&error), qPrintable(error));
        QVERIFY(menu.find(QStringLiteral("Quit Keltrano Voice")));
        if (trayFirst) {
            QVERIFY2(menu.click(QStringLiteral("Quit Keltrano Voice"), &error), qPrintable(error));
            QVERIFY(program.waitForLine(kDraining));
            program.send(SIGTERM);
            program.send(SIGHUP);
        } else {
            program.send(SIGTERM);
            QVERIFY(program.waitForLine(kDraining));
            // The program may end before it answers the click.
            (void)menu.click(QStringLiteral("Quit Keltrano Voice"));
        }
        verifyQuitOnce(program, unregistersBefore);
    }
};

QTEST_GUILESS_MAIN(tst_AppShutdown)
#include "tst_appshutdown.moc"
