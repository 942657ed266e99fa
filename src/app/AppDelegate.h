#pragma once

#include "KTCommandPalette.h"
#include "KTSingleInstance.h"
#include "SIPCallInfo.h"
#include "SideCarHeldCallInfo.h"

#include <QDateTime>
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class AppointmentsViewController;
class ApptChatTileController;
class ChatViewController;
class BrowserViewController;
class CallViewController;
class KTServiceViewController;
struct KTServiceEntry;
class Contact;
struct KTPaletteResult;
class CodePairingViewController;
class DialViewController;
class IncomingViewController;
class KTPhoneViewController;
class KeypadViewController;
class TransferViewController;
class QAbstractButton;
class QAction;
class QFrame;
class QMenu;
class QSystemTrayIcon;
class QTimer;
enum class KTLoginErrorCode : int;

// The application controller: carries the program from launch to quit. It reacts to the sign-in
// service and the SIP engine, owns the tray icon and its status menu, takes every command line
// and link, and saves and stops what must be saved and stopped when the program quits. Its
// operations live in one source file per concern (launch, sign-in, SIP start-up, tray, links,
// and the call, shell and video wiring).
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // Launch and shut-down.
    void applicationDidFinishLaunching();
    void connectManagerSignals();
    void setUpTrayIcon();
    void removeLegacySIPCredentials();
    void applicationWillTerminate();
    QWidget *presentingWindow() const;
    void quitApplication();
    void quitOnTerminationSignal();
    // Once, over the first window shown: the sites whose saved logins the last run ended without
    // storing (they waited for a locked keyring).
    void tellSitesNotStoredAtLastEnd(QWidget *window);

    // Sign-in, pairing and the session.
    void showPairingPopover();
    void closePairingWindowIfOpen();
    void pairWithCode(const QString &code);
    void openBrowserForPairingCode();
    void performUnpair();
    void tearDownSession();
    void releaseSessionScreens();
    static QString accountKeyFromCredentials(const QVariantMap &credentials);

    // SIP start-up and what the user sees of registration.
    void proceedWithAppSetup();
    void ensureCallViewControllers();
    void startSIP();
    void updatePhoneStatusBand(bool failed);
    // Where the connection state is shown (phone band, shell header): whether the service answers.
    void showServiceReachability();
    void updateExtensionDisplay(const QVariantMap &credentials);
    void updateCallViewExtensionName();
    static QString accountDisplayName(const QVariantMap &credentials);
    static QString initialsFromName(const QString &name);

    // Tray icon and status menu.
    QAction *addMenuAction(QWidget *menu, const QString &title, const QString &symbol, std::function<void()> action,
                           const QKeySequence &shortcut = QKeySequence());
    void rebuildStatusMenu();
    void updateTrayIcon();
    void handleTrayActivation();
    void showAboutBox();
    void openSoundSettings();

    // Command lines and links. Links that ask first wait their turn, at most this many at a time.
    static constexpr int kMaxWaitingLinks = 20;
    void handleArguments(const QStringList &arguments);
    void openURLs(const QList<QUrl> &urls);
    void processURLs(const QList<QUrl> &urls);
    void handleDialURL(const QUrl &url);
    void confirmDialNumber(const QString &number);
    bool alertIfPhoneDisabled();
    void shareFilesToChat(const QStringList &paths);
    void showDialErrorAlert(const QString &message);
    static QString numberFromDialURL(const QUrl &url);
    static QStringList ringHandlesFromURL(const QUrl &url);

    // Calls: the dial popover, the on-call view and the incoming-call window.
    void showDialPopover();
    void showDialer();
    void ensureDialPopover();
    void ensureIncomingCallWindow();
    void hideIncomingCallWindow();

    // Shell.
    void openShell();
    void showShellSurface(const QString &surfaceID);
    void showShellWithSideCar();
    void toggleExtensionsPanel();
    void showSettings();
    void openNewBrowserWindow();

    // The phone surface, created on first need.
    KTPhoneViewController *ensurePhoneViewController();

    // Video (arrives with the video engine).
    void installVideoWiring();
    void joinVideoMeetingWithCode(const QString &code, const QStringList &handles);
    void acceptVideoRing(bool viaVideoScreen);
    void declineVideoRing();
    void dismissVideoRing();

    // Read by tests and by the program entry.
    QWidget *pairingWindow() const { return pairingWindowPtr; }
    QSystemTrayIcon *statusTrayIcon() const { return trayIcon; }
    QMenu *statusMenuForTray() const { return statusMenu; }
    bool isSessionActive() const { return sessionActive; }

    // What must end while the application object still exists, once the event loop has
    // returned: the video engine's page and every other page before the profiles they use, the
    // profiles that keep cookies on disk (their cookies written first), the real-time clients and
    // the network manager, whose sockets close through the TLS back end, and the sounds' thread.
    // The windows stay: deleting them all at this point reached widgets that other windows' parts
    // had already let go. False when the sounds' thread was held by a hung sound server and left
    // behind.
    static bool tearDownBeforeApplication();

    // Tests shorten the controller's delays (pairing window, logout, SIP restart, release).
    static void setTimeScale(double scale);
    static int scaledDelay(int milliseconds);

