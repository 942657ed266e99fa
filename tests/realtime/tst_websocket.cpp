// The WebSocket client against a scripted TCP peer on loopback: the opening handshake it checks,
// the frames it sends (masked, fragmented, Base64 made piece by piece) and the server frames it
// refuses. The real servers (ws, socket.io) are met in the socket.io client's tests.

#include "KTWebSocket.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

#include <algorithm>

namespace {

// A frame as the peer saw it on the wire. The payload is stored unmasked; the flag only tells
// whether the mask bit was set.
struct Frame
{
    bool fin = false;
    int opcode = -1;
    bool masked = false;
    QByteArray payload;
};

// Reads one client frame from `buffer` (unmasking it); false when it is not all there yet.
bool takeFrame(QByteArray &buffer, Frame &frame)
{
    // Nothing is removed from the buffer until the frame is complete, so the caller can add bytes
    // and simply call again. After a false result the frame may already hold header bits and must
    // not be used.
    if (buffer.size() < 2)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(buffer.constData());
    // The first byte holds FIN in its top bit and the opcode in its low four: 0x81 is a final text
    // frame, 0x01 the first part of a longer one.
    frame.fin = p[0] & 0x80;
    frame.opcode = p[0] & 0x0F;
    frame.masked = p[1] & 0x80;
    // Lengths up to 125 stand in these seven bits. The value 126 announces a 16-bit length and 127
    // a 64-bit one, both big-endian: a payload of 300 bytes has 126, 0x01, 0x2C.
    quint64 length = p[1] & 0x7F;
    qsizetype at = 2;
    if (length == 126) {
        if (buffer.size() < 4)
            return false;
        length = qFromBigEndian<quint16>(p + 2);
        at = 4;
    } else if (length == 127) {
        if (buffer.size() < 10)
            return false;
        length = qFromBigEndian<quint64>(p + 2);
        at = 10;
    }
    QByteArray key;
    if (frame.masked) {
        if (buffer.size() < at + 4)
            return false;
        key = buffer.mid(at, 4);
        at += 4;
    }
    // Written as a subtraction because the checks above keep at within the buffer size, whereas
    // adding a huge 64-bit length to it could wrap round.
    if (quint64(buffer.size() - at) < length)
        return false;
    frame.payload = buffer.mid(at, qsizetype(length));
    // Unmasks byte by byte with the four key bytes in turn. For an unmasked frame the loop ends at
    // once, so the empty key is not indexed.
    for (qsizetype i = 0; frame.masked && i < frame.payload.size(); ++i)
        frame.payload[i] = char(frame.payload[i] ^ key[i % 4]);
    // Whatever follows this frame stays at the front of the buffer for the next call.
    buffer.remove(0, at + qsizetype(length));
    return true;
}

// The first byte goes out as given, so the tests can build frames that break the protocol. The
// length is written in the 7-bit or the 16-bit form, so a payload may have at most 65535 bytes.
// "hi" with 0x81 becomes 81 02 68 69.
QByteArray serverFrame(int firstByte, const QByteArray &payload, bool mask = false)
{
    QByteArray out;
    out.append(char(firstByte));
    const char maskBit = mask ? char(0x80) : char(0);
    if (payload.size() < 126) {
        out.append(char(maskBit | payload.size()));
    } else {
        out.append(char(maskBit | 126));
        char be[2];
        qToBigEndian(quint16(payload.size()), be);
        out.append(be, 2);
    }
    if (mask)
        out.append(QByteArray(4, '\0')); // a zero key leaves the payload as it is
    return out + payload;
}

// The code in network byte order: 1002 gives 03 EA. A reason text may follow it, as in closing().
QByteArray closePayload(int code)
{
    char be[2];
    qToBigEndian(quint16(code), be);
    return QByteArray(be, 2);
}

// One accepted connection; answers the handshake with `response` (where "%ACCEPT%" stands for
// the right Sec-WebSocket-Accept) and collects the client's frames.
class ScriptedPeer : public QObject
{
public:
    QTcpServer server;
    // The socket belongs to the server object. The guarded pointer turns null when the socket is
    // deleted.
    QPointer<QTcpSocket> connection;
    // Holds the handshake up to and including its blank line; bytes that come after it go to the
    // buffer until they make whole frames.
    QByteArray request;
    QByteArray buffer;
    QList<Frame> frames;
    QByteArray response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: %ACCEPT%\r\n\r\n";
    // Set whenever the connection ends, so also after the peer itself hung up. It says something
    // about the client only in tests where the peer does not close.
    bool closedByClient = false;
    bool paused = false; // reads nothing more from the client


