// The browser's history store without the web engine: what is recorded, how entries are pruned
// and ranked, and what reaches the settings store.
#include "BrowserHistoryManager.h"
#include "KTLogCapture.h"
#include "KTSettings.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// Drives BrowserHistoryManager through its public calls and compares what it holds in memory with
// what lands under the "BrowserHistory" settings key. A test either records visits on a fresh
// store or first writes a prepared list to the settings and then builds a store that loads it.
// That order matters, because the settings are the only way prepared entries get into a store. The
// settings are shared by the whole process, so they are emptied before each test, and the helpers
// turn entries into plain URL lists whose order is part of the check.
class tst_BrowserHistory : public QObject
{
    Q_OBJECT

    static QVariantMap stored(const QString &url, qint64 visits, double daysAgo, const QString &title = {},
                              const QString &domain = {})
    {
        // Same keys as the stored form. The title and domain default to null strings, so a row
        // that needs a domain match has to pass the domain itself.
        QVariantMap map{{"url", url}, {"title", title}, {"domain", domain}, {"visitCount", visits}};
        if (daysAgo >= 0) {
            // One base time for a whole table, so entries meant to tie do tie.
            static const qint64 base = QDateTime::currentMSecsSinceEpoch();
            // Age is turned into milliseconds, so 0.5 days is 43200000 ms before the base, and the
            // value is stored as seconds with a fraction. A negative age skips this block and
            // leaves the entry without a time.
            const qint64 ms = base - qint64(daysAgo * 86400000.0);
            map.insert("lastVisitedAt", double(ms) / 1000.0);
        }
        return map;
    }
    static QStringList urls(const QList<BrowserHistoryEntry> &entries)
    {
        QStringList list;
        for (const BrowserHistoryEntry &e : entries)
            list << e.url;
        return list;
    }
    // Reads the settings directly and not a store's memory, so it shows only what has really been
    // written.
    static QStringList storedUrls()
    {
        QStringList list;
        for (const QVariant &v : KTSettings::listValue("BrowserHistory"))
            list << v.toMap().value("url").toString();
        return list;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The search rows below use this host and its q parameter. It is set before the first
        // store is built.
        qputenv("KT_BROWSER_SEARCH_PREFIX", "https://search.example/?q=");
    }
    // Qt Test runs this before each data row as well as each plain test, so no row loads entries
    // left by the one before.
    void init() { KTSettings::store()->clear(); }

