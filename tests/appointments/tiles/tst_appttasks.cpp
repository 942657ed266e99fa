// The to-dos panel against the stand-in's appointment service, offscreen, on a computer whose date
// is never the user's (the computer runs at UTC+14, the user lives at UTC-11): how the list groups
// and nests what the service holds, what each row action sends, the questions before completing
// and removing, and what the editor saves, once. What is read is what the list paints and what
// reaches the service.
#include "ApptHelpers.h"
#include "ApptTasksPanelController.h"
#include "ApptTasksPanelController_p.h"
#include "KTApptStandIn.h"
#include "KTImages.h"
#include "KTPaintRecorder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace KTApptStandIn;

namespace {
constexpr int kWait = 20000;
// The zone goes into the panel's auth data, and userToday() uses the same one. Expected dates come
// from it and never from the computer's own date.
const char *const kUserZone = "Pacific/Pago_Pago";

// Worked out afresh on each call, so a test that compares several dates keeps one copy of the
// result.
QString userToday()
{
    return apptTodayInZone(QTimeZone(kUserZone));
}

// Gives the first visible dialog, or null. Closed dialogs may still exist for a while, so
// visibility is what counts, and tests use the null to wait for a question to go away.
QDialog *openAlert()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// A missing label gives an empty string, so a comparison fails with a readable message where a
// null pointer would end the run.
QString alertText(QDialog *dialog, const char *name)
{
    auto *label = dialog->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

// The text has to match exactly, and null means there is no such button. Callers first wait for
// openAlert(), as the dialog must be alive here.
QPushButton *alertButton(QDialog *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Only the auth part is filled in: who is signed in, for which account, and in which time zone
// that user's day begins.
QSharedPointer<ApptBootBundle> bundleFor(qint64 userRid)
{
    auto bundle = QSharedPointer<ApptBootBundle>::create();
    bundle->auth = QSharedPointer<ApptAuthInfo>::create();
    bundle->auth->user_rid = userRid;
    bundle->auth->account_id = kAccount;
    bundle->auth->timezone = QString::fromLatin1(kUserZone);
    return bundle;
}

// The extra fields go in first, so rid, title and due date always come from the arguments. A
// status among the extras is kept, otherwise the to-do is open. An empty due date is sent as null.
QJsonObject task(qint64 rid, const QString &title, const QString &due = {}, const QJsonObject &more = {})
{
    QJsonObject t = more;
    t["rid"] = rid;
    t["title"] = title;
    t["due_date"] = due.isEmpty() ? QJsonValue() : QJsonValue(due);
    if (!t.contains("status"))
        t["status"] = "OPEN";
    return t;
}

// Each user serves a case: 7 is signed in, 12 has a handle to show beside the name, 14 is not a
// person to suggest, and 15 has an ampersand that a button would take for a shortcut.
QJsonArray users()
{
    return J("[{'rid': 7, 'contact_name': 'Andrew'}, {'rid': 11, 'contact_name': 'Ann'},"
             " {'rid': 12, 'contact_name': 'Dana', 'userid_handle': '@dana'}, {'rid': 13, 'contact_name': 'Brian'},"
             " {'rid': 14, 'contact_name': '__system'}, {'rid': 15, 'contact_name': 'Zed & Co'}]")
        .toArray();
}

// A shown panel of the signed-in user 7 that counts its rebuilds.
struct Panel
{
    ApptTasksPanelController panel;
    // Raised by the panel's onChanged. The tests use it as the sign that the list has been
    // rebuilt.
    int rebuilds = 0;
    QListView *view = nullptr;
    ApptTasksListModel *model = nullptr;

    Panel()
    {
        panel.bundle = bundleFor(7);
        // Connected before show(), so that rebuilds set off by showing the panel are counted too.
        panel.onChanged = [this] { ++rebuilds; };
        // Tall enough for the lists used here: lines() and allTexts() see only what the viewport
        // paints, not rows scrolled out of it.
        panel.resize(380, 900);
        panel.show();
        view = panel.findChild<QListView *>();
        model = qobject_cast<ApptTasksListModel *>(view->model());
    }

    // Reloads and waits for both lists.
    bool reload()
    {
        // The count is taken after the call, not before it. If reload() rebuilds at once, that
        // rebuild is already in "before", and the two awaited are those of the open list and the
        // done list.
        panel.reload();
        const int before = rebuilds; // a first reload may rebuild at once for the new owner
        return QTest::qWaitFor([&] { return rebuilds >= before + 2; }, kWait);
    }

    // The headers and to-do titles as painted, top to bottom.
    QStringList lines()
    {
        KTPaintRecorder recorder(view->viewport()->size());
        KTPaintRecorder::paint(view->viewport(), recorder);
        QStringList out;
        QList<KTPaintRecorder::Text> texts = recorder.texts;
        // Texts at nearly the same height count as one line, and the stable sort keeps them in
        // painting order. With y at 100 and 102 neither comes first; with 100 and 103 the first
        // does.
        std::stable_sort(texts.begin(), texts.end(), [](const auto &a, const auto &b) { return a.at.y() < b.at.y() - 2; });
        // The priority star, drawn from the program's symbols just before a title, reads "★ ".
        const qint64 star = KTImages::symbolPixmap("star.fill", 13, apptPriorityStarColor()).cacheKey();
        for (const auto &t : texts) {
            // The smaller texts are the detail lines and the row actions; headers and titles are
            // at least 12 pixels.
            if (t.pixelSize < 12)
                continue;
            // A star belongs to a title when their heights differ by less than 12 and its right
            // edge lies just before the text. For a title at x = 40, edges from 33 to 41 are
            // accepted.
            QString shown = t.text;
            for (const auto &picture : recorder.pictures)
                if (picture.cacheKey == star && qAbs(picture.bounds.center().y() - t.at.y()) < 12
                    && picture.bounds.right() <= t.at.x() + 1 && picture.bounds.right() > t.at.x() - 8)
                    shown.prepend(QStringLiteral("★ "));
            out << shown;
        }
        return out;
    }

    // Takes in the small texts that lines() leaves out, so a test can count actions and find
    // detail lines.
    QStringList allTexts()
    {
        KTPaintRecorder recorder(view->viewport()->size());
        KTPaintRecorder::paint(view->viewport(), recorder);
        return recorder.readingOrder();
    }

    // The kind is checked first because only to-do rows are looked into for a task. The result is
    // -1 when the title is not listed, which tests also use to see that a row has gone.
    int rowOf(const QString &title)
    {
        for (int i = 0; i < model->rowCount(); ++i) {
            const ApptTaskDisplayRow *row = model->row(i);
            if (row->kind == ApptTaskDisplayRow::Task && row->task->title == title)
                return i;
        }
        return -1;
    }

    // Scrolls first, because visualRect() depends on the scroll position. The part is relative to
    // the row's top left corner: QRect(10, 4, 100, 16) gives a point 59 right of it and 11 below.
    QPoint pointIn(int row, const QRect &part)
    {
        const QModelIndex index = model->index(row);
        view->scrollTo(index);
        return view->visualRect(index).topLeft() + part.center();
    }

    // The actions are painted, not widgets, so the place to click comes from the panel's own
    // action list and the delegate's own geometry. Entry i of one belongs to rectangle i of the
    // other. False means that the row or the action is not there.
    bool clickAction(const QString &title, const QString &action)
    {
        const int row = rowOf(title);
        if (row < 0)
            return false;
        // The row belongs to the model, which the click may rebuild, so the function returns right
        // after clicking and reads nothing more from it.
        const ApptTaskDisplayRow *r = model->row(row);
        const auto actions = ApptTasksPanelController::Private::actions(*r);
        const auto geometry = ApptTaskRowDelegate::taskGeometry(*r, view->viewport()->width());
        for (int i = 0; i < actions.size(); ++i) {
            if (actions.at(i).text == action) {
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pointIn(row, geometry.actions.at(i)));
                return true;
            }
        }
        return false;
    }

    bool clickCheck(const QString &title)
    {
        const int row = rowOf(title);
        if (row < 0)
            return false;
        // Geometry depends on the width, so it is worked out for the viewport as it is now.
        const auto geometry = ApptTaskRowDelegate::taskGeometry(*model->row(row), view->viewport()->width());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pointIn(row, geometry.check));
        return true;
    }

    // Finds the header by its collapsible mark, as its text changes with the count and the
    // triangle.
    void clickDoneHeader()
    {
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->row(i)->collapsible)
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pointIn(i, QRect(10, 4, 100, 16)));
    }
};
} // namespace

