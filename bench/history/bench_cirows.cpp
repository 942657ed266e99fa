// Call-intelligence list rendering: the overview of N number groups, each with one call, is
// rendered again (every row widget replaced, as chips, toggles and reloads do) and the mean time
// of one render is printed per size.
//
//   bench_cirows [--rounds N]
//
// Target: 1,000 rows within 12x of 100 rows.

#include "CallIntelligenceViewController.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEvent>

#include <cstdio>

namespace {

double meanRenderMs(int groups, int rounds)
{
    CallIntelligenceViewController vc;
    vc.resize(700, 650);
    vc.show();
    for (int i = 0; i < groups / 2; ++i) {
        auto group = QSharedPointer<CINumberGroup>::create();
        group->number = QString::number(5550000000LL + i);
        auto call = QSharedPointer<CICallRecord>::create();
        call->rid = i + 1;
        call->dateKey = QStringLiteral("Today");
        call->disposition = QStringLiteral("ANSWERED");
        group->records << call;
        vc.numberGroups << group;
        // Contact lookups have finished: the renders measured are those of chips, toggles and reloads.
        vc.contactMatches.insert(group->number, QString());
    }
    vc.rebuildList();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    qint64 total = 0;
    qint64 renderOnly = 0;
    for (int r = 0; r < rounds; ++r) {
        timer.start();
        vc.renderRows();
        const qint64 render = timer.nsecsElapsed();
        QCoreApplication::processEvents(); // the new rows are laid out and shown here
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // and the old ones deleted
        total += timer.nsecsElapsed();
        renderOnly += render;
    }
    fprintf(stderr, "rows=%d render_only_ms=%.2f\n", groups, double(renderOnly) / rounds / 1e6);
    return double(total) / rounds / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Renders per size."), QStringLiteral("n"), QStringLiteral("5")});
    parser.addHelpOption();
    parser.process(app);
    const int rounds = qMax(1, parser.value(QStringLiteral("rounds")).toInt());
    double base = 0;
    for (int rows : {100, 300, 1000}) {
        const double ms = meanRenderMs(rows, rounds);
        if (rows == 100)
            base = ms;
        printf("rows=%d render_ms=%.2f ratio=%.2f\n", rows, ms, base > 0 ? ms / base : 0.0);
    }
    printf("target: ratio at 1000 rows <= 12\n");
    return 0;
}
