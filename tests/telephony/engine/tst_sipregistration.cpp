#include "BaresipPeer.h"
#include "FarEndCore.h"
#include "KTLogCapture.h"
#include "KTTestCertificates.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "KTPaths.h"
#include "SipTestUtil.h"
#include "SippProcess.h"
#include "StackBindRace.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QtEndian>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QNetworkDatagram>
#include <QUdpSocket>

class tst_SipRegistration : public QObject
{
    Q_OBJECT
    SIPManager *sip = nullptr;

    // Registers at the registrar `server` starts; the UDP port the engine sent its REGISTER
    // from, or -1.
    int registeredUdpPort(SippProcess &server)
    {
        if (!server.start(QStringLiteral("server.xml")))
            return -1;
        QSignalSpy registered(sip, &SIPManager::didRegister);
        if (!sip->addAccount(sipCredentials(server.port())) || !registered.wait(20000))
            return -1;
        // The REGISTER that was answered: the last. Its Via names the address the engine had open
        // then (on a slow machine the first one may leave before it reopened on loopback).
        const QStringList registers = server.messagesStartingWith(QStringLiteral("REGISTER"));
        const QRegularExpressionMatch via =
            QRegularExpression(QStringLiteral("Via: SIP/2.0/UDP [^:;\\s]+:(\\d+)")).match(registers.isEmpty() ? QString() : registers.last());
        return via.hasMatch() ? via.captured(1).toInt() : -1;
    }

    // The local addresses (address:port) of this process's listening TCP and bound UDP sockets,
    // from the kernel's socket tables.
    static QStringList ownListeningSockets()
    {
        QSet<QString> inodes;
        QDirIterator fds(QStringLiteral("/proc/self/fd"), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
        while (fds.hasNext()) {
            const QString target = QFileInfo(fds.next()).symLinkTarget();
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("socket:\\[(\\d+)\\]$")).match(target);
            if (m.hasMatch())
                inodes.insert(m.captured(1));
        }
        QStringList found;
        for (const QString &table : {QStringLiteral("tcp"), QStringLiteral("udp"), QStringLiteral("tcp6"), QStringLiteral("udp6")}) {
            QFile file(QStringLiteral("/proc/self/net/") + table);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            file.readLine();
            while (!file.atEnd()) {
                const QStringList f = QString::fromLatin1(file.readLine()).simplified().split(QLatin1Char(' '));
                if (f.size() < 10 || !inodes.contains(f.at(9)))
                    continue;
                // TCP: only listening sockets (state 0A).
                if (table.startsWith(QLatin1String("tcp")) && f.at(3) != QLatin1String("0A"))
                    continue;
                const QStringList local = f.at(1).split(QLatin1Char(':'));
                QString address;
                if (local.at(0).size() == 8) {
                    const quint32 raw = local.at(0).toUInt(nullptr, 16);
                    address = QHostAddress(qFromBigEndian(qToLittleEndian(raw))).toString();
                } else {
                    address = local.at(0).count(QLatin1Char('0')) == 32 ? QStringLiteral("::") : local.at(0);
                }
                found << table + QLatin1Char(' ') + address + QLatin1Char(':') + QString::number(local.at(1).toInt(nullptr, 16));
            }
        }
        return found;
    }

private Q_SLOTS:
    void initTestCase() { sip = headlessEngine(); }
    void cleanup() { sip->stop(); }

    void digestChallengeThenRegistered()
    {
        SippProcess server;
        QVERIFY(server.start(QStringLiteral("server.xml")));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QSignalSpy failed(sip, &SIPManager::registrationFailed);
        QVERIFY(sip->addAccount(sipCredentials(server.port())));
        QCOMPARE(sip->registrationState(), 1);
        QVERIFY2(registered.wait(10000), qPrintable(failed.isEmpty() ? QString() : failed.first().first().toString()));
        QCOMPARE(sip->registrationState(), 2);
        QVERIFY(failed.isEmpty());

        const QStringList registers = server.messagesStartingWith(QStringLiteral("REGISTER"));
        QVERIFY(registers.size() >= 2);
        QVERIFY(!registers[0].contains(QLatin1String("Authorization:")));
        QVERIFY2(registers[1].contains(QRegularExpression(QStringLiteral("Authorization:\\s*Digest .*username=\"1001\""))), qPrintable(registers[1]));
        QVERIFY(registers[1].contains(QLatin1String("realm=\"keltrano.test\"")));
        // The display name reaches the wire through the address API, quoted.
        QVERIFY2(registers[0].contains(QRegularExpression(QStringLiteral("From: \"Test User\" <sip:1001@127.0.0.1"))), qPrintable(registers[0]));
        QVERIFY(registers[0].contains(QRegularExpression(QStringLiteral("(?i)expires: 300"))));
        // sipp writes down what it sent after sending it: the engine may have read the answer first.
        QTRY_COMPARE(server.messagesStartingWith(QStringLiteral("SIP/2.0 200"), false).size(), registers.size() - 1);
    }

