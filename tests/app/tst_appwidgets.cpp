// The controller's side of the hosted widgets, against the stand-in's account, token endpoint,
// widget gateway and widget hosts, with a scripted SIP stack on the offscreen platform: what
// signing in and opening the shell ask of the gateway and of the widget hosts, the apps menu at
// the foot of the rail, adding a widget, the palette's results and the Apps and AI sections.
#include "AppDelegate.h"
#include "ContactsViewController.h"
#include "KTAppScriptedPhone.h"
#include "KTCallbackScope.h"
#include "KTFinishedReplies.h"
#include "KTHttp.h"
#include "KTLogCapture.h"
#include "KTNavRailView.h"
#include "KTPlainText.h"
#include "KTPresentationController.h"
#include "KTServiceCatalog.h"
#include "KTSettings.h"
#include "KTSettingsViewController.h"
#include "KTShellWindowController.h"
#include "KTSurfaceHost.h"
#include "KTSurfaceRegistry.h"
#include "KTServicePage.h"
#include "KTServiceViewController.h"
#include "KTWidgetStandIn.h"

#include <QApplication>
#include <QCursor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QToolButton>
#include <QWebEngineView>

namespace {
// Reads the popup menu the program opens (its exec() runs inside the test's own waiting), then
// triggers the action with the given text through the keyboard, or closes the menu.
class MenuReader : public QObject
{
public:
    struct Row
    {
        QString text;
        bool enabled = false;
        bool separator = false;
        QString toolTip;
        QString statusTip;
        bool hasIcon = false;
    };

    explicit MenuReader(const QString &trigger = {})
        : m_trigger(trigger)
    {
        connect(&m_timer, &QTimer::timeout, this, &MenuReader::scan);
        m_timer.start(20);
    }
    bool seen = false;
    QPoint pos;
    QList<Row> rows;
    QStringList texts() const
    {
        QStringList out;
        for (const Row &r : rows)
            out << (r.separator ? QStringLiteral("-") : r.text + (r.enabled ? QString() : QStringLiteral(" (off)")));
        return out;
    }

private:
    void scan()
    {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || seen)
            return;
        seen = true;
        pos = menu->pos();
        QAction *press = nullptr;
        for (QAction *a : menu->actions()) {
            rows << Row{a->text(), a->isEnabled(), a->isSeparator(), a->toolTip(), a->statusTip(), !a->icon().isNull()};
            if (!m_trigger.isEmpty() && a->text() == m_trigger)
                press = a;
        }
        if (press) {
            menu->setActiveAction(press);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
    }