private:
    // The quit that was decided (after any question): the windows are closed, and once every one
    // has agreed the event loop ends and the terminate path stops SIP.
    void closeWindowsAndQuit();

    // Sign-in handlers.
    void loginManagerDidReceiveToken(const QString &token);
    void loginManagerDidReceiveSIPCredentials(const QVariantMap &credentials);
    void loginManagerDidFail(KTLoginErrorCode code, const QString &message);
    void loginManagerCredentialsRefreshed();
    void loginManagerUserHasNoAccount();
    void loginManagerBuildUpgradeAvailable(int serverBuild);
    void loginManagerDidLogout();
    void showDeviceReplaced();
    void reapplyRefreshedCredentials();
    void restartSIPAfterRefresh();
    void restartDeferredSIP(const QList<SIPCallInfo> &calls);

    // SIP handlers.
    void sipManagerDidRegister();
    void sipManagerDidUnregister();
    void sipManagerRegistrationFailed(const QString &error);
    void printConnectionSummary() const;

    // Tray activation (Trigger and DoubleClick only).
    void trayIconActivated(int reason);

    // Handlers of the call road, the shell and the video wiring.
    void sipManagerIncomingCall(const SIPCallInfo &call);
    void sipManagerCallStateChanged(const SIPCallInfo &call);
    void sipManagerMediaActive(const SIPCallInfo &call);
    void sipManagerAudioDevicesMissingChanged(bool microphone, bool speaker);
    void sipManagerCallsUpdated(const QList<SIPCallInfo> &calls);
    void sipManagerHoldFailed(const SIPCallInfo &call, bool resume);
    void dialViewDidRequestCall(const QString &number);
    void dialViewDidRequestStart();
    void callViewDidRequestHold();
    void toggleMuteActiveCall();
    void hangUpActiveCall();
    void callViewDidRequestKeypad();
    void callViewDidRequestTransfer();
    void callViewDidRequestConference();
    void callViewDidRequestAudio();
    void callViewDidRequestContact();
    void incomingViewDidAnswer();
    void incomingViewDidReject();
    void showIncomingCallWindowIfRinging();
    void voicemailUnreadCountChanged(int count);
    void chatUnreadCountChanged(int count);
    void applyAppearanceMode();
    void applyPhoneEnabledState();
    void loadDirectoriesForAutocomplete();
    void flushQueuedChatMessages();
    void startPersistentListeners();
    void installWidgetHooks();
    // The presentation controller's hooks into the service panes and back.
    void installPresentationHooks();
    void refreshWidgetInventory();
    void startBookmarksSync();
    void saveSurfaceWindowFrame(const QString &surfaceID);
    void shutDownVideo();
    void endVideoSession();
    void notificationActivated(const QString &key, const QString &action);

    // Meeting links join only once the user agrees.
    bool confirmJoinMeeting(const QString &code, const QStringList &handles);
    // Links that ask the user first (meetings, numbers to dial) are taken one at a time: a link
    // handed over while another is being confirmed waits in order, at most kMaxWaitingLinks of
    // them, and one that is open or waiting already is dropped.
    void confirmLink(const QUrl &url);
    void runLinkConfirmations();
    void actOnLink(const QUrl &url);
    void noteDroppedLink(const QString &why);
    // The delayed shell step of launch and set-up.
    void openShellAndFlushSharedFiles();

    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *statusMenu = nullptr;
    QPointer<QFrame> dialPopover;
    QPointer<QWidget> incomingCallWindow;
    QPointer<QWidget> pairingWindowPtr;
    QPointer<CodePairingViewController> codePairingViewController;
    QPointer<KeypadViewController> keypadViewController;
    QPointer<TransferViewController> transferViewController;
    QPointer<QWidget> sideCarViewController;
    QPointer<DialViewController> dialViewController;
    QPointer<CallViewController> callViewController;
    QPointer<IncomingViewController> incomingViewController;
    QVariantMap sipCredentials;
    int callPresentationMode = 0;
    int currentCallId = -1;
    int durationTimerCallId = -1;
    bool sessionActive = false;
    bool incomingRinging = false;
    bool isTransferInProgress = false;
    int transferringCallId = -1;
    QString callerPictureData;
    bool hasFinishedLaunching = false;
    // A quit is under way (its windows being closed, which may ask), or the terminate path runs
    // (SIP being stopped, whose drain turns the event loop): a Quit or termination signal meanwhile
    // begins nothing.
    bool quitUnderway = false;
    bool terminating = false;
    // A termination signal came while a quit was under way: acted on should that quit be refused.
    bool terminationWhileQuitting = false;
    // The quit comes from a termination signal: its windows close without asking anybody.
    bool quitAsksNobody = false;
    // "Leave Call" of the pop-out video window's question while it is open.
    QPointer<QAbstractButton> leaveVideoCallButton;
    bool shellShownAfterRegistration = false;
    QList<QUrl> pendingURLs;
    QList<QUrl> waitingLinks;
    QUrl linkBeingConfirmed;
    int droppedLinks = 0;
    QStringList pendingShareFiles;
    QStringList sitesNotStoredAtLastEnd;
    int missedCallCount = 0;
    QPointer<QWidget> voicemailViewController;
    QPointer<QWidget> videoViewController;
    int voicemailUnreadCount = 0;
    QPointer<QWidget> chatViewController;
    int chatUnreadCount = 0;
    QPointer<QWidget> helpViewController;
    QPointer<QWidget> callIntelligenceViewController;
    QPointer<QWidget> shellWindowController;
    QPointer<QWidget> phoneViewController;
    bool reloadAfterSignIn = false;
    QPointer<QWidget> videoFullScreenWindow;
    QPointer<QWidget> videoRingPanel;
    QString ringingVideoRoomId;
    QHash<QString, QPointer<QWidget>> surfaceWindows;
    QStringList browserWindowIds;
    QHash<QString, QPointer<BrowserViewController>> browserControllers;
    QHash<QString, QPointer<QWidget>> browserWindows;

    // A pairing runs from the code (or the browser's token) until the credentials arrive; a failure
    // on the way brings the pairing window back with the code as typed.
    bool pairingInProgress = false;
    QString pairingCode;
    int pairingFailures = 0;
    // An unpair runs from its request until the logout 3 s later; a second one is not started.
    bool unpairInProgress = false;
    // A refresh that came during a call: SIP restarts with it when the last call has ended.
    bool sipRestartDeferred = false;
    // The side car sits in the phone screen (never, while the shell docks it itself).
    bool sideCarEmbeddedInPhone = false;

    // ---- Shell window, screens, pop-out windows, settings and badges (AppDelegateShell*.cpp) ----