    // The engine listens only on the interface that reaches the registrar (loopback here), never
    // on every interface.
    void listensOnlyTowardsTheRegistrar()
    {
        SippProcess server;
        QVERIFY(registeredUdpPort(server) > 0);
        // The engine reopens its transports on the registrar's interface; a slow machine may still
        // be at it when the registration is answered.
        const auto onlyLoopback = [] {
            const QStringList sockets = ownListeningSockets();
            if (sockets.isEmpty())
                return false;
            for (const QString &socket : sockets) {
                if (!socket.section(' ', 1).startsWith(QLatin1String("127.0.0.1:")))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(onlyLoopback(), qPrintable(ownListeningSockets().join(", ")), 15000);
    }

    void wrongPasscodeIsRefused()
    {
        SippProcess server;
        QVERIFY(server.start(QStringLiteral("server.xml")));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QSignalSpy failed(sip, &SIPManager::registrationFailed);
        QVERIFY(sip->addAccount(sipCredentials(server.port(), QStringLiteral("wrong"))));
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.first().first().toString(), QStringLiteral("Registration failed: 403"));
        QCOMPARE(sip->registrationState(), 3);
        QVERIFY(registered.isEmpty());
        QTRY_COMPARE(server.messagesStartingWith(QStringLiteral("SIP/2.0 403"), false).size(), 1);
    }

    // The registrar's challenge decides how the login ends. One the engine cannot answer (no
    // realm or nonce, a scheme other than Digest, an algorithm or protection it lacks) fails the
    // login with the registrar's code; the engine lives on and answers the registrar. Where one
    // of several challenges is a Digest it can answer, it signs with that one and is registered.
    void registrarChallenge_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QStringList>("challenge");
        // "registered"; "signed with SHA-256" (the stack answers the first challenge it can, and
        // sipp verifies MD5 only); or the registrationFailed text.
        QTest::addColumn<QString>("outcome");
        for (const SipChallengeCase &c : unanswerableChallenges())
            QTest::newRow(c.name) << challengeStatus(c.proxy) << c.lines
                                  << QStringLiteral("Registration failed: %1").arg(c.proxy ? 407 : 401);
        const QByteArray u = challengeStatus(false);
        const QString failed401 = QStringLiteral("Registration failed: 401");
        const QString registered = QStringLiteral("registered");
        const QString digest = answerableDigest();
        QTest::newRow("digest without a nonce") << u << QStringList{"WWW-Authenticate: Digest realm=\"x\""} << failed401;
        QTest::newRow("unknown algorithm") << u << QStringList{"WWW-Authenticate: Digest realm=\"x\", nonce=\"x\", algorithm=SHA-512-256"} << failed401;
        QTest::newRow("integrity protection only") << u << QStringList{"WWW-Authenticate: Digest realm=\"x\", nonce=\"x\", qop=\"auth-int\""} << failed401;
        QTest::newRow("digest md5") << u << QStringList{digest} << registered;
        QTest::newRow("digest, algorithm unnamed") << u << QStringList{"WWW-Authenticate: Digest realm=\"keltrano.test\", nonce=\"n1\""} << registered;
        // Protection offered in any order (RFC 7616), quoted or not: the stack answers "auth".
        const auto withQop = [](const char *qop) {
            return QStringList{QStringLiteral("WWW-Authenticate: Digest realm=\"keltrano.test\", nonce=\"n1\", %1, algorithm=MD5").arg(QLatin1String(qop))};
        };
        QTest::newRow("digest with qop auth") << u << withQop("qop=\"auth,auth-int\"") << QStringLiteral("registered, qop auth");
        QTest::newRow("qop auth-int first") << u << withQop("qop=\"auth-int,auth\"") << QStringLiteral("registered, qop auth");
        QTest::newRow("qop auth-int first, spaced") << u << withQop("qop=\" auth-int , auth \"") << QStringLiteral("registered, qop auth");
        QTest::newRow("qop in capitals, auth last") << u << withQop("QOP=\"AUTH-INT,Auth\"") << QStringLiteral("registered, qop auth");
        QTest::newRow("qop unknown tokens, then auth") << u << withQop("qop=\"x-new,auth-int,auth\"") << QStringLiteral("registered, qop auth");
        QTest::newRow("qop auth unquoted") << u << withQop("qop=auth") << QStringLiteral("registered, qop auth");
        QTest::newRow("qop auth-int and auth, no comma") << u << withQop("qop=\"auth-int auth\"") << failed401;
        QTest::newRow("qop auth-int unquoted") << u << withQop("qop=auth-int") << failed401;
        QTest::newRow("qop unknown tokens only") << u << withQop("qop=\"x-new,x-other\"") << failed401;
        QTest::newRow("bearer, then digest") << u << QStringList{"WWW-Authenticate: Bearer realm=\"x\"", digest} << registered;
        QTest::newRow("basic, then digest") << u << QStringList{"WWW-Authenticate: Basic realm=\"x\"", digest} << registered;
        QTest::newRow("digest without a realm, then digest") << u << QStringList{"WWW-Authenticate: Digest nonce=\"x\"", digest} << registered;
        QTest::newRow("unknown algorithm, then digest") << u << QStringList{"WWW-Authenticate: Digest realm=\"keltrano.test\", nonce=\"n0\", algorithm=SHA-512-256", digest} << registered;
        QTest::newRow("digest, then bearer") << u << QStringList{digest, "WWW-Authenticate: Bearer"} << registered;
        // The algorithm may go unnamed (it is MD5 then), beside one that names it (RFC 8760).
        QTest::newRow("sha-256, then md5 unnamed") << u << QStringList{"WWW-Authenticate: Digest realm=\"keltrano.test\", nonce=\"n1\", algorithm=SHA-256",
                                                                       "WWW-Authenticate: Digest realm=\"keltrano.test\", nonce=\"n1\""} << QStringLiteral("signed with SHA-256");
        QTest::newRow("md5, then sha-256") << u << QStringList{digest, "WWW-Authenticate: Digest realm=\"keltrano.test\", nonce=\"n1\", algorithm=SHA-256"} << registered;
        // An empty realm is a realm (the digest is computed with it).
        QTest::newRow("digest with an empty realm") << u << QStringList{"WWW-Authenticate: Digest realm=\"\", nonce=\"x\""} << QStringLiteral("registered, realm \"\"");
    }
    void registrarChallenge()
    {
        QFETCH(QByteArray, status);
        QFETCH(QStringList, challenge);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        const QString scenario = sippScenarioWith(dir, QStringLiteral("registrar-challenge.xml"),
                                                  {{"SIP/2.0 401 Unauthorized", "SIP/2.0 " + status}});
        QVERIFY(!scenario.isEmpty());
        SippProcess server;
        // An empty challenge line still needs a value: a header the engine ignores.
        const QString lines = challenge.isEmpty() ? QStringLiteral("Server: test") : challenge.join(QStringLiteral("\r\n"));
        QVERIFY(server.start(scenario, {QStringLiteral("-key"), QStringLiteral("challenge"), lines}));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QSignalSpy failed(sip, &SIPManager::registrationFailed);
        QVERIFY(sip->addAccount(sipCredentials(server.port())));
        if (outcome.startsWith(QLatin1String("registered"))) {
            QVERIFY2(registered.wait(15000), qPrintable(failed.isEmpty() ? server.messages().join("\n\n") : failed.first().first().toString()));
            QCOMPARE(sip->registrationState(), 2);
            const QStringList registers = server.messagesStartingWith(QStringLiteral("REGISTER"));
            QVERIFY(registers.size() >= 2);
            const QString realm = outcome.contains(QLatin1String("realm \"\"")) ? QString() : QStringLiteral("keltrano.test");
            QVERIFY2(registers[1].contains(QRegularExpression(QStringLiteral("\\nAuthorization:\\s*Digest [^\\n]*realm=\"%1\"").arg(realm))), qPrintable(registers[1]));
            if (outcome.endsWith(QLatin1String("qop auth")))
                QVERIFY2(registers[1].contains(QRegularExpression(QStringLiteral("\\nAuthorization:\\s*Digest [^\\n]*qop=auth(?![-\\w])"))), qPrintable(registers[1]));
        } else if (outcome == QLatin1String("signed with SHA-256")) {
            QTRY_VERIFY_WITH_TIMEOUT(server.messagesStartingWith(QStringLiteral("REGISTER")).size() >= 2, 15000);
            const QString second = server.messagesStartingWith(QStringLiteral("REGISTER")).at(1);
            QVERIFY2(second.contains(QRegularExpression(QStringLiteral("\\nAuthorization:\\s*Digest [^\\n]*realm=\"keltrano.test\"[^\\n]*algorithm=SHA-256"))),
                     qPrintable(second));
        } else {
            QVERIFY2(QTest::qWaitFor([&] { return !failed.isEmpty(); }, 15000), qPrintable(server.messages().join("\n\n")));
            QCOMPARE(failed.first().first().toString(), outcome);
            QCOMPARE(sip->registrationState(), 3);
            QVERIFY(registered.isEmpty());
            // At once, and nothing was signed for a challenge the engine cannot answer.
            const QStringList registers = server.messagesStartingWith(QStringLiteral("REGISTER"));
            QCOMPARE(registers.size(), 1);
            QVERIFY2(!registers.first().contains(QRegularExpression(QStringLiteral("(?i)\\n(proxy-)?authorization:"))), qPrintable(registers.first()));
        }
        // The engine lives and still answers its registrar.
        QHostAddress host;
        quint16 port = 0;
        QVERIFY(engineAddress(server, &host, &port));
        QVERIFY(registrarOptionsAnswered(host, port));
    }

