#pragma once

#include "KTEmbeddable.h"

#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class KTCallRecorder;
class KTVideoChipView;
class KTVideoCircleButton;
class KTVideoFlowWidget;
struct KTVideoSignalingError;
class QCalendarWidget;
class QComboBox;
class QFrame;
class QMenu;
class QTimeEdit;
class QTimeZone;
class KTVideoHubTileView;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QHBoxLayout;
class QPushButton;
class QStackedWidget;
class QTimer;

// The video screen: the hub (start a call, join by code, schedule) while not in a call, and the
// call page (the engine's stage with notices, the round call bar and the meeting chat panel)
// while in one. It follows KTVideoCallManager only through its signals and never runs media.
//
// The pieces that describe this screen name a few members twice; the names used here:
//   pageStack → mainStack, statusLabel → hubStatusLabel, stage → stageView, toolbar → callBar,
//   setInCall → setInCallControls, fitCallBar → layoutToolbar, applyLayout → applyStageLayout,
//   refreshStatusLine / videoPresenceChanged → updateHubStatus, refreshHubChips → refreshHubSelection,
//   isFullScreenQuery → fullScreenQuery, bannerGeneration → noticeGeneration,
//   warningDialog → closingDialog, clearMeetingWarnings → retireNotices,
//   requestingConsent → recordingConsentPending, borrowedChatView → chatPanelWidget,
//   videoChatChannel → videoChatUuid, setChatBadge → setChatBadgeVisible,
//   stepAsideBanner → phoneBanner, stepAsideMicMuted/CameraOff → savedMicMuted/CameraOff,
//   screenPreviewStill/Paused → selfShareStill/Paused, stillGeneration → selfShareGeneration,
//   peerStates → tileProps, ringStatusBox → ringPanel, titleText → title,
//   controlsHideTimeout → hideControlsIfIdle, stageActivitySeen → handleStageActivity,
//   meetingClosedByServer → handleScheduledRoomClosed, acceptingCall → cameraOffOnJoin,
//   didJoinRoom/didLeaveRoom handlers → handleDidJoinRoom/handleDidLeaveRoom,
//   pickedHandles/pickedNames → hubSelectedHandles/hubSelectedNames, chipsBox → hubChipStrip,
//   startCallButton → startButton, hubSearchEdit → hubSearchField, peoplePane → hubPickerPanel,
//   readyPane/readyLabel → linkReadyPanel/linkReadyLabel, codeEdit → joinCodeField,
//   joinCodeButton → joinButton, meetingInfo → scheduledMeeting, settingUpMeeting → creatingMeeting,
//   pendingMeetingCode/pendingOpensAt → waitingCode/waitingOpensAt,
//   opensCountdownTimer → countdownTimer, updateOpensCountdown → updateCountdown,
//   waitForMeetingToOpen → showWaitingCountdown, cancelPendingJoin → stopWaitingCountdown,
//   startAdHocMeeting → startInstantMeeting, showMeetingReady → showLinkReady,
//   showMeetingLinkMenu → showShareMenu, joinReadyMeeting → joinCreatedMeeting,
//   readyPaneBack → leaveLinkReadyPanel, joinCodeEntered → joinFromCodeField,
//   updateJoinCodeButton → updateJoinButton, applyAccentButtonStyle → applyPrimaryStyle,
//   contactsLoadedAt → contactsCacheTime, appointmentBoot → apptBoot,
//   scheduleDateText → scheduleDate, customTimeEdit → otherTimeEdit, customTimeChosen → otherTimeMode,
//   schedulePeopleEdit/schedulePeoplePopup → inviteeField/inviteeSuggestionList,
//   sameVideoInvitee → isSamePerson, videoInviteePhoneDigits → guestPhoneDigits,
//   stripHandle → normalizedHandle, explainEmailWithoutHandle → explainNoHandleForEmail,
//   videoContactSearchHook/contactsHook (and the extension lookup) → KTVideoPeopleHooks.
class KTVideoViewController : public QWidget, public KTEmbeddable
{
    Q_OBJECT
public:
    // Chat side panel hooks of the application controller: the panel provider gets the
    // participants ({"name", "handle"}), the conversation uuid and a close function.
    using ChatPanelProvider =
        std::function<QWidget *(const QVariantList &participants, const QString &uuid, std::function<void()> close)>;
    using ShowChatInShell = std::function<bool(const QString &uuid)>;

