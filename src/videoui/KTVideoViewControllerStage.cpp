// The stage's tiles and notices, the user's own microphone and camera, the phone step-aside and
// the questions the screen puts to the user during a call.

#include "KTVideoViewController.h"

#include "KTAvatar.h"
#include "KTCallRecorder.h"
#include "KTJson.h"
#include "KTPlainText.h"
#include "KTVideoCallManager.h"
#include "KTVideoCircleButton.h"
#include "KTVideoSignalingManager.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cmath>

namespace {
// Keeps a cache of each tile's properties, tileProps, in step with the engine's page, and lays the
// call's banners and dialogs over the stage. Peer and device events become small property maps
// that setTileProps merges and passes on to KTVideoCallManager. Banners are created on first use
// and then go through layoutNotices, which places them and resizes the engine view around the
// meeting banner. Questions go through presentDialog, which hands the chosen button's index to a
// callback. Delayed work carries a generation number (share, notice or call) and does nothing to
// newer state once that number has moved on.
const QString kLocalTile = QStringLiteral("__local__");
// Appended to a participant's key to form the key of that participant's shared screen, so the
// user's own share is "__local__#screen" and one participant can have two tiles.
const QString kScreenSuffix = QStringLiteral("#screen");
// The banners' stylesheets have no selector, so their background would also reach the child
// labels. The transparent background here keeps a label from painting its own box over the banner.
const QString kBannerLabelStyle =
    QStringLiteral("color: white; font-size: 12px; font-weight: 600; background: transparent;");

QColor fill(float r, float g, float b)
{
    return QColor::fromRgbF(r, g, b, 1.0f);
}

// Makes the text label used inside the banners. Plain text format matters because banners show
// peers' names, and Qt would otherwise detect markup in them and render it.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(kBannerLabelStyle);
    return label;
}
} // namespace

// ---- Tiles ----

void KTVideoViewController::setTileProps(const QString &key, QVariantMap props)
{
    // The initials and colour are derived here, so callers pass just avatarName. The colour comes
    // from the initials and not from the full name, so two names with the same initials share a
    // colour, and a name that yields no initials gets "?" and its colour.
    if (props.contains(QStringLiteral("avatarName"))) {
        QString initials = KTAvatar::initialsForName(props.value(QStringLiteral("avatarName")).toString());
        if (initials.isEmpty())
            initials = QStringLiteral("?");
        props.insert(QStringLiteral("initials"), initials);
        props.insert(QStringLiteral("avatarColor"), KTAvatar::colorForName(initials).name());
    }
    // operator[] creates the entry when the key is new, and from then on tileProps.contains(key)
    // is true. Other handlers use that test to decide whether a tile exists.
    QVariantMap &entry = tileProps[key];
    // A new entry counts as changed even when props is empty, so the tile still gets created.
    bool changed = entry.isEmpty();
    for (auto it = props.cbegin(); it != props.cend(); ++it) {
        auto found = entry.constFind(it.key());
        if (found == entry.cend() || found.value() != it.value()) {
            entry.insert(it.key(), it.value());
            changed = true;
        }
    }
    // The whole merged entry is sent, not just the difference. Repeating a value already held
    // sends nothing, which keeps frequent callers such as the audio level handler cheap.
    if (changed)
        KTVideoCallManager::instance()->upsertTile(key, entry);
}

// Updates the tile's connected flag, and creates the tile when the peer has none yet. "checking",
// "disconnected" or "failed" all count as not connected.
void KTVideoViewController::handlePeerIceStateChanged(const QString &peerId, const QString &state)
{
    const bool connected = state == QLatin1String("connected") || state == QLatin1String("completed");
    QVariantMap props{{QStringLiteral("connected"), connected}};
    // A peer's first state arrives without a name, so it is looked up among the participants, with
    // the peer's id as the fallback. For a tile that already exists just the flag is sent, which
    // leaves its name and video state untouched.
    if (!tileProps.contains(peerId)) {
        QString name = peerId;
        for (const QVariant &p : KTVideoCallManager::instance()->participants()) {
            const QVariantMap map = p.toMap();
            if (map.value(QStringLiteral("id")).toString() == peerId) {
                const QString n = map.value(QStringLiteral("name")).toString();
                if (!n.isEmpty())
                    name = n;
                break;
            }
        }
        props.insert(QStringLiteral("name"), name);
        props.insert(QStringLiteral("avatarName"), name);
        props.insert(QStringLiteral("videoActive"), false);
        // The microphone state may have been reported before the tile existed;
        // handlePeerMicChanged remembers it in mutedPeers for this moment.
        props.insert(QStringLiteral("muted"), mutedPeers.contains(peerId));
    }
    setTileProps(peerId, props);
}

// Fills in the tile once a peer's video track arrives. A track does not prove that the camera is
// on, so the manager's tile list is asked for cameraOn; without an entry or a value there, video
// counts as active.
void KTVideoViewController::handleDidAddRemoteVideoTrack(const QString &peerId, const QString &name)
{
    const QString n = name.isEmpty() ? peerId : name;
    bool videoActive = true;
    for (const QVariant &t : KTVideoCallManager::instance()->tileList()) {
        const QVariantMap map = t.toMap();
        if (map.value(QStringLiteral("key")).toString() == peerId) {
            videoActive = KTJson::boolValue(map, QStringLiteral("cameraOn"), true);
            break;
        }
    }
    setTileProps(peerId, {{QStringLiteral("name"), n},
                          {QStringLiteral("avatarName"), n},
                          {QStringLiteral("muted"), mutedPeers.contains(peerId)},
                          {QStringLiteral("videoActive"), videoActive}});
}

