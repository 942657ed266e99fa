// Another person in a video call, for tests and benchmarks: the video library (call manager,
// engine page, signaling) in a process of its own, as the program runs it, with Chromium's fake
// camera and a microphone that plays a given WAV file. The parent gives it its own HOME.
//
//   kt-video-peer --key <api key> [--ca <stand-in's CA>] [--wav <file>] [--stun <url>] [--camera]
//
// --camera: the page opens Chromium's fake camera (this machine has none the program can list).
//
// Driven by JSON lines: one command per line on stdin, {"op": ..., "id": n, ...}; each command is
// answered by {"reply": n, ...}. The manager's signals, the signals it receives from others and its
// own log lines come out as {"event": ...} and {"log": ...} lines on stdout. The process ends when
// stdin closes or on {"op": "quit"}.
//
// Operations: join {room}, leave, call {handles}, accept {room}, decline {room}, mute {on},
// camera {on}, chat {uuid}, state (call state, peers with ICE state and level, the active speaker,
// tiles, participants, renderer pid), media {peer} (inbound "<video frames> <audio packets>").

#include "KTSettings.h"
#include "KTStartupEnvironment.h"
#include "KTVideoCallManager.h"
#include "KTVideoEnginePage.h"
#include "KTVideoSignalingManager.h"
#include "VideoFarEnd.h"
#include "VideoTestSupport.h"

#include <QApplication>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QWebEngineView>

#include <cstdio>
#include <unistd.h>

namespace {

// Compact JSON has no raw line breaks, since a newline inside a string is written as an escape, so
// the parent can split the stream at each '\n'.
void writeLine(const QVariantMap &message)
{
    const QByteArray line = QJsonDocument::fromVariant(message).toJson(QJsonDocument::Compact) + '\n';
    fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Output to a pipe is buffered in blocks. Without the flush a reply could sit in this process
    // while the parent waits for it.
    fflush(stdout);
}

void sendEvent(const QString &name, const QVariantMap &fields = {})
{
    QVariantMap message = fields;
    // The name goes in last, so a field that is itself called "event" would be replaced by it.
    message.insert(QStringLiteral("event"), name);
    writeLine(message);
}

// Set by main() from what qInstallMessageHandler() returns. forwardLog() calls it for text that is
// not the video library's.
QtMessageHandler previousHandler = nullptr;

// The video library's own log lines go to the parent; everything else to stderr.
void forwardLog(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The prefix has no closing bracket, so every tag that starts with it matches. Other text is
    // passed on from warnings upward; other info and debug messages are dropped.
    if (text.startsWith(QLatin1String("[KTVideo")))
        writeLine({{QStringLiteral("log"), text}});
    else if (type != QtInfoMsg && type != QtDebugMsg)
        previousHandler(type, context, text);
}

// Turns command lines into calls on the one call manager, and that manager's signals into event
// lines. A reply to a command such as join only says that the call was made; how it went is told
// by events such as didJoinRoom.
class Peer : public QObject
{
public:
    explicit Peer(const QString &apiKey, bool camera)
        : m_apiKey(apiKey)
        , m_camera(camera)
        , m_manager(KTVideoCallManager::instance())
        , m_d(KTVideoCallManagerTestAccess::d(m_manager))
    {
    }

    // Returns true once the signaling side is registered. The waits run the event loop, and
    // together they can take 60 + 60 + 30 seconds before it gives up.
    bool start()
    {
        // The page with the statistics query (window.__frame).
        if (!m_manager->engineView())
            return false;
        // A script added to the profile runs in pages loaded after that, so the engine page, ready
        // by the end of the next wait, is loaded a second time below.
        m_d->engineProfile->scripts()->insert(frameHook());
        if (!QTest::qWaitFor([this] { return m_d->pageReady; }, 60000))
            return false;
        // The first load left this flag true. If it were not cleared, the next wait would end at
        // once, before the reloaded page is up.
        m_d->pageReady = false;
        m_d->enginePage->load(QUrl(QStringLiteral("qrc:/web/video/engine.html")));
        if (!QTest::qWaitFor([this] { return m_d->pageReady; }, 60000))
            return false;
        if (m_camera)
            useFakeCamera(m_d->enginePage);
        // Connected before going online, so that signals raised during registration are relayed
        // too. Their lines can therefore come out ahead of "online".
        relaySignals();
        m_manager->connectWithAPIKey(m_apiKey);
        auto *signaling = KTVideoSignalingManager::instance();
        return QTest::qWaitFor([signaling] { return signaling->registrationState() == KTVideoRegistrationState::Registered; },
                               30000);
    }

