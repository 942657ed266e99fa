#include "KTTerminationSignals.h"

#include <QDebug>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int pipeFds[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void handleSignal(int number)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

void passSignal(int) {}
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
    delete m_notifier;
    m_notifier = nullptr;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

bool KTTerminationSignals::install()
{
    if (m_notifier || pipeFds[0] >= 0)
        return m_notifier != nullptr;
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning().noquote() << "[KTTerminationSignals] Cannot create the signal pipe";
        return false;
    }
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &KTTerminationSignals::readPipe);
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
