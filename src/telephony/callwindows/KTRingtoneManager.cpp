/*
 * Turns a ring kind's stored sound id into a playable path and plays it through KTSoundPlayer
 * objects that the manager creates, tracks and releases. A start runs createPlayer, resolveSound
 * and makePlayer, then play(); a player is put into a channel (ring, alert or the one-shot set)
 * only once play() has returned true. Players report their end or an error by signal, and the
 * handlers find the channel by comparing pointers, so a channel must be updated whenever its
 * player is released. Looping is done here with a fresh player for each round. Settings are read
 * at the start of a sound, so a later change does not reach a loop already running.
 */
#include "KTRingtoneManager.h"

#include "KTPaths.h"
#include "KTSettings.h"
#include "KTSoundPlayer.h"
#include "KTSoundServer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cmath>

namespace {
// Carries the resolved path on the player itself, so replay() can build the next round without
// resolving the sound id again.
const char kPathProperty[] = "ktSoundPath";

// The chat volume, for example, is stored under "RingVolume_2". The enum numbers are therefore
// part of the stored format: renumbering KTRingCategory would attach saved settings to other
// kinds.
QString key(const char *name, KTRingCategory kind)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(int(kind));
}

QString defaultSound(KTRingCategory kind)
{
    return kind == KTRingCategoryChat ? QStringLiteral("system:Glass") : QStringLiteral("bundle:voice_ringtone");
}

// The comparison is case-sensitive: "Silent" is not silent here and would end up at the bundled
// ringtone as an id that cannot be resolved.
bool isSilent(const QString &soundId)
{
    return soundId.isEmpty() || soundId == QLatin1String("silent");
}

// A bare name, because resourceSoundPath() adds the folder and the extension.
const QString &bundledRingtone()
{
    static const QString name = QStringLiteral("voice_ringtone");
    return name;
}

// Themes whose folders are searched before those of other themes, in this order within one data
// location.
const QStringList &knownThemes()
{
    static const QStringList themes{"freedesktop", "Yaru", "ubuntu", "ocean", "oxygen"};
    return themes;
}

// Order is preference: when a folder holds both bell.oga and bell.wav, the .oga is taken.
const QStringList &soundExtensions()
{
    static const QStringList extensions{".oga", ".ogg", ".wav"};
    return extensions;
}

// A classic sound name and the freedesktop names to try in its place, the first one found being
// used.
struct CompatRow
{
    QString name;
    QStringList freedesktopNames;
};

const QList<CompatRow> &compatibilityTable()
{
    static const QList<CompatRow> table{
        {"Tink", {"bell", "dialog-information"}},
        {"Glass", {"message-new-instant", "message"}},
        {"Ping", {"message", "complete"}},
        {"Submarine", {"complete", "service-login"}},
        {"Sosumi", {"dialog-warning", "window-attention", "bell"}},
        {"Hero", {"service-login", "device-added", "complete"}},
        {"Funk", {"suspend-error", "dialog-error", "dialog-warning"}},
    };
    return table;
}
} // namespace

// Created on the first call and owned by the application object, which deletes it. The static
// pointer is not reset then, so call this only while the application object exists.
KTRingtoneManager *KTRingtoneManager::instance()
{
    static KTRingtoneManager *manager = new KTRingtoneManager(QCoreApplication::instance());
    return manager;
}

KTRingtoneManager::KTRingtoneManager(QObject *parent)
    : QObject(parent)
{
}

KTRingtoneManager::~KTRingtoneManager() = default;

// An empty stored value means that nothing was chosen yet, which is why silence needs a word of
// its own in the settings.
QString KTRingtoneManager::soundForKind(KTRingCategory kind) const
{
    const QString stored = KTSettings::stringValue(key("RingSound", kind), QString());
    return stored.isEmpty() ? defaultSound(kind) : stored;
}

// An empty id is written as "silent"; stored as it is, it would read back as "not chosen" and
// bring the default sound back.
void KTRingtoneManager::setSoundForKind(const QString &soundId, KTRingCategory kind)
{
    KTSettings::setValue(key("RingSound", kind), soundId.isEmpty() ? QStringLiteral("silent") : soundId);
    emit settingsChanged(kind);
}

