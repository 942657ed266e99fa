// The program's own sounds while the desktop's sound server goes away, comes back, is started
// again or hangs, as a table. Rows: the ring, a chat alert, a keypad tone, a voicemail played from
// its screen, a ringtone previewed on the settings page. Columns: the server gone before the
// sound, gone while it plays (killed), back after being gone long enough for Qt to give up on it,
// started again (a new server on the same socket) while the sounds play, hung for 10 s while they
// play. Each cell checks that the program lives, that its window answers within 100 ms all along
// (timed from outside, as a window manager times it) and that once the server is back the sound
// reaches the null sink's monitor.
//
// The program is this executable run again as a child under Xvfb, one per column, holding all five
// rows in one window; it shares its column's server events among the rows and plays each row at a
// frequency of its own, so the monitor tells them apart. A crash in a row is that cell's failure
// (the child is started again for the rows after it). The crash these cells look for is a race:
// each column runs its event a few times.
#include "KTRingtoneManager.h"
#include "KTSoundThread.h"
#include "KTTestProcess.h"
#include "KTTestPulseAudio.h"
#include "KTTestSounds.h"
#include "KTTestStandIn.h"
#include "KTTestTray.h"
#include "KTTestWindowPing.h"
#include "KeypadViewController.h"
#include "PreferencesViewController.h"
#include "VoicemailTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <csignal>
#include <functional>
#include <optional>
#include <unistd.h>

namespace {
// Set in the environment of the child: the folder of its sounds, the stand-in's CA and the
// address of the voicemail's recording.
const char kChildVariable[] = "KT_SOUNDSERVER_TABLE_SOUNDS";
const char kCaVariable[] = "KT_SOUNDSERVER_TABLE_CA";
const char kVoicemailVariable[] = "KT_SOUNDSERVER_TABLE_VOICEMAIL";

// The rows, and the frequencies each is heard at.
struct Row
{
    const char *name;
    QList<double> hz;
};
const QList<Row> &rows()
{
    static const QList<Row> list{{"ring", {1000}}, {"alert", {1500}}, {"keypad", {770, 1336}}, {"voicemail", {600}},
                                 {"preview", {2000}}};
    return list;
}

void say(const QByteArray &line)
{
    const QByteArray text = line + '\n';
    (void)!::write(STDOUT_FILENO, text.constData(), size_t(text.size()));
}

// The child: the ringtone manager, the keypad, the voicemail screen and the settings page as the
// program runs them, in one window. Each line on its input is a command: "play <row>" starts the
// row's sound (answered "asked <row>"), "stop <row>" ends what can be ended of it ("stopped
// <row>"). It says "ready <window>" once its sounds can play.
int childMain(int argc, char **argv)
{
    QApplication app(argc, argv);
    KTSoundThread::instance();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable(kCaVariable)));
    QSslConfiguration::setDefaultConfiguration(tls);
    const QString sounds = qEnvironmentVariable(kChildVariable);
    KTRingtoneManager *rings = KTRingtoneManager::instance();
    rings->setSoundForKind(QStringLiteral("file:") + sounds + QStringLiteral("/ring.wav"), KTRingCategoryAudioCall);
    rings->setSoundForKind(QStringLiteral("file:") + sounds + QStringLiteral("/alert.wav"), KTRingCategoryChat);
    rings->setSoundForKind(QStringLiteral("file:") + sounds + QStringLiteral("/preview.wav"), KTRingCategoryVideoCall);

    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *keypad = new KeypadViewController;
    auto *voicemail = new VoicemailViewController;
    auto *settings = new PreferencesViewController(PreferencesPage::General);
    layout->addWidget(keypad);
    layout->addWidget(voicemail, 1);
    layout->addWidget(settings);
    window.resize(1300, 560);
    voicemail->handleVoicemailsReply({QVariantList{VoicemailTest::voicemail(
        QStringLiteral("A"), {}, QStringLiteral("2026-01-02T10:00:00Z"),
        {{"voice_file", qEnvironmentVariable(kVoicemailVariable)}, {"vm_duration", "4"}, {"is_read", true}})}});
    window.show();
    KTSoundThread::instance()->whenReady(&app, [&window] { say("ready " + QByteArray::number(quint64(window.winId()))); });

    const auto press = [keypad] {
        if (auto *five = keypad->findChild<QAbstractButton *>(QStringLiteral("key5")))
            five->click();
    };
    const auto playRow = [&](const QByteArray &row) {
        if (row == "ring") {
            rings->startRinging(KTRingCategoryAudioCall);
        } else if (row == "alert") {
            rings->playMessageAlert();
        } else if (row == "keypad") {
            // A few digits typed, over half a second.
            for (int i = 0; i < 5; ++i)
                QTimer::singleShot(i * 120, keypad, press);
        } else if (row == "voicemail") {
            voicemail->stopPlayback();
            QWidget *w = VoicemailTest::rowWidget(voicemail, 0);
            if (auto *play = w ? w->findChild<QToolButton *>(QStringLiteral("play_0")) : nullptr)
                play->click();
        } else if (row == "preview") {
            if (auto *preview = settings->findChild<QToolButton *>(QStringLiteral("ringPreview1")))
                preview->click();
        }
    };
    const auto stopRow = [&](const QByteArray &row) {
        if (row == "ring")
            rings->stopRinging();
        else if (row == "alert")
            rings->stopMessageAlert();
        else if (row == "voicemail")
            voicemail->stopPlayback();
    };
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, qsizetype(got));
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
            pending.remove(0, end + 1);
            if (words.size() != 2)
                continue;
            if (words[0] == "play") {
                playRow(words[1]);
                say("asked " + words[1]);
            } else if (words[0] == "stop") {
                stopRow(words[1]);
                say("stopped " + words[1]);
            }
        }
    });
    return app.exec();
}
} // namespace

