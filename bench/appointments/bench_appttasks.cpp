// The to-dos panel and the year view as the appointments screen redraws them:
//   (a) one rebuild of the to-do list from the service's lists plus its paint, with 200 open
//       to-dos (50 of them with three sub-tasks) and 300 done ones shown; first as a new shape
//       (the view lays out every row), then as a reload that keeps the shape (repainted in place);
//   (b) scrolling through a list of 1,000 open to-dos: one step's paint;
//   (c) one paint of the year view at 1000 px wide.
//
//   bench_appttasks [--rounds N]
//
// Targets: (a) within three 60 Hz frames (50 ms); (b) and (c) within one frame (16 ms). Runs on
// the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "ApptHelpers.h"
#include "ApptTasksPanelController.h"
#include "ApptTasksPanelController_p.h"
#include "ApptYearView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDate>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <cstdio>

namespace {
void waitExposed(QWidget *widget)
{
    QElapsedTimer timer;
    timer.start();
    while (!(widget->windowHandle() && widget->windowHandle()->isExposed()) && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::processEvents();
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

double ms(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char *what, double value, double target)
{
    std::printf("%-56s %8.2f ms  %s %.0f ms)\n", what, value, value <= target ? "(within" : "(OVER", target);
}

QSharedPointer<ApptTask> task(qint64 rid, const QString &title, const QString &due, bool done)
{
    auto t = QSharedPointer<ApptTask>::create();
    t->rid = rid;
    t->title = title;
    t->due_date = due;
    t->due_time = rid % 3 ? QString() : QStringLiteral("15:30");
    t->priority = rid % 7 == 0;
    t->status = done ? QStringLiteral("DONE") : QStringLiteral("OPEN");
    t->recur_freq = rid % 5 ? QString() : QStringLiteral("WEEKLY");
    t->notes = rid % 4 ? QString() : QStringLiteral("Bring the signed copy\nand the keys");
    t->assignees = {{7, QStringLiteral("Andrew")}, {11, QStringLiteral("Ann Lee")}};
    return t;
}

// The service's two lists: `roots` open to-dos, the first `withSubs` with three sub-tasks each.
void fillLists(ApptTasksPanelController::Private *d, int roots, int withSubs, int done)
{
    const QString today = apptTodayInZone(d->panelTimeZone());
    d->openTasks.clear();
    d->doneTasks.clear();
    qint64 rid = 1;
    for (int i = 0; i < roots; ++i) {
        const qint64 parent = rid++;
        d->openTasks << task(parent, QStringLiteral("To-do %1 with a longer title to elide").arg(i),
                             apptAddDays(today, i % 9 - 3), false);
        if (i < withSubs)
            for (int s = 0; s < 3; ++s) {
                auto sub = task(rid++, QStringLiteral("Step %1 of %2").arg(s + 1).arg(i), QString(), false);
                sub->parent_id = parent;
                d->openTasks << sub;
            }
    }
    for (int i = 0; i < done; ++i)
        d->doneTasks << task(rid++, QStringLiteral("Done %1").arg(i), apptAddDays(today, -i % 30), true);
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Rounds per case."), QStringLiteral("N"),
                      QStringLiteral("30")});
    parser.process(app);
    const int rounds = std::max(3, parser.value(QStringLiteral("rounds")).toInt());

    ApptTasksPanelController panel;
    panel.resize(380, 800);
    panel.show();
    waitExposed(&panel);
    auto *d = ApptTasksPanelController::Private::of(&panel);
    QListView *view = d->listView;
    d->showDone = true;

    // (a) New shapes (empty, then full, alternately) and reloads that keep the shape.
    QList<double> fresh, inPlace;
    for (int round = 0; round < rounds; ++round) {
        fillLists(d, 0, 0, 0);
        d->rebuildList();
        view->viewport()->repaint();
        fillLists(d, 200, 50, 300);
        QElapsedTimer timer;
        timer.start();
        d->rebuildList();
        view->viewport()->repaint();
        fresh << ms(timer);
        fillLists(d, 200, 50, 300); // the same to-dos parsed again, as after a reload
        timer.restart();
        d->rebuildList();
        view->viewport()->repaint();
        inPlace << ms(timer);
    }
    std::printf("To-dos: 200 open (50 with 3 sub-tasks), 300 done shown, 380 x 800, %d rounds (%lld rows)\n",
                rounds, qlonglong(d->rows.size()));
    report("  rebuild + paint, new shape (median)", median(fresh), 50);
    report("  rebuild + paint, same shape after a reload (median)", median(inPlace), 50);

    // (b) 1,000 open to-dos: one scroll step's paint.
    d->showDone = false;
    fillLists(d, 1000, 0, 0);
    QElapsedTimer timer;
    timer.start();
    d->rebuildList();
    view->viewport()->repaint();
    const double thousand = ms(timer);
    QList<double> scrolls;
    QScrollBar *bar = view->verticalScrollBar();
    for (int round = 0; round < rounds; ++round) {
        timer.restart();
        bar->setValue((bar->value() + 120) % std::max(bar->maximum(), 1));
        view->viewport()->repaint();
        scrolls << ms(timer);
    }
    std::printf("To-dos: 1,000 open, %d scroll steps of 120 px\n", rounds);
    report("  rebuild + paint of 1,000", thousand, 50);
    report("  one scroll step's paint (median)", median(scrolls), 16);

    // (c) The year view at 1000 px: four columns of three rows, a busy year.
    ApptYearView year;
    year.resize(1000, year.heightForWidth(1000));
    static const char *const names[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
    for (int m = 1; m <= 12; ++m) {
        const QDate first(2026, m, 1);
        year.months.append({QString::fromLatin1(names[m - 1]), first.toString(QStringLiteral("yyyy-MM")),
                            first.dayOfWeek() % 7, first.daysInMonth()});
        for (int day = 1; day <= first.daysInMonth(); ++day)
            year.dayCounts.insert(QDate(2026, m, day).toString(Qt::ISODate), (m * day) % 9);
    }
    year.today = QStringLiteral("2026-06-15");
    year.show();
    waitExposed(&year);
    year.repaint();
    QList<double> paints;
    for (int round = 0; round < rounds; ++round) {
        timer.restart();
        year.repaint();
        paints << ms(timer);
    }
    std::printf("Year view: 12 months, 1000 x %d, %d rounds\n", year.height(), rounds);
    report("  paint (median)", median(paints), 16);
    return 0;
}
