#pragma once

#include <QByteArray>
#include <QMediaPlayer>
#include <QObject>
#include <QUrl>

#include <memory>

// A QMediaPlayer for the window thread that never waits on the sound server: the player itself,
// with its audio output on the desktop's default device, lives on the sound thread
// (KTSoundThread); this object hands it what is asked and mirrors what it reports (state,
// position, duration, errors), a moment later. A sound that cannot start now (no output, or a
// server that does not answer) is skipped: play() says so.
class KTSoundPlayer : public QObject
{
    Q_OBJECT
public:
    explicit KTSoundPlayer(QObject *parent = nullptr);
    // The player is stopped and deleted on the sound thread, later.
    ~KTSoundPlayer() override;

    void setSource(const QUrl &url);
    // Played from memory; `url` names it (its type, in error texts).
    void setSourceData(const QByteArray &data, const QUrl &url);
    QUrl source() const { return m_source; }
    void setVolume(float volume);
    float volume() const { return m_volume; }
    void setMuted(bool muted);

    // False when the sound cannot start now: no audio output, or the sound server does not
    // answer (the sound is skipped, not played late).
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
    // What the facade and the player on the sound thread share (KTSoundPlayer.cpp).
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    QUrl m_source;
    float m_volume = 1.0f;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    QMediaPlayer::MediaStatus m_status = QMediaPlayer::NoMedia;
    QMediaPlayer::PlaybackState m_state = QMediaPlayer::StoppedState;
};
