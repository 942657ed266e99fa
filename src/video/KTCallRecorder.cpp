/*
 * Writes a meeting's recorded chunks to a video file as they arrive, keeps a timeline of speakers
 * beside them, and completes the folder with two JSON files when the recording ends. start() makes
 * the folder and connects the manager's signals, after which handleChunk() appends the data. A
 * stop only asks the manager to end: m_recording gives way to m_stopping until the last chunk, a
 * failure or a timeout leads to finish(). That closes the video, writes the JSON and hands the
 * folder to the waiting completion.
 */
#include "KTCallRecorder.h"

#include "KTJson.h"
#include "KTMainThread.h"
#include "KTPaths.h"
#include "KTVideoCallManager.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

namespace {
// The longest a stop waits for its last chunk; start() is refused during that time.
constexpr int kLastChunkWaitMs = 5000;
constexpr QFile::Permissions kOwnerFile = QFile::ReadOwner | QFile::WriteOwner;
// The folder needs the execute bit as well, or its owner could not open the files inside.
constexpr QFile::Permissions kOwnerFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

void log(const QString &text)
{
    qInfo().noquote().nospace() << "[KTCallRecorder] " << text;
}
} // namespace

KTCallRecorder::KTCallRecorder(QObject *parent)
    : QObject(parent)
{
}

KTCallRecorder::~KTCallRecorder()
{
    QObject::disconnect(m_chunkConnection);
    QObject::disconnect(m_failureConnection);
    if (m_videoFile.isOpen())
        m_videoFile.close();
}

// "Q3 Review: Sales" gives "Q3Review", and a title without ASCII letters or digits gives "call".
// No path separator can get through into the folder name.
QString KTCallRecorder::titlePrefix(const QString &title)
{
    static const QRegularExpression notAlnum(QStringLiteral("[^A-Za-z0-9]"));
    QString prefix = QString(title).remove(notAlnum).left(8);
    return prefix.isEmpty() ? QStringLiteral("call") : prefix;
}

bool KTCallRecorder::start(KTVideoCallManager *manager, const QString &title, const QStringList &participants)
{
    // A start while the previous bundle waits for its last chunk would overwrite what that
    // bundle's finish writes: refused until it has finished.
    if (!manager || m_recording || m_stopping)
        return false;
    ++m_generation;
    m_manager = manager;
    m_participants = participants;
    m_sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Seconds since the Unix epoch with a fraction: 1700000000500 ms becomes 1700000000.5. Speaker
    // times come from m_clock instead, which a change of the system time does not shift.
    m_startWall = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    m_clock.start();
    m_runs.clear();
    m_currentKey.clear();
    m_currentName.clear();
    m_currentStartMs = 0;

    // Always a folder of its own: two starts within one second with one title get "-2", "-3"...
    // Made owner-only at creation, never readable by others in between.
    const QString videos = KTPaths::videosDirectory();
    const QString base = titlePrefix(title) + QLatin1Char('_')
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HHmmss"));
    QDir dir(videos);
    QString name = base;
    bool made = false;
    // The first pass tries the plain name and the pass with n = 3 tries "-2", so the last name
    // tried is "-998".
    for (int n = 2; n < 1000; ++n) {
        if (!dir.exists(name)) {
            made = dir.mkdir(name, kOwnerFolder);
            // Lost to a folder made meanwhile: try the next name; any other failure is final.
            if (made || !dir.exists(name))
                break;
        }
        name = base + QLatin1Char('-') + QString::number(n);
    }
    m_bundlePath = dir.absoluteFilePath(name);
    if (!made) {
        log(QStringLiteral("bundle dir failed: ") + m_bundlePath);
        return false;
    }

    if (m_videoFile.isOpen())
        m_videoFile.close();
    m_videoFile.setFileName(QDir(m_bundlePath).filePath(QStringLiteral("video.webm")));
    if (!m_videoFile.open(QIODevice::WriteOnly | QIODevice::Truncate, kOwnerFile)) {
        log(QStringLiteral("writer failed: ") + m_videoFile.errorString());
        return false;
    }

    // A connection left over beside the new one would write each chunk twice.
    QObject::disconnect(m_chunkConnection);
    QObject::disconnect(m_failureConnection);
    m_chunkConnection = connect(manager, &KTVideoCallManager::recordingChunk, this, &KTCallRecorder::handleChunk);
    m_failureConnection =
        connect(manager, &KTVideoCallManager::recordingFailed, this, &KTCallRecorder::handleFailure);

    // Set before startRecording(), so that a failure signalled from within that call is already
    // treated as a broken recording.
    m_recording = true;
    m_stopping = false;
    manager->startRecording();
    // The mute choice outlives a recording and may be made before one, so it is passed on again
    // here.
    if (m_audioMuted)
        manager->setRecordingAudioMuted(true);
    log(QStringLiteral("Recording → ") + m_bundlePath);
    return true;
}

void KTCallRecorder::setAudioMuted(bool muted)
{
    m_audioMuted = muted;
    if (m_recording && m_manager)
        m_manager->setRecordingAudioMuted(muted);
}

