// Moving the program from one account to another without quitting: a credentials refresh that
// reveals another account, and a logout followed by signing in to another account. The shell and
// the real screens on the offscreen platform, every module of the stand-in (its data differs per
// account), the real web engine for the widget pages' cookies, and a scripted SIP stack. Each case
// looks at what the user then sees: the new account's contacts, calls, voicemails and calendar
// with nothing of the old one, the apps menu, and the cookies a page sends.
#include "AppDelegate.h"
#include "AppointmentManager.h"
#include "AppointmentsViewController.h"
#include "BrowserHistoryManager.h"
#include "CallHistoryManager.h"
#include "CallIntelligenceViewController.h"
#include "ChatViewController.h"
#include "ContactManager.h"
#include "HelpViewController.h"
#include "KTAccountStorage.h"
#include "KTAppScriptedPhone.h"
#include "KTLogCapture.h"
#include "KTServiceViewController.h"
#include "KTSettings.h"
#include "KTSettingsViewController.h"
#include "KTShellWindowController.h"
#include "KTSocketIOClient.h"
#include "KTSurfaceRegistry.h"
#include "KTWidgetTokenManager.h"
#include "KTWidgetStandIn.h"
#include "VoicemailViewController.h"

#include <QAbstractItemView>
#include <QApplication>
#include <memory>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineProfile>

namespace {
const QString kToken2 = QStringLiteral("b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2");
const QString kCode2 = QStringLiteral("975310");
const QString kReloadLine = QStringLiteral("[AppDelegate] Account changed \u2014 reloading every screen");
constexpr int kWait = 20000;
constexpr int kWebPort = 4695;

// Every text a screen holds for the user: its labels and every row of its lists, in every role
// (the painting delegates read their own roles).
QString shownText(QWidget *root)
{
    QStringList texts;
    if (!root)
        return {};
    for (const QLabel *label : root->findChildren<QLabel *>())
        texts << label->text();
    for (const QAbstractItemView *view : root->findChildren<QAbstractItemView *>()) {
        const QAbstractItemModel *model = view->model();
        if (!model)
            continue;
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int column = 0; column < model->columnCount(); ++column) {
                const QModelIndex index = model->index(row, column);
                for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole)})
                    texts << model->data(index, role).toString();
                for (int role = Qt::UserRole; role < Qt::UserRole + 40; ++role) {
                    const QVariant value = model->data(index, role);
                    texts << (value.canConvert<QString>() ? value.toString()
                                                           : QString::fromUtf8(QJsonDocument::fromVariant(value).toJson()));
                }
            }
        }
    }
    return texts.join('\n');
}

// One account's data at every service: its contact, its call, its voicemail and its calendar all
// carry the account's marker name.
QJsonObject profileFor(const QString &uuid, int accountId, const QString &marker, bool phone)
{
    QJsonObject p = KTAppTest::sipProfile(5060, accountId == 7 ? 1 : 2, uuid, phone);
    QJsonObject v2 = p["v2"].toObject();
    QJsonObject account = v2["account"].toObject();
    account["id"] = accountId;
    v2["account"] = account;
    p["v2"] = v2;
    p["callHistory"] = QJsonArray{QJsonObject{{"uid", "H-" + marker}, {"cidnumber_outside", "5550100" + QString::number(accountId)},
                                              {"cidname_outside", marker + " Caller"}, {"direction", "inbound"},
                                              {"disposition", "ANSWERED"}, {"calldate", "2026-01-05 10:00:00"},
                                              {"billsec", 42}}};
    return p;
}

QJsonObject contactsOf(const QString &marker)
{
    return QJsonObject{{"contacts", QJsonArray{QJsonObject{{"uuid", "K-" + marker},
                                                           {"firstname", marker},
                                                           {"lastname", "Contact"},
                                                           {"mobile_phone", "5550199001"}}}},
                       {"groups", QJsonArray{QJsonObject{{"uuid", "G-" + marker}, {"name", marker + " Group"}}}}};
}

