/*
 * Checks which rows, chips and buttons the screen shows for given data, on the overview as well as
 * on one number's history page. The tests fill the controller's fields directly, call
 * rebuildList() and read the outcome from vc.rows, which kinds() shortens to one letter per row.
 * Filters, opened analyses and the playing record must survive or reset as rows are rebuilt, so
 * several tests change the data or the chip and look again. The last test measures the laid-out
 * items of number rows at several pane widths.
 */
#include "CIRowAccess.h"
#include "CallIntelligenceViewController.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

using GroupPtr = QSharedPointer<CINumberGroup>;
using DayPtr = QSharedPointer<CIDayGroup>;

// With the default rating of -1 the call has no analysis. Rating 0 does create one, which the
// screen treats as nothing to open, so both cases can be built.
QSharedPointer<CICallRecord> call(qint64 rid, const QString &key, const QString &disposition = "ANSWERED",
                                  qint64 rating = -1)
{
    auto c = QSharedPointer<CICallRecord>::create();
    c->rid = rid;
    c->dateKey = key;
    c->disposition = disposition;
    c->calldate = QString("10:%1").arg(rid);
    if (rating >= 0) { // -1: no analysis at all
        c->summary = QSharedPointer<CICallAnalysis>::create();
        c->summary->summary = "Talked";
        c->summary->overallRating = rating;
    }
    return c;
}

QSharedPointer<CIVoicemailRecord> voicemail(qint64 rid, const QString &key)
{
    auto v = QSharedPointer<CIVoicemailRecord>::create();
    v->rid = rid;
    v->dateKey = key;
    return v;
}

QSharedPointer<CINoteRecord> note(qint64 rid, const QString &key)
{
    auto n = QSharedPointer<CINoteRecord>::create();
    n->rid = rid;
    n->dateKey = key;
    n->noteText = "note";
    return n;
}

// The defaults describe a number that neither the Alerts nor the Aged chip picks, so a test states
// just what makes its number stand out.
GroupPtr group(const QString &number, qint64 missed = 0, const QString &state = "ANSWERED", bool aged = false)
{
    auto g = QSharedPointer<CINumberGroup>::create();
    g->number = number;
    g->missedCount = missed;
    g->state = state;
    g->aged = aged;
    return g;
}

// The kinds of the rows as letters: G group, C call, V voicemail, N note, D detail, H heading, S summary.
QString kinds(const CallIntelligenceViewController &vc)
{
    // Indexed by the numeric value of CIListRowKind, so the letters must stay in the order of the
    // enum. A kind added there needs its letter at the same position here.
    static const char letters[] = "GCVNDHS";
    QString out;
    for (const CIListRow &row : vc.rows)
        out += QLatin1Char(letters[int(row.kind)]);
    return out;
}

QStringList chipLabels(const CallIntelligenceViewController &vc)
{
    QStringList labels;
    // button() returns null for an unknown id, which ends the loop. This relies on chip ids
    // running from 0 without gaps.
    for (int id = 0; QAbstractButton *b = vc.chipGroup->button(id); ++id)
        labels << b->text();
    return labels;
}

QStringList actionTips(const CIRowView &row)
{
    return row.buttonTips();
}

// Goes through a real click, so the code connected to the chip runs as it does for a user, instead
// of just filterIndex changing.
void clickChip(CallIntelligenceViewController &vc, int id)
{
    vc.chipGroup->button(id)->click();
}

} // namespace

class TestCIScreen : public QObject
{
    Q_OBJECT
private slots:
    void numberKeys_data();
    void numberKeys();
    void overviewChips_data();
    void overviewChips();
    void dayHeadings_data();
    void dayHeadings();
    void historyChips_data();
    void historyChips();
    void detailRows();
    void toggleDetail();
    void emptyStates();
    void rowActionsByHandle_data();
    void rowActionsByHandle();
    void rowActionsEmitNumbers();
    void backToOverview();
    void playingRowFollowsFilter();
    void groupRowsInANarrowPane_data();
    void groupRowsInANarrowPane();
};

