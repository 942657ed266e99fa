#include "CallHistoryManager.h"
#include "CallHistoryListModel.h"
#include "CallHistoryViewController.h"
#include "KTCallSummaryService.h"
#include "KTCallbackScope.h"
#include "KTHistoryStandIn.h"
#include "KTLogCapture.h"
#include "KTTextLine.h"

#include <QJsonDocument>
#include <QListView>
#include <QTest>
#include <QTimeZone>

using namespace KTHistoryStandIn;

namespace {
// Call ages in the tests are counted back from this moment.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0, 0), QTimeZone::utc());

// The screen's uuids... methods return records despite their names, so their results go through
// here to be compared as strings.
QStringList uuidsOf(const QList<CallHistoryPtr> &list)
{
    QStringList out;
    for (const CallHistoryPtr &r : list)
        out << r->uuid;
    return out;
}

// The call UUIDs of each status query the stand-in received, per host.
QList<QStringList> statusQueries(KTTestStandIn &standIn, const QString &role = QStringLiteral("primary"))
{
    QList<QStringList> out;
    for (const QJsonValue &r : standIn.requests(role, kIntelligencePort)) {
        QStringList uuids;
        // The recorded body is a string and is parsed again here. Order and repeated UUIDs are
        // kept, and a body without callUuids still adds an empty list, so the outer size is the
        // number of requests.
        for (const QJsonValue &u : QJsonDocument::fromJson(r["body"].toString().toUtf8()).object()["callUuids"].toArray())
            uuids << u.toString();
        out << uuids;
    }
    return out;
}
} // namespace

