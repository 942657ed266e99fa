// Screenshots of the to-dos panel (list and editor), the hour gutter with two zones and the year
// view, in one appearance and after a live switch to the other. Run on an X server (Xvfb); each
// state is saved with ImageMagick's `import -window root`.
//
//   shot_appttasks OUTDIR light|dark
//
// Files: OUTDIR/<start>-tasks.png, <start>-views.png, then <start>-live-tasks.png and -views.png.

#include "ApptHelpers.h"
#include "ApptTasksPanelController.h"
#include "ApptTasksPanelController_p.h"
#include "ApptTimeGutterView.h"
#include "ApptYearView.h"
#include "KTAppearance.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {
// Builds two windows once, fills their widgets with sample data by writing straight into their
// state, and captures each window twice. Both windows live through all four shots, so the second
// pair shows existing widgets that had to follow the appearance change, not freshly made ones.
// Every shot takes the whole root window, so a window is shown alone, given time to paint,
// captured and hidden again. Settings and data paths point into a temporary directory before the
// application object exists.
void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    // A plain sleep would leave expose and paint events waiting and the window would be captured
    // unpainted. The time is checked between passes only, so a slow event handler can stretch the
    // wait beyond ms.
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void shoot(QWidget *window, const QString &path)
{
    window->show();
    window->raise();
    // Showing and raising are requests that the X server answers later, so the window needs this
    // time to appear and paint before the capture.
    settle(500);
    // execute() blocks until the tool has exited, so the window is not hidden during the capture.
    // A tool that cannot be started also gives a nonzero result; the run then goes on with the
    // next picture.
    if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}) != 0)
        fprintf(stderr, "import failed for %s\n", qPrintable(path));
    // The capture covers the whole screen, so a window left open could show up in the next
    // picture.
    window->hide();
}

