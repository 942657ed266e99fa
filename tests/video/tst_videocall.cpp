// Video calls end to end: the manager with its real engine page (fake camera and microphone)
// against the stand-in's video service, and other people played by kt-video-peer processes, each
// with the video library of its own. Joins, every exit path, the peer mesh with media both ways,
// who is heard speaking, ringing each other, and what peers tell each other.

#include "KTCallbackScope.h"
#include "KTJson.h"
#include "KTSettings.h"
#include "KTVideoCallManager.h"
#include "KTVideoEnginePage.h"
#include "KTVideoSignalingManager.h"
#include "KTWebBridge.h"
#include "RealtimeTestSupport.h"
#include "VideoFarEnd.h"
#include "VideoPeerProcess.h"
#include "VideoTestSupport.h"

#include "KTFrameShareProvider.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <csignal>
#include <memory>

namespace {

// The manager's outward signals that these tests follow, one line each.
class CallRecorder : public QObject
{
public:
    // Fields are joined with '|' in the order the manager emits, so a test can compare whole
    // histories or just the tail. The recorder is the context object of every connection, so a
    // recorder on a test's stack drops its connections when the test returns, while the manager
    // lives on for the next one.
    explicit CallRecorder(KTVideoCallManager *m)
    {
        connect(m, &KTVideoCallManager::didJoinRoom, this,
                [this](const QString &room, const QString &message, const QString &code, const QString &opensAt) {
                    // A successful join has empty message, code and opening time, which gives
                    // "didJoinRoom|r|||"; a full room gives "didJoinRoom|r|full|full|". The
                    // joined() helper relies on that exact shape.
                    lines << QStringList{"didJoinRoom", room, message, code, opensAt}.join('|');
                });
        // The bool goes through arg() as a number, so the expected lines end in 1 or 0, unlike the
        // "true" and "false" that signalsFromPeers() spells out.
        connect(m, &KTVideoCallManager::didStartLocalVideo, this,
                [this](bool video) { lines << QString("didStartLocalVideo|%1").arg(video); });
        connect(m, &KTVideoCallManager::peerDidLeave, this, [this](const QString &id) { lines << "peerDidLeave|" + id; });
        connect(m, &KTVideoCallManager::didLeaveRoom, this, [this] { lines << "didLeaveRoom"; });
        connect(m, &KTVideoCallManager::scheduledRoomClosed, this,
                [this](const QString &code, const QString &reason) { lines << "scheduledRoomClosed|" + code + "|" + reason; });
        connect(m, &KTVideoCallManager::signalingDidDisconnect, this, [this] { lines << "signalingDidDisconnect"; });
        connect(m, &KTVideoCallManager::engineProblem, this, [this](const QString &text) { lines << "engineProblem|" + text; });
        connect(m, &KTVideoCallManager::didSendInvites, this,
                [this](const QVariantMap &ack) { lines << "didSendInvites|" + QString::fromUtf8(compactJson(ack)); });
        // Converting to UTC keeps the expected text the same in any time zone, and Qt::ISODate
        // leaves out milliseconds: half past twelve reads 2030-01-01T12:30:00Z.
        connect(m, &KTVideoCallManager::meetingClosesAtChanged, this, [this](const QDateTime &at, const QString &by) {
            lines << "meetingClosesAtChanged|" + at.toUTC().toString(Qt::ISODate) + "|" + by;
        });
    }
    // Open to the tests on purpose of ordering: localMediaAnswers() appends its own "ran" here to
    // see when the continuation runs among the signals, and rendererKilledInACall() empties it in
    // the middle of a call.
    QStringList lines;
};

// Before the engine's script runs: a record of what the page makes that holds memory or work
// (tracks, capture streams, peer connections, canvases given a context, audio contexts, workers,
// timers, object URLs), as window.__made. `madeStillHeld()` tells what of it is still held.
QWebEngineScript madeByThePage()
{
    // Wraps the browser's constructors and methods so that the real ones still do the work and
    // their results are noted on the side. It affects documents created after it is inserted,
    // which is why initTestCase() loads the engine page a second time.
    QWebEngineScript script;
    script.setName("made-by-the-page");
    // The wrappers have to stand before the page's own scripts run; a script that had already kept
    // a reference to the real setTimeout or RTCPeerConnection would go unrecorded.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // Scripts in an isolated world get globals of their own, so the engine would go on using
    // unwrapped constructors there, and evaluated test code could not read window.__made.
    script.setWorldId(QWebEngineScript::MainWorld);
    // Most entries are noted once and judged later by their own state, such as a track's
    // readyState. Timers, object URLs and workers have no state to ask, so these are followed by
    // hand: a timeout leaves its set when it fires or is cleared, an interval when cleared, a URL
    // when revoked, and a worker gets an `ended` flag from terminate(). Tracks come from four
    // sources: media devices, canvas captures, clones, and the far side through the connection's
    // track event.
    script.setSourceCode(R"JS(
        (function () {
          const made = { tracks: [], captures: [], connections: [], canvases: new Set(), audio: [], workers: [],
                         intervals: new Set(), timeouts: new Set(), urls: new Set() };
          window.__made = made;
          const after = function (owner, name, note) {
            const real = owner[name];
            if (typeof real !== 'function') return;
            owner[name] = function (...args) {
              const result = real.apply(this, args);
              note(this, result, args);
              return result;
            };
          };
          const noteStream = (stream) => { stream.getTracks().forEach((t) => made.tracks.push(t)); return stream; };
          for (const name of ['getUserMedia', 'getDisplayMedia']) {
            after(MediaDevices.prototype, name, (self, promise) => promise.then(noteStream, () => {}));
          }
          after(HTMLCanvasElement.prototype, 'getContext', (canvas) => made.canvases.add(canvas));
          after(HTMLCanvasElement.prototype, 'captureStream', (canvas, stream) => { made.captures.push(stream); noteStream(stream); });
          after(MediaStreamTrack.prototype, 'clone', (track, copy) => made.tracks.push(copy));
          const RealConnection = window.RTCPeerConnection;
          window.RTCPeerConnection = class extends RealConnection {
            constructor(...args) {
              super(...args);
              made.connections.push(this);
              this.addEventListener('track', (event) => made.tracks.push(event.track));
            }
          };
          const RealAudio = window.AudioContext;
          window.AudioContext = class extends RealAudio {
            constructor(...args) { super(...args); made.audio.push(this); }
          };
          const RealWorker = window.Worker;
          window.Worker = class extends RealWorker {
            constructor(...args) { super(...args); this.ended = false; made.workers.push(this); }
            terminate() { this.ended = true; super.terminate(); }
          };
          const setI = window.setInterval, clearI = window.clearInterval;
          window.setInterval = function (...args) { const id = setI.apply(window, args); made.intervals.add(id); return id; };
          window.clearInterval = function (id) { made.intervals.delete(id); return clearI.call(window, id); };
          const setT = window.setTimeout, clearT = window.clearTimeout;
          window.setTimeout = function (fn, ...rest) {
            let id = 0;
            const run = typeof fn === 'function' ? function (...a) { made.timeouts.delete(id); return fn.apply(this, a); } : fn;
            id = setT.call(window, run, ...rest);
            made.timeouts.add(id);
            return id;
          };
          window.clearTimeout = function (id) { made.timeouts.delete(id); return clearT.call(window, id); };
          after(URL, 'createObjectURL', (self, url) => made.urls.add(url));
          after(URL, 'revokeObjectURL', (self, result, args) => made.urls.delete(args[0]));
        })();)JS");
    return script;
}

// Evaluates to JSON text rather than an object, so that a failing comparison prints exactly what
// was left. A connection counts as open unless both of its states say closed, and a canvas counts
// while its area is above zero: one resized to 0 x 0 no longer holds pixels, but it still counts
// among the media elements if it is in the document. Needs both window.__made and the __frame hook
// in the page.
const char *madeStillHeld = R"JS(
    (function () {
      const m = window.__made;
      const live = (t) => t.readyState !== 'ended';
      return JSON.stringify({
        liveTracks: m.tracks.filter(live).map((t) => t.kind + ' ' + t.label),
        liveCaptureStreams: m.captures.filter((s) => s.getTracks().some(live)).length,
        openConnections: m.connections.filter((pc) => pc.signalingState !== 'closed' || pc.connectionState !== 'closed').length,
        canvasesWithPixels: Array.from(m.canvases).filter((c) => c.width * c.height > 0).map((c) => c.width + 'x' + c.height),
        openAudioContexts: m.audio.filter((c) => c.state !== 'closed').length,
        runningWorkers: m.workers.filter((w) => !w.ended).length,
        pendingIntervals: m.intervals.size,
        pendingTimeouts: m.timeouts.size,
        objectUrls: m.urls.size,
        mediaElements: document.querySelectorAll('audio, video, canvas').length,
        peers: __frame.peers.size,
        tiles: __frame.tiles.size,
      });
    })())JS";

// Compared as text with the result of madeStillHeld, so the keys must stand in the same order and
// without spaces. A counter added to one must be added to the other at the same place.
const char *nothingHeld = R"({"liveTracks":[],"liveCaptureStreams":0,"openConnections":0,"canvasesWithPixels":[],)"
                          R"("openAudioContexts":0,"runningWorkers":0,"pendingIntervals":0,"pendingTimeouts":0,)"
                          R"("objectUrls":0,"mediaElements":0,"peers":0,"tiles":0})";

// Slides for the share: one picture, handed over when asked.
class SlideProvider : public KTFrameShareProvider
{
public:
    // The sink is called before start() returns, and never again. One frame is enough for the
    // test, which waits for the page to count at least one pushed slide.
    void start(std::function<void(const QImage &)> sink) override
    {
        QImage slide(1280, 720, QImage::Format_RGB32);
        slide.fill(Qt::darkCyan);
        sink(slide);
    }
    // Nothing to end: start() keeps neither the sink nor a timer.
    void stop() override {}
};

} // namespace

