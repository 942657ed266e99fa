// The window thread while the desktop's sound server hangs (a PulseAudio server stopped with
// SIGSTOP, as a stuck PipeWire or Bluetooth stack hangs: it takes connections and answers
// nothing), timed from outside as a window manager times it: _NET_WM_PING, answered by the
// window's thread (window-ping). ALSA's "default" device reaches the server as on a desktop
// (Debian's pulseaudio routes it there while a server runs). Rows:
//   in a call: a call with media to a second SIP core; the server hangs for HANG seconds (60), across
//              the engine's 2 s device checks; meanwhile every 5 s a key of the keypad (its local
//              tone and the digit sent), every 15 s a ring started and stopped and the call held
//              and resumed; then the server goes on and the call is ended;
//   no call:   the same hang with no call up;
//   at start:  the engine started, and a call placed, while the server hangs from the outset.
// Each row prints window-ping's tally (pings answered, longest time unanswered) and what the
// engine said (the call page's notice, the far end's state).
// Needs Xvfb, pulseaudio and Debian's python3-xlib. Run from the build folder:
//   KT_SOURCE_DIR=<repo> bench/sip/bench_soundhang [HANG seconds]
// window-ping is taken from KT_WINDOW_PING, else from <repo>/../shared/tools/window-ping.

#include "BenchEventLoop.h"
#include "BenchWindowPing.h"
#include "FarEndCore.h"
#include "KTRingtoneManager.h"
#include "KTTestPulseAudio.h"
#include "KTTestTray.h"
#include "KeypadViewController.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

namespace {
using KTBench::windowPingTool;
QTextStream out(stdout);

// window-ping on the window for `seconds`, running beside the event loop; its last line.
class WindowPing
{
public:
    bool start(QWidget *window, double seconds)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(windowPingTool(), {QString::number(window->winId()), QString::number(seconds)});
        return m_process.waitForStarted(10000);
    }
    QString finish()
    {
        KTBench::waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, 600000);
        const QStringList lines = QString::fromUtf8(m_process.readAll()).trimmed().split(u'\n');
        return lines.isEmpty() ? QStringLiteral("(window-ping said nothing)") : lines.last();
    }

private:
    QProcess m_process;
};

// Something to do at a time into the row.
struct Step
{
    int atMs;
    QString what;
    std::function<void()> action;
};

void runSteps(const QList<Step> &steps, int totalMs)
{
    QElapsedTimer clock;
    clock.start();
    int next = 0;
    KTBench::waitUntil(
        [&] {
            while (next < steps.size() && clock.elapsed() >= steps.at(next).atMs) {
                QElapsedTimer took;
                took.start();
                steps.at(next).action();
                if (took.elapsed() > 100)
                    out << "    " << steps.at(next).what << " held the window " << took.elapsed() << " ms\n" << Qt::flush;
                ++next;
            }
            return clock.elapsed() >= totalMs;
        },
        totalMs + 600000);
}

QString notice(SIPManager *sip)
{
    if (sip->callMicrophoneMissing() && sip->callSpeakerMissing())
        return QStringLiteral("no microphone or speaker");
    if (sip->callMicrophoneMissing())
        return QStringLiteral("no microphone");
    if (sip->callSpeakerMissing())
        return QStringLiteral("no speaker");
    return QStringLiteral("none");
}

// The server stopped, or let go on, at a time into the row by a thread of the bench's own: the
// window thread may be the one that is held.
class OutsideSignal
{
public:
    OutsideSignal(qint64 pid, int signal, int afterMs)
        : m_thread([pid, signal, afterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
            ::kill(pid_t(pid), signal);
        })
    {
    }
    ~OutsideSignal() { m_thread.join(); }

private:
    std::thread m_thread;
};

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}
} // namespace

