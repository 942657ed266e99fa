#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class KTFrameShareProvider;
class QColor;
class QWidget;

// The process-wide owner of the video call: the call's state machine, the engine page that carries
// the media (a page of our own resources in an embedded Chromium, created on first use) and the
// video signaling client. Screens and the application controller hold no call state of their own:
// they call these operations, read the state and listen to the signals.
//
// Made on first use with no parent; lives until the process ends. Everything runs on the GUI
// thread.
class KTVideoCallManager : public QObject
{
    Q_OBJECT
public:
    static KTVideoCallManager *instance();
    ~KTVideoCallManager() override;

    // Lifecycle.
    void connectWithAPIKey(const QString &apiKey);
    // Sign-out: ends a call (announced with didLeaveRoom) and takes signaling offline.
    void endSession();
    // Quit: ends a call silently and takes signaling offline.
    void shutdown();
    // After shutdown, before the application object ends: the engine's view and page go, then the
    // profile they use, while the web engine still runs. Nothing of the engine is used afterwards.
    void releaseEngine();
    void postCallStateDidChange();
    // Holds the screen saver off while true (asynchronous: never waits for the desktop).
    void setDisplaySleepInhibited(bool inhibited);

    // The engine page.
    QWidget *engineView();
    // Calls `ktEngine.<function>(<arguments as JSON>)` in the page, now or once it is ready, in
    // call order. Answers come back later as page messages.
    void callEngine(const QString &function, const QVariantList &arguments = {});
    // The Chromium switches start-up puts in place before the web engine first runs.
    static QString chromiumFlags();
    // Before the application object: the stored background choice (blur or a picture) needs the
    // page's WebGL, so start-up keeps OpenGL for it.
    static bool backgroundEffectsWantOpenGL();

    // Local media.
    // The ICE servers every peer connection uses: the STUN setting, then the registered TURN server.
    QVariantList iceServers() const;
    // Re-opens the microphone (in a room) after a phone call, keeping the mute state.
    void restartAudio();

    // Rooms.
    void joinRoom(const QString &room);
    // A scheduled meeting by its code or link; `handles` are rung once inside.
    void joinRoomWithCode(const QString &code, const QStringList &handles = {});
    // Creates a room for `handles`, enters it and rings them. Refused during a call.
    void callHandles(const QStringList &handles);
    void inviteHandles(const QStringList &handles);
    void cancelInviteForHandle(const QString &handle);
    void fetchRoomInfo(const QString &room, QObject *context, std::function<void(const QVariantList &)> completion);
    void leaveRoom();
    QDateTime meetingClosesAt() const;
    bool canExtendMeeting() const;
    // The completion gets an empty text on success, else the refusal's text; only while `context` lives.
    void extendMeetingByMinutes(int minutes, QObject *context, std::function<void(const QString &)> completion);
    QString organizerHandle() const;
    void setHostWidget(QWidget *widget);

    // Incoming calls.
    void acceptIncomingCall(const QString &room);
    void declineIncomingCall(const QString &room);
    // "Accept Without Camera": the next join starts its local media without opening the camera
    // (cleared by that start).
    void setCameraOffForNextJoin(bool off);
    // The completion gets an empty text on success, else the service's code ("not-in-call" when idle).
    void transferCallToMyDevices(QObject *context, std::function<void(const QString &)> completion);
    // Whether a second invitation rings while others are in the call (true unless switched off).
    bool callWaitingEnabled() const;
    void setCallWaitingEnabled(bool on);
    QString ringingRoom() const;

    // The stage.
    void setMicMuted(bool muted);
    void setCameraEnabled(bool on);
    bool isMicMuted() const;
    bool isCameraOn() const;
    void shareVideoChatChannel(const QString &uuid);
    QString videoChatChannel() const;
    void upsertTile(const QString &key, const QVariantMap &properties);
    void removeTile(const QString &key);
    void clearTiles();
    void setLayout(const QString &mode, const QString &activeSpeaker);
    QString activeSpeakerId() const;
    // {"key", "name", "level", "cameraOn", "isLocal", "isScreen"} per stage tile.
    QVariantList tileList() const;
    // {"id", "name", "micOn", "sharing", "controllable"} per remote peer, by name.
    QVariantList participants() const;

    // Call state.
    bool isInRoom() const;
    bool isJoining() const;
    QString roomId() const;
    int peerCount() const;
    bool isOrganizer() const;
    // The room was joined by a meeting code and carries the meeting's details.
    bool hasScheduledRoomInfo() const;
    // The meeting's details ("title", "display", "closesAt" ...); empty outside a scheduled meeting.
    QVariantMap scheduledRoomInfo() const;
    bool hasLocalVideo() const;
    // What the last start of local media found: a microphone it opened, and a camera to open
    // (also when the user joined with the camera off). Both false before the page answers.
    bool hasLocalAudio() const;
    bool isCameraAvailable() const;

    // Sharing: one of a screen (or window) share and a frame share ("slides") at a time.
    // Outcomes arrive as screenShareChanged; both flags are part of the call state.
    void startScreenShare();
    void stopScreenShare();
    bool isScreenShareActive() const;
    // Refuses with "Not in a call", "The screen is being shared" or "Something is already being
    // shared". The provider is kept only through a guarded pointer and never deleted here.
    bool startFrameShareWithProvider(KTFrameShareProvider *provider, QString *error);
    // Reasons: "call-ended", "call-ui", or the provider's own; posted with the end notification.
    void stopFrameShare(const QString &reason);
    bool isFrameShareActive() const;
    // The shared display in device pixels while a whole display is shared, else a null rectangle.
    QRect sharedDisplayGeometry() const;
    bool shareIncludesWidget(QWidget *widget) const;

