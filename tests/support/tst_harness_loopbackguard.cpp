// The loopback guard that run-test preloads into every process of a test: a connection, datagram or
// name lookup that would leave this machine is refused and written down, and run-test then fails
// the test; what stays on the machine (loopback, its own addresses, names in /etc/hosts) goes on.
// Each probe runs in a child of its own (this executable with --probe), guarded as the test is,
// whose refusals go to a file of the probe's own. The machine's own host name is this machine, and
// a helper run as another user is guarded too, though the guard's file is closed to that user.

#include "KTTestOtherUser.h"

#include <QDir>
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
// The addresses each lookup call gives `host`, one line per call ("getaddrinfo: A B").
int probeOwnName(const char *host)
{
    const auto text = [](int family, const void *address) {
        char buffer[INET6_ADDRSTRLEN] = "?";
        inet_ntop(family, address, buffer, sizeof buffer);
        return std::string(buffer);
    };
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *result = nullptr;
    const int error = getaddrinfo(host, "5060", &hints, &result);
    std::string line = "getaddrinfo:";
    if (error != 0)
        line += std::string(" ") + gai_strerror(error);
    for (const addrinfo *it = result; it; it = it->ai_next) {
        if (it->ai_family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(it->ai_addr);
            line += " " + text(AF_INET, &in->sin_addr) + ":" + std::to_string(ntohs(in->sin_port));
        } else if (it->ai_family == AF_INET6) {
            const auto *in = reinterpret_cast<const sockaddr_in6 *>(it->ai_addr);
            line += " [" + text(AF_INET6, &in->sin6_addr) + "]:" + std::to_string(ntohs(in->sin6_port));
        }
    }
    if (result) {
        line += std::string(" canonical ") + (result->ai_canonname ? result->ai_canonname : "(none)");
        freeaddrinfo(result);
    }
    printf("%s\n", line.c_str());
    const auto entryLine = [&](const char *call, const hostent *entry) {
        std::string said = std::string(call) + ":";
        if (!entry)
            said += " none";
        for (int i = 0; entry && entry->h_addr_list[i]; ++i)
            said += " " + text(entry->h_addrtype, entry->h_addr_list[i]);
        if (entry)
            said += std::string(" name ") + entry->h_name;
        printf("%s\n", said.c_str());
    };
    entryLine("gethostbyname", gethostbyname(host));
    entryLine("gethostbyname2 IPv6", gethostbyname2(host, AF_INET6));
    hostent entry{}, *found = nullptr;
    char buffer[1024];
    int lookupError = 0;
    gethostbyname_r(host, &entry, buffer, sizeof buffer, &found, &lookupError);
    entryLine("gethostbyname_r", found);
    char tiny[8];
    const int tooSmall = gethostbyname_r(host, &entry, tiny, sizeof tiny, &found, &lookupError);
    printf("gethostbyname_r in 8 bytes: %s\n", tooSmall == ERANGE && !found ? "ERANGE" : "answered");
    return 0;
}

