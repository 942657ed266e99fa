// What each call-intelligence row shows: call heads and bodies, opened analyses, voicemails, notes
// and day headings, read back from the widgets a user sees.

#include "CIKit.h"
#include "CIRowAccess.h"
#include "CIWidgets.h"
#include "CallIntelligenceViewController.h"
#include "KTTestRichText.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace {

QStringList labelTexts(const CIRowView &row)
{
    return row.labelTexts();
}

QStringList buttonTips(const CIRowView &row)
{
    return row.buttonTips();
}

// Empty when the row has no such button, so tests can check for absence as well as use the button
// found.
std::optional<CIRowButton> buttonWithTip(const CIRowView &row, const QString &tip)
{
    return row.buttonWithTip(tip);
}

// Shows one number's history made of the given records on a fresh screen.
void showRecords(CallIntelligenceViewController &vc, const QList<CIRecordPtr> &records)
{
    // As wide as the screen in a main pane: names and numbers are not cut.
    vc.resize(720, 900);
    vc.show();
    // The history page lists a summary row, then the day heading, then the records. The first
    // record is therefore row 2, the index used throughout the tests below.
    vc.page = CIPage::NumberHistory;
    vc.currentGroup = QSharedPointer<CINumberGroup>::create();
    vc.currentGroup->number = "5551230001";
    auto day = QSharedPointer<CIDayGroup>::create();
    day->title = "Today";
    day->lastDate = "10:15 AM";
    day->records = records;
    // Replaces the days shown before, so a second call with new records acts like a reload.
    vc.dayGroups = {day};
    // The fields above are set directly, so the rows do not follow them until the list is rebuilt.
    vc.rebuildList();
}

// A rating of 0 still creates an analysis object; tests that want none leave the call's summary
// pointer null instead.
QSharedPointer<CICallAnalysis> analysis(qint64 rating, const QString &summary = "Customer asked about billing")
{
    auto a = QSharedPointer<CICallAnalysis>::create();
    a->summary = summary;
    a->overallRating = rating;
    // The angle brackets let callBody() see whether the purpose is escaped before it goes into
    // rich text.
    a->callPurpose = "Billing <question>";
    return a;
}

} // namespace

// Each test builds records in memory, shows them with showRecords() and reads the drawn row back
// through ciRow(), so no service or parser takes part.
class TestCIRows : public QObject
{
    Q_OBJECT
private slots:
    // The brief state is matched by exact case: AVAILABLE offers the brief for viewing and PENDING
    // says so, while lower-case "available" ends up as an offer to order one. An extension name
    // without a number shows nothing.
    void callHead_data()
    {
        QTest::addColumn<QString>("extName");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("brief");
        QTest::addColumn<QString>("extensionText");
        QTest::addColumn<QString>("briefText");
        QTest::addColumn<QString>("briefTip");
        QTest::newRow("name without number") << "Sales" << "" << "AVAILABLE" << "" << "Call Brief" << "View Call Brief";
        QTest::newRow("number only") << "" << "101" << "PENDING" << "x101" << "Pending..." << "Call Brief Pending";
        QTest::newRow("both, lower-case available") << "Sales" << "101" << "available" << "Sales x101" << "+Call Brief"
                                                    << "Order Call Brief";
    }

    void callHead()
    {
        QFETCH(QString, extName);
        QFETCH(QString, ext);
        QFETCH(QString, brief);
        QFETCH(QString, extensionText);
        QFETCH(QString, briefText);
        QFETCH(QString, briefTip);
        CallIntelligenceViewController vc;
        auto c = QSharedPointer<CICallRecord>::create();
        c->rid = 4;
        c->calldate = "9:41 AM";
        c->lastExtName = extName;
        c->lastExt = ext;
        c->callBrief = brief;
        c->billsec = 65;
        showRecords(vc, {c});
        const CIRowView row = ciRow(vc, 2);
        const QStringList texts = labelTexts(row);
        QVERIFY(texts.contains("9:41 AM"));
        QVERIFY(texts.contains(c->durationText()));
        // With no extension text expected, the name must not turn up in part of another label
        // either, hence the search in the joined texts.
        if (extensionText.isEmpty())
            QVERIFY(!texts.join('|').contains("Sales"));
        else
            QVERIFY(texts.contains(extensionText));
        // The button is found by its tool tip and its caption compared afterwards; the check
        // between them keeps an absent button from being dereferenced.
        const auto b = buttonWithTip(row, briefTip);
        QVERIFY(b);
        QCOMPARE(b->text(), briefText);
        // A call without analysis or recording has nothing but its head line.
        QCOMPARE(row.circles().size(), 0);
        QVERIFY(!buttonWithTip(row, "Play Recording"));
    }