float KTRingtoneManager::volumeForKind(KTRingCategory kind) const
{
    const float volume = float(KTSettings::doubleValue(key("RingVolume", kind), 1.0));
    // NaN compares false with everything, so qBound could not be relied on to bring it into range;
    // it counts as full volume. Other values are clamped: 1.7 gives 1.0 and -0.2 gives 0.
    if (std::isnan(volume))
        return 1.0f;
    return qBound(0.0f, volume, 1.0f);
}

// Stores the value unclamped; the range is enforced in volumeForKind() when it is read.
void KTRingtoneManager::setVolumeForKind(float volume, KTRingCategory kind)
{
    KTSettings::setValue(key("RingVolume", kind), double(volume));
    emit settingsChanged(kind);
}

// With nothing stored, both call kinds repeat and the chat sound plays once.
bool KTRingtoneManager::loopsForKind(KTRingCategory kind) const
{
    return KTSettings::boolValue(key("RingLoops", kind), kind != KTRingCategoryChat);
}

void KTRingtoneManager::setLoopsForKind(bool loops, KTRingCategory kind)
{
    KTSettings::setValue(key("RingLoops", kind), loops);
    emit settingsChanged(kind);
}

// Returns a player that is not started and belongs to no channel yet, or null when the kind is
// silent, no sound is found or there is no output. The caller has to start it and then either keep
// it in a channel or hand it to releasePlayer().
KTSoundPlayer *KTRingtoneManager::createPlayer(KTRingCategory kind)
{
    const QString soundId = soundForKind(kind);
    if (isSilent(soundId))
        return nullptr;
    const QString path = resolveSound(soundId);
    if (path.isEmpty())
        return nullptr;
    return makePlayer(path, volumeForKind(kind));
}

KTSoundPlayer *KTRingtoneManager::makePlayer(const QString &path, float volume)
{
    // Without a sound server (or one with nothing to play on) there is nothing to play.
    if (!KTSoundServer::hasOutput()) {
        qInfo().noquote().nospace() << "[KTRingtoneManager] No audio output for " << path;
        return nullptr;
    }
    auto *player = new KTSoundPlayer(this);
    player->setVolume(volume);
    player->setProperty(kPathProperty, path);
    // Both connections are made before setSource(), so that nothing the player reports from then
    // on is missed. They have this object as receiver, which is what lets releasePlayer() cut them
    // with one disconnect.
    connect(player, &KTSoundPlayer::mediaStatusChanged, this, [this, player](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia)
            handlePlayerFinished(player);
    });
    connect(player, &KTSoundPlayer::errorOccurred, this,
            [this, player, path](QMediaPlayer::Error, const QString &errorText) {
                handlePlayerError(player, path, errorText);
            });
    // A resource path such as ":/sounds/a.wav" has to become the URL "qrc:/sounds/a.wav"; other
    // paths are local files.
    player->setSource(path.startsWith(QLatin1String(":/")) ? QUrl(QStringLiteral("qrc") + path)
                                                           : QUrl::fromLocalFile(path));
    return player;
}

void KTRingtoneManager::startRinging(KTRingCategory kind)
{
    // The old ring ends before the new one is looked up. Two rings cannot overlap, and starting a
    // kind that is silent or cannot play still stops the previous ring.
    if (ringPlayer) {
        releasePlayer(ringPlayer);
        ringPlayer = nullptr;
    }
    ringLoops = false;
    KTSoundPlayer *player = createPlayer(kind);
    if (!player)
        return;
    // Skipped while the sound server does not answer: a ring heard late would be wrong.
    if (!player->play()) {
        releasePlayer(player);
        return;
    }
    // Set after play() succeeded, so that ringLoops is not left true without a ring player.
    ringLoops = loopsForKind(kind);
    ringPlayer = player;
}

void KTRingtoneManager::stopRinging()
{
    if (ringPlayer)
        releasePlayer(ringPlayer);
    ringPlayer = nullptr;
    ringLoops = false;
}

