#include "KTNumberSummaryViewController.h"
#include "KTPhoneKitColors.h"
#include "KTPhoneStandIn.h"
#include "KTTextLine.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

using namespace KTPhoneStandIn;

namespace {
// With summary left null the record has no "summary" key at all; otherwise the text sits nested as
// summary, call_summary, summary.
QJsonObject call(const char *disposition, const char *direction, int billsec, const char *summary = nullptr)
{
    QJsonObject c{{"recordType", "call"}, {"direction", direction}, {"calldate", "9:41 AM"},
                  {"billsec", billsec}, {"disposition", disposition}};
    if (summary)
        c["summary"] = QJsonObject{{"call_summary", QJsonObject{{"summary", summary}}}};
    return c;
}

QJsonObject note(const char *text, const char *author)
{
    return QJsonObject{{"recordType", "note"}, {"date", "Mar 9"}, {"noteText", text}, {"authorName", author}};
}

// Title texts of the rows, day headers marked with "# ".
QStringList rowTitles(KTNumberSummaryViewController *view)
{
    QStringList out;
    QLayout *layout = view->contentLayout();
    for (int i = 0; i < layout->count(); ++i) {
        // Spacers and stretches hold no widget and give no row.
        QWidget *w = layout->itemAt(i)->widget();
        if (!w)
            continue;
        // A text line placed directly in the layout is a day header. In a record row the text
        // lines are children of the row's widget, so they are collected and joined, as in "✎ Note
        // · Mar 9 / Paid".
        if (auto *line = dynamic_cast<KTPhoneKit::KTTextLine *>(w)) {
            out << "# " + line->text();
            continue;
        }
        const auto lines = w->findChildren<KTPhoneKit::KTTextLine *>();
        QStringList texts;
        for (KTPhoneKit::KTTextLine *l : lines)
            texts << l->text();
        out << texts.join(" / ");
    }
    return out;
}
} // namespace

