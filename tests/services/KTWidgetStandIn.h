#pragma once

#include "KTLoginManager.h"
#include "KTLoginTestAccess.h"
#include "KTPaths.h"
#include "KTSettings.h"
#include "KTTestStandIn.h"

#include <QDir>

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

// The hosted side of the widgets for a test: the widget-token endpoint, the widget gateway and
// the widget hosts of the stand-in, with this process pointed at them. The widget host and the
// service host are the stand-in's primary address; its secondary address is a host that may not
// receive the widget token.
namespace KTWidgetStandIn {
inline const QByteArray kSigningKey = "00112233445566778899aabbccddeeff0123456789abcdef0123456789abcdef";
inline const QString kApiToken = QStringLiteral("api-token-widgets");
constexpr int kGatewayPort = 4647;
constexpr int kTokenPort = 3022;
// The widget host's ports (Email, Maps, Appointments, hosted settings) and the service host's.
constexpr int kEmailPort = 4683;
constexpr int kMapsPort = 4677;
constexpr int kAppointmentsPort = 4688;
constexpr int kSettingsPort = 4686;
constexpr int kCasesPort = 4487;

inline QStringList modules()
{
    return {QStringLiteral("widgettoken"), QStringLiteral("widgets"), QStringLiteral("widgethost")};
}

// Points the program at the stand-in and lets it mint tokens; call before anything asks the
// login manager for its hosts.
inline bool configure(KTTestStandIn &standIn)
{
    qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
    qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
    qputenv("KT_WIDGET_SIGNING_KEY", kSigningKey);
    qputenv("KT_WIDGET_HOST", standIn.primaryHost().toUtf8());
    qputenv("KT_SERVICE_HOST", standIn.primaryHost().toUtf8());
    qunsetenv("KT_WIDGET_TOKEN_HOSTS");
    return standIn.setState(QJsonObject{{"widgettoken", QJsonObject{{"key", QString::fromLatin1(kSigningKey)},
                                                                    {"apiKeys", QJsonArray{kApiToken}},
                                                                    {"lifetime", 7200}}}})
        && KTLoginManager::instance()->writeTokenFile(kApiToken);
}

// A clean start for one test: no faults, no request log, no gateway or widget-host state, and
// no stored catalog, cached list or icons.
inline bool resetForTest(KTTestStandIn &standIn)
{
    KTSettings::remove(QStringLiteral("KTExternalServices"));
    KTSettings::remove(QStringLiteral("KTResolvedWidgets"));
    QDir(QDir(KTPaths::cacheDirectory()).filePath(QStringLiteral("WidgetIcons"))).removeRecursively();
    return standIn.reset() && standIn.setState(QJsonObject{{"widgets", QJsonObject{}}, {"widgethost", QJsonObject{}}});
}

// Reads the API hosts again after a test changed KT_API_HOST1/2.
inline void rereadAPIHosts()
{
    KTLoginManagerTestAccess::d(KTLoginManager::instance())->updatePrimaryServer(1);
}

// https://<host>:<port>/ on the primary (or secondary) address.
inline QString siteAddress(KTTestStandIn &standIn, int port, bool secondary = false)
{
    return QStringLiteral("https://%1:%2/").arg(secondary ? standIn.secondaryHost() : standIn.primaryHost()).arg(port);
}

inline QStringList mintedTokens(KTTestStandIn &standIn)
{
    QStringList out;
    for (const QJsonValue &m : standIn.state()["widgettoken"].toObject()["minted"].toArray())
        out << m["token"].toString();
    return out;
}

// The widget hosts' request log: role, port, path, what ("manifest", "icon"), authorization, token.
inline QJsonArray hostLog(KTTestStandIn &standIn)
{
    return standIn.state()["widgethost"].toObject()["log"].toArray();
}

inline int hostRequests(KTTestStandIn &standIn, const QString &what, int port = 0, const QString &role = {})
{
    int n = 0;
    for (const QJsonValue &r : hostLog(standIn))
        n += (r["what"].toString() == what && (!port || r["port"].toInt() == port)
              && (role.isEmpty() || r["role"].toString() == role))
            ? 1
            : 0;
    return n;
}

// Seeds one site's answer for "manifest" or "icon" ("<port>" or "secondary:<port>").
inline bool seedSite(KTTestStandIn &standIn, const QString &site, const QString &what, const QJsonObject &answer)
{
    QJsonObject host = standIn.state()["widgethost"].toObject();
    QJsonObject sites = host["sites"].toObject();
    QJsonObject one = sites[site].toObject();
    one[what] = answer;
    sites[site] = one;
    host["sites"] = sites;
    return standIn.setState(QJsonObject{{"widgethost", host}});
}

// Replaces the gateway's state keys given (resolved, defaults, user, replies).
inline bool seedGateway(KTTestStandIn &standIn, const QJsonObject &patch)
{
    QJsonObject widgets = standIn.state()["widgets"].toObject();
    for (auto it = patch.begin(); it != patch.end(); ++it)
        widgets[it.key()] = it.value();
    return standIn.setState(QJsonObject{{"widgets", widgets}});
}

// GET requests for the resolved list that reached the gateway (either host unless one is named).
inline int resolvedRequests(KTTestStandIn &standIn, const QString &role = {})
{
    int n = 0;
    for (const QJsonValue &r : standIn.requests(role, kGatewayPort))
        n += (r["method"].toString() == "GET" && r["url"].toString() == "/v1/widgets/resolved") ? 1 : 0;
    return n;
}
} // namespace KTWidgetStandIn