    // The circle shows the score for a rated call with a summary and a phone symbol when there is
    // a summary or recording but no rating. The analysis controls depend on the rating alone, the
    // player on the recording alone.
    void callBody_data()
    {
        QTest::addColumn<qint64>("rating"); // -1: no analysis
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("circle"); // symbol, score or empty
        QTest::addColumn<bool>("analysisControls");
        QTest::addColumn<bool>("player");
        QTest::newRow("recording only") << qint64(-1) << "" << true << "phone.fill" << false << true;
        QTest::newRow("rated, summary") << qint64(8) << "Fine" << false << "8" << true << false;
        // An analysis rated 0 counts as unrated: its summary still earns the phone circle, but
        // there is nothing to open.
        QTest::newRow("rating 0, summary") << qint64(0) << "Fine" << false << "phone.fill" << false << false;
        // Without a summary or a recording the circle is missing, though the analysis can still be
        // opened.
        QTest::newRow("rated, no summary, no recording") << qint64(5) << "" << false << "" << true << false;
        QTest::newRow("rated, summary, recording") << qint64(3) << "Fine" << true << "3" << true << true;
    }

    void callBody()
    {
        QFETCH(qint64, rating);
        QFETCH(QString, summary);
        QFETCH(bool, recording);
        QFETCH(QString, circle);
        QFETCH(bool, analysisControls);
        QFETCH(bool, player);
        CallIntelligenceViewController vc;
        auto c = QSharedPointer<CICallRecord>::create();
        c->rid = 4;
        c->disposition = "ANSWERED";
        // Only -1 leaves the pointer null; 0 goes on to build an analysis, which is the case the
        // third row needs.
        if (rating >= 0)
            c->summary = analysis(rating, summary);
        if (recording)
            c->recordingUrl = "https://example.invalid/r.wav";
        showRecords(vc, {c});
        const CIRowView row = ciRow(vc, 2);
        const auto circles = row.circles();
        if (circle.isEmpty()) {
            QCOMPARE(circles.size(), 0);
        } else {
            QCOMPARE(circles.size(), 1);
            // A circle carries either a symbol or a score, so the symbol is compared when set and
            // the text otherwise.
            QCOMPARE(circles.first()->symbol.isEmpty() ? circles.first()->text : circles.first()->symbol, circle);
        }
        QCOMPARE(labelTexts(row).contains("Open analysis"), analysisControls);
        // The label and the button must come and go together; one without the other would leave a
        // caption that opens nothing or a button without a caption.
        QCOMPARE(buttonWithTip(row, "Expand").has_value(), analysisControls);
        QCOMPARE(buttonWithTip(row, "Play Recording").has_value(), player);
        // Purpose is shown only for a rated call with a summary, and escaped.
        bool purposeShown = false;
        // The purpose shares a label with other markup, so it is searched for inside each text,
        // and its brackets must appear as entities.
        for (const CIRowItem *l : row.labels())
            if (l->text.contains("Purpose")) {
                purposeShown = true;
                QVERIFY(l->text.contains("Billing &lt;question&gt;"));
            }
        // The purpose is filled in for each analysis made here, so its absence at rating 0 or with
        // an empty summary comes from the row's own rule.
        QCOMPARE(purposeShown, rating > 0 && !summary.isEmpty());
    }

