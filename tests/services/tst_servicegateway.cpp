// The widget gateway client against the stand-in's gateway: which answers change the catalog,
// what stays when the gateway fails, the cache a fresh process starts from, and the rail's menu
// following the list.
#include "KTCallbackScope.h"
#include "KTLogCapture.h"
#include "KTServiceCatalog.h"
#include "KTSettings.h"
#include "KTWidgetStandIn.h"
#include "KTWidgetTokenManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>

using namespace KTWidgetStandIn;

namespace {
// The setting that holds the last list from the gateway. A refresh writes it as JSON text, which
// is the form cached() reads.
const QString kCacheKey = QStringLiteral("KTResolvedWidgets");

// What one refresh reported. "arrived" is needed beside "changed" because an answer that changes
// nothing and has no error leaves the other two fields at their defaults.
struct Outcome
{
    bool arrived = false;
    bool changed = false;
    QString error;
    // An answer that comes after this result is gone reaches nobody.
    KTCallbackScope scope;
};

// The callback writes through a reference to the caller's object, so it must not run once that
// object is gone; wrapping it in the outcome's own scope ties the two lifetimes together.
KTServiceCatalog::RefreshCompletion recorder(Outcome &outcome)
{
    return outcome.scope([&outcome](bool changed, const QString &error) { outcome = Outcome{true, changed, error}; });
}

// An empty label is left out instead of being sent as "", and no "kind" is given, so this is also
// the form of a plain widget without one.
QJsonObject widget(const QString &id, const QString &url, const QString &label = {}, bool menu = true)
{
    QJsonObject w{{"id", id}, {"url", url}, {"menu", menu}};
    if (!label.isEmpty())
        w["label"] = label;
    return w;
}

// Has no url, so it adds a row to the menu but no entry to the catalog.
QJsonObject builtinRow(const QString &id)
{
    return QJsonObject{{"id", id}, {"kind", "builtin"}};
}

// Keeps the order, which the tests rely on: "notes, crm" and "crm, notes" are different results.
QStringList idsOf(const QList<KTServiceCatalog::Entry> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out << e->id;
    return out;
}

QStringList idsOf(const QList<KTWidgetRow> &rows)
{
    QStringList out;
    for (const KTWidgetRow &r : rows)
        out << r.id;
    return out;
}

// Gives an empty object when the setting is missing or is not JSON text, so a comparison with a
// real answer fails instead of crashing.
QJsonObject cached()
{
    return QJsonDocument::fromJson(KTSettings::stringValue(kCacheKey).toUtf8()).object();
}

// In a child process: the catalog a fresh start builds, as "entries=a,b rows=c,d".
int describeFreshCatalog()
{
    // No refresh is started, so whatever is printed comes from the stored settings alone.
    KTServiceCatalog catalog;
    // Both values go to a single arg() call, so a percent sign in an id cannot be taken for a
    // place marker.
    const QString line = QStringLiteral("entries=%1 rows=%2")
                             .arg(idsOf(catalog.entries()).join(','), idsOf(catalog.resolvedRows()).join(','));
    std::fputs(qPrintable(line + '\n'), stdout);
    return 0;
}
} // namespace