// Without a tile the change is dropped here. handleDidAddRemoteVideoTrack reads the camera state
// from the manager when it builds the tile.
void KTVideoViewController::handlePeerCameraChanged(const QString &peerId, bool on)
{
    if (tileProps.contains(peerId))
        setTileProps(peerId, {{QStringLiteral("videoActive"), on}});
}

// mutedPeers is updated before the tile is checked, so a report that comes ahead of the tile is
// kept and applied when the tile is made.
void KTVideoViewController::handlePeerMicChanged(const QString &peerId, bool on)
{
    if (on)
        mutedPeers.remove(peerId);
    else
        mutedPeers.insert(peerId);
    if (tileProps.contains(peerId))
        setTileProps(peerId, {{QStringLiteral("muted"), !on}});
}

void KTVideoViewController::handlePeerDidLeave(const QString &peerId)
{
    mutedPeers.remove(peerId);
    controlOffers.remove(peerId);
    KTVideoCallManager *m = KTVideoCallManager::instance();
    // The peer may have a camera tile, a screen tile, both or neither. The manager is told to
    // remove a tile just when the cache really held it.
    for (const QString &key : {peerId, peerId + kScreenSuffix}) {
        if (tileProps.remove(key))
            m->removeTile(key);
    }
}

// Works out which remote tiles are speaking, moves the active speaker and feeds the recording's
// timeline. A peer missing from levels counts as level 0, so its speaking mark goes out.
void KTVideoViewController::handleDidUpdateAudioLevels(const QVariantMap &levels, const QString &speakerId)
{
    // Changes are collected first and applied after the loop, because setTileProps writes to
    // tileProps and that must not happen while its iterators are in use.
    QList<QPair<QString, bool>> flips;
    for (auto it = tileProps.cbegin(); it != tileProps.cend(); ++it) {
        if (it.key() == kLocalTile || it.key().endsWith(kScreenSuffix))
            continue;
        const double level = KTJson::toDouble(levels.value(it.key()), 0.0);
        // The threshold is exclusive: a level of 0.02 is still silence, 0.03 is speech.
        const bool speaking = level > 0.02;
        if (speaking != it.value().value(QStringLiteral("speaking"), false).toBool())
            flips.append({it.key(), speaking});
    }
    for (const auto &flip : std::as_const(flips))
        setTileProps(flip.first, {{QStringLiteral("speaking"), flip.second}});
    // The speaker is remembered in every layout, but the stage is laid out again just in the
    // speaker layout, where the choice of speaker changes the arrangement.
    if (speakerId != activeSpeakerId) {
        activeSpeakerId = speakerId;
        if (speakerLayout)
            applyStageLayout();
    }
    // The recording's speaker timeline: the recorder itself only opens a run on a change.
    if (recorder && recorder->isRecording()) {
        // The speaker's id stands in for the name when the manager has no tile under that key.
        QString name = speakerId;
        for (const QVariant &t : KTVideoCallManager::instance()->tileList()) {
            const QVariantMap map = t.toMap();
            if (map.value(QStringLiteral("key")).toString() == speakerId) {
                name = map.value(QStringLiteral("name")).toString();
                break;
            }
        }
        recorder->noteActiveSpeaker(speakerId, name);
    }
}

void KTVideoViewController::clearStageTiles()
{
    // Raising the generation makes a first-frame grab that is still running give up, so it cannot
    // bring back a share tile after the stage was cleared.
    ++selfShareGeneration;
    selfShareStill = QImage();
    selfSharePaused = false;
    tileProps.clear();
    KTVideoCallManager::instance()->clearTiles();
}

// ---- Local media ----

