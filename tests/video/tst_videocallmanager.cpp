// The call manager without its page: made with no engine, the relays of signaling, the ends of a
// session, losing signaling and holding the screen saver off over a private session bus.

#include "KTNotificationCenter.h"
#include "KTTestDesktopServices.h"
#include "KTVideoCallManager.h"
#include "KTVideoSignalingManager.h"
#include "RealtimeTestSupport.h"
#include "VideoTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

namespace {

// Every outward signal this test looks at, one line each, in order.
class CallRecorder : public QObject
{
public:
    // The connections take this object as context, so they end when the recorder goes out of scope
    // at the end of a test. The manager outlives it and would otherwise call into a dead object.
    explicit CallRecorder(KTVideoCallManager *m)
    {
        connect(m, &KTVideoCallManager::didGoOnline, this, [this] { lines << "didGoOnline"; });
        connect(m, &KTVideoCallManager::registrationFailed, this,
                [this](const QString &code) { lines << "registrationFailed|" + code; });
        connect(m, &KTVideoCallManager::inviteeDidRespond, this, [this](const QString &h, bool a, const QString &why) {
            lines << QString("inviteeDidRespond|%1|%2|%3").arg(h, a ? "true" : "false", why);
        });
        connect(m, &KTVideoCallManager::stopVideoRing, this, [this] { lines << "stopVideoRing"; });
        connect(m, &KTVideoCallManager::ringCanceled, this,
                [this](const QString &r, const QString &why) { lines << "ringCanceled|" + r + "|" + why; });
        connect(m, &KTVideoCallManager::peerDidLeave, this, [this](const QString &id) { lines << "peerDidLeave|" + id; });
        connect(m, &KTVideoCallManager::didLeaveRoom, this, [this] { lines << "didLeaveRoom"; });
        connect(m, &KTVideoCallManager::signalingDidDisconnect, this, [this] { lines << "signalingDidDisconnect"; });
        // State changes arrive through the notification centre rather than as a signal. The line
        // ends in 1 when the sender is the recorded manager and in 0 otherwise, so "callState|1"
        // also checks who posted it.
        KTNotificationCenter::instance()->addObserver(KTVideoCallStateDidChangeNotification, this,
                                                      [this](const KTNotification &n) {
                                                          lines << QString("callState|%1").arg(n.sender == m_manager);
                                                      });
        // The observer above reads this member when a notification arrives, not when it is
        // registered, so setting it last is enough as long as nothing is posted during
        // construction.
        m_manager = m;
    }
    QStringList lines;

private:
    KTVideoCallManager *m_manager = nullptr;
};

} // namespace

// The tests share one manager and one signaling object for the whole run, and they read and write
// the manager's private state directly. Whatever a test changes there must be undone by the test
// itself or by cleanup(), or it leaks into the next one.
class tst_VideoCallManager : public QObject
{
    Q_OBJECT
    LogCapture logs;
    KTVideoCallManager *manager = nullptr;
    KTVideoCallManager::Private *d = nullptr;
    KTVideoSignalingManager *signaling = nullptr;
    // Made afresh for each test but not started: a test that wants the service on the bus calls
    // start() itself, and noScreenSaver() relies on it being absent.
    std::unique_ptr<KTTestScreenSaver> screenSaver;

    // Writes the state of a call straight into the manager, with no page or server involved. With
    // false the manager is joining and has no room id yet, but it still has peers, an organizer
    // flag and room details, so a teardown has something to clear in each field.
    void putInCall(bool inRoom)
    {
        d->inRoom = inRoom;
        d->joining = !inRoom;
        d->roomId = inRoom ? "r1" : QString();
        d->organizer = true;
        d->roomInfo = {{"closesAt", "2030-01-01T10:00:00Z"}};
        // Inserted in reverse on purpose: losingSignaling() expects p-a to leave before p-b, so
        // the order must come from the ids and not from insertion.
        for (const QString &id : QStringList{"p-b", "p-a"})
            d->peers.insert(id, KTVideoPeer{id, id.toUpper()});
    }

private Q_SLOTS:
    void initTestCase()
    {
        logs.install();
        manager = KTVideoCallManager::instance();
        d = KTVideoCallManagerTestAccess::d(manager);
        signaling = KTVideoSignalingManager::instance();
    }
    void init()
    {
        logs.clear();
        screenSaver = std::make_unique<KTTestScreenSaver>();
    }
    void cleanup()
    {
        // Back to idle with nothing held, whatever the test left. A stopped service answers what
        // it still owes with an error, so nothing of this test is pending in the next.
        d->inRoom = d->joining = false;
        // activeSpeaker() and stageLists() leave their peers behind and count on this line to
        // remove them.
        d->peers.clear();
        d->ringingRoom.clear();
        screenSaver.reset();
        manager->setDisplaySleepInhibited(false);
        // A request still in flight would deliver its answer into the next test, so the manager
        // must have seen the end of it before the cookie is reset below.
        QTRY_VERIFY_WITH_TIMEOUT(!d->inhibitInFlight, 30000);
        QTest::qWait(300);
        // These tests read zero as "no cookie held". lateCookieIsGivenBack() ends while still
        // holding one, and the service that issued it is already gone here.
        d->inhibitCookie = 0;
    }

