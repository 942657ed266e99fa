#pragma once

#include "SIPDatagramCheck.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <linux/filter.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

struct bctbx_ssl_context_struct; // bctoolbox's bctbx_ssl_context_t

// Bounds what the SIP stack parses before it parses it. The stack runs on the GUI thread and parses
// a whole message before anything of ours sees it, at a cost that grows with the square of the
// number of headers (one 60 KB datagram of 7,800 header names: 1.75 s).
//
// Datagrams: the head of each SIP UDP listening socket's queue is looked at (peeked) before the
// stack is iterated, and dropped unread when it comes from an address that is not the account's
// server (unless it belongs to a call under way, by its Call-ID, as the request guard takes
// requests of a dialog from anywhere, or answers a request the stack sent), is larger or gives the
// stack more header lines than any real SIP message, is no whole SIP message (SIPDatagramCheck), or
// answers no request the stack sent, until the head is one the stack may read, the queue is empty,
// or the pass's slice of time is used up; a request among them from the server, or of a call under
// way, gets the screen's own answer (answerCode). The stack then reads a datagram as the message
// alone (stackReceiveFrom). The stack's own look at its sockets (poll) is screened the same way, so it
// never reads a head not vetted, and is iterated on its beat whatever a socket holds.
// Connections (the engine listens on TLS only): while the stack is iterated under a Scope, a
// connection it accepts from an address that is not the server's is shut down at once, and a TLS
// stream whose message (decrypted) exceeds the same limits is closed before the stack gets those
// bytes.
class SIPInboundFilter
{
public:
    // What the stack may be given to parse (see SIPDatagramCheck).
    static constexpr int kMaxMessageBytes = SIPDatagramCheck::kMaxMessageBytes;
    static constexpr int kMaxHeaderBytes = SIPDatagramCheck::kMaxHeaderBytes;
    static constexpr int kMaxHeaderLines = SIPDatagramCheck::kMaxHeaderLines;
    static constexpr int kMaxHeaderValues = SIPDatagramCheck::kMaxHeaderValues;
    // How long one pass may drop datagrams from a socket before the GUI thread is let go for other
    // work (a drop costs a few microseconds: a flood of tens of thousands a second takes a few
    // milliseconds a pass).
    static constexpr qint64 kDrainSliceNs = 4'000'000;

    // NotSip: no whole SIP message; NoRequest: a response to no request the stack sent; Limit: a
    // message the stack would read at too great a cost (Drop::limit says which); ScreenAck: the
    // ACK of an answer the screen gave itself.
    enum class Reason { Source, Size, Headers, NotSip, NoRequest, Limit, ScreenAck };
    struct Drop
    {
        sockaddr_storage source{};
        QHostAddress from() const;
        quint16 port() const;
        Reason reason = Reason::Source;
        qint64 bytes = 0;
        int headerLines = 0;
        int headerValues = 0;
        SIPDatagramCheck::Limit limit = SIPDatagramCheck::Limit::None;
        SIPDatagramCheck::Part part = SIPDatagramCheck::Part::None; // with Limit::Part
        bool partMissing = false;
        int answered = 0; // the code the screen answered the request with (0: none)
    };
    // A request from the server, or of a call under way, that the stack may not read is answered
    // by the screen (SIPScreenAnswer) with the code RFC 3261 gives (0: it gets none): 513 Message
    // Too Large for its size or cost, 414 for a Request-URI too long to parse, 416 for one of
    // another scheme, 501 for a method longer than the stack reads, 400 for its form (Bad CSeq for
    // a CSeq number of 2^31 or more, and naming the mandatory part missing or unreadable). Responses,
    // ACKs and strangers' datagrams are never answered.
    static int answerCode(const Drop &drop, const char **reason);
    // That code for the request `data` holds (its headers at least): 416 instead of 400 for a
    // Request-URI of a scheme the stack does not read (RFC 3261 8.2.2.1).
    static int refusalCode(const Drop &drop, const char *data, qsizetype size, const char **reason);
    // At most this many answers a second (none during a flood): a forged source is answered too.
    // An answer is hardly longer than its request. (At 20, a proxy's burst of refused requests
    // went partly unanswered: a run of 65 such requests in one second had 4 of its 400s missing.)
    static constexpr int kAnswersPerSecond = 200;