void KTVideoViewController::setMicMuted(bool muted)
{
    // Sets the member, the manager, the button and the local tile together. stepAsideForPhoneCall
    // and recordingLateJoinBy read micMuted to learn what to restore, so they must copy it before
    // calling this.
    micMuted = muted;
    KTVideoCallManager::instance()->setMicMuted(muted);
    muteButton->setSymbolName(muted ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic.fill"));
    muteButton->setFillColor(muted ? fill(0.38f, 0.38f, 0.38f) : fill(0.22f, 0.22f, 0.22f));
    muteButton->setToolTip(muted ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
    // In a call without a local audio track the tile shows as muted whatever the user chose, since
    // nobody can hear them.
    if (tileProps.contains(kLocalTile))
        setTileProps(kLocalTile, {{QStringLiteral("muted"), muted || (inCall && !KTVideoCallManager::instance()->hasLocalAudio())}});
    // Must come last: without a microphone it replaces the button look set just above, which would
    // otherwise offer "Mute" for a device that isn't there.
    showLocalDeviceState(false);
}

// The camera's counterpart of setMicMuted, with the member stored the other way round: on = true
// gives cameraOff = false.
void KTVideoViewController::setCameraOn(bool on)
{
    cameraOff = !on;
    KTVideoCallManager *m = KTVideoCallManager::instance();
    m->setCameraEnabled(on);
    cameraButton->setSymbolName(on ? QStringLiteral("video.fill") : QStringLiteral("video.slash.fill"));
    cameraButton->setFillColor(on ? fill(0.22f, 0.22f, 0.22f) : fill(0.38f, 0.38f, 0.38f));
    cameraButton->setToolTip(on ? QStringLiteral("Turn Camera Off") : QStringLiteral("Turn Camera On"));
    // Wanting the camera on is not enough for the tile; there must be local video to show, or the
    // avatar's place would be taken by an empty picture.
    if (tileProps.contains(kLocalTile))
        setTileProps(kLocalTile, {{QStringLiteral("videoActive"), on && m->hasLocalVideo()}});
    // As with the microphone, a missing camera has the last word on the button's look.
    showLocalDeviceState(false);
}

// Overrides the buttons for devices that are missing during a call. With announce it also tells
// the user; the mute and camera setters pass false so that each click doesn't bring the notice
// back.
void KTVideoViewController::showLocalDeviceState(bool announce)
{
    if (!inCall)
        return;
    KTVideoCallManager *m = KTVideoCallManager::instance();
    const bool noMic = !m->hasLocalAudio();
    const bool noCamera = !m->isCameraAvailable();
    const QColor off = fill(0.38f, 0.38f, 0.38f);
    if (noMic) {
        muteButton->setSymbolName(QStringLiteral("mic.slash.fill"));
        muteButton->setFillColor(off);
        muteButton->setToolTip(QStringLiteral("No microphone available"));
    }
    if (noCamera) {
        cameraButton->setSymbolName(QStringLiteral("video.slash.fill"));
        cameraButton->setFillColor(off);
        cameraButton->setToolTip(QStringLiteral("No camera available"));
    }
    if (!announce)
        return;
    // The notices that involve a missing microphone stay up, because the user may talk without
    // being heard. The one about the camera alone hides itself.
    if (noMic && noCamera)
        showMeetingBanner(QStringLiteral("No microphone or camera — others can't hear or see you."), false);
    else if (noMic)
        showMeetingBanner(QStringLiteral("Your microphone couldn't be opened — others won't hear you."), false);
    else if (noCamera)
        showMeetingBanner(QStringLiteral("No camera — others can hear you but not see you."), true);
}

void KTVideoViewController::handleDidStartLocalVideo(bool hasVideo)
{
    KTVideoSignalingManager *s = KTVideoSignalingManager::instance();
    // The local tile is labelled "You", but its initials and colour come from the display name,
    // then the handle, and from "You" when both are empty.
    QString avatar = s->displayName();
    if (avatar.isEmpty())
        avatar = s->handle();
    if (avatar.isEmpty())
        avatar = QStringLiteral("You");
    setTileProps(kLocalTile, {{QStringLiteral("name"), QStringLiteral("You")},
                              {QStringLiteral("avatarName"), avatar},
                              {QStringLiteral("connected"), true},
                              {QStringLiteral("videoActive"), hasVideo && !cameraOff},
                              {QStringLiteral("muted"), micMuted || !KTVideoCallManager::instance()->hasLocalAudio()}});
    // The wish to join with the camera off is used up once. It is applied after the tile was made,
    // because setCameraOn updates just an existing tile.
    if (cameraOffOnJoin) {
        cameraOffOnJoin = false;
        setCameraOn(false);
    }
    // A late answer of the page, after the join.
    showLocalDeviceState(true);
}

void KTVideoViewController::handleMutedByOrganizer(const QString &name)
{
    // Skipped when already muted, but the notice is shown either way.
    if (!micMuted)
        setMicMuted(true);
    showMeetingBanner(QStringLiteral("%1 muted you — unmute when you're ready to talk").arg(name), true);
}

// Brings the share button and the user's own share tile in line with the share's state. Each call
// takes a new generation, so a frame grab begun for an earlier share ends without showing its
// tile.
void KTVideoViewController::callScreenShareChanged(bool active, const QString &error)
{
    KTVideoCallManager *m = KTVideoCallManager::instance();
    const bool slides = m->isFrameShareActive();
    shareButton->setEnabled(inCall);
    shareButton->setFillColor(active ? fill(0.04f, 0.52f, 1.0f) : fill(0.22f, 0.22f, 0.22f));
    shareButton->setToolTip(!active   ? QStringLiteral("Share Screen")
                            : slides ? QStringLiteral("Stop Sharing Slides")
                                     : QStringLiteral("Stop Sharing"));
    const int generation = ++selfShareGeneration;
    selfShareStill = QImage();
    if (active) {
        // A preview of a window that holds this very screen would show itself over and over:
        // its first frame is kept to stand in for it.
        if (m->sharedDisplayGeometry().isNull() && m->shareIncludesWidget(this)) {
            // The tile waits until captureFirstFrame is done. It then appears with its still at
            // hand, and updateSelfSharePause can show that still from the start.
            QTimer::singleShot(300, Qt::PreciseTimer, this, [this, generation, slides] {
                captureFirstFrame(generation, 0, [this, slides] { showSelfShareTile(slides); });
            });
        } else {
            showSelfShareTile(slides);
        }
    } else {
        selfSharePaused = false;
        const QString key = kLocalTile + kScreenSuffix;
        // The removal reaches the manager just when the tile was shown; a share that stopped
        // before its first frame was grabbed has none.
        if (tileProps.remove(key))
            m->removeTile(key);
    }
    if (!error.isEmpty()) {
        qInfo().noquote() << "[KTVideoVC] screen share error:" << error;
        // Cancelling is the user's own doing and gets no banner. The test compares the exact
        // English text, so that text must stay the same wherever the error is made.
        if (!active && error != QLatin1String("Screen sharing was cancelled."))
            showMeetingBanner(error, true);
    }
}

// Tries to store one frame of the share in selfShareStill, then runs completion. With attempts 0
// to 11 there are at most 12 grabs with 100 ms between them, about 1.1 seconds of waiting. After
// the last empty one completion still runs, without a still, so the tile appears anyway.
void KTVideoViewController::captureFirstFrame(int generation, int attempt, std::function<void()> completion)
{
    if (generation != selfShareGeneration)
        return;
    KTVideoCallManager::instance()->grabFrame(
        kLocalTile + kScreenSuffix, this, [this, generation, attempt, completion](const QImage &image) {
            // Checked again because the share may have ended or been replaced while the grab was
            // under way; completion is then not run.
            if (generation != selfShareGeneration)
                return;
            if (image.isNull() && attempt + 1 < 12) {
                QTimer::singleShot(100, this, [this, generation, attempt, completion] {
                    captureFirstFrame(generation, attempt + 1, completion);
                });
                return;
            }
            if (!image.isNull())
                selfShareStill = image;
            completion();
        });
}

// Creates or refreshes the user's own share tile. The tile must be in the cache before
// updateSelfSharePause is called, which returns at once without it.
void KTVideoViewController::showSelfShareTile(bool isSlides)
{
    setTileProps(kLocalTile + kScreenSuffix,
                 {{QStringLiteral("name"), isSlides ? QStringLiteral("Your slides") : QStringLiteral("Your screen")},
                  {QStringLiteral("connected"), true},
                  {QStringLiteral("videoActive"), true}});
    selfSharePaused = false;
    // Forced, so that paused and pausedImage are sent even when the state equals the false set
    // just above. Otherwise an older still could remain on the tile.
    updateSelfSharePause(true);
    applyStageLayout();
}

// Swaps the live preview for the still while the shared window contains this screen, and back
// again when it no longer does. Unless forced it acts on a change alone, so it can be called often
// without encoding the picture each time.
void KTVideoViewController::updateSelfSharePause(bool force)
{
    const QString key = kLocalTile + kScreenSuffix;
    KTVideoCallManager *m = KTVideoCallManager::instance();
    if (!tileProps.contains(key) || !m->isInRoom() || !(m->isScreenShareActive() || m->isFrameShareActive()))
        return;
    // With a display geometry a whole display is being shared, and the preview stays live; just a
    // pause left from before is lifted.
    if (!m->sharedDisplayGeometry().isNull()) {
        if (force || selfSharePaused) {
            selfSharePaused = false;
            setTileProps(key, {{QStringLiteral("paused"), false}, {QStringLiteral("pausedImage"), QString()}});
        }
        return;
    }
    const bool paused = m->shareIncludesWidget(this);
    if (!force && paused == selfSharePaused)
        return;
    selfSharePaused = paused;
    QString image;
    // Without a still the tile is paused with an empty image.
    if (paused && !selfShareStill.isNull()) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        // JPEG has no alpha channel, so the frame is turned into plain RGB first. The result goes
        // to the page as a data URL and needs no file.
        selfShareStill.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 85);
        image = QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
    }
    setTileProps(key, {{QStringLiteral("paused"), paused}, {QStringLiteral("pausedImage"), image}});
}

