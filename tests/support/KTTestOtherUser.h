#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A helper run as another user (setpriv; only root may), guarded as every process of a test is.
//
// The loopback guard that run-test preloads lies in the build folder, which another user may not be
// able to reach (root's own home is closed to others): the dynamic linker would then say it cannot
// preload it, into the helper's output, and run the helper unguarded. So the helper gets a sealed
// copy of each preloaded library in memory, through a descriptor it inherits, which no one can
// change or swap; what the guard refuses in it is written down through another inherited
// descriptor and then added to the run's list (KT_NETGUARD_LOG), which fails the test as a refusal
// in any of its processes does.
class KTTestOtherUser
{
public:
    struct Outcome
    {
        bool finished = false; // within the time given
        int exitCode = -1;
        QByteArray output;
        QByteArray errors;
    };

    // Runs `program` (a path every user can reach) with `arguments` as `user` and `group` until it
    // ends, at most `timeoutMs`, in `environment` (by default this process's).
    static Outcome run(const QString &user, const QString &group, const QString &program, const QStringList &arguments,
                       int timeoutMs, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
};
