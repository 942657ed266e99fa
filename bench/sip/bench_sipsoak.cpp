// The SIP engine soaked in thousands of generated well-formed requests and responses: every method
// the stack knows, answers of every class to the requests the engine really sent (REGISTER,
// INVITE, re-INVITE, BYE, CANCEL, REFER, PRACK…), calls both ways with their in-dialog traffic,
// odd but legal URIs, headers and bodies (soak/SoakGenerator.h, soak/SoakBodies.h). The soak
// plays registrar, proxy and far ends on loopback; the engine is the program's own (SIPManager on
// liblinphone), in a child process the soak watches. It fails on a death, a hang (the registrar's
// OPTIONS unanswered for a second, or the engine's event loop away for more than 100 ms of work)
// or memory not given back, and writes each fault out with the exact datagrams that led to it.
//
// Run from the build folder, in a world of its own (the loopback guard refuses anything that
// would leave the machine):
//   tests/support/run-test build/bench/sip/bench_sipsoak [--seed N] [--count N] [--cases LIST]
//     [--leave-out SHAPES] [--out DIR] [--pass N] [--seconds S] [--max-faults N] [--gdb]
//   tests/support/run-test build/bench/sip/bench_sipsoak --inventory   (what it reads of soak/README.md)
// (DIR: beside the program, sipsoak-SEED, unless given)
// --seed       the run's seed (printed; default: from the clock). Case k of a seed is the same
//              case on every run and machine: `--cases 17,40-45` makes those again alone.
// --count      how many cases (500); --pass: cases between two memory readings (100).
// --leave-out  shapes left out of the run (default none; "all" leaves every one out, for a run of
//              plain calls): message, subscribe-no-expires, multipart-boundary, bad-challenge,
//              fork-early-media, uri-params, long-body-no-length, leading-crlf-headers,
//              two-messages, fold-after-start, multipart-invite; and the faults of issue 111
//              (soak/README.md, its last table): active-other-streams, other-streams,
//              stream-before-audio, replaces-no-tags, qop-auth-int-first, via-received,
//              notify-no-subscription, header-limits, record-route-many, session-expires-huge,
//              register-expires-0; header-shapes (the header x shape matrix, soak/README.md).
// The messages are generated from the inventory of what the stack reads (soak/README.md, built
// in): every header, parameter, SDP line and attribute, media kind and body type of its tables,
// in the forms they list, in the places they name.
// --gdb        the engine under gdb: a death ends its log (engine.log) with the backtrace.
// Exit code 0: clean; 1: faults (each in DIR/fault-N-case-K-KIND/: summary.txt with the replay
// command, case.txt with that case's datagrams both ways, since-start.txt with every datagram
// since the engine started, engine.log); 2: the soak could not run.

#include "soak/SoakEngine.h"
#include "soak/SoakInventory.h"
#include "soak/SoakRun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include <cstdio>

namespace {
QList<int> caseList(const QString &text)
{
    QList<int> out;
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList range = part.split(u'-');
        const int from = range.value(0).toInt();
        const int to = range.size() > 1 ? range.value(1).toInt() : from;
        for (int i = from; i <= to; ++i)
            out << i;
    }
    return out;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto value = [&](const QString &name) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    };
    if (args.contains(QStringLiteral("--inventory"))) {
        // What the generator reads of soak/README.md.
        const SoakInventory &inventory = SoakInventory::builtIn();
        int forms = 0;
        for (const QString &table : inventory.tables()) {
            int tableForms = 0;
            for (const SoakInventory::Row *row : inventory.rows(table))
                tableForms += int(row->forms.size());
            std::printf("%s: %d rows, %d forms\n", qPrintable(table), int(inventory.rows(table).size()), tableForms);
            forms += tableForms;
        }
        std::printf("in all %d rows, %d forms; shapes marked: %s\n", inventory.size(), forms, qPrintable(inventory.shapes().join(u',')));
        return inventory.size() > 0 ? 0 : 2;
    }
    if (args.contains(QStringLiteral("--engine"))) {
        SoakEngine engine(quint16(value(QStringLiteral("--engine")).toUInt()));
        if (!engine.start())
            return 3;
        return app.exec();
    }
    SoakRun::Options o;
    o.seed = args.contains(QStringLiteral("--seed")) ? value(QStringLiteral("--seed")).toULongLong()
                                                      : quint64(QDateTime::currentMSecsSinceEpoch() % 1000000);
    if (args.contains(QStringLiteral("--count")))
        o.cases = value(QStringLiteral("--count")).toInt();
    if (args.contains(QStringLiteral("--cases")))
        o.only = caseList(value(QStringLiteral("--cases")));
    if (args.contains(QStringLiteral("--pass")))
        o.passSize = std::max(1, value(QStringLiteral("--pass")).toInt());
    if (args.contains(QStringLiteral("--seconds")))
        o.seconds = value(QStringLiteral("--seconds")).toInt();
    if (args.contains(QStringLiteral("--max-faults")))
        o.maxFaults = value(QStringLiteral("--max-faults")).toInt();
    if (args.contains(QStringLiteral("--leave-out"))) {
        QStringList unknown;
        o.leftOut = SoakGenerator::shapesFromNames(value(QStringLiteral("--leave-out")), &unknown);
        if (!unknown.isEmpty()) {
            std::fprintf(stderr, "bench_sipsoak: unknown shapes: %s\n", qPrintable(unknown.join(u',')));
            return 2;
        }
    }
    o.gdb = args.contains(QStringLiteral("--gdb"));
    o.outDir = args.contains(QStringLiteral("--out")) ? value(QStringLiteral("--out"))
                                                       : QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("sipsoak-%1").arg(o.seed));
    o.program = QCoreApplication::applicationFilePath();
    SoakRun run(o);
    return run.run();
}
