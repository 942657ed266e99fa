#pragma once

#include "KTFrameShareProvider.h"
#include "KTRemoteInputInjector.h"
#include "KTVideoCallManager.h"
#include "KTVideoPeer.h"

#include <QHash>
#include <QImage>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class KTVideoEnginePage;
class KTVideoScreenCapturer;
class KTWebBridge;
class QTimer;
class QWebEngineProfile;

// The call state and the internal steps of the manager, shared by its source files: one file per
// topic (lifecycle, engine host, screen saver, and those the later topics add).
class KTVideoCallManager::Private
{
public:
    explicit Private(KTVideoCallManager *owner)
        : q(owner)
    {
    }

    KTVideoCallManager *q;

    // ---- The call (changes that matter elsewhere are posted as the call-state notification) ----
    bool inRoom = false;
    bool joining = false;
    QString roomId;
    bool organizer = false;
    QVariantMap roomInfo;
    QStringList pendingInviteHandles;
    QSet<QString> invitedHandles;
    QString inviterHandle;
    QString ringingRoom;
    QHash<QString, QString> ringOrigins;
    // Raised by every start of local media and every teardown; older answers are ignored.
    int generation = 0;
    std::function<void()> pendingLocalMedia;
    QTimer *localMediaTimer = nullptr;
    bool localHasVideo = false;
    bool localHasAudio = false;
    bool cameraAvailable = false;
    bool cameraRequested = false;
    bool cameraOn = false;
    bool cameraOffForNextJoin = false;
    // The camera of a call joined with it off: opened when the user turns the camera on.
    QVariantMap cameraHeldBack;
    bool micMuted = false;
    QTimer *pollTimer = nullptr;
    QString activeSpeakerId;
    QString speakerCandidateId;
    int speakerCandidateCount = 0;
    QMap<QString, KTVideoPeer> peers;
    QHash<QString, QTimer *> iceGraceTimers;
    bool resyncPending = false;
    QString videoChatChannel;
    int backgroundMode = 0;
    QString backgroundImage;
    bool screenShareActive = false;
    bool remoteControlOffered = false;
    bool frameShareActive = false;
    QPointer<KTFrameShareProvider> frameShareProvider;
    QImage pendingFrame;
    QTimer *frameTimer = nullptr; // made with the manager
    KTVideoScreenCapturer *screenCapturer = nullptr; // made with the manager
    QString controlRequestedOf;
    QString controllingPeerId;
    QString lastControlDenial;
    QString controlledByPeerId;
    bool remoteControlPaused = false;
    bool remoteInputLogged = false;
    std::unique_ptr<KTRemoteInputInjector> remoteInputInjector;
    int grabTokenCounter = 1;
    struct PendingGrab
    {
        QPointer<QObject> context;
        std::function<void(const QImage &)> completion;
    };
    QHash<int, PendingGrab> pendingGrabs;
    // A recording announced by a peer, or this user's own (ownRecording).
    bool recordingActive = false;
    bool ownRecording = false;
    QSet<QString> consentOutstanding;
    bool consentDenied = false;
    bool consentPollRunning = false;
    // Peers of the poll whose request waits for their control channel to open.
    QSet<QString> consentUnsent;
    // Any answer (or a request sent) restarts it; when it fires the silent peers count as refusing.
    QTimer *consentTimer = nullptr;
    QString recordingRequester;
    QPointer<QWidget> hostWidget;

    // ---- Screen saver ----
    bool displaySleepInhibited = false;
    quint32 inhibitCookie = 0;
    bool inhibitInFlight = false;

    // ---- Engine host ----
    QWebEngineProfile *engineProfile = nullptr;
    KTVideoEnginePage *enginePage = nullptr;
    KTWebBridge *engineBridge = nullptr;
    // Shown by the video screen, which borrows it as a child of its stage.
    QPointer<QWidget> engineView; // a QWebEngineView
    bool pageReady = false;
    bool engineUnavailableSaid = false; // the web engine cannot show pages, and the user was told
    QStringList pendingScripts;

    static const QUrl &engineUrl();
    static void log(const QString &text);

    // Lifecycle and the call.
    void connectSignaling();
    void tearDownCall(bool announcePeers);
    void handleSignalingLost();
    // The sound server the call was joined on, followed while the call is up: the web engine finds
    // a server started again only for calls joined on it, so a call that has lost its own says so.
    void followSoundServer();
    void soundServerChanged();
    quint64 soundServerAtJoin = 0;
    bool saidSoundServerChanged = false;
    void handleInviteCanceled(const QString &room, const QString &reason);

    // Engine host.
    void ensureEngine();
    void createEnginePage();
    void makeEngineView();
    void flushPendingScripts();
    void handleBridgeMessage(const QString &handler, const QVariant &body, const QUrl &pageUrl);
    void handleEngineMessage(const QVariantMap &message);
    void handleRenderProcessTerminated(int status, int exitCode);
    void handleEngineStopped();

