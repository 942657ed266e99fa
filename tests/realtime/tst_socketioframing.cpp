// The client against a scripted raw WebSocket peer: framing, events, acknowledgements, watchdogs
// and the malformed input a real socket.io server never sends.

#include "KTJson.h"
#include "KTNotificationCenter.h"
#include "KTSettings.h"
#include "KTSocketIOClient.h"
#include "RealtimeTestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

namespace {
// Also part of the log prefix "[KTSocketIOClient:3013]" in the expected texts, so both have to
// change together.
constexpr int kPort = 3013;
// An Engine.IO open packet: the type digit 0, then JSON with times in milliseconds. A minute for
// each keeps the ping watchdog out of tests that are not about it.
const QString kOpen = QStringLiteral("0{\"sid\":\"s1\",\"pingInterval\":60000,\"pingTimeout\":60000}");
// Handed to connectToServer(); the handshake test checks that it does not turn up in the log.
const QString kToken = QStringLiteral("tok-9f8e7d6c5b4a");
} // namespace

// Packets are written here as they travel. The first digit is the Engine.IO type, with 4 for a
// message; the second is the Socket.IO type: 0 connect, 1 disconnect, 2 event, 3 acknowledgement.
// An id may follow, so 4217["ev"] is an event that asks for acknowledgement 17, and 4317[] is the
// answer. Tests make their own client but share a peer process as long as its options, port and
// transport stay the same.
class tst_SocketIOFraming : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn; // the address pair and the trusted certificates; no services loaded
    LogCapture logs;
    RawPeer peer;
    // Options, port and transport of the peer last started through startPeer(). It has to be
    // cleared when a test starts the peer directly, or the next test would take over the wrong
    // one.
    QStringList peerKey;
    KTSocketIOClient *client = nullptr;
    // Raised by the "sync" handler; roundTrip() waits on it, so a client used with roundTrip()
    // needs that handler.
    int syncCount = 0;
    // Numbers the flush markers, so that within a test one marker cannot be mistaken for an
    // earlier one.
    int flushCount = 0;

    bool startPeer(const QStringList &options, int port = kPort, bool tls = true)
    {
        // Node takes a while to start: a peer with the same script serves the next test too.
        const QStringList key = options + QStringList{QString::number(port), tls ? "tls" : "plain"};
        // Reuse needs the earlier connections closed first, which cleanup() brings about by
        // deleting the client. The result is false if that takes too long.
        if (peer.isRunning() && key == peerKey)
            return peer.clearWhenIdle();
        peerKey = key;
        return peer.start(standIn.primaryHost(), port, tls ? &standIn.certificates() : nullptr, options);
    }
    // Starts a peer that opens and acknowledges, and a connected client on it.
    void connectClient(const QStringList &extra = {})
    {
        // With --ack40 the peer answers the client's "40" by itself; without it the client stays
        // unconnected until a test sends the answer.
        QVERIFY(startPeer(QStringList{"--open", kOpen, "--ack40"} + extra));
        client = new KTSocketIOClient(kPort);
        client->on("sync", [this](const QVariant &) { ++syncCount; }, "test-sync");
        client->connectToServer(kToken);
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
    }
    // Every packet the peer sent before is handled and every packet the client sent because of it
    // has reached the peer.
    void roundTrip()
    {
        // A WebSocket keeps the order of messages. Once the "sync" sent last has been handled, so
        // have the packets before it; once the flush marker is at the peer, so are the answers
        // sent before it. Absence can therefore be checked right afterwards, without a fixed wait.
        const int before = syncCount;
        peer.send("42[\"sync\"]");
        QTRY_COMPARE_WITH_TIMEOUT(syncCount, before + 1, 20000);
        client->emitEventWithoutAck("flush", ++flushCount);
        const QString flush = QStringLiteral("42[\"flush\",%1]").arg(flushCount);
        QTRY_VERIFY_WITH_TIMEOUT(peer.messages().contains(flush), 20000);
    }
    // Client messages after the last "40" that are not our own flush markers.
    QStringList sentAfterConnect()
    {
        QStringList out;
        const QStringList all = peer.messages();
        // The last "40" belongs to the newest connection. If there is none the index is -1, and
        // the loop starts at 0 and covers the whole list.
        const qsizetype start = all.lastIndexOf("40");
        for (qsizetype i = start + 1; i < all.size(); ++i) {
            if (!all.at(i).startsWith("42[\"flush\""))
                out << all.at(i);
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        logs.install();
        // Shortens the client's timers: 1 s becomes 50 ms and 30 s becomes 1.5 s. The log lines
        // still give the unscaled seconds, so the expected texts below do too.
        KTSocketIOClient::setTimeScaleForTesting(0.05);
        QVERIFY2(standIn.start({"echo"}), qPrintable(standIn.lastError()));
        const QString primary = standIn.primaryHost();
        const QString secondary = standIn.secondaryHost();
        // The host names are captured by value, because the providers are used long after these
        // locals are gone.
        KTSocketIOClient::setAPIHostProviders([primary]() { return primary; }, [secondary]() { return secondary; });
    }
    void init()
    {
        // Tests look for lines by their text, so lines of an earlier test must not remain.
        logs.clear();
        syncCount = 0;
        flushCount = 0;
    }
    void cleanup()
    {
        // Deleting the client closes its connection, which the next startPeer() waits for. The
        // pointer may already be null, and deleting null does nothing.
        delete client;
        client = nullptr;
        // After a failure the peer may be in any state, for instance with pings switched off, so
        // the next test gets a new process.
        if (QTest::currentTestFailed())
            peer.stop();
        // The setting outlives the test and would send later clients to the override host.
        KTSettings::remove("KTVideoHostOverride");
    }

    void handshakeOnTheWire()
    {
        QVERIFY(startPeer({"--open", kOpen, "--ack40"}));
        client = new KTSocketIOClient(kPort);
        // Spy and counter are in place before connecting, so a second signal or notification would
        // be seen as well.
        QSignalSpy spy(client, &KTSocketIOClient::connected);
        NotificationCount notes(KTSocketIOClientDidConnectNotification, client);
        client->connectToServer(kToken);
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
        // The signal is posted, so isConnected() can be true a little before it arrives.
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(notes.count, 1);

        const QList<QJsonObject> events = peer.events();
        // Event 0 is the peer's "ready" report. This index holds because the slot runs first, on a
        // peer just started; a reused peer has had that report cleared.
        QCOMPARE(events.at(1).value("url").toString(), QString("/socket.io/?EIO=4&transport=websocket"));
        // The whole list is compared: the client sends the bare namespace request and nothing
        // else.
        QCOMPARE(peer.messages(), QStringList{"40"});
        QVERIFY(logs.has(QString("[KTSocketIOClient:3013] Connecting to wss://%1:3013/socket.io/?EIO=4&transport=websocket")
                             .arg(standIn.primaryHost())));
        QVERIFY(logs.has("[KTSocketIOClient:3013] EIO open - sid: s1, pingInterval: 60s"));
        QVERIFY(logs.has("[KTSocketIOClient:3013] Connected to Socket.IO namespace"));
        QCOMPARE(client->currentHost(), standIn.primaryHost());
        // Goes through every captured line, whoever logged it.
        for (const QString &line : logs.lines())
            QVERIFY2(!line.contains(kToken), qPrintable(line));
    }

    void engineIOPingIsAnswered()
    {
        connectClient();
        // "2" is the Engine.IO ping and "3" its pong, which the server needs to see to keep the
        // connection.
        peer.send("2");
        QVERIFY(peer.waitForMessage("3"));
    }

    void incomingEvents_data()
    {
        QTest::addColumn<QString>("packet");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("data"); // JSON of what the handler got; "invalid" for no data
        QTest::addColumn<QString>("ack");  // what the client sends back; empty for nothing
        QTest::addColumn<QString>("logLine");
        QTest::newRow("name only") << "42[\"ev\"]" << 1 << "invalid" << "" << " Received event: ev";
        // 42 marks the event and 17 is its id, so the answer is 43, the same id and an empty
        // argument list.
        QTest::newRow("id 17 with object") << "4217[\"ev\",{\"a\":1}]" << 1 << "{\"a\":1}" << "4317[]"
                                           << " Received event: ev";
        QTest::newRow("one argument") << "42[\"ev\",\"text\"]" << 1 << "\"text\"" << "" << " Received event: ev";
        // Handlers take one value: 1 arrives, while 2 and 3 are dropped.
        QTest::newRow("three arguments keep the first") << "42[\"ev\",1,2,3]" << 1 << "1" << "" << "";
        QTest::newRow("letter before bracket") << "42x[\"ev\"]" << 0 << "" << "" << " Failed to parse SIO event: ";
        QTest::newRow("letter after id") << "427x[\"ev\"]" << 0 << "" << "" << " Failed to parse SIO event: ";
        QTest::newRow("empty array") << "42[]" << 0 << "" << "" << " Failed to parse SIO event: ";
        QTest::newRow("object instead of array") << "42{\"ev\":1}" << 0 << "" << "" << " Failed to parse SIO event: ";
        QTest::newRow("broken json with id") << "425[\"ev\"," << 0 << "" << "" << " Failed to parse SIO event: ";
        // The id does not fit a 32-bit int. It still has to come back digit for digit, or the
        // server could not match the answer.
        QTest::newRow("id beyond int goes back verbatim") << "4299999999999[\"ev\"]" << 1 << "invalid"
                                                          << "4399999999999[]" << "";
        // Fifteen digits are the longest id accepted. The row after next has sixteen, and there
        // the packet is refused as a whole: no handler call and no answer.
        QTest::newRow("15-digit id goes back verbatim") << "42123456789012345[\"ev\"]" << 1 << "invalid"
                                                        << "43123456789012345[]" << "";
        QTest::newRow("16-digit id is malformed") << "421234567890123456[\"ev\"]" << 0 << "" << ""
                                                  << " Failed to parse SIO event: acknowledgement id too long";
        // The server asked for an answer, so it gets one even though no handler is registered for
        // the name.
        QTest::newRow("unregistered event is still acknowledged") << "423[\"other\"]" << 0 << "" << "433[]"
                                                                   << " Received event: other";
    }
    void incomingEvents()
    {
        QFETCH(QString, packet);
        QFETCH(int, calls);
        QFETCH(QString, data);
        QFETCH(QString, ack);
        QFETCH(QString, logLine);
        connectClient();
        QList<QVariant> got;
        client->on("ev", [&got](const QVariant &v) { got << v; }, "owner");
        // Created after connecting, so it sees the tested packet's event and the "sync" of the
        // round trip.
        QSignalSpy received(client, &KTSocketIOClient::eventReceived);
        peer.send(packet);
        roundTrip();
        QCOMPARE(got.size(), calls);
        if (calls) {
            // The value is put into a list, and brackets are put around the expected text, so that
            // a bare 1 or "text" can be compared as a JSON document too.
            if (data == "invalid")
                QVERIFY(!got.first().isValid());
            else
                QCOMPARE(QString::fromUtf8(KTJson::serialize(QVariantList{got.first()})), "[" + data + "]");
        }
        // An exact comparison, so an answer that was not asked for fails the row as well.
        QCOMPARE(sentAfterConnect(), ack.isEmpty() ? QStringList() : QStringList{ack});
        if (!logLine.isEmpty())
            QVERIFY2(logs.has("[KTSocketIOClient:3013]" + logLine), qPrintable(logs.lines().join('\n')));
        // eventReceived follows every decoded event, with or without handlers
        const bool decoded = calls > 0 || packet.contains("other");
        QTRY_VERIFY(!received.isEmpty()); // at least the sync event
        QStringList names;
        for (const QList<QVariant> &r : received)
            names << r.at(0).toString();
        // The tested event comes before "sync" because it was sent first. For a packet that could
        // not be decoded, such as 42[], "sync" stands alone.
        QStringList expectedNames{"sync"};
        if (decoded)
            expectedNames.prepend(packet.contains("other") ? "other" : "ev");
        QCOMPARE(names, expectedNames);
    }

    void ignoredAndUnknownPackets_data()
    {
        QTest::addColumn<QString>("packet");
        QTest::addColumn<QString>("logLine"); // empty: nothing at all is logged for it
        QTest::newRow("empty message") << "" << "";
        QTest::newRow("bare message type") << "4" << "";
        QTest::newRow("engine.io pong") << "3" << "";
        // A single character is an Engine.IO type without a payload. The client logs the types it
        // has no use for and keeps the connection.
        QTest::newRow("engine.io close") << "1" << " Unknown EIO packet type: 1";
        QTest::newRow("engine.io upgrade") << "5" << " Unknown EIO packet type: 5";
        QTest::newRow("engine.io noop") << "6" << " Unknown EIO packet type: 6";
        QTest::newRow("letter type") << "x" << " Unknown EIO packet type: x";
        QTest::newRow("socket.io error") << "44{\"message\":\"not allowed\"}" << " SIO error: {\"message\":\"not allowed\"}";
        // Here 4 is the message and 5 the Socket.IO type that is reported as unknown.
        QTest::newRow("socket.io binary event") << "451-[\"ev\",{\"_placeholder\":true,\"num\":0}]"
                                                << " Unknown SIO packet type: 5";
        QTest::newRow("socket.io connect error type") << "4x" << " Unknown SIO packet type: x";
    }
    void ignoredAndUnknownPackets()
    {
        QFETCH(QString, packet);
        QFETCH(QString, logLine);
        connectClient();
        QSignalSpy lost(client, &KTSocketIOClient::disconnected);
        // The lines logged while connecting carry the same prefix and would spoil the exact
        // comparison below.
        logs.clear();
        peer.send(packet);
        roundTrip();
        QVERIFY(client->isConnected());
        QVERIFY(lost.isEmpty());
        QCOMPARE(sentAfterConnect(), QStringList());
        // Compared as a complete list, so an extra line about the packet fails the test just as a
        // missing one does.
        const QStringList own = logs.matching("[KTSocketIOClient:3013]");
        // Only the sync dispatch and the flush emission are logged besides the packet's own line.
        QStringList expected;
        if (!logLine.isEmpty())
            expected << "[KTSocketIOClient:3013]" + logLine;
        expected << "[KTSocketIOClient:3013] Received event: sync" << "[KTSocketIOClient:3013] Emit: flush";
        QCOMPARE(own, expected);
    }

    // The server leaving the namespace ("41") must not leave a channel that looks connected.
    void serverNamespaceDisconnectReconnects()
    {
        connectClient();
        QSignalSpy lost(client, &KTSocketIOClient::disconnected);
        NotificationCount notes(KTSocketIOClientDidDisconnectNotification, client);
        peer.send("41");
        // The signal, the notification and the log line are checked for one and the same loss; a
        // second signal or notification would make the counts wrong.
        QTRY_COMPARE(lost.size(), 1);
        QCOMPARE(notes.count, 1);
        QVERIFY(logs.has("[KTSocketIOClient:3013] Reconnecting in 1s (attempt 1)"));
        // The client opens a new WebSocket instead of joining the namespace again on the old one.
        QTRY_COMPARE_WITH_TIMEOUT(peer.connections(), 2, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
        // One namespace request for each of the two connections.
        QCOMPARE(peer.messages().count("40"), 2);
    }

    // Posted signals keep the order of what happened on the wire, also for a burst of events.
    void signalsKeepTheirOrder()
    {
        connectClient();
        QStringList order;
        connect(client, &KTSocketIOClient::eventReceived, client,
                [&order](const QString &event, const QVariant &) { order << event; });
        connect(client, &KTSocketIOClient::disconnected, client, [&order]() { order << "disconnected"; });
        connect(client, &KTSocketIOClient::connected, client, [&order]() { order << "connected"; });
        peer.send("42[\"a\"]");
        peer.send("42[\"b\"]");
        peer.send("41");
        // "c" can go out only once the new connection is up; sent earlier, it would have no
        // connected client to reach.
        QTRY_VERIFY_WITH_TIMEOUT(order.contains("connected"), 20000);
        peer.send("42[\"c\"]");
        QTRY_COMPARE(order, (QStringList{"a", "b", "disconnected", "connected", "c"}));
    }

    void largeEventArrivesWhole()
    {
        connectClient();
        QString got;
        client->on("big", [&got](const QVariant &v) { got = v.toString(); }, "test");
        // Five mebibytes, far more than one read from the socket brings, so the client has to put
        // the message together.
        const QString text(5 * 1024 * 1024, QLatin1Char('k'));
        peer.send("42[\"big\",\"" + text + "\"]");
        // Waits on the length, which is cheap to compare, and looks at the contents once
        // afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), text.size(), 60000); // a bound for a failure only
        QCOMPARE(got, text);
    }

    void outgoingEventSerialisation_data()
    {
        QTest::addColumn<QVariant>("data");
        QTest::addColumn<QString>("wire");
        // An invalid value and a null pointer both mean no argument: the packet holds the name
        // alone.
        QTest::newRow("invalid") << QVariant() << "42[\"ev\"]";
        QTest::newRow("null pointer") << QVariant::fromValue(nullptr) << "42[\"ev\"]";
        // A list at the top is taken as the argument list. To send a list as one argument, the
        // caller wraps it in another, as the "wrapped list" row does.
        QTest::newRow("list spreads") << QVariant(QVariantList{1, 2}) << "42[\"ev\",1,2]";
        QTest::newRow("string list spreads") << QVariant(QStringList{"a", "b"}) << "42[\"ev\",\"a\",\"b\"]";
        QTest::newRow("wrapped list is one argument") << QVariant(QVariantList{QVariantList{1, 2}}) << "42[\"ev\",[1,2]]";
        // QVariantMap is sorted by key, so "n" is written before "room" although it was given
        // second.
        QTest::newRow("map") << QVariant(QVariantMap{{"room", "r 1"}, {"n", 2}}) << "42[\"ev\",{\"n\":2,\"room\":\"r 1\"}]";
        // The quotation mark is escaped, while the accented letter goes out unescaped.
        QTest::newRow("string") << QVariant("é\"x") << "42[\"ev\",\"é\\\"x\"]";
        QTest::newRow("number") << QVariant(7) << "42[\"ev\",7]";
        // Long strings (a file's Base64) are written without the JSON document; the text is the same.
        const QString base64(100000, QLatin1Char('A'));
        QTest::newRow("long string in a map")
            << QVariant(QVariantMap{{"image", base64}, {"n", 1}})
            << "42[\"ev\",{\"image\":\"" + base64 + "\",\"n\":1}]";
        QTest::newRow("long byte array is written as its text")
            << QVariant(QVariantMap{{"image", base64.toLatin1()}}) << "42[\"ev\",{\"image\":\"" + base64 + "\"}]";
        // Long enough to count as a long string, with the characters that need care at its end:
        // the quotation mark, the backslash, the line feed and the control character are escaped,
        // the accented letter and the slash are not.
        const QString escaped = QString(70000, QLatin1Char('x')) + QStringLiteral("é\"\\\n\x01/");
        QTest::newRow("long string with escapes")
            << QVariant(QVariantList{escaped, 2})
            << "42[\"ev\",\"" + QString(70000, QLatin1Char('x')) + "é\\\"\\\\\\n\\u0001/\",2]";
        // Bytes given as Base64 data: their Base64 text, made while the packet goes out in frames.
        QTest::newRow("short Base64 data")
            << QVariant(QVariantMap{{"image", QVariant::fromValue(KTBase64Data{"hello"})}, {"n", 1}})
            << "42[\"ev\",{\"image\":\"aGVsbG8=\",\"n\":1}]";
        // 3 MiB is a multiple of three bytes; the extra byte makes the Base64 text end in "==".
        // Text encoded piece by piece must have such padding at the very end and nowhere between
        // pieces.
        QByteArray file(3 * 1024 * 1024 + 1, Qt::Uninitialized);
        // The factor is odd, so the bytes run through all 256 values before repeating: 7, 138, 13
        // and so on. Lost or shifted bytes then change the text.
        for (qsizetype i = 0; i < file.size(); ++i)
            file[i] = char((i * 131 + 7) & 0xFF);
        QTest::newRow("Base64 data over several frames")
            << QVariant(QVariantList{QVariantMap{{"image", QVariant::fromValue(KTBase64Data{file})}}, "tail"})
            << "42[\"ev\",{\"image\":\"" + QString::fromLatin1(file.toBase64()) + "\"},\"tail\"]";
        // The middle value looks like an internal placeholder. It must go out as ordinary text,
        // and the long strings must land under "a" and "c".
        QTest::newRow("two long strings and text like an inner marker")
            << QVariant(QVariantMap{{"a", base64}, {"b", QStringLiteral("\x01kt-spliced-0\x01")}, {"c", base64}})
            << "42[\"ev\",{\"a\":\"" + base64 + "\",\"b\":\"\\u0001kt-spliced-0\\u0001\",\"c\":\"" + base64 + "\"}]";
    }
    void outgoingEventSerialisation()
    {
        QFETCH(QVariant, data);
        QFETCH(QString, wire);
        connectClient();
        client->emitEventWithoutAck("ev", data);
        // The peer's text must equal the expected packet as a whole, so key order, escapes and
        // commas count.
        QVERIFY2(peer.waitForMessage(wire), qPrintable(peer.messages().join('\n')));
    }

    void acknowledgementsFromTheServer_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("logLine");
        // The question sent by the test has id 1, so 431 followed by an array is the answer to it.
        QTest::newRow("two arguments") << "431[\"ok\",2]" << 1 << "[\"ok\",2]" << " Ack 1 received (2 items)";
        QTest::newRow("no arguments") << "431[]" << 1 << "[]" << " Ack 1 received (0 items)";
        QTest::newRow("payload not a parsable array") << "431[1," << 0 << "" << " Malformed ack packet";
        QTest::newRow("payload an object") << "431{\"a\":1}" << 0 << "" << " Malformed ack packet";
        // A missing id is read as 0, which no question here uses. The packet counts as well formed
        // but finds no callback.
        QTest::newRow("no id") << "43[]" << 0 << "" << " No callback for ack 0";
        QTest::newRow("unknown id") << "437[1]" << 0 << "" << " No callback for ack 7";
        // Unlike the id of an incoming event, which is just sent back, this one has to match a
        // question of the client's own, so a number out of range is refused.
        QTest::newRow("id out of range") << "4399999999999[1]" << 0 << "" << " Malformed ack packet";
        // The id must consist of digits alone. This row and the next two would name the awaited
        // answer 1 if blanks or a sign were tolerated.
        QTest::newRow("blank before the id") << "43 1[\"x\"]" << 0 << "" << " Malformed ack packet";
        QTest::newRow("plus before the id") << "43+1[\"x\"]" << 0 << "" << " Malformed ack packet";
        QTest::newRow("id followed by a blank") << "431 [\"x\"]" << 0 << "" << " Malformed ack packet";
        QTest::newRow("no bracket") << "431abc" << 0 << "" << " Malformed ack packet";
        QTest::newRow("empty") << "43" << 0 << "" << " Malformed ack packet";
    }
    void acknowledgementsFromTheServer()
    {
        QFETCH(QString, answer);
        QFETCH(int, calls);
        QFETCH(QString, args);
        QFETCH(QString, logLine);
        connectClient();
        QList<QList<QVariant>> got;
        client->emitEvent("ask", QVariantMap{{"q", 1}}, [&got](const QList<QVariant> &a) { got << a; }, 0);
        // A new client numbers its questions from 1, so the packet is 42, the id 1 and the array.
        QVERIFY(peer.waitForMessage("421[\"ask\",{\"q\":1}]"));
        peer.send(answer);
        // Makes sure the answer has been processed, so that a count of zero means dropped and not
        // pending.
        roundTrip();
        QCOMPARE(got.size(), calls);
        if (calls)
            QCOMPARE(QString::fromUtf8(KTJson::serialize(QVariant(got.first()))), args);
        QVERIFY2(logs.has("[KTSocketIOClient:3013]" + logLine), qPrintable(logs.lines().join('\n')));
        if (!calls) {
            // What was dropped did not use up the awaited answer: the real one still arrives.
            peer.send("431[\"real\"]");
            roundTrip();
            QCOMPARE(got, QList<QList<QVariant>>{{"real"}});
        }
    }

    // A name that is not a string would have reached the handlers of "1", "true" or "".
    void eventNameMustBeAString_data()
    {
        QTest::addColumn<QString>("packet");
        QTest::newRow("number") << "42[1,\"x\"]";
        QTest::newRow("flag with id") << "427[true]";
        QTest::newRow("null") << "42[null,2]";
        QTest::newRow("object") << "42[{\"a\":1}]";
        QTest::newRow("array") << "42[[\"ev\"]]";
    }
    void eventNameMustBeAString()
    {
        QFETCH(QString, packet);
        connectClient();
        int calls = 0;
        // Handlers are registered under the texts such values could be converted to, so a
        // conversion would show up as a call.
        for (const QString &name : {QString(""), QString("1"), QString("true"), QString("ev")})
            client->on(name, [&calls](const QVariant &) { ++calls; }, "owner");
        QSignalSpy received(client, &KTSocketIOClient::eventReceived);
        peer.send(packet);
        roundTrip();
        QCOMPARE(calls, 0);
        // One row asks for acknowledgement 7; a refused event is not acknowledged either.
        QCOMPARE(sentAfterConnect(), QStringList());
        QVERIFY(logs.has("[KTSocketIOClient:3013] Failed to parse SIO event: event name is not a string"));
        QTRY_COMPARE(received.size(), 1); // the round trip's own event only
        QCOMPARE(received.first().first().toString(), QString("sync"));
    }

    // Until the server acknowledges the namespace, events are not dispatched nor acknowledged and
    // answers are not delivered.
    void nothingDeliveredBeforeNamespaceConnect()
    {
        QVERIFY(startPeer({"--open", kOpen})); // leaves "40" unanswered until told
        client = new KTSocketIOClient(kPort);
        int calls = 0;
        client->on("ev", [&calls](const QVariant &) { ++calls; }, "owner");
        // Registered by hand because connectClient() is not used here, and roundTrip() needs it.
        client->on("sync", [this](const QVariant &) { ++syncCount; }, "test-sync");
        client->connectToServer(kToken);
        QVERIFY(peer.waitForMessage("40"));
        // An event asking for an answer, a plain event and an answer: three packets, so three log
        // lines are expected below.
        peer.send("425[\"ev\",1]");
        peer.send("42[\"ev\",2]");
        peer.send("431[\"early\"]");
        QTRY_COMPARE(logs.count("[KTSocketIOClient:3013] Ignored SIO packet before namespace connect"), 3);
        // The acknowledgement the peer held back. What came before it was dropped and not queued,
        // so the calls and answers stay at zero afterwards.
        peer.send("40{\"sid\":\"raw\"}");
        QTRY_VERIFY(client->isConnected());
        roundTrip();
        QCOMPARE(calls, 0);
        QCOMPARE(sentAfterConnect(), QStringList());
        QVERIFY(!logs.has("Received event: ev"));
    }

    // Values no server sends are kept within range before they become timer intervals and log text.
    void openPacketExtremeValues()
    {
        // The huge interval is limited to 1000000 s, as the log line shows, and the negative
        // time-out must not pull the watchdog below zero.
        QVERIFY(startPeer({"--open", "0{\"sid\":\"x\",\"pingInterval\":1e30,\"pingTimeout\":-5000}", "--ack40"}));
        client = new KTSocketIOClient(kPort);
        client->connectToServer(kToken);
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
        QVERIFY2(logs.has("[KTSocketIOClient:3013] EIO open - sid: x, pingInterval: 1000000s"),
                 qPrintable(logs.lines().join('\n')));
        // An interval that had overflowed or turned negative would make the watchdog fire within
        // this wait.
        QTest::qWait(300);
        QVERIFY(client->isConnected());
        QVERIFY(!logs.has("Ping watchdog fired"));
    }

    void ackIdsCountOnAcrossReconnections()
    {
        connectClient();
        client->emitEvent("a", QVariant(), [](const QList<QVariant> &) {}, 0);
        client->emitEvent("b", QVariant(), [](const QList<QVariant> &) {}, 0);
        // Messages arrive in order, so once the second is there the first can be checked without
        // waiting.
        QVERIFY(peer.waitForMessage("422[\"b\"]"));
        QVERIFY(peer.messages().contains("421[\"a\"]"));
        // An answer to an acknowledgement asked on the old connection still arrives on the new one.
        QList<QVariant> lateAnswer;
        bool answered = false;
        client->emitEvent("c", QVariant(), [&](const QList<QVariant> &a) { lateAnswer = a; answered = true; }, 0);
        QVERIFY(peer.waitForMessage("423[\"c\"]"));
        // Cuts the connection from the peer's side while question 3 is still open.
        peer.command({{"terminate", true}});
        QTRY_VERIFY_WITH_TIMEOUT(!client->isConnected(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
        client->emitEvent("d", QVariant(), [](const QList<QVariant> &) {}, 0);
        // Numbering goes on with 4 on the new connection. Starting again at 1 would let a late
        // answer to an old question reach the callback of a new one.
        QVERIFY(peer.waitForMessage("424[\"d\"]"));
        peer.send("433[\"late\"]");
        QTRY_VERIFY(answered);
        QCOMPARE(lateAnswer, QList<QVariant>{"late"});
    }

    void emitWhileNotConnectedSendsNothing()
    {
        QVERIFY(startPeer({"--open", kOpen})); // never acknowledges "40"
        client = new KTSocketIOClient(kPort);
        bool called = false;
        // Called before connectToServer(): the event is refused, and its callback is not kept for
        // later.
        client->emitEvent("early", QVariant(), [&called](const QList<QVariant> &) { called = true; }, 1);
        client->connectToServer(kToken);
        QVERIFY(peer.waitForMessage("40"));
        client->emitEvent("ev", 1, [&called](const QList<QVariant> &) { called = true; }, 1);
        // The 1 s time-outs are 50 ms here, so this wait would also reveal a time-out callback for
        // an event that was not sent.
        QTest::qWait(300);
        QVERIFY(!called);
        QCOMPARE(peer.messages(), QStringList{"40"});
        QVERIFY(logs.has("[KTSocketIOClient:3013] Cannot emit 'early' - not connected"));
        QVERIFY(logs.has("[KTSocketIOClient:3013] Cannot emit 'ev' - not connected"));
    }

    void ackTimeouts()
    {
        connectClient();
        QList<int> calls; // argument counts
        // 4 s each, which the test's time scale makes 200 ms: the time-out below must come sooner
        // than 4 s would.
        client->emitEvent("slow", QVariant(), [&calls](const QList<QVariant> &a) { calls << int(a.size()); }, 4);
        client->emitEvent("fast", QVariant(), [&calls](const QList<QVariant> &a) { calls << int(a.size()); }, 4);
        QVERIFY(peer.waitForMessage("422[\"fast\"]"));
        // Answers the second question first: three arguments for id 2, while id 1 stays open.
        peer.send("432[1,2,3]");
        QTRY_COMPARE(calls, QList<int>{3});
        // A time-out calls the callback with an empty list, hence the 0 after the 3.
        QTRY_COMPARE_WITH_TIMEOUT(calls, (QList<int>{3, 0}), 3000);
        QVERIFY(logs.has("[KTSocketIOClient:3013] Ack 1 timed out for event 'slow'"));
        // Longer than the scaled 200 ms, so a timer left running for the answered question would
        // have logged by now.
        QTest::qWait(300);
        QVERIFY(!logs.has("timed out for event 'fast'"));
        // The time-out has removed the callback, so this answer finds none and the callback is not
        // run twice.
        peer.send("431[\"too late\"]");
        roundTrip();
        QCOMPARE(calls, (QList<int>{3, 0}));
        QVERIFY(logs.has("[KTSocketIOClient:3013] No callback for ack 1"));
    }

    // Stopping forgets the awaited answers: no callback, no time-out, and a late answer finds nothing.
    void disconnectForgetsPendingAcks()
    {
        connectClient();
        int calls = 0;
        client->emitEvent("q", QVariant(), [&calls](const QList<QVariant> &) { ++calls; }, 4);
        QVERIFY(peer.waitForMessage("421[\"q\"]"));
        client->disconnectFromServer();
        // Twice the scaled time-out of 200 ms, so a timer that outlived the disconnect would show.
        QTest::qWait(400);
        QCOMPARE(calls, 0);
        QVERIFY(!logs.has("timed out for event 'q'"));
        client->connectToServer(kToken);
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
        // Id 1 was given out before the disconnect. Unlike after a lost connection, the explicit
        // stop has dropped its callback.
        peer.send("431[\"late\"]");
        roundTrip();
        QCOMPARE(calls, 0);
        QVERIFY(logs.has("[KTSocketIOClient:3013] No callback for ack 1"));
    }

    void handlersByOwner()
    {
        connectClient();
        QStringList order;
        client->on("ev", [&](const QVariant &) { order << "a1"; }, "a");
        client->on("ev", [&](const QVariant &) {
            order << "b1";
            client->removeHandlers("b"); // its own owner, during dispatch
            client->on("ev", [&](const QVariant &) { order << "late"; }, "c");
        }, "b");
        client->on("ev", [&](const QVariant &) { order << "a2"; }, "a");
        client->on("ev", [&](const QVariant &) { order << "b2"; }, "b");
        QSignalSpy received(client, &KTSocketIOClient::eventReceived);
        peer.send("42[\"ev\",1]");
        // Dispatch goes through the handlers as they were when the event came in: "b2" still runs
        // although its owner was removed by "b1", and the handler added meanwhile waits for the
        // next event.
        QTRY_COMPARE(order, (QStringList{"a1", "b1", "a2", "b2"}));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().at(0).toString(), QString("ev"));
        QCOMPARE(received.first().at(1), QVariant(1));
        QVERIFY(logs.has("[KTSocketIOClient:3013] Removed handlers for owner 'b'"));

        order.clear();
        client->removeHandlers("a");
        peer.send("42[\"ev\",2]");
        roundTrip();
        // Owner "b" was removed during the first event and "a" just now, which leaves the handler
        // added on the way.
        QCOMPARE(order, QStringList{"late"});
        // Removing an unknown owner is allowed and is logged like any other removal.
        client->removeHandlers("nobody");
        QVERIFY(logs.has("[KTSocketIOClient:3013] Removed handlers for owner 'nobody'"));
    }

    // A handler may destroy its own client while the socket is still delivering the message.
    void handlerDestroyingItsClient()
    {
        connectClient();
        // Turns null when the client is destroyed, so the test can wait for that without touching
        // the object.
        QPointer<KTSocketIOClient> guard(client);
        bool secondRan = false;
        // Sets the member to null as well, so that cleanup() does not delete the client a second
        // time.
        client->on("bye", [this](const QVariant &) { delete client; client = nullptr; }, "a");
        // Registered for the same event after the destroying one: dispatch has to stop once the
        // client is gone.
        client->on("bye", [&secondRan](const QVariant &) { secondRan = true; }, "a");
        peer.send("429[\"bye\"]");
        // Follows closely, so it may already be waiting when the client is destroyed.
        peer.send("42[\"after\"]");
        QTRY_VERIFY(!guard);
        QTRY_COMPARE_WITH_TIMEOUT(peer.countOf("closed"), 1, 20000);
        QTest::qWait(100);
        QVERIFY(!secondRan);
        // The acknowledgement for id 9 would be sent by the destroyed client, so it must not
        // appear.
        QVERIFY(!peer.messages().contains("439[]"));
    }

    void openPacketProblems_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("no open packet") << QStringList{} << "";
        QTest::newRow("broken json") << QStringList{"--open", "0{\"sid\":"} << " Failed to parse EIO open: ";
        QTest::newRow("array instead of object") << QStringList{"--open", "0[1]"} << " Failed to parse EIO open: ";
        QTest::newRow("empty open") << QStringList{"--open", "0"} << " Failed to parse EIO open: ";
    }
    void openPacketProblems()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, logLine);
        QVERIFY(startPeer(options + QStringList{"--ack40"}));
        client = new KTSocketIOClient(kPort);
        client->connectToServer(kToken);
        // A bad open packet does not end the attempt at once; the connect time-out does. Its 30 s
        // take 1.5 s at the test's time scale.
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("[KTSocketIOClient:3013] Connect timed out after 30s"), 20000);
        QVERIFY(!client->isConnected());
        // The peer would answer a "40", so an empty list shows that the client did not ask.
        QCOMPARE(peer.messages(), QStringList()); // no "40" without a valid open packet
        if (!logLine.isEmpty())
            QVERIFY(logs.has("[KTSocketIOClient:3013]" + logLine));
        QVERIFY(logs.has("[KTSocketIOClient:3013] Reconnecting in 1s (attempt 1)"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.connections(), 2, 20000);
    }

    void openPacketValues()
    {
        QVERIFY(startPeer({"--open", "0{\"sid\":\"x\",\"pingInterval\":\"soon\",\"pingTimeout\":100}", "--ack40"}));
        client = new KTSocketIOClient(kPort);
        client->connectToServer(kToken);
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
        // A text interval is ignored: 25 s stays; the ping watchdog is then 25.1 s, so no loss now.
        QVERIFY(logs.has("[KTSocketIOClient:3013] EIO open - sid: x, pingInterval: 25s"));
        QTest::qWait(300);
        QVERIFY(client->isConnected());
    }

    void serverStopsPinging()
    {
        // Interval and time-out add up to a watchdog of 500 ms, five times the 100 ms between the
        // peer's pings.
        QVERIFY(startPeer({"--open", "0{\"sid\":\"p\",\"pingInterval\":300,\"pingTimeout\":200}", "--ack40", "--ping-ms",
                           "100"}));
        client = new KTSocketIOClient(kPort);
        QSignalSpy lost(client, &KTSocketIOClient::disconnected);
        NotificationCount notes(KTSocketIOClientDidDisconnectNotification, client);
        client->connectToServer(kToken);
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
        // Three pongs mean that three pings were received, each of which has to start the watchdog
        // anew.
        QTRY_COMPARE_WITH_TIMEOUT(peer.messages().count("3"), 3, 20000); // pings keep it alive
        QVERIFY(client->isConnected());
        QVERIFY(!logs.has("Ping watchdog fired"));
        // Stops the pings but leaves the socket open, so it is the watchdog that has to notice.
        peer.command({{"pinging", false}});
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("[KTSocketIOClient:3013] Ping watchdog fired — server stopped sending pings, "
                                          "connection dead"),
                                 5000);
        QVERIFY(!client->isConnected());
        QTRY_COMPARE(lost.size(), 1);
        QCOMPARE(notes.count, 1);
        QVERIFY(logs.has("[KTSocketIOClient:3013] Reconnecting in 1s (attempt 1)"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.connections(), 2, 20000);
    }

    void webSocketPingsKeepTheConnection()
    {
        // At the test's time scale a ping goes out about every 750 ms and its pong is due within
        // 500 ms, so three pings take a little over two seconds.
        connectClient();
        // keep-alive 15 s and pong watchdog 10 s, scaled: several rounds pass without a loss
        QTRY_VERIFY_WITH_TIMEOUT(peer.countOf("wsping") >= 3, 10000);
        QVERIFY(client->isConnected());
        QVERIFY(!logs.has("Keepalive ping failed"));
    }

    void unansweredWebSocketPing()
    {
        // The peer receives WebSocket pings but does not answer them, though it still handles
        // Socket.IO packets.
        connectClient({"--no-pong"});
        QSignalSpy lost(client, &KTSocketIOClient::disconnected);
        QTRY_VERIFY_WITH_TIMEOUT(
            logs.has("[KTSocketIOClient:3013] Keepalive ping failed: no pong in 10s — connection dead"), 10000);
        QVERIFY(peer.countOf("wsping") >= 1);
        QTRY_COMPARE(lost.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(peer.countOf("closed"), 1, 20000); // the socket was cut
        QTRY_COMPARE_WITH_TIMEOUT(peer.connections(), 2, 20000);
    }

    // A long message still coming in holds the pong back; the bytes arriving keep the connection.
    void slowMessageOutlivesThePongWatchdog()
    {
        connectClient({"--no-pong"});
        QString got;
        client->on("slow", [&got](const QVariant &v) { got = v.toString(); }, "test");
        const QString text(600 * 1024, QLatin1Char('s'));
        // 40 pieces 100 ms apart: four seconds, eight scaled pong watchdogs
        peer.command({{"trickle", "42[\"slow\",\"" + text + "\"]"}, {"pieces", 40}, {"ms", 100}});
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), text.size(), 20000);
        QVERIFY(!logs.has("Keepalive ping failed"));
        // Still the first connection: the message did not come through by way of a reconnect.
        QCOMPARE(peer.connections(), 1);
        // Once nothing arrives any more, the missing pong still ends the connection.
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("[KTSocketIOClient:3013] Keepalive ping failed: no pong in 10s — connection dead"),
                                 10000);
    }

    void serverClosesTheSocket()
    {
        connectClient();
        QSignalSpy lost(client, &KTSocketIOClient::disconnected);
        // The code appears in the log line, and the client then connects again by itself.
        peer.command({{"close", 4001}});
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("[KTSocketIOClient:3013] WebSocket closed (code: 4001)"), 20000);
        QTRY_COMPARE(lost.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
    }

    void videoHostOverride_data()
    {
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("url");
        // "localhost" in lower case and dotted numbers use plain ws. Other names use wss, and the
        // comparison is case-sensitive, as the "Localhost" row shows.
        QTest::newRow("localhost") << "localhost" << "ws://localhost:3030/";
        QTest::newRow("dotted numbers") << "127.0.0.7" << "ws://127.0.0.7:3030/";
        QTest::newRow("host name") << "Localhost" << "wss://Localhost:3030/";
        // The colons of the address would be confused with the one before the port, so the URL
        // needs brackets; currentHost() still returns the text as it was set.
        QTest::newRow("ipv6 is bracketed") << "::1" << "wss://[::1]:3030/";
    }
    void videoHostOverride()
    {
        QFETCH(QString, override);
        QFETCH(QString, url);
        KTSettings::setValue("KTVideoHostOverride", override);
        client = new KTSocketIOClient(3030);
        client->setFailoverEnabled(true);
        client->connectToServer(kToken);
        // The part before the first colon: "ws" or "wss".
        const QString scheme = url.section(':', 0, 0);
        QVERIFY(logs.has("[KTSocketIOClient:3030] KTVideoHostOverride active: " + scheme + "://" + override));
        // Checked without waiting: connectToServer() logs its target before it returns, so no
        // server has to listen there.
        QVERIFY2(logs.has("[KTSocketIOClient:3030] Connecting to " + url + "socket.io/?EIO=4&transport=websocket"),
                 qPrintable(logs.lines().join('\n')));
        QCOMPARE(client->currentHost(), override);
        client->disconnectFromServer();
    }

    // While the override is set, the attempts that failover would send to the secondary host (the
    // third onwards) still go to the override host.
    void videoHostOverrideBeatsFailover()
    {
        const QString override = standIn.secondaryHost(); // nothing listens on 3030 there
        KTSettings::setValue("KTVideoHostOverride", override);
        client = new KTSocketIOClient(3030);
        client->setFailoverEnabled(true);
        client->connectToServer(kToken);
        // The delay is 1 s before attempt 1 and 8 s before attempt 4, which fits a doubling each
        // time. When this line appears, the third attempt has failed, so the range in which
        // failover would switch hosts has been reached.
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("[KTSocketIOClient:3030] Reconnecting in 8s (attempt 4)"), 20000);
        client->disconnectFromServer();
        const QStringList attempts = logs.matching("[KTSocketIOClient:3030] Connecting to ");
        QVERIFY(attempts.size() >= 4); // the first connection and attempts 1 to 3
        // Every attempt must name the override host; a single one to another host fails the test.
        for (const QString &line : attempts)
            QCOMPARE(line, "[KTSocketIOClient:3030] Connecting to ws://" + override + ":3030/socket.io/?EIO=4&transport=websocket");
        QVERIFY(!logs.has("Failover: connecting via secondary host"));
        QCOMPARE(client->currentHost(), override);
    }

    // The override reaches a plain WebSocket server at a numeric address on the video port.
    void videoHostOverrideConnects()
    {
        // A different port and no TLS give another key, so a peer still running for port 3013 is
        // stopped and replaced.
        QVERIFY(startPeer({"--open", kOpen, "--ack40"}, 3030, false));
        KTSettings::setValue("KTVideoHostOverride", standIn.primaryHost());
        client = new KTSocketIOClient(3030);
        client->connectToServer(kToken);
        QTRY_VERIFY_WITH_TIMEOUT(client->isConnected(), 20000);
        QCOMPARE(client->serviceName(), QString("video"));
    }

    void untrustedCertificateFails()
    {
        // A certificate the process does not trust: every TLS error is logged, none is ignored.
        KTTestCertificates other;
        // The certificate is issued for the right host, so a mismatched name is not what makes the
        // connection fail; the missing trust is.
        QVERIFY(other.create(qEnvironmentVariable("KT_TEST_TMP") + "/untrusted", {standIn.primaryHost()}));
        // The peer is started directly here, with the usual port and options. Without clearing the
        // key, the next test could reuse it together with its untrusted certificate.
        peerKey.clear();
        QVERIFY(peer.start(standIn.primaryHost(), kPort, &other, {"--open", kOpen, "--ack40"}));
        client = new KTSocketIOClient(kPort);
        client->connectToServer(kToken);
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("[KTSocketIOClient:3013] TLS error: "), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(logs.has("[KTSocketIOClient:3013] Reconnecting in 1s (attempt 1)"), 20000);
        QVERIFY(!client->isConnected());
        // The handshake failed before any WebSocket existed, so nothing of the protocol reached
        // the peer.
        QCOMPARE(peer.messages(), QStringList());
    }
};

// The client needs an event loop but no windows, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_SocketIOFraming)
#include "tst_socketioframing.moc"