// The match key drops the leading 1 from an 11-digit North American number and leaves other digits
// alone. A short extension has at most five digits, with an optional x or X in front.
void TestCIScreen::numberKeys_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("digits");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("shortExtension");
    QTest::newRow("north american") << "+1 (555) 123-4567" << "15551234567" << "5551234567" << false;
    QTest::newRow("international") << "44 20 7946 0958" << "442079460958" << "442079460958" << false;
    // An empty number counts as a short extension, but a lone "x" does not.
    QTest::newRow("empty") << "" << "" << "" << true;
    QTest::newRow("extension") << "x1234" << "1234" << "1234" << true;
    QTest::newRow("upper X, five digits") << "X12345" << "12345" << "12345" << true;
    QTest::newRow("six digits") << "123456" << "123456" << "123456" << false;
    QTest::newRow("just x") << "x" << "" << "" << false;
    // Digits of other scripts are kept as they are, not turned into ASCII, and count towards the
    // length: three digits make a short extension.
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0661\u0662\u0663") << QString::fromUtf8("\u0661\u0662\u0663")
                                          << QString::fromUtf8("\u0661\u0662\u0663") << true;
}

void TestCIScreen::numberKeys()
{
    QFETCH(QString, input);
    QFETCH(QString, digits);
    QCOMPARE(ciDigitsOnly(input), digits);
    QFETCH(QString, key);
    QCOMPARE(ciMatchKey(input), key);
    QFETCH(bool, shortExtension);
    QCOMPARE(ciIsShortExtension(input), shortExtension);
}

// Alerts takes numbers with missed calls or the exact state UNANSWERED. 5550001 qualifies by state
// and 5550003 by its count of 2, but lower-case "unanswered" on 5550002 does not. Aged looks at
// the flag, not at the state.
void TestCIScreen::overviewChips_data()
{
    QTest::addColumn<int>("chip");
    QTest::addColumn<QStringList>("numbers");
    QTest::newRow("All") << 0 << QStringList{"5550001", "5550002", "5550003", "5550004"};
    QTest::newRow("Alerts") << 1 << QStringList{"5550001", "5550003"};
    QTest::newRow("Aged") << 2 << QStringList{"5550004"};
}

void TestCIScreen::overviewChips()
{
    QFETCH(int, chip);
    CallIntelligenceViewController vc;
    // None of these numbers has records, so the list holds group rows alone and row.group can be
    // read without checking the kind.
    vc.numberGroups = {group("5550001", 0, "UNANSWERED"), group("5550002", 0, "unanswered"),
                       group("5550003", 2, "ANSWERED"), group("5550004", 0, "ANSWERED", true)};
    vc.rebuildList();
    clickChip(vc, chip);
    QCOMPARE(vc.filterIndex, chip);
    QStringList shown;
    for (const CIListRow &row : vc.rows)
        shown << row.group->number;
    QFETCH(QStringList, numbers);
    QCOMPARE(shown, numbers);
    QCOMPARE(vc.listModel->rowCount(), vc.rows.size());
}

// Headings appear once the records span more than one day, and a new one starts whenever the key
// changes. A, B, A therefore gives three headings, while A, A, A gives none.
void TestCIScreen::dayHeadings_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("headings");
    QTest::newRow("A A B") << QStringList{"A", "A", "B"} << "GHCCHC" << QStringList{"A", "B"};
    QTest::newRow("A B A") << QStringList{"A", "B", "A"} << "GHCHCHC" << QStringList{"A", "B", "A"};
    QTest::newRow("A A A") << QStringList{"A", "A", "A"} << "GCCC" << QStringList{};
    // A record without a key stays under the heading above it: G, H for A, two calls, H for B, one
    // call.
    QTest::newRow("A, unset, B") << QStringList{"A", QString(), "B"} << "GHCCHC" << QStringList{"A", "B"};
}

