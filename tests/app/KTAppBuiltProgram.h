#pragma once

#include "KTLoginManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>

// What the tests of the built program share: a program paired before, which starts from the
// credentials it keeps (no service answers) and registers at sipp.
namespace KTAppBuiltProgram {
// Points the program at no service and leaves it a token and SIP credentials for the registrar.
inline bool keepCredentials(const SippProcess &registrar)
{
    qputenv("KT_API_HOST1", "127.0.0.1");
    qputenv("KT_API_HOST2", "127.0.0.1");
    qputenv("KT_SITE_BASE_URL", "https://127.0.0.1");
    KTLoginManager login;
    if (!login.writeTokenFile(QStringLiteral("5157e4d05157e4d05157e4d05157e4d05157e4d05157e4d05157e4d05157e4d0")))
        return false;
    QVariantMap credentials = sipCredentials(registrar.port());
    credentials.insert(QStringLiteral("phone_enabled"), true);
    return login.writeCredentialsFile(credentials);
}

// Starts the built program with this environment, its output and its log in one channel.
inline bool start(QProcess &program, const QProcessEnvironment &environment)
{
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setProcessEnvironment(environment);
    program.start(qEnvironmentVariable("KT_BINARY_DIR") + QStringLiteral("/src/keltrano-voice"), {});
    return program.waitForStarted(20000);
}

// The REGISTERs the registrar was sent: the un-REGISTERs (expiring at once), or the others that
// carried a digest.
inline int registers(const SippProcess &registrar, bool unregister)
{
    static const QRegularExpression expiresZero(QStringLiteral("(?im)^expires:\\s*0\\s*$|;expires=0\\b"));
    int n = 0;
    for (const QString &m : registrar.messagesStartingWith(QStringLiteral("REGISTER")))
        n += (m.contains(expiresZero) == unregister && (unregister || m.contains(QLatin1String("Authorization")))) ? 1 : 0;
    return n;
}
} // namespace KTAppBuiltProgram
