#include "KTSoundPlayer.h"

#include "KTMainThread.h"
#include "KTSoundThread.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QMediaDevices>

#include <functional>

struct KTSoundPlayer::Shared : std::enable_shared_from_this<Shared>
{
    KTSoundPlayer *facade = nullptr; // window thread only; null once the facade is gone
    QMediaPlayer *player = nullptr;  // sound thread only

    // Runs `fn` on the window thread with the facade, unless it is gone by then.
    void tell(std::function<void(KTSoundPlayer *)> fn)
    {
        performOnMainThread([self = shared_from_this(), fn = std::move(fn)] {
            if (self->facade)
                fn(self->facade);
        });
    }

    // On the sound thread: the player, made on first use, on the desktop's default output.
    QMediaPlayer *ensure()
    {
        if (player)
            return player;
        player = new QMediaPlayer(KTSoundThread::instance()->home());
        player->setAudioOutput(new QAudioOutput(QMediaDevices::defaultAudioOutput(), player));
        const std::weak_ptr<Shared> weak = weak_from_this();
        QObject::connect(player, &QMediaPlayer::positionChanged, player, [weak](qint64 position) {
            if (const auto self = weak.lock())
                self->tell([position](KTSoundPlayer *f) {
                    f->m_position = position;
                    Q_EMIT f->positionChanged(position);
                });
        });
        QObject::connect(player, &QMediaPlayer::durationChanged, player, [weak](qint64 duration) {
            if (const auto self = weak.lock())
                self->tell([duration](KTSoundPlayer *f) {
                    f->m_duration = duration;
                    Q_EMIT f->durationChanged(duration);
                });
        });
        QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player, [weak](QMediaPlayer::MediaStatus status) {
            if (const auto self = weak.lock())
                self->tell([status](KTSoundPlayer *f) {
                    f->m_status = status;
                    Q_EMIT f->mediaStatusChanged(status);
                });
        });
        QObject::connect(player, &QMediaPlayer::playbackStateChanged, player, [weak](QMediaPlayer::PlaybackState state) {
            if (const auto self = weak.lock())
                self->tell([state](KTSoundPlayer *f) {
                    f->m_state = state;
                    Q_EMIT f->playbackStateChanged(state);
                });
        });
        QObject::connect(player, &QMediaPlayer::errorOccurred, player, [weak](QMediaPlayer::Error error, const QString &text) {
            if (const auto self = weak.lock())
                self->tell([error, text](KTSoundPlayer *f) { Q_EMIT f->errorOccurred(error, text); });
        });
        return player;
    }

    // On the sound thread: sound already handed to the server is still played out when a
    // player stops, so it is muted first.
    void release()
    {
        if (!player)
            return;
        player->disconnect();
        if (QAudioOutput *output = player->audioOutput())
            output->setMuted(true);
        player->stop();
        KTSoundThread::deleteSoon(player);
        player = nullptr;
    }
};

KTSoundPlayer::KTSoundPlayer(QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->facade = this;
}

KTSoundPlayer::~KTSoundPlayer()
{
    m_shared->facade = nullptr;
    KTSoundThread::instance()->post(KTSoundThread::Work::Ends, [shared = m_shared] { shared->release(); });
}

void KTSoundPlayer::setSource(const QUrl &url)
{
    m_source = url;
    KTSoundThread::instance()->post(KTSoundThread::Work::Starts, [shared = m_shared, url] { shared->ensure()->setSource(url); });
}

void KTSoundPlayer::setSourceData(const QByteArray &data, const QUrl &url)
{
    m_source = url;
    KTSoundThread::instance()->post(KTSoundThread::Work::Starts, [shared = m_shared, data, url] {
        QMediaPlayer *player = shared->ensure();
        auto *buffer = new QBuffer(player);
        buffer->setData(data);
        buffer->open(QIODevice::ReadOnly);
        player->setSourceDevice(buffer, url);
    });
}

void KTSoundPlayer::setVolume(float volume)
{
    m_volume = volume;
    KTSoundThread::instance()->post(KTSoundThread::Work::Starts, [shared = m_shared, volume] {
        shared->ensure()->audioOutput()->setVolume(volume);
    });
}

void KTSoundPlayer::setMuted(bool muted)
{
    KTSoundThread::instance()->post(KTSoundThread::Work::Ends, [shared = m_shared, muted] {
        if (shared->player)
            shared->player->audioOutput()->setMuted(muted);
    });
}

bool KTSoundPlayer::play()
{
    if (KTSoundThread::instance()->defaultAudioOutput().isNull())
        return false;
    // Dropped when its turn comes too late: the owner learns that it will not play.
    return KTSoundThread::instance()->post(
        KTSoundThread::Work::Starts,
        [shared = m_shared] {
            QMediaPlayer *player = shared->ensure();
            // Played to its end, it starts again from the beginning: the backend seeks there by
            // itself only once it has also reported itself stopped, which may come a moment later.
            if (player->mediaStatus() == QMediaPlayer::EndOfMedia)
                player->setPosition(0);
            player->play();
        },
        [shared = m_shared] {
            shared->tell([](KTSoundPlayer *f) {
                f->m_state = QMediaPlayer::StoppedState;
                Q_EMIT f->errorOccurred(QMediaPlayer::ResourceError, QStringLiteral("The sound server does not answer"));
            });
        });
}

void KTSoundPlayer::pause()
{
    KTSoundThread::instance()->post(KTSoundThread::Work::Ends, [shared = m_shared] {
        if (shared->player)
            shared->player->pause();
    });
}

void KTSoundPlayer::stop()
{
    KTSoundThread::instance()->post(KTSoundThread::Work::Ends, [shared = m_shared] {
        if (shared->player)
            shared->player->stop();
    });
}

void KTSoundPlayer::setPosition(qint64 ms)
{
    KTSoundThread::instance()->post(KTSoundThread::Work::Starts, [shared = m_shared, ms] {
        if (shared->player)
            shared->player->setPosition(ms);
    });
}