public:
    // Shell opening and surfaces.
    void registerShellSurfaces();
    void registerPhoneSurface();
    void refreshServiceManifests();
    bool showSurfaceInVisibleShell(const QString &surfaceID);
    void afterSurfaceShown(const QString &surfaceID);
    void resetAccountSurfaces();
    // The account-changed reload of every screen, and its web step: the widget pages' and the
    // assistant's cookies go.
    void reloadScreensForAccountChange();
    void forgetAccountWebSessions();
    void dockSideCarInShell();
    void applyPhoneAvailability();
    void buildAccountMenu(QMenu *menu);

    // Routing of the screens' requests.
    void routeContactForNumber(const QString &number, const QString &name, bool inVisibleShell);
    void routeTextToNumber(const QString &number, bool inVisibleShell);
    void routeChatWithHandle(const QString &handle);
    void routeNoteForNumber(const QString &number);
    void routeIntelligenceForNumber(const QString &number);
    void routeOpenContact(const Contact &contact);
    void routeMessageForNumber(const QString &number, const QString &handle);
    void routeOpenChatConversation(const QString &uuid, const QString &fallbackNumber);
    void showNumberSummary(const QString &number, const QString &name);
    void routeIntelligenceFromSummary(const QString &number);

    // Screens, created once each.
    QWidget *ensureSideCarViewController();
    QWidget *ensureContactsViewController();
    QWidget *ensureVoicemailViewController();
    QWidget *ensureVideoViewController();
    QWidget *ensureChatViewController();
    QWidget *ensureCallHistoryViewController();
    QWidget *ensureCallIntelligenceViewController();
    QWidget *ensureAppointmentsViewController();
    // The assistant; discarded each time its own window closes.
    QWidget *ensureHelpViewController();
    void registerHelpSurface();
    void connectCallHistorySignals(QWidget *screen);
    // Shows the calendar surface and runs the work on the appointments screen once the boot
    // bundle is loaded: at once when it is, else at the next ApptBootDidRefreshNotification.
    void withAppointmentsLoaded(const std::function<void(AppointmentsViewController *)> &work);
    // The tray's "Copy My Booking Link" and Ctrl+Alt+B: the appointments screen copies the user's
    // own booking link once its data is loaded.
    void copyMyBookingLink();
    // The appointments screen's contact lookup: of the contacts a number search gave, the first
    // whose number equals the searched one (last ten digits), else the first; empty without any.
    static QVariantMap contactMapForNumber(const QString &number, const QList<Contact> &contacts);
    // Forgets the works still waiting for a boot bundle (sign-out, account change).
    void dropAppointmentsWaits();
    void flushPendingChatMessages();

    // Pop-out windows and the layout reset.
    void popOutSurface(const QString &surfaceID);
    void openSurfaceWindow(const QString &surfaceID);
    QWidget *ensureSurfaceWindow(const QString &surfaceID);
    QWidget *surfaceWindowForId(const QString &surfaceID) const;
    void saveSurfaceWindowFrame(const QString &surfaceID, QWidget *window);
    void surfaceWillBeAdopted(const QString &surfaceID);
    void surfaceWindowWillClose(QWidget *window, const QString &surfaceID);
    void closeAllWindows();
    static QStringList allLayoutSettingsKeys();
    void resetShellLayout();

    // Browser windows: the shell's browser ("shell") and the separate ones (AppDelegateBrowser.cpp).
    void registerBrowserSurface();
    void reloadActiveBrowser();
    // The event filter's part for separate browser windows: true when the watched object is one.
    bool browserWindowEvent(QWidget *window, QEvent *event);
    void saveShellBrowserTabs();
    QStringList openBrowserWindowIds() const { return browserWindowIds; }
    BrowserViewController *browserController(const QString &windowId) const;
    QWidget *browserWindow(const QString &windowId) const;

    // Persistent listener, counts and badges.
    void startPersistentNotificationListeners();
    void requestChatUnreadCounts();
    void setMissedCallsBadgeCount(int count);
    void setVoicemailBadgeCount(int count);
    void setChatBadgeCount(int count);
    void showNotificationsMenu(QWidget *anchor);
    int missedCalls() const { return missedCallCount; }
    int unreadVoicemails() const { return voicemailUnreadCount; }
    int unreadChatMessages() const { return chatUnreadCount; }

    // Settings, window reset, shortcuts.
    QWidget *preferencesViewController();
    QWidget *settingsViewController();
    void showSettingsItem(const QString &section, const QString &item);
    void showPreferences();
    // The settings window's "Calendar" section follows the user's right to manage calendars;
    // run when the settings view is built and after an account change.
    void refreshCalendarSettingsSection();
    // A change made in the appointment settings: the appointments screen takes the new bundle.
    void settingsViewControllerDidMutate();
    QWidget *calendarSettingsScreen() const { return calendarSettingsPage; }
    void resetWindowsToDefaults();
    void installShellShortcuts();
    // Ctrl+Q in a window of the program's own quits, as in the shell window.
    void installQuitShortcut(QWidget *window);
    bool eventFilter(QObject *watched, QEvent *event) override;
    // "Leave the video call?" over the window that shows the meeting; true when the user leaves.
    bool userLeavesVideoCall(QWidget *window);
    // The window of the meeting's own whose close asks that question (its pop-out, or the full
    // screen it went to from there, which gives the meeting back to the pop-out as it closes), or
    // null.
    QWidget *videoCallWindowThatAsks() const;

    // Widgets the user can add, the apps menu and the palette's results (AppDelegateWidgets.cpp).
    QList<KTPaletteWidgetEntry> shellPaletteAvailableWidgets();
    void updatePaletteInventory(const QList<KTWidgetInventoryItem> &items, bool ok, const QString &error);
    void shellDidInvokeTestMenu(QWidget *rail, QRect itemFrame);
    void offerToAddWidget(const KTWidgetInventoryItem &item);
    void shellDidChoosePaletteResult(const KTPaletteResult &result);
    // Forgets the signed-in account's inventory (the apps menu says "Looking for apps…" again),
    // drops answers to the requests made before, and stops additions not yet written. Called when
    // the session ends and when the account changes.
    void clearWidgetInventory();
    void registerServiceSurfaces();
    QWidget *settingsServicePage(const QString &tab);

    // Service panes: opening widgets, documents and files in them, the contact context panes and
    // the reload after an account change (AppDelegateServicePanes.cpp).
    bool openWidget(const QString &id, const QString &type, const QMap<QString, QString> &parameters);
    void showDocumentInWidget(const QString &loc, const QString &path, const std::shared_ptr<KTServiceEntry> &entry);
    QString openFileWithMatchingWidget(const QString &loc, const QString &path,
                                       const std::shared_ptr<KTServiceEntry> &requester);
    void chatDidRequestFileInWidget(const QString &loc, const QString &path, const QString &manifestId);
    QMap<QString, QString> contactContextParameters(const QString &contactUUID, const QString &name) const;
    void updateContextPanes(const QString &type, const QMap<QString, QString> &parameters);
    void reloadWidgetPages();
    // Read by tests.
    QWidget *servicePane(const QString &entryID) const;
    QWidget *contextPane(const QString &surfaceID) const;

    // Read by tests.
    QWidget *shellWindow() const { return shellWindowController; }
    bool hasWidgetInventory() const { return paletteInventory.has_value(); }
    QWidget *screenForSurface(const QString &surfaceID) const;
    QWidget *settingsWindow() const { return preferencesWindow; }
    QWidget *lastNotificationsMenu() const { return notificationsMenu; }

