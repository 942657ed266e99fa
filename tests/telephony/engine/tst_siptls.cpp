#include "JunkSender.h"
#include "KTTestCertificates.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// Debian's sipp is built without TLS, so the registrar runs on TCP and this front ends TLS for
// it: every TLS connection accepted here is relayed, decrypted, to sipp's TCP port. The front
// counts the handshakes that completed, so a test can tell "the client refused the certificate"
// from "nothing ever connected".
class TlsFront : public QTcpServer
{
public:
    bool start(const QHostAddress &address, const QString &certPath, const QString &keyPath, quint16 backendPort)
    {
        m_certificate = QSslCertificate::fromPath(certPath).value(0);
        QFile keyFile(keyPath);
        if (m_certificate.isNull() || !keyFile.open(QIODevice::ReadOnly))
            return false;
        m_key = QSslKey(&keyFile, QSsl::Ec);
        m_backendPort = backendPort;
        return !m_key.isNull() && listen(address, 0);
    }
    int connections() const { return m_connections; }
    // Everything the clients sent, as the registrar got it.
    QByteArray fromClients() const { return m_fromClients; }
    int handshakes() const { return m_handshakes; }
    // Connections from the client that have ended.
    int closed() const { return m_closed; }
    // Bytes to every client, as if the registrar sent them.
    void sendToClients(const QByteArray &bytes)
    {
        for (const QPointer<QSslSocket> &client : std::as_const(m_clients))
            if (client && client->isEncrypted())
                client->write(bytes);
    }
    // Ends every client's connection, once what was written to it has gone.
    void closeClients()
    {
        for (const QPointer<QSslSocket> &client : std::as_const(m_clients))
            if (client)
                client->disconnectFromHost();
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *tls = new QSslSocket(this);
        if (!tls->setSocketDescriptor(descriptor)) {
            delete tls;
            return;
        }
        ++m_connections;
        m_clients.append(tls);
        connect(tls, &QSslSocket::disconnected, this, [this] { ++m_closed; });
        tls->setLocalCertificate(m_certificate);
        tls->setPrivateKey(m_key);
        tls->setPeerVerifyMode(QSslSocket::VerifyNone);
        auto *plain = new QTcpSocket(this);
        // A socket's destructor still emits disconnected (it disconnects from its host): the guards
        // hold plain QObjects, as only QObject's part is left of a socket by then.
        QPointer<QObject> tlsGuard(tls);
        QPointer<QObject> plainGuard(plain);
        connect(tls, &QSslSocket::encrypted, this, [this, tls, plain] {
            ++m_handshakes;
            plain->connectToHost(QHostAddress::LocalHost, m_backendPort);
        });
        connect(tls, &QSslSocket::readyRead, this, [this, tls, plain] {
            if (plain->state() == QAbstractSocket::ConnectedState)
                relayFromClient(tls, plain);
        });
        connect(plain, &QTcpSocket::connected, this, [this, tls, plain] { relayFromClient(tls, plain); });
        connect(plain, &QTcpSocket::readyRead, this, [tls, plain] { tls->write(plain->readAll()); });
        const auto closeBoth = [tlsGuard, plainGuard] {
            if (tlsGuard)
                tlsGuard->deleteLater();
            if (plainGuard)
                plainGuard->deleteLater();
        };
        connect(tls, &QSslSocket::disconnected, this, closeBoth);
        connect(plain, &QTcpSocket::disconnected, this, closeBoth);
        // No registrar behind: the client sees its connection end instead of waiting for answers.
        connect(plain, &QTcpSocket::errorOccurred, this, [tls, plain](QAbstractSocket::SocketError) {
            if (plain->state() != QAbstractSocket::ConnectedState)
                tls->disconnectFromHost();
        });
        tls->startServerEncryption();
    }

private:
    void relayFromClient(QSslSocket *tls, QTcpSocket *plain)
    {
        const QByteArray bytes = tls->readAll();
        m_fromClients += bytes;
        plain->write(bytes);
    }

    QByteArray m_fromClients;
    QSslCertificate m_certificate;
    QSslKey m_key;
    quint16 m_backendPort = 0;
    int m_connections = 0;
    int m_handshakes = 0;
    int m_closed = 0;
    QList<QPointer<QSslSocket>> m_clients;
};

bool runOpenssl(const QStringList &args)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), args);
    const bool ok = openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit
                    && openssl.exitCode() == 0;
    if (!ok)
        qWarning().noquote() << "openssl" << args.join(u' ') << openssl.readAll();
    return ok;
}

