// The video signaling client against the stand-in's video service: registration, every request
// and event, answers without a connection, re-homing to the primary server and host overrides.

#include "KTCallbackScope.h"
#include "KTLoginManager.h"
#include "KTLoginTestAccess.h"
#include "KTSettings.h"
#include "KTVideoSignalingManager.h"
#include "RealtimeTestSupport.h"
#include "VideoTestSupport.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QSysInfo>
#include <QTimeZone>

namespace {

using Done = std::function<void(const QVariantList &)>;
using Run = std::function<void(KTVideoSignalingManager *, QObject *, Done)>;

// The error becomes a map so that it can sit in the same argument list as the other completion
// values. QVariantMap keeps its keys sorted, so its JSON reads code, message, opensAt, whatever
// order they are written in here.
QVariant errorValue(const KTVideoSignalingError &e)
{
    return QVariantMap{{"message", e.message}, {"code", e.code}, {"opensAt", e.opensAt}};
}

// Each request, its completion written as a list of its arguments.
const QHash<QString, Run> &requests()
{
    // The table is built on the first call and lives until the program ends, so the returned
    // reference stays valid. Its keys are the event names the service sees, which lets answers()
    // use one name both to script the reply and to look up what was sent. An unknown name would
    // give an empty function, and calling that throws.
    static const QHash<QString, Run> table{
        {"join",
         [](KTVideoSignalingManager *m, QObject *c, Done done) {
             // The peers stay a nested list beside the error, so a join without peers prints as an
             // empty list followed by the error object.
             m->joinRoom("r1", c, [done](const QVariantList &peers, const KTVideoSignalingError &e) {
                 done({peers, errorValue(e)});
             });
         }},
        {"create-room",
         [](KTVideoSignalingManager *m, QObject *c, Done done) {
             m->createRoomForHandles({"bob"}, c, [done](const QString &room, const KTVideoSignalingError &e) {
                 done({room, errorValue(e)});
             });
         }},
        {"invite",
         [](KTVideoSignalingManager *m, QObject *c, Done done) {
             // This request has no separate error argument: its whole answer is the
             // acknowledgement map, which is empty when nobody answered.
             m->inviteHandles({"bob"}, "r1", c, [done](const QVariantMap &ack) { done({ack}); });
         }},
        {"room-info",
         [](KTVideoSignalingManager *m, QObject *c, Done done) {
             // The explicit QVariant keeps the list nested as one argument. A bare list in braces
             // could be taken as a copy of the list itself, and an empty answer would then print
             // as [] instead of [[]].
             m->fetchRoomInfo("r1", c, [done](const QVariantList &list) { done({QVariant(list)}); });
         }},
        {"search-handles",
         [](KTVideoSignalingManager *m, QObject *c, Done done) {
             m->searchHandles("bo", c, [done](const QVariantList &list) { done({QVariant(list)}); });
         }},
        {"resolve-handle",
         [](KTVideoSignalingManager *m, QObject *c, Done done) {
             // Here the failure is a plain string, not an error object, so the second argument
             // prints as "" on success.
             m->resolveHandle("bob", c, [done](const QVariantMap &user, const QString &e) { done({user, e}); });
         }},
        {"transfer-to-devices",
         [](KTVideoSignalingManager *m, QObject *c, Done done) {
             m->transferRoomToMyDevices("r1", c, [done](const QVariantMap &ack) { done({ack}); });
         }},
        {"join-by-code",
         [](KTVideoSignalingManager *m, QObject *c, Done done) {
             // Blanks, lower case and the hyphen are deliberate: the rows for this request expect
             // the wire to carry ABCD2345.
             m->joinRoomByCode(" abcd-2345 ", c,
                               [done](const QString &room, const QVariantList &peers, const QVariantMap &scheduled,
                                      const KTVideoSignalingError &e) { done({room, peers, scheduled, errorValue(e)}); });
         }},
        {"create-scheduled-room",
         [](KTVideoSignalingManager *m, QObject *c, Done done) {
             // The start is given at an offset of 3600 s, one hour ahead of UTC, to show that
             // times are converted before sending: 11:00 here must go out as 10:00:00.000Z, and
             // the end an hour later as 11:00:00.000Z.
             const QDateTime start(QDate(2030, 1, 1), QTime(11, 0), QTimeZone(3600));
             // The title and policy are left empty. The expected payload then has no title at all,
             // but does carry the policy "invited".
             m->createScheduledRoom({}, start, start.addSecs(3600), {}, {}, c,
                                    [done](const QVariantMap &ack, const KTVideoSignalingError &e) {
                                        done({ack, errorValue(e)});
                                    });
         }},
        {"extend-scheduled-room",
         [](KTVideoSignalingManager *m, QObject *c, Done done) {
             m->extendScheduledRoomByMinutes(15, c, [done](const QVariantMap &ack, const KTVideoSignalingError &e) {
                 done({ack, errorValue(e)});
             });
         }},
        {"scheduled-room-info",
         [](KTVideoSignalingManager *m, QObject *c, Done done) {
             // A whole link is passed instead of a code. The expected payload holds just ABCD2345,
             // so the client must cut the link down itself.
             m->fetchScheduledRoomInfoForCode("https://meet.example/r/abcd-2345", c,
                                              [done](const QVariantMap &ack, const KTVideoSignalingError &e) {
                                                  done({ack, errorValue(e)});
                                              });
         }},
    };
    return table;
}

// What errorValue() gives for a success, as bytes. Results are compared as text, so the keys must
// stand in the sorted order that a QVariantMap prints.
const char kNoError[] = R"({"code":"","message":"","opensAt":""})";

// Builds the same text as errorValue() followed by compactJson(), by hand. Nothing is escaped, so
// the arguments must not contain double quotes or backslashes; apostrophes are fine. For example
// error("full", "full") gives {"code":"full","message":"full","opensAt":""}.
QByteArray error(const char *message, const char *code, const char *opensAt = "")
{
    return QByteArray(R"({"code":")") + code + R"(","message":")" + message + R"(","opensAt":")" + opensAt + "\"}";
}

// Every signal of the client's pushed events, as one line each.
class EventRecorder : public QObject
{
public:
    // The manager is one object shared by all tests, while a recorder lives for one test. Passing
    // the recorder as the context of each connection ends them with it, so that no lambda runs on
    // a dead recorder. Create it before the events of interest, as earlier ones are not replayed.
    explicit EventRecorder(KTVideoSignalingManager *m)
    {
        connect(m, &KTVideoSignalingManager::peerJoined, this,
                [this](const QString &id, const QString &h, const QString &n) { add({"peerJoined", id, h, n}); });
        connect(m, &KTVideoSignalingManager::peerLeft, this, [this](const QString &id) { add({"peerLeft", id}); });
        // The signal's data is written as compact JSON with sorted keys, so an expected line must
        // list sdp before type, whatever order the sender used.
        connect(m, &KTVideoSignalingManager::didReceiveSignal, this, [this](const QString &id, const QVariantMap &d) {
            add({"signal", id, QString::fromUtf8(compactJson(d))});
        });
        // The last part is the participants list as JSON. Tests that can't know its content match
        // on the start of the line instead.
        connect(m, &KTVideoSignalingManager::incomingCall, this,
                [this](const QString &r, const QString &h, const QString &n, const QVariantList &p) {
                    add({"incomingCall", r, h, n, QString::fromUtf8(compactJson(p))});
                });
        connect(m, &KTVideoSignalingManager::inviteResponse, this,
                [this](const QString &r, const QString &h, bool a, const QString &why) {
                    add({"inviteResponse", r, h, a ? "true" : "false", why});
                });
        connect(m, &KTVideoSignalingManager::inviteCanceled, this,
                [this](const QString &r, const QString &why) { add({"inviteCanceled", r, why}); });
        connect(m, &KTVideoSignalingManager::roomClosed, this, [this](const QString &r, const QString &c, const QString &why) {
            add({"roomClosed", r, c, why});
        });
        connect(m, &KTVideoSignalingManager::roomExtended, this,
                [this](const QVariantMap &info) { add({"roomExtended", QString::fromUtf8(compactJson(info))}); });
    }
    // Lines stand in order of arrival and pile up over the whole test, so a second ring is awaited
    // as a count of 2 and not as a new line.
    QStringList lines;

private:
    // Empty parts keep their place: a canceled invitation without a reason ends in a bar, as in
    // "inviteCanceled|r-ringing|".
    void add(const QStringList &parts) { lines << parts.join('|'); }
};

} // namespace

class tst_VideoSignaling : public QObject
{
    Q_OBJECT
    LogCapture logs;
    VideoStandIn standIn;
    // The singleton, fetched in initTestCase() and not owned by the test.
    KTVideoSignalingManager *manager = nullptr;
    // The manager's private state, for checking what no signal or getter shows, such as the
    // current room, a pending invitation or a deferred move.
    KTVideoSignalingManager::Private *d = nullptr;
    QDateTime clock;