private:
    void persistentNewMessage(const QVariant &payload);
    void persistentConversations(const QVariant &payload);
    void persistentChatDidConnect(QObject *sender);
    void playNewVoicemailSound();
    void placeCallFromScreen(const QString &number, bool digitsOnly);
    void bringUpSurface(const QString &surfaceID, bool inVisibleShell);
    void stopSessionScreens();
    void clearShellBadges();
    void undockSideCarFromShell();
    void showExtensionInShell(const QVariantMap &credentials, const QString &name, const QString &extension);

    QPointer<QWidget> contactsViewController;
    QPointer<QWidget> callHistoryViewController;
    QPointer<QWidget> appointmentsViewController;
    QPointer<QWidget> settingsController;
    QPointer<QWidget> generalPreferencesPage;
    QPointer<QWidget> audioVideoPreferencesPage;
    QPointer<QWidget> appsSettingsPage;
    QPointer<QWidget> aiSettingsPage;
    QPointer<QWidget> calendarSettingsPage;
    // Moves on with every calendar-section refresh: only the newest answer decides.
    quint64 calendarSectionRefreshes = 0;
    QPointer<QWidget> preferencesWindow;
    QPointer<QWidget> notificationsMenu;
    QPointer<QWidget> numberSummaryView;
    bool skipNextContactsLoad = false;
    bool lastPhoneEnabled = false;
    bool lastPhoneEnabledKnown = false;
    bool catalogObserverInstalled = false;
    // Standalone service panes by entry id, context panes by surface id; a destroyed pane reads null.
    QHash<QString, QPointer<KTServiceViewController>> servicePanes;
    QHash<QString, QPointer<KTServiceViewController>> contextPanes;
    // "loc" and "path" waiting for a standalone pane that does not exist yet, by entry id.
    QHash<QString, QMap<QString, QString>> pendingWidgetParameters;
    // Absent until the widget gateway's first answer.
    std::optional<QList<KTPaletteWidgetEntry>> paletteInventory;
    // Inventory requests made, and the newest whose answer counts no more (applied or forgotten).
    quint64 inventoryRequests = 0;
    quint64 inventoryAppliedThrough = 0;
    // Moves on when the account's inventory is forgotten: additions asked for before report nothing.
    quint64 widgetAccountEpoch = 0;

    // ---- Chat view lending (AppDelegateChatLending.cpp) ----
    // The one chat view goes to the appointments screen's chat tile or to the video call's chat
    // panel and back; while lent it runs without its conversation list.
