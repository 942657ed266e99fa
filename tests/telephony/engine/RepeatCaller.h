#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QHostAddress>
#include <QString>
#include <QUdpSocket>

#include <functional>
#include <memory>

class SIPManager;

// A far end that calls the engine again and again over UDP, as fast as the engine takes the
// calls: from one socket (one source port) or from a new socket per call, each call rung and
// cancelled, or answered by the user and hung up by the far end, through to the engine's end of
// it. Also OPTIONS, each from a socket of its own. For the memory a far end's calls leave behind.
class RepeatCaller
{
public:
    enum class Ending { Cancelled, Answered };

    // `engine`: where the engine listens (host:port, as its REGISTER's Via says).
    RepeatCaller(SIPManager *sip, const QString &engine, bool portPerCall);

    // One call through to its end: false (and `error` says why) when the engine did not answer
    // as a phone does.
    bool call(Ending ending);
    // One OPTIONS from a socket of its own, answered 200.
    bool ping();
    // Until the stack has forgotten every call so far: one more call, answered and hung up by
    // the far end, whose BYE is sent again each second. The BYE's transaction answers it again
    // while it lasts (RFC 3261 17.2.2: 32 s over UDP); once it is gone with its call, the stack
    // answers 481, and every call before it, whose transactions began earlier, is gone too.
    bool waitUntilLastCallForgotten(int ms = 60000);
    QString error() const { return m_error; }
    quint16 lastPort() const { return m_socket ? m_socket->localPort() : 0; }

private:
    bool openSocket();
    bool send(const QByteArray &datagram);
    // The first datagram that came starting with `start` and holding `needle`, once it came
    // (within 10 s); empty when none.
    QByteArray receive(const QByteArray &start, const QByteArray &needle);
    // Runs the event loop until `done` holds: woken by what comes on the socket or from the engine.
    bool waitUntil(const std::function<bool()> &done, int ms = 10000);
    bool fail(const QString &why);

    SIPManager *m_sip;
    QByteArray m_target;
    QHostAddress m_host;
    quint16 m_port = 0;
    bool m_portPerCall;
    std::unique_ptr<QUdpSocket> m_socket;
    QByteArrayList m_seen;
    qint64 m_count = 0;
    QByteArray m_lastBye;    // the last answered call's BYE
    QByteArray m_lastCallId; // its Call-ID header line
    QString m_error;
};
