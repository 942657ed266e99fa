// The widget inventory and adding widgets, against the stand-in's gateway: which widgets are
// offered beside the catalog's entries, and the bodies written to the user's widget list and
// preferences when one is added.
#include "KTCallbackScope.h"
#include "KTLogCapture.h"
#include "KTServiceCatalog.h"
#include "KTWidgetStandIn.h"

#include <QApplication>
#include <QJsonDocument>
#include <QTest>

using namespace KTWidgetStandIn;

namespace {
// `arrived` tells a completion that never came from one that came with `ok` false. Without it both
// would look the same: no ids, no error, not ok.
struct Inventory
{
    bool arrived = false;
    QStringList ids;
    bool ok = false;
    QString error;
};

// `scope` stands last so that `add()` can build a value from the four results alone and leave the
// scope at its default.
struct Added
{
    bool arrived = false;
    bool added = false;
    QString error;
    // Whether the catalog had the widget's entry when the completion ran.
    bool entryThere = false;
    // An answer that comes after this outcome is gone reaches nobody.
    KTCallbackScope scope;
};

// The expected rows in `adding_data()` repeat these four values, so a change here needs the same
// change there. The fields left unset must not appear in the written row.
KTWidgetInventoryItem notesItem()
{
    KTWidgetInventoryItem item;
    item.id = "notes";
    item.url = "https://widgets.example/notes/";
    item.label = "Notes";
    item.description = "Notes for calls";
    return item;
}
} // namespace