void KTRingtoneManager::playMessageAlert()
{
    if (alertPlayer) {
        releasePlayer(alertPlayer);
        alertPlayer = nullptr;
    }
    alertLoops = false;
    KTSoundPlayer *player = createPlayer(KTRingCategoryChat);
    if (!player)
        return;
    if (!player->play()) {
        releasePlayer(player);
        return;
    }
    // A repeating alert stays in alertPlayer, where stopMessageAlert() can reach it. A single one
    // joins the one-shot set: it plays to its end, and further alerts may overlap it.
    if (loopsForKind(KTRingCategoryChat)) {
        alertPlayer = player;
        alertLoops = true;
    } else {
        oneShotPlayers.insert(player);
    }
}

void KTRingtoneManager::stopMessageAlert()
{
    if (alertPlayer)
        releasePlayer(alertPlayer);
    alertPlayer = nullptr;
    alertLoops = false;
}

void KTRingtoneManager::previewSound(KTRingCategory kind)
{
    // A silent kind yields no player, so the preview answers with the system beep. Other previews
    // play once whatever the loop setting, because they are tracked as one-shots.
    if (isSilent(soundForKind(kind))) {
        QApplication::beep();
        return;
    }
    KTSoundPlayer *player = createPlayer(kind);
    if (!player)
        return;
    if (!player->play()) {
        releasePlayer(player);
        return;
    }
    oneShotPlayers.insert(player);
}

// Takes path and volume from the finished player before letting it go. The caller must store the
// result even when it is null, since the old pointer is about to be deleted; null means the output
// is gone or play() refused, and the loop ends there.
KTSoundPlayer *KTRingtoneManager::replay(KTSoundPlayer *finished)
{
    const QString path = finished->property(kPathProperty).toString();
    const float volume = finished->volume();
    releasePlayer(finished);
    KTSoundPlayer *player = makePlayer(path, volume);
    if (player && !player->play()) {
        releasePlayer(player);
        return nullptr;
    }
    return player;
}

void KTRingtoneManager::handlePlayerFinished(KTSoundPlayer *player)
{
    // A ring that does not loop stays in ringPlayer after its end, and is released by the next
    // startRinging() or stopRinging(). The alert channel below works the same way.
    if (player == ringPlayer) {
        if (ringLoops) {
            ringPlayer = replay(player);
            if (!ringPlayer)
                ringLoops = false;
        }
        return;
    }
    if (player == alertPlayer) {
        if (alertLoops) {
            alertPlayer = replay(player);
            if (!alertPlayer)
                alertLoops = false;
        }
        return;
    }
    // remove() is true only for a tracked one-shot, so a player that belongs to no channel is left
    // alone.
    if (oneShotPlayers.remove(player))
        releasePlayer(player);
}

void KTRingtoneManager::handlePlayerError(KTSoundPlayer *player, const QString &path, const QString &errorText)
{
    qInfo().noquote().nospace() << "[KTRingtoneManager] Playback error for " << path << ": " << errorText;
    // An error ends the sound, and a loop with it, without another try. The channel is emptied
    // before the release so that it does not keep a pointer to a player awaiting deletion.
    if (player == ringPlayer) {
        ringPlayer = nullptr;
        ringLoops = false;
    } else if (player == alertPlayer) {
        alertPlayer = nullptr;
        alertLoops = false;
    }
    oneShotPlayers.remove(player);
    releasePlayer(player);
}

void KTRingtoneManager::releasePlayer(KTSoundPlayer *player)
{
    // Disconnected first, so that whatever stop() reports cannot re-enter the handlers and start
    // another round.
    disconnect(player, nullptr, this, nullptr);
    // Sound already handed to the server is still played out when the player stops: mute first.
    player->setMuted(true);
    player->stop();
    // Deferred because the handlers run inside a signal of this very player; deleting it at once
    // would destroy the sender in the middle of its emission.
    player->deleteLater();
}

// --- Sound resolution ---------------------------------------------------------------------------