// An empty due string makes a task without a due date. Each call creates a new object.
QSharedPointer<ApptTask> task(qint64 rid, const QString &title, const QString &due, const QString &status = "OPEN")
{
    auto t = QSharedPointer<ApptTask>::create();
    t->rid = rid;
    t->title = title;
    t->due_date = due;
    t->status = status;
    return t;
}
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        fprintf(stderr, "usage: shot_appttasks OUTDIR light|dark\n");
        return 2;
    }
    const QString out = args[1];
    // Any second argument other than "dark" selects light.
    const bool dark = args[2] == QLatin1String("dark");
    // Set before any widget is created, so the first two pictures show widgets built in this mode.
    KTAppearance::instance()->setMode(dark ? KTAppearance::Dark : KTAppearance::Light);

    QWidget tasksWindow;
    tasksWindow.setWindowTitle(QStringLiteral("To-dos"));
    tasksWindow.resize(800, 640);
    auto *list = new ApptTasksPanelController(&tasksWindow);
    list->setGeometry(0, 0, 380, 640);
    auto *editor = new ApptTasksPanelController(&tasksWindow);
    editor->setGeometry(410, 0, 380, 640);
    // Due dates are counted from this day, so the list looks alike on every run: the rent is two
    // days late, the call is due today, the venue tomorrow and the plan in five days.
    const QString today = apptTodayInZone(QTimeZone("America/New_York"));
    // Both panels get the same content, but from separate task objects, so a change in one panel's
    // tasks cannot reach the other's.
    for (ApptTasksPanelController *panel : {list, editor}) {
        auto *d = ApptTasksPanelController::Private::of(panel);
        auto rent = task(1, QStringLiteral("Pay the office rent"), apptAddDays(today, -2));
        rent->priority = 1;
        // The literal tags in the title let the picture show whether titles are drawn as plain
        // text or as markup.
        auto call = task(2, QStringLiteral("Call Ann about the <b>contract</b>"), today);
        call->due_time = QStringLiteral("15:30");
        call->assignees = {{11, QStringLiteral("Ann Lee")}, {12, QStringLiteral("Bob")}};
        auto step = task(3, QStringLiteral("Draft the questions"), QString());
        // 2 is the rid of the call above, so this subtask has its parent in the same open list.
        step->parent_id = 2;
        step->notes = QStringLiteral("Pricing, term,\nand the notice period");
        auto plan = task(4, QStringLiteral("Plan the quarterly review with a title long enough to be cut"),
                         apptAddDays(today, 5));
        plan->recur_freq = QStringLiteral("MONTHLY");
        auto orphan = task(5, QStringLiteral("Book the venue"), apptAddDays(today, 1));
        // Parent 99 is among the done tasks, not the open ones, so the task carries the parent's
        // title itself.
        orphan->parent_id = 99;
        orphan->parent_title = QStringLiteral("Launch");
        d->openTasks = {rent, call, step, plan, orphan};
        d->doneTasks = {task(99, QStringLiteral("Launch"), today, QStringLiteral("DONE")),
                        task(98, QStringLiteral("Renew the domain"), QString(), QStringLiteral("DONE"))};
        // Ids 11 and 12 match the assignees of the call and the ones picked in the editor below.
        d->accountUsers = {{7, QStringLiteral("Andrew"), {}, {}}, {11, QStringLiteral("Ann Lee"), {}, {}},
                           {12, QStringLiteral("Bob"), {}, QStringLiteral("bob")}};
        d->showDone = true;
        d->rebuildList();
    }
    auto *ed = ApptTasksPanelController::Private::of(editor);
    ed->openSubtaskForm(2);
    ed->titleEdit->setText(QStringLiteral("Send the summary"));
    // The ids are assigned directly, so the chips have to be rebuilt afterwards to match them.
    ed->assigneeIds = {11, 12};
    ed->rebuildAssigneeChips();

    QWidget viewsWindow;
    viewsWindow.setWindowTitle(QStringLiteral("Gutter and year"));
    viewsWindow.resize(1110, 640);
    auto *gutter = new ApptTimeGutterView(&viewsWindow);
    // The gutter is taller than the window: moved up by 400 px, it shows its strip from 400 to
    // 1040 px.
    gutter->setGeometry(0, -400, 104, 1920);
    gutter->viewerZone = QTimeZone("America/Santiago");
    // Kolkata is at UTC+5:30 and Santiago a whole number of hours from UTC, so full hours in one
    // zone are half hours in the other.
    gutter->secondZone = QTimeZone("Asia/Kolkata");
    gutter->date = QStringLiteral("2026-09-06");
    gutter->showSecondZone = true;
    auto *year = new ApptYearView(&viewsWindow);
    year->setGeometry(110, 0, 1000, year->heightForWidth(1000));
    static const char *const names[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
    for (int m = 1; m <= 12; ++m) {
        const QDate first(2026, m, 1);
        // Qt numbers Monday 1 to Sunday 7, and the remainder turns Sunday into 0. February 2026
        // starts on a Sunday, giving 0; January starts on a Thursday, giving 4.
        year->months.append({QString::fromLatin1(names[m - 1]), first.toString(QStringLiteral("yyyy-MM")),
                             first.dayOfWeek() % 7, first.daysInMonth()});
        // Counts run from 0 to 8: 13 February gets 26 % 9 = 8, while every day of September gets
        // 0.
        for (int day = 1; day <= first.daysInMonth(); ++day)
            year->dayCounts.insert(QDate(2026, m, day).toString(Qt::ISODate), (m * day) % 9);
    }
    year->today = QStringLiteral("2026-06-15");

    const QString start = dark ? QStringLiteral("dark") : QStringLiteral("light");
    shoot(&tasksWindow, out + QLatin1Char('/') + start + QStringLiteral("-tasks.png"));
    shoot(&viewsWindow, out + QLatin1Char('/') + start + QStringLiteral("-views.png"));
    // Both windows are hidden at this point but still exist, so they meet the new mode as live
    // widgets.
    KTAppearance::instance()->setMode(dark ? KTAppearance::Light : KTAppearance::Dark);
    shoot(&tasksWindow, out + QLatin1Char('/') + start + QStringLiteral("-live-tasks.png"));
    shoot(&viewsWindow, out + QLatin1Char('/') + start + QStringLiteral("-live-views.png"));
    return 0;
}
