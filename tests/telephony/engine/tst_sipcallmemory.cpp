#include "IncomingCallFixture.h"
#include "RepeatCaller.h"

#include <QElapsedTimer>

#include <cstdio>
#include <malloc.h>
#include <memory>

Q_DECLARE_METATYPE(RepeatCaller::Ending)

// What calls from a far end leave behind in the engine once they have ended: nothing that grows
// with their number.
class tst_SipCallMemory : public IncomingCallFixture
{
    Q_OBJECT

    static qint64 heapInUse() { return qint64(mallinfo2().uordblks); }

    // Each kind of call from its own far end (one port each), the first 100 of each made before
    // any row measures.
    std::unique_ptr<RepeatCaller> cancelling, answering;
    RepeatCaller &caller(RepeatCaller::Ending ending) { return ending == RepeatCaller::Ending::Cancelled ? *cancelling : *answering; }

private Q_SLOTS:
    void initTestCase()
    {
        // The stack's transactions (and so the waits below for them to end) last 64×T1: a fifth
        // of RFC 3261's T1 keeps the test short, and what a call keeps for good is the same.
        SIPLinphoneBackend::setTransactionT1Ms(100);
        start();
        registerEngine();
        cancelling = std::make_unique<RepeatCaller>(sip, ourAddress, false);
        answering = std::make_unique<RepeatCaller>(sip, ourAddress, false);
        for (int i = 0; i < 100; ++i) {
            QVERIFY2(cancelling->call(RepeatCaller::Ending::Cancelled), qPrintable(cancelling->error()));
            QVERIFY2(answering->call(RepeatCaller::Ending::Answered), qPrintable(answering->error()));
        }
        // Each row then starts from a stack that has forgotten every call, and ends so.
        QVERIFY(answering->waitUntilLastCallForgotten());
    }
    void cleanupTestCase()
    {
        cancelling.reset();
        answering.reset();
        stopEngine();
    }

    // Calls from one far end (one source port), one after another as fast as the engine takes
    // them: from the 100th to the 600th, once the stack has forgotten them (their transactions
    // are over), they keep less than 1 MB of the heap.
    void callsFromOnePortKeepNothing_data()
    {
        QTest::addColumn<RepeatCaller::Ending>("ending");
        QTest::newRow("rung and cancelled") << RepeatCaller::Ending::Cancelled;
        QTest::newRow("answered and ended") << RepeatCaller::Ending::Answered;
    }
    void callsFromOnePortKeepNothing()
    {
        QFETCH(RepeatCaller::Ending, ending);
        RepeatCaller &far = caller(ending);
        const qint64 before = heapInUse();
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 500; ++i)
            QVERIFY2(far.call(ending), qPrintable(far.error()));
        const qint64 driven = clock.elapsed();
        QVERIFY(far.waitUntilLastCallForgotten());
        const qint64 grown = heapInUse() - before;
        // Not through qInfo: the engine's own lines of 600 calls are beyond QTest's message limit.
        std::fprintf(stderr, "[tst_SipCallMemory] 500 calls in %lld ms; heap in use grown by %lld kB once forgotten\n",
                     driven, grown / 1024);
        QVERIFY2(grown < 1024 * 1024, qPrintable(QStringLiteral("%1 bytes kept by 500 ended calls").arg(grown)));
    }
};

QTEST_GUILESS_MAIN(tst_SipCallMemory)
#include "tst_sipcallmemory.moc"