class tst_ApptTasks : public QObject
{
    Q_OBJECT

    KTTestStandIn standIn;

    void seed(const QJsonArray &tasks)
    {
        // A failed QVERIFY in here leaves only this helper; the test function that called it goes
        // on.
        QVERIFY(seedStore(standIn, QJsonObject{{"auth", J("{'user_rid': 7}")}, {"accountUsers", users()},
                                               {"tasks", tasks}}));
        // Forgets the requests made so far, so that bodies() reports only what the panel sends
        // from here on.
        standIn.control("DELETE", "/requests");
    }

    // The bodies of the requests "METHOD path" received so far, oldest first.
    QList<QJsonObject> bodies(const QString &method, const QString &path)
    {
        // The whole URL is compared, so a request with a query string would not match a bare path.
        // A request without a body adds an empty object, which lets DELETE and GET requests be
        // counted as well.
        QList<QJsonObject> out;
        for (const QJsonValue &r : standIn.requests({}, kPort))
            if (r["method"].toString() == method && r["url"].toString() == path)
                out << QJsonDocument::fromJson(r["body"].toString().toUtf8()).object();
        return out;
    }

    // An empty object means that the service no longer holds the to-do.
    QJsonObject storedTask(qint64 rid)
    {
        for (const QJsonValue &t : store(standIn)["tasks"].toArray())
            if (t["rid"].toInteger() == rid)
                return t.toObject();
        return {};
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(start(standIn), qPrintable(standIn.lastError())); }