int main(int argc, char **argv)
{
    const int hangS = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 60;
    // A world of its own: settings, data and the sound server's folder.
    QTemporaryDir home;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "KT_TEST_TMP"})
        qputenv(name, QDir(home.path()).filePath(QString::fromLatin1(name)).toLocal8Bit());
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "KT_TEST_TMP"})
        QDir().mkpath(qEnvironmentVariable(name));
    QFile::setPermissions(qEnvironmentVariable("XDG_RUNTIME_DIR"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    if (!QFileInfo(windowPingTool()).isExecutable()) {
        out << "window-ping not found at " << windowPingTool() << " (set KT_WINDOW_PING)\n";
        return 1;
    }
    KTTestXvfb xvfb;
    if (!xvfb.start()) {
        out << "Xvfb did not start\n";
        return 1;
    }
    // The sound server runs before anything of the program meets it, as on a desktop.
    KTTestPulseAudio pulse;
    if (!pulse.start({QStringLiteral("module-sine-source source_name=kt_mic")})) {
        out << "pulseaudio did not start\n";
        return 1;
    }
    QApplication app(argc, argv);
    KeypadViewController keypad;
    keypad.setWindowTitle(QStringLiteral("bench_soundhang"));
    keypad.show();
    KTBench::waitUntil([&] { return keypad.isVisible() && keypad.windowHandle() && keypad.windowHandle()->isExposed(); }, 10000);
    SIPLinphoneBackend::setUseSoundFiles(false);
    SIPManager *sip = SIPManager::instance();
    FarEndCore far(false);
    if (!far.start()) {
        out << "the far end did not start\n";
        return 1;
    }
    const int totalMs = (hangS + 8) * 1000;
    out << "Sound server hung for " << hangS << " s; window-ping every 100 ms\n" << Qt::flush;

    auto placeCall = [&]() -> int {
        sip->makeCall(far.uri(QStringLiteral("bob")));
        return sip->calls().isEmpty() ? -1 : sip->calls().last().callId;
    };
    QList<Step> actions;
    for (int s = 5; s < hangS; s += 5) {
        actions.append({2000 + s * 1000, QStringLiteral("a key of the keypad"), [&] {
                            QTest::keyClick(&keypad, '5');
                            if (sip->activeCall().callId >= 0)
                                sip->sendDTMF(sip->activeCall().callId, QStringLiteral("5"));
                        }});
        if (s % 15 == 0) {
            actions.append({2000 + s * 1000 + 500, QStringLiteral("a ring"), [] {
                                KTRingtoneManager::instance()->startRinging(KTRingCategoryAudioCall);
                            }});
            actions.append({2000 + s * 1000 + 2500, QStringLiteral("the ring's end"), [] {
                                KTRingtoneManager::instance()->stopRinging();
                            }});
            actions.append({2000 + s * 1000 + 3000, QStringLiteral("hold"), [&] {
                                if (sip->activeCall().callId >= 0)
                                    sip->holdCall(sip->activeCall().callId);
                            }});
            actions.append({2000 + s * 1000 + 4000, QStringLiteral("resume"), [&] {
                                for (const SIPCallInfo &call : sip->calls())
                                    if (call.isOnHold)
                                        sip->resumeCall(call.callId);
                            }});
        }
    }
    std::sort(actions.begin(), actions.end(), [](const Step &a, const Step &b) { return a.atMs < b.atMs; });

    // In a call.
    {
        if (!sip->addAccount(sipCredentials(far.port()))) {
            out << "the engine did not start\n";
            return 1;
        }
        const int id = placeCallWithMedia(sip, far, QStringLiteral("bob"));
        if (id < 0) {
            out << "the call did not connect\n";
            return 1;
        }
        KTBench::sleepFor(1000);
        const int threadsBefore = threadCount();
        WindowPing ping;
        ping.start(&keypad, totalMs / 1000.0);
        QList<Step> steps = actions;
        QString noticeDuring;
        steps.append({2000 + hangS * 1000 - 500, QStringLiteral("a look at the notice"), [&] { noticeDuring = notice(sip); }});
        std::sort(steps.begin(), steps.end(), [](const Step &a, const Step &b) { return a.atMs < b.atMs; });
        {
            OutsideSignal hang(pulse.pid(), SIGSTOP, 2000);
            OutsideSignal goOn(pulse.pid(), SIGCONT, 2000 + hangS * 1000);
            runSteps(steps, totalMs);
        }
        out << "  in a call:  " << ping.finish() << "\n";
        out << "    notice during the hang: " << noticeDuring << "; 6 s after: " << notice(sip)
            << "; the far end's call state " << far.callState() << "; threads " << threadsBefore << " before, "
            << threadCount() << " after\n" << Qt::flush;
        for (const SIPCallInfo &call : sip->calls())
            sip->hangupCall(call.callId);
        KTBench::waitUntil([&] { return sip->calls().isEmpty(); }, 20000);
        out << "    the call ended: " << (sip->calls().isEmpty() ? "yes" : "no") << "\n" << Qt::flush;
    }

    // No call.
    {
        KTBench::sleepFor(1000);
        WindowPing ping;
        ping.start(&keypad, 12);
        OutsideSignal hang(pulse.pid(), SIGSTOP, 1000);
        OutsideSignal goOn(pulse.pid(), SIGCONT, 11000);
        runSteps({}, 12000);
        out << "  no call:    " << ping.finish() << "\n" << Qt::flush;
    }

    // At start: the engine comes up, and a call is placed, while the server hangs.
    {
        sip->stop();
        KTBench::sleepFor(1000);
        WindowPing ping;
        ping.start(&keypad, totalMs / 1000.0);
        QElapsedTimer started;
        qint64 startMs = -1;
        int id = -1;
        OutsideSignal hang(pulse.pid(), SIGSTOP, 1000);
        OutsideSignal goOn(pulse.pid(), SIGCONT, 2000 + hangS * 1000);
        QString noticeDuring;
        runSteps({{2000, QStringLiteral("the engine's start"), [&] {
                       started.start();
                       sip->addAccount(sipCredentials(far.port()));
                       startMs = started.elapsed();
                   }},
                  {3000, QStringLiteral("a call"), [&] { id = placeCall(); }},
                  {2000 + hangS * 1000 - 500, QStringLiteral("a look at the notice"), [&] { noticeDuring = notice(sip); }}},
                 totalMs);
        out << "  at start:   " << ping.finish() << "\n";
        out << "    the engine's start took " << startMs << " ms; the call " << id << " is "
            << (sip->calls().isEmpty() ? QStringLiteral("gone") : QString::number(sip->calls().first().state))
            << " (far end: " << far.callState() << "); notice during the hang: " << noticeDuring << "\n" << Qt::flush;
        for (const SIPCallInfo &call : sip->calls())
            sip->hangupCall(call.callId);
        KTBench::waitUntil([&] { return sip->calls().isEmpty(); }, 20000);
        sip->stop();
    }
    return 0;
}
