// What the chat service pushes: the conversation list, new messages and conversations, read marks.
#include "ChatViewController.h"

#include "ChatMessageListView.h"
#include "ChatPendingQueue.h"
#include "KTJson.h"
#include "KTSocketIOClient.h"

// Merges pushed payloads into the conversations held here, then refreshes the list view, the open
// conversation and the unread count. A full list replaces what is held, after local knowledge such
// as unread marks has been laid over it; a single message or conversation is worked into the
// present list. A message for an unlisted conversation leads to a list request, and three members
// keep such requests from piling up: unknownRefetchInFlight, unknownSinceRefetch and
// unlistedUnknownUuids. Read and unread marks end in setConversationRead, whether they come from
// the service or from here.
QString ChatViewController::conversationUuidFromPayload(const QVariant &payload)
{
    // A mark may come as a map with a uuid or as the bare string. Any other shape gives an empty
    // string, which conversationForMark takes as no match.
    if (KTJson::isMap(payload)) {
        const QVariant uuid = payload.toMap().value(QStringLiteral("uuid"));
        return KTJson::isString(uuid) ? uuid.toString() : QString();
    }
    if (KTJson::isString(payload))
        return payload.toString();
    return QString();
}

void ChatViewController::handleConversations(const QVariant &payload)
{
    if (!KTJson::isList(payload)) {
        qInfo().noquote() << "[ChatViewController] Invalid conversations data";
        return;
    }
    QList<ChatConversationPtr> list;
    for (const QVariant &element : payload.toList()) {
        if (!KTJson::isMap(element))
            continue;
        ChatConversationPtr c = ChatConversation::fromMap(element.toMap());
        // Only open conversations are kept; handleNewConversation applies the same test.
        if (c->open)
            list << c;
    }

    // Conversations whose first message came while an earlier list was on its way may be missing
    // from this one: they stay awaited, and one more list is asked for below.
    QSet<QString> loaded;
    for (const auto &c : list)
        loaded.insert(c->uuid);
    // If A and B are awaited and the list holds only A, stillMissing becomes {B}: B is recorded as
    // unlisted and one more request goes out at the end. If the next list lacks B too, the second
    // test here keeps it from causing a third.
    QSet<QString> stillMissing;
    for (const QString &uuid : std::as_const(unknownSinceRefetch)) {
        if (!loaded.contains(uuid) && !unlistedUnknownUuids.contains(uuid))
            stillMissing.insert(uuid);
    }
    unlistedUnknownUuids.unite(stillMissing);
    // A conversation that is listed now may be asked for again should it go missing later.
    for (const QString &uuid : loaded)
        unlistedUnknownUuids.remove(uuid);
    // Both are reset before the follow-up request at the end, which raises the flag anew.
    unknownSinceRefetch.clear();
    unknownRefetchInFlight = false;

    // These conversations got a message while they were unlisted, so they show as unread whatever
    // the list says, except the one that is open. The set is emptied even for those still absent;
    // they are put back below.
    if (!unreadOnNextLoadUuids.isEmpty()) {
        for (const auto &c : list) {
            if (unreadOnNextLoadUuids.contains(c->uuid) && !(selectedConversation && selectedConversation->uuid == c->uuid))
                c->isRead = false;
        }
        unreadOnNextLoadUuids.clear();
    }
    sortConversations(list);
    for (const auto &c : list) {
        if (!c->messages.isEmpty())
            cacheThumbnailForMessage(c->messages.constLast());
    }
    // An unread mark set here outlives every reload until a read removes the uuid from the set.
    for (const auto &c : list) {
        if (locallyUnreadUuids.contains(c->uuid))
            c->isRead = false;
    }
    // For 300 seconds a locally touched conversation keeps its own activity time over the one in
    // the list. Touched at 12:00:00, it is still moved by a list arriving at 12:04:59; at 12:05:00
    // the touch is forgotten. The new time calls for a second sort.
    if (!touchedConversationUuid.isEmpty() && touchedAt.isValid()) {
        if (touchedAt.secsTo(currentUtc()) < 300) {
            for (const auto &c : list) {
                if (c->uuid == touchedConversationUuid)
                    c->lastActivity = touchedAt;
            }
            sortConversations(list);
        } else {
            touchedConversationUuid.clear();
            touchedAt = QDateTime();
        }
    }

    // The new list is taken over only after all corrections, so the views refreshed below never
    // show the raw state.
    conversations = list;
    ++conversationListLoads;
    applyConversationFilter();
    refreshConversationListView();
    if (selectedConversation)
        refreshSelectedConversation();
    updateUnreadCount();

    // Each pending request is copied and cleared before it is carried out, so it runs once even if
    // its handling leads back here. A pending selection that is not among the visible
    // conversations is dropped.
    if (!pendingSelectUuid.isEmpty()) {
        const QString uuid = pendingSelectUuid;
        pendingSelectUuid.clear();
        for (const auto &c : std::as_const(visibleConversations)) {
            if (c->uuid == uuid) {
                selectConversationRow(rowForConversation(c->uuid));
                selectConversation(c);
                break;
            }
        }
    }
    if (!pendingStartPhone.isEmpty()) {
        const QString phone = pendingStartPhone;
        pendingStartPhone.clear();
        findOrCreateConversationForPhoneNumber(phone);
    }
    if (!pendingStartHandle.isEmpty()) {
        const QString handle = pendingStartHandle;
        pendingStartHandle.clear();
        findOrCreateConversationForHandle(handle);
    }
    removeLoadingOverlay();
    qInfo().noquote().nospace() << "[ChatViewController] Loaded " << conversations.size()
                                << " conversations (userId=" << currentUserId << ") selectedConv="
                                << (selectedConversation ? selectedConversation->uuid : QStringLiteral("(none)"));

    // Comes last because the set was emptied above: the uuids put in now are meant for the answer
    // to this request.
    if (!stillMissing.isEmpty()) {
        unreadOnNextLoadUuids.unite(stillMissing);
        unknownRefetchInFlight = true;
        requestConversationList();
    }
}