void KTCallRecorder::handleChunk(const QByteArray &bytes, bool last)
{
    // Data is still accepted while stopping, since the tail arrives after the stop request. An
    // empty last chunk writes nothing but still finishes the bundle.
    if (m_videoFile.isOpen() && !bytes.isEmpty()) {
        if (m_videoFile.write(bytes) != bytes.size()) {
            // A full disk or a vanished folder: the recording is broken, and saying nothing
            // would leave the user believing it is being kept.
            const QString message = QStringLiteral("The recording could not be written: ") + m_videoFile.errorString();
            log(QStringLiteral("write failed: ") + m_videoFile.errorString());
            handleFailure(message);
            return;
        }
    }
    if (last && m_stopping)
        finish();
}

void KTCallRecorder::handleFailure(const QString &message)
{
    log(QStringLiteral("page recorder failed: ") + message);
    // A page recorder left running would feed its later chunks into the next bundle.
    if (m_manager && (m_recording || m_stopping))
        m_manager->stopRecording();
    // A failure during a stop emits no signal, as m_recording is already false; a waiting
    // completion still gets the folder through finish().
    const bool wasRecording = m_recording;
    m_recording = false;
    finish();
    if (wasRecording)
        Q_EMIT failed(message);
}

// Closes the current speaker's run and opens the next. If A starts at 1200 ms and B at 5000 ms,
// A's run is stored as 1200 to 5000 and B's stays open from 5000. An empty key closes a run
// without opening another.
void KTCallRecorder::noteActiveSpeaker(const QString &key, const QString &name)
{
    const qint64 elapsed = m_clock.isValid() ? m_clock.elapsed() : 0;
    if (key == m_currentKey)
        return;
    if (!m_currentKey.isEmpty()) {
        m_runs.append(QVariantMap{{QStringLiteral("key"), m_currentKey},
                                  {QStringLiteral("name"), m_currentName},
                                  {QStringLiteral("start_ms"), m_currentStartMs},
                                  {QStringLiteral("end_ms"), elapsed}});
    }
    m_currentKey = key;
    m_currentName = name;
    m_currentStartMs = elapsed;
}

void KTCallRecorder::stopWithCompletion(QObject *context, std::function<void(const QString &)> completion)
{
    // A second call during a stop also lands here: it gets an empty path at once and leaves the
    // first completion waiting.
    if (!m_recording) {
        if (completion)
            completion(QString());
        return;
    }
    m_recording = false;
    m_stopping = true;
    m_completionContext = context;
    // A QPointer reads null both when no context was given and when the context was destroyed;
    // this flag tells the two apart, and only the second drops the completion.
    m_hasCompletionContext = context != nullptr;
    m_completion = std::move(completion);
    noteActiveSpeaker(QString(), QString());
    if (m_manager)
        m_manager->stopRecording();
    // If this stop belongs to generation 3 and a new start has made it 4, the timer must not
    // finish the newer recording.
    const int generation = m_generation;
    QTimer::singleShot(kLastChunkWaitMs, this, [this, generation] {
        if (m_stopping && generation == m_generation)
            finish();
    });
    // With the manager gone no last chunk can come, so there is nothing to wait for.
    if (!m_manager)
        finish();
}

void KTCallRecorder::finish()
{
    m_stopping = false;
    QObject::disconnect(m_chunkConnection);
    QObject::disconnect(m_failureConnection);
    if (m_videoFile.isOpen()) {
        m_videoFile.flush();
        m_videoFile.close();
    }
    if (!m_bundlePath.isEmpty())
        writeManifest();
    if (!m_completion)
        return;
    // Emptying the member first keeps a later finish() from calling the same completion again.
    auto completion = std::exchange(m_completion, nullptr);
    if (m_hasCompletionContext && !m_completionContext)
        return;
    // Copied, because a later start() replaces m_bundlePath.
    const QString path = m_bundlePath;
    performOnMainThreadGuarded(this, [completion, path] { completion(path); });
}

// Run times are milliseconds since start(): with start_wall 1700000000.5, a run whose start_ms is
// 2500 began at 1700000003.0.
void KTCallRecorder::writeManifest()
{
    writeJson({{QStringLiteral("session_id"), m_sessionId}, {QStringLiteral("runs"), m_runs}},
              QStringLiteral("timeline.json"));
    writeJson({{QStringLiteral("version"), 1},
               {QStringLiteral("note"),
                QStringLiteral("Local v1 (Linux). One audio track: organizer mic + every remote, mixed in the page. "
                               "WebM (VP8/VP9 + Opus).")},
               {QStringLiteral("session_id"), m_sessionId},
               {QStringLiteral("start_wall"), m_startWall},
               {QStringLiteral("layout"), QStringLiteral("speaker-filmstrip")},
               {QStringLiteral("participants"), m_participants},
               {QStringLiteral("files"),
                QVariantMap{{QStringLiteral("video"), QStringLiteral("video.webm")},
                            {QStringLiteral("timeline"), QStringLiteral("timeline.json")}}}},
              QStringLiteral("manifest.json"));
}

void KTCallRecorder::writeJson(const QVariantMap &object, const QString &fileName)
{
    QFile file(QDir(m_bundlePath).filePath(fileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kOwnerFile))
        return;
    file.write(KTJson::serialize(object, true));
    file.close();
}