class tst_CallSummaries : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    QDateTime now = kNow;
    KTCallSummaryService *service = nullptr;

    // The keys of callStatus are call UUIDs, and each value is the status object for that call.
    bool seedStatus(const QJsonObject &callStatus)
    {
        return standIn.setState(QJsonObject{{"intelligence", QJsonObject{{"callStatus", callStatus}}}});
    }

    // Blocks until the service answers. Failure and "nothing known" both come back as an empty
    // map, so tests that need the difference look at the recorded requests or the log.
    QVariantMap query(const QStringList &uuids, QObject *context = nullptr)
    {
        KTCallbackScope scope;
        QVariantMap result;
        bool done = false;
        service->fetchStatusForCallUUIDs(uuids, context, scope([&](const QVariantMap &m) {
            result = m;
            done = true;
        }));
        // The lambda takes the plain return the macro executes on failure, which this function
        // could not compile with its own return type.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 15000); }();
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn, {"account", "contacts", "intelligence"}), qPrintable(standIn.lastError()));
        CallHistory::setClock([this] { return now; });
    }

    void init()
    {
        now = kNow;
        QVERIFY(standIn.reset());
        // An empty history reply, so a fetch adds nothing to the records a test puts in itself.
        QVERIFY(seed(standIn, J("[]")));
        signIn();
        service = new KTCallSummaryService(this);
        // The instance outlives the single test, and its local records would otherwise show up in
        // the next one.
        CallHistoryManager::instance()->clear();
        // The scale is static and failures() shrinks it. Setting it back here works even if that
        // test returned early.
        KTCallSummaryService::setTimeScale(1);
    }
    // The service ends with its test: an answer a failed test left under way reaches nobody.
    void cleanup() { delete std::exchange(service, nullptr); }

    // What the phone screen does: ask for the calls awaiting a summary, hand the ready texts back.
    void summariesEndToEnd()
    {
        auto *manager = CallHistoryManager::instance();
        // makeLocal() stamps records from the clock, so now is moved before each group: two calls
        // 29 minutes old, then one of 31 and one of 30, added out of time order on purpose.
        now = kNow.addSecs(-29 * 60);
        manager->addLocalCallRecord(CallHistory::makeLocal("5553330000", CallHistory::Incoming, CallHistory::Answered, "U29", ""));
        manager->addLocalCallRecord(CallHistory::makeLocal("5553330001", CallHistory::Incoming, CallHistory::Missed, "MISSED", ""));
        now = kNow.addSecs(-31 * 60);
        manager->addLocalCallRecord(CallHistory::makeLocal("5553330002", CallHistory::Outgoing, CallHistory::Answered, "U31", ""));
        now = kNow.addSecs(-30 * 60);
        manager->addLocalCallRecord(CallHistory::makeLocal("5553330003", CallHistory::Outgoing, CallHistory::Answered, "U30", ""));
        now = kNow;
        // U29 has a finished text with blanks at both ends and characters that could pass for
        // markup; U30 has a state but no text yet.
        QVERIFY(seedStatus(QJsonObject{
            {"U29", QJsonObject{{"state", "COMPLETE"},
                                {"summary", QJsonObject{{"call_summary", QJsonObject{{"summary", "  Asked about <b>billing</b> & the late invoice for March, "
                                                                                                 "and wants a call back before Friday.  "}}}}}}},
            {"U30", QJsonObject{{"state", "PROCESSING"}}}}));

        CallHistoryViewController screen;
        screen.resize(360, 500);
        screen.setHeaderHidden(true);
        screen.setReservesStatusArea(true);
        screen.show();
        // The age limit of 30 minutes is inclusive: U30 is in and U31 out. The second list has no
        // such limit, but missed calls are left out of both.
        QCOMPARE(uuidsOf(screen.uuidsAwaitingSummary()), (QStringList{"U29", "U30"}));
        QCOMPARE(uuidsOf(screen.uuidsWithoutSummaryState()), (QStringList{"U29", "U30", "U31"}));

        QStringList uuids = uuidsOf(screen.uuidsAwaitingSummary());
        const QVariantMap statuses = query(uuids, &screen);
        for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
            const QVariantMap entry = it.value().toMap();
            const QString text = entry["summary"].toMap()["call_summary"].toMap()["summary"].toString();
            // U30 is still processing and gets no text here, so it goes on awaiting its summary.
            if (entry["state"] == "COMPLETE" && !text.isEmpty())
                screen.setSummaryState(text, it.key());
        }
        QCOMPARE(statusQueries(standIn), QList<QStringList>{uuids});

        // The outer blanks go, while the tags and the ampersand stay as plain characters.
        const QString trimmed = "Asked about <b>billing</b> & the late invoice for March, and wants a call back before Friday.";
        QCOMPARE(screen.summaryForUuid("U29"), trimmed);
        const CallHistoryPtr record = screen.listModel()->recordAt(0);
        // rowHint() is the height the model asks for, shown() the layout within the rectangle the
        // view really gives the row. They are separate because the view follows the model later.
        const auto rowHint = [&screen] { return screen.listModel()->index(0).data(Qt::SizeHintRole).toSize().height(); };
        const auto shown = [&screen] {
            const QRect rect = screen.listView()->visualRect(screen.listModel()->index(0));
            return screen.rowLayout(0, rect.size());
        };
        QCOMPARE(record->uuid, QString("U29"));
        QCOMPARE(shown().summaryText, trimmed);
        // The extra height is the wrapped text plus 8, and the row is that on top of 38. For a
        // text 48 high, extra is 56 and the row 94; the text starts at 42 and ends at 90, leaving
        // 4 above and below.
        const int extra = screen.summaryHeight(record, screen.summaryTextWidth());
        KTPhoneKit::KTTextLine measure(trimmed);
        CallHistoryViewController::styleSummaryLine(&measure, true);
        QCOMPARE(extra, measure.heightForWidth(screen.summaryTextWidth()) + 8);
        // A single line plus 8 falls short of this at ordinary font sizes, so the text must really
        // have wrapped.
        QVERIFY(extra > 2 * QFontMetrics(measure.font()).lineSpacing());
        QCOMPARE(rowHint(), 38 + extra);
        // The view lays its rows out again from the event loop, so its height is waited for,
        // unlike the model's hint.
        QTRY_COMPARE(screen.listView()->visualRect(screen.listModel()->index(0)).height(), 38 + extra);
        QCOMPARE(shown().summary, QRect(48, 38 + 4, screen.summaryTextWidth(), extra - 8));
        QCOMPARE(uuidsOf(screen.uuidsAwaitingSummary()), QStringList{"U30"});

        // Narrower list: the heights follow the width once.
        screen.resize(300, 500);
        // The expected height is worked out anew at each try, since the text width itself changes
        // with the resize.
        QTRY_VERIFY(rowHint() == 38 + screen.summaryHeight(record, screen.summaryTextWidth()));

        // A blank text removes the summary.
        screen.setSummaryState("   ", "U29");
        QCOMPARE(screen.summaryForUuid("U29"), QString());
        QCOMPARE(rowHint(), 38);
        // A text without a UUID is not stored, so it cannot turn up on records that have none.
        screen.setSummaryState("x", "");
        QCOMPARE(screen.summaryForUuid(""), QString());

        // The surface keeps no room for summaries: its rows have no summary line.
        screen.setSummaryState("back", "U29");
        screen.setReservesStatusArea(false);
        QCOMPARE(rowHint(), 38);
        QVERIFY(shown().summaryText.isEmpty());
        QVERIFY(shown().summary.isEmpty());
        screen.setReservesStatusArea(true);

        screen.setSummaryState("one", "U29");
        screen.setSummaryState("two", "U30");
        KTLogCapture log;
        QVERIFY(screen.uuidsAwaitingSummary().isEmpty());
        // Every record is counted under one reason: two have a text, one was missed and one is too
        // old, which makes up the 4.
        QVERIFY(log.contains("[KTCallSummary] none awaiting: noUuid=0 have=2 missed=1 tooOld=1 of 4"));
    }

    // Blank UUIDs are dropped before the limit of 50 is applied. With a blank at index 3, the
    // first 51 entries hold the 50 real ones C00 to C49. Were the limit applied first, C49 would
    // be missing.
    void firstFiftyAreAsked()
    {
        QStringList uuids;
        for (int i = 0; i < 60; ++i)
            uuids << QString("C%1").arg(i, 2, 10, QChar('0'));
        uuids.insert(3, QString());
        query(uuids);
        QStringList expected = uuids.mid(0, 51);
        expected.removeAll(QString());
        // One inner list means one request: C50 to C59 are left out, not sent in a second query.
        QCOMPARE(statusQueries(standIn), QList<QStringList>{expected});
        QCOMPARE(standIn.requests("primary", kIntelligencePort).first()["headers"]["x-api-key"].toString(), kToken);
    }

    // The service sends the list as given, so a caller who wants each call asked once has to
    // remove repeats.
    void duplicatesAreAskedTwice()
    {
        query({"D", "D"});
        QCOMPARE(statusQueries(standIn), (QList<QStringList>{{"D", "D"}}));
    }

    // Just the exact state "NEVER" is remembered; lower case or a trailing blank does not count.
    // The service notes it before and apart from the completion, so a dead context does not lose
    // it.
    void neverIsRememberedEvenAfterContextDied()
    {
        QVERIFY(seedStatus(QJsonObject{{"N1", QJsonObject{{"state", "NEVER"}}},
                                       {"N2", QJsonObject{{"state", "never"}}},
                                       {"N3", QJsonObject{{"state", "NEVER "}}},
                                       {"OK", QJsonObject{{"state", "COMPLETE"}}}}));
        auto *context = new QObject;
        bool called = false;
        service->fetchStatusForCallUUIDs({"N1", "N2", "N3", "OK", "UNKNOWN"}, context, [&](const QVariantMap &) { called = true; });
        delete context;
        // The completion will not come, so the remembered set is what shows that the reply was
        // handled.
        QTRY_COMPARE_WITH_TIMEOUT(service->neverSummaryUUIDs(), QSet<QString>{"N1"}, 15000);
        QVERIFY(!called);

        const QVariantMap reply = query({"N1", "OK"});
        QCOMPARE(reply.keys(), QStringList{"OK"});
        // N1 was filtered out before sending, which is also why the reply has no entry for it.
        QCOMPARE(statusQueries(standIn).last(), QStringList{"OK"});
        // Nothing left to ask: answered at once, nothing sent.
        const int sent = standIn.requests("primary", kIntelligencePort).size();
        bool atOnce = false;
        service->fetchStatusForCallUUIDs({"N1", ""}, nullptr, [&](const QVariantMap &m) { atOnce = m.isEmpty(); });
        QVERIFY(atOnce);
        // Forgets the remembered UUIDs, so N1 is asked about again and the count rises by one.
        service->reset();
        query({"N1"});
        QCOMPARE(standIn.requests("primary", kIntelligencePort).size(), sent + 1);
    }

    // A status of 0 marks faults that give no HTTP answer, and an empty logLine skips the log
    // check.
    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("503") << "respond" << 503 << "[KTCallSummary] POST /api/intelligence/call-status -> HTTP 503";
        QTest::newRow("not JSON") << "respond" << 200 << "";
        QTest::newRow("primary down") << "down" << 0 << "";
        QTest::newRow("time-out") << "blackhole" << 0 << "";
    }
    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QString, logLine);
        // Shortens the service's waiting times so that the row without any answer ends within the
        // 5 s checked below.
        KTCallSummaryService::setTimeScale(0.02);
        QVERIFY(setFault(standIn, "primary", kIntelligencePort, fault, status, "{not json"));
        KTLogCapture log;
        QElapsedTimer timer;
        timer.start();
        // All four failures reach the caller as the same empty map; the cause is at most in the
        // log.
        QCOMPARE(query({"A"}), QVariantMap());
        QVERIFY(timer.elapsed() < 5000);
        if (!logLine.isEmpty())
            QVERIFY(log.contains(logLine));
        // The query is not repeated on the secondary host, even when the primary is down.
        QCOMPARE(standIn.requests("secondary", kIntelligencePort).size(), 0);
        QVERIFY(setFault(standIn, "primary", kIntelligencePort, "none"));
    }

    // Both calls answer before they return, so their results are checked without waiting. The
    // status query has no error argument and gives an empty map, while getPath() names the reason.
    void noApiKeyAnswersAtOnce()
    {
        signOut();
        bool statusDone = false;
        service->fetchStatusForCallUUIDs({"A"}, this, [&](const QVariantMap &m) { statusDone = m.isEmpty(); });
        QVERIFY(statusDone);
        QString error;
        service->getPath("/api/intelligence/number/5553330000?tz=UTC", this, [&](const QVariant &v, const QString &e) {
            QVERIFY(v.isNull());
            error = e;
        });
        QCOMPARE(error, QString("Not authenticated"));
        QTest::qWait(200);
        QCOMPARE(standIn.requests("", kIntelligencePort).size(), 0);
    }

    void getPath()
    {
        QVERIFY(standIn.setState(QJsonObject{{"intelligence", QJsonObject{{"numbers", QJsonObject{
            {"5553330000", QJsonObject{{"days", QJsonArray{QJsonObject{{"title", "Today"}}}}}}}}}}}));
        QVariant value;
        QString error = "<not called>";
        // The path goes out as given: the %2F must be neither decoded to a slash nor escaped again
        // to %252F, which the recorded URL confirms.
        service->getPath("/api/intelligence/number/5553330000?tz=Europe%2FBerlin", nullptr, [&](const QVariant &v, const QString &e) {
            value = v;
            error = e;
        });
        QTRY_VERIFY_WITH_TIMEOUT(error != "<not called>", 15000);
        QCOMPARE(error, QString());
        QCOMPARE(value.toMap()["days"].toList().first().toMap()["title"].toString(), QString("Today"));
        QCOMPARE(requestUrls(standIn, "primary", kIntelligencePort),
                 QStringList{"GET /api/intelligence/number/5553330000?tz=Europe%2FBerlin"});

        KTLogCapture log;
        // Put back so that the next wait sees the second answer and not the first. value is left
        // filled on purpose: the null check then proves that the failed call overwrote it.
        error = "<not called>";
        service->getPath("/api/intelligence/number/000", nullptr, [&](const QVariant &v, const QString &e) {
            value = v;
            error = e;
        });
        QTRY_VERIFY_WITH_TIMEOUT(error != "<not called>", 15000);
        QCOMPARE(error, QString("HTTP 404"));
        QVERIFY(value.isNull());
        QVERIFY(log.contains("[KTCallSummary] GET /api/intelligence/number/000 -> HTTP 404"));
    }
};

// The screen is a widget, so unlike the manager's tests these need a full application object.
QTEST_MAIN(tst_CallSummaries)
#include "tst_callsummaries.moc"