    explicit KTVideoViewController(QWidget *parent = nullptr);
    ~KTVideoViewController() override;

    // KTEmbeddable
    QString surfaceTitle() const override { return title; }
    QSize minimumSurfaceSize() const override { return QSize(320, 480); }

    // Hooks of the application controller.
    std::function<bool()> fullScreenQuery;
    ChatPanelProvider chatPanelProvider;
    ShowChatInShell showChatInShell;

    // Entry points of the application controller.
    void stepAsideForPhoneCall();
    void endPhoneCallStepAside();
    void acceptIncomingCall(const QString &room);
    void joinRoomWithCode(const QString &code, const QStringList &handles = {});
    void startCallWithHandles(const QStringList &handles);
    // At sign-out or a change of account: forgets everything the screen holds of the old account
    // (boot bundle, account users, contacts, the meeting set up last, picked people, results,
    // invitees, the schedule form and a meeting it waits for). Replies still on their way for the
    // old account are dropped.
    void resetForAccountChange();

    // Background effects (also handed to the preferences by the application controller).
    struct BackgroundChoiceEntry
    {
        int choice = 0;
        QIcon icon;
        QString text;
        bool separatorBefore = false;
    };
    static const QVariantList &presetBackgrounds();
    static int presetIndexForFile(const QString &file);
    static int currentBackgroundChoice();
    static QList<BackgroundChoiceEntry> backgroundChoices();
    static QMenu *buildBackgroundMenu(QWidget *parent);
    static void applyBackgroundChoice(int choice, QWidget *window);
    static void applySavedBackground();

    // Input helpers of the hub and the schedule form.
    static QString normalizedHandle(const QString &text);
    static QString digitsOnly(const QString &text);
    static bool looksLikeEmail(const QString &text);
    static QString guestPhoneDigits(const QString &text);
    static bool isSamePerson(const QVariantMap &a, const QVariantMap &b);
    // The phone digits of a hub query (empty when it is not phone-like).
    static QString phoneDigitsOfQuery(const QString &query);
    // The local matches of a query over a list of contact summaries (the work of localHubCandidates).
    static QVariantList matchLocalPeople(const QVariantList &contacts, const QString &query, const QString &digits);
    static QString slotLabel(const QString &startLocal);
    void updateFullScreenButton();
    void returnChatPanel();
    void saveWindowFrame();
    static bool restoreWindowFrame(QWidget *widget);

    // Every message box of the screen: title "Keltrano Voice", plain text, buttons in order (the
    // first default, the last escape unless `defaultIndex` names another default), answered with
    // the button's index or -1. A box opened with `belongsToCall` closes unanswered when the call
    // ends. Returns the box, which deletes itself when closed.
    QMessageBox *presentDialog(const QString &text, const QString &informative, const QStringList &buttons,
                               std::function<void(int)> choice, bool demandAttention, bool belongsToCall = false,
                               int defaultIndex = 0);

    // The stage: the only way the screen changes a tile.
    void setTileProps(const QString &key, QVariantMap props);
    void showMeetingBanner(const QString &text, bool autoHide);

Q_SIGNALS:
    void fullScreenRequested(bool fullScreen);
    void chatPanelReturned(QWidget *panel);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend struct KTVideoViewControllerTestAccess;