class tst_VideoCall : public QObject
{
    Q_OBJECT
    LogCapture logs;
    // Plays the service in three ways used throughout: sent() tells what clients sent since the
    // log was last cleared, reply() scripts the answer to a coming request, and push() delivers an
    // event nobody asked for.
    VideoStandIn standIn;
    // These three point at process-wide singletons and their private state. They are filled in by
    // initTestCase() and are not owned here, so nothing in the class deletes them.
    KTVideoCallManager *manager = nullptr;
    KTVideoCallManager::Private *d = nullptr;
    KTVideoSignalingManager *signaling = nullptr;

    // Holds the voice recordings written for threeProcesses(); the directory goes away with the
    // test object, after the peers that play from it have ended.
    QTemporaryDir tmpDir;

    // Asked for anew at each use rather than kept, because the page can be replaced when its
    // renderer dies. The view must be a QWebEngineView, which initTestCase() has made the manager
    // create by then.
    QWebEnginePage *enginePage() { return qobject_cast<QWebEngineView *>(manager->engineView())->page(); }
    // Makes sure this side is registered, whether for the first time or after a test that cut the
    // connection. An existing registration is used as it is, so calling this before each test
    // costs nothing in the usual case.
    bool online()
    {
        if (signaling->registrationState() == KTVideoRegistrationState::Registered)
            return true;
        // The spy is set up before connecting, so a signal emitted during the call is at least not
        // missed by the connection itself.
        QSignalSpy online(manager, &KTVideoCallManager::didGoOnline);
        manager->connectWithAPIKey("video-key-ann");
        // QSignalSpy::wait() returns true just for a signal that arrives while it waits. If
        // registration was completed before the wait began, or without that signal, the second
        // look at the state gives the right answer.
        return online.wait(15000) || signaling->registrationState() == KTVideoRegistrationState::Registered;
    }
    // The id by which the other participants know this side; tests look for it in Bob's and Cy's
    // logs and events.
    QString selfId() const { return KTVideoSignalingTestAccess::d(signaling)->selfId; }
    // A room the service made, with nobody in it yet.
    QString newRoom()
    {
        KTCallbackScope scope;
        QString room;
        // The service answers later, so the callback fills the local while the event loop turns.
        // An error carries no room, and neither does a timeout: after 20 seconds the result is an
        // empty string, and the failure shows in the join that follows.
        signaling->createRoomForHandles({"cy"}, nullptr, scope([&room](const QString &r, const KTVideoSignalingError &) { room = r; }));
        (void)QTest::qWaitFor([&room] { return !room.isEmpty(); }, 20000);
        return room;
    }
    // Looks for the success line as a whole, so a refused join, which has text in its last fields,
    // does not match and the wait runs out. The line may already be there when this is called, in
    // which case it returns at once.
    bool joined(CallRecorder &calls, const QString &room)
    {
        return QTest::qWaitFor([&] { return calls.lines.contains("didJoinRoom|" + room + "|||"); }, 20000);
    }
    // Bob inside a new room, then this side joining it: whether both got in.
    bool joinBobsRoom(CallRecorder &calls, VideoPeerProcess &bob)
    {
        // The order decides the roles: whoever joins second makes the offer, so with Bob inside
        // first it is this side that offers. If Bob cannot get in, nothing is joined here and the
        // caller fails at once.
        const QString room = newRoom();
        if (!bob.join(room))
            return false;
        manager->joinRoom(room);
        return joined(calls, room);
    }

private Q_SLOTS:
    void initTestCase()
    {
        logs.install();
        QVERIFY2(standIn.start({"realtime", "video"}), qPrintable(standIn.lastError()));
        // The hosts, the certificate path and the STUN address are all set before the first
        // instance() call below, so whatever the singletons read while they are being made already
        // leads to this machine.
        qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
        qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
        VideoPeerProcess::trustedCa = standIn.certificates().caPath();
        // No network here: the STUN server is one on loopback that never answers.
        KTSettings::setValue("KTVideoStunServer", "stun:127.0.0.1:9");
        manager = KTVideoCallManager::instance();
        d = KTVideoCallManagerTestAccess::d(manager);
        signaling = KTVideoSignalingManager::instance();
        // The page again, now with the test's view of its internals and of what it makes.
        QVERIFY(manager->engineView());
        // Scripts added to the profile run in documents loaded from then on. The page that
        // engineView() brought up may be past that point, so it is loaded once more below.
        d->engineProfile->scripts()->insert(frameHook());
        d->engineProfile->scripts()->insert(madeByThePage());
        // The first load is allowed to finish before the second begins; otherwise its late "ready"
        // could be taken for that of the reloaded page.
        QTRY_VERIFY_WITH_TIMEOUT(d->pageReady, 30000);
        // Cleared by hand, as the flag is still true from the first load and the next wait would
        // pass at once, with the old document still in place.
        d->pageReady = false;
        d->enginePage->load(QUrl("qrc:/web/video/engine.html"));
        QTRY_VERIFY_WITH_TIMEOUT(d->pageReady, 30000);
        // Proves that the hooks reached the reloaded document. Without __frame the later
        // evaluations would fail one by one, in places that say little about the cause.
        QCOMPARE(evaluate(enginePage(), "typeof window.__frame").toString(), QString("object"));
        QVERIFY(online());
    }
    // Runs before each test function and each data row. The checks come first, so a manager left
    // in a call by an earlier test is reported here and not as a puzzling count further on.
    void init()
    {
        QVERIFY(!manager->isInRoom() && !manager->isJoining());
        QVERIFY(online());
        // The logs are emptied after online(), since registering sends and logs messages of its
        // own. From here the counts of what was sent and logged belong to the coming test.
        standIn.clearLog();
        logs.clear();
    }
    void cleanupTestCase()
    {
        // Everything that logs goes while the test log still exists.
        manager->shutdown();
        // The service stops after the manager has shut down, so the manager does not meet a
        // vanished connection and start its recovery during the teardown.
        standIn.stop();
        // Lets the event loop turn a little longer, so deferred deletions and last messages are
        // dealt with while the log capture is still installed.
        QTest::qWait(200);
    }
    // Qt Test calls this after a failed test too, where a QCOMPARE has returned before the test
    // reached its own leaveRoom(). A test that left properly finds nothing to do here.
    void cleanup()
    {
        if (manager->isInRoom() || manager->isJoining())
            manager->leaveRoom();
        // What a failed test left on the stage or in the page's start of local media.
        manager->clearTiles();
        // meetingLeavesNothingBehind() keeps the page's own startLocalMedia in __plainStart. It is
        // put back when present and then set to null, so for the tests that never set it the
        // script does nothing. The closing `true` gives the evaluation a plain result.
        evaluate(enginePage(), "if (window.__plainStart) ktEngine.startLocalMedia = window.__plainStart; "
                               "window.__plainStart = null; true");
    }

    // The expected text has its keys in alphabetical order, because the servers pass through a
    // QVariantMap: urls, username, credential go in, and credential, urls, username come out.
    void iceServers_data()
    {
        QTest::addColumn<QString>("turn");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no turn") << "{}" << R"([{"urls":["stun:127.0.0.1:9"]}])";
        // A TURN entry without addresses is left out as a whole, its username included, rather
        // than handed to the connection as a server that cannot be reached.
        QTest::newRow("turn without urls") << R"({"urls":[],"username":"u"})" << R"([{"urls":["stun:127.0.0.1:9"]}])";
        QTest::newRow("turn") << R"({"urls":["turn:t.example:3478"],"username":"u","credential":"c"})"
                              << R"([{"urls":["stun:127.0.0.1:9"]},{"credential":"c","urls":["turn:t.example:3478"],"username":"u"}])";
    }
    void iceServers()
    {
        QFETCH(QString, turn);
        QFETCH(QString, expected);
        KTVideoSignalingManager::Private *s = KTVideoSignalingTestAccess::d(signaling);
        // The TURN server belongs to the shared signaling manager, so it is borrowed for one
        // comparison and then put back for the calls that later tests make.
        const QVariantMap saved = s->turnServer;
        s->turnServer = KTJson::parse(turn.toUtf8()).toMap();
        QCOMPARE(QString::fromUtf8(compactJson(manager->iceServers())), expected);
        s->turnServer = saved;
    }

    // ---- Local media ----