public:
    ChatViewController *lendChatViewToCalendarTile();
    ChatViewController *lendChatViewToVideoPanel();
    void returnChatViewFromCalendarTile();
    void returnChatViewFromVideoPanel();
    // Asks whoever holds the view to give it back; a holder that is gone no longer keeps it.
    // Called before the shell hosts the chat surface and before a holder's screen is discarded.
    void reclaimLentChatView();
    void appointmentsDidRequestBorrowChatView(const QString &conversationUuid);
    // The video call's chat panel: a chat tile for the call's people and conversation.
    ApptChatTileController *videoChatPanel(const QVariantList &people, const QString &conversationUuid,
                                           std::function<void()> close);
    void videoChatPanelReturned(QWidget *panel);
    // Read by tests.
    bool isChatViewLent() const { return chatViewLent; }
    bool isChatViewLentToVideo() const { return chatViewLentToVideo; }
    bool reshowsChatOnReturn() const { return reshowChatOnReturn; }

private:
    // Wiring, called where the screens are created.
    void connectAppointmentsChatLending(AppointmentsViewController *appointments);
    void installVideoChatPanel(QWidget *video);
    void registerChatSurfaceReclaim();
    void takeChatSurfaceOutOfShell();
    ChatViewController *chatViewToLend();
    void finishChatViewReturn(const QString &holder);
    void bringLentChatViewHome();

    bool chatViewLent = false;
    bool chatViewLentToVideo = false;
    bool reshowChatOnReturn = false;
    QPointer<ApptChatTileController> videoChatTile;

    // ---- The call road: incoming and outgoing calls, the call-state dispatcher, in-call controls ----
