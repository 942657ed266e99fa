#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

// Waiting in a benchmark with the event loop running as the program's does. QTest::qWait and
// qWaitFor sleep 10 ms between passes, and the web engine's browser side runs its tasks on this
// thread: a call's set-up of many small steps (permissions, devices, each candidate and state), a
// page's frames and the recorder's chunks would be timed at that pace, not at the program's.
namespace KTBench {

inline void sleepFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

inline bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    clock.start();
    bool met = false;
    bool checking = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // A check that itself waits on the page (a script's answer) runs a loop of its own: no
        // second check inside it.
        if (checking)
            return;
        checking = true;
        met = done();
        checking = false;
        if (met || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    tick.start(5);
    loop.exec();
    return met;
}

} // namespace KTBench
