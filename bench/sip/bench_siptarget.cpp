// Time the target check takes on hostile call and transfer targets (long user parts, long
// numbers): it must stay far below a frame whatever the input, since the stack's own address
// parser is quadratic and is never handed such a target.
// Run from the build folder: bench/sip/bench_siptarget

#include "SIPTarget.h"

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QTextStream>

int main()
{
    QTextStream out(stdout);
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("sip user part 8,000"), QStringLiteral("sip:") + QString(8000, u'a') + QStringLiteral("@h")},
        {QStringLiteral("sip user part 16,000"), QStringLiteral("sip:") + QString(16000, u'a') + QStringLiteral("@h")},
        {QStringLiteral("sip user part 1,000,000"), QStringLiteral("sip:") + QString(1000000, u'a') + QStringLiteral("@h")},
        {QStringLiteral("escapes 100,000"), QStringLiteral("sip:") + QStringLiteral("%41").repeated(100000) + QStringLiteral("@h")},
        {QStringLiteral("number 100,000 spaces"), QStringLiteral("5") + QString(100000, u' ') + QStringLiteral("1")},
        {QStringLiteral("digits 1,000,000"), QString(1000000, u'1')},
        {QStringLiteral("plain extension"), QStringLiteral("1001")},
        {QStringLiteral("plain sip"), QStringLiteral("sip:bob@pbx.example:5061;transport=tls")},
    };
    for (const auto &c : cases) {
        constexpr int rounds = 20;
        QElapsedTimer timer;
        timer.start();
        int accepted = 0;
        for (int i = 0; i < rounds; ++i)
            accepted += SIPTarget::buildUri(c.second, QStringLiteral("h"), QStringLiteral("5061"), QStringLiteral("tls")).isEmpty() ? 0 : 1;
        out << c.first << ": " << QString::number(timer.nsecsElapsed() / 1000.0 / rounds, 'f', 1) << " us per check, "
            << (accepted ? "accepted" : "refused") << Qt::endl;
    }
    return 0;
}
