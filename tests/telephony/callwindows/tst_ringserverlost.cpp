#include "KTRingtoneManager.h"
#include "KTSoundPlayer.h"
#include "KTSoundThread.h"
#include "KTTestProcess.h"
#include "KTTestPulseAudio.h"
#include "KTTestSounds.h"

#include <QApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {
// Set in the environment of the ringing program this test starts (the test's own executable).
const char kChildVariable[] = "KT_RINGSERVERLOST_RING";

// The ringing program: the ringtone manager as the program runs it, on the sound server it found
// at its start. Each line on its input is a command: "ring" rings a call and answers "playing" or
// "silent" once the ring plays or has been given up; "stop" ends the ring and answers "stopped".
int ringingProgram(int argc, char **argv)
{
    QApplication app(argc, argv);
    KTRingtoneManager *manager = KTRingtoneManager::instance();
    manager->setSoundForKind(QStringLiteral("file:") + qEnvironmentVariable(kChildVariable), KTRingCategoryAudioCall);
    const auto say = [](const char *line) {
        const QByteArray text = QByteArray(line) + '\n';
        (void)!::write(STDOUT_FILENO, text.constData(), size_t(text.size()));
    };
    KTSoundThread::instance()->whenReady(&app, [say] { say("ready"); });
    const auto live = [manager] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return manager->findChildren<KTSoundPlayer *>();
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64] = {};
        const ssize_t got = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (got <= 0) {
            app.quit();
            return;
        }
        if (qstrncmp(line, "ring", 4) == 0) {
            input.setEnabled(false);
            manager->startRinging(KTRingCategoryAudioCall);
            const bool playing = QTest::qWaitFor(
                [&] {
                    const auto players = live();
                    return players.isEmpty() || players.first()->playbackState() == QMediaPlayer::PlayingState;
                },
                20000);
            say(playing && !live().isEmpty() ? "playing" : "silent");
            input.setEnabled(true);
        } else if (qstrncmp(line, "stop", 4) == 0) {
            manager->stopRinging();
            say("stopped");
        }
    });
    return app.exec();
}
} // namespace

// The sound server goes away (and comes back) while the program runs; calls ring after that.
class tst_RingServerLost : public QObject
{
    Q_OBJECT
    KTTestPulseAudio m_pulse;
    QTemporaryDir m_dir;
    QString m_ring; // 1000 Hz for 200 ms, 300 ms silence

    struct Program
    {
        QProcess process;
        QByteArray out;
        QByteArray err;
        // The next answer on its output, or empty when it ended or did not answer.
        QByteArray answer()
        {
            QDeadlineTimer deadline(30000);
            while (!out.contains('\n')) {
                if (process.state() != QProcess::Running || deadline.hasExpired())
                    return {};
                process.waitForReadyRead(100);
                out += process.readAllStandardOutput();
                err += process.readAllStandardError();
            }
            const qsizetype end = out.indexOf('\n');
            const QByteArray line = out.left(end);
            out.remove(0, end + 1);
            return line;
        }
        QByteArray ask(const char *command)
        {
            process.write(QByteArray(command) + '\n');
            return answer();
        }
        // What the program said on standard error so far.
        QString said()
        {
            err += process.readAllStandardError();
            return QString::fromLocal8Bit(err.right(3000));
        }
        // How it ended (with what it said), or nothing while it runs.
        QString ended()
        {
            if (process.state() == QProcess::Running)
                return {};
            process.waitForFinished(5000);
            const QString how = process.exitStatus() == QProcess::CrashExit
                ? QStringLiteral("killed by signal %1").arg(process.exitCode())
                : QStringLiteral("exited with %1").arg(process.exitCode());
            return QStringLiteral("the program %1: %2").arg(how, said());
        }
        // Asks; the answer is `expected` and the program still runs.
        bool answers(const char *command, const QByteArray &expected)
        {
            const QByteArray got = ask(command);
            if (got == expected)
                return true;
            qWarning().noquote() << "asked" << command << "and got" << got << ended();
            return false;
        }
    };

    bool start(Program &program)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildVariable), m_ring);
        env.insert(QStringLiteral("PULSE_SERVER"), m_pulse.serverAddress());
        program.process.setProcessEnvironment(env);
        ktEndWithTest(program.process);
        program.process.start(QCoreApplication::applicationFilePath(), {});
        return program.process.waitForStarted(20000) && program.answer() == "ready";
    }

    // Rings until the ring is heard on the sink's monitor (the server answers again), at most 30 s.
    bool heardAfterRinging(Program &program)
    {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            if (!m_pulse.startRecording())
                return false;
            const QByteArray answer = program.ask("ring");
            if (answer.isEmpty())
                return false;
            const bool heard = answer == "playing" && QTest::qWaitFor([this] {
                return KTTestPulseAudio::firstSoundMs(m_pulse.takeRecording(), 0.05) >= 0;
            }, 5000);
            m_pulse.stopRecording();
            if (program.ask("stop") != "stopped")
                return false;
            if (heard)
                return true;
            QTest::qWait(200); // the ring was given up: ask again, a moment later
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_ring = m_dir.filePath("ring.wav");
        QVERIFY(KTTestSounds::write(m_ring, KTTestSounds::toneWav(1000, 200, 300)));
    }

    void ringAfterTheServerWent_data()
    {
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("server stopped") << false;
        QTest::newRow("server stopped and started again") << true;
    }

    void ringAfterTheServerWent()
    {
        QFETCH(bool, comesBack);
        QVERIFY(m_pulse.start());
        Program program;
        QVERIFY2(start(program), qPrintable(program.said()));
        QVERIFY2(heardAfterRinging(program), "the ring was not heard while the server ran");

        m_pulse.stop();
        // Rung while the framework's connection to the server is gone: nothing plays.
        QVERIFY(program.answers("ring", "silent"));
        QVERIFY(program.answers("stop", "stopped"));
        if (comesBack) {
            QVERIFY(m_pulse.start());
            QVERIFY2(heardAfterRinging(program), qPrintable("the ring was not heard once the server was back: " + program.said()));
        } else {
            // The framework tries the server once more, finds none and gives up: rung after that
            // too, nothing plays.
            QVERIFY(QTest::qWaitFor([&] { return program.said().contains("pa_context_connect() failed"); }, 30000));
            QVERIFY(program.answers("ring", "silent"));
            QVERIFY(program.answers("stop", "stopped"));
        }
        QVERIFY2(program.ended().isEmpty(), qPrintable(program.ended()));
        program.process.closeWriteChannel();
        QVERIFY(program.process.waitForFinished(20000));
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 0);
        m_pulse.stop();
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        return ringingProgram(argc, argv);
    QApplication app(argc, argv);
    tst_RingServerLost test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ringserverlost.moc"
