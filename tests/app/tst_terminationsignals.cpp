// The termination signals' pipe: SIGTERM, SIGINT and SIGHUP reach the event loop while the object
// lives; a handler already under way when it is destroyed (stopped between reading the pipe's write
// end and writing to it, as on another thread) writes into no descriptor opened since under the
// same number, and what it wrote is no signal for the next object. The link wraps write(): a
// handler's write on the holding thread waits there until released.
#include "KTTerminationSignals.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

extern "C" ssize_t __real_write(int fd, const void *buffer, size_t count);

namespace {
thread_local bool holdWrites = false;
std::atomic<int> heldDescriptor{-1};
std::atomic<bool> released{false};
std::atomic<bool> lateDone{false};
} // namespace

// Only the holding thread's writes wait (async-signal-safe: atomics and nanosleep).
extern "C" ssize_t __wrap_write(int fd, const void *buffer, size_t count)
{
    if (holdWrites) {
        heldDescriptor.store(fd);
        const timespec pause{0, 1000000};
        while (!released.load())
            nanosleep(&pause, nullptr);
    }
    return __real_write(fd, buffer, count);
}

class tst_TerminationSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalsReachTheEventLoop_data()
    {
        QTest::addColumn<QList<int>>("signalNumbers");
        QTest::newRow("SIGTERM") << QList<int>{SIGTERM};
        QTest::newRow("SIGINT") << QList<int>{SIGINT};
        QTest::newRow("SIGHUP") << QList<int>{SIGHUP};
        QTest::newRow("SIGTERM and SIGHUP at once") << QList<int>{SIGTERM, SIGHUP};
    }
    void signalsReachTheEventLoop()
    {
        QFETCH(QList<int>, signalNumbers);
        KTTerminationSignals termination;
        QVERIFY(termination.install());
        // A second object finds the signals taken.
        KTTerminationSignals second;
        QVERIFY(!second.install());
        QSignalSpy requested(&termination, &KTTerminationSignals::terminationRequested);
        for (int number : std::as_const(signalNumbers))
            QCOMPARE(::raise(number), 0);
        QTRY_COMPARE(requested.size(), signalNumbers.size());
        for (qsizetype i = 0; i < signalNumbers.size(); ++i)
            QCOMPARE(requested.at(i).at(0).toInt(), signalNumbers.at(i));
    }

    void aLateHandlerWritesIntoNoReusedDescriptor()
    {
        auto termination = std::make_unique<KTTerminationSignals>();
        QVERIFY(termination->install());
        QSignalSpy requested(termination.get(), &KTTerminationSignals::terminationRequested);
        released = false;
        lateDone = false;
        heldDescriptor = -1;
        // SIGTERM's handler runs on this thread and stops at its write.
        std::thread late([] {
            holdWrites = true;
            ::raise(SIGTERM);
            lateDone = true;
        });
        const auto join = qScopeGuard([&] {
            released = true;
            late.join();
        });
        QVERIFY(QTest::qWaitFor([] { return heldDescriptor.load() >= 0; }, 10000));
        const int number = heldDescriptor.load();

        termination.reset();
        // Another part of the program opens a pipe; should the number be free, it takes it.
        const bool givenBack = ::fcntl(number, F_GETFD) == -1;
        int fresh[2] = {-1, -1};
        QCOMPARE(::pipe2(fresh, O_CLOEXEC | O_NONBLOCK), 0);
        if (givenBack && fresh[1] != number) {
            QVERIFY(fresh[0] != number);
            QCOMPARE(::fcntl(fresh[1], F_DUPFD_CLOEXEC, number), number);
            ::close(fresh[1]);
            fresh[1] = number;
        }
        released = true;
        QTRY_VERIFY(lateDone.load());
        unsigned char byte = 0;
        const ssize_t got = ::read(fresh[0], &byte, 1);
        const int readError = errno;
        ::close(fresh[0]);
        ::close(fresh[1]);
        QCOMPARE(got, ssize_t(-1));
        QCOMPARE(readError, EAGAIN);
        QCOMPARE(requested.size(), 0);

        // The next object takes signals from its own install on, not the late handler's byte.
        KTTerminationSignals next;
        QVERIFY(next.install());
        QSignalSpy nextRequested(&next, &KTTerminationSignals::terminationRequested);
        QCOMPARE(::raise(SIGHUP), 0);
        QTRY_COMPARE(nextRequested.size(), 1);
        QCOMPARE(nextRequested.first().first().toInt(), int(SIGHUP));
    }
};

QTEST_GUILESS_MAIN(tst_TerminationSignals)
#include "tst_terminationsignals.moc"
