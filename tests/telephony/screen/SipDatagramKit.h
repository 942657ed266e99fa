#pragma once

#include "KTTestSounds.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipCarrierInvite.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QString>
#include <QTemporaryDir>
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

// The engine's answer with this code to the request of this Call-ID, once it came (or empty);
// what came is kept in `answers`.
inline QByteArray answerTo(QUdpSocket &socket, QByteArrayList &answers, const QByteArray &callId, int code)
{
    while (socket.hasPendingDatagrams())
        answers << socket.receiveDatagram().data();
    for (const QByteArray &a : std::as_const(answers))
        if (a.startsWith("SIP/2.0 " + QByteArray::number(code) + ' ') && a.contains("Call-ID: " + callId + "\r\n"))
            return a;
    return {};
}

// Sends the datagram from `socket` and returns the first final answer to it (or the 180 of an
// INVITE), empty when none came.
inline QString answerTo(QUdpSocket &socket, const QByteArray &datagram, const QHostAddress &host, quint16 port)
{
    if (socket.writeDatagram(datagram, host, port) != datagram.size())
        return {};
    QString answer;
    (void)QTest::qWaitFor([&] {
        while (socket.hasPendingDatagrams()) {
            const QString text = QString::fromUtf8(socket.receiveDatagram().data());
            if (text.startsWith(QLatin1String("SIP/2.0 ")) && !text.startsWith(QLatin1String("SIP/2.0 100 ")))
                answer = text;
        }
        return !answer.isEmpty();
    }, 10000);
    return answer;
}

// Each of `forms`' regular expressions, in turn, replaced in `row` by the entry after it; the first
// that matched nothing (empty: each did).
inline QString rewrite(QString *row, const QStringList &forms)
{
    for (qsizetype i = 0; i + 1 < forms.size(); i += 2) {
        const QString before = *row;
        row->replace(QRegularExpression(forms.at(i)), forms.at(i + 1));
        if (*row == before)
            return forms.at(i);
    }
    return {};
}

// The engine on sound files, the user speaking (a tone at its microphone): the calls it answers
// have audio. `stack` is set to its backend once it is made. Null when the tone could not be written.
inline SIPManager *speakingEngine(SIPLinphoneBackend **stack, const QTemporaryDir &sounds)
{
    if (!KTTestSounds::write(sounds.filePath(QStringLiteral("microphone.wav")), KTTestSounds::toneWav(1000, 20000, 0, 0.3)))
        return nullptr;
    SIPManager::setBackendFactory([stack] { return *stack = new SIPLinphoneBackend; });
    SIPManager *sip = headlessEngine();
    SIPLinphoneBackend::setUseSoundFiles(true, sounds.filePath(QStringLiteral("microphone.wav")));
    return sip;
}

// A PBX at the registrar's address relaying a caller to the engine: its SIP socket, and a media
// port of its own where the engine's audio arrives.
struct KitPbx
{
    QUdpSocket sip;
    QUdpSocket rtp;
    quint16 media = 0;
    QHostAddress engine;
    quint16 enginePort = 0;
    QByteArrayList seen; // what came to `sip`, in order

