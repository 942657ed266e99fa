#include "SoakBodies.h"

namespace {
const char *directionLine(SoakBodies::Direction d)
{
    switch (d) {
    case SoakBodies::Direction::SendOnly: return "a=sendonly\r\n";
    case SoakBodies::Direction::RecvOnly: return "a=recvonly\r\n";
    case SoakBodies::Direction::Inactive: return "a=inactive\r\n";
    default: return "a=sendrecv\r\n";
    }
}

QByteArray rtpmap(int pt)
{
    switch (pt) {
    case 0: return "a=rtpmap:0 PCMU/8000\r\n";
    case 8: return "a=rtpmap:8 PCMA/8000\r\n";
    case 9: return "a=rtpmap:9 G722/8000\r\n";
    case 18: return "a=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=no\r\n";
    case 3: return "a=rtpmap:3 GSM/8000\r\n";
    default: return {};
    }
}
} // namespace

QByteArray SoakBodies::audioLines(SoakRandom &r, Direction direction, const QList<int> &formats) const
{
    const SoakGenerator::Addresses &a = m_g.addresses();
    QByteArray fmt;
    for (int f : formats)
        fmt += ' ' + QByteArray::number(f);
    QByteArray out = "m=audio " + QByteArray::number(a.mediaPort) + (r.chance(5) ? "/1" : "") + ' '
                     + (r.chance(10) ? "RTP/AVPF" : "RTP/AVP") + fmt + "\r\n";
    if (r.chance(25))
        out += "c=IN IP4 " + a.farHost + "\r\n";
    if (r.chance(20))
        out += "b=AS:" + QByteArray::number(r.range(8, 256)) + "\r\n";
    if (r.chance(10))
        out += "b=TIAS:64000\r\n";
    for (int f : formats) {
        if (f < 96) {
            if (r.chance(70))
                out += rtpmap(f);
        } else if (f == 101 || r.chance(20)) {
            out += "a=rtpmap:" + QByteArray::number(f) + (r.chance(20) ? " Telephone-Event/8000\r\n" : " telephone-event/8000\r\n");
            out += "a=fmtp:" + QByteArray::number(f) + r.pick({" 0-15\r\n", " 0-16\r\n", " 0-11,16\r\n", " 0-15,32-63\r\n"});
        } else {
            out += "a=rtpmap:" + QByteArray::number(f) + r.pick({" opus/48000/2\r\n", " speex/16000\r\n", " iLBC/8000\r\n", " AMR/8000\r\n"});
            if (r.chance(40))
                out += "a=fmtp:" + QByteArray::number(f) + " useinbandfec=1; minptime=10\r\n";
        }
    }
    if (r.chance(40))
        out += "a=ptime:" + QByteArray::number(r.pick(QList<int>{10, 20, 30, 40, 60})) + "\r\n";
    if (r.chance(20))
        out += "a=maxptime:" + QByteArray::number(r.range(20, 150)) + "\r\n";
    if (r.chance(15))
        out += "a=rtcp:" + QByteArray::number(a.mediaPort + 1) + " IN IP4 " + a.farHost + "\r\n";
    if (r.chance(15))
        out += "a=rtcp-mux\r\n";
    if (r.chance(10))
        out += "a=ssrc:" + QByteArray::number(quint32(r.next())) + " cname:" + r.token(12) + "\r\n";
    if (r.chance(10))
        out += "a=mid:" + r.token(1) + "\r\n";
    if (r.chance(10))
        out += "a=silenceSupp:off - - - -\r\n";
    if (r.chance(10))
        out += "a=rtcp-fb:* nack\r\n";
    if (r.chance(10))
        out += "a=x-unknown-" + r.token(4).toLower() + ":" + r.token(8) + "\r\n";
    if (direction != Direction::SendRecv || r.chance(60))
        out += directionLine(direction);
    return out;
}

