#include "JunkSender.h"
#include "SIPInboundFilter.h"
#include "SIPKernelFilter.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <memory>
#include <sys/socket.h>


// Datagrams forged with the registrar's own address (anyone who reaches the port can forge a UDP
// source) against the real engine: none ends it, none it cannot use reaches the SIP stack, and the
// registrar is still answered.
class tst_SipDatagrams : public QObject
{
    Q_OBJECT
    SIPManager *sip = nullptr;
    SIPLinphoneBackend *stack = nullptr;
    SippProcess server;
    QHostAddress ourHost;
    quint16 ourPort = 0;

    // The registrar's OPTIONS (from its own address, with SIP's retransmissions) is answered.
    bool registrarAnswered()
    {
        SippProcess registrar;
        const QString target = QStringLiteral("%1:%2").arg(ourHost.toString()).arg(ourPort);
        return registrar.start(QStringLiteral("options.xml"), {target, QStringLiteral("-m"), QStringLiteral("1")})
               && QTest::qWaitFor([&] { return !registrar.messagesStartingWith(QStringLiteral("SIP/2.0 200")).isEmpty(); }, 15000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        SIPManager::setBackendFactory([this] { return stack = new SIPLinphoneBackend; });
        sip = headlessEngine();
    }
    void init()
    {
        QVERIFY(startAndRegister(sip, server));
        QVERIFY(engineAddress(server, &ourHost, &ourPort));
    }
    void cleanup()
    {
        sip->stop();
        server.stop();
    }

    // Junk from one socket at the registrar's address: SIP-looking datagrams with random bytes in
    // their headers (most of which the stack's parser gives up on half way, leaving its reader
    // with a message it then frees twice), random bytes, empty datagrams. The engine lives on,
    // drops each unread, and the registrar is answered during and after it.
    void forgedJunkNeverEndsTheEngine_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("SIP-looking") << int(JunkSender::Kind::SipLooking);
        QTest::newRow("random bytes") << int(JunkSender::Kind::Random);
        QTest::newRow("empty") << int(JunkSender::Kind::Empty);
    }
    void forgedJunkNeverEndsTheEngine()
    {
        QFETCH(int, kind);
        const quint64 dropped = stack->droppedDatagrams();
        JunkSender junk(ourHost, ourPort, JunkSender::Kind(kind), QHostAddress(QStringLiteral("127.0.0.1")), 1200);
        junk.setRate(2000);
        QTRY_VERIFY_WITH_TIMEOUT(junk.sent() >= 2000, 20000);
        QVERIFY(registrarAnswered());
        junk.setRate(0);
        const quint64 sent = junk.sent();
        // Each one is taken off the socket unread (by the engine, or during the flood by the kernel),
        // but for the odd one in tens of thousands whose random bytes happen to make a header line.
        QTRY_VERIFY_WITH_TIMEOUT(stack->droppedDatagrams() - dropped >= sent - sent / 1000, 10000);
        QVERIFY(registrarAnswered());
        QCOMPARE(sip->registrationState(), 2);
    }

