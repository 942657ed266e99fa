/*
 * Prints a table of what it costs to parse SIP messages and SDP bodies whose sizes lie around the
 * limits in SIPDatagramCheck. The run builds each message as text, varying one dimension at a time
 * (header lines, values, bytes, addresses, parameters), and hands it to a row. The row asks the
 * check for its verdict, then times the corrected parser, the library's own and the check itself
 * on the same bytes. Refused messages are parsed as well, so the table shows the cost on both
 * sides of a limit.
 */
#include "SipParserCosts.h"

#include "SIPDatagramCheck.h"
#include "SIPStackCorrections.h"
#include "SipCarrierInvite.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QList>

#include <belle-sip/belle-sdp.h>
#include <belle-sip/belle-sip.h>

#include <algorithm>

namespace {
using Check = SIPDatagramCheck;

// Builds a complete request with nine lines of its own when the body is empty, the request line
// included, and a tenth, Content-Type, when there is one. The extra headers must be empty or end
// in CRLF, since Content-Length follows them directly.
QByteArray request(const QByteArray &method, const QByteArray &uriTail, const QByteArray &headers, const QByteArray &body,
                   const QByteArray &type = "text/plain")
{
    // The method goes into both the request line and CSeq, because SIP requires the two to agree.
    return method + " sip:1001@127.0.0.1:5060" + uriTail + " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-costs;rport\r\n"
           "From: <sip:registrar@127.0.0.1>;tag=costs\r\nTo: <sip:1001@127.0.0.1>\r\nCall-ID: costs@127.0.0.1\r\n"
           "CSeq: 1 " + method + "\r\nMax-Forwards: 70\r\nContact: <sip:registrar@127.0.0.1:5099>\r\n" + headers
           + (body.isEmpty() ? QByteArray() : "Content-Type: " + type + "\r\n") + "Content-Length: " + QByteArray::number(body.size())
           + "\r\n\r\n" + body;
}

// Header lines in up to `lines` lines (the request's own nine counted), in the names the stack is
// given whose values it keeps as text, each of them several times (a name is looked up among the
// others as each is filed).
QByteArray readLines(int lines, int bytesEach = 12)
{
    static const char *const names[] = {"Subject", "Warning", "Call-Info", "Timestamp", "SIP-ETag", "Min-Expires", "RSeq", "P-Asserted-Identity"};
    QByteArray out;
    // Ten is taken off for the request's own lines, so 32 adds 22 lines and makes 31 with the
    // nine; 10 or fewer adds none.
    for (int i = 0; i < lines - 10; ++i) {
        QByteArray line = QByteArray(names[i % 8]) + ": v" + QByteArray::number(i);
        // Pads up to the wanted width but never cuts: at 12, "Subject: v0" (11 bytes) gains one x,
        // while a longer P-Asserted-Identity line stays as it is. The CRLF comes on top of the
        // width.
        line += QByteArray(std::max(0, bytesEach - int(line.size())), 'x') + "\r\n";
        out += line;
    }
    return out;
}

// Wall time in milliseconds.
struct Cost
{
    double median = 0;
    double worst = 0;
};

template<typename Fn>
Cost timed(int repeats, Fn fn)
{
    // Needs at least one repeat, because the median and the last sample are read from the list
    // unconditionally. For an even number of samples the median is the upper of the middle two,
    // such as the third of four.
    QList<double> ms;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer clock;
        clock.start();
        fn();
        ms << double(clock.nsecsElapsed()) / 1e6;
    }
    std::sort(ms.begin(), ms.end());
    return {ms.at(ms.size() / 2), ms.last()};
}

using Parse = belle_sip_message_t *(*)(const char *, size_t, size_t *);

Cost parseCost(const QByteArray &message, int repeats, Parse parse)
{
    // The time includes freeing the parsed message. A parser that rejects the text returns null,
    // and then there is nothing to release.
    return timed(repeats, [&] {
        size_t read = 0;
        if (belle_sip_message_t *parsed = parse(message.constData(), size_t(message.size()), &read))
            belle_sip_object_unref(parsed);
    });
}

QString ms(const Cost &cost)
{
    return QStringLiteral("%1 ms (worst %2)").arg(cost.median, 0, 'f', 2).arg(cost.worst, 0, 'f', 2);
}