    // Page messages: one handler per type, listed in the router's table (engineRoutes). A handler
    // marked as about a peer runs only for a peer in the peer table.
    using EngineHandler = void (Private::*)(const QVariantMap &message, const QString &peer);
    struct EngineRoute
    {
        EngineHandler handler = nullptr;
        bool aboutPeer = false;
    };
    static const QHash<QString, EngineRoute> &engineRoutes();
    void engineReady(const QVariantMap &message, const QString &peer);
    void engineLog(const QVariantMap &message, const QString &peer);
    void engineMediaError(const QVariantMap &message, const QString &peer);
    void engineActivity(const QVariantMap &message, const QString &peer);
    void engineLocalMedia(const QVariantMap &message, const QString &peer);
    void engineCameraStarted(const QVariantMap &message, const QString &peer);
    void engineCameraSwitch(const QVariantMap &message, const QString &peer);
    void engineSignal(const QVariantMap &message, const QString &peer);
    void engineIce(const QVariantMap &message, const QString &peer);
    void engineRemoteTrack(const QVariantMap &message, const QString &peer);
    void engineChannel(const QVariantMap &message, const QString &peer);
    void engineLevels(const QVariantMap &message, const QString &peer);
    void engineTileAction(const QVariantMap &message, const QString &peer);
    void engineScreenShare(const QVariantMap &message, const QString &peer);
    void engineScreenShareEnded(const QVariantMap &message, const QString &peer);
    void engineFrame(const QVariantMap &message, const QString &peer);
    void engineControl(const QVariantMap &message, const QString &peer);
    void engineControlInput(const QVariantMap &message, const QString &peer);
    void engineRecChunk(const QVariantMap &message, const QString &peer);
    void engineRecError(const QVariantMap &message, const QString &peer);
    void engineSegmentation(const QVariantMap &message, const QString &peer);

    // Sharing.
    void makeShareMembers();
    void endScreenShare(const QString &error);
    void receiveFrame(const QImage &frame);
    void pushPendingFrame();
    void broadcastScreenShareState(bool active);

    // Control messages and remote control.
    QString peerName(const QString &peerId) const;
    void handleControlMessage(const QVariantMap &message, const QString &peerId);
    void handleRemoteInput(const QString &type, const QVariantMap &message, const QString &peerId);

    // Recording.
    QString ownRecordingName() const;
    void handleRecordingRequest(const QVariantMap &message, const QString &peerId);
    void handleRecordingAnswer(const QVariantMap &message, const QString &peerId);
    void handleRecordingState(const QVariantMap &data, const QString &peerId);
    void askForConsent(const QString &peerId);
    void consentRefusedBy(const QString &peerId);
    void finishConsentPollIfDone();
    void consentTimedOut();
    void endConsentPoll();
    void peerLeftRecording(const QString &peerId);
    void peerChannelOpened(const QString &peerId);

    // Background effects.
    QVariantMap backgroundEffectMap(int mode, const QString &image) const;
    static QString backgroundImageDataUrl(const QString &path);
    static QString backgroundColorDataUrl(const QColor &colour);
    // The image as RGB JPEG in a data URL; empty when it cannot be encoded.
    static QString jpegDataUrl(const QImage &image, int quality);

    // Local media.
    static bool segmentationKitPresent();
    QVariantMap backgroundConfig() const;
    // Opens the devices in the page and runs `step` once they answered or after 12 s.
    void startLocalMedia(std::function<void()> step);
    void localMediaTimedOut();
    void cameraDidChange();

    // Rooms.
    static QDateTime parseMeetingTime(const QString &text);
    bool beginJoin(const char *operation);
    void completeJoinOfRoom(const QString &room, const QVariantList &participants);
    void pollTick();
    void rememberInvitedHandles(const QStringList &handles);
    void handleRoomClosed(const QString &room, const QString &code, const QString &reason);
    void handleRoomExtended(const QVariantMap &info);

    // The peer mesh.
    // The peer's record, made when new; null when the room is full (refused and logged).
    KTVideoPeer *createPeer(const QString &peerId, const QString &name, bool offer);
    QVariantMap screenShareState(bool active) const;
    void handlePeerJoined(const QString &peerId, const QString &handle, const QString &name);
    void handleSignal(const QString &peerId, const QVariantMap &data);
    void startIceGrace(const QString &peerId);
    void iceGraceExpired(const QString &peerId, QTimer *timer);
    void cancelIceGrace(const QString &peerId);
    void closePeer(const QString &peerId);
    void resyncLocalAudioAfterTopologyChange();
    void tuneEncoding();

    // Ringing.
    void handleIncomingCall(const QString &room, const QString &fromHandle, const QString &fromName,
                            const QVariantList &participants);

    // The stage.
    void sendToEveryPeer(const QVariantMap &data);
    void updateActiveSpeaker();

    // Screen saver.
    void whenScreenSaverPresent(std::function<void()> then, bool forgetCookieWhenAbsent);
    void inhibitScreenSaver();
    void releaseScreenSaver();
};
