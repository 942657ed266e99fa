// The window's thread around the first call a fresh engine answers, over many fresh engines,
// timed from outside as a window manager times it: _NET_WM_PING, answered by the window's thread
// (window-ping). Each round is a program of its own, as each start of the program is, on a data
// folder of its own (a first sign-in: nothing the engine keeps between runs is there yet): it
// shows a window and starts the engine; window-ping times the window from the end of the start
// (made in one go, as at sign-in) to after the call; the registrar (sipp) comes up, the engine
// registers, and a far end calls the moment it is registered (as a PBX ringing a group calls a
// phone that has just registered), from the registrar's address; the user answers half a second
// after it rings, talks a second and hangs up. The sound goes through a PulseAudio server of the
// bench's own, as on a desktop; the far end is a liblinphone phone of the bench's own (sipp's
// plain offer with KT_BENCH_CALLER=sipp).
// Prints, each round, window-ping's tally and the holds of the window over 50 ms as the round saw
// them itself (with what it was at then), and at the end the worst hold of all rounds; exits 0 when
// every round held the window under 100 ms.
// Needs Xvfb, pulseaudio, sipp and Debian's python3-xlib; binds loopback ports as the SIP tests do
// (run it under their lock). From the build folder:
//   KT_SOURCE_DIR=<repo> bench/sip/bench_sipfirstanswer [ROUNDS (60)] [--same-user]
// --same-user: the rounds share one data folder, as the starts of one user's program do.
// KT_BENCH_HOLD_MS: the holds a round notes itself, from 50 ms. window-ping is taken from
// KT_WINDOW_PING, else from <repo>/../shared/tools/window-ping.

#include "BenchEventLoop.h"
#include "BenchWindowPing.h"
#include "FarEndCore.h"
#include "KTTestPulseAudio.h"
#include "KTTestTray.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <linphone/logging.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace {
using KTBench::windowPingTool;
QTextStream out(stdout);

constexpr int kAnswerAfterMs = 500;
constexpr int kCallMs = 1000;
constexpr int kPingSeconds = 7;
// Holds of the window noted by the round itself.
const int kHoldNoteMs = qEnvironmentVariableIsSet("KT_BENCH_HOLD_MS") ? qEnvironmentVariableIntValue("KT_BENCH_HOLD_MS") : 50;

void useFolders(const QString &root)
{
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "KT_TEST_TMP"}) {
        const QString path = QDir(root).filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    }
}