    // Construction.
    void buildHubPage();
    QWidget *buildStartCallPage();
    QWidget *buildJoinPage();
    QWidget *buildSchedulePage();
    void buildCallPage();
    KTVideoCircleButton *makeCallBarButton(const QString &symbol, const QString &tip, const QColor &fill);
    void connectCallManager();
    static void applyPrimaryStyle(QPushButton *button, bool on);
    // A row that centres `widget` in the page, as wide as the page up to `maximumWidth`: the hub's
    // panels keep their widths on a wide screen and narrow with a narrow pane.
    static QHBoxLayout *centredUpTo(QWidget *widget, int maximumWidth);
    // The buttons in one centred row, or in rows of their own where the page is narrower.
    static QHBoxLayout *buttonRow(QWidget *parent, const QList<QPushButton *> &buttons);
    void connectRequests();

    // Hub.
    void selectHubTile(int index);
    void updateHubStatus();
    void refreshStatusLineSoon();
    void refreshHubSelection();
    void updateJoinButton();
    void joinFromCodeField();
    void showWaitingCountdown(const QString &code, const QString &opensAt);
    void updateCountdown();
    static QString countdownText(qint64 leftMs);
    void stopWaitingCountdown();
    void handleScheduledRoomClosed(const QString &code, const QString &reason);

    // Hub people search, ringing and meetings with a link.
    void hubSearchTextChanged();
    QString currentHubQuery() const;
    void runHubSearch(const QString &query);
    QVariantList localHubCandidates(const QString &query, const QString &digits) const;
    void explainNoMatchForNumber(const QString &digits);
    void explainNoHandleForEmail(const QString &query);
    void applyHubPresence(const QString &query, const QString &handle, const QVariantMap &user);
    void mergeHubServerResults(const QString &query, const QVariantList &users);
    void setHubResults(const QVariantList &rows);
    void renderHubResults();
    void pickHubResult(int row);
    void addHubSelection(const QString &handle);
    void hubStartClicked();
    void loadContactsIfStale();
    void askToCallHandles(const QStringList &handles, int otherCount);
    void setRingStatus(const QString &status, const QString &handle, bool final);
    void removeRingEntry(const QString &handle);
    void clearRingEntries();
    void handleDidSendInvites(const QVariantMap &ack);
    void handleInviteeDidRespond(const QString &handle, bool accepted, const QString &reason);
    void plusClicked();
    void startInstantMeeting();
    void instantMeetingCreated(const QDateTime &start, const QVariantMap &result, const KTVideoSignalingError &error);
    void showLinkReady();
    void leaveLinkReadyPanel();
    void copyMeetingLink();
    void showShareMenu(QWidget *anchor);
    void joinCreatedMeeting();

    // Appointment requests and the schedule form.
    using ApptCompletion = std::function<void(const QVariant &value, const QString &error, const QString &errorCode)>;
    void apptRequest(const QByteArray &method, const QString &path, const QVariantMap &body, ApptCompletion completion);
    void ensureAppointmentBoot(std::function<void(const QVariantMap &boot, const QString &error)> completion);
    void loadAccountUsers();
    static QVariantMap mySchedule(const QVariantMap &boot);
    static QVariantMap videoMeetingType(const QVariantMap &schedule, const QVariantMap &boot);
    QTimeZone scheduleTimeZone() const;
    void prepareScheduleForm();
    void applyScheduleBoot(const QVariantMap &boot, const QString &error);
    void fetchOpenSlots();
    void applyOpenSlots(int generation, const QVariant &value, const QString &error);
    void rebuildSlotButtons();
    void selectSlot(int index);
    void toggleDatePopup();
    void pickScheduleDate(const QDate &date);
    void updateScheduleDateButton();
    void otherTimeToggled(bool checked);
    QDateTime chosenMeetingStart() const;
    void scheduleMeetingClicked();
    void bookVideoMeeting(const QString &title, const QDateTime &start, int minutes, const QList<QVariant> &invitees,
                          std::function<void(const QMap<QString, QVariant> &appointment, const QString &error)> completion);
    void showScheduledConfirmation();
    void resetScheduleForm();
    void resetScheduleFormState();
    void inviteeTextChanged(const QString &text);
    void runSchedSearch(const QString &query);
    void mergeInviteeContacts(const QString &query, const QVariantList &summaries);
    void renderInviteeSuggestions();
    void placeInviteeSuggestions();
    void clearInviteeField();
    void renderInvitees();
    void inviteeReturnPressed();
    void addInvitee(const QVariantMap &entry);