class tst_AppSoundServer : public QObject
{
    Q_OBJECT
    // How long a row's sound is given, once asked for, to end the program before the next is.
    static constexpr int kAfterAskMs = 250;
    // Where what no one row did is filed.
    inline static const QString kProgram = QStringLiteral("the program");
    KTTestXvfb m_xvfb;
    KTTestWindowPing m_pinger;
    KTTestPulseAudio m_pulse;
    KTTestStandIn m_standIn;
    QTemporaryDir m_dir;

    // One start of the child.
    struct Child
    {
        QProcess process;
        QByteArray out;
        QByteArray err;

        // The next line it says, or empty when it ended or said nothing in time.
        QByteArray answer(int ms = 10000)
        {
            QDeadlineTimer deadline(ms);
            while (!out.contains('\n')) {
                if (process.state() != QProcess::Running || deadline.hasExpired())
                    return {};
                process.waitForReadyRead(50);
                out += process.readAllStandardOutput();
                err += process.readAllStandardError();
            }
            const qsizetype end = out.indexOf('\n');
            const QByteArray line = out.left(end);
            out.remove(0, end + 1);
            return line;
        }
        bool ask(const QByteArray &command, const QByteArray &expected)
        {
            process.write(command + '\n');
            return answer() == expected;
        }
        bool alive() { return process.state() == QProcess::Running; }
        // How it ended, with the last it said.
        QString ended()
        {
            process.waitForFinished(5000);
            err += process.readAllStandardError();
            const QString how = process.exitStatus() == QProcess::CrashExit
                ? QStringLiteral("ended the program (signal %1)").arg(process.exitCode())
                : QStringLiteral("ended the program (exit %1)").arg(process.exitCode());
            return how + QStringLiteral(": ") + QString::fromLocal8Bit(err.right(1500));
        }
    };

    // What one column found, cell by cell (row name to what went wrong; empty when all held).
    struct Column
    {
        std::unique_ptr<Child> child;
        QMap<QString, QStringList> faults;
        QMap<QString, qint64> heardAfterMs;
        qint64 longestPingMs = 0;
        void fault(const QString &row, const QString &what)
        {
            qInfo().noquote() << row + QStringLiteral(": ") + what;
            faults[row] << what;
        }
        // Further rounds only look for a fault not seen yet.
        bool goesOn() const { return faults.isEmpty(); }
    };