QJsonObject voicemailsOf(const QString &marker)
{
    return QJsonObject{{"extensions", QJsonArray{}},
                       {"voicemails", QJsonArray{QJsonObject{{"uuid", "V-" + marker},
                                                             {"extension", "1001"},
                                                             {"caller_id", "5550199002"},
                                                             {"caller_name", marker + " Voicemail"},
                                                             {"date", "2026-01-05T10:00:00Z"},
                                                             {"is_read", false},
                                                             {"is_archived", 0}}}}};
}

// The numbers of the account's calls that the call-intelligence screen lists first.
QJsonObject overviewsOf(const QString &number)
{
    const QJsonObject today{{"records", QJsonArray{QJsonObject{{"number", number}, {"lastDate", "10:00"}, {"records", QJsonArray{}}}}}};
    return QJsonObject{{"user", QJsonObject{{"today", today}}}};
}

// The old account's user manages calendars (the settings window has a Calendar section), the new
// one's does not.
QJsonObject appointmentsOf(const QString &marker, bool admin)
{
    return QJsonObject{
        {"auth", QJsonObject{{"is_admin", admin}, {"user_rid", 1}, {"timezone", "UTC"}}},
        {"calendars", QJsonArray{QJsonObject{{"rid", 10}, {"name", marker + " calendar"}, {"active", true},
                                             {"kind", "SHARED"}, {"resource_ids", QJsonArray{1}}}}},
        {"resources", QJsonArray{QJsonObject{{"rid", 1}, {"name", "Dr Lee"}, {"active", true},
                                             {"calendar_ids", QJsonArray{10}}, {"timezone", "UTC"}}}},
    };
}
} // namespace

