/*
 * Plays the far end of calls to the engine, one after another, by writing SIP messages to a UDP
 * socket and watching the engine through its SIPManager. call() takes one call from INVITE to its
 * end, ping() sends a lone OPTIONS, and waitUntilLastCallForgotten() repeats the last BYE. All of
 * them wait in waitUntil(), whose nested event loop lets an engine on the same thread go on
 * working. Replies gather in m_seen, which is emptied before each new exchange.
 */
#include "RepeatCaller.h"

#include "SIPManager.h"
#include "screen/SipDatagramKit.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QTimer>

// The engine is given as host:port, so "host:5070" yields port 5070, and text without a port
// yields 0. m_target keeps both for the SIP headers.
RepeatCaller::RepeatCaller(SIPManager *sip, const QString &engine, bool portPerCall)
    : m_sip(sip)
    , m_target(engine.toLatin1())
    , m_host(engine.section(u':', 0, 0))
    , m_port(quint16(engine.section(u':', 1).toUInt()))
    , m_portPerCall(portPerCall)
{
}

namespace {
// Every request's Call-ID is new in this process, whichever caller sends it.
qint64 g_sent = 0;
} // namespace

bool RepeatCaller::fail(const QString &why)
{
    m_error = QStringLiteral("call %1 from port %2: %3").arg(m_count).arg(lastPort()).arg(why);
    return false;
}

bool RepeatCaller::openSocket()
{
    // One socket, and so one source port, serves all calls unless each is to have its own.
    if (m_socket && !m_portPerCall)
        return true;
    m_socket = std::make_unique<QUdpSocket>();
    m_seen.clear();
    return m_socket->bind(QHostAddress::LocalHost, 0);
}

// True means that the whole datagram was handed over, not that it arrived.
bool RepeatCaller::send(const QByteArray &datagram)
{
    return m_socket->writeDatagram(datagram, m_host, m_port) == datagram.size();
}

bool RepeatCaller::waitUntil(const std::function<bool()> &done, int ms)
{
    // A condition that already holds needs no loop, and its signal may have passed before the
    // connections below exist.
    if (done())
        return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto check = [&done, &loop] {
        if (done())
            loop.quit();
    };
    QObject::connect(m_socket.get(), &QUdpSocket::readyRead, &loop, check);
    QObject::connect(m_sip, &SIPManager::incomingCall, &loop, check);
    QObject::connect(m_sip, &SIPManager::callStateChanged, &loop, check);
    QObject::connect(m_sip, &SIPManager::callsUpdated, &loop, check);
    limit.start(ms);
    // A datagram that came while no one read the socket wakes no one (Qt signals once until it
    // is read): look again now and then as well.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start(20);
    loop.exec();
    // The condition is asked once more, so one met just as the time ran out still counts. It must
    // therefore bear being called repeatedly.
    return done();
}

// Searches all the replies kept since m_seen was last emptied, so one that came during an earlier
// wait is still found. With several matches the last is returned; when the time runs out, the
// result is empty.
QByteArray RepeatCaller::receive(const QByteArray &start, const QByteArray &needle)
{
    QByteArray found;
    waitUntil([&] {
        while (m_socket->hasPendingDatagrams())
            m_seen << m_socket->receiveDatagram().data();
        for (const QByteArray &d : std::as_const(m_seen))
            if (d.startsWith(start) && d.contains(needle))
                found = d;
        return !found.isEmpty();
    });
    return found;
}

