#pragma once

#include "ChatConversationListModel.h"
#include "ChatImageCache.h"
#include "ChatMessageLayout.h"
#include "KTSocketIOClient.h"
#include "ChatRecords.h"
#include "ChatShareFile.h"
#include "KTEmbeddable.h"

#include <QCache>
#include <QDateTime>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <functional>

class ChatConversationDelegate;
class KTLoadStateView;
class Contact;
class QComboBox;
class QDialog;
class QPlainTextEdit;

// The words of a search query that the list highlights: caret tokens dropped, blanks collapsed.
QString searchHighlightFromQuery(const QString &query);

// Phone-number matching and the reading of "auto_complete" result rows.
QString normalizeChatPhoneNumber(const QString &number);
QString chatVariantString(const QVariant &value);
QVariant chatFirstPresentValue(const QVariantMap &map, const QString &firstKey, const QString &secondKey,
                               const QVariant &fallback);
QString chatResultDisplayName(const QVariantMap &result);
// The rows of an "auto_complete" reply: an array as the first value, or every value one row when the
// first is an object; nothing otherwise.
QVariantList chatAutoCompleteRows(const QVariantList &arguments);
bool chatIsDirectConversationWith(const ChatConversationPtr &conversation, const QString &handle, qint64 currentUserId);

class ChatElidedLabel;
class ChatTagFlowWidget;
class QComboBox;
class QDialog;
class QLabel;
class QListWidget;
class ChatSharePicker;
class ChatFillWidget;
class ChatInputTextEdit;
class ChatMessageListView;
class QLineEdit;
class QListView;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolButton;
class QMimeData;

// The chat surface: the conversation list on the left, the open conversation on the right, all
// fed by the "chat" real-time service. One instance lives for the whole program; it survives
// logouts and account changes and drops everything of the previous account when the key changes.
// Tells the test hook of the message side which operation ran (nothing without a hook).
void reportMessageSideCall(const QString &operation, const QVariantList &arguments);

// A person's name as (first, last): the first word, and the other words joined by one blank.
QPair<QString, QString> chatSplitName(const QString &name);

class ChatViewController : public QWidget, public KTEmbeddable
{
    Q_OBJECT
public:
    explicit ChatViewController(QWidget *parent = nullptr);
    ~ChatViewController() override;

    // KTEmbeddable
    void setCompactTileMode(bool compact) override;
    // A lent view (appointment tile, video call panel): true hides the conversation list, false
    // shows it again unless the shell keeps the screen compact.
    void setBorrowedMode(bool borrowed);
    bool isBorrowedMode() const { return borrowedMode; }
    QString surfaceTitle() const override { return QStringLiteral("Chat"); }

    // Connection
    void connectSocketIO();
    void registerEventHandlers();
    void detachFromSocketIO();
    void requestConversationList();

    // Pushed events
    void handleConversations(const QVariant &payload);
    void handleNewMessage(const QVariant &payload);
    void handleNewConversation(const QVariant &payload);
    void handleMarkAsRead(const QVariant &payload);
    void handleMarkAsUnread(const QVariant &payload);
    void handleMessageReaction(const QVariant &payload);
    void markConversationReadIfNeeded(const ChatConversationPtr &conversation);
    static QString conversationUuidFromPayload(const QVariant &payload);

    // List
    void sortConversations(QList<ChatConversationPtr> &list) const;
    void applyConversationFilter();
    void applySearchResults(const QString &query, quint64 generation, const QVariantList &arguments);
    void rebuildConversationSections();
    void refreshConversationListView();
    void setVisibleConversations(const QList<ChatConversationPtr> &list);
    void refreshSelectedConversation();
    void refreshSelectedConversationIfAny();
    ChatConversationPtr conversationAtRow(int row) const;
    int rowForConversation(const QString &uuid) const;
    void selectConversationRow(int row);
    void positionRowActionButton();
    void updateUnreadCount();
    void reloadConversationList();
    QString listTimestampText(const QDateTime &time) const;
    QString previewTextForConversation(const ChatConversationPtr &conversation) const;

