// The stage, manager half: the user's microphone and camera switches, the call's chat channel,
// the audio-level poll and the active speaker, and the lists the video screen reads.

#include "KTVideoCallManager.h"
#include "KTVideoCallManager_p.h"

#include "KTVideoSignalingManager.h"

#include <QCollator>
#include <QTimer>

#include <algorithm>

namespace {
const QString kLocalKey = QStringLiteral("__local__");
// Added to a tile's key to name its screen tile: peer "p1" shares as "p1#screen", the user as
// "__local__#screen".
const QString kScreenSuffix = QStringLiteral("#screen");
// Two thresholds keep the choice steady: a peer must exceed 0.02 to be considered, while the
// current speaker has to fall below 0.005 to lose the place without a wait.
constexpr double kSpeakingLevel = 0.02;
constexpr double kSilentLevel = 0.005;
constexpr int kTakeoverPolls = 2; // a challenger takes over when loudest on more polls than this
} // namespace

void KTVideoCallManager::Private::sendToEveryPeer(const QVariantMap &data)
{
    KTVideoSignalingManager *signaling = KTVideoSignalingManager::instance();
    for (auto it = peers.cbegin(); it != peers.cend(); ++it)
        signaling->sendSignal(it.key(), data);
}

// Records the wish, switches the engine, then tells the peers. They receive "on", the opposite of
// the stored value.
void KTVideoCallManager::setMicMuted(bool muted)
{
    d->micMuted = muted;
    callEngine(QStringLiteral("setMicEnabled"), {!muted});
    d->log(QStringLiteral("setMicMuted:") + (muted ? QLatin1Char('1') : QLatin1Char('0')));
    d->sendToEveryPeer({{QStringLiteral("type"), QStringLiteral("mic")}, {QStringLiteral("on"), !muted}});
}

void KTVideoCallManager::setCameraEnabled(bool on)
{
    callEngine(QStringLiteral("setCameraEnabled"), {on});
    d->cameraOn = on;
    d->log(QStringLiteral("Camera ") + (on ? QStringLiteral("on") : QStringLiteral("off")));
    // Joined with the camera off: it was never opened, and turning it on opens it now.
    if (on && d->inRoom && !d->localHasVideo && !d->cameraHeldBack.isEmpty()) {
        d->log(QStringLiteral("Opening the camera held back at the join"));
        callEngine(QStringLiteral("startCamera"), {std::exchange(d->cameraHeldBack, {}), d->generation});
    }
    d->sendToEveryPeer({{QStringLiteral("type"), QStringLiteral("camera")}, {QStringLiteral("on"), on}});
}

bool KTVideoCallManager::isMicMuted() const
{
    return d->micMuted;
}

bool KTVideoCallManager::isCameraOn() const
{
    return d->cameraOn;
}

// An empty or unchanged id is ignored, so the peers are not told the same channel again.
void KTVideoCallManager::shareVideoChatChannel(const QString &uuid)
{
    if (uuid.isEmpty() || uuid == d->videoChatChannel)
        return;
    d->videoChatChannel = uuid;
    d->sendToEveryPeer({{QStringLiteral("type"), QStringLiteral("video-channel")}, {QStringLiteral("uuid"), uuid}});
}

QString KTVideoCallManager::videoChatChannel() const
{
    return d->videoChatChannel;
}

// ---- Tiles ----

void KTVideoCallManager::upsertTile(const QString &key, const QVariantMap &properties)
{
    callEngine(QStringLiteral("upsertTile"), {key, properties});
}

void KTVideoCallManager::removeTile(const QString &key)
{
    // With no engine page there are no tiles to take away, so no call is made.
    if (d->enginePage)
        callEngine(QStringLiteral("removeTile"), {key});
}

void KTVideoCallManager::clearTiles()
{
    if (d->enginePage)
        callEngine(QStringLiteral("clearTiles"));
}

void KTVideoCallManager::setLayout(const QString &mode, const QString &activeSpeaker)
{
    callEngine(QStringLiteral("setLayout"), {mode, activeSpeaker});
}

// ---- Levels and the active speaker ----

void KTVideoCallManager::Private::pollTick()
{
    // Without peers there is nothing to measure, but the speaker update still runs and reports an
    // empty level map.
    if (!peers.isEmpty())
        q->callEngine(QStringLiteral("pollStats"));
    updateActiveSpeaker();
}