    // Digest login at a real PBX (Kamailio) in each algorithm the stack computes: its challenge
    // names no algorithm (MD5), or names SHA-256 (RFC 8760).
    void digestLoginAtThePbx_data()
    {
        QTest::addColumn<QString>("algorithm");
        QTest::newRow("md5, unnamed") << QString();
        QTest::newRow("sha-256") << QStringLiteral("SHA-256");
    }
    void digestLoginAtThePbx()
    {
        QFETCH(QString, algorithm);
        KamailioServer pbx;
        pbx.setDigestAlgorithm(algorithm);
        QString error;
        QVERIFY2(pbx.start({{QStringLiteral("1001"), QStringLiteral("secret"), {}}}, &error), qPrintable(error));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QSignalSpy failed(sip, &SIPManager::registrationFailed);
        QVERIFY(sip->addAccount(sipCredentials(pbx.udpPort())));
        QVERIFY2(registered.wait(15000), qPrintable(failed.isEmpty() ? pbx.log().right(3000) : failed.first().first().toString()));
        QCOMPARE(sip->registrationState(), 2);
        QTRY_VERIFY2_WITH_TIMEOUT(pbx.log().contains(QLatin1String("signed by 1001")), qPrintable(pbx.log().right(3000)), 5000);
    }

    // A registrar's 200 lists the bindings it holds for the address, each with its expiry (RFC
    // 3261 10.2.4). One that grants nothing (ours listed to expire at once, or ours not listed
    // and an Expires of 0) keeps the phone unreachable: the registration has failed, it says so,
    // and the phone registers again, a while later each time the registrar answers so; once the
    // registrar keeps it, it is registered. Registrars as deployed that grant time without
    // listing ours (one that rewrites our Contact to the address it saw behind a NAT, one that
    // lists none) register the phone. The 200's lines after the challenge, in place of our
    // Contact and "Expires: 300".
    void registrarKeepsNoBindingOfOurs_data()
    {
        QTest::addColumn<QByteArray>("binding");
        QTest::addColumn<bool>("kept");
        QTest::newRow("Expires: 0") << QByteArray("[last_Contact:]\n      Expires: 0") << false;
        QTest::newRow("our Contact with expires=0") << QByteArray("[last_Contact:];expires=0\n      Expires: 300") << false;
        QTest::newRow("no Contact, Expires: 0") << QByteArray("Expires: 0") << false;
        QTest::newRow("another's binding only, Expires: 0")
            << QByteArray("Contact: <sip:1001@192.0.2.7:5060;transport=udp>;expires=300\n      Expires: 0") << false;
        QTest::newRow("our Contact rewritten to another host and port (a registrar behind a NAT)")
            << QByteArray("Contact: <sip:1001@192.0.2.7:5071;transport=udp>;expires=300") << true;
        QTest::newRow("our Contact rewritten, Expires: 300")
            << QByteArray("Contact: <sip:1001@192.0.2.7:5071;transport=udp>;expires=300\n      Expires: 300") << true;
        QTest::newRow("no Contact, Expires: 300") << QByteArray("Expires: 300") << true;
        QTest::newRow("no Contact, Expires: 3600") << QByteArray("Expires: 3600") << true;
        QTest::newRow("ours") << QByteArray("[last_Contact:]\n      Expires: 300") << true;
        QTest::newRow("ours with expires, another's at 0")
            << QByteArray("Contact: <sip:1001@192.0.2.7:5060;transport=udp>;expires=0\n      [last_Contact:];expires=300") << true;
        QTest::newRow("Expires: 0, ours with an expiry of its own") << QByteArray("[last_Contact:];expires=120\n      Expires: 0") << true;
    }
    void registrarKeepsNoBindingOfOurs()
    {
        QFETCH(QByteArray, binding);
        QFETCH(bool, kept);
        constexpr int firstMs = 200;
        constexpr int mostMs = 800;
        SIPLinphoneBackend::setRegisterAgainDelaysMs(firstMs, mostMs);
        QTemporaryDir dir;
        const QString scenario = sippScenarioWith(dir, QStringLiteral("server.xml"), {{"[last_Contact:]\n      Expires: 300", binding}});
        QVERIFY(!scenario.isEmpty());
        SippProcess server;
        QVERIFY(server.start(scenario));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QSignalSpy failed(sip, &SIPManager::registrationFailed);
        QElapsedTimer clock;
        clock.start();
        QList<qint64> failedAt;
        const QMetaObject::Connection noted = connect(sip, &SIPManager::registrationFailed, this, [&] { failedAt << clock.elapsed(); });
        const auto disconnectNoted = qScopeGuard([&] { disconnect(noted); });
        QVERIFY(sip->addAccount(sipCredentials(server.port())));
        if (kept) {
            QVERIFY2(registered.wait(15000), qPrintable(failed.isEmpty() ? server.messages().join("\n\n") : failed.first().first().toString()));
            QCOMPARE(sip->registrationState(), 2);
            QVERIFY(failed.isEmpty());
            return;
        }
        // Each REGISTER the registrar answers so is a failure, the next one later than the last.
        QTRY_VERIFY2_WITH_TIMEOUT(failedAt.size() >= 4, qPrintable(server.messages().join("\n\n")), 20000);
        for (const QList<QVariant> &args : std::as_const(failed))
            QCOMPARE(args.first().toString(), QStringLiteral("Registration failed: not kept by the server"));
        QCOMPARE(sip->registrationState(), 3);
        QVERIFY(registered.isEmpty());
        // (A coarse timer may fire up to 5 % early.)
        for (const auto &[k, waitMs] : {std::pair{1, firstMs}, std::pair{2, 2 * firstMs}, std::pair{3, mostMs}})
            QVERIFY2(failedAt.at(k) - failedAt.at(k - 1) >= waitMs * 9 / 10, qPrintable(QStringLiteral("%1: %2 ms").arg(k).arg(failedAt.at(k) - failedAt.at(k - 1))));
        // One REGISTER for each (the challenged one aside), and perhaps the next one on its way.
        const qsizetype registers = server.messagesStartingWith(QStringLiteral("REGISTER")).size() - 1;
        QVERIFY2(registers >= failedAt.size() && registers <= failedAt.size() + 1, qPrintable(QString::number(registers)));

        // The registrar keeps it now (a fresh one on the same port, which challenges first).
        const quint16 port = server.port();
        server.stop();
        SippProcess keeping;
        keeping.setPort(port);
        QVERIFY(keeping.start(QStringLiteral("server.xml")));
        QVERIFY(registered.wait(15000));
        QCOMPARE(sip->registrationState(), 2);
    }

