#pragma once

#include "SoakMessage.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUdpSocket>

#include <functional>
#include <optional>

// The soak's side of the wire: the registrar / proxy socket the engine registered at, a far end's
// own socket (for what the engine sends straight to a Contact), and a second far end on another
// loopback address (127.0.0.2: not the registrar's, so only a call's own messages from it count).
// Every datagram either way is kept in order, with the case and step it belonged to, so that a
// fault can be written out as the exact sequence that led to it.
//
// A small transaction layer answers what SIP's own retransmissions ask for: a request of the
// engine that was answered gets the same answer again, and a 2xx to our INVITE that was
// acknowledged gets the same ACK.
class SoakPeer : public QObject
{
    Q_OBJECT
public:
    enum Socket { Registrar = 0, Far = 1, Stranger = 2 };
    struct Received
    {
        SoakMessage m;
        Socket at = Registrar;
        qint64 ms = 0;
    };
    struct Entry
    {
        qint64 ms = 0;
        char direction = '>'; // '>' to the engine, '<' from it, '#' a note
        Socket socket = Registrar;
        QByteArray bytes;
    };

    explicit SoakPeer(QObject *parent = nullptr);
    bool open();
    quint16 port(Socket s) const { return m_sockets[s]->localPort(); }
    QByteArray host(Socket s) const { return s == Stranger ? "127.0.0.2" : "127.0.0.1"; }
    void setEngine(const QHostAddress &host, quint16 port) { m_engineHost = host; m_enginePort = port; }
    quint16 enginePort() const { return m_enginePort; }

    void send(Socket from, const QByteArray &datagram);
    // The response to one of the engine's requests (kept for its retransmissions).
    void respond(Socket from, const SoakMessage &request, const QByteArray &datagram);
    // The ACK of a 2xx to our INVITE (kept for the 2xx's retransmissions).
    void acknowledge(Socket from, const SoakMessage &response, const QByteArray &ack);
    void note(const QByteArray &text);

    // The first message received (and not yet taken) that `match` takes, waiting up to `ms`.
    std::optional<Received> waitFor(const std::function<bool(const Received &)> &match, int ms);
    // Takes every message waiting now, oldest first.
    QList<Received> takeAll();
    // Messages the soak's own logic did not take: answered by this, when set.
    void setDefaultHandler(std::function<bool(const Received &)> handler) { m_default = std::move(handler); }
    // Messages answered as they arrive, before any wait sees them (the registrar's REGISTERs);
    // true: taken.
    void setBackground(std::function<bool(const Received &)> handler) { m_background = std::move(handler); }
    // Hands whatever waits to the default handler.
    void serviceDefaults();

    // An INVITE the engine sent, by its branch (for a CANCEL of it that no case expected).
    std::optional<Received> inviteByBranch(const QByteArray &branch) const;

    const QList<Entry> &log() const { return m_log; }
    // The datagram sent last (to send it again, as a retransmission).
    QByteArray lastSent() const { return m_lastSent; }
    qsizetype logSize() const { return m_log.size(); }
    void clearLog() { m_log.clear(); }
    quint64 sentCount() const { return m_sent; }
    qint64 elapsed() const { return m_clock.elapsed(); }

Q_SIGNALS:
    void arrived();

private:
    void read(Socket s);

    QUdpSocket *m_sockets[3] = {};
    QHostAddress m_engineHost;
    quint16 m_enginePort = 0;
    QList<Received> m_pending;
    QList<Entry> m_log;
    QElapsedTimer m_clock;
    quint64 m_sent = 0;
    QByteArray m_lastSent;
    // Answers given, by the engine's branch and method; ACKs sent, by Call-ID and CSeq.
    QHash<QByteArray, QPair<Socket, QByteArray>> m_answers;
    QHash<QByteArray, QPair<Socket, QByteArray>> m_acks;
    QList<QByteArray> m_answerOrder;
    QList<Received> m_invites; // the latest INVITEs the engine sent
    std::function<bool(const Received &)> m_default;
    std::function<bool(const Received &)> m_background;
};
