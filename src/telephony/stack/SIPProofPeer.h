#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <netinet/in.h>

// The SIP peer that the start's proof of the stack corrections (SIPStackProof) talks to the stack
// with: a UDP socket of its own on loopback, facing the stack's datagram socket. It sends and
// reads SIP text as it is on the wire, and answers requests as a SIP server would.
class SIPProofPeer
{
public:
    struct Datagram
    {
        QByteArray bytes;
        sockaddr_in from{};
    };

    // Faces the first of the stack's datagram sockets; `error()` says why it could not.
    explicit SIPProofPeer(const QList<int> &stackSockets);
    ~SIPProofPeer();
    SIPProofPeer(const SIPProofPeer &) = delete;
    SIPProofPeer &operator=(const SIPProofPeer &) = delete;

    bool isOpen() const { return m_socket >= 0; }
    int socket() const { return m_socket; }
    // Why the peer has no socket (a log line of the engine's), empty when it has one.
    QString error() const { return m_error; }
    // host:port of the stack's datagram socket, and of the peer's own.
    QByteArray stackAddress() const { return m_stackAddress; }
    QByteArray ownAddress() const { return m_ownAddress; }

    // To the stack's socket.
    bool send(const QByteArray &message) const;
    // What has come in so far (nothing is waited for).
    QList<Datagram> received() const;
    // Answers a request that came in with `code` (`headers`: further lines, each ending in CR LF),
    // to where it came from, as RFC 3261 answers over UDP.
    bool answer(const Datagram &request, int code, const QByteArray &reason, const QByteArray &headers = {}) const;

    // The value of a header of a SIP message (full or compact name), without leading blanks.
    static QByteArray header(const QByteArray &message, const char *name, const char *compact);
    // The tag parameter of a From or To value.
    static QByteArray tagOf(const QByteArray &addressHeader);
    // The number of a message's CSeq (0 when it has none).
    static int sequenceOf(const QByteArray &message);
    // Random hex text of 2 × `bytes` characters, for tags, branches and Call-IDs.
    static QByteArray randomToken(int bytes);

private:
    int m_socket = -1;
    sockaddr_in m_stack{};
    QByteArray m_stackAddress;
    QByteArray m_ownAddress;
    QString m_error;
};
