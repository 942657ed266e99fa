// Time the hand-over reader takes for one message, whole and trickled a byte at a time: both must
// grow linearly with the size of the message.
// Run from the build folder: bench/platform/bench_handover [largest message in KiB]

#include "KTHandoverReader.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QIODevice>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int largestKiB = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 4096;
    QTextStream out(stdout);
    out << "message KiB\targuments\twhole ms\tone byte at a time ms\n";
    for (int kib = largestKiB / 8; kib <= largestKiB; kib *= 2) {
        QStringList arguments;
        qsizetype bytes = 4;
        while (bytes < qsizetype(kib) * 1024) {
            arguments << QStringLiteral("keltrano:dial/%1?").arg(arguments.size()) + QString(180, u'x');
            bytes += 4 + 2 * arguments.last().size();
        }
        QByteArray message;
        QDataStream stream(&message, QIODevice::WriteOnly);
        stream << arguments;

        QElapsedTimer timer;
        timer.start();
        KTHandoverReader whole;
        whole.feed(message.constData(), message.size());
        const double wholeMs = double(timer.nsecsElapsed()) / 1e6;

        timer.restart();
        KTHandoverReader trickled;
        for (qsizetype i = 0; i < message.size(); ++i)
            trickled.feed(message.constData() + i, 1);
        const double trickledMs = double(timer.nsecsElapsed()) / 1e6;
        if (whole.takeArguments() != arguments || trickled.takeArguments() != arguments) {
            out << "wrong result at " << kib << " KiB\n";
            return 1;
        }
        out << message.size() / 1024 << '\t' << arguments.size() << '\t' << wholeMs << '\t' << trickledMs << '\n';
        out.flush();
    }
    return 0;
}