    // Connects and waits until the service has accepted the key. True needs both the signal within
    // 10 s and the state Registered afterwards; a refusal shows up as false after the full wait,
    // so tests of refusals connect by themselves.
    bool online(const QString &key = "video-key-ann")
    {
        // The spy is set up before the connect call, so the signal can't slip by between the two.
        QSignalSpy registered(manager, &KTVideoSignalingManager::didRegister);
        manager->connectWithAPIKey(key);
        return registered.wait(10000) && manager->registrationState() == KTVideoRegistrationState::Registered;
    }
    // A room the service made for `handle`, through the client.
    QString newRoomFor(const QString &handle)
    {
        // The callback writes to a local by reference, and the wait below may give up before the
        // answer comes. It must therefore not run once this function has returned, which is why it
        // goes in through the scope object.
        KTCallbackScope scope;
        QString room;
        manager->createRoomForHandles({handle}, nullptr, scope([&room](const QString &r, const KTVideoSignalingError &) { room = r; }));
        (void)QTest::qWaitFor([&room] { return !room.isEmpty(); }, 20000);
        // Empty when the service refused or did not answer within 20 s. The error is dropped here,
        // so callers check the result for emptiness where they need a real room.
        return room;
    }
    // Joins a room and waits for success. The flag is set from the error, so a refused join is not
    // told apart from silence: both return false after the full 20 s.
    bool enter(const QString &room)
    {
        KTCallbackScope scope;
        bool joined = false;
        manager->joinRoom(room, nullptr, scope([&joined](const QVariantList &, const KTVideoSignalingError &e) { joined = e.isSuccess(); }));
        return QTest::qWaitFor([&joined] { return joined; }, 20000);
    }
    // Goes straight to the login manager's private part, the way a new primary server is announced
    // without a real login. While the manager is connected, this can make it move its socket or
    // put the move off.
    void setPrimary(int server) { KTLoginManagerTestAccess::d(KTLoginManager::instance())->updatePrimaryServer(server); }
    // Runs a request and waits for its completion (or `waitMs` for none).
    QByteArray runRequest(const QString &name, QObject *context = nullptr, int waitMs = 20000)
    {
        KTCallbackScope scope;
        // A text that no JSON answer can equal, so a completion that did not run is told apart
        // from one that ran with empty values.
        QByteArray result = "not called";
        bool called = false;
        // The lambda takes its locals by reference, hence the scope object around it. The same
        // wrapped function serves requests of every shape, since the table has already turned
        // their arguments into one list.
        requests().value(name)(manager, context, scope([&](const QVariantList &args) {
            result = compactJson(args);
            called = true;
        }));
        (void)QTest::qWaitFor([&called] { return called; }, waitMs);
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        logs.install();
        QVERIFY2(standIn.start({"realtime", "video"}, {"--video-plain"}), qPrintable(standIn.lastError()));
        qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
        qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
        // Acknowledgements time out after 2 s instead of 10; reconnection back-off is as short.
        KTSocketIOClient::setTimeScaleForTesting(0.2);
        manager = KTVideoSignalingManager::instance();
        d = KTVideoSignalingTestAccess::d(manager);
        // Without a parent no other object deletes the singleton, and the next line checks that a
        // second call returns the same one.
        QCOMPARE(manager->parent(), nullptr);
        QCOMPARE(KTVideoSignalingManager::instance(), manager);
        // The lambda reads the member at each call, so assigning to clock takes effect at once. It
        // holds a pointer to this test object, which must therefore outlive the manager's last use
        // of the clock.
        KTVideoSignalingManager::setClockForTesting([this] { return clock; });
    }
    void init()
    {
        // Disconnecting comes first: with a live socket, setting the primary below could start a
        // move to another host and disturb the next test.
        manager->disconnectAndReset();
        // hostOverride() leaves its setting behind, and while an override holds the client ignores
        // changes of the primary.
        KTSettings::remove("KTVideoHostOverride");
        setPrimary(1);
        // A fixed start time, so that each test can count seconds from a known point.
        clock = QDateTime(QDate(2030, 1, 1), QTime(9, 0), QTimeZone::utc());
        // Moves to another host are held at least a minute apart. An old time stamp here would
        // block the move that the re-homing tests wait for.
        d->lastRehomeAt = QDateTime();
        QVERIFY(standIn.reset());
        // Both logs are cleared at the end, because the steps above may write to them and many
        // tests compare exact counts.
        standIn.clearLog();
        logs.clear();
    }
    void cleanupTestCase() { manager->disconnectAndReset(); }

