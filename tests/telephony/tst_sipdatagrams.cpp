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
#include <QUdpSocket>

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
        QTest::ignoreMessage(QtInfoMsg, "[SIPManager] Error starting linphone core: the stack's calls to poll do not reach the "
                                        "engine's correction: incoming SIP datagrams could not be screened");
        QVERIFY(server.start(QStringLiteral("server.xml")));
        QVERIFY(!sip->addAccount(sipCredentials(server.port())));
        SIPInboundFilter::setPollScreeningBypassed(false);
        server.stop();
        QVERIFY(startAndRegister(sip, server));
    }
};

QTEST_GUILESS_MAIN(tst_SipDatagrams)
#include "tst_sipdatagrams.moc"
