// The SIP engine under junk datagrams at its UDP port (what a scanner or a flood sends): random
// bytes, 1 to 1,400 per datagram, from one socket on a thread of its own.
//   at rest:        OPTIONS round trips (the registrar's keep-alive) with no junk;
//   steady stream:  --rate datagrams a second (100): OPTIONS round trips, the time an INVITE takes
//                   to ring, the engine's CPU (the process's, less the sender's thread), and the
//                   socket's queue and the kernel's drops;
//   flood:          --flood-seconds (5) at full speed, then the OPTIONS round trip counted from
//                   the flood's end, and how long the queue took to empty;
//   --ramp:         rising rates, each for --ramp-seconds (5): whether the engine keeps up (the
//                   queue stays near empty, nothing dropped, an OPTIONS answered within a second).
//   --bloat:        header-bloat datagrams (about 60 KB, 7,800 distinct header names) at 2 and at
//                   50 a second, from another loopback address (127.0.0.2) and from the
//                   registrar's own, then list bloat from the registrar's address (16 KB, one
//                   header of 8,000 values) and datagrams just inside the limits (which the
//                   stack parses), each for --bloat-seconds (10): the GUI thread's
//                   longest gap (a 5 ms timer), OPTIONS round trips and the engine's CPU. Goal:
//                   gap under 100 ms, OPTIONS within 1 s, under a quarter of a core.
//   --foreign-junk: random 1,200-byte datagrams from 127.0.0.2 at --foreign-rate (10,000) a
//                   second, or at each of --foreign-rates (a comma-separated list): OPTIONS
//                   round trips (goal: 95 % within 1 s), the longest gap, the CPU (goal: under
//                   half a core).
//   --limits-rate:  datagrams just inside the limits from the registrar's address at this rate
//                   (goal at 150 a second: the longest gap under 100 ms), with the engine's time
//                   per datagram.
//   --registrar-junk: junk sent from the registrar's own address (a forged source): random
//                   1,200-byte datagrams at 2,000, 10,000 and 50,000 a second, empty ones at
//                   50,000, and SIP-looking ones (a request line, twelve header lines, a line of
//                   40 random bytes) at 2,000; then well-formed messages the stack would read at
//                   great cost or as more or less than one message (a Request-URI of 620
//                   parameters, Route headers of long host labels, a body without Content-Length
//                   of 1,000 lines, an INVITE of 14.9 KB with one, a blank line before 1,100
//                   header lines, two OPTIONS in one datagram, bytes after a body, an SDP of 6,000
//                   formats) at 30 a second,
//                   and two OPTIONS in one datagram at 2,000; each for --bloat-seconds. Goal: the
//                   registrar's OPTIONS 95 % within 1 s.
// OPTIONS are sent from the registrar's address with SIP's retransmissions (500 ms, doubling up
// to 4 s), as a registrar sends them.
// Run from the build folder: KT_SOURCE_DIR=<repo> bench/sip/bench_sipjunk [--rate N]
//   [--flood-seconds S] [--ramp] [--ramp-seconds S] [--no-stream] [--no-flood] [--bloat]
//   [--bloat-seconds S] [--foreign-junk] [--foreign-rate N] [--foreign-rates N,N,...] [--limits-rate N]
//   [--registrar-junk]
//   [--no-kernel-filter] (every datagram judged by the engine itself, as while a call is under way)
//   --parser-costs [--parser-repeats N]: the stack's parser at each limit of what the engine gives
//                   it and beyond (SipParserCosts.h), N parses a row (41); no engine is started.

#include "BenchEventLoop.h"
#include "SipParserCosts.h"
#include "JunkSender.h"
#include "SIPInboundFilter.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextStream>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

// The kernel's account of a UDP port on this machine: bytes waiting to be read, datagrams dropped.
struct UdpQueue
{
    qint64 bytes = -1;
    qint64 drops = -1;
};

