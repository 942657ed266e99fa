// Video calls end to end: the manager with its real engine page (fake camera and microphone)
// against the stand-in's video service, and other people played by engine pages of their own in
// this process, relaying their signals over their own real-time connections. Joins, every exit
// path, the peer mesh with media both ways, and what peers tell each other.

#include "KTJson.h"
#include "KTSettings.h"
#include "KTVideoCallManager.h"
#include "KTVideoEnginePage.h"
#include "KTVideoSignalingManager.h"
#include "KTWebBridge.h"
#include "RealtimeTestSupport.h"
#include "VideoFarEnd.h"
#include "VideoTestSupport.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTimeZone>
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
    explicit CallRecorder(KTVideoCallManager *m)
    {
        connect(m, &KTVideoCallManager::didJoinRoom, this,
                [this](const QString &room, const QString &message, const QString &code, const QString &opensAt) {
                    lines << QStringList{"didJoinRoom", room, message, code, opensAt}.join('|');
                });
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
        connect(m, &KTVideoCallManager::meetingClosesAtChanged, this, [this](const QDateTime &at, const QString &by) {
            lines << "meetingClosesAtChanged|" + at.toUTC().toString(Qt::ISODate) + "|" + by;
        });
    }
    QStringList lines;
};

} // namespace

class tst_VideoCall : public QObject
{
    Q_OBJECT
    LogCapture logs;
    VideoStandIn standIn;
    KTVideoCallManager *manager = nullptr;
    KTVideoCallManager::Private *d = nullptr;
    KTVideoSignalingManager *signaling = nullptr;

    QWebEnginePage *enginePage() { return qobject_cast<QWebEngineView *>(manager->engineView())->page(); }
    bool online()
    {
        if (signaling->registrationState() == KTVideoRegistrationState::Registered)
            return true;
        QSignalSpy online(manager, &KTVideoCallManager::didGoOnline);
        manager->connectWithAPIKey("video-key-ann");
        return online.wait(15000) || signaling->registrationState() == KTVideoRegistrationState::Registered;
    }
    // A room the service made, with nobody in it yet.
    QString newRoom()
    {
        QString room;
        signaling->createRoomForHandles({"cy"}, nullptr, [&room](const QString &r, const KTVideoSignalingError &) { room = r; });
        (void)QTest::qWaitFor([&room] { return !room.isEmpty(); }, 10000);
        return room;
    }
    bool joined(CallRecorder &calls, const QString &room)
    {
        return QTest::qWaitFor([&] { return calls.lines.contains("didJoinRoom|" + room + "|||"); }, 20000);
    }

    // Ann joins a new room in which these people already are.
    bool meet(CallRecorder &calls, const QList<FarEnd *> &people)
    {
        const QString room = newRoom();
        for (FarEnd *far : people) {
            if (!far->start() || !far->join(room))
                return false;
        }
        manager->joinRoom(room);
        return joined(calls, room);
    }

private Q_SLOTS:
    void initTestCase()
    {
        logs.install();
        QVERIFY2(standIn.start({"realtime", "video"}), qPrintable(standIn.lastError()));
        qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
        qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
        // No network here: the STUN server is one on loopback that never answers.
        KTSettings::setValue("KTVideoStunServer", "stun:127.0.0.1:9");
        manager = KTVideoCallManager::instance();
        d = KTVideoCallManagerTestAccess::d(manager);
        signaling = KTVideoSignalingManager::instance();
        // The page again, now with the test's view of its internals.
        QVERIFY(manager->engineView());
        d->engineProfile->scripts()->insert(frameHook());
        QTRY_VERIFY_WITH_TIMEOUT(d->pageReady, 30000);
        d->pageReady = false;
        d->enginePage->load(QUrl("qrc:/web/video/engine.html"));
        QTRY_VERIFY_WITH_TIMEOUT(d->pageReady, 30000);
        QCOMPARE(evaluate(enginePage(), "typeof window.__frame").toString(), QString("object"));
        QVERIFY(online());
    }
    void init()
    {
        QVERIFY(!manager->isInRoom() && !manager->isJoining());
        QVERIFY(online());
        standIn.clearLog();
        logs.clear();
    }
    void cleanupTestCase()
    {
        // Everything that logs goes while the test log still exists.
        manager->shutdown();
        standIn.stop();
        QTest::qWait(200);
    }
    void cleanup()
    {
        if (manager->isInRoom() || manager->isJoining())
            manager->leaveRoom();
    }