    // A code is made by taking what follows the first lower-case "/r/", if there is one, dropping
    // everything but ASCII letters and digits, and turning the rest to upper case. It is shown
    // with a hyphen in the middle when it has exactly eight characters; other lengths stay as they
    // are.
    void meetingCodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("shown");
        QTest::newRow("hyphenated") << "abcd-2345" << "ABCD2345" << "ABCD-2345";
        QTest::newRow("spaced") << "  ab cd 23 45 " << "ABCD2345" << "ABCD-2345";
        QTest::newRow("link") << "https://meet.example/r/abcd-2345" << "ABCD2345" << "ABCD-2345";
        // The query is not cut off. From "abcd-2345?x=1" the hyphen, question mark and equals sign
        // drop out, leaving ABCD2345X1, which has ten characters and so gets no hyphen.
        QTest::newRow("link with a query") << "/r/abcd-2345?x=1" << "ABCD2345X1" << "ABCD2345X1";
        // With no marker recognised the whole text counts, so the capital R between the slashes
        // becomes part of the code.
        QTest::newRow("upper-case marker is no link") << "/R/abcd" << "RABCD" << "RABCD";
        // After the first marker "ab/r/cd" is left, which gives ABRCD. Cutting at the last marker
        // would give CD.
        QTest::newRow("first marker counts") << "x/r/ab/r/cd" << "ABRCD" << "ABRCD";
        // The accented letter is dropped, not turned into a plain one, so just the digit is left.
        QTest::newRow("non-ASCII letter") << QString::fromUtf8("é1") << "1" << "1";
        QTest::newRow("hyphens only") << "---" << "" << "";
        // This row and the next lie on either side of eight characters, so neither gets a hyphen.
        QTest::newRow("seven characters") << "abc2345" << "ABC2345" << "ABC2345";
        QTest::newRow("nine characters") << "abcd23456" << "ABCD23456" << "ABCD23456";
        QTest::newRow("empty") << "" << "" << "";
    }
    void meetingCodes()
    {
        QFETCH(QString, text);
        QFETCH(QString, code);
        QFETCH(QString, shown);
        QCOMPARE(KTVideoSignalingManager::normalizedMeetingCode(text), code);
        QCOMPARE(KTVideoSignalingManager::formattedMeetingCode(text), shown);
        // QCOMPARE treats a null and an empty QString as equal, so the null result needs a check
        // of its own.
        if (code.isEmpty())
            QVERIFY(KTVideoSignalingManager::normalizedMeetingCode(text).isNull());
    }

    // The plain successful case: what the client takes from the answer, what it sent, and what it
    // logged.
    void registers()
    {
        QSignalSpy failed(manager, &KTVideoSignalingManager::registrationFailed);
        QCOMPARE(manager->registrationState(), int(KTVideoRegistrationState::Disconnected));
        QVERIFY(online());
        QCOMPARE(manager->handle(), QString("ann"));
        QCOMPARE(manager->displayName(), QString("Ann Lee"));
        // The relay data comes with the registration answer, so it must be there as soon as the
        // client counts as registered.
        QVERIFY(!manager->turnServer().value("urls").toList().isEmpty());
        QVERIFY(!d->selfId.isEmpty());
        QCOMPARE(failed.count(), 0);

        // Exactly one register goes out per connect, although the client has to open the socket
        // first and register afterwards.
        const QList<QJsonValue> sent = standIn.sent("register");
        QCOMPARE(sent.size(), 1);
        // Follows the client's fallback, so the test also holds on a machine without a host name,
        // where the device reads "KT Voice Linux (linux)".
        const QString host = QSysInfo::machineHostName().isEmpty() ? QString("linux") : QSysInfo::machineHostName();
        // The whole object is compared, so a field added to the register message fails here until
        // the test is changed too.
        QCOMPARE(sent.first().toObject(),
                 QJsonObject({{"api_key", "video-key-ann"}, {"device", QString("KT Voice Linux (%1)").arg(host)}}));
        QVERIFY(logs.has(QString("[KTVideoSignaling] registered as @ann (%1) on host %2").arg(d->selfId, standIn.primaryHost())));
        // The key went over TLS to the service and nowhere else.
        QCOMPARE(logs.count("video-key-ann"), 0);
    }

    void registrationRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("state");
        QTest::newRow("no handle") << "video-key-guest" << "" << QByteArray() << "no-handle" << 3;
        QTest::newRow("unknown key") << "video-key-nobody" << "" << QByteArray() << "unauthorized" << 0;
        // An answer without an error code, one that isn't an object, and no answer at all are
        // reported alike, as "server-error".
        QTest::newRow("refused without a code") << "video-key-ann" << "args" << QByteArray(R"([{"ok":false}])")
                                                << "server-error" << 0;
        QTest::newRow("not an object") << "video-key-ann" << "args" << QByteArray("[true]") << "server-error" << 0;
        QTest::newRow("silence") << "video-key-ann" << "none" << QByteArray() << "server-error" << 0;
    }
    void registrationRefused()
    {
        QFETCH(QString, key);
        QFETCH(QString, mode);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        QFETCH(int, state);
        // Scripted answers must be in place before connecting, as the client registers as soon as
        // the socket is open.
        if (!mode.isEmpty())
            QVERIFY(standIn.reply("register", mode, reply));
        QSignalSpy failed(manager, &KTVideoSignalingManager::registrationFailed);
        QSignalSpy registered(manager, &KTVideoSignalingManager::didRegister);
        manager->connectWithAPIKey(key);
        // Without an answer the state stays Registering until the acknowledgement times out, 2 s
        // at the shortened time scale, so there is time to catch it. An answered register may pass
        // through this state too fast to be seen.
        if (mode == "none")
            QTRY_COMPARE_WITH_TIMEOUT(manager->registrationState(), int(KTVideoRegistrationState::Registering), 10000);
        // The 10 s cover both opening the socket and, for the silent row, the acknowledgement
        // time-out.
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        QCOMPARE(failed.first().first().toString(), error);
        QCOMPARE(manager->registrationState(), state);
        QVERIFY(logs.has("[KTVideoSignaling] register refused: " + error));
        // Gives a second attempt or a late success time to show before the counts below are taken.
        QTest::qWait(200);
        QCOMPARE(registered.count(), 0);
        QCOMPARE(failed.count(), 1); // nothing retries by itself
        QCOMPARE(standIn.sent("register").size(), 1);
    }

    // A user without a handle is refused in state 3, and that state must outlive a dropped socket,
    // so that the reason isn't lost while the client reconnects.
    void noHandleHoldsUntilTheNextConnect()
    {
        // Both spies span the whole test, so their counts add up: the first refusal makes 1, the
        // one after the reconnection makes 2.
        QSignalSpy failed(manager, &KTVideoSignalingManager::registrationFailed);
        QSignalSpy dropped(manager, &KTVideoSignalingManager::didDisconnect);
        manager->connectWithAPIKey("video-key-guest");
        QVERIFY(failed.wait(10000));
        QCOMPARE(manager->registrationState(), 3);
        // (the stand-in's controls turn the event loop: what they set off may have arrived already)
        standIn.control("POST", "/realtime/disconnect", R"({"port":3030,"close":true})");
        QTRY_COMPARE_WITH_TIMEOUT(dropped.count(), 1, 10000);
        // The drop is announced, yet the state stays 3. With any other state this check would see
        // the refusal forgotten before the next register was answered.
        QCOMPARE(manager->registrationState(), 3);
        // The client reconnects by itself, and every connect registers anew.
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 15000);
        // One register per connection: the first for the connect call, the second for the client's
        // own reconnection.
        QCOMPARE(standIn.sent("register").size(), 2);
        QCOMPARE(manager->registrationState(), 3);
    }

    // Calling connect on a client that is already connected: it registers again over the open
    // socket, and calls made while an answer is awaited are folded into one.
    void connectingAgain()
    {
        QVERIFY(online());
        QSignalSpy registered(manager, &KTVideoSignalingManager::didRegister);
        manager->connectWithAPIKey("video-key-ann");
        // Checked without turning the event loop: the socket is open already, so the register goes
        // out within the call and the state changes before it returns.
        QCOMPARE(manager->registrationState(), int(KTVideoRegistrationState::Registering));
        QVERIFY(registered.wait(10000));
        QCOMPARE(manager->registrationState(), int(KTVideoRegistrationState::Registered));
        // One register from online() and one from the repeated call.
        QCOMPARE(standIn.sent("register").size(), 2);

        // While a register is outstanding, a new key is kept and nothing more is sent.
        QVERIFY(standIn.reply("register", "args", R"([{"ok":true,"handle":"bob","selfId":"s2"}])", 600));
        manager->connectWithAPIKey("video-key-ann");
        // The answer to the call before is held back 600 ms, so this one falls inside the wait.
        // The count stays at 3 instead of 4, while the stored key becomes Bob's.
        manager->connectWithAPIKey("video-key-bob");
        QVERIFY(registered.wait(10000));
        QCOMPARE(standIn.sent("register").size(), 3);
        QCOMPARE(d->apiKey, QString("video-key-bob"));
        // Registered without a handle: state 2 and nothing after the "@".
        QVERIFY(standIn.reply("register", "args", R"([{"ok":true,"selfId":"s3"}])"));
        // The handle was "bob" after the previous answer. This answer has none, so the old one
        // must be cleared and not kept.
        manager->connectWithAPIKey("video-key-ann");
        QVERIFY(registered.wait(10000));
        QCOMPARE(manager->handle(), QString());
        QVERIFY(logs.has("[KTVideoSignaling] registered as @ (s3) on host " + standIn.primaryHost()));
    }

    // The first register is left without an answer, the socket is cut, and the client registers
    // anew on its next connection. The first one's time-out then falls due while the client is
    // already registered.
    void lateRegisterAnswerIsIgnored()
    {
        // An answer to a register sent before the socket dropped must not overwrite the newer one.
        QVERIFY(standIn.reply("register", "none"));
        QSignalSpy failed(manager, &KTVideoSignalingManager::registrationFailed);
        QSignalSpy dropped(manager, &KTVideoSignalingManager::didDisconnect);
        manager->connectWithAPIKey("video-key-ann");
        // The socket may be cut only once the register has reached the service; cut earlier, there
        // would be no outstanding answer to ignore.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("register").size(), 1, 10000);
        standIn.clearLog(); // the next register is answered by the service
        standIn.control("POST", "/realtime/disconnect", R"({"port":3030,"close":true})");
        QTRY_COMPARE_WITH_TIMEOUT(dropped.count(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(manager->registrationState(), int(KTVideoRegistrationState::Registered), 15000);
        // The first register's time-out passes without a word.
        QTest::qWait(2600);
        // The wait before this is longer than the 2 s acknowledgement time-out. Were the old
        // time-out still heeded, it would report a failure and undo the Registered state.
        QCOMPARE(failed.count(), 0);
        QCOMPARE(manager->registrationState(), int(KTVideoRegistrationState::Registered));
    }

    // Disconnecting in the middle of a call must tell the service once, forget everything about
    // the session and leave the client fit for another one.
    void disconnectAndResetLeavesOnce()
    {
        QVERIFY(online());
        VideoPeer bob("video-key-bob");
        QVERIFY(bob.start());
        const QString room = newRoomFor("bob");
        QVERIFY(!room.isEmpty());
        QVERIFY(enter(room));
        QVERIFY(d->inRoom);
        // Bob has to be in the same room, as he is the one who observes from outside that Ann
        // leaves.
        QVERIFY(bob.request("join", {{"room", room}}).value("ok").toBool());
        // Ann's id is copied before the reset so that it can still be compared with the one Bob is
        // told.
        const QString annId = d->selfId;

        // The client's address is kept to show later that the same object is used again.
        KTSocketIOClient *client = d->socketClient;
        QSignalSpy dropped(manager, &KTVideoSignalingManager::didDisconnect);
        manager->disconnectAndReset();
        // "leave" goes out once; the channel closes right behind it, and Bob sees Ann go once.
        QCOMPARE(logs.count("[KTSocketIOClient:3030] Emit: leave"), 1);
        QCOMPARE(bob.next("peer-left").value("id").toString(), annId);
        QTest::qWait(300);
        // A second peer-left would have arrived during the 300 ms before. With a wait of 0 an
        // empty map means that nothing is queued.
        QCOMPARE(bob.next("peer-left", 0), QVariantMap());
        // A disconnection the program asked for is not announced; didDisconnect is for sockets
        // that drop by themselves.
        QCOMPARE(dropped.count(), 0);
        QCOMPARE(manager->registrationState(), 0);
        QCOMPARE(manager->handle(), QString());
        QVERIFY(!d->inRoom && d->currentRoom.isEmpty() && d->apiKey.isEmpty() && !d->socketClient);

        // The same client comes back with each event handled once.
        QVERIFY(online());
        QCOMPARE(d->socketClient.data(), client);
        // The client object is reused, so its handlers must not be connected a second time on the
        // second connect. If they were, the single event pushed below would raise peerLeft twice.
        QSignalSpy left(manager, &KTVideoSignalingManager::peerLeft);
        QVERIFY(standIn.push("peer-left", R"([{"id":"p9"}])"));
        QTRY_COMPARE_WITH_TIMEOUT(left.count(), 1, 20000);
        // Waiting on after the first signal gives a doubled one time to arrive; otherwise the
        // count would be checked too early.
        QTest::qWait(300);
        QCOMPARE(left.count(), 1);
    }

    // The manager must not hold on to a client that the channel has given up, or it would listen
    // to a dead socket after the next sign-in.
    void signOutEmptiedTheChannel()
    {
        // The channel forgets its clients at sign-out; the next session gets the new client.
        QVERIFY(online());
        // Kept for comparing addresses and not to be dereferenced after disconnectAll().
        KTSocketIOClient *old = d->socketClient;
        KTSocketIOClient::disconnectAll();
        QVERIFY(online("video-key-bob"));
        QCOMPARE(d->socketClient.data(), KTSocketIOClient::clientForService("video"));
        QVERIFY(d->socketClient.data() != old);
        QCOMPARE(manager->handle(), QString("bob"));
        // Registration alone wouldn't show that events arrive. The pushed peer-left proves that
        // the handlers were connected to the new client as well.
        QSignalSpy left(manager, &KTVideoSignalingManager::peerLeft);
        QVERIFY(standIn.push("peer-left", R"([{"id":"p9"}])"));
        QTRY_COMPARE_WITH_TIMEOUT(left.count(), 1, 20000);
    }

    // Each row scripts one answer and gives two texts to compare: the payload the service must
    // receive, and the completion's arguments as JSON. Mode "args" sends the reply as the
    // acknowledgement's argument list; "none" leaves the request to time out.
    void answers_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("result");

        QTest::newRow("join") << "join" << "args" << QByteArray(R"([{"ok":true,"peers":[{"id":"p1","name":"Bob"}]}])")
                              << QByteArray(R"({"room":"r1"})")
                              << QByteArray(R"([[{"id":"p1","name":"Bob"}],)") + kNoError + "]";
        // A missing peers field counts as an empty room, not as an error.
        QTest::newRow("join without peers") << "join" << "args" << QByteArray(R"([{"ok":true}])")
                                            << QByteArray(R"({"room":"r1"})") << QByteArray("[[],") + kNoError + "]";
        // The service's code is used as the message as well, since join has no sentences of its
        // own for refusals.
        QTest::newRow("join refused") << "join" << "args" << QByteArray(R"([{"ok":false,"error":"full"}])")
                                      << QByteArray(R"({"room":"r1"})") << "[[]," + error("full", "full") + "]";
        // On silence the message is the client's own and the code stays empty, so a caller can't
        // tell this case by its code.
        QTest::newRow("join unanswered") << "join" << "none" << QByteArray() << QByteArray(R"({"room":"r1"})")
                                         << "[[]," + error("join failed or timed out", "") + "]";
        QTest::newRow("create-room") << "create-room" << "args" << QByteArray(R"([{"ok":true,"room":"r7"}])")
                                     << QByteArray(R"({"toHandles":["bob"]})") << QByteArray(R"(["r7",)") + kNoError + "]";
        // An ok without a room is of no use to the caller and is reported as the same failure as
        // no answer.
        QTest::newRow("create-room without a room")
            << "create-room" << "args" << QByteArray(R"([{"ok":true}])") << QByteArray(R"({"toHandles":["bob"]})")
            << "[\"\"," + error("create-room failed or timed out", "") + "]";
        QTest::newRow("create-room refused") << "create-room" << "args"
                                             << QByteArray(R"([{"ok":false,"error":"not-found"}])")
                                             << QByteArray(R"({"toHandles":["bob"]})")
                                             << "[\"\"," + error("not-found", "not-found") + "]";
        // The acknowledgement is handed over as it came, even with ok false, so the caller has to
        // look at ok itself. The keys differ in order from the reply because the map sorts them.
        QTest::newRow("invite") << "invite" << "args" << QByteArray(R"([{"ok":false,"error":"x","n":1}])")
                                << QByteArray(R"({"room":"r1","toHandles":["bob"]})")
                                << QByteArray(R"([{"error":"x","n":1,"ok":false}])");
        QTest::newRow("invite unanswered") << "invite" << "none" << QByteArray()
                                           << QByteArray(R"({"room":"r1","toHandles":["bob"]})") << QByteArray("[{}]");
        QTest::newRow("room-info") << "room-info" << "args" << QByteArray(R"([{"participants":[{"id":"p1"}]}])")
                                   << QByteArray(R"({"room":"r1"})") << QByteArray(R"([[{"id":"p1"}]])");
        QTest::newRow("room-info unanswered") << "room-info" << "none" << QByteArray() << QByteArray(R"({"room":"r1"})")
                                              << QByteArray("[[]]");
        // Here a refusal gives an empty list, and the caller can't tell it from a search without
        // hits.
        QTest::newRow("search-handles refused") << "search-handles" << "args" << QByteArray(R"([{"ok":false}])")
                                                << QByteArray(R"({"q":"bo"})") << QByteArray("[[]]");
        QTest::newRow("search-handles") << "search-handles" << "args"
                                        << QByteArray(R"([{"ok":true,"users":[{"handle":"bob"}]}])")
                                        << QByteArray(R"({"q":"bo"})") << QByteArray(R"([[{"handle":"bob"}]])");
        // On success the whole answer is handed over, including ok, and the error string is empty.
        QTest::newRow("resolve-handle") << "resolve-handle" << "args"
                                        << QByteArray(R"([{"ok":true,"handle":"bob","name":"Bob"}])")
                                        << QByteArray(R"({"handle":"bob"})")
                                        << QByteArray(R"([{"handle":"bob","name":"Bob","ok":true},""])");
        // A refused answer is not passed on: the map is empty and the service's code moves into
        // the string. Silence gives "timeout" in the same place.
        QTest::newRow("resolve-handle refused") << "resolve-handle" << "args"
                                                << QByteArray(R"([{"ok":false,"error":"not-found"}])")
                                                << QByteArray(R"({"handle":"bob"})") << QByteArray(R"([{},"not-found"])");
        QTest::newRow("resolve-handle unanswered") << "resolve-handle" << "none" << QByteArray()
                                                   << QByteArray(R"({"handle":"bob"})") << QByteArray(R"([{},"timeout"])");
        QTest::newRow("transfer-to-devices") << "transfer-to-devices" << "args" << QByteArray(R"([{"ok":true}])")
                                             << QByteArray(R"({"room":"r1"})") << QByteArray(R"([{"ok":true}])");
        QTest::newRow("transfer-to-devices unanswered") << "transfer-to-devices" << "none" << QByteArray()
                                                        << QByteArray(R"({"room":"r1"})") << QByteArray("[{}]");
        // If the answer names no room, the name is built from the normalised code: " abcd-2345 "
        // becomes ABCD2345 and the room sched-ABCD2345.
        QTest::newRow("join-by-code with only ok") << "join-by-code" << "args" << QByteArray(R"([{"ok":true}])")
                                                   << QByteArray(R"({"code":"ABCD2345"})")
                                                   << QByteArray(R"(["sched-ABCD2345",[],{},)") + kNoError + "]";
        // For a known code the client puts a readable sentence in the message, keeps the code for
        // the program and passes on the opening time.
        QTest::newRow("join-by-code not open yet")
            << "join-by-code" << "args"
            << QByteArray(R"([{"ok":false,"error":"not-open-yet","opensAt":"2030-01-01T10:00:00Z"}])")
            << QByteArray(R"({"code":"ABCD2345"})")
            << "[\"\",[],{}," + error("This meeting isn't open yet.", "not-open-yet", "2030-01-01T10:00:00Z") + "]";
        // A code without a sentence of its own serves as the message too, so that the user sees at
        // least something.
        QTest::newRow("join-by-code unknown code") << "join-by-code" << "args"
                                                   << QByteArray(R"([{"ok":false,"error":"on-fire"}])")
                                                   << QByteArray(R"({"code":"ABCD2345"})")
                                                   << "[\"\",[],{}," + error("on-fire", "on-fire") + "]";
        // A refusal that gives no reason is treated like silence, with the code "timeout". The
        // next row shows the same for an answer that is not an object.
        QTest::newRow("join-by-code refused without a code")
            << "join-by-code" << "args" << QByteArray(R"([{"ok":false}])") << QByteArray(R"({"code":"ABCD2345"})")
            << "[\"\",[],{}," + error("The video service didn't answer.", "timeout") + "]";
        QTest::newRow("join-by-code answer not an object")
            << "join-by-code" << "args" << QByteArray(R"(["ok"])") << QByteArray(R"({"code":"ABCD2345"})")
            << "[\"\",[],{}," + error("The video service didn't answer.", "timeout") + "]";
        // 11:00 one hour ahead of UTC becomes 10:00Z. The times must carry milliseconds and the Z.
        QTest::newRow("create-scheduled-room")
            << "create-scheduled-room" << "args" << QByteArray(R"([{"ok":true,"room":"sched-X","code":"X"}])")
            << QByteArray(R"({"endAt":"2030-01-01T11:00:00.000Z","policy":"invited","startAt":"2030-01-01T10:00:00.000Z"})")
            << QByteArray(R"([{"code":"X","ok":true,"room":"sched-X"},)") + kNoError + "]";
        QTest::newRow("create-scheduled-room forbidden")
            << "create-scheduled-room" << "args" << QByteArray(R"([{"ok":false,"error":"forbidden"}])")
            << QByteArray(R"({"endAt":"2030-01-01T11:00:00.000Z","policy":"invited","startAt":"2030-01-01T10:00:00.000Z"})")
            << "[{}," + error("Guests can't create meetings.", "forbidden") + "]";
        QTest::newRow("create-scheduled-room unknown code")
            << "create-scheduled-room" << "args" << QByteArray(R"([{"ok":false,"error":"odd"}])")
            << QByteArray(R"({"endAt":"2030-01-01T11:00:00.000Z","policy":"invited","startAt":"2030-01-01T10:00:00.000Z"})")
            << "[{}," + error("odd", "odd") + "]";
        QTest::newRow("extend") << "extend-scheduled-room" << "args" << QByteArray(R"([{"ok":true}])")
                                << QByteArray(R"({"minutes":15})") << QByteArray(R"([{"ok":true},)") + kNoError + "]";
        QTest::newRow("extend not host") << "extend-scheduled-room" << "args"
                                         << QByteArray(R"([{"ok":false,"error":"not-host"}])")
                                         << QByteArray(R"({"minutes":15})")
                                         << "[{}," + error("Only the meeting's organizer can extend it.", "not-host") + "]";
        // Extending differs from the requests above: an unknown code gets a general sentence
        // instead of standing in as the message, while the code itself is still passed on.
        QTest::newRow("extend unknown code") << "extend-scheduled-room" << "args"
                                             << QByteArray(R"([{"ok":false,"error":"odd"}])")
                                             << QByteArray(R"({"minutes":15})")
                                             << "[{}," + error("The meeting couldn't be extended.", "odd") + "]";
        QTest::newRow("extend unanswered") << "extend-scheduled-room" << "none" << QByteArray()
                                           << QByteArray(R"({"minutes":15})")
                                           << "[{}," + error("The video service didn't answer.", "timeout") + "]";
        // This lookup has no sentences at all. Message and code are the same word, for a refusal
        // as well as for silence, where both are "timeout".
        QTest::newRow("scheduled-room-info refused") << "scheduled-room-info" << "args"
                                                     << QByteArray(R"([{"ok":false,"error":"not-found"}])")
                                                     << QByteArray(R"({"code":"ABCD2345"})")
                                                     << "[{}," + error("not-found", "not-found") + "]";
        QTest::newRow("scheduled-room-info unanswered") << "scheduled-room-info" << "none" << QByteArray()
                                                        << QByteArray(R"({"code":"ABCD2345"})")
                                                        << "[{}," + error("timeout", "timeout") + "]";
    }
    void answers()
    {
        QFETCH(QString, request);
        QFETCH(QString, mode);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, result);
        QVERIFY(online());
        // The service needs a list of arguments even for rows that leave the reply out, hence the
        // empty list.
        QVERIFY(standIn.reply(request, mode, reply.isEmpty() ? QByteArray("[]") : reply));
        // The request is finished before the log is read, so its message is certain to be there
        // unless it was not sent.
        QCOMPARE(runRequest(request), result);
        const QList<QJsonValue> wire = standIn.sent(request);
        QCOMPARE(wire.size(), 1);
        // The logged payload is written out again as compact JSON with sorted keys, so the order
        // in which the client sent the fields doesn't matter.
        QCOMPARE(QJsonDocument(wire.first().toObject()).toJson(QJsonDocument::Compact), sent);
    }

    void answersWithoutAConnection_data()
    {
        QTest::addColumn<bool>("socketDown");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QByteArray>("result");
        // The same answers hold without a client and with a socket that is down. An invitation is
        // the odd one out: its completion doesn't run at all, whereas an unanswered one ends with
        // an empty map. The requests for joining by code, extending and looking up a meeting
        // report a time-out here, not "unregistered".
        const QList<std::pair<QString, QByteArray>> rows{
            {"join", "[[]," + error("Not connected to video yet.", "unregistered") + "]"},
            {"create-room", "[\"\"," + error("Not connected to video yet.", "unregistered") + "]"},
            {"invite", "not called"},
            {"room-info", "[[]]"},
            {"search-handles", "[[]]"},
            {"resolve-handle", R"([{},"unregistered"])"},
            {"transfer-to-devices", "[{}]"},
            {"join-by-code", "[\"\",[],{}," + error("The video service didn't answer.", "timeout") + "]"},
            {"create-scheduled-room", "[{}," + error("Not connected to video yet.", "unregistered") + "]"},
            {"extend-scheduled-room", "[{}," + error("The video service didn't answer.", "timeout") + "]"},
            {"scheduled-room-info", "[{}," + error("timeout", "timeout") + "]"},
        };
        // Crosses the 11 requests with both situations, which makes 22 rows.
        for (bool down : {false, true}) {
            for (const auto &[request, result] : rows)
                QTest::addRow("%s, %s", down ? "socket down" : "no client", qPrintable(request))
                    << down << request << result;
        }
    }
    void answersWithoutAConnection()
    {
        QFETCH(bool, socketDown);
        QFETCH(QString, request);
        QFETCH(QByteArray, result);
        // In the other case nothing has to be done: init() has reset the manager, so it has no
        // socket client yet.
        if (socketDown) {
            QVERIFY(online());
            // Both servers are taken down, so that a reconnecting client finds no host to go to.
            QVERIFY(standIn.setFault("primary", 3030, "down"));
            QVERIFY(standIn.setFault("secondary", 3030, "down"));
            // The fault takes a moment to be noticed. A request made before that would count as
            // sent and wait for its time-out.
            QTRY_VERIFY_WITH_TIMEOUT(!d->socketClient->isConnected(), 10000);
            // Drops the register event from the log, so that the count below sees nothing but what
            // the request might send.
            standIn.clearLog();
        }
        // Answered before the request returns, so a join never stays "joining".
        QByteArray answer = "not called";
        // The lambda goes in without a scope object and no event loop runs afterwards, so the
        // comparison passes only if the completion was called within the request itself.
        requests().value(request)(manager, nullptr, [&answer](const QVariantList &args) { answer = compactJson(args); });
        QCOMPARE(answer, result);
        // The request must be neither sent nor left queued at the service once it has been
        // answered here.
        if (socketDown)
            QCOMPARE(standIn.log("event").size(), 0);
    }

    // A text that normalises to nothing is refused by the client itself, before anything reaches
    // the service.
    void emptyMeetingCodeIsRefusedAtOnce()
    {
        QVERIFY(online());
        QByteArray answer;
        manager->joinRoomByCode("---", nullptr,
                                [&](const QString &room, const QVariantList &, const QVariantMap &,
                                    const KTVideoSignalingError &e) { answer = (room + "|" + e.message + "|" + e.code).toUtf8(); });
        // The answer is compared right after the call, so the completion has to run inside it. The
        // room before the first bar is empty.
        QCOMPARE(answer, QByteArray("|Enter a meeting code|bad-request"));
        // Leaves time for a request that was sent by mistake to reach the service's log.
        QTest::qWait(200);
        QCOMPARE(standIn.sent("join-by-code").size(), 0);
        QVERIFY(!d->inRoom);
    }

    // The context object decides whether a completion still runs, not whether the manager takes in
    // the answer.
    void completionsFollowTheirContext()
    {
        QVERIFY(online());
        // The answer is held back 400 ms, so that the context is surely gone when it arrives.
        QVERIFY(standIn.reply("join", "args", R"([{"ok":true}])", 400));
        auto *context = new QObject;
        bool called = false;
        manager->joinRoom("r1", context, [&called](const QVariantList &, const KTVideoSignalingError &) { called = true; });
        // Deleted while the join is outstanding, like a window that closes during the request.
        delete context;
        QTRY_VERIFY_WITH_TIMEOUT(d->inRoom, 20000); // the state still follows the answer
        QCOMPARE(d->currentRoom, QString("r1"));
        // The state changes on the answer as well, so a little longer is waited for a completion
        // that might come after it.
        QTest::qWait(100);
        QVERIFY(!called);
        // Without a context the completion always runs; an empty completion is skipped.
        QCOMPARE(runRequest("join", nullptr), QByteArray("[[],") + kNoError + "]");
        // An empty std::function must be skipped by the manager, since calling it would throw.
        manager->joinRoom("r1", nullptr, {});
        // The three joins are the one whose context was deleted, the one from runRequest() and the
        // one with the empty completion.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("join").size(), 3, 20000);
        // inviteHandles without a completion still sends.
        manager->inviteHandles({"bob"}, "r1", nullptr, {});
        QTRY_COMPARE_WITH_TIMEOUT(standIn.sent("invite").size(), 1, 20000);
    }

    // A whole call between Ann and Bob, with the service answering by itself except where a reply
    // is scripted. The steps build on each other: the room made first is the one joined, rung,
    // left and handed over.
    void roomsWithAnotherPerson()
    {
        // The recorder is connected before the client registers, so no event of this session is
        // missed.
        EventRecorder events(manager);
        QVERIFY(online());
        VideoPeer bob("video-key-bob");
        // Bob must be connected before Ann searches for him, as the expected result shows him
        // online.
        QVERIFY(bob.start());

        // Ann makes a room for Bob, enters it and rings him.
        const QString room = newRoomFor("bob");
        QVERIFY(!room.isEmpty());
        QCOMPARE(runRequest("search-handles"), QByteArray(R"([[{"handle":"bob","name":"Bob Stone","online":true}]])"));
        QVariantMap user;
        // One scope object serves the callbacks of the whole test; they all write to locals of
        // this function.
        KTCallbackScope scope;
        manager->resolveHandle("@bob", nullptr, scope([&user](const QVariantMap &u, const QString &) { user = u; }));
        QTRY_VERIFY_WITH_TIMEOUT(!user.isEmpty(), 20000);
        QCOMPARE(user, QVariantMap({{"ok", true}, {"handle", "bob"}, {"name", "Bob Stone"}, {"online", true}}));
        // An empty list is the right answer for a new room, so emptiness can't show whether the
        // completion has run. The placeholder makes the two differ.
        QVariantList peers{"unset"};
        manager->joinRoom(room, nullptr, scope([&peers](const QVariantList &p, const KTVideoSignalingError &) { peers = p; }));
        QTRY_VERIFY_WITH_TIMEOUT(peers != QVariantList{"unset"}, 20000);
        QVERIFY(peers.isEmpty());
        QVERIFY(d->inRoom);
        QCOMPARE(d->currentRoom, room);
        QVERIFY(logs.has("[KTVideoSignaling] joined room=" + room + " peers=0"));
        QVariantMap invited;
        manager->inviteHandles({"bob"}, room, nullptr, scope([&invited](const QVariantMap &ack) { invited = ack; }));
        // The invitation's answer lists the handles that were rung, so it is not empty and can be
        // waited for directly.
        QTRY_VERIFY_WITH_TIMEOUT(!invited.isEmpty(), 20000);
        QCOMPARE(invited.value("invited").toList(), QVariantList{"bob"});
        const QVariantMap ring = bob.next("incoming-call");
        QCOMPARE(ring.value("room").toString(), room);
        QCOMPARE(ring.value("fromHandle").toString(), QString("ann"));
        QCOMPARE(ring.value("fromName").toString(), QString("Ann Lee"));

        // Ann takes the ring back, Bob says no anyway, then Bob comes in.
        manager->cancelInviteForHandle("bob", room);
        QCOMPARE(bob.next("invite-canceled").value("room").toString(), room);
        // This request has no completion, so the log line with the service's answer is the one
        // sign that it was acknowledged.
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("[KTVideoSignaling] cancel-invite @bob -> {\"ok\":true}"), 20000);
        // The answer comes after the ring was taken back. It is still passed on as an event; the
        // client doesn't filter it.
        bob.send("invite-response", {{"room", room}, {"accept", false}, {"reason", "busy"}});
        QTRY_VERIFY_WITH_TIMEOUT(events.lines.contains("inviteResponse|" + room + "|bob|false|busy"), 20000);
        QCOMPARE(bob.request("join", {{"room", room}}).value("ok").toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(events.lines.contains("peerJoined|" + bob.selfId + "|bob|Bob Stone"), 20000);
        QVERIFY(logs.has("[KTVideoSignaling] peer-joined " + bob.selfId + " (@bob)"));
        QVariantList participants;
        manager->fetchRoomInfo(room, nullptr, scope([&participants](const QVariantList &p) { participants = p; }));
        // Two participants are Ann and Bob, so the one who asks is listed too.
        QTRY_COMPARE_WITH_TIMEOUT(participants.size(), 2, 20000);

        // Offers and answers travel between the two, each way.
        manager->sendSignal(bob.selfId, {{"type", "offer"}, {"sdp", "v=0 ann"}});
        const QVariantMap offer = bob.next("signal");
        // Ann addressed the message with Bob's id, and Bob sees hers as the sender. That is what
        // he needs to send his answer back.
        QCOMPARE(offer.value("from").toString(), d->selfId);
        QCOMPARE(offer.value("data").toMap(), QVariantMap({{"type", "offer"}, {"sdp", "v=0 ann"}}));
        bob.send("signal", {{"to", d->selfId}, {"data", QVariantMap{{"type", "answer"}, {"sdp", "v=0 bob"}}}});
        QTRY_VERIFY_WITH_TIMEOUT(
            events.lines.contains("signal|" + bob.selfId + "|" + R"({"sdp":"v=0 bob","type":"answer"})"), 20000);
        // There is nobody to send to, so this must send nothing. It is proved at the end of the
        // test, where two signals have been logged and not three.
        manager->sendSignal({}, {{"type", "offer"}});

        // The room closes for someone else's room: nothing changes here.
        QVERIFY(standIn.push("room-closed", R"([{"room":"elsewhere","code":"X","reason":"ended"}])"));
        QTRY_VERIFY_WITH_TIMEOUT(events.lines.contains("roomClosed|elsewhere|X|ended"), 20000);
        // The event has been passed on by now, so the state would already have changed if the
        // room's name were not compared.
        QVERIFY(d->inRoom);

        // Bob leaves; then Ann hands her call to her other devices (she has none).
        bob.send("leave", {});
        QTRY_VERIFY_WITH_TIMEOUT(events.lines.contains("peerLeft|" + bob.selfId), 20000);
        QVERIFY(logs.has("[KTVideoSignaling] peer-left " + bob.selfId));
        // The refusal is held back 300 ms, which leaves room to check the state between the
        // request and its answer.
        QVERIFY(standIn.reply("transfer-to-devices", "args", R"([{"ok":false,"error":"refused"}])", 300));
        QVariantMap transferred;
        manager->transferRoomToMyDevices(room, nullptr, scope([&transferred](const QVariantMap &ack) { transferred = ack; }));
        // Out of the room at once, even though the service refuses later.
        QVERIFY(!d->inRoom && d->currentRoom.isEmpty());
        // The room handed over is kept as a pending invitation, from which it can be taken up
        // again. A pending invitation also puts off a move to another host.
        QCOMPARE(d->pendingInviteRoom, room);
        QTRY_VERIFY_WITH_TIMEOUT(!transferred.isEmpty(), 20000);
        QVERIFY(logs.has("[KTVideoSignaling] transfer-to-devices " + room + R"( -> {"error":"refused","ok":false})"));
        QCOMPARE(standIn.sent("signal").size(), 2); // Ann's and Bob's: the empty peer id sent nothing
    }

    // The same as the test before from the other side: Bob rings and Ann answers. It follows the
    // pending invitation through being declined, accepted, withdrawn and closed.
    void ringingFromAnotherPerson()
    {
        EventRecorder events(manager);
        QVERIFY(online());
        VideoPeer bob("video-key-bob");
        QVERIFY(bob.start());
        // Bob talks to the service directly, so Ann's client learns of the room only by the ring.
        const QString room = bob.request("create-room", {{"toHandles", QVariantList{"ann"}}}).value("room").toString();
        QVERIFY(!room.isEmpty());
        QVERIFY(bob.request("join", {{"room", room}}).value("ok").toBool());
        QVERIFY(bob.request("invite", {{"room", room}, {"toHandles", QVariantList{"ann"}}}).value("ok").toBool());
        // The line ends with the participants as JSON, whose content depends on the service, so
        // the beginning is matched.
        QTRY_VERIFY_WITH_TIMEOUT(!events.lines.filter("incomingCall|" + room + "|bob|Bob Stone|").isEmpty(), 20000);
        QCOMPARE(d->pendingInviteRoom, room);
        // The time is taken from the test's clock, which stands still here. The age of an
        // invitation is later measured from it.
        QCOMPARE(d->pendingInviteAt, clock);
        QVERIFY(logs.has("[KTVideoSignaling] incoming-call from @bob room=" + room));

        // Ann declines: the service hears it and the pending invitation is forgotten.
        manager->respondToInvite(room, false, {});
        QCOMPARE(bob.next("invite-response").value("accept").toBool(), false);
        QVERIFY(d->pendingInviteRoom.isEmpty());
        // An empty reason is left out of the message altogether: accept and room are all that is
        // sent.
        QCOMPARE(QJsonDocument(standIn.sent("invite-response").first().toObject()).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"accept":false,"room":")") + room.toUtf8() + "\"}");

        // Rung again, Ann accepts; the join clears the invitation.
        QVERIFY(bob.request("invite", {{"room", room}, {"toHandles", QVariantList{"ann"}}}).value("ok").toBool());
        // The first ring is still recorded, so the second one makes the count 2.
        QTRY_COMPARE_WITH_TIMEOUT(events.lines.filter("incomingCall|").size(), 2, 20000);
        manager->respondToInvite(room, true, "on my way");
        QCOMPARE(bob.next("invite-response").value("reason").toString(), QString("on my way"));
        // Accepting alone doesn't clear the invitation, unlike declining. It stays until the join
        // succeeds, so the call isn't forgotten in between.
        QCOMPARE(d->pendingInviteRoom, room);
        QVariantList peers;
        KTCallbackScope scope;
        manager->joinRoom(room, nullptr, scope([&peers](const QVariantList &p, const KTVideoSignalingError &) { peers = p; }));
        // Bob is in the room already, so unlike in a new room the list can be awaited by its size.
        QTRY_COMPARE_WITH_TIMEOUT(peers.size(), 1, 20000);
        QCOMPARE(peers.first().toMap().value("handle").toString(), QString("bob"));
        QVERIFY(d->pendingInviteRoom.isEmpty());

        // An invitation withdrawn for another room keeps the one that rings.
        d->pendingInviteRoom = "r-ringing";
        QVERIFY(standIn.push("invite-canceled", R"([{"room":"r-other","reason":"canceled"}])"));
        QTRY_VERIFY_WITH_TIMEOUT(events.lines.contains("inviteCanceled|r-other|canceled"), 20000);
        QCOMPARE(d->pendingInviteRoom, QString("r-ringing"));
        // No reason is sent this time, so the recorded line ends in a bar with nothing after it.
        QVERIFY(standIn.push("invite-canceled", R"([{"room":"r-ringing"}])"));
        QTRY_VERIFY_WITH_TIMEOUT(events.lines.contains("inviteCanceled|r-ringing|"), 20000);
        QVERIFY(d->pendingInviteRoom.isEmpty());
        QVERIFY(logs.has("[KTVideoSignaling] invite-canceled room=r-ringing reason="));

        // The room closes under Ann: out of the room, and the event says which.
        QVERIFY(standIn.push("room-closed", R"([{"code":"C1","reason":"host-ended"}])"));
        // The pushed event names no room. The client fills in the one it is in, and must do so
        // before it clears its own state.
        QTRY_VERIFY_WITH_TIMEOUT(events.lines.contains("roomClosed|" + room + "|C1|host-ended"), 20000);
        QVERIFY(!d->inRoom && d->currentRoom.isEmpty());
        QVERIFY(logs.has("[KTVideoSignaling] room-closed room=" + room + " code=C1 reason=host-ended"));
    }

    // Scheduled meetings against the service's real rules: one that is open, one that is too early
    // and one that ends while Ann is in it.
    void scheduledMeetings()
    {
        EventRecorder events(manager);
        QVERIFY(online());
        // Real time instead of the test's clock, because the service decides by its own clock
        // whether a meeting is open.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QVariantMap meeting;
        // Starts out as a failure, so that isSuccess() below proves the completion ran and
        // reported a success.
        KTVideoSignalingError failure{"unset", "unset", {}};
        KTCallbackScope scope;
        // The start lies 60 s in the past, so the meeting is open as soon as it has been made.
        manager->createScheduledRoom("Weekly", now.addSecs(-60), now.addSecs(3600), "open", {}, nullptr,
                                     scope([&](const QVariantMap &ack, const KTVideoSignalingError &e) {
                                         meeting = ack;
                                         failure = e;
                                     }));
        QTRY_VERIFY_WITH_TIMEOUT(!meeting.isEmpty(), 20000);
        QVERIFY(failure.isSuccess());
        const QString code = meeting.value("code").toString();
        // The service's display form and the client's own formatting must agree, since a user may
        // read the code from either.
        QCOMPARE(meeting.value("display").toString(), KTVideoSignalingManager::formattedMeetingCode(code));
        QVERIFY(logs.has("[KTVideoSignaling] created scheduled room sched-" + code + " (open)"));
        const QJsonObject sent = standIn.sent("create-scheduled-room").first().toObject();
        QCOMPARE(sent.value("title").toString(), QString("Weekly"));
        // Compared with milliseconds, so a start time rounded to whole seconds on its way would
        // fail.
        QCOMPARE(sent.value("startAt").toString(), now.addSecs(-60).toString(Qt::ISODateWithMs));
        QVERIFY(sent.value("startAt").toString().endsWith('Z'));

        // Bob asks about it, then Ann joins through the link she was given.
        VideoPeer bob("video-key-bob");
        QVERIFY(bob.start());
        QCOMPARE(bob.request("scheduled-room-info", {{"code", code}}).value("title").toString(), QString("Weekly"));
        QString room;
        QVariantMap scheduled;
        // The service's own link goes in unchanged, so its form must match what the client
        // recognises as a link.
        manager->joinRoomByCode(meeting.value("link").toString(), nullptr,
                                scope([&](const QString &r, const QVariantList &, const QVariantMap &s, const KTVideoSignalingError &) {
                                    room = r;
                                    scheduled = s;
                                }));
        QTRY_VERIFY_WITH_TIMEOUT(!room.isEmpty(), 20000);
        QCOMPARE(room, "sched-" + code);
        QCOMPARE(scheduled.value("host").toMap().value("handle").toString(), QString("ann"));
        QVERIFY(d->inRoom);
        QVERIFY(logs.has("[KTVideoSignaling] joined scheduled room=sched-" + code + " code=" + code + " peers=0"));
        QVariantMap info;
        manager->fetchScheduledRoomInfoForCode(code, nullptr,
                                               scope([&info](const QVariantMap &ack, const KTVideoSignalingError &) { info = ack; }));
        QTRY_VERIFY_WITH_TIMEOUT(!info.isEmpty(), 20000);
        // Just Ann is counted: Bob asked about the meeting but did not join. Here participants is
        // a number, whereas fetchRoomInfo() gives a list.
        QCOMPARE(info.value("participants").toInt(), 1);

        // Extending: the organizer's request comes back to everyone in the room as an event.
        QVariantMap extended;
        // No room or code is passed: the request applies to the meeting the client is in at that
        // moment.
        manager->extendScheduledRoomByMinutes(15, nullptr, scope([&](const QVariantMap &ack, const KTVideoSignalingError &e) {
            extended = ack;
            failure = e;
        }));
        QTRY_VERIFY_WITH_TIMEOUT(!extended.isEmpty(), 20000);
        QVERIFY(failure.isSuccess());
        // The event comes separately from the acknowledgement, so it has to be awaited even though
        // the answer is already here.
        QTRY_COMPARE_WITH_TIMEOUT(events.lines.filter("roomExtended|").size(), 1, 20000);
        // The answer and the event must name the same new closing time, since the others in the
        // room learn it from the event alone.
        QVERIFY(events.lines.filter("roomExtended|").first().contains(extended.value("closesAt").toString()));
        QVERIFY(logs.has("[KTVideoSignaling] room-extended room=sched-" + code + " closesAt="
                         + extended.value("closesAt").toString()));
        // Bob is not the organizer (and not in the room).
        QCOMPARE(bob.request("extend-scheduled-room", {{"minutes", 15}}).value("error").toString(), QString("not-in-room"));

        // A meeting later today is not open yet, and says when it opens.
        QVariantMap later;
        // One hour ahead is well outside the time in which the service lets people in early.
        manager->createScheduledRoom({}, now.addSecs(3600), now.addSecs(7200), {}, {}, nullptr,
                                     scope([&later](const QVariantMap &ack, const KTVideoSignalingError &) { later = ack; }));
        QTRY_VERIFY_WITH_TIMEOUT(!later.isEmpty(), 20000);
        KTVideoSignalingError refused;
        manager->joinRoomByCode(later.value("display").toString(), nullptr,
                                scope([&](const QString &, const QVariantList &, const QVariantMap &, const KTVideoSignalingError &e) {
                                    refused = e;
                                }));
        // The code is waited for because a successful join would leave it empty, and the test
        // would then fail here.
        QTRY_VERIFY_WITH_TIMEOUT(!refused.code.isEmpty(), 20000);
        QCOMPARE(refused.message, QString("This meeting isn't open yet."));
        // The room opens 300 s before the start: with a start 3600 s from now, that is 3300 s from
        // now.
        QCOMPARE(QDateTime::fromString(refused.opensAt, Qt::ISODateWithMs), now.addSecs(3600 - 300).addMSecs(-now.time().msec()).addMSecs(now.time().msec()));
        QVERIFY(d->inRoom); // a refusal leaves the state as it was
        QCOMPARE(d->currentRoom, room);

        // A meeting that ends in a moment closes its room under the people in it.
        QVariantMap brief;
        // The end is counted from the present moment and not from now, which was read at the start
        // of the test. After all the waiting above, now plus 3 s could already be over.
        manager->createScheduledRoom({}, now, QDateTime::currentDateTimeUtc().addSecs(3), "open", {}, nullptr,
                                     scope([&brief](const QVariantMap &ack, const KTVideoSignalingError &) { brief = ack; }));
        QTRY_VERIFY_WITH_TIMEOUT(!brief.isEmpty(), 20000);
        const QString briefCode = brief.value("code").toString();
        // Still holds the first meeting's room. Without clearing it the wait below would end at
        // once, before the new join was answered.
        room.clear();
        manager->joinRoomByCode(briefCode, nullptr,
                                scope([&](const QString &r, const QVariantList &, const QVariantMap &, const KTVideoSignalingError &) {
                                    room = r;
                                }));
        QTRY_VERIFY_WITH_TIMEOUT(!room.isEmpty(), 20000);
        // Nothing is pushed by the test: the service closes the room itself when the meeting ends,
        // a few seconds after it was made.
        QTRY_VERIFY_WITH_TIMEOUT(events.lines.contains("roomClosed|sched-" + briefCode + "|" + briefCode + "|ended"), 20000);
        QVERIFY(!d->inRoom && d->currentRoom.isEmpty());
    }

    // One pushed event per row, with the recorder line it must lead to. An event is dropped when a
    // field that others depend on is missing, such as an id, a sender or a room; less important
    // gaps are filled.
    void malformedEvents_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QByteArray>("args");
        QTest::addColumn<QString>("signal"); // empty: dropped
        QTest::newRow("peer-joined without id") << "peer-joined" << QByteArray(R"([{"handle":"bob"}])") << "";
        QTest::newRow("peer-joined as text") << "peer-joined" << QByteArray(R"(["p2"])") << "";
        // An object wrapped in a further list is accepted like a bare one. The missing name gives
        // an empty last part.
        QTest::newRow("peer-joined in a list") << "peer-joined" << QByteArray(R"([[{"id":"p2","handle":"bob"}]])")
                                               << "peerJoined|p2|bob|";
        QTest::newRow("peer-left empty id") << "peer-left" << QByteArray(R"([{"id":""}])") << "";
        // Signal data must be an object; this text and the list in the next row are both dropped.
        QTest::newRow("signal data as text") << "signal" << QByteArray(R"([{"from":"p2","data":"v=0"}])") << "";
        QTest::newRow("signal data as a list") << "signal" << QByteArray(R"([{"from":"p2","data":[1]}])") << "";
        QTest::newRow("signal without sender") << "signal" << QByteArray(R"([{"data":{"type":"offer"}}])") << "";
        QTest::newRow("signal") << "signal" << QByteArray(R"([{"from":"p2","data":{"type":"offer"}}])")
                                << R"(signal|p2|{"type":"offer"})";
        QTest::newRow("incoming-call without room") << "incoming-call" << QByteArray(R"([{"fromHandle":"bob"}])") << "";
        // A ring without names still rings: the signal carries "?" for both. The log line shows
        // nothing after the @, which the test checks separately.
        QTest::newRow("incoming-call without names") << "incoming-call" << QByteArray(R"([{"room":"r5"}])")
                                                     << "incomingCall|r5|?|?|[]";
        QTest::newRow("invite-response without room") << "invite-response" << QByteArray(R"([{"accept":true}])") << "";
        // The text "yes" counts as true, the missing handle becomes "?", and the missing reason
        // stays empty.
        QTest::newRow("invite-response") << "invite-response" << QByteArray(R"([{"room":"r5","accept":"yes"}])")
                                         << "inviteResponse|r5|?|true|";
        QTest::newRow("room-closed empty") << "room-closed" << QByteArray("[{}]") << "";
        // Outside a room there is no current room to fill in, so the signal carries an empty name.
        // The code and reason are enough to keep the event, unlike in the row before.
        QTest::newRow("room-closed without room, outside a room")
            << "room-closed" << QByteArray(R"([{"code":"C","reason":"ended"}])") << "roomClosed||C|ended";
        QTest::newRow("room-extended empty") << "room-extended" << QByteArray("[{}]") << "";
        QTest::newRow("room-extended") << "room-extended" << QByteArray(R"([{"room":"r5","closesAt":"t"}])")
                                       << R"(roomExtended|{"closesAt":"t","room":"r5"})";
        QTest::newRow("invite-canceled without room") << "invite-canceled" << QByteArray(R"([{"reason":"x"}])") << "";
        // The event comes without any argument, so the client must not reach for the first one
        // unchecked.
        QTest::newRow("nothing at all") << "peer-left" << QByteArray("[]") << "";
    }
    void malformedEvents()
    {
        QFETCH(QString, event);
        QFETCH(QByteArray, args);
        QFETCH(QString, signal);
        QVERIFY(online());
        EventRecorder events(manager);
        // To show that an event was dropped, something later has to be awaited, as there is no
        // signal to wait for.
        QVERIFY(standIn.push(event, args));
        // A marker event after it: once the marker arrives, the first one has been handled.
        QVERIFY(standIn.push("peer-left", R"([{"id":"marker"}])"));
        QTRY_VERIFY_WITH_TIMEOUT(events.lines.contains("peerLeft|marker"), 20000);
        events.lines.removeAll("peerLeft|marker");
        // Compares the whole list, so an extra signal fails as well as a missing or a wrong one.
        QCOMPARE(events.lines, signal.isEmpty() ? QStringList() : QStringList{signal});
        if (event == "incoming-call" && !signal.isEmpty())
            QVERIFY(logs.has("[KTVideoSignaling] incoming-call from @ room=r5"));
    }

    // When the primary server changes, the client moves its socket there, but not during a call
    // and not more often than once a minute. This test goes through the delay, the move after the
    // call and the move back.
    void rehomingWaitsForTheCall()
    {
        QVERIFY(online());
        VideoPeer bob("video-key-bob");
        QVERIFY(bob.start());
        const QString room = bob.request("create-room", {{"toHandles", QVariantList{"ann"}}}).value("room").toString();
        QVERIFY(enter(room));
        const QString first = standIn.primaryHost();
        const QString second = standIn.secondaryHost();

        // The primary moves during the call: one line, and the socket stays.
        setPrimary(2);
        // Built from both host names so that the log can be searched for the exact line.
        const QString deferral = "[KTVideoSignaling] on " + first + " but primary is " + second
            + " — deferring re-home until the call ends";
        QTRY_COMPARE_WITH_TIMEOUT(logs.count(deferral), 1, 20000);
        // Makes the manager look at its host again. The line must not be written a second time for
        // the same delay.
        KTNotificationCenter::instance()->post(KTPrimaryServerReachableNotification);
        QCOMPARE(logs.count(deferral), 1);
        QVERIFY(d->rehomeDeferred);
        QTest::qWait(300);
        // An attempt to move would have reached the secondary server within the 300 ms waited.
        QCOMPARE(standIn.log("connect", "secondary").size(), 0);

        // The call ends: the socket moves at once and registers there.
        QSignalSpy registered(manager, &KTVideoSignalingManager::didRegister);
        // Leaving is what sets off the delayed move. The log line is checked right after the call,
        // without an event loop, so the move starts inside leaveRoom().
        manager->leaveRoom();
        QVERIFY(logs.has("[KTVideoSignaling] re-homing video socket from " + first + " to " + second));
        QVERIFY(!d->rehomeDeferred);
        QVERIFY(registered.wait(15000));
        QCOMPARE(d->socketClient->currentHost(), second);
        QCOMPARE(standIn.log("connect", "secondary").size(), 1);
        // The leave must go out on the old socket before it closes, and must not be repeated on
        // the new one.
        QCOMPARE(logs.count("[KTSocketIOClient:3030] Emit: leave"), 1);

        // Back to the first server 10 s later: too soon; a minute later it moves.
        logs.clear();
        // Ten seconds after the move the new change is noticed but not acted on.
        clock = clock.addSecs(10);
        setPrimary(1);
        QTest::qWait(300);
        QCOMPARE(logs.count("re-homing video socket"), 0);
        QCOMPARE(d->socketClient->currentHost(), second);
        // 10 s and 51 s make 61 s since the last move, just over the minute.
        clock = clock.addSecs(51);
        // Moving the clock starts nothing by itself, so a notification is needed to make the
        // manager look again.
        KTNotificationCenter::instance()->post(KTPrimaryServerReachableNotification);
        QVERIFY(logs.has("[KTVideoSignaling] re-homing video socket from " + second + " to " + first));
        QVERIFY(registered.wait(15000));
        QCOMPARE(d->socketClient->currentHost(), first);
    }

    // A ringing call delays a move as a running one does, but only while it is fresh. The limit
    // lies after 90 s and no later than 100 s.
    void staleInvitationDoesNotHoldTheSocket()
    {
        QVERIFY(online());
        QVERIFY(standIn.push("incoming-call", R"([{"room":"r-old","fromHandle":"bob"}])"));
        // The clock may be moved only once the invitation is in, as its age is counted from the
        // time it arrived.
        QTRY_COMPARE_WITH_TIMEOUT(d->pendingInviteRoom, QString("r-old"), 10000);
        clock = clock.addSecs(90);
        setPrimary(2);
        QTRY_VERIFY_WITH_TIMEOUT(d->rehomeDeferred, 20000); // 90 s old still rings
        // Makes the invitation 100 s old. The notification below then finds it too old and drops
        // it, and the move goes ahead.
        clock = clock.addSecs(10);
        QSignalSpy registered(manager, &KTVideoSignalingManager::didRegister);
        KTNotificationCenter::instance()->post(KTPrimaryServerChangedNotification);
        // Checked right after posting, so the manager handles the notification within the call.
        QVERIFY(d->pendingInviteRoom.isEmpty());
        QVERIFY(logs.has("[KTVideoSignaling] re-homing video socket from " + standIn.primaryHost() + " to "
                         + standIn.secondaryHost()));
        QVERIFY(registered.wait(15000));
    }

    // The override names the host to use instead of the primary. Over plain WebSocket the client
    // sends the key to a loopback address but not to other hosts, and the two halves of the test
    // show one case each.
    void hostOverride()
    {
        // A developer's own loopback service over plain WebSocket: allowed.
        const QString plain = standIn.plainHost();
        QVERIFY(!plain.isEmpty());
        // Must be set before connecting, as the host is picked when the socket is opened.
        KTSettings::setValue("KTVideoHostOverride", plain);
        QVERIFY(online());
        QVERIFY(logs.has("[KTSocketIOClient:3030] Connecting to ws://" + plain + ":3030/socket.io/?EIO=4&transport=websocket"));
        // The one event at the plain host is the register.
        QCOMPARE(standIn.log("event", "plain").size(), 1);
        QCOMPARE(d->socketClient->currentHost(), plain);
        // The primary changes: never re-homed while the override holds.
        setPrimary(2);
        QTest::qWait(300);
        // Neither a move nor a delayed move is logged: with an override the comparison with the
        // primary doesn't take place.
        QCOMPARE(logs.count("re-homing"), 0);
        QCOMPARE(logs.count("deferring re-home"), 0);
        QCOMPARE(d->socketClient->currentHost(), plain);
        // Closes the loopback connection before the setting changes, so that the next connect
        // opens a socket to the new host.
        manager->disconnectAndReset();

        // A host elsewhere over plain WebSocket would carry the key in clear text: refused here.
        // Any address but loopback is elsewhere to the program: this machine's own (or the
        // unspecified one), so that nothing leaves the machine.
        QString elsewhere = QStringLiteral("0.0.0.0");
        // Takes the first IPv4 address that isn't loopback. On a machine with no network the loop
        // finds nothing and the unspecified address stays.
        for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
                elsewhere = address.toString();
                break;
            }
        }
        KTSettings::setValue("KTVideoHostOverride", elsewhere);
        QSignalSpy failed(manager, &KTVideoSignalingManager::registrationFailed);
        // online() is no help here, as it waits for a registration that must not happen.
        manager->connectWithAPIKey("video-key-ann");
        // The connection cannot really open; the namespace answer is played to the client.
        d->socketClient->handleMessageForTesting("40");
        // The answer played just before makes the client believe it is connected, and it then goes
        // on to register. The refusal comes at that step, not when the socket is opened.
        QVERIFY(failed.wait(20000));
        QCOMPARE(failed.first().first().toString(), QString("insecure-transport"));
        // The refusal ends in the disconnected state, as for a key the service turns down.
        QCOMPARE(manager->registrationState(), 0);
        QVERIFY(logs.has("[KTVideoSignaling] register not sent: " + elsewhere + " is reached without TLS"));
        // The log has not been cleared since the test began, so the earlier register is still
        // counted and a second one would make it 2.
        QCOMPARE(logs.count("Emit: register"), 1); // the one to the loopback service above
        QCOMPARE(logs.count("video-key-ann"), 0);
        manager->disconnectAndReset();
    }
};

// Runs the tests with a QCoreApplication, so they need an event loop but no display. The moc file
// has to be included because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_VideoSignaling)
#include "tst_videosignaling.moc"