    // Opening
    void selectConversation(const ChatConversationPtr &conversation);
    void selectConversationWithUUID(const QString &uuid);
    // keptSince: messages that arrived as "new_message" after this arrival count are newer than
    // the reply and stay; the default keeps only the unconfirmed ones.
    void handleConversationDetails(const ChatConversationPtr &conversation, const QVariantList &arguments,
                                   bool sortMessages, quint64 keptSince = ~quint64(0));
    void clearSelectedConversation();
    void updateHeaderControls(const ChatConversationPtr &conversation);
    void updateHeaderSubtitle();
    QString conversationSubtitle() const;
    QString participantsTooltipText() const;
    void messageSenderClicked();
    void scrollToBottom();
    void searchMessages(const QString &query, quint64 generation);

    // Actions
    void showConversationContextMenu(const ChatConversationPtr &conversation, const QPoint &globalPos);
    void showSelectedConversationMenu();
    void markConversationUnread(const ChatConversationPtr &conversation);
    void markConversationRead(const ChatConversationPtr &conversation);
    void toggleConversationStar(const ChatConversationPtr &conversation);
    void hideConversation(const ChatConversationPtr &conversation);
    void convertToChannel(const ChatConversationPtr &conversation);
    void markAllReadClicked();
    void notifLeaveClicked();
    void saveCustomTitle();
    void handleSearchFieldChanged();
    void clearSearchResults();
    bool handleConversationListClick(const QPoint &pos);
    void toggleSectionExpanded(const QString &title);
    void toggleSectionCollapsed(const QString &title);

    // Helpers
    QString currentApiKey() const;
    bool isOwnedByCurrentUser(const ChatConversationPtr &conversation) const;
    ChatParticipantPtr ownerParticipant(const ChatConversationPtr &conversation) const;
    static QString generateUUID();
    void showAlert(const QString &title, const QString &text, bool warning);
    void layoutOverlays();
    void removeLoadingOverlay();
    void returnFocusToInput();
    bool isMessageListNearBottom() const;
    void saveWindowFrame();
    static bool restoreWindowFrame(QWidget *window);
    QString messageTimestampText(const QDateTime &time) const;

    // Starting conversations by number, handle or search result.
    void startConversationWithPhoneNumber(const QString &phoneNumber);
    void startConversationWithHandle(const QString &handle);
    void findOrCreateConversationForPhoneNumber(const QString &phoneNumber);
    void createConversationForPhoneNumber(const QString &phoneNumber);
    void findOrCreateConversationForHandle(const QString &handle);
    void createConversationFromResult(const QVariantMap &result);
    QVariantMap newConversationRequest(const QVariantMap &result) const;
    // A quick reply to someone without a one-to-one conversation yet: the conversation is created
    // in the background (the open conversation stays selected) and the reply's retries find it.
    void createQuickReplyConversation(const QString &handle);
    void handleHandleResolution(const QString &handle, const QVariantList &arguments);

    // Quick reply: a short text to a user's direct conversation, without opening it.
    void sendQuickReplyToHandle(const QString &text, const QString &handle);
    // apiKey: the account the reply was asked for (attempt 0 takes the current one); it is never
    // sent under another.
    void sendQuickReply(const QString &text, const QString &handle, int attempt, const QString &apiKey = QString());
    void giveUpQuickReply(const QString &text, const QString &handle, const QString &why);
    ChatConversationPtr findDirectConversationForHandle(const QString &handle) const;

    // The compose panel: new conversations, channels and notification lists, adding people.
    void newConversationButtonPressed();
    void showAddParticipantPanel();
    void showComposePanel();
    void setupComposePanel();
    void composePerformSearch();
    void rebuildComposeResultRows();
    void selectComposeResult(const QVariantMap &result);
    void removeSelectedParticipant(int index);
    void composeModeChanged(int index);
    void dropNonMemberSelections();
    void refreshParticipantTags();
    void updateCallerIdVisibility();
    void populateCallerIdChooser();
    void updateComposeStartButton();
    void updateStartButtonForTitle();
    void updateComposeHint();
    void composeStartChat();
    void createConversationWithParticipants(const QVariantList &participants, const QString &phone);
    void addParticipantFromResult(const QVariantMap &result);

