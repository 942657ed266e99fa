#pragma once

#include "AppointmentManager.h"
#include "KTCallbackScope.h"
#include "KTHttp.h"
#include "KTLoginManager.h"
#include "KTPaths.h"
#include "KTTestStandIn.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

// The stand-in with the account, realtime and appointments areas: a signed-in profile whose
// account (id 7) has an appointment store, and the program's configuration pointed at it.
namespace KTApptStandIn {
inline const QString kToken = QStringLiteral("a99e0000a99e0000a99e0000a99e0000a99e0000a99e0000a99e0000a99e0000");
inline const QString kOtherToken = QStringLiteral("b77e0000b77e0000b77e0000b77e0000b77e0000b77e0000b77e0000b77e0000");
constexpr qint64 kAccount = 7;
constexpr qint64 kOtherAccount = 8;
constexpr int kPort = 4557;

// `more`: further areas of the stand-in (the widget host's, for the demo's pages).
inline bool start(KTTestStandIn &standIn, const QStringList &more = {})
{
    if (!standIn.start(QStringList{"account", "realtime", "appointments"} + more))
        return false;
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
    return true;
}

inline QJsonObject profile(qint64 account)
{
    return QJsonObject{{"shape", "v2"},
                       {"version", 1},
                       {"v2", QJsonObject{{"name", "Ann Example"},
                                          {"account", QJsonObject{{"id", account}, {"name", "Acme"}}},
                                          {"phone", QJsonObject{{"enabled", false}}}}}};
}

inline bool seedProfiles(KTTestStandIn &standIn)
{
    return standIn.setState(QJsonObject{
        {"account", QJsonObject{{"profiles", QJsonObject{{kToken, profile(kAccount)},
                                                         {kOtherToken, profile(kOtherAccount)}}}}}});
}

// Merges (or replaces) the appointment store of an account.
inline bool seedStore(KTTestStandIn &standIn, const QJsonObject &store, qint64 account = kAccount,
                      bool replace = true)
{
    int code = 0;
    const QJsonObject body{{"account", account}, {"store", store}, {"replace", replace}};
    standIn.control("POST", "/appointments/seed", QJsonDocument(body).toJson(QJsonDocument::Compact), &code);
    return code == 200;
}

inline QJsonObject store(KTTestStandIn &standIn, qint64 account = kAccount)
{
    return QJsonDocument::fromJson(standIn.control("GET", QStringLiteral("/appointments/store?account=%1").arg(account)))
        .object();
}

// The demo's seed (standin/demo-seed.json and demo-seed-web.json), its days and times turned
// into dates around today as scripts/demo-service turns them; empty when that fails.
inline QJsonObject demoSeed(KTTestStandIn &standIn)
{
    QTemporaryDir out;
    if (!out.isValid())
        return {};
    QProcess prepare;
    prepare.start(QStringLiteral("node"),
                  {KTTestStandIn::sourceDir() + "/standin/sip/prepare.js", "--seed",
                   KTTestStandIn::sourceDir() + "/standin/demo-seed.json", "--more-seed",
                   KTTestStandIn::sourceDir() + "/standin/demo-seed-web.json", "--out", out.path(), "--primary",
                   standIn.primaryHost(), "--secondary", standIn.secondaryHost(), "--sip-address", "127.0.0.1",
                   "--sip-port", "5060", "--sips-port", "5061", "--sounds", out.path()});
    if (!prepare.waitForFinished(30000) || prepare.exitCode() != 0) {
        qWarning("demo seed: %s", prepare.readAllStandardError().constData());
        return {};
    }
    QFile file(out.filePath(QStringLiteral("seed.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The demo account's appointment store, from the demo's seed.
inline QJsonObject demoStore(KTTestStandIn &standIn)
{
    return demoSeed(standIn)["appointments"].toObject()["accounts"].toObject()["1"].toObject();
}

// The HTML of a page of the stand-in (`bearer`: the token sent with it), empty when none came.
inline QString fetchPage(const QUrl &url, const QByteArray &bearer = {})
{
    QObject context; // an answer after the wait gave up reaches nobody
    QString html;
    bool done = false;
    KTHttpRequest get;
    get.url = url;
    if (!bearer.isEmpty())
        get.headers << qMakePair(QByteArray("Authorization"), "Bearer " + bearer);
    KTHttp::send(get, &context, [&html, &done](const KTHttpResponse &r) {
        if (r.statusCode == 200)
            html = QString::fromUtf8(r.body);
        done = true;
    });
    if (!QTest::qWaitFor([&done] { return done; }, 20000))
        qWarning("no page from %s", qPrintable(url.toString()));
    return html;
}

// The page a guest opens from the booking link with that code: its HTML, empty when none came.
inline QString bookingPage(KTTestStandIn &standIn, const QString &code)
{
    return fetchPage(QUrl(standIn.baseUrl(false, 443) + QStringLiteral("/book/") + code));
}

// The open times a booking page lists, in its order: {day ("Monday 28 December"), times
// ("HH:mm–HH:mm"), the window's label}.
inline QList<QStringList> bookingPageLines(const QString &html)
{
    static const QRegularExpression line(QStringLiteral("<li><span>([^<,]*), ([^<]*)</span><span class=\"what\">([^<]*)</span>"));
    QList<QStringList> lines;
    for (auto it = line.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        lines << QStringList{m.captured(1), m.captured(2), m.captured(3)};
    }
    return lines;
}

// The times ("HH:mm–HH:mm") a booking page lists for a day, in its order.
inline QStringList bookingPageTimes(const QString &html, const QDate &day)
{
    const QString dayText = QLocale(QLocale::English, QLocale::UnitedKingdom).toString(day, QStringLiteral("dddd d MMMM"));
    QStringList times;
    for (const QStringList &line : bookingPageLines(html))
        if (line.first() == dayText)
            times << line.at(1);
    return times;
}

// Requests of `method` (any) to `path` (no query; ending "*" for a prefix) answer status and body;
// `count` of them (0: all), after `skip` requests served normally.
inline bool override(KTTestStandIn &standIn, const QString &method, const QString &path, int status,
                     const QJsonValue &body = QJsonValue(), int count = 0, int delayMs = 0, int skip = 0)
{
    QJsonObject o{{"method", method}, {"path", path}, {"status", status}, {"body", body}, {"delayMs", delayMs}};
    if (count > 0)
        o["count"] = count;
    if (skip > 0)
        o["skip"] = skip;
    int code = 0;
    standIn.control("POST", "/appointments/override", QJsonDocument(o).toJson(QJsonDocument::Compact), &code);
    return code == 200;
}

// Requests of `method` to `path` wait at the stand-in's gate `gate` until the test releases it
// (KTTestStandIn::release), then are served normally; `count` of them (0: all).
inline bool hold(KTTestStandIn &standIn, const QString &gate, const QString &method, const QString &path, int count = 0)
{
    QJsonObject o{{"method", method}, {"path", path}, {"pass", true}, {"hold", gate}};
    if (count > 0)
        o["count"] = count;
    int code = 0;
    standIn.control("POST", "/appointments/override", QJsonDocument(o).toJson(QJsonDocument::Compact), &code);
    return code == 200;
}

// As override, but each of the `count` answers waits at the stand-in's gate `gate` until the test
// releases it (KTTestStandIn::release): a late answer arrives when the test says, not after a guess.
inline bool overrideHeld(KTTestStandIn &standIn, const QString &gate, const QString &method, const QString &path,
                         int status, const QJsonValue &body = QJsonValue(), int count = 1)
{
    QJsonObject o{{"method", method}, {"path", path}, {"status", status}, {"body", body}, {"hold", gate}};
    if (count > 0)
        o["count"] = count;
    int code = 0;
    standIn.control("POST", "/appointments/override", QJsonDocument(o).toJson(QJsonDocument::Compact), &code);
    return code == 200;
}

inline void clearOverrides(KTTestStandIn &standIn)
{
    standIn.control("DELETE", "/appointments/override");
}

// Signs this program in with a key, its account map holding the id as given (a number, a text…).
inline void signIn(const QString &token = kToken, const QJsonValue &accountId = kAccount)
{
    KTLoginManager::instance()->writeTokenFile(token);
    QVariantMap account{{"name", "Acme"}};
    if (!accountId.isUndefined())
        account.insert("id", accountId.toVariant());
    KTLoginManager::instance()->writeCredentialsFile(
        {{"sip", QVariantMap{{"username", "u204"}}}, {"account", account}, {"name", "Ann"}});
    KTLoginManager::instance()->cachedSIPCredentials(); // loads the account map
}

inline void signOut()
{
    QFile::remove(KTPaths::dataFilePath(QStringLiteral("auth.dat")));
}

// A fault of the appointments port of one host (KTTestStandIn::setFault).
inline bool setFault(KTTestStandIn &standIn, const QString &role, const QString &mode, int status = 0,
                     const QByteArray &body = {}, int delayMs = 0, int count = 0)
{
    return standIn.setFault(role, kPort, mode, status, body, delayMs, count);
}

// "METHOD /path?query" of each request a host received on the appointments port, oldest first.
inline QStringList requestLines(KTTestStandIn &standIn, const QString &role = {})
{
    QStringList lines;
    for (const QJsonValue &r : standIn.requests(role, kPort))
        lines << r["method"].toString() + QLatin1Char(' ') + r["url"].toString();
    return lines;
}

// The header names of a logged request in the order they were sent, lower-cased.
inline QStringList headerOrder(const QJsonValue &request)
{
    QStringList names;
    const QJsonArray raw = request["rawHeaders"].toArray();
    for (qsizetype i = 0; i + 1 < raw.size(); i += 2)
        names << raw[i].toString().toLower();
    return names;
}

// One completion's result.
struct Result
{
    int calls = 0;
    QVariant value;
    ApptError error;
    // An answer that comes after this result is gone reaches nobody.
    KTCallbackScope scope;
};

inline AppointmentManager::JsonCompletion collect(Result &r)
{
    return r.scope([&r](const QVariant &value, const ApptError &error) {
        ++r.calls;
        r.value = value;
        r.error = error;
    });
}

// JSON written with single quotes, which read better in C++ strings.
inline QJsonValue J(const char *text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text).replace('\'', '"'));
    return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
}
} // namespace KTApptStandIn
