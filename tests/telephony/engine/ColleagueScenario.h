#pragma once

#include <QByteArray>

// What a colleague's desk phone (sipp, a subscriber of the registrar) sends our extension in
// tst_sipbaresip: the scenarios and the bodies they carry.
namespace {
const QByteArray kSdp = "v=0\r\no=desk 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                        "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// An SDP part and a signalling part, as gateways send an INVITE's body, delimited by `used`;
// `close` false leaves the closing delimiter out, `parts` 1 the signalling part as well.
QByteArray multipartBody(const QByteArray &used, bool close = true, int parts = 2)
{
    QByteArray body = "--" + used + "\r\nContent-Type: application/sdp\r\n\r\n" + kSdp;
    if (parts > 1)
        body += "\r\n--" + used + "\r\nContent-Type: application/isup;version=itu-t92+\r\n"
                "Content-Disposition: signal;handling=optional\r\n\r\n0102030405";
    return close ? body + "\r\n--" + used + "--\r\n" : body;
}

// The colleague's request to our extension (`ourExtension`) through the registrar, as a sipp
// scenario: sent, challenged by the registrar, sent again signed, and our answer (`answer`) taken
// as the registrar relays it. 180: a call that rings us; the user turns it away, and its final answer
// is taken instead; 200: one answered at once. An INVITE's final answers are acknowledged.
QByteArray colleagueScenario(const QByteArray &ourExtension, const QByteArray &colleague, const QByteArray &method, const QByteArray &headers,
                             const QByteArray &body, int answer)
{
    const bool invite = method == "INVITE";
    const QByteArray to = "sip:" + ourExtension + "@localhost";
    const auto top = [&](const QByteArray &requestMethod, int cseq) {
        return requestMethod + ' ' + to + " SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];rport;branch=z9hG4bK-[pid]-[call_number]-"
               + QByteArray::number(cseq) + "\nFrom: <sip:" + colleague + "@localhost>;tag=[pid]-[call_number]\nCall-ID: [call_id]\nCSeq: "
               + QByteArray::number(cseq) + ' ' + requestMethod + "\nMax-Forwards: 70\n";
    };
    const auto send = [&](int cseq) {
        QByteArray text = top(method, cseq) + "To: <" + to + ">\nContact: <sip:" + colleague + "@[local_ip]:[local_port]>\n"
                          + (cseq > 1 ? "[authentication]\n" : "") + QByteArray(headers).replace("\r\n", "\n")
                          + "Content-Length: [len]\n\n" + QByteArray(body).replace("\r\n", "\n");
        return "<send retrans=\"500\"><![CDATA[\n" + text + "\n]]></send>\n<recv response=\"100\" optional=\"true\"/>\n";
    };
    const auto ack = [&](int cseq) {
        return invite ? "<send><![CDATA[\n" + top("ACK", cseq) + "[last_To:]\nContent-Length: 0\n\n]]></send>\n" : QByteArray();
    };
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<scenario name=\"colleague\">\n" + send(1)
                     + "<recv response=\"407\" auth=\"true\"/>\n" + ack(1) + send(2);
    if (answer == 180)
        xml += "<recv response=\"180\"/>\n<recv response=\"486\" optional=\"true\" next=\"final\"/>\n<recv response=\"603\"/>\n"
               "<label id=\"final\"/>\n";
    else if (answer == 200)
        xml += "<recv response=\"180\" optional=\"true\"/>\n<recv response=\"200\"/>\n";
    else
        xml += "<recv response=\"" + QByteArray::number(answer) + "\"/>\n";
    return xml + ack(2) + "</scenario>\n";
}
} // namespace
