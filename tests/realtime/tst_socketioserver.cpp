// The client against the real socket.io server of the stand-in (TLS, test CA): events and
// acknowledgements both ways, server restarts and back-off, host failover and re-homing, sleep and
// wake over a test logind, the returning network, and stopping for good at sign-out.

#include "KTCallbackScope.h"
#include "KTJson.h"
#include "KTNotificationCenter.h"
#include "KTSocketIOClient.h"
#include "KTTestSystemBus.h"
#include "RealtimeTestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

namespace {
// Helpers fall back to the chat port when none is passed, and the failover tests use the video
// port. Many expected log lines spell out 3003 or 3030, so a change here has to be repeated in
// them.
constexpr int kChat = 3003;
constexpr int kVideo = 3030;
const QString kToken = QStringLiteral("tok-0a1b2c3d4e5f");

QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
} // namespace

class tst_SocketIOServer : public QObject
{
    Q_OBJECT
    KTTestSystemBus systemBus;
    // Declared after the bus it registers on, so it is destroyed before that bus goes away.
    KTTestLogind logind;
    KTTestStandIn standIn;
    LogCapture logs;
    // Owned by the running test through cleanup(). It stays null where a test works on a shared
    // client, as disconnectAllIsFinal() does.
    KTSocketIOClient *client = nullptr;
    QString primary, secondary;

    // The server's record of one port: connects, disconnects, events, acks, pongs.
    QJsonArray serverLog(const QString &type, int port = kChat, const QString &role = {})
    {
        QUrlQuery q;
        q.addQueryItem("type", type);
        q.addQueryItem("port", QString::number(port));
        // Without a role the records are not narrowed to one host. The failover tests pass
        // "primary" or "secondary" to prove which host took the connection.
        if (!role.isEmpty())
            q.addQueryItem("role", role);
        // An answer that is not a JSON array gives an empty array, and so a count of 0.
        return QJsonDocument::fromJson(standIn.control("GET", "/realtime/log?" + q.toString())).array();
    }
    int serverCount(const QString &type, int port = kChat, const QString &role = {})
    {
        return int(serverLog(type, port, role).size());
    }
    // Returns the server's answer as an object. If the answer is no object the result is empty and
    // a field read from it is 0, so comparing a count such as "sockets" with 1 also proves that
    // the command was accepted.
    QJsonObject control(const QString &path, const QJsonObject &body)
    {
        return QJsonDocument::fromJson(standIn.control("POST", path, json(body))).object();
    }
    // Leaves a connection both ends agree on. Spies made after this call do not see the first
    // connected signal, which is why later tests expect one signal but a server count of 2 after a
    // reconnect.
    void connectClient(int port = kChat)
    {
        client = new KTSocketIOClient(port);
        client->connectToServer(kToken);
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
        QTRY_COMPARE(serverCount("connect", port), 1);
    }
    // Rebuilds the order of connection attempts from the log, failed ones included, which the
    // server cannot report while its port is down. The text after the prefix is cut at the first
    // colon: "h1:3030/x" gives "h1".
    QStringList hostsOfAttempts(int port)
    {
        QStringList out;
        const QString prefix = QStringLiteral("[KTSocketIOClient:%1] Connecting to wss://").arg(port);
        for (const QString &line : logs.lines()) {
            if (line.startsWith(prefix))
                out << line.mid(prefix.size()).section(':', 0, 0);
        }
        return out;
    }
    // One line for each scheduled retry, oldest first. The seconds in it are nominal: the time
    // scale shortens the real wait but not the logged number.
    QStringList reconnectLines(int port)
    {
        return logs.matching(QStringLiteral("[KTSocketIOClient:%1] Reconnecting in ").arg(port));
    }

private Q_SLOTS:
    void initTestCase()
    {
        logs.install();
        // The private system bus and logind come first: the clients subscribe to sleep there.
        QVERIFY(systemBus.start());
        QVERIFY(logind.start(systemBus.address()));
        // Pings every 300 ms; a late ping or pong is not taken for a dead connection for 5 s more,
        // so a loaded machine does not cut connections a test relies on.
        QVERIFY2(standIn.start({"realtime"}, {"--realtime-ping-interval", "300", "--realtime-ping-timeout", "5000"}),
                 qPrintable(standIn.lastError()));
        primary = standIn.primaryHost();
        secondary = standIn.secondaryHost();
        // The providers capture these copies by value, so they do not depend on this object or on
        // the members being alive when a client asks for a host.
        const QString p = primary, s = secondary;
        KTSocketIOClient::setAPIHostProviders([p]() { return p; }, [s]() { return s; });
        // The back-off and the fallbacks run short below; a connection and a pong still get the
        // program's time, which a loaded machine may need.
        KTSocketIOClient::setAnswerWindowScaleForTesting(1.0);
    }
    // At this scale a nominal second lasts 50 ms. A test that needs another scale sets it before
    // it makes its client, and the next init() puts this one back.
    void init()
    {
        KTSocketIOClient::setTimeScaleForTesting(0.05);
        // Tests leave faults behind and rely on this reset: failoverAlternatesHosts() ends with
        // both video ports down, while failoverThenRehoming() needs the secondary one up.
        QVERIFY(standIn.reset());
        // The server's log must start empty, because the tests compare absolute counts such as a
        // single "connect".
        standIn.control("DELETE", "/realtime/log");
        logs.clear();
    }
    // Qt Test calls this after a failed test too, so a client that is still retrying cannot
    // connect into the counts of the next test. Deleting a null pointer is fine.
    void cleanup()
    {
        delete client;
        client = nullptr;
    }