    // Each poll: the levels of that poll ("id=level", smoothed already) and the speaker after it.
    void activeSpeaker_data()
    {
        QTest::addColumn<QStringList>("polls");
        QTest::addColumn<QStringList>("speakers");
        // Silence alone does not remove a speaker: a drops to 0 and stays active because nobody
        // else is louder.
        QTest::newRow("one speaker, then silence") << QStringList{"a=0.05", "a=0", "a=0"} << QStringList{"a", "a", "a"};
        // A level of exactly 0.02 does not make a speaker, so the id stays empty.
        QTest::newRow("not above the threshold") << QStringList{"a=0.02", "a=0.01,b=0.015"} << QStringList{"", ""};
        // b is louder from the second poll on, but a is still audible at 0.03. b therefore has to
        // lead on polls 2, 3 and 4 and takes over on the last of them.
        QTest::newRow("takeover on the third poll")
            << QStringList{"a=0.05", "a=0.03,b=0.1", "a=0.03,b=0.1", "a=0.03,b=0.1"} << QStringList{"a", "a", "a", "b"};
        // b leads on poll 2, then a leads again on poll 3 with 0.2 and b's count is lost. b needs
        // three new leads in a row, polls 4, 5 and 6, before it becomes the speaker.
        QTest::newRow("the speaker loudest again resets the count")
            << QStringList{"a=0.05", "a=0.03,b=0.1", "a=0.2,b=0.1", "a=0.03,b=0.1", "a=0.03,b=0.1", "a=0.03,b=0.1"}
            << QStringList{"a", "a", "a", "a", "a", "b"};
        // A level of 0.001 counts as silent, so b does not have to wait for three polls.
        QTest::newRow("at once when the speaker falls silent") << QStringList{"a=0.05", "a=0.001,b=0.1"} << QStringList{"a", "b"};
        // b is listed, and so inserted, first; a still wins because the peers are gone through by
        // id.
        QTest::newRow("a tie goes to the first id") << QStringList{"b=0.05,a=0.05"} << QStringList{"a"};
    }
    void activeSpeaker()
    {
        QFETCH(QStringList, polls);
        QFETCH(QStringList, speakers);
        QSignalSpy updates(manager, &KTVideoCallManager::didUpdateAudioLevels);
        QStringList seen;
        for (const QString &poll : polls) {
            for (const QString &entry : poll.split(',')) {
                const QStringList parts = entry.split('=');
                // Creates the peer at its first mention and updates it afterwards. A peer left out
                // of a later poll would keep its old level, which is why the rows repeat every
                // peer that is still present.
                KTVideoPeer &peer = d->peers[parts.at(0)];
                peer.id = parts.at(0);
                peer.level = parts.at(1).toFloat();
            }
            // Called directly, once per poll, so the takeover count depends on the data row and
            // not on timing.
            d->updateActiveSpeaker();
            seen << manager->activeSpeakerId();
        }
        QCOMPARE(seen, speakers);
        // Every poll reports, whatever changed.
        QCOMPARE(updates.size(), polls.size());
        QCOMPARE(updates.last().at(1).toString(), speakers.last());
        // The reported map has an entry for each peer, silent ones included.
        QCOMPARE(updates.last().at(0).toMap().size(), d->peers.size());
        // cleanup() does not touch the speaker fields. Left alone, the a of one row would still be
        // the speaker when the next row starts and expects none.
        d->activeSpeakerId.clear();
        d->speakerCandidateId.clear();
        d->speakerCandidateCount = 0;
    }