// The times the window's thread went over 50 ms without its event loop, each with what the round
// was at then: a 5 ms beat.
class Holds
{
public:
    Holds()
    {
        m_beat.setTimerType(Qt::PreciseTimer);
        m_beat.setInterval(5);
        QObject::connect(&m_beat, &QTimer::timeout, &m_beat, [this] {
            const qint64 now = m_clock.elapsed();
            if (now - m_last > kHoldNoteMs)
                m_seen << QStringLiteral("%1 ms at %2").arg(now - m_last).arg(m_phase);
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_beat.start();
    }
    void at(const QString &phase) { m_phase = phase; }
    QStringList seen() const { return m_seen; }

private:
    QElapsedTimer m_clock;
    QTimer m_beat;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    QString m_phase = QStringLiteral("the start");
    QStringList m_seen;
};

// window-ping is up: its first _NET_WM_PING reached the window.
class PingSeen : public QAbstractNativeEventFilter
{
public:
    PingSeen()
    {
        auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
        if (!connection)
            return;
        const auto atom = [connection](const char *name) -> xcb_atom_t {
            xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
            const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            free(reply);
            return found;
        };
        m_protocols = atom("WM_PROTOCOLS");
        m_ping = atom("_NET_WM_PING");
    }
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t" || (static_cast<xcb_generic_event_t *>(message)->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto *event = static_cast<xcb_client_message_event_t *>(message);
        if (event->type == m_protocols && event->data.data32[0] == m_ping)
            seen = true;
        return false;
    }
    bool seen = false;

private:
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_ping = XCB_ATOM_NONE;
};

// One fresh engine answering its first call; prints "ROUND <window-ping's last line> | ...".
// The engine's own start (the stack's making, on the window's thread as at sign-in) is over before
// window-ping begins: its REGISTER goes to a registrar that is not up yet, which comes up once
// window-ping pings and takes the REGISTER's next retransmission. The far end calls the moment
// the engine is registered, as a PBX ringing a group calls a phone that has just registered.
int engineRound(int argc, char **argv)
{
    QApplication app(argc, argv);
    PingSeen pingSeen;
    app.installNativeEventFilter(&pingSeen);
    QLabel window(QStringLiteral("Keltrano Voice"));
    window.setWindowTitle(QStringLiteral("bench_sipfirstanswer"));
    window.resize(320, 200);
    window.show();
    KTBench::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10000);
    SIPLinphoneBackend::setUseSoundFiles(false);
    SIPManager *sip = SIPManager::instance();
    SippProcess registrar;
    const quint16 registrarPort = SippProcess::freeUdpPort();
    registrar.setPort(registrarPort);
    QSignalSpy registered(sip, &SIPManager::didRegister);
    QSignalSpy incoming(sip, &SIPManager::incomingCall);
    QSignalSpy states(sip, &SIPManager::callStateChanged);
    QElapsedTimer clock;
    clock.start();
    if (!sip->addAccount(sipCredentials(registrarPort))) {
        out << "ROUND the engine did not start\n";
        return 1;
    }
    const qint64 startMs = clock.elapsed();
    Holds holds;
    holds.at(QStringLiteral("waiting for window-ping"));
    QProcess ping;
    ping.setProcessChannelMode(QProcess::MergedChannels);
    ping.start(windowPingTool(), {QString::number(window.winId()), QString::number(kPingSeconds)});
    if (!ping.waitForStarted(10000) || !KTBench::waitUntil([&] { return pingSeen.seen; }, 10000)) {
        out << "ROUND window-ping did not start\n";
        return 1;
    }
    holds.at(QStringLiteral("the registration"));
    if (!registrar.start(QStringLiteral("server.xml"))) {
        out << "ROUND sipp did not start\n";
        return 1;
    }
    SippProcess caller;
    bool called = false;
    QObject::connect(sip, &SIPManager::didRegister, sip, [&] {
        if (called)
            return;
        called = true;
        holds.at(QStringLiteral("the call coming"));
        QHostAddress host;
        quint16 port = 0;
        if (!engineAddress(registrar, &host, &port))
            return;
        const QString engineAt = QStringLiteral("%1:%2").arg(host.toString()).arg(port);
        if (qEnvironmentVariable("KT_BENCH_CALLER") == QLatin1String("sipp"))
            caller.start(QStringLiteral("caller.xml"), {engineAt, QStringLiteral("-m"), QStringLiteral("1")});
        else // the bench's own liblinphone phone calls, from outside this process
            out << "CALL sip:1001@" << engineAt << ";transport=udp\n" << Qt::flush;
    });
    if (!KTBench::waitUntil([&] { return !registered.isEmpty(); }, 30000)) {
        out << "ROUND the engine did not register\n";
        return 1;
    }
    const qint64 registeredMs = clock.elapsed();
    if (!KTBench::waitUntil([&] { return !incoming.isEmpty(); }, 20000)) {
        out << "ROUND no call came\n";
        return 1;
    }
    holds.at(QStringLiteral("ringing"));
    const qint64 ringMs = clock.elapsed();
    const int callId = incoming.first().first().value<SIPCallInfo>().callId;
    KTBench::sleepFor(kAnswerAfterMs);
    holds.at(QStringLiteral("the answer"));
    QElapsedTimer answer;
    answer.start();
    sip->answerCall(callId);
    const qint64 answerCallMs = answer.elapsed();
    const auto reached = [&](int state) {
        for (const auto &args : states)
            if (args.first().value<SIPCallInfo>().state == state)
                return true;
        return false;
    };
    if (!KTBench::waitUntil([&] { return reached(SIPCallInfo::Connected); }, 20000)) {
        out << "ROUND the call did not connect\n";
        return 1;
    }
    holds.at(QStringLiteral("the call"));
    KTBench::sleepFor(kCallMs);
    holds.at(QStringLiteral("the hang-up"));
    sip->hangupCall(callId);
    KTBench::waitUntil([&] { return reached(SIPCallInfo::Disconnected); }, 20000);
    holds.at(QStringLiteral("after the call"));
    KTBench::waitUntil([&] { return ping.state() == QProcess::NotRunning; }, 60000);
    const QStringList lines = QString::fromUtf8(ping.readAll()).trimmed().split(u'\n');
    out << "ROUND " << lines.last() << " | start " << startMs << " ms, registered at " << registeredMs
        << " ms, rang at " << ringMs << " ms, answerCall " << answerCallMs << " ms | "
        << (holds.seen().isEmpty() ? QStringLiteral("no hold over %1 ms").arg(kHoldNoteMs) : holds.seen().join(QStringLiteral(", ")))
        << "\n" << Qt::flush;
    sip->stop();
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--engine-round") == 0)
        return engineRound(argc, argv);
    QCoreApplication app(argc, argv);
    int rounds = 60;
    bool newUser = true;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--same-user") == 0)
            newUser = false;
        else
            rounds = qMax(1, QString::fromLocal8Bit(argv[i]).toInt());
    }
    if (!QFileInfo(windowPingTool()).isExecutable()) {
        out << "window-ping not found at " << windowPingTool() << " (set KT_WINDOW_PING)\n";
        return 1;
    }
    QTemporaryDir home;
    useFolders(home.path());
    const QString runtime = QDir(home.path()).filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    KTTestXvfb xvfb;
    if (!xvfb.start()) {
        out << "Xvfb did not start\n";
        return 1;
    }
    KTTestPulseAudio pulse;
    if (!pulse.start({QStringLiteral("module-sine-source source_name=kt_mic")})) {
        out << "pulseaudio did not start\n";
        return 1;
    }
    std::unique_ptr<FarEndCore> far;
    if (qEnvironmentVariable("KT_BENCH_CALLER") != QLatin1String("sipp")) {
        linphone_logging_service_set_log_level(linphone_logging_service_get(), LinphoneLogLevelFatal);
        far = std::make_unique<FarEndCore>(false);
        if (!far->start()) {
            out << "the far end did not start\n";
            return 1;
        }
    }
    out << rounds << " fresh engines, each answering its first call; window-ping every 100 ms"
        << (newUser ? ", each on a new data folder" : ", one data folder") << "\n" << Qt::flush;
    QList<int> longest;
    static const QRegularExpression tally(QStringLiteral("longest unanswered (\\d+) ms"));
    for (int round = 1; round <= rounds; ++round) {
        QTemporaryDir own;
        if (newUser)
            useFolders(own.path());
        QProcess engine;
        engine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QString line;
        QByteArray pending;
        QObject::connect(&engine, &QProcess::readyReadStandardOutput, &engine, [&] {
            pending += engine.readAllStandardOutput();
            for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                const QString l = QString::fromUtf8(pending.left(end));
                pending.remove(0, end + 1);
                if (l.startsWith(QLatin1String("CALL ")) && far && !far->call(l.mid(5)))
                    line = QStringLiteral("the far end could not call");
                else if (l.startsWith(QLatin1String("ROUND ")))
                    line = l.mid(6);
            }
        });
        engine.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--engine-round")});
        KTBench::waitUntil([&] { return engine.state() == QProcess::NotRunning; }, 120000);
        if (far)
            far->hangup();
        const QRegularExpressionMatch m = tally.match(line);
        if (m.hasMatch())
            longest << m.captured(1).toInt();
        out << "  " << round << ": " << (line.isEmpty() ? QStringLiteral("(the round said nothing)") : line) << "\n" << Qt::flush;
    }
    std::sort(longest.begin(), longest.end());
    if (longest.isEmpty()) {
        out << "no round finished\n";
        return 1;
    }
    const int over = int(std::count_if(longest.begin(), longest.end(), [](int ms) { return ms >= 100; }));
    out << "longest unanswered ping at the first answer: worst " << longest.last() << " ms, median "
        << longest.at(longest.size() / 2) << " ms; " << over << " of " << longest.size() << " rounds at 100 ms or more\n";
    return longest.last() < 100 ? 0 : 2;
}