void TestCIScreen::dayHeadings()
{
    QFETCH(QStringList, keys);
    CallIntelligenceViewController vc;
    auto g = group("5551234567");
    for (int i = 0; i < keys.size(); ++i)
        g->records << call(i + 1, keys.at(i));
    vc.numberGroups = {g};
    vc.rebuildList();
    QFETCH(QString, expected);
    QCOMPARE(kinds(vc), expected);
    QFETCH(QStringList, headings);
    QStringList shown;
    // The letters show where headings stand; this loop collects their titles to show which day
    // each one names.
    for (const CIListRow &row : vc.rows)
        if (row.kind == CIListRowKind::DayHeader)
            shown << row.day->title;
    QCOMPARE(shown, headings);
}

// All gives the summary, then Today with call, voicemail, call and note, then Yesterday with
// voicemail and note. The other chips keep calls alone, and a day left without rows loses its
// heading too.
void TestCIScreen::historyChips_data()
{
    QTest::addColumn<int>("chip");
    QTest::addColumn<QString>("expected");
    QTest::newRow("All") << 0 << "SHCVCNHVN";
    QTest::newRow("Answered") << 1 << "SHC";
    QTest::newRow("Missed") << 2 << "SHC";
    QTest::newRow("Alerts") << 3 << "SHC";
}

void TestCIScreen::historyChips()
{
    QFETCH(int, chip);
    CallIntelligenceViewController vc;
    vc.page = CIPage::NumberHistory;
    vc.currentGroup = group("5551234567");
    auto today = QSharedPointer<CIDayGroup>::create();
    today->title = "Today";
    today->records << call(1, "Today", "ANSWERED") << voicemail(2, "Today") << call(3, "Today", "NO ANSWER")
                   << note(4, "Today");
    auto yesterday = QSharedPointer<CIDayGroup>::create();
    yesterday->title = "Yesterday";
    yesterday->records << voicemail(5, "Yesterday") << note(6, "Yesterday");
    vc.dayGroups = {today, yesterday};
    // The history page's chips come with the drill-down; the filter reads the chip id.
    vc.filterIndex = chip;
    vc.rebuildList();
    QFETCH(QString, expected);
    QCOMPARE(kinds(vc), expected);
    // Both filtered results read "SHC", so the rid is what tells the answered call 1 from the
    // unanswered call 3.
    if (chip == 1)
        QCOMPARE(vc.rows.at(2).call->rid, 1);
    if (chip >= 2)
        QCOMPARE(vc.rows.at(2).call->rid, 3);
    // The loaded days are never edited by a filter.
    QCOMPARE(today->records.size(), 4);
}

void TestCIScreen::detailRows()
{
    CallIntelligenceViewController vc;
    auto g = group("5551234567");
    g->records << call(1, "A", "ANSWERED", 4) << call(2, "A", "ANSWERED", 0) << call(3, "A");
    vc.numberGroups = {g};
    // All three calls are marked as open, but a detail row needs a rating above 0: call 2 is rated
    // 0 and call 3 has no analysis, so just call 1 gets its D.
    vc.expandedCallIds = {1, 2, 3};
    vc.rebuildList();
    QCOMPARE(kinds(vc), QString("GCDCC"));
    // The opened analysis is still open after the data is loaded again.
    auto again = group("5551234567");
    // A new object with the same rid, as a reload would bring; the set of open ids is not touched
    // in between.
    again->records << call(1, "A", "ANSWERED", 4);
    vc.numberGroups = {again};
    vc.rebuildList();
    QCOMPARE(kinds(vc), QString("GCD"));
}

void TestCIScreen::toggleDetail()
{
    CallIntelligenceViewController vc;
    auto g = group("5551234567");
    g->records << call(1, "A", "ANSWERED", 4) << call(2, "A");
    vc.numberGroups = {g};
    vc.rebuildList();
    // The argument is a row index, not a rid. Row 0 is the number, so its first call is row 1.
    vc.toggleCallDetail(1);
    QCOMPARE(kinds(vc), QString("GCDC"));
    vc.toggleCallDetail(3); // no analysis: nothing opens
    vc.toggleCallDetail(0); // not a call row
    // The list has four rows now, so index 9 lies past its end and must be ignored.
    vc.toggleCallDetail(9);
    QCOMPARE(kinds(vc), QString("GCDC"));
    vc.toggleCallDetail(1);
    QCOMPARE(kinds(vc), QString("GCC"));
}