    void iceServers_data()
    {
        QTest::addColumn<QString>("turn");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no turn") << "{}" << R"([{"urls":["stun:127.0.0.1:9"]}])";
        QTest::newRow("turn without urls") << R"({"urls":[],"username":"u"})" << R"([{"urls":["stun:127.0.0.1:9"]}])";
        QTest::newRow("turn") << R"({"urls":["turn:t.example:3478"],"username":"u","credential":"c"})"
                              << R"([{"urls":["stun:127.0.0.1:9"]},{"credential":"c","urls":["turn:t.example:3478"],"username":"u"}])";
    }
    void iceServers()
    {
        QFETCH(QString, turn);
        QFETCH(QString, expected);
        KTVideoSignalingManager::Private *s = KTVideoSignalingTestAccess::d(signaling);
        const QVariantMap saved = s->turnServer;
        s->turnServer = KTJson::parse(turn.toUtf8()).toMap();
        QCOMPARE(QString::fromUtf8(compactJson(manager->iceServers())), expected);
        s->turnServer = saved;
    }

    // ---- Local media ----

    void joinWaitsForLocalMedia()
    {
        CallRecorder calls(manager);
        const QString room = newRoom();
        manager->joinRoom(room);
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
        QCOMPARE(calls.lines.last(), QString("didLeaveRoom"));
        QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("leave").size(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(enginePage(), "String(__frame.state.audioTrack)").toString(), QString("null"), 10000);
    }

