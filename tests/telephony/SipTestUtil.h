#pragma once

#include <QString>
#include <QVariantMap>

// Credentials map as the sign-in subsystem hands it over, pointing at a loopback SIP server.
inline QVariantMap sipCredentials(quint16 port, const QString &passcode = QStringLiteral("secret"),
                                  const QString &transport = QStringLiteral("UDP"))
{
    QVariantMap sip{{QStringLiteral("dns"), QStringLiteral("127.0.0.1")},
                    {QStringLiteral("port"), int(port)},
                    {QStringLiteral("username"), QStringLiteral("1001")},
                    {QStringLiteral("passcode"), passcode},
                    {QStringLiteral("transport"), transport}};
    return {{QStringLiteral("sip"), sip},
            {QStringLiteral("extension"), QVariantMap{{QStringLiteral("ext"), QStringLiteral("1001")}}},
            {QStringLiteral("name"), QStringLiteral("Test User")}};
}