    // The members menu, removing members, leaving, and the video button.
    void showParticipantsMenu();
    void requestParticipantContact(const ChatParticipantPtr &participant);
    void removeChannelMemberClicked(const ChatParticipantPtr &participant);
    void leaveChannelClicked();
    void sendLeaveChannel(const QString &apiKey, const QString &uuid);
    void videoCallButtonClicked();

    // The message side's hooks.
    void updateInputHeight();
    void updateSendButtonState();
    void focusInput();
    void cancelReply();
    void hideReactionOverlay();
    void sendCurrentMessage();
    void sendPastedImage(const QByteArray &pngData);
    void handleReceivedFilePaths(const QStringList &paths);
    void showAttachMenu();
    void flushNextPendingMessage();
    void checkSmsStatus();
    void openMessagePreferencesPage();
    void smsBannerButtonClicked();
    QPixmap cachedPixmapForURL(const QString &key) const;
    void cachePixmapForURL(const QString &key, const QPixmap &pixmap);
    void cacheThumbnailForMessage(const ChatMessagePtr &message);

    // Message layout
    ChatMessageLayout layoutMessage(int index, int width);
    bool showsTimestampBefore(int index) const;
    bool isMessageFromCurrentUser(const ChatMessagePtr &message) const;
    QString senderNameForMessage(const ChatMessagePtr &message) const;
    QString senderDetailForMessage(const ChatMessagePtr &message) const;
    QPixmap currentUserAvatarImage() const;
    QPixmap senderAvatarImage(const ChatMessagePtr &message) const;
    QString currentUserInitials() const;
    QString senderInitials(const ChatMessagePtr &message) const;
    QString reactorNames(const QVariantList &userIds) const;
    QString messagePreviewText(const ChatMessagePtr &message) const;
    static QString formatFileSize(qint64 bytes);

    // Input bar, drop overlay and replies
    void showDropOverlay();
    void hideDropOverlay();
    ChatMessagePtr messageWithUUID(const QString &uuid) const;
    void replyToMessageWithUUID(const QString &uuid);
    void beginReply(const ChatMessagePtr &message);
    QString replySnippet(const ChatMessagePtr &message) const;

    // Calls of the message list into reactions, the message menu, images and dropped data. The
    // features behind them come later; until then they do nothing but report to the test hook.
    void loadImageForURL(const QString &url, int row);
    void showReactionOverlay(const QString &uuid, bool interactive, bool outgoing, const QRect &bubble);
    void messageHoverEnded();
    void pinReactionOverlayForRow(int row);
    void toggleReaction(const QString &uuid, const QString &emoji);
    void showMessageContextMenu(int row, const QString &downloadUrl, const QString &copyText, const QPoint &globalPos);
    void handleActionClick(const QString &uuid);
    void openLink(const QString &url);
    bool handleDroppedMimeData(const QMimeData *data);
    void imageClicked(const QString &url);
    static void setMessageSideHookForTesting(std::function<void(const QString &, const QVariantList &)> hook);

