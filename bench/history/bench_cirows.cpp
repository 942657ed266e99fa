// Call-intelligence list at 100, 300, 1,000 and 10,000 rows (the overview of number groups, each
// with one call), offscreen at the screen's size. GUI-thread CPU time, medians of the rounds, of:
//   - first display: the rows built on a fresh screen, laid out and painted;
//   - a render: every row laid out and painted again (as chips, toggles and reloads do);
//   - a filter chip: the list filtered (the alerts chip) and back to all.
// The model changes each step takes are printed with it.
//
//   bench_cirows [--rounds N]
//
// Targets: growth linear (10,000 rows within 100x of 100 rows, +20%); 10,000 rows within 50 ms.
// Exit status 0 when both are met, 2 otherwise.

#include "CIListModel.h"
#include "CallIntelligenceViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCommandLineParser>
#include <QEvent>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

QList<QSharedPointer<CINumberGroup>> makeGroups(int count)
{
    QList<QSharedPointer<CINumberGroup>> groups;
    for (int i = 0; i < count; ++i) {
        auto group = QSharedPointer<CINumberGroup>::create();
        group->number = QString::number(5550000000LL + i);
        group->missedCount = i % 3 == 0 ? 1 : 0;
        auto call = QSharedPointer<CICallRecord>::create();
        call->rid = i + 1;
        call->dateKey = QStringLiteral("Today");
        call->disposition = i % 3 == 0 ? QStringLiteral("NO ANSWER") : QStringLiteral("ANSWERED");
        group->records << call;
        groups << group;
    }
    return groups;
}

struct Figures
{
    int rows = 0;
    double display = 0;
    double render = 0;
    double filter = 0;
    int displayChanges = 0;
    int renderChanges = 0;
    int filterChanges = 0;
};

// Lays out and paints what the list shows now.
void settleAndPaint(CallIntelligenceViewController &vc)
{
    QCoreApplication::processEvents();
    vc.repaint();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The overview shows two rows per number group.
Figures measure(int rows, int rounds)
{
    const auto data = makeGroups(rows / 2);
    Figures f;
    QList<double> display, render, filter;
    for (int r = 0; r < rounds; ++r) {
        CallIntelligenceViewController vc;
        vc.resize(700, 650);
        vc.show();
        QCoreApplication::processEvents();
        for (const auto &group : data)
            vc.contactMatches.insert(group->number, QString()); // contact lookups have finished
        vc.numberGroups = data;
        const int before = vc.listModel->changeCount();
        double start = threadCpuMs();
        vc.rebuildList();
        settleAndPaint(vc);
        display << threadCpuMs() - start;
        f.displayChanges = vc.listModel->changeCount() - before;
        f.rows = int(vc.rows.size());

        const int beforeRender = vc.listModel->changeCount();
        start = threadCpuMs();
        vc.renderRows();
        settleAndPaint(vc);
        render << threadCpuMs() - start;
        f.renderChanges = vc.listModel->changeCount() - beforeRender;

        // The alerts chip and back to all.
        const int beforeFilter = vc.listModel->changeCount();
        start = threadCpuMs();
        vc.chipGroup->button(1)->click();
        settleAndPaint(vc);
        vc.chipGroup->button(0)->click();
        settleAndPaint(vc);
        filter << (threadCpuMs() - start) / 2;
        f.filterChanges = vc.listModel->changeCount() - beforeFilter;
    }
    f.display = median(display);
    f.render = median(render);
    f.filter = median(filter);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Rounds per size."), QStringLiteral("n"), QStringLiteral("3")});
    parser.addHelpOption();
    parser.process(app);
    const int rounds = qMax(1, parser.value(QStringLiteral("rounds")).toInt());
    printf("call-intelligence overview, GUI-thread CPU ms (median of %d)\n", rounds);
    printf("%8s %14s %10s %14s %10s\n", "rows", "first display", "render", "filter chip", "changes");
    Figures base, largest;
    for (int rows : {100, 300, 1000, 10000}) {
        const Figures f = measure(rows, rounds);
        if (rows == 100)
            base = f;
        largest = f;
        printf("%8d %14.2f %10.2f %14.2f %4d/%d/%d\n", f.rows, f.display, f.render, f.filter, f.displayChanges,
               f.renderChanges, f.filterChanges);
    }
    const double scale = double(largest.rows) / qMax(1, base.rows);
    const double worst = std::max({largest.display, largest.render, largest.filter});
    const bool linear = largest.display <= base.display * scale * 1.2 + 1 && largest.render <= base.render * scale * 1.2 + 1;
    const bool met = worst <= 50;
    printf("growth 100 -> %d rows: first display x%.1f, render x%.1f (rows x%.0f)\n", largest.rows,
           largest.display / qMax(0.01, base.display), largest.render / qMax(0.01, base.render), scale);
    printf("target: linear growth: %s\n", linear ? "met" : "missed");
    printf("target: 10,000 rows <= 50 ms: %s\n", met ? "met" : "missed");
    return linear && met ? 0 : 2;
}