    // Builds one local user and three peers that differ in a single respect or two, then flattens
    // each tile and each participant into one string, so a whole list is compared at once, order
    // included.
    void stageLists()
    {
        d->cameraOn = true;
        d->localHasVideo = true;
        d->screenShareActive = true;
        KTVideoPeer bob{"p-b", "bob"};
        bob.sharingScreen = true;
        bob.hasScreenTrack = true;
        bob.controllable = true;
        bob.micOn = false;
        KTVideoPeer announced{"p-a", "Ann"}; // sharing announced, no screen track yet
        announced.sharingScreen = true;
        announced.cameraOn = false;
        announced.level = 0.25f;
        KTVideoPeer nameless{"p-c", ""};
        for (const KTVideoPeer &p : {bob, announced, nameless})
            d->peers.insert(p.id, p);
        QStringList tiles;
        for (const QVariant &v : manager->tileList()) {
            const QVariantMap t = v.toMap();
            tiles << QStringList{t["key"].toString(), t["name"].toString(), t["isScreen"].toString(), t["isLocal"].toString(),
                                 t["cameraOn"].toString(), t["level"].toString()}
                         .join('|');
        }
        // The local tiles come first, then the peers by id, with a screen right after its owner's
        // camera. Ann has announced sharing but has no track, so she gets no screen tile, though
        // the participants list below shows her as sharing. The peer without a name appears under
        // its id.
        QCOMPARE(tiles, QStringList({"__local__|You|false|true|true|0", "__local__#screen|Your screen|true|true|true|0",
                                     "p-a|Ann|false|false|false|0.25", "p-b|bob|false|false|true|0",
                                     "p-b#screen|bob's screen|true|false|true|0", "p-c|p-c|false|false|true|0"}));
        QStringList people;
        for (const QVariant &v : manager->participants()) {
            const QVariantMap p = v.toMap();
            people << QStringList{p["id"].toString(), p["name"].toString(), p["micOn"].toString(), p["sharing"].toString(),
                                  p["controllable"].toString()}
                          .join('|');
        }
        // By name, ignoring case.
        QCOMPARE(people, QStringList({"p-a|Ann|true|true|false", "p-b|bob|false|true|true", "p-c|p-c|true|false|false"}));
        // cleanup() resets the peers but not these local flags.
        d->screenShareActive = false;
        d->cameraOn = d->localHasVideo = false;
    }

    void madeWithoutAnEngine()
    {
        QCOMPARE(manager->parent(), nullptr);
        QCOMPARE(KTVideoCallManager::instance(), manager);
        manager->connectWithAPIKey("video-key-ann");
        // Start-up and sign-in carry no web engine: the page comes with the first use.
        QVERIFY(!d->enginePage && !d->engineProfile && !d->engineView);
        QCOMPARE(logs.count("engine page"), 0);
        QVERIFY(!manager->isInRoom() && !manager->isJoining());
        // Takes back the sign-in begun above, so that it does not run on into the relay tests,
        // which emit signaling's signals by hand.
        signaling->disconnectAndReset();
    }

    // Emits signaling's own signals in place of a server and checks what the manager passes on.
    // The answer to an invitation goes out with handle, decision and reason, but without the room
    // id.
    void relays()
    {
        CallRecorder calls(manager);
        Q_EMIT signaling->didRegister();
        Q_EMIT signaling->registrationFailed("no-handle");
        Q_EMIT signaling->inviteResponse("r1", "bob", true, "");
        Q_EMIT signaling->inviteResponse("r1", "cy", false, "busy");
        QCOMPARE(calls.lines, QStringList({"didGoOnline", "registrationFailed|no-handle", "inviteeDidRespond|bob|true|",
                                           "inviteeDidRespond|cy|false|busy"}));
    }

    // A cancellation is announced whichever room it names, but the ring stops only if that room is
    // the one ringing. With r2 ringing, canceling r1 must leave r2 ringing.
    void canceledRings_data()
    {
        QTest::addColumn<QString>("ringing");
        QTest::addColumn<QString>("canceled");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("ringingAfter");
        QTest::newRow("nothing rings") << "" << "r1" << QStringList{"ringCanceled|r1|canceled"} << "";
        QTest::newRow("another room rings") << "r2" << "r1" << QStringList{"ringCanceled|r1|canceled"} << "r2";
        QTest::newRow("the ringing room") << "r1" << "r1" << QStringList{"stopVideoRing", "ringCanceled|r1|canceled"} << "";
    }
    void canceledRings()
    {
        QFETCH(QString, ringing);
        QFETCH(QString, canceled);
        QFETCH(QStringList, expected);
        QFETCH(QString, ringingAfter);
        d->ringingRoom = ringing;
        CallRecorder calls(manager);
        Q_EMIT signaling->inviteCanceled(canceled, "canceled");
        QCOMPARE(calls.lines, expected);
        QCOMPARE(d->ringingRoom, ringingAfter);
    }