    void init()
    {
        // Overrides are cleared each time because emptyList() leaves a failing GET behind, which
        // would otherwise answer the next function's panel.
        QVERIFY(standIn.reset());
        clearOverrides(standIn);
        QVERIFY(seedProfiles(standIn));
        signIn();
    }

    // A check that fails midway can leave a question open, and openAlert() would then find it in
    // the next test.
    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->close();
    }

    void groupsAndNests()
    {
        const QString today = userToday();
        // The computer's own date is another day, so grouping by it would put "Call Ann" elsewhere.
        QVERIFY(QDate::currentDate().toString(Qt::ISODate) != today);
        // Yesterday's to-do is overdue, 2 and 6 are due today, and 4, 5 and 9 fall under Upcoming.
        // Number 3 nests under 2 although it has no date of its own, and 98 and 99 are done.
        seed(QJsonArray{
            task(1, "Pay rent", apptAddDays(today, -1)),
            task(2, "Call Ann", today, QJsonObject{{"priority", 1}, {"due_time", "15:30"}}),
            task(3, "Sub of call", {}, QJsonObject{{"parent_id", 2}, {"notes", "line one\nline two"}}),
            task(4, "Plan trip", apptAddDays(today, 1), QJsonObject{{"recur_freq", "WEEKLY"}}),
            task(5, "No date", {}, J("{'assignees': [{'user_rid': 7, 'contact_name': 'Andrew'},"
                                     " {'user_rid': 11, 'contact_name': 'Ann'}, {'user_rid': 12, 'contact_name': ''},"
                                     " {'user_rid': 13, 'contact_name': 'Brian'}]}").toObject()),
            task(6, "Orphan", today, QJsonObject{{"parent_id", 99}, {"parent_title", "Launch"}}),
            task(8, "Deep", {}, QJsonObject{{"parent_id", 3}}), // under a sub-task: not listed
            task(9, "Later today", today + "T09:00:00"), // longer than a date: not today's text
            task(99, "Launch", today, QJsonObject{{"status", "DONE"}}),
            task(98, "Old", {}, QJsonObject{{"status", "DONE"}, {"priority", 2}}),
        });
        Panel p;
        QVERIFY(p.reload());
        // The counts leave sub-tasks out: Today (2) stands for "Call Ann" and "Orphan", though
        // three rows follow it.
        QCOMPARE(p.lines(), (QStringList{"Overdue (1)", "Pay rent", "Today (2)", "★ Call Ann", "↳ Sub of call",
                                         "Orphan", "Upcoming (3)", "Plan trip", "No date", "Later today",
                                         "Done (2)  ▸"}));
        const QStringList texts = p.allTexts();
        // Formatted in the C locale, so the expected text does not follow the language of the
        // computer.
        const QString monthDay = QLocale::c().toString(QDate::fromString(today, Qt::ISODate), "MMM d");
        QVERIFY2(texts.contains("due " + monthDay + " 3:30pm"), qPrintable(texts.join('|')));
        // The parent is done and not among the open rows, so the orphan stands on its own and
        // names its parent in its detail line.
        QVERIFY(texts.contains("part of Launch · due " + monthDay));
        // Notes are painted on one line, so the line break has become a space.
        QVERIFY(texts.contains("line one line two"));
        QVERIFY(texts.contains(QStringLiteral("due %1 · ↻ weekly")
                                   .arg(QLocale::c().toString(QDate::fromString(today, Qt::ISODate).addDays(1), "MMM d"))));
        QVERIFY(texts.contains("with Ann, Brian")); // not the signed-in user, not an empty name
        QVERIFY(texts.contains("due " + monthDay)); // the long date still reads as its day
        // "+ Sub-task" on top-level rows without a parent only: not on the sub-task, not on the orphan.
        QCOMPARE(texts.count("+ Sub-task"), 5);
        // The six top-level rows and the one nested sub-task each have a Remove action: 6 + 1 = 7.
        QCOMPARE(texts.count("Remove"), 7);

        // The Done section opens below its header in the service's order, without actions.
        p.clickDoneHeader();
        QTRY_VERIFY_WITH_TIMEOUT(p.lines().contains("Done (2)  ▾"), kWait);
        QCOMPARE(p.lines().mid(p.lines().indexOf("Done (2)  ▾")), (QStringList{"Done (2)  ▾", "Launch", "★ Old"}));
        // Still seven with the section open, which shows that the two done rows brought no action
        // with them.
        QCOMPARE(p.allTexts().count("Remove"), 7);
        p.clickDoneHeader();
        QTRY_VERIFY_WITH_TIMEOUT(p.lines().last() == "Done (2)  ▸", kWait);
    }

    void emptyList()
    {
        seed(QJsonArray{});
        Panel p;
        QVERIFY(p.reload());
        // The Done header stays when there is nothing at all, while a section for open to-dos
        // appears only when it has rows.
        QCOMPARE(p.lines(), (QStringList{"Nothing on your list. Add one above.", "Done (0)  ▸"}));
        // A failed list keeps what was shown.
        seed(QJsonArray{task(1, "Kept", userToday())});
        QVERIFY(p.reload());
        QCOMPARE(p.lines(), (QStringList{"Today (1)", "Kept", "Done (0)  ▸"}));
        QVERIFY(override(standIn, "GET", "/api/tasks", 500, J("{'error': 'down'}")));
        // A failed answer also ends in a rebuild: reload() would run into its timeout if the error
        // were dropped without a word.
        QVERIFY(p.reload());
        QCOMPARE(p.lines(), (QStringList{"Today (1)", "Kept", "Done (0)  ▸"}));
    }

    void defer_data()
    {
        QTest::addColumn<QString>("due");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("sent");
        // The sent value is a marker that defer() turns into 2025-01-01, as the date must carry
        // over into the next month and year.
        QTest::newRow("across the year end") << "2024-12-31" << "+1 day" << "2024-12-31+1";
        // A to-do without a date is deferred from the user's today, not from the computer's.
        QTest::newRow("a week from the user's today") << "" << "+1 week" << "today+7";
        // February 2026 has 28 days, so the 25th plus 7 is day 32, which is 4 March.
        QTest::newRow("a week over February") << "2026-02-25" << "+1 week" << "2026-03-04";
        QTest::newRow("not a date: sent as it is") << "someday!!!" << "+1 day" << "someday!!!";
    }

    void defer()
    {
        QFETCH(QString, due);
        QFETCH(QString, action);
        QFETCH(QString, sent);
        // The relative marker is resolved while the test runs, so the expected date is taken from
        // the same clock as the panel's.
        if (sent == "2024-12-31+1")
            sent = "2025-01-01";
        else if (sent == "today+7")
            sent = apptAddDays(userToday(), 7);
        // The time of day is there to show that deferring does not touch it.
        seed(QJsonArray{task(1, "Renew", due, QJsonObject{{"due_time", "09:00"}})});
        Panel p;
        QVERIFY(p.reload());
        QVERIFY(p.clickAction("Renew", action));
        QTRY_COMPARE_WITH_TIMEOUT(bodies("PUT", "/api/tasks/1").size(), 1, kWait);
        // Compared as a whole, so any further field in the request would fail the test.
        QCOMPARE(bodies("PUT", "/api/tasks/1").first(), (QJsonObject{{"due_date", sent}}));
        // Reloaded from the service afterwards; the time of day untouched.
        QTRY_COMPARE_WITH_TIMEOUT(p.model->row(p.rowOf("Renew"))->task->due_date, sent, kWait);
        QCOMPARE(storedTask(1)["due_time"].toString(), QStringLiteral("09:00"));
    }

    void completeAsks()
    {
        const QString today = userToday();
        // One parent with two open sub-tasks, one with a single one, and a finished to-do: the
        // plural question, the singular one, and the way back from done.
        seed(QJsonArray{task(1, "Parent", today), task(2, "Child A", {}, QJsonObject{{"parent_id", 1}}),
                        task(3, "Child B", {}, QJsonObject{{"parent_id", 1}}),
                        task(4, "Single", today), task(5, "Only child", {}, QJsonObject{{"parent_id", 4}}),
                        task(9, "Finished", {}, QJsonObject{{"status", "DONE"}})});
        Panel p;
        QVERIFY(p.reload());

        // Closing the question sends nothing and shows the list again.
        const int before = p.rebuilds;
        QVERIFY(p.clickCheck("Parent"));
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(), kWait);
        QCOMPARE(alertText(openAlert(), "apptAlertMessage"), QStringLiteral("Complete 2 open sub-tasks too?"));
        // Return would therefore complete the parent and its sub-tasks together.
        QVERIFY(alertButton(openAlert(), "Complete all")->isDefault());
        QTest::keyClick(openAlert(), Qt::Key_Escape);
        // The rebuild matters as much as the closing: it draws the row again from a to-do that is
        // still open.
        QTRY_VERIFY_WITH_TIMEOUT(!openAlert() && p.rebuilds > before, kWait);
        QVERIFY(bodies("PUT", "/api/tasks/1").isEmpty());

        QVERIFY(p.clickCheck("Parent"));
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(), kWait);
        alertButton(openAlert(), "Complete all")->click();
        // The whole list of bodies is compared, so the question cancelled before cannot have sent
        // anything either.
        QTRY_COMPARE_WITH_TIMEOUT(bodies("PUT", "/api/tasks/1"),
                                  (QList<QJsonObject>{{{"complete_children", true}, {"status", "DONE"}}}), kWait);
        // The request can be in the log before its effect is in the store, so the first look at a
        // child waits for it.
        QTRY_COMPARE_WITH_TIMEOUT(storedTask(3)["status"].toString(), QStringLiteral("DONE"), kWait);
        QCOMPARE(storedTask(2)["status"].toString(), QStringLiteral("DONE"));
        // The flag tells the service what to do with the sub-tasks and must not end up as a field
        // of the to-do.
        QVERIFY(!storedTask(1).contains("complete_children"));

        QVERIFY(p.clickCheck("Single"));
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(), kWait);
        QCOMPARE(alertText(openAlert(), "apptAlertMessage"), QStringLiteral("Complete 1 open sub-task too?"));
        alertButton(openAlert(), "Only this one")->click();
        // The refusal is sent as an explicit false. The key is absent only when there was nothing
        // to ask, as for "Only child" below.
        QTRY_COMPARE_WITH_TIMEOUT(bodies("PUT", "/api/tasks/4"),
                                  (QList<QJsonObject>{{{"complete_children", false}, {"status", "DONE"}}}), kWait);

        // "Only this one" leaves the sub-task open, now listed on its own; it completes without a
        // question. A done to-do reopens.
        QTRY_VERIFY_WITH_TIMEOUT(p.rowOf("Only child") >= 0 && !p.model->row(p.rowOf("Only child"))->isSubtask, kWait);
        QCOMPARE(storedTask(5)["status"].toString(), QStringLiteral("OPEN"));
        QVERIFY(p.clickCheck("Only child"));
        QTRY_COMPARE_WITH_TIMEOUT(bodies("PUT", "/api/tasks/5"), (QList<QJsonObject>{{{"status", "DONE"}}}), kWait);
        QVERIFY(!openAlert());
        // Done rows are not in the model until the section is open, so rowOf() could not find
        // "Finished" before this.
        p.clickDoneHeader();
        QTRY_VERIFY_WITH_TIMEOUT(p.rowOf("Finished") >= 0, kWait);
        QVERIFY(p.clickCheck("Finished"));
        QTRY_COMPARE_WITH_TIMEOUT(bodies("PUT", "/api/tasks/9"), (QList<QJsonObject>{{{"status", "OPEN"}}}), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(storedTask(9)["status"].toString(), QStringLiteral("OPEN"), kWait);
    }

    void removeAsks()
    {
        // The title holds markup and a "%2". The question has to show both as typed: neither read
        // as rich text nor filled in as a placeholder of QString::arg.
        seed(QJsonArray{task(1, "Move <b>office</b> %2", userToday()),
                        task(2, "Pack", {}, QJsonObject{{"parent_id", 1}})});
        Panel p;
        QVERIFY(p.reload());

        // Return keeps the to-do: removing it takes its sub-tasks too.
        QVERIFY(p.clickAction("Move <b>office</b> %2", "Remove"));
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(), kWait);
        QCOMPARE(alertText(openAlert(), "apptAlertMessage"), QStringLiteral("Remove this to-do?"));
        QCOMPARE(alertText(openAlert(), "apptAlertDetail"),
                 QStringLiteral("Move <b>office</b> %2\nIts 1 sub-task will be removed too."));
        QVERIFY(alertButton(openAlert(), "Keep")->isDefault());
        QTest::keyClick(openAlert(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!openAlert(), kWait);
        // Nothing signals a request that is not sent, so a DELETE gets 300 ms to turn up before
        // the log is read.
        QTest::qWait(300);
        QVERIFY(bodies("DELETE", "/api/tasks/1").isEmpty());
        QVERIFY(!storedTask(1).isEmpty());

        // A sub-task's question names only its title.
        QVERIFY(p.clickAction("Pack", "Remove"));
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(), kWait);
        QCOMPARE(alertText(openAlert(), "apptAlertDetail"), QStringLiteral("Pack"));
        QTest::keyClick(openAlert(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!openAlert(), kWait);

        // Taken before the click, so the two rebuilds awaited below are those of the reload that
        // follows the removal.
        const int before = p.rebuilds;
        QVERIFY(p.clickAction("Move <b>office</b> %2", "Remove"));
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(), kWait);
        alertButton(openAlert(), "Remove")->click();
        QTRY_COMPARE_WITH_TIMEOUT(bodies("DELETE", "/api/tasks/1").size(), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(p.rebuilds >= before + 2 && p.rowOf("Move <b>office</b> %2") < 0, kWait);
        // Only the parent's removal is requested; the service takes the sub-tasks along.
        QVERIFY(bodies("DELETE", "/api/tasks/2").isEmpty());
    }

    void editorSaves_data()
    {
        QTest::addColumn<QString>("mode"); // new, sub, edit
        // The three numbers are positions in the form's combo boxes, and -1 leaves the box as the
        // editor filled it.
        QTest::addColumn<int>("due");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<int>("base");
        QTest::addColumn<bool>("priority");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("assign"); // typed, then the first suggestion picked
        QTest::addColumn<QString>("body");

        // Due 2 is tomorrow, repeat 2 is weekly and base 1 counts from completion. The notes lose
        // their outer blanks, and the signed-in user 7 follows the chosen 12.
        QTest::newRow("new, everything set")
            << "new" << 2 << 2 << 1 << true << "  bring the keys \n" << "dan"
            << "{'title': 'Water plants', 'due_date': 'today+1', 'priority': 1, 'recur_freq': 'WEEKLY',"
               " 'recur_from': 'DONE', 'notes': 'bring the keys', 'assignees': [12, 7]}";
        // Fields left empty go out as null and not as missing keys, and notes of blanks count as
        // empty. The signed-in user is still assigned.
        QTest::newRow("new, nothing set: nulls")
            << "new" << 0 << 0 << 0 << false << "   " << ""
            << "{'title': 'Water plants', 'due_date': null, 'priority': 0, 'recur_freq': null, 'recur_from': 'DUE',"
               " 'notes': null, 'assignees': [7]}";
        QTest::newRow("new sub-task")
            << "sub" << 3 << 0 << 0 << false << "" << ""
            << "{'title': 'Water plants', 'due_date': 'today+7', 'priority': 0, 'recur_freq': null,"
               " 'recur_from': 'DUE', 'notes': null, 'assignees': [7], 'parent_id': 1}";
        // Only the title is changed. The stored date loses its time part, the other fields come
        // back as they were, and user 7 is added after 13.
        QTest::newRow("edit a sub-task: no parent")
            << "edit" << -1 << -1 << -1 << false << "" << ""
            << "{'title': 'Water plants', 'due_date': '2026-04-30', 'priority': 0, 'recur_freq': 'MONTHLY',"
               " 'recur_from': 'DONE', 'notes': 'old notes', 'assignees': [13, 7]}";
    }

    void editorSaves()
    {
        QFETCH(QString, mode);
        QFETCH(int, due);
        QFETCH(int, repeat);
        QFETCH(int, base);
        QFETCH(bool, priority);
        QFETCH(QString, notes);
        QFETCH(QString, assign);
        QFETCH(QString, body);
        // The markers are replaced in the text before it is parsed, with the user's dates and not
        // the computer's.
        body.replace("today+1", apptAddDays(userToday(), 1)).replace("today+7", apptAddDays(userToday(), 7));

        seed(QJsonArray{task(1, "Garden", userToday()),
                        task(2, "Hose", "2026-04-30T00:00:00",
                             J("{'parent_id': 1, 'recur_freq': 'MONTHLY', 'recur_from': 'DONE', 'notes': 'old notes',"
                               " 'assignees': [{'user_rid': 13, 'contact_name': 'Brian'}]}")
                                 .toObject())});
        Panel p;
        QVERIFY(p.reload());
        // The form's suggestions come from this answer. The log shows only that the request
        // arrived, so the short wait lets the panel take in the reply.
        QTRY_VERIFY_WITH_TIMEOUT(!bodies("GET", "/api/account-users").isEmpty(), kWait);
        QTest::qWait(50);

        // The title is the first line edit found in the panel. The combo boxes are, in order, due
        // date, repetition and what the repetition counts from.
        auto *title = p.panel.findChild<QLineEdit *>();
        QList<QComboBox *> combos = p.panel.findChildren<QComboBox *>();
        if (mode == "new") {
            for (QPushButton *b : p.panel.findChildren<QPushButton *>())
                if (b->text() == "+ To-Do")
                    b->click();
        } else if (mode == "sub") {
            QVERIFY(p.clickAction("Garden", "+ Sub-task"));
        } else {
            QVERIFY(p.clickAction("Hose", "Edit"));
        }
        // The form is the title's parent and exists before it is opened, so it is its visibility
        // that tells whether the editor is in use.
        QWidget *form = title->parentWidget();
        QTRY_VERIFY(form->isVisible());
        const QString heading = mode == "new" ? "New To-Do" : mode == "sub" ? "New Sub-task" : "Edit To-Do";
        bool headingShown = false;
        for (QLabel *l : form->findChildren<QLabel *>())
            headingShown |= l->isVisible() && l->text() == heading;
        QVERIFY(headingShown);
        if (mode == "edit") {
            QCOMPARE(title->text(), QStringLiteral("Hose"));
            QCOMPARE(combos.at(0)->currentIndex(), 4); // the stored date, picked
        }

        // Typing replaces the selected old title. The blanks around the new one are expected to be
        // gone in what is saved.
        title->selectAll();
        QTest::keyClicks(title, "  Water plants ");
        // The guard keeps -1 away from the box, where setCurrentIndex(-1) would clear the
        // selection that the editor made.
        if (due >= 0)
            combos.at(0)->setCurrentIndex(due);
        if (repeat >= 0)
            combos.at(1)->setCurrentIndex(repeat);
        if (base >= 0)
            combos.at(2)->setCurrentIndex(base);
        if (priority)
            form->findChild<QCheckBox *>()->setChecked(true);
        // In edit mode the notes stay as loaded, so that "old notes" coming back proves they were
        // filled in.
        if (mode != "edit")
            form->findChild<QPlainTextEdit *>()->setPlainText(notes);
        if (!assign.isEmpty()) {
            // Only direct children are searched, so line edits inside other controls do not shift
            // the position: 0 is the title and 1 the field for people.
            QLineEdit *assignInput = form->findChildren<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly).at(1);
            QTest::keyClicks(assignInput, assign);
            auto *list = form->findChild<QListWidget *>();
            QTRY_VERIFY(list->isVisible());
            QCOMPARE(list->item(0)->text(), QStringLiteral("Dana · @dana"));
            // An item view takes its clicks on the viewport, and visualItemRect() is in the
            // viewport's coordinates.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
            QVERIFY(!list->isVisible());
        }

        QPushButton *save = nullptr;
        for (QPushButton *b : form->findChildren<QPushButton *>())
            if (b->text() == "Add" || b->text() == "Save")
                save = b;
        QVERIFY(save);
        QCOMPARE(save->text(), mode == "edit" ? QStringLiteral("Save") : QStringLiteral("Add"));
        save->click();
        const QString method = mode == "edit" ? "PUT" : "POST";
        const QString path = mode == "edit" ? "/api/tasks/2" : "/api/tasks";
        QTRY_COMPARE_WITH_TIMEOUT(bodies(method, path).size(), 1, kWait);
        // The order of keys does not matter in this comparison, but the order of the assignees
        // does.
        QCOMPARE(bodies(method, path).first(), J(body.toUtf8().constData()).toObject());
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible() && p.rowOf("Water plants") >= 0, kWait);
    }

    void saveOnce()
    {
        seed(QJsonArray{});
        Panel p;
        QVERIFY(p.reload());
        for (QPushButton *b : p.panel.findChildren<QPushButton *>())
            if (b->text() == "+ To-Do")
                b->click();
        auto *title = p.panel.findChild<QLineEdit *>();
        QWidget *form = title->parentWidget();
        QPushButton *save = nullptr;
        for (QPushButton *b : form->findChildren<QPushButton *>())
            if (b->text() == "Add")
                save = b;
        QTest::keyClicks(title, "Call the bank");

        // A failed save says so, keeps the form and lets the user try again.
        QVERIFY(override(standIn, "POST", "/api/tasks", 503, J("{'error': 'Service busy'}"), 1));
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(), kWait);
        QCOMPARE(alertText(openAlert(), "apptAlertMessage"), QStringLiteral("Could not save the to-do"));
        QCOMPARE(alertText(openAlert(), "apptAlertDetail"), QStringLiteral("Service busy"));
        alertButton(openAlert(), "OK")->click();
        QVERIFY(form->isVisible());
        QCOMPARE(title->text(), QStringLiteral("Call the bank"));
        QVERIFY(save->isEnabled());

        // Every way of saving while the request is out sends nothing more.
        standIn.control("DELETE", "/requests");
        // Holds the next answer back for 1.5 s, long enough for the four attempts below to fall
        // within one request.
        QVERIFY(setFault(standIn, "primary", "delay", 0, {}, 1500, 1));
        QTest::mouseClick(save, Qt::LeftButton);
        // Only noted here and checked at the end, so that a button left enabled does not hide how
        // many requests were sent.
        const bool enabledWhileOut = save->isEnabled();
        QTest::keyClick(title, Qt::Key_Return);
        QTest::keyClick(title, Qt::Key_Return, Qt::ControlModifier);
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(p.rowOf("Call the bank") >= 0, kWait);
        // A second save might be sent just as the first one finishes, so the count is read a
        // little later.
        QTest::qWait(200);
        QCOMPARE(bodies("POST", "/api/tasks").size(), 1);
        QCOMPARE(store(standIn)["tasks"].toArray().size(), 1);
        QVERIFY(!enabledWhileOut);
    }

    void blankTitleSendsNothing()
    {
        seed(QJsonArray{});
        Panel p;
        QVERIFY(p.reload());
        for (QPushButton *b : p.panel.findChildren<QPushButton *>())
            if (b->text() == "+ To-Do")
                b->click();
        auto *title = p.panel.findChild<QLineEdit *>();
        // Blanks alone count as no title: Return then sends nothing and the form stays open for
        // the user to go on.
        QTest::keyClicks(title, "   ");
        QTest::keyClick(title, Qt::Key_Return);
        QTest::qWait(300);
        QVERIFY(bodies("POST", "/api/tasks").isEmpty());
        QVERIFY(title->parentWidget()->isVisible());
        // Escape closes the form and brings the list back.
        QTest::keyClick(title, Qt::Key_Escape);
        QVERIFY(!title->parentWidget()->isVisible());
        QVERIFY(p.view->isVisible());
    }

    void keys()
    {
        // The painted rows answer the keys of their controls on the current row.
        seed(QJsonArray{task(1, "Water plants", userToday()), task(2, "Feed cat", userToday())});
        Panel p;
        QVERIFY(p.reload());
        // Keys go to the current row, so both the focus and the current index are set before each
        // one.
        p.view->setFocus();
        p.view->setCurrentIndex(p.model->index(p.rowOf("Water plants")));
        QTest::keyClick(p.view, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(bodies("PUT", "/api/tasks/1"), (QList<QJsonObject>{{{"status", "DONE"}}}), kWait);
        // The reload after completing rebuilds the rows, so the next row is looked up only once
        // this one has gone.
        QTRY_VERIFY_WITH_TIMEOUT(p.rowOf("Water plants") < 0, kWait);

        p.view->setCurrentIndex(p.model->index(p.rowOf("Feed cat")));
        // Delete asks the same question as the Remove action and does not remove at once.
        QTest::keyClick(p.view, Qt::Key_Delete);
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(), kWait);
        QCOMPARE(alertText(openAlert(), "apptAlertDetail"), QStringLiteral("Feed cat"));
        QTest::keyClick(openAlert(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!openAlert(), kWait);

        // The question took the focus, so the list gets it back before Return opens the editor on
        // the row that is still current.
        p.view->setFocus();
        QTest::keyClick(p.view, Qt::Key_Return);
        auto *title = p.panel.findChild<QLineEdit *>();
        QVERIFY(title->isVisible());
        QCOMPARE(title->text(), QStringLiteral("Feed cat"));
    }

    void suggestions()
    {
        seed(QJsonArray{});
        Panel p;
        QVERIFY(p.reload());
        QTRY_VERIFY_WITH_TIMEOUT(!bodies("GET", "/api/account-users").isEmpty(), kWait);
        QTest::qWait(50);
        for (QPushButton *b : p.panel.findChildren<QPushButton *>())
            if (b->text() == "+ To-Do")
                b->click();
        QWidget *form = p.panel.findChild<QLineEdit *>()->parentWidget();
        QLineEdit *assignInput = form->findChildren<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly).at(1);
        auto *list = form->findChild<QListWidget *>();
        // The letters are matched anywhere in the name: at the start of "Ann", inside "Dana" and
        // at the end of "Brian".
        QTest::keyClicks(assignInput, "an");
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown << list->item(i)->text();
        // Not the signed-in Andrew, not "__system".
        QCOMPARE(shown, (QStringList{"Ann", "Dana · @dana", "Brian"}));
        // Escape hides the list first, then closes the form.
        QTest::keyClick(assignInput, Qt::Key_Escape);
        QVERIFY(!list->isVisible());
        QVERIFY(form->isVisible());
        QTest::keyClick(assignInput, Qt::Key_Escape);
        QVERIFY(!form->isVisible());

        // A chosen person's chip shows the name as it is: "Zed & Co", no shortcut marker.
        for (QPushButton *b : p.panel.findChildren<QPushButton *>())
            if (b->text() == "+ To-Do")
                b->click();
        QTRY_VERIFY(form->isVisible());
        // The same field is used after the form has been closed and opened again, and "ze" fits
        // only one user.
        QTest::keyClicks(assignInput, "ze");
        QTRY_VERIFY(list->isVisible() && list->count() == 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QStringList chips;
        // Chips are told from the form's other buttons by their cross. In a button's text "&&"
        // paints one "&", while a single one would underline the next letter and disappear.
        for (QPushButton *b : form->findChildren<QPushButton *>())
            if (b->text().contains(QStringLiteral("×")))
                chips << b->text();
        QCOMPARE(chips, QStringList{QStringLiteral("Zed && Co  ×")});
    }
};

// Written out in place of QTEST_MAIN because both variables have to be set before the application
// object exists. The two zones are 25 hours apart, more than a whole day, so no moment gives them
// the same date.
int main(int argc, char **argv)
{
    // The computer at UTC+14, the user at UTC-11: their dates always differ.
    qputenv("TZ", "Pacific/Kiritimati");
    // The widgets are painted in memory, so the test needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tst_ApptTasks test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_appttasks.moc"