void ChatViewController::handleNewMessage(const QVariant &payload)
{
    if (!KTJson::isMap(payload))
        return;
    const QVariantMap wrapper = payload.toMap();
    const QVariant inner = wrapper.value(QStringLiteral("message"));
    // The message may be nested under "message" or be the payload itself. A string uuid on the
    // outer map replaces the inner one.
    QVariantMap messageMap = KTJson::isMap(inner) ? inner.toMap() : wrapper;
    const QVariant uuid = wrapper.value(QStringLiteral("uuid"));
    if (KTJson::isString(uuid))
        messageMap.insert(QStringLiteral("uuid"), uuid);
    // The message's own conversation uuid wins, then the wrapper's conv_uuid, then its
    // conversation_uuid. A payload with a bare inner message and conv_uuid "c1" is thus filed
    // under "c1".
    if (KTJson::isNull(messageMap.value(QStringLiteral("conversation_uuid")))) {
        const QVariant conv = wrapper.value(QStringLiteral("conv_uuid"));
        const QVariant conv2 = wrapper.value(QStringLiteral("conversation_uuid"));
        if (KTJson::isString(conv))
            messageMap.insert(QStringLiteral("conversation_uuid"), conv);
        else if (KTJson::isString(conv2))
            messageMap.insert(QStringLiteral("conversation_uuid"), conv2);
        else
            messageMap.insert(QStringLiteral("conversation_uuid"), QString(QLatin1String("")));
    }
    const ChatMessagePtr message = ChatMessage::fromMap(messageMap);
    cacheThumbnailForMessage(message);

    ChatConversationPtr conversation;
    for (const auto &c : std::as_const(conversations)) {
        if (c->uuid == message->conversationUuid) {
            conversation = c;
            break;
        }
    }
    if (!conversation) {
        if (message->conversationUuid.isEmpty())
            return;
        qInfo().noquote() << "[ChatViewController] new_message for unknown conversation " + message->conversationUuid
                                 + " — refetching list";
        // Recorded before the checks below, so the conversation shows as unread on the next load
        // even when this message sends no request.
        unreadOnNextLoadUuids.insert(message->conversationUuid);
        // One list request answers every message of a burst; later ones wait for its answer, and
        // a conversation that the list left out once is not asked for again by its messages.
        if (unknownRefetchInFlight) {
            unknownSinceRefetch.insert(message->conversationUuid);
            return;
        }
        if (unlistedUnknownUuids.contains(message->conversationUuid))
            return;
        unknownSinceRefetch.insert(message->conversationUuid);
        unknownRefetchInFlight = true;
        requestConversationList();
        return;
    }

    if (!message->uuid.isEmpty()) {
        // Numbers arrivals with a rising counter; a uuid that comes again gets the newer number.
        messageArrivalOf.insert(message->uuid, ++messageArrivals);
        // Only arrivals during an outstanding request matter; old ones are let go.
        if (messageArrivalOf.size() > 4096) {
            // With the counter at 5000, entries numbered up to 3975 go and those from 3976 stay,
            // so at most 1025 remain. Stepping through the iterator that erase returns keeps the
            // loop valid.
            for (auto it = messageArrivalOf.begin(); it != messageArrivalOf.end();)
                it = *it + 1024 < messageArrivals ? messageArrivalOf.erase(it) : std::next(it);
        }
    }
    QList<ChatMessagePtr> messages = conversation->messages;
    int existing = -1;
    // A message with a known uuid is replaced in place and keeps its position; one without a uuid
    // cannot be matched and is appended.
    if (!message->uuid.isEmpty()) {
        for (int i = 0; i < messages.size(); ++i) {
            if (messages.at(i)->uuid == message->uuid) {
                existing = i;
                break;
            }
        }
    }
    if (existing >= 0) {
        messages[existing] = message;
        // The picture stored under the local key moves to the URL of the confirmed message.
        // Without a URL it stays where it is.
        const QString localKey = QStringLiteral("local:") + message->uuid;
        const QString url = message->mediaURL();
        if (imageCache.contains(localKey) && !url.isEmpty()) {
            cachePixmapForURL(url, *imageCache.object(localKey));
            imageCache.remove(localKey);
        }
        // The pending queue is touched only if this message was still waiting for confirmation.
        if (unconfirmedMessageUuids.remove(message->uuid))
            ChatPendingQueue::remove(message->uuid);
    } else {
        messages << message;
    }
    conversation->messages = messages;
    conversation->lastActivity = message->received.isValid() ? message->received : currentUtc();

    // The open conversation may be a different object with the same uuid, left from an earlier
    // list, so both must get the messages.
    if (selectedConversation && selectedConversation->uuid == conversation->uuid) {
        if (selectedConversation != conversation)
            selectedConversation->messages = messages;
        messageListView->rebuildLayout();
        scrollToBottom();
        // The service counts a new message unread for its reader until told otherwise, also in a
        // conversation read here before: a message that is new to the list is read again (the
        // service's copy of one sent from here is not). A message nobody can see yet is not read:
        // the mark waits until the screen is shown.
        if (existing < 0)
            conversation->isRead = false;
        // Does nothing for a conversation already marked read, which is why the flag was lowered
        // first: otherwise the service would not be told about this message.
        if (isVisible())
            markConversationReadIfNeeded(conversation);
    } else {
        conversation->isRead = false;
    }
    reloadConversationList();
    updateUnreadCount();
}