UdpQueue udpQueue(quint16 port)
{
    QFile file(QStringLiteral("/proc/net/udp"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString portHex = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QStringList f = QString::fromLatin1(raw).simplified().split(u' ');
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
        if (f.size() < 13 || !f.at(1).endsWith(portHex))
            continue;
        UdpQueue q;
        q.bytes = f.at(4).section(u':', 1).toLongLong(nullptr, 16);
        q.drops = f.at(12).toLongLong();
        return q;
    }
    return {};
}

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// An OPTIONS from the registrar's address with SIP's retransmissions: milliseconds from its first
// sending (or from `since`, when given) to the answer, or -1 when none came within the time.
double optionsRoundTrip(const QHostAddress &host, quint16 port, int timeoutMs, const QElapsedTimer *since = nullptr)
{
    static int serial = 0;
    ++serial;
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::LocalHost, 0))
        return -1;
    const QString local = QStringLiteral("127.0.0.1:%1").arg(socket.localPort());
    const QString target = QStringLiteral("%1:%2").arg(host.toString()).arg(port);
    const QString callId = QStringLiteral("junk-bench-%1-%2").arg(QCoreApplication::applicationPid()).arg(serial);
    const QByteArray request = QStringLiteral("OPTIONS sip:1001@%1 SIP/2.0\r\n"
                                              "Via: SIP/2.0/UDP %2;branch=z9hG4bK-%3;rport\r\n"
                                              "Max-Forwards: 70\r\n"
                                              "From: <sip:registrar@%2>;tag=r%3\r\n"
                                              "To: <sip:1001@%1>\r\n"
                                              "Call-ID: %3\r\n"
                                              "CSeq: 1 OPTIONS\r\n"
                                              "Contact: <sip:registrar@%2>\r\n"
                                              "Content-Length: 0\r\n\r\n")
                                   .arg(target, local, callId)
                                   .toUtf8();
    QElapsedTimer clock;
    clock.start();
    double answeredMs = -1;
    QEventLoop loop;
    QObject::connect(&socket, &QUdpSocket::readyRead, &loop, [&] {
        while (socket.hasPendingDatagrams()) {
            const QByteArray answer = socket.receiveDatagram().data();
            if (answer.startsWith("SIP/2.0 200") && answer.contains(callId.toUtf8()) && answeredMs < 0) {
                answeredMs = since ? double(since->nsecsElapsed()) / 1e6 : double(clock.nsecsElapsed()) / 1e6;
                loop.quit();
            }
        }
    });
    QTimer resend;
    resend.setTimerType(Qt::PreciseTimer);
    int interval = 500;
    QObject::connect(&resend, &QTimer::timeout, &loop, [&] {
        socket.writeDatagram(request, host, port);
        interval = std::min(interval * 2, 4000);
        resend.start(interval);
    });
    QTimer::singleShot(timeoutMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    socket.writeDatagram(request, host, port);
    resend.start(interval);
    loop.exec();
    return answeredMs;
}

QString ms(double value)
{
    return value < 0 ? QStringLiteral("no answer") : QStringLiteral("%1 ms").arg(value, 0, 'f', 1);
}

// The median and the worst of some round trips; one without an answer is the worst.
QString medianAndWorst(QList<double> values)
{
    if (values.isEmpty())
        return {};
    std::sort(values.begin(), values.end(), [](double a, double b) { return b < 0 ? a >= 0 : a >= 0 && a < b; });
    return QStringLiteral("median %1, worst %2").arg(ms(values[values.size() / 2]), ms(values.last()));
}

const char *describe(JunkSender::Kind kind)
{
    switch (kind) {
    case JunkSender::Kind::Random:
        return "random 1,200-byte junk";
    case JunkSender::Kind::HeaderBloat:
        return "header bloat";
    case JunkSender::Kind::ListBloat:
        return "list bloat (16 KB, one header of 8,000 values)";
    case JunkSender::Kind::AtLimits:
        return "datagrams just inside the limits";
    case JunkSender::Kind::Empty:
        return "empty datagrams";
    case JunkSender::Kind::SipLooking:
        return "SIP-looking junk (40 random bytes in its headers)";
    case JunkSender::Kind::UriParameters:
        return "OPTIONS with a Request-URI of 620 parameters";
    case JunkSender::Kind::LongLabels:
        return "OPTIONS with 24 Route headers of hosts with labels of 63 letters";
    case JunkSender::Kind::UnmeasuredBody:
        return "OPTIONS with 1,000 body lines and no Content-Length";
    case JunkSender::Kind::UnmeasuredInvite:
        return "INVITEs of 14.9 KB with a thousand a= lines and no Content-Length";
    case JunkSender::Kind::BlankThenHeaders:
        return "a blank line and an OPTIONS of 1,100 header lines (15.5 KB)";
    case JunkSender::Kind::TwoMessages:
        return "two OPTIONS in one datagram";
    case JunkSender::Kind::TrailingBytes:
        return "OPTIONS with bytes after the body";
    case JunkSender::Kind::SdpFormats:
        return "INVITEs of 12 KB whose SDP lists 6,000 formats";
    }
    return "";
}