    void recordsWhatItShould_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("page") << "https://example.org/a" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("about") << "about:blank" << false;
        QTest::newRow("data") << "data:text/html,hi" << false;
        // The scheme prefix is compared with case, so this address is recorded although
        // "about:blank" is not.
        QTest::newRow("capital scheme passes the prefix test") << "ABOUT:blank" << true;
        QTest::newRow("invalid") << "http://exa mple.org/" << false;
        QTest::newRow("search result") << "https://search.example/?q=phones" << false;
        // The presence of q decides, not its value.
        QTest::newRow("search result with an empty q") << "https://search.example/?q=" << false;
        // The q parameter is found even when it is not the first one, and the host may have a
        // label in front.
        QTest::newRow("search result on a subdomain") << "https://www.search.example/?t=1&q=x" << false;
        QTest::newRow("search host without q") << "https://search.example/settings" << true;
        // The host has to match at a dot. Comparing only the end of the string would wrongly drop
        // this page.
        QTest::newRow("a host that only ends like it") << "https://notsearch.example/?q=x" << true;
    }
    void recordsWhatItShould()
    {
        QFETCH(QString, url);
        QFETCH(bool, recorded);
        BrowserHistoryManager store;
        store.recordVisit(url, "Title");
        QCOMPARE(store.entries().size(), recorded ? 1 : 0);
        // An ignored call leaves no trace: no write is pending.
        QCOMPARE(store.hasPendingSave(), recorded);
    }

    // New pages go to the front, while a revisit changes the entry where it stands. That is why
    // a.example stays behind b.example after its second visit.
    void revisitCountsAndKeepsItsPlace()
    {
        BrowserHistoryManager store;
        store.recordVisit("https://a.example/", "A");
        store.recordVisit("https://b.example/", "B");
        store.recordVisit("https://a.example/", "");
        QCOMPARE(urls(store.entries()), QStringList({"https://b.example/", "https://a.example/"}));
        QCOMPARE(store.entries().at(1).visitCount, 2);
        QCOMPARE(store.entries().at(1).title, QString("A")); // an empty title keeps the old one
        store.recordVisit("https://a.example/", "A2");
        QCOMPARE(store.entries().at(1).title, QString("A2"));
        // A trailing slash or a capital letter makes another entry.
        store.recordVisit("https://a.example", "");
        store.recordVisit("https://A.example/", "");
        QCOMPARE(store.entries().size(), 4);
        QCOMPARE(store.entries().at(0).domain, QString("a.example"));
    }

    // Writes come 2 s after the last change, and the stored form reads back the same.
    void savesAfterQuietAndLoadsBack()
    {
        {
            // The inner block ends this store's life before the settings are read back, so the
            // second store depends on the written form alone.
            BrowserHistoryManager store;
            store.recordVisit("https://a.example/x", QString());
            QVERIFY(store.hasPendingSave());
            QVERIFY(!KTSettings::contains("BrowserHistory"));
            // The long limit only allows for a slow machine; the wait ends as soon as the key
            // appears.
            QTRY_VERIFY_WITH_TIMEOUT(KTSettings::contains("BrowserHistory"), 20000);
        }
        const QVariantMap map = KTSettings::listValue("BrowserHistory").value(0).toMap();
        QCOMPARE(map.value("title").toString(), QString("")); // a null title is written empty
        // A missing key would also read as an empty string above, so its presence needs a check of
        // its own.
        QVERIFY(map.contains("title"));
        QCOMPARE(map.value("domain").toString(), QString("a.example"));
        // The capture has to exist before the store does, or the message logged on loading would
        // be missed.
        KTLogCapture log;
        BrowserHistoryManager again;
        QCOMPARE(again.entries().size(), 1);
        QVERIFY(qAbs(again.entries().at(0).lastVisitedAt.secsTo(QDateTime::currentDateTime())) < 10);
        QVERIFY(log.contains("[BrowserHistoryManager] Loaded 1 history entries"));
    }

    // Four items go in and two come out: the bare string is no map and the second has an empty
    // address. An entry without a time is kept, with an invalid date, and the stored order is
    // preserved.
    void loadSkipsBrokenEntries()
    {
        QVariantMap noTime = stored("https://c.example/", 3, -1);
        KTSettings::setValue("BrowserHistory",
                             QVariantList{"a string", stored("", 4, 1), noTime, stored("https://d.example/", 1, 0)});
        KTLogCapture log;
        BrowserHistoryManager store;
        QCOMPARE(urls(store.entries()), QStringList({"https://c.example/", "https://d.example/"}));
        QVERIFY(!store.entries().at(0).lastVisitedAt.isValid());
        QVERIFY(log.contains("[BrowserHistoryManager] Loaded 2 history entries"));
    }

    // The 501st page makes the store rank by visits against age and drop the lowest.
    void prunesAt501()
    {
        QVariantList list;
        // Entry 7 has one visit at five days, the others two visits at half a day, so exactly one
        // entry is clearly the weakest.
        for (int i = 0; i < 500; ++i)
            list << stored(QStringLiteral("https://old%1.example/").arg(i), i == 7 ? 1 : 2, i == 7 ? 5 : 0.5);
        KTSettings::setValue("BrowserHistory", list);
        BrowserHistoryManager store;
        store.recordVisit("https://new.example/", "New");
        QCOMPARE(store.entries().size(), 500);
        const QStringList kept = urls(store.entries());
        QVERIFY(!kept.contains("https://old7.example/")); // 1 visit, 5 days old: the lowest
        QVERIFY(kept.contains("https://new.example/"));
        // Equal scores keep their order.
        QVERIFY(kept.indexOf("https://old1.example/") < kept.indexOf("https://old2.example/"));
    }
    // Recording a page does not guarantee that it stays. With 500 entries of three visits at 0.1
    // days, the new page's single visit ranks last and it is dropped by the same call that added
    // it.
    void prunesTheNewPageWhenAllOthersScoreHigher()
    {
        QVariantList list;
        for (int i = 0; i < 500; ++i)
            list << stored(QStringLiteral("https://kept%1.example/").arg(i), 3, 0.1);
        KTSettings::setValue("BrowserHistory", list);
        BrowserHistoryManager store;
        store.recordVisit("https://new.example/", "New");
        QCOMPARE(store.entries().size(), 500);
        QVERIFY(!urls(store.entries()).contains("https://new.example/"));
    }

    void ranksMatches_data()
    {
        QTest::addColumn<QVariantList>("entries");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("expected");
        // Both entries have one visit at 20 days, so neither visits nor recency separates them and
        // only the kind of match counts.
        const QVariantList www{stored("https://www.shop.example/cart", 1, 20, "Cart", "www.shop.example"),
                               stored("https://other.example/shopping", 1, 20, "Other", "other.example")};
        QTest::newRow("host after www matches through the domain")
            << www << "shop" << 6 << QStringList({"https://www.shop.example/cart", "https://other.example/shopping"});
        QTest::newRow("www itself matches the address")
            << www << "www.sh" << 6 << QStringList({"https://www.shop.example/cart"});
        QTest::newRow("capitals match as small letters")
            << www << "SHOP" << 6 << QStringList({"https://www.shop.example/cart", "https://other.example/shopping"});
        // Title substring (20) + 20 for 57 visits beats an address-prefix match with no bonus
        // only when the bonus is large enough: 20 + 20 + 9.5 = 49.5 < 100 + 1.
        const QVariantList scores{stored("https://a.example/", 57, 0.5, "My news", "a.example"),
                                  stored("https://news.example/", 1, 30, "", "news.example")};
        QTest::newRow("prefix beats title substring")
            << scores << "news" << 6 << QStringList({"https://news.example/", "https://a.example/"});
        // 30 (address contains) + 1 + 0 = 31 against 20 (title contains) + 1 + 9.5 = 30.5.
        const QVariantList recency{stored("https://x.example/b/zed", 1, 12, "", "x.example"),
                                   stored("https://y.example/", 1, 0.5, "a zed", "y.example")};
        QTest::newRow("recency bonus of half a day")
            << recency << "zed" << 6 << QStringList({"https://x.example/b/zed", "https://y.example/"});
        // Recency adds ten minus the age in days and nothing beyond that: 0.5 days gives 9.5,
        // while 11 and 15 days both give 0. With equal visits and the same kind of match the
        // scores tie, and the later visit wins although it is stored second.
        const QVariantList ties{stored("https://t1.example/", 2, 15, "", "t1.example"),
                                stored("https://t2.example/", 2, 11, "", "t2.example")};
        QTest::newRow("equal scores: the later visit first")
            << ties << "t" << 6 << QStringList({"https://t2.example/", "https://t1.example/"});
        QVariantList many;
        // All nine share score and time, thanks to the common base in stored(), so the stored
        // order decides which six are returned.
        for (int i = 0; i < 9; ++i)
            many << stored(QStringLiteral("https://m%1.example/").arg(i), 1, 1, "", QStringLiteral("m%1.example").arg(i));
        QTest::newRow("limit 6") << many << "m" << 6
                                 << QStringList({"https://m0.example/", "https://m1.example/", "https://m2.example/",
                                                 "https://m3.example/", "https://m4.example/", "https://m5.example/"});
        QTest::newRow("limit 0") << many << "m" << 0 << QStringList();
        // Empty text gives no suggestions, although every address contains the empty string.
        QTest::newRow("empty text") << many << "" << 6 << QStringList();
        QTest::newRow("no match") << many << "zzz" << 6 << QStringList();
    }
    void ranksMatches()
    {
        QFETCH(QVariantList, entries);
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QStringList, expected);
        // Written before the store is built, which is when the list is loaded.
        KTSettings::setValue("BrowserHistory", entries);
        BrowserHistoryManager store;
        QCOMPARE(urls(store.suggestions(text, limit)), expected);
    }

    // The save puts the key in the settings and the second visit starts a new pending write.
    // clear() has to undo both, since a write left pending could bring the key back.
    void clearRemovesTheKeyAndThePendingWrite()
    {
        BrowserHistoryManager store;
        store.recordVisit("https://a.example/", "A");
        store.save();
        store.recordVisit("https://b.example/", "B");
        KTLogCapture log;
        store.clear();
        QVERIFY(!store.hasPendingSave());
        QVERIFY(!KTSettings::contains("BrowserHistory"));
        QVERIFY(log.contains("[BrowserHistoryManager] Cleared all history"));
    }

    // A visit a second before the program quits is not lost with the store's pending write.
    void visitJustBeforeQuitIsStored()
    {
        // Uses the shared instance, which is not tied to this function's scope as the local stores
        // elsewhere are.
        BrowserHistoryManager *store = BrowserHistoryManager::instance();
        store->recordVisit("https://last.example/", "Last");
        // One second is shorter than the 2 s write delay, so the delayed write cannot be what
        // stores the visit. The timer fires only once exec() runs the event loop.
        QTimer::singleShot(1000, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
        // Checked right after the loop ends, with no further wait, so the write must have happened
        // by the time exec() returns.
        QVERIFY(storedUrls().contains("https://last.example/"));
    }
};

// Supplies a main() with a QCoreApplication and no GUI, which the timers and the exec() call above
// need.
QTEST_GUILESS_MAIN(tst_BrowserHistory)
#include "tst_browserhistory.moc"