    // Messages a peer may send through the registrar that the stack would read at great cost (a
    // Request-URI of many parameters, hosts of long labels, a body without Content-Length of many
    // lines, an SDP of thousands of formats: up to seconds of the window's time and hundreds of MB
    // each) or as more or less than one
    // message (a header count the blank lines before it hid, two messages, bytes after a body
    // that it would join to the sender's next datagram, a line folded onto the start line that
    // its parser reads half of): each is dropped unread, the sender's next message is answered
    // whole, nothing else is answered, and the registrar's OPTIONS is answered.
    void messagesTheStackCannotTakeAreDropped_data()
    {
        QTest::addColumn<int>("kind"); // a well-formed kind of JunkSender's, or -1: the response
        QTest::newRow("a Request-URI of 620 parameters") << int(JunkSender::Kind::UriParameters);
        QTest::newRow("Route headers of hosts with long labels") << int(JunkSender::Kind::LongLabels);
        QTest::newRow("an OPTIONS with 1,000 body lines and no Content-Length") << int(JunkSender::Kind::UnmeasuredBody);
        QTest::newRow("an INVITE of 14.9 KB with a thousand a= lines and no Content-Length") << int(JunkSender::Kind::UnmeasuredInvite);
        QTest::newRow("2,400 header lines after a blank line") << int(JunkSender::Kind::BlankThenHeaders);
        QTest::newRow("two OPTIONS in one datagram") << int(JunkSender::Kind::TwoMessages);
        QTest::newRow("bytes after a body") << int(JunkSender::Kind::TrailingBytes);
        QTest::newRow("an INVITE whose SDP lists 6,000 formats") << int(JunkSender::Kind::SdpFormats);
        // Answers the stack's own last REGISTER, so that only its form keeps it from the stack.
        QTest::newRow("a line folded onto the status line") << -1;
    }
    void messagesTheStackCannotTakeAreDropped()
    {
        QFETCH(int, kind);
        QUdpSocket peer;
        const QHostAddress registrar(QStringLiteral("127.0.0.1"));
        QVERIFY(peer.bind(registrar, 0));
        QByteArray datagram;
        if (kind >= 0) {
            datagram = JunkSender::costly(JunkSender::Kind(kind), ourHost, ourPort, registrar, peer.localPort());
        } else {
            const QStringList registers = server.messagesStartingWith(QStringLiteral("REGISTER"));
            QVERIFY(!registers.isEmpty());
            const auto header = [&registers](const QString &name) {
                return QRegularExpression(QStringLiteral("^") + name + QStringLiteral(": *([^\r\n]+)"), QRegularExpression::MultilineOption)
                    .match(registers.last())
                    .captured(1)
                    .toLatin1();
            };
            datagram = "SIP/2.0 200 OK\r\n x\r\nVia: " + header(QStringLiteral("Via")) + "\r\nFrom: <sip:1001@127.0.0.1>;tag=a\r\n"
                       "To: <sip:1001@127.0.0.1>;tag=b\r\nCall-ID: " + header(QStringLiteral("Call-ID")) + "\r\nCSeq: 99 REGISTER\r\n"
                       "Content-Length: 0\r\n\r\n";
        }
        const quint64 dropped = stack->droppedDatagrams();
        QCOMPARE(peer.writeDatagram(datagram, ourHost, ourPort), qint64(datagram.size()));
        // The sender's next message, after it on the same socket: read whole, and answered.
        const QByteArray next = QStringLiteral("OPTIONS sip:1001@%1:%2 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%3;branch=z9hG4bK-next\r\n"
                                               "From: <sip:registrar@127.0.0.1>;tag=next\r\nTo: <sip:1001@127.0.0.1>\r\n"
                                               "Call-ID: shape-next\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n")
                                    .arg(ourHost.toString())
                                    .arg(ourPort)
                                    .arg(peer.localPort())
                                    .toLatin1();
        QCOMPARE(peer.writeDatagram(next, ourHost, ourPort), qint64(next.size()));
        QList<QByteArray> answers;
        QVERIFY(QTest::qWaitFor([&] {
            while (peer.hasPendingDatagrams())
                answers << peer.receiveDatagram().data();
            return std::any_of(answers.begin(), answers.end(), [](const QByteArray &answer) {
                return answer.startsWith("SIP/2.0 200") && answer.contains("shape-next");
            });
        }, 20000));
        QCOMPARE(stack->droppedDatagrams(), dropped + 1);
        for (const QByteArray &answer : std::as_const(answers))
            QVERIFY2(answer.contains("shape-next"), answer.left(200).constData());
        QVERIFY(registrarAnswered());
        QCOMPARE(sip->registrationState(), 2);
    }

    // A response to no request the stack sent, from the registrar's address, is never parsed;
    // the answers to its own REGISTERs are.
    void responsesToNoRequestAreDropped()
    {
        QUdpSocket registrar;
        QVERIFY(registrar.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        const quint64 dropped = stack->droppedDatagrams();
        const QByteArray forged = QStringLiteral("SIP/2.0 200 OK\r\n"
                                                 "Via: SIP/2.0/UDP %1:%2;branch=z9hG4bK-never-sent;rport\r\n"
                                                 "From: <sip:1001@127.0.0.1>;tag=a\r\nTo: <sip:1001@127.0.0.1>;tag=b\r\n"
                                                 "Call-ID: forged\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n")
                                      .arg(ourHost.toString())
                                      .arg(ourPort)
                                      .toLatin1();
        QVERIFY(registrar.writeDatagram(forged, ourHost, ourPort) > 0);
        QTRY_COMPARE_WITH_TIMEOUT(stack->droppedDatagrams(), dropped + 1, 5000);
        // The engine still takes what its registrar answers: it registers again.
        sip->stop();
        server.stop();
        QVERIFY(startAndRegister(sip, server));
    }

    // An engine whose stack looks at its sockets past the screening (its poll() bound elsewhere)
    // would hand every datagram to the parser unread: it does not start.
    void unscreenedStackDoesNotStart()
    {
        sip->stop();
        server.stop();
        SIPInboundFilter::setPollScreeningBypassed(true);
        const auto restore = qScopeGuard([] { SIPInboundFilter::setPollScreeningBypassed(false); });
        QTest::ignoreMessage(QtInfoMsg, "[SIPManager] Error starting linphone core: incoming SIP datagrams could not be screened");
        QVERIFY(server.start(QStringLiteral("server.xml")));
        QVERIFY(!sip->addAccount(sipCredentials(server.port())));
        SIPInboundFilter::setPollScreeningBypassed(false);
        server.stop();
        QVERIFY(startAndRegister(sip, server));
    }
};

QTEST_GUILESS_MAIN(tst_SipDatagrams)
#include "tst_sipdatagrams.moc"