// Mutes the microphone and camera for the length of a phone call and remembers what they were;
// endPhoneCallStepAside gives them back.
void KTVideoViewController::stepAsideForPhoneCall()
{
    // The steppedAside test protects the saved values: a second run would store the muted state as
    // if the user had chosen it.
    if (!inCall || steppedAside)
        return;
    steppedAside = true;
    // Saved before the setters below, which overwrite micMuted and cameraOff. With the microphone
    // on and the camera off, false and true are saved, and just the microphone needs muting.
    savedMicMuted = micMuted;
    savedCameraOff = cameraOff;
    if (!micMuted)
        setMicMuted(true);
    if (!cameraOff)
        setCameraOn(false);
    // Nobody is recorded while the user talks on the phone.
    if (recorder && recorder->isRecording())
        recorder->setAudioMuted(true);
    if (!phoneBanner) {
        phoneBanner = new QWidget(stageView);
        phoneBanner->setAttribute(Qt::WA_StyledBackground);
        phoneBanner->setStyleSheet(QStringLiteral("background: rgba(51,89,153,240); border-radius: 8px;"));
        plainLabel(QStringLiteral("📞 On a phone call — your video is paused"), phoneBanner)->setWordWrap(true);
    }
    phoneBanner->show();
    layoutNotices();
    qInfo().noquote() << "[KTVideoVC] Phone call — video stepped aside (mic+camera muted)";
}