public:
    void placeCallToNumber(const QString &number, bool digitsOnly);
    void presentDialPopover(QWidget *anchor);
    void positionIncomingCallWindow();
    void showIncomingCallWindow();
    // Where a window of `size` goes in `available`: top right, else the first of the places
    // around it that none of `covers` overlaps (the top right when every place is covered).
    static QPoint clearWindowSpot(const QRect &available, const QSize &size, const QList<QRect> &covers);
    // Moves the visible incoming-call window out from under our own floating windows (the tray's
    // message balloon on a desktop without a notification server).
    void keepIncomingCallWindowClear();
    void setCallPresentation(int mode);
    bool hasActiveCall() const;
    bool hasCallForCallScreen() const;
    void presentPhoneSurface();
    void refreshPhoneCallContext();
    static QVariantMap callerInfoFromRemote(const QString &remote);
    void resumeHeldCall(int callId);
    void mergeCallsIntoConference();
    void transferCallToTarget(const QString &target, bool toVoicemail);
    QList<SideCarHeldCallInfo> heldCallInfos() const;
    void updateHeldCallsWindow();
    void updateCallIndicator();
    bool presentCallOverlay(QWidget *widget);
    bool dismissCallOverlay(QObject *widget);
    void startRingtone();
    void stopRingtone();
    void handleCallPillClicked();
    // The side car's call requests and providers; called where the side car is created.
    void connectSideCarCalls(QWidget *sideCar);

    // Read by tests.
    int followedCallId() const { return currentCallId; }
    int presentationMode() const { return callPresentationMode; }
    bool isIncomingRinging() const { return incomingRinging; }
    bool transferInProgress() const { return isTransferInProgress; }
    QString callPillText() const { return m_callPillText; }
    QString callPillTarget() const { return callPillSurfaceID; }
    QWidget *incomingWindow() const { return incomingCallWindow; }
    QFrame *dialPopoverFrame() const;
    CallViewController *callView() const;
    IncomingViewController *incomingView() const;
    QString callerNameForCall(int callId) const { return callerNameByCall.value(callId); }