class Bench
{
public:
    Bench(SIPManager *sip, SIPLinphoneBackend *stack, const QHostAddress &host, quint16 port)
        : m_sip(sip), m_stack(stack), m_host(host), m_port(port), m_junk(host, port)
    {
    }

    // Back at rest: the stack's beat is its long one again.
    bool waitForRest()
    {
        return KTBench::waitUntil([this] { return m_stack->iterateIntervalMs() == SIPLinphoneBackend::idleIterateIntervalMs(); }, 30000);
    }

    void atRest()
    {
        waitForRest();
        QList<double> trips;
        for (int i = 0; i < 5; ++i) {
            trips << optionsRoundTrip(m_host, m_port, 10000);
            KTBench::sleepFor(500);
        }
        m_out << "at rest: OPTIONS " << medianAndWorst(trips) << "\n";
    }

    void stream(int rate)
    {
        waitForRest();
        m_junk.setRate(rate);
        // A stack that reads less than comes has a backlog by then.
        KTBench::sleepFor(5000);
        QList<double> trips;
        for (int i = 0; i < 5; ++i) {
            trips << optionsRoundTrip(m_host, m_port, 30000);
            KTBench::sleepFor(1000);
        }
        const double cpu0 = processCpuSeconds(), sender0 = m_junk.cpuSeconds();
        const quint64 sent0 = m_junk.sent();
        QElapsedTimer window;
        window.start();
        KTBench::sleepFor(10000);
        const double seconds = double(window.nsecsElapsed()) / 1e9;
        const double cpu = (processCpuSeconds() - cpu0 - (m_junk.cpuSeconds() - sender0)) / seconds;
        const double sent = double(m_junk.sent() - sent0) / seconds;
        const UdpQueue queue = udpQueue(m_port);
        const double ring = ringTime();
        m_junk.setRate(0);
        m_out << "steady stream of " << rate << " a second (sent " << QString::number(sent, 'f', 0) << " a second):\n"
              << "  OPTIONS " << medianAndWorst(trips) << "\n"
              << "  INVITE to the call offered (ringing): " << ms(ring) << "\n"
              << "  engine CPU " << QString::number(cpu * 100, 'f', 1) << " % of a core (the sender's thread left out)\n"
              << "  socket queue " << queue.bytes << " bytes, " << queue.drops << " datagrams dropped so far\n";
        drain(60000);
    }

    void flood(int seconds)
    {
        waitForRest();
        const UdpQueue before = udpQueue(m_port);
        const quint64 sent0 = m_junk.sent();
        m_junk.setRate(JunkSender::kFullSpeed);
        KTBench::sleepFor(seconds * 1000);
        m_junk.setRate(0);
        QElapsedTimer sinceEnd;
        sinceEnd.start();
        const UdpQueue atEnd = udpQueue(m_port);
        const double answered = optionsRoundTrip(m_host, m_port, 120000, &sinceEnd);
        drain(120000);
        const double drained = double(sinceEnd.nsecsElapsed()) / 1e6;
        m_out << "flood of " << seconds << " s at full speed (" << (m_junk.sent() - sent0) / quint64(std::max(1, seconds))
              << " a second sent, " << (atEnd.drops - before.drops) << " dropped by the kernel):\n"
              << "  queue at its end " << atEnd.bytes << " bytes\n"
              << "  OPTIONS answered " << ms(answered) << " after the flood's end\n"
              << "  queue empty " << ms(drained) << " after the flood's end\n";
    }