    // Joining and leaving.
    void handleDidJoinRoom(const QString &room, const QString &errorMessage, const QString &errorCode,
                           const QString &opensAt);
    void handleDidLeaveRoom();
    void takeEngineView();
    void updateTitle();

    // Call page and bar.
    void setInCallControls(bool on);
    void setControlsHidden(bool hidden);
    void hideControlsIfIdle();
    void handleStageActivity();
    void layoutToolbar();
    void layoutCallBar();
    void applyStageLayout();
    void hangUpClicked();
    void fullScreenClicked();
    void layoutClicked();
    void chatClicked();
    void moreClicked();

    // Stage tiles and notices.
    void handlePeerIceStateChanged(const QString &peerId, const QString &state);
    void handleDidAddRemoteVideoTrack(const QString &peerId, const QString &name);
    void handlePeerCameraChanged(const QString &peerId, bool on);
    void handlePeerMicChanged(const QString &peerId, bool on);
    void handlePeerDidLeave(const QString &peerId);
    void handleDidUpdateAudioLevels(const QVariantMap &levels, const QString &speakerId);
    void handleRecordingStateChanged(bool recording, const QString &byName);
    void handleMeetingClosesAtChanged(const QDateTime &closesAt, const QString &byName);
    void handleBeingControlledBy(const QString &peerId, const QString &name, bool paused);
    void handleEngineProblem(const QString &message);
    void handleBackgroundEffectUnavailable(const QString &why);
    void ensureRecordingBadge();
    void layoutNotices();
    void placeEngineView();
    void layoutRingPanel();
    void retireNotices();
    void clearStageTiles();
    void extendMeeting();
    void armMeetingEndWarning();
    void showMeetingEndWarning();

    // Local media.
    void setMicMuted(bool muted);
    void setCameraOn(bool on);
    // A microphone or camera the call could not open: its button says so whatever it is
    // pressed to; with `announce` the stage says it too.
    void showLocalDeviceState(bool announce);
    void handleDidStartLocalVideo(bool hasVideo);
    void handleMutedByOrganizer(const QString &name);
    void callScreenShareChanged(bool active, const QString &error);

    // Recording, peers' requests and the own share.
    void recordClicked();
    void stopRecording();
    void recordingRequestedBy(const QString &name);
    void handleRecordingConsentGranted();
    void handleRecordingConsentDeniedBy(const QString &name);
    void controlRequestFromPeer(const QString &peerId, const QString &name);
    void denyOtherControlQuestions(const QString &allowedPeer);
    void shareAskFromPeer(const QString &peerId, const QString &name);
    void shareClicked();
    void showSelfShareTile(bool isSlides);
    void updateSelfSharePause(bool force);
    void captureFirstFrame(int generation, int attempt, std::function<void()> completion);

    // A peer's shared screen and remote control of it.
    void handlePeerScreenShareStarted(const QString &peerId, const QString &name, bool hasTrack);
    void handlePeerScreenShareStopped(const QString &peerId);
    void updateRequestControlAction(const QString &peerId);
    void setControlOffer(const QString &peerId, const QVariantMap &offer);
    void handleTileActionRequested(const QString &key, const QString &action);
    void requestControlClicked(const QString &peerId);
    void handleControlResponseFromPeer(const QString &peerId, bool granted, double contentAspect);
    void stopControllingPeer();
    void handleControlOfPeerEnded(const QString &peerId, const QString &reason);
    void handleShareAskAnsweredByPeer(const QString &peerId, const QString &name, bool accepted, bool alreadySharing);
    void forgetRemoteControl();

