/*
 * Drives a real phone screen against a local server and checks which calls it asks a summary for,
 * how long it pauses between polls and what its history list then shows. Records get their age
 * from a clock that reads `now`, so no test has to wait for calls to grow old. Answers are seeded
 * first, then a poll is fired by hand and the server's request log is read back. The slots run in
 * declared order and share the server and the history of calls: the second slot works on the calls
 * the first one left.
 */
#include "CallHistoryManager.h"
#include "CallHistoryViewController.h"
#include "KTLogCapture.h"
#include "KTPhoneStandIn.h"
#include "KTPhoneViewController.h"

#include <QTest>
#include <QTimeZone>

using namespace KTPhoneStandIn;

namespace {
// A fixed moment in UTC, so the age of a call depends neither on the time of the run nor on the
// local time zone.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0, 0), QTimeZone::utc());

// The call UUIDs of each status query the stand-in received.
QList<QStringList> statusQueries(KTTestStandIn &standIn)
{
    QList<QStringList> out;
    for (const QJsonValue &r : standIn.requests("primary", kIntelligencePort)) {
        if (!r["url"].toString().endsWith("/call-status"))
            continue;
        QStringList uuids;
        // The body is logged as text, so it is parsed a second time here. A body without callUuids
        // gives an empty list, which still counts as a query.
        for (const QJsonValue &u : QJsonDocument::fromJson(r["body"].toString().toUtf8()).object()["callUuids"].toArray())
            uuids << u.toString();
        // Sorted so that the comparisons do not depend on the order in which the screen names the
        // calls.
        uuids.sort();
        out << uuids;
    }
    return out;
}

// The status entry of a finished summary. An empty text is a valid case too: the call is COMPLETE
// but still has nothing to show.
QJsonObject complete(const QString &text)
{
    return QJsonObject{{"state", "COMPLETE"}, {"summary", QJsonObject{{"call_summary", QJsonObject{{"summary", text}}}}}};
}
} // namespace

