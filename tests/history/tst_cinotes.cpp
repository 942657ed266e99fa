// Notes on numbers against the stand-in's intelligence interface: what a new, changed or removed
// note sends, from where the editor was opened, and that a create is never made twice.

#include "CIRowAccess.h"
#include "CallIntelligenceViewController.h"
#include "CIKit.h"
#include "KTHistoryStandIn.h"

#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace KTHistoryStandIn;

namespace {

// Ten bare digits: the form in which the seeded history is keyed and in which a posted phoneNumber
// must arrive, so "+1 (555) 123-4567" has to come out as this.
const char kNumber[] = "5551234567";

// Finds the note editor as a visible child dialog. QMessageBox derives from QDialog, so without
// the cast a confirmation or error box would be taken for the editor. Hidden dialogs are passed
// over because a closed one can stay a child until it is deleted. Null means no editor is open.
QDialog *openDialog(QWidget *parent)
{
    for (QDialog *d : parent->findChildren<QDialog *>())
        if (d->isVisible() && !qobject_cast<QMessageBox *>(d))
            return d;
    return nullptr;
}

// Counterpart of openDialog for confirmations and error boxes; null means none is on screen, which
// several tests take as proof that nothing failed.
QMessageBox *openBox(QWidget *parent)
{
    for (QMessageBox *box : parent->findChildren<QMessageBox *>())
        if (box->isVisible())
            return box;
    return nullptr;
}

// Takes the first label found below the dialog as its heading, so a label placed ahead of it in
// the editor would change the result.
QString heading(QDialog *dialog)
{
    const auto labels = dialog->findChildren<QLabel *>();
    return labels.isEmpty() ? QString() : labels.first()->text();
}

// Drives the real widgets, so whatever the editor does to the text on saving is covered too. The
// dialog must not be null and must hold a plain text editor and a button box; the button is found
// by its exact caption.
void typeAndSave(QDialog *dialog, const QString &text)
{
    auto *editor = dialog->findChild<QPlainTextEdit *>();
    editor->setPlainText(text);
    for (QPushButton *b : dialog->findChild<QDialogButtonBox *>()->findChildren<QPushButton *>())
        if (b->text() == "Save")
            b->click();
}

std::optional<CIRowButton> buttonWithTip(const CIRowView &row, const QString &tip)
{
    return row.buttonWithTip(tip);
}

} // namespace

class TestCINotes : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    // Local 09:15:30 today in seconds since the epoch, set by init as the day's last activity;
    // addFromDayHeading expects its note one minute later.
    double daySortable = 0;

    // Request bodies of one method and path prefix on the intelligence port of a host.
    QList<QJsonObject> bodies(const QString &role, const QString &method, const QString &path)
    {
        // A body that is not a JSON object becomes an empty object, so the list still has one
        // entry per matching request.
        QList<QJsonObject> out;
        for (const QJsonValue &r : standIn.requests(role, kIntelligencePort))
            if (r["method"].toString() == method && r["url"].toString().startsWith(path))
                out << QJsonDocument::fromJson(r["body"].toString().toUtf8()).object();
        return out;
    }
    // The path is matched as a prefix: "/api/intelligence/notes" also matches
    // "/api/intelligence/notes/77", and only the method keeps a create apart from an edit or a
    // delete.
    int count(const QString &role, const QString &method, const QString &path)
    {
        int n = 0;
        for (const QJsonValue &r : standIn.requests(role, kIntelligencePort))
            if (r["method"].toString() == method && r["url"].toString().startsWith(path))
                ++n;
        return n;
    }

    // Waits for the account ID before asking for the number's history. Afterwards row 0 is the
    // summary, row 1 the day heading and row 2 the seeded note, and the tests use these indexes
    // directly.
    void openHistory(CallIntelligenceViewController &vc)
    {
        vc.show();
        vc.loadIntelligence();
        QTRY_VERIFY(!vc.accountId.isEmpty());
        vc.showNumberHistory(kNumber);
        QTRY_COMPARE(vc.rows.size(), 3); // summary, heading, note
    }

