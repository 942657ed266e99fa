#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QString>
#include <QTest>
#include <QUdpSocket>

// What the datagram tests write: requests as a PBX relays them, and the bodies they carry.
namespace {
// Requests a PBX relays from any caller or colleague that the SIP stack cannot take as they are
// (texts, subscriptions, multipart bodies) and their legitimate neighbours.

const QByteArray kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                        "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// A multipart body of an SDP part and an ISUP-like part (as gateways send), delimited by `used`;
// `close` false leaves the closing delimiter out; `isupDisposition` is the ISUP part's
// Content-Disposition line (with its CR LF), none when empty.
inline QByteArray multipartBody(const QByteArray &used, bool close = true, const QByteArray &partHeader = "Content-Type: application/sdp",
                         const QByteArray &isupDisposition = "Content-Disposition: signal;handling=optional\r\n")
{
    QByteArray body = "--" + used + "\r\n" + partHeader + "\r\n\r\n" + kSdp + "\r\n--" + used
                      + "\r\nContent-Type: application/isup;version=itu-t92+\r\n" + isupDisposition + "\r\n"
                        "\x01\x02\x03\r\n";
    if (close)
        body += "--" + used + "--\r\n";
    return body;
}

// A request as a PBX relays it to the engine, from `from` (host:port of the sender).
inline QByteArray request(const QByteArray &method, const QByteArray &target, const QByteArray &from, const QByteArray &headers,
                   const QByteArray &body, const QByteArray &tag)
{
    return method + " sip:1001@" + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + from + ";branch=z9hG4bK-" + tag
           + ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:2002@127.0.0.1>;tag=f" + tag + "\r\nTo: <sip:1001@127.0.0.1>\r\nCall-ID: "
           + tag + "@127.0.0.1\r\nCSeq: 1 " + method + "\r\nContact: <sip:2002@" + from + ">\r\n" + headers
           + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The bytes as a deflate content coding carries them (RFC 2616 3.5: zlib's format).
inline QByteArray deflated(const QByteArray &plain)
{
    // qCompress puts the plain length in front.
    return qCompress(plain).mid(4);
}

// The first datagram `socket` got (or gets within 10 s) that starts with `start` and holds
// `needle`; what it read is kept in `seen`. Empty when none came.
inline QByteArray received(QUdpSocket &socket, QByteArrayList &seen, const QByteArray &start, const QByteArray &needle)
{
    QByteArray found;
    (void)QTest::qWaitFor([&] {
        while (socket.hasPendingDatagrams())
            seen << socket.receiveDatagram().data();
        for (const QByteArray &d : std::as_const(seen))
            if (d.startsWith(start) && d.contains(needle))
                found = d;
        return !found.isEmpty();
    }, 10000);
    return found;
}

// The tag of a message's From or To header.
inline QByteArray tagOf(const QByteArray &message, const char *header)
{
    const auto m = QRegularExpression(QStringLiteral("\\r\\n%1:[^\\r]*;tag=([^;\\r>]+)").arg(QLatin1String(header))).match(QString::fromLatin1(message));
    return m.captured(1).toLatin1();
}

// The ACK of `answer` to the INVITE of `request(…, tag)`: in the INVITE's transaction for a
// final refusal, a transaction of its own for a 2xx (RFC 3261 17.1.1.3, 13.2.2.4).
inline QByteArray ackOf(const QByteArray &answer, const QByteArray &target, const QByteArray &from, const QByteArray &tag)
{
    const QByteArray branch = answer.startsWith("SIP/2.0 2") ? "z9hG4bK-ack-" + tag : "z9hG4bK-" + tag;
    return "ACK sip:1001@" + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + from + ";branch=" + branch
           + ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:2002@127.0.0.1>;tag=f" + tag + "\r\nTo: <sip:1001@127.0.0.1>;tag="
           + tagOf(answer, "To") + "\r\nCall-ID: " + tag + "@127.0.0.1\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
}

// The value of a header of a SIP message, empty when absent.
inline QString header(const QString &message, const QString &name)
{
    const auto match = QRegularExpression(QStringLiteral("^%1:\\s*(.*)$").arg(name), QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption)
                           .match(message);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

} // namespace