    SIPInboundFilter() = default;
    ~SIPInboundFilter();
    SIPInboundFilter(const SIPInboundFilter &) = delete;
    SIPInboundFilter &operator=(const SIPInboundFilter &) = delete;

    // Where messages are taken from: the server's addresses (empty: not known yet, then any
    // address passes), and the Call-IDs of the calls under way.
    void setPolicy(const QList<QHostAddress> &servers, const QByteArrayList &callIds);
    // Where the stack has sent a REGISTER from one of the datagram sockets: the registrar as the
    // stack resolved its name, which may have moved since the program looked it up (a fail-over).
    // Those addresses count as the server's too; each is handed out once here.
    QList<QHostAddress> takeRegistrarDestinations();
    // Another account: the destinations of the last one's REGISTERs no longer count.
    void forgetRegistrarDestinations();
    void setDropReporter(std::function<void(const Drop &)> reporter) { m_report = std::move(reporter); }

    enum class Head {
        Empty,      // nothing waits
        Acceptable, // the datagram at the head may be read by the stack
        Unvetted,   // this pass's time is used up and the head is not vetted yet
    };
    // Drops what the stack may not read from the head of the socket's queue for at most
    // `budgetNs`.
    Head vetDatagrams(int socket, qint64 budgetNs = kDrainSliceNs);

    // The stack's SIP UDP listening sockets. While the stack is iterated under a Scope, it sees
    // one of them readable only when the datagram at its head is one it may read (the junk before
    // it dropped for a short while): whatever a socket holds, its timers, connections and other
    // sockets keep their beat.
    void setDatagramSockets(const QList<int> &sockets);
    QList<int> datagramSockets() const { return m_datagramSockets; }

    // During a flood (a thousand drops a second, or more than a pass can drop) the kernel drops,
    // before they are queued, datagrams larger than the limit and those whose first bytes begin
    // no SIP message, and, while no call is under way and the server's IPv4 addresses are known,
    // those from any other IPv4 address (a socket filter, SIPKernelFilter): the flood then costs
    // this thread nothing, and the socket's queue holds what the stack may read. Ten seconds
    // after it ends, each datagram is judged (and logged) here again. Off: everything is judged
    // here (for measurements of this path).
    static void setKernelFilterEnabled(bool enabled);
    // How long drops must stay under a flood's rate before the kernel's filter is taken off
    // (tests shorten it).
    static void setFloodHoldMs(int ms);
    bool kernelFilterAttached() const { return m_kernelFilter; }

    // The stack's own look at its sockets (its poll()) passes through this file, so that it never
    // sees a head not vetted: counted each time it looks at a datagram socket of this filter. A
    // stack whose poll() is bound elsewhere (another build of its libraries) never counts.
    quint64 screenedPolls() const { return m_screenedPolls; }
    // Tests: the screening as if the stack's poll() were bound elsewhere.
    static void setPollScreeningBypassed(bool bypassed);

    // Dropped here, and by the kernel at the datagram sockets (its socket filter, a full queue).
    quint64 droppedDatagrams() const;
    quint64 refusedConnections() const { return m_refusedConnections; }
    quint64 closedStreams() const { return m_closedStreams; }

    // While one lives, connections accepted and TLS streams read on this thread are checked by
    // `filter`.
    class Scope
    {
    public:
        explicit Scope(SIPInboundFilter *filter);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        SIPInboundFilter *m_previous;
    };

    // The filter of the Scope under way on this thread, or null.
    static SIPInboundFilter *inScope();