private slots:
    void initTestCase() { QVERIFY2(start(standIn), qPrintable(standIn.lastError())); }

    void init()
    {
        // The scale is static and outlives a controller. lateCreateIsNotRepeated lowers it to
        // 0.05, so without this line the tests after it would run with shortened time-outs.
        CallIntelligenceViewController::setRequestTimeScale(1.0);
        QVERIFY(standIn.reset());
        QVERIFY(seed(standIn, J("[]")));
        signIn();
        // 09:15:30 local time today.
        daySortable = double(QDateTime(QDate::currentDate(), QTime(9, 15, 30)).toSecsSinceEpoch());
        // User 42 manages organisation 9. The 42 returns as the author of the seeded note, which
        // makes it the user's own, and the 9 is the orgId expected when no organisation is
        // selected.
        QJsonObject intel = J("{'authTest':{'user':{'accountId':'1','rid':42,'managedOrgs':[{'id':9,'name':'Support'}]}},"
                              "'overviews':{'user':{'today':{'records':[{'number':'5559990000','records':[]}]}}}}")
                                .toObject();
        // One day with one note gives the three rows openHistory waits for.
        QJsonObject day{{"title", "Today"}, {"lastDate", "9:15 AM"}, {"lastDateSortable", daySortable},
                        {"records", QJsonArray{QJsonObject{{"recordType", "note"}, {"rid", 77}, {"noteText", "Old text"},
                                                           {"authorId", 42}, {"authorName", "Ann"}}}}};
        intel["numbers"] = QJsonObject{{kNumber, QJsonObject{{"days", QJsonArray{day}}}}};
        // The same note again in the service's list of notes, the list lateCreateIsNotRepeated
        // counts in. Its rid must match the 77 in the day's records, since the edit and delete
        // tests address the note by it.
        intel["notes"] = J("[{'rid':77,'phoneNumber':'5551234567','note_text':'Old text','author_id':42}]");
        QVERIFY(standIn.setState(QJsonObject{{"intelligence", intel}}));
    }

    // From the controller: any written form of a North American number posts its ten digits.
    void addFromController()
    {
        CallIntelligenceViewController vc;
        vc.show();
        vc.loadIntelligence();
        QTRY_COMPARE(vc.numberGroups.size(), 1);
        // An empty number opens no editor at all.
        vc.addNoteForNumber(QString());
        QVERIFY(!openDialog(&vc));
        vc.addNoteForNumber("+1 (555) 123-4567");
        QDialog *dialog = openDialog(&vc);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Add Note"));
        QCOMPARE(heading(dialog), "Add Note for " + ciFormattedNumber(kNumber));
        // The blanks at both ends and the line break must be gone from the posted note, while the
        // spaces between the words stay.
        typeAndSave(dialog, "  Wants a call back \n");
        QTRY_COMPARE(count("primary", "POST", "/api/intelligence/notes"), 1);
        const QJsonObject body = bodies("primary", "POST", "/api/intelligence/notes").first();
        QCOMPARE(body["phoneNumber"].toString(), QString(kNumber));
        QCOMPARE(body["note"].toString(), QString("Wants a call back"));
        QCOMPARE(body["orgId"].toInteger(), 9);
        QVERIFY(!body.contains("dateTime"));
        // On the overview a success reloads the overview.
        QTRY_VERIFY(count("primary", "GET", "/api/intelligence/user?period=today") >= 2);
    }

    // A day heading's Add Note dates the note a minute after the day's last activity.
    void addFromDayHeading()
    {
        // Row 1 is the day heading. Its last activity is 09:15:30, so the expected dateTime is
        // 09:16:30 on the same date, written as local time without an offset.
        CallIntelligenceViewController vc;
        openHistory(vc);
        // Opening the history has already fetched it, so the count is taken here and the save must
        // add exactly one.
        const int historyLoads = count("primary", "GET", "/api/intelligence/number/");
        buttonWithTip(ciRow(vc, 1), "Add Note")->click();
        QDialog *dialog = openDialog(&vc);
        QVERIFY(dialog);
        typeAndSave(dialog, "Follow up");
        QTRY_COMPARE(count("primary", "POST", "/api/intelligence/notes"), 1);
        const QJsonObject body = bodies("primary", "POST", "/api/intelligence/notes").first();
        QCOMPARE(body["dateTime"].toString(), QDate::currentDate().toString("yyyy-MM-dd") + "T09:16:30");
        QCOMPARE(body["phoneNumber"].toString(), QString(kNumber));
        // The history of the number is fetched again, and the new note is listed in it.
        QTRY_COMPARE(count("primary", "GET", "/api/intelligence/number/"), historyLoads + 1);
        QTRY_COMPARE(vc.rows.size(), 4);
        QCOMPARE(vc.rows.at(3).kind, CIListRowKind::Note);
        QCOMPARE(vc.rows.at(3).note->noteText, QString("Follow up"));
        // The list data has the note by now; this checks that the drawn row shows its text as
        // well.
        bool shown = false;
        for (const CIRowItem *l : ciRow(vc, 3).labels())
            shown = shown || l->text == "Follow up";
        QVERIFY(shown);
    }

    // Scopes 0 and -1 name no organisation, so both post the user's managed organisation, 9. A
    // positive scope is posted as it stands: 17 gives 17, although the seeded user manages only 9.
    void orgIdByScope_data()
    {
        QTest::addColumn<qint64>("scope");
        QTest::addColumn<qint64>("orgId");
        QTest::newRow("my calls") << qint64(0) << qint64(9);
        QTest::newRow("all calls") << qint64(-1) << qint64(9);
        QTest::newRow("an organisation") << qint64(17) << qint64(17);
    }

    void orgIdByScope()
    {
        QFETCH(qint64, scope);
        QFETCH(qint64, orgId);
        CallIntelligenceViewController vc;
        openHistory(vc);
        // Set after the history has loaded, so the scope bears on the note and not on the loading.
        vc.selectedOrgId = scope;
        vc.addNoteClicked(0); // the number summary row: no date
        typeAndSave(openDialog(&vc), "x");
        QTRY_COMPARE(count("primary", "POST", "/api/intelligence/notes"), 1);
        const QJsonObject body = bodies("primary", "POST", "/api/intelligence/notes").first();
        QCOMPARE(body["orgId"].toInteger(), orgId);
        QVERIFY(!body.contains("dateTime"));
    }

    // Spaces, tabs and line breaks alone count as no text. A request that must not happen cannot
    // be waited for, so the test lets 300 ms pass and then adds up both hosts, as a create could
    // go to either.
    void blankNoteSendsNothing()
    {
        CallIntelligenceViewController vc;
        openHistory(vc);
        vc.addNoteClicked(1);
        typeAndSave(openDialog(&vc), " \n\t \n");
        QTest::qWait(300);
        QCOMPARE(count("primary", "POST", "/api/intelligence/notes") + count("secondary", "POST", "/api/intelligence/notes"), 0);
        QVERIFY(!openBox(&vc));
    }

    // A primary that answers after the time-out may have stored the note: it is not posted again.
    void lateCreateIsNotRepeated()
    {
        CallIntelligenceViewController vc;
        openHistory(vc);
        // Shortened only after the history has loaded, so that loading keeps its full time. At
        // 0.05, 750 ms stands for 15 s unscaled.
        CallIntelligenceViewController::setRequestTimeScale(0.05); // 750 ms for the primary
        // The hold must be in place before Save is pressed, and release has to use the same name.
        QVERIFY(standIn.holdAt("primary", kIntelligencePort, "late-create"));
        vc.addNoteClicked(1);
        typeAndSave(openDialog(&vc), "Once only");
        QTRY_VERIFY_WITH_TIMEOUT(openBox(&vc), 20000);
        QCOMPARE(openBox(&vc)->text(), QString("Save Failed"));
        // The primary stores it after the time-out.
        QVERIFY(standIn.release("late-create"));
        // Counts the notes the service has stored, not the requests it received. Each comparison
        // adds 0 or 1, and QTRY calls this again until the sum fits.
        const auto stored = [this] {
            int n = 0;
            for (const QJsonValue &note : standIn.state()["intelligence"].toObject()["notes"].toArray())
                n += note["note_text"].toString() == "Once only";
            return n;
        };
        // Waiting for the stored note first means the request counts below are read after the late
        // create has gone through.
        QTRY_COMPARE_WITH_TIMEOUT(stored(), 1, 20000);
        QCOMPARE(count("secondary", "POST", "/api/intelligence/notes"), 0);
        QCOMPARE(count("primary", "POST", "/api/intelligence/notes"), 1);
    }

    // A refused primary never saw the note: the secondary stores it.
    void refusedPrimaryCreateGoesToSecondary()
    {
        CallIntelligenceViewController vc;
        openHistory(vc);
        // Set after openHistory, so the history still comes from the primary and only the create
        // meets the refusal.
        QVERIFY(setFault(standIn, "primary", kIntelligencePort, "down"));
        vc.addNoteClicked(1);
        typeAndSave(openDialog(&vc), "Via secondary");
        QTRY_COMPARE(count("secondary", "POST", "/api/intelligence/notes"), 1);
        // Leaves time for an error box that would appear shortly after the secondary has been
        // asked.
        QTest::qWait(200);
        QVERIFY(!openBox(&vc));
    }

    void editAndDeleteOwnNote()
    {
        CallIntelligenceViewController vc;
        openHistory(vc);
        const CIRowView card = ciRow(vc, 2);
        buttonWithTip(card, "Edit Note")->click();
        QDialog *dialog = openDialog(&vc);
        QCOMPARE(dialog->windowTitle(), QString("Edit Note"));
        QCOMPARE(dialog->findChild<QPlainTextEdit *>()->toPlainText(), QString("Old text"));
        typeAndSave(dialog, "New text");
        QTRY_COMPARE(count("primary", "PUT", "/api/intelligence/notes/77"), 1);
        // The whole object is compared, so an edit that also sent a phone number or an
        // organisation would fail here.
        QCOMPARE(bodies("primary", "PUT", "/api/intelligence/notes/77").first(), QJsonObject({{"note", "New text"}}));

        // Escape in the confirmation deletes nothing.
        buttonWithTip(ciRow(vc, 2), "Delete Note")->click();
        QMessageBox *ask = openBox(&vc);
        QVERIFY(ask);
        QCOMPARE(ask->text(), QString("Delete Note"));
        // The box has to close first; then 200 ms pass, and the prefix ending in a slash would
        // catch a delete of any note, not just 77.
        QTest::keyClick(ask, Qt::Key_Escape);
        QTRY_VERIFY(!openBox(&vc));
        QTest::qWait(200);
        QCOMPARE(count("primary", "DELETE", "/api/intelligence/notes/"), 0);

        buttonWithTip(ciRow(vc, 2), "Delete Note")->click();
        for (QAbstractButton *b : openBox(&vc)->buttons())
            if (b->text() == "Delete")
                b->click();
        QTRY_COMPARE(count("primary", "DELETE", "/api/intelligence/notes/77"), 1);
    }

    void failedDeleteSays()
    {
        CallIntelligenceViewController vc;
        openHistory(vc);
        // Built by hand and passed straight to performDeleteNote, which skips the confirmation.
        // The service's 404 must reach the user in the box's informative text.
        auto gone = QSharedPointer<CINoteRecord>::create();
        gone->rid = 5; // unknown to the service
        vc.performDeleteNote(gone);
        QTRY_VERIFY(openBox(&vc));
        QCOMPARE(openBox(&vc)->text(), QString("Delete Failed"));
        QCOMPARE(openBox(&vc)->informativeText(), QString("Server error: 404"));
    }

    void numberForRow()
    {
        // Nothing is loaded or shown here: the groups are set directly. With no rows the answer is
        // an empty string. Group 111 has no calls and takes row 0; group 222 takes row 1 and its
        // call row 2, so row 2 answers with its group's number. Row 99 lies past the end and gives
        // the last group's number, not an empty string.
        CallIntelligenceViewController vc;
        QCOMPARE(vc.numberForRow(0), QString());
        auto a = QSharedPointer<CINumberGroup>::create();
        a->number = "111";
        auto b = QSharedPointer<CINumberGroup>::create();
        b->number = "222";
        b->records = {QSharedPointer<CICallRecord>::create()};
        vc.numberGroups = {a, b};
        vc.rebuildList(); // G G C
        QCOMPARE(vc.numberForRow(0), QString("111"));
        QCOMPARE(vc.numberForRow(2), QString("222"));
        QCOMPARE(vc.numberForRow(99), QString("222"));
    }
};

QTEST_MAIN(TestCINotes)
#include "tst_cinotes.moc"
