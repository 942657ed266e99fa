#pragma once

#include "ContactManager.h"
#include "KTCallbackScope.h"
#include "KTLoginManager.h"
#include "KTPaths.h"
#include "KTTestStandIn.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// The stand-in with the account and contacts areas, a signed-in profile whose account owns an
// address book, and the program's configuration pointed at it.
namespace KTContactsStandIn {
inline const QString kToken = QStringLiteral("c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00");
inline const QString kAccount = QStringLiteral("acct-7f3e9b10-0000-4000-8000-000000000007");
constexpr int kPort = 4607;

inline bool start(KTTestStandIn &standIn)
{
    if (!standIn.start({"account", "contacts"}))
        return false;
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
    return true;
}

inline QJsonObject profile(const QString &accountUuid = kAccount)
{
    return QJsonObject{
        {"shape", "v2"},
        {"version", 1},
        {"v2", QJsonObject{{"name", "Ann Example"},
                           {"account", QJsonObject{{"id", 7}, {"name", "Acme"}, {"uuid", accountUuid}}},
                           {"phone", QJsonObject{{"enabled", false}}}}}};
}

// Seeds the profile of kToken and the account's address book.
inline bool seed(KTTestStandIn &standIn, const QJsonArray &contacts, const QJsonArray &groups = {})
{
    return standIn.setState(QJsonObject{
        {"account", QJsonObject{{"profiles", QJsonObject{{kToken, profile()}}}}},
        {"contacts", QJsonObject{{"accounts", QJsonObject{{kAccount, QJsonObject{{"contacts", contacts},
                                                                                 {"groups", groups}}}}}}}});
}

// The stand-in's address book of the account.
inline QJsonArray storedContacts(KTTestStandIn &standIn, const QString &account = kAccount)
{
    const QJsonObject accounts = standIn.state().value("contacts").toObject().value("accounts").toObject();
    return accounts.value(account).toObject().value("contacts").toArray();
}

// Signs this program in: the API token and SIP credentials naming the account.
inline void signIn(const QString &accountUuid = kAccount)
{
    KTLoginManager::instance()->writeTokenFile(kToken);
    KTLoginManager::instance()->writeCredentialsFile(
        {{"sip", QVariantMap{{"account_uuid", accountUuid}, {"username", "u204"}}}, {"name", "Ann"}});
}

inline void removeToken()
{
    QFile::remove(KTPaths::dataFilePath(QStringLiteral("auth.dat")));
}

// JSON written with single quotes, which read better in C++ strings.
inline QByteArray J(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

// What a list completion received.
struct ListResult
{
    bool done = false;
    QList<Contact> contacts;
    QString error;
    // An answer that comes after this result is gone reaches nobody.
    KTCallbackScope scope;
};

inline ContactManager::ListCompletion collect(ListResult &r)
{
    return r.scope([&r](const QList<Contact> &contacts, const QString &error) {
        r.contacts = contacts;
        r.error = error;
        r.done = true;
    });
}

// A "respond" or "delay" fault that applies to the next `count` requests only (0: all).
inline bool setFault(KTTestStandIn &standIn, const QString &role, const QString &mode, int status = 0,
                     const QByteArray &body = {}, int delayMs = 0, int count = 0, int port = kPort)
{
    QJsonObject f{{"host", role},  {"mode", mode},       {"port", port},
                  {"status", status}, {"delayMs", delayMs}, {"body", QString::fromUtf8(body)}};
    if (count > 0)
        f["count"] = count;
    int code = 0;
    standIn.control("POST", "/fault", QJsonDocument(f).toJson(QJsonDocument::Compact), &code);
    return code == 200;
}

// The path (and query) of each request the stand-in received on the contacts port of a host.
inline QStringList requestUrls(KTTestStandIn &standIn, const QString &role)
{
    QStringList urls;
    for (const QJsonValue &r : standIn.requests(role, kPort))
        urls << r["method"].toString() + QLatin1Char(' ') + r["url"].toString();
    return urls;
}
} // namespace KTContactsStandIn
