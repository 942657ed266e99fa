#include "CallHistoryManager.h"
#include "KTCallbackScope.h"
#include "KTHistoryStandIn.h"
#include "KTLogCapture.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace KTHistoryStandIn;

namespace {
// Fixed and in UTC, so it can be compared exactly with the calldate strings in the replies, which
// the manager reads as UTC.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0, 0), QTimeZone::utc());

// The prefix tells local records (L:) from fetched ones (S:), so one list comparison checks
// number, origin and order together.
QStringList numbers(const QList<CallHistoryPtr> &list)
{
    QStringList out;
    for (const CallHistoryPtr &r : list)
        out << (r->isLocal ? "L:" : "S:") + r->number;
    return out;
}
} // namespace

class tst_CallHistoryService : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    CallHistoryManager *manager = nullptr;
    // The clock installed in initTestCase() reads this field at every call, so a new value takes
    // effect at once.
    QDateTime now = kNow;

    // Makes the asynchronous fetch blocking. An empty result means success, so the starting text
    // has to be something else to tell success from a callback that did not come.
    QString fetch()
    {
        KTCallbackScope scope;
        QString error = "<not called>";
        manager->fetchHistory(nullptr, scope([&](const QString &e) { error = e; }));
        // On failure the QTRY macro executes a plain return, which would not compile in a function
        // returning QString, so it sits in a lambda. After a time-out fetch() still returns, with
        // the test already marked as failed.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(error != "<not called>", 15000); }();
        return error;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn, {"account"}), qPrintable(standIn.lastError()));
        CallHistory::setClock([this] { return now; });
    }

    // Runs before every data row too, so rows share no records and none inherits a clock moved by
    // an earlier test.
    void init()
    {
        now = kNow;
        QVERIFY(standIn.reset());
        signIn();
        manager = new CallHistoryManager(this);
    }
    // The manager ends with its test: an answer a failed test left under way reaches nobody.
    void cleanup() { delete std::exchange(manager, nullptr); }

    // In the error column "*" stands for any non-empty text, and an empty logLine skips the log
    // check. The updates column is the number of didUpdate signals. Rows expecting "S:old" are
    // replies that must leave the present list alone.
    void replyShapes_data()
    {
        QTest::addColumn<QJsonValue>("reply");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<int>("updates");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("empty array") << J("[]") << "" << QStringList{} << 1 << "[CallHistoryManager] Parsed 0 call history records";
        // Two of the four elements are objects, and the logged count is taken after the others are
        // dropped, so it says 2.
        QTest::newRow("array skips non-objects")
            << J("[{'cidnumber_outside':'101'}, 'x', 5, {'cidnumber_outside':'102'}]") << "" << QStringList{"S:101", "S:102"} << 1
            << "[CallHistoryManager] Parsed 2 call history records";
        // A null data falls through to records, whereas in the next row an empty data array counts
        // as an answer and hides the filled records.
        QTest::newRow("data null, records") << J("{'data':null,'records':[{'cidnumber_outside':'7'},{'cidnumber_outside':'8'}]}")
                                            << "" << QStringList{"S:7", "S:8"} << 1 << "";
        QTest::newRow("data empty wins") << J("{'data':[],'records':[{'cidnumber_outside':'7'}]}") << "" << QStringList{} << 1 << "";
        QTest::newRow("results") << J("{'results':[{'cidnumber_outside':'9'}]}") << "" << QStringList{"S:9"} << 1 << "";
        // A data that is present but no array gives an empty list and still an update; the object
        // inside it is not taken as a record.
        QTest::newRow("data not an array") << J("{'data':{'cidnumber_outside':'9'}}") << "" << QStringList{} << 1 << "";
        // An object with none of the list keys is itself read as one record.
        QTest::newRow("object itself") << J("{'cidnumber_outside':'55','calldate':'2026-03-10 11:00:00'}") << "" << QStringList{"S:55"} << 1
                                       << "[CallHistoryManager] Most recent record: date=2026-03-10T11:00:00Z, name=, phone=55, direction=0";
        // An empty body and a bare number keep the old list and send no signal, yet report no
        // error; of these three rows just the unparsable one passes an error to the callback.
        QTest::newRow("empty body") << QJsonValue("") << "" << QStringList{"S:old"} << 0 << "[CallHistoryManager] No data received";
        QTest::newRow("not JSON") << QJsonValue("{oops") << "*" << QStringList{"S:old"} << 0 << "[CallHistoryManager] JSON parse error: ";
        QTest::newRow("a number") << QJsonValue("42") << "" << QStringList{"S:old"} << 0 << "[CallHistoryManager] Unexpected response format";
    }
    void replyShapes()
    {
        QFETCH(QJsonValue, reply);
        QFETCH(QString, error);
        QFETCH(QStringList, records);
        QFETCH(int, updates);
        QFETCH(QString, logLine);
        // With one record already there, a list that was kept can be told from one replaced by
        // nothing.
        manager->fetchedRecords = {CallHistory::fromMap({{"cidnumber_outside", "old"}})};
        QVERIFY(seed(standIn, reply));
        KTLogCapture log;
        QSignalSpy updated(manager, &CallHistoryManager::didUpdate);
        const QString got = fetch();
        if (error == "*")
            QVERIFY(!got.isEmpty());
        else
            QCOMPARE(got, error);
        QCOMPARE(numbers(manager->history()), records);
        QCOMPARE(updated.size(), updates);
        // A partial match, because the parse error row gives just the start of its line.
        if (!logLine.isEmpty())
            QVERIFY2(log.containsPart(logLine), qPrintable(log.lines.join('\n')));
    }

    // The status decides, not the body: "{}" is valid JSON, but with a 500 the old record stays
    // and the callback gets the status as text.
    void httpErrorKeepsList()
    {
        manager->fetchedRecords = {CallHistory::fromMap({{"cidnumber_outside", "old"}})};
        QVERIFY(setFault(standIn, "primary", kApiPort, "respond", 500, "{}"));
        KTLogCapture log;
        QCOMPARE(fetch(), QString("HTTP 500"));
        QVERIFY(log.contains("[CallHistoryManager] HTTP error: 500"));
        QCOMPARE(numbers(manager->history()), QStringList{"S:old"});
    }

    // Each row lacks exactly one credential, so each error text can be tied to its cause.
    void missingCredentialsAnswerAtOnce_data()
    {
        QTest::addColumn<bool>("token");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("error");
        QTest::newRow("no key") << false << "acme" << "204" << "No API key";
        QTest::newRow("no account") << true << "" << "204" << "No account name";
        QTest::newRow("no extension") << true << "acme" << "" << "No extension number";
    }
    void missingCredentialsAnswerAtOnce()
    {
        QFETCH(bool, token);
        QFETCH(QString, account);
        QFETCH(QString, ext);
        signIn(account, ext);
        if (!token)
            signOut();
        QString error = "<not called>";
        manager->fetchHistory(this, [&](const QString &e) { error = e; });
        // Checked with no event loop in between, so the callback must have run inside
        // fetchHistory(). The wait that follows gives a wrongly sent request time to show up.
        QTEST(error, "error");
        QTest::qWait(200);
        QCOMPARE(standIn.requests("", kApiPort).size(), 0);
    }

    // Account and extension each have to stay one path segment. Unescaped, the "/" would split the
    // account in two, "#" would start a fragment and "?" a query, cutting the path short.
    void pathSegmentsAreEscaped()
    {
        signIn("A/B #1", "20?4");
        QVERIFY(seed(standIn, J("[{'cidnumber_outside':'1'}]")));
        QCOMPARE(fetch(), QString());
        QCOMPARE(requestUrls(standIn, "primary", kApiPort),
                 QStringList{"GET /apps.php/voice/getCallHistory/" + kToken + "/A%2FB%20%231/20%3F4"});
        QCOMPARE(numbers(manager->history()), QStringList{"S:1"});
    }

    // The context guards the completion alone: the reply is still stored and announced with
    // didUpdate.
    void completionNotCalledAfterContextDied()
    {
        QVERIFY(seed(standIn, J("[{'cidnumber_outside':'1'}]")));
        auto *context = new QObject;
        bool called = false;
        QSignalSpy updated(manager, &CallHistoryManager::didUpdate);
        manager->fetchHistory(context, [&](const QString &) { called = true; });
        // Deleted before control goes back to the event loop, so the reply cannot have been
        // handled yet.
        delete context;
        QTRY_COMPARE_WITH_TIMEOUT(updated.size(), 1, 15000);
        QVERIFY(!called);
        QCOMPARE(numbers(manager->history()), QStringList{"S:1"});
    }

    // The first request's answer is held back; the second one's arrives first and stays.
    void olderReplyNeverOverwritesNewer()
    {
        QVERIFY(setFault(standIn, "primary", kApiPort, "respond", 200, "[{\"cidnumber_outside\":\"older\"}]", 1500, 1));
        QVERIFY(seed(standIn, J("[{'cidnumber_outside':'newer'}]")));
        QStringList done;
        manager->fetchHistory(nullptr, [&](const QString &e) { done << "first:" + e; });
        QTRY_COMPARE_WITH_TIMEOUT(standIn.requests("primary", kApiPort).size(), 1, 20000);
        manager->fetchHistory(nullptr, [&](const QString &e) { done << "second:" + e; });
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 15000);
        // The overtaken fetch still completes, and without an error; just its records are dropped.
        QCOMPARE(done, (QStringList{"second:", "first:"}));
        QCOMPARE(numbers(manager->history()), QStringList{"S:newer"});
    }

    // Records asked for before clear() must not come back after it, or a previous account's calls
    // would show up again. The completion is called all the same.
    void replyAfterClearIsDropped()
    {
        QVERIFY(standIn.holdAt("primary", kApiPort, "before-clear"));
        QVERIFY(seed(standIn, J("[{'cidnumber_outside':'previous account'}]")));
        bool done = false;
        manager->fetchHistory(nullptr, [&](const QString &) { done = true; });
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("before-clear"), 1, 20000);
        manager->clear();
        QVERIFY(standIn.release("before-clear"));
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        QVERIFY(manager->history().isEmpty());
    }

    // A fetched record counts as the double of a local one if number and direction agree and the
    // times differ by less than 60 s; the local one is then shown. With the local call at
    // 12:00:00.001 and the fetched one at 12:01:00 the gap is 59.999 s and one row is left. At
    // exactly 60 s both stay, newest first.
    void duplicates_data()
    {
        QTest::addColumn<int>("localMs");
        QTest::addColumn<QString>("fetchedDate");
        QTest::addColumn<QString>("fetchedDirection");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("59.999 s later") << 1 << "2026-03-10 12:01:00" << "OUTGOING" << QStringList{"L:5550100"};
        QTest::newRow("59.999 s earlier") << 999 << "2026-03-10 11:59:01" << "OUTGOING" << QStringList{"L:5550100"};
        QTest::newRow("60 s later") << 0 << "2026-03-10 12:01:00" << "OUTGOING" << QStringList{"S:5550100", "L:5550100"};
        QTest::newRow("60 s earlier") << 0 << "2026-03-10 11:59:00" << "OUTGOING" << QStringList{"L:5550100", "S:5550100"};
        QTest::newRow("other direction") << 0 << "2026-03-10 12:00:00" << "INCOMING" << QStringList{"L:5550100", "S:5550100"};
    }
    void duplicates()
    {
        QFETCH(int, localMs);
        QFETCH(QString, fetchedDate);
        QFETCH(QString, fetchedDirection);
        // Has to precede makeLocal(), which stamps the record from the clock. Fetched dates have
        // whole seconds, so the milliseconds are put on the local side.
        now = kNow.addMSecs(localMs);
        manager->addLocalCallRecord(CallHistory::makeLocal("5550100", CallHistory::Outgoing, CallHistory::Pending, "U1", {}));
        manager->fetchedRecords = {CallHistory::fromMap(
            {{"cidnumber_outside", "5550100"}, {"direction", fetchedDirection}, {"calldate", fetchedDate}})};
        QTEST(numbers(manager->history()), "shown");
    }

    // Three records share 12:00:00: the local ones come first, in the order they were added, then
    // the fetched one. The 09:00 record goes last although it stands first in fetchedRecords.
    void sameMomentLocalFirstNewestFirst()
    {
        manager->fetchedRecords = {CallHistory::fromMap({{"cidnumber_outside", "older"}, {"calldate", "2026-03-10 09:00:00"}}),
                                   CallHistory::fromMap({{"cidnumber_outside", "server"}, {"calldate", "2026-03-10 12:00:00"}})};
        manager->addLocalCallRecord(CallHistory::makeLocal("local-a", CallHistory::Incoming, CallHistory::Pending, "A", {}));
        manager->addLocalCallRecord(CallHistory::makeLocal("local-b", CallHistory::Incoming, CallHistory::Pending, "B", {}));
        QCOMPARE(numbers(manager->history()), (QStringList{"L:local-a", "L:local-b", "S:server", "S:older"}));
    }

    // A record lives while its call goes on and ten minutes from its completion.
    void localRecordLife()
    {
        QSignalSpy updated(manager, &CallHistoryManager::didUpdate);
        manager->addLocalCallRecord(CallHistory::makeLocal("5550100", CallHistory::Incoming, CallHistory::Pending, "LONG", {}));
        QCOMPARE(manager->history().first()->statusText(), QString("Processing..."));
        // Eleven minutes is past the ten-minute life, but the call is still pending and so its
        // record stays.
        now = kNow.addSecs(11 * 60);
        QCOMPARE(manager->history().size(), 1);
        // Completion at 12:11:00 starts the ten minutes. At 12:20:59, 599 s later, the record is
        // still listed; at 12:21:00, after 600 s, it is gone.
        manager->updateLocalCallRecord("LONG", "", "11m 0s", CallHistory::Answered);
        QCOMPARE(updated.size(), 2);
        now = kNow.addSecs(11 * 60 + 599);
        QCOMPARE(manager->history().first()->duration, QString("11m 0s"));
        now = kNow.addSecs(11 * 60 + 600);
        QVERIFY(manager->history().isEmpty());
        KTLogCapture log;
        // An expired record can no longer be updated; the call just logs that the UUID was not
        // found.
        manager->updateLocalCallRecord("LONG", "", "1s", CallHistory::Missed);
        QVERIFY(log.contains("[CallHistoryManager] Local record not found for UUID: LONG"));
    }

    void updateKeepsWhatIsNotGiven()
    {
        manager->addLocalCallRecord(CallHistory::makeLocal("5550100", CallHistory::Outgoing, CallHistory::Pending, "U", "Bob"));
        // The empty name leaves "Bob" in place, and with a null duration the record shows "0s".
        manager->updateLocalCallRecord("U", "", QString(), CallHistory::Missed);
        const CallHistoryPtr r = manager->history().first();
        QCOMPARE(r->name, QString("Bob"));
        QCOMPARE(r->duration, QString("0s"));
        QCOMPARE(r->statusText(), QString("Missed"));
        QSignalSpy updated(manager, &CallHistoryManager::didUpdate);
        // An update with a null UUID sends no signal. Neither does clear(), although it removes a
        // record here, so a caller cannot rely on didUpdate to learn of it.
        manager->updateLocalCallRecord(QString(), "x", "1s", 0);
        manager->clear();
        QCOMPARE(updated.size(), 0);
        QVERIFY(manager->history().isEmpty());
    }
};

// No widgets are used, so a QCoreApplication is enough for the event loop and the tests need no
// display.
QTEST_GUILESS_MAIN(tst_CallHistoryService)
#include "tst_callhistoryservice.moc"
