#include "SIPScreenAnswer.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace {

// The To tag of the screen's answers: its ACK is told by it.
constexpr char kTagPrefix[] = "kt-screen-";
// What an answer copies at most: a request whose headers would make it longer gets none.
constexpr qsizetype kMaxValueBytes = 2048;
constexpr qsizetype kMaxAnswerBytes = 8192;

bool isTokenChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || (u && std::strchr("-.!%*_+`'~", u));
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Visible ASCII, blanks and the bytes of UTF-8 text: what may be written back into an answer.
bool printable(const QByteArray &value)
{
    return std::all_of(value.cbegin(), value.cend(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u != 0x7f);
    });
}

bool named(const QByteArray &name, const char *full, char compact)
{
    return (compact && name.size() == 1 && (name.at(0) | 0x20) == compact) || qstricmp(name.constData(), full) == 0;
}

// The parts of a request an answer is made of, read leniently: the screen answers requests the
// stack cannot take, which may be so for their form.
struct Request
{
    QByteArray method;
    QByteArrayList vias; // each Via header's value, in order
    QByteArrayList froms, tos, callIds, cseqs;
};

bool read(const char *data, qsizetype size, Request *request)
{
    const QByteArray all = QByteArray::fromRawData(data, size);
    qsizetype at = 0;
    while (all.mid(at, 2) == "\r\n")
        at += 2;
    qsizetype eol = all.indexOf("\r\n", at);
    if (eol < 0)
        return false;
    // Method SP Request-URI SP SIP/2.0
    const QByteArray line = all.mid(at, eol - at);
    qsizetype methodEnd = 0;
    while (methodEnd < line.size() && isTokenChar(line.at(methodEnd)))
        ++methodEnd;
    if (methodEnd == 0 || methodEnd >= line.size() || line.at(methodEnd) != ' ' || !line.endsWith(" SIP/2.0"))
        return false;
    request->method = line.left(methodEnd);
    QByteArray name;
    QByteArray value;
    const auto take = [&] {
        if (name.isEmpty())
            return;
        value = value.trimmed();
        if (named(name, "Via", 'v'))
            request->vias.append(value);
        else if (named(name, "From", 'f'))
            request->froms.append(value);
        else if (named(name, "To", 't'))
            request->tos.append(value);
        else if (named(name, "Call-ID", 'i'))
            request->callIds.append(value);
        else if (named(name, "CSeq", 0))
            request->cseqs.append(value);
        name.clear();
    };
    for (at = eol + 2;; at = eol + 2) {
        eol = all.indexOf("\r\n", at);
        if (eol < 0)
            return false; // the headers must end within the bytes
        if (eol == at)
            break;
        const QByteArray header = all.mid(at, eol - at);
        if (isBlank(header.at(0))) {
            // Folded onto the header before.
            if (!name.isEmpty())
                value += ' ' + header.trimmed();
            continue;
        }
        take();
        const qsizetype colon = header.indexOf(':');
        if (colon <= 0)
            continue;
        name = header.left(colon).trimmed();
        value = header.mid(colon + 1);
    }
    take();
    return true;
}

// The parameters after `from` in a header value, split at their semicolons.
QByteArrayList parameters(const QByteArray &value, qsizetype from)
{
    QByteArrayList out;
    for (const QByteArray &p : value.mid(from).split(';'))
        if (const QByteArray t = p.trimmed(); !t.isEmpty())
            out.append(t);
    return out;
}

QByteArray parameterName(const QByteArray &parameter)
{
    const qsizetype equals = parameter.indexOf('=');
    return (equals < 0 ? parameter : parameter.left(equals)).trimmed().toLower();
}

// Where a name-addr's or bare address's own parameters begin (after its '>', or its first ';').
qsizetype addressParameters(const QByteArray &value)
{
    const qsizetype open = value.indexOf('<');
    if (open >= 0) {
        const qsizetype close = value.indexOf('>', open);
        return close < 0 ? value.size() : close + 1;
    }
    const qsizetype semicolon = value.indexOf(';');
    return semicolon < 0 ? value.size() : semicolon;
}

QByteArray tagOf(const QByteArray &to)
{
    for (const QByteArray &p : parameters(to, addressParameters(to)))
        if (parameterName(p) == "tag")
            return p.mid(p.indexOf('=') + 1).trimmed();
    return {};
}

