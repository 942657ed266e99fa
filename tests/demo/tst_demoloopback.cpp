// The local demo's calls on a machine whose only network is loopback (a laptop offline): the
// demo's SIP server (Kamailio with the repository's configuration and the tables that
// standin/sip/prepare.js writes from the demo seed), its far end (kt-demo-farend) and the
// program's own SIP engine as extension 201, as scripts/demo-service starts them, all in a network
// namespace of the test's own whose one interface is lo. The calls are placed once the far end has
// run longer than its SIP stack takes to look at the network again.
#include "KTTestCertificates.h"
#include "KTTestProcess.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Why the namespace could not be made (empty once the process is in one of its own).
QString g_namespaceError;

// The demo's own ports (scripts/demo-service's defaults): the namespace holds nothing else.
constexpr quint16 kSipPort = 5060;
constexpr quint16 kSipsPort = 5061;
// liblinphone looks at the machine's addresses when its core starts and every 5 s after.
constexpr int kNetworkCheckMs = 5000;

bool bringLoopbackUp(QString *error)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!ok)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// The interfaces of this network namespace.
QStringList interfaces()
{
    QStringList names;
    if (struct if_nameindex *list = ::if_nameindex()) {
        for (struct if_nameindex *i = list; i->if_index != 0; ++i)
            names << QString::fromLocal8Bit(i->if_name);
        ::if_freenameindex(list);
    }
    return names;
}

// Whether the kernel has a route off this machine (to a documentation address nobody answers).
bool routeOffTheMachine()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(9);
    ::inet_pton(AF_INET, "192.0.2.1", &remote.sin_addr);
    const bool routed = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) == 0;
    if (fd >= 0)
        ::close(fd);
    return routed;
}

// Whether a TCP connection to the SIP server's port is open here: the far end's (the program
// reaches the server over TLS, on the other port). From the kernel's tables of this namespace.
bool farEndConnected()
{
    for (const char *table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine();
        while (!file.atEnd()) {
            const QStringList fields = QString::fromLatin1(file.readLine()).simplified().split(QLatin1Char(' '));
            if (fields.size() > 3 && fields.at(3) == QLatin1String("01") // established
                && fields.at(2).section(QLatin1Char(':'), -1).toUInt(nullptr, 16) == kSipPort)
                return true;
        }
    }
    return false;
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool seen(const QSignalSpy &states, int state)
{
    for (const QList<QVariant> &args : states)
        if (args.first().value<SIPCallInfo>().state == state)
            return true;
    return false;
}

// Whether the call the spy follows was answered, rather than ended before that.
bool answered(const QSignalSpy &states)
{
    const bool settled = QTest::qWaitFor(
        [&] { return seen(states, SIPCallInfo::Connected) || seen(states, SIPCallInfo::Disconnected); }, 30000);
    return settled && seen(states, SIPCallInfo::Connected);
}

} // namespace

class tst_DemoLoopback : public QObject
{
    Q_OBJECT
    QTemporaryDir world;
    KTTestCertificates certificates;
    QProcess kamailio;
    QProcess farEnd;
    QElapsedTimer farEndClock; // since the far end started
    QVariantMap ourAccount;    // extension 201 as the demo's service gives it
    SIPManager *sip = nullptr;

    QString sipDir() const { return world.filePath(QStringLiteral("sip")); }
    QString farEndLog() const { return readFile(sipDir() + QStringLiteral("/farend.log")); }
    QString kamailioLog() const { return readFile(sipDir() + QStringLiteral("/kamailio.log")); }
    // For a failure message: the far end's own last lines and Kamailio's last errors.
    QString logs() const
    {
        const auto last = [](const QString &text, const QString &mark, int count) {
            QStringList lines;
            for (const QString &line : text.split(QLatin1Char('\n')))
                if (line.contains(mark))
                    lines << line.trimmed();
            return lines.mid(std::max<qsizetype>(0, lines.size() - count)).join(QLatin1Char('\n'));
        };
        return QStringLiteral("far end:\n%1\nKamailio:\n%2")
            .arg(last(farEndLog(), QStringLiteral("[farend]"), 4), last(kamailioLog(), QStringLiteral("ERROR"), 3));
    }