// One row: what the screen says of the message, and the parsers' costs.
void row(QTextStream &out, const QString &what, const QByteArray &message, int repeats)
{
    // The stack's call: through the engine's correction (this program defines it).
    const Parse corrected = &belle_sip_message_parse_raw;
    // Looked up once, on the first row, and kept for the later ones.
    static const Parse library = SIPStackCorrections::libraryFunction<Parse>("belle_sip_message_parse_raw");
    const Check::Count count = Check::count(message.constData(), message.size());
    // The full read is skipped once the count is over a limit. The timed lambda below takes the
    // same shortcut, so its figure is the cost of the check as used here.
    const Check::Reading reading = count.over() ? Check::Reading() : Check::read(message.constData(), message.size());
    const bool taken = !count.over() && reading.kind != Check::Kind::NotSip && reading.limit == Check::Limit::None;
    const Cost screen = timed(repeats, [&] {
        const Check::Count c = Check::count(message.constData(), message.size());
        if (!c.over())
            (void)Check::read(message.constData(), message.size());
    });
    out << "  " << what << " (" << message.size() << " bytes; given to the stack: " << count.lines << " lines, " << count.values
        << " values, " << count.bytes << " bytes of headers): " << (taken ? "taken" : "refused") << "; parse " << ms(parseCost(message, repeats, corrected))
        << ", the library's own parser " << ms(parseCost(message, repeats, library)) << ", the screen's look " << ms(screen) << "\n";
    // Each row appears as soon as it is measured, before the next, possibly slow, one starts.
    out.flush();
}

void sdpRow(QTextStream &out, int formats, int repeats)
{
    QByteArray sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP";
    // Payload numbers stay within 0 to 127, so lists of more than 128 formats repeat them.
    for (int i = 0; i < formats; ++i)
        sdp += ' ' + QByteArray::number(i % 128);
    sdp += "\r\n";
    const Cost cost = timed(repeats, [&] {
        if (belle_sdp_session_description_t *parsed = belle_sdp_session_description_parse(sdp.constData()))
            belle_sip_object_unref(parsed);
    });
    // The verdict here is only a comparison with the limit; the check itself does not see this
    // SDP.
    out << "  an SDP of " << formats << " formats (" << (formats <= Check::kMaxSdpFormats ? "taken" : "refused") << "): the SDP parser "
        << ms(cost) << "\n";
}
} // namespace

