// What the engine keeps for a far end's address, and what it sends there, against the real stack:
// a registrar written by hand (it grants every REGISTER and counts the keep-alives it gets),
// strangers' datagrams from many ports of the registrar's address (OPTIONS, calls rung and
// cancelled by sipp, one socket each) and a call answered and ended from a port of its own.

#include "RawFarEnd.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SIPStackChannels.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {
QByteArray token()
{
    return QByteArray::number(QRandomGenerator::global()->generate64(), 16);
}

QByteArray headerOf(const QByteArray &message, const QByteArray &name)
{
    for (const QByteArray &line : message.left(message.indexOf("\r\n\r\n")).split('\n'))
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

// The account's registrar: every REGISTER is granted `Expires: 300` at once, any other request of
// the engine answered 200; keep-alives (a bare CRLF CRLF) are counted.
class HandRegistrar : public QObject
{
public:
    bool open()
    {
        if (!m_socket.bind(QHostAddress::LocalHost, 0))
            return false;
        connect(&m_socket, &QUdpSocket::readyRead, this, &HandRegistrar::read);
        return true;
    }
    quint16 port() const { return m_socket.localPort(); }
    int keepAlives() const { return m_keepAlives; }
    // Where the engine listens, as its REGISTER's top Via says.
    QHostAddress engineHost() const { return m_engineHost; }
    quint16 enginePort() const { return m_enginePort; }

private:
    void read()
    {
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_socket.receiveDatagram();
            const QByteArray bytes = datagram.data();
            if (bytes == "\r\n\r\n") {
                ++m_keepAlives;
                continue;
            }
            if (bytes.startsWith("SIP/2.0 ") || !bytes.contains(" SIP/2.0\r\n"))
                continue;
            QByteArray ok = "SIP/2.0 200 OK\r\n";
            for (const QByteArray &line : bytes.left(bytes.indexOf("\r\n\r\n")).split('\n'))
                if (line.toLower().startsWith("via:") || line.toLower().startsWith("v:"))
                    ok += line.trimmed() + "\r\n";
            ok += "From: " + headerOf(bytes, "From") + "\r\n";
            const QByteArray to = headerOf(bytes, "To");
            ok += "To: " + to + (to.contains(";tag=") ? QByteArray() : QByteArray(";tag=registrar")) + "\r\n";
            ok += "Call-ID: " + headerOf(bytes, "Call-ID") + "\r\n";
            ok += "CSeq: " + headerOf(bytes, "CSeq") + "\r\n";
            if (bytes.startsWith("REGISTER ")) {
                const auto via = QRegularExpression(QStringLiteral("SIP/2.0/UDP ([0-9.]+):(\\d+)"))
                                     .match(QString::fromLatin1(headerOf(bytes, "Via")));
                if (via.hasMatch()) {
                    m_engineHost = QHostAddress(via.captured(1));
                    m_enginePort = quint16(via.captured(2).toUInt());
                }
                ok += "Contact: " + headerOf(bytes, "Contact") + "\r\nExpires: 300\r\n";
            }
            ok += "Content-Length: 0\r\n\r\n";
            m_socket.writeDatagram(ok, datagram.senderAddress(), quint16(datagram.senderPort()));
        }
    }

    QUdpSocket m_socket;
    int m_keepAlives = 0;
    QHostAddress m_engineHost;
    quint16 m_enginePort = 0;
};