    // The demo seed turned into the SIP server's tables and the far end's accounts, as
    // scripts/demo-service does it; extension 201's SIP account from the seed the service reads.
    bool prepare(QString *error)
    {
        const QString source = qEnvironmentVariable("KT_SOURCE_DIR");
        QProcess node;
        node.start(QStringLiteral("node"),
                   {source + QStringLiteral("/standin/sip/prepare.js"), QStringLiteral("--seed"),
                    source + QStringLiteral("/standin/demo-seed.json"), QStringLiteral("--more-seed"),
                    source + QStringLiteral("/standin/demo-seed-web.json"), QStringLiteral("--out"), world.path(),
                    QStringLiteral("--primary"), QStringLiteral("127.77.0.1"), QStringLiteral("--secondary"),
                    QStringLiteral("127.77.0.2"), QStringLiteral("--sip-address"), QStringLiteral("127.0.0.1"),
                    QStringLiteral("--sip-port"), QString::number(kSipPort), QStringLiteral("--sips-port"),
                    QString::number(kSipsPort), QStringLiteral("--sounds"),
                    qEnvironmentVariable("KT_BINARY_DIR") + QStringLiteral("/standin/sip/sounds")});
        if (!node.waitForFinished(60000) || node.exitCode() != 0) {
            *error = QStringLiteral("prepare.js failed: ") + QString::fromUtf8(node.readAllStandardError());
            return false;
        }
        const QJsonObject seed = QJsonDocument::fromJson(readFile(world.filePath(QStringLiteral("seed.json"))).toUtf8()).object();
        for (const QJsonValue &profile : seed.value("account").toObject().value("profiles").toObject()) {
            const QJsonObject extension = profile.toObject().value("v2").toObject().value("extension").toObject();
            const QJsonObject data = extension.value("data").toObject();
            if (extension.value("extnum").toInt() != 201)
                continue;
            ourAccount = {{QStringLiteral("sip"), QVariantMap{{QStringLiteral("dns"), data.value("dns").toString()},
                                                              {QStringLiteral("port"), data.value("port").toInt()},
                                                              {QStringLiteral("username"), data.value("username").toString()},
                                                              {QStringLiteral("passcode"), data.value("passcode").toString()},
                                                              {QStringLiteral("transport"), data.value("transport").toString()}}},
                          {QStringLiteral("extension"), QVariantMap{{QStringLiteral("ext"), QStringLiteral("201")}}},
                          {QStringLiteral("name"), extension.value("name").toString()}};
            return true;
        }
        *error = QStringLiteral("the demo seed has no extension 201");
        return false;
    }

    // Kamailio as scripts/demo-service starts it.
    bool startKamailio(QString *error)
    {
        const QString dir = sipDir();
        ktEndWithTest(kamailio);
        kamailio.setProcessChannelMode(QProcess::MergedChannels);
        kamailio.setStandardOutputFile(dir + QStringLiteral("/kamailio.log"));
        kamailio.start(QStringLiteral("kamailio"),
                       {QStringLiteral("-f"), qEnvironmentVariable("KT_SOURCE_DIR") + QStringLiteral("/standin/sip/kamailio.cfg"),
                        QStringLiteral("-DD"), QStringLiteral("-E"), QStringLiteral("-m"), QStringLiteral("32"),
                        QStringLiteral("-M"), QStringLiteral("4"), QStringLiteral("-P"), dir + QStringLiteral("/kamailio.pid"),
                        QStringLiteral("-w"), dir, QStringLiteral("-l"), QStringLiteral("udp:127.0.0.1:%1").arg(kSipPort),
                        QStringLiteral("-l"), QStringLiteral("tcp:127.0.0.1:%1").arg(kSipPort), QStringLiteral("-l"),
                        QStringLiteral("tls:127.0.0.1:%1").arg(kSipsPort), QStringLiteral("--alias=localhost"),
                        QStringLiteral("-A"), QStringLiteral("DEMO_DB=\"text://%1/db\"").arg(dir), QStringLiteral("-A"),
                        QStringLiteral("DEMO_CTL=\"unix:%1/ctl\"").arg(dir), QStringLiteral("-A"),
                        QStringLiteral("DEMO_CERT=\"%1\"").arg(certificates.certPath()), QStringLiteral("-A"),
                        QStringLiteral("DEMO_KEY=\"%1\"").arg(certificates.keyPath())});
        // Up once its control socket is there and its UDP port is taken.
        const bool up = kamailio.waitForStarted(20000) && QTest::qWaitFor(
            [&] {
                QUdpSocket probe;
                return kamailio.state() != QProcess::Running
                       || (QFile::exists(dir + QStringLiteral("/ctl"))
                           && !probe.bind(QHostAddress::LocalHost, kSipPort, QUdpSocket::DontShareAddress));
            },
            20000);
        if (!up || kamailio.state() != QProcess::Running) {
            *error = QStringLiteral("Kamailio did not come up:\n") + kamailioLog().right(800);
            return false;
        }
        return true;
    }