    // Shows how the data maps to event arguments: an invalid QVariant sends none, a map sends one,
    // and a list is spread into one argument per element. To send a single array it has to be
    // wrapped in a second list, so {{1, 2}} arrives as [[1,2]].
    void eventsToTheServer_data()
    {
        QTest::addColumn<QVariant>("data");
        QTest::addColumn<QString>("args");
        QTest::newRow("no arguments") << QVariant() << "[]";
        QTest::newRow("one argument") << QVariant(QVariantMap{{"room", "sales"}}) << "[{\"room\":\"sales\"}]";
        QTest::newRow("several arguments") << QVariant(QVariantList{1, "two", QVariantMap{{"x", true}}})
                                           << "[1,\"two\",{\"x\":true}]";
        QTest::newRow("one array argument") << QVariant(QVariantList{QVariantList{1, 2}}) << "[[1,2]]";
    }
    void eventsToTheServer()
    {
        QFETCH(QVariant, data);
        QFETCH(QString, args);
        connectClient();
        client->emitEventWithoutAck("hello", data);
        QTRY_COMPARE(serverCount("event"), 1);
        const QJsonObject event = serverLog("event").first().toObject();
        QCOMPARE(event.value("event").toString(), QString("hello"));
        // Comparing compact JSON text checks order and types at once: 1 and "1" would differ.
        QCOMPARE(QString::fromUtf8(QJsonDocument(event.value("args").toArray()).toJson(QJsonDocument::Compact)), args);
        QCOMPARE(event.value("hasAck").toBool(), false);
    }

