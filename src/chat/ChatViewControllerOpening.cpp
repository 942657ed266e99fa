// Opening a conversation, its header texts and controls, and the server message search.
#include "ChatViewController.h"

#include "ChatElidedLabel.h"
#include "ChatFillWidget.h"
#include "ChatInputTextEdit.h"
#include "ChatMessageListView.h"
#include "KTJson.h"
#include "KTMainThread.h"

#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <algorithm>

namespace {

// Switches the screen from one conversation to another and keeps its header in step. Opening
// stores the old draft, sets selectedConversation, shows what is already held locally and then
// asks the service for details, which handleConversationDetails merges in when they arrive. The
// header methods derive their texts and button states from the participants, the owner and
// currentUserId, so they have to run again after those change. Selection in the list leads to the
// same opening path, and a search sends its query and hands the reply on.
QString withAt(const QString &handle)
{
    return handle.startsWith(QLatin1Char('@')) ? handle : QStringLiteral("@") + handle;
}

} // namespace

// Opens a conversation, or refreshes it when it is already open. The draft must be stored before
// selectedConversation changes, since the input still holds the old conversation's text and the
// draft is filed under the old uuid. A null conversation changes nothing.
void ChatViewController::selectConversation(const ChatConversationPtr &conversation)
{
    if (!conversation)
        return;
    if (selectedConversation) {
        if (!selectedConversation->uuid.isEmpty()) {
            const QString text = inputTextEdit->toPlainText().trimmed();
            // An emptied input removes the stored draft; otherwise text the user has deleted would
            // come back at the next opening.
            if (text.isEmpty())
                unsentTexts.remove(selectedConversation->uuid);
            else
                unsentTexts.insert(selectedConversation->uuid, text);
        }
        // Records are compared, not uuids: opening the same record again keeps a reply being
        // written, while a new record with the same uuid cancels it.
        if (selectedConversation != conversation)
            cancelReply();
    } else {
        cancelReply();
    }
    hideReactionOverlay();
    // Set before the list row is selected, so that conversationSelectionChanged, if it runs, finds
    // the same uuid and does not open the conversation a second time.
    selectedConversation = conversation;
    selectConversationRow(rowForConversation(conversation->uuid));
    pageStack->setCurrentWidget(conversationPage);
    // A title the user is just editing is not overwritten.
    if (!titleEditing)
        titleField->setText(conversation->displayName(currentUserId));
    titleField->setCursorPosition(0);
    updateHeaderSubtitle();
    updateHeaderControls(conversation);
    messageListView->rebuildLayout();
    scrollToBottom();
    // Without a stored draft the value is an empty string, which clears the previous
    // conversation's text from the input.
    setTextAndMoveCursorToEnd(inputTextEdit, unsentTexts.value(conversation->uuid));
    updateSendButtonState();
    updateInputHeight();

    const QString apiKey = currentApiKey();
    if (!apiKey.isEmpty() && socketClient) {
        // The arrival counter is captured as the request is made. When the reply comes, messages
        // with a higher number are known to have been pushed after it was sent.
        emitEvent(
            QStringLiteral("get_conversation"), QVariantList{apiKey, conversation->uuid},
            [this, conversation, since = messageArrivals](const QVariantList &args) {
                handleConversationDetails(conversation, args, true, since);
            },
            15);
        markConversationReadIfNeeded(conversation);
    }
}