// Works on the levels smoothed so far; this poll's answer counts at the next one.
void KTVideoCallManager::Private::updateActiveSpeaker()
{
    QVariantMap levels;
    QString loudest;
    double loudestLevel = 0;
    for (auto it = peers.cbegin(); it != peers.cend(); ++it) {
        const double level = it->level;
        levels.insert(it.key(), level);
        // Strictly greater, starting from zero: silent peers cannot be loudest, and on a tie the
        // peer met first stays.
        if (level > loudestLevel) {
            loudestLevel = level;
            loudest = it.key();
        }
    }
    const auto takeOver = [this](const QString &id) {
        activeSpeakerId = id;
        speakerCandidateId.clear();
        speakerCandidateCount = 0;
        log(QStringLiteral("Active speaker: ") + id);
    };
    if (activeSpeakerId.isEmpty()) {
        // With no speaker yet there is nobody to protect, so the first voice above the threshold
        // is taken at once.
        if (loudestLevel > kSpeakingLevel) {
            activeSpeakerId = loudest;
            log(QStringLiteral("Active speaker: ") + loudest);
        }
    } else if (!loudest.isEmpty() && loudestLevel > kSpeakingLevel) {
        // The current speaker being loudest again wipes a challenger's count, so the polls have to
        // be consecutive.
        if (loudest == activeSpeakerId) {
            speakerCandidateId.clear();
            speakerCandidateCount = 0;
        } else {
            const auto current = peers.constFind(activeSpeakerId);
            // A speaker who has left the call counts as silent, which lets the challenger take
            // over in this same poll.
            const double currentLevel = current == peers.cend() ? 0.0 : double(current->level);
            if (loudest == speakerCandidateId) {
                ++speakerCandidateCount;
            } else {
                speakerCandidateId = loudest;
                speakerCandidateCount = 1;
            }
            // A peer at 0.3 against a speaker at 0.1 counts 1, 2, 3 and takes over at the third
            // poll, about a second after the first. If the speaker is down at 0.001, the first
            // poll is enough.
            if (speakerCandidateCount > kTakeoverPolls || currentLevel < kSilentLevel)
                takeOver(loudest);
        }
    } else {
        // In a pause the challenge starts over, but the last speaker is kept, so the stage does
        // not go empty between sentences.
        speakerCandidateId.clear();
        speakerCandidateCount = 0;
    }
    Q_EMIT q->didUpdateAudioLevels(levels, activeSpeakerId);
}

QString KTVideoCallManager::activeSpeakerId() const
{
    return d->activeSpeakerId;
}

// ---- What the screen lists ----

QVariantList KTVideoCallManager::tileList() const
{
    const auto entry = [](const QString &key, const QString &name, bool isScreen, bool isLocal, bool cameraOn,
                          double level) {
        return QVariantMap{{QStringLiteral("key"), key},       {QStringLiteral("name"), name},
                           {QStringLiteral("isScreen"), isScreen}, {QStringLiteral("isLocal"), isLocal},
                           {QStringLiteral("cameraOn"), cameraOn}, {QStringLiteral("level"), level}};
    };
    KTVideoSignalingManager *signaling = KTVideoSignalingManager::instance();
    QString own = signaling->displayName();
    if (own.isEmpty())
        own = signaling->handle();
    if (own.isEmpty())
        own = QStringLiteral("You");
    // The switch alone does not count: without local video the tile reports the camera as off even
    // when cameraOn is true.
    QVariantList list{entry(kLocalKey, own, false, true, d->cameraOn && d->localHasVideo, 0)};
    if (d->screenShareActive || d->frameShareActive) {
        list.append(entry(kLocalKey + kScreenSuffix,
                          d->frameShareActive ? QStringLiteral("Your slides") : QStringLiteral("Your screen"), true, true,
                          true, 0));
    }
    for (auto it = d->peers.cbegin(); it != d->peers.cend(); ++it) {
        const QString name = it->name.isEmpty() ? it.key() : it->name;
        list.append(entry(it.key(), name, false, false, it->cameraOn, double(it->level)));
        // The peer's word and the arrived track are both needed. Either may come first, and a tile
        // with only one of them would have nothing to show or no reason to be there.
        if (it->sharingScreen && it->hasScreenTrack)
            list.append(entry(it.key() + kScreenSuffix, QStringLiteral("%1's screen").arg(name), true, false, true, 0));
    }
    return list;
}

// Lists the remote people only, sorted by name; a peer without a name appears, and sorts, under
// its id.
QVariantList KTVideoCallManager::participants() const
{
    QList<QVariantMap> entries;
    for (auto it = d->peers.cbegin(); it != d->peers.cend(); ++it) {
        entries.append({{QStringLiteral("id"), it.key()},
                        {QStringLiteral("name"), it->name.isEmpty() ? it.key() : it->name},
                        {QStringLiteral("micOn"), it->micOn},
                        {QStringLiteral("sharing"), it->sharingScreen},
                        {QStringLiteral("controllable"), it->sharingScreen && it->controllable}});
    }
    // Compares by the locale's rules, so accented letters fall where readers expect them;
    // lowercasing both sides keeps "bo" and "Bo" together.
    QCollator collator;
    std::sort(entries.begin(), entries.end(), [&collator](const QVariantMap &a, const QVariantMap &b) {
        return collator.compare(a.value(QStringLiteral("name")).toString().toLower(),
                                b.value(QStringLiteral("name")).toString().toLower())
            < 0;
    });
    QVariantList list;
    for (const QVariantMap &e : std::as_const(entries))
        list.append(e);
    return list;
}