    // Datagrams from `from` (header bloat, or random junk of 1,200 bytes) at `rate` a second for
    // `seconds`: the GUI thread's longest gap, OPTIONS round trips from the registrar's address,
    // the engine's CPU, what it dropped unread.
    void unwanted(JunkSender::Kind kind, const QString &from, int rate, int seconds)
    {
        waitForRest();
        // One sending thread keeps up some 20,000 a second: more share a higher rate.
        const int threads = std::clamp((rate + 19999) / 20000, 1, 16);
        std::vector<std::unique_ptr<JunkSender>> senders;
        for (int i = 0; i < threads; ++i)
            senders.push_back(std::make_unique<JunkSender>(m_host, m_port, kind, QHostAddress(from), 1200));
        const auto sentSum = [&senders] {
            quint64 sum = 0;
            for (const auto &sender : senders)
                sum += sender->sent();
            return sum;
        };
        const auto cpuSum = [&senders] {
            double sum = 0;
            for (const auto &sender : senders)
                sum += sender->cpuSeconds();
            return sum;
        };
        const quint64 dropped0 = m_stack->droppedDatagrams();
        const UdpQueue before = udpQueue(m_port);
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, longest = 0;
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        const double cpu0 = processCpuSeconds(), sender0 = cpuSum();
        const quint64 sent0 = sentSum();
        for (const auto &sender : senders)
            sender->setRate(rate / threads);
        last = clock.elapsed();
        beat.start(5);
        QList<double> trips;
        while (clock.elapsed() < qint64(seconds) * 1000) {
            KTBench::sleepFor(700);
            trips << optionsRoundTrip(m_host, m_port, 10000);
        }
        const double secs = double(clock.nsecsElapsed()) / 1e9;
        const double cpu = (processCpuSeconds() - cpu0 - (cpuSum() - sender0)) / secs;
        const double sent = double(sentSum() - sent0) / secs;
        beat.stop();
        for (const auto &sender : senders)
            sender->setRate(0);
        const UdpQueue after = udpQueue(m_port);
        const char *what = describe(kind);
        const auto inTime = std::count_if(trips.begin(), trips.end(), [](double trip) { return trip >= 0 && trip < 1000; });
        m_out << "  " << what << " from "
              << from << " at " << rate << " a second (sent " << QString::number(sent, 'f', 0) << " a second, "
              << seconds << " s): longest gap " << longest << " ms, OPTIONS " << medianAndWorst(trips) << " ("
              << trips.size() << ", " << QString::number(100.0 * double(inTime) / double(std::max<qsizetype>(1, trips.size())), 'f', 0)
              << " % within 1 s), engine CPU " << QString::number(cpu * 100, 'f', 1) << " % of a core ("
              << QString::number(sent > 0 ? cpu / sent * 1e6 : 0, 'f', 1) << " µs a datagram), "
              << (m_stack->droppedDatagrams() - dropped0) << " dropped unread (by the engine or at its socket), "
              << (after.drops - before.drops) << " dropped by the kernel (its filter and a full queue)\n";
        m_out.flush();
        drain(60000);
    }

