#pragma once

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

// A helper process (stand-in, X server, sound server, SIP peer…) ends with the test: when the test
// dies, however it dies, the kernel sends the helper SIGTERM (tests/support/run-test ends the rest
// of the test's process group after it). The signal follows the thread that started the helper:
// helpers are started from the test's main thread.
inline void ktEndWithTest(QProcess &process)
{
    const pid_t test = ::getpid();
    process.setChildProcessModifier([test] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != test) // the test died before the line above
            ::raise(SIGTERM);
    });
}

// Asks a helper to end (SIGTERM) and kills it if it has not ended within `graceMs`.
inline void ktStopProcess(QProcess &process, int graceMs = 5000)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(2000);
    }
}
