// The calendar editor, the calendar sheet, the viewers sheet and the copy sheet against the
// stand-in's appointment service, each in a plain window as its host: what reaches the service
// (bodies and paths from its request log), what the user reads, and that a stray Return or a
// double click changes nothing twice.
#include "AppointmentManager.h"
#include "ApptAccessUsersSheetController.h"
#include "ApptCalendarEditorController.h"
#include "ApptCalendarSheetController.h"
#include "ApptFormView.h"
#include "ApptLabel.h"
#include "ApptResourceCopySheetController.h"
#include "KTApptStandIn.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace KTApptStandIn;

namespace {
// Upper limit in milliseconds for the waits on the event loop. The QTRY macros and qWaitFor return
// as soon as their condition holds, so the large value costs time only when a check is going to
// fail.
constexpr int kWait = 20000;

// Schedules: 1 mine, 2 someone else's, 3 private and not listed, 4 a system one, 5 inactive,
// 6 listed only for some people and owned by Cy (with an "&" in its name).
const char *kStore =
    "{'auth': {'user_rid': 7, 'is_admin': false},"
    " 'resources': [{'rid': 1, 'name': 'Front desk', 'active': true, 'user_rid': 7, 'user_name': 'Ann', 'is_owner': true},"
    "  {'rid': 2, 'name': 'Dr. Ames', 'active': true, 'user_rid': 8, 'user_name': 'Ben Ames'},"
    "  {'rid': 3, 'name': 'Private room', 'active': true, 'is_private': true},"
    "  {'rid': 4, 'name': '__system', 'active': true},"
    "  {'rid': 5, 'name': 'Old room', 'active': false},"
    "  {'rid': 6, 'name': 'R&D lab', 'active': true, 'sharing': 'LISTED', 'user_rid': 9, 'user_name': 'Cy'}],"
    " 'calendars': [{'rid': 10, 'name': 'My calendar', 'kind': 'MINE', 'active': true, 'resource_ids': [1], 'can_edit': true},"
    "  {'rid': 20, 'name': 'Team', 'kind': 'SHARED', 'active': true, 'resource_ids': [1, 2, 6], 'can_edit': true},"
    "  {'rid': 30, 'name': 'Other', 'kind': 'SHARED', 'active': true, 'resource_ids': [2, 99], 'can_add': true}],"
    " 'column_orders': {'20': [6, 1, 2]},"
    " 'accountUsers': [{'rid': 7, 'contact_name': 'Ann'}, {'rid': 8, 'contact_name': '', 'userid_handle': 'ben'},"
    "  {'rid': 9}, {'rid': 0, 'contact_name': 'Ghost'}],"
    " 'viewers': {'calendars/20': [7], 'resources/1': []}}";

// Matches the button's raw text, so an ampersand has to be written the way Qt stores it: the
// schedule "R&D lab" is looked up as "R&&D lab". Returns null when nothing matches, which the
// tests also use to prove that a button is absent.
QPushButton *button(QWidget *w, const QString &text)
{
    // isVisibleTo asks whether the button would show if w were shown, so the lookup works before
    // the host window appears and skips buttons inside hidden parts of the sheet.
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->text() == text && b->isVisibleTo(w))
            return b;
    return nullptr;
}

// Same match as button(), but keeps every hit. The order is that of the child tree, not of the
// screen, so a test that needs the rows from top to bottom sorts the result by y first.
QList<QPushButton *> buttons(QWidget *w, const QString &text)
{
    QList<QPushButton *> out;
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->text() == text && b->isVisibleTo(w))
            out << b;
    return out;
}

