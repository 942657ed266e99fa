#include "JunkSender.h"
#include "SIPInboundFilter.h"
#include "SIPKernelFilter.h"
#include "SIPManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
// The registrar's name, which this test's own hosts file leads to one address, then another.
constexpr const char *kRegistrarName = "registrar.keltrano.test";

// The hosts file this process and everything it starts read instead of /etc/hosts: a file of our
// own mounted over it in a mount namespace of our own, so nothing outside sees it. Set up before
// any thread starts; empty when done, else why not.
QString g_hostsFile;
QString privateHostsFile()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for a mount namespace of its own");
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("unshare(CLONE_NEWNS): %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    // Mounts made here stay here.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("making / private: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    const char *tmp = std::getenv("KT_TEST_TMP");
    if (!tmp || !*tmp)
        tmp = std::getenv("TMPDIR");
    QByteArray folder = QByteArray(tmp && *tmp ? tmp : "/tmp") + "/hostsXXXXXX";
    if (!::mkdtemp(folder.data()))
        return QStringLiteral("mkdtemp: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    const QByteArray file = folder + "/hosts";
    const int fd = ::open(file.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return QStringLiteral("creating the hosts file: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    if (::mount(file.constData(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        return QStringLiteral("mounting over /etc/hosts: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    g_hostsFile = QString::fromLocal8Bit(file);
    return {};
}
QString g_whyNot;

// The registrar's name leads to `address` from now on (written in place: the mount follows the
// file, not its name).
bool pointRegistrarAt(const QString &address)
{
    QFile hosts(g_hostsFile);
    if (!hosts.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = "127.0.0.1 localhost\n" + address.toLatin1() + ' ' + kRegistrarName + '\n';
    return hosts.write(text) == text.size();
}
} // namespace

// A registrar reached by its name, whose address changes while the phone runs (a DNS fail-over):
// the phone registers at the new one.
class tst_SipRegistrarMove : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_whyNot.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no hosts file of its own: %1").arg(g_whyNot)));
    }

    // On a network change the stack looks the name up again and sends its REGISTER to the new
    // address: the answers from there are taken. Also after a flood, whose filter in the kernel
    // took only the old address's datagrams: it is off again once the flood is over.
    void registersAtTheNewAddress_data()
    {
        QTest::addColumn<bool>("afterAFlood");
        QTest::newRow("at rest") << false;
        QTest::newRow("after a flood") << true;
    }
    void registersAtTheNewAddress()
    {
        QFETCH(bool, afterAFlood);
        SIPInboundFilter::setFloodHoldMs(1000);
        const auto restore = qScopeGuard([] { SIPInboundFilter::setFloodHoldMs(10000); });
        SIPManager *sip = headlessEngine();
        SippProcess first, second;
        first.setLocalAddress(QStringLiteral("127.0.0.11"));
        QVERIFY(pointRegistrarAt(first.localAddress()));
        QVERIFY(first.start(QStringLiteral("server.xml")));
        QVariantMap account = sipCredentials(first.port());
        QVariantMap server = account.value(QStringLiteral("sip")).toMap();
        server.insert(QStringLiteral("dns"), QString::fromLatin1(kRegistrarName));
        account.insert(QStringLiteral("sip"), server);
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QVERIFY(sip->addAccount(account));
        QVERIFY(registered.wait(15000));

        if (afterAFlood) {
            const QString request = first.messagesStartingWith(QStringLiteral("REGISTER")).value(0);
            const auto via = QRegularExpression(QStringLiteral("Via: SIP/2.0/UDP ([0-9.]+):(\\d+)")).match(request);
            QVERIFY(via.hasMatch());
            const quint16 port = quint16(via.captured(2).toUInt());
            const int socket = engineDatagramSocket(port);
            QVERIFY(socket >= 0);
            JunkSender flood(QHostAddress(via.captured(1)), port, JunkSender::Kind::Random, QHostAddress(QStringLiteral("127.0.0.2")), 1200);
            flood.setRate(JunkSender::kFullSpeed);
            QTRY_VERIFY_WITH_TIMEOUT(SIPKernelFilter::attachedLength(socket) > 0, 10000);
            flood.setRate(0);
            QTRY_COMPARE_WITH_TIMEOUT(SIPKernelFilter::attachedLength(socket), 0, 15000);
        }

        // The name moves to a registrar on another address (same port); the old one is gone.
        first.stop();
        second.setLocalAddress(QStringLiteral("127.0.0.12"));
        second.setPort(first.port());
        QVERIFY(second.start(QStringLiteral("server.xml")));
        QVERIFY(pointRegistrarAt(second.localAddress()));
        registered.clear();
        // A change right after the last one (the row before) waits out the engine's debounce.
        QTRY_VERIFY_WITH_TIMEOUT((sip->handleNetworkChange(), !second.messagesStartingWith(QStringLiteral("REGISTER")).isEmpty()), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!second.messagesStartingWith(QStringLiteral("SIP/2.0 200"), false).isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!registered.isEmpty(), 20000);
        QCOMPARE(sip->registrationState(), 2);
        sip->stop();
    }
};

int main(int argc, char **argv)
{
    g_whyNot = privateHostsFile();
    QCoreApplication app(argc, argv);
    tst_SipRegistrarMove test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sipregistrarmove.moc"