    // The phone refreshes its registration before the time the registrar granted runs out (the
    // stack at nine tenths of it), by the answer as the stack reads it: our Contact's own expiry,
    // else the Expires header; each refresh is a registration again.
    void refreshesAtTheTimeGranted_data()
    {
        QTest::addColumn<QByteArray>("binding");
        QTest::addColumn<int>("grantedSeconds");
        QTest::newRow("ours with an expiry of its own") << QByteArray("[last_Contact:];expires=2\n      Expires: 300") << 2;
        QTest::newRow("ours, Expires: 2") << QByteArray("[last_Contact:]\n      Expires: 2") << 2;
        QTest::newRow("no Contact, Expires: 2") << QByteArray("Expires: 2") << 2;
        QTest::newRow("our Contact rewritten, Expires: 2")
            << QByteArray("Contact: <sip:1001@192.0.2.7:5071;transport=udp>;expires=2\n      Expires: 2") << 2;
    }
    void refreshesAtTheTimeGranted()
    {
        QFETCH(QByteArray, binding);
        QFETCH(int, grantedSeconds);
        // The stack's timers are paced by its beat at rest (a second): a shorter one here, so that
        // a few seconds granted are measured to a tenth of one.
        const int idle = SIPLinphoneBackend::idleIterateIntervalMs();
        SIPLinphoneBackend::setIdleIterateIntervalMs(100);
        const auto restoreIdle = qScopeGuard([idle] { SIPLinphoneBackend::setIdleIterateIntervalMs(idle); });
        QTemporaryDir dir;
        const QString scenario = sippScenarioWith(dir, QStringLiteral("server.xml"), {{"[last_Contact:]\n      Expires: 300", binding}});
        QVERIFY(!scenario.isEmpty());
        SippProcess server;
        QVERIFY(server.start(scenario));
        QElapsedTimer clock;
        clock.start();
        QList<qint64> registeredAt;
        const QMetaObject::Connection noted = connect(sip, &SIPManager::didRegister, this, [&] { registeredAt << clock.elapsed(); });
        const auto disconnectNoted = qScopeGuard([&] { disconnect(noted); });
        QSignalSpy failed(sip, &SIPManager::registrationFailed);
        QVERIFY(sip->addAccount(sipCredentials(server.port())));
        QTRY_VERIFY2_WITH_TIMEOUT(registeredAt.size() >= 3, qPrintable(server.messages().join("\n\n")), 20000);
        QVERIFY(failed.isEmpty());
        QCOMPARE(sip->registrationState(), 2);
        // Refreshed in time (the stack's timer is at nine tenths), not sooner than half of it.
        for (int k = 1; k < 3; ++k) {
            const qint64 gap = registeredAt.at(k) - registeredAt.at(k - 1);
            QVERIFY2(gap >= grantedSeconds * 500 && gap < grantedSeconds * 1000, qPrintable(QStringLiteral("%1: %2 ms").arg(k).arg(gap)));
        }
    }