enum class ServerCertificate { Trusted, UntrustedCa, OtherName };

// What the registrar's side saw when a registration did not complete: how far the engine got.
QString frontState(const TlsFront &front, const SippProcess &registrar)
{
    return QStringLiteral("TLS connections %1, handshakes %2, REGISTERs at the registrar %3")
        .arg(front.connections())
        .arg(front.handshakes())
        .arg(registrar.messagesStartingWith(QStringLiteral("REGISTER")).size());
}

} // namespace

Q_DECLARE_METATYPE(ServerCertificate)

class tst_SipTls : public QObject
{
    Q_OBJECT
    SIPManager *sip = nullptr;
    SIPLinphoneBackend *stack = nullptr;
    KTTestCertificates trusted;   // the CA this process trusts, and a certificate for localhost/127.0.0.1
    KTTestCertificates untrusted; // the same names from a CA nobody trusts
    QString otherNameCert, otherNameKey;

    QString certificatePath(ServerCertificate which) const
    {
        switch (which) {
        case ServerCertificate::Trusted: return trusted.certPath();
        case ServerCertificate::UntrustedCa: return untrusted.certPath();
        case ServerCertificate::OtherName: return otherNameCert;
        }
        return {};
    }
    QString keyPath(ServerCertificate which) const
    {
        switch (which) {
        case ServerCertificate::Trusted: return trusted.keyPath();
        case ServerCertificate::UntrustedCa: return untrusted.keyPath();
        case ServerCertificate::OtherName: return otherNameKey;
        }
        return {};
    }

