/*
 * Plays the far end of a SIP conversation with the stack over a nonblocking loopback UDP socket.
 * The constructor learns the stack's address from its first socket, then binds one of its own; if
 * either step fails, the peer stays closed with an error text, and sending and receiving do
 * nothing. Incoming datagrams keep their sender's address, which is where answers go. The static
 * helpers pick values out of raw message text and need no open peer.
 */
#include "SIPProofPeer.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
QList<QByteArray> headerLines(const QByteArray &message)
{
    const qsizetype end = message.indexOf("\r\n\r\n");
    // Without a blank line the whole message counts as headers. Trimming removes the CR left by
    // splitting at LF.
    QList<QByteArray> lines = message.left(end < 0 ? message.size() : end).split('\n');
    for (QByteArray &line : lines)
        line = line.trimmed();
    return lines;
}

// The name of a header line (empty for the start line).
QByteArray nameOf(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    return colon <= 0 ? QByteArray() : line.left(colon).trimmed();
}

bool named(const QByteArray &field, const char *name, const char *compact)
{
    // A header without a compact form is looked up by passing its full name twice, as for CSeq.
    return qstricmp(field.constData(), name) == 0 || qstricmp(field.constData(), compact) == 0;
}
} // namespace

SIPProofPeer::SIPProofPeer(const QList<int> &stackSockets)
{
    socklen_t length = sizeof(m_stack);
    if (stackSockets.isEmpty() || ::getsockname(stackSockets.first(), reinterpret_cast<sockaddr *>(&m_stack), &length) != 0
        || m_stack.sin_family != AF_INET) {
        m_error = QStringLiteral("[SIPManager] The stack has no datagram socket to prove its corrections on");
        return;
    }
    if (m_stack.sin_addr.s_addr == htonl(INADDR_ANY))
        m_stack.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int own = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(address);
    // The port was left 0, so the kernel picks a free one at bind() and getsockname() reads it
    // back for m_ownAddress.
    if (own < 0 || ::bind(own, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::getsockname(own, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        // m_socket is not set yet, so the destructor would not close this descriptor.
        if (own >= 0)
            ::close(own);
        m_error = QStringLiteral("[SIPManager] No socket for the start's check of the stack's corrections");
        return;
    }
    m_socket = own;
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &m_stack.sin_addr, host, sizeof(host));
    m_stackAddress = QByteArray(host) + ':' + QByteArray::number(ntohs(m_stack.sin_port));
    m_ownAddress = "127.0.0.1:" + QByteArray::number(ntohs(address.sin_port));
}

SIPProofPeer::~SIPProofPeer()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

bool SIPProofPeer::send(const QByteArray &message) const
{
    return isOpen()
           && ::sendto(m_socket, message.constData(), size_t(message.size()), 0, reinterpret_cast<const sockaddr *>(&m_stack),
                       sizeof(m_stack))
                  == message.size();
}

QList<SIPProofPeer::Datagram> SIPProofPeer::received() const
{
    QList<Datagram> out;
    char buffer[8192];
    for (;;) {
        Datagram datagram;
        socklen_t length = sizeof(datagram.from);
        // A closed peer takes the same way out as an empty queue, giving an empty list.
        const ssize_t got = isOpen() ? ::recvfrom(m_socket, buffer, sizeof(buffer), MSG_DONTWAIT,
                                                  reinterpret_cast<sockaddr *>(&datagram.from), &length)
                                     : -1;
        if (got <= 0)
            return out;
        datagram.bytes = QByteArray(buffer, qsizetype(got));
        out.append(datagram);
    }
}

bool SIPProofPeer::answer(const Datagram &request, int code, const QByteArray &reason, const QByteArray &headers) const
{
    QByteArray response = "SIP/2.0 " + QByteArray::number(code) + ' ' + reason + "\r\n";
    const QList<QByteArray> lines = headerLines(request.bytes);
    // Starts at 1 because the start line can hold a colon too: "INVITE sip:a" would otherwise
    // yield the name "INVITE sip". The copied lines keep their order, which matters where there
    // are several Via lines.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray field = nameOf(lines.at(i));
        if (named(field, "Via", "v") || named(field, "From", "f") || named(field, "Call-ID", "i") || named(field, "CSeq", "CSeq"))
            response += lines.at(i) + "\r\n";
        else if (named(field, "To", "t"))
            response += lines.at(i) + (tagOf(lines.at(i)).isEmpty() ? ";tag=" + randomToken(8) : QByteArray()) + "\r\n";
    }
    // The last CR LF pair is the blank line that ends the headers, so further lines must come
    // before it, each with its own ending.
    response += headers + "Content-Length: 0\r\n\r\n";
    return isOpen()
           && ::sendto(m_socket, response.constData(), size_t(response.size()), 0,
                       reinterpret_cast<const sockaddr *>(&request.from), sizeof(request.from))
                  == response.size();
}

QByteArray SIPProofPeer::header(const QByteArray &message, const char *name, const char *compact)
{
    const QList<QByteArray> lines = headerLines(message);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (named(nameOf(line), name, compact))
            return line.mid(line.indexOf(':') + 1).trimmed();
    }
    return {};
}

QByteArray SIPProofPeer::tagOf(const QByteArray &addressHeader)
{
    // The 5 skips ";tag=" itself: "<sip:a@b>;tag=4f2;x=1" gives "4f2".
    const qsizetype at = addressHeader.indexOf(";tag=");
    if (at < 0)
        return {};
    QByteArray tag = addressHeader.mid(at + 5);
    const qsizetype end = tag.indexOf(';');
    return end < 0 ? tag.trimmed() : tag.left(end).trimmed();
}

int SIPProofPeer::sequenceOf(const QByteArray &message)
{
    // "314 INVITE" gives 314; text that is not a number gives 0, as a missing header does.
    return header(message, "CSeq", "CSeq").split(' ').value(0).toInt();
}

QByteArray SIPProofPeer::randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    // Fills every byte, so the uninitialized array is never read as it was; 8 bytes become 16 hex
    // characters.
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw.toHex();
}