    void tlsConnectionFailureIsARegistrationFailure()
    {
        // A TLS listener whose handshake cannot complete for us (certificate from a CA nobody
        // trusts): no SIP response ever arrives, and that is a failure, not "unregistered".
        KTTestCertificates certificates;
        const QString folder = QString::fromLocal8Bit(qgetenv("KT_TEST_TMP")) + QStringLiteral("/tls");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(certificates.create(folder, {}));
        FarEndCore server(false);
        server.setTlsIdentity(certificates.certPath(), certificates.keyPath());
        QVERIFY(server.start());
        QVERIFY(server.tlsPort() > 0);
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QSignalSpy unregistered(sip, &SIPManager::didUnregister);
        QSignalSpy failed(sip, &SIPManager::registrationFailed);
        QVERIFY(sip->addAccount(sipCredentials(server.tlsPort(), QStringLiteral("secret"), QStringLiteral("TLS"))));
        QVERIFY(failed.wait(15000));
        QCOMPARE(sip->registrationState(), 3);
        QVERIFY(failed.first().first().toString().startsWith(QLatin1String("Registration failed: ")));
        QVERIFY(registered.isEmpty());
        QVERIFY(unregistered.isEmpty());
    }

    void stopUnregistersAndStaysQuiet()
    {
        SippProcess server;
        QVERIFY(server.start(QStringLiteral("server.xml")));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QVERIFY(sip->addAccount(sipCredentials(server.port())));
        QVERIFY(registered.wait(10000));

        QSignalSpy unregistered(sip, &SIPManager::didUnregister);
        QSignalSpy failed(sip, &SIPManager::registrationFailed);
        QSignalSpy updated(sip, &SIPManager::callsUpdated);
        const quint64 generationBefore = SIPManager::generation();
        sip->stop();
        QVERIFY(sip->isDestroyed());
        QCOMPARE(sip->registrationState(), 0);
        QCOMPARE(SIPManager::generation(), generationBefore + 1);
        QTest::qWait(800);
        QVERIFY(unregistered.isEmpty());
        QVERIFY(failed.isEmpty());
        QVERIFY(updated.isEmpty());
        QCOMPARE(registered.size(), 1);

        const QStringList registers = server.messagesStartingWith(QStringLiteral("REGISTER"));
        QVERIFY(!registers.isEmpty());
        static const QRegularExpression expiresZero(QStringLiteral("(?im)^expires:\\s*0\\s*$|;expires=0\\b"));
        QVERIFY2(registers.last().contains(expiresZero), qPrintable(registers.last()));

        // A second stop does nothing.
        sip->stop();
        QCOMPARE(SIPManager::generation(), generationBefore + 1);
    }