    // Files: choosing, sharing, folder archives, pictures and downloads.
    void chooseFilesToSend();
    void sendFilesAtPaths(const QStringList &paths);
    void chooseFolderToSend();
    // False when a file was over the attachment limit (the alert is shown, nothing more happens).
    bool readFilesAtPaths(const QStringList &paths, QList<ChatShareFile> &files, QStringList &folders);
    void confirmAndSendFiles(const QList<ChatShareFile> &files);
    void shareFilesAtPaths(const QStringList &paths);
    void beginShareWithFileData(const QList<ChatShareFile> &files, int attempt);
    void presentSharePickerForFiles(const QList<ChatShareFile> &files);
    void compressDirectories(const QStringList &folders, const QList<ChatShareFile> &files);
    void decompressAndReveal(const QString &archivePath, const QString &folder);
    static QString uniqueFilePath(const QString &name, const QString &folder);
    static const QStringList &imageFileExtensions();
    void sendFileWithData(const QByteArray &data, const QString &fileName);
    void openImageExternally(const QPixmap &picture, const QString &url);
    void downloadFile(const QString &url, bool revealOnly);
    void downloadAndRevealFile(const QString &url);
    // Where pictures handed to the desktop viewer are written (owner-only, emptied at start).
    static QString viewerCopyDirectory();
    // Tests only: multiplies the share picker's wait for the conversation list.
    static void setShareRetryScaleForTesting(double scale);
    // The work behind the message list's calls of the same names.
    bool takeDroppedMimeData(const QMimeData *data);
    void startImageLoad(const QString &url, int row);
    void openClickedMedia(const QString &url);
    // The local copy of an outgoing message in the open conversation (and its listed twin), and
    // the undoing of it when the message could not be stored.
    struct LocalEcho
    {
        ChatConversationPtr open;
        ChatConversationPtr listed;
        ChatMessagePtr message;
        QDateTime previousActivity;
    };
    // Carries the reply being composed, if any.
    ChatMessagePtr makeLocalEcho(const QString &uuid, const ChatConversationPtr &conversation) const;
    LocalEcho appendLocalEcho(const ChatConversationPtr &conversation, const ChatMessagePtr &echo);
    void withdrawLocalEcho(const LocalEcho &echo);
    void fileStored(const QVariantMap &stored, const QByteArray &data, const QString &uuid, const QString &fileName,
                    const LocalEcho &shown, bool nothingPending, bool ok);
    // The reply keys of an outgoing message, from its local echo.
    static void insertReplyKeys(QVariantMap &payload, const ChatMessagePtr &echo);
    QPointer<ChatSharePicker> sharePicker;
    mutable QSet<QString> pendingImageLoads;
    // Pictures whose download passed the size limit: not fetched again this session.
    mutable QSet<QString> oversizedPictures;

    // Tests only: multiplies the screen's own delays (search pause, tooltip hide), replaces the
    // clock of the reopened-conversation pin and the system beep. Acknowledgement time-outs follow
    // the real-time client's own time scale. The program never calls them.
    static void setTimeScaleForTesting(double scale);
    static void setClockForTesting(std::function<QDateTime()> clock);
    static void setBeepHookForTesting(std::function<void()> beep);
    static QDateTime currentUtc();
    static void beep();
    static int scaledMs(int ms);

    static const QString ownerTag; // "ChatVC"

    // ---- state; the message side and the row painter read it ----
    QList<ChatConversationPtr> conversations;
    QList<ChatConversationPtr> visibleConversations;
    QList<ChatConversationListItem> listRows;
    QSet<QString> collapsedSections;
    QSet<QString> expandedSections;
    QHash<QString, int> sectionTotalCounts;
    QHash<QString, int> sectionUnreadCounts;
    ChatConversationPtr selectedConversation;
    qint64 currentUserId = 0;
    QString searchText;
    bool showingSearchResults = false;
    QString searchHighlightText;
    quint64 searchGeneration = 0;
    bool selectionGuard = false;
    QHash<QString, QString> unsentTexts;
    QString pendingSelectUuid;
    QString pendingStartPhone;
    QString pendingStartHandle;
    QSet<QString> locallyUnreadUuids;
    QSet<QString> unreadOnNextLoadUuids;
    QString touchedConversationUuid;
    QDateTime touchedAt;
    QSet<QString> unconfirmedMessageUuids;
    mutable ChatImageCache imageCache;
    QPointer<KTSocketIOClient> socketClient;

    bool compactTileMode = false;
    bool borrowedMode = false;
    void applyConversationListShown();
    bool titleEditing = false;
    int inputBarHeight = 44;
    bool initialSplitApplied = false;
    bool overlayFilterInstalled = false;