    void endingTheSession_data()
    {
        QTest::addColumn<QString>("call"); // "idle", "joining", "in a room"
        QTest::addColumn<bool>("signOut"); // endSession, else shutdown
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("sign-out while idle") << "idle" << true << QStringList();
        // Signing out reports the state change and then the leaving of the room, even if the room
        // was never entered. Quitting, in the last row, reports the state change alone.
        QTest::newRow("sign-out while joining") << "joining" << true << QStringList{"callState|1", "didLeaveRoom"};
        QTest::newRow("sign-out in a call") << "in a room" << true << QStringList{"callState|1", "didLeaveRoom"};
        QTest::newRow("quit while idle") << "idle" << false << QStringList();
        QTest::newRow("quit in a call") << "in a room" << false << QStringList{"callState|1"};
    }
    void endingTheSession()
    {
        QFETCH(QString, call);
        QFETCH(bool, signOut);
        QFETCH(QStringList, expected);
        if (call != "idle")
            putInCall(call == "in a room");
        // Planted without connecting, so the last check proves that the ending cleared it, also in
        // the idle rows.
        KTVideoSignalingTestAccess::d(signaling)->apiKey = "video-key-ann";
        CallRecorder calls(manager);
        if (signOut)
            manager->endSession();
        else
            manager->shutdown();
        // Peers are not announced one by one; the call is simply over.
        QCOMPARE(calls.lines, expected);
        QVERIFY(!manager->isInRoom() && !manager->isJoining());
        QCOMPARE(manager->roomId(), QString());
        QCOMPARE(manager->peerCount(), 0);
        QVERIFY(!d->organizer && d->roomInfo.isEmpty());
        // Signaling is taken offline in every case.
        QVERIFY(KTVideoSignalingTestAccess::d(signaling)->apiKey.isEmpty());
    }

    void losingSignaling()
    {
        putInCall(true);
        d->ringingRoom = "r9";
        // Remembered to show below that one loss of signaling raises the counter by exactly one.
        const int generation = d->generation;
        CallRecorder calls(manager);
        Q_EMIT signaling->didDisconnect();
        // Unlike a sign-out, a loss announces each peer. The disconnect itself comes last, so
        // whoever handles it finds the call and the ring already ended.
        QCOMPARE(calls.lines, QStringList({"peerDidLeave|p-a", "peerDidLeave|p-b", "callState|1", "didLeaveRoom",
                                           "stopVideoRing", "signalingDidDisconnect"}));
        QVERIFY(logs.has("[KTVideoCallManager] Signaling lost - leaving room"));
        QCOMPARE(d->generation, generation + 1);
        QVERIFY(d->ringingRoom.isEmpty());

        // A second loss with no call and no ring must only pass on the disconnect, and its log
        // line does not speak of leaving a room.
        calls.lines.clear();
        logs.clear();
        Q_EMIT signaling->didDisconnect();
        QCOMPARE(calls.lines, QStringList{"signalingDidDisconnect"});
        QCOMPARE(logs.lines().filter("[KTVideoCallManager]"), QStringList{"[KTVideoCallManager] Signaling lost"});
    }

    void screenSaverHeldOnce()
    {
        QVERIFY(screenSaver->start());
        manager->setDisplaySleepInhibited(true);
        // Repeated before the service can have answered: the pending request has to count as held,
        // or a second Inhibit would go out.
        manager->setDisplaySleepInhibited(true);
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("[KTVideoCallManager] Display sleep disabled for the call"), 10000);
        // Leaves time for a surplus request to arrive before the calls are counted.
        QTest::qWait(200);
        QCOMPARE(screenSaver->count("Inhibit"), 1);
        QCOMPARE(screenSaver->calls().first().arguments, QVariantList({"Keltrano Voice", "Video call in progress"}));
        const uint cookie = d->inhibitCookie;
        QVERIFY(cookie != 0);