QByteArray SoakBodies::sdpOffer(SoakRandom &r, Direction direction, quint64 version) const
{
    const SoakGenerator::Addresses &a = m_g.addresses();
    QByteArray s = "v=0\r\n";
    s += "o=" + QByteArray(r.pick({"-", "far", "root", "J\xc3\xbcrgen"})) + ' ' + QByteArray::number(r.next() % 10000000000000000000ull)
         + ' ' + QByteArray::number(version) + " IN IP4 " + a.farHost + "\r\n";
    s += QByteArray(r.pick({"s=-\r\n", "s= \r\n", "s=Talk\r\n", "s=\xe2\x98\x8e Anruf\r\n"}));
    if (r.chance(10))
        s += "i=A session with an information line\r\n";
    if (r.chance(5))
        s += "u=http://127.0.0.1/session\r\ne=far@example.com (Far End)\r\np=+1 617 555-6011\r\n";
    const bool sessionC = r.chance(80);
    if (sessionC)
        s += "c=IN IP4 " + a.farHost + (r.chance(5) ? "" : "") + "\r\n";
    if (r.chance(15))
        s += "b=CT:" + QByteArray::number(r.range(64, 2048)) + "\r\n";
    s += "t=0 0\r\n";
    if (r.chance(5))
        s += "r=7d 1h 0 25h\r\nz=2882844526 -1h 2898848070 0\r\n";
    if (r.chance(10))
        s += "a=tool:soak " + r.token(4) + "\r\n";
    if (r.chance(10))
        s += "a=msid-semantic: WMS *\r\n";
    if (r.chance(5))
        s += "a=x-session-thing\r\n";
    QList<int> formats;
    const QList<int> statics{0, 8, 9, 18, 3};
    const int count = r.range(1, 5);
    for (int i = 0; i < count; ++i) {
        const int f = r.chance(70) ? statics.at(r.below(5)) : r.range(96, 127);
        if (!formats.contains(f))
            formats.append(f);
    }
    if (!formats.contains(0) && !formats.contains(8) && r.chance(70))
        formats.prepend(r.chance(50) ? 0 : 8);
    if (r.chance(70) && !formats.contains(101))
        formats.append(101);
    // Streams before the audio that the engine must decline and keep in its answer.
    if (r.chance(10))
        s += "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
    QByteArray audio = audioLines(r, direction, formats);
    if (!sessionC && !audio.contains("c=IN"))
        audio.insert(audio.indexOf("\r\n") + 2, "c=IN IP4 " + a.farHost + "\r\n"); // after the m= line
    s += audio;
    if (r.chance(10))
        s += "m=video " + QByteArray::number(a.mediaPort + 2) + " RTP/AVP 97 98\r\na=rtpmap:97 VP8/90000\r\na=rtpmap:98 H264/90000\r\na=fmtp:98 profile-level-id=42e01f\r\n";
    if (r.chance(5))
        s += "m=text 0 RTP/AVP 100\r\na=rtpmap:100 t140/1000\r\n";
    if (r.chance(5))
        s += "m=image 0 udptl t38\r\n";
    if (r.chance(5))
        s += "m=application 0 UDP/BFCP *\r\n";
    return s;
}