    // ---- widgets ----
    ChatFillWidget *smsBanner = nullptr;
    ChatElidedLabel *smsBannerTitle = nullptr;
    ChatElidedLabel *smsBannerDetail = nullptr;
    QPushButton *smsMoreOptionsButton = nullptr;
    QPushButton *smsEnableButton = nullptr;
    QSplitter *splitter = nullptr;
    QWidget *leftPane = nullptr;
    QLineEdit *searchField = nullptr;
    QToolButton *newConversationButton = nullptr;
    ChatConversationListModel *conversationModel = nullptr;
    ChatConversationDelegate *conversationDelegate = nullptr;
    QListView *conversationListView = nullptr;
    QToolButton *moreButton = nullptr;
    QWidget *rightPane = nullptr;
    QStackedWidget *pageStack = nullptr;
    QWidget *emptyPage = nullptr;
    ChatElidedLabel *emptyLabel = nullptr;
    QWidget *conversationPage = nullptr;
    QWidget *headerBar = nullptr;
    QLineEdit *titleField = nullptr;
    ChatElidedLabel *subtitleLabel = nullptr;
    QToolButton *videoCallButton = nullptr;
    QToolButton *participantsButton = nullptr;
    ChatMessageListView *messageListView = nullptr;
    ChatFillWidget *replyBar = nullptr;
    ChatElidedLabel *replyLabel = nullptr;
    ChatFillWidget *inputBar = nullptr;
    QToolButton *attachButton = nullptr;
    QToolButton *emojiButton = nullptr;
    QPushButton *sendButton = nullptr;
    ChatFillWidget *inputField = nullptr;
    ChatInputTextEdit *inputTextEdit = nullptr;
    QWidget *notificationBar = nullptr;
    QPushButton *messageSenderButton = nullptr;
    QPushButton *leaveHideButton = nullptr;
    QPointer<QWidget> loadingOverlay;
    QPointer<QWidget> dropOverlay;
    QPointer<QWidget> reactionOverlay;
    QTimer *dropOverlayTimer = nullptr;
    ChatMessagePtr replyTarget;

    // ---- compose panel; widget pointers are into the open dialog, null while none is open ----
    QPointer<QDialog> composeDialog;
    bool isAddingParticipant = false;
    QLineEdit *composeSearchField = nullptr;
    QListWidget *composeResultsList = nullptr;
    QPushButton *composeStartButton = nullptr;
    QComboBox *composeModeChooser = nullptr;
    QLineEdit *composeTitleField = nullptr;
    bool composeIsChannel = false;
    int composeMode = 0;
    QVariantList composeResults;
    QTimer *composeSearchTimer = nullptr;
    QVariantList selectedParticipants;
    ChatTagFlowWidget *participantTagsWidget = nullptr;
    QWidget *callerIdRow = nullptr;
    QComboBox *callerIdChooser = nullptr;
    QLabel *composeHintLabel = nullptr;
    // Counts searches, so that only the reply to the newest one fills the results.
    quint64 composeSearchGeneration = 0;
    // Quick replies emitted and not yet answered; the queue is not replayed over them.
    QSet<QString> quickRepliesInFlight;
    QSet<QString> quickReplyCreations;
    // Conversation lists loaded for this account, and per quick-reply handle the count when the
    // reply asked for a fresh list: "no conversation" is believed only from a list loaded after.
    int conversationListLoads = 0;
    QHash<QString, int> quickReplyListMarks;

    // ---- sending and acknowledgements ----
    // 0 confirmed, 1 rejected, 2 no acknowledgement (time-out or not an object).
    int handleMessageAck(const QVariantList &ack, const QString &uuid);
    ChatMessagePtr takeMessageWithUUID(const QString &uuid);
    void showSendFailureAlert(const ChatMessagePtr &message, const QString &reason);
    // Emits one stored payload as "add_message"; fromFlush continues the replay after the answer.
    void emitAddMessage(const QVariantMap &payload, bool fromFlush);
    // The current user's queued entries, oldest first; other accounts' files stay on disk.
    QVariantList pendingEntriesOfCurrentUser() const;
    // Token of the one "add_message" whose answer is awaited (0: none); a lost connection voids it.
    quint64 sendInFlight = 0;
    quint64 sendTokens = 0;

    // ---- reactions ----
    void buildReactionOverlay(bool withEmoji);
    void placeReactionOverlay(const QString &uuid, bool withEmoji, bool alignRight, const QRect &bubble);
    void scheduleReactionOverlayHide();
    void reactFromOverlay(const QString &emoji);
    void replyFromOverlay();
    bool conversationHasOutsideNumber(const ChatConversationPtr &conversation) const;
    static const QStringList &reactionEmoji();
    QString reactionOverlayUuid;
    bool pointerOverMessage = false;
    bool pointerOverOverlay = false;
    bool reactionOverlayPinned = false;

    // ---- message menu, links and action cards ----
    // Whether a message's link may be handed to the desktop: web and ftp addresses with a host,
    // and mail addresses.
    static bool isOpenableChatLink(const QString &address);
    static bool isValidSharedFileAction(const QString &manifestId, const QString &loc, const QString &path);

