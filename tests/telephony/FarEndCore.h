#pragma once

#include <QObject>
#include <QString>

struct _LinphoneCore;
struct _LinphoneCall;

// A second liblinphone core standing in for the far end where sipp cannot show what arrived
// (received DTMF, SRTP in use, conference media). It listens on a free loopback UDP port,
// answers every call and records what it saw.
class FarEndCore : public QObject
{
    Q_OBJECT
public:
    explicit FarEndCore(bool acceptSrtp, QObject *parent = nullptr);
    ~FarEndCore() override;

    bool start();
    // Also listens for TLS with this certificate and key (before start).
    void setTlsIdentity(const QString &certPath, const QString &keyPath) { m_cert = certPath; m_key = keyPath; }
    quint16 port() const { return m_port; }
    quint16 tlsPort() const { return m_tlsPort; }
    QString uri(const QString &user) const;
    // Calls the address (a SIP URI) as a liblinphone phone offers its calls; false when the core
    // refused to.
    bool call(const QString &address);

    QString receivedDtmf() const { return m_dtmf; }
    void clearReceivedDtmf() { m_dtmf.clear(); }
    int callState() const;          // LinphoneCallState of the current call, -1 without one
    bool callIsEncrypted() const;    // SRTP in use on the current call
    int callsAnswered() const { return m_answered; }
    void hangup();
    // Calls `uri` as a video phone does: audio, video and real-time text offered.
    bool callWithVideoAndText(const QString &uri);
    // Holds and resumes its current call.
    void hold();
    void resume();
    // Whether its current call runs audio alone (video and text declined), and the RTP packets
    // of audio it has received in it.
    bool callIsAudioOnly() const;
    quint64 audioPacketsReceived() const;

    void onCallState(_LinphoneCall *call, int state);
    void onDtmf(int dtmf) { m_dtmf.append(QChar(dtmf)); }

protected:
    void timerEvent(QTimerEvent *) override;

private:
    bool place(const QString &uri, bool videoAndText);

    _LinphoneCore *m_core = nullptr;
    _LinphoneCall *m_call = nullptr;
    bool m_acceptSrtp;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    QString m_cert, m_key;
    QString m_dtmf;
    int m_answered = 0;
    int m_timer = 0;
};
