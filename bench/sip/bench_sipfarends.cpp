// What the engine keeps for far ends: its resident memory and heap in use after 1, 100, 1,000 and
// 10,000 calls from one far end (one source port) and from many (a port each), rung and cancelled
// or answered and ended, and after as many OPTIONS each from a port of its own; then again once
// the stack's work with them is over (60 s later). Against the real engine, registered at sipp,
// everything sent from the registrar's address as a PBX relays it.
//
//   bench_sipfarends [--counts 1,100,1000,10000] [--wait 60] [--only one-port|many-ports|options]

#include "engine/RepeatCaller.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <cstdio>
#include <malloc.h>

namespace {
qint64 heapKb()
{
    return qint64(mallinfo2().uordblks / 1024);
}

struct Scenario
{
    const char *name;
    const char *group;
    bool portPerCall;
    bool options;
    RepeatCaller::Ending ending;
};

void row(const char *name, const QString &when, qint64 units, qint64 rss, qint64 heap, qint64 baseRss, qint64 baseHeap)
{
    const double perRss = units > 0 ? double(rss - baseRss) / double(units) : 0;
    const double perHeap = units > 0 ? double(heap - baseHeap) / double(units) : 0;
    std::printf("%-36s %-14s %10lld %10lld %+9.2f %10lld %+9.2f\n", name, qPrintable(when), qlonglong(units), qlonglong(rss), perRss,
                qlonglong(heap), perHeap);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<qint64> counts{1, 100, 1000, 10000};
    int waitSeconds = 60;
    QString only;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--counts") && i + 1 < args.size()) {
            counts.clear();
            for (const QString &n : args[++i].split(u','))
                counts << n.toLongLong();
        } else if (args[i] == QLatin1String("--wait") && i + 1 < args.size()) {
            waitSeconds = args[++i].toInt();
        } else if (args[i] == QLatin1String("--only") && i + 1 < args.size()) {
            only = args[++i];
        }
    }
    std::sort(counts.begin(), counts.end());

    SIPManager *sip = headlessEngine();
    SippProcess registrar;
    if (!startAndRegister(sip, registrar)) {
        std::fprintf(stderr, "the engine did not register at sipp\n");
        return 1;
    }
    QHostAddress host;
    quint16 port = 0;
    if (!engineAddress(registrar, &host, &port))
        return 1;
    const QString engine = QStringLiteral("%1:%2").arg(host.toString()).arg(port);
    // The first call loads what every call needs (media, codecs): no far end's.
    {
        RepeatCaller warmUp(sip, engine, false);
        if (!warmUp.call(RepeatCaller::Ending::Answered) || !warmUp.call(RepeatCaller::Ending::Cancelled) || !warmUp.ping()) {
            std::fprintf(stderr, "warm-up: %s\n", qPrintable(warmUp.error()));
            return 1;
        }
    }

    const Scenario scenarios[] = {
        {"calls from one port, cancelled", "one-port", false, false, RepeatCaller::Ending::Cancelled},
        {"calls from one port, answered", "one-port", false, false, RepeatCaller::Ending::Answered},
        {"calls from a port each, cancelled", "many-ports", true, false, RepeatCaller::Ending::Cancelled},
        {"calls from a port each, answered", "many-ports", true, false, RepeatCaller::Ending::Answered},
        {"OPTIONS from a port each", "options", true, true, RepeatCaller::Ending::Cancelled},
    };
    std::printf("%-36s %-14s %10s %10s %9s %10s %9s\n", "far ends", "when", "count", "RSS kB", "kB each", "heap kB", "kB each");
    for (const Scenario &scenario : scenarios) {
        if (!only.isEmpty() && only != QLatin1String(scenario.group))
            continue;
        // What the last scenario left has gone by now (it waited); this one starts from here.
        const qint64 baseRss = residentKb();
        const qint64 baseHeap = heapKb();
        RepeatCaller far(sip, engine, scenario.portPerCall);
        QElapsedTimer clock;
        clock.start();
        qint64 done = 0;
        for (qint64 target : std::as_const(counts)) {
            for (; done < target; ++done) {
                if (!(scenario.options ? far.ping() : far.call(scenario.ending))) {
                    std::fprintf(stderr, "%s: %s\n", scenario.name, qPrintable(far.error()));
                    return 1;
                }
            }
            row(scenario.name, QStringLiteral("after %1").arg(done), done, residentKb(), heapKb(), baseRss, baseHeap);
        }
        const qint64 drivenMs = clock.elapsed();
        QTest::qWait(waitSeconds * 1000);
        row(scenario.name, QStringLiteral("%1 s later").arg(waitSeconds), done, residentKb(), heapKb(), baseRss, baseHeap);
        std::printf("%-36s %-14s %lld in %lld ms\n", scenario.name, "driven", qlonglong(done), qlonglong(drivenMs));
    }
    sip->stop();
    registrar.stop();
    return 0;
}