    // ---- emoji picker ----
    void showEmojiPicker();
    static const QStringList &pickerEmoji();

    // ---- text-message set-up banner ----
    void checkSmsNumbers();
    void enableAccountSms();
    void configureSmsNumber();
    void confirmSmsNumberSetup();
    void showSmsBanner(const QString &state);
    void hideSmsBanner();
    // The control panel's page URL for the account (an unusable host falls back to the login's).
    QUrl messagePreferencesUrl() const;
    bool smsDisabled = false;
    bool smsIsAdmin = false;
    QString smsWebHost;
    QString smsAccountName;
    QString smsCallerId;
    QTimer *smsBannerTimer = nullptr;

    // ---- message templates ----
    void showTemplatePanel();
    void handleTemplatesReply(const QVariantList &arguments);
    void resolveContactForMerge(std::function<void(const Contact *)> done);
    void presentTemplateDialog();
    void updateTemplatePreview();
    void sendTemplateFromDialog();
    void clearTemplateState();
    QString mergeTemplate(const QString &text, const Contact *contact, const ChatParticipantPtr &participant) const;
    QVariantList messageTemplates;
    QPointer<QDialog> templateDialog;
    QComboBox *templateCombo = nullptr;
    QPlainTextEdit *templatePreview = nullptr;
    ChatParticipantPtr mergeParticipant;
    QSharedPointer<Contact> mergeContact;
    QString mergeName;

Q_SIGNALS:
    void didUpdateUnreadCount(int count);
    void didRequestContactForNumber(const QString &number, const QString &callerName);
    void didRequestVideoCallWithHandles(const QStringList &handles);
    void didRequestCallBackWithHandle(const QString &handle, const QString &name, const QString &room);
    void didRequestFileInWidget(const QString &loc, const QString &path, const QString &manifestId);

public Q_SLOTS:
    void socketIOClientDidConnect();
    void socketIOClientDidDisconnect();
    void conversationSelectionChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupUI();
    void setupSmsBanner();
    QWidget *setupLeftPane();
    QWidget *setupRightPane();
    void setupInputBar();
    void showLoadingOverlay();
    void handleAppearanceChanged();
    void applyInputBarStyle();
    void beginTitleEditing();
    void appendSection(const QString &title, const QList<ChatConversationPtr> &list, int limit);
    bool isMutedByCurrentUser(const ChatConversationPtr &conversation) const;
    void layoutInputBar();
    void closeConversationInPlace();
    ChatConversationPtr conversationForMark(const QVariant &payload) const;
    void setConversationRead(const ChatConversationPtr &conversation, bool read);
    // Today: the time; yesterday: "Yesterday" and, when asked, the time; else the date (and time).
    QString dayRelativeText(const QDateTime &time, bool withTime) const;
    void restTitleField();
    void resetAccountState();
    void detachHandlers();
    bool isCurrentAccount(quint64 generation) const { return generation == accountGeneration; }
    void emitEvent(const QString &event, const QVariant &data, std::function<void(const QVariantList &)> ack = {},
                   double timeoutSeconds = 0);

    QMetaObject::Connection connectedConnection;
    QMetaObject::Connection disconnectedConnection;
    // The key the screen's records belong to, and a counter that outdates replies of an earlier
    // account or session.
    QString boundApiKey;
    quint64 accountGeneration = 0;
    bool reconnectOnNextConnect = false;
    // A list request after an unknown conversation's message is awaiting its answer.
    bool unknownRefetchInFlight = false;
    QSet<QString> unknownSinceRefetch;
    QSet<QString> unlistedUnknownUuids;
    // Counts the messages pushed to the screen; remembers when each uuid last came.
    quint64 messageArrivals = 0;
    QHash<QString, quint64> messageArrivalOf;

    // A bounded wait for the first conversation list (ChatViewControllerLoadState.cpp): a chat
    // service that never answers ends in a failure page with a way to try again.
    void armLoadWait();
    void loadWaitExpired();
    void endLoadWait();
    QPointer<KTLoadStateView> loadFailureView;
    QTimer *loadWait = nullptr;

public:
    // Tests read what the screen says in place of its lists.
    KTLoadStateView *loadStateView() const;
};
