// The controller's side of the hosted widgets, against the stand-in's account, token endpoint,
// widget gateway and widget hosts, with a scripted SIP stack on the offscreen platform: what
// signing in and opening the shell ask of the gateway and of the widget hosts.
#include "AppDelegate.h"
#include "KTAppScriptedPhone.h"
#include "KTNavRailView.h"
#include "KTServiceCatalog.h"
#include "KTSettings.h"
#include "KTShellWindowController.h"
#include "KTWidgetStandIn.h"

#include <QApplication>
#include <QJsonArray>

class tst_AppWidgets : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    AppDelegate *delegate = nullptr;
    KTAppScriptedPhone phone;

    QStringList catalogIDs() const
    {
        QStringList ids;
        for (const KTServiceCatalog::Entry &entry : KTServiceCatalog::instance()->entries())
            ids << entry->id;
        return ids;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStringList modules = KTWidgetStandIn::modules();
        modules << "account";
        QVERIFY2(standIn.start(modules, {"--pairing-outer-key", QString::fromLatin1(KTAccountStandIn::kOuterKey),
                                         "--pairing-inner-key", QString::fromLatin1(KTAccountStandIn::kInnerKey)}),
                 qPrintable(standIn.lastError()));
        qputenv("KT_WEB_BASE_URL1", ("https://" + standIn.primaryHost()).toUtf8());
        qputenv("KT_WEB_BASE_URL2", ("https://" + standIn.secondaryHost()).toUtf8());
        qputenv("KT_PAIRING_OUTER_KEY", KTAccountStandIn::kOuterKey);
        qputenv("KT_PAIRING_INNER_KEY", KTAccountStandIn::kInnerKey);
        QVERIFY(KTWidgetStandIn::configure(standIn));
        QVERIFY(standIn.setState(QJsonObject{
            {"widgettoken", QJsonObject{{"key", QString::fromLatin1(KTWidgetStandIn::kSigningKey)},
                                        {"apiKeys", QJsonArray{KTAppTest::kToken}},
                                        {"lifetime", 7200}}}}));
        AppDelegate::setTimeScale(0.1);
    }

    void init()
    {
        KTAppTest::signOutAndStopSIP();
        phone.forgetStack();
        delegate = new AppDelegate;
    }

    void cleanup()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete delegate;
        delegate = nullptr;
        SIPManager::instance()->stop();
        KTAppTest::deleteTopLevelWidgets();
    }

    // Signing in asks the gateway once; the shell, opened at the first registration and twice
    // more within 300 s, asks each widget host for its manifest once.
    void signInAndShellOpening()
    {
        // The stored list holds no entry of its own: the catalog starts with the built-in widgets
        // (4683, 4677, 4688) until the gateway's list, on ports of their own, replaces them.
        KTSettings::setValue("KTExternalServices", QVariantList());
        const QString widgetHost = KTWidgetStandIn::siteAddress(standIn, KTWidgetStandIn::kSettingsPort);
        const QString serviceHost = KTWidgetStandIn::siteAddress(standIn, KTWidgetStandIn::kCasesPort);
        QVERIFY(KTWidgetStandIn::seedGateway(
            standIn, {{"resolved", QJsonObject{{"widgets", QJsonArray{
                                                               QJsonObject{{"id", "phone"}, {"kind", "builtin"}},
                                                               QJsonObject{{"id", "notes"}, {"url", widgetHost}, {"menu", true}},
                                                               QJsonObject{{"id", "chat"}, {"kind", "builtin"}},
                                                               QJsonObject{{"id", "cases"}, {"url", serviceHost}},
                                                           }}}}}));
        QVERIFY(KTWidgetStandIn::seedSite(standIn, QString::number(KTWidgetStandIn::kSettingsPort), "manifest",
                                          QJsonObject{{"json", QJsonObject{{"name", "Notes"}}}}));
        QVERIFY(KTWidgetStandIn::seedSite(standIn, QString::number(KTWidgetStandIn::kCasesPort), "manifest",
                                          QJsonObject{{"json", QJsonObject{{"name", "Cases"}}}}));
        QVERIFY(KTAppTest::seedAccount(standIn, KTAppTest::sipProfile(5060)));
        QVERIFY(KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken));

        delegate->applicationDidFinishLaunching();
        QVERIFY(QTest::qWaitFor([&] { return delegate->isSessionActive(); }, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(catalogIDs(), (QStringList{"notes", "cases"}), 15000);
        QVERIFY(phone.registerPhone());
        QTRY_VERIFY_WITH_TIMEOUT(delegate->shellWindow() && delegate->shellWindow()->isVisible(), 10000);
        const auto named = [] {
            QStringList names;
            for (const KTServiceCatalog::Entry &entry : KTServiceCatalog::instance()->entries())
                names << entry->name;
            return names;
        };
        QTRY_COMPARE_WITH_TIMEOUT(named(), (QStringList{"Notes", "Cases"}), 15000);

        // The rail follows the gateway's list, with the titles the manifests gave.
        const auto rail = [this] {
            QStringList shown;
            auto *shell = qobject_cast<KTShellWindowController *>(delegate->shellWindow());
            for (const KTNavRailItem &item : shell->rail->items())
                if (item.surfaceId != KTNavRailView::AddSurfaceID && item.surfaceId != KTNavRailView::MoreSurfaceID)
                    shown << item.surfaceId + '=' + item.title;
            return shown;
        };
        QTRY_COMPARE_WITH_TIMEOUT(rail(), (QStringList{"phone=Phone", "service:notes=Notes", "chat=Chat"}), 10000);

        delegate->openShell();
        delegate->openShell();
        QTest::qWait(500);
        QCOMPARE(KTWidgetStandIn::resolvedRequests(standIn), 1);
        QCOMPARE(KTWidgetStandIn::hostRequests(standIn, "manifest", KTWidgetStandIn::kSettingsPort), 1);
        QCOMPARE(KTWidgetStandIn::hostRequests(standIn, "manifest", KTWidgetStandIn::kCasesPort), 1);
        // The built-in widgets, asked only if the shell opened before the gateway answered.
        for (int port : {KTWidgetStandIn::kEmailPort, KTWidgetStandIn::kMapsPort, KTWidgetStandIn::kAppointmentsPort})
            QVERIFY(KTWidgetStandIn::hostRequests(standIn, "manifest", port) <= 1);
        // Both hosts may have the token: it came with each manifest.
        for (const QJsonValue &request : KTWidgetStandIn::hostLog(standIn))
            QVERIFY(request["authorization"].toBool());
    }
};

QTEST_MAIN(tst_AppWidgets)
#include "tst_appwidgets.moc"
