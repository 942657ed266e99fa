#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>

struct srtp_ctx_t_;

// A far end written by hand, for calls whose SDP no SIP peer here writes (any mix of streams,
// multipart bodies): it calls the engine from the registrar's address over UDP, keeps the
// dialog's tags and sequence numbers, answers what the engine sends when told, and has an RTP and
// RTCP pair of its own that sends 20 ms PCMU frames to the engine's audio and reads what the
// engine sends back: in SRTP (libsrtp) when the engine's SDP gives that audio keys (RFC 4568),
// with the keys of its own that its SDPs name.
class RawFarEnd : public QObject
{
    Q_OBJECT
public:
    // One m-line of an SDP: its media, port, transport and formats.
    struct MediaLine
    {
        QString media;
        int port = 0;
        QString proto;
        QStringList formats;
    };
    static QList<MediaLine> mediaLines(const QString &sdp);
    // The SDP of a SIP message (its body), its lines split.
    static QString bodyOf(const QString &message);
    static QString headerOf(const QString &message, const QString &name);

    explicit RawFarEnd(QObject *parent = nullptr);
    ~RawFarEnd() override;

    // Binds its SIP socket on `address` (the registrar's) and its media pair; false when it could not.
    bool open(const QHostAddress &engine, quint16 enginePort, const QString &address = QStringLiteral("127.0.0.1"));
    quint16 mediaPort() const { return m_rtp.localPort(); }

    // Requests of the dialog (an INVITE starts a new one), with `body` of `contentType` ("@PORT@"
    // in it stands for the media port, "@KEY@" for its SRTP key of a 128-bit suite as a=crypto
    // writes it, "@KEY256@" for one of a 256-bit suite).
    bool invite(const QByteArray &contentType, const QByteArray &body);
    bool reinvite(const QByteArray &sdp);
    // The ACK of the final answer to our last INVITE, and a BYE.
    bool ack(const QString &finalAnswer);
    bool bye();
    // Answers a request the engine sent (with an SDP, or none).
    bool answer(const QString &request, int code, const QByteArray &sdp = {});

    // The next response with this code to our request of that method, or the next request of
    // that method from the engine, once it came (empty after `ms`).
    QString response(int code, const QByteArray &method, int ms = 10000);
    QString request(const QByteArray &method, int ms = 10000);
    // Every response with a code of 300 or more that came (to any request).
    QStringList refusals() const;
    // How many datagrams came to its SIP socket so far.
    qsizetype messagesReceived();

    // Sends PCMU frames to the engine's audio (`sdp`: its SDP, `index` the m-line) until stopped,
    // in SRTP of the suite and with the key that m-line's first a=crypto names.
    bool startRtp(const QString &sdp, int index);
    void stopRtp();
    // RTP packets the engine sent us (in SRTP: that its key opens), and whether its RTCP reports
    // our frames received.
    int rtpReceived();
    bool engineHearsUs();
    // The SRTP suite of the media now ("": plain RTP).
    QByteArray srtpSuite() const { return m_suite; }

private:
    QByteArray requestText(const QByteArray &method, int cseq, const QByteArray &toTag, const QByteArray &contentType,
                           const QByteArray &body) const;
    QByteArray withKeys(QByteArray body) const;
    void read();
    void sendFrame();
    void endSrtp();

    QUdpSocket m_sip, m_rtp, m_rtcp;
    QHostAddress m_engine;
    quint16 m_enginePort = 0;
    QByteArray m_address;
    QByteArray m_callId, m_tag, m_toTag;
    int m_cseq = 0;
    QByteArray m_lastInviteBranch;
    QStringList m_received;
    QList<bool> m_taken; // each received message taken by a wait already
    QSet<QString> m_requestsTaken; // the CSeqs of the engine's requests taken
    QTimer m_frames;
    QHostAddress m_mediaHost;
    quint16 m_mediaTarget = 0;
    quint16 m_sequence = 0;
    quint32 m_timestamp = 0;
    quint32 m_ssrc = 0;
    int m_rtpReceived = 0;
    bool m_heard = false;
    QByteArray m_key, m_key256; // master key and salt of ours (30 and 46 bytes)
    QByteArray m_suite;
    srtp_ctx_t_ *m_srtpOut = nullptr, *m_srtpIn = nullptr;
};
