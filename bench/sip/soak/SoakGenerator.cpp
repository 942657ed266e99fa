/*
 * Builds SIP requests, answers and their parts from random draws, and turns them into bytes in
 * varied spellings. A message starts from request() or response(), may be dressed with built-in or
 * inventory headers or have one header bent into a matrix shape, and gets its final names, order,
 * folds and length line in render(). The bit set of allowed shapes decides which riskier forms may
 * be drawn, here and in the inventory's picks. The methods are const or static and keep nothing
 * between calls; what varies comes from the caller's SoakRandom, so changing the number or order
 * of draws changes what follows in the same stream.
 */
#include "SoakGenerator.h"
#include "SoakInventory.h"

#include <algorithm>

namespace {
// Ties a shape's bit to the name used for it in text. A shape without an entry is unknown to
// shapesFromNames, and allowedName would let its name pass as if it were allowed.
struct ShapeName
{
    SoakGenerator::Shape shape;
    const char *name;
};
constexpr ShapeName kShapeNames[] = {
    {SoakGenerator::Message, "message"},
    {SoakGenerator::SubscribeNoExpires, "subscribe-no-expires"},
    {SoakGenerator::MultipartBoundary, "multipart-boundary"},
    {SoakGenerator::BadChallenge, "bad-challenge"},
    {SoakGenerator::ForkEarlyMedia, "fork-early-media"},
    {SoakGenerator::UriParams, "uri-params"},
    {SoakGenerator::LongBodyNoLength, "long-body-no-length"},
    {SoakGenerator::LeadingCrlfHeaders, "leading-crlf-headers"},
    {SoakGenerator::TwoMessages, "two-messages"},
    {SoakGenerator::FoldAfterStart, "fold-after-start"},
    {SoakGenerator::MultipartInvite, "multipart-invite"},
    {SoakGenerator::ActiveOtherStreams, "active-other-streams"},
    {SoakGenerator::StreamBeforeAudio, "stream-before-audio"},
    {SoakGenerator::ReplacesNoTags, "replaces-no-tags"},
    {SoakGenerator::QopAuthIntFirst, "qop-auth-int-first"},
    {SoakGenerator::ViaReceived, "via-received"},
    {SoakGenerator::NotifyNoSubscription, "notify-no-subscription"},
    {SoakGenerator::HeaderLimits, "header-limits"},
    {SoakGenerator::RecordRouteMany, "record-route-many"},
    {SoakGenerator::SessionExpiresHuge, "session-expires-huge"},
    {SoakGenerator::RegisterExpiresZero, "register-expires-0"},
    {SoakGenerator::OtherStreams, "other-streams"},
    {SoakGenerator::HeaderShapes, "header-shapes"},
};

// The headers of the header x shape matrix, each with a plain form of its own for a request that
// lacks it, and the shapes of its kind.
enum class HeaderKind { Plain, Address, Via, CSeq, CallId };
// The plain value is put in when a request lacks the header. It is empty for the headers that
// request() sets itself.
struct MatrixHeader
{
    const char *name;
    HeaderKind kind;
    const char *plain;
};
constexpr MatrixHeader kMatrixHeaders[] = {
    {"Via", HeaderKind::Via, ""},
    {"From", HeaderKind::Address, ""},
    {"To", HeaderKind::Address, ""},
    {"Call-ID", HeaderKind::CallId, ""},
    {"CSeq", HeaderKind::CSeq, ""},
    {"Contact", HeaderKind::Address, "<sip:far@127.0.0.1>"},
    {"Max-Forwards", HeaderKind::Plain, "70"},
    {"Content-Type", HeaderKind::Plain, "application/sdp"},
    {"Route", HeaderKind::Address, "<sip:127.0.0.1;lr>"},
    {"Record-Route", HeaderKind::Address, "<sip:127.0.0.1;lr>"},
    {"Refer-To", HeaderKind::Address, "<sip:3003@127.0.0.1>"},
    {"Referred-By", HeaderKind::Address, "<sip:2002@127.0.0.1>"},
    {"P-Asserted-Identity", HeaderKind::Address, "<sip:2002@127.0.0.1>"},
    {"Reply-To", HeaderKind::Address, "<sip:2002@127.0.0.1>"},
    {"Event", HeaderKind::Plain, "refer"},
    {"Subscription-State", HeaderKind::Plain, "active;expires=60"},
    {"Expires", HeaderKind::Plain, "60"},
    {"Replaces", HeaderKind::Plain, "x@127.0.0.1;to-tag=a;from-tag=b"},
    {"Require", HeaderKind::Plain, "replaces"},
    {"Supported", HeaderKind::Plain, "timer"},
    {"Session-Expires", HeaderKind::Plain, "1800"},
    {"RAck", HeaderKind::Plain, "1 1 INVITE"},
};
// Shapes of every header; then of each kind (the value with `{host}` for the sender's address).
constexpr const char *kEveryShape[] = {"missing", "twice", "empty", "name in upper case", "name in lower case"};
// A shape that makes sense for one kind of header. Its value replaces the header's whole value
// once the placeholders are filled in.
struct KindShape
{
    HeaderKind kind;
    const char *shape;
    const char *value;
};
constexpr KindShape kKindShapes[] = {
    {HeaderKind::Address, "user empty", "<sip:@127.0.0.1>"},
    {HeaderKind::Address, "host empty", "<sip:a@>"},
    {HeaderKind::Address, "port empty", "<sip:a@127.0.0.1:>"},
    {HeaderKind::Address, "host empty, no brackets", "sip:a@"},
    {HeaderKind::Address, "sips", "<sips:2002@127.0.0.1>"},
    {HeaderKind::Address, "tel", "<tel:+15550100>"},
    {HeaderKind::Address, "urn", "<urn:service:sos>"},
    {HeaderKind::Address, "http", "<http://127.0.0.1/a>"},
    {HeaderKind::Address, "mailto", "<mailto:a@127.0.0.1>"},
    {HeaderKind::Address, "scheme in upper case", "<SIP:2002@127.0.0.1>"},
    {HeaderKind::Address, "user=phone", "<sip:+15550100@127.0.0.1;user=phone>"},
    {HeaderKind::Address, "transport udp", "<sip:2002@{host};transport=udp>"},
    {HeaderKind::Address, "transport tcp", "<sip:2002@{host};transport=tcp>"},
    {HeaderKind::Address, "transport tls", "<sip:2002@{host};transport=tls>"},
    {HeaderKind::Address, "transport ws", "<sip:2002@{host};transport=ws>"},
    {HeaderKind::Address, "transport sctp", "<sip:2002@{host};transport=sctp>"},
    {HeaderKind::Via, "transport tcp", "SIP/2.0/TCP {host};branch=z9hG4bK-hs;rport"},
    {HeaderKind::Via, "transport tls", "SIP/2.0/TLS {host};branch=z9hG4bK-hs;rport"},
    {HeaderKind::Via, "transport ws", "SIP/2.0/WS {host};branch=z9hG4bK-hs;rport"},
    {HeaderKind::Via, "transport wss", "SIP/2.0/WSS {host};branch=z9hG4bK-hs;rport"},
    {HeaderKind::Via, "transport sctp", "SIP/2.0/SCTP {host};branch=z9hG4bK-hs;rport"},
    {HeaderKind::Via, "transport dtls", "SIP/2.0/DTLS {host};branch=z9hG4bK-hs;rport"},
    {HeaderKind::Via, "transport unknown", "SIP/2.0/XYZ {host};branch=z9hG4bK-hs;rport"},
    {HeaderKind::Via, "lower case", "sip/2.0/udp {host};branch=z9hG4bK-hs;rport"},
    {HeaderKind::Via, "host empty", "SIP/2.0/UDP ;branch=z9hG4bK-hs;rport"},
    {HeaderKind::Via, "port empty", "SIP/2.0/UDP 127.0.0.1:;branch=z9hG4bK-hs;rport"},
    {HeaderKind::Via, "no branch", "SIP/2.0/UDP {host};rport"},
    {HeaderKind::Via, "RFC 2543 branch", "SIP/2.0/UDP {host};branch=hs2543;rport"},
    {HeaderKind::Via, "cookie in upper case", "SIP/2.0/UDP {host};BRANCH=Z9HG4BK-hs;rport"},
    {HeaderKind::CSeq, "number only", "1"},
    {HeaderKind::CSeq, "method differs", "1 FOO"},
    {HeaderKind::CSeq, "2^31", "2147483648 {method}"},
    {HeaderKind::CSeq, "method in lower case", "1 {method-lower}"},
    {HeaderKind::CallId, "at only", "@"},
    {HeaderKind::CallId, "host empty", "x@"},
};

// One header in one shape. The pointers lead into the constant tables above, so a cell can be
// copied and kept.
struct MatrixCell
{
    const MatrixHeader *header;
    const char *shape;
    const char *value; // null: one of kEveryShape
};

// Cells are numbered by position, with the headers outside and their shapes inside, so a new row
// in any of the tables moves the numbers after it. Via has the 5 common shapes and 13 of its own,
// cells 0 to 17; From starts at 18 and, with 16 address shapes, ends at 38. The 22 headers give
// 273 cells.
QList<MatrixCell> matrixCells()
{
    QList<MatrixCell> cells;
    for (const MatrixHeader &h : kMatrixHeaders) {
        for (const char *shape : kEveryShape)
            cells.append({&h, shape, nullptr});
        for (const KindShape &k : kKindShapes)
            if (k.kind == h.kind)
                cells.append({&h, k.shape, k.value});
    }
    return cells;
}

// What the datagram check lets the stack read (SIPDatagramCheck): kept to unless the
// header-limits shape is allowed. A little room is left for the lines the sender adds after
// (Content-Type, Content-Length).
constexpr int kLinesKept = 28;
constexpr int kValuesKept = 88;
constexpr int kHeaderBytesKept = 5600;

// What a message adds up to against the limits above. Lines and values start at 1 for the start
// line.
struct Size
{
    int lines = 1; // the start line
    int values = 1;
    qsizetype bytes = 0;
};

// Counts on the high side: commas inside quotes count as list separators too. "Supported:
// replaces, timer" adds 1 line, 2 values and 28 bytes (9 for the name, 2 for colon and space, 15
// for the value, 2 for the line end); a folded value adds a line for each fold.
Size sizeOf(const SoakMessage &m)
{
    Size s;
    s.bytes = m.startLine.size() + 2;
    for (const SoakMessage::Header &h : m.headers) {
        s.lines += 1 + int(h.second.count("\r\n"));
        s.values += 1 + int(h.second.count(','));
        s.bytes += h.first.size() + 2 + h.second.size() + 2;
    }
    return s;
}

// The headers with a compact form, as RFC 3261 and its extensions give them.
struct Compact
{
    const char *name;
    const char *letter;
};
constexpr Compact kCompact[] = {{"Call-ID", "i"},     {"Contact", "m"},        {"Content-Encoding", "e"},
                                {"Content-Length", "l"}, {"Content-Type", "c"}, {"From", "f"},
                                {"Subject", "s"},     {"Supported", "k"},      {"To", "t"},
                                {"Via", "v"},         {"Refer-To", "r"},       {"Referred-By", "b"},
                                {"Event", "o"},       {"Allow-Events", "u"},   {"Session-Expires", "x"}};

const char *compactOf(const QByteArray &name)
{
    // Names are compared without regard to case; null tells styleName that there is no short form.
    for (const Compact &c : kCompact)
        if (qstricmp(c.name, name.constData()) == 0)
            return c.letter;
    return nullptr;
}

// Escaped forms of unreserved characters: the same URI, written another way.
QByteArray escapeSome(SoakRandom &r, const QByteArray &text)
{
    QByteArray out;
    for (char c : text) {
        // Lower-case letters and digits are unreserved, so "%61" for a and "%37" for 7 decode to
        // the same URI. Escaping a reserved character such as '@' or ';' would change what the URI
        // means, so others are copied as they are.
        if (r.chance(20) && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            out += '%' + QByteArray::number(uchar(c), 16).toUpper();
        else
            out += c;
    }
    return out;
}
} // namespace

quint32 SoakGenerator::shapesFromNames(const QString &names, QStringList *unknown)
{
    // Names add up and none takes away: "none,message" gives message, and "all,none" is still all.
    quint32 shapes = 0;
    for (const QString &raw : names.split(u',', Qt::SkipEmptyParts)) {
        const QString name = raw.trimmed();
        if (name == QLatin1String("all")) {
            shapes |= kAllShapes;
            continue;
        }
        if (name == QLatin1String("none"))
            continue;
        bool found = false;
        for (const ShapeName &s : kShapeNames) {
            if (name == QLatin1String(s.name)) {
                shapes |= s.shape;
                found = true;
            }
        }
        // The caller may pass null when it does not want to hear of unknown names; they are
        // skipped either way.
        if (!found && unknown)
            unknown->append(name);
    }
    return shapes;
}

QStringList SoakGenerator::shapeNames(quint32 shapes)
{
    QStringList out;
    for (const ShapeName &s : kShapeNames)
        if (shapes & s.shape)
            out << QLatin1String(s.name);
    return out;
}

bool SoakGenerator::allowedName(const QByteArray &name) const
{
    // Names outside the table hold nothing back, so a word that is not a shape never blocks a
    // form.
    for (const ShapeName &s : kShapeNames)
        if (name == s.name)
            return allowed(s.shape);
    return true;
}

QByteArray SoakGenerator::expand(SoakRandom &r, const QByteArray &form, const Vars &v) const
{
    QByteArray out;
    for (qsizetype i = 0; i < form.size(); ++i) {
        // A brace that is never closed gives -1 here and is copied like any other character.
        const qsizetype end = form.at(i) == '{' ? form.indexOf('}', i) : -1;
        if (end < 0) {
            out += form.at(i);
            continue;
        }
        const QByteArray name = form.mid(i + 1, end - i - 1);
        QByteArray value;
        if (name == "host")
            value = m_a.farHost;
        else if (name == "far")
            value = v.far.isEmpty() ? m_a.farHost + ':' + QByteArray::number(m_a.farPort) : v.far;
        else if (name == "reg")
            value = m_a.farHost + ':' + QByteArray::number(m_a.registrarPort);
        else if (name == "engine")
            value = m_a.engineHost + ':' + QByteArray::number(m_a.enginePort);
        else if (name == "ehost")
            value = m_a.engineHost;
        else if (name == "user")
            value = m_a.user;
        else if (name == "contact")
            value = v.contact.isEmpty() ? "sip:far@" + m_a.farHost + ':' + QByteArray::number(m_a.farPort) : v.contact;
        else if (name == "tag")
            value = r.token(r.range(4, 16));
        else if (name == "token")
            value = r.token(r.range(4, 12));
        else if (name == "n")
            value = QByteArray::number(r.range(1, 3600));
        else if (name == "digits")
            value = r.digits(6);
        else if (name == "callid")
            value = v.callId;
        else if (name == "branch")
            value = branch(r);
        else if (name == "method")
            value = v.method;
        else if (name == "port")
            value = QByteArray::number(m_a.mediaPort);
        else if (name == "cseq")
            value = QByteArray::number(v.cseq);
        else if (name == "uuid")
            value = r.token(8).toLower() + "-1111-4222-8333-" + r.digits(12);
        else
            value = form.mid(i, end - i + 1); // not a placeholder: the text itself
        out += value;
        // Goes on behind the closing brace, so braces inside an inserted value are not expanded
        // again.
        i = end;
    }
    return out;
}

namespace {
bool sameName(const QByteArray &a, const QByteArray &b)
{
    // Both names are brought to their full form first, which is meant to let a compact letter and
    // the long name count as one header.
    return qstricmp(SoakMessage::fullName(a).constData(), SoakMessage::fullName(b).constData()) == 0;
}

// A parameter of the inventory for a header of this name, or none.
QByteArray headerParam(SoakRandom &r, const SoakGenerator &g, const QByteArray &header, const QString &place)
{
    QList<const SoakInventory::Row *> fitting;
    // A row fits when its "Of" cell, a list with commas, names the header or says "any".
    for (const SoakInventory::Row *row : SoakInventory::builtIn().rowsIn(QStringLiteral("Header parameters"), place)) {
        for (const QString &of : row->cell(QStringLiteral("Of")).split(u',', Qt::SkipEmptyParts))
            if (of.trimmed().toLatin1().compare(header, Qt::CaseInsensitive) == 0 || of.trimmed() == QLatin1String("any"))
                fitting.append(row);
    }
    if (fitting.isEmpty())
        return {};
    const SoakInventory::Row *row = fitting.at(r.below(int(fitting.size())));
    const SoakInventory::Form *form = SoakInventory::builtIn().pick(r, *row, [&](const QByteArray &s) { return g.allowedName(s); });
    // The text is appended to a finished value, so it has to begin with a semicolon. Tag and
    // branch are held back because dialogs and transactions are matched by them: a second, random
    // one would make the message belong to something else.
    if (!form || !form->text.startsWith(';') || row->name == "tag" || row->name == "branch")
        return {};
    return g.expand(r, form->text, {});
}
} // namespace

// Adds headers drawn from the inventory rows of this place. For ordinary messages it skips a name
// that is already there and stops before the size limits are passed; a carrier INVITE, possible
// only while the header-limits shape is allowed, does neither.
void SoakGenerator::inventoryHeaders(SoakRandom &r, SoakMessage &m, const QString &place, int most, const Vars &v) const
{
    const QList<const SoakInventory::Row *> rows = SoakInventory::builtIn().rowsIn(QStringLiteral("Headers"), place);
    QList<const SoakInventory::Row *> adds;
    // Rows made by "replace" are left to inventoryReplace, which needs a header that is already
    // there.
    for (const SoakInventory::Row *row : rows)
        if (row->cell(QStringLiteral("Made")) == QLatin1String("add"))
            adds.append(row);
    if (adds.isEmpty())
        return;
    // A carrier's INVITE relayed by a proxy: 40 to 60 header lines.
    const bool carrier = place == QLatin1String("invite") && allowed(HeaderLimits) && r.chance(8);
    // This is the number of tries, not of headers: a row without an allowed form or with a name
    // already present uses one up and adds nothing.
    const int count = carrier ? r.range(30, 50) : r.range(0, most);
    for (int i = 0; i < count; ++i) {
        const SoakInventory::Row *row = adds.at(r.below(int(adds.size())));
        const SoakInventory::Form *form = SoakInventory::builtIn().pick(r, *row, [this](const QByteArray &s) { return allowedName(s); });
        if (!form)
            continue;
        QByteArray name = row->name;
        QByteArray value = expand(r, form->text, v);
        // "X-*": the form names its header.
        if (name.contains('*')) {
            const qsizetype colon = value.indexOf(':');
            name = value.left(colon).trimmed();
            value = value.mid(colon + 1).trimmed();
        }
        bool present = false;
        for (const SoakMessage::Header &h : std::as_const(m.headers))
            present = present || sameName(h.first, name);
        // A second copy of a header meant to stand once would make an ordinary message malformed,
        // so the first one wins.
        if (present && !carrier)
            continue;
        if (r.chance(20))
            value += headerParam(r, *this, name, place);
        // The header is tried on a copy and measured before it is kept. A message of 27 lines may
        // grow to 28; the next header would make 29 and ends the loop, even if a smaller value
        // might still have fitted the byte limit.
        SoakMessage grown = m;
        grown.add(name, value);
        const Size size = sizeOf(grown);
        if (!carrier && (size.lines > kLinesKept || size.values > kValuesKept || size.bytes > kHeaderBytesKept))
            break;
        m = grown;
    }
}

// Gives headers the message already carries another of their inventory forms, each with an even
// chance, and adds none. Because the old value is dropped, what must survive has to be in the form
// or come through v, such as the Contact's address.
void SoakGenerator::inventoryReplace(SoakRandom &r, SoakMessage &m, const QString &place, const Vars &v) const
{
    for (const SoakInventory::Row *row : SoakInventory::builtIn().rowsIn(QStringLiteral("Headers"), place)) {
        if (row->cell(QStringLiteral("Made")) != QLatin1String("replace") || !m.has(row->name) || !r.chance(50))
            continue;
        const SoakInventory::Form *form = SoakInventory::builtIn().pick(r, *row, [this](const QByteArray &s) { return allowedName(s); });
        if (!form)
            continue;
        QByteArray value = expand(r, form->text, v);
        if (row->name == "Contact" && r.chance(20))
            value += headerParam(r, *this, "Contact", place);
        m.setHeader(row->name, value);
    }
}

QByteArray SoakGenerator::inventoryUriParam(SoakRandom &r) const
{
    // The rows of both places go into one list, so a parameter listed for both is drawn twice as
    // often.
    QList<const SoakInventory::Row *> rows = SoakInventory::builtIn().rowsIn(QStringLiteral("URI parameters"), QStringLiteral("invite"));
    rows += SoakInventory::builtIn().rowsIn(QStringLiteral("URI parameters"), QStringLiteral("request"));
    if (rows.isEmpty())
        return {};
    const SoakInventory::Row *row = rows.at(r.below(int(rows.size())));
    const SoakInventory::Form *form = SoakInventory::builtIn().pick(r, *row, [this](const QByteArray &s) { return allowedName(s); });
    // A form that does not begin with a semicolon would run into the host or the parameter before
    // it, so it is left out.
    if (!form || !form->text.startsWith(';'))
        return {};
    return expand(r, form->text, {});
}

QByteArray SoakGenerator::inventoryForm(SoakRandom &r, const QString &table, const QByteArray &name, const Vars &v,
                                        const QByteArray &fallback) const
{
    // The fallback covers both cases, a name the table does not have and a row with no form
    // allowed at present, so callers always get a text to use.
    const SoakInventory::Row *row = SoakInventory::builtIn().row(table, name);
    const SoakInventory::Form *form = row ? SoakInventory::builtIn().pick(r, *row, [this](const QByteArray &s) { return allowedName(s); }) : nullptr;
    return form ? expand(r, form->text, v) : fallback;
}

QByteArray SoakGenerator::uriParams(SoakRandom &r, int most) const
{
    QByteArray out;
    const int count = r.range(0, most);
    for (int i = 0; i < count; ++i) {
        // The inventory may have nothing to give, so fewer parameters than count can come out.
        // Names are not compared, so one may appear twice.
        if (r.chance(30)) {
            out += inventoryUriParam(r);
            continue;
        }
        switch (r.below(9)) {
        case 0: out += ";transport=" + QByteArray(r.pick({"udp", "UDP", "Udp"})); break;
        case 1: out += ";user=phone"; break;
        case 2: out += ";x-" + r.token(r.range(1, 8)).toLower() + '=' + r.token(r.range(1, 12)); break;
        case 3: out += ";" + r.token(r.range(1, 6)).toLower(); break; // a flag
        case 4: out += ";x-esc=" + escapeSome(r, r.token(8).toLower()); break;
        case 5: out += ";ob"; break;
        case 6: out += ";gr=urn:uuid:" + r.token(8).toLower() + "-aaaa-4bbb-8ccc-" + r.digits(12); break;
        case 7: out += ";x-mark=%22q%22"; break;
        default: out += ";ttl=" + QByteArray::number(r.range(0, 255)); break;
        }
    }
    return out;
}

QByteArray SoakGenerator::engineUri(SoakRandom &r) const
{
    QByteArray user = m_a.user;
    if (r.chance(15))
        user = escapeSome(r, user);
    QByteArray host = m_a.engineHost + ':' + QByteArray::number(m_a.enginePort);
    switch (r.below(6)) {
    case 0: host = m_a.engineHost; break;      // no port: the default one, the engine's name for itself
    case 1: host = "[::1]:" + QByteArray::number(m_a.enginePort); break;
    default: break;
    }
    // The long list is drawn one time in twenty, and only while its shape is allowed. A value of 5
    // further down therefore also means that the ordinary length limit applies.
    const int most = !allowed(UriParams) ? 5 : (r.chance(5) ? 300 : 5);
    // Trimming takes whole parameters off the end, from the last semicolon on, so none is left
    // half written. A user of 4 bytes with 75 bytes of parameters makes 79 and is cut until the
    // sum is at most 70 or no semicolon is left.
    QByteArray params = uriParams(r, most);
    // The datagram check drops a Request-URI whose user and parameters pass 80 bytes (its
    // parser's cost): kept within unless the shapes beyond its limits are allowed.
    if (most <= 5 && !allowed(HeaderLimits))
        while (params.size() + user.size() > 70 && params.contains(';'))
            params.truncate(params.lastIndexOf(';'));
    // The steps from here on override one another: the password form drops the parameters, and the
    // tel form drops everything built before it.
    QByteArray uri = "sip:" + user + '@' + host + params;
    if (r.chance(8))
        uri = "sip:" + user + ":secret@" + host; // the deprecated password part is still grammar
    if (r.chance(6))
        uri = "tel:+" + r.digits(r.range(6, 12)) + (r.chance(50) ? ";phone-context=+1" : "");
    return uri;
}

QByteArray SoakGenerator::callerUri(SoakRandom &r) const
{
    switch (r.below(7)) {
    case 0: return "tel:+" + r.digits(r.range(6, 14)) + (r.chance(40) ? ";ext=" + r.digits(3) : QByteArray());
    // A tel number without a plus sign is a local one, and RFC 3966 asks for a phone-context that
    // says where it is valid.
    case 1: return "tel:" + r.digits(4) + ";phone-context=example.com";
    case 2: return "sips:" + r.token(r.range(1, 10)).toLower() + "@example.com";
    case 3: return "sip:+" + r.digits(11) + "@" + m_a.farHost + ";user=phone";
    case 4: return "sip:" + escapeSome(r, r.token(r.range(1, 12)).toLower()) + "@[::1]" + uriParams(r, 3);
    case 5: return "sip:anonymous@anonymous.invalid";
    default: return "sip:" + r.digits(r.range(3, 5)) + "@" + m_a.farHost + uriParams(r, 2);
    }
}

QByteArray SoakGenerator::displayName(SoakRandom &r) const
{
    // An unquoted name may be made of tokens and spaces only. Escaped quotes, backslashes, commas,
    // parentheses and UTF-8 text therefore stand inside quotes, where a parser must not take them
    // for separators or comments.
    switch (r.below(9)) {
    case 0: return {};
    case 1: return r.token(r.range(1, 12));
    case 2: return r.token(5) + ' ' + r.token(7);
    case 3: return "\"" + r.token(4) + " \\\"Q\\\" \\\\ " + r.token(3) + "\"";
    case 4: return "\"J\xc3\xbcrgen M\xc3\xbcller\"";
    case 5: return "\"\xe6\x9d\x8e\xe5\xb0\x8f\xe9\xbe\x99 \xf0\x9f\x93\x9e\"";
    case 6: return "\"\"";
    case 7: return "\"" + r.token(r.range(40, 120)) + "\"";
    default: return "\"Reception, Desk 3 (front)\"";
    }
}

QByteArray SoakGenerator::headerParams(SoakRandom &r) const
{
    QByteArray out;
    const int count = r.chance(70) ? 0 : r.range(1, 3);
    for (int i = 0; i < count; ++i) {
        switch (r.below(4)) {
        case 0: out += ";x-" + r.token(4).toLower() + "=" + r.token(6); break;
        case 1: out += ";" + r.token(5).toLower(); break;
        // The semicolon and "c=d" are inside the quoted value; a parser that splits at every
        // semicolon would see one parameter too many.
        case 2: out += ";x-q=\"a \\\"b\\\";c=d\""; break;
        default: out += ";x-n=" + QByteArray::number(r.range(0, 99999)); break;
        }
    }
    return out;
}

QByteArray SoakGenerator::address(SoakRandom &r, const QByteArray &uri) const
{
    const QByteArray name = displayName(r);
    // A URI without angle brackets cannot carry URI parameters (they would be the header's): only plain URIs.
    if (name.isEmpty() && !uri.contains(';') && !uri.contains('?') && !uri.contains(',') && r.chance(40))
        return uri;
    // The space before the bracket is optional, so some addresses have their name right against
    // it.
    return (name.isEmpty() ? QByteArray() : name + (r.chance(70) ? " " : "")) + '<' + uri + '>';
}

QByteArray SoakGenerator::contact(SoakRandom &r, quint16 port, const QByteArray &user) const
{
    QByteArray c = "<sip:" + user + "@" + m_a.farHost + ':' + QByteArray::number(port);
    if (r.chance(50))
        c += ";transport=udp";
    if (r.chance(15))
        c += ";ob";
    // The bracket divides the two kinds of parameter: transport and ob above belong to the URI,
    // while instance, expires, methods and q below belong to the Contact header.
    c += '>';
    if (r.chance(20))
        c += ";+sip.instance=\"<urn:uuid:" + r.token(8).toLower() + "-1111-4222-8333-" + r.digits(12) + ">\"";
    if (r.chance(15))
        c += ";expires=" + QByteArray::number(r.range(0, 3600));
    if (r.chance(15))
        c += ";methods=\"INVITE, ACK, BYE, CANCEL, OPTIONS\"";
    if (r.chance(10))
        c += ";+sip.audio;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\"";
    if (r.chance(10))
        c += ";q=0." + QByteArray::number(r.range(1, 9));
    return c;
}

QByteArray SoakGenerator::recordRoute(SoakRandom &r) const
{
    // The route names the registrar's port, so requests the engine later sends along it arrive
    // there. With ";lr" the request keeps the dialog's target in its Request-URI and carries this
    // address in a Route header.
    const QByteArray host = m_a.farHost + ':' + QByteArray::number(m_a.registrarPort);
    QByteArray rr = "<sip:" + host + ";lr";
    if (r.chance(30))
        rr += ";ftag=" + r.token(8);
    if (r.chance(30))
        rr += ";did=" + r.token(6);
    if (r.chance(20))
        rr += ";transport=udp";
    rr += '>';
    return rr;
}

QByteArray SoakGenerator::branch(SoakRandom &r) const
{
    // One time in eight an RFC 2543 stack's, without RFC 3261's cookie (17.2.3 still matches it).
    if (r.chance(12))
        return "m" + r.token(r.range(8, 24));
    return "z9hG4bK" + r.token(r.range(8, 24));
}

QByteArray SoakGenerator::via(SoakRandom &r, quint16 port, const QByteArray &branchValue) const
{
    // The grammar allows white space around the slashes of the protocol part, so the spaced form
    // is the same Via.
    QByteArray v = QByteArray(r.chance(10) ? "SIP / 2.0 / UDP " : "SIP/2.0/UDP ") + m_a.farHost + ':' + QByteArray::number(port);
    v += ";branch=" + branchValue;
    // An empty rport asks the receiver to answer to the port the request really came from (RFC
    // 3581).
    if (r.chance(50))
        v += ";rport";
    if (r.chance(10))
        v += ";x-via=" + r.token(4);
    if (r.chance(5))
        v += ";ttl=16";
    return v;
}

QByteArray SoakGenerator::callId(SoakRandom &r) const
{
    switch (r.below(4)) {
    case 0: return r.token(r.range(8, 32)) + '@' + m_a.farHost;
    case 1: return r.token(16) + "@[::1]";
    case 2: return "%" + r.token(6) + "!*_+`'~." + r.token(10); // word characters of RFC 3261
    default: return r.token(r.range(10, 40));
    }
}

QByteArray SoakGenerator::reasonPhrase(int code)
{
    switch (code) {
    case 100: return "Trying";
    case 180: return "Ringing";
    case 181: return "Call Is Being Forwarded";
    case 182: return "Queued";
    case 183: return "Session Progress";
    case 199: return "Early Dialog Terminated";
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Notification";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Moved Temporarily";
    case 305: return "Use Proxy";
    case 380: return "Alternative Service";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 415: return "Unsupported Media Type";
    case 420: return "Bad Extension";
    case 422: return "Session Interval Too Small";
    case 423: return "Interval Too Brief";
    case 480: return "Temporarily Unavailable";
    case 481: return "Call/Transaction Does Not Exist";
    case 482: return "Loop Detected";
    case 486: return "Busy Here";
    case 487: return "Request Terminated";
    case 488: return "Not Acceptable Here";
    case 489: return "Bad Event";
    case 491: return "Request Pending";
    case 500: return "Server Internal Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 504: return "Server Time-out";
    case 600: return "Busy Everywhere";
    case 603: return "Decline";
    case 604: return "Does Not Exist Anywhere";
    case 606: return "Not Acceptable";
    default: return "Whatever \xc3\xa9t\xc3\xa9 \xe2\x98\x8e"; // any UTF-8 text is a reason phrase
    }
}

void SoakGenerator::addExtraHeaders(SoakRandom &r, SoakMessage &m, int most) const
{
    // Unlike inventoryHeaders this looks neither at names already present nor at the size: the
    // same header can be added twice, and the caller's limit is the only bound.
    const int count = r.range(0, most);
    for (int i = 0; i < count; ++i) {
        switch (r.below(26)) {
        // The literal is split behind \x9f because a hex escape takes in all hex digits that
        // follow; the e of the word would be read as part of it.
        case 0: m.add("Subject", r.chance(50) ? "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x94 " + r.token(6) : QByteArray()); break;
        case 1: m.add("User-Agent", "Soak/" + QByteArray::number(r.range(1, 9)) + " (" + r.token(5) + ") \"quoted\""); break;
        case 2: m.add("Server", "PBX " + r.token(4)); break;
        case 3: m.add("Date", "Sat, 13 Nov 2010 23:29:00 GMT"); break;
        case 4: m.add("Timestamp", QByteArray::number(r.range(0, 99999)) + '.' + r.digits(3)); break;
        case 5: m.add("Priority", r.pick({"emergency", "urgent", "normal", "non-urgent", "x-custom"})); break;
        case 6: m.add("Alert-Info", "<http://127.0.0.1/ring.wav>;info=alert-internal"); break;
        case 7: m.add("Call-Info", "<http://127.0.0.1/photo.png>;purpose=icon, <http://127.0.0.1/card>;purpose=card"); break;
        case 8: m.add("Accept", "application/sdp, application/x-custom;level=1, multipart/mixed, text/*;q=0.5"); break;
        case 9: m.add("Accept-Language", "de-CH, en;q=0.7, *;q=0.1"); break;
        case 10: m.add("Allow", "INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, SUBSCRIBE, INFO, UPDATE, PRACK, MESSAGE, PUBLISH"); break;
        case 11: m.add("Supported", r.pick({"replaces, timer, path, gruu", "norefersub, from-change, histinfo, x-thing", "", "outbound, eventlist"})); break;
        case 12: m.add("Allow-Events", "talk, hold, conference, refer, dialog, message-summary, x-event"); break;
        case 13: m.add("Warning", "399 127.0.0.1 \"A \\\"warning\\\" " + r.token(5) + "\""); break;
        case 14: m.add("Reason", "Q.850;cause=" + QByteArray::number(r.range(1, 127)) + ";text=\"Normal call clearing\""); break;
        case 15: m.add("P-Asserted-Identity", address(r, callerUri(r))); break;
        case 16: m.add("Privacy", r.pick({"id", "none", "header;session", "user;id;critical"})); break;
        case 17: m.add("Diversion", "<sip:" + r.digits(4) + "@" + m_a.farHost + ">;reason=unconditional;counter=1;privacy=off"); break;
        case 18: m.add("History-Info", "<sip:" + r.digits(4) + "@" + m_a.farHost + "?Reason=SIP%3Bcause%3D302>;index=1.1"); break;
        case 19: m.add("P-Charging-Vector", "icid-value=" + r.token(20) + ";icid-generated-at=127.0.0.1;orig-ioi=home"); break;
        case 20: m.add("X-" + r.token(r.range(1, 20)), r.chance(50) ? "\xe2\x82\xac " + r.token(10) : QByteArray()); break;
        case 21: m.add("Organization", "Gro\xc3\x9f & Klein \"AG\""); break;
        case 22: m.add("Remote-Party-ID", address(r, callerUri(r)) + ";party=calling;screen=yes;privacy=off"); break;
        case 23: m.add("Accept-Encoding", "identity"); break;
        case 24: m.add("P-Access-Network-Info", "3GPP-UTRAN-TDD; utran-cell-id-3gpp=23456789ABCDE"); break;
        default: m.add("Reply-To", address(r, "sip:" + r.token(5).toLower() + "@example.com")); break;
        }
    }
}

int SoakGenerator::headerShapeCount()
{
    // Valid cell numbers run from 0 to one less than this.
    return int(matrixCells().size());
}

QByteArray SoakGenerator::headerShapeName(int cell)
{
    // The cell must be within the count: outside it, value() gives a cell without a header, and
    // the next line reads from that header.
    const MatrixCell c = matrixCells().value(cell);
    return QByteArray(c.header->name) + ": " + c.shape;
}

// Bends one header of a request into the shape of the given cell and leaves the others as they
// are. The result should go out through renderPlain or a like writer if the shape is to stay
// exact, since render() restyles names.
void SoakGenerator::applyHeaderShape(SoakMessage &m, int cell) const
{
    const MatrixCell c = matrixCells().value(cell);
    const QByteArray name = c.header->name;
    // The bent shapes need a value to start from. For "missing" the header is added and removed
    // again, which comes to the same message.
    if (!m.has(name))
        m.add(name, c.header->plain);
    qsizetype at = 0;
    // The search has no end test: it relies on the header being there under its full name, as the
    // step above and request() leave it.
    while (qstricmp(m.headers.at(at).first.constData(), name.constData()) != 0)
        ++at;
    const QByteArray shape = c.shape;
    if (shape == "missing") {
        m.headers.removeAt(at);
    } else if (shape == "twice") {
        // The copy stands directly beside the original, with the same value, so what is tested is
        // the repetition and not a conflict between two values.
        m.headers.insert(at, m.headers.at(at));
    } else if (shape == "empty") {
        m.headers[at].second.clear();
    } else if (shape == "name in upper case") {
        m.headers[at].first = name.toUpper();
    } else if (shape == "name in lower case") {
        m.headers[at].first = name.toLower();
    } else {
        const QByteArray method = m.method();
        // The sender's own address, as its Via names it.
        const QByteArray host = m.header("Via").simplified().split(' ').value(1).split(';').value(0);
        // For an INVITE, "1 {method-lower}" becomes "1 invite" and "2147483648 {method}" becomes
        // "2147483648 INVITE". The value replaces the old one altogether, so the original CSeq
        // number is lost.
        QByteArray value = QByteArray(c.value).replace("{host}", host).replace("{method}", method).replace("{method-lower}", method.toLower());
        // A From or To keeps its tag.
        const QByteArray tag = SoakMessage::param(m.headers.at(at).second, "tag");
        if ((name == "From" || name == "To") && !tag.isEmpty())
            value += ";tag=" + tag;
        m.headers[at].second = value;
    }
}

// Makes a request outside any dialog: From has a tag and To has none, which is also how placeOf
// tells "invite" from "reinvite". It has no Contact and no body; a caller that needs them adds
// them.
SoakMessage SoakGenerator::request(SoakRandom &r, const QByteArray &method, const QByteArray &uri, quint16 fromPort) const
{
    SoakMessage m;
    m.startLine = method + ' ' + uri + " SIP/2.0";
    m.add("Via", via(r, fromPort, branch(r)));
    // One request in ten gets any value the field can hold, 0 included, with which a proxy may not
    // pass it on.
    m.add("Max-Forwards", QByteArray::number(r.chance(90) ? 70 : r.range(0, 255)));
    m.add("From", address(r, callerUri(r)) + ";tag=" + r.token(r.range(4, 16)) + headerParams(r));
    m.add("To", address(r, "sip:" + m_a.user + '@' + m_a.engineHost) + headerParams(r));
    m.add("Call-ID", callId(r));
    // RFC 3261 keeps CSeq numbers below 2^31 (2147483648). Stopping at 2000000000 leaves room for
    // the later requests of the dialog to count up.
    m.add("CSeq", QByteArray::number(r.range(1, 2000000000)) + ' ' + method);
    return m;
}

SoakMessage SoakGenerator::response(const SoakMessage &request, int code, const QByteArray &toTag) const
{
    SoakMessage m;
    m.startLine = "SIP/2.0 " + QByteArray::number(code) + ' ' + reasonPhrase(code);
    // All Via values are copied in their order, because an answer finds its way back by them and
    // its topmost branch is matched to the request.
    for (const QByteArray &v : request.headerValues("Via"))
        m.add("Via", v);
    m.add("From", request.header("From"));
    QByteArray to = request.header("To");
    // In a dialog the To already has its tag and must keep it; a second one would make the answer
    // belong to no dialog the engine knows.
    if (!toTag.isEmpty() && SoakMessage::param(to, "tag").isEmpty())
        to += ";tag=" + toTag;
    m.add("To", to);
    m.add("Call-ID", request.callId());
    m.add("CSeq", request.header("CSeq"));
    return m;
}

QByteArray SoakGenerator::styleName(SoakRandom &r, const QByteArray &name) const
{
    const char *letter = compactOf(name);
    // About a quarter of the names that have a short form take it, in either case: "v" and "V"
    // both stand for Via.
    if (letter && r.chance(25))
        return r.chance(50) ? QByteArray(letter) : QByteArray(letter).toUpper();
    switch (r.below(8)) {
    case 0: return name.toLower();
    case 1: return name.toUpper();
    case 2: {
        QByteArray mixed = name;
        for (qsizetype i = 0; i < mixed.size(); ++i)
            if (QChar::isLetter(uchar(mixed[i])) && r.chance(50))
                mixed[i] = char(mixed[i] ^ 0x20);
        return mixed;
    }
    default: return name;
    }
}

QByteArray SoakGenerator::foldValue(SoakRandom &r, const QByteArray &value) const
{
    // White space may stand around ';' and ',' between parameters and list items (SEMI, COMMA):
    // outside quotes and outside <...>, a line may be folded there.
    QByteArray out;
    bool quoted = false, escaped = false;
    int angle = 0;
    for (char c : value) {
        out += c;
        // The character behind a backslash is copied without a look, so \" does not end the quoted
        // part.
        if (escaped) {
            escaped = false;
            continue;
        }
        if (quoted && c == '\\') {
            escaped = true;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '<') {
            ++angle;
        } else if (!quoted && c == '>') {
            // Held at 0, because a stray closing bracket would otherwise make the depth negative
            // and no later separator would count as outside.
            angle = std::max(0, angle - 1);
        } else if (!quoted && angle == 0 && (c == ';' || c == ',') && r.chance(25)) {
            // "a;b" becomes "a;", a line end, one to three spaces and "b". At least one space is
            // needed: a line that does not begin with white space would be read as a new header.
            out += "\r\n" + QByteArray(r.range(1, 3), ' ');
        }
    }
    return out;
}

QByteArray SoakGenerator::render(SoakRandom &r, const SoakMessage &m) const
{
    QList<SoakMessage::Header> headers = m.headers;
    // The length is worked out from the body below, so one that came with the message is dropped;
    // otherwise there could be two that disagree.
    headers.removeIf([](const SoakMessage::Header &h) { return qstricmp(h.first.constData(), "Content-Length") == 0; });
    // Headers of different names in another order (a proxy may reorder them); the Vias keep
    // theirs, and so does every name among its own.
    if (r.chance(30)) {
        for (int i = 0; i < 4; ++i) {
            const int a = r.below(int(headers.size())), b = r.below(int(headers.size()));
            if (a == b || qstricmp(headers[a].first.constData(), headers[b].first.constData()) == 0)
                continue;
            // Looks for the same name strictly between the two places. In Via, From, Via, To,
            // swapping the first Via with To would carry it past the second and reverse the Vias,
            // so that pair is refused.
            const auto sameName = [&](int from, int to, const QByteArray &name) {
                for (int k = std::min(from, to) + 1; k < std::max(from, to); ++k)
                    if (qstricmp(headers[k].first.constData(), name.constData()) == 0)
                        return true;
                return false;
            };
            if (sameName(a, b, headers[a].first) || sameName(a, b, headers[b].first))
                continue;
            headers.swapItemsAt(a, b);
        }
    }
    const bool bigBody = m.body.count('\n') > 20;
    // In a datagram a body without a Content-Length runs to the end of the packet, so leaving it
    // out keeps the meaning. A body of more than 20 line ends goes without it only while that
    // shape is allowed.
    const bool omitLength = r.chance(12) && (!bigBody || allowed(LongBodyNoLength));
    QByteArray out;
    // SIP receivers are to skip empty lines ahead of the start line.
    if (r.chance(4))
        out += "\r\n";
    out += m.startLine + "\r\n";
    bool first = true;
    // Drawn once for the message: either no header is folded, or foldValue decides at each
    // separator of each value.
    const bool foldAll = r.chance(15);
    for (const SoakMessage::Header &h : std::as_const(headers)) {
        // Names are restyled here, at the very end, so the code that builds messages can still
        // find headers by their usual names.
        QByteArray line = styleName(r, h.first);
        // (A tab after the colon is grammar too, but belle-sip refuses every header written so.)
        switch (r.below(10)) {
        case 0: line += ":"; break;
        case 1: line += " : "; break;
        case 3: line += ":   "; break;
        default: line += ": "; break;
        }
        // A fold in the first header, right behind the start line, is a shape of its own and stays
        // out unless allowed.
        const bool mayFold = foldAll && (!first || allowed(FoldAfterStart));
        line += mayFold ? foldValue(r, h.second) : h.second;
        out += line + "\r\n";
        first = false;
    }
    if (!omitLength) {
        // size() counts bytes and not characters, as the header requires. Leading zeros leave the
        // number the same: "00120" is 120.
        const QByteArray digits = QByteArray::number(m.body.size());
        out += styleName(r, "Content-Length") + ": " + (r.chance(5) ? "00" + digits : digits) + "\r\n";
    }
    out += "\r\n";
    out += m.body;
    return out;
}

// Writes the message as it was built, without a random draw: same message, same bytes. Names,
// order and spacing stay untouched, so a shape put there on purpose is not hidden by render()'s
// variations.
QByteArray SoakGenerator::renderPlain(const SoakMessage &m)
{
    QByteArray out = m.startLine + "\r\n";
    for (const SoakMessage::Header &h : m.headers)
        if (qstricmp(h.first.constData(), "Content-Length") != 0)
            out += h.first + ": " + h.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(m.body.size()) + "\r\n\r\n" + m.body;
    return out;
}