    QString m_trigger;
    QTimer m_timer;
};

QJsonObject builtinRow(const QString &id)
{
    return QJsonObject{{"id", id}, {"kind", "builtin"}};
}
} // namespace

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

    KTShellWindowController *shell() const { return qobject_cast<KTShellWindowController *>(delegate->shellWindow()); }

    // Signed in and registered, with the shell window open.
    bool signInRegistered()
    {
        if (!KTAppTest::seedAccount(standIn, KTAppTest::sipProfile(5060))
            || !KTLoginManager::instance()->writeTokenFile(KTAppTest::kToken))
            return false;
        delegate->applicationDidFinishLaunching();
        return QTest::qWaitFor([&] { return delegate->isSessionActive(); }, 20000) && phone.registerPhone()
            && QTest::qWaitFor([&] { return shell() && shell()->isVisible(); }, 10000);
    }

    // The gateway: the screens the rail shows, the inventory and the user's own settings.
    bool seedWidgets(const QJsonArray &inventory, const QJsonObject &user = {})
    {
        QJsonObject patch{{"resolved", QJsonObject{{"widgets", QJsonArray{builtinRow("phone"), builtinRow("chat")}}}},
                          {"defaults", QJsonObject{{"widget_inventory", inventory}}}};
        if (!user.isEmpty())
            patch["user"] = user;
        return KTWidgetStandIn::seedGateway(standIn, patch);
    }

    static QJsonObject notesItem(const QString &description = QStringLiteral("Notes for calls"))
    {
        QJsonObject item{{"id", "notes"}, {"url", "https://widgets.example/notes/"}, {"label", "Notes"},
                         {"iconSymbol", "note.text"}};
        if (!description.isEmpty())
            item["description"] = description;
        return item;
    }

    static bool waitForInventory(const KTLogCapture &log, int count)
    {
        const QString line = QStringLiteral("[Palette] inventory: %1 widgets available to add").arg(count);
        return QTest::qWaitFor([&] { return log.contains(line); }, 20000);
    }

    // The apps menu as the rail's Add entry opens it.
    void openAppsMenuFromTheRail(MenuReader &reader)
    {
        KTNavRailView *rail = shell()->rail;
        const QRect add = rail->rectForSurface(KTNavRailView::AddSurfaceID);
        QVERIFY(add.isValid());
        QTest::mouseClick(rail, Qt::LeftButton, {}, add.center());
        QVERIFY(QTest::qWaitFor([&] { return reader.seen; }, 20000));
    }

    // The bodies of the PUTs to that path that reached the gateway.
    QJsonArray writtenBodies(const QString &path)
    {
        QJsonArray out;
        for (const QJsonValue &r : standIn.requests({}, KTWidgetStandIn::kGatewayPort))
            if (r["method"].toString() == "PUT" && r["url"].toString() == path)
                out << QJsonDocument::fromJson(r["body"].toString().toUtf8()).object();
        return out;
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
        QString nssError;
        QVERIFY2(standIn.certificates().trustInNssDatabase(&nssError), qPrintable(nssError));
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
        for (const char *id : {"settings", "service:notes"})
            KTSurfaceRegistry::instance()->discardSurface(QString::fromLatin1(id));
        QTest::qWait(20);
        QVERIFY(KTWidgetStandIn::resetForTest(standIn));
        KTSettings::setValue("KTExternalServices", QVariantList());
        KTSettings::remove("KTShellTileLayout");
        delegate = new AppDelegate;
    }

    void cleanup()
    {
        for (const char *id : {"settings", "service:notes"})
            KTSurfaceRegistry::instance()->discardSurface(QString::fromLatin1(id));
        for (const KTServiceCatalog::Entry &e : KTServiceCatalog::instance()->entries()) {
            KTSurfaceRegistry::instance()->discardSurface(KTServiceCatalog::surfaceIDForEntry(e));
            KTSurfaceRegistry::instance()->discardSurface(KTServiceCatalog::surfaceIDForEntryInContext(e, "contact"));
        }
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
    // The apps menu: nothing known before the gateway's first answer, an empty inventory, then
    // the widgets of the newest answer (each opening asks for the next one).
    void appsMenuFollowsTheInventory()
    {
        {
            MenuReader reader;
            delegate->shellDidInvokeTestMenu(nullptr, QRect());
            QVERIFY(reader.seen);
            QCOMPARE(reader.texts(), (QStringList{"Looking for apps\u2026 (off)", "-", "Manage Apps\u2026"}));
        }
        QCOMPARE(standIn.requests({}, KTWidgetStandIn::kGatewayPort).size(), 0); // not signed in: not asked

        QVERIFY(seedWidgets({}));
        KTLogCapture log;
        QVERIFY(signInRegistered());
        QVERIFY(waitForInventory(log, 0));
        log.lines.clear();
        {
            MenuReader reader;
            openAppsMenuFromTheRail(reader);
            QCOMPARE(reader.texts(),
                     (QStringList{"Everything available is already added (off)", "-", "Manage Apps\u2026"}));
        }
        QVERIFY(waitForInventory(log, 0)); // the answer to this opening's request

        QJsonObject board = notesItem("<b>Board</b> & plans");
        board["id"] = "board";
        board["url"] = "https://board.example/";
        board["label"] = "R&D Board";
        board["iconSymbol"] = "no.such.symbol";
        QJsonObject maps{{"id", "maps"}, {"url", "https://maps.example/"}, {"name", "Maps"}};
        QVERIFY(seedWidgets({notesItem(), board, maps}));
        log.lines.clear();
        {
            MenuReader reader; // still the previous answer; this opening asks for the new one
            openAppsMenuFromTheRail(reader);
            QCOMPARE(reader.texts().first(), QString("Everything available is already added (off)"));
        }
        QVERIFY(waitForInventory(log, 3));
        MenuReader reader;
        openAppsMenuFromTheRail(reader);
        QCOMPARE(reader.texts(), (QStringList{"Notes", "R&&D Board", "Maps", "-", "Manage Apps\u2026"}));
        QCOMPARE(reader.rows[0].toolTip, KTPlainText::toolTip("Notes for calls"));
        QCOMPARE(reader.rows[0].statusTip, QString("Notes for calls"));
        QVERIFY(reader.rows[0].hasIcon);
        QCOMPARE(reader.rows[1].toolTip, KTPlainText::toolTip("<b>Board</b> & plans"));
        QVERIFY(!reader.rows[1].hasIcon);
        QCOMPARE(reader.rows[2].toolTip, KTPlainText::toolTip("The Maps app, which you have not added yet."));

        // "Manage Apps…" opens the settings at the Apps section, the hosted page on its "widgets" tab.
        MenuReader manage("Manage Apps\u2026");
        openAppsMenuFromTheRail(manage);
        QTRY_COMPARE(shell()->primarySurfaceID(), QString("settings"));
        auto *settings = qobject_cast<KTSettingsViewController *>(delegate->settingsViewController());
        QCOMPARE(settings->currentSectionID(), QString("test"));
        auto *hosted = qobject_cast<KTServiceViewController *>(settings->currentPage());
        QVERIFY(hosted);
        QCOMPARE(hosted->parameters.value("tab"), QString("widgets"));
    }

    // Where the apps menu opens: at the cursor without a rail, at the rail's right edge 80 px
    // above its foot without an item frame, else at the item's top right.
    void appsMenuPositions_data()
    {
        QTest::addColumn<bool>("withRail");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QPoint>("expected"); // in the rail (or, without one, global)
        QTest::newRow("no rail: the cursor") << false << QRect(10, 100, 56, 40) << QPoint(300, 200);
        QTest::newRow("invalid frame") << true << QRect() << QPoint(76, 220);
        QTest::newRow("item frame") << true << QRect(10, 100, 56, 40) << QPoint(65, 100);
    }
    void appsMenuPositions()
    {
        QFETCH(bool, withRail);
        QFETCH(QRect, frame);
        QFETCH(QPoint, expected);
        QWidget rail;
        rail.setGeometry(40, 60, 76, 300);
        rail.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rail));
        QCursor::setPos(300, 200);
        MenuReader reader;
        delegate->shellDidInvokeTestMenu(withRail ? &rail : nullptr, frame);
        QVERIFY(reader.seen);
        QCOMPARE(reader.pos, withRail ? rail.mapToGlobal(expected) : expected);
    }

    // Adding from the apps menu: the question, the list (and the menu override) written, and the
    // widget's surface shown once the refreshed list has brought its entry; or the failure told.
    void addingFromTheAppsMenu_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("listStatus"); // 0: the stand-in's own answer
        QTest::addColumn<QString>("failure");
        QTest::newRow("added") << "Add" << 0 << QString();
        QTest::newRow("cancelled") << "Cancel" << 0 << QString();
        QTest::newRow("list full") << "Add" << 413 << "your app list is full";
    }
    void addingFromTheAppsMenu()
    {
        QFETCH(QString, answer);
        QFETCH(int, listStatus);
        QFETCH(QString, failure);
        const QJsonArray order{"crm", "notes"};
        QVERIFY(seedWidgets({notesItem()},
                            QJsonObject{{"own", QJsonObject{{"rows", QJsonArray{}},
                                                            {"prefs", QJsonObject{{"menu", QJsonObject{{"notes", false}}},
                                                                                  {"order", order}}}}}}));
        if (listStatus)
            QVERIFY(KTWidgetStandIn::seedGateway(
                standIn, {{"replies", QJsonObject{{"PUT /v1/settings/widget-list",
                                                   QJsonObject{{"status", listStatus}, {"json", QJsonObject{}}}}}}}));
        KTLogCapture log;
        QVERIFY(signInRegistered());
        QVERIFY(waitForInventory(log, 1));

        const QString shown = shell()->primarySurfaceID();
        KTAppTest::MessageBoxAnswerer boxes(answer);
        MenuReader reader("Notes");
        openAppsMenuFromTheRail(reader);
        QTRY_VERIFY(!boxes.seen.isEmpty());
        QCOMPARE(boxes.seen[0].title, QString("Add Notes?"));
        QCOMPARE(boxes.seen[0].text, QString("Notes for calls\n\nIt will be added to your apps and put on the sidebar."));
        QCOMPARE(boxes.seen[0].format, Qt::PlainText);
        QCOMPARE(boxes.seen[0].buttons, (QStringList{"Add", "Cancel"}));

        if (answer == "Cancel") {
            QTest::qWait(500);
            QCOMPARE(writtenBodies("/v1/settings/widget-list").size(), 0);
            QCOMPARE(boxes.seen.size(), 1);
            return;
        }
        if (!failure.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 2, 15000);
            QCOMPARE(boxes.seen[1].title, QString("Notes could not be added."));
            QCOMPARE(boxes.seen[1].text, failure);
            QCOMPARE(boxes.seen[1].format, Qt::PlainText);
            QCOMPARE(writtenBodies("/v1/settings/widget-prefs").size(), 0);
            QCOMPARE(shell()->primarySurfaceID(), shown);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(shell()->primarySurfaceID(), QString("service:notes"), 15000);
        QWidget *pane = delegate->servicePane("notes");
        QVERIFY(qobject_cast<KTServiceViewController *>(pane) && pane->isVisible());
        const QJsonArray lists = writtenBodies("/v1/settings/widget-list");
        QCOMPARE(lists.size(), 1);
        QCOMPARE(lists[0]["value"].toArray().size(), 1);
        QCOMPARE(lists[0]["value"][0]["id"].toString(), QString("notes"));
        QCOMPARE(lists[0]["value"][0]["menu"].toBool(), true);
        QCOMPARE(writtenBodies("/v1/settings/widget-prefs"),
                 (QJsonArray{QJsonObject{{"scope", "user"}, {"value", QJsonObject{{"menu", QJsonObject{}}, {"order", order}}}}}));
        // The rail shows it, and the next inventory no longer offers it.
        QTRY_VERIFY(!shell()->rail->rectForSurface("service:notes").isEmpty());
        QCOMPARE(boxes.seen.size(), 1);
        MenuReader again;
        openAppsMenuFromTheRail(again);
        QVERIFY(waitForInventory(log, 0));
    }

    // Each palette result the shell hands over reaches what it names.
    void paletteResults_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("withItem");
        QTest::addColumn<QString>("box");     // the title of the question asked, if any
        QTest::addColumn<QString>("section"); // the settings section shown, if any
        QTest::newRow("number") << 1 << QString() << "5551234567" << false << "Keltrano Voice" << QString();
        QTest::newRow("number without value") << 1 << QString() << QString() << false << QString() << QString();
        QTest::newRow("meeting code without value") << 2 << QString() << QString() << false << QString() << QString();
        QTest::newRow("settings section") << 3 << "test" << QString() << false << QString() << "test";
        QTest::newRow("settings item") << 3 << "audiovideo" << "audio.input" << false << QString() << "audiovideo";
        QTest::newRow("widget") << 4 << QString() << QString() << true << "Add Notes?" << QString();
        QTest::newRow("widget without item") << 4 << QString() << QString() << false << QString() << QString();
        QTest::newRow("unknown kind") << 9 << "test" << "x" << true << QString() << QString();
    }
    void paletteResults()
    {
        QFETCH(int, kind);
        QFETCH(QString, target);
        QFETCH(QString, value);
        QFETCH(bool, withItem);
        QFETCH(QString, box);
        QFETCH(QString, section);
        QVERIFY(seedWidgets({}));
        QVERIFY(signInRegistered());
        KTPaletteResult result;
        result.kind = kind;
        result.targetId = target;
        result.value = value;
        if (withItem) {
            KTWidgetInventoryItem item;
            item.id = "notes";
            item.url = "https://widgets.example/notes/";
            item.label = "Notes";
            result.widgetItem = item;
        }
        const QString before = shell()->primarySurfaceID();
        KTAppTest::MessageBoxAnswerer boxes; // answers every question with its escape button
        Q_EMIT shell()->didChoosePaletteResult(result);
        QTest::qWait(300);
        QCOMPARE(boxes.titles(), box.isEmpty() ? QStringList() : QStringList{box});
        if (kind == 1 && !box.isEmpty())
            QVERIFY(boxes.seen[0].informative.startsWith("Dial "));
        if (section.isEmpty()) {
            QCOMPARE(shell()->primarySurfaceID(), before);
        } else {
            QCOMPARE(shell()->primarySurfaceID(), QString("settings"));
            auto *settings = qobject_cast<KTSettingsViewController *>(delegate->settingsViewController());
            QCOMPARE(settings->currentSectionID(), section);
        }
        QCOMPARE(writtenBodies("/v1/settings/widget-list").size(), 0);
    }

    // The palette offers the inventory as widgets to add; choosing one asks before adding.
    void paletteOffersTheInventory()
    {
        QVERIFY(seedWidgets({notesItem(QString())}));
        KTLogCapture log;
        QVERIFY(signInRegistered());
        QVERIFY(waitForInventory(log, 1));
        shell()->showCommandPalette();
        auto *palette = shell()->findChild<KTCommandPalette *>();
        QVERIFY(palette);
        auto *field = palette->findChild<QLineEdit *>();
        QTest::keyClicks(field, "install");
        QTRY_VERIFY(!palette->results().isEmpty());
        const KTPaletteResult first = palette->results().first();
        QCOMPARE(first.kind, int(KTPaletteResult::Widget));
        QCOMPARE(first.title, QString("Notes"));
        QCOMPARE(first.detail, QString("The Notes app, which you have not added yet."));
        KTAppTest::MessageBoxAnswerer boxes;
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(boxes.titles(), QStringList{"Add Notes?"});
        QCOMPARE(boxes.seen[0].text, QString("It will be added to your apps and put on the sidebar."));
    }

    // Signing out forgets the account's inventory, also the answer to a request still under way.
    void signingOutForgetsTheInventory()
    {
        QVERIFY(seedWidgets({notesItem()}));
        KTLogCapture log;
        QVERIFY(signInRegistered());
        QVERIFY(waitForInventory(log, 1));
        QVERIFY(standIn.holdAt("primary", KTWidgetStandIn::kGatewayPort, "late-inventory"));
        KTFinishedReplies finished(KTHttp::networkManager());
        QCOMPARE(delegate->shellPaletteAvailableWidgets().size(), 1); // asks again; the answer comes late
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("late-inventory"), 1, 20000);
        KTLoginManager::instance()->logout();
        QVERIFY(QTest::qWaitFor([&] { return log.contains("[AppDelegate] Session torn down"); }, 20000));
        QVERIFY(standIn.release("late-inventory"));
        QTRY_VERIFY_WITH_TIMEOUT(finished.countOnPort(KTWidgetStandIn::kGatewayPort) >= 1, 20000);
        QCOMPARE(log.lines.filter("[Palette] inventory: ").size(), 1);
        QCOMPARE(delegate->shellPaletteAvailableWidgets().size(), 0);
        // The logout's last steps come on timers: the pairing window opens, the session's screens
        // go. A window that opens while the menu runs ends the menu before it can be read, so the
        // menu opens once they are done.
        QVERIFY(QTest::qWaitFor([&] { return log.contains("[AppDelegate] Showing pairing window after device logout")
                                          && log.contains("[AppDelegate] Session screens released"); },
                                20000));
        MenuReader reader;
        delegate->shellDidInvokeTestMenu(nullptr, QRect());
        QCOMPARE(reader.texts(), (QStringList{"Looking for apps\u2026 (off)", "-", "Manage Apps\u2026"}));
    }

    // A configuration refresh that brings another account: the old account's widgets are no
    // longer offered, and the new account's inventory is asked for.
    void anotherAccountForgetsTheInventory()
    {
        QVERIFY(seedWidgets({notesItem()}));
        KTLogCapture log;
        QVERIFY(signInRegistered());
        QVERIFY(waitForInventory(log, 1));
        QCOMPARE(delegate->shellPaletteAvailableWidgets().size(), 1);

        QJsonObject maps{{"id", "maps"}, {"url", "https://widgets.example/maps/"}, {"label", "Maps"}};
        QVERIFY(seedWidgets({maps}));
        // The new account's answer comes late, so that what is offered meanwhile can be seen.
        QVERIFY(standIn.setFault("primary", KTWidgetStandIn::kGatewayPort, "delay", 0, {}, 1500));
        QJsonObject profile = KTAppTest::sipProfile(5060, 2, QStringLiteral("uuid-8"));
        profile["pairedDevice"] = KTLoginManager::instance()->deviceIdentifier();
        QVERIFY(KTAppTest::seedAccount(standIn, profile));
        KTLoginManager::instance()->stopVersionPolling();
        KTLoginManager::instance()->startVersionPolling();

        QVERIFY(QTest::qWaitFor([&] { return log.containsPart("[AppDelegate] Configuration refreshed"); }, 10000));
        QTRY_VERIFY_WITH_TIMEOUT(delegate->isSessionActive() && !delegate->hasWidgetInventory(), 10000);
        const int answersBefore = log.lines.filter("[Palette] inventory: ").size();
        MenuReader reader;
        delegate->shellDidInvokeTestMenu(nullptr, QRect());
        QCOMPARE(reader.texts(), (QStringList{"Looking for apps\u2026 (off)", "-", "Manage Apps\u2026"}));

        QVERIFY(QTest::qWaitFor([&] { return log.lines.filter("[Palette] inventory: ").size() > answersBefore; }, 20000));
        MenuReader after;
        delegate->shellDidInvokeTestMenu(nullptr, QRect());
        QCOMPARE(after.texts(), (QStringList{"Maps", "-", "Manage Apps\u2026"}));
    }

    // The controller's service panes against real pages: widgets opened beside a contact, the
    // same pane following the next contact while it is shown, documents sent to a loaded, a
    // loading and a missing pane, a page's file opened in the app that opens its kind, and kinds
    // no app opens.
    void servicePanesFromTheController()
    {
        using namespace KTWidgetStandIn;
        const QString notesSite = siteAddress(standIn, kEmailPort);
        const QString filesSite = siteAddress(standIn, kMapsPort);
        QVERIFY(seedGateway(standIn, {{"resolved", QJsonObject{{"widgets", QJsonArray{
                                          builtinRow("phone"), builtinRow("chat"),
                                          QJsonObject{{"id", "notes"}, {"url", notesSite}},
                                          QJsonObject{{"id", "files"}, {"url", filesSite}}}}}}}));
        QVERIFY(seedSite(standIn, QString::number(kEmailPort), "manifest",
                         QJsonObject{{"json", QJsonObject{{"name", "Notes"},
                                                          {"contexts", QJsonArray{QJsonObject{{"type", "contact"},
                                                                                              {"title", "Notes"}}}}}}}));
        QVERIFY(seedSite(standIn, QString::number(kMapsPort), "manifest",
                         QJsonObject{{"json", QJsonObject{{"name", "Files"}, {"id", "filestorage"},
                                                          {"opens", QJsonArray{"txt"}}}}}));
        for (int port : {kEmailPort, kMapsPort}) {
            QJsonObject host = standIn.state()["widgethost"].toObject();
            QJsonObject sites = host["sites"].toObject();
            QJsonObject one = sites[QString::number(port)].toObject();
            one["page"] = QJsonObject{{"title", port == kEmailPort ? "Notes" : "Files"}};
            sites[QString::number(port)] = one;
            host["sites"] = sites;
            QVERIFY(standIn.setState(QJsonObject{{"widgethost", host}}));
        }
        QVERIFY(signInRegistered());
        KTServiceCatalog *catalog = KTServiceCatalog::instance();
        // The gateway's list may land after the shell's manifest round: read both manifests now.
        QVERIFY(QTest::qWaitFor([&] {
            int found = 0;
            for (const KTServiceCatalog::Entry &e : catalog->entries())
                found += e->url.startsWith(notesSite) || e->url.startsWith(filesSite);
            return found == 2;
        }, 30000));
        int refreshed = 0;
        KTCallbackScope scope;
        for (const KTServiceCatalog::Entry &e : catalog->entries())
            if (e->url.startsWith(notesSite) || e->url.startsWith(filesSite))
                catalog->refreshManifestForEntry(e, true, this, scope([&refreshed](bool, const QString &) { ++refreshed; }));
        QVERIFY(QTest::qWaitFor([&] { return refreshed == 2; }, 30000));
        QVERIFY(QTest::qWaitFor([&] {
            for (const KTServiceCatalog::Entry &e : catalog->entries())
                if (e->url.startsWith(notesSite) && e->contextWithID("contact"))
                    return catalog->entryWithManifestID("filestorage") != nullptr;
            return false;
        }, 30000));
        KTServiceCatalog::Entry notes, files = catalog->entryWithManifestID("filestorage");
        for (const KTServiceCatalog::Entry &e : catalog->entries())
            if (e->url.startsWith(notesSite))
                notes = e;
        const auto hostRequests = [&](const QString &port, const QString &part) {
            int n = 0;
            for (const QJsonValue &r : KTWidgetStandIn::hostLog(standIn))
                n += QString::number(r["port"].toInt()) == port && r["path"].toString().contains(part);
            return n;
        };

        {
            KTLogCapture log;
            QVERIFY(!delegate->openWidget("no-such-widget", "contact", {}));
            QVERIFY(log.containsPart("entry= NO  context= NO"));
            QVERIFY(!delegate->openWidget(files->id, "contact", {}));
            QVERIFY(log.containsPart("entry= yes  context= NO"));
        }
        const QString contextSurface = KTServiceCatalog::surfaceIDForEntryInContext(notes, "contact");
        const QMap<QString, QString> ann = delegate->contactContextParameters("C-ANN", "Ann");
        QCOMPARE(ann.value("contact_uuid"), QString("C-ANN"));
        QCOMPARE(ann.value("contact_name"), QString("Ann"));
        QVERIFY(delegate->openWidget(notes->id, "contact", ann));
        auto *contextPane = qobject_cast<KTServiceViewController *>(delegate->contextPane(contextSurface));
        QVERIFY(contextPane);
        QVERIFY(contextPane->hostChrome);
        QVERIFY(QTest::qWaitFor([&] { return hostRequests(QString::number(kEmailPort), "contact_uuid=C-ANN") > 0; },
                                30000));
        QVERIFY(delegate->openWidget(notes->id, "contact", delegate->contactContextParameters("C-BOB", "Bob")));
        QCOMPARE(delegate->contextPane(contextSurface), contextPane);
        QCOMPARE(contextPane->parameters.value("contact_uuid"), QString("C-BOB"));
        delegate->updateContextPanes("contact", delegate->contactContextParameters("C-CY", ""));
        QCOMPARE(contextPane->parameters.value("contact_uuid"), QString("C-CY"));
        QVERIFY(!contextPane->parameters.contains("contact_name"));
        // The contacts screen's own signals reach the same pane.
        auto *contacts = qobject_cast<ContactsViewController *>(delegate->ensureContactsViewController());
        Q_EMIT contacts->didRequestWidget(notes->id, "C-EVE", "Eve");
        QCOMPARE(contextPane->parameters.value("contact_name"), QString("Eve"));
        Q_EMIT contacts->didChangeSelectedContactUUID("", "Nobody");
        QCOMPARE(contextPane->parameters.value("contact_uuid"), QString("C-EVE"));
        Q_EMIT contacts->didChangeSelectedContactUUID("C-CY", "");
        shell()->dismissSecondaryPane();
        shell()->showSurface("chat");
        QTRY_VERIFY(!KTSurfaceRegistry::instance()->hostForSurface(contextSurface));
        delegate->updateContextPanes("contact", delegate->contactContextParameters("C-DEE", "Dee"));
        QCOMPARE(contextPane->parameters.value("contact_uuid"), QString("C-CY"));

        // A document for a widget whose pane does not exist yet: the pane opens on it.
        delegate->showDocumentInWidget("mine", "minutes/a.txt", notes);
        auto *notesPane = qobject_cast<KTServiceViewController *>(delegate->servicePane(notes->id));
        QVERIFY(notesPane);
        QCOMPARE(shell()->primarySurfaceID(), KTServiceCatalog::surfaceIDForEntry(notes));
        QCOMPARE(notesPane->parameters, (QMap<QString, QString>{{"loc", "mine"}, {"path", "minutes/a.txt"}}));
        QVERIFY(QTest::qWaitFor([&] { return notesPane->pageLoaded; }, 60000));
        QVERIFY(hostRequests(QString::number(kEmailPort), "path=minutes%2Fa.txt") > 0);
        // To the loaded page it goes as a message; no new load.
        const int loads = hostRequests(QString::number(kEmailPort), "loc=");
        delegate->showDocumentInWidget("shared", "minutes/b.txt", notes);
        QVERIFY(QTest::qWaitFor([&] {
            for (const QJsonValue &r : standIn.state()["widgethost"].toObject()["received"].toArray())
                if (r["data"]["type"].toString() == "kt.open" && r["data"]["path"].toString() == "minutes/b.txt")
                    return true;
            return false;
        }, 30000));
        QCOMPARE(hostRequests(QString::number(kEmailPort), "loc="), loads);
        // To a page still loading it goes with the next address.
        notesPane->reload();
        delegate->showDocumentInWidget("mine", "minutes/c.txt", notes);
        QVERIFY(QTest::qWaitFor([&] { return hostRequests(QString::number(kEmailPort), "path=minutes%2Fc.txt") > 0; },
                                30000));

        // A page asks to open a file: the app that opens its kind shows it.
        QVERIFY(QTest::qWaitFor([&] { return notesPane->pageLoaded; }, 60000));
        notesPane->page->runJavaScript("window.ktPost({type: 'kt.openFile', loc: 'mine', path: 'lists/todo.TXT'});");
        QVERIFY(QTest::qWaitFor([&] { return delegate->servicePane(files->id) != nullptr; }, 30000));
        auto *filesPane = qobject_cast<KTServiceViewController *>(delegate->servicePane(files->id));
        QCOMPARE(filesPane->parameters.value("path"), QString("lists/todo.TXT"));
        QCOMPARE(shell()->primarySurfaceID(), KTServiceCatalog::surfaceIDForEntry(files));

        // A kind no app opens changes nothing.
        shell()->showSurface("chat");
        QCOMPARE(delegate->openFileWithMatchingWidget("mine", "photo.heic", notes), QString());
        QCOMPARE(shell()->primarySurfaceID(), QString("chat"));
        QCOMPARE(delegate->openFileWithMatchingWidget("mine", "b.txt", notes), QString("Files"));
        QCOMPARE(shell()->primarySurfaceID(), KTServiceCatalog::surfaceIDForEntry(files));

        // A chat message naming a Files widget that is not there.
        QString boxTitle, boxText;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                boxTitle = box->windowTitle();
                boxText = box->text();
                box->accept();
            }
        });
        closer.start(20);
        delegate->chatDidRequestFileInWidget("mine", "q.txt", "no-such-app");
        QCOMPARE(boxTitle, QString("Files isn't set up"));
        QVERIFY(boxText.startsWith("This file is in the Files app."));
        delegate->chatDidRequestFileInWidget("mine", "q.txt", "filestorage");
        QVERIFY(QTest::qWaitFor([&] { return filesPane->parameters.value("path") == "q.txt"; }, 30000));

        // After an account change every loaded page is loaded again.
        QVERIFY(QTest::qWaitFor([&] { return notesPane->pageLoaded && filesPane->pageLoaded; }, 60000));
        KTLogCapture reloadLog;
        delegate->reloadWidgetPages();
        QVERIFY(reloadLog.containsPart("[AppDelegate] Account changed \u2014 reloaded  2  widget page(s)")
                || reloadLog.containsPart("[AppDelegate] Account changed \u2014 reloaded  3  widget page(s)"));
        QVERIFY(!notesPane->pageLoaded);
    }

    // A presenting widget's page steers a show through the controller's hooks: the audience page
    // loads from the widget's host with its credential, follows the page's gotos, and ends with
    // the pane; a share without a call is refused to the page.
    void presentingFromAPane()
    {
        using namespace KTWidgetStandIn;
        QVERIFY(signInRegistered());
        QJsonObject host = standIn.state()["widgethost"].toObject();
        QJsonObject sites = host["sites"].toObject();
        sites[QString::number(kEmailPort)] = QJsonObject{{"page", QJsonObject{{"title", "Slides"}}}};
        host["sites"] = sites;
        QVERIFY(standIn.setState(QJsonObject{{"widgethost", host}}));
        KTServiceCatalog::Entry slides =
            KTServiceCatalog::instance()->addEntryWithURL("Slides", siteAddress(standIn, kEmailPort));
        slides->presents = true;
        auto *pane = new KTServiceViewController(slides);
        pane->show();
        QVERIFY(QTest::qWaitFor([&] { return pane->pageLoaded; }, 60000));
        const auto post = [&](const QJsonObject &m) {
            pane->page->runJavaScript(QStringLiteral("window.ktPost(%1);")
                                          .arg(QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact))));
        };
        // What the widget's pages reported receiving, by page path.
        const auto received = [&](const QString &type, const QString &path) {
            QJsonArray out;
            for (const QJsonValue &r : standIn.state()["widgethost"].toObject()["received"].toArray())
                if (r["data"]["type"].toString() == type && QUrl(r["href"].toString()).path() == path)
                    out << r;
            return out;
        };
        post({{"type", "kt.present.start"}, {"loc", "mine"}, {"path", "deck.kpr"}, {"steps", QJsonArray{2, 2}}});
        QVERIFY(QTest::qWaitFor([&] { return !received("kt.present.goto", "/show").isEmpty(); }, 60000));
        QJsonArray shows;
        for (const QJsonValue &r : hostLog(standIn))
            if (r["path"].toString().startsWith("/show"))
                shows << r;
        QCOMPARE(shows.size(), 1);
        QVERIFY(shows[0].toObject()["authorization"].toBool());
        QVERIFY(mintedTokens(standIn).contains(shows[0].toObject()["token"].toString()));
        QVERIFY(QTest::qWaitFor([&] {
            for (const QJsonValue &r : received("kt.call", "/"))
                if (r["data"]["presenting"].toBool())
                    return true;
            return false;
        }, 30000));

        post({{"type", "kt.present.goto"}, {"slide", 1}, {"step", 1}});
        QVERIFY(QTest::qWaitFor([&] { return received("kt.present.goto", "/show").size() == 2; }, 30000));
        const QJsonObject moved = received("kt.present.goto", "/show").last()["data"].toObject();
        QCOMPARE(moved["slide"].toInt(), 1);
        QCOMPARE(moved["step"].toInt(), 1);

        QTest::qWait(1100); // past the start throttle
        post({{"type", "kt.share.start"}, {"loc", "mine"}, {"path", "deck.kpr"}});
        QVERIFY(QTest::qWaitFor([&] { return !received("kt.share.ended", "/").isEmpty(); }, 30000));
        QCOMPARE(received("kt.share.ended", "/").first()["data"]["reason"].toString(), QStringLiteral("no-call"));

        // The pane's closing ends the show.
        delete pane;
        QVERIFY(!KTPresentationController::instance()->presenting);
        QVERIFY(!KTPresentationController::instance()->audienceView);
    }

    // A widget's pane shows one header wherever the shell puts it: its own alone in the main
    // pane and in a window of its own, the shell's pane header (title and Refresh) beside the
    // assistant, beside another screen and promoted into the main pane.
    void oneHeaderInEveryArrangement()
    {
        using namespace KTWidgetStandIn;
        const QString casesSite = siteAddress(standIn, kCasesPort);
        QVERIFY(seedGateway(standIn, {{"resolved", QJsonObject{{"widgets", QJsonArray{
                                          builtinRow("phone"), builtinRow("chat"),
                                          QJsonObject{{"id", "cases"}, {"url", casesSite}}}}}}}));
        QVERIFY(seedSite(standIn, QString::number(kCasesPort), "manifest",
                         QJsonObject{{"json", QJsonObject{{"name", "Cases"}}}}));
        QVERIFY(signInRegistered());
        KTServiceCatalog *catalog = KTServiceCatalog::instance();
        KTServiceCatalog::Entry cases;
        QVERIFY(QTest::qWaitFor([&] {
            for (const KTServiceCatalog::Entry &e : catalog->entries())
                if (e->url.startsWith(casesSite))
                    cases = e;
            return cases != nullptr;
        }, 30000));
        // Its name comes with its manifest.
        int refreshed = 0;
        KTCallbackScope scope;
        catalog->refreshManifestForEntry(cases, true, this, scope([&refreshed](bool, const QString &) { ++refreshed; }));
        QVERIFY(QTest::qWaitFor([&] { return refreshed == 1; }, 30000));
        QCOMPARE(cases->displayTitle(), QStringLiteral("Cases"));
        const QString surface = KTServiceCatalog::surfaceIDForEntry(cases);

        // What names the pane in its host, as the user sees it: the pane's title and Refresh, in
        // the shell's pane header or in the pane's own.
        const auto headers = [&]() -> QStringList {
            auto *pane = qobject_cast<KTServiceViewController *>(delegate->servicePane(cases->id));
            QWidget *host = pane ? pane->parentWidget() : nullptr;
            while (host && !qobject_cast<KTSurfaceHost *>(host))
                host = host->parentWidget();
            if (!host || !pane->isVisible())
                return {"not shown"};
            QStringList seen;
            const auto whose = [pane](QWidget *w) { return pane->isAncestorOf(w) ? QStringLiteral("pane ") : QStringLiteral("shell "); };
            for (QLabel *l : host->findChildren<QLabel *>())
                if (l->isVisible() && l->text() == QLatin1String("Cases"))
                    seen << whose(l) + QStringLiteral("title");
            for (QToolButton *b : host->findChildren<QToolButton *>())
                if (b->isVisible() && b->toolTip() == QLatin1String("Refresh"))
                    seen << whose(b) + QStringLiteral("refresh");
            return seen;
        };
        const QStringList own{"pane title", "pane refresh"};
        const QStringList shells{"shell title", "shell refresh"};

        shell()->showSurface(surface);
        QTRY_COMPARE_WITH_TIMEOUT(headers(), own, 10000);
        // The assistant beside it.
        shell()->showSurfaceBeside(KTSurfaceIDs::Help);
        QTRY_COMPARE_WITH_TIMEOUT(shell()->secondarySurfaceID(), KTSurfaceIDs::Help, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(headers(), shells, 10000);
        // Beside another screen, then promoted into the main pane.
        shell()->showSurface(KTSurfaceIDs::Chat);
        shell()->showSurfaceBeside(surface);
        QTRY_COMPARE_WITH_TIMEOUT(shell()->secondarySurfaceID(), surface, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(headers(), shells, 10000);
        shell()->showSurface(surface);
        QTRY_COMPARE_WITH_TIMEOUT(shell()->primarySurfaceID(), surface, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(headers(), shells, 10000);
        // The assistant beside the promoted pane, then alone again.
        shell()->showSurfaceBeside(KTSurfaceIDs::Help);
        QTRY_COMPARE_WITH_TIMEOUT(shell()->secondarySurfaceID(), KTSurfaceIDs::Help, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(headers(), shells, 10000);
        shell()->dismissSecondaryPane();
        shell()->showSurface(KTSurfaceIDs::Chat);
        shell()->showSurface(surface);
        QTRY_COMPARE_WITH_TIMEOUT(headers(), own, 10000);
        // A window of its own.
        delegate->popOutSurface(surface);
        QTRY_VERIFY_WITH_TIMEOUT(delegate->surfaceWindowForId(surface) && delegate->surfaceWindowForId(surface)->isVisible(),
                                 10000);
        QTRY_COMPARE_WITH_TIMEOUT(headers(), own, 10000);
    }

    // The settings sections in order; Apps and AI show the hosted settings page on their own tab,
    // without a header of the pane's own.
    void appsAndAISections()
    {
        QVERIFY(seedWidgets({}));
        QVERIFY(signInRegistered());
        auto *settings = qobject_cast<KTSettingsViewController *>(delegate->settingsViewController());
        QStringList tabs;
        for (QToolButton *b : settings->findChild<QWidget *>("KTSettingsTabs")->findChildren<QToolButton *>())
            if (!b->isHidden())
                tabs << b->text();
        QCOMPARE(tabs, (QStringList{"General", "Audio/Video", "Apps", "AI"}));
        delegate->showSettingsItem("test", QString());
        auto *apps = qobject_cast<KTServiceViewController *>(settings->currentPage());
        QVERIFY(apps);
        QCOMPARE(apps->parameters, (QMap<QString, QString>{{"tab", "widgets"}, {"only", "1"}}));
        QVERIFY(apps->hostChrome);
        QVERIFY(!apps->headerView->isVisibleTo(apps));
        delegate->showSettingsItem("ai", QString());
        auto *ai = qobject_cast<KTServiceViewController *>(settings->currentPage());
        QVERIFY(ai);
        QCOMPARE(ai->parameters, (QMap<QString, QString>{{"tab", "keys"}, {"only", "1"}}));
        QVERIFY(ai != apps);
        delegate->showSettingsItem("test", QString());
        QCOMPARE(settings->currentPage(), apps);
    }
};

QTEST_MAIN(tst_AppWidgets)
#include "tst_appwidgets.moc"