QByteArray SoakBodies::sdpAnswer(SoakRandom &r, const QByteArray &offer, Direction direction, quint64 version) const
{
    const SoakGenerator::Addresses &a = m_g.addresses();
    QByteArray s = "v=0\r\no=- " + QByteArray::number(quint32(r.next())) + ' ' + QByteArray::number(version) + " IN IP4 " + a.farHost
                   + "\r\ns=-\r\nc=IN IP4 " + a.farHost + "\r\nt=0 0\r\n";
    bool audioAnswered = false;
    for (const QByteArray &raw : offer.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("m="))
            continue;
        const QList<QByteArray> f = line.mid(2).split(' ');
        if (f.size() < 4)
            continue;
        if (f[0] != "audio" || audioAnswered || f[1] == "0") {
            s += "m=" + f[0] + " 0 " + f[2] + ' ' + f[3] + "\r\n";
            continue;
        }
        audioAnswered = true;
        QList<int> formats;
        for (int i = 3; i < f.size(); ++i)
            formats.append(f[i].toInt());
        // The first static format, or the first; telephone-event when offered.
        QList<int> chosen;
        for (int pt : formats)
            if (pt < 96 && chosen.isEmpty())
                chosen.append(pt);
        if (chosen.isEmpty())
            chosen.append(formats.value(0));
        if (r.chance(30))
            for (int pt : formats)
                if (pt < 96 && !chosen.contains(pt))
                    chosen.append(pt);
        for (int pt : formats)
            if (pt >= 96 && offer.contains("a=rtpmap:" + QByteArray::number(pt) + " telephone-event") && !chosen.contains(pt))
                chosen.append(pt);
        QByteArray fmt;
        for (int pt : chosen)
            fmt += ' ' + QByteArray::number(pt);
        s += "m=audio " + QByteArray::number(a.mediaPort) + ' ' + f[2] + fmt + "\r\n";
        for (int pt : chosen) {
            if (pt < 96)
                s += rtpmap(pt);
            else
                s += "a=rtpmap:" + QByteArray::number(pt) + " telephone-event/8000\r\na=fmtp:" + QByteArray::number(pt) + " 0-15\r\n";
        }
        if (r.chance(30))
            s += "a=ptime:20\r\n";
        if (r.chance(10))
            s += "a=x-answer-" + r.token(3).toLower() + "\r\n";
        if (direction != Direction::SendRecv || r.chance(50))
            s += directionLine(direction);
    }
    return s;
}

SoakBodies::Body SoakBodies::withSdp(SoakRandom &r, const QByteArray &sdp) const
{
    if (!r.chance(12))
        return {"application/sdp", sdp};
    QByteArray boundary = "b-" + r.token(r.range(4, 20));
    QByteArray type = (r.chance(70) ? "multipart/mixed" : "multipart/alternative") + QByteArray(";boundary=") + boundary;
    QByteArray declared = boundary;
    bool bad = false;
    if (m_g.allowed(SoakGenerator::MultipartBoundary) && r.chance(40)) {
        bad = true;
        switch (r.below(4)) {
        case 0: type = "multipart/mixed;boundary=\"" + boundary + '"'; break;
        case 1: type = "multipart/mixed"; break;
        case 2: type = "multipart/mixed;boundary=other" + r.token(3); break;
        default: type += ";boundary=" + boundary; break;
        }
    }
    QByteArray body;
    if (r.chance(20))
        body += "This is a preamble.\r\n";
    body += "--" + declared + "\r\nContent-Type: application/sdp\r\n";
    if (r.chance(30))
        body += "Content-Disposition: session;handling=required\r\n";
    body += "\r\n" + sdp + "\r\n";
    if (r.chance(40))
        body += "--" + declared + "\r\nContent-Type: application/x-custom\r\n\r\n" + r.token(20) + "\r\n";
    if (r.chance(20))
        body += "--" + declared + "\r\nContent-Type: text/plain;charset=utf-8\r\n\r\n\xc3\xa4\xc3\xb6\xc3\xbc\r\n";
    if (!(bad && r.chance(30)))
        body += "--" + declared + "--\r\n";
    if (r.chance(10))
        body += "An epilogue.\r\n";
    return {type, body};
}

SoakBodies::Body SoakBodies::sipfrag(SoakRandom &r, int code) const
{
    QByteArray frag = "SIP/2.0 " + QByteArray::number(code) + ' ' + SoakGenerator::reasonPhrase(code);
    if (r.chance(30))
        frag += "\r\nContact: <sip:x@" + m_g.addresses().farHost + ">\r\nX-Frag: " + r.token(5);
    if (r.chance(70))
        frag += "\r\n";
    return {r.chance(80) ? "message/sipfrag;version=2.0" : "message/sipfrag", frag};
}