// Merges a get_conversation reply into the records that stand for the conversation. A field that
// is absent or of an unexpected type leaves the stored value as it is. The reply may arrive after
// the user has moved on, so the header controls are refreshed only if this conversation is still
// selected. A keptSince with all bits set means that no message is kept for its arrival number.
void ChatViewController::handleConversationDetails(const ChatConversationPtr &conversation, const QVariantList &arguments,
                                                   bool sortMessages, quint64 keptSince)
{
    if (arguments.isEmpty()) {
        qInfo().noquote() << "[ChatViewController] No response for get_conversation";
        return;
    }
    QVariant reply = arguments.constFirst();
    // The details may come bare or as the first element of a list; both forms continue as one
    // value.
    if (KTJson::isList(reply)) {
        const QVariantList list = reply.toList();
        if (list.isEmpty()) {
            qInfo().noquote() << "[ChatViewController] Empty conversation array in get_conversation response";
            return;
        }
        reply = list.constFirst();
    }
    if (!KTJson::isMap(reply) || !conversation) {
        messageListView->rebuildLayout();
        scrollToBottom();
        return;
    }
    const QVariantMap map = reply.toMap();
    // A list load may have replaced the record since the request: the listed twin gets the reply too.
    QList<ChatConversationPtr> targets{conversation};
    for (const auto &c : std::as_const(conversations)) {
        if (c != conversation && c->uuid == conversation->uuid) {
            targets << c;
            break;
        }
    }
    const QVariant messagesValue = map.value(QStringLiteral("messages"));
    // A missing message list keeps the old messages, but an empty one is a real answer: it leaves
    // just those that the merge below keeps.
    if (KTJson::isList(messagesValue)) {
        QList<ChatMessagePtr> messages;
        for (const QVariant &element : messagesValue.toList()) {
            if (KTJson::isMap(element))
                messages << ChatMessage::fromMap(element.toMap());
        }
        if (sortMessages) {
            // Messages without a valid time go first, the others by rising time. Times of 10:05,
            // none and 10:01 become none, 10:01, 10:05. The stable sort keeps the reply's order
            // among equal times and among the undated.
            std::stable_sort(messages.begin(), messages.end(), [](const ChatMessagePtr &a, const ChatMessagePtr &b) {
                const bool va = a->received.isValid();
                const bool vb = b->received.isValid();
                if (va != vb)
                    return !va;
                return va && a->received < b->received;
            });
        }
        // The reply may be older than what the screen holds: messages written here and not yet
        // confirmed, and messages pushed after the request was sent, stay.
        QSet<QString> inReply;
        for (const auto &m : std::as_const(messages))
            inReply.insert(m->uuid);
        // Reads the old list, so it has to run before the targets are overwritten. What is kept
        // goes to the end of the new list, after the sorted part, whatever its time.
        for (const auto &m : std::as_const(conversation->messages)) {
            if (inReply.contains(m->uuid))
                continue;
            const auto arrival = messageArrivalOf.constFind(m->uuid);
            // With keptSince 7, a message that arrived as number 8 stays, while number 7 was there
            // before the request and goes if the reply lacks it.
            const bool newer = arrival != messageArrivalOf.constEnd() && keptSince != ~quint64(0) && *arrival > keptSince;
            if (unconfirmedMessageUuids.contains(m->uuid) || newer)
                messages << m;
        }
        for (const auto &m : std::as_const(messages))
            cacheThumbnailForMessage(m);
        // The lists hold the same message objects, so a later change to a message shows in every
        // record that received this list.
        for (const auto &target : std::as_const(targets))
            target->messages = messages;
        // The record on screen may be neither the requested one nor the listed twin, so it is
        // matched by uuid and given the messages as well.
        if (selectedConversation && selectedConversation != conversation && selectedConversation->uuid == conversation->uuid)
            selectedConversation->messages = messages;
    }
    const QVariant local = map.value(QStringLiteral("local_number"));
    const QVariant participants = map.value(QStringLiteral("participants"));
    QList<ChatParticipantPtr> participantList;
    if (KTJson::isList(participants)) {
        for (const QVariant &element : participants.toList()) {
            if (KTJson::isMap(element))
                participantList << ChatParticipant::fromMap(element.toMap());
        }
    }
    QVariant owner = map.value(QStringLiteral("owner_id"));
    // The owner is accepted under a second key when the first holds nothing.
    if (KTJson::isNull(owner))
        owner = map.value(QStringLiteral("ownerid"));
    const QString kind = chatStringValue(map.value(QStringLiteral("kind")));
    const QString visibility = chatStringValue(map.value(QStringLiteral("chat_visibility")));
    for (const auto &target : std::as_const(targets)) {
        // The number may arrive as text or as a JSON number. An empty text does not erase a known
        // one.
        if (KTJson::isString(local) && !local.toString().isEmpty())
            target->localNumber = local.toString();
        else if (KTJson::isNumber(local))
            target->localNumber = KTJson::toString(local);
        // Tests the reply's value, not the parsed list: an empty list clears the participants, a
        // missing one leaves them alone.
        if (KTJson::isList(participants))
            target->participants = participantList;
        if (KTJson::isNumber(owner) || KTJson::isString(owner))
            target->ownerId = KTJson::toInt64(owner, 0);
        if (!kind.isEmpty())
            target->storedKind = kind;
        if (!visibility.isEmpty())
            target->chatVisibility = visibility;
    }
    if (KTJson::isList(participants))
        updateHeaderSubtitle();
    // Runs after the targets are updated, because the controls depend on the owner, the kind and
    // the participants just stored.
    if (selectedConversation && (selectedConversation == conversation || selectedConversation->uuid == conversation->uuid))
        updateHeaderControls(selectedConversation);
    messageListView->rebuildLayout();
    scrollToBottom();
}

