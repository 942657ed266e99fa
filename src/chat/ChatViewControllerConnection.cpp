// The chat screen's side of the "chat" real-time service: attaching, handlers, the requests made
// after every connection, and dropping everything of an account that is no longer signed in.
#include "ChatViewController.h"

#include "ChatElidedLabel.h"
#include "ChatFillWidget.h"
#include "ChatInputTextEdit.h"
#include "ChatMessageListView.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTSocketIOClient.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QToolButton>

// registerEventHandlers passes this tag with each handler it adds, so a single
// removeHandlers(ownerTag) drops the screen's whole set.
const QString ChatViewController::ownerTag = QStringLiteral("ChatVC");

namespace {
// Factor applied by scaledMs. The setter keeps it above zero.
double s_timeScale = 1.0;
std::function<QDateTime()> s_clock;
std::function<void()> s_beep;
} // namespace

void ChatViewController::setTimeScaleForTesting(double scale)
{
    // Zero, negative and NaN scales all fail the comparison and fall back to 1.0.
    s_timeScale = scale > 0 ? scale : 1.0;
}

void ChatViewController::setClockForTesting(std::function<QDateTime()> clock)
{
    // An empty function brings back the system clock, because currentUtc tests s_clock before
    // calling it.
    s_clock = std::move(clock);
}

void ChatViewController::setBeepHookForTesting(std::function<void()> beep)
{
    s_beep = std::move(beep);
}

QDateTime ChatViewController::currentUtc()
{
    // The hook's result is converted, so callers get UTC whatever time zone the hook used.
    return s_clock ? s_clock().toUTC() : QDateTime::currentDateTimeUtc();
}

void ChatViewController::beep()
{
    if (s_beep)
        s_beep();
    else
        QApplication::beep();
}

int ChatViewController::scaledMs(int ms)
{
    // Adding 0.5 before the cast rounds to the nearest millisecond: 250 ms at scale 0.01 is 2.5,
    // plus 0.5 gives 3. A short delay can round down to 0, and a negative one is raised to 0.
    return qMax(0, int(double(ms) * s_timeScale + 0.5));
}

// Without a client nothing is sent and ack is not called, so a caller must not count on ack to
// finish its own bookkeeping.
void ChatViewController::emitEvent(const QString &event, const QVariant &data,
                                   std::function<void(const QVariantList &)> ack, double timeoutSeconds)
{
    if (!socketClient)
        return;
    if (!ack) {
        socketClient->emitEventWithoutAck(event, data);
        return;
    }
    // Replies are applied on a later turn and only while the screen and its account are the same.
    QPointer<ChatViewController> self = this;
    // The generation is taken when the request is sent. resetAccountState raises the counter, so a
    // reply that belongs to the earlier account no longer matches and is dropped.
    const quint64 generation = accountGeneration;
    socketClient->emitEvent(
        event, data,
        [self, generation, ack](const QList<QVariant> &args) {
            if (!self)
                return;
            // The screen can be destroyed or the account reset between queueing this call and
            // running it, so both are tested once more just before ack runs.
            performOnMainThreadGuarded(self, [self, generation, ack, args] {
                if (self && self->isCurrentAccount(generation))
                    ack(args);
            });
        },
        timeoutSeconds);
}