class tst_NumberSummary : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;

    // The key must be the digits that the view puts in its request: "+1 (555) 123-4567" is asked
    // for as 15551234567, with the leading 1 kept, and "x2045" as 2045.
    bool seedNumber(const QString &digits, const QJsonValue &reply)
    {
        return standIn.setState(QJsonObject{{"intelligence", QJsonObject{{"numbers", QJsonObject{{digits, reply}}}}}});
    }

    QStringList numberRequests()
    {
        QStringList out;
        for (const QJsonValue &r : standIn.requests("", kIntelligencePort))
            out << r["url"].toString();
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        QVERIFY(seedPhone(standIn, {}, {}));
        signIn();
    }

    // Runs before each data row too. counts() compares the whole request log with a single URL,
    // which holds only if the log starts empty.
    void init()
    {
        QVERIFY(standIn.reset());
        QVERIFY(seedPhone(standIn, {}, {}));
    }

    void counts_data()
    {
        QTest::addColumn<QJsonValue>("reply");
        QTest::addColumn<QString>("counts");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("rows");
        // 95 seconds read as "1m 35s", and 60 as "1m" without a seconds part. "ANSWERED" and
        // "answered" count alike, so only the last of the three calls is missed. Markup in a
        // summary has to appear as typed.
        QTest::newRow("three calls, one missed")
            << QJsonValue(QJsonObject{{"days", QJsonArray{QJsonObject{
                   {"title", "Today"},
                   {"records", QJsonArray{call("ANSWERED", "OUTGOING", 95, "Asked about <b>billing</b>"),
                                          call("answered", "INCOMING", 60), call("NO ANSWER", "INCOMING", 0)}}}}}})
            << "3 calls · 1 missed" << QString()
            << QStringList{"# Today", "↗ 9:41 AM · 1m 35s / Asked about <b>billing</b>", "↙ 9:41 AM · 1m",
                           "↙ 9:41 AM · NO ANSWER"};
        // A blank disposition counts as missed and gets the wording "No answer" in its row.
        QTest::newRow("empty disposition")
            << QJsonValue(QJsonObject{{"days", QJsonArray{QJsonObject{{"title", "Mon"}, {"records", QJsonArray{call("", "INCOMING", 0)}}}}}})
            << "1 call · 1 missed" << QString() << QStringList{"# Mon", "↙ 9:41 AM · No answer"};
        // The call count stays even at zero, while a missed count of zero is left out. An empty
        // author drops the last part of the note's title.
        QTest::newRow("notes only")
            << QJsonValue(QJsonObject{{"days", QJsonArray{QJsonObject{
                   {"title", "Yesterday"}, {"records", QJsonArray{note("Call back Friday", "Ann"), note("Paid", "")}}}}}})
            << "0 calls · 2 notes" << QString()
            << QStringList{"# Yesterday", "✎ Note · Mar 9 · Ann / Call back Friday", "✎ Note · Mar 9 / Paid"};
        // With an empty vmSummary the row falls back to the transcript.
        QTest::newRow("voicemail")
            << QJsonValue(QJsonObject{{"days", QJsonArray{QJsonObject{
                   {"title", "Today"},
                   {"records", QJsonArray{QJsonObject{{"recordType", "voicemail"}, {"date", "8:00 AM"}, {"vmDuration", 42},
                                                      {"vmSummary", ""}, {"vmTranscript", "Hi, it's Ann"}}}}}}}})
            << "0 calls · 1 voicemail" << QString() << QStringList{"# Today", "✉ Voicemail · 8:00 AM · 42s / Hi, it's Ann"};
        // An object in place of the list is read as no days: the load succeeds with "0 calls". In
        // the next row the whole reply has the wrong type, which is a failed load with blank
        // counts.
        QTest::newRow("days not a list") << QJsonValue(QJsonObject{{"days", QJsonObject{{"title", "Today"}}}}) << "0 calls"
                                         << "No recent activity for this number." << QStringList{};
        QTest::newRow("not an object") << QJsonValue(QJsonArray{1, 2}) << ""
                                       << "Could not load call history for this number." << QStringList{};
    }

    void counts()
    {
        QFETCH(QJsonValue, reply);
        QFETCH(QString, counts);
        QFETCH(QString, message);
        QFETCH(QStringList, rows);
        QVERIFY(seedNumber("15551234567", reply));
        KTNumberSummaryViewController view("+1 (555) 123-4567", "");
        view.resize(320, 500);
        view.show();
        // No event loop has run since show(), so the answer cannot have been handled yet and the
        // loading text must still stand.
        QCOMPARE(view.messageLabel()->text(), QString("Loading…"));
        QTRY_VERIFY_WITH_TIMEOUT(view.isLoaded(), 10000);
        QCOMPARE(numberRequests(), QStringList{"/api/intelligence/number/15551234567?tz=America%2FNew_York"});
        QCOMPARE(view.countsLabel()->text(), counts);
        QCOMPARE(view.titleLine()->text(), QString("(555) 123-4567"));
        if (message.isEmpty()) {
            // Page 1 of the stack holds the rows; with a message to show, the message label is the
            // current page instead.
            QCOMPARE(view.stack()->currentIndex(), 1);
        } else {
            QCOMPARE(view.stack()->currentWidget(), view.messageLabel());
            QCOMPARE(view.messageLabel()->text(), message);
        }
        QCOMPARE(rowTitles(&view), rows);
        if (counts.contains("missed")) {
            // Data rows that mention "missed" must put the missed call last. Header and records
            // each take one layout place, so four expected rows put it at index 3, and two at
            // index 1.
            auto *missedRow = view.contentLayout()->itemAt(rows.size() - 1)->widget();
            auto *title = missedRow->findChildren<KTPhoneKit::KTTextLine *>().first();
            QCOMPARE(title->color(), KTPhoneKit::redColor());
        }
        // Shown again: no second request.
        view.hide();
        view.show();
        // Gives an unwanted second request time to reach the log before it is counted.
        QTest::qWait(100);
        QCOMPARE(numberRequests().size(), 1);
    }

    void failureAfterGoodLoadClearsRows()
    {
        QVERIFY(seedNumber("2045", QJsonObject{{"days", QJsonArray{QJsonObject{
                                                   {"title", "Today"}, {"records", QJsonArray{call("ANSWERED", "INCOMING", 5)}}}}}}));
        KTNumberSummaryViewController view("x2045", "Kim Lee");
        // A name handed to the view is used as the title instead of the number.
        QCOMPARE(view.titleLine()->text(), QString("Kim Lee"));
        view.reload();
        // Two rows: the day header and its one call. The view is never shown here, so reload() has
        // to work while hidden.
        QTRY_COMPARE_WITH_TIMEOUT(rowTitles(&view).size(), 2, 10000);
        QVERIFY(standIn.setFault("primary", kIntelligencePort, "respond", 500, "{}"));
        view.reload();
        QTRY_COMPARE_WITH_TIMEOUT(view.messageLabel()->text(), QString("Could not load call history for this number."), 10000);
        // Rows from the good load must not linger behind the error message.
        QTRY_COMPARE(rowTitles(&view), QStringList{});
        QCOMPARE(view.stack()->currentWidget(), view.messageLabel());
        QVERIFY(standIn.setFault("primary", kIntelligencePort, "none"));
    }

    void lateAnswerOfAnEarlierRequestIsDropped()
    {
        QVERIFY(seedNumber("2045", QJsonObject{{"days", QJsonArray{QJsonObject{
                                                   {"title", "Today"}, {"records", QJsonArray{call("ANSWERED", "INCOMING", 5)}}}}}}));
        KTNumberSummaryViewController view("2045", "");
        QVERIFY(standIn.setFault("primary", kIntelligencePort, "respond", 500, "{}", 1500));
        view.reload();
        QTRY_COMPARE_WITH_TIMEOUT(numberRequests().size(), 1, 20000);
        QVERIFY(standIn.setFault("primary", kIntelligencePort, "none"));
        view.reload();
        QTRY_COMPARE_WITH_TIMEOUT(rowTitles(&view).size(), 2, 10000);
        // Outlasts the 1500 delay, so the old failure arrives while the newer rows are showing.
        // Checking at once would pass without testing anything.
        QTest::qWait(2000);
        QCOMPARE(rowTitles(&view).size(), 2);
        QCOMPARE(view.countsLabel()->text(), QString("1 call"));
    }

    void numberWithoutDigits()
    {
        KTNumberSummaryViewController view("anonymous", "");
        view.reload();
        QCOMPARE(view.messageLabel()->text(), QString("No number to look up."));
        // The message is there as soon as reload() returns; the wait is only for a request that
        // should not be sent.
        QTest::qWait(200);
        QCOMPARE(numberRequests(), QStringList{});
    }

    void serviceTextIsPlain()
    {
        KTNumberSummaryViewController view("<img src=x>", "");
        // Left to its default, a QLabel guesses the format and could render this text as HTML.
        QCOMPARE(view.numberLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(view.numberLabel()->text(), QString("<img src=x>"));
        QSignalSpy intel(&view, &KTNumberSummaryViewController::didRequestIntelligenceForNumber);
        view.intelligenceButton()->click();
        // The signal carries the number exactly as given to the view, not its digits.
        QCOMPARE(intel.first().first().toString(), QString("<img src=x>"));
    }
};

// Supplies main(), so this file builds into a test program of its own. The include after it is
// needed because a Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_NumberSummary)
#include "tst_numbersummary.moc"