    // The stop's drain turns the event loop, where a timer, a socket or a D-Bus call may ask for
    // another stop (a second termination signal, a logout) or a new account (credentials that
    // arrive): the engine is still stopping then. One un-REGISTER, the stack taken down once, and
    // nothing registered on it meanwhile.
    void stopOrAccountAskedForDuringTheStop()
    {
        SippProcess server;
        QVERIFY(server.start(QStringLiteral("server.xml")));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QVERIFY(sip->addAccount(sipCredentials(server.port())));
        QVERIFY(registered.wait(10000));
        const int registersBefore = int(server.messagesStartingWith(QStringLiteral("REGISTER")).size());

        KTLogCapture log;
        bool ranInTheDrain = false;
        bool accountAdded = true;
        bool startedAgain = true;
        QTimer::singleShot(0, sip, [&] {
            ranInTheDrain = log.containsPart(QStringLiteral("[SIPManager] Draining event loop")) && !sip->isDestroyed();
            sip->stop();
            accountAdded = sip->addAccount(sipCredentials(server.port()));
            startedAgain = sip->startWithCachedCredentials();
        });
        sip->stop();
        QVERIFY(ranInTheDrain);
        QVERIFY(!accountAdded);
        QVERIFY(!startedAgain);
        QVERIFY(sip->isDestroyed());
        QCOMPARE(sip->registrationState(), 0);
        QCOMPARE(log.countPart(QStringLiteral("[SIPManager] stop() called")), 1);
        QCOMPARE(log.countPart(QStringLiteral("[SIPManager] Unregistering account")), 1);
        QCOMPARE(log.countPart(QStringLiteral("[SIPManager] linphone core destroyed")), 1);
        QCOMPARE(log.countPart(QStringLiteral("[SIPManager] start() refused - the engine is still stopping")), 2);

        // On the wire: the un-REGISTER, and no REGISTER after it.
        static const QRegularExpression expiresZero(QStringLiteral("(?im)^expires:\\s*0\\s*$|;expires=0\\b"));
        QTRY_COMPARE_WITH_TIMEOUT(server.messagesStartingWith(QStringLiteral("REGISTER")).size(), registersBefore + 1, 10000);
        QVERIFY(server.messagesStartingWith(QStringLiteral("REGISTER")).constLast().contains(expiresZero));

        // Once stopped, the engine starts again as ever.
        QVERIFY(sip->addAccount(sipCredentials(server.port())));
        QVERIFY(registered.wait(10000));
    }