void ChatViewController::handleNewConversation(const QVariant &payload)
{
    if (!KTJson::isMap(payload))
        return;
    const QVariantMap map = payload.toMap();
    const QVariant inner = map.value(QStringLiteral("conversation"));
    const ChatConversationPtr conversation = ChatConversation::fromMap(KTJson::isMap(inner) ? inner.toMap() : map);
    if (!conversation->open)
        return;
    // A conversation already held is left untouched, with its messages and marks.
    for (const auto &c : std::as_const(conversations)) {
        if (c->uuid == conversation->uuid)
            return;
    }
    if (!(selectedConversation && selectedConversation->uuid == conversation->uuid))
        conversation->isRead = false;
    unlistedUnknownUuids.remove(conversation->uuid);
    QList<ChatConversationPtr> list = conversations;
    list.prepend(conversation);
    sortConversations(list);
    conversations = list;
    applyConversationFilter();
    refreshConversationListView();
    // Meets a selection that was waiting for this conversation; other pending uuids stay for
    // later.
    if (!pendingSelectUuid.isEmpty() && pendingSelectUuid == conversation->uuid) {
        pendingSelectUuid.clear();
        selectConversation(conversation);
        focusInput();
    } else if (selectedConversation) {
        refreshSelectedConversation();
    }
    updateUnreadCount();
    qInfo().noquote() << "[ChatViewController] New conversation added: " + conversation->uuid;
}

// Applies the mark locally without sending anything, so the service's own mark is not echoed back
// to it. Unknown uuids are ignored.
void ChatViewController::handleMarkAsRead(const QVariant &payload)
{
    if (const ChatConversationPtr c = conversationForMark(payload))
        setConversationRead(c, true);
}

void ChatViewController::handleMarkAsUnread(const QVariant &payload)
{
    if (const ChatConversationPtr c = conversationForMark(payload))
        setConversationRead(c, false);
}

// Returns the shared object from the list, not a copy, so a change to its read state shows in the
// list at once; null when nothing matches.
ChatConversationPtr ChatViewController::conversationForMark(const QVariant &payload) const
{
    const QString uuid = conversationUuidFromPayload(payload);
    if (uuid.isEmpty())
        return {};
    for (const auto &c : std::as_const(conversations)) {
        if (c->uuid == uuid)
            return c;
    }
    return {};
}

// A read mark taken back only by an explicit read: unread marks leave the local set alone.
void ChatViewController::setConversationRead(const ChatConversationPtr &conversation, bool read)
{
    conversation->isRead = read;
    if (read)
        locallyUnreadUuids.remove(conversation->uuid);
    refreshConversationListView();
    refreshSelectedConversationIfAny();
    updateUnreadCount();
}

// Marks the conversation read here first and then tells the service. Without an API key or a
// socket client only the local mark is made. The early return keeps repeated calls from sending
// the event again.
void ChatViewController::markConversationReadIfNeeded(const ChatConversationPtr &conversation)
{
    if (!conversation || conversation->isRead)
        return;
    setConversationRead(conversation, true);
    const QString apiKey = currentApiKey();
    if (!apiKey.isEmpty() && socketClient) {
        socketClient->emitEventWithoutAck(QStringLiteral("conversation_read"),
                                          QVariantMap{{QStringLiteral("uuid"), conversation->uuid},
                                                      {QStringLiteral("user_id"), currentUserId},
                                                      {QStringLiteral("api"), apiKey}});
    }
}
