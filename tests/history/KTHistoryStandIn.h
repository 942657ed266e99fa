#pragma once

#include "KTLoginManager.h"
#include "KTPaths.h"
#include "KTTestStandIn.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// The stand-in with the account, contacts and intelligence areas, a signed-in profile whose
// voice interface answers a seeded call log, and the program's configuration pointed at it.
namespace KTHistoryStandIn {
inline const QString kToken = QStringLiteral("cafe0000cafe0000cafe0000cafe0000cafe0000cafe0000cafe0000cafe0000");
inline const QString kAccountUuid = QStringLiteral("acct-22-0000-4000-8000-000000000022");
constexpr int kApiPort = 443;
constexpr int kContactsPort = 4607;
constexpr int kIntelligencePort = 4101;

inline bool start(KTTestStandIn &standIn, const QStringList &modules = {"account", "contacts", "intelligence"})
{
    if (!standIn.start(modules))
        return false;
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
    return true;
}

inline QJsonObject profile(const QJsonValue &callHistory)
{
    return QJsonObject{
        {"shape", "v2"},
        {"version", 1},
        {"callHistory", callHistory},
        {"v2", QJsonObject{{"name", "Ann Example"},
                           {"account", QJsonObject{{"id", 7}, {"name", "Acme"}, {"uuid", kAccountUuid}}},
                           {"phone", QJsonObject{{"enabled", false}}}}}};
}

// Seeds the call log of kToken (any JSON value, or a text sent as the raw body) and the account's
// address book.
inline bool seed(KTTestStandIn &standIn, const QJsonValue &callHistory, const QJsonArray &contacts = {})
{
    return standIn.setState(QJsonObject{
        {"account", QJsonObject{{"profiles", QJsonObject{{kToken, profile(callHistory)}}}}},
        {"contacts", QJsonObject{{"accounts", QJsonObject{{kAccountUuid, QJsonObject{{"contacts", contacts},
                                                                                      {"groups", QJsonArray{}}}}}}}}});
}

// Signs this program in with the SIP account name and extension the call log is asked for.
inline void signIn(const QString &accountName = QStringLiteral("acme204"), const QString &extension = QStringLiteral("204"))
{
    KTLoginManager::instance()->writeTokenFile(kToken);
    KTLoginManager::instance()->writeCredentialsFile(
        {{"sip", QVariantMap{{"account_uuid", kAccountUuid}, {"account", accountName}, {"username", "u204"}}},
         {"extension", QVariantMap{{"ext", extension}}},
         {"api_key", kToken}});
}

inline void signOut()
{
    QFile::remove(KTPaths::dataFilePath(QStringLiteral("auth.dat")));
}

inline QJsonValue J(const char *text)
{
    const QByteArray json = QByteArray(text).replace('\'', '"');
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (doc.isArray())
        return doc.array();
    if (doc.isObject())
        return doc.object();
    return QJsonValue(QString::fromUtf8(json));
}

// "METHOD url" of each request the stand-in received on a port of a host.
inline QStringList requestUrls(KTTestStandIn &standIn, const QString &role, int port)
{
    QStringList urls;
    for (const QJsonValue &r : standIn.requests(role, port))
        urls << r["method"].toString() + QLatin1Char(' ') + r["url"].toString();
    return urls;
}

inline bool setFault(KTTestStandIn &standIn, const QString &role, int port, const QString &mode, int status = 0,
                     const QByteArray &body = {}, int delayMs = 0, int count = 0)
{
    QJsonObject f{{"host", role},     {"mode", mode},       {"port", port},
                  {"status", status}, {"delayMs", delayMs}, {"body", QString::fromUtf8(body)}};
    if (count > 0)
        f["count"] = count;
    int code = 0;
    standIn.control("POST", "/fault", QJsonDocument(f).toJson(QJsonDocument::Compact), &code);
    return code == 200;
}
} // namespace KTHistoryStandIn