class tst_ServiceGateway : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    KTServiceCatalog *catalog = nullptr;

    // The usual first list. The order matters to the tests, and "crm" has its menu flag off, so
    // both values of the flag take part.
    QJsonArray baseList()
    {
        const QString host = siteAddress(standIn, kEmailPort);
        return {widget("notes", host + "notes", "Notes"), widget("crm", host + "crm", "CRM", false)};
    }

    bool serve(const QJsonObject &answer) { return seedGateway(standIn, {{"resolved", answer}}); }

    // Runs the event loop until the completion has been called, for at most 30 seconds. After a
    // timeout it still returns, with "arrived" false, so a test has to check "arrived" or a value
    // that only an answer can set.
    Outcome refresh(QObject *context = nullptr)
    {
        Outcome outcome;
        catalog->refreshFromGateway(context ? context : this, recorder(outcome));
        if (!QTest::qWaitFor([&] { return outcome.arrived; }, 30000))
            qWarning("no completion");
        return outcome;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(standIn.start(modules()), qPrintable(standIn.lastError()));
        QVERIFY(configure(standIn));
    }

    // The catalog reads its settings when it is constructed, so the reset has to come first;
    // otherwise it could start with the list of the test before.
    void init()
    {
        QVERIFY(resetForTest(standIn));
        catalog = new KTServiceCatalog(this);
    }
    // std::exchange clears the member before the catalog is deleted, so the pointer never refers
    // to a destroyed object.
    void cleanup() { delete std::exchange(catalog, nullptr); }

    // A first list, then a second one: what the second changes.
    void applyingAnswers_data()
    {
        QTest::addColumn<QJsonObject>("before");
        QTest::addColumn<QJsonObject>("after");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QStringList>("entries"); // "?" stands for a fresh id
        QTest::addColumn<QStringList>("rows");
        const QJsonArray base = baseList();
        // Appends to a copy, so every row starts from the same two widgets.
        const auto plus = [&base](const QJsonValue &extra) {
            QJsonArray list = base;
            list << extra;
            return list;
        };
        const QString host = siteAddress(standIn, kEmailPort);
        // An empty list is not an order to remove everything: entries, rows and cache all stay.
        // Compare the row with built-in rows only, which does empty the entries.
        QTest::newRow("empty widgets keeps everything")
            << QJsonObject{{"widgets", base}} << QJsonObject{{"widgets", QJsonArray{}}} << false
            << QStringList{"notes", "crm"} << QStringList{"notes", "crm"};
        QTest::newRow("built-in row without url: a row, no entry")
            << QJsonObject{{"widgets", base}} << QJsonObject{{"widgets", plus(builtinRow("chat"))}} << true
            << QStringList{"notes", "crm"} << QStringList{"notes", "crm", "chat"};
        QTest::newRow("widget row without url: nothing")
            << QJsonObject{{"widgets", base}} << QJsonObject{{"widgets", plus(QJsonObject{{"id", "x"}, {"kind", "widget"}})}}
            << false << QStringList{"notes", "crm"} << QStringList{"notes", "crm"};
        // The id is not a string, so the widget gets a generated one in the catalog. No row is
        // made for it, which is why three entries stand beside two rows.
        QTest::newRow("numeric id: an entry, no row")
            << QJsonObject{{"widgets", base}} << QJsonObject{{"widgets", plus(QJsonObject{{"id", 42}, {"url", host + "n"}})}}
            << true << QStringList{"notes", "crm", "?"} << QStringList{"notes", "crm"};
        // The kind is compared with its case, so "Builtin" is not accepted; without a url the item
        // cannot be a widget either.
        QTest::newRow("kind Builtin is no built-in")
            << QJsonObject{{"widgets", base}} << QJsonObject{{"widgets", plus(QJsonObject{{"id", "chat"}, {"kind", "Builtin"}})}}
            << false << QStringList{"notes", "crm"} << QStringList{"notes", "crm"};
        QTest::newRow("first capabilities are no change")
            << QJsonObject{{"widgets", base}} << QJsonObject{{"widgets", base}, {"capabilities", QJsonArray{"menu"}}}
            << false << QStringList{"notes", "crm"} << QStringList{"notes", "crm"};
        // Only "inventory" is new here, as "MENU" and "menu" are the same capability.
        QTest::newRow("one capability more")
            << QJsonObject{{"widgets", base}, {"capabilities", QJsonArray{"menu"}}}
            << QJsonObject{{"widgets", base}, {"capabilities", QJsonArray{"MENU", "inventory"}}} << true
            << QStringList{"notes", "crm"} << QStringList{"notes", "crm"};
        // A list without capabilities does not count as having lost them.
        QTest::newRow("capabilities missing later")
            << QJsonObject{{"widgets", base}, {"capabilities", QJsonArray{"menu"}}} << QJsonObject{{"widgets", base}}
            << false << QStringList{"notes", "crm"} << QStringList{"notes", "crm"};
        QTest::newRow("capabilities in other case and order")
            << QJsonObject{{"widgets", base}, {"capabilities", QJsonArray{"menu", "inventory"}}}
            << QJsonObject{{"widgets", base}, {"capabilities", QJsonArray{"Inventory", "MENU"}}} << false
            << QStringList{"notes", "crm"} << QStringList{"notes", "crm"};
        // The order alone counts as a change, because the menu follows it.
        QTest::newRow("rows swapped")
            << QJsonObject{{"widgets", base}} << QJsonObject{{"widgets", QJsonArray{base[1], base[0]}}} << true
            << QStringList{"crm", "notes"} << QStringList{"crm", "notes"};
        // A new description does not count as a change and sends no signal, but the row must carry
        // the new text all the same.
        QJsonObject described = base[0].toObject();
        described["description"] = "Now described";
        QTest::newRow("only a description changed")
            << QJsonObject{{"widgets", base}} << QJsonObject{{"widgets", QJsonArray{described, base[1]}}} << false
            << QStringList{"notes", "crm"} << QStringList{"notes", "crm"};
        QTest::newRow("built-in rows only empty the entries")
            << QJsonObject{{"widgets", base}} << QJsonObject{{"widgets", QJsonArray{builtinRow("chat"), builtinRow("phone")}}}
            << true << QStringList{} << QStringList{"chat", "phone"};
        QTest::newRow("one widget added")
            << QJsonObject{{"widgets", base}} << QJsonObject{{"widgets", plus(widget("maps", host + "maps", "Maps"))}}
            << true << QStringList{"notes", "crm", "maps"} << QStringList{"notes", "crm", "maps"};
    }
    void applyingAnswers()
    {
        QFETCH(QJsonObject, before);
        QFETCH(QJsonObject, after);
        QFETCH(bool, changed);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, rows);
        QVERIFY(serve(before));
        const Outcome first = refresh();
        // The first list meets an empty catalog of gateway widgets, so it has to count as a
        // change; the second is then measured against a known state.
        QVERIFY(first.arrived && first.changed);
        QCOMPARE(idsOf(catalog->entries()), (QStringList{"notes", "crm"}));
        // What this client learned itself about an entry (titles as the label, so that they
        // change nothing the gateway compares).
        const auto notes = catalog->entryWithID("notes");
        notes->iconData = "<svg/>";
        notes->reportedTitle = "Notes";
        notes->name = "Notes";
        const QDateTime fetched = QDateTime::currentDateTimeUtc().addSecs(-10);
        notes->manifestFetchedAt = fetched;
        // Taken after the first refresh. An empty second answer must leave exactly this in place.
        const QJsonObject cacheBefore = cached();

        QVERIFY(serve(after));
        // Created after the first refresh, so only signals of the second one are counted.
        QSignalSpy changes(catalog, &KTServiceCatalog::didChange);
        KTLogCapture log;
        const Outcome second = refresh();
        QVERIFY(second.arrived);
        QCOMPARE(second.changed, changed);
        QCOMPARE(second.error, QString());
        QCOMPARE(changes.size(), changed ? 1 : 0);
        // The number is that of the items received, not of the rows kept: for "widget row without
        // url" the log says 3 rows while the catalog keeps 2.
        QVERIFY(log.contains(QStringLiteral("[KTServiceCatalog] menu: %1 rows from the gateway, %2")
                                 .arg(after["widgets"].toArray().size())
                                 .arg(changed ? "changed" : "unchanged")));
        QStringList ids = idsOf(catalog->entries());
        // Checked before the loop because a failed comparison leaves the function, so ids[i] stays
        // within the list.
        QCOMPARE(ids.size(), entries.size());
        for (int i = 0; i < entries.size(); ++i)
            if (entries[i] != "?")
                QCOMPARE(ids[i], entries[i]);
        QCOMPARE(idsOf(catalog->resolvedRows()), rows);
        // Rows are replaced whatever changed; the cache holds every answer that had rows.
        QCOMPARE(cached(), after["widgets"].toArray().isEmpty() ? cacheBefore : after);
        // The comparison result was "unchanged", so this shows that the rows were replaced even
        // so.
        if (QTest::currentDataTag() == QByteArray("only a description changed"))
            QCOMPARE(catalog->resolvedRows().first().description, QString("Now described"));
        if (changed && entries.contains("notes")) {
            const auto kept = catalog->entryWithID("notes");
            // Holding the old shared pointer keeps the old object alive, so the new one cannot
            // have the same address by chance.
            QVERIFY(kept != notes); // a new entry from the gateway's list
            QCOMPARE(kept->iconData, QByteArray("<svg/>"));
            QCOMPARE(kept->reportedTitle, QString("Notes"));
            QCOMPARE(kept->manifestFetchedAt, fetched);
            // The name belongs to what the gateway describes, so its absence clears the local
            // value, while icon, reported title and fetch time are carried over.
            QCOMPARE(kept->name, QString()); // the gateway did not send it
        }
    }

    // The rail is rebuilt from the menu on didChange: the menu follows the gateway's rows.
    void menuFollowsTheList()
    {
        const QString host = siteAddress(standIn, kEmailPort);
        // "hidden" becomes an entry but stays out of the menu because of its flag; the built-in
        // screens keep their places around the widget.
        QVERIFY(serve(QJsonObject{{"widgets", QJsonArray{builtinRow("chat"), widget("notes", host + "n", "Notes"),
                                                         widget("hidden", host + "h", "Hidden", false),
                                                         builtinRow("phone")}}}));
        QVERIFY(refresh().changed);
        QStringList menu;
        for (const KTServiceMenuItem &item : catalog->menuEntries())
            menu << item.surfaceID;
        QCOMPARE(menu, (QStringList{"chat", "service:notes", "phone"}));
    }

    // Each mode breaks the answer in another way. An error text reaches the caller only when no
    // host could be reached; an HTTP answer that is of no use is logged and reported as no change.
    void failuresKeepTheList_data()
    {
        QTest::addColumn<QString>("mode");   // "refuse", "listless", "garbage", "down"
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<bool>("errorText");
        QTest::newRow("403") << "refuse" << "[KTServiceCatalog] widget list refused (403) \u2014 keeping the list we have"
                             << false;
        QTest::newRow("200 without a list")
            << "listless" << "[KTServiceCatalog] menu came back without a list \u2014 keeping the one we have" << false;
        QTest::newRow("200 that is no JSON")
            << "garbage" << "[KTServiceCatalog] menu came back without a list \u2014 keeping the one we have" << false;
        // Only the start of the message is fixed, so this mode is checked with containsPart() and
        // the others with the full line.
        QTest::newRow("both hosts down") << "down" << "[KTServiceCatalog] widget list unreachable (" << true;
    }
    void failuresKeepTheList()
    {
        QFETCH(QString, mode);
        QFETCH(QString, logLine);
        QFETCH(bool, errorText);
        QVERIFY(serve(QJsonObject{{"widgets", baseList()}}));
        // There must be a list to keep, or the checks at the end would prove nothing.
        QVERIFY(refresh().changed);
        const QJsonObject cacheBefore = cached();
        // Replies are set per method and path, so only this request gets the broken answer.
        const QString key = "GET /v1/widgets/resolved";
        if (mode == "refuse")
            QVERIFY(seedGateway(standIn, {{"replies", QJsonObject{{key, QJsonObject{{"status", 403}, {"json", QJsonObject{}}}}}}}));
        else if (mode == "listless")
            QVERIFY(seedGateway(standIn, {{"replies", QJsonObject{{key, QJsonObject{{"json", QJsonObject{{"hash", "h"}}}}}}}}));
        else if (mode == "garbage")
            QVERIFY(seedGateway(standIn, {{"replies", QJsonObject{{key, QJsonObject{{"body", "<html>"}}}}}}));
        else {
            // Both hosts have to fail, as the secondary would otherwise deliver the list.
            QVERIFY(standIn.setFault("primary", kGatewayPort, "down"));
            QVERIFY(standIn.setFault("secondary", kGatewayPort, "down"));
        }
        QSignalSpy changes(catalog, &KTServiceCatalog::didChange);
        KTLogCapture log;
        const Outcome outcome = refresh();
        QVERIFY(outcome.arrived);
        QVERIFY(!outcome.changed);
        QCOMPARE(!outcome.error.isEmpty(), errorText);
        QVERIFY2(mode == "down" ? log.containsPart(logLine) : log.contains(logLine), qPrintable(log.lines.join('\n')));
        QCOMPARE(changes.size(), 0);
        QCOMPARE(idsOf(catalog->entries()), (QStringList{"notes", "crm"}));
        QCOMPARE(idsOf(catalog->resolvedRows()), (QStringList{"notes", "crm"}));
        QCOMPARE(cached(), cacheBefore);
    }

    // Failover: the same request on the secondary only when the primary gave no HTTP answer.
    void failover_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("atLeastMs");
        QTest::newRow("primary down") << "down" << 0;
        // The lower limit of 4500 ms lies 10 % under the 5 s wait, so an early timer does not fail
        // the test, while an immediate switch to the secondary does.
        QTest::newRow("primary blackholed: 5 s, then the secondary") << "blackhole" << 4500; // Qt's coarse timers may fire 5 % early
    }
    void failover()
    {
        QFETCH(QString, fault);
        QFETCH(int, atLeastMs);
        QVERIFY(serve(QJsonObject{{"widgets", baseList()}}));
        QVERIFY(standIn.setFault("primary", kGatewayPort, fault));
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = refresh();
        QVERIFY(outcome.changed);
        QVERIFY2(clock.elapsed() >= atLeastMs, qPrintable(QString::number(clock.elapsed())));
        // Exactly one, so the request was passed on and not repeated there.
        QCOMPARE(resolvedRequests(standIn, "secondary"), 1);
        QCOMPARE(idsOf(catalog->entries()), (QStringList{"notes", "crm"}));
    }

    void noSecondaryMeansOneAttempt()
    {
        QVERIFY(serve(QJsonObject{{"widgets", baseList()}}));
        QVERIFY(standIn.setFault("primary", kGatewayPort, "down"));
        // An empty second host and one equal to the primary must both mean that there is nowhere
        // else to go; asking the same dead host again would only double the wait.
        for (const QString &second : {QString(), standIn.primaryHost()}) {
            qputenv("KT_API_HOST2", second.toUtf8());
            // Changing the environment alone is not enough; the hosts have to be read again before
            // the refresh uses them.
            rereadAPIHosts();
            KTLogCapture log;
            const Outcome outcome = refresh();
            QVERIFY(!outcome.changed);
            QVERIFY(!outcome.error.isEmpty());
            QVERIFY(log.containsPart("[KTServiceCatalog] widget list unreachable ("));
            QVERIFY(!log.containsPart("trying secondary"));
            // The secondary itself is still running, so an attempt to reach it would be counted
            // here.
            QCOMPARE(resolvedRequests(standIn, "secondary"), 0);
        }
        // The environment belongs to the process and outlasts this function, so the second host is
        // put back for the tests that follow.
        qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
        rereadAPIHosts();
    }

    // A pane gone before the answer: the list is still applied and cached, the completion dropped.
    void contextDestroyedBeforeTheAnswer()
    {
        QVERIFY(serve(QJsonObject{{"widgets", baseList()}}));
        // Holds the answer back long enough for the context to be deleted first.
        QVERIFY(standIn.setFault("primary", kGatewayPort, "delay", 0, {}, 300));
        QSignalSpy changes(catalog, &KTServiceCatalog::didChange);
        bool called = false;
        auto *context = new QObject;
        catalog->refreshFromGateway(context, [&called](bool, const QString &) { called = true; });
        // Deleted before the event loop runs again, so no answer can have been handled yet. The
        // callback refers to a local variable, and must not be called from here on.
        delete context;
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 15000);
        QCOMPARE(idsOf(catalog->entries()), (QStringList{"notes", "crm"}));
        QCOMPARE(cached()["widgets"].toArray().size(), 2);
        // The signal may come before the completion would, so a short wait gives a wrong call the
        // chance to show itself.
        QTest::qWait(100);
        QVERIFY(!called);
    }

    // The gateway accepts only tokens the token endpoint minted.
    void onlyMintedTokensAreAccepted()
    {
        QVERIFY(serve(QJsonObject{{"widgets", baseList()}}));
        QVERIFY(refresh().changed);
        const QJsonArray requests = standIn.requests("primary", kGatewayPort);
        QVERIFY(!requests.isEmpty());
        const QString sent = requests.last()["headers"].toObject()["authorization"].toString();
        QCOMPARE(sent, "Bearer " + mintedTokens(standIn).last());
        QCOMPARE(standIn.state()["widgets"].toObject()["refusals"].toArray().size(), 0);
    }

    // Each stored form of the cache gives the list back in a fresh process, before any gateway.
    void cacheFormsInAFreshProcess_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("text written by a refresh") << "refresh";
        QTest::newRow("a JSON array of widgets") << "array";
        QTest::newRow("an object") << "object";
    }
    void cacheFormsInAFreshProcess()
    {
        QFETCH(QString, form);
        // One widget and one built-in row make entries and rows differ: "chat" has no url, so it
        // appears under rows only.
        const QJsonObject answer{{"widgets", QJsonArray{baseList()[0], builtinRow("chat")}}, {"hash", "h1"}};
        if (form == "refresh") {
            QVERIFY(serve(answer));
            QVERIFY(refresh().changed);
        } else if (form == "array") {
            // Stored as a bare list, without the object around it, so the reader has to recognise
            // this form by its type.
            KTSettings::setValue(kCacheKey, answer["widgets"].toArray().toVariantList());
        } else {
            KTSettings::setValue(kCacheKey, answer.toVariantMap());
        }
        // The child is another process and can see only what has been written to storage.
        KTSettings::sync();
        QProcess child;
        // Starts from this process's environment, so the child differs only in the variable that
        // selects its role in main().
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KT_DESCRIBE_CATALOG", "1");
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {"-platform", "offscreen"});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        // Other lines on standard output are skipped. If none matches, value(0) gives an empty
        // string and the comparison below fails cleanly.
        const QString line = QString::fromUtf8(child.readAllStandardOutput()).split('\n').filter("entries=").value(0);
        QCOMPARE(line, QString("entries=notes rows=notes,chat"));
    }
};

// Written by hand instead of using QTEST_MAIN because the program has two roles: it runs the
// tests, and as a child process it describes a fresh catalog.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Must come before the test object and qExec(); otherwise the child would run the whole test
    // class and start children of its own.
    if (qEnvironmentVariableIsSet("KT_DESCRIBE_CATALOG"))
        return describeFreshCatalog();
    tst_ServiceGateway test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_servicegateway.moc"
