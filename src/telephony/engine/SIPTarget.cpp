#include "SIPTarget.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace {
QString withoutSeparators(const QString &number)
{
    QString out;
    out.reserve(number.size());
    for (QChar c : number) {
        if (c == u' ' || c == u'-' || c == u'.' || c == u'(' || c == u')')
            continue;
        out.append(c);
    }
    return out;
}

// The stack decodes escapes in the user part before it uses it: an escape may stand only for a
// visible character that cannot end or break the address (no NUL or other control character,
// no space, quote, angle bracket or backslash).
bool hasOnlySafeEscapes(const QString &user)
{
    for (qsizetype i = 0; i < user.size(); ++i) {
        if (user.at(i) != u'%')
            continue;
        bool ok = false;
        const int byte = user.mid(i + 1, 2).toInt(&ok, 16);
        if (!ok || byte < 0x21 || byte > 0x7e || byte == '<' || byte == '>' || byte == '"' || byte == '\\')
            return false;
        i += 2;
    }
    return true;
}

bool isValidHost(const QString &host)
{
    if (host.startsWith(u'[')) {
        // A bracketed literal must be a real IPv6 address.
        QHostAddress address;
        return address.setAddress(host.mid(1, host.size() - 2))
               && address.protocol() == QAbstractSocket::IPv6Protocol;
    }
    return host.size() <= 253;
}
} // namespace

namespace SIPTarget {

bool isDialString(const QString &number)
{
    // Anchored at the true end of the text: a trailing line feed is not a dial character.
    static const QRegularExpression dial(QRegularExpression::anchoredPattern(QStringLiteral("\\+?[0-9*#]+")));
    return !number.isEmpty() && number.size() <= kMaxNumberLength && dial.match(number).hasMatch();
}

bool isPlainSipUri(const QString &uri)
{
    if (uri.size() > kMaxSipUriLength)
        return false;
    // user (unreserved and escapes only) @ host name, IPv4 or bracketed IPv6, optional port,
    // optional single transport parameter. No headers ('?'), no other parameters.
    static const QRegularExpression plain(QRegularExpression::anchoredPattern(QStringLiteral(
        "sip:"
        "((?:[A-Za-z0-9\\-_.!~*'()&=+$,]|%[0-9A-Fa-f]{2})+)"
        "@"
        "([A-Za-z0-9](?:[A-Za-z0-9\\-]*[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9\\-]*[A-Za-z0-9])?)*"
        "|\\[[0-9A-Fa-f:.]+\\])"
        "(?::([0-9]{1,5}))?"
        "(?:;transport=(?:udp|tcp|tls|UDP|TCP|TLS))?")));
    const QRegularExpressionMatch m = plain.match(uri);
    if (!m.hasMatch())
        return false;
    const QString user = m.captured(1);
    if (user.size() > kMaxSipUserLength || !hasOnlySafeEscapes(user) || !isValidHost(m.captured(2)))
        return false;
    if (m.hasCaptured(3)) {
        const int port = m.captured(3).toInt();
        if (port < 1 || port > 65535)
            return false;
    }
    return true;
}

namespace {
// The user part for a typed number, empty when it is no number.
QString numberUser(const QString &target)
{
    if (target.size() > kMaxNumberLength)
        return {};
    const QString number = withoutSeparators(target);
    if (!isDialString(number))
        return {};
    // '#' is reserved in a URI; dial strings carry it escaped.
    QString user = number;
    user.replace(u'#', QLatin1String("%23"));
    return user;
}
} // namespace

QString buildUri(const QString &target, const QString &host, const QString &port,
                 const QString &transport)
{
    if (target.startsWith(QLatin1String("sip:")))
        return isPlainSipUri(target) ? target : QString();
    const QString user = numberUser(target);
    if (user.isEmpty())
        return {};
    return QStringLiteral("sip:%1@%2:%3;transport=%4").arg(user, host, port, transport);
}

QString buildTransferUri(const QString &target, const QString &domain)
{
    if (target.startsWith(QLatin1String("sip:")))
        return isPlainSipUri(target) ? target : QString();
    const QString user = numberUser(target);
    if (user.isEmpty())
        return {};
    return QStringLiteral("sip:%1@%2").arg(user, domain);
}

} // namespace SIPTarget
