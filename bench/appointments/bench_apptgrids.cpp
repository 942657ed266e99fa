// The painted grids as the screen re-renders them on every load, push, gesture and resize:
//   (a) a dense week, 7 columns of 60 appointments in overlapping clusters of up to 8 lanes:
//       lane layout, ApptDayGridView::render and the paint of a 1190 x 700 viewport;
//   (b) a month of 2,000 appointments (about 48 a day) laid out and painted at 1280 x 800.
//
//   bench_apptgrids [--rounds N]
//
// Target: each median within one 60 Hz frame (16 ms). Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.

#include "Appointment.h"
#include "ApptDayGridView.h"
#include "ApptHelpers.h"
#include "ApptMonthGridView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDate>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <cstdio>

namespace {
QSharedPointer<Appointment> appointment(int rid, const QString &date, int start, int length)
{
    auto a = QSharedPointer<Appointment>::create();
    a->rid = rid;
    a->resource_id = 7;
    a->resource_name = QStringLiteral("Dr Lee");
    a->appt_type_name = rid % 3 ? QStringLiteral("Consultation") : QStringLiteral("Follow-up");
    a->appt_type_color = rid % 2 ? QStringLiteral("#34C759") : QStringLiteral("#0A84FF");
    a->status = QStringLiteral("BOOKED");
    a->contact_name = QStringLiteral("Customer %1").arg(rid);
    a->title = rid % 4 ? QString() : QStringLiteral("Quarterly review %1").arg(rid);
    a->rsvp_state = rid % 5 ? QString() : QStringLiteral("ACCEPTED");
    a->localDate = date;
    a->startMinute = start;
    a->endMinute = std::min(1440, start + length);
    a->durationMinutes = length;
    a->end_local = date + QStringLiteral(" 23:00");
    return a;
}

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

void report(const char *what, double value)
{
    std::printf("%-52s %8.2f ms  %s\n", what, value, value <= 16.0 ? "(within 16 ms)" : "(OVER 16 ms)");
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

    // (a) The dense week. Clusters of 8 starting 5 minutes apart, an hour long, one cluster
    // every 90 minutes from 7:00: 60 appointments a column.
    QList<QSharedPointer<ApptGridColumn>> columns;
    int rid = 1;
    for (int day = 0; day < 7; ++day) {
        auto column = QSharedPointer<ApptGridColumn>::create();
        column->date = QDate(2026, 12, 13).addDays(day).toString(Qt::ISODate);
        column->title = QStringLiteral("Day %1").arg(day);
        column->dayNumber = QString::number(13 + day);
        column->windows = {QVariantMap{{QStringLiteral("startMin"), 480}, {QStringLiteral("endMin"), 1080}}};
        for (int i = 0; i < 60; ++i)
            column->items << appointment(rid++, column->date, 420 + (i / 8) * 90 + (i % 8) * 5, 60);
        columns << column;
    }

    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.resize(1190, 700);
    auto *grid = new ApptDayGridView(nullptr);
    grid->resize(7 * 170 + 1, 1920);
    grid->columnWidth = 170;
    grid->nowMinute = 600;
    area.setWidget(grid);
    area.show();
    waitExposed(&area);
    area.verticalScrollBar()->setValue(560);

    // Warm-up: one column painted once, so that loading fonts and glyphs (once per program) is not
    // counted as the week's first show.
    grid->columns = {columns.first()};
    apptAssignLanes(columns.first()->items);
    grid->render();
    area.viewport()->repaint();
    grid->columns.clear();
    grid->render();
    area.viewport()->repaint();

    QList<double> lanes, renders, paints, totals;
    double firstTotal = 0;
    double firstRender = 0;
    double firstPaint = 0;
    for (int round = 0; round < rounds; ++round) {
        // Every reload brings new records (the same appointments, parsed again).
        if (round > 0)
            for (const auto &column : std::as_const(columns))
                for (auto &item : column->items)
                    item = QSharedPointer<Appointment>::create(*item);
        QElapsedTimer timer;
        timer.start();
        for (const auto &column : std::as_const(columns))
            apptAssignLanes(column->items);
        const double lanesMs = ms(timer);
        timer.restart();
        grid->columns = columns;
        grid->render();
        const double renderMs = ms(timer);
        timer.restart();
        area.viewport()->repaint(); // into the window's backing store, as on screen
        const double paintMs = ms(timer);
        if (round == 0) {
            firstTotal = lanesMs + renderMs + paintMs;
            firstRender = renderMs;
            firstPaint = paintMs;
            continue; // the first round creates the tiles; reported on its own
        }
        lanes << lanesMs;
        renders << renderMs;
        paints << paintMs;
        totals << lanesMs + renderMs + paintMs;
    }
    std::printf("Dense week: 7 columns x 60 appointments, up to 8 lanes, 1190 x 700 viewport, %d rounds\n", rounds);
    report("  first load (tiles created), lanes+render+paint", firstTotal);
    report("    of which render (creating 420 tiles)", firstRender);
    report("    of which the first paint", firstPaint);
    report("  apptAssignLanes, 7 columns (median)", median(lanes));
    report("  ApptDayGridView::render (median)", median(renders));
    report("  paint of the viewport (median)", median(paints));
    report("  reload with new records, total (median)", median(totals));

    // (b) The month: 2,000 appointments over the 30 days of April 2026 in a 42-cell grid.
    ApptMonthGridView month(nullptr);
    month.resize(1280, 800);
    const QDate first(2026, 3, 29);
    for (int i = 0; i < 42; ++i)
        month.dates << first.addDays(i).toString(Qt::ISODate);
    month.monthPrefix = QStringLiteral("2026-04");
    month.today = QStringLiteral("2026-04-10");
    QList<QSharedPointer<Appointment>> all;
    for (int i = 0; i < 2000; ++i)
        all << appointment(10000 + i, QDate(2026, 4, 1 + i % 30).toString(Qt::ISODate), 420 + (i / 30) % 40 * 15, 30);
    month.show();
    waitExposed(&month);
    QList<double> layouts, monthPaints, monthTotals;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        // What the screen does per month load: group by day, sort each day by start.
        QHash<QString, QList<QSharedPointer<Appointment>>> byDay;
        for (const auto &a : std::as_const(all))
            byDay[a->localDate] << a;
        for (auto &list : byDay)
            std::stable_sort(list.begin(), list.end(),
                             [](const auto &x, const auto &y) { return x->startMinute < y->startMinute; });
        month.appointmentsByDay = std::move(byDay);
        const double layoutMs = ms(timer);
        timer.restart();
        month.repaint();
        const double paintMs = ms(timer);
        layouts << layoutMs;
        monthPaints << paintMs;
        monthTotals << layoutMs + paintMs;
    }
    std::printf("Month: 2,000 appointments (about 67 a day of the month), 1280 x 800, %d rounds\n", rounds);
    report("  grouping by day (median)", median(layouts));
    report("  paint (median)", median(monthPaints));
    report("  total (median)", median(monthTotals));
    return 0;
}