    // Internal, for the stack's calls that this file stands in front of.
    bool acceptsConnectionFrom(const sockaddr *address) const;
    void noteRefusedConnection() { ++m_refusedConnections; }
    // Takes the bytes just read from a stream: appends to *out what the stack may be given now,
    // to *answers the screen's answers to write on it. False when the stream cannot be framed.
    bool streamRead(const void *stream, const char *data, qsizetype size, QByteArray *out, QByteArrayList *answers);
    // The bytes of the stream's current message held back from the stack so far.
    static qsizetype streamHeld(const void *stream);
    // Takes readability away from the datagram sockets in `fds` whose head the stack may not read;
    // `ready` is poll()'s result, the new one is returned.
    int screenPolled(pollfd *fds, nfds_t count, int ready);
    // The stack sends `data` from `socket` to `to` (any thread; REGISTER destinations and the
    // branches of requests are noted).
    static void noteSent(int socket, const void *data, size_t size, const sockaddr *to);
    // Internal: the stack's poll() looked at these sockets.
    void notePolled(const pollfd *fds, nfds_t count);

    // The stack's calls to these functions, as SIPStackEntryPoints.cpp hands them here; each calls
    // the library's own.
    static int stackPoll(pollfd *fds, nfds_t count, int timeout);
    static int stackAccept(int socket, sockaddr *address, socklen_t *length);
    static ssize_t stackSendTo(int socket, const void *message, size_t length, int flags, const sockaddr *to, socklen_t toLength);
    static int32_t stackSslRead(bctbx_ssl_context_struct *context, unsigned char *buffer, size_t length);
    // The stack's read of a vetted datagram: bytes after the message's body are cut off, and a
    // body without Content-Length is given its length (RFC 3261 18.3).
    static ssize_t stackReceiveFrom(int socket, void *buffer, size_t length, int flags, sockaddr *from, socklen_t *fromLength);
    static void stackSslContextFree(bctbx_ssl_context_struct *context);

private:
    bool fromServer(const sockaddr *address) const;
    void addServer(const QHostAddress &address);
    // Takes in the registrar destinations the stack's sends noted since.
    void mergeSentTo();
    void noteFlood(qint64 now);
    // Ends the kernel's dropping once the flood is over.
    void watchFlood();
    // Attaches, replaces or detaches the kernel's socket filter as the policy now asks.
    void updateKernelFilter();
    // Whether the stack sent the request this response answers (its first Via's branch).
    bool sentRequest(const QByteArray &branch) const;
    // Whether the datagram at the head may be a response to the stack's requests (read in full
    // then, whatever its source).
    bool mayAnswerUs(int socket) const;
    void drop(int socket, const Drop &drop);
    // One more answer may go now (none during a flood, and at most kAnswersPerSecond a second).
    bool takeAnswerSlot();
    // Sends the screen's answer to the request refused at the socket's head (`peeked`: its first
    // bytes are in m_buffer), when it gets one; its code, or 0.
    int answer(int socket, const Drop &drop, bool server, qsizetype peeked);
    // Once per kind of failure: a socket option the filter needs was refused.
    void optionFailed(const char *what, const QString &error);

    QList<int> m_datagramSockets;
    std::vector<quint32> m_servers4;
    std::vector<QByteArray> m_servers6;
    bool m_serversKnown = false;
    QList<QHostAddress> m_sentTo;       // registrar destinations taken in, kept across policies
    QList<QHostAddress> m_sentToFresh;  // of those, not yet handed out
    bool m_kernelFilter = false;         // a socket filter is attached to the datagram sockets
    quint64 m_screenedPolls = 0;
    QList<QByteArray> m_failedOptions;   // logged once each
    qint64 m_floodUntilNs = 0;           // a flood is taken to last until then (0: none)
    qint64 m_windowStartNs = 0;
    int m_windowDrops = 0;
    quint64 m_kernelDropsSeen = 0;
    qint64 m_kernelCheckNs = 0;
    std::vector<sock_filter> m_kernelProgram;
    QList<int> m_kernelSockets;
    QByteArrayList m_callIds;
    QByteArray m_buffer;
    std::function<void(const Drop &)> m_report;
    quint64 m_droppedDatagrams = 0;
    qint64 m_answerWindowNs = 0;
    int m_answersInWindow = 0;
    quint64 m_refusedConnections = 0;
    quint64 m_closedStreams = 0;
};