// The branch of a Via value's top entry; empty when it names none.
QByteArray topBranchOf(const QByteArray &via)
{
    const qsizetype comma = via.indexOf(',');
    const QByteArray top = comma < 0 ? via : via.left(comma);
    const qsizetype semicolon = top.indexOf(';');
    if (semicolon < 0)
        return {};
    for (const QByteArray &p : parameters(top, semicolon))
        if (parameterName(p) == "branch")
            return p.mid(p.indexOf('=') + 1).trimmed();
    return {};
}

// The To tag of the answer to a request without one. Every copy of one request (its Call-ID, From
// tag and top Via branch) gets the same tag, as a stateless answer must (RFC 3261 8.2.7), and
// nobody can predict the tag of another: it is keyed with a secret of this process.
QByteArray answerTagFor(const QByteArray &callId, const QByteArray &fromTag, const QByteArray &branch)
{
    static const QByteArray secret = [] {
        QByteArray key(32, Qt::Uninitialized);
        QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(key.data()),
                                             reinterpret_cast<quint32 *>(key.data() + key.size()));
        return key;
    }();
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, secret);
    for (const QByteArray &part : {callId, fromTag, branch}) {
        code.addData(QByteArray::number(part.size()) + ':');
        code.addData(part);
    }
    return QByteArray(kTagPrefix) + code.result().left(12).toHex();
}

QHostAddress addressOf(const sockaddr_storage &source, quint16 *port)
{
    if (source.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&source);
        *port = ntohs(v4->sin_port);
        return QHostAddress(ntohl(v4->sin_addr.s_addr));
    }
    if (source.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&source);
        *port = ntohs(v6->sin6_port);
        QHostAddress address(v6->sin6_addr.s6_addr);
        bool isV4 = false;
        const quint32 v4 = address.toIPv4Address(&isV4);
        return isV4 ? QHostAddress(v4) : address;
    }
    return {};
}

// The top Via entry marked with where the request came from (RFC 3261 18.2.1, RFC 3581 4), and
// the port the answer goes to.
bool markTopVia(QByteArray *via, const QHostAddress &from, quint16 fromPort, quint16 *toPort)
{
    const qsizetype comma = via->indexOf(',');
    const QByteArray top = comma < 0 ? *via : via->left(comma);
    const QByteArray rest = comma < 0 ? QByteArray() : via->mid(comma);
    // SIP/2.0/UDP host[:port];params
    qsizetype at = top.indexOf('/');
    at = at < 0 ? -1 : top.indexOf('/', at + 1);
    if (at < 0)
        return false;
    while (at < top.size() && !isBlank(top.at(at)))
        ++at;
    const QByteArray protocol = top.left(at).trimmed();
    const qsizetype paramsAt = top.indexOf(';', at);
    const QByteArray sentBy = top.mid(at, paramsAt < 0 ? -1 : paramsAt - at).trimmed();
    if (sentBy.isEmpty() || protocol.isEmpty())
        return false;
    QByteArray host = sentBy;
    QByteArray port;
    if (sentBy.startsWith('[')) {
        const qsizetype close = sentBy.indexOf(']');
        if (close < 0)
            return false;
        host = sentBy.mid(1, close - 1);
        port = sentBy.mid(close + 1);
    } else if (const qsizetype colon = sentBy.indexOf(':'); colon >= 0) {
        host = sentBy.left(colon);
        port = sentBy.mid(colon);
    }
    if (!port.isEmpty() && !port.startsWith(':'))
        return false;
    bool portOk = true;
    const int viaPort = port.isEmpty() ? 5060 : port.mid(1).trimmed().toInt(&portOk);
    if (!portOk || viaPort <= 0 || viaPort > 65535)
        return false;
    bool rport = false;
    QByteArray marked = protocol + ' ' + sentBy;
    for (const QByteArray &p : parameters(top, paramsAt < 0 ? top.size() : paramsAt)) {
        const QByteArray name = parameterName(p);
        if (name == "rport")
            rport = true;
        else if (name != "received")
            marked += ';' + p;
    }
    const QByteArray fromText = from.toString().toLatin1();
    if (rport)
        marked += ";rport=" + QByteArray::number(fromPort);
    if (rport || QHostAddress(QString::fromLatin1(host)) != from)
        marked += ";received=" + fromText;
    *via = marked + rest;
    *toPort = rport ? fromPort : quint16(viaPort);
    return true;
}

} // namespace

