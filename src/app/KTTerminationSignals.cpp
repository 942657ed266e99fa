#include "KTTerminationSignals.h"

#include <QDebug>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The pipe is made once and stays open for the rest of the process. A handler can run on any
// thread at any moment of an uninstall: one that read the write end just before it was retired
// still writes after, and a descriptor closed meanwhile may by then be a file or socket opened
// elsewhere under the same number. Kept open, such a late byte lands in this pipe (the next
// install drops it); a handler that begins after the uninstall reads -1 and writes nothing.
int pipeFds[2] = {-1, -1};
// The write end while the signals are caught, -1 otherwise: the one thing the handler reads.
std::atomic<int> handlerWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only use lock-free atomics");
const KTTerminationSignals *installedBy = nullptr;
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void handleSignal(int number)
{
    const int savedErrno = errno;
    const int writeEnd = handlerWriteEnd.load();
    if (writeEnd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    }
    errno = savedErrno;
}

void passSignal(int) {}

void dropPendingBytes()
{
    unsigned char bytes[64];
    while (::read(pipeFds[0], bytes, sizeof bytes) > 0) {
    }
}
} // namespace

KTTerminationSignals::KTTerminationSignals(QObject *parent)
    : QObject(parent)
{
}

KTTerminationSignals::~KTTerminationSignals()
{
    if (!m_notifier)
        return;
    // The quit has run: a signal from now on (a session's SIGHUP right after its SIGTERM) must not
    // end the process half way through its teardown, where settings and cookies are written. A
    // handler that does nothing, not SIG_IGN, which programs started later would inherit.
    struct sigaction action = {};
    action.sa_handler = passSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals)
        sigaction(number, &action, nullptr);
    handlerWriteEnd.store(-1);
    delete m_notifier;
    m_notifier = nullptr;
    installedBy = nullptr;
}

bool KTTerminationSignals::install()
{
    if (m_notifier || installedBy)
        return installedBy == this;
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        qWarning().noquote() << "[KTTerminationSignals] Cannot create the signal pipe";
        return false;
    }
    // What a late handler wrote after the last uninstall is no signal for this one.
    dropPendingBytes();
    installedBy = this;
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &KTTerminationSignals::readPipe);
    handlerWriteEnd.store(pipeFds[1]);
    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals) {
        if (sigaction(number, &action, nullptr) != 0)
            return false;
    }
    return true;
}

void KTTerminationSignals::readPipe()
{
    unsigned char byte = 0;
    while (::read(pipeFds[0], &byte, 1) == 1) {
        qInfo().noquote().nospace() << "[KTTerminationSignals] Signal " << int(byte) << " received - quitting";
        Q_EMIT terminationRequested(int(byte));
    }
}