void KTVideoViewController::endPhoneCallStepAside()
{
    if (!steppedAside)
        return;
    steppedAside = false;
    if (phoneBanner)
        phoneBanner->hide();
    // Not tied to isRecording, so the mute is lifted from the recorder whatever its state is now.
    if (recorder)
        recorder->setAudioMuted(false);
    // The restore runs half a second later, so the call it belongs to is noted now and compared
    // then.
    const int generation = callGeneration;
    QTimer::singleShot(500, Qt::PreciseTimer, this, [this, generation] {
        KTVideoCallManager::instance()->restartAudio();
        // The call this step-aside belonged to may have ended (and another begun) meanwhile.
        if (inCall && generation == callGeneration) {
            setMicMuted(savedMicMuted);
            setCameraOn(!savedCameraOff);
        }
    });
    qInfo().noquote() << "[KTVideoVC] Phone call ended — restoring video audio";
}

// ---- Notices ----

void KTVideoViewController::showMeetingBanner(const QString &text, bool autoHide)
{
    // One banner serves all meeting notices, and a new text replaces the one before it.
    if (!meetingBanner) {
        meetingBanner = new QWidget(stageView);
        // Lets a plain QWidget paint the background its stylesheet asks for.
        meetingBanner->setAttribute(Qt::WA_StyledBackground);
        meetingBanner->setStyleSheet(QStringLiteral("background: rgba(115,84,26,240); border-radius: 8px;"));
        meetingBannerLabel = plainLabel(QString(), meetingBanner);
        meetingBannerLabel->setAlignment(Qt::AlignCenter);
        meetingBannerLabel->setWordWrap(true);
        // However it goes (its time is up, the call ends), the tiles get their room back.
        meetingBanner->installEventFilter(this);
    }
    // The text is set and the banner shown before the layout, because layoutNotices skips hidden
    // banners and measures the height from the text.
    meetingBannerLabel->setText(text);
    meetingBanner->show();
    layoutNotices();
    if (autoHide) {
        const int generation = noticeGeneration;
        QTimer::singleShot(6000, Qt::CoarseTimer, this, [this, generation, text] {
            // The timer hides just the notice it was started for: a different text shown within
            // the six seconds stays, and so does a notice from a newer generation.
            if (generation == noticeGeneration && meetingBannerLabel->text() == text)
                meetingBanner->hide();
        });
    }
}

// Creates the badge hidden, so callers show it and then run layoutNotices. The label with its
// margins, 10 + 110 + 10 by 5 + 18 + 5, fills the 130 by 28 that layoutNotices gives the badge.
void KTVideoViewController::ensureRecordingBadge()
{
    if (recordingBadge)
        return;
    recordingBadge = new QWidget(stageView);
    recordingBadge->setAttribute(Qt::WA_StyledBackground);
    recordingBadge->setStyleSheet(QStringLiteral("background: rgba(191,38,38,235); border-radius: 6px;"));
    plainLabel(QStringLiteral("● Recording"), recordingBadge)->setGeometry(10, 5, 110, 18);
    recordingBadge->hide();
}

void KTVideoViewController::handleRecordingStateChanged(bool recording, const QString &)
{
    if (recording) {
        ensureRecordingBadge();
        recordingBadge->show();
        layoutNotices();
    } else if (recordingBadge) {
        recordingBadge->hide();
    }
}

// Shows who controls the user's screen, with buttons to pause and to stop. An empty peerId means
// that nobody does, and hides the banner.
void KTVideoViewController::handleBeingControlledBy(const QString &peerId, const QString &name, bool paused)
{
    if (peerId.isEmpty()) {
        if (controlBanner)
            controlBanner->hide();
        return;
    }
    if (!controlBanner) {
        controlBanner = new QWidget(stageView);
        controlBanner->setAttribute(Qt::WA_StyledBackground);
        controlBannerLabel = plainLabel(QString(), controlBanner);
        controlBannerLabel->setWordWrap(true);
        controlPauseButton = new QPushButton(QStringLiteral("Pause"), controlBanner);
        connect(controlPauseButton, &QPushButton::clicked, this, [] {
            KTVideoCallManager *m = KTVideoCallManager::instance();
            // The state is read from the manager at the moment of the click, so one button both
            // pauses and resumes. Its caption is set below whenever the handler runs.
            m->setRemoteControlPaused(!m->isRemoteControlPaused());
        });
        controlStopButton = new QPushButton(QStringLiteral("Stop"), controlBanner);
        connect(controlStopButton, &QPushButton::clicked, this,
                [] { KTVideoCallManager::instance()->endRemoteControl(); });
    }
    controlBanner->show();
    if (paused) {
        controlBannerLabel->setText(QStringLiteral("Control paused — %1 can't control your screen").arg(name));
        controlPauseButton->setText(QStringLiteral("Resume"));
        controlBanner->setStyleSheet(QStringLiteral("background: rgba(140,107,0,235); border-radius: 8px;"));
    } else {
        controlBannerLabel->setText(QStringLiteral("%1 is controlling your screen").arg(name));
        controlPauseButton->setText(QStringLiteral("Pause"));
        controlBanner->setStyleSheet(QStringLiteral("background: rgba(191,38,38,235); border-radius: 8px;"));
    }
    layoutNotices();
}

// The banner lies on the stage and suits a call; outside one the message goes to the hub's status
// line.
void KTVideoViewController::handleEngineProblem(const QString &message)
{
    if (inCall) {
        showMeetingBanner(message, true);
    } else {
        hubStatusLabel->setText(message);
    }
}