    bool open(const QHostAddress &host, quint16 port)
    {
        engine = host;
        enginePort = port;
        for (int attempt = 0; attempt < 50 && !media; ++attempt) {
            rtp.close();
            const quint16 even = quint16(SippProcess::freeUdpPort() & ~1);
            if (rtp.bind(QHostAddress::LocalHost, even))
                media = even;
        }
        return media && sip.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    }
    QByteArray from() const { return "127.0.0.1:" + QByteArray::number(sip.localPort()); }
    // A PCMU offer at the media port.
    QByteArray sdp() const
    {
        return "v=0\r\no=pbx 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + QByteArray::number(media)
               + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    }
    bool send(const QByteArray &datagram) { return sip.writeDatagram(datagram, engine, enginePort) == datagram.size(); }
    QByteArray plainInvite(const QByteArray &target, const QByteArray &tag) const
    {
        return request("INVITE", target, from(), "Content-Type: application/sdp\r\n", sdp(), tag);
    }
    // The first datagram to the PBX that starts so and belongs to this Call-ID and CSeq method,
    // once it came (empty: none in the time).
    QString wait(const QByteArray &start, const QByteArray &callId, const QByteArray &method = "INVITE", int ms = 10000)
    {
        QString found;
        const QRegularExpression cseq(QStringLiteral("\r\nCSeq: *\\d+ %1\r\n").arg(QLatin1String(method)));
        (void)QTest::qWaitFor([&] {
            while (sip.hasPendingDatagrams())
                seen << sip.receiveDatagram().data();
            for (const QByteArray &d : std::as_const(seen))
                if (d.startsWith(start) && d.contains("\r\nCall-ID: " + callId + "\r\n") && cseq.match(QString::fromUtf8(d)).hasMatch())
                    found = QString::fromUtf8(d);
            return !found.isEmpty();
        }, ms);
        return found;
    }
    // PCMU packets from the engine at the media port: true once `count` came.
    bool audio(int count, int ms = 10000)
    {
        int packets = 0;
        return QTest::qWaitFor([&] {
            while (rtp.hasPendingDatagrams()) {
                const QByteArray packet = rtp.receiveDatagram().data();
                packets += packet.size() > 12 && (quint8(packet.at(0)) >> 6) == 2 && (packet.at(1) & 0x7f) == 0;
            }
            return packets >= count;
        }, ms);
    }
    // A message's header lines each on one line, as SIP reads them (RFC 3261 7.3.1: a line that
    // starts with a blank continues the one before; 25.1: a tab is a space).
    static QString unfolded(const QByteArray &message)
    {
        // (25.1: its blanks, tabs among them, one space.)
        return QString::fromLatin1(message)
            .replace(QRegularExpression(QStringLiteral("[ \t]*\r\n[ \t]+")), QStringLiteral(" "))
            .replace(QRegularExpression(QStringLiteral("[ \t]*\t[ \t]*")), QStringLiteral(" "));
    }
    static QByteArray callIdOf(const QByteArray &message)
    {
        return QRegularExpression(QStringLiteral("\r\nCall-ID: ([^\r]*)")).match(unfolded(message)).captured(1).toLatin1();
    }
    // A branch of its own for a request of the call.
    static QByteArray branch(const QByteArray &method, const QByteArray &callId) { return "z9hG4bK-" + method + '-' + QByteArray(callId).replace('@', '.'); }
    // The PBX's call `invite` rings, the user answers, the call has audio; `ok`: the engine's 200.
    bool answered(SIPManager *sip, const QByteArray &invite, QString *ok)
    {
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        const QByteArray callId = callIdOf(invite);
        if (!send(invite) || wait("SIP/2.0 180 ", callId).isEmpty() || !(incoming.size() || incoming.wait(10000)))
            return false;
        sip->answerCall(incoming.first().first().value<SIPCallInfo>().callId);
        *ok = wait("SIP/2.0 200 ", callId);
        return !ok->isEmpty() && send(within(invite, *ok, "ACK", 1, branch("ack", callId))) && waitForCallState(states, SIPCallInfo::Connected)
               && audio(25);
    }
    // It rings (in a call: a second call), and the caller gives up before it is answered.
    bool ringsUnanswered(SIPManager *sip, const QByteArray &invite)
    {
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        const QByteArray callId = callIdOf(invite);
        const QByteArray branch = QRegularExpression(QStringLiteral(";branch=([^;\r]*)")).match(QString::fromLatin1(invite)).captured(1).toLatin1();
        if (!send(invite) || wait("SIP/2.0 180 ", callId).isEmpty() || !(incoming.size() || incoming.wait(10000)))
            return false;
        const QString cancelled = send(within(invite, {}, "CANCEL", 1, branch)) ? wait("SIP/2.0 487 ", callId) : QString();
        return !cancelled.isEmpty() && send(within(invite, cancelled, "ACK", 1, branch));
    }
    // The far end hangs up the call.
    bool hangUp(SIPManager *sip, const QByteArray &invite, const QString &ok)
    {
        const int calls = sip->callCount();
        const QByteArray callId = callIdOf(invite);
        return send(within(invite, ok, "BYE", 2, branch("bye", callId))) && !wait("SIP/2.0 200 ", callId, "BYE").isEmpty()
               && QTest::qWaitFor([&] { return sip->callCount() == calls - 1; }, 10000);
    }
    // A request in the transaction or dialog of `invite` (ACK, CANCEL, BYE): its Request-URI, From
    // and Call-ID; the To of `answer` (its tag) unless empty; a Via of `branch`.
    static QByteArray within(const QByteArray &invite, const QString &answer, const QByteArray &method, int cseq, const QByteArray &branch)
    {
        const auto line = [](const QString &message, const char *name) {
            return QRegularExpression(QStringLiteral("\r\n(%1: [^\r]*)\r\n").arg(QLatin1String(name))).match(message).captured(1).toUtf8();
        };
        const QString sent = unfolded(invite);
        const QByteArray uri = invite.left(invite.indexOf("\r\n")).split(' ').value(1);
        const QByteArray via = QString::fromUtf8(line(sent, "Via")).replace(QRegularExpression(QStringLiteral(";branch=[^;,]*")), QString::fromLatin1(";branch=" + branch)).toUtf8();
        return method + ' ' + uri + " SIP/2.0\r\n" + via + "\r\nMax-Forwards: 70\r\n" + line(sent, "From") + "\r\n"
               + (answer.isEmpty() ? line(sent, "To") : line(answer, "To")) + "\r\n" + line(sent, "Call-ID") + "\r\nCSeq: "
               + QByteArray::number(cseq) + ' ' + method + "\r\nContent-Length: 0\r\n\r\n";
    }
};

