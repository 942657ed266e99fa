#include "DirectoryManager.h"
#include "KTAccountStandIn.h"
#include "KTCallbackScope.h"
#include "KTLogCapture.h"
#include "KTLoginManager.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString kToken = QStringLiteral("d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1");
// A key with characters that end or split a path segment.
const QString kOddToken = QStringLiteral("odd/../key?x=1#frag");
constexpr int kApiPort = 443;

QJsonValue J(const char *text)
{
    // The replacement touches each single quote, so the texts in these literals cannot hold an
    // apostrophe. A document that is not an array, even one that failed to parse, comes back as an
    // object, which is then empty.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text).replace('\'', '"'));
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// "label/number" of every entry, in list order.
QStringList order(const QList<Directory> &list)
{
    QStringList out;
    for (const Directory &d : list)
        out << d.account + '/' + d.number();
    return out;
}

// Holds the cases the reader must sort out: 'Z' is a number instead of an object and 'k' is a text
// instead of an entry, so neither yields a directory. The entry 'e' has an empty number but still
// counts, which leaves seven.
const char *kDirectory = "{'B':{'x':{'number':'b3','order':3}},"
                         " 'A':{'9':{'number':'a9','order':3},'10':{'number':'a10','order':3},"
                         "      'n':{'number':'zero','value':'Front desk','owner_handle':'alice.private'},"
                         "      'm':{'number':'minus','order':-1},'s':{'number':'one','order':1,'type':'queue',"
                         "           'owner_handle':'q'}},"
                         " 'Z':5, 'a':{'k':'text','e':{'number':'','owner_handle':'empty','type':'extension'}}}";
// Sorted by order, then account label, then key. A missing order counts as 0, so A/zero falls
// between -1 and 1. Labels compare with case: A/zero comes before a/ although its key 'n' follows
// 'e'. Keys compare as text, so key '10' (a10) precedes key '9' (a9).
const QStringList kSorted{"A/minus", "A/zero", "a/", "A/one", "A/a10", "A/a9", "B/b3"};
} // namespace

