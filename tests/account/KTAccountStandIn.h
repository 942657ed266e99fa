#pragma once

#include "KTTestStandIn.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrlQuery>

// The stand-in with the account area, and the program's configuration pointed at it.
namespace KTAccountStandIn {
inline const QByteArray kOuterKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
inline const QByteArray kInnerKey = "ffeeddccbbaa99887766554433221100";

// modules: the stand-in's service areas to run beside it; extraArgs go to the stand-in as well.
inline bool start(KTTestStandIn &standIn, const QStringList &modules = {"account"}, const QStringList &extraArgs = {})
{
    // Nothing is exported until this succeeds: a false result leaves the environment as it was.
    if (!standIn.start(modules, QStringList{"--pairing-outer-key", QString::fromLatin1(kOuterKey), "--pairing-inner-key",
                                            QString::fromLatin1(kInnerKey)}
                                    + extraArgs))
        return false;
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
    qputenv("KT_SITE_BASE_URL", ("https://" + standIn.primaryHost()).toUtf8());
    qputenv("KT_WEB_BASE_URL1", ("https://" + standIn.primaryHost()).toUtf8());
    qputenv("KT_WEB_BASE_URL2", ("https://" + standIn.secondaryHost()).toUtf8());
    qputenv("KT_PAIRING_OUTER_KEY", kOuterKey);
    qputenv("KT_PAIRING_INNER_KEY", kInnerKey);
    return true;
}

// A current-shape profile with the phone on.
inline QJsonObject v2Profile(int version, const QString &accountName = "Acme")
{
    // Account 7 appears both as the current account and in the accounts list, and accountName
    // fills both places so they agree. Only its list entry carries "active"; account 8 leaves the
    // key out.
    return QJsonObject{
        {"shape", "v2"},
        {"version", version},
        {"v2", QJsonObject{{"name", "Ann Example"},
                           {"userid", 55},
                           {"account", QJsonObject{{"id", 7}, {"name", accountName}, {"uuid", "uuid-7"}}},
                           {"accounts", QJsonArray{QJsonObject{{"id", 7}, {"name", accountName}, {"active", true}},
                                                   QJsonObject{{"id", 8}, {"name", "Beta"}}}},
                           {"phone", QJsonObject{{"enabled", true}}},
                           {"extension", QJsonObject{{"extnum", 204}, {"name", "Desk"}, {"id", 17},
                                                     {"data", QJsonObject{{"dns", "sip.standin.invalid"},
                                                                          {"port", 5061},
                                                                          {"username", "u204"},
                                                                          {"passcode", "pw-204"}}}}},
                           {"sms", QJsonArray{"+15550100"}}}}};
}

// Wraps the object under the "account" key and passes on the result of setState(), so a test can
// check that the state was accepted.
inline bool setAccount(KTTestStandIn &standIn, const QJsonObject &account)
{
    return standIn.setState(QJsonObject{{"account", account}});
}

// The query of a request the stand-in received.
inline QUrlQuery queryOf(const QJsonValue &request)
{
    // A missing or non-string url becomes an empty string, which has no '?' and so gives an empty
    // query. For "/a?x=1" the mark is 2 and the text from index 3, "x=1", is parsed.
    const QString url = request["url"].toString();
    const int mark = url.indexOf('?');
    return QUrlQuery(mark < 0 ? QString() : url.mid(mark + 1));
}
} // namespace KTAccountStandIn
