// The built program, paired and registered at sipp, ended by the signals a desktop session or a
// terminal sends: it shuts down as its Quit does, so the registrar sees the un-REGISTER, and says
// nothing of pages or connections left behind.
#include "KTAppBuiltProgram.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

class tst_AppShutdown : public QObject
{
    Q_OBJECT
    SippProcess registrar;

    int registers(bool unregister) const { return KTAppBuiltProgram::registers(registrar, unregister); }

private Q_SLOTS:
    void initTestCase()
    {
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
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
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
        program.setProcessEnvironment(environment);
        program.start(qEnvironmentVariable("KT_BINARY_DIR") + QStringLiteral("/src/keltrano-voice"), {});
        QVERIFY(program.waitForStarted(20000));
        QString output;
        const bool registered = QTest::qWaitFor([&] {
            output += QString::fromLocal8Bit(program.readAll());
            return registers(false) > registersBefore;
        }, 20000);
        QVERIFY2(registered, qPrintable(output));
        QTest::qWait(300);
        QCOMPARE(registers(true), unregistersBefore);

        ::kill(pid_t(program.processId()), signalNumber);
        QVERIFY(program.waitForFinished(10000));
        output += QString::fromLocal8Bit(program.readAll());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(output.contains(QLatin1String("[AppDelegate] Application will terminate")), qPrintable(output));
        // An orderly teardown: the network manager's thread goes before the application object.
        QVERIFY2(!output.contains(QLatin1String("invalid nullptr parameter")), qPrintable(output.right(800)));
        QVERIFY2(!output.contains(QLatin1String("ended by one of its libraries")), qPrintable(output.right(800)));
        // Every page goes before the profile it was made on.
        QVERIFY2(!output.contains(QLatin1String("WebEnginePage still not deleted")), qPrintable(output.right(800)));
        // Said once, when the web engine cannot show pages; the program ran and quit as usual.
        QCOMPARE(int(output.count(QLatin1String("[main] Web pages can't be shown"))), webEngineProcess.isEmpty() ? 0 : 1);
        QTRY_COMPARE_WITH_TIMEOUT(registers(true), unregistersBefore + 1, 20000);
    }
};

QTEST_GUILESS_MAIN(tst_AppShutdown)
#include "tst_appshutdown.moc"