class tst_DirectoryFetch : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    DirectoryManager *manager = nullptr;

    void setReply(const QJsonValue &reply, const QString &token = kToken)
    {
        // The reply is filed under the token, so a fetch must use the same token to get it. A JSON
        // text given as the reply is served as the raw body, which is how malformed answers are
        // seeded.
        QJsonObject profile = KTAccountStandIn::v2Profile(1);
        profile["extdirectory"] = reply;
        QVERIFY(KTAccountStandIn::setAccount(standIn, QJsonObject{{"profiles", QJsonObject{{token, profile}}}}));
    }

    QString fetch(const QString &token = kToken)
    {
        KTCallbackScope scope;
        QString error = "<not called>";
        // The marker text tells a callback that never ran from one that reported success with an
        // empty error.
        manager->fetchDirectoriesWithAPIKey(token, nullptr, scope([&](const QString &e) { error = e; }));
        // The QTRY macro leaves its function with a plain return, which a function returning
        // QString cannot have, hence the lambda. After a timeout the marker is returned and the
        // caller's comparison fails.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(error != "<not called>", 20000); }();
        return error;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAccountStandIn::start(standIn), qPrintable(standIn.lastError()));
    }

    void init()
    {
        // The reset comes before seeding, and tests that count requests from zero rely on it.
        QVERIFY(standIn.reset());
        setReply(J(kDirectory));
        manager = new DirectoryManager(this);
    }
    // The manager ends with its test: an answer a failed test left under way reaches nobody.
    void cleanup() { delete std::exchange(manager, nullptr); }

    void sortedByOrderLabelAndKey()
    {
        // The spy must exist before the fetch, since it records only signals emitted after its
        // creation.
        QSignalSpy changed(manager, &DirectoryManager::directoriesChanged);
        QCOMPARE(fetch(), QString());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(order(manager->directories()), kSorted);
        QCOMPARE(standIn.requests("primary", kApiPort).last()["url"].toString(),
                 "/apps.php/voice/extdirectory/" + kToken + "?owner=1");
        // The filtered list keeps the sorted order. The label has to match exactly: "a " with a
        // trailing blank finds nothing, although an account "a" exists.
        QCOMPARE(order(manager->directoriesWithAccount("A")), (QStringList{"A/minus", "A/zero", "A/one", "A/a10", "A/a9"}));
        QVERIFY(manager->directoriesWithAccount("a ").isEmpty());
    }

    void userExtensionForNumber_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("owner"); // empty: no entry
        // This entry has no type in the JSON and so counts as an extension, while "one" has an
        // owner but is a queue.
        QTest::newRow("extension with an owner") << "zero" << "alice.private";
        QTest::newRow("not an extension") << "one" << "";
        QTest::newRow("extension without owner") << "a9" << "";
        QTest::newRow("empty number, though an entry has one") << "" << "";
        QTest::newRow("exact only") << "Zero" << "";
    }
    void userExtensionForNumber()
    {
        QFETCH(QString, number);
        QFETCH(QString, owner);
        QCOMPARE(fetch(), QString());
        const std::optional<Directory> found = manager->userExtensionForNumber(number);
        QCOMPARE(found.has_value(), !owner.isEmpty());
        if (found)
            QCOMPARE(found->ownerHandle, owner);
    }

    // A failed fetch keeps the list and emits nothing.
    void failuresKeepTheList_data()
    {
        QTest::addColumn<QString>("reply"); // seeded as the raw body
        QTest::addColumn<int>("status"); // 0: seeded reply; -1: no host answers; else a fault's status
        QTest::addColumn<QString>("error"); // "*": a parser's or network text
        // Valid JSON of the wrong shape has a fixed error text, unlike the unparsable body two
        // rows below, which reports the parser's own.
        QTest::newRow("array") << "[{}]" << 0 << "Invalid JSON format";
        QTest::newRow("bare number") << "5" << 0 << "Invalid JSON format";
        QTest::newRow("not JSON") << "{'A':" << 0 << "*";
        QTest::newRow("empty body") << "" << 0 << "No data received";
        QTest::newRow("404") << "{}" << 404 << "HTTP error 404";
        // The body would be a valid empty directory, so it is the status alone that makes the
        // fetch fail, even one in the 2xx range.
        QTest::newRow("201") << "{}" << 201 << "HTTP error 201";
        QTest::newRow("no answer") << "{}" << -1 << "*";
    }
    void failuresKeepTheList()
    {
        QFETCH(QString, reply);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Fills the list first, so that there is something for the failing fetch to keep.
        QCOMPARE(fetch(), QString());
        setReply(QJsonValue(reply));
        if (status > 0) {
            QVERIFY(standIn.setFault("primary", kApiPort, "respond", status, "{}"));
        } else if (status < 0) {
            // Both hosts go down, so that no host is left to answer the request.
            QVERIFY(standIn.setFault("primary", kApiPort, "down"));
            QVERIFY(standIn.setFault("secondary", kApiPort, "down"));
        }
        // Created after the successful fetch, so the expected count of 0 concerns the failing one
        // alone.
        QSignalSpy changed(manager, &DirectoryManager::directoriesChanged);
        const QString got = fetch();
        if (error == "*") {
            QVERIFY(!got.isEmpty());
            QVERIFY(got != "Invalid JSON format");
        } else {
            QCOMPARE(got, error);
        }
        QCOMPARE(changed.size(), 0);
        QCOMPARE(order(manager->directories()), kSorted);
    }

    void emptyReplyEmptiesTheList()
    {
        QCOMPARE(fetch(), QString());
        // An empty object is a valid directory, unlike the empty body among the failures, so it
        // replaces the list and emits the signal.
        setReply(QJsonObject());
        QSignalSpy changed(manager, &DirectoryManager::directoriesChanged);
        QCOMPARE(fetch(), QString());
        QCOMPARE(changed.size(), 1);
        QVERIFY(manager->directories().isEmpty());
    }

    void emptyKeyAnswersAtOnce()
    {
        QString error;
        manager->fetchDirectoriesWithAPIKey(QString(), this, [&](const QString &e) { error = e; });
        // Checked without running the event loop: the callback has to run before the fetch call
        // returns.
        QCOMPARE(error, QString("Invalid API Key"));
        // Gives a request sent by mistake time to arrive before the count is taken.
        QTest::qWait(100);
        QCOMPARE(standIn.requests({}, kApiPort).size(), 0);
    }

    void deadContextStillReplacesTheList()
    {
        QSignalSpy changed(manager, &DirectoryManager::directoriesChanged);
        auto *context = new QObject;
        bool called = false;
        manager->fetchDirectoriesWithAPIKey(kToken, context, [&](const QString &) { called = true; });
        // The context dies before the event loop can deliver the answer. The list is still
        // replaced, but the callback must not run.
        delete context;
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 10000);
        QCOMPARE(order(manager->directories()), kSorted);
        // The callback could come after the signal, so a short wait precedes the check that it
        // stayed away.
        QTest::qWait(100);
        QVERIFY(!called);
    }

    // The key is one path segment, and never written to the log by this class.
    void keyIsEncodedAndNotLogged()
    {
        setReply(J("{'A':{'1':{'number':'101'}}}"), kOddToken);
        KTLogCapture log;
        QCOMPARE(fetch(kOddToken), QString());
        QCOMPARE(order(manager->directories()), QStringList{"A/101"});
        // The slash, question mark, equals sign and hash are percent-encoded, which keeps the key
        // from adding a path segment or starting the query early. The dots stay as they are.
        QCOMPARE(standIn.requests("primary", kApiPort).last()["url"].toString(),
                 QString("/apps.php/voice/extdirectory/odd%2F..%2Fkey%3Fx%3D1%23frag?owner=1"));
        QVERIFY(log.contains("[DirectoryManager] Fetching directories with path: "
                             "/apps.php/voice/extdirectory/<key>?owner=1"));
        // The capture can hold lines of other classes, so only those with the two directory
        // prefixes are checked.
        for (const QString &line : log.lines) {
            if (line.startsWith("[DirectoryManager]") || line.startsWith("[Directory]"))
                QVERIFY2(!line.contains("key?x"), qPrintable(line));
        }
    }

    // Names, handles and user ids of the account reach the log only at debug level.
    void infoLogHoldsCountsOnly()
    {
        // With debug output off, only the counts may appear. The block below ends this capture
        // before the second one starts.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        {
            KTLogCapture log;
            QCOMPARE(fetch(), QString());
            // Four accounts are counted because 'Z' is included, although it yields no directory.
            QVERIFY2(log.contains("[DirectoryManager] Loaded 7 directories from 4 accounts"),
                     qPrintable(log.lines.join('\n')));
            for (const QString &line : log.lines) {
                QVERIFY2(!line.contains("Front desk"), qPrintable(line));
                QVERIFY2(!line.contains("alice.private"), qPrintable(line));
            }
        }
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        KTLogCapture debugLog;
        QCOMPARE(fetch(), QString());
        QVERIFY(debugLog.containsPart("[DirectoryManager] Raw JSON response: "));
        QVERIFY(debugLog.containsPart("alice.private"));
        QLoggingCategory::setFilterRules(QString());
    }

    // A reply overtaken by a later request's reply, or sent before the list was cleared for another
    // account, does not replace the list.
    void outdatedRepliesAreDropped()
    {
        QSignalSpy changed(manager, &DirectoryManager::directoriesChanged);
        int code = 0;
        // The old answer waits at a gate until the later request's answer is in.
        standIn.control("POST", "/gate", QJsonDocument(QJsonObject{{"name", "old"}}).toJson(QJsonDocument::Compact), &code);
        QCOMPARE(code, 200);
        // The count of 1 limits the held answer to the first request, so the second one gets the
        // seeded directory.
        const QJsonObject slowOld{{"host", "primary"}, {"mode", "respond"}, {"port", kApiPort}, {"status", 200},
                                  {"gate", "old"}, {"count", 1}, {"body", "{\"Old\":{\"1\":{\"number\":\"9\"}}}"}};
        standIn.control("POST", "/fault", QJsonDocument(slowOld).toJson(QJsonDocument::Compact), &code);
        QCOMPARE(code, 200);
        QString first = "<not called>";
        manager->fetchDirectoriesWithAPIKey(kToken, nullptr, [&](const QString &e) { first = e; });
        // The first request must be waiting at the gate before the second is sent, otherwise the
        // second could take the held answer.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("old"), 1, 20000);
        QCOMPARE(standIn.requests({}, kApiPort).size(), 1);
        QCOMPARE(fetch(), QString());
        QVERIFY(standIn.release("old"));
        // The overtaken fetch still reports success to its caller. Only its list is dropped, so
        // the signal count stays at the one from the later reply.
        QTRY_COMPARE_WITH_TIMEOUT(first, QString(), 20000);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(order(manager->directories()), kSorted);

        QVERIFY(standIn.setFault("primary", kApiPort, "delay", 0, {}, 500));
        QString late = "<not called>";
        manager->fetchDirectoriesWithAPIKey(kToken, nullptr, [&](const QString &e) { late = e; });
        // Clears while the delayed reply is still under way. The count staying at 1 shows that
        // neither the clearing nor the late reply emits the signal.
        manager->clearDirectories();
        QTRY_COMPARE_WITH_TIMEOUT(late, QString(), 10000);
        QCOMPARE(changed.size(), 1);
        QVERIFY(manager->directories().isEmpty());
    }
};

// Needs no GUI, but the application object's event loop is what delivers the network answers.
QTEST_GUILESS_MAIN(tst_DirectoryFetch)
#include "tst_directoryfetch.moc"