    // Writes one reply per line, also for input it can't use. Text that is not a JSON object gives
    // an empty map, so the answer is {"error":"unknown op","reply":null}.
    void handleLine(const QByteArray &line)
    {
        const QVariantMap command = QJsonDocument::fromJson(line).toVariant().toMap();
        const QString op = command.value(QStringLiteral("op")).toString();
        // The id is echoed as it came, which lets the parent match replies to commands even with
        // event lines in between.
        QVariantMap reply{{QStringLiteral("reply"), command.value(QStringLiteral("id"))}};
        // A missing field reads as an empty string or false and is passed on like that:
        // {"op":"mute"} without "on" calls setMicMuted(false).
        if (op == QLatin1String("join"))
            m_manager->joinRoom(command.value(QStringLiteral("room")).toString());
        else if (op == QLatin1String("leave"))
            m_manager->leaveRoom();
        else if (op == QLatin1String("call"))
            m_manager->callHandles(command.value(QStringLiteral("handles")).toStringList());
        else if (op == QLatin1String("accept"))
            m_manager->acceptIncomingCall(command.value(QStringLiteral("room")).toString());
        else if (op == QLatin1String("decline"))
            m_manager->declineIncomingCall(command.value(QStringLiteral("room")).toString());
        else if (op == QLatin1String("mute"))
            m_manager->setMicMuted(command.value(QStringLiteral("on")).toBool());
        else if (op == QLatin1String("camera"))
            m_manager->setCameraEnabled(command.value(QStringLiteral("on")).toBool());
        else if (op == QLatin1String("chat"))
            m_manager->shareVideoChatChannel(command.value(QStringLiteral("uuid")).toString());
        else if (op == QLatin1String("state"))
            reply.insert(state());
        else if (op == QLatin1String("media"))
            reply.insert(QStringLiteral("media"), inboundMedia(m_d->enginePage, command.value(QStringLiteral("peer")).toString()));
        else if (op == QLatin1String("cameraLane"))
            reply.insert(QStringLiteral("lane"), cameraLane(m_d->enginePage, command.value(QStringLiteral("peer")).toString()));
        else if (op == QLatin1String("quit"))
            QCoreApplication::quit();
        else
            reply.insert(QStringLiteral("error"), QStringLiteral("unknown op"));
        // For "quit" this line still goes out, because quit() only asks the event loop to end and
        // returns here first.
        writeLine(reply);
    }

private:
    QVariantMap state() const
    {
        // Keyed by peer id; each value holds the ICE state, the audio level and whether the
        // control channel is open.
        QVariantMap peers;
        for (auto it = m_d->peers.cbegin(); it != m_d->peers.cend(); ++it)
            peers.insert(it.key(), QVariantMap{{QStringLiteral("ice"), it->iceState}, {QStringLiteral("level"), double(it->level)},
                                               {QStringLiteral("channel"), it->controlChannelOpen}});
        // The renderer pid belongs to the engine page's Chromium process. The pid in the "online"
        // event is that of this process.
        return {{QStringLiteral("selfId"), KTVideoSignalingTestAccess::d(KTVideoSignalingManager::instance())->selfId},
                {QStringLiteral("inRoom"), m_manager->isInRoom()},
                {QStringLiteral("room"), m_manager->roomId()},
                {QStringLiteral("peers"), peers},
                {QStringLiteral("activeSpeaker"), m_manager->activeSpeakerId()},
                {QStringLiteral("tiles"), m_manager->tileList()},
                {QStringLiteral("participants"), m_manager->participants()},
                {QStringLiteral("rendererPid"), m_d->enginePage->renderProcessPid()}};
    }

    // Call it once only, as a second call would write each event twice. The connections end with
    // this object, which main() keeps alive through shutdown(), so signals raised while leaving
    // are still written.
    void relaySignals()
    {
        KTVideoCallManager *m = m_manager;
        connect(m, &KTVideoCallManager::didJoinRoom, this,
                [](const QString &room, const QString &message, const QString &code, const QString &opensAt) {
                    sendEvent(QStringLiteral("didJoinRoom"), {{QStringLiteral("room"), room}, {QStringLiteral("error"), message},
                                                         {QStringLiteral("code"), code}, {QStringLiteral("opensAt"), opensAt}});
                });
        connect(m, &KTVideoCallManager::didLeaveRoom, this, [] { sendEvent(QStringLiteral("didLeaveRoom")); });
        connect(m, &KTVideoCallManager::peerDidLeave, this,
                [](const QString &id) { sendEvent(QStringLiteral("peerDidLeave"), {{QStringLiteral("peer"), id}}); });
        connect(m, &KTVideoCallManager::didAddRemoteVideoTrack, this, [](const QString &id, const QString &name) {
            sendEvent(QStringLiteral("didAddRemoteVideoTrack"), {{QStringLiteral("peer"), id}, {QStringLiteral("name"), name}});
        });
        connect(m, &KTVideoCallManager::peerIceStateChanged, this, [](const QString &id, const QString &state) {
            sendEvent(QStringLiteral("peerIceStateChanged"), {{QStringLiteral("peer"), id}, {QStringLiteral("state"), state}});
        });
        // The list in the last argument is left out of the line.
        connect(m, &KTVideoCallManager::incomingCall, this,
                [](const QString &room, const QString &handle, const QString &name, const QVariantList &) {
                    sendEvent(QStringLiteral("incomingCall"),
                          {{QStringLiteral("room"), room}, {QStringLiteral("handle"), handle}, {QStringLiteral("name"), name}});
                });
        connect(m, &KTVideoCallManager::inviteeDidRespond, this, [](const QString &handle, bool accepted, const QString &reason) {
            sendEvent(QStringLiteral("inviteeDidRespond"),
                  {{QStringLiteral("handle"), handle}, {QStringLiteral("accepted"), accepted}, {QStringLiteral("reason"), reason}});
        });
        connect(m, &KTVideoCallManager::engineProblem, this,
                [](const QString &text) { sendEvent(QStringLiteral("engineProblem"), {{QStringLiteral("text"), text}}); });
        // What others tell this person, in arrival order.
        connect(KTVideoSignalingManager::instance(), &KTVideoSignalingManager::didReceiveSignal, this,
                [](const QString &from, const QVariantMap &data) {
                    sendEvent(QStringLiteral("signal"), {{QStringLiteral("from"), from}, {QStringLiteral("data"), data}});
                });
    }