    // Questions.
    void recordingLateJoinBy(const QString &name);
    void transferToAnotherDeviceChosen();
    void transferCall();
    void closeCallQuestions();

    // Meeting chat.
    void roomInfoForChat(const QString &room, const QString &ownHandle, const QVariantList &participants);
    void openVideoChatForRoom(const QString &room, const QVariantList &participants, const QStringList &handles);
    void openChatPanel(const QVariantList &participants, const QString &uuid);
    void setChatBadgeVisible(bool show);
    void videoChatChannelResolved(const QString &uuid);
    void handleNewChatMessageForBadge(const QVariant &payload);

    // Frame and pages.
    QStackedWidget *mainStack = nullptr;
    QWidget *hubPage = nullptr;
    QLabel *hubStatusLabel = nullptr;
    QList<KTVideoHubTileView *> hubTiles;
    QStackedWidget *hubPageStack = nullptr;
    int hubTileIndex = 0;
    QWidget *hubPickerPanel = nullptr;
    QWidget *linkReadyPanel = nullptr;
    QLabel *linkReadyLabel = nullptr;
    QLineEdit *hubSearchField = nullptr;
    QListWidget *hubResultList = nullptr;
    QWidget *hubChipStrip = nullptr;
    QPushButton *startButton = nullptr;
    QLineEdit *joinCodeField = nullptr;
    QPushButton *joinButton = nullptr;
    // Why the code in the field could not be joined; stays until the field changes.
    QLabel *joinErrorLabel = nullptr;
    void showJoinError(const QString &text);
    void applyJoinErrorColor();
    // A change of light and dark: the colours the screen set by hand follow it.
    void followAppearance();
    void applyChatBadgeColor();
    QWidget *scheduleFirstField = nullptr;
    QLabel *hubStartHint = nullptr;
    // The start page's heading wraps only in a pane narrower than it: a word-wrapped label is
    // first laid out at a height for a width it does not get.
    QLabel *hubHeading = nullptr;
    void fitHubHeading();
    QPushButton *linkCopyButton = nullptr;
    QPushButton *linkShareButton = nullptr;
    QPushButton *linkJoinButton = nullptr;

    // Schedule form.
    QWidget *scheduleForm = nullptr;
    QLineEdit *scheduleTitleField = nullptr;
    QPushButton *scheduleDateButton = nullptr;
    QFrame *scheduleDatePopup = nullptr;
    QCalendarWidget *scheduleCalendar = nullptr;
    QComboBox *scheduleLengthBox = nullptr;
    QLabel *slotStatusLabel = nullptr;
    KTVideoFlowWidget *slotFlow = nullptr;
    QList<QPushButton *> slotButtons;
    QPushButton *otherTimeButton = nullptr;
    QTimeEdit *otherTimeEdit = nullptr;
    QLineEdit *inviteeField = nullptr;
    QListWidget *inviteeSuggestionList = nullptr;
    KTVideoFlowWidget *inviteeChipFlow = nullptr;
    QPushButton *scheduleButton = nullptr;
    QLabel *scheduleStatusLabel = nullptr;
    QWidget *scheduledPanel = nullptr;
    QLabel *scheduledLabel = nullptr;
    QPushButton *scheduledJoinButton = nullptr;