    // Keeping up: the queue near empty at the end of the step, nothing dropped, an OPTIONS answered
    // within a second.
    void ramp(int seconds)
    {
        m_out << "ramp (" << seconds << " s each): rate, sent a second, engine CPU, queue at the end, dropped, OPTIONS\n";
        for (int rate : {200, 500, 700, 1000, 2000, 5000, 10000, 20000}) {
            waitForRest();
            const UdpQueue before = udpQueue(m_port);
            const double cpu0 = processCpuSeconds(), sender0 = m_junk.cpuSeconds();
            const quint64 sent0 = m_junk.sent();
            QElapsedTimer window;
            window.start();
            m_junk.setRate(rate);
            KTBench::sleepFor(seconds * 1000);
            const double secs = double(window.nsecsElapsed()) / 1e9;
            const double cpu = (processCpuSeconds() - cpu0 - (m_junk.cpuSeconds() - sender0)) / secs;
            const double sent = double(m_junk.sent() - sent0) / secs;
            const UdpQueue after = udpQueue(m_port);
            const double options = optionsRoundTrip(m_host, m_port, 10000);
            m_junk.setRate(0);
            m_out << "  " << rate << ", " << QString::number(sent, 'f', 0) << ", " << QString::number(cpu * 100, 'f', 1)
                  << " %, " << after.bytes << " bytes, " << (after.drops - before.drops) << ", " << ms(options) << "\n";
            m_out.flush();
            drain(60000);
        }
    }

private:
    // A far end's INVITE to the moment the program is offered the call; the call is then declined.
    double ringTime()
    {
        SippProcess caller;
        QSignalSpy incoming(m_sip, &SIPManager::incomingCall);
        const QString target = QStringLiteral("%1:%2").arg(m_host.toString()).arg(m_port);
        if (!caller.start(QStringLiteral("caller.xml"), {target, QStringLiteral("-m"), QStringLiteral("1")}))
            return -1;
        QElapsedTimer clock;
        clock.start();
        if (!KTBench::waitUntil([&] { return !incoming.isEmpty(); }, 30000))
            return -1;
        const double ring = double(clock.nsecsElapsed()) / 1e6;
        m_sip->hangupCall(incoming.first().first().value<SIPCallInfo>().callId);
        KTBench::waitUntil([this] { return m_sip->callCount() == 0; }, 10000);
        return ring;
    }

    void drain(int timeoutMs)
    {
        KTBench::waitUntil([this] { return udpQueue(m_port).bytes == 0; }, timeoutMs);
    }

