#include "RawFarEnd.h"

#include "SippProcess.h"

#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <srtp2/srtp.h>

#include <utility>

namespace {
QByteArray token()
{
    return QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// libsrtp's policy of an SDES suite (RFC 4568 6.2: SRTCP is authenticated with 80 bits in each),
// and the length of its key and salt; false for a suite not here.
bool srtpPolicy(const QByteArray &suite, srtp_policy_t *policy, int *keyLength)
{
    *policy = {};
    if (suite == "AES_CM_128_HMAC_SHA1_80" || suite == "AES_CM_128_HMAC_SHA1_32") {
        suite.endsWith("_80") ? srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtp)
                              : srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy->rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtcp);
        *keyLength = 30;
    } else if (suite == "AES_256_CM_HMAC_SHA1_80" || suite == "AES_256_CM_HMAC_SHA1_32") {
        suite.endsWith("_80") ? srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy->rtp)
                              : srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(&policy->rtp);
        srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy->rtcp);
        *keyLength = 46;
    } else {
        return false;
    }
    return true;
}

srtp_t srtpSession(const QByteArray &suite, const QByteArray &key, bool outbound)
{
    srtp_policy_t policy;
    int length = 0;
    srtp_t session = nullptr;
    if (!srtpPolicy(suite, &policy, &length) || key.size() < length)
        return nullptr;
    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = reinterpret_cast<unsigned char *>(const_cast<char *>(key.constData()));
    policy.window_size = 128;
    return srtp_create(&session, &policy) == srtp_err_status_ok ? session : nullptr;
}

// A message's CSeq ("2 INVITE"), as the key of what was taken of it.
QString sequenceOf(const QString &message)
{
    return RawFarEnd::headerOf(message, QStringLiteral("CSeq")).simplified();
}
} // namespace

QList<RawFarEnd::MediaLine> RawFarEnd::mediaLines(const QString &sdp)
{
    QList<MediaLine> out;
    for (const QString &line : sdp.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("m=")))
            continue;
        const QStringList fields = line.trimmed().mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        MediaLine m;
        m.media = fields.value(0);
        m.port = fields.value(1).section(QLatin1Char('/'), 0, 0).toInt();
        m.proto = fields.value(2);
        m.formats = fields.mid(3);
        out.append(m);
    }
    return out;
}

QString RawFarEnd::bodyOf(const QString &message)
{
    const qsizetype end = message.indexOf(QLatin1String("\r\n\r\n"));
    return end < 0 ? QString() : message.mid(end + 4);
}

QString RawFarEnd::headerOf(const QString &message, const QString &name)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^%1:\\s*(.*?)\\r?$").arg(QRegularExpression::escape(name)),
                           QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption)
            .match(message.left(message.indexOf(QLatin1String("\r\n\r\n"))));
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

RawFarEnd::RawFarEnd(QObject *parent)
    : QObject(parent)
{
    m_frames.setInterval(20);
    connect(&m_frames, &QTimer::timeout, this, &RawFarEnd::sendFrame);
    m_ssrc = QRandomGenerator::global()->generate() | 1;
    m_key = randomBytes(30);
    m_key256 = randomBytes(46);
    // Once for the process; the engine's media library shares it.
    static const bool initialised = srtp_init() == srtp_err_status_ok;
    Q_UNUSED(initialised);
}

RawFarEnd::~RawFarEnd()
{
    endSrtp();
}

QByteArray RawFarEnd::withKeys(QByteArray body) const
{
    return body.replace("@KEY256@", "inline:" + m_key256.toBase64()).replace("@KEY@", "inline:" + m_key.toBase64());
}

