#pragma once

#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

class KTSoundPlayer;

// The ring kind; its number is the %1 of the ringtone settings keys.
enum KTRingCategory : qint32 {
    KTRingCategoryAudioCall = 0,
    KTRingCategoryVideoCall = 1,
    KTRingCategoryChat = 2,
};
Q_DECLARE_METATYPE(KTRingCategory)

// The program's ring and alert sounds: per kind which sound plays, how loud and whether it repeats
// ("RingSound_%1", "RingVolume_%1", "RingLoops_%1"), and three independent channels: the ring of
// an incoming call, the repeating chat alert, and one-shot sounds (previews, single alerts).
//
// Sounds are named by sound ids: "bundle:<name>" (the program's own WAV), "system:<name>" (the
// desktop's sound theme, with a few classic names mapped to freedesktop names), "file:<path>", or
// "silent". Everything plays on the sound server's default output of the moment; with no server
// (or no output), nothing plays. The players (KTSoundPlayer) wait on nothing: a sound server that
// goes, comes back or hangs never holds the window, and a sound that cannot start while it hangs
// is skipped.
class KTRingtoneManager : public QObject
{
    Q_OBJECT

public:
    static KTRingtoneManager *instance();
    explicit KTRingtoneManager(QObject *parent = nullptr);
    ~KTRingtoneManager() override;

    QString soundForKind(KTRingCategory kind) const;
    void setSoundForKind(const QString &soundId, KTRingCategory kind);
    float volumeForKind(KTRingCategory kind) const;
    void setVolumeForKind(float volume, KTRingCategory kind);
    bool loopsForKind(KTRingCategory kind) const;
    void setLoopsForKind(bool loops, KTRingCategory kind);

    void startRinging(KTRingCategory kind);
    void stopRinging();
    void playMessageAlert();
    void stopMessageAlert();
    void previewSound(KTRingCategory kind);

    // Sound ids to playable paths (":/..." resources or file paths); empty means nothing to play.
    static QString resolveSound(const QString &soundId);
    static QString resourceSoundPath(const QString &name);
    static QStringList systemSoundThemeDirectories();
    static QString findSystemSoundFile(const QString &name);
    // The sound choices: maps with "value" (a sound id) and "label".
    static QVariantList availableSounds();

Q_SIGNALS:
    void settingsChanged(KTRingCategory cat);

private:
    friend struct KTRingtoneManagerTestAccess;

    KTSoundPlayer *createPlayer(KTRingCategory kind);
    KTSoundPlayer *makePlayer(const QString &path, float volume);
    // A new player for the same sound, started: a player restarted at its end often stays silent.
    KTSoundPlayer *replay(KTSoundPlayer *finished);
    void handlePlayerFinished(KTSoundPlayer *player);
    void handlePlayerError(KTSoundPlayer *player, const QString &path, const QString &errorText);
    void releasePlayer(KTSoundPlayer *player);

    KTSoundPlayer *ringPlayer = nullptr;
    bool ringLoops = false;
    KTSoundPlayer *alertPlayer = nullptr;
    bool alertLoops = false;
    QSet<KTSoundPlayer *> oneShotPlayers;
};