// The entries of a header in a message (its lines, in any case, and the commas in them).
inline int kitEntries(const QByteArray &message, const char *name)
{
    int entries = 0;
    for (const QByteArray &line : message.left(message.indexOf("\r\n\r\n")).split('\n'))
        if (line.toLower().startsWith(QByteArray(name).toLower() + ':'))
            entries += 1 + int(line.count(','));
    return entries;
}

// Legal calls as deployed, relayed by a PBX from the registrar's address. In `headers`, @ROUTE@
// is the PBX's own address (the proxy nearest the phone) and @TAG@ the From tag; @SDP@ in `body`
// is the PBX's offer; `after`: bytes after the body (a datagram's, RFC 3261 18.3); `registrar`:
// changes to the registrar's scenario (server.xml) it registers at first; `forms`: the INVITE's
// lines written in another of their legal forms (a regular expression and its replacement).
struct KitLegalCall
{
    const char *name;
    QByteArray headers;
    QByteArray type = "application/sdp";
    QByteArray body = "@SDP@";
    QByteArray after;
    bool length = true;
    QList<QPair<QByteArray, QByteArray>> registrar;
    QList<QPair<QString, QString>> forms;
};

inline QList<KitLegalCall> legalCalls()
{
    QByteArrayList oneLine;
    QByteArray ownLines;
    for (int i = 0; i < 40; ++i) {
        const QByteArray entry = i == 0 ? "<sip:@ROUTE@;lr;ftag=@TAG@>" : "<sip:127.0.0." + QByteArray::number(5 + i) + ":5060;lr;ftag=@TAG@>";
        if (i < 28)
            oneLine << entry;
        ownLines += "Record-Route: " + entry + "\r\n";
    }
    const QByteArray uuid = "urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6";
    KitLegalCall multipart{"multipart SDP and ISUP (handling=optional), audio first", {}, "multipart/mixed;boundary=b1"};
    multipart.body = "--b1\r\nContent-Type: application/sdp\r\n\r\n@SDP@\r\n--b1\r\nContent-Type: application/isup;version=itu-t92+\r\n"
                     "Content-Disposition: signal;handling=optional\r\n\r\n\x01\x10\x60\r\n--b1--\r\n";
    KitLegalCall trailing{"bytes after the body"};
    trailing.after = "\r\nSIP/2.0 200 OK\r\n\r\n";
    KitLegalCall unmeasured{"an offer without Content-Length"};
    unmeasured.length = false;
    // Header lines in the other forms RFC 3261 gives them (7.3.1: a value continued on lines that
    // start with a space or a tab; 25.1: blanks are spaces or tabs, a number may have leading zeros).
    KitLegalCall tabbed{"a Contact continued on a line that starts with a tab"};
    tabbed.forms = {{QStringLiteral("\r\nContact: "), QStringLiteral("\r\nContact:\r\n\t ")}};
    KitLegalCall callIdContinued{"a Call-ID on a continued line"};
    callIdContinued.forms = {{QStringLiteral("\r\nCall-ID: "), QStringLiteral("\r\nCall-ID:\r\n ")}};
    KitLegalCall zeros{"a Content-Length with leading zeros"};
    zeros.forms = {{QStringLiteral("\r\nContent-Length: (\\d+)\r\n"), QStringLiteral("\r\nContent-Length: 0000000000\\1\r\n")}};
    KitLegalCall tabLength{"a tab before the Content-Length digits"};
    tabLength.forms = {{QStringLiteral("\r\nContent-Length: "), QStringLiteral("\r\nContent-Length:\t")}};
    // Blanks within the values of the headers the screen and the stack read (RFC 3261 25.1: tabs,
    // several blanks and continued lines are one space).
    KitLegalCall blankCSeq{"tabs, blanks and a fold in the CSeq"};
    blankCSeq.forms = {{QStringLiteral("\r\nCSeq: 1 INVITE\r\n"), QStringLiteral("\r\nCSeq:\r\n\t1\t \tINVITE\r\n")}};
    KitLegalCall blankVia{"tabs and a fold in the Via"};
    blankVia.forms = {{QStringLiteral("\r\nVia: SIP/2.0/UDP ([^;]*);"), QStringLiteral("\r\nVia:\tSIP/2.0/UDP\t\\1\r\n\t;\t")}};
    KitLegalCall blankFrom{"tabs and a fold in the From"};
    blankFrom.forms = {{QStringLiteral("\r\nFrom: (<[^>]*>);"), QStringLiteral("\r\nFrom: \\1\t\r\n\t;\t")}};
    KitLegalCall blankTo{"tabs in the To"};
    blankTo.forms = {{QStringLiteral("\r\nTo: <"), QStringLiteral("\r\nTo:\t\"Us\"\t\t<")}};
    KitLegalCall blankContact{"tabs and a fold in the Contact"};
    blankContact.forms = {{QStringLiteral("\r\nContact: <"), QStringLiteral("\r\nContact:\r\n\t\"Far End\"\t\t<")}};
    KitLegalCall registered{"registered with Path, Service-Route and a GRUU, challenged with qop \"auth,auth-int\""};
    registered.registrar = {{"algorithm=MD5", "algorithm=MD5, qop=\"auth,auth-int\""},
                            {"[last_Contact:]\n      Expires: 300",
                             "[last_Contact:];pub-gruu=\"sip:1001@127.0.0.1;gr=" + uuid + "\"\n      Path: <sip:127.0.0.1:[local_port];lr>\n"
                             "      Service-Route: <sip:127.0.0.1:[local_port];lr>\n      Expires: 300"}};
    return {
        {"a plain offer, the neighbour", {}},
        {"a carrier's INVITE relayed by a proxy (60 header lines)", SipCarrierInvite::headers(51, "@ROUTE@", "@TAG@")},
        {"28 Record-Route entries in one header", "Record-Route: " + oneLine.join(", ") + "\r\n"},
        {"40 Record-Route entries, one a line", ownLines},
        {"three Via entries in two headers", "Via: SIP/2.0/UDP 127.0.0.5:5060;branch=z9hG4bK-p1, SIP/2.0/UDP 127.0.0.6;branch=z9hG4bK-p2\r\n"},
        {"a Session-Expires past any integer's range (timers supported, not required)", "Supported: timer\r\nSession-Expires: 99999999999999999999\r\nMin-SE: 90\r\n"},
        {"Supported 100rel and timer, not required", "Supported: 100rel, timer\r\nx: 1800;refresher=uac\r\nMin-SE: 90\r\n"},
        {"a GRUU and ;alias Contact", "Contact: <sip:2002@@ROUTE@;gr=" + uuid + ";alias=127.0.0.1~5060~1>;+sip.instance=\"<" + uuid + ">\"\r\n"},
        multipart,
        trailing,
        unmeasured,
        tabbed,
        callIdContinued,
        zeros,
        tabLength,
        blankCSeq,
        blankVia,
        blankFrom,
        blankTo,
        blankContact,
        registered,
    };
}

// The INVITE of one of them from the PBX.
inline QByteArray legalInvite(const KitLegalCall &call, const KitPbx &pbx, const QByteArray &target, const QByteArray &tag)
{
    const QByteArray body = QByteArray(call.body).replace("@SDP@", pbx.sdp());
    QByteArray headers = QByteArray(call.headers).replace("@ROUTE@", pbx.from()).replace("@TAG@", "f" + tag);
    QByteArray invite = request("INVITE", target, pbx.from(), headers + "Content-Type: " + call.type + "\r\n", body, tag);
    if (headers.contains("\r\nContact:") || headers.startsWith("Contact:"))
        invite.replace("Contact: <sip:2002@" + pbx.from() + ">\r\n", "");
    if (!call.length)
        invite.replace("Content-Length: " + QByteArray::number(body.size()) + "\r\n", "");
    for (const auto &[pattern, form] : call.forms)
        invite = QString::fromLatin1(invite).replace(QRegularExpression(pattern), form).toLatin1();
    return invite + call.after;
}

} // namespace