QString KTRingtoneManager::resolveSound(const QString &soundId)
{
    if (isSilent(soundId))
        return {};
    QString result;
    if (soundId.startsWith(QLatin1String("bundle:"))) {
        result = resourceSoundPath(soundId.mid(7));
    } else if (soundId.startsWith(QLatin1String("system:"))) {
        const QString name = soundId.mid(7);
        // "system:glass" matches the row "Glass" without regard to case, so "message-new-instant"
        // is looked for in the theme folders, then "message". If neither exists, a file called
        // "glass" itself is tried.
        for (const CompatRow &row : compatibilityTable()) {
            if (row.name.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            for (const QString &freedesktopName : row.freedesktopNames) {
                result = findSystemSoundFile(freedesktopName);
                if (!result.isEmpty())
                    break;
            }
            break;
        }
        if (result.isEmpty())
            result = findSystemSoundFile(name);
    } else if (soundId.startsWith(QLatin1String("file:"))) {
        const QString path = soundId.mid(5);
        const QFileInfo info(path);
        if (!path.isEmpty() && info.isFile() && info.isReadable())
            result = path;
    }
    if (!result.isEmpty())
        return result;
    // Ids without a known prefix also arrive here. A sound file that has been removed thus still
    // gives an audible ring instead of silence.
    qInfo().noquote().nospace() << "[KTRingtoneManager] Cannot resolve '" << soundId
                                << "' \u2014 using the bundled ringtone";
    return resourceSoundPath(bundledRingtone());
}

QString KTRingtoneManager::resourceSoundPath(const QString &name)
{
    // A file on disk takes precedence over the copy built into the program; if neither exists the
    // result is empty.
    const QString onDisk = KTPaths::resourcePath(QStringLiteral("sounds/%1.wav").arg(name));
    if (!onDisk.isEmpty())
        return onDisk;
    const QString resource = QStringLiteral(":/sounds/%1.wav").arg(name);
    return QFile::exists(resource) ? resource : QString();
}

QStringList KTRingtoneManager::systemSoundThemeDirectories()
{
    QStringList locations = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    // The standard locations follow the environment, which may leave this folder out.
    if (!locations.contains(QStringLiteral("/usr/share")))
        locations << QStringLiteral("/usr/share");
    // Two lists, so that known themes from every location come before other themes from any: a
    // "freedesktop" theme in the last location still precedes an unknown theme in the first.
    QStringList known;
    QStringList others;
    for (const QString &location : std::as_const(locations)) {
        const QString soundsPath = location + QStringLiteral("/sounds");
        const QDir sounds(soundsPath);
        if (!sounds.exists())
            continue;
        for (const QString &theme : knownThemes()) {
            const QString candidate = soundsPath + u'/' + theme + QStringLiteral("/stereo");
            if (QFileInfo(candidate).isDir() && !known.contains(candidate))
                known << candidate;
        }
        // Sorted by name, so the search order does not depend on how the file system lists its
        // folders.
        const QStringList folders = sounds.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &folder : folders) {
            if (knownThemes().contains(folder))
                continue;
            const QString candidate = soundsPath + u'/' + folder + QStringLiteral("/stereo");
            if (QFileInfo(candidate).isDir() && !others.contains(candidate))
                others << candidate;
        }
    }
    return known + others;
}

QString KTRingtoneManager::findSystemSoundFile(const QString &name)
{
    // The name must be a bare file name without extension; a slash would lead the lookup out of
    // the theme folder.
    if (name.isEmpty() || name.contains(u'/'))
        return {};
    const QStringList folders = systemSoundThemeDirectories();
    // Folders are the outer loop: a .wav in an earlier theme wins over an .oga in a later one.
    for (const QString &folder : folders) {
        for (const QString &extension : soundExtensions()) {
            const QString candidate = folder + u'/' + name + extension;
            if (QFileInfo::exists(candidate))
                return candidate;
        }
    }
    return {};
}

// Built once, on the first call. Each "value" has to be an id that resolveSound() understands, as
// it is what gets stored for a kind.
QVariantList KTRingtoneManager::availableSounds()
{
    static const QVariantList choices = [] {
        const std::pair<const char *, const char *> rows[] = {
            {"bundle:voice_ringtone", "Keltrano Classic"},
            {"system:Tink", "Tink"},
            {"system:Glass", "Glass"},
            {"system:Ping", "Ping"},
            {"system:Submarine", "Submarine"},
            {"system:Sosumi", "Sosumi"},
            {"system:Hero", "Hero"},
            {"system:Funk", "Funk"},
        };
        QVariantList list;
        for (const auto &row : rows)
            list << QVariantMap{{"value", QString::fromLatin1(row.first)}, {"label", QString::fromLatin1(row.second)}};
        return list;
    }();
    return choices;
}