    void joinWaitsForLocalMedia()
    {
        // Follows one call from start to end with the page's real media start: joining, the media
        // answer, the join request, the room, and the release of the microphone.
        CallRecorder calls(manager);
        const QString room = newRoom();
        manager->joinRoom(room);
        // True as soon as joinRoom() returns, before the page has answered or anything was sent;
        // tests and screens can tell this phase from being in the room.
        QVERIFY(manager->isJoining());
        QVERIFY(joined(calls, room));
        // No camera on this machine: audio only, announced before the join went out.
        QCOMPARE(calls.lines.first(), QString("didStartLocalVideo|0"));
        QVERIFY(!logs.matching("[KTVideoCallManager] No camera found - joining audio-only").isEmpty());
        QVERIFY(!logs.matching("[KTVideoCallManager] No camera running - joining audio-only (no camera)").isEmpty());
        QCOMPARE(standIn.sent("join").size(), 1);
        QVERIFY(manager->isInRoom());
        QCOMPARE(manager->roomId(), room);
        QVERIFY(!manager->hasLocalVideo());
        // The page holds the microphone now.
        QCOMPARE(evaluate(enginePage(), "String(!!__frame.state.audioTrack)").toString(), QString("true"));

        manager->leaveRoom();
        // Leaving is reported before leaveRoom() returns, so no waiting is needed here. The
        // message to the service and the page's release of the microphone follow in their own
        // time, which is why the next two checks poll.
        QCOMPARE(calls.lines.last(), QString("didLeaveRoom"));
        QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("leave").size(), 1, 10000);
        // The page has to let go of the track object, not merely stop it: the state must read
        // null.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(enginePage(), "String(__frame.state.audioTrack)").toString(), QString("null"), 10000);
    }

    // An answer without a "gen" gets the current generation from the test before delivery. The
    // last row brings -1 and so stands for an answer to a start that has since been overtaken.
    void localMediaAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("expected");
        // A refused microphone is reported to the user but does not end the attempt: "ran" still
        // follows, so the call goes on with the person unheard.
        QTest::newRow("microphone refused")
            << R"({"type":"localMedia","audio":false,"video":false,"audioError":"NotAllowedError: no","cameraError":"no camera"})"
            << QStringList{"engineProblem|Your microphone couldn't be opened — others won't hear you.", "didStartLocalVideo|0", "ran"};
        QTest::newRow("camera running")
            << R"({"type":"localMedia","audio":true,"video":true,"cameraLabel":"Cam"})" << QStringList{"didStartLocalVideo|1", "ran"};
        // An outdated answer must leave no trace: no signal, no local video although it claims a
        // camera, and no continuation.
        QTest::newRow("an older start") << R"({"type":"localMedia","gen":-1,"audio":true,"video":true})" << QStringList{};
    }
    // The page's answers as the router takes them (the fake devices always answer the same).
    void localMediaAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, expected);
        // The page is told nothing while a test answers for it.
        evaluate(enginePage(), "window.__realStart = ktEngine.startLocalMedia; ktEngine.startLocalMedia = function () {}; true");
        CallRecorder calls(manager);
        // The continuation that normally sends the join is replaced by one that writes "ran". It
        // comes last in the expected lines, which pins the order: the video state is announced
        // first, then the join goes on.
        d->startLocalMedia([&calls] { calls.lines << "ran"; });
        QVariantMap message = KTJson::parse(answer.toUtf8()).toMap();
        if (!message.contains("gen"))
            message.insert("gen", d->generation);
        // Handled within the call, so the recorded lines can be compared straight away.
        d->handleEngineMessage(message);
        QCOMPARE(calls.lines, expected);
        QCOMPARE(manager->hasLocalVideo(), expected.contains("didStartLocalVideo|1"));
        // The waiting continuation must survive the outdated answer, or the start that is really
        // under way would have nobody left to tell when its own answer comes.
        if (expected.isEmpty()) {
            QVERIFY(!logs.matching("Camera start finished after the call was torn down — ignoring").isEmpty());
            QVERIFY(d->pendingLocalMedia);
        }
        // The continuation refers to the local recorder. In the outdated row it is still waiting,
        // so both it and the deadline timer are disposed of before the recorder goes out of scope;
        // a timer firing later would write to a dead object.
        d->pendingLocalMedia = nullptr;
        d->localMediaTimer->stop();
        // The page outlives this test, so its real start has to be back in place before the next
        // call is made.
        evaluate(enginePage(), "ktEngine.startLocalMedia = window.__realStart; true");
    }

    void silentPageStillJoins()
    {
        // With the start replaced by an empty function the page never reports its media, and the
        // manager's own deadline is the sole thing that can move the join along.
        evaluate(enginePage(), "window.__realStart = ktEngine.startLocalMedia; ktEngine.startLocalMedia = function () {}; true");
        CallRecorder calls(manager);
        const QString room = newRoom();
        manager->joinRoom(room);
        // A lower bound on the deadline: ten seconds in, no join may have gone out. The joined()
        // call after it then allows another 20 seconds, so the join has to come between 10 and 30
        // seconds after the start.
        QTest::qWait(10000);
        QCOMPARE(standIn.sent("join").size(), 0);
        QVERIFY(joined(calls, room));
        // Passing the deadline counts as having no camera, and that is announced just as a real
        // answer would be, so listeners see the same sequence.
        QCOMPARE(calls.lines.first(), QString("didStartLocalVideo|0"));
        QVERIFY(!logs.matching("local media did not answer in time — joining anyway").isEmpty());
        evaluate(enginePage(), "ktEngine.startLocalMedia = window.__realStart; true");
    }

    // ---- Rooms ----

    void leaveWhileWaitingForMedia()
    {
        // The page is silenced so that the attempt is certain to be waiting for media at the
        // moment of leaving.
        evaluate(enginePage(), "window.__realStart = ktEngine.startLocalMedia; ktEngine.startLocalMedia = function () {}; true");
        CallRecorder calls(manager);
        manager->joinRoom(newRoom());
        manager->leaveRoom();
        // No didStartLocalVideo line: the attempt ended before any media answer, and leaving does
        // not invent one.
        QCOMPARE(calls.lines, QStringList{"didLeaveRoom"});
        // Nothing of that attempt comes back: no join at the deadline either.
        QTest::qWait(13000);
        QCOMPARE(standIn.sent("join").size(), 0);
        QCOMPARE(calls.lines, QStringList{"didLeaveRoom"});
        evaluate(enginePage(), "ktEngine.startLocalMedia = window.__realStart; true");
    }

    // The join is already on its way when the user leaves, and the service's answer says it
    // succeeded. Taking that answer would put the manager back into a room the user has left.
    void answerAfterLeaving()
    {
        CallRecorder calls(manager);
        const QString room = newRoom();
        QVERIFY(standIn.reply("join", "args", R"([{"ok":true,"peers":[]}])", 1500));
        manager->joinRoom(room);
        // Waiting until the service has the join makes sure the leave comes after it, so this is a
        // different case from leaving while the media is still awaited.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("join").size(), 1, 15000);
        manager->leaveRoom();
        QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("leave").size(), 1, 10000);
        // Compared after the service has seen the leave: no didJoinRoom line may stand between the
        // two or after them.
        QCOMPARE(calls.lines, QStringList({"didStartLocalVideo|0", "didLeaveRoom"}));
        QVERIFY(!manager->isInRoom());
    }

    // The expected line has %1 where the room goes. The second row has none, because there the
    // room follows from the code that was typed, and arg() leaves its text as it is.
    void refusedJoins_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        // An error without wording of its own serves as message and as code, hence "full" twice.
        // The next row's error does have a sentence for the user, and keeps its code beside it.
        QTest::newRow("room full") << "join" << R"([{"ok":false,"error":"full"}])" << "didJoinRoom|%1|full|full|";
        QTest::newRow("meeting not open yet")
            << "join-by-code" << R"([{"ok":false,"error":"not-open-yet","opensAt":"2030-01-01T10:55:00.000Z"}])"
            << "didJoinRoom|sched-ABCD2345|This meeting isn't open yet.|not-open-yet|2030-01-01T10:55:00.000Z";
    }
    void refusedJoins()
    {
        QFETCH(QString, event);
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        CallRecorder calls(manager);
        // The scripted refusal is in place before the join starts, so it is the first answer the
        // manager can get.
        QVERIFY(standIn.reply(event, "args", answer.toUtf8()));
        const QString room = newRoom();
        if (event == "join")
            manager->joinRoom(room);
        else
            manager->joinRoomWithCode(" abcd-2345 ", {"bob"});
        // Two lines make up the whole history: the start of local media, then the refusal.
        QTRY_COMPARE_WITH_TIMEOUT(calls.lines.size(), 2, 20000);
        QCOMPARE(calls.lines.last(), expected.arg(room));
        QVERIFY(!manager->isInRoom() && !manager->isJoining());
        // Nobody is rung, now or into the next room.
        QCOMPARE(d->pendingInviteHandles, QStringList());
        // The service's record agrees with the emptied list: no invitation went out for the
        // refused room.
        QCOMPARE(standIn.sent("invite").size(), 0);
    }

    void meetingByCode()
    {
        CallRecorder calls(manager);
        // Ann hosts the meeting, in another letter case.
        QVERIFY(standIn.reply("join-by-code", "args",
                              R"([{"ok":true,"room":"sched-WXYZ2345","peers":[{"id":"p-1","handle":"bob","name":""}],
                                  "scheduled":{"host":{"handle":"ANN"},"closesAt":"2030-01-01T12:00:00.000Z"}}])"));
        manager->joinRoomWithCode("wxyz-2345");
        // The room's name is taken from the service's answer; the code was all the manager had to
        // ask with.
        QVERIFY(joined(calls, "sched-WXYZ2345"));
        // What is sent is the bare code in capitals without its hyphen: "wxyz-2345" becomes
        // "WXYZ2345", with no "sched-" in front.
        QCOMPARE(standIn.sent("join-by-code").first().toObject().value("code").toString(), QString("WXYZ2345"));
        // The host is given as "ANN" and this user is "ann". The comparison ignores case, and the
        // handle kept is the lower-case one, as the check on organizerHandle() shows.
        QVERIFY(manager->isOrganizer());
        QVERIFY(manager->canExtendMeeting());
        QCOMPARE(manager->organizerHandle(), QString("ann"));
        QCOMPARE(manager->meetingClosesAt(), QDateTime(QDate(2030, 1, 1), QTime(12, 0), QTimeZone::utc()));
        // A participant without a name is shown by handle.
        QCOMPARE(manager->participants().first().toMap().value("name").toString(), QString("bob"));

        // Extensions of another room, or without a readable time, change nothing.
        d->handleRoomExtended({{"room", "sched-OTHER"}, {"closesAt", "2030-01-01T13:00:00.000Z"}});
        d->handleRoomExtended({{"room", "sched-WXYZ2345"}, {"closesAt", "soon"}});
        // The one extension that counts: the right room and a readable time, here written without
        // milliseconds, unlike the time in the join answer. Both forms must be understood.
        d->handleRoomExtended({{"room", "sched-WXYZ2345"}, {"closesAt", "2030-01-01T12:30:00Z"}, {"by", QVariantMap{{"name", "Bob"}}}});
        QCOMPARE(calls.lines.last(), QString("meetingClosesAtChanged|2030-01-01T12:30:00Z|Bob"));
        QCOMPARE(calls.lines.filter("meetingClosesAtChanged").size(), 1);

        // The service closes another room, then this one.
        QVERIFY(standIn.push("room-closed", R"([{"room":"sched-OTHER","code":"OTHER","reason":"ended"}])"));
        // Sent after the notice for the other room on the same channel, so once this one has taken
        // effect the first has been dealt with too. That makes the count of one below conclusive
        // without an extra pause.
        QVERIFY(standIn.push("room-closed", R"([{"room":"sched-WXYZ2345","code":"WXYZ2345","reason":""}])"));
        QTRY_VERIFY_WITH_TIMEOUT(calls.lines.contains("scheduledRoomClosed|WXYZ2345|"), 10000);
        QCOMPARE(calls.lines.filter("scheduledRoomClosed").size(), 1);
        // The call is over before the closing is announced, so whoever handles scheduledRoomClosed
        // finds a manager that is no longer in the room.
        QCOMPARE(calls.lines.mid(calls.lines.size() - 2), QStringList({"didLeaveRoom", "scheduledRoomClosed|WXYZ2345|"}));
        // The service gave an empty reason; the signal passes it on empty, while the log shows a
        // question mark in its place.
        QVERIFY(!logs.matching("[KTVideoCallManager] scheduled room closed (?) — ending the call").isEmpty());
        QVERIFY(!manager->isOrganizer() && !manager->hasScheduledRoomInfo());
    }

    // From a handle to a ringing phone: a room is made, joined, and then the invitation is sent.
    // The room comes from callHandles() and not from newRoom(), so the count of create-room
    // requests below stays at one.
    void callingPeople()
    {
        CallRecorder calls(manager);
        VideoPeer bob("video-key-bob");
        QVERIFY(bob.start());
        manager->callHandles({"@Bob"});
        // The acknowledgement is the last step of calling, so by now the room is known and the
        // service's record of invitations can be compared with it.
        QTRY_VERIFY_WITH_TIMEOUT(calls.lines.filter("didSendInvites").size() == 1, 20000);
        // Rung only once inside.
        const QList<QJsonValue> invites = standIn.sent("invite");
        QCOMPARE(invites.size(), 1);
        QCOMPARE(invites.first()["room"].toString(), manager->roomId());
        QCOMPARE(bob.next("incoming-call").value("room").toString(), manager->roomId());
        QVERIFY(manager->isOrganizer());
        // Typed as "@Bob", kept as "bob". Later rings are matched against this set when two people
        // call each other at once, so the form must be the same on both sides.
        QCOMPARE(d->invitedHandles, QSet<QString>({"bob"}));

        // A second call while in this one is refused before anything is sent.
        manager->callHandles({"cy"});
        // A request sent by mistake needs a moment to reach the service; checking the count at
        // once could pass too early.
        QTest::qWait(500);
        QCOMPARE(standIn.sent("create-room").size(), 1);
        QVERIFY(!logs.matching("[KTVideoCallManager] callHandles ignored - already in a room").isEmpty());
        manager->leaveRoom();
        // The invited handles belong to the call. Left behind, they would make a later ring from
        // Bob look like two people ringing each other.
        QVERIFY(d->invitedHandles.isEmpty());
        QVERIFY(!manager->isOrganizer());
    }

    void signalingLostWhileJoining()
    {
        CallRecorder calls(manager);
        // The join is never answered, which holds the manager in the joining state for as long as
        // the test needs it.
        QVERIFY(standIn.reply("join", "none"));
        manager->joinRoom(newRoom());
        QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("join").size(), 1, 15000);
        QVERIFY(manager->isJoining());
        // The service ends the connection from its side, as a network failure would, without the
        // manager having asked for anything.
        standIn.control("POST", "/realtime/disconnect", R"({"port":3030,"close":true})");
        QTRY_VERIFY_WITH_TIMEOUT(calls.lines.contains("signalingDidDisconnect"), 15000);
        // The unfinished attempt is closed first and the lost connection reported after it, so a
        // listener of the second signal no longer sees a join under way.
        QCOMPARE(calls.lines.mid(calls.lines.size() - 2), QStringList({"didLeaveRoom", "signalingDidDisconnect"}));
        QVERIFY(!manager->isJoining());
        // The channel comes back by itself and registers again.
        QTRY_COMPARE_WITH_TIMEOUT(signaling->registrationState(), int(KTVideoRegistrationState::Registered), 30000);
    }

    // ---- The mesh, with media ----

    // Ann and Bob, each with the video library of their own: offer and answer, media both ways,
    // what Bob is told before any media, and Bob's leaving.
    void twoProcessesMeet()
    {
        // The order of the steps is the point of this test: Bob waits inside, Ann sets her
        // microphone and chat channel before joining, and what Bob received is then read back in
        // sequence.
        CallRecorder calls(manager);
        VideoPeerProcess bob("video-key-bob");
        QVERIFY(bob.start());
        const QString room = newRoom();
        QVERIFY(bob.join(room));
        // Ann joins muted, without a camera, with the call's chat already known.
        manager->setMicMuted(true);
        // Known before there is anyone to tell, so it has to be kept and sent to Bob when his
        // connection is made.
        manager->shareVideoChatChannel("chat-uuid-1");
        manager->joinRoom(room);
        QVERIFY(joined(calls, room));
        QCOMPARE(manager->peerCount(), 1);
        // Fixed here because Bob's log, media and state are all looked up by this id.
        const QString ann = selfId();
        // The joiner offers; the one already inside answers.
        QVERIFY(!logs.matching("[KTVideoCallManager] Created PC for " + bob.selfId + " (Bob Stone), offer=1 (mesh size 1)").isEmpty());
        // Bob's log comes from another process and is behind this one, so his side is polled where
        // Ann's own log was read at once.
        QTRY_COMPARE_WITH_TIMEOUT(bob.logsMatching("Created PC for " + ann).size(), 1, 15000);
        QVERIFY2(bob.logsMatching("Created PC for " + ann).first().endsWith("offer=0 (mesh size 1)"),
                 qPrintable(bob.logsMatching("Created PC").join('\n')));

        // Connected both ways, with media flowing each way.
        QTRY_VERIFY_WITH_TIMEOUT(QStringList({"connected", "completed"}).contains(d->peers.value(bob.selfId).iceState), 30000);
        // Either state means a working path: after "connected", a side that has finished checking
        // its candidates may move on to "completed".
        QTRY_VERIFY_WITH_TIMEOUT(QStringList({"connected", "completed"}).contains(bob.peerState(ann).value("ice").toString()), 30000);
        // The statistics text is evaluated again for the failure message, so a timeout shows what
        // had arrived by then.
        QTRY_VERIFY2_WITH_TIMEOUT(hasMediaBothLanes(inboundMedia(enginePage(), bob.selfId)),
                                  qPrintable(inboundMedia(enginePage(), bob.selfId)), 30000);
        // Ann has no camera: what Bob sees is her idle screen lane, and he hears her.
        QTRY_VERIFY2_WITH_TIMEOUT(hasMediaBothLanes(bob.media(ann)), qPrintable(bob.media(ann)), 30000);
        // On this side the channel must be open by the time media flows. Bob's state is reported
        // from his process, so the same question to him is given time.
        QVERIFY(d->peers.value(bob.selfId).controlChannelOpen);
        QTRY_VERIFY_WITH_TIMEOUT(bob.peerState(ann).value("channel").toBool(), 10000);
        // Each side's stage shows the other by name.
        QTRY_VERIFY_WITH_TIMEOUT(compactJson(manager->participants()).contains("\"name\":\"Bob Stone\""), 10000);
        QVERIFY(compactJson(bob.state().value("participants")).contains("\"name\":\"Ann Lee\""));

        // What Bob was told, in order, before the offer.
        QStringList types;
        QString offer;
        // Bob's record holds signals from everyone; those from Ann are picked out, and the text of
        // her offer is kept for the stream check below.
        for (const QVariantMap &e : bob.signalLog) {
            const QVariantMap data = e.value("data").toMap();
            if (e.value("from") != ann)
                continue;
            types << data.value("type").toString();
            if (data.value("type") == "offer")
                offer = data.value("sdp").toString();
        }
        // Camera, microphone and chat come ahead of the offer, so Bob knows what to show before a
        // connection can bring a first frame.
        QCOMPARE(types.mid(0, 4), QStringList({"camera", "mic", "video-channel", "offer"}));
        QCOMPARE(bob.appState(ann), QStringList({"camera:off", "mic:off", "video-channel:chat-uuid-1"}));
        // The offer names its streams "local" and "screen" only.
        QSet<QString> streams;
        // An msid line carries the stream's name and then the track's id, separated by a space.
        // Capturing up to the space turns "a=msid:local abc" into "local", and the set folds the
        // several lines of one stream together.
        for (const QRegularExpressionMatch &m : QRegularExpression("a=msid:(\\S+)").globalMatch(offer))
            streams.insert(m.captured(1));
        QCOMPARE(streams, QSet<QString>({"local", "screen"}));
        // Candidates that came before a description were held, never refused.
        QVERIFY(bob.logsMatching("addIceCandidate error").isEmpty());
        QVERIFY(logs.matching("addIceCandidate error").isEmpty());

        // Bob speaks and is heard: the poll reads his level from the statistics.
        manager->setMicMuted(false);
        // Levels come from repeated polling of the connection's statistics, so a value above zero
        // may take a few rounds, the more so as speech can have gaps.
        QTRY_VERIFY_WITH_TIMEOUT(d->peers.value(bob.selfId).level > 0.0f, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(bob.appState(ann).last(), QString("mic:on"), 10000);

        // Bob leaves: his connection goes, and the microphone is toggled once.
        bob.leave();
        // Bob leaves in his own process; the service tells this side, and the peer is removed
        // before the count below is read.
        QTRY_VERIFY_WITH_TIMEOUT(calls.lines.contains("peerDidLeave|" + bob.selfId), 15000);
        QCOMPARE(manager->peerCount(), 0);
        QVERIFY(!logs.matching("[KTVideoCallManager] Removed peer " + bob.selfId + " (mesh size 0)").isEmpty());
        // Removing a peer triggers one re-sync of the microphone. More than one would mean the
        // removal was handled twice.
        QCOMPARE(logs.matching("Re-syncing local audio").size(), 1);
        // The manager's list is already empty, but the page drops its connection after receiving a
        // message, so it gets time of its own.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(enginePage(), "__frame.peers.size").toInt(), 0, 10000);
        QCOMPARE(bob.next("didLeaveRoom").value("event").toString(), QString("didLeaveRoom"));
        manager->leaveRoom();
        // The mute belongs to the shared manager and cleanup() does not touch it, so a test that
        // mutes sees to it that the microphone is on again at its end.
        manager->setMicMuted(false);
    }

    void meetingLeavesNothingBehind_data()
    {
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("slides");
        QTest::newRow("without a camera") << false << false;
        QTest::newRow("camera and slides") << true << true;
    }
    // A meeting joined and left as the video screen does (tiles for both people, left, tiles
    // cleared) leaves the page as it found it: every track ended, every connection closed, no
    // canvas holding pixels (the idle lanes and the avatars included), no ticker, timer, audio
    // context or object URL, nothing on the stage.
    void meetingLeavesNothingBehind()
    {
        QFETCH(bool, camera);
        QFETCH(bool, slides);
        // The same comparison as at the end, made before the meeting, so that leftovers of an
        // earlier test are not blamed on this one. It polls because the page may still be clearing
        // up after the previous call.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(enginePage(), madeStillHeld).toString(), QString(nothingHeld), 10000);
        // Kept before useFakeCamera() is called, so cleanup() can restore the page's own start
        // even when this test stops half way.
        evaluate(enginePage(), "window.__plainStart = ktEngine.startLocalMedia; true");
        if (camera)
            useFakeCamera(enginePage());
        CallRecorder calls(manager);
        VideoPeerProcess bob("video-key-bob", {}, true);
        QVERIFY(bob.start());
        QVERIFY(joinBobsRoom(calls, bob));
        QCOMPARE(manager->hasLocalVideo(), camera);
        // The user's own tile goes by the fixed key "__local__", everyone else's by their peer id.
        // Both tiles are added as the video screen would, since the manager's join alone is not
        // what this test is about.
        manager->upsertTile("__local__", {{"name", "Ann Lee"}, {"connected", true}, {"videoActive", camera}});
        manager->upsertTile(bob.selfId, {{"name", "Bob Stone"}, {"connected", true}});
        // Media both ways, each side's stage showing the other.
        QTRY_VERIFY2_WITH_TIMEOUT(hasMediaBothLanes(inboundMedia(enginePage(), bob.selfId)),
                                  qPrintable(inboundMedia(enginePage(), bob.selfId)), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(hasMediaBothLanes(bob.media(selfId())), qPrintable(bob.media(selfId())), 30000);
        // Declared outside the block that uses it: the manager is given a plain pointer, and the
        // share runs on until the call is left further down.
        SlideProvider provider;
        if (slides) {
            QString error;
            QVERIFY2(manager->startFrameShareWithProvider(&provider, &error), qPrintable(error));
            // A count above zero shows that a frame travelled from the provider into the page, so
            // the slides' canvas and stream really exist when the call ends.
            QTRY_VERIFY_WITH_TIMEOUT(evaluate(enginePage(), "__frame.state.slides && __frame.state.slides.pushed > 0").toBool(), 10000);
        }
        // What the meeting made is there while it runs.
        const QVariantMap during = KTJson::parse(evaluate(enginePage(), madeStillHeld).toString().toUtf8()).toMap();
        // Without these checks the final comparison could pass for the wrong reason, such as a
        // record that notes nothing. Tracks, one connection, pixels and a worker must all have
        // been seen while the meeting ran.
        QVERIFY(!during.value("liveTracks").toList().isEmpty());
        QCOMPARE(during.value("openConnections").toInt(), 1);
        QVERIFY(!during.value("canvasesWithPixels").toList().isEmpty());
        QVERIFY(during.value("runningWorkers").toInt() > 0);

        manager->leaveRoom();
        manager->clearTiles();
        QCOMPARE(calls.lines.last(), QString("didLeaveRoom"));
        // Closing connections and audio contexts takes the page a moment after the manager has
        // left, so the empty state is waited for and not demanded at once.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(enginePage(), madeStillHeld).toString(), QString(nothingHeld), 10000);
        // Bob's side hears of the departure too, so the tidy page was not bought by leaving him
        // with a dead connection.
        QVERIFY(!bob.next("peerDidLeave").isEmpty());
    }

    // A camera that captures 1280 × 720 is sent at no more than 640 × 480 pixels, within the call's
    // bit-rate ceiling; the capture keeps its size. A small picture (Ann's idle lane) goes as it is.
    void cameraLaneSize()
    {
        // Looks at one lane from both ends: what Bob's sender was set to and really encodes, and
        // what Ann decodes. Her own lane in the other direction serves as the case that needs no
        // scaling.
        CallRecorder calls(manager);
        VideoPeerProcess bob("video-key-bob", {}, true);
        QVERIFY(bob.start());
        QVERIFY(joinBobsRoom(calls, bob));
        const QString ann = selfId();
        QTRY_VERIFY2_WITH_TIMEOUT(hasMediaBothLanes(inboundMedia(enginePage(), bob.selfId)),
                                  qPrintable(inboundMedia(enginePage(), bob.selfId)), 30000);

        // Bob's sender, as his page tuned it, and what it sends once frames flow.
        QVariantMap bobs;
        // The assignment inside the condition keeps the very reading that passed. A sent width
        // above zero appears once frames are being encoded; before that the tuned settings would
        // be there without a measured size.
        QTRY_VERIFY_WITH_TIMEOUT((bobs = bob.cameraLane(ann)).value("sent").toMap().value("width").toInt() > 0, 15000);
        QCOMPARE(bobs.value("captured").toMap(), QVariantMap({{"width", 1280}, {"height", 720}}));
        // 1280 x 720 is 921,600 pixels, three times the 307,200 of 640 x 480. Dividing both sides
        // by 2 gives 640 x 360, or 230,400 pixels, which fits; dividing by 1.5 would still leave
        // 409,600.
        QCOMPARE(bobs.value("scale").toDouble(), 2.0);
        QCOMPARE(bobs.value("maxBitrate").toInt(), 1500000);
        // When bandwidth or processor time is short, the encoder gives up picture size before it
        // gives up smooth motion.
        QCOMPARE(bobs.value("degradation").toString(), QString("maintain-framerate"));
        const QVariantMap sent = bobs.value("sent").toMap();
        // An upper limit and not an exact size, because with the setting above the encoder may go
        // below 640 x 360 on a busy machine.
        QVERIFY2(sent.value("width").toInt() <= 640 && sent.value("height").toInt() <= 360, qPrintable(compactJson(bobs)));

        // What Ann sees of Bob's camera: that size, decoded.
        QVariantMap received;
        QTRY_VERIFY_WITH_TIMEOUT((received = cameraLane(enginePage(), bob.selfId).value("received").toMap()).value("width").toInt() > 0,
                                 15000);
        // Compared by area, the same measure the limit is given in, so any shape of picture could
        // be checked this way.
        QVERIFY2(received.value("width").toInt() * received.value("height").toInt() <= 640 * 480, qPrintable(compactJson(received)));
        QCOMPARE(received.value("codec").toString(), QString("video/VP8"));

        // Ann has no camera: her still idle lane is small and is sent unscaled.
        const QVariantMap anns = cameraLane(enginePage(), bob.selfId);
        // A factor of 1.0 means that small pictures are not shrunk further; the idle lane is at
        // most 640 wide as it is.
        QCOMPARE(anns.value("scale").toDouble(), 1.0);
        QVERIFY2(anns.value("captured").toMap().value("width").toInt() <= 640, qPrintable(compactJson(anns)));
        manager->leaveRoom();
        bob.leave();
        QCOMPARE(bob.next("didLeaveRoom").value("event").toString(), QString("didLeaveRoom"));
    }

    // Three people, each a process: the mesh, who is heard speaking on each side, two drops.
    void threeProcesses()
    {
        // Mute decides who may be heard at each stage: first Bob alone, then Cy alone. Ann stays
        // muted until the end, so the active speaker is never in doubt and every side must agree
        // on it.
        CallRecorder calls(manager);
        // Each plays a voice of its own: Bob 150 Hz in 250 ms bursts, Cy 220 Hz in 400 ms bursts.
        const QString bobVoice = tmpDir.filePath("bob.wav");
        const QString cyVoice = tmpDir.filePath("cy.wav");
        QVERIFY(writePulsedWav(bobVoice, 150, 250, 400));
        QVERIFY(writePulsedWav(cyVoice, 220, 400, 600));
        VideoPeerProcess bob("video-key-bob", bobVoice);
        VideoPeerProcess cy("video-key-cy", cyVoice);
        QVERIFY(bob.start() && cy.start());
        const QString room = newRoom();
        QVERIFY(bob.join(room));
        cy.request("mute", {{"on", true}}); // Cy listens first
        QVERIFY(cy.join(room));
        // Set before the join, so no sound of Ann's reaches the others and her level on Cy's side
        // can be held to silence.
        manager->setMicMuted(true); // Ann only listens
        manager->joinRoom(room);
        QVERIFY(joined(calls, room));
        const QString ann = selfId();
        // Mesh sizes as each side saw them grow.
        QCOMPARE(manager->peerCount(), 2);
        // Ann finds two people inside and makes two connections in turn, logged with sizes 1 and
        // 2, so size 2 appears once.
        QCOMPARE(logs.matching("[KTVideoCallManager] Created PC for ").filter("(mesh size 2)").size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!bob.logsMatching("Created PC for " + ann).isEmpty(), 15000);
        // section(' ', -3) takes the last three words of the line, which are "(mesh size 1)". Bob
        // was alone when Cy came, so she is his first connection and Ann his second.
        QCOMPARE(bob.logsMatching("Created PC for " + cy.selfId).first().section(' ', -3), QString("(mesh size 1)"));
        QCOMPARE(bob.logsMatching("Created PC for " + ann).first().section(' ', -3), QString("(mesh size 2)"));
        QTRY_VERIFY_WITH_TIMEOUT(!cy.logsMatching("Created PC for " + ann).isEmpty(), 15000);
        QCOMPARE(cy.logsMatching("Created PC for " + ann).first().section(' ', -3), QString("(mesh size 2)"));

        // Media everywhere: Ann from both, and Bob and Cy from each other.
        for (VideoPeerProcess *far : {&bob, &cy})
            QTRY_VERIFY_WITH_TIMEOUT(hasMediaBothLanes(inboundMedia(enginePage(), far->selfId)), 30000);
        // The mesh has no centre: Bob and Cy must have a direct connection between them that Ann's
        // side cannot see, so they are asked themselves.
        QTRY_VERIFY2_WITH_TIMEOUT(hasMediaBothLanes(bob.media(cy.selfId)), qPrintable(bob.media(cy.selfId)), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(hasMediaBothLanes(cy.media(bob.selfId)), qPrintable(cy.media(bob.selfId)), 30000);

        // Bob speaks: Ann and Cy both see him as the speaker, and Cy as silent.
        QTRY_COMPARE_WITH_TIMEOUT(manager->activeSpeakerId(), bob.selfId, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(cy.state().value("activeSpeaker").toString(), bob.selfId, 20000);
        // Two thresholds keep a gap between them: below 0.005 counts as silence here, and a tile
        // counts as loud above 0.02, so faint noise falls into neither.
        QVERIFY2(d->peers.value(cy.selfId).level < 0.005f, qPrintable(QString::number(d->peers.value(cy.selfId).level)));
        QVERIFY(cy.peerState(ann).value("level").toDouble() < 0.005);
        QString loudTile;
        // Names of all loud tiles are strung together, so a second loud person would show up as a
        // longer text and fail the comparison.
        for (const QVariant &tile : manager->tileList()) {
            if (tile.toMap().value("level").toDouble() > 0.02)
                loudTile += tile.toMap().value("name").toString();
        }
        QCOMPARE(loudTile, QString("Bob Stone"));
        // Bob stops and Cy speaks: the stage turns to Cy on Ann's side and Bob's.
        bob.request("mute", {{"on", true}});
        // Bob is muted before Cy is let speak, so the stage is not left to choose between two
        // voices.
        cy.request("mute", {{"on", false}});
        QTRY_COMPARE_WITH_TIMEOUT(manager->activeSpeakerId(), cy.selfId, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(bob.state().value("activeSpeaker").toString(), cy.selfId, 20000);
        // His level has to fall back and not stay at the last value heard, or his tile would go on
        // looking as if he spoke.
        QTRY_VERIFY_WITH_TIMEOUT(d->peers.value(bob.selfId).level < 0.005f, 10000);

        // Both leave within the toggle's delay: one toggle.
        manager->setMicMuted(false);
        bob.leave();
        // No waiting between the two departures: they have to fall close together for the one
        // re-sync to cover both.
        cy.leave();
        QTRY_COMPARE_WITH_TIMEOUT(manager->peerCount(), 0, 15000);
        QCOMPARE(logs.matching("Re-syncing local audio").size(), 1);
        // Two removals leave sizes 1 and then 0 behind, one log line for each, so neither person
        // was removed twice.
        QCOMPARE(logs.matching("(mesh size 1)").filter("Removed peer").size(), 1);
        QCOMPARE(logs.matching("(mesh size 0)").filter("Removed peer").size(), 1);
        manager->leaveRoom();
    }

    // A person whose machine stalls (the process and its renderer stopped): back within the grace
    // period they stay, past it they go.
    void stalledProcess()
    {
        // Nobody says goodbye in this test: the stalled peers send nothing, and the manager must
        // judge from the state of the connection alone.
        CallRecorder calls(manager);
        VideoPeerProcess bob("video-key-bob");
        VideoPeerProcess cy("video-key-cy");
        QVERIFY(bob.start() && cy.start());
        const QString room = newRoom();
        QVERIFY(bob.join(room) && cy.join(room));
        manager->joinRoom(room);
        QVERIFY(joined(calls, room));
        for (VideoPeerProcess *far : {&bob, &cy})
            QTRY_VERIFY_WITH_TIMEOUT(hasMediaBothLanes(inboundMedia(enginePage(), far->selfId)), 30000);
        // Both are stopped together and are both seen as "disconnected" before one is resumed, so
        // each has entered its grace period.
        QVERIFY(bob.stop() && cy.stop());
        QTRY_COMPARE_WITH_TIMEOUT(d->peers.value(bob.selfId).iceState, QString("disconnected"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(d->peers.value(cy.selfId).iceState, QString("disconnected"), 30000);
        // Bob comes back at once; Cy stays stalled past the grace period.
        bob.resume();
        // Bob's recovery must cancel his own countdown while Cy's goes on; the two periods run
        // separately.
        QTRY_VERIFY_WITH_TIMEOUT(calls.lines.contains("peerDidLeave|" + cy.selfId), 20000);
        // Running again before the test ends, so that the process can still respond when its
        // object is taken down.
        cy.resume();
        QVERIFY(logs.has("[KTVideoCallManager] Peer " + cy.selfId + " still down after grace — dropping to stop stale audio"));
        QVERIFY(d->peers.contains(bob.selfId));
        QTRY_VERIFY_WITH_TIMEOUT(d->peers.value(bob.selfId).iceState == "connected", 15000);
        // One departure in all, checked after Bob's connection is back, so his earlier
        // interruption was not reported as well.
        QCOMPARE(calls.lines.filter("peerDidLeave").size(), 1);
        manager->leaveRoom();
    }

    // Ringing across processes: Bob rings Ann, who answers; then Ann rings Bob, who answers.
    void ringAndAnswer()
    {
        // The same two people ring each other in turn, so each side is once the caller and once
        // the one who answers.
        CallRecorder calls(manager);
        VideoPeerProcess bob("video-key-bob");
        QVERIFY(bob.start());
        // Set up before Bob is asked to call, because the ring can come in while that request is
        // still being answered.
        QSignalSpy ring(manager, &KTVideoCallManager::incomingCall);
        bob.request("call", {{"handles", QStringList{"ann"}}});
        // The wait returns false if the ring came before it started, so an entry already in the
        // spy counts as well.
        QVERIFY(ring.wait(20000) || !ring.isEmpty());
        const QString room = ring.first().at(0).toString();
        QCOMPARE(ring.first().at(1).toString(), QString("bob"));
        QCOMPARE(manager->ringingRoom(), room);
        manager->acceptIncomingCall(room);
        QVERIFY(joined(calls, room));
        QCOMPARE(bob.next("inviteeDidRespond").value("accepted").toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(hasMediaBothLanes(inboundMedia(enginePage(), bob.selfId)), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(hasMediaBothLanes(bob.media(selfId())), 30000);
        manager->leaveRoom();
        QCOMPARE(bob.next("peerDidLeave").value("peer").toString(), selfId());
        bob.leave();
        // Bob must be out of the first room before Ann rings him, or the second call would reach
        // someone who is still in a call.
        QVERIFY(!bob.next("didLeaveRoom").isEmpty());

        manager->callHandles({"bob"});
        const QVariantMap incoming = bob.next("incomingCall");
        QCOMPARE(incoming.value("handle").toString(), QString("ann"));
        QTRY_VERIFY_WITH_TIMEOUT(manager->isInRoom(), 20000);
        QCOMPARE(incoming.value("room").toString(), manager->roomId());
        bob.request("accept", {{"room", manager->roomId()}});
        const QString ours = manager->roomId();
        // The predicate asks for this call's room, so the event from Bob joining the first room
        // cannot be taken for the new one.
        QVERIFY(!bob.next("didJoinRoom", 40000, [&ours](const QVariantMap &e) { return e.value("room") == ours; }).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(manager->peerCount(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(hasMediaBothLanes(inboundMedia(enginePage(), bob.selfId)), 30000);
        manager->leaveRoom();
    }

    // A room holds 8 people: a room announced with 600, a later announcement and an offer from
    // a stranger add nobody past the user and 7 others, and each refusal is logged.
    void roomHoldsAtMostEight()
    {
        // The announced people exist only as entries in the scripted answer, so no connection is
        // ever completed; what counts is how many the manager and the page take on.
        CallRecorder calls(manager);
        const QString room = newRoom();
        QJsonArray announced;
        for (int i = 0; i < 600; ++i)
            announced.append(QJsonObject{{"id", QString("p-%1").arg(i)}, {"handle", QString("h%1").arg(i)}});
        QVERIFY(standIn.reply("join", "args",
                              QJsonDocument(QJsonArray{QJsonObject{{"ok", true}, {"peers", announced}}}).toJson()));
        manager->joinRoom(room);
        QVERIFY(joined(calls, room));
        // The user takes one of the 8 places, which leaves 7, given out in the order of the
        // announcement.
        QCOMPARE(manager->peerCount(), 7);
        QCOMPARE(manager->tileList().size(), 8); // the user's tile and 7 others
        QCOMPARE(logs.matching("[KTVideoCallManager] Created PC for ").size(), 7);
        // 600 announced less the 7 taken leaves 593 refusals. The check on p-599 below shows that
        // the list was followed to its end.
        QCOMPARE(logs.matching(" refused: the room already holds 8 people").size(), 593);
        QVERIFY(!logs.matching("[KTVideoCallManager] Peer p-599 refused: the room already holds 8 people").isEmpty());

        QVERIFY(standIn.push("peer-joined", R"([{"id":"p-late","handle":"late","name":"Late"}])"));
        QTRY_VERIFY_WITH_TIMEOUT(!logs.matching("Peer p-late refused").isEmpty(), 10000);
        // An offer from an unknown id normally creates a peer, as signalsFromPeers() shows, so
        // this is a second way into the room and needs the same limit. Handed over directly, it is
        // dealt with before the next line.
        d->handleSignal("p-stranger", {{"type", "offer"}, {"sdp", "v=0"}});
        QVERIFY(!logs.matching("Peer p-stranger refused").isEmpty());
        QCOMPARE(manager->peerCount(), 7);
        // The page heard of the 7 only.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(enginePage(), "__frame.peers.size").toInt(), 7, 10000);
        manager->leaveRoom();
    }

    // The counterpart of stalledProcess() without real peers: the states are delivered by hand, so
    // the moments of failing and recovering are exact.
    void iceGrace()
    {
        CallRecorder calls(manager);
        manager->joinRoom(newRoom());
        QTRY_VERIFY_WITH_TIMEOUT(manager->isInRoom(), 20000);
        // Made with the offer flag off, as for people who will send an offer themselves; none ever
        // comes, so the page has no connection news of its own to mix in.
        for (const char *id : {"p-back", "p-gone"})
            d->createPeer(id, id, false);
        manager->setMicMuted(true); // no toggle while muted
        // Delivers a connection state the way the page's messages do, through the same handler.
        const auto ice = [this](const QString &peer, const QString &state) {
            d->handleEngineMessage({{"type", "ice"}, {"peer", peer}, {"state", state}});
        };
        ice("p-back", "disconnected");
        ice("p-gone", "disconnected");
        // Long enough to show that a disconnected peer is not dropped at once, yet short of the
        // grace period, which must still be running when p-back returns.
        QTest::qWait(3000);
        ice("p-back", "connected");
        QTRY_VERIFY_WITH_TIMEOUT(calls.lines.contains("peerDidLeave|p-gone"), 10000);
        QVERIFY(!logs.matching("[KTVideoCallManager] Peer p-gone still down after grace — dropping to stop stale audio").isEmpty());
        // Enough additional time for a countdown left over from p-back's interruption to run out;
        // the count must stay at one.
        QTest::qWait(6000);
        QCOMPARE(calls.lines.filter("peerDidLeave").size(), 1);
        QCOMPARE(manager->peerCount(), 1);
        QCOMPARE(logs.matching("Re-syncing local audio").size(), 0);
        // "failed" is final and gets no grace period: the removal is there as soon as the message
        // has been handled.
        ice("p-back", "failed");
        QCOMPARE(calls.lines.filter("peerDidLeave").size(), 2);
        // Undone here because cleanup() leaves the mute alone.
        manager->setMicMuted(false);
    }

    // What peers tell each other over signaling, as the manager takes it.
    void signalsFromPeers_data()
    {
        QTest::addColumn<QStringList>("messages"); // "peer json" each
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("logLine");
        // The message says nothing about control, so the default for a whole display applies,
        // which the test checks separately. The trailing "false" tells listeners that no screen
        // track has arrived yet.
        QTest::newRow("a whole display, controllable by default")
            << QStringList{R"(p-a {"type":"screen-share","active":true,"fullDisplay":true,"kind":"screen"})"}
            << QStringList{"peerScreenShareStarted|p-a|Ann|false"} << "@Ann screen share started (display)";
        QTest::newRow("a window, stopped") << QStringList{R"(p-a {"type":"screen-share","active":false})"}
                                           << QStringList{"peerScreenShareStopped|p-a"} << "@Ann screen share stopped (window)";
        QTest::newRow("share state of a stranger") << QStringList{R"(p-z {"type":"screen-share","active":true})"}
                                                   << QStringList{} << "";
        // The third field is the new state, so "false" means switched off.
        QTest::newRow("camera and microphone")
            << QStringList{R"(p-a {"type":"camera","on":false})", R"(p-a {"type":"mic","on":false})"}
            << QStringList{"peerCameraChanged|p-a|false", "peerMicChanged|p-a|false"} << "";
        // Three messages, one signal: the first names the channel, the second repeats it from
        // someone unknown, and the third has an empty id.
        QTest::newRow("chat channel once") << QStringList{R"(p-a {"type":"video-channel","uuid":"u-1"})",
                                                          R"(p-z {"type":"video-channel","uuid":"u-1"})",
                                                          R"(p-a {"type":"video-channel","uuid":""})"}
                                           << QStringList{"videoChatChannelResolved|u-1"} << "";
        // The "consent" field marks a recording that was running before this side came in, which
        // is reported by another signal than a fresh start. An empty "by" becomes "The organizer".
        QTest::newRow("recording under way when joining")
            << QStringList{R"(p-a {"type":"rec-state","active":true,"by":"","consent":true})"}
            << QStringList{"recordingInProgressLateJoinBy|The organizer"} << "";
        QTest::newRow("recording starts and stops")
            << QStringList{R"(p-a {"type":"rec-state","active":true,"by":"Ann"})", R"(p-a {"type":"rec-state","active":false,"by":"Ann"})"}
            << QStringList{"recordingStateChanged|true|Ann", "recordingStateChanged|false|Ann"} << "";
        QTest::newRow("unknown type") << QStringList{R"(p-a {"type":"wave"})"} << QStringList{}
                                      << "Unknown signal type 'wave' from p-a";
        QTest::newRow("answer from a stranger") << QStringList{R"(p-z {"type":"answer","sdp":"x"})"} << QStringList{}
                                                << "answer from unknown peer p-z";
        // Offers may overtake the announcement of the person who sends them. The peer is created
        // all the same, with an empty name, hence "()", and as the second one after p-a.
        QTest::newRow("an offer before the announcement")
            << QStringList{R"(p-new {"type":"offer","sdp":"v=0"})"} << QStringList{}
            << "Created PC for p-new (), offer=0 (mesh size 2)";
    }
    // A real room is joined first, since the messages are meant for a manager in a call, and p-a
    // is then added by hand as the one known peer. Any other id in the rows is a stranger.
    void signalsFromPeers()
    {
        QFETCH(QStringList, messages);
        QFETCH(QStringList, expected);
        QFETCH(QString, logLine);
        CallRecorder entering(manager);
        const QString room = newRoom();
        manager->joinRoom(room);
        QVERIFY(joined(entering, room));
        d->createPeer("p-a", "Ann", false);
        QStringList seen;
        QObject context; // the connections end with this test, also on a failure
        connect(manager, &KTVideoCallManager::peerScreenShareStarted, &context,
                [&seen](const QString &id, const QString &name, bool track) {
                    seen << QString("peerScreenShareStarted|%1|%2|%3").arg(id, name, track ? "true" : "false");
                });
        connect(manager, &KTVideoCallManager::peerScreenShareStopped, &context,
                [&seen](const QString &id) { seen << "peerScreenShareStopped|" + id; });
        connect(manager, &KTVideoCallManager::peerCameraChanged, &context,
                [&seen](const QString &id, bool on) { seen << QString("peerCameraChanged|%1|%2").arg(id, on ? "true" : "false"); });
        connect(manager, &KTVideoCallManager::peerMicChanged, &context,
                [&seen](const QString &id, bool on) { seen << QString("peerMicChanged|%1|%2").arg(id, on ? "true" : "false"); });
        connect(manager, &KTVideoCallManager::videoChatChannelResolved, &context,
                [&seen](const QString &uuid) { seen << "videoChatChannelResolved|" + uuid; });
        connect(manager, &KTVideoCallManager::recordingInProgressLateJoinBy, &context,
                [&seen](const QString &by) { seen << "recordingInProgressLateJoinBy|" + by; });
        connect(manager, &KTVideoCallManager::recordingStateChanged, &context, [&seen](bool on, const QString &by) {
            seen << QString("recordingStateChanged|%1|%2").arg(on ? "true" : "false", by);
        });
        // The id ends at the first space and everything after it is the JSON, so spaces inside the
        // JSON do no harm. Handling is immediate, which is why the signals are compared right
        // after the loop.
        for (const QString &line : messages)
            d->handleSignal(line.section(' ', 0, 0), KTJson::parse(line.section(' ', 1).toUtf8()).toMap());
        QCOMPARE(seen, expected);
        if (!logLine.isEmpty())
            QVERIFY2(logs.has("[KTVideoCallManager] " + logLine), qPrintable(logs.matching("KTVideoCallManager").join('\n')));
        // Control is no part of the recorded signal, so this row looks at the peer itself.
        if (QTest::currentDataTag() == QString("a whole display, controllable by default"))
            QVERIFY(d->peers.value("p-a").controllable);
    }

    // ---- Incoming calls ----

    void ringing_data()
    {
        // A number of 0 or more puts the manager in a room with that many others; 0 means alone in
        // it.
        QTest::addColumn<int>("others"); // -1: not in a call
        QTest::addColumn<QString>("invited");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("answer"); // the invite-response sent, as JSON
        // Both lines are expected in this order: the caller is announced, then the sound starts.
        // The %1 takes the handle from the row when the test runs.
        const QStringList rings{"incomingCall|r-in|%1|Caller", "startVideoRing"};
        QTest::newRow("idle") << -1 << "" << true << "bob" << rings << "" << "";
        QTest::newRow("alone, not ringing them") << 0 << "" << true << "bob" << rings
                                                 << "Ring from @bob while in a room (0 others) — ringing through" << "";
        QTest::newRow("two others, call waiting") << 2 << "" << true << "bob" << rings
                                                  << "Ring from @bob while in a room (2 others) — ringing through" << "";
        // With call waiting off a ring during a call is declined without the user seeing it, and
        // the caller is given the reason "busy".
        QTest::newRow("one other, waiting off") << 1 << "" << false << "bob" << QStringList{}
                                                << "Busy (call waiting off) - auto-declining ring from @bob"
                                                << R"({"accept":false,"reason":"busy","room":"r-in"})";
        // Two people ringing each other must end in one room and not swap. In both crossing rows
        // the handle that sorts first gives way: aaron joins ann, and ann joins bob. The rings
        // come as "Aaron" and "Bob" while the invited handles are in small letters, so the match
        // must ignore case.
        QTest::newRow("crossing, they join ours") << 0 << "aaron" << true << "Aaron" << QStringList{}
                                                  << "@Aaron is calling us while we ring them — they will join ours" << "";
        QTest::newRow("crossing, we join theirs") << 0 << "bob" << true << "Bob" << QStringList{"didLeaveRoom"}
                                                  << "@Bob is calling us while we ring them — joining their call"
                                                  << R"({"accept":true,"room":"r-in"})";
    }
    void ringing()
    {
        QFETCH(int, others);
        QFETCH(QString, invited);
        QFETCH(bool, waiting);
        QFETCH(QString, from);
        QFETCH(QStringList, expected);
        QFETCH(QString, logLine);
        QFETCH(QString, answer);
        // This setting is stored, not just held in memory, so the end of the test removes it
        // again.
        manager->setCallWaitingEnabled(waiting);
        if (others >= 0) {
            CallRecorder entering(manager);
            const QString room = newRoom();
            manager->joinRoom(room);
            QVERIFY(joined(entering, room));
            // Entries put straight into the map: the decision depends on how many others there
            // are, and no connection is needed for that.
            for (int i = 0; i < others; ++i)
                d->peers.insert(QString("p-%1").arg(i), KTVideoPeer{QString("p-%1").arg(i), "Someone"});
            if (!invited.isEmpty())
                d->invitedHandles.insert(invited);
        }
        // The row's own join has been recorded by now. Clearing it lets the last check count just
        // the join that follows from the ring.
        standIn.clearLog();
        QStringList seen;
        QObject context; // the connections end with this test, also on a failure
        connect(manager, &KTVideoCallManager::incomingCall, &context,
                [&seen](const QString &room, const QString &handle, const QString &name, const QVariantList &) {
                    seen << QStringList{"incomingCall", room, handle, name}.join('|');
                });
        connect(manager, &KTVideoCallManager::startVideoRing, &context, [&seen] { seen << "startVideoRing"; });
        connect(manager, &KTVideoCallManager::didLeaveRoom, &context, [&seen] { seen << "didLeaveRoom"; });
        QVERIFY(standIn.push("incoming-call", QString(R"([{"room":"r-in","fromHandle":"%1","fromName":"Caller","participants":[]}])")
                                                   .arg(from).toUtf8()));
        // The log line is written for every ring, also for those that raise no signal, so it is a
        // common point to wait for. The short pause after it gives a wrong extra signal the chance
        // to appear.
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("incoming-call from @" + from), 10000);
        QTest::qWait(300);
        QStringList expectedLines;
        for (const QString &line : expected)
            expectedLines << (line.contains("%1") ? line.arg(from) : line);
        QCOMPARE(seen, expectedLines);
        if (!logLine.isEmpty())
            QVERIFY2(logs.has("[KTVideoCallManager] " + logLine), qPrintable(logs.lines().join('\n')));
        if (answer.isEmpty()) {
            QCOMPARE(standIn.sent("invite-response").size(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("invite-response").size(), 1, 10000);
            // Keys come out in alphabetical order from the map: accept, reason, room.
            QCOMPARE(QString::fromUtf8(compactJson(standIn.sent("invite-response").first().toObject().toVariantMap())), answer);
        }
        // In these rows the ring is still waiting for an answer, so the same setting serves to try
        // a second caller and both ways of declining.
        if (expected.contains("startVideoRing")) {
            QCOMPARE(manager->ringingRoom(), QString("r-in"));
            // A second invitation is announced but rings no louder.
            seen.clear();
            QVERIFY(standIn.push("incoming-call", R"([{"room":"r-two","fromHandle":"cy","fromName":"Cy","participants":[]}])"));
            QTRY_COMPARE_WITH_TIMEOUT(seen, QStringList{"incomingCall|r-two|cy|Cy"}, 10000);
            QCOMPARE(manager->ringingRoom(), QString("r-in"));
            // Declining another room leaves the ring running; declining this one stops it.
            QSignalSpy stopped(manager, &KTVideoCallManager::stopVideoRing);
            manager->declineIncomingCall("r-two");
            QCOMPARE(stopped.size(), 0);
            manager->declineIncomingCall("r-in");
            QCOMPARE(stopped.size(), 1);
            QCOMPARE(manager->ringingRoom(), QString());
            // One answer for each declined room; until then none had been sent for either.
            QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("invite-response").size(), 2, 10000);
        }
        // The manager has left its room and is on the way into the caller's. Waiting for that join
        // keeps it from going out during the next test.
        if (answer.contains("\"accept\":true"))
            QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("join").size(), 1, 20000);
        // Back to the default, so the value from this row does not decide how rings are treated in
        // later tests.
        KTSettings::remove("KTVideoCallWaiting");
    }

    // Bob has signaling but no media engine here: he makes the room, enters it and only then
    // invites, as a real caller does. What he receives shows what Ann's side sends on accepting
    // and in which order.
    void acceptingARing()
    {
        CallRecorder calls(manager);
        VideoPeer bob("video-key-bob");
        QVERIFY(bob.start());
        const QVariantMap created = bob.request("create-room", {{"toHandles", QVariantList{"ann"}}});
        const QString room = created.value("room").toString();
        QVERIFY(bob.request("join", {{"room", room}}).value("ok").toBool());
        // Counts the start of the sound rather than the announcement, as that is what the person
        // called would notice.
        QSignalSpy ring(manager, &KTVideoCallManager::startVideoRing);
        QVERIFY(bob.request("invite", {{"room", room}, {"toHandles", QVariantList{"ann"}}}).value("ok").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(ring.size(), 1, 10000);
        QCOMPARE(manager->ringingRoom(), room);
        // The screen's "Accept Without Camera": the camera goes off as soon as media is up.
        connect(manager, &KTVideoCallManager::didStartLocalVideo, this, [this] { manager->setCameraEnabled(false); });
        manager->acceptIncomingCall(room);
        // The ring is over the moment it is accepted, not when the room has been entered.
        QCOMPARE(manager->ringingRoom(), QString());
        QVERIFY(joined(calls, room));
        // The connection hangs on the test object, which lives for the whole run. Left in place it
        // would switch the camera off at the start of every later call.
        disconnect(manager, &KTVideoCallManager::didStartLocalVideo, this, nullptr);
        QCOMPARE(bob.next("invite-response").value("accept").toBool(), true);
        // Whoever rang is the organizer for the person who accepted.
        QCOMPARE(manager->organizerHandle(), QString("bob"));
        QVERIFY(!manager->isCameraOn());
        // Ann joined second, so she offers; she tells her camera state first.
        QStringList types;
        // Reads Bob's signals up to the offer. The limit of 10 ends the loop when no offer comes,
        // as next() then yields entries without a type.
        while (!types.contains("offer") && types.size() < 10)
            types << bob.next("signal").value("data").toMap().value("type").toString();
        // With the microphone on there is no "mic" message, unlike the muted join in
        // twoProcessesMeet().
        QCOMPARE(types.mid(0, 2), QStringList({"camera", "offer"}));

        // Handed to Ann's other devices: left at once, the service's answer reported after.
        KTCallbackScope scope;
        // Success is reported as an empty string, so the variable starts with a text that cannot
        // be mistaken for it.
        QString result = "not called";
        manager->transferCallToMyDevices(this, scope([&result](const QString &error) { result = error; }));
        QVERIFY(!manager->isInRoom());
        QCOMPARE(calls.lines.last(), QString("didLeaveRoom"));
        QTRY_COMPARE_WITH_TIMEOUT(result, QString(), 20000);
        QCOMPARE(standIn.sent("transfer-to-devices").size(), 1);
        // Handing over takes the place of the ordinary leave; the service must see the one request
        // and not both.
        QCOMPARE(standIn.sent("leave").size(), 0);
        // Nothing to hand over while idle.
        manager->transferCallToMyDevices(nullptr, [&result](const QString &error) { result = error; });
        // Refused on the spot, before anything is sent, which is why the result can be read
        // without waiting and the number of requests stays at one.
        QCOMPARE(result, QString("not-in-call"));
        QCOMPARE(standIn.sent("transfer-to-devices").size(), 1);
    }

    // Last: it replaces the page.
    void rendererKilledInACall()
    {
        CallRecorder calls(manager);
        VideoPeerProcess bob("video-key-bob");
        QVERIFY(bob.start());
        const QString room = newRoom();
        QVERIFY(bob.join(room));
        manager->joinRoom(room);
        QVERIFY(joined(calls, room));
        QTRY_COMPARE_WITH_TIMEOUT(manager->peerCount(), 1, 10000);
        // The history of entering is dropped, so the comparison below covers exactly what the
        // crash caused.
        calls.lines.clear();
        const qint64 pid = enginePage()->renderProcessPid();
        // Must be a real process id: kill() with 0 would send the signal to the test's own process
        // group.
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(calls.lines.contains("didLeaveRoom"), 15000);
        // The peer goes first, then the room, and the explanation for the user comes last, when
        // the call is already over.
        QCOMPARE(calls.lines, QStringList({"peerDidLeave|" + bob.selfId, "didLeaveRoom",
                                              "engineProblem|The video engine stopped unexpectedly, so the call ended."}));
        // Signaling does not depend on the page, so the service is still told properly and Bob
        // need not wait for a grace period.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("leave").size(), 1, 10000);
        // Bob sees Ann go.
        QCOMPARE(bob.next("peerDidLeave").value("peer").toString(), selfId());
        // A new page must come up by itself, ready for the next call; until then a join would have
        // nothing to start its media in.
        QTRY_VERIFY_WITH_TIMEOUT(d->pageReady, 30000);
    }
};

// Written out instead of using a Qt Test macro, because the settings for the web engine must
// precede the application object and the test object must be gone before the application is.
int main(int argc, char **argv)
{
    // Chromium takes its flags from the environment when the engine starts, so this comes first.
    // It gives the page made-up media devices, so the tests do not depend on the machine's
    // hardware.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--use-fake-device-for-media-stream");
    // Qt WebEngine needs shared OpenGL contexts, and this attribute has an effect only when set
    // before the application is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    int result = 0;
    {
        tst_VideoCall test;
        result = QTest::qExec(&test, argc, argv);
    }
    // The web engine reports its own shutdown after the test log is gone.
    qInstallMessageHandler(nullptr);
    return result;
}
#include "tst_videocall.moc"