void TestCIScreen::emptyStates()
{
    CallIntelligenceViewController vc;
    // isVisible() is true only when the parents are shown as well, so the screen has to be shown
    // before the checks.
    vc.show();
    // Stands for a message left over from an earlier failure; rebuilding an empty overview must
    // replace it with the standard text.
    vc.emptyLabel->setText("Could not connect");
    vc.rebuildList();
    QVERIFY(vc.emptyLabel->isVisible());
    QVERIFY(!vc.scrollArea->isVisible());
    QCOMPARE(vc.emptyLabel->text(), QString("No call activity for this period"));

    // The history page has its summary row even without days. The list is then not empty, so it
    // takes the place of the label again.
    vc.page = CIPage::NumberHistory;
    vc.currentGroup = group("5551234567");
    vc.rebuildList();
    QCOMPARE(kinds(vc), QString("S"));
    QVERIFY(!vc.emptyLabel->isVisible());
    QVERIFY(vc.scrollArea->isVisible());
}

// Message needs a long number or a handle, and Video call needs a handle. A plain extension
// without one can therefore only be called, apart from the note and contact buttons.
void TestCIScreen::rowActionsByHandle_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("handle");
    QTest::addColumn<QStringList>("tips");
    const QString base = "Add Note,Show contact,";
    QTest::newRow("extension, no handle") << "x123" << QString() << QString(base + "Call").split(',');
    QTest::newRow("long number, no handle") << "5551234567" << QString() << QString(base + "Message,Call").split(',');
    QTest::newRow("extension with handle") << "123" << "alice"
                                           << QString(base + "Message,Video call,Call").split(',');
    // An empty handle is stored but counts as no match, so the buttons are the same as without an
    // entry.
    QTest::newRow("empty handle") << "5551234567" << "" << QString(base + "Message,Call").split(',');
}

void TestCIScreen::rowActionsByHandle()
{
    QFETCH(QString, number);
    QFETCH(QString, handle);
    CallIntelligenceViewController vc;
    // Tests for null, not for empty: the null rows add no entry, while the "" row does. The key is
    // the number's digits, so "x123" is stored under "123".
    if (!handle.isNull())
        vc.contactMatches.insert(ciDigitsOnly(number), handle);
    vc.numberGroups = {group(number)};
    vc.rebuildList();
    QFETCH(QStringList, tips);
    // Compares whole lists, so the order of the buttons is fixed along with their presence.
    QCOMPARE(actionTips(ciRow(vc, 0)), tips);

    // The number-history page's summary row carries the same cluster.
    vc.page = CIPage::NumberHistory;
    vc.currentGroup = vc.numberGroups.first();
    vc.rebuildList();
    QCOMPARE(actionTips(ciRow(vc, 0)), tips);
}

void TestCIScreen::rowActionsEmitNumbers()
{
    CallIntelligenceViewController vc;
    vc.contactMatches.insert("5551234567", "alice");
    // The dashes make the stored form differ from the digits used to look up the contact.
    auto g = group("555-123-4567");
    g->records << call(1, "A");
    vc.contactMatches.insert(ciDigitsOnly(g->number), "alice");
    vc.numberGroups = {g};
    vc.rebuildList();
    // The spies must exist before the clicks, since they record only what is emitted after they
    // are made.
    QSignalSpy calls(&vc, &CallIntelligenceViewController::didRequestCallToNumber);
    QSignalSpy texts(&vc, &CallIntelligenceViewController::didRequestTextToNumber);
    QSignalSpy contacts(&vc, &CallIntelligenceViewController::didRequestContactForNumber);
    QSignalSpy videos(&vc, &CallIntelligenceViewController::didRequestVideoWithHandle);
    // Clicks the whole cluster, so a button wired to the wrong signal would show up as a second
    // call or a missing entry.
    for (const CIRowButton &b : ciRow(vc, 0).buttons())
        b.click();
    QCOMPARE(calls.size(), 1);
    // The signals carry the number as stored, dashes included, while video passes the contact's
    // handle instead.
    QCOMPARE(calls.at(0).at(0).toString(), QString("555-123-4567"));
    QCOMPARE(texts.at(0).at(0).toString(), QString("555-123-4567"));
    QCOMPARE(contacts.at(0).at(0).toString(), QString("555-123-4567"));
    QCOMPARE(videos.at(0).at(0).toString(), QString("alice"));

    // Other rows and indexes outside the list do nothing.
    vc.callNumberForRow(1);
    // Row 1 is the call below the number, and -1 and 7 lie outside the two rows. None of them may
    // emit, so the counts stay at 1.
    vc.callNumberForRow(-1);
    vc.messageNumberForRow(7);
    vc.videoCallForRow(1);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(texts.size(), 1);
    QCOMPARE(videos.size(), 1);
}