class tst_ServiceInventory : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Owned by the running test: `init()` makes it and `cleanup()` deletes it, so no entries or
    // waiting additions pass from one test to the next.
    KTServiceCatalog *catalog = nullptr;

    // Asks once and runs the event loop until the completion comes. The completion writes to a
    // local by reference, so it goes through a scope that ends with this call; an answer after the
    // timeout must not reach the dead local.
    Inventory inventory()
    {
        KTCallbackScope scope;
        Inventory result;
        catalog->availableWidgets(this, scope([&result](const QList<KTWidgetInventoryItem> &items, bool ok, const QString &error) {
            result.arrived = true;
            for (const KTWidgetInventoryItem &item : items)
                result.ids << item.id;
            result.ok = ok;
            result.error = error;
        }));
        // After 30 seconds the result goes back with `arrived` still false, so a caller whose
        // expected values equal the defaults has to check that field itself.
        if (!QTest::qWaitFor([&] { return result.arrived; }, 30000))
            qWarning("no inventory completion");
        return result;
    }

    // Only starts the addition, so that a test can have several under way. `outcome` must stay
    // alive until its completion has run or its own scope has ended. The id is copied into the
    // completion because `item` may be a temporary, as with `notesItem()`.
    void add(const KTWidgetInventoryItem &item, bool showInMenu, Added &outcome)
    {
        catalog->addWidget(item, showInMenu, this, outcome.scope([this, &outcome, id = item.id](bool added, const QString &error) {
            // The catalog is asked here, inside the completion, since a look after the wait could
            // find an entry that came later. Assigning the whole struct sets `arrived` together
            // with the results it announces.
            outcome = Added{true, added, error, catalog->entryWithID(id) != nullptr};
        }));
    }

    Added addAndWait(const KTWidgetInventoryItem &item, bool showInMenu)
    {
        Added outcome;
        add(item, showInMenu, outcome);
        if (!QTest::qWaitFor([&] { return outcome.arrived; }, 30000))
            qWarning("no add completion");
        return outcome;
    }

    // Every PUT the gateway received, as [path, JSON body]; each one sent as JSON.
    QList<QPair<QString, QJsonObject>> written()
    {
        QList<QPair<QString, QJsonObject>> out;
        for (const QJsonValue &r : standIn.requests({}, kGatewayPort)) {
            if (r["method"].toString() != "PUT")
                continue;
            if (r["headers"]["content-type"].toString() != "application/json")
                qWarning("PUT without a JSON content type");
            // The body is recorded as text. One that is not a JSON object parses to an empty
            // object, so it shows up as a difference in the comparison. Key order does not matter
            // there, but the order of rows in an array does.
            out << qMakePair(r["url"].toString(), QJsonDocument::fromJson(r["body"].toString().toUtf8()).object());
        }
        return out;
    }

    // The whole URL has to match, query included: a read of `/v1/widgets/resolved?scope=user` is
    // not counted under `/v1/widgets/resolved`.
    int gatewayRequests(const QString &method, const QString &url)
    {
        int n = 0;
        for (const QJsonValue &r : standIn.requests({}, kGatewayPort))
            n += (r["method"].toString() == method && r["url"].toString() == url) ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(standIn.start(modules()), qPrintable(standIn.lastError()));
        QVERIFY(configure(standIn));
    }

    void init()
    {
        QVERIFY(resetForTest(standIn));
        // Set before the catalog is constructed, so that a value stored under this key by an
        // earlier test cannot be there when it starts.
        KTSettings::setValue("KTExternalServices", QVariantList());
        catalog = new KTServiceCatalog(this);
    }
    // The member is already null while the destructor runs, and a second call would delete
    // nothing.
    void cleanup() { delete std::exchange(catalog, nullptr); }

    // One inventory against the catalog's entries: each item's id says why it is, or is not, offered.
    void offeredBesideTheCatalog()
    {
        // The id is overwritten after the entry is made, so the items below are compared with
        // known ids, whatever `addEntryWithURL` assigned.
        const auto entry = [this](const QString &id, const QString &url) {
            auto e = catalog->addEntryWithURL(id, url);
            e->id = id;
            return e;
        };
        // Rules out the first five items: "NOTES" by its id, the next four by address. Trailing
        // slashes, the query and the case of scheme and host make no difference to that
        // comparison.
        entry("notes", "https://widgets.example/notes");
        // Rules out two items: "crmport" by address, since port 8443 is the same and only the
        // slash differs, and "appid" by the app id, compared without regard to case.
        entry("crm", "https://crm.example:8443/app/")->appId = "com.Example.CRM";
        // An entry also stands for the widget it replaces, so "old-maps" is dropped although its
        // address matches no entry. "OLD-MAPS2" stays because the whole id has to match, not its
        // beginning.
        entry("new-maps", "https://maps.example/")->replaces = "Old-Maps";
        // Ports are compared as written: this address names none and the "defaultport" item names
        // 443, so the two count as different and the item is offered.
        entry("bare", "https://bare.example");

        // `url` is a JSON value and not a string so that an item can carry a number there. The id
        // and address are set after `extra` is copied and would win over the same keys in it.
        const auto item = [](const QString &id, const QJsonValue &url, const QJsonObject &extra = {}) {
            QJsonObject o = extra;
            o["id"] = id;
            o["url"] = url;
            return QJsonValue(o);
        };
        const QJsonArray items{
            item("NOTES", "https://elsewhere.example/"),                                  // id in another case
            item("slash", "https://widgets.example/notes///"),                            // trailing slashes
            item("query", "https://widgets.example/notes?tab=2"),                         // a query
            item("hostcase", "https://WIDGETS.Example/notes"),                            // host case
            item("schemecase", "HTTPS://widgets.example/notes/"),                         // scheme case
            item("otherport", "https://widgets.example:8443/notes"),                      // another port: offered
            item("defaultport", "https://bare.example:443/"),                             // explicit default port: offered
            item("crmport", "https://crm.example:8443/app"),                              // same port, no slash
            item("appid", "https://apps.example/a", {{"appId", "COM.example.crm"}}),      // the app is there
            item("old-maps", "https://oldmaps.example/"),                                 // replaced by an entry
            item("OLD-MAPS2", "https://oldmaps2.example/"),                               // no such replacement: offered
            item("notstandalone", "https://x.example/1", {{"standalone", false}}),        // never offered
            item("standalone-no", "https://x.example/2", {{"standalone", "no"}}),         // "no" is false
            item("standalone-null", "https://x.example/3", {{"standalone", QJsonValue()}}), // null is true: offered
            item("nourl", ""),                                                            // no address
            item("numericurl", 42),                                                       // no address
            item("  spaced  ", "https://x.example/4"),                                    // trimmed: offered
            item("twin", "https://twin.example/"),                                        // both twins: offered
            item("twin", "https://twin.example/"),
            QJsonValue("not an object"),
            QJsonValue(QJsonObject{{"id", 7}, {"url", "https://x.example/5"}}),             // id no text
        };
        QVERIFY(seedGateway(standIn, {{"defaults", QJsonObject{{"widget_inventory", items}, {"other", 1}}}}));
        const Inventory got = inventory();
        QVERIFY(got.ok);
        QCOMPARE(got.error, QString());
        // Seven of the items remain, in the order they were served. Items are compared with the
        // catalog's entries and not with each other, which is why "twin" comes twice. Ids keep
        // their case and lose only the spaces around them.
        QCOMPARE(got.ids, (QStringList{"otherport", "defaultport", "OLD-MAPS2", "standalone-null", "spaced", "twin", "twin"}));
    }

    // A JSON object without a usable inventory is a success with nothing to offer. A refusal or an
    // answer of another shape fails without a text, and only a missing connection brings an error
    // text.
    void inventoryAnswers_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("errorText");
        QTest::newRow("inventory not an array") << "notarray" << true << false;
        QTest::newRow("no inventory key") << "nokey" << true << false;
        QTest::newRow("403") << "refuse" << false << false;
        QTest::newRow("a JSON array") << "array" << false << false;
        QTest::newRow("no JSON") << "garbage" << false << false;
        QTest::newRow("both hosts down") << "down" << false << true;
    }
    // The "refuse" body is a valid inventory, so the failure must come from the status alone. The
    // "array" body holds a complete widget, whose id would show in `ids` if a bare array were
    // accepted.
    void inventoryAnswers()
    {
        QFETCH(QString, mode);
        QFETCH(bool, ok);
        QFETCH(bool, errorText);
        const QString key = "GET /v1/widgets/defaults";
        const auto reply = [&](const QJsonObject &r) { return seedGateway(standIn, {{"replies", QJsonObject{{key, r}}}}); };
        if (mode == "notarray")
            QVERIFY(reply({{"json", QJsonObject{{"widget_inventory", QJsonObject{{"id", "x"}}}}}}));
        else if (mode == "nokey")
            QVERIFY(reply({{"json", QJsonObject{}}}));
        else if (mode == "refuse")
            QVERIFY(reply({{"status", 403}, {"json", QJsonObject{{"widget_inventory", QJsonArray{}}}}}));
        else if (mode == "array")
            QVERIFY(reply({{"json", QJsonArray{QJsonObject{{"id", "a"}, {"url", "https://a.example/"}}}}}));
        else if (mode == "garbage")
            QVERIFY(reply({{"body", "<html>"}}));
        else {
            // Both hosts have to be down, or the other one could still answer.
            QVERIFY(standIn.setFault("primary", kGatewayPort, "down"));
            QVERIFY(standIn.setFault("secondary", kGatewayPort, "down"));
        }
        const Inventory got = inventory();
        // Checked first because a timeout leaves no ids, `ok` false and no error, which is just
        // what the 403 row expects.
        QVERIFY(got.arrived);
        QCOMPARE(got.ids, QStringList());
        QCOMPARE(got.ok, ok);
        QCOMPARE(!got.error.isEmpty(), errorText);
    }

    // What one addition reads and writes, and what its completion says.
    void adding_data()
    {
        QTest::addColumn<QJsonObject>("user");      // the user's settings as answered; {} for the stand-in's own
        QTest::addColumn<bool>("showInMenu");
        QTest::addColumn<QJsonObject>("listReply"); // a seeded answer to the list write
        QTest::addColumn<bool>("added");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QJsonArray>("rows");       // the list written (absent: no list write)
        QTest::addColumn<QJsonValue>("prefs");      // the preferences written (null: none)

        // A row that is already in the list. Its unknown "extra" field, with mixed types, has to
        // come back unchanged, since each write sends the whole list and not only the new row.
        const QJsonObject earlier{{"id", "crm"}, {"url", "https://crm.example/"}, {"extra", QJsonArray{1, "two"}}};
        const QJsonObject row{{"id", "notes"}, {"url", "https://widgets.example/notes/"}, {"enabled", true},
                              {"menu", true}, {"label", "Notes"}, {"description", "Notes for calls"}};
        QJsonObject hiddenRow = row;
        hiddenRow["menu"] = false;
        // Wraps preferences the way the user's settings are answered, always with the one earlier
        // row, so the expected list in these cases is that row followed by the new one.
        const auto own = [&earlier](const QJsonObject &prefs) {
            return QJsonObject{{"own", QJsonObject{{"rows", QJsonArray{earlier}}, {"prefs", prefs}}}};
        };
        const QJsonArray order{"crm", "notes"};

        QTest::newRow("empty settings") << QJsonObject{{"own", QJsonObject{}}} << true << QJsonObject{} << true << QString()
                                        << QJsonArray{row} << QJsonValue();
        // Another scope being unreadable does not stop the addition; the last case below shows
        // that "user" in the same list does.
        QTest::newRow("no own at all") << QJsonObject{{"unreadable", QJsonArray{"company"}}} << true << QJsonObject{}
                                       << true << QString() << QJsonArray{row} << QJsonValue();
        // The override for "notes" is removed, not set to true, because the new row already has
        // its menu flag on. The override for "crm" and the order are sent back as they were.
        QTest::newRow("menu override false is lifted")
            << own({{"menu", QJsonObject{{"notes", false}, {"crm", true}}}, {"order", order}}) << true << QJsonObject{}
            << true << QString() << QJsonArray{earlier, row}
            << QJsonValue(QJsonObject{{"menu", QJsonObject{{"crm", true}}}, {"order", order}});
        // The text "no" counts as false. Removing the only override leaves an empty menu object,
        // which is still written, and no order is invented where there was none.
        QTest::newRow("override \"no\", no order")
            << own({{"menu", QJsonObject{{"notes", "no"}}}}) << true << QJsonObject{} << true << QString()
            << QJsonArray{earlier, row} << QJsonValue(QJsonObject{{"menu", QJsonObject{}}});
        // A number 0 counts as false too. The order is a text here and not an array, so it is left
        // out of the preferences written.
        QTest::newRow("override 0, order not an array")
            << own({{"menu", QJsonObject{{"notes", 0}}}, {"order", "crm"}}) << true << QJsonObject{} << true << QString()
            << QJsonArray{earlier, row} << QJsonValue(QJsonObject{{"menu", QJsonObject{}}});
        QTest::newRow("override true: no preferences")
            << own({{"menu", QJsonObject{{"notes", true}}}, {"order", order}}) << true << QJsonObject{} << true << QString()
            << QJsonArray{earlier, row} << QJsonValue();
        QTest::newRow("override \"yes\": no preferences")
            << own({{"menu", QJsonObject{{"notes", "yes"}}}}) << true << QJsonObject{} << true << QString()
            << QJsonArray{earlier, row} << QJsonValue();
        // The existing override already hides the widget, which agrees with the request, so it
        // stays and only the row's own flag becomes false.
        QTest::newRow("not for the menu: never preferences")
            << own({{"menu", QJsonObject{{"notes", false}}}}) << false << QJsonObject{} << true << QString()
            << QJsonArray{earlier, hiddenRow} << QJsonValue();
        // In the four refused cases `rows` is still filled, because the write was sent and then
        // turned down. The status decides the text: 413, 409 and 429 have their own, while 500 is
        // named by its number.
        QTest::newRow("list full (413)") << QJsonObject{} << true << QJsonObject{{"status", 413}, {"json", QJsonObject{}}}
                                         << false << "your app list is full" << QJsonArray{row} << QJsonValue();
        QTest::newRow("409") << QJsonObject{} << true << QJsonObject{{"status", 409}, {"json", QJsonObject{}}} << false
                             << "your app settings cannot be opened on this device" << QJsonArray{row} << QJsonValue();
        QTest::newRow("429") << QJsonObject{} << true << QJsonObject{{"status", 429}, {"json", QJsonObject{}}} << false
                             << "too many changes at once \u2014 try again in a moment" << QJsonArray{row} << QJsonValue();
        QTest::newRow("500") << QJsonObject{} << true << QJsonObject{{"status", 500}, {"json", QJsonObject{}}} << false
                             << "the service answered 500" << QJsonArray{row} << QJsonValue();
        // The list is not written at all here: a list sent without knowing the present rows would
        // replace them.
        QTest::newRow("user scope unreadable")
            << QJsonObject{{"unreadable", QJsonArray{"user"}}, {"own", QJsonObject{}}} << true << QJsonObject{} << false
            << "your app settings cannot be opened on this device" << QJsonArray() << QJsonValue();
    }
    void adding()
    {
        QFETCH(QJsonObject, user);
        QFETCH(bool, showInMenu);
        QFETCH(QJsonObject, listReply);
        QFETCH(bool, added);
        QFETCH(QString, error);
        QFETCH(QJsonArray, rows);
        QFETCH(QJsonValue, prefs);
        // The resolved list starts without widgets, so an entry for "notes" found later was
        // brought by this addition.
        QVERIFY(seedGateway(standIn, {{"resolved", QJsonObject{{"widgets", QJsonArray{}}}}}));
        QJsonObject replies;
        if (!user.isEmpty())
            replies["GET /v1/widgets/resolved?scope=user"] = QJsonObject{{"json", user}};
        if (!listReply.isEmpty())
            replies["PUT /v1/settings/widget-list"] = listReply;
        QVERIFY(seedGateway(standIn, {{"replies", replies}}));

        // Created before the addition so that its log lines are caught.
        KTLogCapture log;
        const Added outcome = addAndWait(notesItem(), showInMenu);
        QCOMPARE(outcome.added, added);
        QCOMPARE(outcome.error, error);

        QList<QPair<QString, QJsonObject>> expected;
        if (!rows.isEmpty())
            expected << qMakePair(QString("/v1/settings/widget-list"), QJsonObject{{"scope", "user"}, {"value", rows}});
        if (prefs.isObject())
            expected << qMakePair(QString("/v1/settings/widget-prefs"), QJsonObject{{"scope", "user"}, {"value", prefs}});
        // Compares the complete sequence: the list goes before the preferences, and an extra or
        // missing write fails as well.
        QCOMPARE(written(), expected);

        if (added) {
            // The refresh that brings the widget came before the completion.
            QVERIFY(outcome.entryThere);
            QVERIFY(log.contains("[KTServiceCatalog] added 'Notes' to the widget list"));
            QCOMPARE(catalog->entryWithID("notes")->menu, showInMenu);
        } else if (!listReply.isEmpty()) {
            QVERIFY(log.contains(QStringLiteral("[KTServiceCatalog] adding 'Notes' was refused (%1)")
                                     .arg(listReply["status"].toInt())));
            // A refused list write must not be followed by a refresh, as nothing has changed.
            QCOMPARE(resolvedRequests(standIn), 0);
        }
    }

    // The row carries every field the item has and nothing empty; a widget that does not stand
    // alone says so.
    void rowFields()
    {
        KTWidgetInventoryItem item;
        item.id = "mail";
        item.appId = "com.example.mail";
        item.url = "https://mail.example/";
        item.name = "Mail";
        item.iconSymbol = "envelope";
        item.iconFallback = "M";
        item.standalone = false;
        QVERIFY(addAndWait(item, true).added);
        const auto w = written();
        // The item's label and description are empty and so are absent from the row below, while
        // "enabled" and "menu" are there in any case. "standalone" is written only when false; the
        // rows in `adding_data()` do not have it.
        QCOMPARE(w.size(), 1);
        QCOMPARE(w.first().second["value"].toArray(),
                 (QJsonArray{QJsonObject{{"id", "mail"}, {"url", "https://mail.example/"}, {"enabled", true}, {"menu", true},
                                         {"appId", "com.example.mail"}, {"name", "Mail"}, {"iconSymbol", "envelope"},
                                         {"iconFallback", "M"}, {"standalone", false}}}));
    }

    void failuresWithoutAWrite_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error"); // "*" for any non-empty text
        QTest::addColumn<int>("reads");
        QTest::newRow("item without id") << "noid" << "" << 0;
        QTest::newRow("item without address") << "nourl" << "" << 0;
        // The 500 answer carries a valid empty object, so it is the status that makes the settings
        // unreadable here; in the next row it is the shape of the answer.
        QTest::newRow("settings refused") << "refuse" << "your app list could not be read" << 1;
        QTest::newRow("settings no JSON object") << "array" << "your app list could not be read" << 1;
        QTest::newRow("no answer") << "down" << "*" << 0;
    }
    void failuresWithoutAWrite()
    {
        QFETCH(QString, mode);
        QFETCH(QString, error);
        QFETCH(int, reads);
        KTWidgetInventoryItem item = notesItem();
        const QString key = "GET /v1/widgets/resolved?scope=user";
        if (mode == "noid")
            item.id.clear();
        else if (mode == "nourl")
            item.url.clear();
        else if (mode == "refuse")
            QVERIFY(seedGateway(standIn, {{"replies", QJsonObject{{key, QJsonObject{{"status", 500}, {"json", QJsonObject{}}}}}}}));
        else if (mode == "array")
            QVERIFY(seedGateway(standIn, {{"replies", QJsonObject{{key, QJsonObject{{"json", QJsonArray{}}}}}}}));
        else {
            QVERIFY(standIn.setFault("primary", kGatewayPort, "down"));
            QVERIFY(standIn.setFault("secondary", kGatewayPort, "down"));
        }
        const Added outcome = addAndWait(item, true);
        QVERIFY(!outcome.added);
        if (error == "*")
            QVERIFY(!outcome.error.isEmpty());
        else
            QCOMPARE(outcome.error, error);
        QCOMPARE(gatewayRequests("GET", "/v1/widgets/resolved?scope=user"), reads);
        QCOMPARE(written().size(), 0);
    }

    // Two additions at once: the second reads what the first wrote, so the list keeps both.
    void twoAdditionsKeepBothRows()
    {
        QVERIFY(seedGateway(standIn, {{"resolved", QJsonObject{{"widgets", QJsonArray{}}}}}));
        KTWidgetInventoryItem maps = notesItem();
        maps.id = "maps";
        maps.url = "https://maps.example/";
        Added first, second;
        // Both are started before the event loop runs again, so the second is asked for while the
        // first is still unfinished.
        add(notesItem(), true, first);
        add(maps, true, second);
        QVERIFY(QTest::qWaitFor([&] { return first.arrived && second.arrived; }, 30000));
        QVERIFY(first.added && second.added);
        QStringList ids;
        for (const QJsonValue &row : standIn.state()["widgets"].toObject()["user"].toObject()["own"].toObject()["rows"].toArray())
            ids << row["id"].toString();
        QCOMPARE(ids, (QStringList{"notes", "maps"}));
        QVERIFY(catalog->entryWithID("notes") && catalog->entryWithID("maps"));
    }

    // The same widget twice: one row, one write, both additions succeed.
    void sameWidgetTwiceGivesOneRow()
    {
        QVERIFY(seedGateway(standIn, {{"resolved", QJsonObject{{"widgets", QJsonArray{}}}}}));
        Added first, second;
        KTWidgetInventoryItem again = notesItem();
        // Same address, and an id that differs only in case. The second addition has to recognise
        // the row written by the first and report success without a write of its own.
        again.id = "Notes";
        add(notesItem(), true, first);
        add(again, true, second);
        QVERIFY(QTest::qWaitFor([&] { return first.arrived && second.arrived; }, 30000));
        QVERIFY(first.added && second.added);
        QCOMPARE(second.error, QString());
        QCOMPARE(written().size(), 1);
        QCOMPARE(standIn.state()["widgets"].toObject()["user"].toObject()["own"].toObject()["rows"].toArray().size(), 1);
        QVERIFY(catalog->entryWithID("notes"));
    }

    // A caller gone before the answer: the list is still written and the catalog refreshed.
    void contextGoneBeforeTheAnswer()
    {
        QVERIFY(seedGateway(standIn, {{"resolved", QJsonObject{{"widgets", QJsonArray{}}}}}));
        // Keeps the answer back, so the addition is still waiting when its context goes.
        QVERIFY(standIn.setFault("primary", kGatewayPort, "delay", 0, {}, 300));
        bool called = false;
        auto *context = new QObject;
        catalog->addWidget(notesItem(), true, context, [&called](bool, const QString &) { called = true; });
        // Deleted before control returns to the event loop, so the network answer can only find
        // the context gone.
        delete context;
        // With no completion to wait for, the entry's appearance is the sign that the write and
        // the refresh are done.
        QTRY_VERIFY_WITH_TIMEOUT(catalog->entryWithID("notes") != nullptr, 20000);
        QCOMPARE(written().size(), 1);
        // Leaves time for a completion delivered by mistake; checked at once, `called` could still
        // be false merely because it was early.
        QTest::qWait(200);
        QVERIFY(!called);
    }

    // Cancelled (the account went): what waits is dropped and the addition under way writes nothing.
    void cancelledAdditionsWriteNothing()
    {
        QVERIFY(seedGateway(standIn, {{"resolved", QJsonObject{{"widgets", QJsonArray{}}}}}));
        // The first addition's read waits at a gate, so the cancel surely comes while it is under way.
        QVERIFY(standIn.holdAt("primary", kGatewayPort, "read", 0));
        KTWidgetInventoryItem maps = notesItem();
        maps.id = "maps";
        Added first, second;
        add(notesItem(), true, first);
        add(maps, true, second);
        // Waits until the first read has reached the gate. Only one is held, because the second
        // addition does not read until the first is finished.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("read"), 1, 10000);
        catalog->cancelWidgetAdditions();
        // The read is now answered after the cancel, and that answer must not lead to a write.
        // Both completions still have to run, with `added` false, so that no caller is left
        // waiting.
        QVERIFY(standIn.release("read"));
        QVERIFY(QTest::qWaitFor([&] { return first.arrived && second.arrived; }, 20000));
        QVERIFY(!first.added && !second.added);
        // A write started in spite of the cancel gets time to arrive before the count is taken.
        QTest::qWait(700);
        QCOMPARE(written().size(), 0);
        // The single read is that of the first addition; the waiting one was dropped before it
        // asked for anything.
        QCOMPARE(gatewayRequests("GET", "/v1/widgets/resolved?scope=user"), 1);
        // Additions asked for afterwards run (the gate, released, holds nothing more).
        QVERIFY(addAndWait(maps, true).added);
        // Nothing had been written before, so this one write belongs to the addition made after
        // the cancel: cancelling does not stop later ones.
        QCOMPARE(written().size(), 1);
    }
};

// The class with `Q_OBJECT` is defined in this source file and not in a header, so its generated
// moc code has to be included here, after the definition.
QTEST_MAIN(tst_ServiceInventory)
#include "tst_serviceinventory.moc"
