#pragma once

#include "DirectoryManager.h"
#include "KTHistoryStandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// The stand-in set up for the phone screen: a signed-in profile with an extension directory, a
// call log and an address book, and the directory loaded into the program.
namespace KTPhoneStandIn {
using namespace KTHistoryStandIn;

// Directory entries keyed as the service sends them (one account "Acme").
inline QJsonObject directoryReply(const QJsonArray &entries)
{
    QJsonObject byKey;
    for (int i = 0; i < entries.size(); ++i) {
        QJsonObject e = entries.at(i).toObject();
        e["order"] = i + 1;
        byKey[QString("e%1").arg(i, 3, 10, QChar('0'))] = e;
    }
    return QJsonObject{{"Acme", byKey}};
}

inline bool seedPhone(KTTestStandIn &standIn, const QJsonArray &directory, const QJsonArray &contacts,
                      const QJsonValue &callHistory = QJsonArray{})
{
    if (!seed(standIn, callHistory, contacts))
        return false;
    QJsonObject state = standIn.state();
    QJsonObject account = state["account"].toObject();
    QJsonObject profiles = account["profiles"].toObject();
    QJsonObject p = profiles[kToken].toObject();
    p["extdirectory"] = directoryReply(directory);
    profiles[kToken] = p;
    account["profiles"] = profiles;
    return standIn.setState(QJsonObject{{"account", account}});
}

inline bool loadDirectory()
{
    QString error = QStringLiteral("pending");
    QObject context;
    DirectoryManager::instance()->fetchDirectoriesWithAPIKey(kToken, &context, [&](const QString &e) { error = e; });
    QElapsedTimer t;
    t.start();
    while (error == QLatin1String("pending") && t.elapsed() < 10000)
        QTest::qWait(20);
    return error.isEmpty();
}

// "kind body" of each contacts search the stand-in received, e.g. "mobile/like {"mobile_phone":"555"}".
inline QStringList contactSearches(KTTestStandIn &standIn)
{
    QStringList out;
    for (const QJsonValue &r : standIn.requests("", kContactsPort)) {
        const QString url = r["url"].toString();
        const int at = url.indexOf("/contacts/search/");
        if (at >= 0)
            out << url.mid(at + 17) + QLatin1Char(' ') + r["body"].toString();
    }
    return out;
}
} // namespace KTPhoneStandIn