    bool listen()
    {
        // The handlers run from the event loop of the test, so the peer makes progress only while
        // a test waits.
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            connection = server.nextPendingConnection();
            QObject::connect(connection, &QTcpSocket::readyRead, this, [this] { read(); });
            QObject::connect(connection, &QTcpSocket::disconnected, this, [this] { closedByClient = true; });
        });
        return server.listen(QHostAddress::LocalHost);
    }
    // Valid once listen() has succeeded, because the system picks the port then.
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/socket.io/?EIO=4&transport=websocket").arg(server.serverPort())); }
    void read()
    {
        // Returns without reading, so the bytes stay in the socket and the client's writes can
        // back up.
        if (paused)
            return;
        const QByteArray bytes = connection->readAll();
        // The blank line marks the two phases: until it has come the bytes belong to the
        // handshake, which may arrive in pieces, and afterwards they are frames.
        if (!request.contains("\r\n\r\n")) {
            request += bytes;
            const qsizetype end = request.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            buffer = request.mid(end + 4);
            // The blank line is kept on purpose: it is what the test above looks for on the next
            // read. Cut off, it would send later frames into the request.
            request.truncate(end + 4);
            QByteArray key;
            // Header names are matched in lower case, but the key is taken from the line as sent
            // because its case matters. The 18 is the length of "sec-websocket-key:", and trimming
            // also removes the carriage return.
            for (const QByteArray &line : request.split('\n')) {
                if (line.toLower().startsWith("sec-websocket-key:"))
                    key = line.mid(18).trimmed();
            }
            // The answer the WebSocket protocol demands: the SHA-1 of the key text joined with a
            // fixed string, in Base64.
            const QByteArray accept =
                QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
            connection->write(QByteArray(response).replace("%ACCEPT%", accept));
        } else {
            buffer += bytes;
        }
        Frame frame;
        // One read may bring several frames or a part of one. The loop takes the complete ones and
        // leaves the rest for the next read.
        while (takeFrame(buffer, frame))
            frames.append(frame);
    }
    // The text of the client's data frames, fragments joined.
    QByteArray text() const
    {
        QByteArray all;
        for (const Frame &f : frames) {
            // Opcodes 0 to 2 carry data; control frames start at 8. A ping between two fragments
            // therefore does not end up in the text.
            if (f.opcode <= 2)
                all += f.payload;
        }
        return all;
    }
    QList<Frame> framesOf(int opcode) const
    {
        QList<Frame> out;
        for (const Frame &f : frames) {
            if (f.opcode == opcode)
                out << f;
        }
        return out;
    }
};

} // namespace

class tst_WebSocket : public QObject
{
    Q_OBJECT

    // A client connected to `peer`.
    void connectTo(ScriptedPeer &peer, KTWebSocket &client)
    {
        QVERIFY(peer.listen());
        // The spy has to exist before open(), or an early signal could be missed.
        QSignalSpy opened(&client, &KTWebSocket::connected);
        client.open(peer.url());
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 20000);
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    }