bool RepeatCaller::call(Ending ending)
{
    ++m_count;
    ++g_sent;
    if (!openSocket())
        return fail(QStringLiteral("no socket"));
    // Only this call's messages are looked at.
    m_seen.clear();
    // The process id keeps callers in different processes apart: the seventh request of process
    // 4321 gets rc4321-7.
    const QByteArray tag = "rc" + QByteArray::number(QCoreApplication::applicationPid()) + '-' + QByteArray::number(g_sent);
    const QByteArray callId = "Call-ID: " + tag + "@127.0.0.1\r\n";
    const QByteArray from = "127.0.0.1:" + QByteArray::number(m_socket->localPort());
    int ours = -1;
    // Connected before the INVITE goes out, so the offer cannot be missed. The slot writes to a
    // local variable, hence the guard that disconnects it on every return.
    const QMetaObject::Connection incoming = QObject::connect(m_sip, &SIPManager::incomingCall, m_sip,
                                                              [&ours](const SIPCallInfo &info) { ours = info.callId; });
    const auto disconnect = qScopeGuard([&incoming] { QObject::disconnect(incoming); });

    if (!send(request("INVITE", m_target, from, "Content-Type: application/sdp\r\n", kSdp, tag)))
        return fail(QStringLiteral("INVITE not sent"));
    if (receive("SIP/2.0 180 ", callId).isEmpty())
        return fail(QStringLiteral("no 180"));
    if (!waitUntil([&] { return ours >= 0; }))
        return fail(QStringLiteral("not offered to the user"));
    if (ending == Ending::Cancelled) {
        if (!send(request("CANCEL", m_target, from, {}, {}, tag)))
            return fail(QStringLiteral("CANCEL not sent"));
        // A CANCEL brings two answers, 487 to the INVITE and 200 to the CANCEL itself, in either
        // order. The 487 needs an ACK, or it would be sent again.
        const QByteArray refused = receive("SIP/2.0 487 ", callId);
        if (refused.isEmpty() || receive("SIP/2.0 200 ", "CSeq: 1 CANCEL").isEmpty())
            return fail(QStringLiteral("no 487 and 200 to the CANCEL"));
        if (!send(ackOf(refused, m_target, from, tag)))
            return fail(QStringLiteral("ACK not sent"));
    } else {
        m_sip->answerCall(ours);
        const QByteArray ok = receive("SIP/2.0 200 ", callId);
        if (ok.isEmpty() || !send(ackOf(ok, m_target, from, tag)))
            return fail(QStringLiteral("no 200 to the INVITE"));
        if (!waitUntil([&] { return m_sip->callInfo(ours).state == SIPCallInfo::Connected; }))
            return fail(QStringLiteral("not connected"));
        // The BYE belongs to the call through its Call-ID and both tags, the To tag being the one
        // the engine chose in its 200. Its CSeq must be above the INVITE's 1.
        const QByteArray bye = "BYE sip:1001@" + m_target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + from + ";branch=z9hG4bK-bye-" + tag
                               + ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:2002@127.0.0.1>;tag=f" + tag
                               + "\r\nTo: <sip:1001@127.0.0.1>;tag=" + tagOf(ok, "To") + "\r\n" + callId
                               + "CSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n";
        m_lastBye = bye;
        m_lastCallId = callId;
        if (!send(bye) || receive("SIP/2.0 200 ", "CSeq: 2 BYE").isEmpty())
            return fail(QStringLiteral("no 200 to the BYE"));
    }
    // Waits for the engine to hold no calls at all, so no other call may be running meanwhile.
    if (!waitUntil([&] { return m_sip->calls().isEmpty(); }))
        return fail(QStringLiteral("the call did not end"));
    return true;
}

bool RepeatCaller::ping()
{
    ++m_count;
    ++g_sent;
    // Takes a new socket whatever m_portPerCall says, and a later call may go on using it.
    m_socket = std::make_unique<QUdpSocket>();
    m_seen.clear();
    if (!m_socket->bind(QHostAddress::LocalHost, 0))
        return fail(QStringLiteral("no socket"));
    const QByteArray tag = "rp" + QByteArray::number(QCoreApplication::applicationPid()) + '-' + QByteArray::number(g_sent);
    const QByteArray from = "127.0.0.1:" + QByteArray::number(m_socket->localPort());
    if (!send(request("OPTIONS", m_target, from, {}, {}, tag)))
        return fail(QStringLiteral("OPTIONS not sent"));
    if (receive("SIP/2.0 200 ", "Call-ID: " + tag + "@127.0.0.1\r\n").isEmpty())
        return fail(QStringLiteral("no 200 to the OPTIONS"));
    return true;
}

// Makes a fresh answered call, then repeats its BYE unchanged every second. While the engine
// remembers the transaction, it repeats its 200; once that is forgotten the BYE matches no call
// and gets 481, which ends the wait.
bool RepeatCaller::waitUntilLastCallForgotten(int ms)
{
    if (!call(Ending::Answered))
        return false;
    m_seen.clear();
    QTimer again;
    QObject::connect(&again, &QTimer::timeout, [this] { send(m_lastBye); });
    again.start(1000);
    send(m_lastBye);
    return waitUntil([this] {
        while (m_socket->hasPendingDatagrams())
            m_seen << m_socket->receiveDatagram().data();
        for (const QByteArray &d : std::as_const(m_seen))
            if (d.startsWith("SIP/2.0 481 ") && d.contains(m_lastCallId))
                return true;
        return false;
    }, ms);
}