private:
    void fetchCNAMDataForIncomingCall(const QString &number);
    void fetchCNAMDataForOutgoingCall(const QString &number);
    void applyCallerName(int callId, bool incoming, const QVariantMap &data, const QString &error);
    // The in-call window's caller for a call: the looked-up name, else the remote display name,
    // with the remote number (the window shows the formatted number when there is no name).
    void showCallerInCallView(int callId, const QString &remote);
    void keypadViewDidPressDigit(const QString &digit);
    void keypadViewDidGoBack();
    void transferViewDidGoBack();
    void openOutgoingCallRecord(const SIPCallInfo &call);
    void closeCallRecord(const SIPCallInfo &call, bool wasRinging);
    void callDidDisconnect(const SIPCallInfo &call);
    void countMissedCall();
    void forgetCallBookkeeping(int callId);
    void refreshSideCarHeldCalls();
    QString videoCallDurationSuffix() const;
    // The phone screen's side of the call road (AppDelegateCallsPhone.cpp).
    bool phoneScreenIsOnCall() const;
    void phoneScreenSetOnCall(bool onCall);
    void phoneScreenSetCallContextNumber(const QString &number);
    void phoneScreenRestoreCallView();
    bool phoneScreenPresentCallOverlay(QWidget *widget);
    bool phoneScreenDismissCallOverlay(QWidget *widget);

    // Per-call bookkeeping, keyed by the SIP call id; every entry goes when its call ends.
    QHash<int, double> holdStartTimes;
    QHash<int, QString> remoteInfoByCall;
    QHash<int, QString> callerNameByCall;
    QHash<int, QString> historyUuidByCall;
    QHash<int, QDateTime> connectedAtByCall;
    QTimer *callIndicatorTimer = nullptr;
    QString callPillSurfaceID;
    QString m_callPillText;

    // ---- Video calls: the screen, where it is shown, calls, the ring and replies (AppDelegateVideo*.cpp) ----
public:
    void presentVideoSurface();
    void startVideoCallWithHandles(const QStringList &handles);
    void startVideoCallToHandle(const QString &handle);
    void setVideoFullScreen(bool fullScreen);
    void exitVideoFullScreen();
    void updateVideoForPhoneCalls();
    void chatDidRequestCallBack(const QString &handle, const QString &name, const QString &room);
    bool showVideoChatInShell(const QString &uuid);
    void showDeclineReplyMenu(QWidget *anchor);
    void promptCustomCallReply();
    void sendCallReply(const QString &handle, const QString &text);
    // Sign-out and change of account: the ring and the meeting end, then the video screen forgets
    // the old account.
    void resetVideoForAccountChange();
    // A phone call that makes the video step aside: calling, early or connected, not held.
    static bool hasActivePhoneCallForVideo();

    // Read by tests.
    QWidget *ringPanelWidget() const { return videoRingPanel; }
    QString ringingRoom() const { return ringingVideoRoomId; }
    bool isVideoFullScreen() const { return videoFullScreen; }
    QWidget *videoFullScreenHost() const { return videoFullScreenWindow; }
    qint64 videoCallStart() const { return videoCallStartedAt; }

private:
    void raiseVideoFullScreenWindow();
    void leaveVideoFullScreen();
    void setVideoSteppedAside(bool aside);
    void videoDidJoinRoom(const QString &room, const QString &errorMessage);
    void videoDidLeaveRoom();
    void holdPhoneCallForVideo();
    void bringVideoOnline();
    void installVideoPeopleHooks();
    void installBackgroundChooser();
    void videoIncomingCall(const QString &room, const QString &fromHandle, const QString &fromName,
                           const QVariantList &participants);
    void videoRingCanceled(const QString &room, const QString &reason);
    void updateVideoRingSubtitle(const QVariantList &participants);
    void videoRingTick();

    bool videoFullScreen = false;
    bool returnVideoToShell = false;
    qint64 videoCallStartedAt = 0;
    QTimer *videoResumeTimer = nullptr;
    QPointer<QWidget> ringSubtitleLabel;
    QTimer *ringTimer = nullptr;
    int ringTicks = 0;
    QString ringFromHandle;
    bool ringWhileInVideoCall = false;
};