    // The far end as scripts/demo-service starts it: ready once it prints {"ready":true}.
    bool startFarEnd(QString *error)
    {
        ktEndWithTest(farEnd);
        farEnd.setStandardErrorFile(sipDir() + QStringLiteral("/farend.log"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("PULSE_SERVER"));
        farEnd.setProcessEnvironment(env);
        farEndClock.start();
        farEnd.start(qEnvironmentVariable("KT_BINARY_DIR") + QStringLiteral("/standin/sip/kt-demo-farend"),
                     {sipDir() + QStringLiteral("/farend.json")});
        QByteArray said;
        const bool reported = QTest::qWaitFor(
            [&] {
                said += farEnd.readAllStandardOutput();
                return said.contains("\"ready\":") || farEnd.state() == QProcess::NotRunning;
            },
            30000);
        if (!reported || !said.contains("\"ready\":true")) {
            *error = QStringLiteral("the far end is not ready: %1\n%2").arg(QString::fromUtf8(said), farEndLog().right(800));
            return false;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_namespaceError.isEmpty())
            QSKIP(qPrintable(QStringLiteral("a network namespace cannot be made here (%1): the test runs the demo's SIP "
                                            "side where loopback is the only network, which needs root (as on CI)")
                                 .arg(g_namespaceError)));
        QString error;
        QVERIFY2(bringLoopbackUp(&error), qPrintable(QStringLiteral("lo does not come up: ") + error));
        // A machine offline: loopback and nothing else.
        QCOMPARE(interfaces(), QStringList{QStringLiteral("lo")});
        QVERIFY(!routeOffTheMachine());

        QVERIFY(world.isValid());
        QVERIFY2(prepare(&error), qPrintable(error));
        // The SIP server's certificate names "localhost", as the demo's does; the program verifies it.
        QVERIFY2(certificates.create(world.filePath(QStringLiteral("certs")), {}, &error), qPrintable(error));
        certificates.trustInThisProcess();
        QVERIFY2(startKamailio(&error), qPrintable(error));
        QVERIFY2(startFarEnd(&error), qPrintable(error));

        SIPLinphoneBackend::setUseSoundFiles(true); // no sound device here
        sip = SIPManager::instance();
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QSignalSpy failed(sip, &SIPManager::registrationFailed);
        QVERIFY(sip->addAccount(ourAccount));
        QTRY_VERIFY2_WITH_TIMEOUT(!registered.isEmpty(),
                                  qPrintable(failed.isEmpty() ? logs() : failed.first().first().toString()), 20000);

        // Past the far end's next look at the network: where loopback is all there is, a stack
        // that judges the network by the machine's addresses takes it for gone then and closes
        // the far end's connection to the server.
        const bool closed = QTest::qWaitFor([] { return !farEndConnected(); },
                                            int(std::max<qint64>(0, kNetworkCheckMs * 3 / 2 - farEndClock.elapsed())));
        if (closed)
            qWarning("the far end's connection to the SIP server closed %lld ms after its start", farEndClock.elapsed());
    }

    void cleanupTestCase()
    {
        if (sip)
            sip->stop();
        // The far end un-registers first, over its connection.
        ktStopProcess(farEnd, 10000);
        ktStopProcess(kamailio);
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qInfo().noquote() << "far end's log:\n" << farEndLog() << "\nKamailio's log (its end):\n" << kamailioLog().right(8000);
        if (!sip)
            return;
        for (const SIPCallInfo &call : sip->calls())
            sip->hangupCall(call.callId);
        QTRY_VERIFY_WITH_TIMEOUT(sip->calls().isEmpty(), 10000);
    }

    // Ann Lee (202) answers and greets, over the far end's connection, which stays open.
    void callTo202IsAnswered()
    {
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->makeCall(QStringLiteral("202"));
        QVERIFY2(answered(states), qPrintable(logs()));
        QTRY_VERIFY2_WITH_TIMEOUT(farEndLog().contains(QLatin1String("202 answered demo201")), qPrintable(logs()), 10000);
        QVERIFY2(farEndConnected(), qPrintable(logs()));

        sip->hangupCall(sip->activeCall().callId);
        QTRY_VERIFY2_WITH_TIMEOUT(farEndLog().contains(QLatin1String("call with demo201 ended")), qPrintable(logs()), 10000);
    }

    // Bo Park (203) answers, hangs up and calls 201 back: the far end reaches the server both ways.
    void callTo203IsAnsweredAndCalledBack()
    {
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        sip->makeCall(QStringLiteral("203"));
        QVERIFY2(answered(states), qPrintable(logs()));
        QTRY_VERIFY2_WITH_TIMEOUT(farEndLog().contains(QLatin1String("203 answered demo201 and will call back")),
                                  qPrintable(logs()), 10000);
        // He hangs up once he has said so, and rings.
        QTRY_VERIFY2_WITH_TIMEOUT(!incoming.isEmpty(), qPrintable(logs()), 30000);
        const SIPCallInfo offered = incoming.first().first().value<SIPCallInfo>();
        QVERIFY2(offered.remoteInfo.contains(QLatin1String("203")), qPrintable(offered.remoteInfo));
        sip->answerCall(offered.callId);
        QTRY_VERIFY2_WITH_TIMEOUT(farEndLog().contains(QLatin1String("203's call back was answered")), qPrintable(logs()), 10000);
        QVERIFY2(farEndConnected(), qPrintable(logs()));
    }
};

// The whole process goes into a network namespace of its own before any thread starts (a
// namespace is per thread; threads started later share the main thread's).
int main(int argc, char **argv)
{
    if (::unshare(CLONE_NEWNET) != 0)
        g_namespaceError = QStringLiteral("unshare: ") + QString::fromLocal8Bit(std::strerror(errno));
    QCoreApplication app(argc, argv);
    tst_DemoLoopback test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_demoloopback.moc"