class tst_AppAccountChange : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    AppDelegate *delegate = nullptr;
    KTAppScriptedPhone phone;
    bool launched = false;

    KTShellWindowController *shell() const { return qobject_cast<KTShellWindowController *>(delegate->shellWindow()); }

    bool signInRegistered()
    {
        return KTAppScriptedPhone::launchSignedIn(standIn, delegate, profileFor("uuid-7", 7, "Olga", true), launched)
            && phone.registerPhone() && QTest::qWaitFor([&] { return shell() && shell()->isVisible(); }, kWait);
    }
    int gatewayReads() { return KTAppTest::requestsTo(standIn, "/v1/widgets/resolved", KTWidgetStandIn::kGatewayPort); }
    int callHistoryReads() { return KTAppTest::requestsTo(standIn, "/getCallHistory/", 443); }
    QJsonArray minted() { return standIn.state()["widgettoken"].toObject()["minted"].toArray(); }

    // The surface in the primary pane, once it shows the marker.
    bool openShowing(const QString &id, const QString &marker)
    {
        delegate->showShellSurface(id);
        return QTest::qWaitFor([&] { return shownText(delegate->screenForSurface(id)).contains(marker); }, kWait);
    }
    QStringList intelNumbers()
    {
        QStringList numbers;
        if (auto *intel = qobject_cast<CallIntelligenceViewController *>(delegate->screenForSurface("intel")))
            for (const auto &group : intel->numberGroups)
                numbers << group->number;
        return numbers;
    }
    QString calendarName()
    {
        auto *calendar = qobject_cast<AppointmentsViewController *>(delegate->screenForSurface("calendar"));
        return calendar && calendar->bootBundle && !calendar->bootBundle->calendars.isEmpty()
            ? calendar->bootBundle->calendars.first().name
            : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(standIn.start({}, {"--pairing-outer-key", QString::fromLatin1(KTAccountStandIn::kOuterKey),
                                    "--pairing-inner-key", QString::fromLatin1(KTAccountStandIn::kInnerKey)}),
                 qPrintable(standIn.lastError()));
        qputenv("KT_WEB_BASE_URL1", ("https://" + standIn.primaryHost()).toUtf8());
        qputenv("KT_WEB_BASE_URL2", ("https://" + standIn.secondaryHost()).toUtf8());
        qputenv("KT_PAIRING_OUTER_KEY", KTAccountStandIn::kOuterKey);
        qputenv("KT_PAIRING_INNER_KEY", KTAccountStandIn::kInnerKey);
        QVERIFY(KTWidgetStandIn::configure(standIn));
        QString nssError;
        QVERIFY2(standIn.certificates().trustInNssDatabase(&nssError), qPrintable(nssError));
        AppDelegate::setTimeScale(0.1);
        ContactManager::setTimeScale(0.1);
        KTSocketIOClient::setTimeScaleForTesting(0.1);
        ChatViewController::setTimeScaleForTesting(0.15);
        VoicemailViewController::setLoadWaitForTesting(3000);
    }

    void init()
    {
        KTAppTest::signOutAndStopSIP();
        KTSocketIOClient::disconnectAll();
        phone.forgetStack();
        for (const char *id : {"contacts", "voicemail", "chat", "callhistory", "intel", "settings", "phone", "calendar"})
            KTSurfaceRegistry::instance()->discardSurface(QString::fromLatin1(id));
        QTest::qWait(20);
        QVERIFY(standIn.reset());
        KTSettings::store()->clear();
        CallHistoryManager::instance()->clear();
        // The token of the test before is not this one's.
        KTWidgetTokenManager::instance()->reset();
        // Two accounts, each with its own data at every service; the first is signed in.
        QVERIFY(standIn.setState(QJsonObject{
            {"widgettoken", QJsonObject{{"key", QString::fromLatin1(KTWidgetStandIn::kSigningKey)},
                                        {"lifetime", 7200},
                                        {"minted", QJsonArray{}}}},
            {"widgets", QJsonObject{{"defaults", QJsonObject{{"widget_inventory", QJsonArray{}}}}}},
            {"contacts", QJsonObject{{"accounts", QJsonObject{{"uuid-7", contactsOf("Olga")}, {"uuid-8", contactsOf("Nina")}}}}},
            {"voicemail", QJsonObject{{"keys", QJsonObject{{KTAppTest::kToken, "acme"}, {kToken2, "beta"}}},
                                      {"accounts", QJsonObject{{"acme", voicemailsOf("Olga")}, {"beta", voicemailsOf("Nina")}}}}},
            {"intelligence", QJsonObject{{"overviewsByKey", QJsonObject{{KTAppTest::kToken, overviewsOf("5551230007")},
                                                                         {kToken2, overviewsOf("5551230008")}}}}},
            {"chat", QJsonObject{{"keys", QJsonObject{{KTAppTest::kToken, QJsonObject{{"account", "acme"}, {"userId", 55}}},
                                                      {kToken2, QJsonObject{{"account", "beta"}, {"userId", 56}}}}},
                                 {"accounts", QJsonObject{{"acme", QJsonObject{{"conversations", QJsonArray{}}}},
                                                          {"beta", QJsonObject{{"conversations", QJsonArray{}}}}}}}},
        }));
        for (const auto &[account, marker] : {std::pair{7, "Olga"}, std::pair{8, "Nina"}}) {
            int code = 0;
            const QJsonObject body{{"account", account}, {"store", appointmentsOf(marker, account == 7)}, {"replace", true}};
            standIn.control("POST", "/appointments/seed", QJsonDocument(body).toJson(QJsonDocument::Compact), &code);
            QCOMPARE(code, 200);
        }
        delegate = new AppDelegate;
        launched = false;
    }

    void cleanup() { KTAppScriptedPhone::tearDown(delegate); }

    // The three roads by which the account can change under open screens, one row each.
    void reloadRoads_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<bool>("reloads");  // another account: everything comes back with it
        QTest::addColumn<bool>("newPhone"); // the new account has a phone

        QTest::newRow("refresh, another account") << "refresh" << true << true;
        QTest::newRow("refresh, another account without a phone") << "refresh" << true << false;
        QTest::newRow("logout, then another account") << "logout" << true << true;
        QTest::newRow("refresh, same account") << "same" << false << true;
    }

    void reloadRoads()
    {
        QFETCH(QString, road);
        QFETCH(bool, reloads);
        QFETCH(bool, newPhone);

        QVERIFY(signInRegistered());
        // The old account's data fills every cache and every screen.
        delegate->showShellSurface("phone");
        delegate->showShellSurface("chat");
        QVERIFY(openShowing("voicemail", "Olga Voicemail"));
        QVERIFY(openShowing("callhistory", "Olga Caller"));
        delegate->showShellSurface("intel");
        QTRY_COMPARE_WITH_TIMEOUT(intelNumbers(), QStringList{"5551230007"}, kWait);
        delegate->showShellSurface("calendar");
        QTRY_COMPARE_WITH_TIMEOUT(calendarName(), QStringLiteral("Olga calendar"), kWait);
        QVERIFY(openShowing("contacts", "Olga Contact"));
        auto *settings = qobject_cast<KTSettingsViewController *>(delegate->settingsViewController());
        QTRY_VERIFY_WITH_TIMEOUT(settings->hasSection("calendar"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!ContactManager::instance()->cachedGroupMap().isEmpty(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(KTAppTest::requestsTo(standIn, "/token") > 0 && !minted().isEmpty(), kWait);
        QTest::qWait(300);
        const QPointer<QWidget> oldContacts = delegate->screenForSurface("contacts");
        const QPointer<QWidget> chat = delegate->screenForSurface("chat");
        const QPointer<QWidget> phoneScreen = delegate->screenForSurface("phone");
        QVERIFY(chat && phoneScreen);
        // The old account browsed: its history is kept under its own name.
        BrowserHistoryManager::instance()->recordVisit("https://olga.example/private", "Olga private page");
        QCOMPARE(BrowserHistoryManager::instance()->suggestions("olga private", 6).size(), 1);
        const QString storageBefore = KTAccountStorage::instance()->tag();
        const int mintedBefore = int(minted().size());
        const int historyReadsBefore = callHistoryReads();
        const int gatewayBefore = gatewayReads();

        KTLogCapture log;
        KTLoginManager *login = KTLoginManager::instance();
        if (road == QLatin1String("logout")) {
            login->logout();
            QTRY_VERIFY_WITH_TIMEOUT(!delegate->isSessionActive(), kWait);
            QTest::qWait(500);
            QVERIFY(KTAccountStandIn::setAccount(
                standIn, QJsonObject{{"codes", QJsonObject{{kCode2, kToken2}}},
                                     {"signIn", QJsonObject{{"code", kCode2}}},
                                     {"profiles", QJsonObject{{kToken2, profileFor("uuid-8", 8, "Nina", newPhone)}}}}));
            QVERIFY(login->writeTokenFile(kToken2));
            login->fetchSIPCredentials();
            QTRY_VERIFY_WITH_TIMEOUT(delegate->isSessionActive(), kWait);
        } else {
            QJsonObject next = road == QLatin1String("same") ? profileFor("uuid-7", 7, "Olga", true)
                                                             : profileFor("uuid-8", 8, "Nina", newPhone);
            next["version"] = 3;
            next["pairedDevice"] = login->deviceIdentifier();
            QVERIFY(KTAppTest::seedAccount(standIn, next));
            login->stopVersionPolling();
            login->startVersionPolling();
            QTRY_VERIFY_WITH_TIMEOUT(log.contains("[AppDelegate] Configuration refreshed \u2014 re-applying"), kWait);
        }

        if (!reloads) {
            // Nothing of the account changed: no screen is rebuilt, no token minted.
            QTest::qWait(1500);
            QVERIFY(!log.contains(kReloadLine));
            QCOMPARE(delegate->screenForSurface("contacts"), oldContacts.data());
            QVERIFY(shownText(oldContacts).contains("Olga Contact"));
            QCOMPARE(int(minted().size()), mintedBefore);
            QVERIFY(settings->hasSection("calendar"));
            QCOMPARE(KTAccountStorage::instance()->tag(), storageBefore);
            QCOMPARE(BrowserHistoryManager::instance()->suggestions("olga private", 6).size(), 1);
            return;
        }

        QTRY_VERIFY_WITH_TIMEOUT(log.contains(kReloadLine), kWait);
        // The browser's web data are the new account's: nothing the old one browsed is offered.
        QVERIFY(KTAccountStorage::instance()->tag() != storageBefore);
        QVERIFY(BrowserHistoryManager::instance()->suggestions("olga private", 6).isEmpty());
        // The steps in their order, each after the one before.
        QStringList steps{kReloadLine, "[AppDelegate] Account changed \u2014 reloaded ",
                          "[AppointmentManager] Teardown complete", "[AppDelegate] Loading directories for autocomplete",
                          "[SideCarViewController] Menu action: Refresh", "[ChatViewController] Current user ID: "};
        // The logout released the side car; the new session docks a new one later.
        if (road == QLatin1String("logout"))
            steps.removeAll("[SideCarViewController] Menu action: Refresh");
        int at = int(log.lines.indexOf(kReloadLine));
        for (const QString &step : steps) {
            int found = -1;
            for (int i = at; i < log.lines.size() && found < 0; ++i)
                found = log.lines.at(i).startsWith(step) ? i : -1;
            QVERIFY2(found >= 0, qPrintable("missing or out of order: " + step));
            at = found;
        }
        // The screens that go come back new, in the pane that showed them; the others stay.
        QTRY_VERIFY_WITH_TIMEOUT(oldContacts.isNull(), kWait);
        QVERIFY(chat && phoneScreen);
        QCOMPARE(shell()->primarySurfaceID(), QStringLiteral("contacts"));
        QTRY_VERIFY_WITH_TIMEOUT(shownText(delegate->screenForSurface("contacts")).contains("Nina Contact"), kWait);
        QVERIFY(!shownText(delegate->screenForSurface("contacts")).contains("Olga"));

        // One token for the new account, and the gateway asked again with it.
        QTRY_VERIFY_WITH_TIMEOUT(gatewayReads() > gatewayBefore, kWait);
        QTest::qWait(1000);
        const QJsonArray after = minted();
        if (road == QLatin1String("logout")) {
            // Signing in asks for a token too; every one minted since names the new account.
            QVERIFY(after.size() > mintedBefore);
            for (int i = mintedBefore; i < after.size(); ++i)
                QCOMPARE(after.at(i)["api_key"].toString(), kToken2);
        } else {
            QCOMPARE(int(after.size()), mintedBefore + 1);
        }
        // The phone screen's own list of calls is read again only when the account has a phone.
        if (newPhone)
            QTRY_VERIFY_WITH_TIMEOUT(callHistoryReads() > historyReadsBefore, kWait);
        else
            QCOMPARE(callHistoryReads(), historyReadsBefore);

        // Opening each screen shows the new account's data and nothing of the old one.
        if (newPhone) {
            QVERIFY(openShowing("callhistory", "Nina Caller"));
            QVERIFY(!shownText(delegate->screenForSurface("callhistory")).contains("Olga"));
        }
        if (road == QLatin1String("logout")) {
            // The voicemail service keys its mailboxes by the API token, which only a new pairing
            // changes.
            QVERIFY(openShowing("voicemail", "Nina Voicemail"));
            QVERIFY(!shownText(delegate->screenForSurface("voicemail")).contains("Olga"));
        }
        delegate->showShellSurface("intel");
        // The service keys call intelligence by the API token, which only a new pairing changes.
        const QString intelNumber = road == QLatin1String("logout") ? "5551230008" : "5551230007";
        QTRY_COMPARE_WITH_TIMEOUT(intelNumbers(), QStringList{intelNumber}, kWait);
        delegate->showShellSurface("calendar");
        QTRY_COMPARE_WITH_TIMEOUT(calendarName(), QStringLiteral("Nina calendar"), kWait);
        QCOMPARE(AppointmentManager::instance()->cachedBoot()->calendars.first().name, QStringLiteral("Nina calendar"));
        // The settings window follows the new account's right to manage calendars.
        QTRY_VERIFY_WITH_TIMEOUT(!settings->hasSection("calendar"), kWait);
        QVERIFY(!ContactManager::instance()->cachedGroupMap().contains("G-Olga"));
    }

    // Paired, but no shell and no screen yet: the reload resets the caches, the token, the
    // catalog and the inventory, reloads the directory and builds nothing.
    void reloadWithoutShellOrScreens()
    {
        QVERIFY(KTAppTest::seedAccount(standIn, profileFor("uuid-7", 7, "Olga", true)));
        QVERIFY(KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken));
        QVERIFY(standIn.setState(QJsonObject{
            {"widgets", QJsonObject{{"defaults", QJsonObject{{"widget_inventory",
                                                              QJsonArray{QJsonObject{{"id", "maps"}, {"name", "Maps"}}}}}}}}}));
        delegate->shellPaletteAvailableWidgets();
        QTRY_VERIFY_WITH_TIMEOUT(delegate->hasWidgetInventory(), kWait);
        QTest::qWait(300);
        const int mintedBefore = int(minted().size());
        const int gatewayBefore = gatewayReads();

        KTLogCapture log;
        delegate->reloadScreensForAccountChange();
        // The apps menu says "Looking for apps…" until the new account's inventory arrives.
        QVERIFY(!delegate->hasWidgetInventory());
        QVERIFY(log.contains(kReloadLine));
        QVERIFY(log.contains("[AppointmentManager] Teardown complete"));
        QVERIFY(log.contains("[AppDelegate] Loading directories for autocomplete"));
        QVERIFY(!delegate->shellWindow());
        for (const char *id : {"contacts", "voicemail", "chat", "callhistory", "intel", "calendar", "phone", "sidecar"}) {
            QVERIFY2(!delegate->screenForSurface(QString::fromLatin1(id)), id);
            QVERIFY2(!KTSurfaceRegistry::instance()->hasController(QString::fromLatin1(id)), id);
        }
        QTRY_VERIFY_WITH_TIMEOUT(gatewayReads() > gatewayBefore, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(delegate->hasWidgetInventory(), kWait);
        QTest::qWait(1000);
        QCOMPARE(int(minted().size()), mintedBefore + 1);
        QVERIFY(!delegate->shellWindow());
    }

    // A page of the widgets' profile (kept on disk) and of the assistant pane that signed in with
    // a session cookie: after the account change the next request carries no cookie of the old
    // account.
    void webSessionsGo_data()
    {
        QTest::addColumn<bool>("assistant");
        QTest::newRow("widget page") << false;
        QTest::newRow("assistant pane") << true;
    }

    void webSessionsGo()
    {
        QFETCH(bool, assistant);
        QVERIFY(KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken));
        KTAccountStorage::instance()->setAccount(QStringLiteral("uuid-web-%1").arg(assistant));
        auto *help = qobject_cast<HelpViewController *>(delegate->ensureHelpViewController());
        QVERIFY(help);
        // The profile the pane's pages use now: a new one after the account change, never the
        // old one cleared (clearing its cache hangs loads in Qt 6.4).
        const auto profileNow = [&]() -> QWebEngineProfile * {
            return assistant ? help->profile : KTServiceViewController::widgetsProfile();
        };
        QPointer<QWebEngineProfile> before = profileNow();
        QVERIFY(before);
        auto page = std::make_unique<QWebEnginePage>(before.data());
        const QString path = QStringLiteral("/page/session-%1").arg(assistant ? "assistant" : "widget");
        const QUrl url(standIn.baseUrl(false, kWebPort) + path);
        const auto load = [&] {
            QSignalSpy finished(page.get(), &QWebEnginePage::loadFinished);
            page->load(url);
            return finished.wait(kWait) && finished.first().first().toBool();
        };
        const auto lastCookie = [&] {
            QString cookie = QStringLiteral("(no request)");
            for (const QJsonValue &r : standIn.requests("primary", kWebPort))
                if (r["url"].toString() == path)
                    cookie = r["headers"]["cookie"].toString();
            return cookie;
        };
        // The page signs the old account in.
        int code = 0;
        standIn.control("POST", "/fault",
                        QJsonDocument(QJsonObject{{"host", "primary"}, {"port", kWebPort}, {"mode", "respond"},
                                                  {"status", 200}, {"count", 1},
                                                  {"body", "<html><head><title>in</title></head><body>in</body></html>"},
                                                  {"headers", QJsonObject{{"Set-Cookie", "session=old-account; Path=/; Secure; HttpOnly; Max-Age=3600"}}}})
                            .toJson(QJsonDocument::Compact),
                        &code);
        QCOMPARE(code, 200);
        QVERIFY(load());
        QVERIFY(load());
        QCOMPARE(lastCookie(), QStringLiteral("session=old-account"));

        // What credentials of another account bring, then the reload.
        page.reset();
        KTAccountStorage::instance()->setAccount(QStringLiteral("uuid-other-%1").arg(assistant));
        delegate->reloadScreensForAccountChange();
        QVERIFY(profileNow() != before.data());
        page = std::make_unique<QWebEnginePage>(profileNow());
        QVERIFY(load());
        QCOMPARE(lastCookie(), QString());
        page.reset();
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_AppAccountChange test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appaccountchange.moc"
