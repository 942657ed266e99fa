#include "KTSoundThread.h"

#include "KTSoundCorrections.h"
#include "KTSoundServer.h"

#include <QAudioDecoder>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <deque>
#include <mutex>

namespace {
// Longer than any sound takes to start on a loaded machine: work that holds the thread (or waits
// for it) this long is held by the sound server.
constexpr qint64 kHeldAfterMs = 1000;
// A sound whose turn comes this late is not played: heard late, it would be wrong.
constexpr qint64 kLateAfterMs = 1000;
// At most this much work waits for the thread.
constexpr size_t kMostWaiting = 32;
// At quit, the thread is given this long to end.
constexpr int kQuitWaitMs = 2000;

qint64 nowMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

struct Queue
{
    std::mutex mutex;
    // When each piece of work not yet begun was handed over, oldest first (the thread takes them
    // in that order).
    std::deque<qint64> waiting;
};
Queue &queue()
{
    static auto *q = new Queue;
    return *q;
}
// When the work under way began (-1: none is).
std::atomic<qint64> g_busySince{-1};
std::atomic_bool g_ready{false};
std::atomic_bool g_saidHeld{false};
// A sound of the program's own found the server not answering, and it has not answered since.
std::atomic_bool g_serverUnanswered{false};
std::atomic_bool g_finished{false};
// The thread was left behind at quit, held by the sound server.
std::atomic_bool g_leftBehind{false};
QThread *g_thread = nullptr;

void sayHeld()
{
    if (!g_saidHeld.exchange(true))
        qInfo().noquote().nospace() << "[KTSoundThread] The sound server does not answer: sounds are skipped until it does";
}

void sayAnswers()
{
    if (g_saidHeld.exchange(false))
        qInfo().noquote().nospace() << "[KTSoundThread] The sound server answers again: sounds play again";
}
} // namespace

KTSoundThread *KTSoundThread::instance()
{
    // Lives as long as the process: its thread may be held by the sound server at the end.
    static KTSoundThread *thread = new KTSoundThread;
    return thread;
}

KTSoundThread::KTSoundThread(QObject *parent)
    : QObject(parent)
{
    // A program linked without the corrections' exports can crash where a sound ends: said once.
    if (!KTSoundCorrections::inForce())
        qInfo().noquote().nospace() << "[KTSoundThread] The corrections of the sound server's library are not in force";
    g_thread = new QThread;
    g_thread->setObjectName(QStringLiteral("KTSoundThread"));
    m_home = new QObject;
    m_home->moveToThread(g_thread);
    g_thread->start();
    // Ended with the application object where nobody ended it before (tests, an early return):
    // before the framework's own teardown at exit, which would meet it at work.
    qAddPostRoutine([] { KTSoundThread::finish(); });
    // The framework's first device list is where it connects to the server (and waits for it);
    // the program's own sounds play where the server's own watch found it.
    KTSoundServer::watch();
    post(Work::Ends, [this] {
        QMediaDevices::audioOutputs();
        QMediaDevices::audioInputs();
        KTSoundServer::waitSettled();
        g_ready = true;
        Q_EMIT ready();
    });
}

bool KTSoundThread::isReady() const
{
    return g_ready.load();
}

QList<QAudioDevice> KTSoundThread::audioOutputs() const
{
    return isReady() ? QMediaDevices::audioOutputs() : QList<QAudioDevice>();
}

QList<QAudioDevice> KTSoundThread::audioInputs() const
{
    return isReady() ? QMediaDevices::audioInputs() : QList<QAudioDevice>();
}

QAudioDevice KTSoundThread::defaultAudioOutput() const
{
    return isReady() ? QMediaDevices::defaultAudioOutput() : QAudioDevice();
}

QAudioDevice KTSoundThread::defaultAudioInput() const
{
    return isReady() ? QMediaDevices::defaultAudioInput() : QAudioDevice();
}

void KTSoundThread::whenReady(QObject *context, std::function<void()> then)
{
    if (isReady()) {
        then();
        return;
    }
    const QMetaObject::Connection connection = QObject::connect(this, &KTSoundThread::ready, context, then, Qt::SingleShotConnection);
    // Ready in the meantime, before the connection was made: not announced to it.
    if (isReady() && QObject::disconnect(connection))
        then();
}

bool KTSoundThread::isHeld() const
{
    if (g_serverUnanswered.load())
        return true;
    const qint64 now = nowMs();
    const qint64 busy = g_busySince.load();
    if (busy >= 0 && now - busy > kHeldAfterMs)
        return true;
    Queue &q = queue();
    std::lock_guard lock(q.mutex);
    return !q.waiting.empty() && now - q.waiting.front() > kHeldAfterMs;
}

bool KTSoundThread::post(Work kind, std::function<void()> work, std::function<void()> dropped)
{
    if (!work || g_finished.load())
        return false;
    if (kind == Work::Starts && isHeld()) {
        sayHeld();
        return false;
    }
    const qint64 postedAt = nowMs();
    {
        Queue &q = queue();
        std::lock_guard lock(q.mutex);
        if (kind == Work::Starts && q.waiting.size() >= kMostWaiting) {
            sayHeld();
            return false;
        }
        q.waiting.push_back(postedAt);
    }
    QMetaObject::invokeMethod(
        m_home, [this, kind, postedAt, work = std::move(work), dropped = std::move(dropped)] { run(kind, postedAt, work, dropped); },
        Qt::QueuedConnection);
    return true;
}

void KTSoundThread::run(Work kind, qint64 postedAt, const std::function<void()> &work, const std::function<void()> &dropped)
{
    {
        Queue &q = queue();
        std::lock_guard lock(q.mutex);
        if (!q.waiting.empty())
            q.waiting.pop_front();
    }
    const qint64 began = nowMs();
    if (kind == Work::Starts && began - postedAt > kLateAfterMs) {
        sayHeld();
        if (dropped)
            dropped();
        return;
    }
    g_busySince = began;
    work();
    g_busySince = -1;
    // Free again once work neither waits long for the thread nor holds it long (what waited
    // while it was held comes first, and says nothing of the server now).
    if (began - postedAt <= kHeldAfterMs && nowMs() - began <= kHeldAfterMs && !g_serverUnanswered.load())
        sayAnswers();
}

void KTSoundThread::soundSkipped()
{
    sayHeld();
}

void KTSoundThread::serverDoesNotAnswer()
{
    sayHeld();
    if (g_serverUnanswered.exchange(true))
        return;
    KTSoundServer::whenAnswering([] {
        g_serverUnanswered = false;
        if (!instance()->isHeld())
            sayAnswers();
    });
}

void KTSoundThread::deleteSoon(QObject *object)
{
    const QPointer<QObject> guarded(object);
    QMetaObject::invokeMethod(object, [guarded] { delete guarded.data(); }, Qt::QueuedConnection);
}

bool KTSoundThread::finish()
{
    if (g_leftBehind)
        return false;
    if (!g_thread)
        return true;
    KTSoundThread *self = instance();
    // What still decodes stops first (its threads end with it). Nothing is deleted: a deletion
    // already asked for would meet the object a second time; the process ends next.
    self->post(Work::Ends, [home = self->m_home] {
        for (QObject *child : home->children())
            if (auto *decoder = qobject_cast<QAudioDecoder *>(child))
                decoder->stop();
    });
    g_finished = true;
    g_thread->quit();
    if (!g_thread->wait(kQuitWaitMs)) {
        qInfo().noquote().nospace() << "[KTSoundThread] Held by the sound server at quit: left behind";
        g_leftBehind = true;
        return false;
    }
    delete g_thread;
    g_thread = nullptr;
    return true;
}
