#include "KTCallbackScope.h"
#include "KTContactsStandIn.h"
#include "KTLogCapture.h"

#include <QPointer>
#include <QTest>

using namespace KTContactsStandIn;

namespace {
// The program's time-outs (an answer may take that long on a loaded machine), with a 200 ms pause
// before a repeat. A host that must time out holds its requests at a gate and gets a short one.
constexpr int kPauseMs = 200;
constexpr int kShortTimeoutMs = 300;

// Only the pause differs from the defaults. The time-outs stay as they are unless silence()
// shortens one.
ContactManager::Timing timing()
{
    ContactManager::Timing t;
    t.repeatPauseMs = kPauseMs;
    return t;
}

// A single contact makes the counts easy to read: a successful list or search for "Ann" gives 1,
// and a successful create leaves 2 stored.
QJsonArray oneContact()
{
    return QJsonArray{QJsonObject{{"uuid", "c-1"}, {"firstname", "Ann"}, {"lastname", "Lee"}}};
}
} // namespace

class tst_ContactsFailover : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Created once and shared by all tests; it belongs to the test object, which deletes it.
    ContactManager *manager = nullptr;

    // Requests to `role` wait unanswered at the gate of that name until it is released, and that
    // host's time-out is short.
    bool silence(const QString &role)
    {
        // Starts from timing() at each call, so a call for the other host would give the first its
        // long time-out back. Use it for one host per test and before sending.
        ContactManager::Timing t = timing();
        (role == "primary" ? t.primaryTimeoutMs : t.secondaryTimeoutMs) = kShortTimeoutMs;
        ContactManager::setTiming(t);
        return standIn.holdAt(role, kPort, role, 0);
    }

    // Requests to `role` are answered with `status` once the gate of that name is released.
    bool answerAtGate(const QString &role, int status)
    {
        // The gate is made first because the fault refers to it by name. `code` starts at 0, so a
        // control call that sets no status counts as failed.
        int code = 0;
        standIn.control("POST", "/gate", QJsonDocument(QJsonObject{{"name", role}}).toJson(QJsonDocument::Compact), &code);
        if (code != 200)
            return false;
        const QJsonObject fault{{"host", role}, {"mode", "respond"}, {"port", kPort}, {"status", status},
                                {"body", "{}"}, {"gate", role}};
        standIn.control("POST", "/fault", QJsonDocument(fault).toJson(QJsonDocument::Compact), &code);
        return code == 200;
    }

    // Counts over both hosts, so a create sent once to each of them would give 2.
    int postCount()
    {
        int n = 0;
        for (const QJsonValue &r : standIn.requests({}, kPort))
            n += r["method"].toString() == "POST" ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        manager = new ContactManager(this);
    }

    void init()
    {
        QVERIFY(standIn.reset());
        ContactManager::setTiming(timing());
        QVERIFY(seed(standIn, oneContact()));
        // Needed each time, since withoutApiKeyNothingIsSent() removes the key.
        signIn();
    }

    void baseUrlsAndHeaders()
    {
        QCOMPARE(manager->primaryBaseURL(), "https://" + standIn.primaryHost() + ":4607/api");
        QCOMPARE(manager->secondaryBaseURL(), "https://" + standIn.secondaryHost() + ":4607/api");
        ListResult list, search;
        manager->fetchAllContacts(nullptr, collect(list));
        manager->searchContactsByName("Ann", nullptr, collect(search));
        // Both requests run at the same time and may arrive in either order. The loop below
        // therefore tells them apart by method, not by position.
        QTRY_VERIFY_WITH_TIMEOUT(list.done && search.done, 10000);
        QCOMPARE(list.error, QString());
        QCOMPARE(list.contacts.size(), 1);
        QCOMPARE(search.contacts.size(), 1);
        const QJsonArray log = standIn.requests("primary", kPort);
        QCOMPARE(log.size(), 2);
        for (const QJsonValue &r : log) {
            QCOMPARE(r["headers"]["x-api-key"].toString(), kToken);
            QCOMPARE(r["headers"]["accept"].toString(), QString("application/json"));
            const bool post = r["method"].toString() == "POST";
            // A GET has no body and must carry no content type; the missing header reads as an
            // empty string.
            QCOMPARE(r["headers"]["content-type"].toString(), post ? QString("application/json") : QString());
            QCOMPARE(r["url"].toString(), "/api/" + kAccount + (post ? "/contacts/search/nameandorg" : "/contacts"));
        }
    }

    // Which host is asked how often, and what the caller finally gets.
    void failover_data()
    {
        QTest::addColumn<bool>("post"); // a name search, else the full list
        QTest::addColumn<QString>("primaryMode");
        QTest::addColumn<int>("primaryStatus");
        QTest::addColumn<int>("primaryDelayMs"); // mode "silent": held unanswered, the host times out
        QTest::addColumn<QString>("secondaryMode");
        QTest::addColumn<int>("secondaryStatus");
        QTest::addColumn<int>("secondaryDelayMs");
        QTest::addColumn<int>("secondaryCount");
        QTest::addColumn<int>("primaryAttempts");
        QTest::addColumn<int>("secondaryAttempts");
        QTest::addColumn<QString>("error"); // "*": any network error text
        QTest::addColumn<QString>("logPart");

        // The held request still reached the primary, so it counts as one attempt there.
        QTest::newRow("silent primary, secondary 200")
            << false << "silent" << 0 << 0 << "none" << 0 << 0 << 0 << 1 << 1 << "" << "trying secondary";
        // A refused connection never becomes a request, so the primary logs 0 attempts, unlike the
        // silent one above.
        QTest::newRow("primary refuses, secondary 200")
            << false << "down" << 0 << 0 << "none" << 0 << 0 << 0 << 0 << 1 << "" << "trying secondary";
        // The primary's 503 leads to the secondary, and the secondary's 503 to one repeat, which
        // goes to the secondary again: 1 and 2 attempts. The logged "2s" is fixed text and does
        // not follow kPauseMs.
        QTest::newRow("503 to a search, 503 on the secondary, one repeat")
            << true << "respond" << 503 << 0 << "respond" << 503 << 0 << 0 << 1 << 2 << "HTTP error 503"
            << "got 503 auth_unavailable, retrying once in 2s";
        // A secondaryCount of 1 uses up the 503 on the first request, so the repeat is served. The
        // 0 in the row above keeps the 503 for both.
        QTest::newRow("503, 503, then 200 on the repeat")
            << true << "respond" << 503 << 0 << "respond" << 503 << 0 << 1 << 1 << 2 << "" << "retrying once in 2s";
        // A search is a POST, and a 502 ends it at the primary. The same status on a GET, in the
        // next row, moves on to the secondary.
        QTest::newRow("502 to a search at once")
            << true << "respond" << 502 << 0 << "none" << 0 << 0 << 0 << 1 << 0 << "HTTP error 502" << "";
        QTest::newRow("502 to a list, secondary 200")
            << false << "respond" << 502 << 0 << "none" << 0 << 0 << 0 << 1 << 1 << ""
            << "GET got 502 upstream_unavailable, trying secondary";
        // Only a 503 from the secondary brings a repeat; a time-out there ends the request after
        // one attempt.
        QTest::newRow("502 to a list, silent secondary: no repeat")
            << false << "respond" << 502 << 0 << "silent" << 0 << 0 << 0 << 1 << 1 << "*" << "";
        // A 404 is taken as the final answer, so the secondary is not asked.
        QTest::newRow("404 at once")
            << false << "respond" << 404 << 0 << "none" << 0 << 0 << 0 << 1 << 0 << "HTTP error 404"
            << "GET answered 404 \u2014 no such record, OR this api_key has no access to that account.";
        QTest::newRow("429 at once")
            << true << "respond" << 429 << 0 << "none" << 0 << 0 << 0 << 1 << 0 << "HTTP error 429"
            << "POST answered 429 \u2014 rate limited for this user. Not retried; back off.";
    }
    void failover()
    {
        QFETCH(bool, post);
        QFETCH(QString, primaryMode);
        QFETCH(int, primaryStatus);
        QFETCH(int, primaryDelayMs);
        QFETCH(QString, secondaryMode);
        QFETCH(int, secondaryStatus);
        QFETCH(int, secondaryDelayMs);
        QFETCH(int, secondaryCount);
        QFETCH(int, primaryAttempts);
        QFETCH(int, secondaryAttempts);
        QFETCH(QString, error);
        QFETCH(QString, logPart);
        if (primaryMode == "silent")
            QVERIFY(silence("primary"));
        else
            QVERIFY(setFault(standIn, "primary", primaryMode, primaryStatus, "{}", primaryDelayMs));
        if (secondaryMode == "silent")
            QVERIFY(silence("secondary"));
        else if (secondaryMode != "none")
            QVERIFY(setFault(standIn, "secondary", secondaryMode, secondaryStatus, "{}", secondaryDelayMs,
                             secondaryCount));

        // Has to exist before the request is sent, or lines logged during the call itself would be
        // missed.
        KTLogCapture log;
        ListResult r;
        if (post)
            manager->searchContactsByName("Ann", nullptr, collect(r));
        else
            manager->fetchAllContacts(nullptr, collect(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.done, 15000);
        // Nothing more is sent after the answer (a repeat would come 200 ms later).
        QTest::qWait(600);
        QCOMPARE(requestUrls(standIn, "primary").size(), primaryAttempts);
        QCOMPARE(requestUrls(standIn, "secondary").size(), secondaryAttempts);
        if (error == "*") {
            QVERIFY(!r.error.isEmpty());
            // The text must come from the network layer: the secondary's time-out is reported, not
            // the 502 that the primary gave earlier.
            QVERIFY(!r.error.startsWith("HTTP"));
        } else {
            QCOMPARE(r.error, error);
        }
        // An error always comes with an empty list, never with part of one.
        QCOMPARE(r.contacts.size(), error.isEmpty() ? 1 : 0);
        if (!logPart.isEmpty())
            QVERIFY2(log.containsPart(logPart), qPrintable(log.lines.join('\n')));
        if (secondaryAttempts == 2) {
            // The repeat waits the pause after the secondary's answer.
            const QJsonArray s = standIn.requests("secondary", kPort);
            // At least 180 of the 200 ms, which leaves room for a timer that fires a little early.
            // The times are those logged for the two requests.
            QVERIFY(s[1]["time"].toDouble() - s[0]["time"].toDouble() >= kPauseMs * 0.9);
        }
    }

    void withoutApiKeyNothingIsSent()
    {
        removeToken();
        KTLogCapture log;
        ListResult r;
        manager->fetchAllContacts(nullptr, collect(r));
        // Checked without waiting, because the refusal reaches the callback inside the call.
        QVERIFY(r.done); // before the call returned
        QCOMPARE(r.error, QString("Not signed in"));
        QVERIFY(log.contains("[ContactManager] No api_key \u2014 not sending GET (the proxy would answer 404)"));
        // Starts as true, so that the false checked below can only come from the callback.
        bool ok = true;
        QString statusError;
        manager->deleteContact("c-1", nullptr, [&](bool success, const QString &e) {
            ok = success;
            statusError = e;
        });
        QVERIFY(!ok);
        QCOMPARE(statusError, QString("Not signed in"));
        QTest::qWait(200);
        QCOMPARE(standIn.requests({}, kPort).size(), 0);
    }

    void invalidUrlIsNotSent()
    {
        KTHttpResponse got;
        bool done = false;
        // The bracket of the IPv6 address is not closed, so the URL cannot be parsed. The valid
        // secondary URL beside it must not be tried either.
        manager->sendRequest("GET", "https://[::1:4607/api", QByteArray(), manager->secondaryBaseURL(),
                             [&](const KTHttpResponse &response) {
                                 got = response;
                                 done = true;
                             });
        QVERIFY(done);
        // 0 means that there was no HTTP answer at all.
        QCOMPARE(got.statusCode, 0);
        QCOMPARE(got.errorString, QString("Invalid URL"));
        QTest::qWait(200);
        QCOMPARE(standIn.requests({}, kPort).size(), 0);
    }

    // A create that may have reached the service is never sent a second time.
    void createOnSlowPrimaryIsSentOnce()
    {
        // The primary has received the create but does not answer within 300 ms. The caller gets
        // an error although the contact may yet be stored, so a second attempt could store it
        // twice.
        QVERIFY(silence("primary"));
        bool done = false;
        Contact created;
        QString error;
        Contact c;
        c.firstname = "Late";
        // Declared after the variables that the callback writes to, and therefore destroyed before
        // them when a failed check leaves the test early.
        KTCallbackScope scope;
        manager->createContact(c, nullptr, scope([&](const Contact &contact, const QString &e) {
            created = contact;
            error = e;
            done = true;
        }));
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QVERIFY(!error.isEmpty());
        QVERIFY(created.uuid.isNull());
        // The primary stores it late; nothing else ever arrives.
        QVERIFY(standIn.release("primary"));
        // The seeded contact and the late one. The count reaches 2 only after the release, which
        // shows that the timed-out request was still carried out.
        QTRY_COMPARE_WITH_TIMEOUT(storedContacts(standIn).size(), 2, 15000);
        // Three times the pause before a repeat, so a second create would have arrived by now.
        QTest::qWait(600);
        QCOMPARE(postCount(), 1);
        QCOMPARE(requestUrls(standIn, "secondary").size(), 0);
        QCOMPARE(storedContacts(standIn).size(), 2);
    }

    void createOnRefusingPrimaryMovesOn()
    {
        // With the connection refused the create cannot have reached the primary, so sending it to
        // the secondary cannot store it twice.
        QVERIFY(setFault(standIn, "primary", "down"));
        bool done = false;
        Contact created;
        QString error;
        Contact c;
        c.firstname = "Moved";
        KTCallbackScope scope;
        manager->createContact(c, nullptr, scope([&](const Contact &contact, const QString &e) {
            created = contact;
            error = e;
            done = true;
        }));
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QCOMPARE(error, QString());
        QVERIFY(!created.uuid.isEmpty());
        QCOMPARE(created.firstname, QString("Moved"));
        QCOMPARE(requestUrls(standIn, "secondary"), QStringList{"POST /api/" + kAccount + "/contacts"});
        const QJsonArray stored = storedContacts(standIn);
        QCOMPARE(stored.size(), 2);
        // The new contact follows the seeded one, and the caller got the same uuid that was
        // stored.
        QCOMPARE(stored[1]["uuid"].toString(), created.uuid);
    }

    void deadContextSkipsCompletionButRepeatIsSent()
    {
        // Both hosts answer 503, so each fetch goes from the primary to the secondary and on to a
        // repeat. The gate stops the two fetches just before the answer that starts the repeat.
        QVERIFY(setFault(standIn, "primary", "respond", 503, "{}"));
        QVERIFY(answerAtGate("secondary", 503));
        auto *context = new QObject;
        bool called = false;
        bool nullContextCalled = false;
        KTCallbackScope scope;
        manager->fetchAllContacts(context, scope([&](const QList<Contact> &, const QString &) { called = true; }));
        manager->fetchAllContacts(nullptr, scope([&](const QList<Contact> &, const QString &) { nullContextCalled = true; }));
        // Both fetches must be waiting at the secondary before the context is deleted; otherwise
        // the deletion could fall into an earlier step.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("secondary"), 2, 20000);
        delete context; // before the secondary's 503 that leads to the repeats
        QVERIFY(standIn.release("secondary"));
        // Two fetches with a first try and a repeat each make 4. The deleted context therefore
        // stops only its callback, not its repeat.
        QTRY_COMPARE_WITH_TIMEOUT(requestUrls(standIn, "secondary").size(), 4, 20000);
        // A null context ties the callback to no object, so it runs in any case. It also shows
        // that the answers have come in.
        QTRY_VERIFY_WITH_TIMEOUT(nullContextCalled, 20000);
        // Gives the other callback time to run by mistake before the last check.
        QTest::qWait(300);
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(tst_ContactsFailover)
#include "tst_contactsfailover.moc"