    bool startRegistrar(SippProcess &registrar, TlsFront &front, ServerCertificate certificate,
                        const QString &listenAddress) const
    {
        return registrar.start(QStringLiteral("server.xml"), {QStringLiteral("-t"), QStringLiteral("t1")})
               && front.start(QHostAddress(listenAddress), certificatePath(certificate), keyPath(certificate),
                              registrar.port());
    }
    // Starts the registrar behind a trusted front on 127.0.0.1 and registers there as localhost;
    // why not, empty when it did.
    QString registerBehindFront(SippProcess &registrar, TlsFront &front)
    {
        if (!startRegistrar(registrar, front, ServerCertificate::Trusted, QStringLiteral("127.0.0.1")))
            return QStringLiteral("the registrar did not start");
        QSignalSpy registered(sip, &SIPManager::didRegister);
        if (!sip->addAccount(tlsCredentials(QStringLiteral("localhost"), front.serverPort())))
            return QStringLiteral("the account was refused");
        return registered.wait(15000) ? QString() : frontState(front, registrar);
    }
    static QVariantMap tlsCredentials(const QString &host, quint16 port)
    {
        QVariantMap credentials = sipCredentials(port, QStringLiteral("secret"), QStringLiteral("TLS"));
        QVariantMap server = credentials.value(QStringLiteral("sip")).toMap();
        server.insert(QStringLiteral("dns"), host);
        credentials.insert(QStringLiteral("sip"), server);
        return credentials;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString folder = QString::fromLocal8Bit(qgetenv("KT_TEST_TMP")) + QStringLiteral("/tls");
        QString error;
        QVERIFY2(trusted.create(folder + QStringLiteral("/trusted"), {}, &error), qPrintable(error));
        QVERIFY2(untrusted.create(folder + QStringLiteral("/untrusted"), {}, &error), qPrintable(error));

        // A certificate from the trusted CA for a name the tests never dial.
        const QString dir = folder + QStringLiteral("/othername");
        QVERIFY(QDir().mkpath(dir));
        otherNameCert = dir + QStringLiteral("/server.pem");
        otherNameKey = dir + QStringLiteral("/server.key");
        QFile ext(dir + QStringLiteral("/server.ext"));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:sip.other.test\n");
        ext.close();
        const QString caKey = QFileInfo(trusted.caPath()).absolutePath() + QStringLiteral("/ca.key");
        QVERIFY(runOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                            otherNameKey, "-out", dir + "/server.csr", "-subj", "/CN=sip.other.test"}));
        QVERIFY(runOpenssl({"x509", "-req", "-in", dir + "/server.csr", "-CA", trusted.caPath(), "-CAkey", caKey,
                            "-CAcreateserial", "-out", otherNameCert, "-days", "2", "-extfile", ext.fileName()}));

        // The engine trusts what this process trusts; the test CA joins it before the engine starts.
        trusted.trustInThisProcess();

        // Each start builds a new stack: keep hold of the newest one.
        SIPManager::setBackendFactory([this] {
            stack = new SIPLinphoneBackend;
            return stack;
        });
        sip = headlessEngine();
    }
    void cleanup() { sip->stop(); }

    void registrationVerifiesServerCertificate_data()
    {
        QTest::addColumn<ServerCertificate>("certificate");
        QTest::addColumn<QString>("host");          // the "dns" the account is given
        QTest::addColumn<QString>("listenAddress"); // where the TLS server listens
        QTest::addColumn<bool>("registers");
        const QString localhost = QStringLiteral("localhost");
        const QString loopback = QStringLiteral("127.0.0.1");
        QTest::newRow("trusted CA, name matches") << ServerCertificate::Trusted << localhost << loopback << true;
        QTest::newRow("CA not trusted") << ServerCertificate::UntrustedCa << localhost << loopback << false;
        QTest::newRow("name not in certificate") << ServerCertificate::OtherName << localhost << loopback << false;
        QTest::newRow("address not in certificate") << ServerCertificate::Trusted << QStringLiteral("127.0.0.2")
                                                    << QStringLiteral("127.0.0.2") << false;
    }
    void registrationVerifiesServerCertificate()
    {
        QFETCH(ServerCertificate, certificate);
        QFETCH(QString, host);
        QFETCH(QString, listenAddress);
        QFETCH(bool, registers);

        SippProcess registrar;
        TlsFront front;
        QVERIFY(startRegistrar(registrar, front, certificate, listenAddress));

        QSignalSpy registered(sip, &SIPManager::didRegister);
        QSignalSpy unregistered(sip, &SIPManager::didUnregister);
        QSignalSpy failed(sip, &SIPManager::registrationFailed);
        QVERIFY(sip->addAccount(tlsCredentials(host, front.serverPort())));

        if (registers) {
            QVERIFY2(registered.wait(15000), qPrintable(failed.isEmpty() ? registrar.output() : failed.first().first().toString()));
            QCOMPARE(sip->registrationState(), 2);
            QVERIFY(failed.isEmpty());
            QVERIFY(front.handshakes() >= 1);
            // The digest exchange went through the encrypted connection.
            const QStringList registers = registrar.messagesStartingWith(QStringLiteral("REGISTER"));
            QVERIFY(registers.size() >= 2);
            QVERIFY2(registers[0].contains(QRegularExpression(QStringLiteral("Via: SIP/2.0/TLS "))), qPrintable(registers[0]));
            QVERIFY(registers[1].contains(QRegularExpression(QStringLiteral("Authorization:\\s*Digest .*username=\"1001\""))));
            return;
        }

        QVERIFY(failed.wait(15000));
        QCOMPARE(sip->registrationState(), 3);
        QVERIFY(failed.first().first().toString().startsWith(QLatin1String("Registration failed: ")));
        QVERIFY(registered.isEmpty());
        QVERIFY(unregistered.isEmpty());
        // The engine reached the server and turned its certificate down: no handshake completed and
        // not a byte of SIP (credentials included) reached the registrar.
        QVERIFY2(front.connections() >= 1, qPrintable(failed.first().first().toString()));
        QCOMPARE(front.handshakes(), 0);
        QVERIFY(registrar.messagesStartingWith(QStringLiteral("REGISTER")).isEmpty());
    }

    void trustedRootsAreTheSystemsAndTheProgramsOwn()
    {
        // Qt leaves the system's roots out of the default configuration (it loads them on
        // demand); the core must still get them, or no public server would ever verify.
        const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        if (system.isEmpty())
            QSKIP("this machine has no system CA certificates");
        const QList<QSslCertificate> roots = SIPLinphoneBackend::trustedCertificates();
        for (const QSslCertificate &certificate : system)
            QVERIFY2(roots.contains(certificate), qPrintable(certificate.subjectDisplayName()));
        QVERIFY(roots.contains(QSslCertificate::fromPath(trusted.caPath()).value(0)));
        QVERIFY(!roots.contains(QSslCertificate::fromPath(untrusted.caPath()).value(0)));
    }

    // The registrar, named by host name, delivers a call over the connection the engine opened to
    // it: the call rings (only the registrar may ring the extension). "at rest": the call comes
    // once the engine has gone idle, with its idle interval made a minute, so only the call's own
    // arrival on the connection can wake it in time.
    void callFromTheRegistrarRings_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("idleIntervalMs");
        QTest::newRow("right after registering") << 300 << SIPLinphoneBackend::idleIterateIntervalMs();
        QTest::newRow("at rest") << 6000 << 60000;
    }
    void callFromTheRegistrarRings()
    {
        QFETCH(int, delayMs);
        QFETCH(int, idleIntervalMs);
        const int idle = SIPLinphoneBackend::idleIterateIntervalMs();
        const auto restore = qScopeGuard([idle] { SIPLinphoneBackend::setIdleIterateIntervalMs(idle); });
        SIPLinphoneBackend::setIdleIterateIntervalMs(idleIntervalMs);
        SippProcess registrar;
        TlsFront front;
        QVERIFY(registrar.start(QStringLiteral("registrar-caller.xml"),
                                {QStringLiteral("-t"), QStringLiteral("t1"), QStringLiteral("-key"), QStringLiteral("caller_name"),
                                 QStringLiteral("Ann"), QStringLiteral("-key"), QStringLiteral("caller_user"), QStringLiteral("5551230001"),
                                 QStringLiteral("-key"), QStringLiteral("via_transport"), QStringLiteral("TLS"),
                                 QStringLiteral("-d"), QString::number(delayMs)}));
        QVERIFY(front.start(QHostAddress(QStringLiteral("127.0.0.1")), trusted.certPath(), trusted.keyPath(), registrar.port()));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QVERIFY(sip->addAccount(tlsCredentials(QStringLiteral("localhost"), front.serverPort())));
        QVERIFY2(registered.wait(15000), qPrintable(frontState(front, registrar)));
        QVERIFY2(incoming.wait(delayMs + 10000), qPrintable(registrar.output()));
        const SIPCallInfo offered = incoming.first().first().value<SIPCallInfo>();
        QVERIFY2(offered.remoteInfo.contains(QLatin1String("5551230001")), qPrintable(offered.remoteInfo));
        QTRY_COMPARE(registrar.messagesStartingWith(QStringLiteral("SIP/2.0 180")).size(), 1);
        sip->hangupCall(offered.callId);
        QTRY_COMPARE(registrar.messagesStartingWith(QStringLiteral("SIP/2.0 603")).size(), 1);
    }

    // A connection to the engine's TLS port from an address that is not the registrar's is shut
    // down as it is accepted: nothing is read from it. Also when another program holds the TLS
    // port the engine asks for: the engine takes another one, and the port it names is its own.
    // One from the registrar's address ends too: the stack closes every connection its TLS port
    // accepts (it serves no TLS; the registrar reaches the phone over the account's connection).
    void connectionToTheListenerEnds_data()
    {
        QTest::addColumn<bool>("portHeld");
        QTest::addColumn<bool>("fromRegistrar");
        QTest::newRow("from elsewhere, its own port") << false << false;
        QTest::newRow("from elsewhere, its port held by another program") << true << false;
        QTest::newRow("from the registrar's address") << false << true;
    }
    void connectionToTheListenerEnds()
    {
        QFETCH(bool, portHeld);
        QFETCH(bool, fromRegistrar);
        QTcpServer holder;
        if (portHeld && !holder.listen(QHostAddress::AnyIPv4, 5061))
            QVERIFY2(!QTcpServer().listen(QHostAddress::AnyIPv4, 5061), "5061 could be neither held nor found held");
        SippProcess registrar;
        TlsFront front;
        const QString why = registerBehindFront(registrar, front);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const int port = stack->listeningPort(SIPTransportKind::Tls);
        QVERIFY(port > 0);
        if (portHeld)
            QVERIFY(port != 5061);
        // The registrar is named: its addresses are known once the engine has looked the name up.
        QTRY_VERIFY_WITH_TIMEOUT(!stack->registrarAddresses().isEmpty(), 20000);
        const quint64 refused = stack->refusedConnections();

        QTcpSocket peer;
        QSignalSpy ended(&peer, &QTcpSocket::disconnected);
        // The engine listens on every address here (a registrar given by name): from one that no
        // other program on this machine may hold the same port of, or from the registrar's.
        const QHostAddress address(fromRegistrar ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.2"));
        QVERIFY(peer.bind(address, 0));
        peer.connectToHost(address, quint16(port));
        QVERIFY2(peer.waitForConnected(10000), qPrintable(peer.errorString()));
        QVERIFY(ended.wait(20000));
        QCOMPARE(stack->refusedConnections(), refused + (fromRegistrar ? 0 : 1));
        QCOMPARE(sip->registrationState(), 2);
    }

    // A message over the registrar's own connection that the stack may not read, as a datagram
    // may not be read, is never given to it: one whose end is known (its headers end within the
    // size of a datagram, its body as long as they say) is answered on the connection as the
    // datagram would be (a Request-URI of many parameters 414, hosts of long labels or an SDP of
    // thousands of formats 513, a method the stack reads from further in 501, a CSeq number of
    // 2^31 400 Bad CSeq: one message a far end sent through the proxy dropped the connection, and
    // with it the registration), and the connection stays open, a proxy's OPTIONS after it
    // answered; one that cannot be framed (60 KB of headers without an end, header lines without a
    // colon, which the stack took and belle-sip aborted the program copying, after a challenge)
    // closes the connection. The thread does not stall (a timer every 5 ms measures it).
    void unreadableMessagesOnTheConnection_data()
    {
        QTest::addColumn<int>("kind"); // JunkSender's, or -1: the message below
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("answer"); // its status line's start; empty: the connection is closed
        const QByteArray head = "OPTIONS sip:1001@127.0.0.1;transport=tls SIP/2.0\r\n"
                                "Via: SIP/2.0/TLS 127.0.0.1:5099;branch=z9hG4bK-odd;rport\r\n"
                                "From: <sip:registrar@localhost>;tag=o\r\nTo: <sip:1001@localhost>\r\n"
                                "Call-ID: odd-1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n";
        QTest::newRow("60 KB, 7,800 header names") << int(JunkSender::Kind::HeaderBloat) << QByteArray() << QByteArray();
        QTest::newRow("header lines without a colon") << -1 << head + "WWW-Authenticate: Digest realm=\",\"\r\nnonce\r\nqop\r\nContent-Length: 0\r\n\r\n" << QByteArray();
        QTest::newRow("a Request-URI of 620 parameters") << int(JunkSender::Kind::UriParameters) << QByteArray() << QByteArray("SIP/2.0 414 ");
        QTest::newRow("Route headers of hosts with long labels") << int(JunkSender::Kind::LongLabels) << QByteArray() << QByteArray("SIP/2.0 513 ");
        QTest::newRow("an INVITE whose SDP lists 6,000 formats") << int(JunkSender::Kind::SdpFormats) << QByteArray() << QByteArray("SIP/2.0 513 ");
        QTest::newRow("a method the stack reads from further in")
            << -1 << QByteArray("OPTIONSOPTIONSOPTIONSOPTIONS" + head.mid(7)).replace("CSeq: 1 OPTIONS", "CSeq: 1 OPTIONSOPTIONSOPTIONSOPTIONS") + "Content-Length: 0\r\n\r\n"
            << QByteArray("SIP/2.0 501 ");
        QTest::newRow("a CSeq number of 2^31") << -1 << QByteArray(head).replace("CSeq: 1 OPTIONS", "CSeq: 2147483648 OPTIONS") + "Content-Length: 0\r\n\r\n"
                                          << QByteArray("SIP/2.0 400 Bad CSeq\r\n");
        QTest::newRow("a CSeq number of 2^31, with a body") << -1
                                                          << QByteArray(head).replace("CSeq: 1 OPTIONS", "CSeq: 4294967296 OPTIONS")
                                                                 + "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello"
                                                          << QByteArray("SIP/2.0 400 Bad CSeq\r\n");
        QTest::newRow("a To of no host") << -1 << QByteArray(head).replace("To: <sip:1001@localhost>", "To: <sip:a@>") + "Content-Length: 0\r\n\r\n"
                                        << QByteArray("SIP/2.0 400 Bad To Header Field\r\n");
        QTest::newRow("an ACK with a CSeq number of 2^31 (dropped)") << -1
                                                                    << QByteArray(head).replace("OPTIONS", "ACK").replace("CSeq: 1 ACK", "CSeq: 2147483648 ACK")
                                                                           + "Content-Length: 0\r\n\r\n"
                                                                    << QByteArray("-");
    }
    void unreadableMessagesOnTheConnection()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, answer);
        SippProcess registrar;
        TlsFront front;
        const QString why = registerBehindFront(registrar, front);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const quint64 closedStreams = stack->closedStreams();
        const int closed = front.closed();

        GuiThreadGaps gaps;
        gaps.start();
        const QHostAddress local(QHostAddress::LocalHost);
        const auto port = quint16(stack->listeningPort(SIPTransportKind::Tls));
        const qsizetype before = front.fromClients().size();
        if (message.isEmpty())
            message = kind == int(JunkSender::Kind::HeaderBloat) ? JunkSender::headerBloat(local, port, local)
                                                                 : JunkSender::costly(JunkSender::Kind(kind), local, port, local);
        front.sendToClients(message);
        if (answer.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(front.closed() > closed, 20000);
            gaps.stop();
            QCOMPARE(stack->closedStreams(), closedStreams + 1);
            QVERIFY(!front.fromClients().contains("Call-ID: odd-1"));
        } else {
            // Then a proxy's OPTIONS on the same connection.
            front.sendToClients(QByteArrayLiteral("OPTIONS sip:1001@127.0.0.1;transport=tls;gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6 SIP/2.0\r\n"
                                                  "Record-Route: <sip:edge-1.sip-proxy.example.com;transport=tls;lr;ftag=f4b517bf7650e821>\r\n"
                                                  "Via: SIP/2.0/TLS 127.0.0.1:5099;branch=z9hG4bK-kept;rport\r\n"
                                                  "From: <sip:registrar@localhost>;tag=k\r\nTo: <sip:1001@localhost>\r\n"
                                                  "Call-ID: kept-1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"));
            QTRY_VERIFY_WITH_TIMEOUT(front.fromClients().mid(before).contains("Call-ID: kept-1"), 20000);
            gaps.stop();
            const QByteArray got = front.fromClients().mid(before);
            const qsizetype kept = got.indexOf("SIP/2.0 200 ");
            QVERIFY2(kept >= 0 && got.indexOf("Call-ID: kept-1", kept) > kept, got.constData());
            if (answer == "-") {
                QVERIFY2(!got.left(kept).contains("SIP/2.0 "), got.constData());
            } else {
                // The answer first, with the request's Via as written, on the connection.
                const qsizetype refused = got.indexOf(answer);
                QVERIFY2(refused >= 0 && refused < kept, got.constData());
                if (message.contains("Call-ID: odd-1"))
                    QVERIFY2(got.mid(refused, kept - refused).contains("Via: SIP/2.0/TLS 127.0.0.1:5099;branch=z9hG4bK-odd;rport\r\n"), got.constData());
            }
            QCOMPARE(front.closed(), closed);
            QCOMPARE(stack->closedStreams(), closedStreams);
            QCOMPARE(sip->registrationState(), 2);
        }
        QVERIFY2(gaps.longest() < 500, qPrintable(QStringLiteral("the thread stalled for %1 ms").arg(gaps.longest())));
    }

    // A request from the registrar's side on the account's connection is answered on that
    // connection (RFC 3261 18.2.2), whether its Via asks for the connection's port (RFC 3581's
    // rport) or names only the proxy's own: the stack answered one of no rport on a new
    // connection to that Via's sent-by (where nobody listens here), never on this one. The
    // answer's Via is the request's, given the connection's port.
    void answeredOnTheConnectionItCameOn_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("viaEnd"); // after the branch
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("OPTIONS, its Via of no rport") << QByteArray("OPTIONS") << QByteArray() << QByteArray("SIP/2.0 200 ");
        QTest::newRow("OPTIONS, its Via of an rport") << QByteArray("OPTIONS") << QByteArray(";rport") << QByteArray("SIP/2.0 200 ");
        QTest::newRow("a method the engine does not take, no rport") << QByteArray("FOOBAR") << QByteArray() << QByteArray("SIP/2.0 405 ");
        QTest::newRow("INVITE, no rport") << QByteArray("INVITE") << QByteArray(";received=127.0.0.1") << QByteArray("SIP/2.0 180 ");
    }
    void answeredOnTheConnectionItCameOn()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, viaEnd);
        QFETCH(QByteArray, answer);
        SippProcess registrar;
        TlsFront front;
        const QString why = registerBehindFront(registrar, front);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        const QByteArray branch = "z9hG4bK-way-" + method.toLower();
        const QByteArray sdp = "v=0\r\no=pbx 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 7078 RTP/AVP 0\r\n";
        const bool invite = method == "INVITE";
        const QByteArray request = method + " sip:1001@127.0.0.1;transport=tls SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.1:5099;branch=" + branch + viaEnd
                                   + "\r\nFrom: <sip:registrar@localhost>;tag=w\r\nTo: <sip:1001@localhost>\r\nCall-ID: way-" + method
                                   + "\r\nCSeq: 1 " + method + "\r\nMax-Forwards: 70\r\nContact: <sip:2002@127.0.0.1:5099;transport=tls>\r\n"
                                   + (invite ? "Content-Type: application/sdp\r\nContent-Length: " + QByteArray::number(sdp.size()) + "\r\n\r\n" + sdp
                                             : QByteArray("Content-Length: 0\r\n\r\n"));
        const qsizetype before = front.fromClients().size();
        const int connections = front.connections();
        front.sendToClients(request);
        QTRY_VERIFY_WITH_TIMEOUT(front.fromClients().mid(before).contains(answer), 10000);
        const QByteArray got = front.fromClients().mid(before);
        const QByteArray answered = got.mid(got.indexOf(answer));
        QVERIFY2(answered.left(answered.indexOf("\r\n\r\n")).contains("Call-ID: way-" + method), got.constData());
        const QRegularExpression via(
            QStringLiteral("\r\nVia: SIP/2.0/TLS 127\\.0\\.0\\.1:5099(?=[^\r]*;branch=%1[;\r])(?=[^\r]*;rport=\\d+[;\r])").arg(QString::fromLatin1(branch)));
        QVERIFY2(via.match(QString::fromLatin1(answered)).hasMatch(), got.constData());
        QCOMPARE(front.connections(), connections);
        if (invite) {
            QVERIFY(incoming.size() == 1 || incoming.wait(5000));
            sip->hangupCall(incoming.first().first().value<SIPCallInfo>().callId);
            QTRY_VERIFY_WITH_TIMEOUT(front.fromClients().mid(before).contains("SIP/2.0 603 "), 10000);
            QTRY_COMPARE(sip->callCount(), 0);
        }
        QCOMPARE(sip->registrationState(), 2);
    }

    // A message that comes in pieces (a TLS record each, the second a while after the first) is
    // held back until it is whole and then taken as one: the proxy's OPTIONS is answered, and so
    // is the one after it, which came in the same record as the first one's end.
    void messageInPiecesIsTaken()
    {
        SippProcess registrar;
        TlsFront front;
        const QString why = registerBehindFront(registrar, front);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const int closed = front.closed();
        const auto options = [](const QByteArray &callId) {
            return "OPTIONS sip:1001@127.0.0.1;transport=tls SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.1:5099;branch=z9hG4bK-" + callId
                   + ";rport\r\nFrom: <sip:registrar@localhost>;tag=p\r\nTo: <sip:1001@localhost>\r\nCall-ID: " + callId
                   + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nbody";
        };
        const QByteArray first = options("pieces-1");
        const QByteArray second = options("pieces-2");
        const qsizetype before = front.fromClients().size();
        front.sendToClients(first.left(40));
        QTest::qWait(300);
        QVERIFY(!front.fromClients().mid(before).contains("Call-ID: pieces-1"));
        front.sendToClients(first.mid(40, first.size() - 42));
        QTest::qWait(300);
        front.sendToClients(first.right(2) + second);
        QTRY_VERIFY_WITH_TIMEOUT(front.fromClients().mid(before).contains("Call-ID: pieces-2"), 20000);
        const QByteArray got = front.fromClients().mid(before);
        QVERIFY2(got.contains("Call-ID: pieces-1") && got.count("SIP/2.0 200 ") >= 2, got.constData());
        QCOMPARE(front.closed(), closed);
    }

    // A message that the stack's parser gives up on half way (a header folded with a tab), on the
    // registrar's own connection, whose stream is bounded but not read as whole messages, and
    // then the connection's end: the stack's reader kept the half message after the iteration
    // freed it, and freed it again as the connection closed. The engine lives on and registers
    // again.
    void halfParsedMessageIsFreedOnce()
    {
        SippProcess registrar;
        TlsFront front;
        QVERIFY(startRegistrar(registrar, front, ServerCertificate::Trusted, QStringLiteral("127.0.0.1")));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QVERIFY(sip->addAccount(tlsCredentials(QStringLiteral("localhost"), front.serverPort())));
        QVERIFY2(registered.wait(15000), qPrintable(frontState(front, registrar)));
        const int closed = front.closed();
        front.sendToClients(QByteArrayLiteral("OPTIONS sip:1001@localhost SIP/2.0\r\n"
                                              "Via: SIP/2.0/TLS 127.0.0.1:5099;branch=z9hG4bK-folded\r\n"
                                              "From: <sip:registrar@localhost>;tag=f\r\nTo: <sip:1001@localhost>\r\n"
                                              "Call-ID: folded-1\r\nCSeq: 1 OPTIONS\r\n"
                                              "X-Note: one\r\n\ttwo\r\n"
                                              "Content-Length: 0\r\n\r\n"));
        front.closeClients();
        QTRY_VERIFY_WITH_TIMEOUT(front.closed() > closed, 10000);
        // The engine read the message and then the connection's end: it connects again.
        QTRY_VERIFY_WITH_TIMEOUT(front.connections() > 1, 20000);
        sip->stop();
        registered.clear();
        QVERIFY(sip->addAccount(tlsCredentials(QStringLiteral("localhost"), front.serverPort())));
        QVERIFY2(registered.wait(15000), qPrintable(frontState(front, registrar)));
    }

    // A multipart body whose Content-Type names no boundary, over the registrar's own connection:
    // the stack crashed on it as it read the headers. It is answered 400, a proper one 200, and
    // the connection goes on.
    void multipartBodiesOverTheRegistrarsConnection_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("no boundary") << QByteArray("multipart/mixed") << QByteArray("x") << QByteArray("SIP/2.0 400 ");
        QTest::newRow("proper") << QByteArray("multipart/mixed; boundary=\"b1\"")
                                << QByteArray("--b1\r\nContent-Type: text/plain\r\n\r\nx\r\n--b1--\r\n") << QByteArray("SIP/2.0 200 ");
    }
    void multipartBodiesOverTheRegistrarsConnection()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, answer);
        SippProcess registrar;
        TlsFront front;
        const QString why = registerBehindFront(registrar, front);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const qsizetype seen = front.fromClients().size();
        const auto options = [](const QByteArray &id, const QByteArray &type, const QByteArray &content) {
            return "OPTIONS sip:1001@localhost SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.1:5099;rport;branch=z9hG4bK-" + id
                   + "\r\nFrom: <sip:registrar@localhost>;tag=f\r\nTo: <sip:1001@localhost>\r\nCall-ID: " + id
                   + "\r\nCSeq: 1 OPTIONS\r\n" + (type.isEmpty() ? QByteArray() : "Content-Type: " + type + "\r\n")
                   + "Content-Length: " + QByteArray::number(content.size()) + "\r\n\r\n" + content;
        };
        // The answer to a request, from what the engine sent after `seen`.
        const auto answerTo = [&](const QByteArray &id) {
            const QByteArray sent = front.fromClients().mid(seen);
            const qsizetype at = sent.indexOf("Call-ID: " + id + "\r\n");
            return at < 0 ? QByteArray() : sent.left(at).mid(sent.left(at).lastIndexOf("SIP/2.0 "));
        };
        front.sendToClients(options("multipart-1", contentType, body));
        QTRY_VERIFY_WITH_TIMEOUT(!answerTo("multipart-1").isEmpty(), 10000);
        QVERIFY2(answerTo("multipart-1").startsWith(answer), answerTo("multipart-1").constData());
        front.sendToClients(options("multipart-2", {}, {}));
        QTRY_VERIFY_WITH_TIMEOUT(answerTo("multipart-2").startsWith("SIP/2.0 200 "), 10000);
        QCOMPARE(front.connections(), 1);
    }

    void failureWhileStoppingStaysWithTheStoppedSession()
    {
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QSignalSpy failed(sip, &SIPManager::registrationFailed);
        {
            SippProcess registrar;
            TlsFront front;
            QVERIFY(startRegistrar(registrar, front, ServerCertificate::Trusted, QStringLiteral("127.0.0.1")));
            QVERIFY(sip->addAccount(tlsCredentials(QStringLiteral("localhost"), front.serverPort())));
            QVERIFY2(registered.wait(15000), qPrintable(frontState(front, registrar)));
        }
        // The server is gone: the un-REGISTER of stop() fails while the session is torn down.
        sip->stop();

        SippProcess registrar;
        TlsFront front;
        QVERIFY(startRegistrar(registrar, front, ServerCertificate::Trusted, QStringLiteral("127.0.0.1")));
        QVERIFY(sip->addAccount(tlsCredentials(QStringLiteral("localhost"), front.serverPort())));
        QTRY_COMPARE_WITH_TIMEOUT(registered.size(), 2, 15000);
        QTest::qWait(300);
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
        QCOMPARE(sip->registrationState(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_SipTls)
#include "tst_siptls.moc"