private Q_SLOTS:
    // An empty error means that the connection must open. The other rows expect the exact text, so
    // each kind of bad answer is told apart.
    void openingHandshake_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QString>("error");
        const QByteArray good = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: %ACCEPT%\r\n\r\n";
        QTest::newRow("upgraded") << good << "";
        QTest::newRow("header names in any case, connection list")
            << QByteArray("HTTP/1.1 101 OK\r\nUPGRADE: WebSocket\r\nconnection: keep-alive, upgrade\r\n"
                          "sec-websocket-accept: %ACCEPT%\r\n\r\n")
            << "";
        // With the placeholder replaced, the peer sends this text unchanged and it cannot match
        // the key of the connection.
        QTest::newRow("wrong accept") << QByteArray(good).replace("%ACCEPT%", "c2VjcmV0IGtleSBvZiB0aGUgd3Jvbmc=")
                                      << "WebSocket handshake failed: wrong Sec-WebSocket-Accept";
        QTest::newRow("no accept") << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                                 "Connection: Upgrade\r\n\r\n")
                                   << "WebSocket handshake failed: wrong Sec-WebSocket-Accept";
        QTest::newRow("plain HTTP answer") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
                                           << "WebSocket handshake failed: HTTP/1.1 200 OK";
        QTest::newRow("not upgraded") << QByteArray(good).replace("Upgrade: websocket", "Upgrade: h2c")
                                      << "WebSocket handshake failed: the server did not upgrade the connection";
        QTest::newRow("extension not offered")
            << QByteArray(good).replace("\r\n\r\n", "\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n")
            << "WebSocket handshake failed: the server chose an extension or protocol not offered";
        // The blank line never comes, so the client has to give up because of the length instead
        // of waiting for the end.
        QTest::newRow("endless headers") << QByteArray("HTTP/1.1 101 OK\r\n") + QByteArray(20000, 'x')
                                         << "WebSocket handshake failed: the response is too long";
    }
    void openingHandshake()
    {
        QFETCH(QByteArray, response);
        QFETCH(QString, error);
        ScriptedPeer peer;
        peer.response = response;
        QVERIFY(peer.listen());
        KTWebSocket client;
        QSignalSpy opened(&client, &KTWebSocket::connected);
        QSignalSpy failed(&client, &KTWebSocket::errorOccurred);
        client.open(peer.url());
        if (error.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 20000);
            QCOMPARE(failed.size(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
            QCOMPARE(client.errorString(), error);
            QCOMPARE(opened.size(), 0);
            QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
            // Sending after a failed handshake must put nothing on the wire; the short wait gives
            // a stray frame time to arrive.
            client.sendTextMessage(QStringLiteral("never"));
            QTest::qWait(50);
            QVERIFY(peer.frames.isEmpty());
        }
        // The request the server saw.
        QVERIFY(peer.request.startsWith("GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\n"));
        // The line breaks on both sides tie the match to a whole header line, so neither a longer
        // name nor a longer value would pass.
        QVERIFY(peer.request.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(peer.server.serverPort()) + "\r\n"));
        QVERIFY(peer.request.contains("\r\nUpgrade: websocket\r\n"));
        QVERIFY(peer.request.contains("\r\nConnection: Upgrade\r\n"));
        QVERIFY(peer.request.contains("\r\nSec-WebSocket-Version: 13\r\n"));
    }

    // Every frame is masked; a message longer than a fragment goes as text, continuations, FIN
    // last; Base64 parts come out as Base64 of their bytes wherever the fragments cut them.
    void outgoingFragments_data()
    {
        QTest::addColumn<int>("rawSize");
        QTest::addColumn<int>("fragment");
        // Raw sizes 0 to 5 meet each Base64 padding twice, and fragments of 1, 3 and 7 cut through
        // its groups of four. The largest fragment holds any of these messages in one frame.
        for (int raw : {0, 1, 2, 3, 4, 5, 100, 4097}) {
            for (int fragment : {1, 3, 4, 7, 1 << 20})
                QTest::addRow("%d bytes, fragments of %d", raw, fragment) << raw << fragment;
        }
    }
    void outgoingFragments()
    {
        QFETCH(int, rawSize);
        QFETCH(int, fragment);
        ScriptedPeer peer;
        KTWebSocket client;
        client.setOutgoingFragmentSize(fragment);
        connectTo(peer, client);
        QByteArray raw(rawSize, Qt::Uninitialized);
        // The factor is odd, so 256 steps in a row give 256 different byte values: the first is
        // 13, the second 252. The long row thus covers them all.
        for (int i = 0; i < rawSize; ++i)
            raw[i] = char((i * 7919 + 13) & 0xFF);
        // The é takes two bytes in UTF-8 and fragments count bytes, so a cut may fall inside the
        // character.
        const QByteArray expected = "42[\"f\",\"" + raw.toBase64() + "\",\"é\"]";
        // A part marked true is turned into Base64 on the way out; one marked false is sent as it
        // is.
        client.sendTextMessage(QList<KTWebSocket::Part>{{"42[\"f\",\"", false}, {raw, true}, {"\",\"é\"]", false}});
        client.sendTextMessage(QStringLiteral("after"));
        // The second message marks the end: once it is there, everything sent before it has
        // arrived.
        QTRY_VERIFY_WITH_TIMEOUT(peer.text().endsWith("after"), 10000);
        QCOMPARE(peer.text(), expected + "after");
        QCOMPARE(client.bytesToWrite(), 0);

        // Rounds up. With 4 raw bytes the message has 8 + 8 + 7 = 23 bytes, so fragments of 7 make
        // (23 + 6) / 7 = 4 frames, and "after" needs one more. The exact total below also rules
        // out an empty closing frame.
        const int expectedFrames = int((expected.size() + fragment - 1) / fragment);
        const int afterFrames = (5 + fragment - 1) / fragment;
        QCOMPARE(peer.frames.size(), expectedFrames + afterFrames);
        for (int i = 0; i < expectedFrames; ++i) {
            const Frame &f = peer.frames.at(i);
            QVERIFY(f.masked);
            // The first frame carries the text opcode and the others are continuations, while FIN
            // stands on the last one alone.
            QCOMPARE(f.opcode, i == 0 ? 1 : 0);
            QCOMPARE(f.fin, i == expectedFrames - 1);
            QVERIFY(f.payload.size() <= fragment);
        }
        // The next message begins with its own text frame right after the last fragment: data
        // messages do not mix.
        QCOMPARE(peer.frames.at(expectedFrames).opcode, 1);
        QVERIFY(peer.frames.last().fin);
    }

    // A ping queued behind a long message goes out between its fragments.
    void controlFramesGoBetweenFragments()
    {
        ScriptedPeer peer;
        KTWebSocket client;
        client.setOutgoingFragmentSize(64 * 1024);
        connectTo(peer, client);
        // In Base64 this is 11184812 bytes, or 171 frames of 64 KiB at most, so the message is
        // still going out when the ping is queued.
        const QByteArray raw(8 * 1024 * 1024, 'z');
        client.sendTextMessage(QList<KTWebSocket::Part>{{raw, true}});
        client.ping("p1");
        // A final frame with opcode 0 is the end of the long message. The ping has FIN set too,
        // but opcode 9.
        QTRY_VERIFY_WITH_TIMEOUT(!peer.frames.isEmpty() && peer.frames.last().fin && peer.frames.last().opcode == 0, 20000);
        qsizetype pingAt = -1;
        for (qsizetype i = 0; i < peer.frames.size(); ++i) {
            if (peer.frames.at(i).opcode == 9)
                pingAt = i;
        }
        // Stays -1 when no ping came, so this check covers that case too. The ping must follow the
        // first fragment and come before the last.
        QVERIFY(pingAt > 0);
        QVERIFY2(pingAt < peer.frames.size() - 1, "the ping waited for the whole message");
        QCOMPARE(peer.frames.at(pingAt).payload, QByteArray("p1"));
        QCOMPARE(peer.text(), raw.toBase64());
    }

    // What the server sends: messages whole, pings answered, and every protocol fault closes the
    // connection with the code the protocol gives.
    void serverFrames_data()
    {
        // The rows count on the limit of 1000 bytes set in serverFrames(): 300 bytes pass, 1200 do
        // not.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("closeCode"); // 0: stays open
        QTest::addColumn<QString>("error");
        QTest::newRow("text") << serverFrame(0x81, "hi") << QStringList{"hi"} << 0 << "";
        // The ping must be answered without breaking up the message around it: "he" and "llo"
        // still come out as one text.
        QTest::newRow("fragments with a ping between")
            << serverFrame(0x01, "he") + serverFrame(0x89, "pp") + serverFrame(0x80, "llo") << QStringList{"hello"} << 0 << "";
        // The text frame after the ignored one shows that the client went on reading.
        QTest::newRow("binary is ignored") << serverFrame(0x82, "\x01\x02") + serverFrame(0x81, "t") << QStringList{"t"} << 0 << "";
        QTest::newRow("medium length") << serverFrame(0x81, QByteArray(300, 'm')) << QStringList{QString(300, 'm')} << 0 << "";
        QTest::newRow("masked frame") << serverFrame(0x81, "hi", true) << QStringList() << 1002
                                      << "WebSocket protocol error: masked frame from the server";
        // 0xC1 is 0x81 with the bit 0x40 added, the first of the three reserved ones. No extension
        // was agreed on, so it must be 0.
        QTest::newRow("reserved bit") << serverFrame(0xC1, "hi") << QStringList() << 1002
                                      << "WebSocket protocol error: reserved bits set";
        QTest::newRow("unknown opcode") << serverFrame(0x83, "hi") << QStringList() << 1002
                                        << "WebSocket protocol error: unknown opcode";
        QTest::newRow("fragmented ping") << serverFrame(0x09, "p") << QStringList() << 1002
                                         << "WebSocket protocol error: bad control frame";
        QTest::newRow("continuation without a start") << serverFrame(0x80, "x") << QStringList() << 1002
                                                      << "WebSocket protocol error: bad fragmentation";
        QTest::newRow("new message inside a fragmented one")
            << serverFrame(0x01, "a") + serverFrame(0x81, "b") << QStringList() << 1002
            << "WebSocket protocol error: bad fragmentation";
        // 0xC3 opens a two-byte character, but 0x28 cannot continue one.
        QTest::newRow("invalid UTF-8") << serverFrame(0x81, "ok\xC3\x28") << QStringList() << 1007
                                       << "WebSocket protocol error: invalid UTF-8 text";
        // Only the header: the size alone is refused, nothing waits for the bytes.
        QTest::newRow("too big, announced") << QByteArray("\x81\x7f\x00\x00\x00\x01\x00\x00\x00\x00", 10) << QStringList()
                                            << 1009 << "WebSocket message too big";
        // Neither fragment passes the limit of 1000, but their sum of 1200 does: the size is
        // counted over the message.
        QTest::newRow("too big, in fragments")
            << serverFrame(0x01, QByteArray(600, 'a')) + serverFrame(0x80, QByteArray(600, 'b')) << QStringList() << 1009
            << "WebSocket message too big";
    }
    void serverFrames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, messages);
        QFETCH(int, closeCode);
        QFETCH(QString, error);
        ScriptedPeer peer;
        KTWebSocket client;
        client.setMaxIncomingMessageSize(1000);
        QStringList received;
        connect(&client, &KTWebSocket::textMessageReceived, this, [&received](const QString &m) { received << m; });
        QSignalSpy failed(&client, &KTWebSocket::errorOccurred);
        connectTo(peer, client);
        peer.connection->write(bytes);
        if (closeCode == 0) {
            QTRY_COMPARE_WITH_TIMEOUT(received, messages, 20000);
            QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
            for (const Frame &pong : peer.framesOf(10))
                QCOMPARE(pong.payload, QByteArray("pp"));
            // The bytes of the ping row are the ones that contain "pp". A new row with these
            // letters in another payload would wrongly be expected to have a pong.
            QCOMPARE(peer.framesOf(10).size(), bytes.count("pp") ? 1 : 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        QCOMPARE(client.errorString(), error);
        QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
        // Nothing of a faulty message is delivered, not even a good first fragment.
        QCOMPARE(received, QStringList());
        // The client already counts as unconnected here, yet its close frame must still get out
        // before the connection ends.
        QTRY_VERIFY_WITH_TIMEOUT(peer.framesOf(8).size() == 1, 20000);
        QCOMPARE(peer.framesOf(8).first().payload, closePayload(closeCode));
        QTRY_VERIFY_WITH_TIMEOUT(peer.closedByClient, 20000);
    }

    // The server's close: answered with its code, then the connection ends and the code is kept;
    // a dropped connection without one reads 1006.
    void closing_data()
    {
        QTest::addColumn<bool>("withCloseFrame");
        QTest::addColumn<int>("code");
        QTest::newRow("close frame 4001") << true << 4001;
        QTest::newRow("connection dropped") << false << 1006;
    }
    void closing()
    {
        QFETCH(bool, withCloseFrame);
        QFETCH(int, code);
        ScriptedPeer peer;
        KTWebSocket client;
        connectTo(peer, client);
        QSignalSpy closed(&client, &KTWebSocket::disconnected);
        QSignalSpy failed(&client, &KTWebSocket::errorOccurred);
        if (withCloseFrame) {
            peer.connection->write(serverFrame(0x88, closePayload(code) + "bye"));
            QTRY_COMPARE_WITH_TIMEOUT(peer.framesOf(8).size(), 1, 20000);
            // The answer repeats the code but leaves out the reason text "bye".
            QCOMPARE(peer.framesOf(8).first().payload, closePayload(code));
            // The server ends the connection once it has its answer; the client then signals the
            // end.
            peer.connection->disconnectFromHost();
        } else {
            peer.connection->abort();
        }
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 20000);
        // Neither way of ending is an error for the client, not even the dropped connection: it is
        // reported by disconnected and the close code.
        QCOMPARE(failed.size(), 0);
        QCOMPARE(client.closeCode(), code);
        QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
    }

    // Only the latest ping waits for an answer (RFC 6455 allows it): pings that come while the
    // answer to the one before still waits replace it, and past a limit the connection is closed
    // as a policy violation.
    void onlyTheLatestPingIsAnswered()
    {
        // No connection is opened. The bytes go straight to the frame reader, so nothing is
        // written out and the pong has to wait, without any timing involved.
        KTWebSocket client;
        QSignalSpy failed(&client, &KTWebSocket::errorOccurred);
        QByteArray pings;
        // Exactly the permitted number of pings, which must not yet fail.
        for (int i = 0; i < KTWebSocket::kMaxPingsWithoutPong; ++i)
            pings += serverFrame(0x89, "p" + QByteArray::number(i));
        client.receiveForTesting(pings);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(client.queuedControlFrames(), 1);
        // One masked pong: two header bytes, the key, and "p999".
        QCOMPARE(client.bytesToWrite(), 2 + 4 + 4);
        // Two pings past the limit, but one error: what comes after the failure is not reported
        // again.
        client.receiveForTesting(serverFrame(0x89, "a") + serverFrame(0x89, "b"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(client.closeCode(), 1008);
        QCOMPARE(client.errorString(), QStringLiteral("WebSocket policy violation: pings faster than they can be answered"));
        QCOMPARE(client.queuedControlFrames(), 0);
    }

    // A server that floods pings while it reads nothing: what waits to be written stays bounded
    // (it grew by about 28 times what the server sent) and the flood ends the connection (1008).
    void pingFloodFromAServerThatDoesNotRead()
    {
        ScriptedPeer peer;
        KTWebSocket client;
        connectTo(peer, client);
        // The peer stops reading altogether: its socket takes no more from the kernel, so the
        // client's writes back up.
        peer.paused = true;
        // Qt then takes at most one byte out of the kernel, whose own buffer fills up and stops
        // the sender.
        peer.connection->setReadBufferSize(1);
        QSignalSpy failed(&client, &KTWebSocket::errorOccurred);
        qint64 mostWaiting = 0;
        qsizetype mostControl = 0;
        int ticks = 0;
        // Takes its samples while the client is still working through the flood. Looking after the
        // failure would miss the peak, since the queue is dropped then.
        connect(&client, &KTWebSocket::textMessageReceived, this, [&](const QString &) {
            ++ticks;
            mostWaiting = std::max(mostWaiting, client.bytesToWrite());
            mostControl = std::max(mostControl, client.queuedControlFrames());
        });
        QByteArray batch;
        // 125 bytes is the most a control frame may carry. With the header a ping has 127 bytes,
        // so a batch has 127006 with its "tick", and 200 batches come to about 25 MB.
        for (int i = 0; i < 1000; ++i)
            batch += serverFrame(0x89, QByteArray(125, char('a' + i % 26)));
        batch += serverFrame(0x81, "tick");
        for (int i = 0; i < 200; ++i)
            peer.connection->write(batch);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 60000);
        QCOMPARE(client.closeCode(), 1008);
        QCOMPARE(client.errorString(), QStringLiteral("WebSocket policy violation: pings faster than they can be answered"));
        // Without a single sample both maxima would stay 0 and the two checks below would pass
        // without proving anything.
        QVERIFY(ticks > 0);
        QVERIFY2(mostWaiting < 3 * 1024 * 1024, qPrintable(QString::number(mostWaiting)));
        QVERIFY(mostControl <= KTWebSocket::kMaxQueuedControl);
    }

    void refusedConnectionIsAnError()
    {
        // Listening and closing again yields a port that was just free, so the connection is
        // refused instead of reaching some other server.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        KTWebSocket client;
        QSignalSpy failed(&client, &KTWebSocket::errorOccurred);
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        QVERIFY(!client.errorString().isEmpty());
        QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
    }
};

QTEST_GUILESS_MAIN(tst_WebSocket)
#include "tst_websocket.moc"