void SipParserCosts::run(QTextStream &out, int repeats)
{
    // Collects objects the parsers leave without an owner, so it has to be pushed before the first
    // parse and released after the last.
    belle_sip_object_pool_t *pool = belle_sip_object_pool_push();
    out << "parser costs at the limits (" << repeats << " parses each; limits: " << Check::kMaxHeaderLines << " header lines, "
        << Check::kMaxHeaderValues << " values, " << Check::kMaxHeaderBytes << " bytes of headers the stack is given, "
        << Check::kMaxMessageBytes << " bytes in all, " << Check::kMaxRequestUriExtraBytes << " bytes of Request-URI user and parameters, "
        << Check::kMaxAddressCost << " of address cost, " << Check::kMaxSdpFormats << " SDP formats)\n";
    for (int lines : {32, 48, 64, 96, 128})
        row(out, QStringLiteral("%1 header lines").arg(lines), request("OPTIONS", {}, readLines(lines), {}), repeats);
    for (int values : {96, 128, 192, 256}) {
        // In Allow lines of ten values (the stack files each value as a header).
        QByteArray allow;
        // Ten values are left to the request's own lines: 96 gives 86 values, in eight lines of
        // ten and one of six.
        for (int v = 0; v < values - 10; v += 10)
            allow += "Allow: " + QByteArrayList(std::min(10, values - 10 - v), "INVITE").join(", ") + "\r\n";
        row(out, QStringLiteral("%1 header values").arg(values), request("OPTIONS", {}, allow, {}), repeats);
    }
    for (int entries : {24, 48, 80, 128, 160}) {
        // A proxy chain's Record-Route, ten entries a line (each one a URI).
        QByteArray routes;
        for (int e = 0; e < entries; e += 10) {
            QByteArrayList line;
            for (int i = e; i < std::min(entries, e + 10); ++i)
                line << "<sip:127.0.0." + QByteArray::number(2 + i % 200) + ":5060;lr;ftag=f4b517bf76>";
            routes += "Record-Route: " + line.join(", ") + "\r\n";
        }
        row(out, QStringLiteral("%1 Record-Route entries").arg(entries), request("INVITE", {}, routes, {}), repeats);
    }
    // 32 lines means 22 filler lines, hence the division: 4096 gives (4096 - 400) / 22 = 168 bytes
    // for each, before its CRLF.
    for (int bytes : {4096, 6144, 8192, 12288})
        row(out, QStringLiteral("%1 bytes of headers in 32 lines").arg(bytes), request("OPTIONS", {}, readLines(32, (bytes - 400) / 22), {}), repeats);
    for (int extra : {80, 160, 320}) {
        QByteArray parameters;
        // Stops short of the nominal size: for 80 it ends at 74 bytes, ten parameters of 5 bytes
        // and four of 6. The caption gives the size reached.
        for (int i = 0; parameters.size() < extra - 8; ++i)
            parameters += ";p" + QByteArray::number(i) + "=v";
        row(out, QStringLiteral("a Request-URI with %1 bytes of parameters").arg(parameters.size()), request("OPTIONS", parameters, {}, {}), repeats);
    }
    for (int labels : {14, 32, 64}) {
        // Route hosts of labels of 16 letters: 256 a label.
        QByteArray routes;
        // Each line holds two of the 16-character labels, so 14 labels make 7 Route lines and a
        // caption of 3584. The closing "example" label is not part of that figure.
        for (int i = 0; i < labels; i += 2)
            routes += "Route: <sip:abcdefghijklmno" + QByteArray::number(i % 10) + ".bcdefghijklmnop" + QByteArray::number(i % 10) + ".example;lr>\r\n";
        row(out, QStringLiteral("addresses costing %1").arg(labels * 256), request("OPTIONS", {}, routes, {}), repeats);
    }
    {
        // Every limit at once: as many lines, values and bytes of headers as are taken, the values
        // in Record-Route entries (URIs, the dearest to parse), the rest in lines of text.
        const QByteArray base = request("OPTIONS", {}, {}, {});
        // The base request has ten CRLFs, one of them the blank line's, which leaves nine lines.
        const int fixedLines = int(base.count("\r\n")) - 1;
        const int lines = Check::kMaxHeaderLines - 1 - fixedLines;
        const int routeLines = 10;
        // Filler lines carry one value each, so the routes get what remains. Lines and values both
        // end one below their limits, counting one value for each of the nine fixed lines.
        const int entries = Check::kMaxHeaderValues - fixedLines - lines - 1 + routeLines;
        QByteArray headers;
        for (int l = 0; l < routeLines; ++l) {
            QByteArrayList line;
            // Deals the entries out in turn, so the ten lines differ by at most one entry.
            for (int i = l; i < entries; i += routeLines)
                line << "<sip:127.0.0." + QByteArray::number(2 + i % 200) + ":5060;lr>";
            headers += "Record-Route: " + line.join(",") + "\r\n";
        }
        // Shares the remaining bytes among the filler lines. Their CRLFs are not in this width and
        // come out of the 160 held back. The divisor is positive only while kMaxHeaderLines is
        // above 20.
        const int room = (Check::kMaxHeaderBytes - int(base.size()) - int(headers.size()) - 160) / (lines - routeLines);
        // The 10 added here cancels the 10 that readLines takes off.
        headers += readLines(lines - routeLines + 10, room);
        row(out, QStringLiteral("every limit at once"), request("OPTIONS", {}, headers, {}), repeats);
    }
    // The request's own lines take less than the 400 bytes left for them, so the whole message
    // stays within kMaxMessageBytes.
    row(out, QStringLiteral("a body of 16 KB"), request("OPTIONS", {}, {}, QByteArray(Check::kMaxMessageBytes - 400, 'b')), repeats);
    for (int formats : {256, 512, 1024})
        sdpRow(out, formats, repeats);
    const QByteArray sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0 8 101\r\n"
                           "a=rtpmap:101 telephone-event/8000\r\n";
    // As Kamailio relays it: its own Via and Record-Route on top, 62 header lines in all.
    const QByteArray relayed = "Record-Route: <sip:127.0.0.1:5060;lr>\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKkam.1\r\n"
                               + SipCarrierInvite::headers(51, "127.0.0.7:5060", "costs");
    row(out, QStringLiteral("a carrier's INVITE of 60 header lines through Kamailio"), request("INVITE", ";transport=udp", relayed, sdp, "application/sdp"), repeats);
    QByteArray unread;
    // The growing size doubles as a number that makes each name unique: the first line is 36 bytes
    // long, so the second is X-Carrier-Info-36.
    while (unread.size() < 15000)
        unread += "X-Carrier-Info-" + QByteArray::number(unread.size()) + ": sbc=edge;trunk=1\r\n";
    row(out, QStringLiteral("15 KB of headers nothing reads"), request("OPTIONS", {}, unread, {}), repeats);
    belle_sip_object_unref(pool);
}
