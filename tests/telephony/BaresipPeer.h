#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>

// Free on loopback for TCP and UDP, with the `extra` ports above it free for TCP too. Below the
// range the system hands out for outgoing connections, so none takes it meanwhile.
quint16 freeLoopbackPort(int extra = 0);

// The demo's SIP server (Kamailio with the repository's configuration) on loopback, for one test
// executable: UDP and TLS on free ports, subscribers written before it starts (it caches its
// tables and cannot reload them).
class KamailioServer
{
public:
    struct Subscriber
    {
        QString username;
        QString password;
        QString extension; // dialled number when it differs from the user name
    };

    ~KamailioServer();
    // The digest algorithm of the server's challenges ("SHA-256"), set before start; MD5 by default.
    void setDigestAlgorithm(const QString &algorithm) { m_algorithm = algorithm; }
    // Before start: a REGISTER's 401 offers a second challenge after the server's own, in this
    // algorithm ("MD5" or "SHA-256"), which it does not take.
    void setSecondRegisterChallenge(const QString &algorithm) { m_secondAlgorithm = algorithm; }
    // Before start: a direct line, `number` (tel:number or sip:number@domain;user=phone), that
    // reaches the subscriber at `to` with the To as dialled; the subscriber's own INVITEs, REFERs
    // and BYEs in such a call are challenged, and the log says who signed each.
    void setDirectLine(const QString &number, const QString &to)
    {
        m_directLine = number;
        m_directLineTo = to;
    }
    bool start(const QList<Subscriber> &subscribers, QString *error);
    void stop();
    quint16 udpPort() const { return m_udpPort; }
    // The SIP domain the subscribers are in (the server's alias).
    static QString domain() { return QStringLiteral("localhost"); }
    QString log() const;

private:
    bool tryStart(QString *error);

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_udpPort = 0;
    QString m_algorithm;
    QString m_secondAlgorithm;
    QString m_directLine;
    QString m_directLineTo;
};

// Debian's baresip as an independent SIP peer, registered at a KamailioServer and driven through
// its control interface (ctrl_tcp: netstring-framed JSON commands, responses and events). It
// speaks opus (its tone source runs at 48 kHz only), sends a 440 Hz tone, plays what it receives nowhere and prints every SIP message it sends or
// receives (its SIP trace), which the test reads back.
class BaresipPeer : public QObject
{
    Q_OBJECT
public:
    struct SipMessage
    {
        bool sent = false; // by baresip
        QString text;
        QString firstLine() const { return text.section(QLatin1Char('\n'), 0, 0).trimmed(); }
        // The value of the first header with that name ("CSeq", "From"), empty when absent.
        QString header(const QString &name) const;
    };

    // One line (user agent) of the peer: user@KamailioServer::domain().
    struct Line
    {
        QString user;
        QString password;
        QString displayName;
        bool answersByItself = false;
        // The codecs it offers and takes, in its order of preference ("PCMU/8000/1,opus/48000/2");
        // empty: every codec it has, opus first.
        QString codecs;
        // Its microphone ("aufile,/path/to.wav"); empty: the 440 Hz tone.
        QString source;
    };

    ~BaresipPeer() override;
    // Before start: every call's received sound is kept (baresip's sndfile module).
    void setRecording(bool recording) { m_recording = recording; }
    // The sound of the newest stream received since a recording began (16-bit samples of its
    // first channel) and its sample rate; empty when none was kept.
    QByteArray lastReceivedSound(int *rate) const;
    // Registers every line; the first is the one commands act on.
    bool start(const QList<Line> &lines, quint16 registrarPort, QString *error);
    void stop();

    // Runs a control command; the response object ({"ok", "data"}), empty when none came.
    QJsonObject command(const QString &name, const QString &params = {}, int timeoutMs = 5000);

    // Events in the order they came ({"type", "param", "peeruri", "peerdisplayname", ...}).
    QList<QJsonObject> events() const { return m_events; }
    int eventCount() const { return int(m_events.size()); }
    // The first event of the type at or after index `from`; empty when none (yet).
    QJsonObject event(const QString &type, int from = 0) const;
    bool waitForEvent(const QString &type, int from = 0, int timeoutMs = 10000);
    QStringList eventTypes(int from = 0) const;

    // Every SIP message of the trace so far.
    QList<SipMessage> messages() const;
    // Messages whose first line starts with the text, sent by baresip or received by it.
    QList<SipMessage> messagesStartingWith(const QString &firstLine, bool sentByBaresip) const;
    // Responses with the code received or sent for a request method ("NOTIFY").
    QList<SipMessage> responsesTo(const QString &method, bool sentByBaresip) const;
    QString output() const { return m_output; }

private:
    void readControl();
    void readOutput();

    QTemporaryDir m_dir;
    QProcess m_process;
    QTcpSocket m_control;
    QByteArray m_controlBuffer;
    QString m_output;
    QList<QJsonObject> m_events;
    QList<QJsonObject> m_responses;
    int m_token = 0;
    bool m_recording = false;
};
