#pragma once

#include <QByteArray>

// What a carrier's INVITE carries by the time a PBX relays it to a phone: the proxies' Record-Route
// and Via entries, the caller's asserted identities and privacy, the diversion history, charging
// and access-network headers, session timers (Session-Expires, Min-SE, Supported: timer, no
// Require), vendors' X- headers. All legal; most of them read by nothing behind the engine's
// screen.
namespace SipCarrierInvite {

// The header lines a carrier adds to an INVITE besides the ones of any request (Via, From, To,
// Call-ID, CSeq, Max-Forwards, Contact, Content-Type, Content-Length), filled up with X- headers
// to `lines` of them. `route`: the host:port of the first Record-Route entry (the proxy nearest
// the phone, where its in-dialog requests go); `tag`: the From tag, which proxies repeat.
inline QByteArray headers(int lines, const QByteArray &route, const QByteArray &tag)
{
    QByteArray out = "Record-Route: <sip:" + route + ";lr;ftag=" + tag + ";did=5e1.b7c2>\r\n"
                     "Record-Route: <sip:127.0.0.5;r2=on;lr;ftag=" + tag + ">\r\n"
                     "Record-Route: <sip:127.0.0.6:5060;transport=udp;lr;ftag=" + tag + ">\r\n"
                     "Via: SIP/2.0/UDP 127.0.0.5:5060;received=127.0.0.5;branch=z9hG4bK7f3e.0a1b2c3d4e5f;i=2\r\n"
                     "Via: SIP/2.0/UDP 127.0.0.6:5060;branch=z9hG4bKsbc-88d1c0e2-1a2b\r\n"
                     "P-Asserted-Identity: \"Jane Roe\" <sip:+4930123456@carrier.example;user=phone>\r\n"
                     "P-Asserted-Identity: <tel:+4930123456>\r\n"
                     "Privacy: none\r\n"
                     "Diversion: <sip:+4930999000@pbx.example;user=phone>;reason=unconditional;counter=1;privacy=off\r\n"
                     "History-Info: <sip:+4930999000@pbx.example;user=phone>;index=1\r\n"
                     "History-Info: <sip:1001@pbx.example;cause=302>;index=1.1;mp=1\r\n"
                     "Remote-Party-ID: \"Jane Roe\" <sip:+4930123456@carrier.example;user=phone>;party=calling;screen=yes;privacy=off\r\n"
                     "P-Charging-Vector: icid-value=\"AyretyU0dm+6O2IrT5tAFrbHLso=023551024\";icid-generated-at=192.0.2.10;orig-ioi=carrier.example\r\n"
                     "P-Access-Network-Info: 3GPP-UTRAN-TDD; utran-cell-id-3gpp=23456789ABCDE\r\n"
                     "P-Called-Party-ID: <sip:+4930999001@pbx.example;user=phone>\r\n"
                     "P-Visited-Network-ID: \"Visited network number 1\"\r\n"
                     "Session-Expires: 1800;refresher=uac\r\n"
                     "Min-SE: 90\r\n"
                     "Supported: 100rel, timer, replaces, histinfo\r\n"
                     "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, PRACK, UPDATE, REFER, NOTIFY, INFO\r\n"
                     "Accept: application/sdp, application/isup, multipart/mixed\r\n"
                     "Allow-Events: talk, hold, refer\r\n"
                     "User-Agent: Carrier-SBC/4.2.1\r\n"
                     "Date: Mon, 07 Oct 2024 09:15:02 GMT\r\n"
                     "Organization: Carrier Example AG\r\n"
                     "Alert-Info: <urn:alert:service:normal>\r\n"
                     "Accept-Language: de, en;q=0.8\r\n"
                     "User-to-User: 00A1B2C3D4E5F6;encoding=hex\r\n"
                     "Session-ID: ab30317f1a784dc48ff824d0d3715d86\r\n"
                     "Content-Disposition: session;handling=required\r\n";
    for (int i = int(out.count("\r\n")); i < lines; ++i)
        out += "X-Carrier-Info-" + QByteArray::number(i) + ": sbc=edge-" + QByteArray::number(i % 7) + ";trunk=" + QByteArray::number(1000 + i) + "\r\n";
    return out;
}

} // namespace SipCarrierInvite