bool RawFarEnd::open(const QHostAddress &engine, quint16 enginePort, const QString &address)
{
    m_engine = engine;
    m_enginePort = enginePort;
    if (!m_sip.bind(QHostAddress(address), 0))
        return false;
    m_address = address.toLatin1() + ':' + QByteArray::number(m_sip.localPort());
    // RTP on an even port, RTCP on the next.
    for (int attempt = 0; attempt < 50; ++attempt) {
        m_rtp.close();
        m_rtcp.close();
        const quint16 even = quint16(SippProcess::freeUdpPort() & ~1);
        if (m_rtp.bind(QHostAddress(address), even) && m_rtcp.bind(QHostAddress(address), quint16(even + 1)))
            return true;
    }
    return false;
}

QByteArray RawFarEnd::requestText(const QByteArray &method, int cseq, const QByteArray &toTag, const QByteArray &contentType,
                                  const QByteArray &body) const
{
    const QByteArray target = m_engine.toString().toLatin1() + ':' + QByteArray::number(m_enginePort);
    QByteArray text = method + " sip:1001@" + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + m_address + ";branch=z9hG4bK-raw" + token()
                      + ";rport\r\nMax-Forwards: 70\r\n"
                      "From: \"Far End\" <sip:2002@" + m_address.left(m_address.indexOf(':')) + ">;tag=" + m_tag + "\r\n"
                      "To: <sip:1001@" + target + ">" + (toTag.isEmpty() ? QByteArray() : ";tag=" + toTag) + "\r\n"
                      "Call-ID: " + m_callId + "\r\nCSeq: " + QByteArray::number(cseq) + ' ' + method + "\r\n"
                      "Contact: <sip:2002@" + m_address + ">\r\n";
    if (!body.isEmpty())
        text += "Content-Type: " + contentType + "\r\n";
    return text + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

bool RawFarEnd::invite(const QByteArray &contentType, const QByteArray &body)
{
    m_callId = "raw-" + token() + "@127.0.0.1";
    m_tag = token();
    m_toTag.clear();
    m_cseq = 1;
    const QByteArray text = requestText("INVITE", m_cseq, {}, contentType, withKeys(QByteArray(body).replace("@PORT@", QByteArray::number(mediaPort()))));
    m_lastInviteBranch = text.mid(text.indexOf(";branch=") + 8).split(';').first();
    return m_sip.writeDatagram(text, m_engine, m_enginePort) == text.size();
}

bool RawFarEnd::reinvite(const QByteArray &sdp)
{
    const QByteArray text = requestText("INVITE", ++m_cseq, m_toTag, "application/sdp", withKeys(QByteArray(sdp).replace("@PORT@", QByteArray::number(mediaPort()))));
    m_lastInviteBranch = text.mid(text.indexOf(";branch=") + 8).split(';').first();
    return m_sip.writeDatagram(text, m_engine, m_enginePort) == text.size();
}

bool RawFarEnd::ack(const QString &finalAnswer)
{
    const QString to = headerOf(finalAnswer, QStringLiteral("To"));
    const QRegularExpressionMatch tag = QRegularExpression(QStringLiteral(";tag=([^;>\\s]+)")).match(to);
    if (tag.hasMatch())
        m_toTag = tag.captured(1).toLatin1();
    const int code = finalAnswer.section(QLatin1Char(' '), 1, 1).toInt();
    QByteArray text = requestText("ACK", m_cseq, m_toTag, {}, {});
    // A refusal's ACK is of the INVITE's own transaction.
    if (code >= 300)
        text.replace(QRegularExpression(QStringLiteral(";branch=[^;\\r]+")).match(QString::fromLatin1(text)).captured(0).toLatin1(),
                     ";branch=" + m_lastInviteBranch);
    return m_sip.writeDatagram(text, m_engine, m_enginePort) == text.size();
}

bool RawFarEnd::bye()
{
    const QByteArray text = requestText("BYE", ++m_cseq, m_toTag, {}, {});
    return m_sip.writeDatagram(text, m_engine, m_enginePort) == text.size();
}

bool RawFarEnd::answer(const QString &request, int code, const QByteArray &sdp)
{
    QByteArray text = "SIP/2.0 " + QByteArray::number(code) + (code == 200 ? " OK" : " Other") + "\r\n";
    for (const QString &line : request.left(request.indexOf(QLatin1String("\r\n\r\n"))).split(QStringLiteral("\r\n")))
        if (line.startsWith(QLatin1String("Via:"), Qt::CaseInsensitive))
            text += line.toLatin1() + "\r\n";
    for (const char *name : {"From", "To", "Call-ID", "CSeq"})
        text += QByteArray(name) + ": " + headerOf(request, QLatin1String(name)).toLatin1() + "\r\n";
    text += "Contact: <sip:2002@" + m_address + ">\r\n";
    const QByteArray body = withKeys(QByteArray(sdp).replace("@PORT@", QByteArray::number(mediaPort())));
    if (!body.isEmpty())
        text += "Content-Type: application/sdp\r\n";
    text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return m_sip.writeDatagram(text, m_engine, m_enginePort) == text.size();
}

qsizetype RawFarEnd::messagesReceived()
{
    read();
    return m_received.size();
}

void RawFarEnd::read()
{
    while (m_sip.hasPendingDatagrams()) {
        m_received.append(QString::fromUtf8(m_sip.receiveDatagram().data()));
        m_taken.append(false);
    }
}

QString RawFarEnd::response(int code, const QByteArray &method, int ms)
{
    const QString wanted = QStringLiteral("SIP/2.0 %1 ").arg(code);
    // To our latest request, which is of that method.
    const QString sequence = QStringLiteral("%1 %2").arg(m_cseq).arg(QLatin1String(method));
    QString found;
    (void)QTest::qWaitFor([&] {
        read();
        for (qsizetype i = 0; i < m_received.size() && found.isEmpty(); ++i) {
            if (m_taken.at(i) || !m_received.at(i).startsWith(wanted) || sequenceOf(m_received.at(i)) != sequence)
                continue;
            m_taken[i] = true;
            found = m_received.at(i);
        }
        return !found.isEmpty();
    }, ms);
    return found;
}

QString RawFarEnd::request(const QByteArray &method, int ms)
{
    QString found;
    (void)QTest::qWaitFor([&] {
        read();
        for (qsizetype i = 0; i < m_received.size() && found.isEmpty(); ++i) {
            const QString &message = m_received.at(i);
            // A retransmission of a request taken is that request.
            if (m_taken.at(i) || !message.startsWith(QLatin1String(method + ' ')) || m_requestsTaken.contains(sequenceOf(message)))
                continue;
            m_taken[i] = true;
            m_requestsTaken.insert(sequenceOf(message));
            found = message;
        }
        return !found.isEmpty();
    }, ms);
    return found;
}

QStringList RawFarEnd::refusals() const
{
    QStringList out;
    for (const QString &message : m_received)
        if (message.startsWith(QLatin1String("SIP/2.0 ")) && message.section(QLatin1Char(' '), 1, 1).toInt() >= 300)
            out << message;
    return out;
}

bool RawFarEnd::startRtp(const QString &sdp, int index)
{
    const QList<MediaLine> lines = mediaLines(sdp);
    if (index < 0 || index >= lines.size() || lines.at(index).port <= 0)
        return false;
    // The connection address of that stream, else of the session, and its first key.
    QString address;
    QStringList key;
    int stream = -1;
    for (const QString &line : sdp.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("m=")))
            ++stream;
        if (line.startsWith(QLatin1String("c=")) && (stream == -1 || stream == index))
            address = line.trimmed().section(QLatin1Char(' '), 2, 2);
        if (line.startsWith(QLatin1String("a=crypto:")) && stream == index && key.isEmpty())
            key = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    m_mediaHost = QHostAddress(address);
    m_mediaTarget = quint16(lines.at(index).port);
    if (m_mediaHost.isNull())
        return false;
    // The engine's key opens what it sends; ours (of the suite it chose) what we send.
    endSrtp();
    if (!key.isEmpty()) {
        m_suite = key.value(1).toLatin1();
        const QByteArray theirs = QByteArray::fromBase64(key.value(2).section(QLatin1Char(':'), 1).section(QLatin1Char('|'), 0, 0).toLatin1());
        m_srtpIn = srtpSession(m_suite, theirs, false);
        m_srtpOut = srtpSession(m_suite, m_suite.startsWith("AES_256") ? m_key256 : m_key, true);
        if (!m_srtpIn || !m_srtpOut)
            return false;
    }
    m_frames.start();
    return true;
}

