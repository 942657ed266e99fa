#include "KTAccountStandIn.h"
#include "KTCallbackScope.h"
#include "KTJson.h"
#include "KTLogCapture.h"
#include "KTLoginTestAccess.h"
#include "KTSettings.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace KTAccountStandIn;

namespace {
// One value in three roles: the stored token, the key of the profile on the server, and a part of
// the request URLs.
const QString kToken = QStringLiteral("feedbeef00feedbeef00feedbeef00feedbeef00feedbeef00feedbeef001234");
constexpr int kApiPort = 443;

struct QueryResult
{
    // Kept apart from the other fields, since those are also empty while no answer has come.
    bool done = false;
    QVariantMap data;
    QString error;
    // An answer that comes after this result is gone reaches nobody.
    KTCallbackScope scope;
};
} // namespace

class tst_VoiceQueries : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    KTLoginManager *manager = nullptr;
    KTLoginManager::Private *d() { return KTLoginManagerTestAccess::d(manager); }

    // The callback writes through a reference, so r must stay where it is while the query runs.
    // Its scope member is declared last and therefore destroyed first, which cuts the callback off
    // before data and error go away.
    KTLoginManager::QueryCompletion collect(QueryResult &r)
    {
        return r.scope([&r](const QVariantMap &data, const QString &error) {
            r.data = data;
            r.error = error;
            r.done = true;
        });
    }
    QString lastApiUrl() { return standIn.requests("primary", kApiPort).last()["url"].toString(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        manager = new KTLoginManager(this);
    }

    void init()
    {
        QVERIFY(standIn.reset());
        QJsonObject p = v2Profile(3);
        p["hints"] = QJsonObject{{"extensions", QJsonArray{QJsonObject{{"ext", "204"}, {"status", "idle"}}}}};
        // Filed under the digits alone, the form in which the manager asks for a number.
        p["cnam"] = QJsonObject{{"15550102030", QJsonObject{{"number", "15550102030"}, {"name", "Pat Caller"}, {"picture", ""}}}};
        p["bookmarks"] = QJsonArray{QJsonObject{{"title", "Example"}, {"url", "https://example.org"}}};
        p["bar_items"] = QJsonArray{};
        // The version the bookmark tests announce as the server's, and the one an upload counts on
        // from.
        p["bookmarks_version"] = 7;
        QVERIFY(setAccount(standIn, QJsonObject{{"profiles", QJsonObject{{kToken, p}}}}));
        // Written anew each time, because one of the tests logs out.
        QVERIFY(manager->writeTokenFile(kToken));
        KTSettings::remove("KTBrowserBookmarksVersion");
        d()->serverBookmarksVersion = 0;
    }

    void hints()
    {
        QueryResult r;
        manager->fetchExtensionHintsWithCompletion(this, collect(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 10000);
        QCOMPARE(r.error, QString());
        QCOMPARE(r.data.value("extensions").toList().first().toMap().value("status").toString(), QString("idle"));
        QCOMPARE(lastApiUrl(), "/apps.php/voice/hints/" + kToken);
    }

    void queryFailures_data()
    {
        QTest::addColumn<bool>("cnam");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // "*": any non-empty text
        // Valid JSON, but a list where an object is needed, so the format is blamed and not the
        // parsing.
        QTest::newRow("hints array") << false << 200 << QByteArray("[]") << "Invalid extension hints format";
        QTest::newRow("hints not JSON") << false << 200 << QByteArray("nope") << "*";
        // The body here is a proper object; the status alone makes it an error.
        QTest::newRow("hints 404") << false << 404 << QByteArray("{}") << "HTTP error 404";
        QTest::newRow("hints empty") << false << 200 << QByteArray() << "No data received from server";
        QTest::newRow("cnam scalar") << true << 200 << QByteArray("3") << "Invalid CNAM data format";
        QTest::newRow("cnam 500") << true << 500 << QByteArray("{}") << "HTTP error 500";
    }
    void queryFailures()
    {
        QFETCH(bool, cnam);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // Must be in place before the query starts, or the normal reply could come first.
        QVERIFY(standIn.setFault("primary", kApiPort, "respond", status, body));
        QueryResult r;
        if (cnam)
            manager->fetchCNAMForPhoneNumber("5550102030", this, collect(r));
        else
            manager->fetchExtensionHintsWithCompletion(this, collect(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 10000);
        QVERIFY(r.data.isEmpty());
        if (error == "*")
            QVERIFY(!r.error.isEmpty());
        else
            QCOMPARE(r.error, error);
    }

    void cnamSendsOnlyDigits_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("lastSegment");
        // The plus sign, spaces, brackets and hyphen go: "+1 (555) 010-2030" becomes 15550102030,
        // which the profile knows by name.
        QTest::newRow("formatted") << "+1 (555) 010-2030" << "15550102030";
        // Nothing is left to send, yet the request still goes out, ending in a slash, and counts
        // as a success. That differs from an empty number, which is refused without a request.
        QTest::newRow("no digits") << "anonymous" << "";
        // Any Unicode decimal digit counts, not just 0 to 9. The two Arabic-Indic digits stay, the
        // x goes, and the URL carries their UTF-8 bytes percent-encoded: D9 A3, D9 A4, then a
        // plain 5.
        QTest::newRow("other decimal digits") << QString::fromUtf8("\u0663\u0664x5") << QString::fromUtf8("%D9%A3%D9%A45");
        // A decimal digit outside the Basic Multilingual Plane is kept whole.
        QTest::newRow("digit beyond the BMP") << QString::fromUtf8("7\U0001D7CF-") << QString::fromUtf8("7%F0%9D%9F%8F");
    }
    void cnamSendsOnlyDigits()
    {
        QFETCH(QString, number);
        QFETCH(QString, lastSegment);
        QueryResult r;
        manager->fetchCNAMForPhoneNumber(number, this, collect(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 10000);
        QCOMPARE(lastApiUrl(), "/apps.php/voice/CNAM/" + kToken + "/" + lastSegment);
        QVERIFY(r.error.isEmpty());
        if (lastSegment == "15550102030")
            QCOMPARE(r.data.value("name").toString(), QString("Pat Caller"));
    }

    void immediateCompletions()
    {
        QueryResult noNumber;
        // Leaves the manager without a token, so the next call lacks both token and number. The
        // error it gives shows that the number is checked first.
        manager->logout();
        manager->fetchCNAMForPhoneNumber(QString(), this, collect(noNumber));
        // No waiting: these refusals call the completion before the fetch returns, even with a
        // null context as below.
        QVERIFY(noNumber.done);
        QCOMPARE(noNumber.error, QString("No phone number provided"));
        QueryResult noToken, noTokenHints;
        manager->fetchCNAMForPhoneNumber("123", nullptr, collect(noToken));
        manager->fetchExtensionHintsWithCompletion(this, collect(noTokenHints));
        QVERIFY(noToken.done && noTokenHints.done);
        QCOMPARE(noToken.error, QString("No authentication token available"));
        QCOMPARE(noTokenHints.error, QString("No authentication token available"));
        QCOMPARE(standIn.requests().size(), 0);
    }

    void deadContextGetsNoAnswer()
    {
        auto *context = new QObject;
        bool called = false;
        manager->fetchExtensionHintsWithCompletion(context, [&](const QVariantMap &, const QString &) { called = true; });
        // Deleted before the event loop runs again, so the answer can't have arrived yet.
        delete context;
        // The request still reaches the server; losing the context suppresses the answer, not the
        // query.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.requests("primary", kApiPort).size(), 1, 20000);
        // Time for the reply to come back, as a late call to the completion would otherwise go
        // unseen.
        QTest::qWait(300);
        QVERIFY(!called);
    }

    void bookmarksFollowTheServerVersion()
    {
        QSignalSpy received(manager, &KTLoginManager::didReceiveBookmarks);
        d()->checkBookmarksVersion(); // both 0: nothing to fetch
        QTest::qWait(200);
        QCOMPARE(standIn.requests().size(), 0);

        // The stored version is 0 and the server's is now 7. The difference triggers the fetch,
        // the URL carries the old version as bv=0, and 7 is stored once the reply is in.
        d()->serverBookmarksVersion = 7;
        d()->checkBookmarksVersion();
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
        QCOMPARE(lastApiUrl(), "/apps.php/voice/browserData/" + kToken + "?bv=0");
        QCOMPARE(received.at(0).at(0).toMap().value("bookmarks").toList().size(), 1);
        QVERIFY(received.at(0).at(0).toMap().contains("bar_items"));
        QCOMPARE(KTSettings::intValue("KTBrowserBookmarksVersion"), 7);
        d()->checkBookmarksVersion(); // versions agree now
        QTest::qWait(200);
        // Still the one request from before, so the last check sent nothing.
        QCOMPARE(standIn.requests("primary", kApiPort).size(), 1);
    }

    void browserDataWithoutBookmarksObject()
    {
        // The reply has a version but no bookmarks. The version is stored even so, which keeps the
        // same check from asking again, and no signal is sent.
        QVERIFY(standIn.setFault("primary", kApiPort, "respond", 200, R"({"changed":true,"bookmarks_version":7})"));
        QSignalSpy received(manager, &KTLoginManager::didReceiveBookmarks);
        KTLogCapture log;
        d()->serverBookmarksVersion = 7;
        d()->checkBookmarksVersion();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("[KTLoginManager] Browser bookmarks received: NO"), 10000);
        QCOMPARE(KTSettings::intValue("KTBrowserBookmarksVersion"), 7);
        QTest::qWait(100);
        QCOMPARE(received.size(), 0);
    }

    void uploadStoresServerVersion_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("stored");
        // Status 0 means no fault is set, so the server answers by itself and moves the profile's
        // version from 7 to 8.
        QTest::newRow("stand-in") << 0 << QByteArray() << 8;
        // Zero is a version like any other and is stored, not taken for a missing one.
        QTest::newRow("version 0") << 200 << QByteArray(R"({"version":0})") << 0;
        // The version in the reply counts even when the HTTP status reports an error.
        QTest::newRow("status 500 with version") << 500 << QByteArray(R"({"version":12})") << 12;
    }
    void uploadStoresServerVersion()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(int, stored);
        // Differs from the result expected in each row (8, 0 and 12), so the wait below can't
        // succeed before the reply is handled.
        KTSettings::setValue("KTBrowserBookmarksVersion", 5);
        if (status)
            QVERIFY(standIn.setFault("primary", kApiPort, "respond", status, reply));
        manager->uploadBookmarks({{"bookmarks", QVariantList{QVariantMap{{"url", "https://a.example"}}}},
                                  {"ignored", 1}});
        QTRY_COMPARE_WITH_TIMEOUT(KTSettings::intValue("KTBrowserBookmarksVersion"), stored, 10000);
        const QJsonArray seen = standIn.requests("primary", kApiPort);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.at(0)["method"].toString(), QString("POST"));
        QCOMPARE(seen.at(0)["url"].toString(), QString("/apps.php/voice/browserBookmarks"));
        const QVariantMap body = KTJson::parseObject(seen.at(0)["body"].toString().toUtf8());
        // The token travels in the body here, while the queries above put it in the URL.
        QCOMPARE(body.value("api_key").toString(), kToken);
        QVERIFY(body.contains("bookmarks"));
        // A known key the caller left out is not added, and an unknown one is not passed on.
        QVERIFY(!body.contains("bar_items"));
        QVERIFY(!body.contains("ignored"));
    }
};

QTEST_GUILESS_MAIN(tst_VoiceQueries)
#include "tst_voicequeries.moc"
