#pragma once

#include <QByteArray>
#include <QMediaPlayer>
#include <QObject>
#include <QUrl>

#include <memory>

// The program's player of its own sounds (rings, alerts, keypad tones, voicemail and call
// recordings, previews), for the window thread, with a QMediaPlayer's interface. Nothing here
// waits on the sound server, whatever it does: a sound is decoded on the sound thread
// (KTSoundThread) and played on a connection of its own to the server, from a thread of its own
// that steps it with a bounded wait (KTSoundServer); what it reports (state, position, duration,
// errors) comes a moment later.
//
// Each play chooses the output anew: the server's default sink at the time, on whichever server
// is there. A sound that cannot be played (no server, a server that does not answer, a sound that
// cannot be decoded) is skipped, and errorOccurred says why. A sound whose server goes away while
// it plays goes on where it was once a server is there again: a recording (setWaitsForServer) as
// soon as one is, any other sound only when that is within a second.
class KTSoundPlayer : public QObject
{
    Q_OBJECT
public:
    explicit KTSoundPlayer(QObject *parent = nullptr);
    // The sound ends at once (its thread lets its connection go within a step; one that a server
    // has taken and not answered waits, silent, until the sound would have been skipped, so that
    // the hang is said).
    ~KTSoundPlayer() override;

    // A file, or a compiled-in resource ("qrc:" URL).
    void setSource(const QUrl &url);
    // Played from memory; `url` names it.
    void setSourceData(const QByteArray &data, const QUrl &url);
    // Samples the program made: signed 16-bit, `channels` interleaved, at `rate`.
    void setSourceSamples(const QByteArray &samples, int rate, int channels);
    QUrl source() const { return m_source; }
    void setVolume(float volume);
    float volume() const { return m_volume; }
    void setMuted(bool muted);
    // A recording the user listens to waits for a server that takes it late (one that hangs, or
    // is gone for a while as it plays) and plays once it does. Any other sound that has not
    // started a second after play() is skipped: heard late, it would be wrong.
    void setWaitsForServer(bool waits);

    // False when the sound cannot start now: no sound server with an output, a server that does
    // not answer, or a sound that cannot be decoded (the sound is skipped, not played late).
    bool play();
    void pause();
    void stop();
    void setPosition(qint64 ms);

    qint64 position() const { return m_position; }
    qint64 duration() const { return m_duration; }
    QMediaPlayer::MediaStatus mediaStatus() const { return m_status; }
    QMediaPlayer::PlaybackState playbackState() const { return m_state; }

Q_SIGNALS:
    void positionChanged(qint64 position);
    void durationChanged(qint64 duration);
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void playbackStateChanged(QMediaPlayer::PlaybackState state);
    void errorOccurred(QMediaPlayer::Error error, const QString &errorString);

public:
    // What the player and its threads share (KTSoundPlayer.cpp).
    struct Shared;

private:
    // A file (`path`) or data to decode.
    void load(const QString &path, const QByteArray &data);
    void setStatus(QMediaPlayer::MediaStatus status);
    void setState(QMediaPlayer::PlaybackState state);
    void setPositionShown(qint64 position);
    // The play under way is replaced (or ended): what its thread still reports is not shown.
    int nextPlay();
    // It ends: its thread lets its connection go within a step.
    void endPlay();

    std::shared_ptr<Shared> m_shared;
    QUrl m_source;
    float m_volume = 1.0f;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    QMediaPlayer::MediaStatus m_status = QMediaPlayer::NoMedia;
    QMediaPlayer::PlaybackState m_state = QMediaPlayer::StoppedState;
    // Which play and which source the reports must belong to.
    int m_play = 0;
    int m_load = 0;
};