void RawFarEnd::stopRtp()
{
    m_frames.stop();
}

void RawFarEnd::endSrtp()
{
    for (srtp_t *session : {&m_srtpIn, &m_srtpOut})
        if (*session)
            srtp_dealloc(std::exchange(*session, nullptr));
    m_suite.clear();
}

void RawFarEnd::sendFrame()
{
    // PCMU (payload type 0), 160 samples of silence a frame.
    QByteArray packet(12 + 160, char(0xff));
    packet[0] = char(0x80);
    packet[1] = char(0);
    packet[2] = char(m_sequence >> 8);
    packet[3] = char(m_sequence & 0xff);
    for (int i = 0; i < 4; ++i) {
        packet[4 + i] = char((m_timestamp >> (24 - 8 * i)) & 0xff);
        packet[8 + i] = char((m_ssrc >> (24 - 8 * i)) & 0xff);
    }
    ++m_sequence;
    m_timestamp += 160;
    if (m_srtpOut) {
        int length = int(packet.size());
        packet.resize(length + SRTP_MAX_TRAILER_LEN);
        if (srtp_protect(m_srtpOut, packet.data(), &length) != srtp_err_status_ok)
            return;
        packet.resize(length);
    }
    m_rtp.writeDatagram(packet, m_mediaHost, m_mediaTarget);
}

