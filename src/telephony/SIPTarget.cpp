#include "SIPTarget.h"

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
} // namespace

namespace SIPTarget {

bool isDialString(const QString &number)
{
    static const QRegularExpression dial(QStringLiteral("^\\+?[0-9*#]+$"));
    return dial.match(number).hasMatch();
}

bool isPlainSipUri(const QString &uri)
{
    // user (unreserved and escapes only) @ host name, IPv4 or bracketed IPv6, optional port,
    // optional single transport parameter. No headers ('?'), no other parameters.
    static const QRegularExpression plain(QStringLiteral(
        "^sip:"
        "(?:[A-Za-z0-9\\-_.!~*'()&=+$,]|%[0-9A-Fa-f]{2})+"
        "@"
        "(?:[A-Za-z0-9](?:[A-Za-z0-9\\-]*[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9\\-]*[A-Za-z0-9])?)*"
        "|\\[[0-9A-Fa-f:.]+\\])"
        "(?::[0-9]{1,5})?"
        "(?:;transport=(?:udp|tcp|tls|UDP|TCP|TLS))?$"));
    return plain.match(uri).hasMatch();
}

QString buildUri(const QString &target, const QString &host, const QString &port,
                 const QString &transport)
{
    if (target.startsWith(QLatin1String("sip:")))
        return isPlainSipUri(target) ? target : QString();
    const QString number = withoutSeparators(target);
    if (!isDialString(number))
        return {};
    // '#' is reserved in a URI; dial strings carry it escaped.
    QString user = number;
    user.replace(u'#', QLatin1String("%23"));
    return QStringLiteral("sip:%1@%2:%3;transport=%4").arg(user, host, port, transport);
}

} // namespace SIPTarget
