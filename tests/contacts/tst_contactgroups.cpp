#include "KTCallbackScope.h"
#include "KTContactsStandIn.h"
#include "KTLogCapture.h"

#include <QTest>

using namespace KTContactsStandIn;

struct ContactManagerTestAccess
{
    // Tells a cache that was loaded and is empty from one never loaded; cachedGroupName() gives
    // null for both.
    static bool groupsLoaded(const ContactManager *manager) { return manager->groupsLoaded; }
};

namespace {
constexpr double kScale = 0.1;

struct GroupsResult
{
    // Set last by the completion, so groups and error are final once it is true.
    bool done = false;
    QHash<QString, QString> groups;
    QString error;
    // An answer that comes after this result is gone reaches nobody.
    KTCallbackScope scope;
};

// An overload beside the collect() for contact lists, chosen by the type of the result. The
// completion writes into r by reference, so r.scope has to wrap it.
ContactManager::GroupsCompletion collect(GroupsResult &r)
{
    return r.scope([&r](const QHash<QString, QString> &groups, const QString &error) {
        r.groups = groups;
        r.error = error;
        r.done = true;
    });
}

// What the list seeded in init() comes down to: g1 appears twice and the later name, Clients,
// wins, while entries without a text uuid and a text name are dropped.
const QHash<QString, QString> kSeeded{{"g1", "Clients"}, {"g2", "Suppliers"}};
} // namespace