// May be called repeatedly. Handlers and signal connections are replaced rather than added, and
// records are cleared first when the key differs from the bound one.
void ChatViewController::connectSocketIO()
{
    const QString apiKey = currentApiKey();
    if (apiKey.isEmpty()) {
        qInfo().noquote() << "[ChatViewController] Not authenticated";
        return;
    }
    // An empty boundApiKey means no account is bound, as on the first call or after
    // detachFromSocketIO, which has already cleared the records. With "A" bound and "B" now
    // current, the records are reset here.
    const bool accountChanged = !boundApiKey.isEmpty() && boundApiKey != apiKey;
    if (accountChanged)
        resetAccountState();
    // Read before the flag is cleared on the next line, so a requested reconnect is used up by
    // exactly one call.
    const bool freshConnection = accountChanged || reconnectOnNextConnect;
    reconnectOnNextConnect = false;
    boundApiKey = apiKey;

    currentUserId = KTJson::int64Value(KTLoginManager::instance()->cachedSIPCredentials(), QStringLiteral("userid"), 0);
    qInfo().noquote().nospace() << "[ChatViewController] Current user ID: " << currentUserId;
    socketClient = KTSocketIOClient::clientForService(QStringLiteral("chat"));
    registerEventHandlers();
    // The connections of an earlier call are dropped first; otherwise one connected signal would
    // run socketIOClientDidConnect twice and send its requests twice.
    disconnect(connectedConnection);
    disconnect(disconnectedConnection);
    connectedConnection = connect(socketClient, &KTSocketIOClient::connected, this,
                                  &ChatViewController::socketIOClientDidConnect);
    disconnectedConnection = connect(socketClient, &KTSocketIOClient::disconnected, this,
                                     &ChatViewController::socketIOClientDidDisconnect);
    armLoadWait();
    // A client that is already connected will not announce it again, so the requests that
    // socketIOClientDidConnect would make are sent from here.
    if (socketClient->isConnected() && !freshConnection) {
        qInfo().noquote() << "[ChatViewController] Reusing existing chat connection";
        flushNextPendingMessage();
        socketClient->emitEventWithoutAck(QStringLiteral("room"), apiKey);
        socketClient->emitEventWithoutAck(QStringLiteral("get_allconversations"), apiKey);
        checkSmsStatus();
        return;
    }
    // A connection joined under another account's key is never reused: its room is that account's.
    socketClient->connectToServer(apiKey);
}

void ChatViewController::registerEventHandlers()
{
    if (!socketClient)
        return;
    // Clearing the tag first keeps a repeated call from leaving two copies of a handler, which
    // would apply each event twice.
    socketClient->removeHandlers(ownerTag);
    QPointer<ChatViewController> self = this;
    using Handler = void (ChatViewController::*)(const QVariant &);
    // Two event names, mark_as_read and mark_as_is_read, lead to the same handler.
    const QList<QPair<QString, Handler>> table{
        {QStringLiteral("conversations"), &ChatViewController::handleConversations},
        {QStringLiteral("new_message"), &ChatViewController::handleNewMessage},
        {QStringLiteral("new_conversation"), &ChatViewController::handleNewConversation},
        {QStringLiteral("mark_as_read"), &ChatViewController::handleMarkAsRead},
        {QStringLiteral("mark_as_is_read"), &ChatViewController::handleMarkAsRead},
        {QStringLiteral("mark_as_unread"), &ChatViewController::handleMarkAsUnread},
        {QStringLiteral("message_reaction"), &ChatViewController::handleMessageReaction},
    };
    for (const auto &entry : table) {
        const Handler handler = entry.second;
        socketClient->on(
            entry.first,
            [self, handler](const QVariant &payload) {
                // The method is chosen at run time, and the ->* operator needs the plain pointer
                // that data() returns.
                if (self)
                    (self.data()->*handler)(payload);
            },
            ownerTag);
    }
}

// Runs after each connection, including reconnections the screen did not ask for, so it checks the
// key itself instead of relying on connectSocketIO.
void ChatViewController::socketIOClientDidConnect()
{
    qInfo().noquote() << "[ChatViewController] Socket.IO connected, joining room and fetching conversations";
    const QString apiKey = currentApiKey();
    if (apiKey.isEmpty() || !socketClient)
        return;
    // The key may have changed without connectSocketIO being called: the records must not follow.
    if (!boundApiKey.isEmpty() && boundApiKey != apiKey) {
        resetAccountState();
        currentUserId = KTJson::int64Value(KTLoginManager::instance()->cachedSIPCredentials(), QStringLiteral("userid"), 0);
    }
    boundApiKey = apiKey;
    unknownRefetchInFlight = false;
    // A new connection: answers awaited on the old one never come.
    sendInFlight = 0;
    flushNextPendingMessage();
    socketClient->emitEventWithoutAck(QStringLiteral("room"), apiKey);
    socketClient->emitEventWithoutAck(QStringLiteral("get_allconversations"), apiKey);
    checkSmsStatus();
    // Set only when the same account reconnects with a conversation open; after resetAccountState
    // it is null and this step is skipped.
    if (selectedConversation) {
        // A copy of its own ties the reply to the conversation it was requested for, even if the
        // user selects another one meanwhile.
        const ChatConversationPtr conversation = selectedConversation;
        qInfo().noquote() << "[ChatViewController] Reconnected — refreshing messages for conversation " + conversation->uuid;
        // Capturing plain this is enough here, because emitEvent checks that the screen still
        // exists before it calls the ack. The value of messageArrivals is taken at sending time,
        // not when the reply comes.
        emitEvent(
            QStringLiteral("get_conversation"), QVariantList{apiKey, conversation->uuid},
            [this, conversation, since = messageArrivals](const QVariantList &args) {
                if (!args.isEmpty())
                    handleConversationDetails(conversation, args, false, since);
            },
            5);
    }
}