    // In this direction a handler takes a single value: the first argument, or an invalid QVariant
    // when the event has none. The rest, such as 2 and 3 in the last row, do not reach it.
    void eventsFromTheServer_data()
    {
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("data"); // what the handlers get, as JSON; "invalid" for nothing
        QTest::newRow("no arguments") << "[]" << "invalid";
        QTest::newRow("one argument") << "[{\"id\":5,\"text\":\"hi\"}]" << "{\"id\":5,\"text\":\"hi\"}";
        QTest::newRow("several arguments: the first") << "[\"a\",2,3]" << "\"a\"";
    }
    void eventsFromTheServer()
    {
        QFETCH(QString, args);
        QFETCH(QString, data);
        connectClient();
        QList<QVariant> got;
        client->on("push", [&got](const QVariant &v) { got << v; }, "test");
        QSignalSpy received(client, &KTSocketIOClient::eventReceived);
        const QJsonArray argArray = QJsonDocument::fromJson(args.toUtf8()).array();
        // The server reports how many sockets it sent to. A 1 proves that the event went out, so a
        // time-out below would lie with the client.
        QCOMPARE(control("/realtime/emit", {{"port", kChat}, {"event", "push"}, {"args", argArray}}).value("sockets").toInt(),
                 1);
        QTRY_COMPARE(got.size(), 1);
        // The value is serialised inside a one-element list, so a bare string can be compared like
        // an object: the expected "a" becomes ["a"].
        if (data == "invalid")
            QVERIFY(!got.first().isValid());
        else
            QCOMPARE(QString::fromUtf8(KTJson::serialize(QVariantList{got.first()})), "[" + data + "]");
        // The same event must come out on two paths, the named handler and the signal, and once on
        // each.
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().at(0).toString(), QString("push"));
    }

    void acknowledgementsBothWays()
    {
        connectClient();
        // The reply rule has to be in place before the event is sent, or the server would have
        // nothing to answer with.
        control("/realtime/reply", {{"port", kChat}, {"event", "echo"}, {"mode", "echo"}});
        QList<QVariant> answer;
        bool answered = false;
        client->emitEvent("echo", QVariantList{1, "two"}, [&](const QList<QVariant> &a) { answer = a; answered = true; },
                          100); // 5 s at the test's time scale
        QTRY_VERIFY(answered);
        // The callback gets the whole argument list of the answer, unlike an event handler, which
        // gets the first argument.
        QCOMPARE(answer, (QList<QVariant>{1, "two"}));
        QCOMPARE(serverLog("event").first().toObject().value("hasAck").toBool(), true);

        // The server asks for an acknowledgement: the client answers with no arguments.
        client->on("ask", [](const QVariant &) {}, "test");
        control("/realtime/emit", {{"port", kChat}, {"event", "ask"}, {"args", QJsonArray{7}}, {"ack", true}});
        QTRY_COMPARE(serverCount("ack"), 1);
        QCOMPARE(serverLog("ack").first().toObject().value("args").toArray(), QJsonArray());
        // ... also for an event no one listens to
        control("/realtime/emit", {{"port", kChat}, {"event", "unheard"}, {"ack", true}});
        QTRY_COMPARE(serverCount("ack"), 2);
    }

    void acknowledgementTimeout()
    {
        connectClient();
        // The reply waits until the test lets it go, after the time-out.
        control("/realtime/reply", {{"port", kChat}, {"event", "late"}, {"mode", "hold"}, {"args", QJsonArray{"x"}}});
        // Records the number of arguments of each call. The time-out calls back with an empty
        // list, so it adds 0; the held reply carries "x" and would add a 1 if it still reached the
        // callback.
        QList<int> calls;
        // 4 s at the test's time scale: 200 ms
        client->emitEvent("late", QVariant(), [&calls](const QList<QVariant> &a) { calls << int(a.size()); }, 4);
        QTRY_COMPARE(calls, QList<int>{0});
        QVERIFY(logs.has("[KTSocketIOClient:3003] Ack 1 timed out for event 'late'"));
        // The event must have reached the server before the release, so that there is a held reply
        // to let go.
        QTRY_COMPARE(serverCount("event"), 1);
        QCOMPARE(control("/realtime/release", {{"port", kChat}, {"event", "late"}}).value("released").toInt(), 1);
        // Waiting for this line proves that the late reply arrived. Only then does an unchanged
        // list of calls show that it was dropped.
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("[KTSocketIOClient:3003] No callback for ack 1"), 10000);
        QCOMPARE(calls, QList<int>{0});
    }

    void serverPingsAreAnswered()
    {
        connectClient();
        // With a ping every 300 ms, four pongs take about 1.2 s, and the same connection has to
        // last through them.
        QTRY_VERIFY_WITH_TIMEOUT(serverCount("eio-pong") >= 4, 15000);
        QVERIFY(client->isConnected());
        QCOMPARE(serverCount("disconnect"), 0);
    }

    // socket.io's server-side disconnect without closing the transport ("41").
    void serverDisconnectsTheNamespace()
    {
        connectClient();
        QSignalSpy lost(client, &KTSocketIOClient::disconnected);
        // The transport stays open here, so the client has no closed socket to notice. It must
        // take the namespace disconnect itself as a lost connection and start the retry on its
        // own.
        control("/realtime/disconnect", {{"port", kChat}, {"close", false}});
        QTRY_COMPARE(lost.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(serverCount("connect"), 2, 20000);
        QTRY_VERIFY(client->isConnected());
    }

    void serverRestartsAndBackOff()
    {
        KTSocketIOClient::setTimeScaleForTesting(0.03);
        connectClient();
        QSignalSpy lost(client, &KTSocketIOClient::disconnected);
        QSignalSpy back(client, &KTSocketIOClient::connected);
        QVERIFY(standIn.setFault("primary", kChat, "down"));
        // The eighth line is written after seven waits: 1+2+4+8+16+30+30 = 91 nominal seconds,
        // about 2.7 s at scale 0.03.
        QTRY_VERIFY_WITH_TIMEOUT(reconnectLines(kChat).size() >= 8, 20000);
        // The loss is signalled once. The failed attempts that follow must not signal it again.
        QCOMPARE(lost.size(), 1);
        // The wait doubles from 1 s and stops at 30 s, so the sixth one is 30 and not 32. The
        // attempt number goes on rising after the cap.
        const QStringList expected{"1s (attempt 1)", "2s (attempt 2)", "4s (attempt 3)", "8s (attempt 4)",
                                   "16s (attempt 5)", "30s (attempt 6)", "30s (attempt 7)", "30s (attempt 8)"};
        // More lines may have been added by the time the wait above ends, so only the first eight
        // are compared.
        const QStringList lines = reconnectLines(kChat).mid(0, 8);
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(lines.at(i), "[KTSocketIOClient:3003] Reconnecting in " + expected.at(i));
        QVERIFY(!client->isConnected());

        QVERIFY(standIn.setFault("primary", kChat, "none"));
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
        QTRY_COMPARE(back.size(), 1);
        // A success resets the ladder.
        logs.clear();
        control("/realtime/disconnect", {{"port", kChat}, {"close", true}});
        QTRY_VERIFY_WITH_TIMEOUT(!reconnectLines(kChat).isEmpty(), 20000);
        QCOMPARE(reconnectLines(kChat).first(), QString("[KTSocketIOClient:3003] Reconnecting in 1s (attempt 1)"));
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
    }

    void failoverAlternatesHosts()
    {
        KTSocketIOClient::setTimeScaleForTesting(0.03);
        // With both hosts down no attempt can succeed, so the choice of host follows the attempt
        // number alone.
        QVERIFY(standIn.setFault("primary", kVideo, "down"));
        QVERIFY(standIn.setFault("secondary", kVideo, "down"));
        client = new KTSocketIOClient(kVideo);
        client->setFailoverEnabled(true);
        client->connectToServer(kToken);
        QTRY_VERIFY_WITH_TIMEOUT(hostsOfAttempts(kVideo).size() >= 10, 20000);
        client->disconnectFromServer();
        const QString P = primary, S = secondary;
        // the first connection, then attempts 1-2 primary, 3-5 secondary, 6-8 primary, 9 secondary
        QCOMPARE(hostsOfAttempts(kVideo).mid(0, 10), (QStringList{P, P, P, S, S, S, P, P, P, S}));
        // One line is due for each attempt on the secondary host, which makes at least four with
        // the order above. Both sides count the whole log, so attempts past the tenth do no harm.
        QCOMPARE(logs.count("[KTSocketIOClient:3030] Failover: connecting via secondary host"),
                 int(hostsOfAttempts(kVideo).count(S)));
    }

    void failoverThenRehoming()
    {
        KTSocketIOClient::setTimeScaleForTesting(0.03);
        QVERIFY(standIn.setFault("primary", kVideo, "down"));
        client = new KTSocketIOClient(kVideo);
        client->setFailoverEnabled(true);
        QSignalSpy lost(client, &KTSocketIOClient::disconnected);
        NotificationCount notes(KTSocketIOClientDidDisconnectNotification, client);
        // The first connection and attempts 1 and 2 go to the dead primary; attempt 3 reaches the
        // secondary. By then 1+2+4 = 7 nominal seconds have passed, about 0.2 s here.
        client->connectToServer(kToken);
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
        QCOMPARE(client->currentHost(), secondary);
        QCOMPARE(serverCount("connect", kVideo, "secondary"), 1);

        QVERIFY(standIn.setFault("primary", kVideo, "none"));
        logs.clear();
        client->rehomeToPrimaryHost();
        QVERIFY(logs.has(QString("[KTSocketIOClient:3030] Re-homing to primary host %1 (was %2)").arg(primary, secondary)));
        // Checked without a wait: the old connection is given up inside the call, before the event
        // loop runs again.
        QVERIFY(!client->isConnected());
        // This spy has watched since before the first attempt. A count of 1 therefore also shows
        // that the failed attempts on the primary gave no disconnected signal.
        QTRY_COMPARE(lost.size(), 1);
        // Re-homing posts the disconnect notification as well as the signal. Going to sleep and
        // waking give the signal alone, as sleepAndWakeWithNetwork() checks.
        QCOMPARE(notes.count, 1);
        // The move uses the normal back-off from its first step rather than connecting at once,
        // and that fresh start picks the primary host.
        QVERIFY(logs.has("[KTSocketIOClient:3030] Reconnecting in 1s (attempt 1)"));
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
        QCOMPARE(client->currentHost(), primary);
        QTRY_COMPARE(serverCount("connect", kVideo, "primary"), 1);

        // without failover re-homing does nothing at all
        client->setFailoverEnabled(false);
        logs.clear();
        client->rehomeToPrimaryHost();
        QVERIFY(client->isConnected());
        QVERIFY(logs.matching("[KTSocketIOClient:3030]").isEmpty());
    }

    // A connection on the secondary host clears the failover choice: the next fresh attempt (here
    // forced by the returning network) goes to the primary host again.
    void successfulConnectionReturnsToPrimary()
    {
        KTSocketIOClient::setTimeScaleForTesting(0.03);
        QVERIFY(standIn.setFault("primary", kVideo, "down"));
        client = new KTSocketIOClient(kVideo);
        client->setFailoverEnabled(true);
        QSignalSpy up(client, &KTSocketIOClient::connected);
        client->connectToServer(kToken);
        QTRY_COMPARE_WITH_TIMEOUT(up.size(), 1, 20000);
        QCOMPARE(client->currentHost(), secondary);

        QVERIFY(standIn.setFault("primary", kVideo, "none"));
        KTNotificationCenter::instance()->post(KTNetworkBecameAvailableNotification, nullptr, {});
        // Signals are counted because isConnected() could still speak of the old connection. A
        // second signal proves a new one.
        QTRY_COMPARE_WITH_TIMEOUT(up.size(), 2, 20000);
        QCOMPARE(client->currentHost(), primary);
        QTRY_COMPARE(serverCount("connect", kVideo, "primary"), 1);
    }

    void sleepAndWakeWithNetwork()
    {
        KTSocketIOClient::setTimeScaleForTesting(0.03);
        connectClient();
        QSignalSpy lost(client, &KTSocketIOClient::disconnected);
        QSignalSpy back(client, &KTSocketIOClient::connected);
        NotificationCount notes(KTSocketIOClientDidDisconnectNotification, client);

        // The signal travels over the private bus, so the client's reaction has to be waited for,
        // unlike that to a notification posted within the process.
        logind.emitPrepareForSleep(true);
        QTRY_VERIFY(logs.has("[KTSocketIOClient:3003] System will sleep — closing socket cleanly"));
        QVERIFY(!client->isConnected());
        QTRY_COMPARE(lost.size(), 1);
        QTRY_COMPARE(serverCount("disconnect"), 1);
        // The first back-off step would take 30 ms at scale 0.03, so ten times that passes without
        // a retry.
        QTest::qWait(300); // back-off at this scale would have reconnected long ago
        QCOMPARE(serverCount("connect"), 1);
        // No notification is posted although the disconnected signal was given: a pause for sleep
        // is not reported as a lost connection.
        QCOMPARE(notes.count, 0);

        logind.emitPrepareForSleep(false);
        QTRY_VERIFY(logs.has("[KTSocketIOClient:3003] System wake — tearing down socket and waiting for network"));
        // Waking signals a second time even though the socket was already closed for sleep, so
        // listeners must cope with two signals in a row.
        QTRY_COMPARE(lost.size(), 2);
        KTNotificationCenter::instance()->post(KTNetworkBecameAvailableNotification, nullptr, {});
        // post() reaches the client before it returns, so the line is there without a wait.
        QVERIFY(logs.has("[KTSocketIOClient:3003] Network restored — forcing reconnect"));
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
        QTRY_COMPARE(back.size(), 1);
        QTest::qWait(500); // the wake fallback (300 ms here) was cancelled
        QVERIFY(!logs.has("Wake fallback fired"));
        QCOMPARE(serverCount("connect"), 2);
        QCOMPARE(notes.count, 0);
    }

    void wakeWithoutNetworkFallsBack()
    {
        KTSocketIOClient::setTimeScaleForTesting(0.03);
        connectClient();
        QSignalSpy lost(client, &KTSocketIOClient::disconnected);
        logind.emitPrepareForSleep(false); // woke without a sleep seen: still torn down
        QTRY_COMPARE(lost.size(), 1);
        // No network notification is posted in this test, so the fallback timer is the one way
        // back. It takes about 300 ms at this scale, well inside the limit.
        QTRY_VERIFY_WITH_TIMEOUT(
            logs.has("[KTSocketIOClient:3003] Wake fallback fired — network notification did not arrive, reconnecting"),
            5000);
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
        QTRY_COMPARE(serverCount("connect"), 2);
    }

    void sleepIgnoredWhenNotAskedOrStopped()
    {
        KTSocketIOClient::setTimeScaleForTesting(0.03);
        // Two clients that must stay quiet: this one was never told to connect, the other was
        // connected and then stopped. They share a port, so one log filter covers both.
        client = new KTSocketIOClient(kChat);
        // A child of the first client, so cleanup() deletes it too, also when a check fails.
        auto *stopped = new KTSocketIOClient(kChat, client);
        stopped->connectToServer(kToken);
        QTRY_VERIFY_WITH_TIMEOUT(stopped->isConnected(), 20000);
        stopped->disconnectFromServer();
        QTRY_COMPARE(serverCount("disconnect"), 1);
        logs.clear();
        logind.emitPrepareForSleep(true);
        logind.emitPrepareForSleep(false);
        KTNotificationCenter::instance()->post(KTNetworkBecameAvailableNotification, nullptr, {});
        // Longer than both the 30 ms first retry and the 300 ms wake fallback, so either would
        // show up in the log.
        QTest::qWait(600);
        QVERIFY2(logs.matching("[KTSocketIOClient:3003]").isEmpty(), qPrintable(logs.lines().join('\n')));
        QCOMPARE(serverCount("connect"), 1);
    }

    void networkRestoredReplacesAConnection()
    {
        connectClient();
        QSignalSpy lost(client, &KTSocketIOClient::disconnected);
        QSignalSpy back(client, &KTSocketIOClient::connected);
        KTNotificationCenter::instance()->post(KTNetworkBecameAvailableNotification, nullptr, {});
        QTRY_COMPARE_WITH_TIMEOUT(back.size(), 1, 20000);
        QTRY_COMPARE(serverCount("connect"), 2);
        QTRY_COMPARE(serverCount("disconnect"), 1);
        // The exchange is silent: the server sees the old connection end, but no disconnected
        // signal is given. Calling connectToServer() while connected does signal it, as the next
        // test shows.
        QVERIFY(lost.isEmpty());
    }

    void connectWhileConnectedStartsOver()
    {
        connectClient();
        QSignalSpy lost(client, &KTSocketIOClient::disconnected);
        QSignalSpy back(client, &KTSocketIOClient::connected);
        client->connectToServer(kToken);
        QVERIFY(logs.has("[KTSocketIOClient:3003] Already connected, disconnecting first"));
        QVERIFY(logs.has("[KTSocketIOClient:3003] Disconnecting"));
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
        QTRY_COMPARE(back.size(), 1);
        QCOMPARE(lost.size(), 1);
        QTRY_COMPARE(serverCount("connect"), 2);
        QTRY_COMPARE(serverCount("disconnect"), 1);
    }

    // A pending back-off attempt must not cut a connection that connectToServer just opened.
    void connectDuringBackOffCancelsThePendingAttempt()
    {
        // Slow enough to step in between: the 1 s retry falls due after 500 ms, which leaves time
        // to open the new connection first.
        KTSocketIOClient::setTimeScaleForTesting(0.5);
        QVERIFY(standIn.setFault("primary", kChat, "down"));
        client = new KTSocketIOClient(kChat);
        client->connectToServer(kToken);
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("[KTSocketIOClient:3003] Reconnecting in 1s (attempt 1)"), 20000);
        // An attempt that hangs neither succeeds nor fails, so it plans no retry of its own within
        // the wait. A second "Connecting" line could then come only from the old timer.
        QVERIFY(standIn.setFault("primary", kChat, "blackhole")); // accepts, never answers
        logs.clear();
        client->connectToServer(kToken);
        QTest::qWait(1200); // past the 0.5 s the pending attempt was due
        // The one attempt is that of connectToServer() itself.
        QCOMPARE(hostsOfAttempts(kChat).size(), 1);
        client->disconnectFromServer();
    }

    void disconnectDuringBackOffStops()
    {
        KTSocketIOClient::setTimeScaleForTesting(0.05);
        QVERIFY(standIn.setFault("primary", kChat, "down"));
        client = new KTSocketIOClient(kChat);
        QSignalSpy lost(client, &KTSocketIOClient::disconnected);
        client->connectToServer(kToken);
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("[KTSocketIOClient:3003] Reconnecting in 1s (attempt 1)"), 20000);
        client->disconnectFromServer();
        QVERIFY(logs.has("[KTSocketIOClient:3003] Disconnecting"));
        QTRY_COMPARE(lost.size(), 1); // always, even though it never connected
        logs.clear();
        // The server is up again, so a retry that survived the stop would succeed and show in both
        // counts. The wait below is eight times the 50 ms of the first step.
        QVERIFY(standIn.setFault("primary", kChat, "none"));
        QTest::qWait(400);
        QCOMPARE(hostsOfAttempts(kChat).size(), 0);
        QCOMPARE(serverCount("connect"), 0);
    }

    // After sign-out nothing may bring the old clients back with the old handlers and token.
    void disconnectAllIsFinal()
    {
        KTSocketIOClient::setTimeScaleForTesting(0.03);
        // Shared through the service table and not held in the client member, so cleanup() does
        // not touch it and the test deletes it at the end.
        KTSocketIOClient *old = KTSocketIOClient::clientForService("video");
        old->setFailoverEnabled(true);
        int oldCalls = 0;
        KTCallbackScope scope; // the shared client outlives a failed test
        old->on("push", scope([&oldCalls](const QVariant &) { ++oldCalls; }), "controller");
        old->connectToServer(kToken);
        QTRY_VERIFY_WITH_TIMEOUT(old->isConnected(), 20000);

        KTSocketIOClient::disconnectAll();
        QVERIFY(!old->isConnected());
        QTRY_COMPARE(serverCount("disconnect", kVideo), 1);
        logs.clear();
        // These three calls are what brings a client back elsewhere in this class: re-homing, the
        // returning network and waking. After disconnectAll() none of them may log a line or open
        // a connection.
        old->rehomeToPrimaryHost();
        KTNotificationCenter::instance()->post(KTNetworkBecameAvailableNotification, nullptr, {});
        logind.emitPrepareForSleep(false);
        QTest::qWait(600);
        QCOMPARE(serverCount("connect", kVideo), 1);
        QVERIFY2(logs.matching("[KTSocketIOClient:3030]").isEmpty(), qPrintable(logs.lines().join('\n')));

        // The table was emptied, so the name yields a new object. The old one is still alive, so
        // the two addresses cannot coincide.
        KTSocketIOClient *fresh = KTSocketIOClient::clientForService("video");
        QVERIFY(fresh != old);
        // The old object still works when its keeper reconnects it, but without the old handlers.
        old->connectToServer(kToken);
        QTRY_VERIFY_WITH_TIMEOUT(old->isConnected(), 20000);
        control("/realtime/emit", {{"port", kVideo}, {"event", "push"}, {"args", QJsonArray{1}}});
        // The event must have arrived first; without this wait a count of 0 would prove nothing.
        QTRY_VERIFY(logs.has("[KTSocketIOClient:3030] Received event: push"));
        QCOMPARE(oldCalls, 0);
        // This call reaches the fresh client, which is in the table. The old one dropped out of it
        // at the first disconnectAll() and has to be stopped by itself.
        KTSocketIOClient::disconnectAll();
        old->disconnectFromServer();
        delete old;
        delete fresh;
    }
};

QTEST_GUILESS_MAIN(tst_SocketIOServer)
#include "tst_socketioserver.moc"