int RawFarEnd::rtpReceived()
{
    while (m_rtp.hasPendingDatagrams()) {
        QByteArray packet = m_rtp.receiveDatagram().data();
        int length = int(packet.size());
        if (packet.size() > 12 && (quint8(packet.at(0)) >> 6) == 2
            && (!m_srtpIn || srtp_unprotect(m_srtpIn, packet.data(), &length) == srtp_err_status_ok))
            ++m_rtpReceived;
    }
    return m_rtpReceived;
}

bool RawFarEnd::engineHearsUs()
{
    const auto word = [](const QByteArray &data, qsizetype at) {
        return (quint32(quint8(data.at(at))) << 24) | (quint32(quint8(data.at(at + 1))) << 16) | (quint32(quint8(data.at(at + 2))) << 8)
               | quint32(quint8(data.at(at + 3)));
    };
    while (m_rtcp.hasPendingDatagrams()) {
        QByteArray compound = m_rtcp.receiveDatagram().data();
        int length = int(compound.size());
        if (m_srtpIn && srtp_unprotect_rtcp(m_srtpIn, compound.data(), &length) != srtp_err_status_ok)
            continue;
        compound.truncate(length);
        // Each report of the compound packet: sender (200) and receiver (201) reports carry
        // report blocks, each naming the source it received and its highest sequence number.
        for (qsizetype at = 0; at + 8 <= compound.size();) {
            const int count = quint8(compound.at(at)) & 0x1f;
            const int type = quint8(compound.at(at + 1));
            const qsizetype length = (qsizetype((quint8(compound.at(at + 2)) << 8) | quint8(compound.at(at + 3))) + 1) * 4;
            const qsizetype blocks = at + (type == 200 ? 28 : 8);
            if ((type == 200 || type == 201) && at + length <= compound.size())
                for (int i = 0; i < count && blocks + 24 * (i + 1) <= at + length; ++i)
                    if (word(compound, blocks + 24 * i) == m_ssrc && word(compound, blocks + 24 * i + 8) > 0)
                        m_heard = true;
            at += length;
        }
    }
    return m_heard;
}
