/*
 * Builds the bodies a soak run sends: SDP offers and answers, multipart wrappings, and small
 * payloads such as DTMF, presence or message summaries, their shape drawn from the SoakRandom the
 * caller passes in. An offer settles its list of media kinds, writes one stream per kind with
 * audioLines() or streamOf(), tops each up through attributes(), and then sets the session lines
 * in front. An answer is read off the m-lines of the offer it gets. The class holds only a
 * reference to the generator, which must outlive it, so SDP versions and stream layouts are the
 * caller's to remember between calls.
 */
#include "SoakBodies.h"
#include "SoakInventory.h"

namespace {
// SendRecv is reached through the default, so an enumerator added to Direction would also be
// written as a=sendrecv until it gets a case of its own.
const char *directionLine(SoakBodies::Direction d)
{
    switch (d) {
    case SoakBodies::Direction::SendOnly: return "a=sendonly\r\n";
    case SoakBodies::Direction::RecvOnly: return "a=recvonly\r\n";
    case SoakBodies::Direction::Inactive: return "a=inactive\r\n";
    default: return "a=sendrecv\r\n";
    }
}

// Covers the static payload numbers that sdpOffer() draws from. Any other number gives an empty
// array, so appending the result adds no line. G729 brings its fmtp line along, and G722 stands at
// 8000 because RTP fixes that clock rate for it, although the codec samples at 16000.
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

// Writes the full audio stream of an offer in the order SDP asks for: m=, then c=, then b=, then
// the attributes. The formats go on the m-line in the order given, which is their order of
// preference. The text ends in CRLF, so the caller can append further lines directly.
QByteArray SoakBodies::audioLines(SoakRandom &r, Direction direction, const QList<int> &formats) const
{
    const SoakGenerator::Addresses &a = m_g.addresses();
    QByteArray fmt;
    for (int f : formats)
        fmt += ' ' + QByteArray::number(f);
    // Each number brought its own leading space, so {8, 101} becomes " 8 101" and the line ends in
    // "RTP/AVP 8 101". The "/1" is SDP's count of ports and means the same as leaving it out.
    QByteArray out = "m=audio " + QByteArray::number(a.mediaPort) + (r.chance(5) ? "/1" : "") + ' '
                     + (r.chance(10) ? "RTP/AVPF" : "RTP/AVP") + fmt + "\r\n";
    if (r.chance(25))
        out += "c=IN IP4 " + a.farHost + "\r\n";
    if (r.chance(20))
        out += "b=AS:" + QByteArray::number(r.range(8, 256)) + "\r\n";
    if (r.chance(10))
        out += "b=TIAS:64000\r\n";
    for (int f : formats) {
        // Static numbers have a fixed meaning, so their rtpmap may be left out. A dynamic number
        // means nothing without one, which is why both branches below write it without a draw.
        if (f < 96) {
            if (r.chance(70))
                out += rtpmap(f);
        } else if (f == 101 || r.chance(20)) {
            // 101 is telephone-event every time; another dynamic number becomes one on a small
            // draw and a codec otherwise. Encoding names are compared without regard to case, so
            // both spellings mean the same.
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
    // RTCP by custom uses the port above RTP's: a mediaPort of 4000 gives a=rtcp:4001.
    if (r.chance(15))
        out += "a=rtcp:" + QByteArray::number(a.mediaPort + 1) + " IN IP4 " + a.farHost + "\r\n";
    if (r.chance(15))
        out += "a=rtcp-mux\r\n";
    // An SSRC is a 32-bit number, so the drawn value is cut to that width.
    if (r.chance(10))
        out += "a=ssrc:" + QByteArray::number(quint32(r.next())) + " cname:" + r.token(12) + "\r\n";
    if (r.chance(10))
        out += "a=mid:" + r.token(1) + "\r\n";
    if (r.chance(10))
        out += "a=silenceSupp:off - - - -\r\n";
    if (r.chance(10))
        out += "a=rtcp-fb:* nack\r\n";
    // A receiver has to ignore attributes it does not know, so this line must not change how the
    // offer is taken.
    if (r.chance(10))
        out += "a=x-unknown-" + r.token(4).toLower() + ":" + r.token(8) + "\r\n";
    // An SDP without a direction line means sendrecv, so that is the one value that may go
    // unwritten. Leaving out another would turn a hold into a normal stream.
    if (direction != Direction::SendRecv || r.chance(60))
        out += directionLine(direction);
    return out;
}

namespace {
const QString kSdpTable = QStringLiteral("SDP lines and attributes");
const QString kKindsTable = QStringLiteral("Media kinds");

// The lines the offer's own code writes: never added again from the table.
bool madeByTheOffer(const QByteArray &line)
{
    // Row names are compared whole. The rtpmap and fmtp lines have to fit the chosen formats, and
    // mid and group have to fit each other, so one drawn by itself from the table could contradict
    // the rest.
    for (const char *own : {"v=", "o=", "s=", "t=", "r=", "z=", "a=rtpmap", "a=fmtp", "a=mid", "a=group"})
        if (line == own)
            return true;
    return false;
}

// The name of an SDP line as it repeats ("a=ptime", "b=AS", "c=").
QByteArray lineKey(const QByteArray &line)
{
    // Lines other than attributes are keyed by their first two characters alone: "b=AS:64" and
    // "b=TIAS:64000" both give "b=", so one blocks the other. An attribute is cut at its colon,
    // "a=ptime:20" to "a=ptime", and a flag such as "a=rtcp-mux" stays whole.
    if (!line.startsWith("a="))
        return line.left(2);
    qsizetype end = line.indexOf(':');
    return end < 0 ? line : line.left(end);
}
} // namespace

// Collects the table rows that fit the level and kind, then makes up to `most` draws from them.
// `have` is the text already written for this stream, used to avoid repeats and not returned. A
// draw that has to be skipped is not made again, so the result can hold fewer lines than were
// drawn, or none.
QByteArray SoakBodies::attributes(SoakRandom &r, const QString &level, const QByteArray &kind, int most, const QByteArray &have) const
{
    QList<const SoakInventory::Row *> fitting;
    for (const SoakInventory::Row *row : SoakInventory::builtIn().rows(kSdpTable)) {
        if (madeByTheOffer(row->name) || !row->cell(QStringLiteral("Level")).contains(level))
            continue;
        const QString kinds = row->cell(QStringLiteral("Kinds"));
        // Kinds is a list separated by spaces and compared word by word, so a kind does not match
        // inside a longer name; "*" fits them all. At session level the cell is not looked at,
        // which is why that caller can pass "-".
        if (level == QLatin1String("media") && kinds != QLatin1String("*") && !kinds.split(u' ').contains(QString::fromLatin1(kind)))
            continue;
        // The direction of the session stands in its streams.
        if (level == QLatin1String("session") && row->name.startsWith("a=sendrecv"))
            continue;
        fitting.append(row);
    }
    QByteArray out;
    const int count = fitting.isEmpty() ? 0 : r.range(0, most);
    // Grows with each line taken, so the checks below also see lines from earlier rounds.
    QByteArray lines = have;
    for (int i = 0; i < count; ++i) {
        const SoakInventory::Row *row = fitting.at(r.below(int(fitting.size())));
        const SoakInventory::Form *form = SoakInventory::builtIn().pick(r, *row, [this](const QByteArray &s) { return m_g.allowedName(s); });
        if (!form)
            continue;
        const QByteArray line = m_g.expand(r, form->text, {});
        // One of each, and one direction.
        const QByteArray key = lineKey(line);
        const bool direction = line == "a=sendrecv" || line == "a=sendonly" || line == "a=recvonly" || line == "a=inactive";
        // The newline pins the key to the start of a line, and startsWith covers the first line,
        // which has none before it. The key is a prefix: "a=rtcp" also counts as present when
        // "a=rtcp-mux" is there, so the line is skipped. The four directions exclude each other
        // under different keys and need the second test.
        if (lines.contains("\n" + key) || lines.startsWith(key)
            || (direction && (lines.contains("a=sendrecv") || lines.contains("a=sendonly") || lines.contains("a=recvonly") || lines.contains("a=inactive"))))
            continue;
        out += line + "\r\n";
        lines += "\n" + line;
    }
    return out;
}

// Looks the kind up by name and falls back to the row for unknown kinds, which is how a made-up
// kind such as "x-kind" gets its lines. If no form may be used, the plain m-line has port 0, which
// declines the stream.
QByteArray SoakBodies::streamOf(SoakRandom &r, const QByteArray &kind) const
{
    const SoakInventory::Row *row = SoakInventory::builtIn().row(kKindsTable, kind);
    if (!row)
        row = SoakInventory::builtIn().row(kKindsTable, "unknown kinds");
    const SoakInventory::Form *form = row ? SoakInventory::builtIn().pick(r, *row, [this](const QByteArray &s) { return m_g.allowedName(s); }) : nullptr;
    QByteArray m = form ? m_g.expand(r, form->text, {}) : "m=" + kind + " 0 RTP/AVP 0";
    // sdpOffer() appends attributes to this text and looks for its first CRLF to place a c= line,
    // so it must end in one.
    if (!m.endsWith("\r\n"))
        m += "\r\n";
    return m;
}

// Splits at the newline and trims, so lines with or without a carriage return both work. In
// "m=audio 4000 RTP/AVP 0" the first space is at index 7, and mid(2, 5) gives "audio". Declined
// streams are listed too, because they keep their place in later offers.
QList<QByteArray> SoakBodies::layoutOf(const QByteArray &sdp)
{
    QList<QByteArray> out;
    for (const QByteArray &raw : sdp.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("m="))
            out.append(line.mid(2, line.indexOf(' ') - 2));
    }
    return out;
}

// An empty layout means a first offer and lets the method choose the kinds. A filled one is kept
// in its order, since m-lines are matched by position from one offer to the next; dropping or
// moving one would change which stream is meant.
QByteArray SoakBodies::sdpOffer(SoakRandom &r, Direction direction, quint64 version, const QList<QByteArray> &layout) const
{
    const SoakGenerator::Addresses &a = m_g.addresses();
    SoakGenerator::Vars v;
    v.cseq = quint32(version);

    // The streams: the session's, perhaps one more; or a new mix of kinds.
    QList<QByteArray> kinds = layout;
    const bool others = m_g.allowed(SoakGenerator::OtherStreams);
    if (kinds.isEmpty()) {
        // Audio goes in before anything else is drawn; the replacement further down looks it up
        // with indexOf and needs it to be found.
        kinds.append("audio");
        if (others && r.chance(35)) {
            // Within this block the list hides the flag of the same name; after the block `others`
            // is the flag again. The row called "unknown kinds" is a label and no usable media
            // name, so a made-up kind takes its place.
            QList<QByteArray> others;
            for (const SoakInventory::Row *row : SoakInventory::builtIn().rows(kKindsTable))
                others.append(row->name == "unknown kinds" ? QByteArray(r.pick({"x-kind", "control"})) : row->name);
            const int count = r.chance(75) ? r.range(2, 4) : r.range(5, 20);
            // The audio already counts, so a count of 3 adds two more streams. Kinds may repeat,
            // and a second "audio" is possible when the table lists it.
            while (kinds.size() < count)
                kinds.append(r.pick(others));
            // The audio anywhere (RFC 3264 allows any order), when a stream before it is allowed.
            if (m_g.allowed(SoakGenerator::StreamBeforeAudio) && r.chance(50))
                kinds.move(0, r.below(int(kinds.size())));
        }
        // An offer without audio at all, now and then.
        if (others && r.chance(2))
            kinds[kinds.indexOf("audio")] = r.pick({"video", "text", "image"});
    } else if (others && kinds.size() < 20 && r.chance(8)) {
        kinds.append(r.pick({"video", "text", "audio", "application", "image", "message"}));
    }

    QList<int> formats;
    const QList<int> statics{0, 8, 9, 18, 3};
    // Repeated draws are dropped, so the list can be shorter than the count. Draws of 18, 18 and
    // 97 leave {18, 97}; with neither 0 nor 8 in it, 8 may be put in front and 101 at the end,
    // giving {8, 18, 97, 101}.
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

    // Decided before the streams are built: without a c= line in the session part, SDP needs one
    // in every stream, and the loop adds it where it is missing.
    const bool sessionC = r.chance(80);
    const bool mids = kinds.size() > 1 && r.chance(10);
    QList<QByteArray> streams;
    bool audioDone = false;
    for (int i = 0; i < kinds.size(); ++i) {
        const QByteArray &kind = kinds.at(i);
        QByteArray stream;
        // The first audio stream carries the requested direction and the formats. A further one is
        // treated like other kinds and comes from the table.
        if (kind == "audio" && !audioDone) {
            stream = audioLines(r, direction, formats);
            audioDone = true;
        } else {
            stream = streamOf(r, kind);
        }
        // The stream so far is handed over so that the table does not repeat a ptime, bandwidth or
        // direction that is already there.
        QByteArray extra = attributes(r, QStringLiteral("media"), kind, kind == "audio" ? 2 : 1, stream);
        if (mids)
            extra += "a=mid:" + QByteArray::number(i) + "\r\n";
        stream += extra;
        if (!sessionC && !stream.contains("\nc=IN"))
            stream.insert(stream.indexOf("\r\n") + 2, "c=IN IP4 " + a.farHost + "\r\n"); // after the m= line
        streams.append(stream);
    }

    QByteArray s = "v=0\r\n";
    s += m_g.inventoryForm(r, kSdpTable, "o=", v, "o=- 1 " + QByteArray::number(version) + " IN IP4 " + a.farHost) + "\r\n";
    s += m_g.inventoryForm(r, kSdpTable, "s=", v, "s=-") + "\r\n";
    // No text is passed as present, since the lines written so far have keys the table never adds.
    // The result is then sorted, because SDP fixes the order of session lines: i=, u=, e= and p=,
    // then c=, b=, t= and the attributes last.
    const QByteArray session = attributes(r, QStringLiteral("session"), "-", 2, {});
    // i=, u=, e=, p= before c=, b= and t= (RFC 4566 5).
    QByteArray early, late;
    for (const QByteArray &line : session.split('\n')) {
        // Splitting at the newline leaves a carriage return on each line and an empty piece at the
        // end. A drawn c= line is dropped because sessionC alone decides whether the session has
        // one.
        const QByteArray l = line.trimmed();
        if (l.isEmpty() || l.startsWith("c="))
            continue;
        (l.startsWith("i=") || l.startsWith("u=") || l.startsWith("e=") || l.startsWith("p=") ? early : late) += l + "\r\n";
    }
    s += early;
    if (sessionC)
        s += "c=IN IP4 " + a.farHost + "\r\n";
    // The t= line has to stand between the bandwidth and the attributes, so what was kept for
    // later is split once more.
    QByteArray bandwidth, attrs;
    for (const QByteArray &line : late.split('\n'))
        if (!line.trimmed().isEmpty())
            (line.startsWith("b=") ? bandwidth : attrs) += line.trimmed() + "\r\n";
    s += bandwidth;
    s += m_g.inventoryForm(r, kSdpTable, "t=", v, "t=0 0") + "\r\n";
    if (r.chance(3))
        s += m_g.inventoryForm(r, kSdpTable, "r=", v) + "\r\n" + m_g.inventoryForm(r, kSdpTable, "z=", v) + "\r\n";
    // The ids are the loop indexes from above, so three streams give "a=group:LS 0 2", tying the
    // first to the last.
    if (mids)
        s += "a=group:LS 0 " + QByteArray::number(kinds.size() - 1) + "\r\n";
    s += attrs;
    for (const QByteArray &stream : std::as_const(streams))
        s += stream;
    return s;
}

// Walks the offer's m-lines and writes one for each that has at least four fields, in the same
// order, because an answer is matched to its offer by position. The first audio stream with a port
// other than 0 is accepted and the others are declined.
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
        // The fields are kind, port, protocol and then the formats: "m=audio 4000 RTP/AVP 8 101"
        // has its formats from index 3 on.
        const QList<QByteArray> f = line.mid(2).split(' ');
        if (f.size() < 4)
            continue;
        // Port 0 declines a stream. The m-line still needs a format, so the first offered one is
        // repeated.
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
        // Offered 96 8 0 101, with 101 mapped to telephone-event, this takes 8. The draw below may
        // add 0, and the last loop adds 101, so the m-line lists "8 101" or "8 0 101".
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

// Most calls return the SDP untouched. Otherwise one draw picks the shape: 0 to 4 adds ISUP, 5 and
// 6 an alternative, 7 to 9 a mixed body whose extra parts may both be left out.
SoakBodies::Body SoakBodies::withSdp(SoakRandom &r, const QByteArray &sdp) const
{
    if (!r.chance(15))
        return {"application/sdp", sdp};
    QByteArray boundary = "b-" + r.token(r.range(4, 20));
    const int kind = r.below(10);
    // A gateway's SDP and ISUP (RFC 3204), alternatives of a session (RFC 2046 5.1.4), or a
    // mixed body with parts of other kinds (RFC 5621).
    const bool isup = kind < 5;
    const bool alternative = kind >= 5 && kind < 7;
    QByteArray type = (alternative ? "multipart/alternative" : r.chance(90) ? "multipart/mixed" : "Multipart/Mixed") + QByteArray(";boundary=") + boundary;
    if (!alternative && r.chance(15))
        type = "multipart/mixed; boundary=\"" + boundary + '"';
    // The delimiter lines in the body use this value. The four cases below change the header
    // alone, so with case 2 the header can name "other..." while the body is still split by the
    // "b-..." text.
    QByteArray declared = boundary;
    bool bad = false;
    if (m_g.allowed(SoakGenerator::MultipartBoundary) && r.chance(40)) {
        bad = true;
        switch (r.below(4)) {
        case 0: type = "multipart/mixed;boundary=\"" + boundary + "\";boundary=" + boundary; break;
        case 1: type = "multipart/mixed"; break;
        case 2: type = "multipart/mixed;boundary=other" + r.token(3); break;
        default: type += ";boundary=" + boundary; break;
        }
    }
    // Returns a whole header line with its CRLF or nothing, so it can be placed among a part's
    // headers without leaving a blank line that would end them early.
    const auto disposition = [&](const char *what, bool optional) {
        if (r.chance(15))
            return QByteArray(); // none: handling is required (RFC 3261 20.11)
        return QByteArray("Content-Disposition: ") + what + (optional ? QByteArray(r.pick({";handling=optional", ";handling=\"optional\"", ";HANDLING=OPTIONAL"}))
                                                                       : QByteArray(r.chance(50) ? ";handling=required" : ""))
               + "\r\n";
    };
    QList<QByteArray> parts;
    QByteArray sdpPart = "Content-Type: application/sdp\r\n";
    if (r.chance(40))
        sdpPart += "Content-Disposition: session" + QByteArray(r.chance(50) ? ";handling=required" : "") + "\r\n";
    parts.append(sdpPart + "\r\n" + sdp);
    if (isup) {
        // An IAM as gateways send it: binary, with NUL bytes in it.
        static const char kIam[] = "\x01\x00\x49\x00\x00\x03\x02\x00\x07\x04\x10\x00\x33\x63\x21\x43\x00\x00\x03\x06\x0d\x03\x80\x90"
                                   "\xa2\x07\x03\x10\x03\x63\x53\x00";
        QByteArray part = "Content-Type: " + QByteArray(r.pick({"application/isup;version=itu-t92+;base=itu-t92+", "application/ISUP;version=nxv3;base=etsi121"}))
                          + "\r\n" + disposition("signal", r.chance(85));
        if (r.chance(30))
            part += "Content-Transfer-Encoding: binary\r\n";
        // The length is given because the NUL bytes would cut a plain C string short. The minus
        // one drops just the terminator that C++ adds to a literal; the written \x00 at the end
        // stays.
        part += "\r\n" + QByteArray(kIam, sizeof(kIam) - 1);
        // Either order is legal, so the receiver has to find the SDP by its type and not by its
        // place.
        if (r.chance(50))
            parts.prepend(part);
        else
            parts.append(part);
    } else if (alternative) {
        // A plain-text rendering before the session, or a second session description.
        if (r.chance(50))
            parts.prepend("Content-Type: text/plain\r\n\r\nA call");
        else
            parts.prepend("Content-Type: application/sdp\r\n\r\n" + sdp);
    } else {
        if (r.chance(50))
            parts.append("Content-Type: application/x-custom\r\n" + disposition("render", r.chance(70)) + "\r\n" + r.token(20));
        if (r.chance(40))
            parts.append("Content-Type: text/plain;charset=utf-8\r\n" + disposition("render", r.chance(70)) + "\r\n\xc3\xa4\xc3\xb6\xc3\xbc");
    }
    QByteArray body;
    if (r.chance(20))
        body += "This is a preamble.\r\n";
    for (const QByteArray &part : std::as_const(parts)) {
        // The CRLF before a delimiter belongs to the delimiter. A part that ends in one gets no
        // second, and one that does not, such as the ISUP bytes, gets it here; without it the next
        // delimiter would not start a line.
        body += "--" + declared + "\r\n" + part;
        if (!part.endsWith("\r\n"))
            body += "\r\n";
    }
    // The closing delimiter is left out just for a body already marked bad.
    if (!(bad && r.chance(30)))
        body += "--" + declared + "--\r\n";
    if (r.chance(10))
        body += "An epilogue.\r\n";
    return {type, body};
}

// A fragment may stop after its status line, so the final CRLF is left to a draw. The extra
// headers start with a CRLF, which ends the status line first.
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
    // The counts read new/old, with urgent ones in brackets: "3/12 (0/1)". They are drawn apart
    // from the yes or no above, so the two need not agree.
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
    // Sixteen signals and an index below 16, so the literal's terminator is never drawn.
    const char signal = "0123456789*#ABCD"[r.below(16)];
    if (r.chance(60))
        return {"application/dtmf-relay", QByteArray("Signal=") + signal + "\r\nDuration=" + QByteArray::number(r.range(40, 2000)) + "\r\n"};
    // This type carries the bare key as a single byte. When both draws miss, the body is a video
    // refresh request, which also travels in INFO but holds no digit.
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
    // The fixed words hold UTF-8 sequences of several bytes, so the length in bytes exceeds the
    // number of characters even when the token is empty.
    return {r.chance(60) ? "text/plain;charset=UTF-8" : "text/plain", "Hallo \xe2\x80\x94 " + r.token(r.range(0, 40)) + " \xf0\x9f\x98\x80"};
}

SoakBodies::Body SoakBodies::anyBody(SoakRandom &r) const
{
    // Draws 7 and 8 have no case and give a Body with empty type and bytes, which stands for no
    // body.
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
    // With a token of 8 characters a line takes 12 bytes, so 200 lines already make 2400, more
    // than one Ethernet frame of 1500 carries.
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
    // The answer is the offer seen from the other side: a hold offered as sendonly is answered
    // recvonly.
    switch (offered) {
    case Direction::SendOnly: return Direction::RecvOnly;
    case Direction::RecvOnly: return Direction::SendOnly;
    case Direction::Inactive: return Direction::Inactive;
    default: return Direction::SendRecv;
    }
}