    // The stack readies the certificate of its DTLS media keys when it first reads an offered call,
    // and makes one on the window's thread when none is there (0.2-1.5 s of a frozen window as the
    // phone rings). The engine makes it beforehand in a thread of its own: on a first start (no
    // certificate yet) the phone registers, and so can be called, once it is there. (Its making
    // takes 0.2-1.5 s: a few first starts, so that one REGISTER sent too early shows.)
    void registersOnceTheMediaCertificateIsThere_data()
    {
        QTest::addColumn<int>("start");
        for (int start = 1; start <= 3; ++start)
            QTest::addRow("first start %d", start) << start;
    }
    void registersOnceTheMediaCertificateIsThere()
    {
        const QString path = KTPaths::dataDirectory() + QStringLiteral("/sip/certificates/linphone-dtls-default-identity.pem");
        // An engine started before in this process may still be making it.
        QTRY_VERIFY_WITH_TIMEOUT(!SIPLinphoneBackend::mediaCertificateBeingMade(), 20000);
        QFile::remove(path);
        QVERIFY(!QFileInfo::exists(path));
        int registers = 0;
        bool thereAtTheFirst = false;
        QUdpSocket registrar;
        QVERIFY(registrar.bind(QHostAddress::LocalHost, 0));
        connect(&registrar, &QUdpSocket::readyRead, &registrar, [&] {
            while (registrar.hasPendingDatagrams()) {
                if (registrar.receiveDatagram().data().startsWith("REGISTER ") && registers++ == 0)
                    thereAtTheFirst = QFileInfo::exists(path);
            }
        });
        QVERIFY(sip->addAccount(sipCredentials(registrar.localPort())));
        QTRY_VERIFY_WITH_TIMEOUT(registers > 0, 20000);
        QVERIFY(thereAtTheFirst);
        sip->stop();
    }