    // Peer requests and remote control over the peers' "control" channels.
    void sendControl(const QVariantMap &message, const QString &peerId);
    void requestControlOfPeer(const QString &peerId);
    void respondToControlRequestFromPeer(const QString &peerId, bool accept, const QString &reason);
    void setRemoteControlPaused(bool paused);
    bool isRemoteControlPaused() const;
    // Ends control in both roles: of a peer's screen and of this screen by a peer.
    void endRemoteControl();
    void stopBeingControlled();
    bool peerScreenIsControllable(const QString &peerId) const;
    QString lastControlDenial() const;
    QString controllingPeerId() const;
    QString controlledByPeerId() const;
    void mutePeer(const QString &peerId);
    void muteAllPeers();
    void askPeerToShareScreen(const QString &peerId);
    void respondToShareAsk(const QString &peerId, bool ok);
    // Captures pointer and keys over a tile of the page (a peer's "#screen" tile) while active.
    void setControlCapture(const QString &key, bool active, double aspect);
    void forwardRemoteMouse(QPointF point, const QString &event, int button);
    void forwardRemoteScroll(QPointF point, double dx, double dy);
    void forwardRemoteKey(quint16 key, bool down, quint64 flags);

    // A still of one stage tile; the completion runs once, later, with the picture or a null
    // image (3 s at most), unless `context` is gone by then. A null context means the manager.
    void grabFrame(const QString &key, QObject *context, std::function<void(const QImage &)> completion);

    // Background effects: 0 none, 1 blur, 2 picture (the colour or image set last).
    void setBackgroundMode(int mode);
    int backgroundMode() const;
    void setBackgroundColor(const QColor &colour);
    // False when the file cannot be read as an image; the previous picture stays.
    bool setBackgroundImage(const QString &path);

    // Recording: the organizer asks every peer first (recordingConsentGranted or
    // recordingConsentDeniedBy), then a KTCallRecorder drives startRecording/stopRecording and
    // receives recordingChunk; start and stop are announced with broadcastRecordingState.
    void requestRecordingConsent();
    bool isConsentPollRunning() const;
    void respondToRecordingRequest(bool ok);
    void broadcastRecordingState(bool active);
    bool isRecordingActive() const;
    void startRecording();
    void stopRecording();
    void setRecordingAudioMuted(bool muted);

Q_SIGNALS:
    void didJoinRoom(const QString &room, const QString &errorMessage, const QString &errorCode, const QString &opensAt);
    void didStartLocalVideo(bool hasVideo);
    void didAddRemoteVideoTrack(const QString &peerId, const QString &name);
    void peerDidLeave(const QString &peerId);
    void peerIceStateChanged(const QString &peerId, const QString &state);
    void didLeaveRoom();
    void didUpdateAudioLevels(const QVariantMap &levels, const QString &activeSpeakerId);
    void screenShareChanged(bool active, const QString &error);
    void didGoOnline();
    void registrationFailed(const QString &errorCode);
    void signalingDidDisconnect();
    void incomingCall(const QString &room, const QString &fromHandle, const QString &fromName,
                      const QVariantList &participants);
    void ringCanceled(const QString &room, const QString &reason);
    void startVideoRing();
    void stopVideoRing();
    void inviteeDidRespond(const QString &handle, bool accepted, const QString &reason);
    void didSendInvites(const QVariantMap &ack);
    void scheduledRoomClosed(const QString &code, const QString &reason);
    void meetingClosesAtChanged(const QDateTime &closesAt, const QString &byName);
    void recordingRequestedBy(const QString &name);
    void recordingConsentGranted();
    void recordingConsentDeniedBy(const QString &name);
    void recordingStateChanged(bool recording, const QString &byName);
    void recordingInProgressLateJoinBy(const QString &name);
    void recordingChunk(const QByteArray &bytes, bool last);
    void recordingFailed(const QString &message);
    void peerScreenShareStarted(const QString &peerId, const QString &name, bool hasTrack);
    void peerScreenShareStopped(const QString &peerId);
    void peerCameraChanged(const QString &peerId, bool on);
    void peerMicChanged(const QString &peerId, bool on);
    void videoChatChannelResolved(const QString &uuid);
    void mutedByOrganizer(const QString &name);
    void shareAskFromPeer(const QString &peerId, const QString &name);
    void shareAskAnsweredByPeer(const QString &peerId, const QString &name, bool accepted, bool alreadySharing);
    void controlRequestFromPeer(const QString &peerId, const QString &name);
    void beingControlledBy(const QString &peerId, const QString &name, bool paused);
    void controlResponseFromPeer(const QString &peerId, bool granted, double contentAspect);
    void controlOfPeerEnded(const QString &peerId, const QString &reason);
    void tileActionRequested(const QString &key, const QString &action);
    void stageActivity();
    void backgroundEffectUnavailable(const QString &why);
    void engineProblem(const QString &message);

public:
    class Private;

private:
    KTVideoCallManager();

    friend class Private;
    friend struct KTVideoCallManagerTestAccess;
    Private *d;
};