    bool startChild(Column &column)
    {
        if (column.child)
            column.longestPingMs = std::max(column.longestPingMs, m_pinger.longestUnansweredMs());
        m_pinger.ping(0);
        column.child = std::make_unique<Child>();
        Child &child = *column.child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildVariable), m_dir.path());
        env.insert(QString::fromLatin1(kCaVariable), m_standIn.certificates().caPath());
        env.insert(QString::fromLatin1(kVoicemailVariable),
                   QStringLiteral("https://%1:3013/voice/t.wav?hz=600&ms=4000").arg(m_standIn.primaryHost()));
        env.insert(QStringLiteral("PULSE_SERVER"), m_pulse.serverAddress());
        child.process.setProcessEnvironment(env);
        ktEndWithTest(child.process);
        child.process.start(QCoreApplication::applicationFilePath(), {});
        const QByteArray ready = child.process.waitForStarted(20000) ? child.answer(60000) : QByteArray();
        if (!ready.startsWith("ready ")) {
            qWarning().noquote() << "the child did not start:" << child.err.right(3000);
            return false;
        }
        m_pinger.ping(ready.mid(6).toUInt());
        return true;
    }

    // Asks the child; a child that ended is that row's failure, and is started again.
    bool ask(Column &column, const QByteArray &verb, const Row &row, const QString &when)
    {
        const QByteArray name(row.name);
        if (column.child->ask(verb + ' ' + name, (verb == "play" ? "asked " : "stopped ") + name) && column.child->alive())
            return true;
        column.fault(QString::fromLatin1(name),
                     QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(verb), when, column.child->ended()));
        startChild(column);
        return false;
    }

    // Whether each of the row's frequencies sounds in some 100 ms of the samples.
    static bool sounds(const QByteArray &samples, const Row &row)
    {
        for (double hz : row.hz) {
            bool found = false;
            for (int at = 0; !found && at + 100 <= KTTestPulseAudio::lengthMs(samples); at += 50)
                found = KTTestPulseAudio::goertzel(KTTestPulseAudio::slice(samples, at, at + 100), hz) > 0.1;
            if (!found)
                return false;
        }
        return true;
    }

    // Once the server is back: each row is played (again, as a user would, for up to 10 s) until
    // the monitor hears it.
    void hearEachRow(Column &column, const QString &when)
    {
        const QString during = QStringLiteral("once the server was back ") + when;
        QVERIFY2(m_pulse.startRecording(), "the sink's monitor could not be recorded");
        for (const Row &row : rows()) {
            const QString name = QString::fromLatin1(row.name);
            QElapsedTimer clock;
            clock.start();
            bool heard = false;
            while (!heard && clock.elapsed() < 10000) {
                // A whole sample on: a read may end in half of one.
                const qsizetype from = m_pulse.takeRecording().size() & ~qsizetype(1);
                if (!ask(column, "play", row, during))
                    break;
                heard = QTest::qWaitFor([&] { return sounds(m_pulse.takeRecording().mid(from), row); }, 3000);
                if (!ask(column, "stop", row, during))
                    break;
            }
            if (heard)
                column.heardAfterMs[name] = std::max(column.heardAfterMs.value(name), clock.elapsed());
            else
                column.fault(name, QStringLiteral("not heard ") + during);
        }
        m_pulse.stopRecording();
    }

    // Every row asked for while the server is in the column's state, one after another: a row
    // whose sound ends the program is the one just asked for.
    void askEachRow(Column &column, const QString &when)
    {
        for (const Row &row : rows()) {
            if (!ask(column, "play", row, when))
                continue;
            QTest::qWait(kAfterAskMs);
            if (!column.child->alive()) {
                column.fault(QString::fromLatin1(row.name), when + QLatin1Char(' ') + column.child->ended());
                QVERIFY(startChild(column));
            }
        }
    }

    // Waits `ms`; an end of the program meanwhile is the column's (no one row's).
    void liveThrough(Column &column, int ms, const QString &when)
    {
        QTest::qWait(ms);
        if (!column.child->alive()) {
            column.fault(kProgram, when + QLatin1Char(' ') + column.child->ended());
            QVERIFY(startChild(column));
        }
    }

    // The column's verdict: every cell, then the whole table line of it.
    void finish(Column &column)
    {
        column.longestPingMs = std::max(column.longestPingMs, m_pinger.longestUnansweredMs());
        m_pinger.ping(0);
        if (column.child && column.child->alive()) {
            column.child->process.closeWriteChannel();
            if (!column.child->process.waitForFinished(20000))
                column.child->process.kill();
        }
        QStringList table;
        for (const Row &row : rows()) {
            const QString name = QString::fromLatin1(row.name);
            table << QStringLiteral("%1: %2").arg(name, column.faults.contains(name)
                                                            ? column.faults.value(name).join(QStringLiteral("; "))
                                                            : QStringLiteral("lives, heard after %1 ms").arg(column.heardAfterMs.value(name)));
        }
        if (column.faults.contains(kProgram))
            table << kProgram + QStringLiteral(": ") + column.faults.value(kProgram).join(QStringLiteral("; "));
        qInfo().noquote() << "\n  " + table.join(QStringLiteral("\n  ")) << "\n  longest unanswered ping:" << column.longestPingMs << "ms";
        QVERIFY2(column.faults.isEmpty(), qPrintable(table.join(QLatin1Char('\n'))));
        QVERIFY2(column.longestPingMs < 100,
                 qPrintable(QStringLiteral("the window went unanswered for %1 ms").arg(column.longestPingMs)));
    }

    void startServer()
    {
        QVERIFY(m_pulse.start());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(KTTestSounds::write(m_dir.filePath("ring.wav"), KTTestSounds::toneWav(1000, 400, 100)));
        QVERIFY(KTTestSounds::write(m_dir.filePath("alert.wav"), KTTestSounds::toneWav(1500, 1200, 100)));
        QVERIFY(KTTestSounds::write(m_dir.filePath("preview.wav"), KTTestSounds::toneWav(2000, 1200, 100)));
        QVERIFY(m_xvfb.start());
        QVERIFY(m_pinger.start());
        QVERIFY2(m_standIn.start({QStringLiteral("voicemail")}), qPrintable(m_standIn.lastError()));
    }

    void init()
    {
        startServer();
    }

    void cleanup()
    {
        m_pulse.stop();
    }

    // The server ended (as a session ends it) just before each sound is asked for; then started again.
    void goneBeforeTheSound()
    {
        Column column;
        QVERIFY(startChild(column));
        for (int round = 0; round < 3 && column.goesOn(); ++round) {
            m_pulse.stop(SIGTERM);
            askEachRow(column, QStringLiteral("with the server gone"));
            for (const Row &row : rows())
                ask(column, "stop", row, QStringLiteral("with the server gone"));
            startServer();
            hearEachRow(column, QStringLiteral("after it was gone"));
        }
        finish(column);
    }

    // The server killed (as a crash ends it) while every sound plays; then started again.
    void goneWhileItPlays()
    {
        Column column;
        QVERIFY(startChild(column));
        for (int round = 0; round < 3 && column.goesOn(); ++round) {
            askEachRow(column, QStringLiteral("before the server was killed"));
            m_pulse.stop(SIGKILL);
            liveThrough(column, 500, QStringLiteral("as the server was killed while it played"));
            askEachRow(column, QStringLiteral("after the server was killed"));
            startServer();
            hearEachRow(column, QStringLiteral("after it was killed"));
        }
        finish(column);
    }

    // The server gone long enough for the media framework to give up looking for it (it tries once
    // more after 3 s); then started again: the sounds asked for then are heard.
    void backAfterBeingGone()
    {
        Column column;
        QVERIFY(startChild(column));
        for (int round = 0; round < 2 && column.goesOn(); ++round) {
            m_pulse.stop(SIGTERM);
            askEachRow(column, QStringLiteral("with the server gone"));
            // The framework looks again once, 3 s after it lost the server, and gives up there.
            (void)QTest::qWaitFor([&] {
                column.child->err += column.child->process.readAllStandardError();
                return column.child->err.contains("pa_context_connect() failed") || !column.child->alive();
            }, 3500);
            liveThrough(column, 200, QStringLiteral("with the server gone for good"));
            column.child->err.clear();
            startServer();
            hearEachRow(column, QStringLiteral("after it was gone for good"));
        }
        finish(column);
    }

    // A new server on the same socket while every sound plays, as a desktop restarts its sound
    // server during a call.
    void restartedDuringACall()
    {
        Column column;
        QVERIFY(startChild(column));
        for (int round = 0; round < 3 && column.goesOn(); ++round) {
            askEachRow(column, QStringLiteral("before the server was started again"));
            m_pulse.stop(SIGTERM);
            startServer();
            liveThrough(column, 300, QStringLiteral("as the server was started again"));
            hearEachRow(column, QStringLiteral("after it was started again"));
        }
        finish(column);
    }

    // The server hung for 10 s while every sound plays, and sounds asked for meanwhile.
    void hungWhileItPlays()
    {
        Column column;
        QVERIFY(startChild(column));
        askEachRow(column, QStringLiteral("before the server hung"));
        {
            KTTestPulseAudio::Hang hang(m_pulse);
            QElapsedTimer hung;
            hung.start();
            while (hung.elapsed() < 10000) {
                liveThrough(column, 2000, QStringLiteral("while the server hung"));
                askEachRow(column, QStringLiteral("while the server hung"));
            }
        }
        hearEachRow(column, QStringLiteral("after it hung"));
        finish(column);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    tst_AppSoundServer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appsoundserver.moc"
