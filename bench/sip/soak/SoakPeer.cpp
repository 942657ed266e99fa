/*
 * Runs the soak's three UDP sockets and sorts what the engine sends. read() logs each datagram,
 * handles repeats from the stored answers and ACKs, offers the rest to the background handler and
 * queues what that does not take. waitFor(), takeAll() and serviceDefaults() then empty the queue.
 * open() must succeed before anything is sent or a port is asked for, and setEngine() must have
 * given the destination. Reading depends on a running event loop, which waitFor() provides while
 * it waits.
 */
#include "SoakPeer.h"

#include <QEventLoop>
#include <QNetworkDatagram>
#include <QTimer>
#include <QVariant>

namespace {
constexpr qsizetype kAnswersKept = 4096;

QByteArray answerKey(const SoakMessage &request)
{
    // The ACK of a non-2xx answer shares its INVITE's branch and belongs to its transaction.
    const QByteArray method = request.method() == "ACK" ? QByteArray("INVITE") : request.method();
    // The method is part of the key because a CANCEL carries the branch of the INVITE it cancels,
    // yet needs an answer of its own.
    return request.branch() + ' ' + method;
}
} // namespace

SoakPeer::SoakPeer(QObject *parent)
    : QObject(parent)
{
    m_clock.start();
}

bool SoakPeer::open()
{
    for (int i = 0; i < 3; ++i) {
        auto *socket = new QUdpSocket(this);
        // Port 0 lets the system choose a free port, which port() reads back afterwards.
        if (!socket->bind(QHostAddress(QString::fromLatin1(host(Socket(i)))), 0))
            return false;
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(1 << 20));
        m_sockets[i] = socket;
        connect(socket, &QUdpSocket::readyRead, this, [this, i] { read(Socket(i)); });
    }
    return true;
}

void SoakPeer::send(Socket from, const QByteArray &datagram)
{
    // Repeats sent from read() pass through here too, so they are logged and counted, and they
    // become lastSent().
    m_log.append({m_clock.elapsed(), '>', from, datagram});
    m_lastSent = datagram;
    ++m_sent;
    m_sockets[from]->writeDatagram(datagram, m_engineHost, m_enginePort);
}

void SoakPeer::respond(Socket from, const SoakMessage &request, const QByteArray &datagram)
{
    const QByteArray key = answerKey(request);
    // A key enters the order list only once, however many answers follow. After a 180 and then a
    // 200, the 200 replaces the 180 as the answer to repeat.
    if (!m_answers.contains(key))
        m_answerOrder.append(key);
    m_answers.insert(key, {from, datagram});
    // Beyond kAnswersKept the request first answered longest ago is forgotten; a repeat of it
    // would then be queued as new.
    while (m_answerOrder.size() > kAnswersKept)
        m_answers.remove(m_answerOrder.takeFirst());
    send(from, datagram);
}

void SoakPeer::acknowledge(Socket from, const SoakMessage &response, const QByteArray &ack)
{
    // Call-ID and CSeq number form the key, and read() builds the same string from a repeated 2xx,
    // so the two must stay alike.
    m_acks.insert(response.callId() + ' ' + QByteArray::number(response.cseq()), {from, ack});
    send(from, ack);
}

void SoakPeer::note(const QByteArray &text)
{
    // A note belongs to no socket; Registrar only fills the field.
    m_log.append({m_clock.elapsed(), '#', Registrar, text});
}

void SoakPeer::read(Socket s)
{
    QUdpSocket *socket = m_sockets[s];
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram d = socket->receiveDatagram();
        const QByteArray bytes = d.data();
        m_log.append({m_clock.elapsed(), '<', s, bytes});
        const SoakMessage m = SoakMessage::parse(bytes);
        // What cannot be parsed is already in the log, but goes no further.
        if (!m.valid())
            continue;
        if (m.isRequest()) {
            // A request answered already: its answer again (a retransmission), or the ACK of it.
            const auto it = m_answers.constFind(answerKey(m));
            if (it != m_answers.cend()) {
                // An ACK is never answered, so one that matches a stored INVITE answer is just
                // dropped. The ACK of a 2xx has a branch of its own and is queued.
                if (m.method() != "ACK")
                    send(it->first, it->second);
                continue;
            }
        } else if (m.code() >= 200 && m.cseqMethod() == "INVITE") {
            const auto it = m_acks.constFind(m.callId() + ' ' + QByteArray::number(m.cseq()));
            if (it != m_acks.cend()) {
                // Once an ACK is stored, a further final answer to that INVITE is not queued; only
                // a 2xx has the ACK sent again.
                if (m.code() < 300)
                    send(it->first, it->second);
                continue;
            }
        }
        const Received received{m, s, m_clock.elapsed()};
        if (m.method() == "INVITE") {
            // Recorded before the handlers see it, so inviteByBranch() also finds an INVITE that
            // has been taken since. The latest 64 are kept.
            m_invites.append(received);
            if (m_invites.size() > 64)
                m_invites.removeFirst();
        }
        if (m_background && m_background(received))
            continue;
        m_pending.append(received);
    }
    // Emitted once after the socket is drained, so one signal may stand for several messages, or
    // for none that was queued.
    Q_EMIT arrived();
}

std::optional<SoakPeer::Received> SoakPeer::waitFor(const std::function<bool(const Received &)> &match, int ms)
{
    const auto find = [&]() -> std::optional<Received> {
        for (qsizetype i = 0; i < m_pending.size(); ++i)
            if (match(m_pending.at(i)))
                return m_pending.takeAt(i);
        return std::nullopt;
    };
    // The queue is searched first, because the signal for a message already in it has passed and
    // would not wake the loop.
    if (auto found = find())
        return found;
    QEventLoop loop;
    std::optional<Received> result;
    // Each arrival searches the whole queue again. Messages that do not match stay there, in
    // order, for a later wait.
    const auto connection = connect(this, &SoakPeer::arrived, &loop, [&] {
        if ((result = find()))
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    disconnect(connection);
    return result;
}

QList<SoakPeer::Received> SoakPeer::takeAll()
{
    return std::exchange(m_pending, {});
}

void SoakPeer::serviceDefaults()
{
    if (!m_default)
        return;
    // The queue is emptied before the handler runs, so messages that arrive meanwhile wait for the
    // next call. The handler's result is not used. Without a handler the queue is left alone.
    const QList<Received> waiting = takeAll();
    for (const Received &r : waiting)
        m_default(r);
}

std::optional<SoakPeer::Received> SoakPeer::inviteByBranch(const QByteArray &branch) const
{
    // Searched from the newest back, so the latest INVITE with that branch is returned, as a copy.
    for (qsizetype i = m_invites.size() - 1; i >= 0; --i)
        if (m_invites.at(i).m.branch() == branch)
            return m_invites.at(i);
    return std::nullopt;
}