bool SIPScreenAnswer::write(const char *data, qsizetype size, const sockaddr_storage &source, int code, const char *reason, Answer *answer,
                            Copy copy)
{
    Request request;
    if (!read(data, size, &request) || request.method == "ACK" || request.vias.isEmpty())
        return false;
    if (copy == Copy::Whole) {
        if (request.froms.size() != 1 || request.tos.size() != 1 || request.callIds.size() != 1 || request.cseqs.size() != 1)
            return false;
        // CSeq: a number (of any size: one out of range is answered, as written) and the request's
        // own method.
        const QByteArrayList cseq = request.cseqs.first().simplified().split(' ');
        if (cseq.size() != 2 || cseq.first().isEmpty()
            || !std::all_of(cseq.first().cbegin(), cseq.first().cend(), [](char c) { return c >= '0' && c <= '9'; })
            || cseq.last() != request.method)
            return false;
    } else {
        // The first of each, as written; one given twice is answered as the first (the rest are
        // what was wrong), and an empty one as none.
        for (QByteArrayList *values : {&request.froms, &request.tos, &request.callIds, &request.cseqs}) {
            if (values->size() > 1)
                *values = values->mid(0, 1);
            if (!values->isEmpty() && values->first().isEmpty())
                values->clear();
        }
    }
    for (const QByteArrayList *values : {&request.vias, &request.froms, &request.tos, &request.callIds, &request.cseqs})
        for (const QByteArray &value : *values)
            if (value.isEmpty() || value.size() > kMaxValueBytes || !printable(value))
                return false;
    quint16 fromPort = 0;
    const QHostAddress from = addressOf(source, &fromPort);
    // On a stream the answer goes back on the connection the request came on (RFC 3261 18.2.2).
    const bool onStream = source.ss_family == AF_UNSPEC;
    if (from.isNull() && !onStream)
        return false;
    const QByteArray branch = topBranchOf(request.vias.first());
    quint16 toPort = 0;
    if (!onStream && !markTopVia(&request.vias.first(), from, fromPort, &toPort))
        return false;
    const QByteArray callId = request.callIds.value(0);
    const QByteArray fromValue = request.froms.value(0);
    QByteArray to = request.tos.value(0);
    // RFC 3261 8.2.6.2: a final answer carries a To tag.
    if (!request.tos.isEmpty() && tagOf(to).isEmpty())
        to += ";tag=" + answerTagFor(callId, tagOf(fromValue), branch);
    QByteArray bytes = "SIP/2.0 " + QByteArray::number(code) + ' ' + reason + "\r\n";
    for (const QByteArray &via : std::as_const(request.vias))
        bytes += "Via: " + via + "\r\n";
    if (!request.froms.isEmpty())
        bytes += "From: " + fromValue + "\r\n";
    if (!request.tos.isEmpty())
        bytes += "To: " + to + "\r\n";
    if (!request.callIds.isEmpty())
        bytes += "Call-ID: " + callId + "\r\n";
    if (!request.cseqs.isEmpty())
        bytes += "CSeq: " + request.cseqs.first() + "\r\n";
    bytes += "Content-Length: 0\r\n\r\n";
    if (bytes.size() > kMaxAnswerBytes)
        return false;
    answer->bytes = bytes;
    answer->callId = callId;
    answer->to = {};
    answer->toLength = 0;
    if (source.ss_family == AF_INET6) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&answer->to);
        *v6 = *reinterpret_cast<const sockaddr_in6 *>(&source);
        v6->sin6_port = htons(toPort);
        answer->toLength = sizeof(sockaddr_in6);
    } else if (!onStream) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&answer->to);
        *v4 = *reinterpret_cast<const sockaddr_in *>(&source);
        v4->sin_port = htons(toPort);
        answer->toLength = sizeof(sockaddr_in);
    }
    return true;
}

bool SIPScreenAnswer::knownScheme(const char *data, qsizetype size)
{
    const QByteArray all = QByteArray::fromRawData(data, size);
    qsizetype at = 0;
    while (all.mid(at, 2) == "\r\n")
        at += 2;
    const qsizetype space = all.indexOf(' ', at);
    if (space < 0)
        return false;
    const QByteArray uri = all.mid(space + 1, 5).toLower();
    return uri.startsWith("sip:") || uri.startsWith("sips:") || uri.startsWith("tel:");
}

bool SIPScreenAnswer::acknowledgesScreenAnswer(const char *data, qsizetype size)
{
    Request request;
    return read(data, size, &request) && request.method == "ACK" && request.tos.size() == 1
           && tagOf(request.tos.first()).startsWith(kTagPrefix);
}