    void registersWhenStandardPortsAreTaken()
    {
        // Hold 5060/udp and 5061/tcp ourselves (or find them held by someone else already).
        QUdpSocket udp;
        udp.bind(QHostAddress::Any, 5060);
        QTcpServer tls;
        tls.listen(QHostAddress::Any, 5061);
        QUdpSocket probe;
        QVERIFY(!probe.bind(QHostAddress::Any, 5060));
        SippProcess server;
        const int port = registeredUdpPort(server);
        QVERIFY(port > 0 && port != 5060);
    }

    // Another SIP program may hold 5060/udp in a way that lets the port be shared; the engine
    // must still not take it (the answers meant for one would reach the other).
    void doesNotShareUdpPortHeldByAnother()
    {
        QUdpSocket udp;
        // Another test's engine running beside this one may hold the port for itself already,
        // which leaves the engine the same choice.
        if (!udp.bind(QHostAddress::AnyIPv4, 5060, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
            QUdpSocket probe;
            QVERIFY(!probe.bind(QHostAddress::AnyIPv4, 5060));
        }
        SippProcess server;
        const int port = registeredUdpPort(server);
        QVERIFY(port > 0 && port != 5060);
    }

    // Before its first REGISTER the engine moves its transports to the interface that reaches
    // the registrar: it closes its ports and opens them again there. Another program may take a
    // port in that moment (another SIP program starting, which finds 5060 free): the engine then
    // listens on another port and registers from it, and the registrar reaches it there.
    void registersWhenItsPortIsTakenAsItMoves()
    {
        {
            QUdpSocket probe;
            if (!probe.bind(QHostAddress::AnyIPv4, 5060, QUdpSocket::DontShareAddress))
                QSKIP("5060/udp is held by another program here: the engine starts on another port");
        }
        const StackBindRace race(QHostAddress::LocalHost, 5060);
        SippProcess server;
        const int port = registeredUdpPort(server);
        if (!race.happened() && port > 0 && port != 5060)
            QSKIP("another program took 5060/udp before the engine started");
        QVERIFY(race.happened());
        QVERIFY2(port > 0 && port != 5060, qPrintable(QString::number(port)));
        QVERIFY(registrarOptionsAnswered(QHostAddress::LocalHost, quint16(port)));
    }

    void invalidCredentials_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("no dns") << "dns" << QVariant(QString()) << false;
        QTest::newRow("port missing") << "port" << QVariant() << false;
        QTest::newRow("port zero text") << "port" << QVariant(QStringLiteral("0")) << false;
        QTest::newRow("port as text") << "port" << QVariant(QStringLiteral("5999")) << true;
        QTest::newRow("no username") << "username" << QVariant(QString()) << false;
        QTest::newRow("no passcode") << "passcode" << QVariant(QString()) << false;
    }
    void invalidCredentials()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        QVariantMap credentials = sipCredentials(5999);
        QVariantMap part = credentials.value(QStringLiteral("sip")).toMap();
        if (value.isValid())
            part.insert(key, value);
        else
            part.remove(key);
        credentials.insert(QStringLiteral("sip"), part);
        QCOMPARE(sip->addAccount(credentials), accepted);
        // Either way the engine itself runs.
        QCOMPARE(sip->registrationState(), 1);
        QVERIFY(!sip->isDestroyed());
    }

    void nothingWrittenOutsideDataFolder()
    {
        SippProcess server;
        QVERIFY(server.start(QStringLiteral("server.xml")));
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QVERIFY(sip->addAccount(sipCredentials(server.port())));
        QVERIFY(registered.wait(10000));
        sip->stop();
        const QString home = QDir::homePath();
        const QString data = QDir(KTPaths::dataDirectory()).canonicalPath();
        const QString settingsDir = QDir(QDir::homePath() + QStringLiteral("/.config")).canonicalPath();
        QDirIterator it(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = QFileInfo(it.next()).canonicalFilePath();
            if (file.startsWith(data + u'/'))
                continue;
            QVERIFY2(!QFileInfo(file).fileName().contains(QLatin1String("linphone"), Qt::CaseInsensitive), qPrintable(file));
            QVERIFY2(file.startsWith(settingsDir), qPrintable(file));
        }
    }
};

QTEST_GUILESS_MAIN(tst_SipRegistration)
#include "tst_sipregistration.moc"