    void localMediaAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("microphone refused")
            << R"({"type":"localMedia","audio":false,"video":false,"audioError":"NotAllowedError: no","cameraError":"no camera"})"
            << QStringList{"engineProblem|Your microphone couldn't be opened — others won't hear you.", "didStartLocalVideo|0", "ran"};
        QTest::newRow("camera running")
            << R"({"type":"localMedia","audio":true,"video":true,"cameraLabel":"Cam"})" << QStringList{"didStartLocalVideo|1", "ran"};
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
        d->startLocalMedia([&calls] { calls.lines << "ran"; });
        QVariantMap message = KTJson::parse(answer.toUtf8()).toMap();
        if (!message.contains("gen"))
            message.insert("gen", d->generation);
        d->handleEngineMessage(message);
        QCOMPARE(calls.lines, expected);
        QCOMPARE(manager->hasLocalVideo(), expected.contains("didStartLocalVideo|1"));
        if (expected.isEmpty()) {
            QVERIFY(!logs.matching("Camera start finished after the call was torn down — ignoring").isEmpty());
            QVERIFY(d->pendingLocalMedia);
        }
        d->pendingLocalMedia = nullptr;
        d->localMediaTimer->stop();
        evaluate(enginePage(), "ktEngine.startLocalMedia = window.__realStart; true");
    }

    void silentPageStillJoins()
    {
        evaluate(enginePage(), "window.__realStart = ktEngine.startLocalMedia; ktEngine.startLocalMedia = function () {}; true");
        CallRecorder calls(manager);
        const QString room = newRoom();
        manager->joinRoom(room);
        QTest::qWait(10000);
        QCOMPARE(standIn.sent("join").size(), 0);
        QVERIFY(joined(calls, room));
        QCOMPARE(calls.lines.first(), QString("didStartLocalVideo|0"));
        QVERIFY(!logs.matching("local media did not answer in time — joining anyway").isEmpty());
        evaluate(enginePage(), "ktEngine.startLocalMedia = window.__realStart; true");
    }

    // ---- Rooms ----

    void leaveWhileWaitingForMedia()
    {
        evaluate(enginePage(), "window.__realStart = ktEngine.startLocalMedia; ktEngine.startLocalMedia = function () {}; true");
        CallRecorder calls(manager);
        manager->joinRoom(newRoom());
        manager->leaveRoom();
        QCOMPARE(calls.lines, QStringList{"didLeaveRoom"});
        // Nothing of that attempt comes back: no join at the deadline either.
        QTest::qWait(13000);
        QCOMPARE(standIn.sent("join").size(), 0);
        QCOMPARE(calls.lines, QStringList{"didLeaveRoom"});
        evaluate(enginePage(), "ktEngine.startLocalMedia = window.__realStart; true");
    }

    void answerAfterLeaving()
    {
        CallRecorder calls(manager);
        const QString room = newRoom();
        QVERIFY(standIn.reply("join", "args", R"([{"ok":true,"peers":[]}])", 1500));
        manager->joinRoom(room);
        QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("join").size(), 1, 15000);
        manager->leaveRoom();
        QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("leave").size(), 1, 10000);
        QCOMPARE(calls.lines, QStringList({"didStartLocalVideo|0", "didLeaveRoom"}));
        QVERIFY(!manager->isInRoom());
    }

    void refusedJoins_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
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
        QVERIFY(standIn.reply(event, "args", answer.toUtf8()));
        const QString room = newRoom();
        if (event == "join")
            manager->joinRoom(room);
        else
            manager->joinRoomWithCode(" abcd-2345 ", {"bob"});
        QTRY_COMPARE_WITH_TIMEOUT(calls.lines.size(), 2, 20000);
        QCOMPARE(calls.lines.last(), expected.arg(room));
        QVERIFY(!manager->isInRoom() && !manager->isJoining());
        // Nobody is rung, now or into the next room.
        QCOMPARE(d->pendingInviteHandles, QStringList());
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
        QVERIFY(joined(calls, "sched-WXYZ2345"));
        QCOMPARE(standIn.sent("join-by-code").first().toObject().value("code").toString(), QString("WXYZ2345"));
        QVERIFY(manager->isOrganizer());
        QVERIFY(manager->canExtendMeeting());
        QCOMPARE(manager->organizerHandle(), QString("ann"));
        QCOMPARE(manager->meetingClosesAt(), QDateTime(QDate(2030, 1, 1), QTime(12, 0), QTimeZone::utc()));
        // A participant without a name is shown by handle.
        QCOMPARE(manager->participants().first().toMap().value("name").toString(), QString("bob"));

        // Extensions of another room, or without a readable time, change nothing.
        d->handleRoomExtended({{"room", "sched-OTHER"}, {"closesAt", "2030-01-01T13:00:00.000Z"}});
        d->handleRoomExtended({{"room", "sched-WXYZ2345"}, {"closesAt", "soon"}});
        d->handleRoomExtended({{"room", "sched-WXYZ2345"}, {"closesAt", "2030-01-01T12:30:00Z"}, {"by", QVariantMap{{"name", "Bob"}}}});
        QCOMPARE(calls.lines.last(), QString("meetingClosesAtChanged|2030-01-01T12:30:00Z|Bob"));
        QCOMPARE(calls.lines.filter("meetingClosesAtChanged").size(), 1);

        // The service closes another room, then this one.
        QVERIFY(standIn.push("room-closed", R"([{"room":"sched-OTHER","code":"OTHER","reason":"ended"}])"));
        QVERIFY(standIn.push("room-closed", R"([{"room":"sched-WXYZ2345","code":"WXYZ2345","reason":""}])"));
        QTRY_VERIFY_WITH_TIMEOUT(calls.lines.contains("scheduledRoomClosed|WXYZ2345|"), 10000);
        QCOMPARE(calls.lines.filter("scheduledRoomClosed").size(), 1);
        QCOMPARE(calls.lines.mid(calls.lines.size() - 2), QStringList({"didLeaveRoom", "scheduledRoomClosed|WXYZ2345|"}));
        QVERIFY(!logs.matching("[KTVideoCallManager] scheduled room closed (?) — ending the call").isEmpty());
        QVERIFY(!manager->isOrganizer() && !manager->hasScheduledRoomInfo());
    }

    void callingPeople()
    {
        CallRecorder calls(manager);
        VideoPeer bob("video-key-bob");
        QVERIFY(bob.start());
        manager->callHandles({"@Bob"});
        QTRY_VERIFY_WITH_TIMEOUT(calls.lines.filter("didSendInvites").size() == 1, 20000);
        // Rung only once inside.
        const QList<QJsonValue> invites = standIn.sent("invite");
        QCOMPARE(invites.size(), 1);
        QCOMPARE(invites.first()["room"].toString(), manager->roomId());
        QCOMPARE(bob.next("incoming-call").value("room").toString(), manager->roomId());
        QVERIFY(manager->isOrganizer());
        QCOMPARE(d->invitedHandles, QSet<QString>({"bob"}));

        // A second call while in this one is refused before anything is sent.
        manager->callHandles({"cy"});
        QTest::qWait(500);
        QCOMPARE(standIn.sent("create-room").size(), 1);
        QVERIFY(!logs.matching("[KTVideoCallManager] callHandles ignored - already in a room").isEmpty());
        manager->leaveRoom();
        QVERIFY(d->invitedHandles.isEmpty());
        QVERIFY(!manager->isOrganizer());
    }

    void signalingLostWhileJoining()
    {
        CallRecorder calls(manager);
        QVERIFY(standIn.reply("join", "none"));
        manager->joinRoom(newRoom());
        QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("join").size(), 1, 15000);
        QVERIFY(manager->isJoining());
        standIn.control("POST", "/realtime/disconnect", R"({"port":3030,"close":true})");
        QTRY_VERIFY_WITH_TIMEOUT(calls.lines.contains("signalingDidDisconnect"), 15000);
        QCOMPARE(calls.lines.mid(calls.lines.size() - 2), QStringList({"didLeaveRoom", "signalingDidDisconnect"}));
        QVERIFY(!manager->isJoining());
        // The channel comes back by itself and registers again.
        QTRY_COMPARE_WITH_TIMEOUT(signaling->registrationState(), int(KTVideoRegistrationState::Registered), 30000);
    }

    // ---- The mesh, with media ----

    void twoPeopleMeet()
    {
        CallRecorder calls(manager);
        FarEnd bob("video-key-bob");
        QVERIFY(bob.start());
        const QString room = newRoom();
        QVERIFY(bob.join(room));
        // Ann joins muted, without a camera, with the call's chat already known.
        manager->setMicMuted(true);
        manager->shareVideoChatChannel("chat-uuid-1");
        manager->joinRoom(room);
        QVERIFY(joined(calls, room));
        QCOMPARE(manager->peerCount(), 1);
        QVERIFY(!logs.matching("[KTVideoCallManager] Created PC for " + bob.selfId + " (Bob Stone), offer=1 (mesh size 1)").isEmpty());

        // Connected both ways, with media flowing each way.
        QSignalSpy ice(manager, &KTVideoCallManager::peerIceStateChanged);
        QTRY_VERIFY_WITH_TIMEOUT(d->peers.value(bob.selfId).iceState == "connected"
                                     || d->peers.value(bob.selfId).iceState == "completed", 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(hasMediaBothLanes(inboundMedia(enginePage(), bob.selfId)), qPrintable(inboundMedia(enginePage(), bob.selfId)), 30000);
        // Ann has no camera: what Bob sees is her idle screen lane, and he hears her.
        QTRY_VERIFY_WITH_TIMEOUT(hasMediaBothLanes(inboundMedia(bob.page(), KTVideoSignalingTestAccess::d(signaling)->selfId)), 30000);
        QVERIFY(d->peers.value(bob.selfId).controlChannelOpen);

        // What Bob was told, in order, before any media.
        QCOMPARE(bob.appState(), QStringList({"camera:off", "mic:off", "video-channel:chat-uuid-1"}));
        // The offer names its streams "local" and "screen" only.
        QString offer;
        for (const auto &[from, data] : bob.received) {
            if (data.value("type") == "offer")
                offer = data.value("sdp").toString();
        }
        QVERIFY(!offer.isEmpty());
        QSet<QString> streams;
        for (const QRegularExpressionMatch &m : QRegularExpression("a=msid:(\\S+)").globalMatch(offer))
            streams.insert(m.captured(1));
        QCOMPARE(streams, QSet<QString>({"local", "screen"}));

        // Bob speaks and is heard: the poll reads his level from the statistics.
        manager->setMicMuted(false);
        QTRY_VERIFY_WITH_TIMEOUT(d->peers.value(bob.selfId).level > 0.0f, 15000);

        // Bob leaves: his connection goes, and the microphone is toggled once.
        bob.leave();
        QTRY_VERIFY_WITH_TIMEOUT(calls.lines.contains("peerDidLeave|" + bob.selfId), 15000);
        QCOMPARE(manager->peerCount(), 0);
        QVERIFY(!logs.matching("[KTVideoCallManager] Removed peer " + bob.selfId + " (mesh size 0)").isEmpty());
        QCOMPARE(logs.matching("Re-syncing local audio").size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(enginePage(), "__frame.peers.size").toInt(), 0, 10000);
        manager->leaveRoom();
        manager->setMicMuted(false);
    }

    void threePeopleAndTwoDrops()
    {
        CallRecorder calls(manager);
        FarEnd bob("video-key-bob");
        FarEnd cy("video-key-cy");
        QVERIFY(meet(calls, {&bob, &cy}));
        QCOMPARE(manager->peerCount(), 2);
        QCOMPARE(logs.matching("[KTVideoCallManager] Created PC for ").filter("(mesh size 2)").size(), 1);
        for (FarEnd *far : {&bob, &cy}) {
            QTRY_VERIFY_WITH_TIMEOUT(hasMediaBothLanes(inboundMedia(enginePage(), far->selfId)), 30000);
        }
        // Both leave within the toggle: one toggle.
        bob.leave();
        cy.leave();
        QTRY_COMPARE_WITH_TIMEOUT(manager->peerCount(), 0, 15000);
        QCOMPARE(logs.matching("Re-syncing local audio").size(), 1);
        QCOMPARE(logs.matching("(mesh size 1)").filter("Removed peer").size(), 1);
    }

    void iceGrace()
    {
        CallRecorder calls(manager);
        manager->joinRoom(newRoom());
        QTRY_VERIFY_WITH_TIMEOUT(manager->isInRoom(), 20000);
        for (const char *id : {"p-back", "p-gone"})
            d->createPeer(id, id, false);
        manager->setMicMuted(true); // no toggle while muted
        const auto ice = [this](const QString &peer, const QString &state) {
            d->handleEngineMessage({{"type", "ice"}, {"peer", peer}, {"state", state}});
        };
        ice("p-back", "disconnected");
        ice("p-gone", "disconnected");
        QTest::qWait(3000);
        ice("p-back", "connected");
        QTRY_VERIFY_WITH_TIMEOUT(calls.lines.contains("peerDidLeave|p-gone"), 10000);
        QVERIFY(!logs.matching("[KTVideoCallManager] Peer p-gone still down after grace — dropping to stop stale audio").isEmpty());
        QTest::qWait(6000);
        QCOMPARE(calls.lines.filter("peerDidLeave").size(), 1);
        QCOMPARE(manager->peerCount(), 1);
        QCOMPARE(logs.matching("Re-syncing local audio").size(), 0);
        ice("p-back", "failed");
        QCOMPARE(calls.lines.filter("peerDidLeave").size(), 2);
        manager->setMicMuted(false);
    }

    // What peers tell each other over signaling, as the manager takes it.
    void signalsFromPeers_data()
    {
        QTest::addColumn<QStringList>("messages"); // "peer json" each
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("a whole display, controllable by default")
            << QStringList{R"(p-a {"type":"screen-share","active":true,"fullDisplay":true,"kind":"screen"})"}
            << QStringList{"peerScreenShareStarted|p-a|Ann|false"} << "@Ann screen share started (display)";
        QTest::newRow("a window, stopped") << QStringList{R"(p-a {"type":"screen-share","active":false})"}
                                           << QStringList{"peerScreenShareStopped|p-a"} << "@Ann screen share stopped (window)";
        QTest::newRow("share state of a stranger") << QStringList{R"(p-z {"type":"screen-share","active":true})"}
                                                   << QStringList{} << "";
        QTest::newRow("camera and microphone")
            << QStringList{R"(p-a {"type":"camera","on":false})", R"(p-a {"type":"mic","on":false})"}
            << QStringList{"peerCameraChanged|p-a|false", "peerMicChanged|p-a|false"} << "";
        QTest::newRow("chat channel once") << QStringList{R"(p-a {"type":"video-channel","uuid":"u-1"})",
                                                          R"(p-z {"type":"video-channel","uuid":"u-1"})",
                                                          R"(p-a {"type":"video-channel","uuid":""})"}
                                           << QStringList{"videoChatChannelResolved|u-1"} << "";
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
        QTest::newRow("an offer before the announcement")
            << QStringList{R"(p-new {"type":"offer","sdp":"v=0"})"} << QStringList{}
            << "Created PC for p-new (), offer=0 (mesh size 2)";
    }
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
        connect(manager, &KTVideoCallManager::peerScreenShareStarted, this,
                [&seen](const QString &id, const QString &name, bool track) {
                    seen << QString("peerScreenShareStarted|%1|%2|%3").arg(id, name, track ? "true" : "false");
                });
        connect(manager, &KTVideoCallManager::peerScreenShareStopped, this,
                [&seen](const QString &id) { seen << "peerScreenShareStopped|" + id; });
        connect(manager, &KTVideoCallManager::peerCameraChanged, this,
                [&seen](const QString &id, bool on) { seen << QString("peerCameraChanged|%1|%2").arg(id, on ? "true" : "false"); });
        connect(manager, &KTVideoCallManager::peerMicChanged, this,
                [&seen](const QString &id, bool on) { seen << QString("peerMicChanged|%1|%2").arg(id, on ? "true" : "false"); });
        connect(manager, &KTVideoCallManager::videoChatChannelResolved, this,
                [&seen](const QString &uuid) { seen << "videoChatChannelResolved|" + uuid; });
        connect(manager, &KTVideoCallManager::recordingInProgressLateJoinBy, this,
                [&seen](const QString &by) { seen << "recordingInProgressLateJoinBy|" + by; });
        connect(manager, &KTVideoCallManager::recordingStateChanged, this, [&seen](bool on, const QString &by) {
            seen << QString("recordingStateChanged|%1|%2").arg(on ? "true" : "false", by);
        });
        for (const QString &line : messages)
            d->handleSignal(line.section(' ', 0, 0), KTJson::parse(line.section(' ', 1).toUtf8()).toMap());
        QCOMPARE(seen, expected);
        if (!logLine.isEmpty())
            QVERIFY2(logs.has("[KTVideoCallManager] " + logLine), qPrintable(logs.matching("KTVideoCallManager").join('\n')));
        if (QTest::currentDataTag() == QString("a whole display, controllable by default"))
            QVERIFY(d->peers.value("p-a").controllable);
        disconnect(manager, nullptr, this, nullptr);
    }

    // A person whose machine stalls: back within the grace period they stay, past it they go.
    void stalledPeer()
    {
        CallRecorder calls(manager);
        FarEnd bob("video-key-bob");
        FarEnd cy("video-key-cy");
        QVERIFY(meet(calls, {&bob, &cy}));
        for (FarEnd *far : {&bob, &cy})
            QTRY_VERIFY_WITH_TIMEOUT(hasMediaBothLanes(inboundMedia(enginePage(), far->selfId)), 30000);
        const qint64 bobPid = bob.page()->renderProcessPid();
        const qint64 cyPid = cy.page()->renderProcessPid();
        QVERIFY(bobPid > 0 && cyPid > 0 && bobPid != cyPid && bobPid != enginePage()->renderProcessPid());
        // Whatever happens below, no renderer stays stopped.
        const std::shared_ptr<void> resume(nullptr, [bobPid, cyPid](void *) {
            ::kill(pid_t(bobPid), SIGCONT);
            ::kill(pid_t(cyPid), SIGCONT);
        });
        ::kill(pid_t(bobPid), SIGSTOP);
        ::kill(pid_t(cyPid), SIGSTOP);
        QTRY_COMPARE_WITH_TIMEOUT(d->peers.value(bob.selfId).iceState, QString("disconnected"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(d->peers.value(cy.selfId).iceState, QString("disconnected"), 30000);
        // Bob comes back at once; Cy stays stalled past the grace period.
        ::kill(pid_t(bobPid), SIGCONT);
        QTRY_VERIFY_WITH_TIMEOUT(calls.lines.contains("peerDidLeave|" + cy.selfId), 20000);
        ::kill(pid_t(cyPid), SIGCONT);
        QVERIFY(logs.has("[KTVideoCallManager] Peer " + cy.selfId + " still down after grace — dropping to stop stale audio"));
        QVERIFY(d->peers.contains(bob.selfId));
        QTRY_VERIFY_WITH_TIMEOUT(d->peers.value(bob.selfId).iceState == "connected", 15000);
        QCOMPARE(calls.lines.filter("peerDidLeave").size(), 1);
    }

    // ---- Incoming calls ----

    void ringing_data()
    {
        QTest::addColumn<int>("others"); // -1: not in a call
        QTest::addColumn<QString>("invited");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("answer"); // the invite-response sent, as JSON
        const QStringList rings{"incomingCall|r-in|%1|Caller", "startVideoRing"};
        QTest::newRow("idle") << -1 << "" << true << "bob" << rings << "" << "";
        QTest::newRow("alone, not ringing them") << 0 << "" << true << "bob" << rings
                                                 << "Ring from @bob while in a room (0 others) — ringing through" << "";
        QTest::newRow("two others, call waiting") << 2 << "" << true << "bob" << rings
                                                  << "Ring from @bob while in a room (2 others) — ringing through" << "";
        QTest::newRow("one other, waiting off") << 1 << "" << false << "bob" << QStringList{}
                                                << "Busy (call waiting off) - auto-declining ring from @bob"
                                                << R"({"accept":false,"reason":"busy","room":"r-in"})";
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
        manager->setCallWaitingEnabled(waiting);
        if (others >= 0) {
            CallRecorder entering(manager);
            const QString room = newRoom();
            manager->joinRoom(room);
            QVERIFY(joined(entering, room));
            for (int i = 0; i < others; ++i)
                d->peers.insert(QString("p-%1").arg(i), KTVideoPeer{QString("p-%1").arg(i), "Someone"});
            if (!invited.isEmpty())
                d->invitedHandles.insert(invited);
        }
        standIn.clearLog();
        QStringList seen;
        connect(manager, &KTVideoCallManager::incomingCall, this,
                [&seen](const QString &room, const QString &handle, const QString &name, const QVariantList &) {
                    seen << QStringList{"incomingCall", room, handle, name}.join('|');
                });
        connect(manager, &KTVideoCallManager::startVideoRing, this, [&seen] { seen << "startVideoRing"; });
        connect(manager, &KTVideoCallManager::didLeaveRoom, this, [&seen] { seen << "didLeaveRoom"; });
        QVERIFY(standIn.push("incoming-call", QString(R"([{"room":"r-in","fromHandle":"%1","fromName":"Caller","participants":[]}])")
                                                   .arg(from).toUtf8()));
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
            QCOMPARE(QString::fromUtf8(compactJson(standIn.sent("invite-response").first().toObject().toVariantMap())), answer);
        }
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
            QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("invite-response").size(), 2, 10000);
        }
        if (answer.contains("\"accept\":true"))
            QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("join").size(), 1, 20000);
        disconnect(manager, nullptr, this, nullptr);
        KTSettings::remove("KTVideoCallWaiting");
    }

    void acceptingARing()
    {
        CallRecorder calls(manager);
        VideoPeer bob("video-key-bob");
        QVERIFY(bob.start());
        const QVariantMap created = bob.request("create-room", {{"toHandles", QVariantList{"ann"}}});
        const QString room = created.value("room").toString();
        QVERIFY(bob.request("join", {{"room", room}}).value("ok").toBool());
        QSignalSpy ring(manager, &KTVideoCallManager::startVideoRing);
        QVERIFY(bob.request("invite", {{"room", room}, {"toHandles", QVariantList{"ann"}}}).value("ok").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(ring.size(), 1, 10000);
        QCOMPARE(manager->ringingRoom(), room);
        // The screen's "Accept Without Camera": the camera goes off as soon as media is up.
        connect(manager, &KTVideoCallManager::didStartLocalVideo, this, [this] { manager->setCameraEnabled(false); });
        manager->acceptIncomingCall(room);
        QCOMPARE(manager->ringingRoom(), QString());
        QVERIFY(joined(calls, room));
        disconnect(manager, &KTVideoCallManager::didStartLocalVideo, this, nullptr);
        QCOMPARE(bob.next("invite-response").value("accept").toBool(), true);
        QCOMPARE(manager->organizerHandle(), QString("bob"));
        QVERIFY(!manager->isCameraOn());
        // Ann joined second, so she offers; she tells her camera state first.
        QStringList types;
        while (!types.contains("offer") && types.size() < 10)
            types << bob.next("signal").value("data").toMap().value("type").toString();
        QCOMPARE(types.mid(0, 2), QStringList({"camera", "offer"}));

        // Handed to Ann's other devices: left at once, the service's answer reported after.
        QString result = "not called";
        manager->transferCallToMyDevices(this, [&result](const QString &error) { result = error; });
        QVERIFY(!manager->isInRoom());
        QCOMPARE(calls.lines.last(), QString("didLeaveRoom"));
        QTRY_COMPARE_WITH_TIMEOUT(result, QString(), 10000);
        QCOMPARE(standIn.sent("transfer-to-devices").size(), 1);
        QCOMPARE(standIn.sent("leave").size(), 0);
        // Nothing to hand over while idle.
        manager->transferCallToMyDevices(nullptr, [&result](const QString &error) { result = error; });
        QCOMPARE(result, QString("not-in-call"));
        QCOMPARE(standIn.sent("transfer-to-devices").size(), 1);
    }

    // Last: it replaces the page.
    void rendererKilledInACall()
    {
        CallRecorder calls(manager);
        FarEnd bob("video-key-bob");
        QVERIFY(bob.start());
        const QString room = newRoom();
        QVERIFY(bob.join(room));
        manager->joinRoom(room);
        QVERIFY(joined(calls, room));
        calls.lines.clear();
        const qint64 pid = enginePage()->renderProcessPid();
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(calls.lines.contains("didLeaveRoom"), 15000);
        QCOMPARE(calls.lines, QStringList({"peerDidLeave|" + bob.selfId, "didLeaveRoom",
                                              "engineProblem|The video engine stopped unexpectedly, so the call ended."}));
        QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("leave").size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(d->pageReady, 30000);
    }
};

int main(int argc, char **argv)
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--use-fake-device-for-media-stream");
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