    // Opening the analysis adds the detail row with the shown ratings only; closing removes it.
    void openAnalysis()
    {
        CallIntelligenceViewController vc;
        auto c = QSharedPointer<CICallRecord>::create();
        c->rid = 9;
        c->summary = analysis(7);
        // Values are category, score, what went well and what could be improved. A box needs a
        // score above 0 and at least one entry: Hold has an entry but scores 0, Close scores 6 but
        // has no entries, so Greeting and Resolution remain.
        c->summary->ratings = {{"Greeting", 8, {"Warm"}, {"Slow", "Quiet"}},
                               {"Hold", 0, {"Short"}, {}},
                               {"Close", 6, {}, {}},
                               {"Resolution", 5, {"Solved"}, {}}};
        showRecords(vc, {c});
        QCOMPARE(vc.rows.size(), 3);
        buttonWithTip(ciRow(vc, 2), "Expand")->click();
        // Summary, heading and call made three rows; the detail row goes in right below its call,
        // at index 3.
        QCOMPARE(vc.rows.size(), 4);
        QCOMPARE(vc.rows.at(3).kind, CIListRowKind::CallDetail);
        const CIRowView detail = ciRow(vc, 3);
        const QStringList texts = labelTexts(detail);
        // Category names are drawn with a space on either side, so the spaces belong to the
        // expected text.
        QVERIFY(texts.contains(" Greeting "));
        QVERIFY(texts.contains(" Resolution "));
        QVERIFY(!texts.contains(" Hold "));
        QVERIFY(!texts.contains(" Close "));
        QVERIFY(texts.contains("Warm") && texts.contains("Slow") && texts.contains("Quiet") && texts.contains("Solved"));
        QCOMPARE(detail.ratingBoxes(), 2);
        // The line separates the two lists within a box. Resolution has only a "went well" entry
        // and therefore needs none.
        QCOMPARE(detail.hairlines(), 1); // only Greeting has both lists
        QVERIFY(labelTexts(ciRow(vc, 2)).contains("Hide analysis"));
        // The row is fetched again because opening the analysis rebuilt it. Its button keeps the
        // "Expand" tip while open, so the same lookup also closes it.
        buttonWithTip(ciRow(vc, 2), "Expand")->click();
        QCOMPARE(vc.rows.size(), 3);
        QVERIFY(labelTexts(ciRow(vc, 2)).contains("Open analysis"));
    }

    // A reload brings new record objects: the analysis opened on the call's rid stays open, also
    // after a visit to the overview.
    void openAnalysisSurvivesReload()
    {
        CallIntelligenceViewController vc;
        // Builds a new object on each call, so the open state cannot be found again by comparing
        // pointers.
        const auto rated = [](qint64 rid) {
            auto c = QSharedPointer<CICallRecord>::create();
            c->rid = rid;
            c->summary = analysis(7);
            return c;
        };
        showRecords(vc, {rated(9), rated(10)});
        vc.toggleCallDetail(2);
        // Two fixed rows, two calls and one detail row.
        QCOMPARE(vc.rows.size(), 5);
        vc.showOverview();
        // No number groups were set, so the overview has nothing to list.
        QCOMPARE(vc.rows.size(), 0);
        // The calls come back in the opposite order. If the open state were kept by row index, the
        // detail would appear under rid 10 at row 2; by rid it follows 9, now at row 3.
        showRecords(vc, {rated(10), rated(9)});
        QCOMPARE(vc.rows.size(), 5);
        QCOMPARE(vc.rows.at(3).kind, CIListRowKind::Call);
        QCOMPARE(vc.rows.at(3).call->rid, 9);
        QCOMPARE(vc.rows.at(4).kind, CIListRowKind::CallDetail);
        QVERIFY(labelTexts(ciRow(vc, 3)).contains("Hide analysis"));
        QVERIFY(labelTexts(ciRow(vc, 2)).contains("Open analysis"));
    }