void KTVideoViewController::handleBackgroundEffectUnavailable(const QString &why)
{
    if (inCall)
        showMeetingBanner(why.isEmpty() ? QStringLiteral("Background effects aren't available on this computer") : why,
                          true);
}

// A notice is as wide as its own width, or the stage's less a margin on a narrower stage; its text
// wraps there, one line (18 px) or more.
namespace {
int wrappedHeight(QLabel *label, int width)
{
    // Applies the stylesheet first. A label that was not yet shown would otherwise be measured in
    // the default font instead of the 12 px one, and the height would be wrong.
    label->ensurePolished();
    return qMax(18, label->heightForWidth(width));
}
} // namespace

// Places every notice that is shown and then the engine view. It must run after a notice is shown
// or its text or the stage's width changes. isHidden tells whether the notice itself was hidden,
// so the layout is also right while the whole window is out of sight.
void KTVideoViewController::layoutNotices()
{
    const int W = stageView->width();
    // Goes first, because the meeting banner's place below depends on the ring panel's current
    // geometry.
    layoutRingPanel();
    // The first free line across the stage's top, below the banners of its own places.
    int free = 10;
    if (controlBanner && !controlBanner->isHidden()) {
        // Pause and Stop keep their places at the right end; the text wraps before them.
        const int m = qMin(W - 24, 466);
        // The 166 px kept from the text hold its 12 px left margin and the buttons. On a stage
        // 1000 wide m is 466: the text is 300 wide, Pause starts at 320 and Stop at 394, ending 12
        // px before the edge.
        const int h = wrappedHeight(controlBannerLabel, m - 166);
        controlBanner->setGeometry((W - m) / 2, 10, m, qMax(34, h + 16));
        controlBannerLabel->setGeometry(12, 8, m - 166, h);
        controlPauseButton->setGeometry(m - 146, 5, 70, 24);
        controlStopButton->setGeometry(m - 72, 5, 60, 24);
        controlBanner->raise();
        // QRect::bottom() is the last row inside, hence the + 1; the 4 is the gap. A one-line
        // banner is 34 high from 10, so bottom() is 43 and the next free line is 48, just where
        // the phone banner sits.
        free = qMax(free, controlBanner->geometry().bottom() + 1 + 4);
    }
    if (phoneBanner && !phoneBanner->isHidden()) {
        const int m = qMin(W - 24, 344);
        QLabel *label = phoneBanner->findChild<QLabel *>();
        const int h = wrappedHeight(label, m - 24);
        phoneBanner->setGeometry((W - m) / 2, 48, m, h + 12);
        label->setGeometry(12, 6, m - 24, h);
        phoneBanner->raise();
        free = qMax(free, phoneBanner->geometry().bottom() + 1 + 4);
    }
    if (meetingBanner && !meetingBanner->isHidden()) {
        const int m = qMin(W - 24, 460);
        const int h = wrappedHeight(meetingBannerLabel, m - 20);
        // Below the people being called too, where they reach into its width.
        if (ringPanel->isVisibleTo(stageView) && ringPanel->geometry().left() < (W + m) / 2)
            free = qMax(free, ringPanel->geometry().bottom() + 1 + 4);
        meetingBanner->setGeometry((W - m) / 2, free, m, h + 12);
        meetingBannerLabel->setGeometry(10, 6, m - 20, h);
        meetingBanner->raise();
    }
    if (recordingBadge && !recordingBadge->isHidden()) {
        recordingBadge->setGeometry(W - 142, 10, 130, 28);
        recordingBadge->raise();
    }
    // The people being called stay on top, as they were.
    ringPanel->raise();
    // Comes last, since it reads the geometry just given to the meeting banner.
    placeEngineView();
}

// The stage's tiles (the engine's page) lie below the meeting's notice while it is shown, so that
// it covers none of them ("No camera" over the top of the shared screen's tile); the page has the
// whole stage again when the notice goes.
void KTVideoViewController::placeEngineView()
{
    if (!engineView || engineView->parentWidget() != stageView)
        return;
    // A one-line banner from 10 with a height of 30 has bottom() 39, so the page begins at 40.
    // With the banner hidden it begins at 0.
    const int top = meetingBanner && !meetingBanner->isHidden() ? meetingBanner->geometry().bottom() + 1 : 0;
    const QRect place(0, top, stageView->width(), qMax(0, stageView->height() - top));
    // Skipping an unchanged geometry spares the page a needless resize.
    if (engineView->geometry() != place)
        engineView->setGeometry(place);
}

// Shows one 26 px row for each entry of ringOrder with 6 px above and below. Three entries give a
// height of 90 and rows at 6, 32 and 58. An entry without a widget in ringRows leaves its row
// blank.
void KTVideoViewController::layoutRingPanel()
{
    const int n = int(ringOrder.size());
    ringPanel->setVisible(n > 0);
    if (n == 0)
        return;
    ringPanel->setGeometry(stageView->width() - 256, 12, 244, 26 * n + 12);
    for (int i = 0; i < n; ++i) {
        if (QWidget *row = ringRows.value(ringOrder.at(i)))
            row->setGeometry(0, 6 + 26 * i, 234, 26);
    }
    ringPanel->raise();
}