        manager->setDisplaySleepInhibited(false);
        manager->setDisplaySleepInhibited(false);
        QTRY_COMPARE_WITH_TIMEOUT(screenSaver->count("UnInhibit"), 1, 10000);
        // The release has to name the cookie that the service handed out, so it was read before
        // letting go.
        QCOMPARE(screenSaver->calls().last().arguments, QVariantList{cookie});
        QVERIFY(logs.has("[KTVideoCallManager] Display sleep re-enabled"));
        QTest::qWait(200);
        QCOMPARE(screenSaver->calls().size(), 2);
    }

    void teardownLetsTheScreenSaverGo()
    {
        QVERIFY(screenSaver->start());
        putInCall(true);
        manager->setDisplaySleepInhibited(true);
        // Waits until the cookie is really held; ending the session sooner would test the late
        // answer instead, which lateCookieIsGivenBack() covers.
        QTRY_VERIFY_WITH_TIMEOUT(d->inhibitCookie != 0, 10000);
        manager->endSession();
        QTRY_COMPARE_WITH_TIMEOUT(screenSaver->count("UnInhibit"), 1, 10000);
        QVERIFY(!d->displaySleepInhibited);
    }

    // The service is never started here, so holding and letting go each log the line once. The
    // wish is still remembered as set in between, although nothing is held.
    void noScreenSaver()
    {
        manager->setDisplaySleepInhibited(true);
        const QString line = "[KTVideoCallManager] no ScreenSaver service — display sleep not inhibited";
        QTRY_COMPARE_WITH_TIMEOUT(logs.count(line), 1, 10000);
        QVERIFY(d->displaySleepInhibited);
        manager->setDisplaySleepInhibited(false);
        QTRY_COMPARE_WITH_TIMEOUT(logs.count(line), 2, 10000);
        // Neither success message may appear. The capital D keeps the line counted above, which
        // has "display sleep" in small letters, out of this count.
        QCOMPARE(logs.count("Display sleep"), 0);
    }

    void silentScreenSaverKeepsTheWindowResponsive()
    {
        // The mode is set before start(), so the very first request already goes unanswered.
        screenSaver->setMode(KTTestScreenSaver::Hang);
        QVERIFY(screenSaver->start());
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(20);
        QElapsedTimer took;
        took.start();
        manager->setDisplaySleepInhibited(true);
        // The call must return without waiting for the reply; one that blocked on the silent
        // service would run past this limit.
        QVERIFY(took.elapsed() < 1000);
        QTRY_COMPARE_WITH_TIMEOUT(screenSaver->count("Inhibit"), 1, 10000);
        const int before = ticks;
        QTest::qWait(1000);
        // The event loop kept turning while the desktop said nothing.
        QVERIFY2(ticks - before >= 10, qPrintable(QString::number(ticks - before)));
        took.restart();
        manager->setDisplaySleepInhibited(false);
        QVERIFY(took.elapsed() < 1000);
        QTest::qWait(300);
        QCOMPARE(screenSaver->count("UnInhibit"), 0); // nothing was held
    }

    void lateCookieIsGivenBack()
    {
        screenSaver->setMode(KTTestScreenSaver::Delay, 600);
        QVERIFY(screenSaver->start());
        manager->setDisplaySleepInhibited(true);
        // The request must have reached the service before it is withdrawn, and the 600 ms delay
        // keeps the answer outstanding while the next line runs.
        QTRY_COMPARE_WITH_TIMEOUT(screenSaver->count("Inhibit"), 1, 10000);
        manager->setDisplaySleepInhibited(false); // the call ended before the desktop answered
        QTRY_COMPARE_WITH_TIMEOUT(screenSaver->count("UnInhibit"), 1, 10000);
        QCOMPARE(screenSaver->calls().last().arguments, QVariantList{screenSaver->calls().first().cookie});
        QCOMPARE(d->inhibitCookie, 0u);
        QCOMPARE(logs.count("Display sleep disabled"), 0);

        // Held again before the answer came: the late cookie is kept, and only one was asked for.
        screenSaver->clear();
        // All three calls run without returning to the event loop, so no answer can come in
        // between them.
        manager->setDisplaySleepInhibited(true);
        manager->setDisplaySleepInhibited(false);
        manager->setDisplaySleepInhibited(true);
        QTRY_VERIFY_WITH_TIMEOUT(d->inhibitCookie != 0, 10000);
        // Longer than the 600 ms delay, so a second request or an unwanted release would have
        // shown up by now.
        QTest::qWait(800);
        QCOMPARE(screenSaver->count("Inhibit"), 1);
        QCOMPARE(screenSaver->count("UnInhibit"), 0);
    }
};

// Runs on a core application without a display, which is enough because no test here asks the
// manager for its engine view.
QTEST_GUILESS_MAIN(tst_VideoCallManager)
#include "tst_videocallmanager.moc"
