#pragma once

#include "KTLogCapture.h"
#include "KTServiceCatalog.h"
#include "KTServiceViewController.h"
#include "KTServicePage.h"
#include "KTWidgetStandIn.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// Panes on the stand-in's widget hosts over HTTPS, with the real web engine: the site's answers
// are seeded, what reached the host is read from its log, and what a page received from the shell
// is what it reported back.
namespace KTServicePaneFixture {
using namespace KTWidgetStandIn;

// The stand-in's token endpoint, gateway and widget hosts, with the program pointed at them and
// the web engine trusting their certificate.
inline bool start(KTTestStandIn &standIn, QString *error)
{
    if (!standIn.start(modules())) {
        *error = standIn.lastError();
        return false;
    }
    if (!configure(standIn)) {
        *error = QStringLiteral("the stand-in could not be configured");
        return false;
    }
    return standIn.certificates().trustInNssDatabase(error);
}

inline QString site(int port, bool secondary = false)
{
    return secondary ? QStringLiteral("secondary:%1").arg(port) : QString::number(port);
}

// Seeds a site's keys (page, pages, compose, download), replacing those given.
inline bool seed(KTTestStandIn &standIn, const QString &siteKey, const QJsonObject &patch)
{
    QJsonObject host = standIn.state()["widgethost"].toObject();
    QJsonObject sites = host["sites"].toObject();
    QJsonObject one = sites[siteKey].toObject();
    for (auto it = patch.begin(); it != patch.end(); ++it)
        one[it.key()] = it.value();
    sites[siteKey] = one;
    host["sites"] = sites;
    return standIn.setState(QJsonObject{{"widgethost", host}});
}

inline QJsonObject page(const QString &title, const QString &link = {})
{
    return QJsonObject{{"title", title}, {"body", "A widget page."}, {"link", link}};
}

// Requests of the widget hosts for `path` (no query), oldest first.
inline QJsonArray requestsFor(KTTestStandIn &standIn, const QString &path, const QString &role = {})
{
    QJsonArray out;
    for (const QJsonValue &r : hostLog(standIn)) {
        const QString p = r["path"].toString().section('?', 0, 0);
        if (p == path && (role.isEmpty() || r["role"].toString() == role))
            out << r;
    }
    return out;
}

// What pages reported receiving, as (role, data) pairs.
inline QJsonArray received(KTTestStandIn &standIn)
{
    return standIn.state()["widgethost"].toObject()["received"].toArray();
}

inline QJsonArray receivedOfType(KTTestStandIn &standIn, const QString &type, const QString &role = {})
{
    QJsonArray out;
    for (const QJsonValue &r : received(standIn))
        if (r["data"]["type"].toString() == type && (role.isEmpty() || r["role"].toString() == role))
            out << r;
    return out;
}

inline void post(KTServiceViewController *pane, const QJsonObject &message)
{
    const QString json = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    pane->page->runJavaScript(QStringLiteral("window.ktPost(%1);").arg(json));
}

inline bool waitLoaded(KTServiceViewController *pane, int ms = 60000)
{
    return QTest::qWaitFor([pane] { return pane->pageLoaded; }, ms);
}
} // namespace KTServicePaneFixture
