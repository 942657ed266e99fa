// A program that ends while its sound server goes away ends cleanly: the sound thread, where the
// multimedia framework notices the loss and lets its connections go, has ended before the
// framework's own teardown at exit lets them go too. The program here is this executable run again
// as a child on a private PulseAudio server; the sound thread's release is made slow and the exit's
// pauses after stopping a connection, so a sound thread still at work at exit is met every time.
#include "KTSoundThread.h"
#include "KTTestProcess.h"
#include "KTTestPulseAudio.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
constexpr char kChildVariable[] = "KT_SOUND_EXIT_CHILD";
// What the child says on standard error as the sound thread begins to let a connection go.
constexpr char kReleasing[] = "child: the sound thread lets a sound server connection go\n";

bool g_child = false;
std::thread::id g_mainThread;

// Once per main loop and side (the sound thread, the exit).
bool firstStop(void *loop, bool onMain)
{
    static std::mutex mutex;
    static std::set<std::pair<void *, bool>> seen;
    std::lock_guard lock(mutex);
    return seen.insert({loop, onMain}).second;
}
} // namespace

// Every stop of a PulseAudio main loop of the multimedia framework comes here first (the symbol is
// exported). In the child, the sound thread's first stop of each loop waits a moment before it
// stops, and the exit's first stop of each waits a while after it: an exit that meets the sound
// thread at work lets the loop go while the thread does.
extern "C" void pa_threaded_mainloop_stop(void *loop)
{
    using Stop = void (*)(void *);
    static const Stop next = reinterpret_cast<Stop>(dlsym(RTLD_NEXT, "pa_threaded_mainloop_stop"));
    const bool onMain = std::this_thread::get_id() == g_mainThread;
    const bool slow = g_child && firstStop(loop, onMain);
    if (slow && !onMain) {
        [[maybe_unused]] const ssize_t said = ::write(STDERR_FILENO, kReleasing, sizeof kReleasing - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (next)
        next(loop);
    if (slow && onMain)
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

namespace {
// The child: its sound thread meets the server (the framework's device lists connect there);
// "ready" on standard output; it ends (returns from main) at the line "quit" on standard input.
int childMain(int argc, char **argv)
{
    g_child = true;
    g_mainThread = std::this_thread::get_id();
    QCoreApplication app(argc, argv);
    KTSoundThread *sound = KTSoundThread::instance();
    QDeadlineTimer deadline(20000);
    while (!sound->isReady() && !deadline.hasExpired())
        QThread::msleep(20);
    if (sound->defaultAudioOutput().isNull()) {
        std::fputs("child: no sound server\n", stderr);
        return 2;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    return 0;
}
} // namespace

class tst_SoundThreadExit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exitAsTheServerGoes_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("server ended") << int(SIGTERM);
        QTest::newRow("server crashed") << int(SIGKILL);
    }
    void exitAsTheServerGoes()
    {
        QFETCH(int, signal);
        KTTestPulseAudio pulse;
        QVERIFY(pulse.start());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kChildVariable, "1");
        child.setProcessEnvironment(environment);
        ktEndWithTest(child);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(20000));
        QByteArray out;
        QVERIFY(QTest::qWaitFor([&] {
            out += child.readAllStandardOutput();
            return out.contains("ready\n") || child.state() == QProcess::NotRunning;
        }, 30000));
        QVERIFY2(out.contains("ready\n"), child.readAllStandardError().constData());

        pulse.stop(signal);
        // The child's sound thread has noticed and lets its connections go: the child ends now.
        QByteArray err;
        QVERIFY(QTest::qWaitFor([&] {
            err += child.readAllStandardError();
            return err.contains(kReleasing) || child.state() == QProcess::NotRunning;
        }, 30000));
        QVERIFY2(err.contains(kReleasing), err.constData());
        child.write("quit\n");
        QVERIFY(child.waitForFinished(30000));
        err += child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, err.constData());
        QVERIFY2(!err.contains("Assertion") && !err.contains("Aborting"), err.constData());
        QVERIFY2(!err.contains("left behind"), err.constData());
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    tst_SoundThreadExit tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_soundthreadexit.moc"
