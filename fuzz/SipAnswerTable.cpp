#include "SipAnswerTable.h"

#include <QRegularExpression>

namespace SipAnswerTable {

const QSet<QByteArray> kRowsOffUntilFixed = {};

namespace {

constexpr qint64 kCSeqLimit = qint64(1) << 31;

QByteArray param(const QByteArray &value, const QByteArray &name)
{
    for (const QByteArray &part : value.split(';').mid(1)) {
        const qsizetype eq = part.indexOf('=');
        if (part.left(eq < 0 ? part.size() : eq).trimmed().toLower() == name)
            return eq < 0 ? QByteArray() : part.mid(eq + 1).trimmed();
    }
    return {};
}

// A digest header's parameter, unquoted.
QByteArray digestParam(const QByteArray &value, const char *name)
{
    const auto m = QRegularExpression(QStringLiteral("(?:^|[\\s,])%1\\s*=\\s*(\"[^\"]*\"|[^,\\s]+)").arg(QLatin1String(name)),
                                      QRegularExpression::CaseInsensitiveOption)
                       .match(QString::fromLatin1(value));
    QByteArray out = m.captured(1).toLatin1();
    if (out.startsWith('"'))
        out = out.mid(1, out.size() - 2);
    return out;
}

// The URI of an address header's value: within <>, else up to its parameters.
QByteArray addressUri(const QByteArray &value)
{
    const qsizetype open = value.indexOf('<');
    if (open >= 0) {
        const qsizetype close = value.indexOf('>', open);
        return close < 0 ? QByteArray() : value.mid(open + 1, close - open - 1).trimmed();
    }
    return value.left(value.indexOf(';') < 0 ? value.size() : value.indexOf(';')).trimmed();
}

// A sip or sips URI that the stack cannot read whole (RFC 3261 25.1): an empty user before its @,
// no host, or an empty port. Other schemes are not this row's. (A user may hold ';' and '?',
// which outside it begin the parameters and headers; '@' is nowhere else.)
bool sipUriUnreadable(const QByteArray &uri)
{
    const QByteArray lower = uri.toLower();
    qsizetype at = lower.startsWith("sip:") ? 4 : lower.startsWith("sips:") ? 5 : -1;
    if (at < 0)
        return false;
    QByteArray rest = uri.mid(at);
    const qsizetype user = rest.indexOf('@');
    if (user == 0)
        return true;
    QByteArray hostport = user < 0 ? rest : rest.mid(user + 1);
    for (char end : {';', '?'})
        if (hostport.indexOf(end) >= 0)
            hostport = hostport.left(hostport.indexOf(end));
    return hostport.isEmpty() || hostport.startsWith(':') || hostport.endsWith(':');
}

struct CSeq
{
    bool clean = false;
    qint64 number = -1; // -1: beyond what a qint64 holds
    QByteArray method;
};

CSeq cseqOf(const Message &m)
{
    CSeq out;
    const QByteArrayList values = m.values("CSeq");
    if (values.size() != 1)
        return out;
    const auto match = QRegularExpression(QStringLiteral("^(\\d+)[ \\t]+([A-Za-z]+)$")).match(QString::fromLatin1(values.first()));
    if (!match.hasMatch())
        return out;
    out.clean = true;
    bool ok = false;
    out.number = match.captured(1).toLongLong(&ok);
    if (!ok || match.captured(1).size() > 18)
        out.number = -1;
    out.method = match.captured(2).toLatin1();
    return out;
}

bool inDialog(const Message &m, const Dialog &d)
{
    return d.live && !d.callId.isEmpty() && m.values("Call-ID", "i") == QByteArrayList{d.callId}
           && m.tagOf("From", "f") == d.farTag && !d.engineTag.isEmpty() && m.tagOf("To", "t") == d.engineTag;
}

// What the request lacks that the stack needs, in the rows' names; empty when it is whole.
QByteArrayList defects(const Message &m, const Context &c)
{
    QByteArrayList out;
    for (const auto &[name, compact] : {std::pair{"Call-ID", "i"}, {"CSeq", nullptr}, {"From", "f"}, {"To", "t"}}) {
        const QByteArrayList values = m.values(name, compact);
        if (values.size() != 1 || values.first().isEmpty())
            out << "mandatory-part";
    }
    if (m.values("Via", "v").isEmpty())
        out << "mandatory-part";
    const CSeq cseq = cseqOf(m);
    if (cseq.clean && (cseq.number < 0 || cseq.number >= kCSeqLimit))
        out << "cseq-range";
    // (RFC 3261 8.1.1.5: a CSeq names its request's method, which is case-sensitive, 7.1.)
    if (cseq.clean && cseq.method != m.method())
        out << "cseq-method";
    const QByteArray top = m.value("Via", "v");
    const auto sent = QRegularExpression(QStringLiteral("^SIP\\s*/\\s*2\\.0\\s*/\\s*([A-Za-z]+)"), QRegularExpression::CaseInsensitiveOption)
                          .match(QString::fromLatin1(top));
    if (!c.overStream && sent.hasMatch() && sent.captured(1).toUpper() != QLatin1String("UDP"))
        out << "via-transport";
    const QByteArrayList start = m.startLine.split(' ');
    if (start.size() == 3 && sipUriUnreadable(start.at(1)))
        out << "request-uri";
    for (const auto &[name, compact] : {std::pair{"From", "f"}, {"To", "t"}}) {
        const QByteArrayList values = m.values(name, compact);
        if (values.size() == 1 && sipUriUnreadable(addressUri(values.first())))
            out << "address-uri";
    }
    QByteArrayList once;
    for (const QByteArray &row : out)
        if (!once.contains(row))
            once << row;
    return once;
}

// A header value with each run of blanks outside its quoted strings as one space (RFC 3261 25.1:
// linear white space, tabs and spaces alike, is one space to whoever reads it).
QByteArray singleSpaced(const QByteArray &value)
{
    QByteArray out;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char ch = value.at(i);
        if (quoted) {
            out += ch;
            if (ch == '\\' && i + 1 < value.size())
                out += value.at(++i);
            else if (ch == '"')
                quoted = false;
        } else if (ch == ' ' || ch == '\t') {
            if (!out.endsWith(' '))
                out += ' ';
        } else {
            quoted = ch == '"';
            out += ch;
        }
    }
    return out.trimmed();
}

// Whether a header's value, its blanks read as single spaces, is in a plain form of its grammar
// (RFC 3261 25.1) that the stack reads: for the headers whose 400 names them, so that a request
// whose tabs stand for white space is told from one that is wrong for another reason.
bool plainForm(const QByteArray &name, const QByteArray &value, const QByteArray &method, bool overStream)
{
    static const QString sws = QStringLiteral(" ?");
    static const QString token = QStringLiteral("[A-Za-z0-9.!%*_+`'~-]+");
    static const QString host = QStringLiteral("[A-Za-z0-9.-]+(?:%1:%1\\d{1,5})?").arg(sws);
    static const QString uri = QStringLiteral("sip:[A-Za-z0-9._+-]+@[A-Za-z0-9.-]+(?::\\d{1,5})?(?:;%1(?:=%1)?)*").arg(token);
    static const QString params = QStringLiteral("(?:%1;%1%2(?:%1=%1[A-Za-z0-9.!%*_+`'~:-]+)?)*").arg(sws, token);
    static const QString address = QStringLiteral("(?:(?:\"[^\"\\\\]*\"|%2(?: %2)*) ?)?<%1>%3").arg(uri, token, params);
    const QString text = QString::fromLatin1(singleSpaced(value));
    const auto is = [&](const QString &pattern) { return QRegularExpression(u'^' + pattern + u'$').match(text).hasMatch(); };
    const QByteArray header = name.toLower();
    if (header == "cseq")
        return is(QStringLiteral("\\d{1,9} ") + QRegularExpression::escape(QString::fromLatin1(method)));
    if (header == "via")
        return is(QStringLiteral("SIP%1/%1%2%1/%1%3 %4%5").arg(sws, QStringLiteral("2\\.0"), overStream ? QStringLiteral("TLS") : QStringLiteral("UDP"), host, params));
    if (header == "from" || header == "to" || header == "contact")
        return is(address);
    if (header == "call-id")
        return is(QStringLiteral("[A-Za-z0-9.!%*_+`'~()<>:\\\\\"/\\[\\]?{}-]+(?:@[A-Za-z0-9.!%*_+`'~()<>:\\\\\"/\\[\\]?{}-]+)?"));
    return false;
}

// Whether every header the screen reads of a request is there once (a Via at least) and in a
// plain form: a row that holds whatever the rest of the request says needs that, as the screen
// refuses a header it cannot read with its own 400 first.
bool plainHeaders(const Message &m, bool overStream)
{
    const QByteArrayList vias = m.values("Via", "v");
    if (vias.isEmpty() || !std::all_of(vias.begin(), vias.end(), [&](const QByteArray &via) { return plainForm("via", via, m.method(), overStream); }))
        return false;
    for (const auto &[name, compact] : {std::pair{"From", "f"}, {"To", "t"}, {"Call-ID", "i"}, {"CSeq", nullptr}}) {
        const QByteArrayList values = m.values(name, compact);
        if (values.size() != 1 || !plainForm(name, values.first(), m.method(), overStream))
            return false;
    }
    const QByteArrayList contacts = m.values("Contact", "m");
    return std::all_of(contacts.begin(), contacts.end(), [&](const QByteArray &contact) { return plainForm("contact", contact, m.method(), overStream); });
}

bool anyBelow400(const QList<QByteArray> &answers)
{
    for (const QByteArray &a : answers) {
        const int code = Message::read(a).code();
        if (code > 100 && code < 400)
            return true;
    }
    return false;
}

QByteArray firstLine(const QByteArray &message)
{
    return message.left(message.indexOf('\r'));
}

} // namespace

