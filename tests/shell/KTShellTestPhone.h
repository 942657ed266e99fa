#pragma once

#include "KTAccountStandIn.h"
#include "KTLoginManager.h"

#include <QSignalSpy>
#include <QTest>

// The account's phone switched on or off the way the program learns it: the stand-in's account
// answers the device configuration, and the sign-in manager caches what it said.
namespace KTShellTestPhone {
inline const QString kToken = QStringLiteral("5eed00005eed00005eed00005eed00005eed00005eed00005eed00005eed0000");

inline bool setPhoneEnabled(KTTestStandIn &standIn, bool enabled)
{
    KTLoginManager *login = KTLoginManager::instance();
    QJsonObject profile = KTAccountStandIn::v2Profile(3);
    profile["pairedDevice"] = login->deviceIdentifier();
    QJsonObject v2 = profile["v2"].toObject();
    v2["phone"] = enabled ? QJsonObject{{"enabled", true}} : QJsonObject{{"enabled", false}, {"reason", "no_extension"}};
    profile["v2"] = v2;
    if (!KTAccountStandIn::setAccount(standIn, QJsonObject{{"profiles", QJsonObject{{kToken, profile}}}}))
        return false;
    if (!login->writeTokenFile(kToken))
        return false;
    QSignalSpy credentials(login, &KTLoginManager::didReceiveSIPCredentials);
    login->fetchSIPCredentials();
    if (!QTest::qWaitFor([&] { return credentials.size() > 0; }, 20000))
        return false;
    return login->isPhoneEnabled() == enabled;
}
} // namespace KTShellTestPhone