void ChatViewController::selectConversationWithUUID(const QString &uuid)
{
    if (uuid.isEmpty())
        return;
    qInfo().noquote() << "[ChatViewController] selectConversationWithUUID: " + uuid;
    for (const auto &c : std::as_const(visibleConversations)) {
        if (c->uuid == uuid) {
            selectConversationRow(rowForConversation(uuid));
            selectConversation(c);
            return;
        }
    }
    // Not in the visible list yet: the uuid is remembered and nothing is opened now. A later
    // request overwrites it.
    pendingSelectUuid = uuid;
}

void ChatViewController::conversationSelectionChanged()
{
    // While the guard is set, a change of selection does not open anything.
    if (selectionGuard)
        return;
    const QModelIndexList selected = conversationListView->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    const int row = selected.constFirst().row();
    // The view's row serves as an index into listRows, so it is checked in case the two are out of
    // step.
    if (row < 0 || row >= listRows.size())
        return;
    const ChatConversationListItem &item = listRows.at(row);
    if (item.kind != ChatConversationListItem::ConversationRow || !item.conversation)
        return;
    // Holds its own pointer, since item refers into listRows and would dangle if opening the
    // conversation rebuilt that list.
    const ChatConversationPtr conversation = item.conversation;
    // Selecting the open conversation again does not reload it, but the row's action button is
    // still placed.
    if (!(selectedConversation && selectedConversation->uuid == conversation->uuid))
        selectConversation(conversation);
    positionRowActionButton();
}

// Closes the conversation but leaves the page as it is; the caller decides what shows.
void ChatViewController::closeConversationInPlace()
{
    // Reset first, since the subtitle below is built from selectedConversation and becomes empty
    // without one.
    selectedConversation.reset();
    conversationListView->selectionModel()->clearSelection();
    moreButton->hide();
    titleField->clear();
    updateHeaderSubtitle();
    messageListView->rebuildLayout();
}

void ChatViewController::clearSelectedConversation()
{
    closeConversationInPlace();
    hideReactionOverlay();
    pageStack->setCurrentWidget(emptyPage);
}