    // Opening an analysis re-renders every row; the list stays where the user had scrolled it.
    void openAnalysisKeepsScroll()
    {
        CallIntelligenceViewController vc;
        vc.resize(700, 650);
        vc.show();
        // The scroll range depends on the real window size, so the test waits until the window is
        // on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&vc));
        QList<CIRecordPtr> calls;
        for (int i = 0; i < 60; ++i) {
            auto c = QSharedPointer<CICallRecord>::create();
            c->rid = i + 1;
            c->summary = analysis(6);
            calls << c;
        }
        showRecords(vc, calls);
        // Lets pending layout work finish so that the scroll bar has its final range.
        QCoreApplication::processEvents();
        QScrollBar *bar = vc.scrollArea->verticalScrollBar();
        // With a shorter range setValue() would clamp the position, and the comparisons with 1000
        // below would mean nothing.
        QVERIFY(bar->maximum() > 1000);
        bar->setValue(1000);
        // Row 30 is the 29th call, since calls start at row 2.
        QVERIFY(labelTexts(ciRow(vc, 30)).contains("Open analysis"));
        vc.toggleCallDetail(30);
        QCOMPARE(vc.rows.at(31).kind, CIListRowKind::CallDetail);
        QVERIFY(labelTexts(ciRow(vc, 30)).contains("Hide analysis"));
        // Checked at once and again after the event loop has run, because a delayed layout pass
        // could still move the list.
        QCOMPARE(bar->value(), 1000);
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), 1000);
        // The view draws from the model, so its count must follow the inserted detail row.
        QCOMPARE(vc.listModel->rowCount(), vc.rows.size());
        // The place given to the row must match the height its contents were laid out for, or the
        // row would be cut or leave a gap.
        QCOMPARE(ciRow(vc, 30).placed().height(), ciRow(vc, 30).layout.size.height());
        // QRect::bottom() is the last pixel inside the rectangle, so a row that follows without
        // gap or overlap starts one below it.
        QCOMPARE(ciRow(vc, 31).placed().top(), ciRow(vc, 30).placed().bottom() + 1);
    }

    // The title gains an arrow and the extension only when a mailbox number exists; a name alone
    // leaves plain "Voicemail". The circle stands for something to read, here a transcript.
    void voicemail_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<bool>("access");
        QTest::addColumn<qint64>("rid");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("circle");
        QTest::addColumn<bool>("player");
        // The message has a rid, but without access there is no player.
        QTest::newRow("name only, transcript, no access")
            << "Sales" << "" << "Call me back" << false << qint64(5) << "Voicemail" << true << false;
        QTest::newRow("mailbox only, nothing to read") << "" << "201" << "" << true << qint64(5)
                                                      << QString::fromUtf8("Voicemail \u2192 x201") << false << true;
        // Access alone is not enough for a player either: rid 0 means there is no message to
        // fetch.
        QTest::newRow("both, no rid, nothing to read") << "Sales" << "201" << "" << true << qint64(0)
                                                      << QString::fromUtf8("Voicemail \u2192 Sales x201") << false << false;
    }

    void voicemail()
    {
        QFETCH(QString, name);
        QFETCH(QString, box);
        QFETCH(QString, transcript);
        QFETCH(bool, access);
        QFETCH(qint64, rid);
        QFETCH(QString, title);
        QFETCH(bool, circle);
        QFETCH(bool, player);
        CallIntelligenceViewController vc;
        auto v = QSharedPointer<CIVoicemailRecord>::create();
        v->rid = rid;
        v->extensionName = name;
        v->vmExtension = box;
        v->vmTranscript = transcript;
        v->hasAccess = access;
        showRecords(vc, {v});
        const CIRowView row = ciRow(vc, 2);
        // On failure the message lists the labels found, which shows at once how the title was
        // worded.
        QVERIFY2(labelTexts(row).contains(title), qPrintable(labelTexts(row).join('|')));
        QCOMPARE(row.circles().size(), circle ? 1 : 0);
        QCOMPARE(buttonWithTip(row, "Play Voicemail").has_value(), player);
        if (!transcript.isEmpty())
            QVERIFY(labelTexts(row).contains(transcript));
    }

    // The signed-in user is 42 in noteCard(), so just the first row is that user's own note.
    // Author 0 means unknown and gives no right to edit.
    void noteCard_data()
    {
        QTest::addColumn<qint64>("authorId");
        QTest::addColumn<bool>("editable");
        QTest::newRow("own note") << qint64(42) << true;
        QTest::newRow("someone else's") << qint64(43) << false;
        QTest::newRow("no author") << qint64(0) << false;
    }

    void noteCard()
    {
        QFETCH(qint64, authorId);
        QFETCH(bool, editable);
        CallIntelligenceViewController vc;
        // Must be set before showRecords(), since the buttons are chosen while the row is built.
        vc.userId = 42;
        auto n = QSharedPointer<CINoteRecord>::create();
        n->rid = 77;
        n->noteText = "<b>VIP</b> customer";
        n->authorName = "Ann";
        n->authorId = authorId;
        n->updatedAt = "Mar 3";
        showRecords(vc, {n});
        const CIRowView row = ciRow(vc, 2);
        const QStringList texts = labelTexts(row);
        QVERIFY(texts.contains("Updated Mar 3"));
        QVERIFY(texts.contains(QString::fromUtf8("\u2014 Ann")));
        QVERIFY(texts.contains("<b>VIP</b> customer")); // shown as typed, never as markup
        // The text alone would also match a rich-text item, where the tags would take effect; the
        // item type settles how it is painted. The check above has already made sure that the
        // label exists.
        for (const CIRowItem *l : row.labels())
            if (l->text == "<b>VIP</b> customer")
                QCOMPARE(l->type, CIRowItem::Text); // painted as plain text
        // Editing and deleting follow the same ownership rule, so both buttons appear or neither
        // does.
        QCOMPARE(buttonTips(row).contains("Edit Note"), editable);
        QCOMPARE(buttonTips(row).contains("Delete Note"), editable);
    }

    void dayHeading()
    {
        CallIntelligenceViewController vc;
        // A day without records still gets its heading, so two rows remain: the summary and the
        // heading.
        showRecords(vc, {});
        QCOMPARE(vc.rows.size(), 2);
        const CIRowView row = ciRow(vc, 1);
        QVERIFY(labelTexts(row).contains("Today"));
        QVERIFY(labelTexts(row).contains("Last: 10:15 AM"));
        QVERIFY(buttonWithTip(row, "Add Note"));
        QCOMPARE(row.layout.size.height(), 32);
    }

    // Every text the service gives a row, seeded with markup: none of it is rendered as rich text
    // (a disposition with an <img> was read from disk at every hover of its tool tip).
    void serviceTextIsNeverMarkup()
    {
        // One marker string goes into the text fields, so whatever findings() reports comes from a
        // place that rendered it as markup.
        const QString hostile = KTTestRichText::hostileMarker();
        CallIntelligenceViewController vc;
        vc.userId = 42;
        auto c = QSharedPointer<CICallRecord>::create();
        c->rid = 4;
        c->calldate = hostile;
        c->disposition = hostile;
        c->cidNameOutside = hostile;
        c->lastExt = hostile;
        c->lastExtName = hostile;
        c->callBrief = hostile;
        c->recordingUrl = "https://recordings.example/" + hostile;
        // A rating above 0 and a non-empty summary are needed, or the summary, purpose and detail
        // texts would never be drawn and the test would pass without looking at them.
        c->summary = analysis(7, hostile);
        c->summary->callPurpose = hostile;
        c->summary->serviceRepResponse = hostile;
        // Score 5 with both lists filled gives a rating box that shows the category and both kinds
        // of entry.
        c->summary->ratings = {CIAnalysisRating{hostile, 5, {hostile}, {hostile}}};
        auto v = QSharedPointer<CIVoicemailRecord>::create();
        v->rid = 5;
        v->callerIdName = hostile;
        v->extensionName = hostile;
        v->vmExtension = hostile;
        v->date = hostile;
        v->vmSummary = hostile;
        v->vmTranscript = hostile;
        v->vmSentiment = hostile;
        auto n = QSharedPointer<CINoteRecord>::create();
        n->rid = 77;
        n->noteText = hostile;
        n->authorName = hostile;
        // Equal to userId, so the note is drawn with its edit and delete buttons too.
        n->authorId = 42;
        n->updatedAt = hostile;
        showRecords(vc, {c, v, n});
        // Marks the call as open directly in the set; the rebuild that follows creates the detail
        // row, whose texts must be searched as well.
        vc.expandedCallIds.insert(c->rid);
        vc.rebuildList();
        const QStringList found = KTTestRichText::findings(&vc);
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    void summaryHtmlEscapes()
    {
        const QString html = ciAiSummaryHtml("a <i>b</i>\nc & d");
        // Escaping has to come before line breaks are turned into <br>; the other way round the
        // break itself would show up as text.
        QVERIFY(html.contains("a &lt;i&gt;b&lt;/i&gt;<br>c &amp; d"));
        QVERIFY(html.contains("&nbsp;AI&nbsp;"));
        CICallAnalysis a;
        a.callPurpose = "P";
        a.serviceRepResponse = "R";
        const QString table = ciAnalysisTableHtml(a);
        // Two fields are filled, so the table has two lines; empty fields add none.
        QCOMPARE(table.count("<tr>"), 2);
        // The gap lies above a line, and the first line has none. Two cells in the second line
        // give the count of 2.
        QCOMPARE(table.count("padding-top:8px;"), 2); // both cells of the second line only
    }
};

// Creates a full widget application, which the screens and their text layout need.
QTEST_MAIN(TestCIRows)
#include "tst_cirows.moc"