void KTVideoViewController::retireNotices()
{
    // Outdates the timers that would hide a timed banner or show the meeting's end warning.
    ++noticeGeneration;
    if (meetingBanner)
        meetingBanner->hide();
    if (QMessageBox *box = closingDialog.data()) {
        // The pointer is cleared and the box marked before close(), because closing emits finished
        // at once and the handler in presentDialog looks for the mark to leave the answer out.
        closingDialog.clear();
        box->setProperty("ktRetired", true);
        box->close();
        box->deleteLater();
    }
}

// ---- Meeting end ----

void KTVideoViewController::armMeetingEndWarning()
{
    const int generation = ++noticeGeneration;
    const QDateTime closesAt = KTVideoCallManager::instance()->meetingClosesAt();
    if (!closesAt.isValid())
        return;
    const qint64 s = QDateTime::currentDateTimeUtc().secsTo(closesAt);
    // With less than 20 seconds left, or the time already past, a warning would come too late to
    // be of use.
    if (s < 20)
        return;
    // Closing in 1800 s gives a wait of 1,500,000 ms; closing in 200 s gives 0, so the warning
    // comes right away. The sum is done in 64 bits and capped at the largest int, which is what
    // singleShot is given.
    const qint64 delay = qMin<qint64>(qMax<qint64>(s - 300, 0) * 1000, 2147483647LL);
    QTimer::singleShot(int(delay), this, [this, generation] {
        if (generation == noticeGeneration)
            showMeetingEndWarning();
    });
}

void KTVideoViewController::showMeetingEndWarning()
{
    KTVideoCallManager *m = KTVideoCallManager::instance();
    const QDateTime closesAt = m->meetingClosesAt();
    // Checked again, as the call may have ended or its closing time changed since the timer was
    // set.
    if (!m->isInRoom() || !closesAt.isValid())
        return;
    // Rounded up: 290 seconds left read as 5 minutes and 61 seconds as 2. Zero or less is shown as
    // 1.
    const qint64 minutes = qint64(std::ceil(QDateTime::currentDateTimeUtc().secsTo(closesAt) / 60.0));
    const qint64 shown = minutes <= 0 ? 1 : minutes;
    const QString time = QLocale().toString(closesAt.toLocalTime().time(), QLocale::ShortFormat);
    // A user who may extend the meeting gets a question, the others a banner that stays. The
    // question asks for attention when this screen is not visible, and a second one isn't opened
    // while the first is still there.
    if (m->canExtendMeeting()) {
        if (closingDialog)
            return;
        closingDialog = presentDialog(
            QStringLiteral("This meeting ends in %1 minute%2").arg(shown).arg(minutes >= 2 ? QStringLiteral("s") : QString()),
            QStringLiteral("The video room closes at %1 and everyone is disconnected. Extend it to keep talking.").arg(time),
            {QStringLiteral("Extend 30 Minutes"), QStringLiteral("Not Now")},
            [this](int index) {
                closingDialog.clear();
                if (index == 0)
                    extendMeeting();
            },
            !isVisible(), true);
        return;
    }
    showMeetingBanner(QStringLiteral("⏱ This meeting ends at %1 — about %2 min left").arg(time).arg(shown), false);
}

void KTVideoViewController::extendMeeting()
{
    // Stays up until another notice replaces it. A failure does so here with its error; on success
    // handleMeetingClosesAtChanged announces the new time.
    showMeetingBanner(QStringLiteral("Extending the meeting…"), false);
    KTVideoCallManager::instance()->extendMeetingByMinutes(30, this, [this](const QString &error) {
        if (!error.isEmpty())
            showMeetingBanner(error, true);
    });
}

void KTVideoViewController::handleMeetingClosesAtChanged(const QDateTime &closesAt, const QString &byName)
{
    // An open question still names the old closing time, so it is withdrawn without its answer
    // running.
    if (QMessageBox *box = closingDialog.data()) {
        closingDialog.clear();
        box->setProperty("ktRetired", true);
        box->close();
        box->deleteLater();
    }
    showMeetingBanner(QStringLiteral("Meeting extended%1 — now ends at %2")
                          .arg(byName.isEmpty() ? QString() : QStringLiteral(" by ") + byName,
                               QLocale().toString(closesAt.toLocalTime().time(), QLocale::ShortFormat)),
                      true);
    armMeetingEndWarning();
}

// ---- Questions ----