void ChatViewController::socketIOClientDidDisconnect()
{
    // Conversations and selection stay on screen while offline; socketIOClientDidConnect asks for
    // them again on the next connection.
    qInfo().noquote() << "[ChatViewController] Socket.IO disconnected";
}

void ChatViewController::requestConversationList()
{
    const QString apiKey = currentApiKey();
    if (apiKey.isEmpty() || !socketClient)
        return;
    socketClient->emitEventWithoutAck(QStringLiteral("get_allconversations"), apiKey);
}

// Stops events but keeps the conversations, the selection and boundApiKey, so connectSocketIO can
// attach again under the same account without a reset.
void ChatViewController::detachHandlers()
{
    if (socketClient) {
        socketClient->removeHandlers(ownerTag);
        disconnect(connectedConnection);
        disconnect(disconnectedConnection);
    }
    unconfirmedMessageUuids.clear();
    quickRepliesInFlight.clear();
    sendInFlight = 0;
}

void ChatViewController::detachFromSocketIO()
{
    detachHandlers();
    // The session is over: nothing of it may show or be sent once another one begins.
    resetAccountState();
    // With no key bound, the next connectSocketIO sees no account change, so the flag below is
    // what makes it connect anew instead of reusing the open connection.
    boundApiKey.clear();
    reconnectOnNextConnect = true;
}

// Leaves boundApiKey alone; each caller sets or clears it afterwards.
void ChatViewController::resetAccountState()
{
    // Raised so that socket replies and picture loads still under way fail isCurrentAccount and
    // cannot refill what is cleared below.
    ++accountGeneration;
    ++searchGeneration;
    conversations.clear();
    visibleConversations.clear();
    listRows.clear();
    sectionTotalCounts.clear();
    sectionUnreadCounts.clear();
    unsentTexts.clear();
    pendingSelectUuid.clear();
    pendingStartPhone.clear();
    quickReplyCreations.clear();
    quickReplyListMarks.clear();
    pendingStartHandle.clear();
    locallyUnreadUuids.clear();
    unreadOnNextLoadUuids.clear();
    touchedConversationUuid.clear();
    touchedAt = QDateTime();
    unconfirmedMessageUuids.clear();
    quickRepliesInFlight.clear();
    sendInFlight = 0;
    unknownRefetchInFlight = false;
    unknownSinceRefetch.clear();
    unlistedUnknownUuids.clear();
    messageArrivalOf.clear();
    imageCache.clear();
    // Must be emptied here: the callbacks of the old session return before removing their address,
    // and startImageLoad would then refuse that address from now on.
    pendingImageLoads.clear();
    oversizedPictures.clear();
    showingSearchResults = false;
    searchHighlightText.clear();
    if (titleEditing) {
        titleEditing = false;
        restTitleField();
    }
    cancelReply();
    hideReactionOverlay();
    selectedConversation.reset();
    // Signals are blocked so that clearing the text is not handled as typing by the user; the send
    // button is therefore updated by hand below.
    inputTextEdit->blockSignals(true);
    inputTextEdit->clear();
    inputTextEdit->blockSignals(false);
    updateSendButtonState();
    titleField->clear();
    subtitleLabel->setText(QString());
    notificationBar->hide();
    inputBar->show();
    moreButton->hide();
    conversationModel->setItems({});
    messageListView->rebuildLayout();
    pageStack->setCurrentWidget(emptyPage);
    showLoadingOverlay();
    if (loadingOverlay)
        loadingOverlay->setGeometry(0, 0, width(), height());
    // Comes last, when the conversations are already gone.
    updateUnreadCount();
}