void TestCIScreen::backToOverview()
{
    CallIntelligenceViewController vc;
    vc.show();
    QCOMPARE(vc.surfaceTitle(), QString("Call Intelligence"));
    QCOMPARE(vc.minimumSurfaceSize(), QSize(520, 360));
    QCOMPARE(chipLabels(vc), QStringList({"All", "Alerts", "Aged"}));
    QVERIFY(!vc.backButton->isVisible());
    QVERIFY(!vc.orgPicker->isVisible());
    vc.numberGroups = {group("5551234567", 1), group("5559876543")};

    // Enter the history page the way the drill-down does.
    vc.page = CIPage::NumberHistory;
    vc.currentGroup = vc.numberGroups.first();
    // With this set the organisation picker, hidden at the start, must be visible after going
    // back.
    vc.hasAccountAccess = true;
    vc.rebuildList();
    // Leaves the history page with a filter other than All, so that the reset to chip 0 can be
    // seen.
    clickChip(vc, 1);
    vc.backButton->click();
    QCOMPARE(vc.page, CIPage::Overview);
    // The number has to be let go along with the page, or the overview would still refer to the
    // history just closed.
    QVERIFY(vc.currentGroup.isNull());
    QCOMPARE(chipLabels(vc), QStringList({"All", "Alerts", "Aged"}));
    QVERIFY(vc.chipGroup->button(0)->isChecked());
    QCOMPARE(vc.filterIndex, 0);
    // Both numbers must be back. Had filter 1 stayed active as Alerts, 5559876543 with no missed
    // calls would be hidden and the result would be "G".
    QCOMPARE(kinds(vc), QString("GG"));
    QVERIFY(vc.orgPicker->isVisible());
    QVERIFY(vc.periodPicker->isVisible());
    QVERIFY(vc.searchField->isVisible());
    QCOMPARE(vc.titleLabel->text(), QString("Call Intelligence"));
}

// The row index is derived again from playingRecord at each rebuild, so it always fits the rows
// now shown.
void TestCIScreen::playingRowFollowsFilter()
{
    CallIntelligenceViewController vc;
    auto missed = group("5551234567", 1);
    auto other = group("5559876543");
    auto playing = call(9, "A");
    other->records << playing;
    vc.numberGroups = {missed, other};
    vc.playingRecord = playing;
    vc.rebuildList();
    // Rows are the missed number, the other number and then its call, hence index 2.
    QCOMPARE(vc.playingRowIndex, 2);
    QCOMPARE(vc.rowIndexForRecord(playing.data()), 2);
    clickChip(vc, 1);
    // Alerts hides the number the call belongs to, so no row is playing, but the record itself is
    // kept and can be found again when the filter changes.
    QCOMPARE(vc.playingRowIndex, -1);
    QVERIFY(!vc.playingRecord.isNull());
}

// Number rows in a narrow pane (the screen beside another is 320 px at the least): names,
// numbers, the last activity, "See All Calls" and the buttons never lie over one another or leave
// the row, every text fits its place (cut ones end in "…"), and a cut name has at least as much
// room as the last activity. Where one line leaves the names less than their share, the buttons
// take a line of their own.
void TestCIScreen::groupRowsInANarrowPane_data()
{
    QTest::addColumn<int>("width");
    // The width doubles as the row name, so a failure tells at which width the layout broke.
    for (const int width : {320, 360, 420, 480, 600, 800})
        QTest::newRow(qPrintable(QString::number(width))) << width;
}