    QWidget *callPage = nullptr;
    QWidget *stageView = nullptr;
    QPointer<QWidget> engineView;
    QWidget *callBar = nullptr;
    QWidget *sidePanel = nullptr;
    KTVideoCircleButton *shareButton = nullptr;
    KTVideoCircleButton *cameraButton = nullptr;
    KTVideoCircleButton *hangUpButton = nullptr;
    KTVideoCircleButton *muteButton = nullptr;
    KTVideoCircleButton *moreButton = nullptr;
    KTVideoCircleButton *fullScreenButton = nullptr;
    KTVideoCircleButton *layoutButton = nullptr;
    KTVideoCircleButton *addPeopleButton = nullptr;
    KTVideoCircleButton *chatButton = nullptr;
    KTVideoCircleButton *recordButton = nullptr;
    QWidget *chatBadge = nullptr;
    bool chatBadgeWanted = false;

    QWidget *ringPanel = nullptr;
    QWidget *meetingBanner = nullptr;
    QLabel *meetingBannerLabel = nullptr;
    QWidget *phoneBanner = nullptr;
    QWidget *recordingBadge = nullptr;
    QWidget *controlBanner = nullptr;
    QLabel *controlBannerLabel = nullptr;
    QPushButton *controlPauseButton = nullptr;
    QPushButton *controlStopButton = nullptr;
    KTCallRecorder *recorder = nullptr;
    QHash<QString, QWidget *> ringRows;
    QStringList ringOrder;

    // Call state of the screen.
    bool inCall = false;
    bool micMuted = false;
    bool cameraOff = false;
    bool speakerLayout = true;
    QString activeSpeakerId;
    bool controlsHidden = false;
    bool cursorHidden = false;
    bool startingCall = false;
    QHash<QString, QVariantMap> tileProps;
    QSet<QString> mutedPeers;
    bool selfSharePaused = false;
    QImage selfShareStill;
    int selfShareGeneration = 0;
    bool steppedAside = false;
    bool savedMicMuted = false;
    bool savedCameraOff = false;
    bool cameraOffOnJoin = false;
    bool recordingConsentPending = false;
    // Remote control of a peer's shared screen: the offer shown on each controllable peer's screen
    // tile, the peer controlled now, and the generation that disarms a stale answer time-out.
    QHash<QString, QVariantMap> controlOffers;
    QString controlledPeerId;
    int controlRequestGeneration = 0;
    // How long a control request waits for its answer; tests shorten it.
    static inline int controlAnswerTimeoutMs = 30000;
    // The late joiner's notice: what to give back on "Stay".
    bool lateJoinHeld = false;
    bool lateJoinMicMuted = false;
    bool lateJoinCameraOff = false;
    int noticeGeneration = 0;
    QPointer<QMessageBox> closingDialog;
    QList<QPointer<QMessageBox>> callQuestions;
    QString videoChatUuid;
    QPointer<QWidget> chatPanelWidget;
    int callGeneration = 0; // moves on when a call ends: late replies of the old call open nothing

    // Waiting for a scheduled meeting to open.
    QString waitingCode;
    QDateTime waitingOpensAt;

    // Hub people and meetings.
    QVariantList hubResults;
    QStringList hubSelectedHandles;
    QHash<QString, QString> hubSelectedNames;
    QVariantList contactsCache;
    QDateTime contactsCacheTime;
    bool creatingMeeting = false;
    QVariantMap scheduledMeeting;
    // Moves on at every change of account: replies and timers of the old account do nothing.
    int accountGeneration = 0;

    // Appointment service and the schedule form.
    QVariantMap apptBoot;
    QVariantList accountUsers;
    QString scheduleDate;
    QVariantList openSlots;
    int selectedSlot = -1;
    bool otherTimeMode = false;
    int slotRequestGeneration = 0;
    qint64 scheduleResourceId = 0;
    qint64 scheduleTypeId = 0;
    int scheduleTypeMinutes = 0;
    QVariantList invitees;
    QVariantList inviteeSuggestions;

    QTimer *hubSearchTimer = nullptr;
    QTimer *inviteeSearchTimer = nullptr;
    QTimer *controlsHideTimer = nullptr;
    QTimer *countdownTimer = nullptr;
    QPointer<QWidget> trackedWindow;
    QString title;
};