Message Message::read(const QByteArray &bytes)
{
    Message m;
    qsizetype end = bytes.indexOf("\r\n\r\n");
    const QByteArray head = end < 0 ? bytes : bytes.left(end);
    m.body = end < 0 ? QByteArray() : bytes.mid(end + 4);
    m.whole = end >= 0;
    const QByteArrayList lines = head.split('\n');
    m.startLine = lines.value(0);
    if (m.startLine.endsWith('\r'))
        m.startLine.chop(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        if ((line.startsWith(' ') || line.startsWith('\t')) && !m.headers.isEmpty()) {
            m.headers.last().second = (m.headers.last().second + ' ' + line.trimmed()).trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = colon < 0 ? QByteArray() : line.left(colon).trimmed();
        // (A header's name is a token, RFC 3261 25.1.)
        static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9.!%*_+`'~-]+$"));
        if (!token.match(QString::fromLatin1(name)).hasMatch()) {
            m.whole = false;
            continue;
        }
        m.headers.append({name, line.mid(colon + 1).trimmed()});
    }
    return m;
}

QByteArrayList Message::values(const char *name, const char *compact) const
{
    QByteArrayList out;
    for (const auto &[n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0 || (compact && n.compare(compact, Qt::CaseInsensitive) == 0))
            out << v;
    return out;
}

bool Message::isRequest() const
{
    // Method SP Request-URI SP SIP-Version, the method a token (RFC 3261 25.1).
    static const QRegularExpression line(QStringLiteral("^[A-Za-z0-9.!%*_+`'~-]+ [\\x21-\\x7e]+ SIP/2\\.0$"));
    return line.match(QString::fromLatin1(startLine)).hasMatch();
}

QByteArray Message::method() const
{
    return isRequest() ? startLine.left(startLine.indexOf(' ')) : QByteArray();
}

int Message::code() const
{
    return startLine.startsWith("SIP/2.0 ") ? startLine.mid(8, 3).toInt() : 0;
}

QByteArray Message::topBranch() const
{
    const QByteArray top = value("Via", "v");
    return param(top.left(top.indexOf(',') < 0 ? top.size() : top.indexOf(',')), "branch");
}

QByteArray Message::tagOf(const char *name, const char *compact) const
{
    const QByteArrayList v = values(name, compact);
    if (v.size() != 1)
        return {};
    const QByteArray value = v.first();
    const qsizetype close = value.indexOf('>');
    return param(close < 0 ? value : value.mid(close + 1).prepend("x"), "tag");
}

QMap<QByteArray, QByteArray> challengesOf(const Message &answer, bool *readable)
{
    QMap<QByteArray, QByteArray> out;
    *readable = true;
    static const QString param = QStringLiteral("[A-Za-z-]+ ?= ?(?:\"[^\"\\\\]*\"|[A-Za-z0-9._:/+-]+)");
    static const QRegularExpression plain(QStringLiteral("^Digest %1(?: ?, ?%1)*$").arg(param), QRegularExpression::CaseInsensitiveOption);
    for (const auto &[kind, name] : {std::pair{"www:", "WWW-Authenticate"}, {"proxy:", "Proxy-Authenticate"}}) {
        for (const QByteArray &challenge : answer.values(name)) {
            if (!plain.match(QString::fromLatin1(singleSpaced(challenge))).hasMatch()) {
                *readable = false;
                continue;
            }
            const QByteArray realm = digestParam(challenge, "realm");
            const QByteArray algorithm = digestParam(challenge, "algorithm");
            const QByteArrayList qop = digestParam(challenge, "qop").split(',');
            const bool auth = digestParam(challenge, "qop").isEmpty()
                              || std::any_of(qop.begin(), qop.end(), [](const QByteArray &q) { return q.trimmed().compare("auth", Qt::CaseInsensitive) == 0; });
            const bool known = algorithm.isEmpty() || algorithm.compare("MD5", Qt::CaseInsensitive) == 0 || algorithm.compare("SHA-256", Qt::CaseInsensitive) == 0;
            const QByteArray key = kind + realm;
            if (realm.isEmpty() || digestParam(challenge, "nonce").isEmpty() || !known || !auth || out.contains(key))
                continue;
            out.insert(key, algorithm.isEmpty() ? QByteArray("MD5") : algorithm.toUpper());
        }
    }
    return out;
}

bool answers(const QByteArray &answer, const QByteArray &request)
{
    const Message a = Message::read(answer);
    const Message r = Message::read(request);
    // (An answer names its request's method in its CSeq: the ACK of a refused INVITE has the
    // INVITE's branch, and an answer to the INVITE is not one to the ACK.)
    // (It copies the request's CSeq, whatever method that names.)
    const CSeq ac = cseqOf(a);
    const CSeq rc = cseqOf(r);
    if (ac.clean && r.isRequest() && ac.method != (rc.clean ? rc.method : r.method()))
        return false;
    // (Another request with the branch of one the stack has is taken for that one: its answer
    // names the other's Call-ID.)
    if (!r.values("Call-ID", "i").isEmpty() && !a.values("Call-ID", "i").isEmpty() && a.values("Call-ID", "i") != r.values("Call-ID", "i"))
        return false;
    const QByteArray branch = r.topBranch();
    if (!branch.isEmpty())
        return a.topBranch() == branch;
    return !r.values("Call-ID", "i").isEmpty() && a.values("Call-ID", "i") == r.values("Call-ID", "i") && a.values("CSeq") == r.values("CSeq");
}

QByteArrayList rowNames()
{
    return {"mandatory-part", "cseq-range", "via-transport", "request-uri", "address-uri", "ack-unanswered", "new-invite-callid",
            "early-bye", "cseq-order", "refer-uncallable", "stream-kept", "account-signs", "early-update-answered", "white-space",
            "contact-in-provisional", "early-bye-after-update", "challenge-algorithm", "refer-tel", "cseq-method"};
}

QStringList judge(const QByteArray &request, const QList<QByteArray> &answersToIt, const QList<QByteArray> &others,
                  const Context &c, const QSet<QByteArray> &rowsOff)
{
    QStringList faults;
    const auto fault = [&](const char *row, const QString &what) {
        if (!rowsOff.contains(row))
            faults << QStringLiteral("%1: %2").arg(QLatin1String(row), what);
    };
    const Message m = Message::read(request);
    if (!m.isRequest() || !m.whole)
        return faults;
    const QByteArray method = m.method();
    const QString said = answersToIt.isEmpty() ? QStringLiteral("no answer") : QString::fromLatin1(firstLine(answersToIt.last()));
    // A stream is closed only when it cannot be framed: a message whose end is known is answered
    // on it, whatever it lacks.
    const QByteArrayList lengths = m.values("Content-Length", "l");
    // (A whole header block: lines of text, each ended by CRLF, RFC 3261 25.1.)
    const QByteArray head = request.left(request.indexOf("\r\n\r\n"));
    const bool text = std::none_of(head.begin(), head.end(), [](char ch) { return (uchar(ch) < 0x20 && ch != '\t' && ch != '\r' && ch != '\n') || ch == 0x7f; })
                      && head.count('\r') == head.count("\r\n") && head.count('\n') == head.count("\r\n");
    // (Its body just what its Content-Length gives.)
    const bool bodyFramed = lengths.size() == 1 && QRegularExpression(QStringLiteral("^\\d{1,9}$")).match(QString::fromLatin1(lengths.first())).hasMatch()
                            && lengths.first().toLongLong() == m.body.size();
    const bool framed = text && bodyFramed && head.size() <= 16384;
    if (c.overStream && c.streamClosed && framed)
        fault("stream-kept", QStringLiteral("the connection a whole %1 came on was closed").arg(QString::fromLatin1(method)));
    // On a connection the bytes past the body its Content-Length gives are the next message, whose
    // answers (of the same branch and Call-ID, maybe) cannot be told from this one's; without a
    // length the stack cannot frame it at all.
    if (c.overStream && !bodyFramed)
        return faults;
    // (The stack takes a request of the branch and method of one it has for that one, and answers
    // it as it answered the first, in the state the first found: RFC 3261 17.2.3.)
    if (c.retransmission)
        return faults;
    if (method == "ACK") {
        // (An answer copies the request's CSeq: one to an ACK whose CSeq names its INVITE is not
        // told from the INVITE's own, sent again until it is acknowledged.)
        const CSeq acked = cseqOf(m);
        if (!answersToIt.isEmpty() && (!acked.clean || acked.method == "ACK"))
            fault("ack-unanswered", QStringLiteral("an ACK got %1").arg(said));
        return faults;
    }
    const QByteArrayList wrong = defects(m, c);
    for (const QByteArray &row : wrong)
        if (anyBelow400(answersToIt))
            fault(row.constData(), QStringLiteral("a %1 the stack cannot read whole got %2").arg(QString::fromLatin1(method), said));
    if (!wrong.isEmpty())
        return faults;

    const CSeq cseq = cseqOf(m);
    const bool toTagged = !m.tagOf("To", "t").isEmpty();
    if (method == "INVITE" && !toTagged) {
        for (const Dialog *d : {&c.up, &c.ring})
            if (d->live && m.value("Call-ID", "i") == d->callId && m.topBranch() != d->branch && anyBelow400(answersToIt))
                fault("new-invite-callid", QStringLiteral("a new INVITE with the Call-ID of a live call got %1").arg(said));
    }
    if (method == "BYE" && c.ring.early && inDialog(m, c.ring)) {
        const char *row = c.ring.answeredInEarly ? "early-bye-after-update" : "early-bye";
        bool taken = false;
        for (const QByteArray &a : answersToIt) {
            const int code = Message::read(a).code();
            if (code == 501)
                fault(row, QStringLiteral("a BYE in the early dialog got %1").arg(QString::fromLatin1(firstLine(a))));
            taken = taken || (code >= 200 && code < 300);
        }
        bool ended = false;
        for (const QByteArray &a : others) {
            const Message o = Message::read(a);
            ended = ended || (o.code() == 487 && o.value("Call-ID", "i") == c.ring.callId && cseqOf(o).method == "INVITE");
        }
        if (taken && !ended)
            fault(row, QStringLiteral("a BYE in the early dialog got 200, and its INVITE no 487"));
    }
    if (inDialog(m, c.up) && method != "CANCEL" && cseq.clean && cseq.number >= 0 && cseq.number < c.up.highestTaken) {
        for (const QByteArray &a : answersToIt)
            if (Message::read(a).code() / 100 == 2)
                fault("cseq-order", QStringLiteral("a %1 of CSeq %2 after %3 in the dialog got %4")
                                        .arg(QString::fromLatin1(method)).arg(cseq.number).arg(c.up.highestTaken)
                                        .arg(QString::fromLatin1(firstLine(a))));
    }
    // A request the engine may refuse for what it asks beside (an option it requires, a body) or
    // for its number (RFC 3261 12.2.2: 500 to one below the dialog's last) is not these rows'.
    const auto plainInDialog = [&](const Dialog &d) {
        return m.values("Require").isEmpty() && m.values("Proxy-Require").isEmpty() && cseq.clean && cseq.number > d.farHighest;
    };
    if (method == "REFER" && inDialog(m, c.up)) {
        const QByteArrayList referTo = m.values("Refer-To", "r");
        const QByteArray target = referTo.size() == 1 ? addressUri(referTo.first()) : QByteArray();
        // (RFC 3966: a global or local number of digits and visual separators, which the engine
        // dials as the user's own call to it, up to the 64 characters a number the user dials has.)
        const bool number = QRegularExpression(QStringLiteral("^tel:\\+?[-.()0-9]*[0-9][-.()0-9]*$"), QRegularExpression::CaseInsensitiveOption)
                                .match(QString::fromLatin1(target)).hasMatch()
                            && target.size() - 4 <= 64 && m.body.isEmpty() && plainInDialog(c.up) && plainHeaders(m, c.overStream);
        for (const QByteArray &a : answersToIt) {
            const int code = Message::read(a).code();
            if (QRegularExpression(QStringLiteral("^sip:\\d+$"), QRegularExpression::CaseInsensitiveOption).match(QString::fromLatin1(target)).hasMatch()
                && code / 100 == 2)
                fault("refer-uncallable", QStringLiteral("a REFER to %1 got %2").arg(QString::fromLatin1(target), QString::fromLatin1(firstLine(a))));
            // (486: every line the engine has is taken.)
            if (number && code >= 400 && code != 486)
                fault("refer-tel", QStringLiteral("a REFER to %1 got %2").arg(QString::fromLatin1(target), QString::fromLatin1(firstLine(a))));
        }
    }
    // RFC 3311 5.2 in a call ringing here, as the engine answers it at once: without an offer 200,
    // naming us (a target refresh), without a body; with one (the INVITE's offer waits for our
    // answer, or ours for the caller's) 500 with a Retry-After.
    if (method == "UPDATE" && c.ring.early && inDialog(m, c.ring)) {
        const bool offer = !m.body.isEmpty();
        const bool plain = plainInDialog(c.ring);
        bool final = false;
        for (const QByteArray &a : answersToIt) {
            const Message o = Message::read(a);
            const int code = o.code();
            final = final || code >= 200;
            const QString got = QString::fromLatin1(firstLine(a));
            if (code / 100 == 2 && offer)
                fault("early-update-answered", QStringLiteral("an UPDATE with an offer in the early dialog got %1").arg(got));
            if (code / 100 == 2 && !offer && (o.values("Contact", "m").isEmpty() || !o.body.isEmpty()))
                fault("early-update-answered", QStringLiteral("an UPDATE without an offer in the early dialog got %1 %2").arg(got,
                                                   o.body.isEmpty() ? QStringLiteral("without a Contact") : QStringLiteral("with a body")));
            if (code == 500 && offer && plain
                && !QRegularExpression(QStringLiteral("^\\d+")).match(QString::fromLatin1(o.value("Retry-After"))).hasMatch())
                fault("early-update-answered", QStringLiteral("an UPDATE with an offer in the early dialog got 500 without a Retry-After of seconds"));
            if ((code == 500 && !offer && plain) || code == 491)
                fault("early-update-answered", QStringLiteral("an UPDATE %1 in the early dialog got %2").arg(offer ? QStringLiteral("with an offer") : QStringLiteral("without an offer"), got));
        }
        // (One whose top Via names nowhere an answer could go is dropped by the screen.)
        const QByteArrayList vias = m.values("Via", "v");
        const bool answerable = !vias.isEmpty() && std::all_of(vias.begin(), vias.end(), [&](const QByteArray &via) {
            return plainForm("via", via, method, c.overStream);
        });
        if (!final && answerable)
            fault("early-update-answered", QStringLiteral("an UPDATE in the early dialog got %1").arg(said));
    }
    // A 400 naming a header whose tabs stand for white space: with its blanks as single spaces it
    // is in a plain form of its grammar.
    for (const QByteArray &a : answersToIt) {
        const auto bad = QRegularExpression(QStringLiteral("^SIP/2.0 400 Bad (\\S+) Header Field$")).match(QString::fromLatin1(firstLine(a)));
        if (!bad.hasMatch())
            continue;
        const QByteArray name = bad.captured(1).toLatin1();
        static const QMap<QByteArray, const char *> compact{{"via", "v"}, {"from", "f"}, {"to", "t"}, {"call-id", "i"}, {"contact", "m"}};
        const QByteArrayList values = m.values(name.constData(), compact.value(name.toLower(), nullptr));
        // (Only where the rest the screen reads is plain too: a 400 may name the first of several
        // headers at fault.)
        if (values.size() == 1 && values.first().contains('\t') && plainForm(name, values.first(), method, c.overStream)
            && plainHeaders(m, c.overStream))
            fault("white-space", QStringLiteral("a %1 with a tab for white space in its %2 got %3")
                                     .arg(QString::fromLatin1(method), QString::fromLatin1(name), QString::fromLatin1(firstLine(a))));
    }
    return faults;
}

QStringList judgeOwn(const QByteArray &message, const Context &c, const QSet<QByteArray> &rowsOff)
{
    QStringList faults;
    const auto fault = [&](const char *row, const QString &what) {
        if (!rowsOff.contains(row))
            faults << QStringLiteral("%1: %2").arg(QLatin1String(row), what);
    };
    const Message m = Message::read(message);
    const int code = m.code();
    if (code > 100 && code < 200 && !m.tagOf("To", "t").isEmpty() && m.values("Contact", "m").isEmpty())
        fault("contact-in-provisional", QStringLiteral("our %1 makes a dialog and has no Contact").arg(QString::fromLatin1(m.startLine)));
    if (!m.isRequest())
        return faults;
    QList<QPair<QByteArray, QByteArray>> signatures;
    for (const QByteArray &signature : m.values("Authorization"))
        signatures.append({"www:", signature});
    for (const QByteArray &signature : m.values("Proxy-Authorization"))
        signatures.append({"proxy:", signature});
    for (const auto &[kind, signature] : std::as_const(signatures)) {
        const QByteArray user = digestParam(signature, "username");
        if (user != "1001")
            fault("account-signs", QStringLiteral("a %1 signed as \"%2\"").arg(QString::fromLatin1(m.method()), QString::fromLatin1(user)));
        const QByteArray asked = c.challenged.value(m.value("Call-ID", "i")).value(kind + digestParam(signature, "realm"));
        QByteArray algorithm = digestParam(signature, "algorithm");
        if (algorithm.isEmpty())
            algorithm = "MD5";
        if (!asked.isEmpty() && algorithm.compare(asked, Qt::CaseInsensitive) != 0)
            fault("challenge-algorithm", QStringLiteral("a %1 challenged with %2 signed with %3")
                                             .arg(QString::fromLatin1(m.method()), QString::fromLatin1(asked), QString::fromLatin1(algorithm)));
    }
    return faults;
}

} // namespace SipAnswerTable