QMessageBox *KTVideoViewController::presentDialog(const QString &text, const QString &informative,
                                                  const QStringList &buttons, std::function<void(int)> choice,
                                                  bool demandAttention, bool belongsToCall, int defaultIndex)
{
    // A question must be answerable: bring back a hidden bar and pointer first.
    setControlsHidden(false);
    // While this screen is hidden the box gets no parent and blocks the whole application;
    // otherwise it blocks just its own window.
    QWidget *parent = isVisible() ? window() : nullptr;
    auto *box = new QMessageBox(parent);
    // The box deletes itself once closed, so whoever keeps the returned pointer needs a guarded
    // one.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(QStringLiteral("Keltrano Voice"));
    // Peer names and service texts: shown literally, in both labels.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    if (!informative.isEmpty())
        KTPlainText::setInformativeText(box, informative);
    QList<QAbstractButton *> added;
    for (int i = 0; i < buttons.size(); ++i) {
        // The first button accepts and the others reject. Callers rely on their order, since
        // choice gets the index within this list.
        added << box->addButton(KTPlainText::menuText(buttons.at(i)),
                                i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    }
    if (!added.isEmpty()) {
        // A defaultIndex outside the list falls back to the first button.
        const int d = defaultIndex >= 0 && defaultIndex < added.size() ? defaultIndex : 0;
        box->setDefaultButton(static_cast<QPushButton *>(added.at(d)));
        // Escape and the window's close control count as the last button, so callers put the
        // harmless or declining answer there. A single "OK" is both default and escape.
        box->setEscapeButton(added.constLast());
    }
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    connect(box, &QMessageBox::finished, this, [box, added, choice](int) {
        // A question retired with its call closes without its answer running.
        if (!choice || box->property("ktRetired").toBool())
            return;
        // Closed by the window's close control: QMessageBox names its escape button only after
        // `finished`, so the escape button is read here.
        QAbstractButton *clicked = box->clickedButton() ? box->clickedButton() : box->escapeButton();
        // Without a matching button the index is -1. Callers that test for 0 treat that like any
        // answer other than the first.
        choice(int(added.indexOf(clicked)));
    });
    // Listed so that closeCallQuestions can withdraw the question.
    if (belongsToCall)
        callQuestions << box;
    if (demandAttention) {
        // The screen's window also while the screen is hidden inside it (another pane in front):
        // the box has no parent then. A screen in no window has none to raise.
        if (QWidget *top = window(); top != this || isVisible()) {
            top->raise();
            top->activateWindow();
            QApplication::alert(top, 0);
        }
        box->open();
        box->raise();
        box->activateWindow();
    } else {
        box->open();
    }
    return box;
}

void KTVideoViewController::closeCallQuestions()
{
    // The list is copied and emptied before the boxes close, so nothing set off by a close can
    // alter the list being walked. Boxes already closed and deleted show up as null and are
    // skipped.
    const auto boxes = callQuestions;
    callQuestions.clear();
    for (const QPointer<QMessageBox> &box : boxes) {
        if (!box)
            continue;
        box->setProperty("ktRetired", true);
        box->close();
    }
}

void KTVideoViewController::recordingLateJoinBy(const QString &name)
{
    if (!inCall)
        return;
    // Nobody is recorded unasked: until the user chooses to stay, the microphone is muted and the
    // camera off; "Stay" gives back what they were.
    if (!lateJoinHeld) {
        lateJoinHeld = true;
        lateJoinMicMuted = micMuted;
        lateJoinCameraOff = cameraOff;
        if (!micMuted)
            setMicMuted(true);
        if (!cameraOff)
            setCameraOn(false);
    }
    presentDialog(QStringLiteral("This call is being recorded"),
                  QStringLiteral("%1 is recording this call. You can stay in the recorded call or leave.").arg(name),
                  {QStringLiteral("Stay"), QStringLiteral("Leave Call")},
                  [this](int index) {
                      // "Leave Call" is the last button, so Escape or closing the box also leaves
                      // the call; staying takes an explicit "Stay".
                      if (index != 0) {
                          KTVideoCallManager::instance()->leaveRoom();
                          return;
                      }
                      // A second recording notice keeps the values saved by the first. If two
                      // boxes are open, the first "Stay" restores the devices and the next finds
                      // lateJoinHeld already false, so it doesn't undo what the user changed in
                      // between.
                      if (lateJoinHeld) {
                          lateJoinHeld = false;
                          setMicMuted(lateJoinMicMuted);
                          setCameraOn(!lateJoinCameraOff);
                      }
                      ensureRecordingBadge();
                      recordingBadge->show();
                      layoutNotices();
                  },
                  false, true);
}

void KTVideoViewController::transferToAnotherDeviceChosen()
{
    // The recording is made here and ends when the call leaves this computer: ask first.
    if (recorder && recorder->isRecording()) {
        presentDialog(QStringLiteral("Stop recording and transfer?"),
                      QStringLiteral("The recording is made on this computer and ends when the call leaves it."),
                      {QStringLiteral("Transfer"), QStringLiteral("Cancel")},
                      [this](int index) {
                          // "Cancel" and Escape give index 1, and both the call and its recording
                          // go on.
                          if (index == 0)
                              transferCall();
                      },
                      false, true);
        return;
    }
    transferCall();
}

// Asks the manager to hand the call to the user's other devices. An empty error means success and
// needs nothing more here; a timeout gets its own text, because the server's answer is unknown,
// and other errors are shown as given.
void KTVideoViewController::transferCall()
{
    KTVideoCallManager::instance()->transferCallToMyDevices(this, [this](const QString &error) {
        if (error.isEmpty())
            return;
        const QString informative =
            error == QLatin1String("timeout")
                ? QStringLiteral("The server did not answer. If your devices do not ring, rejoin the call from the "
                                 "meeting link or ask to be added again.")
                : QStringLiteral("The server refused it (%1). Rejoin the call from the meeting link or ask to be added "
                                 "again.")
                      .arg(error);
        presentDialog(QStringLiteral("The call could not be transferred"), informative, {QStringLiteral("OK")}, {},
                      false);
    });
}