class tst_ContactGroups : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    ContactManager *manager = nullptr;

    int groupRequests() { return int(standIn.requests({}, kPort).size()); }

    // Runs one fetch to its end and returns the groups it handed on, dropping the error text.
    QHash<QString, QString> fetch()
    {
        GroupsResult r;
        manager->fetchGroups(nullptr, collect(r));
        // On failure the macro executes a plain return, which a function with a result cannot
        // contain, so it sits in a lambda returning nothing. After a timeout fetch() goes on and
        // returns empty groups.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000); }();
        return r.groups;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        ContactManager::setTimeScale(kScale);
    }

    void init()
    {
        // Faults and requests of the preceding test must be gone, since tests here leave faults
        // set and count requests from one.
        QVERIFY(standIn.reset());
        const QJsonArray groups = QJsonDocument::fromJson(J("[{'uuid':'g1','name':'Customers'},"
                                                            "{'uuid':'g2','name':'Suppliers','color':'red'},"
                                                            "{'uuid':'g1','name':'Clients'},"
                                                            "{'name':'No id'},{'uuid':5,'name':'Number id'},"
                                                            "{'uuid':'g9'},7]"))
                                      .array();
        QVERIFY(seed(standIn, {}, groups));
        signIn();
        // A new manager for each test means that no names cached earlier can answer for the
        // service.
        manager = new ContactManager(this);
    }
    // The manager ends with its test: an answer a failed test left under way reaches nobody.
    void cleanup() { delete std::exchange(manager, nullptr); }

    void fetchCachesTextPairs()
    {
        KTLogCapture log;
        GroupsResult r;
        manager->fetchGroups(nullptr, collect(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
        QCOMPARE(r.error, QString());
        QCOMPARE(r.groups, kSeeded);
        QVERIFY(ContactManagerTestAccess::groupsLoaded(manager));
        // Two groups out of seven array entries: a repeated uuid counts once and four entries are
        // unusable.
        QVERIFY(log.contains("[ContactManager] Cached 2 groups"));
        QCOMPARE(manager->cachedGroupName("g1"), QString("Clients"));
        // g9 was sent without a name, so it is not cached at all, rather than cached with an empty
        // name.
        QVERIFY(manager->cachedGroupName("g9").isNull());
        QCOMPARE(standIn.requests({}, kPort).first()["url"].toString(), "/api/" + kAccount + "/groups");
    }

    // A failed fetch hands on the cache as it was.
    void failuresKeepTheCache_data()
    {
        QTest::addColumn<int>("status"); // 0: no host answers
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // "*": any text
        QTest::addColumn<QString>("logPart");
        // An HTTP error and an object in place of the array both come back with an empty error
        // text; only the log tells them from success.
        QTest::newRow("500") << 500 << QByteArray("[]") << "" << "[ContactManager] Groups HTTP 500";
        QTest::newRow("object") << 200 << QByteArray("{}") << "" << "[ContactManager] Error parsing groups: ";
        QTest::newRow("not JSON") << 200 << QByteArray("[{") << "*" << "[ContactManager] Error parsing groups: ";
        // An empty body counts as a failure even with status 200: the cache stays, unlike with
        // "[]" in emptyArrayEmptiesTheCache.
        QTest::newRow("empty 200") << 200 << QByteArray() << "" << "[ContactManager] Groups HTTP 200";
        QTest::newRow("no answer") << 0 << QByteArray() << "*" << "[ContactManager] Error fetching groups: ";
    }
    void failuresKeepTheCache()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, logPart);
        // The cache has to be filled before the fault is set, or there would be nothing to keep.
        QCOMPARE(fetch(), kSeeded);
        // For "no answer" both hosts go down, as a reply from either would be an answer.
        if (status == 0) {
            QVERIFY(setFault(standIn, "primary", "down"));
            QVERIFY(setFault(standIn, "secondary", "down"));
        } else {
            QVERIFY(setFault(standIn, "primary", "respond", status, body));
        }
        KTLogCapture log;
        GroupsResult r;
        manager->fetchGroups(nullptr, collect(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 20000);
        QCOMPARE(r.groups, kSeeded);
        if (error == "*")
            QVERIFY(!r.error.isEmpty());
        else
            QCOMPARE(r.error, error);
        QVERIFY2(log.containsPart(logPart), qPrintable(log.lines.join('\n')));
        QCOMPARE(manager->cachedGroupName("g2"), QString("Suppliers"));
    }

    // An empty array is a proper answer, so it replaces the cache. The manager still counts as
    // loaded, with no names in it.
    void emptyArrayEmptiesTheCache()
    {
        QCOMPARE(fetch(), kSeeded);
        QVERIFY(setFault(standIn, "primary", "respond", 200, "[]"));
        QCOMPARE(fetch(), (QHash<QString, QString>()));
        QVERIFY(ContactManagerTestAccess::groupsLoaded(manager));
        QVERIFY(manager->cachedGroupName("g1").isNull());
    }

    void resolveNames()
    {
        // The sentinel proves that the callback ran: without it the list would be empty even if
        // nothing had been called.
        QList<QString> names{"sentinel"};
        manager->resolveGroupNames({}, nullptr, [&](const QList<QString> &n) { names = n; });
        QVERIFY(names.isEmpty()); // at once, before any fetch

        bool done = false;
        manager->resolveGroupNames({"g2", "g1"}, nullptr, [&](const QList<QString> &n) {
            names = n;
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        // The names follow the order of the uuids asked for, not that of the service's list, which
        // has g1 first.
        QCOMPARE(names, (QList<QString>{"Suppliers", "Clients"}));
        // One fetch serves both uuids, as it brings the whole list.
        QCOMPARE(groupRequests(), 1);

        // A full cache answers before the call returns and sends nothing.
        done = false;
        manager->resolveGroupNames({"g2", "g1", "g2"}, nullptr, [&](const QList<QString> &n) {
            names = n;
            done = true;
        });
        QVERIFY(done);
        QCOMPARE(names, (QList<QString>{"Suppliers", "Clients", "Suppliers"}));

        // An unknown uuid asks the service again and is left out.
        done = false;
        manager->resolveGroupNames({"g1", "gone"}, nullptr, [&](const QList<QString> &n) {
            names = n;
            done = true;
        });
        // Still open when the call returns: the known g1 is not handed on early but waits for the
        // fetch that the unknown uuid needs.
        QVERIFY(!done);
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QCOMPARE(names, QList<QString>{"Clients"});
        QCOMPARE(groupRequests(), 2);

        // A failed fetch still names what the cache knows.
        QVERIFY(setFault(standIn, "primary", "respond", 500, "{}"));
        done = false;
        manager->resolveGroupNames({"gone", "g2"}, nullptr, [&](const QList<QString> &n) {
            names = n;
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QCOMPARE(names, QList<QString>{"Suppliers"});

        // After clearing, the service is asked again.
        manager->clearCachedGroups();
        QVERIFY(manager->cachedGroupName("g2").isNull());
        // Lifts the 500 set above. With the cache now cleared, another failed fetch would leave g2
        // without a name.
        QVERIFY(setFault(standIn, "primary", "none"));
        done = false;
        manager->resolveGroupNames({"g2"}, nullptr, [&](const QList<QString> &n) {
            names = n;
            done = true;
        });
        QVERIFY(!done);
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QCOMPARE(names, QList<QString>{"Suppliers"});
    }

    void deadContextIsNotCalled()
    {
        auto *context = new QObject;
        bool called = false;
        manager->resolveGroupNames({"g1"}, context, [&](const QList<QString> &) { called = true; });
        // Deleted before the event loop runs again, so the answer cannot have been delivered yet.
        delete context;
        // The fetch still completes and fills the cache; only the callback is dropped. Waiting for
        // this, and a little longer, gives a wrong call time to show.
        QTRY_VERIFY_WITH_TIMEOUT(ContactManagerTestAccess::groupsLoaded(manager), 20000);
        QTest::qWait(100);
        QVERIFY(!called);
    }

    void withoutAccountNothingIsSent()
    {
        // Fills the cache first, so the empty result below shows that without an account even
        // cached groups are not handed out.
        QCOMPARE(fetch(), kSeeded);
        KTLoginManager::instance()->clearCachedCredentials();
        GroupsResult r;
        manager->fetchGroups(nullptr, collect(r));
        // No event loop has run since the call, so the completion came before fetchGroups()
        // returned.
        QVERIFY(r.done);
        QVERIFY(r.groups.isEmpty());
        QCOMPARE(r.error, QString());
        QCOMPARE(groupRequests(), 1);
    }

    // An answer to a request sent before the account changed, or overtaken by a later request's
    // answer, does not replace the cache.
    void outdatedAnswersAreDropped()
    {
        // Holds back one answer for 800 ms and gives it other content; the count of 1 leaves the
        // second request to be answered normally.
        QVERIFY(setFault(standIn, "primary", "respond", 200, J("[{'uuid':'old','name':'Old'}]"), 800, 1));
        GroupsResult first, second;
        manager->fetchGroups(nullptr, collect(first));
        QTRY_COMPARE_WITH_TIMEOUT(groupRequests(), 1, 20000);
        manager->fetchGroups(nullptr, collect(second));
        QTRY_VERIFY_WITH_TIMEOUT(second.done, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(first.done, 20000);
        // The overtaken request still completes, but with the cache as the newer answer left it
        // and not with "Old".
        QCOMPARE(first.groups, kSeeded);
        QCOMPARE(manager->cachedGroupName("g1"), QString("Clients"));
        QVERIFY(manager->cachedGroupName("old").isNull());

        // Here the delayed answer is itself valid; it is outdated because the cache is cleared
        // while it is on its way. The completion then gets no groups, and the cache stays
        // unloaded.
        QVERIFY(setFault(standIn, "primary", "delay", 0, {}, 500, 1));
        GroupsResult late;
        manager->fetchGroups(nullptr, collect(late));
        manager->clearCachedGroups();
        QTRY_VERIFY_WITH_TIMEOUT(late.done, 20000);
        QVERIFY(late.groups.isEmpty());
        QVERIFY(!ContactManagerTestAccess::groupsLoaded(manager));
        QVERIFY(manager->cachedGroupName("g1").isNull());
    }
};

// Nothing here shows a widget, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_ContactGroups)
#include "tst_contactgroups.moc"