// Sockets of the registrar's address, one port each, that each send the engine an OPTIONS and
// then note whatever else comes to them.
class StrangerPorts
{
public:
    ~StrangerPorts()
    {
        for (const Port &port : m_ports)
            ::close(port.fd);
    }
    bool open(int count)
    {
        for (int i = 0; i < count; ++i) {
            Port port;
            port.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof(local);
            if (port.fd < 0 || ::bind(port.fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0
                || ::getsockname(port.fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
                return false;
            port.port = ntohs(local.sin_port);
            m_ports.push_back(port);
        }
        return true;
    }
    bool sendOptions(qsizetype first, qsizetype count, const QHostAddress &host, quint16 enginePort)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(host.toIPv4Address());
        to.sin_port = htons(enginePort);
        const QByteArray target = host.toString().toLatin1() + ':' + QByteArray::number(enginePort);
        for (qsizetype i = first; i < first + count && i < qsizetype(m_ports.size()); ++i) {
            const QByteArray at = "127.0.0.1:" + QByteArray::number(m_ports[i].port);
            const QByteArray options = "OPTIONS sip:1001@" + target + " SIP/2.0\r\n"
                                       "Via: SIP/2.0/UDP " + at + ";branch=z9hG4bK" + token() + ";rport\r\n"
                                       "Max-Forwards: 70\r\n"
                                       "From: <sip:pbx@127.0.0.1>;tag=" + token() + "\r\n"
                                       "To: <sip:1001@" + target + ">\r\n"
                                       "Call-ID: " + token() + "@127.0.0.1\r\n"
                                       "CSeq: 1 OPTIONS\r\n"
                                       "Content-Length: 0\r\n\r\n";
            if (::sendto(m_ports[i].fd, options.constData(), size_t(options.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to))
                != options.size())
                return false;
        }
        return true;
    }
    // Reads what came to every port: the first final answer is its answer, anything after it is
    // heard after the answer.
    void read()
    {
        char buffer[8192];
        for (Port &port : m_ports) {
            for (;;) {
                const ssize_t got = ::recv(port.fd, buffer, sizeof(buffer), 0);
                if (got < 0)
                    break;
                const QByteArray bytes(buffer, got);
                if (!port.answered && bytes.startsWith("SIP/2.0 2"))
                    port.answered = true;
                else if (port.answered)
                    port.heardAfter.append(bytes.left(40));
            }
        }
    }
    qsizetype answered(qsizetype first, qsizetype count) const
    {
        qsizetype n = 0;
        for (qsizetype i = first; i < first + count && i < qsizetype(m_ports.size()); ++i)
            n += m_ports[i].answered;
        return n;
    }
    // Ports that heard something after their answer, with the first thing each heard.
    QStringList heardAfterAnswer() const
    {
        QStringList heard;
        for (const Port &port : m_ports)
            if (!port.heardAfter.isEmpty())
                heard << QStringLiteral("%1: %2 datagram(s), first %3")
                             .arg(port.port)
                             .arg(port.heardAfter.size())
                             .arg(QString::fromLatin1(port.heardAfter.first().toPercentEncoding(" :/")));
        return heard;
    }
    qsizetype size() const { return qsizetype(m_ports.size()); }

private:
    struct Port
    {
        int fd = -1;
        quint16 port = 0;
        bool answered = false;
        QByteArrayList heardAfter;
    };
    std::vector<Port> m_ports;
};
// A caller from a port of its own that gives up while the engine rings: INVITE, CANCEL once it
// rings, the ACK of the 487.
class CancelledCaller
{
public:
    bool open(const QHostAddress &engine, quint16 enginePort)
    {
        m_engine = engine;
        m_enginePort = enginePort;
        if (!m_socket.bind(QHostAddress::LocalHost, 0))
            return false;
        m_at = "127.0.0.1:" + QByteArray::number(m_socket.localPort());
        m_branch = "z9hG4bK" + token();
        m_tag = token();
        m_callId = token() + "@127.0.0.1";
        return true;
    }
    quint16 port() const { return m_socket.localPort(); }
    bool send(const QByteArray &message) { return m_socket.writeDatagram(message, m_engine, m_enginePort) == message.size(); }
    bool heard(const QByteArray &start)
    {
        read();
        for (const QByteArray &message : std::as_const(m_heard))
            if (message.startsWith(start)) {
                if (start.startsWith("SIP/2.0 487"))
                    m_to = headerOf(message, "To");
                return true;
            }
        return false;
    }
    void endOfCall()
    {
        read();
        m_heardAtEnd = m_heard.size();
    }
    bool heardSinceEnd()
    {
        read();
        return m_heard.size() > m_heardAtEnd;
    }
    QByteArray invite() const
    {
        const QByteArray sdp = "v=0\r\no=c 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                               "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        return request("INVITE", "INVITE", "<" + target() + ">", "Contact: <sip:2002@" + m_at + ">\r\nContent-Type: application/sdp\r\n", sdp);
    }
    QByteArray cancel() const { return request("CANCEL", "CANCEL", "<" + target() + ">", {}, {}); }
    QByteArray ack() const { return request("ACK", "ACK", m_to, {}, {}); }

private:
    QByteArray target() const { return "sip:1001@" + m_engine.toString().toLatin1() + ':' + QByteArray::number(m_enginePort); }
    QByteArray request(const QByteArray &method, const QByteArray &sequenceMethod, const QByteArray &to, const QByteArray &headers,
                       const QByteArray &body) const
    {
        return method + " " + target() + " SIP/2.0\r\n"
               "Via: SIP/2.0/UDP " + m_at + ";branch=" + m_branch + "\r\n"
               "Max-Forwards: 70\r\n"
               "From: <sip:2002@127.0.0.1>;tag=" + m_tag + "\r\n"
               "To: " + to + "\r\n"
               "Call-ID: " + m_callId + "\r\n"
               "CSeq: 1 " + sequenceMethod + "\r\n" + headers +
               "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    void read()
    {
        while (m_socket.hasPendingDatagrams())
            m_heard.append(m_socket.receiveDatagram().data());
    }

    QUdpSocket m_socket;
    QHostAddress m_engine;
    quint16 m_enginePort = 0;
    QByteArray m_at, m_branch, m_tag, m_callId, m_to;
    QByteArrayList m_heard;
    qsizetype m_heardAtEnd = 0;
};
} // namespace

class tst_SipFarEnds : public QObject
{
    Q_OBJECT

    SIPManager *sip = nullptr;
    static constexpr const char *kSdp = "v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                        "m=audio @PORT@ RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

    // `far` calls from a port of its own; the user answers, the far end hangs up.
    bool answerAndEnd(RawFarEnd &far, const QHostAddress &engine, quint16 enginePort)
    {
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        if (!far.open(engine, enginePort) || !far.invite("application/sdp", kSdp) || !incoming.wait(10000))
            return false;
        const int id = incoming.first().first().value<SIPCallInfo>().callId;
        sip->answerCall(id);
        const QString ok = far.response(200, "INVITE");
        if (ok.isEmpty() || !far.ack(ok)
            || !QTest::qWaitFor([&] { return sip->callInfo(id).state == SIPCallInfo::Connected; }, 10000) || !far.bye())
            return false;
        return !far.response(200, "BYE").isEmpty() && QTest::qWaitFor([&] { return sip->callCount() == 0; }, 10000);
    }

private slots:
    void initTestCase()
    {
        // Two thousand sockets of the test's own beside the engine's.
        rlimit files{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &files) == 0);
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &files) == 0);
        QVERIFY2(files.rlim_cur >= 4096, "too few files may be opened here");
        sip = headlessEngine();
    }

    // Strangers from many ports of the registrar's address (the PBX relays everything from there)
    // cost the engine nothing once the stack's work with them is done: each port's channel is
    // let go at most 64×T1 after its last transaction ends, no port hears anything after its
    // answer, while the registrar's own port keeps getting its keep-alives and the account stays
    // registered.
    void strangersPortsAreLetGo_data()
    {
        QTest::addColumn<int>("optionsPorts");
        QTest::addColumn<int>("cancelledCalls");
        QTest::newRow("2,000 OPTIONS and 200 calls rung and cancelled, each from its own port, then a call answered and ended")
            << 2000 << 200;
    }
    void strangersPortsAreLetGo()
    {
        QFETCH(int, optionsPorts);
        QFETCH(int, cancelledCalls);
        HandRegistrar registrar;
        QVERIFY(registrar.open());
        QSignalSpy registered(sip, &SIPManager::didRegister);
        QVERIFY(sip->addAccount(sipCredentials(registrar.port())));
        QVERIFY(registered.wait(10000));
        QVERIFY(registrar.enginePort() != 0);
        const QHostAddress engine = registrar.engineHost();
        const quint16 enginePort = registrar.enginePort();
        // What the first call loads (its media, codecs, sound files) is no far end's.
        RawFarEnd warmUp;
        QVERIFY(answerAndEnd(warmUp, engine, enginePort));
        // The test's own sockets are made before the measure, so that nothing of the test's is
        // allocated among what the engine frees again.
        StrangerPorts strangers;
        QVERIFY(strangers.open(optionsPorts));
        std::vector<std::unique_ptr<CancelledCaller>> callers;
        for (int i = 0; i < cancelledCalls; ++i) {
            callers.push_back(std::make_unique<CancelledCaller>());
            QVERIFY(callers.back()->open(engine, enginePort));
        }
        RawFarEnd far;
        RawFarEnd next;
        const qint64 beforeKb = residentKb();
        constexpr qsizetype kBatch = 100;
        for (qsizetype first = 0; first < strangers.size(); first += kBatch) {
            const qsizetype count = std::min(kBatch, strangers.size() - first);
            QVERIFY(strangers.sendOptions(first, count, engine, enginePort));
            QVERIFY2(QTest::qWaitFor([&] { strangers.read(); return strangers.answered(first, count) == count; }, 20000),
                     qPrintable(QStringLiteral("%1 of %2 answered from %3").arg(strangers.answered(first, count)).arg(count).arg(first)));
        }

        // Calls rung and cancelled, each from a port of its own, one after another.
        for (int i = 0; i < cancelledCalls; ++i) {
            CancelledCaller &caller = *callers[size_t(i)];
            QVERIFY(caller.send(caller.invite()));
            QVERIFY2(QTest::qWaitFor([&] { strangers.read(); return caller.heard("SIP/2.0 180 "); }, 10000), qPrintable(QString::number(i)));
            QVERIFY(caller.send(caller.cancel()));
            QVERIFY2(QTest::qWaitFor([&] { strangers.read(); return caller.heard("SIP/2.0 487 "); }, 10000), qPrintable(QString::number(i)));
            QVERIFY(caller.send(caller.ack()));
            QVERIFY(QTest::qWaitFor([&] { return sip->activeCall().callId < 0 && sip->callCount() == 0; }, 10000));
        }
        for (auto &caller : callers)
            caller->endOfCall();

        // A call from a port of its own, answered and ended.
        QVERIFY(answerAndEnd(far, engine, enginePort));
        const qsizetype farHeard = far.messagesReceived();
        const qint64 peakKb = residentKb();

        // 60 s: what every port hears meanwhile is noted.
        const int keepAlivesBefore = registrar.keepAlives();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000) {
            QTest::qWait(250);
            strangers.read();
        }
        const qint64 afterKb = residentKb();

        const QStringList heard = strangers.heardAfterAnswer();
        QVERIFY2(heard.isEmpty(), qPrintable(QStringLiteral("%1 ports heard more: %2").arg(heard.size()).arg(heard.mid(0, 5).join(u'\n'))));
        QCOMPARE(far.messagesReceived(), farHeard);
        QStringList callersHeard;
        for (const auto &caller : callers)
            if (caller->heardSinceEnd())
                callersHeard << QString::number(caller->port());
        QVERIFY2(callersHeard.isEmpty(), qPrintable(QStringLiteral("cancelled callers heard more: ") + callersHeard.mid(0, 10).join(u' ')));
        QVERIFY2(registrar.keepAlives() > keepAlivesBefore, "the registrar got no keep-alive");
        QCOMPARE(sip->registrationState(), 2);
        qInfo().noquote() << QStringLiteral("resident: %1 kB before, %2 kB after the strangers, %3 kB 60 s later (%4 channels closed)")
                                 .arg(beforeKb).arg(peakKb).arg(afterKb).arg(SIPStackChannels::closedChannels());
        QVERIFY2(afterKb - beforeKb < 10 * 1024, qPrintable(QStringLiteral("%1 kB kept").arg(afterKb - beforeKb)));

        // Still a phone: the registrar's next call is rung.
        QVERIFY(next.open(engine, enginePort));
        QSignalSpy rung(sip, &SIPManager::incomingCall);
        QVERIFY(next.invite("application/sdp", kSdp));
        QVERIFY(rung.wait(10000));
        sip->hangupCall(rung.first().first().value<SIPCallInfo>().callId);
        QVERIFY(QTest::qWaitFor([&] { return next.messagesReceived() > 0 && !next.refusals().isEmpty(); }, 10000));
        sip->stop();
    }
};

QTEST_GUILESS_MAIN(tst_SipFarEnds)
#include "tst_sipfarends.moc"
