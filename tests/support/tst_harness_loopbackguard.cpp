// The loopback guard that run-test preloads into every process of a test: a connection, datagram or
// name lookup that would leave this machine is refused and written down, and run-test then fails
// the test; what stays on the machine (loopback, its own addresses, names in /etc/hosts) goes on.
// Each probe runs in a child of its own (this executable with --probe), guarded as the test is,
// whose refusals go to a file of the probe's own.

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One call of the kind named, to host and port; prints "done" or "refused <errno text>".
int probe(const char *kind, const char *host, int port)
{
    const auto say = [](bool ok) {
        printf("%s\n", ok ? "done" : (std::string("refused ") + strerror(errno)).c_str());
        return 0;
    };
    if (strcmp(kind, "lookup") == 0) {
        addrinfo *result = nullptr;
        const int error = getaddrinfo(host, nullptr, nullptr, &result);
        if (result)
            freeaddrinfo(result);
        printf("%s\n", error == 0 ? "done" : (std::string("refused ") + gai_strerror(error)).c_str());
        return 0;
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    if (auto *v4 = reinterpret_cast<sockaddr_in *>(&address); inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else if (auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address); inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        return 2;
    }
    const auto *to = reinterpret_cast<const sockaddr *>(&address);
    const bool tcp = strcmp(kind, "tcp") == 0;
    const int fd = socket(address.ss_family, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (fd < 0)
        return 2;
    if (tcp)
        return say(connect(fd, to, length) == 0);
    if (strcmp(kind, "udp-connected") == 0) {
        // Connecting a UDP socket sends nothing: it is what is sent on it that counts.
        if (connect(fd, to, length) != 0)
            return say(false);
        return say(send(fd, "probe", 5, 0) == 5);
    }
    return say(sendto(fd, "probe", 5, 0, to, length) == 5);
}

QString ownAddress()
{
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return {};
}

} // namespace

class tst_HarnessLoopbackGuard : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QTcpServer tcp;
    QUdpSocket udp;
    int probeCount = 0;

    struct Outcome
    {
        QString said;    // the probe's own line
        QString written; // what the guard wrote down for it
    };

    // `program` run as a child of this test; the guard's file is the child's own.
    Outcome run(const QString &program, const QStringList &arguments, int *exitCode = nullptr, QString *errors = nullptr)
    {
        const QString log = dir.filePath(QString("probe%1.log").arg(++probeCount));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KT_NETGUARD_LOG", log);
        child.setProcessEnvironment(environment);
        child.start(program, arguments);
        if (!child.waitForFinished(60000))
            child.kill();
        if (exitCode)
            *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        if (errors)
            *errors = QString::fromUtf8(child.readAllStandardError());
        QFile file(log);
        Outcome outcome{QString::fromUtf8(child.readAllStandardOutput()).trimmed(), {}};
        if (file.open(QIODevice::ReadOnly))
            outcome.written = QString::fromUtf8(file.readAll()).trimmed();
        return outcome;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Guarded as every test is: run through tests/support/run-test.
        QVERIFY2(qgetenv("LD_PRELOAD").contains("libkt_loopbackguard.so"), "not run through tests/support/run-test");
        QVERIFY(dir.isValid());
        QVERIFY(tcp.listen(QHostAddress::Any));
        QVERIFY(udp.bind(QHostAddress::Any, 0));
    }

    void probes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("done");       // the call went on
        QTest::addColumn<QString>("written"); // what the guard wrote down of it

        const int tcpPort = tcp.serverPort(), udpPort = udp.localPort();
        QTest::newRow("TCP outside") << "tcp" << "198.51.100.1" << 9 << false << "connected (TCP) to 198.51.100.1:9";
        QTest::newRow("UDP outside") << "udp" << "198.51.100.1" << 3478 << false << "sent (UDP) to 198.51.100.1:3478";
        QTest::newRow("UDP outside, IPv6") << "udp" << "2001:db8::1" << 19302 << false
                                           << "sent (UDP) to [2001:db8::1]:19302";
        QTest::newRow("multicast") << "udp" << "224.0.0.251" << 5353 << false << "sent (UDP) to 224.0.0.251:5353";
        QTest::newRow("broadcast") << "udp" << "255.255.255.255" << 67 << false << "sent (UDP) to 255.255.255.255:67";
        QTest::newRow("connected UDP, then sent") << "udp-connected" << "198.51.100.1" << 9 << false
                                                  << "sent a datagram to 198.51.100.1:9";
        QTest::newRow("name server on loopback") << "udp" << "127.0.0.1" << 53 << false << "sent (UDP) to 127.0.0.1:53";
        QTest::newRow("public name") << "lookup" << "stun.l.google.com" << 0 << false
                                     << "looked up the name \"stun.l.google.com\"";
        // Answered here as every name server answers it: nothing to report.
        QTest::newRow("reserved name") << "lookup" << "turn.standin.test" << 0 << false << "";
        QTest::newRow("reserved domain") << "lookup" << "files.example.com." << 0 << false << "";
        QTest::newRow("TCP loopback") << "tcp" << "127.0.0.1" << tcpPort << true << "";
        QTest::newRow("UDP loopback") << "udp" << "127.0.0.1" << udpPort << true << "";
        QTest::newRow("UDP loopback, IPv6") << "udp" << "::1" << udpPort << true << "";
        QTest::newRow("connected UDP on loopback") << "udp-connected" << "127.0.0.1" << udpPort << true << "";
        QTest::newRow("name in /etc/hosts") << "lookup" << "localhost" << 0 << true << "";
        QTest::newRow("numeric name") << "lookup" << "198.51.100.1" << 0 << true << "";
        if (const QString own = ownAddress(); !own.isEmpty()) {
            QTest::newRow("this machine's own address, TCP") << "tcp" << own << tcpPort << true << "";
            QTest::newRow("this machine's own address, UDP") << "udp" << own << udpPort << true << "";
        }
    }
    void probes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, done);
        QFETCH(QString, written);
        while (udp.hasPendingDatagrams())
            udp.receiveDatagram();

        const Outcome outcome =
            run(QCoreApplication::applicationFilePath(), {"--probe", kind, host, QString::number(port)});
        if (done) {
            QCOMPARE(outcome.said, QString("done"));
            QCOMPARE(outcome.written, QString());
            // What was allowed arrived.
            if (kind == "tcp") {
                QTRY_VERIFY(tcp.hasPendingConnections());
                delete tcp.nextPendingConnection();
            } else if (kind.startsWith("udp")) {
                QTRY_VERIFY(udp.hasPendingDatagrams());
                QCOMPARE(udp.receiveDatagram().data(), QByteArray("probe"));
            }
            return;
        }
        QVERIFY2(outcome.said.startsWith("refused"), qPrintable(outcome.said));
        if (written.isEmpty()) {
            QCOMPARE(outcome.written, QString());
            return;
        }
        // One line, naming the process, the call and the address.
        QCOMPARE(outcome.written.count('\n'), 0);
        QVERIFY2(outcome.written.startsWith("[loopback guard] tst_harness_loo"), qPrintable(outcome.written));
        QVERIFY2(outcome.written.endsWith(written + ": refused, outside this machine"), qPrintable(outcome.written));
    }

    // run-test fails a test that passed but tried, and says where to; it passes one that did not.
    void runTestFailsWhatTried_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("outside") << "198.51.100.7" << 1;
        QTest::newRow("loopback") << "127.0.0.1" << 0;
    }
    void runTestFailsWhatTried()
    {
        QFETCH(QString, host);
        QFETCH(int, exitCode);
        const QString runTest = qEnvironmentVariable("KT_SOURCE_DIR") + "/tests/support/run-test";
        QVERIFY2(QFileInfo(runTest).isExecutable(), qPrintable(runTest));
        int code = -1;
        QString errors;
        const Outcome outcome = run(runTest, {QCoreApplication::applicationFilePath(), "--probe", "udp", host, "9"},
                                    &code, &errors);
        QCOMPARE(code, exitCode);
        QCOMPARE(outcome.said, exitCode ? QString("refused Network is unreachable") : QString("done"));
        QCOMPARE(errors.contains("run-test: FAIL: the test tried to reach beyond this machine"), exitCode != 0);
        QCOMPARE(errors.contains(QString("sent (UDP) to %1:9: refused").arg(host)), exitCode != 0);
    }
};

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "--probe") == 0)
        return probe(argv[2], argv[3], atoi(argv[4]));
    QCoreApplication app(argc, argv);
    tst_HarnessLoopbackGuard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_harness_loopbackguard.moc"