int probe(const char *kind, const char *host, int port)
{
    if (strcmp(kind, "own-name") == 0)
        return probeOwnName(host);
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

// What the lookups of the machine's own name give, as nss-myhostname answers it: the addresses of
// its interfaces but loopback, wider scope first and IPv4 first, or 127.0.0.2 and ::1 without any.
QStringList ownNameAnswers(const QString &name)
{
    QStringList v4, v6;
    for (bool linkLocal : {false, true}) {
        for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
            if (interface.flags().testFlag(QNetworkInterface::IsLoopBack))
                continue;
            for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
                QHostAddress address = entry.ip();
                if (address.isLoopback() || address.isLinkLocal() != linkLocal)
                    continue;
                address.setScopeId({});
                (address.protocol() == QAbstractSocket::IPv4Protocol ? v4 : v6) << address.toString();
            }
        }
    }
    if (v4.isEmpty() && v6.isEmpty())
        v4 << "127.0.0.2", v6 << "::1";
    // Global IPv4, global IPv6, then link-local IPv4 and IPv6 (169.254/16 counts as link-local).
    const auto local = [](const QString &a) { return QHostAddress(a).isLinkLocal(); };
    QStringList ordered, stream;
    for (bool linkLocal : {false, true}) {
        for (const QString &a : v4)
            if (local(a) == linkLocal)
                ordered << a;
        for (const QString &a : v6)
            if (local(a) == linkLocal)
                ordered << a;
    }
    for (const QString &a : ordered)
        stream << (a.contains(':') ? "[" + a + "]:5060" : a + ":5060");
    // Asked for one family that has none, 127.0.0.2 or ::1.
    QStringList v4Only, v6Only;
    for (const QString &a : ordered)
        (a.contains(':') ? v6Only : v4Only) << a;
    if (v4Only.isEmpty())
        v4Only << "127.0.0.2";
    if (v6Only.isEmpty())
        v6Only << "::1";
    const auto entry = [&](const QString &call, const QStringList &list) { return call + ": " + list.join(' ') + " name " + name; };
    return {"getaddrinfo: " + stream.join(' ') + " canonical " + name, entry("gethostbyname", v4Only),
            entry("gethostbyname2 IPv6", v6Only), entry("gethostbyname_r", v4Only), "gethostbyname_r in 8 bytes: ERANGE"};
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

    // The machine's own host name is this machine, also where /etc/hosts does not list it (Debian's
    // minimal one names only localhost, and Kamailio looks its host up at start): answered here
    // with the machine's addresses, as nss-myhostname answers it, nothing reported, no name server
    // asked. The probe runs under a host name of its own that /etc/hosts does not list.
    void ownHostName_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::newRow("as it is") << "kt-own-name-probe";
        QTest::newRow("other case, final dot") << "KT-Own-Name-Probe.";
    }
    void ownHostName()
    {
        QFETCH(QString, asked);
        if (::geteuid() != 0)
            QSKIP("a host name of the probe's own (unshare --uts) needs root");
        const QString name = "kt-own-name-probe";
        QFile hosts("/etc/hosts");
        QVERIFY(hosts.open(QIODevice::ReadOnly));
        QVERIFY(!hosts.readAll().contains(name.toUtf8()));
        const Outcome outcome = run("unshare", {"--uts", "sh", "-c", "hostname \"$0\" && exec \"$@\"", name,
                                                QCoreApplication::applicationFilePath(), "--probe", "own-name", asked, "0"});
        QCOMPARE(outcome.written, QString());
        QCOMPARE(outcome.said.split('\n'), ownNameAnswers(name));
    }

    // A helper run as another user is guarded although the guard's file is closed to that user (as
    // the build folder is in root's own home): nothing is added to what it says, what it tries is
    // refused, and the refusal is written down for the run.
    void anotherUserIsGuarded()
    {
        if (::geteuid() != 0)
            QSKIP("starting a process as another user (setpriv) needs root");
        // The guard where only this user reaches it.
        const QString closed = dir.filePath("closed");
        QVERIFY(QDir().mkdir(closed));
        QVERIFY(QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QString guard;
        for (const QString &preload : qEnvironmentVariable("LD_PRELOAD").split(':'))
            if (preload.endsWith("libkt_loopbackguard.so"))
                guard = preload;
        QVERIFY(!guard.isEmpty());
        QVERIFY(QFile::copy(guard, closed + "/libkt_loopbackguard.so"));
        const QString log = dir.filePath("another-user.log");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_PRELOAD", closed + "/libkt_loopbackguard.so");
        environment.insert("KT_NETGUARD_LOG", log);
        // A name server on loopback: refused by the guard, and harmless where it is not.
        const QString script = "import socket\n"
                               "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                               "try:\n"
                               "  s.sendto(b'probe',('127.0.0.1',53))\n"
                               "  print('done')\n"
                               "except OSError as e:\n"
                               "  print('refused '+e.strerror)\n";
        const KTTestOtherUser::Outcome outcome =
            KTTestOtherUser::run("nobody", "nogroup", "/usr/bin/python3", {"-c", script}, 30000, environment);
        QVERIFY(outcome.finished);
        QCOMPARE(QString::fromUtf8(outcome.output).trimmed(), QString("refused Network is unreachable"));
        QCOMPARE(outcome.errors.count('\n'), 1);
        QVERIFY2(outcome.errors.startsWith("[loopback guard] python3 (pid "), outcome.errors.constData());
        QFile written(log);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray line = written.readAll();
        QCOMPARE(line.count('\n'), 1);
        QVERIFY2(line.startsWith("[loopback guard] python3 (pid ")
                     && line.endsWith("sent (UDP) to 127.0.0.1:53: refused, outside this machine\n"),
                 line.constData());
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