    SIPManager *m_sip;
    SIPLinphoneBackend *m_stack;
    QHostAddress m_host;
    quint16 m_port;
    JunkSender m_junk;
    QTextStream m_out{stdout};
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rate = 100, floodSeconds = 5, rampSeconds = 5, bloatSeconds = 10, foreignRate = 10000, limitsRate = 0, parserRepeats = 41;
    bool parserCosts = false;
    QList<int> foreignRates;
    bool ramp = false, stream = true, flood = true, bloat = false, foreignJunk = false, registrarJunk = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        const bool valued = i + 1 < args.size();
        if (arg == QLatin1String("--rate") && valued)
            rate = args.at(++i).toInt();
        else if (arg == QLatin1String("--flood-seconds") && valued)
            floodSeconds = args.at(++i).toInt();
        else if (arg == QLatin1String("--ramp-seconds") && valued)
            rampSeconds = args.at(++i).toInt();
        else if (arg == QLatin1String("--ramp"))
            ramp = true;
        else if (arg == QLatin1String("--bloat"))
            bloat = true;
        else if (arg == QLatin1String("--bloat-seconds") && valued)
            bloatSeconds = args.at(++i).toInt();
        else if (arg == QLatin1String("--foreign-junk"))
            foreignJunk = true;
        else if (arg == QLatin1String("--foreign-rate") && valued)
            foreignRate = args.at(++i).toInt();
        else if (arg == QLatin1String("--foreign-rates") && valued) {
            foreignJunk = true;
            for (const QString &each : args.at(++i).split(u','))
                foreignRates << each.toInt();
        } else if (arg == QLatin1String("--limits-rate") && valued)
            limitsRate = args.at(++i).toInt();
        else if (arg == QLatin1String("--registrar-junk"))
            registrarJunk = true;
        else if (arg == QLatin1String("--parser-costs"))
            parserCosts = true;
        else if (arg == QLatin1String("--parser-repeats") && valued)
            parserRepeats = std::max(1, args.at(++i).toInt());
        else if (arg == QLatin1String("--no-kernel-filter"))
            SIPInboundFilter::setKernelFilterEnabled(false);
        else if (arg == QLatin1String("--no-stream"))
            stream = false;
        else if (arg == QLatin1String("--no-flood"))
            flood = false;
    }
    QTextStream out(stdout);
    if (parserCosts) {
        SipParserCosts::run(out, parserRepeats);
        return 0;
    }
    SIPLinphoneBackend *stack = nullptr;
    SIPManager::setBackendFactory([&stack] { return stack = new SIPLinphoneBackend; });
    SIPManager *sip = headlessEngine();
    SippProcess server;
    if (!startAndRegister(sip, server)) {
        out << "no registration\n";
        return 1;
    }
    const QString firstRegister = server.messagesStartingWith(QStringLiteral("REGISTER")).value(0);
    const auto via = QRegularExpression(QStringLiteral("Via: SIP/2.0/UDP ([0-9.]+):(\\d+)")).match(firstRegister);
    if (!via.hasMatch() || !stack) {
        out << "our address is not in the REGISTER\n";
        return 1;
    }
    out << "engine listening on " << via.captured(1) << ':' << via.captured(2) << "\n";
    out.flush();
    {
        Bench bench(sip, stack, QHostAddress(via.captured(1)), quint16(via.captured(2).toUInt()));
        bench.atRest();
        if (stream)
            bench.stream(rate);
        if (flood)
            bench.flood(floodSeconds);
        if (ramp)
            bench.ramp(rampSeconds);
        if (bloat || foreignJunk || limitsRate > 0 || registrarJunk)
            out << "(limits: datagrams over " << SIPInboundFilter::kMaxMessageBytes << " bytes, "
                << SIPInboundFilter::kMaxHeaderBytes << " bytes of headers, " << SIPInboundFilter::kMaxHeaderLines
                << " header lines or " << SIPInboundFilter::kMaxHeaderValues
                << " header values of those the stack is given, a Request-URI of more than " << SIPDatagramCheck::kMaxRequestUriExtraBytes
                << " bytes of user and parameters, addresses whose host labels and user names cost more than "
                << SIPDatagramCheck::kMaxAddressCost << " (the squares of the labels' lengths and half those of the users'), an SDP body of more than "
                << SIPDatagramCheck::kMaxSdpFormats
                << " formats: answered when from the registrar, dropped unread otherwise; any not from the registrar, any that is no whole SIP"
                   " message and any response to no request sent are dropped unread)\n";
        out.flush();
        if (bloat)
            for (const QString &from : {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1")})
                for (int perSecond : {2, 50})
                    bench.unwanted(JunkSender::Kind::HeaderBloat, from, perSecond, bloatSeconds);
        if (bloat)
            for (int perSecond : {2, 50}) {
                bench.unwanted(JunkSender::Kind::ListBloat, QStringLiteral("127.0.0.1"), perSecond, bloatSeconds);
                bench.unwanted(JunkSender::Kind::AtLimits, QStringLiteral("127.0.0.1"), perSecond, bloatSeconds);
            }
        if (foreignRates.isEmpty())
            foreignRates << foreignRate;
        if (foreignJunk)
            for (int perSecond : std::as_const(foreignRates))
                bench.unwanted(JunkSender::Kind::Random, QStringLiteral("127.0.0.2"), perSecond, bloatSeconds);
        if (limitsRate > 0)
            bench.unwanted(JunkSender::Kind::AtLimits, QStringLiteral("127.0.0.1"), limitsRate, bloatSeconds);
        if (registrarJunk) {
            const QString registrar = QStringLiteral("127.0.0.1");
            for (int perSecond : {2000, 10000, 50000})
                bench.unwanted(JunkSender::Kind::Random, registrar, perSecond, bloatSeconds);
            bench.unwanted(JunkSender::Kind::Empty, registrar, 50000, bloatSeconds);
            bench.unwanted(JunkSender::Kind::SipLooking, registrar, 2000, bloatSeconds);
            // Well-formed messages a peer may send through the registrar that the stack would read
            // at great cost, or as more or less than one message.
            for (JunkSender::Kind kind : {JunkSender::Kind::UriParameters, JunkSender::Kind::LongLabels, JunkSender::Kind::UnmeasuredBody,
                                          JunkSender::Kind::UnmeasuredInvite, JunkSender::Kind::BlankThenHeaders,
                                          JunkSender::Kind::TwoMessages, JunkSender::Kind::TrailingBytes, JunkSender::Kind::SdpFormats})
                bench.unwanted(kind, registrar, 30, bloatSeconds);
            bench.unwanted(JunkSender::Kind::TwoMessages, registrar, 2000, bloatSeconds);
        }
    }
    sip->stop();
    return 0;
}