// The visible labels' texts in layout order (top to bottom, then left to right).
QStringList labelTexts(QWidget *w)
{
    QList<QLabel *> labels;
    for (QLabel *l : w->findChildren<QLabel *>())
        if (l->isVisibleTo(w) && !l->text().isEmpty())
            labels << l;
    // The labels sit in different parent widgets, so their own positions cannot be compared.
    // Mapping them into w gives one coordinate system; x decides only between labels with exactly
    // the same y.
    std::sort(labels.begin(), labels.end(), [w](QLabel *a, QLabel *b) {
        const QPoint pa = a->mapTo(w, QPoint()), pb = b->mapTo(w, QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QStringList out;
    for (QLabel *l : labels)
        out << l->text();
    return out;
}

// Compares the whole text of a label, not a part of it, so a wrong count, name or punctuation mark
// makes it false.
bool hasLabel(QWidget *w, const QString &text)
{
    return labelTexts(w).contains(text);
}

// Finds an error line by its colour role instead of its wording, so a test can first wait for any
// error to show and then compare the text. Null means that no error is shown.
ApptLabel *redLabel(QWidget *w)
{
    for (ApptLabel *l : w->findChildren<ApptLabel *>())
        if (l->colorRole == ApptColorRole::Red && l->isVisibleTo(w))
            return l;
    return nullptr;
}

QJsonValue bodyOf(const QJsonValue &request)
{
    // The log keeps a body as text. A body that is not valid JSON ends up as an empty array here,
    // and toObject() on that gives an empty object, so the comparison with a non-empty expected
    // body fails instead of passing by accident.
    const QJsonDocument doc = QJsonDocument::fromJson(request["body"].toString().toUtf8());
    return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
}

// Builds a calendar directly from JSON, which lets a test give the editor fields and combinations
// that the seeded store does not hold, such as resource_count or removable_ids.
ApptCalendarInfo calendarOf(const char *json)
{
    return ApptCalendarInfo::fromMap(J(json).toObject().toVariantMap());
}

// The newest visible alert, or null.
QDialog *alert()
{
    // findChildren does not include the widget it is called on, so this finds dialogs that have a
    // parent, as the sheets' alerts do. The label named apptAlertMessage tells an alert from any
    // other dialog, and the last match wins.
    QDialog *found = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        for (QDialog *d : top->findChildren<QDialog *>())
            if (d->isVisible() && d->findChild<QLabel *>("apptAlertMessage"))
                found = d;
    return found;
}
// A missing label and an empty one both give an empty string, so compare with the expected words
// when the label's presence matters.
QString alertText(QDialog *d, const char *name)
{
    auto *l = d->findChild<QLabel *>(name);
    return l ? l->text() : QString();
}
} // namespace

class TestApptCalendarSheets : public QObject
{
    Q_OBJECT

    KTTestStandIn standIn;
    // A QPointer, because the window may be deleted by present(), by cleanup() or by a test
    // itself. It turns null with the deletion, so a later "delete host" does nothing.
    QPointer<QWidget> host;

    QJsonArray requestsTo(const QString &method, const QString &path)
    {
        // The address is compared whole, query included: "/api/calendars?scope=settings" is not
        // counted as "/api/calendars".
        QJsonArray out;
        for (const QJsonValue &r : standIn.requests({}, kPort))
            if (r["method"].toString() == method && r["url"].toString() == path)
                out.append(r);
        return out;
    }
    int changes()
    {
        // Counts every logged request that is not a GET; the comparison adds 0 or 1. A result of 0
        // is how tests prove that an action sent no change at all, whatever its path would have
        // been.
        int n = 0;
        for (const QJsonValue &r : standIn.requests({}, kPort))
            n += r["method"].toString() != "GET";
        return n;
    }

    // Requests of method to path (count of them, 0: all) wait at the stand-in's gate until the test
    // releases it; then they are served normally, or answered with status when it is given.
    bool hold(const QString &gate, const QString &method, const QString &path, int count = 0, int status = 0)
    {
        QJsonObject o{{"method", method}, {"path", path}, {"hold", gate}};
        if (status)
            o["status"] = status;
        else
            o["pass"] = true;
        if (count > 0)
            o["count"] = count;
        int code = 0;
        standIn.control("POST", "/appointments/override", QJsonDocument(o).toJson(QJsonDocument::Compact), &code);
        return code == 200;
    }

    // The cached boot bundle the editor reads, fetched fresh from the store.
    bool refreshBoot()
    {
        // The manager is one shared instance that outlives a single test, so without a new fetch
        // the editor could read the bundle left by the test before. The callback sets done on
        // success and on error alike; the check of cachedBoot() then tells whether there is a
        // bundle to use.
        bool done = false;
        AppointmentManager::instance()->fetchBoot(nullptr, [&done](const QSharedPointer<ApptBootBundle> &, const ApptError &) {
            done = true;
        });
        return QTest::qWaitFor([&done] { return done; }, kWait) && AppointmentManager::instance()->cachedBoot();
    }

    // Shows the sheet in the plain host window.
    void present(QWidget *sheet)
    {
        // Deleting the old host takes its sheet with it, since addWidget() makes the sheet a child
        // of the window. For the same reason the tests create sheets with new and do not delete
        // them.
        delete host;
        host = new QWidget;
        host->setWindowTitle("Host");
        auto *layout = new QVBoxLayout(host);
        layout->addWidget(sheet);
        host->show();
        host->activateWindow();
        // Focus and key handling depend on an active window. QVERIFY returns from present() only:
        // a failure is recorded, but the calling test goes on with its next line.
        QVERIFY(QTest::qWaitForWindowActive(host));
    }

    // The names of the editor's schedule rows, top to bottom.
    QStringList rowNames(ApptCalendarEditorController *editor)
    {
        // The rows' names carry no object name, so they are recognised by their look: normal
        // weight, primary text colour and a size near 12.5. pixelSize() is an integer, so the
        // tolerance accepts 12 and 13 (both 0.5 away) and rejects 11 and 14 (1.5 away). A change
        // of that style in the editor has to be repeated here.
        const QList<ApptLabel *> all = editor->findChildren<ApptLabel *>();
        QList<ApptLabel *> names;
        for (ApptLabel *l : all)
            if (l->isVisibleTo(editor) && qAbs(l->font().pixelSize() - 12.5) < 1 && l->font().weight() == QFont::Normal
                && l->colorRole == ApptColorRole::PrimaryText)
                names << l;
        // Rows are rebuilt after moves and reloads, so the order of the child widgets need not
        // match the screen. Sorting by y gives the order the user sees.
        std::sort(names.begin(), names.end(), [editor](ApptLabel *a, ApptLabel *b) {
            return a->mapTo(editor, QPoint()).y() < b->mapTo(editor, QPoint()).y();
        });
        QStringList out;
        for (ApptLabel *l : names)
            out << l->text();
        return out;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(start(standIn), qPrintable(standIn.lastError())); }

    void init()
    {
        // The order matters: state and overrides left by the previous test go first, then
        // profiles, sign-in and store are set up, and the boot bundle is fetched last because it
        // is read from that store. An override of the boot path that was still in place would be
        // cached instead.
        QVERIFY(standIn.reset());
        clearOverrides(standIn);
        QVERIFY(seedProfiles(standIn));
        signIn();
        QVERIFY(seedStore(standIn, J(kStore).toObject()));
        QVERIFY(refreshBoot());
    }

    void cleanup()
    {
        // A failed check leaves its test at once, so an alert may still be open here. Closing the
        // dialogs keeps alert() in the next test from finding an old one.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->close();
        // Does nothing when the test has already deleted the window, because the pointer is null
        // by then.
        delete host;
        QTest::qWait(50); // the deferred deletions of closed alerts
    }

    // ---- calendar editor ----

    // The schedule list, its ▲/▼ buttons and the note on schedules the user cannot see.
    void editorList_data()
    {
        QTest::addColumn<QString>("calendar");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("note");
        // The note counts what resource_count has beyond the listed ids: here 3 - 0 = 3, so the
        // plural form is expected.
        QTest::newRow("none, 3 hidden") << "{'rid': 20, 'kind': 'SHARED', 'can_edit': true, 'resource_count': 3}"
                                        << QStringList{"No schedules yet."}
                                        << "3 more schedules on this calendar are private to other people and not shown.";
        // 3 - 2 = 1 hidden schedule, which needs the singular wording.
        QTest::newRow("two of 3") << "{'rid': 20, 'kind': 'SHARED', 'can_edit': true, 'resource_ids': [1, 2], 'resource_count': 3}"
                                  << QStringList{"Front desk", "Dr. Ames"}
                                  << "1 more schedule on this calendar is private to other people and not shown.";
        // With a count of -1 there is nothing to subtract from, so no note may show.
        QTest::newRow("count unknown") << "{'rid': 20, 'kind': 'SHARED', 'can_edit': true, 'resource_ids': [1, 2], 'resource_count': -1}"
                                       << QStringList{"Front desk", "Dr. Ames"} << QString();
        // The count is below the number of listed ids, 2 - 3 = -1, which must give no note. The
        // rows follow resource_ids (1, 2, 6), although the store also has a column order of 6, 1,
        // 2 for this calendar.
        QTest::newRow("fewer than shown") << "{'rid': 20, 'kind': 'SHARED', 'can_edit': true, 'resource_ids': [1, 2, 6], 'resource_count': 2}"
                                          << QStringList{"Front desk", "Dr. Ames", "R&D lab"} << QString();
        // No resource_count at all, and a single row, for which no move buttons may exist.
        QTest::newRow("one") << "{'rid': 20, 'kind': 'SHARED', 'can_edit': true, 'resource_ids': [2]}"
                             << QStringList{"Dr. Ames"} << QString();
    }
    void editorList()
    {
        QFETCH(QString, calendar);
        QFETCH(QStringList, rows);
        QFETCH(QString, note);
        auto *editor = new ApptCalendarEditorController;
        editor->calendar = calendarOf(calendar.toUtf8().constData());
        editor->load();
        // A second load must replace the content and not add to it; doubled rows would show up in
        // rowNames() and in the number of buttons checked below.
        editor->load();
        present(editor);
        QVERIFY(hasLabel(editor, "Edit calendar"));
        if (rows == QStringList{"No schedules yet."})
            QVERIFY(hasLabel(editor, "No schedules yet."));
        else
            QCOMPARE(rowNames(editor), rows);
        // "more schedule" is part of both the singular and the plural note. The loop checks the
        // wording when a note is found, and the comparison after it checks that a note exists
        // exactly when the row expects one.
        bool noteShown = false;
        for (const QString &t : labelTexts(editor))
            if (t.contains("more schedule")) {
                QCOMPARE(t, note);
                noteShown = true;
            }
        QCOMPARE(noteShown, !note.isEmpty());
        const QList<QPushButton *> ups = buttons(editor, "▲"), downs = buttons(editor, "▼");
        // With fewer than two schedules there is nothing to reorder, so the buttons must be
        // missing and not merely disabled.
        if (rows.size() < 2 || rows == QStringList{"No schedules yet."}) {
            QVERIFY(ups.isEmpty());
            QVERIFY(downs.isEmpty());
        } else {
            QCOMPARE(ups.size(), rows.size());
            // After sorting by y, index i in both lists stands for the same row counted from the
            // top.
            auto byY = [editor](QPushButton *a, QPushButton *b) {
                return a->mapTo(editor, QPoint()).y() < b->mapTo(editor, QPoint()).y();
            };
            QList<QPushButton *> u = ups, d = downs;
            std::sort(u.begin(), u.end(), byY);
            std::sort(d.begin(), d.end(), byY);
            // The ends of the list cannot move further. With three rows the up buttons must read
            // off, on, on and the down buttons on, on, off.
            for (int i = 0; i < u.size(); ++i) {
                QCOMPARE(u[i]->isEnabled(), i > 0);
                QCOMPARE(d[i]->isEnabled(), i < d.size() - 1);
            }
        }
        // The user's own subtitle, an owner's name, "Only some people".
        if (rows.contains("R&D lab"))
            QVERIFY(hasLabel(editor, "Cy · Only some people"));
        // Schedule 1 belongs to user 7, the user named in the seeded auth data, so its subtitle is
        // "Yours" and not the owner's name.
        if (rows.contains("Front desk"))
            QVERIFY(hasLabel(editor, "Yours"));
    }

    // Who may remove what on a calendar the user may only add to, with a member the boot bundle
    // does not know.
    void editorRemoveRights_data()
    {
        // "removable" is a piece of JSON that the test inserts before the closing brace, hence its
        // leading comma. "crosses" is the number of remove buttons expected for the two members 2
        // and 99.
        QTest::addColumn<bool>("fullControl");
        QTest::addColumn<QString>("removable");
        QTest::addColumn<int>("crosses");
        QTest::newRow("owner rule") << false << QString() << 0; // 2 is not mine, 99 unknown
        // An id in removable_ids may be removed even though the boot bundle does not know its
        // owner. Schedule 2 is not in that list and belongs to user 8, so one cross remains.
        QTest::newRow("removable 99") << false << ", 'removable_ids': [99]" << 1;
        // Full control gives a remove button to both rows, whoever owns the schedules.
        QTest::newRow("full control") << true << QString() << 2;
    }
    void editorRemoveRights()
    {
        QFETCH(bool, fullControl);
        QFETCH(QString, removable);
        QFETCH(int, crosses);
        auto *editor = new ApptCalendarEditorController;
        editor->calendar = calendarOf(("{'rid': 30, 'name': 'Other', 'kind': 'SHARED', 'can_add': true, "
                                       "'resource_ids': [2, 99]" + removable + "}").toUtf8().constData());
        editor->fullControl = fullControl;
        editor->load();
        present(editor);
        // Member 99 is not in the boot bundle but still has a row, under a name made from its id.
        // The extra parentheses keep the macro from splitting the list at its comma.
        QCOMPARE(rowNames(editor), (QStringList{"Dr. Ames", "Schedule #99"}));
        QCOMPARE(buttons(editor, "✕").size(), crosses);
        QCOMPARE(editor->findChildren<QLineEdit *>().size() > 1, fullControl); // the name field (besides the search)
        QCOMPARE(bool(button(editor, "Delete calendar")), fullControl);
        // A user who may only add gets no name field, so the calendar's name appears in the title,
        // and the explanation says what this user can still do.
        if (!fullControl) {
            QVERIFY(hasLabel(editor, "Add schedules — Other"));
            QVERIFY(labelTexts(editor).contains(
                "Shared — in the list of the people under Viewers. You can add any schedule you can see, and remove the ones you own or added."));
        }
        // Only the "removable 99" row comes in here, so the first cross is the one of schedule 99,
        // and afterwards just "Dr. Ames" is left.
        if (crosses == 1) {
            // The unknown member goes: DELETE, then a reload of the boot bundle.
            buttons(editor, "✕").first()->click();
            QTRY_COMPARE_WITH_TIMEOUT(requestsTo("DELETE", "/api/calendars/30/resources/99").size(), 1, kWait);
            QTRY_COMPARE_WITH_TIMEOUT(rowNames(editor), QStringList{"Dr. Ames"}, kWait);
        }
    }

    // A blank name puts the old one back and an unchanged one sends nothing; a new one is sent once.
    void editorRename()
    {
        auto *editor = new ApptCalendarEditorController;
        // The assignment copies the calendar out of the cached bundle. Calendar 20 has can_edit,
        // so the editor shows its name field.
        editor->calendar = *AppointmentManager::instance()->cachedBoot()->calendarById(20);
        QList<qint64> changed;
        editor->onChanged = [&changed](qint64 id) { changed << id; };
        editor->load();
        present(editor);
        QLineEdit *name = editor->findChildren<QLineEdit *>().first();
        QCOMPARE(name->text(), QString("Team"));
        // The name is put back inside the key press itself, without a request, so it can be
        // compared right away.
        name->setText("   ");
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(name->text(), QString("Team"));
        // The text is trimmed before it is compared with the current name: " Team " becomes
        // "Team", which is no change.
        name->setText(" Team ");
        QTest::keyClick(name, Qt::Key_Return);
        // Gives a request sent by mistake time to reach the log; counting straight after the key
        // press would pass even if one were on its way.
        QTest::qWait(300);
        QCOMPARE(changes(), 0);

        // Only the outer spaces go. The markup characters are part of the name and must reach the
        // service and come back unchanged.
        name->setText("  Team <b>B</b> ");
        QTest::keyClick(name, Qt::Key_Return);
        // Comparing the whole list checks the id and also that the callback has come only once so
        // far.
        QTRY_COMPARE_WITH_TIMEOUT(changed, QList<qint64>{20}, kWait);
        const QJsonArray puts = requestsTo("PUT", "/api/calendars/20");
        QCOMPARE(puts.size(), 1);
        QCOMPARE(bodyOf(puts[0]).toObject(), J("{'name': 'Team <b>B</b>'}").toObject());
        QCOMPARE(editor->calendar.name, QString("Team <b>B</b>"));
        QVERIFY(hasLabel(editor, "Calendar renamed"));

        // A refused rename puts the service's name back and says why.
        QVERIFY(override(standIn, "PUT", "/api/calendars/20", 403, J("{'code': 'NOT_ALLOWED'}")));
        // The 403 carries a code and no text for the user, so the editor has to supply its own
        // sentence. The field returns to the last name the service accepted, not to the one the
        // editor was opened with.
        name->setText("Nope");
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(redLabel(editor), kWait);
        QCOMPARE(redLabel(editor)->text(), QString("You can’t change that on this calendar"));
        QCOMPARE(name->text(), QString("Team <b>B</b>"));
    }

    // In a dialog (as the screen shows it) Return renames without pressing the default "Done",
    // and the focus leaving afterwards sends nothing more.
    void editorReturnInDialog()
    {
        // QDialog passes an unhandled Return on to its default button, which the plain host window
        // would not do. That is why this test builds a real dialog instead of calling present().
        QDialog dialog;
        auto *layout = new QVBoxLayout(&dialog);
        auto *editor = new ApptCalendarEditorController;
        editor->calendar = *AppointmentManager::instance()->cachedBoot()->calendarById(20);
        int completions = 0, reloads = 0;
        editor->completion = [&completions] { ++completions; };
        editor->onChanged = [&reloads](qint64) { ++reloads; };
        editor->load();
        layout->addWidget(editor);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QLineEdit *name = editor->findChildren<QLineEdit *>().first();
        name->setFocus();
        name->selectAll();
        QTest::keyClicks(name, "Team 2");
        QTest::keyClick(name, Qt::Key_Return);
        // The key press is handled before this line runs, so a Return that reached "Done" would
        // already have been counted.
        QCOMPARE(completions, 0);
        editor->form()->saveButton->setFocus(); // the field loses the focus while the rename is out
        QTRY_COMPARE_WITH_TIMEOUT(reloads, 1, kWait);
        // Leaves time for a second PUT caused by the loss of focus, so that the count of one below
        // means something.
        QTest::qWait(200);
        QCOMPARE(requestsTo("PUT", "/api/calendars/20").size(), 1);
        QCOMPARE(completions, 0);
        QVERIFY(dialog.isVisible());
        // Pressing "Done" on purpose does call the completion, which shows that the zeros above
        // are not due to a callback that is never reached.
        QTest::keyClick(editor->form()->saveButton, Qt::Key_Space);
        QCOMPARE(completions, 1);
    }

    // A move shows at once, clears the calendar's stored column order and reloads; a refused one
    // brings back the service's order.
    void editorMove()
    {
        // Holding the PUT at a gate separates two moments: the new order on screen, and the
        // service's answer with the reload that follows it. Without the gate the reload could hide
        // a list that changed only after the answer.
        auto *editor = new ApptCalendarEditorController;
        editor->calendar = *AppointmentManager::instance()->cachedBoot()->calendarById(20);
        int reloads = 0;
        editor->onChanged = [&reloads](qint64) { ++reloads; };
        editor->load();
        present(editor);
        QCOMPARE(rowNames(editor), (QStringList{"Front desk", "Dr. Ames", "R&D lab"}));
        QVERIFY(hold("move", "PUT", "/api/calendars/20/resources", 1));
        // Looks the buttons up again on every call, because the rows, and the buttons with them,
        // are rebuilt after a move.
        auto firstDown = [editor] {
            QList<QPushButton *> d = buttons(editor, "▼");
            std::sort(d.begin(), d.end(), [editor](QPushButton *a, QPushButton *b) {
                return a->mapTo(editor, QPoint()).y() < b->mapTo(editor, QPoint()).y();
            });
            return d.first();
        };
        // Moves the top row down by one: schedules 1, 2, 6 become 2, 1, 6.
        firstDown()->click();
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(editor), (QStringList{"Dr. Ames", "Front desk", "R&D lab"}), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("move"), 1, kWait);
        QCOMPARE(reloads, 0); // shown before the service answered
        QVERIFY(standIn.release("move"));
        QTRY_COMPARE_WITH_TIMEOUT(reloads, 1, kWait);
        // The request carries the complete list of ids in its new order, not just the schedule
        // that moved.
        QCOMPARE(bodyOf(requestsTo("PUT", "/api/calendars/20/resources")[0]).toObject(),
                 J("{'resource_ids': [2, 1, 6]}").toObject());
        // The store starts with a column order of 6, 1, 2 for calendar 20. It would override the
        // order just chosen, so an empty list is sent to clear it.
        const QJsonArray orders = requestsTo("PUT", "/api/column-order");
        QCOMPARE(orders.size(), 1);
        QCOMPARE(bodyOf(orders[0]).toObject(), J("{'calendar_id': 20, 'resource_order': []}").toObject());
        // Rows rebuilt by the reload show on the next pass of the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(editor), (QStringList{"Dr. Ames", "Front desk", "R&D lab"}), kWait);

        // Now without a stored order: no column-order request. Refused: the service's order again.
        QVERIFY(hold("refused", "PUT", "/api/calendars/20/resources", 1, 500));
        // Swaps the first two rows back on screen, from 2, 1, 6 to 1, 2, 6. The service answers
        // 500, so the reload has to bring back 2, 1, 6.
        firstDown()->click();
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(editor), (QStringList{"Front desk", "Dr. Ames", "R&D lab"}), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("refused"), 1, kWait);
        QVERIFY(standIn.release("refused"));
        // onChanged also comes after a refused move, since the editor reloads in both cases.
        QTRY_COMPARE_WITH_TIMEOUT(reloads, 2, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(editor), (QStringList{"Dr. Ames", "Front desk", "R&D lab"}), kWait);
        QCOMPARE(redLabel(editor)->text(), QString("Something went wrong"));
        // The count is still the one from the first move: the stored order is already empty, so
        // there is nothing left to clear.
        QCOMPARE(requestsTo("PUT", "/api/column-order").size(), 1);
    }

    // The picker: what it offers, search in any case, one add at a time, names shown as written.
    void editorPicker_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("offered");
        // Calendar 10 already holds schedule 1, and 3, 4 and 5 are private, system and inactive,
        // which leaves 2 and 6. The doubled ampersand is Qt's way to show a single one on a
        // button; alone it would mark a shortcut key.
        QTest::newRow("all") << "" << QStringList{"+  Dr. Ames   · Ben Ames", "+  R&&D lab   · Cy · Only some people"};
        // The query is trimmed and compared without regard to case, so "  BEN " finds the owner
        // "Ben Ames" although the schedule's own name does not contain it.
        QTest::newRow("owner in capitals") << "  BEN " << QStringList{"+  Dr. Ames   · Ben Ames"};
        // The search runs on the real name. Searching the button text would miss this one, because
        // that text holds "R&&D".
        QTest::newRow("name in capitals") << "R&D" << QStringList{"+  R&&D lab   · Cy · Only some people"};
        QTest::newRow("private") << "private" << QStringList{};
        QTest::newRow("system") << "system" << QStringList{};
        QTest::newRow("inactive") << "old" << QStringList{};
        // "Front desk" is visible to the user but already on calendar 10, so it must not be
        // offered a second time.
        QTest::newRow("member") << "front" << QStringList{};
    }
    void editorPicker()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, offered);
        auto *editor = new ApptCalendarEditorController;
        editor->calendar = *AppointmentManager::instance()->cachedBoot()->calendarById(10);
        // Opens the picker as part of load(), so the button that would normally open it must not
        // be there.
        editor->startAdding = true;
        editor->load();
        present(editor);
        QVERIFY(!button(editor, "+ Add schedules…"));
        QLineEdit *search = nullptr;
        // The editor also has a field for the calendar's name, so the search field is picked by
        // its placeholder text.
        for (QLineEdit *e : editor->findChildren<QLineEdit *>())
            if (e->placeholderText() == "Search schedules by name or person")
                search = e;
        QVERIFY(search && search->isVisibleTo(editor));
        search->setText(query);
        QCoreApplication::processEvents(); // new rows show on the next pass
        QStringList seen;
        // The leading "+  " marks a line of the picker. The texts are collected in child order,
        // and the comparison below expects that order as well.
        for (QPushButton *b : editor->findChildren<QPushButton *>())
            if (b->isVisibleTo(editor) && b->text().startsWith("+  "))
                seen << b->text();
        QCOMPARE(seen, offered);
        if (offered.isEmpty())
            QVERIFY(hasLabel(editor, query.isEmpty() ? "Every schedule you can see is already here" : "No matching schedules"));
    }

    // While an add is out a second "+" line does nothing; the added schedule joins the list.
    void editorAddOneAtATime()
    {
        auto *editor = new ApptCalendarEditorController;
        editor->calendar = *AppointmentManager::instance()->cachedBoot()->calendarById(10);
        // Checked once before and once after load(), so the button must be neither created early
        // nor added by loading.
        QVERIFY(!button(editor, "Delete calendar"));
        editor->load();
        present(editor);
        QVERIFY(!button(editor, "Delete calendar")); // never on the user's own calendar
        button(editor, "+ Add schedules…")->click();
        QVERIFY(hold("add", "POST", "/api/calendars/10/resources", 1));
        // Schedule 6 is the one that must be added. The gate keeps its request open while the
        // other line is clicked.
        button(editor, "+  R&&D lab   · Cy · Only some people")->click();
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("add"), 1, kWait);
        button(editor, "+  Dr. Ames   · Ben Ames")->click(); // while the first add is out
        QVERIFY(standIn.release("add"));
        QTRY_VERIFY_WITH_TIMEOUT(hasLabel(editor, "R&D lab added to My calendar"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(editor), (QStringList{"Front desk", "R&D lab"}), kWait);
        const QJsonArray posts = requestsTo("POST", "/api/calendars/10/resources");
        // Still one POST after the first add has finished, so the second click was dropped and not
        // queued for later.
        QCOMPARE(posts.size(), 1);
        QCOMPARE(bodyOf(posts[0]).toObject(), J("{'resource_id': 6}").toObject());
        // The line that was ignored is offered again and can be used now, while the schedule just
        // added has left the picker.
        QTRY_VERIFY_WITH_TIMEOUT(button(editor, "+  Dr. Ames   · Ben Ames"), kWait);
        QVERIFY(!button(editor, "+  R&&D lab   · Cy · Only some people"));
    }

    // Return in the delete question keeps the calendar; Delete deletes it and ends the editor.
    void editorDelete()
    {
        auto *editor = new ApptCalendarEditorController;
        editor->calendar = *AppointmentManager::instance()->cachedBoot()->calendarById(20);
        QList<qint64> deleted;
        int completions = 0;
        editor->onDeleted = [&deleted](qint64 id) { deleted << id; };
        editor->completion = [&completions] { ++completions; };
        editor->load();
        present(editor);
        button(editor, "Delete calendar")->click();
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        QCOMPARE(alertText(alert(), "apptAlertMessage"), QString("Delete the calendar “Team”?"));
        QCOMPARE(alertText(alert(), "apptAlertDetail"), QString("Schedules are not deleted — only this view of them."));
        // Return must not choose Delete, because a key press left over from another action could
        // otherwise remove the calendar.
        QTest::keyClick(alert(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!alert(), kWait);
        QTest::qWait(200);
        QCOMPARE(requestsTo("DELETE", "/api/calendars/20").size(), 0);
        QCOMPARE(completions, 0);
        // Keeping the calendar is not a failure, so no error line may appear.
        QVERIFY(!redLabel(editor));

        // Refused by the service: its message in the editor, which stays.
        QVERIFY(override(standIn, "DELETE", "/api/calendars/20", 403, J("{'error': 'Only the owner can delete it'}"), 1));
        // The override above answers a single DELETE. This attempt uses it up, and the next one
        // reaches the service and succeeds.
        button(editor, "Delete calendar")->click();
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        alert()->findChild<QPushButton *>("apptAlertButton0")->click();
        QTRY_VERIFY_WITH_TIMEOUT(redLabel(editor), kWait);
        QCOMPARE(redLabel(editor)->text(), QString("Only the owner can delete it"));
        QVERIFY(deleted.isEmpty());

        button(editor, "Delete calendar")->click();
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        alert()->findChild<QPushButton *>("apptAlertButton0")->click();
        QTRY_COMPARE_WITH_TIMEOUT(deleted, QList<qint64>{20}, kWait);
        // One completion over all three attempts: neither the cancelled nor the refused one may
        // end the editor.
        QCOMPARE(completions, 1);
        for (const QJsonValue &c : store(standIn)["calendars"].toArray())
            QVERIFY(c["rid"].toInteger() != 20);
    }

    // What the confirmation reports for each way of leaving it.
    void confirmAnswers_data()
    {
        QTest::addColumn<int>("how"); // 0 Delete, 1 Cancel, 2 Escape, 3 Return
        QTest::addColumn<bool>("deleted");
        QTest::newRow("Delete") << 0 << true;
        QTest::newRow("Cancel") << 1 << false;
        QTest::newRow("Escape") << 2 << false;
        QTest::newRow("Return") << 3 << false;
    }
    void confirmAnswers()
    {
        QFETCH(int, how);
        QFETCH(bool, deleted);
        // The confirmation needs only a parent widget, so an empty one stands in for the editor.
        present(new QWidget);
        int calls = 0;
        // Both results start at values that the checks below reject, so they pass only if the
        // callback really wrote them. For Delete, for example, "reported" starts as false and must
        // become true.
        bool reported = !deleted;
        ApptError reportedError(1, "x");
        ApptCalendarEditorController::confirmAndDeleteCalendar(30, "Other", host, [&](bool ok, const ApptError &e) {
            ++calls;
            reported = ok;
            reportedError = e;
        });
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        QDialog *d = alert();
        // The values 0 and 1 are also the numbers in the buttons' object names; 2 and 3 leave the
        // dialog by keyboard instead.
        if (how == 0 || how == 1)
            d->findChild<QPushButton *>(QStringLiteral("apptAlertButton%1").arg(how))->click();
        else
            QTest::keyClick(d, how == 2 ? Qt::Key_Escape : Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kWait);
        QCOMPARE(reported, deleted);
        // Cancelling is reported as "not deleted" with an empty error. The caller can tell it from
        // a refused DELETE and stay silent.
        QVERIFY(!reportedError.isError);
        QVERIFY(reportedError.message.isEmpty());
        QCOMPARE(requestsTo("DELETE", "/api/calendars/30").size(), deleted ? 1 : 0);

        // The parent gone before the answer: nothing sent, nothing reported.
        ApptCalendarEditorController::confirmAndDeleteCalendar(30, "Other", host, [&](bool, const ApptError &) { ++calls; });
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        // The alert is a child of the host, so it dies with it, and the QPointer turns null when
        // that has happened.
        QPointer<QDialog> second = alert();
        delete host;
        QTRY_VERIFY_WITH_TIMEOUT(!second, kWait);
        // Time for a late callback or request to show itself. The callback count must stay at the
        // 1 from the first question.
        QTest::qWait(200);
        QCOMPARE(calls, 1);
    }

    // A calendar an administrator sees only in the settings list still reloads from there.
    void editorReloadsFromSettingsList()
    {
        // The boot bundle now names an administrator but lists no calendars, so after the removal
        // the editor cannot find calendar 30 there and has to ask for the settings list.
        QJsonObject boot = J(kStore).toObject();
        boot["auth"] = J("{'user_rid': 7, 'is_admin': true}");
        boot["calendars"] = QJsonArray();
        QVERIFY(override(standIn, "GET", "/api/bundle/boot", 200, boot));
        auto *editor = new ApptCalendarEditorController;
        // Starts with [2] on purpose, while the store has [2, 99]. After schedule 2 is removed, a
        // purely local update would leave an empty list; the 99 checked at the end can only come
        // from the service.
        editor->calendar = calendarOf("{'rid': 30, 'name': 'Other', 'kind': 'SHARED', 'resource_ids': [2]}");
        editor->fullControl = true;
        int reloads = 0;
        editor->onChanged = [&reloads](qint64) { ++reloads; };
        editor->load();
        present(editor);
        buttons(editor, "✕").first()->click();
        QTRY_COMPARE_WITH_TIMEOUT(reloads, 1, kWait);
        QCOMPARE(requestsTo("GET", "/api/calendars?scope=settings").size(), 1);
        QCOMPARE(editor->calendar.resource_ids.value_or(QList<qint64>()), QList<qint64>{99}); // the service's list
    }

    // ---- calendar sheet ----

    void calendarSheetBodies_data()
    {
        QTest::addColumn<QString>("calendar");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("activeBox");
        // An empty calendar text means a new calendar. The untouched description is sent as null
        // and not as an empty string.
        QTest::newRow("new personal") << "" << false << "New calendar" << "POST" << "/api/calendars"
                                      << "{'name': 'Evenings', 'description': null}" << false;
        QTest::newRow("new shared") << "" << true << "New shared calendar" << "POST" << "/api/calendars"
                                    << "{'name': 'Evenings', 'description': null, 'shared': true}" << false;
        // "shared" is true here but must have no effect: for an existing calendar the sheet goes
        // by the calendar's own data, and one of kind OWNED gets no "active" box and no such key
        // in the body.
        QTest::newRow("edit personal") << "{'rid': 10, 'name': 'Mine', 'kind': 'OWNED', 'description': null, 'active': true}"
                                       << true << "Edit calendar" << "PUT" << "/api/calendars/10"
                                       << "{'name': 'Evenings', 'description': null}" << false;
        // Without a kind the sheet shows the box, ticked from the calendar's state, and sends it
        // as the number 1. The existing description goes along unchanged.
        QTest::newRow("edit without kind") << "{'rid': 20, 'name': 'Team', 'description': 'Front', 'active': true}" << false
                                           << "Edit calendar" << "PUT" << "/api/calendars/20"
                                           << "{'name': 'Evenings', 'description': 'Front', 'active': 1}" << true;
    }
    void calendarSheetBodies()
    {
        QFETCH(QString, calendar);
        QFETCH(bool, shared);
        QFETCH(QString, title);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(bool, activeBox);
        auto *sheet = new ApptCalendarSheetController;
        if (!calendar.isEmpty())
            sheet->calendar = J(calendar.toUtf8().constData()).toObject().toVariantMap();
        sheet->shared = shared;
        QList<qint64> saved;
        QList<bool> done;
        sheet->onSaved = [&saved](qint64 id) { saved << id; };
        sheet->completion = [&done](bool ok) { done << ok; };
        sheet->load();
        present(sheet);
        QVERIFY(hasLabel(sheet, title));
        // One box is expected in two cases: "active" when editing the calendar without a kind, and
        // "Everyone in the account" on a new shared one. The || binds tighter than the ?:, so the
        // whole condition picks between 1 and 0.
        QCOMPARE(sheet->findChildren<QCheckBox *>().size(), activeBox || (calendar.isEmpty() && shared) ? 1 : 0);
        if (activeBox)
            QVERIFY(sheet->findChildren<QCheckBox *>().first()->isChecked());
        QLineEdit *name = sheet->findChildren<QLineEdit *>()[0];
        // A blank name is refused inside the sheet, so the message is there as soon as the click
        // returns. The single change counted at the end confirms that this click sent nothing.
        name->setText("  ");
        sheet->form()->saveButton->click();
        QCOMPARE(redLabel(sheet)->text(), QString("Name required"));
        name->setText(" Evenings ");
        sheet->form()->saveButton->click();
        // Save is disabled before the answer arrives, which keeps a double click from creating the
        // calendar twice.
        QVERIFY(!sheet->form()->saveButton->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(done, QList<bool>{true}, kWait);
        const QJsonArray sent = requestsTo(method, path);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(bodyOf(sent[0]).toObject(), J(body.toUtf8().constData()).toObject());
        QCOMPARE(changes(), 1);
        // onSaved comes once with a real id: that of the edited calendar, or the one from the
        // reply for a new one.
        QCOMPARE(saved.size(), 1);
        QVERIFY(saved[0] > 0);
    }

    // "Everyone in the account" on a new shared calendar: a second request, only with a new id.
    void calendarSheetEveryone_data()
    {
        QTest::addColumn<bool>("replyHasRid");
        QTest::addColumn<bool>("secondFails");
        QTest::newRow("follow-up") << true << false;
        // The calendar already exists when the second request fails, so the sheet must still
        // finish with true; staying open would invite the user to create it again.
        QTest::newRow("follow-up fails") << true << true;
        QTest::newRow("no rid in reply") << false << false;
    }
    void calendarSheetEveryone()
    {
        QFETCH(bool, replyHasRid);
        QFETCH(bool, secondFails);
        if (!replyHasRid)
            QVERIFY(override(standIn, "POST", "/api/calendars", 201, J("{'ok': true, 'rid': 'none'}")));
        // The new calendar's id is not known beforehand, so the override uses a wildcard in its
        // path.
        if (secondFails)
            QVERIFY(override(standIn, "PUT", "/api/calendars/*", 500));
        auto *sheet = new ApptCalendarSheetController;
        sheet->shared = true;
        QList<qint64> saved;
        QList<bool> done;
        sheet->onSaved = [&saved](qint64 id) { saved << id; };
        sheet->completion = [&done](bool ok) { done << ok; };
        sheet->load();
        present(sheet);
        QCOMPARE(button(sheet, "Create"), sheet->form()->saveButton);
        sheet->findChildren<QLineEdit *>()[0]->setText("Front office");
        // This sheet trims the description, "  desk  " to "desk". The copy sheet further down
        // sends it exactly as typed.
        sheet->findChildren<QLineEdit *>()[1]->setText("  desk  ");
        sheet->findChildren<QCheckBox *>().first()->setChecked(true);
        sheet->form()->saveButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(done, QList<bool>{true}, kWait);
        QCOMPARE(bodyOf(requestsTo("POST", "/api/calendars")[0]).toObject(),
                 J("{'name': 'Front office', 'description': 'desk', 'shared': true}").toObject());
        QCOMPARE(saved.size(), 1);
        // The reply's rid is text and not a number, so the id is reported as 0. There is then no
        // address for the follow-up, and the POST stays the only change.
        if (!replyHasRid) {
            QCOMPARE(saved[0], qint64(0));
            QCOMPARE(changes(), 1);
            return;
        }
        const QJsonArray puts = requestsTo("PUT", QStringLiteral("/api/calendars/%1").arg(saved[0]));
        QCOMPARE(puts.size(), 1);
        // The setting goes out by itself in the second request; the body of the POST checked above
        // does not contain it.
        QCOMPARE(bodyOf(puts[0]).toObject(), J("{'viewers_all': 1}").toObject());
    }

    // A refused save keeps the sheet with the service's words and Save usable; Cancel sends nothing.
    void calendarSheetFailure()
    {
        QVERIFY(override(standIn, "POST", "/api/calendars", 403, J("{'error': '<b>Limit</b> reached'}"), 1));
        auto *sheet = new ApptCalendarSheetController;
        QList<bool> done;
        sheet->completion = [&done](bool ok) { done << ok; };
        sheet->load();
        present(sheet);
        QVERIFY(hasLabel(sheet, "Only you see this calendar. Next, add the schedules you want on it."));
        sheet->findChildren<QLineEdit *>()[0]->setText("Evenings");
        sheet->form()->saveButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(redLabel(sheet), kWait);
        QCOMPARE(redLabel(sheet)->text(), QString("<b>Limit</b> reached"));
        // The service's text is shown as plain text, so its tags appear as characters and are not
        // interpreted as formatting.
        QCOMPARE(redLabel(sheet)->textFormat(), Qt::PlainText);
        QVERIFY(sheet->form()->saveButton->isEnabled());
        QVERIFY(done.isEmpty());
        sheet->findChildren<QLineEdit *>()[0]->setFocus();
        // Escape in a field must act as Cancel and report false. The answer comes within the key
        // press, so no wait is needed.
        QTest::keyClick(sheet->findChildren<QLineEdit *>()[0], Qt::Key_Escape);
        QCOMPARE(done, QList<bool>{false});
        // The one change is the POST that was refused; cancelling adds none.
        QCOMPARE(changes(), 1);
    }

    // ---- viewers sheet ----

    QString comboItems(QComboBox *c)
    {
        // A helper in spite of its place among the slots: Qt Test does not run a slot that has
        // parameters or returns a value. Joining the items into one string lets a single
        // comparison check their number, order and text.
        QStringList out;
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out.join('|');
    }

    void viewersModes_data()
    {
        QTest::addColumn<bool>("calendarMode");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("candidates");
        // Calendar 20 has viewer 7, so Ann is listed and no longer a candidate. User 8 has an
        // empty contact name and appears under the handle "ben", user 9 has no name at all and
        // becomes "?", and the entry with rid 0 is left out.
        QTest::newRow("calendar") << true << "Viewers" << "Ann  ✕" << "ben|?";
        // Schedule 1 has no assigned users, so the list reads as public and all three valid
        // account users can be chosen.
        QTest::newRow("schedule") << false << "Assigned users" << "Everyone (public)" << "Ann|ben|?";
    }
    void viewersModes()
    {
        QFETCH(bool, calendarMode);
        QFETCH(QString, heading);
        QFETCH(QString, listed);
        QFETCH(QString, candidates);
        auto *sheet = new ApptAccessUsersSheetController;
        sheet->usersPath = calendarMode ? "/api/calendars/20/users" : "/api/resources/1/users";
        sheet->title = calendarMode ? "Viewers — who sees this calendar in their list" : "Appointment Resource Users";
        sheet->calendarId = calendarMode ? 20 : 0;
        sheet->load();
        present(sheet);
        QCOMPARE(sheet->findChildren<QCheckBox *>().size(), calendarMode ? 1 : 0);
        QCOMPARE(hasLabel(sheet, "Everyone in the account"), calendarMode);
        QVERIFY(hasLabel(sheet, heading));
        QVERIFY(hasLabel(sheet, "No users listed = visible to everyone in the account. Add users to make it private to them."));
        QComboBox *combo = sheet->findChild<QComboBox *>();
        QTRY_COMPARE_WITH_TIMEOUT(comboItems(combo), candidates, kWait);
        // A listed user is a button with a cross that removes the entry, while the "public" line
        // is a plain label, so the lookup depends on how the expected text ends.
        QTRY_VERIFY_WITH_TIMEOUT(listed.endsWith("✕") ? bool(button(sheet, listed)) : hasLabel(sheet, listed), kWait);
    }

    // Replies in either order: the chooser reads "(no more users)" until the account users arrive.
    void viewersReplyOrder_data()
    {
        QTest::addColumn<QString>("slow");
        QTest::newRow("account users late") << "/api/account-users";
        QTest::newRow("viewers late") << "/api/calendars/20/users";
    }
    void viewersReplyOrder()
    {
        QFETCH(QString, slow);
        // Both replies wait at the stand-in until the test lets them through, in the case's order.
        const QString fast = slow == "/api/account-users" ? "/api/calendars/20/users" : "/api/account-users";
        QVERIFY(hold("slow", "GET", slow));
        QVERIFY(hold("fast", "GET", fast));
        auto *sheet = new ApptAccessUsersSheetController;
        sheet->usersPath = "/api/calendars/20/users";
        sheet->calendarId = 20;
        sheet->load();
        present(sheet);
        QComboBox *combo = sheet->findChild<QComboBox *>();
        // Both requests must have arrived at their gates first. Otherwise the "Loading…" check
        // below could run before one of them was even sent.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("fast"), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("slow"), 1, kWait);
        QCOMPARE(comboItems(combo), QString("Loading…"));
        QVERIFY(standIn.release("fast"));
        // With the viewers here but no account users yet, the chooser has no one to offer. Adding
        // in this state must do nothing, as the count of 0 changes at the end confirms.
        if (slow == "/api/account-users") {
            QTRY_VERIFY_WITH_TIMEOUT(button(sheet, "Ann  ✕"), kWait);
            QCOMPARE(comboItems(combo), QString("(no more users)"));
            button(sheet, "Add")->click(); // nothing to add
        } else {
            // Ann is still offered because the sheet does not know yet that she is a viewer. The
            // late reply has to take her out of the chooser again.
            QTRY_COMPARE_WITH_TIMEOUT(comboItems(combo), QString("Ann|ben|?"), kWait);
            QVERIFY(!button(sheet, "Ann  ✕"));
        }
        QVERIFY(standIn.release("slow"));
        QTRY_COMPARE_WITH_TIMEOUT(comboItems(combo), QString("ben|?"), kWait);
        // A button added to a shown list shows on the next pass of the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(button(sheet, "Ann  ✕"), kWait);
        QCOMPARE(changes(), 0);
    }

    // Failed loads: the chooser says so, the viewers' failure is an alert with the service's words.
    void viewersLoadFailures()
    {
        QVERIFY(override(standIn, "GET", "/api/account-users", 500));
        QVERIFY(override(standIn, "GET", "/api/resources/1/users", 403, J("{'error': 'No <i>access</i>'}")));
        auto *sheet = new ApptAccessUsersSheetController;
        sheet->usersPath = "/api/resources/1/users";
        // A hint set by the caller must show in place of the default explanation.
        sheet->hint = "Own hint";
        sheet->load();
        present(sheet);
        QVERIFY(hasLabel(sheet, "Own hint"));
        // The two loads fail separately: the account users' failure shows inside the chooser, the
        // other one as an alert.
        QTRY_COMPARE_WITH_TIMEOUT(comboItems(sheet->findChild<QComboBox *>()), QString("(couldn't load users)"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        QCOMPARE(alertText(alert(), "apptAlertMessage"), QString("Couldn't load the current users"));
        QCOMPARE(alertText(alert(), "apptAlertDetail"), QString("No <i>access</i>"));
        QCOMPARE(alert()->findChild<QLabel *>("apptAlertDetail")->textFormat(), Qt::PlainText);
        // The chooser holds only its failure text here, which must not be sent as if it were a
        // user.
        button(sheet, "Add")->click(); // nothing to add
        QTest::qWait(200);
        QCOMPARE(changes(), 0);
    }

    // Names of assigned users from whatever keys the service sent.
    void viewersFallbackNames()
    {
        QVERIFY(override(standIn, "GET", "/api/resources/1/users", 200,
                         J("[{'user_rid': 9, 'name': 'Cy & Co'}, {'rid': 8, 'contact_name': '', 'userid_handle': 'ben'},"
                           " {'rid': 'x', 'contact_name': 'Bad'}, {'rid': 11}, 'junk']")));
        auto *sheet = new ApptAccessUsersSheetController;
        sheet->usersPath = "/api/resources/1/users";
        sheet->load();
        present(sheet);
        // Five entries come in and three are listed: user_rid 9 with a plain name, user 8 by
        // handle, and user 11 as "?". The one whose rid is text and the one that is no object are
        // dropped.
        QTRY_VERIFY_WITH_TIMEOUT(button(sheet, "?  ✕"), kWait);
        QVERIFY(button(sheet, "Cy && Co  ✕"));
        QVERIFY(button(sheet, "ben  ✕"));
        int entries = 0;
        for (QPushButton *b : sheet->findChildren<QPushButton *>())
            entries += b->isVisibleTo(sheet) && b->text().endsWith("✕");
        QCOMPARE(entries, 3);
        // The account has users 7, 8 and 9. Taking out 8 and 9, the latter known only by its
        // user_rid key, leaves Ann; the listed user 11 is not in the account list and changes
        // nothing.
        QTRY_COMPARE_WITH_TIMEOUT(comboItems(sheet->findChild<QComboBox *>()), QString("Ann"), kWait);
    }

    // A double "Add" posts once and lists once; remove sends DELETE; Done reports the change.
    void viewersAddOnceAndRemove()
    {
        QVERIFY(hold("add", "POST", "/api/calendars/20/users", 1));
        auto *sheet = new ApptAccessUsersSheetController;
        sheet->usersPath = "/api/calendars/20/users";
        sheet->calendarId = 20;
        QList<bool> done;
        sheet->completion = [&done](bool changed) { done << changed; };
        sheet->load();
        present(sheet);
        QComboBox *combo = sheet->findChild<QComboBox *>();
        QTRY_COMPARE_WITH_TIMEOUT(comboItems(combo), QString("ben|?"), kWait);
        // Adds the chooser's current item, its first one: "ben", user 8.
        button(sheet, "Add")->click();
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("add"), 1, kWait);
        button(sheet, "Add")->click(); // while the first is out
        QVERIFY(standIn.release("add"));
        QTRY_VERIFY_WITH_TIMEOUT(button(sheet, "ben  ✕"), kWait);
        // Time for a second POST or a doubled entry to show before both are counted.
        QTest::qWait(300);
        QCOMPARE(requestsTo("POST", "/api/calendars/20/users").size(), 1);
        QCOMPARE(bodyOf(requestsTo("POST", "/api/calendars/20/users")[0]).toObject(), J("{'user_rid': 8}").toObject());
        QCOMPARE(buttons(sheet, "ben  ✕").size(), 1);
        QCOMPARE(comboItems(combo), QString("?"));

        button(sheet, "Ann  ✕")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!button(sheet, "Ann  ✕"), kWait);
        QCOMPARE(requestsTo("DELETE", "/api/calendars/20/users/7").size(), 1);
        // A removed viewer can be chosen again and returns to the place the account list gives
        // her, in front of "?", not to the end.
        QCOMPARE(comboItems(combo), QString("Ann|?"));
        // The store started with [7] for this calendar; adding 8 and removing 7 leaves [8].
        QCOMPARE(store(standIn)["viewers"].toObject()["calendars/20"].toArray(), J("[8]").toArray());
        sheet->form()->saveButton->click();
        QCOMPARE(done, QList<bool>{true});
    }

    // A refused "Everyone in the account" puts the box back and says so; Done then reports false.
    void viewersEveryoneSwitch()
    {
        auto *sheet = new ApptAccessUsersSheetController;
        sheet->usersPath = "/api/calendars/20/users";
        sheet->calendarId = 20;
        QList<bool> done;
        sheet->completion = [&done](bool changed) { done << changed; };
        sheet->load();
        present(sheet);
        QCheckBox *box = sheet->findChild<QCheckBox *>();
        QVERIFY(!box->isChecked());
        // The override has no body and applies once, so the alert has to fall back to a text made
        // from the status, and the second click further down reaches the service.
        QVERIFY(override(standIn, "PUT", "/api/calendars/20", 500, QJsonValue(), 1));
        box->click();
        // The box is locked while its request is out, so a second click cannot send the opposite
        // value in between.
        QVERIFY(!box->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        QCOMPARE(alertText(alert(), "apptAlertMessage"), QString("Couldn't change the viewers"));
        QCOMPARE(alertText(alert(), "apptAlertDetail"), QString("Server error (HTTP 500)"));
        // When the alert appears, the box must already be usable again and show the old state, so
        // that it never disagrees with the service.
        QVERIFY(box->isEnabled());
        QVERIFY(!box->isChecked());
        alert()->findChild<QPushButton *>("apptAlertButton0")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!alert(), kWait);
        sheet->form()->cancelButton->click(); // hidden; the form's Escape clicks it
        // The refused switch does not count as a change, so the caller is told that nothing
        // changed.
        QCOMPARE(done, QList<bool>{false});

        box->click();
        // The click has just disabled the box, so its being enabled again marks the arrival of the
        // answer.
        QTRY_VERIFY_WITH_TIMEOUT(box->isEnabled(), kWait);
        QVERIFY(box->isChecked());
        QCOMPARE(bodyOf(requestsTo("PUT", "/api/calendars/20").last()).toObject(), J("{'viewers_all': 1}").toObject());
        QVERIFY(sheet->viewersAll);
        sheet->form()->saveButton->click();
        // Both reports are in the list: false after the refused attempt, true now that a change
        // has gone through.
        QCOMPARE(done, (QList<bool>{false, true}));
    }

    // ---- copy sheet ----

    void copyDefaults_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::newRow("named") << "{'rid': 1, 'name': 'Front desk', 'description': 'Walk-ins'}" << "Front desk Copy" << "Walk-ins";
        // Without a name the copy is called after a fixed one, "Appointment Resource" plus "
        // Copy". A null description gives an empty field.
        QTest::newRow("no name") << "{'rid': 1, 'description': null}" << "Appointment Resource Copy" << "";
        // A name that is a number counts as missing; it must not turn into "5 Copy".
        QTest::newRow("name not text") << "{'rid': 1, 'name': 5}" << "Appointment Resource Copy" << "";
    }
    void copyDefaults()
    {
        QFETCH(QString, source);
        QFETCH(QString, name);
        QFETCH(QString, description);
        // The sheet lives on the stack and is never shown, because the fields are already filled
        // by load() and no window is needed to read them.
        ApptResourceCopySheetController sheet;
        sheet.source = J(source.toUtf8().constData()).toObject().toVariantMap();
        sheet.load();
        QCOMPARE(sheet.findChildren<QLineEdit *>()[0]->text(), name);
        QCOMPARE(sheet.findChildren<QLineEdit *>()[1]->text(), description);
    }

    void copyBodies_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("body"); // empty: nothing is sent
        // The name is trimmed to nothing, so the sheet must stay open and send no request.
        QTest::newRow("spaces only") << "   " << "x" << "";
        QTest::newRow("trimmed, no description") << "  Desk 2 " << "" << "{'name': 'Desk 2', 'description': null}";
        // The name is trimmed but the description is not: two spaces are sent as two spaces, and
        // only a really empty field becomes null, as in the row above.
        QTest::newRow("description as typed") << "Desk 2" << "  " << "{'name': 'Desk 2', 'description': '  '}";
    }
    void copyBodies()
    {
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, body);
        auto *sheet = new ApptResourceCopySheetController;
        sheet->source = J("{'rid': 1, 'name': 'Front desk'}").toObject().toVariantMap();
        QList<bool> done;
        sheet->completion = [&done](bool ok) { done << ok; };
        sheet->load();
        present(sheet);
        sheet->findChildren<QLineEdit *>()[0]->setText(name);
        sheet->findChildren<QLineEdit *>()[1]->setText(description);
        sheet->form()->saveButton->click();
        // The wait gives a wrong request time to arrive; the empty "done" list shows that the
        // sheet has not closed either.
        if (body.isEmpty()) {
            QTest::qWait(300);
            QCOMPARE(changes(), 0);
            QVERIFY(done.isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(done, QList<bool>{true}, kWait);
        const QJsonArray sent = requestsTo("POST", "/api/resources/1/copy");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(bodyOf(sent[0]).toObject(), J(body.toUtf8().constData()).toObject());
        QCOMPARE(store(standIn)["resources"].toArray().last()["name"].toString(), QString("Desk 2"));
    }

    // A failed copy keeps the sheet with its fields and Save enabled again; Cancel reports false.
    void copyFailure()
    {
        QVERIFY(override(standIn, "POST", "/api/resources/1/copy", 500, QJsonValue(), 1));
        auto *sheet = new ApptResourceCopySheetController;
        sheet->source = J("{'rid': 1, 'name': 'Front desk'}").toObject().toVariantMap();
        QList<bool> done;
        sheet->completion = [&done](bool ok) { done << ok; };
        sheet->load();
        present(sheet);
        sheet->form()->saveButton->click();
        // Disabled while the request is out, so a second click cannot make a second copy; it has
        // to be enabled again once the alert is up.
        QVERIFY(!sheet->form()->saveButton->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(alert(), kWait);
        QCOMPARE(alertText(alert(), "apptAlertMessage"), QString("Couldn't copy"));
        QCOMPARE(alertText(alert(), "apptAlertDetail"), QString("Server error (HTTP 500)"));
        QVERIFY(sheet->form()->saveButton->isEnabled());
        // The field still holds the name suggested from the source, so the user can try again
        // without typing it anew.
        QCOMPARE(sheet->findChildren<QLineEdit *>()[0]->text(), QString("Front desk Copy"));
        QVERIFY(done.isEmpty());
        // The alert is closed before Cancel is clicked, so that the report of false comes from the
        // sheet's own button and not from leaving the alert.
        alert()->findChild<QPushButton *>("apptAlertButton0")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!alert(), kWait);
        sheet->form()->cancelButton->click();
        QCOMPARE(done, QList<bool>{false});
    }
};

// Supplies main() with a QApplication, which widgets need. The .moc file is included after it
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestApptCalendarSheets)
#include "tst_apptcalendarsheets.moc"