    QString m_apiKey;
    bool m_camera = false;
    KTVideoCallManager *m_manager;
    // Borrowed from the manager, never deleted here. It must stay declared after m_manager,
    // because members are initialised in declaration order and this one is read out of that
    // pointer.
    KTVideoCallManager::Private *m_d;
};

// Gives the word after the first `name`, or an empty string if the name is absent or last. With
// "--key k1 --wav", "--key" gives "k1" and "--wav" gives nothing, as index 2 + 1 is not below 3.
QString argument(const QStringList &args, const QString &name)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

} // namespace

int main(int argc, char **argv)
{
    // Read from argv directly, since the key check and the Chromium switches come before
    // QApplication exists.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const QString key = argument(args, QStringLiteral("--key"));
    const QString wav = argument(args, QStringLiteral("--wav"));
    if (key.isEmpty()) {
        fprintf(stderr, "usage: kt-video-peer --key <api key> [--wav <file>] [--stun <url>]\n");
        return 2;
    }
    // As the program starts the engine, with the fake devices.
    QByteArray flags = KTStartupEnvironment::mergedSwitches(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"),
                                                            KTVideoCallManager::chromiumFlags().toUtf8());
    flags += " --use-fake-device-for-media-stream";
    if (!wav.isEmpty())
        flags += " --use-file-for-fake-audio-capture=" + QFile::encodeName(wav);
    // Chromium reads this variable when the engine starts, so it has to be complete before the
    // first page or profile is made.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    // Qt takes this attribute into account only if it is set before the QApplication is
    // constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    previousHandler = qInstallMessageHandler(forwardLog);
    // Without --stun the address points at this machine, so no outside STUN server is asked. It is
    // stored before the call manager is first used.
    KTSettings::setValue(QStringLiteral("KTVideoStunServer"), argument(args, QStringLiteral("--stun")).isEmpty()
                                                                  ? QStringLiteral("stun:127.0.0.1:9")
                                                                  : argument(args, QStringLiteral("--stun")));

    const QString ca = argument(args, QStringLiteral("--ca"));
    if (!ca.isEmpty()) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // Adds to the default authorities and does not replace them. It must happen before
        // connections are opened, as they take the default configuration when they are set up.
        config.addCaCertificates(QSslCertificate::fromPath(ca));
        QSslConfiguration::setDefaultConfiguration(config);
    }

    // Its constructor fetches the call manager, so the settings and the TLS default have to be in
    // place by now.
    Peer peer(key, args.contains(QStringLiteral("--camera")));
    if (!peer.start()) {
        sendEvent(QStringLiteral("failed"));
        return 1;
    }
    // Commands the parent wrote before this line are not lost; they wait in the pipe until the
    // notifier below reads them.
    sendEvent(QStringLiteral("online"), {{QStringLiteral("selfId"),
                                      KTVideoSignalingTestAccess::d(KTVideoSignalingManager::instance())->selfId},
                                     {QStringLiteral("pid"), QCoreApplication::applicationPid()}});

    // Keeps the unfinished end of the input from one read to the next.
    QByteArray buffer;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &peer, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // Zero is the end of input, a negative value an error; both end the process. The notifier
        // is switched off because a closed pipe stays readable and would fire again. A last
        // command without a newline is not run.
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        buffer.append(chunk, n);
        qsizetype end;
        // One read may hold several commands or part of one. Each line leaves the buffer before it
        // is handled, so a handler that runs the event loop can't meet it a second time.
        while ((end = buffer.indexOf('\n')) >= 0) {
            const QByteArray line = buffer.left(end);
            buffer.remove(0, end + 1);
            if (!line.trimmed().isEmpty())
                peer.handleLine(line);
        }
    });
    const int result = app.exec();
    // Leave the room and go offline, as quitting the program does.
    KTVideoCallManager::instance()->shutdown();
    // app.exec() has returned, so this wait is what still runs the event loop for the work
    // shutdown() left to it.
    QTest::qWait(200);
    // From here on, messages logged during teardown no longer go to the parent as "log" lines.
    qInstallMessageHandler(nullptr);
    return result;
}
