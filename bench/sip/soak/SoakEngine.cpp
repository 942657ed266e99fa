/*
 * Runs the SIP engine as a child process driven by text: lines on standard input become calls on
 * SIPManager, and its signals go back as lines on standard output. Commands, signals and the beat
 * timer share one event loop, which is why a late beat shows that something held the loop up.
 * start() puts the backend factory and the time scale in place before it makes the engine, then
 * connects the signals, and adds the account last.
 */
#include "SoakEngine.h"

#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipTestUtil.h"

#include <QCoreApplication>

#include <ctime>
#include <unistd.h>

namespace {
qint64 threadCpuNs()
{
    // This clock stands still while the thread sleeps or waits for a processor, so its growth
    // between two beats is the thread's own work.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
} // namespace

SoakEngine::SoakEngine(quint16 registrarPort)
    : m_registrarPort(registrarPort)
{
}

bool SoakEngine::start()
{
    // The factory keeps a pointer to the backend it makes, for the dropped datagrams in the sync
    // line; until it has run, that figure is 0.
    SIPManager::setBackendFactory([this] { return m_stack = new SIPLinphoneBackend; });
    SIPManager::setTimeScale(0.05); // the debounce of a network change: 50 ms, not a second
    m_sip = headlessEngine();
    connect(m_sip, &SIPManager::didRegister, this, [this] { say("registered"); });
    connect(m_sip, &SIPManager::didUnregister, this, [this] { say("unregistered"); });
    connect(m_sip, &SIPManager::registrationFailed, this,
            [this](const QString &error) { say("registration-failed " + error.simplified().toUtf8()); });
    connect(m_sip, &SIPManager::incomingCall, this, [this](const SIPCallInfo &call) {
        m_lastIncoming = call.callId;
        say("incoming " + QByteArray::number(call.callId));
    });
    connect(m_sip, &SIPManager::callStateChanged, this, [this](const SIPCallInfo &call) {
        say("state " + QByteArray::number(call.callId) + ' ' + QByteArray::number(call.state));
    });

    m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_input, &QSocketNotifier::activated, this, [this] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        // Zero means that the other end of the pipe was closed, a negative value that reading
        // failed; both end the process.
        if (n <= 0) {
            // The soak is gone: so is its engine.
            m_input->setEnabled(false);
            QCoreApplication::exit(0);
            return;
        }
        m_pending.append(buffer, n);
        // A read may stop inside a line or bring several. From "hold 3\nresu" the hold is carried
        // out, and "resu" waits in m_pending for the rest.
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end).trimmed();
            m_pending.remove(0, end + 1);
            command(line);
        }
    });

    m_clock.start();
    m_beat.setTimerType(Qt::PreciseTimer);
    m_beat.setInterval(5);
    connect(&m_beat, &QTimer::timeout, this, &SoakEngine::beat);
    m_lastBeatMs = 0;
    m_lastBeatCpuNs = threadCpuNs();
    m_beat.start();

    // Said before the account is added, so that this line is ahead of what the registration
    // brings.
    say("ready");
    return m_sip->addAccount(sipCredentials(m_registrarPort));
}

void SoakEngine::beat()
{
    const qint64 now = m_clock.elapsed();
    const qint64 cpu = threadCpuNs();
    const qint64 gap = now - m_lastBeatMs;
    // Beats at 1000 and 1250 ms with 240 ms of CPU between them give "gap 250 240", a busy thread;
    // "gap 250 3" would be one that was mostly waiting.
    if (gap > 100)
        say("gap " + QByteArray::number(gap) + ' ' + QByteArray::number((cpu - m_lastBeatCpuNs) / 1'000'000));
    m_longestGapMs = std::max(m_longestGapMs, gap);
    m_lastBeatMs = now;
    m_lastBeatCpuNs = cpu;
}

void SoakEngine::say(const QByteArray &line)
{
    const QByteArray out = line + '\n';
    // Small writes to a pipe are whole; the soak reads them as they come.
    qsizetype done = 0;
    while (done < out.size()) {
        // A write may take part of the line, so the rest is sent from where it stopped; on an
        // error the remainder is given up.
        const ssize_t n = ::write(STDOUT_FILENO, out.constData() + done, size_t(out.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

int SoakEngine::callOrActive(const QByteArray &word) const
{
    bool ok = false;
    // A missing word does not parse as a number either, so "hold" alone means the active call.
    const int id = word.toInt(&ok);
    if (ok)
        return id;
    return m_sip->activeCall().callId;
}

void SoakEngine::command(const QByteArray &line)
{
    // value() gives an empty word where one is missing, so a short line cannot read past the list.
    // Words are split at single spaces, so a target cannot contain one.
    const QList<QByteArray> w = line.split(' ');
    const QByteArray verb = w.value(0);
    if (verb == "call") {
        m_sip->makeCall(QString::fromUtf8(w.value(1)));
    } else if (verb == "answer") {
        m_sip->answerCall(w.size() > 1 ? w[1].toInt() : m_lastIncoming);
    } else if (verb == "hangup") {
        if (w.value(1) == "all") {
            for (const SIPCallInfo &call : m_sip->calls())
                m_sip->hangupCall(call.callId);
        } else {
            m_sip->hangupCall(callOrActive(w.value(1)));
        }
    } else if (verb == "hold") {
        m_sip->holdCall(callOrActive(w.value(1)));
    } else if (verb == "resume") {
        m_sip->resumeCall(callOrActive(w.value(1)));
    } else if (verb == "transfer") {
        m_sip->transferCall(callOrActive(w.value(1)), QString::fromUtf8(w.value(2)));
    } else if (verb == "dtmf") {
        m_sip->sendDTMF(callOrActive(w.value(1)), QString::fromUtf8(w.value(2)));
    } else if (verb == "network") {
        m_sip->handleNetworkChange();
    } else if (verb == "sync") {
        int live = 0;
        for (const SIPCallInfo &call : m_sip->calls())
            live += call.state != SIPCallInfo::Disconnected ? 1 : 0;
        // The serial goes back as it came, which lets the asker tell this answer from an earlier
        // one. The longest gap then starts again from 0 and so covers the time between two syncs.
        say("sync " + w.value(1) + ' ' + QByteArray::number(m_longestGapMs) + ' ' + QByteArray::number(live) + ' '
            + QByteArray::number(m_sip->registrationState()) + ' '
            + QByteArray::number(m_stack ? m_stack->droppedDatagrams() : 0));
        m_longestGapMs = 0;
    } else if (verb == "quit") {
        m_sip->stop();
        QCoreApplication::exit(0);
    }
}