void ChatViewController::updateHeaderControls(const ChatConversationPtr &conversation)
{
    if (!conversation)
        return;
    const bool notificationList = conversation->kind() == QLatin1String("notification");
    // A notification list can be written to by its owner alone. An owner id of 0 means unknown and
    // counts as read-only, even while currentUserId is 0 as well and the two would match.
    const bool readOnly = notificationList && (conversation->ownerId == 0 || conversation->ownerId != currentUserId);
    notificationBar->setVisible(readOnly);
    inputBar->setVisible(!readOnly);
    if (readOnly) {
        QString name = QStringLiteral("Sender");
        // The neutral "Sender" stays when the owner is unknown or not among the participants.
        if (conversation->ownerId != 0) {
            if (const ChatParticipantPtr owner = conversation->participantWithUserId(conversation->ownerId))
                name = owner->displayName();
        }
        // A button text reads '&' as a mnemonic marker: a name's own ampersands are doubled.
        messageSenderButton->setText(QStringLiteral("Message %1").arg(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&"))));
        participantsButton->hide();
    } else {
        participantsButton->show();
    }
    bool outside = false;
    bool reachable = false;
    for (const auto &p : conversation->participants) {
        if (!p->outsideNumber.isEmpty())
            outside = true;
        if (p->userId != currentUserId && !p->useridHandle.isEmpty())
            reachable = true;
    }
    // One outside number rules out video for the whole conversation, even if another participant
    // could be reached by handle.
    videoCallButton->setVisible(!notificationList && !outside && reachable);
    layoutOverlays();
}

// Lists everyone but the current user. A participant Ann with the handle ann gives "Ann (@ann)". A
// handle is preferred to a number, and a number is added just when a contact name is stored beside
// it.
QString ChatViewController::conversationSubtitle() const
{
    if (!selectedConversation)
        return QString();
    QStringList entries;
    bool outside = false;
    for (const auto &p : selectedConversation->participants) {
        if (p->userId == currentUserId)
            continue;
        const QString name = p->displayName();
        QString detail;
        if (!p->useridHandle.isEmpty())
            detail = withAt(p->useridHandle);
        else if (!p->outsideNumber.isEmpty() && !p->contactName.isEmpty())
            detail = formatChatPhoneNumber(p->outsideNumber);
        if (!p->outsideNumber.isEmpty())
            outside = true;
        // A number formatted with its area code in brackets is not bracketed again.
        if (detail.isEmpty())
            entries << name;
        else if (detail.startsWith(QLatin1Char('(')))
            entries << QStringLiteral("%1 · %2").arg(name, detail);
        else
            entries << QStringLiteral("%1 (%2)").arg(name, detail);
    }
    QString text = entries.join(QStringLiteral(", "));
    // The user's own number is named when someone takes part by an outside number and the local
    // number is known.
    if (outside && !selectedConversation->localNumber.isEmpty())
        text += QStringLiteral(" via ") + formatChatPhoneNumber(selectedConversation->localNumber);
    return text;
}

void ChatViewController::updateHeaderSubtitle()
{
    subtitleLabel->setText(conversationSubtitle());
    subtitleLabel->update();
}

QString ChatViewController::participantsTooltipText() const
{
    if (!selectedConversation)
        return QString();
    // The tooltip renders markup-looking text as rich text: names are escaped, lines joined by <br>.
    QStringList lines;
    bool outside = false;
    for (const auto &p : selectedConversation->participants) {
        if (p->userId == currentUserId)
            continue;
        // Unlike the subtitle, a line can show both handle and number. The fields are set apart by
        // two spaces, which the white-space:pre of the paragraph keeps from collapsing.
        QString line = p->displayName();
        if (!p->useridHandle.isEmpty())
            line += QStringLiteral("  ") + withAt(p->useridHandle);
        if (!p->outsideNumber.isEmpty()) {
            line += QStringLiteral("  ") + formatChatPhoneNumber(p->outsideNumber);
            outside = true;
        }
        lines << line.toHtmlEscaped();
    }
    if (outside && !selectedConversation->localNumber.isEmpty())
        lines << (QStringLiteral("via ") + formatChatPhoneNumber(selectedConversation->localNumber)).toHtmlEscaped();
    if (lines.isEmpty())
        return QString();
    // Always markup, so that a single escaped line is not taken for plain text and shown escaped.
    return QStringLiteral("<p style=\"white-space:pre\">") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
}

// Writes to the owner of a read-only list, by handle if there is one and otherwise by number. With
// no owner, or an owner who has neither, it beeps.
void ChatViewController::messageSenderClicked()
{
    const ChatParticipantPtr owner = ownerParticipant(selectedConversation);
    if (owner && !owner->useridHandle.isEmpty()) {
        findOrCreateConversationForHandle(owner->useridHandle);
        return;
    }
    if (owner && !owner->outsideNumber.isEmpty()) {
        createConversationForPhoneNumber(owner->outsideNumber);
        return;
    }
    beep();
}

// Scrolls at once and again through the main-thread helper, for heights that settle after this
// call. The QPointer turns null when the view is deleted, so a late second scroll does nothing.
void ChatViewController::scrollToBottom()
{
    messageListView->scrollToEnd();
    QPointer<ChatMessageListView> view = messageListView;
    performOnMainThreadGuarded(this, [view] {
        if (view)
            view->scrollToEnd();
    });
}

void ChatViewController::searchMessages(const QString &query, quint64 generation)
{
    const QString apiKey = currentApiKey();
    if (apiKey.isEmpty() || !socketClient)
        return;
    // The query and generation travel with the callback, so applySearchResults can tell which
    // search a late reply belongs to.
    emitEvent(
        QStringLiteral("search"), QVariantList{apiKey, query},
        [this, query, generation](const QVariantList &args) { applySearchResults(query, generation, args); }, 15);
}