class tst_PhoneSummaries : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    QDateTime now = kNow;

    void add(int minutesAgo, CallHistory::Status status, const QString &uuid)
    {
        // makeLocal takes no time, so the clock is set back while the record is made: 90 minutes
        // ago means 10:30. The number comes from the history size, so the eighth call gets
        // 5550000007.
        now = kNow.addSecs(-60 * minutesAgo);
        CallHistoryManager::instance()->addLocalCallRecord(
            CallHistory::makeLocal(QString("55500000%1").arg(CallHistoryManager::instance()->history().size(), 2, 10, QChar('0')),
                                   CallHistory::Incoming, status, uuid, QString()));
        now = kNow;
    }

    // Fires the armed poll and returns the pause it had been armed with.
    int firePoll(KTPhoneViewController *screen)
    {
        QTimer *timer = screen->summaryPollTimer();
        // -1 equals no real pause, so a comparison with an expected pause also fails when no poll
        // is armed.
        if (!timer || !timer->isActive())
            return -1;
        // Read before the time-out runs, because its handler arms the timer again with the next
        // pause.
        const int pause = timer->interval();
        // As a single-shot timer expires: inactive, then its time-out.
        timer->stop();
        QMetaObject::invokeMethod(timer, "timeout");
        return pause;
    }

    bool seedStatus(const QJsonObject &callStatus)
    {
        return standIn.setState(QJsonObject{{"intelligence", QJsonObject{{"callStatus", callStatus}}}});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        QVERIFY(seedPhone(standIn, {}, {}));
        signIn();
        // The lambda reads `now` at each call, which is what lets add() shift the time.
        CallHistory::setClock([this] { return now; });
    }

    void pollingOverTwentyCalls()
    {
        CallHistoryManager::instance()->clear();
        // 20 calls: 5 will have a summary, 3 missed, 2 without a call UUID, 10 others (4 recent).
        for (int i = 0; i < 5; ++i)
            add(10, CallHistory::Answered, QString("S%1").arg(i));
        for (int i = 0; i < 3; ++i)
            add(5, CallHistory::Missed, QString("M%1").arg(i));
        add(5, CallHistory::Answered, QString());
        add(90, CallHistory::Answered, QString());
        // W0 to W3 are 5 to 8 minutes old, W4 to W9 are 124 to 129 minutes old.
        for (int i = 0; i < 10; ++i)
            add(i < 4 ? 5 + i : 120 + i, CallHistory::Answered, QString("W%1").arg(i));
        // W3, W4 and W6 to W9 get no entry, so a query about all ten W calls brings back four: W0,
        // W1, W2 and W5.
        QVERIFY(seedStatus(QJsonObject{{"W0", complete("Wants a quote for ten seats")},
                                       {"W1", complete("")},
                                       {"W2", QJsonObject{{"state", "PROCESSING"}}},
                                       {"W5", complete("Older call, summary arrived late")},
                                       {"S0", complete("never asked again")}}));

        KTPhoneViewController screen;
        CallHistoryViewController *list = screen.historyList();
        list->reloadData();
        QCOMPARE(list->shownRecords().size(), 20);
        for (int i = 0; i < 5; ++i)
            list->setSummaryState(QString("summary %1").arg(i), QString("S%1").arg(i));

        KTLogCapture log;
        screen.resize(900, 640);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        const QStringList all{"W0", "W1", "W2", "W3", "W4", "W5", "W6", "W7", "W8", "W9"};
        // The first query goes by need and not by age: 20 calls less 5 with a summary, 3 missed
        // and 2 without a UUID leave ten.
        QTRY_COMPARE_WITH_TIMEOUT(statusQueries(standIn), QList<QStringList>{all}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(list->summaryForUuid("W0"), QString("Wants a quote for ten seats"), 10000);
        QCOMPARE(list->summaryForUuid("W5"), QString("Older call, summary arrived late"));
        QCOMPARE(list->summaryForUuid("W1"), QString());
        QVERIFY(log.contains("[KTCallSummary] fetch: 10 of 20 rows"));
        QVERIFY(log.containsPart("[KTCallSummary] asking about 10 uuids, first=W"));
        QVERIFY(log.contains("[KTCallSummary] server returned 4 entries"));
        QVERIFY(log.contains("[KTCallSummary]   W2 -> PROCESSING"));

        // Polls ask only about recent calls that still wait, with growing pauses.
        QCOMPARE(firePoll(&screen), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(statusQueries(standIn).size(), 2, 10000);
        // W0 has its text by now and W4 to W9 are too old for a poll. W1 is asked again because
        // its finished summary was blank.
        QCOMPARE(statusQueries(standIn).last(), (QStringList{"W1", "W2", "W3"}));
        QCOMPARE(screen.summaryPollAttempt(), 1);
        QCOMPARE(firePoll(&screen), 30000);
        QCOMPARE(firePoll(&screen), 60000);
        QCOMPARE(firePoll(&screen), 120000);
        // The pause doubles from 15 to 120 seconds and then stays there. Each poll arms the next
        // one without waiting for an answer, so they can be fired in a row.
        QCOMPARE(firePoll(&screen), 120000);
        // One query from showing the screen and five from the polls.
        QTRY_COMPARE_WITH_TIMEOUT(statusQueries(standIn).size(), 6, 10000);

        // Hiding cancels the poll; showing starts over.
        screen.hide();
        QVERIFY(!screen.summaryPollTimer());
        QTest::qWait(50);
        screen.show();
        QCOMPARE(screen.summaryPollAttempt(), 0);
        QVERIFY(screen.summaryPollTimer());
        QCOMPARE(screen.summaryPollTimer()->interval(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(statusQueries(standIn).size(), 7, 10000);
        // A fresh showing asks about old calls again. Only W0 and W5 have a text, which leaves
        // eight.
        QCOMPARE(statusQueries(standIn).last(), (QStringList{"W1", "W2", "W3", "W4", "W6", "W7", "W8", "W9"}));

        // Every waiting call gets its summary: the poll already armed the next, which asks nothing.
        QVERIFY(seedStatus(QJsonObject{{"W1", complete("one")}, {"W2", complete("two")}, {"W3", complete("three")}}));
        QCOMPARE(firePoll(&screen), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(list->summaryForUuid("W3"), QString("three"), 10000);
        QCOMPARE(statusQueries(standIn).size(), 8);
        QCOMPARE(firePoll(&screen), 30000);
        QTest::qWait(300);
        // W4 and W6 to W9 still have no summary, but they are too old for a poll, so nothing is
        // sent and no further poll is armed.
        QCOMPARE(statusQueries(standIn).size(), 8);
        QVERIFY(!screen.summaryPollTimer() || !screen.summaryPollTimer()->isActive());
        QVERIFY(log.contains("[KTCallSummary] fetch: 0 of 20 rows"));
    }

    void answerAfterTheScreenIsGone()
    {
        // Empties the request log, so that the count below starts from zero.
        QVERIFY(standIn.reset());
        QVERIFY(seedPhone(standIn, {}, {}));
        QVERIFY(seedStatus(QJsonObject{{"W4", complete("late")}}));
        QVERIFY(standIn.setFault("primary", kIntelligencePort, "delay", 0, {}, 800));
        auto *screen = new KTPhoneViewController;
        screen->historyList()->reloadData();
        screen->show();
        // The screen may go only once its query has reached the server, otherwise no answer would
        // be under way.
        QTRY_COMPARE_WITH_TIMEOUT(statusQueries(standIn).size(), 1, 10000);
        delete screen;
        // Outlasts the 800 ms delay, so the answer arrives while the receiver is gone. The check
        // is that the program survives it.
        QTest::qWait(1500);
        QVERIFY(standIn.setFault("primary", kIntelligencePort, "none"));
    }
};

QTEST_MAIN(tst_PhoneSummaries)
#include "tst_phonesummaries.moc"