SoakBodies::Body SoakBodies::messageSummary(SoakRandom &r) const
{
    QByteArray b = QByteArray("Messages-Waiting: ") + (r.chance(60) ? "yes" : "no") + "\r\n";
    if (r.chance(70))
        b += "Message-Account: sip:" + m_g.addresses().user + '@' + m_g.addresses().engineHost + "\r\n";
    b += "Voice-Message: " + QByteArray::number(r.range(0, 99)) + '/' + QByteArray::number(r.range(0, 999));
    if (r.chance(50))
        b += " (" + QByteArray::number(r.range(0, 9)) + '/' + QByteArray::number(r.range(0, 9)) + ')';
    b += "\r\n";
    if (r.chance(30))
        b += "Fax-Message: 0/0\r\nX-Vendor-Thing: 1\r\n";
    if (r.chance(20))
        b += "\r\nTo: <sip:" + m_g.addresses().user + "@127.0.0.1>\r\nFrom: <sip:voicemail@127.0.0.1>\r\nSubject: New message\r\n";
    return {"application/simple-message-summary", b};
}

SoakBodies::Body SoakBodies::dtmf(SoakRandom &r) const
{
    const char signal = "0123456789*#ABCD"[r.below(16)];
    if (r.chance(60))
        return {"application/dtmf-relay", QByteArray("Signal=") + signal + "\r\nDuration=" + QByteArray::number(r.range(40, 2000)) + "\r\n"};
    if (r.chance(50))
        return {"application/dtmf", QByteArray(1, signal)};
    return {"application/media_control+xml",
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<media_control><vc_primitive><to_encoder><picture_fast_update/>"
            "</to_encoder></vc_primitive></media_control>\r\n"};
}

SoakBodies::Body SoakBodies::presence(SoakRandom &r) const
{
    return {"application/pidf+xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:"
                + r.token(4).toLower() + "@127.0.0.1\">\r\n<tuple id=\"t" + r.token(4) + "\"><status><basic>"
                + (r.chance(50) ? "open" : "closed") + "</basic></status><note>\xe2\x98\x95 " + r.token(6) + "</note></tuple>\r\n</presence>\r\n"};
}

SoakBodies::Body SoakBodies::text(SoakRandom &r) const
{
    return {r.chance(60) ? "text/plain;charset=UTF-8" : "text/plain", "Hallo \xe2\x80\x94 " + r.token(r.range(0, 40)) + " \xf0\x9f\x98\x80"};
}

SoakBodies::Body SoakBodies::anyBody(SoakRandom &r) const
{
    switch (r.below(9)) {
    case 0: return text(r);
    case 1: return dtmf(r);
    case 2: return presence(r);
    case 3: return messageSummary(r);
    case 4: return sipfrag(r, 200);
    case 5: return withSdp(r, sdpOffer(r, Direction::SendRecv, 1));
    case 6: return {"application/x-" + r.token(5).toLower(), r.token(r.range(1, 200))};
    default: return {};
    }
}

SoakBodies::Body SoakBodies::manyLines(SoakRandom &r) const
{
    QByteArray b;
    const int lines = r.range(200, 1000);
    for (int i = 0; i < lines; ++i)
        b += "x=" + r.token(8) + "\r\n";
    return {"text/plain", b};
}

SoakBodies::Direction SoakBodies::directionOf(const QByteArray &sdp)
{
    if (sdp.contains("a=sendonly"))
        return Direction::SendOnly;
    if (sdp.contains("a=recvonly"))
        return Direction::RecvOnly;
    if (sdp.contains("a=inactive") || sdp.contains("c=IN IP4 0.0.0.0"))
        return Direction::Inactive;
    return Direction::SendRecv;
}

SoakBodies::Direction SoakBodies::answerTo(Direction offered)
{
    switch (offered) {
    case Direction::SendOnly: return Direction::RecvOnly;
    case Direction::RecvOnly: return Direction::SendOnly;
    case Direction::Inactive: return Direction::Inactive;
    default: return Direction::SendRecv;
    }
}
