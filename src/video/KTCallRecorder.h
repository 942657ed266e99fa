#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include <functional>

class KTVideoCallManager;

// One local recording of a meeting, written as a bundle folder inside the user's videos folder:
// "video.webm" (the page recorder's chunks as they come), "timeline.json" (who spoke when) and
// "manifest.json". Owned by the video screen and reused for later recordings. Nothing is uploaded.
//
// Use: start() once consent was granted; noteActiveSpeaker() on every speaker change;
// setAudioMuted() while stepping aside; stopWithCompletion() to stop (the completion gets the
// folder, empty when nothing was recorded). `failed` reports a broken recording.
// GUI thread only.
class KTCallRecorder : public QObject
{
    Q_OBJECT
public:
    explicit KTCallRecorder(QObject *parent = nullptr);
    ~KTCallRecorder() override;

    // False (nothing changes) with a null manager, while recording, or while the previous
    // recording is still stopping; false too when the folder or the video file cannot be made.
    bool start(KTVideoCallManager *manager, const QString &title, const QStringList &participants);
    bool isRecording() const { return m_recording; }
    bool isStopping() const { return m_stopping; }
    void setAudioMuted(bool muted);
    void noteActiveSpeaker(const QString &key, const QString &name);
    void stopWithCompletion(QObject *context, std::function<void(const QString &)> completion);
    QString bundlePath() const { return m_bundlePath; }

    // The folder name's text before the time: ASCII letters and digits of the title, at most 8.
    static QString titlePrefix(const QString &title);

Q_SIGNALS:
    void failed(const QString &message);

private:
    void handleChunk(const QByteArray &bytes, bool last);
    void handleFailure(const QString &message);
    void finish();
    void writeManifest();
    void writeJson(const QVariantMap &object, const QString &fileName);

    QPointer<KTVideoCallManager> m_manager;
    bool m_recording = false;
    bool m_stopping = false;
    bool m_audioMuted = false;
    QString m_bundlePath;
    QFile m_videoFile;
    QString m_sessionId;
    QStringList m_participants;
    double m_startWall = 0.0;
    QElapsedTimer m_clock;
    QVariantList m_runs;
    QString m_currentKey;
    QString m_currentName;
    qint64 m_currentStartMs = 0;
    QPointer<QObject> m_completionContext;
    bool m_hasCompletionContext = false;
    std::function<void(const QString &)> m_completion;
    QMetaObject::Connection m_chunkConnection;
    QMetaObject::Connection m_failureConnection;
    // Raised by every start, so that the fallback timer of an older stop does nothing.
    int m_generation = 0;
};