void TestCIScreen::groupRowsInANarrowPane()
{
    QFETCH(int, width);
    CallIntelligenceViewController vc;
    vc.resize(width, 700);
    vc.show();
    // Row widths come from the real window, so the layout is measured only after it is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&vc));
    // The handle gives the first number a video button as well, so the shortest name meets the
    // fullest set of buttons.
    vc.contactMatches.insert("5555550142", "carla");
    // The name goes in as contact information, which displayName() prefers to the number. Each
    // number also gets one call, so the list holds call rows that the loop has to skip.
    const auto named = [](const QString &number, const QString &name, qint64 missed, const QString &last) {
        GroupPtr g = group(number, missed);
        g->contactInfo = {{"name", name}};
        g->lastDate = last;
        g->records << call(1, "Yesterday");
        return g;
    };
    vc.numberGroups = {named("5555550142", "Carla Mendes", 0, "2 hours ago"),
                       named("5555550177", "Northwind Supplies International", 2, "4:45 PM"),
                       named("202", "Harbour Freight Logistics Dispatch Desk", 0, "9:05 AM")};
    vc.rebuildList();
    int groups = 0;
    for (int index = 0; index < vc.rows.size(); ++index) {
        if (vc.rows.at(index).kind != CIListRowKind::Group)
            continue;
        const GroupPtr shown = vc.rows.at(index).group;
        ++groups;
        const CIRowView row = ciRow(vc, index);
        const QString at = QStringLiteral("row %1: ").arg(index);
        const int rowWidth = row.layout.size.width();
        QVERIFY2(rowWidth > 0 && rowWidth <= width, qPrintable(at + QString::number(rowWidth)));
        QList<const CIRowItem *> drawn;
        for (const CIRowItem &item : row.layout.items) {
            // Separator lines may touch other items and an empty rectangle draws nothing, so
            // neither takes part in the overlap check.
            if (item.type == CIRowItem::Hairline || item.rect.isEmpty())
                continue;
            // QRect::right() is the last pixel inside the rectangle, so an item may end at
            // rowWidth - 1 at most.
            QVERIFY2(item.rect.left() >= 0 && item.rect.right() < rowWidth, qPrintable(at + item.text + item.toolTip));
            // Each item is compared with those before it, which covers every pair once.
            for (const CIRowItem *other : std::as_const(drawn))
                QVERIFY2(!item.rect.intersects(other->rect),
                         qPrintable(at + item.text + item.toolTip + " lies over " + other->text + other->toolTip));
            // The pointer stays valid because it points into the layout held by row, which lives
            // until the end of this pass.
            drawn << &item;
            // Wrapped text may be longer than its place is wide, since it goes on to further
            // lines; the width check is for single lines.
            if (item.type != CIRowItem::Text || item.wrap)
                continue;
            QVERIFY2(QFontMetrics(item.font).horizontalAdvance(item.text) <= item.rect.width(), qPrintable(at + item.text));
        }
        // The checks below rely on drawing order: the name comes first and the last activity last.
        // The "Last: " test makes sure of the latter.
        const QList<const CIRowItem *> texts = row.layout.itemsOf(CIRowItem::Text);
        QVERIFY(texts.size() >= 3);
        const CIRowItem *name = texts.at(0);
        const CIRowItem *last = texts.last();
        QVERIFY2(last->text.startsWith(QStringLiteral("Last: ")), qPrintable(at + row.labelTexts().join("|")));
        // A name that differs from displayName() has been cut. It must then end in an ellipsis and
        // be at least as wide as the last activity, so the time never squeezes out the name.
        if (name->text != shown->displayName()) {
            QVERIFY2(name->text.endsWith(QStringLiteral("…")), qPrintable(at + name->text));
            QVERIFY2(name->rect.width() >= last->rect.width(), qPrintable(at + "the cut name has less room than " + last->text));
        }
    }
    // Makes sure the loop really measured the three numbers; with no group rows it would pass
    // without checking a thing.
    QCOMPARE(groups, 3);
}

QTEST_MAIN(TestCIScreen)
#include "tst_ciscreen.moc"
