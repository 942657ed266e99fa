// What the user does to conversations besides opening them: the context menu, read marks, star,
// custom title, hiding, conversion to a channel, leaving a notification list, search, sections.
#include "ChatViewController.h"

#include "ChatConversationDelegate.h"
#include "ChatElidedLabel.h"
#include "ChatMessageListView.h"
#include "KTJson.h"
#include "KTSocketIOClient.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace {

// Carries out what the user does to conversations: most actions change the local objects and
// repaint first, then emit a socket event, so the list reacts without waiting for an answer. The
// menu entries lead to the same handlers that take a conversation pointer, and most of them give
// up when there is no API key. Converting and leaving ask in a modal dialog first, so they check
// their preconditions again afterwards. Search text is handled by its length, with
// searchGeneration cancelling delayed searches that a later change has outdated. Clicks on section
// rows toggle titles in two sets and rebuild the list.
QString compactJson(const QVariantList &args)
{
    return QString::fromUtf8(KTJson::serialize(args, false));
}

} // namespace

// Each entry's handler captures its own copy of the pointer. The parameter is only a reference,
// and exec() runs a nested event loop in which the list it came from can change.
void ChatViewController::showConversationContextMenu(const ChatConversationPtr &conversation, const QPoint &globalPos)
{
    if (!conversation)
        return;
    QMenu menu(this);
    if (conversation->isRead)
        connect(menu.addAction(QStringLiteral("Mark as Unread")), &QAction::triggered, this,
                [this, conversation] { markConversationUnread(conversation); });
    else
        connect(menu.addAction(QStringLiteral("Mark as Read")), &QAction::triggered, this,
                [this, conversation] { markConversationRead(conversation); });
    connect(menu.addAction(conversation->isStarred ? QStringLiteral("Unstar") : QStringLiteral("Star")), &QAction::triggered,
            this, [this, conversation] { toggleConversationStar(conversation); });
    // Conversion is offered for direct and group chats; other kinds get no such entry.
    const QString kind = conversation->kind();
    if (kind == QLatin1String("dm") || kind == QLatin1String("group"))
        connect(menu.addAction(QStringLiteral("Convert to Channel…")), &QAction::triggered, this,
                [this, conversation] { convertToChannel(conversation); });
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Hide Conversation")), &QAction::triggered, this,
            [this, conversation] { hideConversation(conversation); });
    // exec() blocks until the menu closes. The menu lives on the stack, so the chosen handler has
    // to run before this function returns, and it does.
    menu.exec(globalPos);
}

void ChatViewController::showSelectedConversationMenu()
{
    const QModelIndexList selected = conversationListView->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    // A selected row need not lead to a conversation, hence the null check after the lookup.
    const ChatConversationPtr conversation = conversationAtRow(selected.constFirst().row());
    if (!conversation)
        return;
    // The point is the button's lower right corner in its own coordinates, so the menu opens below
    // the button.
    showConversationContextMenu(conversation, moreButton->mapToGlobal(QPoint(moreButton->width(), moreButton->height())));
}

void ChatViewController::markConversationUnread(const ChatConversationPtr &conversation)
{
    const QString apiKey = currentApiKey();
    if (apiKey.isEmpty() || !conversation)
        return;
    conversation->isRead = false;
    // The uuid is remembered apart from the conversation object. markAllReadClicked takes it out
    // again together with the flag.
    locallyUnreadUuids.insert(conversation->uuid);
    closeConversationInPlace();
    refreshConversationListView();
    updateUnreadCount();
    // The connection state is read for the log line alone; the event is emitted either way.
    const bool connected = socketClient && socketClient->isConnected();
    qInfo().noquote().nospace() << "[ChatViewController] Emitting conversation_unread: uuid=" << conversation->uuid
                                << " user_id=" << currentUserId << " connected=" << (connected ? "true" : "false");
    emitEvent(
        QStringLiteral("conversation_unread"),
        QVariantMap{{QStringLiteral("uuid"), conversation->uuid}, {QStringLiteral("api"), apiKey},
                    {QStringLiteral("user_id"), currentUserId}},
        [](const QVariantList &args) {
            qInfo().noquote() << "[ChatViewController] conversation_unread ack: " + compactJson(args);
        },
        10);
}

void ChatViewController::markConversationRead(const ChatConversationPtr &conversation)
{
    const QString apiKey = currentApiKey();
    if (apiKey.isEmpty() || !conversation)
        return;
    // setConversationRead does the local part. The event goes out without an ack handler, so
    // nothing here depends on the answer.
    setConversationRead(conversation, true);
    emitEvent(QStringLiteral("conversation_read"),
              QVariantMap{{QStringLiteral("uuid"), conversation->uuid}, {QStringLiteral("api"), apiKey}});
}

void ChatViewController::markAllReadClicked()
{
    const QString apiKey = currentApiKey();
    if (apiKey.isEmpty())
        return;
    // Goes through all loaded conversations, not just the visible ones. Flag and remembered uuid
    // are reset together because markConversationUnread sets both; a uuid left behind would still
    // record a conversation as unread that now shows as read.
    for (const auto &c : std::as_const(conversations)) {
        c->isRead = true;
        locallyUnreadUuids.remove(c->uuid);
    }
    refreshConversationListView();
    if (selectedConversation)
        refreshSelectedConversation();
    updateUnreadCount();
    // The key travels as "api_key" here, while the events for a single conversation call it "api".
    // A shared payload helper would have to keep that difference.
    emitEvent(
        QStringLiteral("mark_all_read"), QVariantMap{{QStringLiteral("api_key"), apiKey}},
        [](const QVariantList &args) { qInfo().noquote() << "[ChatViewController] mark_all_read ack: " + compactJson(args); },
        10);
}

void ChatViewController::toggleConversationStar(const ChatConversationPtr &conversation)
{
    if (!conversation || currentApiKey().isEmpty())
        return;
    conversation->isStarred = !conversation->isStarred;
    // The flag has already been flipped, so it names the wanted state: an unstarred conversation
    // is now true and sends "star".
    emitEvent(conversation->isStarred ? QStringLiteral("star") : QStringLiteral("unstar"),
              QVariantMap{{QStringLiteral("uuid"), conversation->uuid}, {QStringLiteral("user_id"), currentUserId}});
    qInfo().noquote() << "[ChatViewController] " + QString(conversation->isStarred ? "Star" : "Unstar") + " conversation "
                             + conversation->uuid;
    reloadConversationList();
}

void ChatViewController::hideConversation(const ChatConversationPtr &conversation)
{
    if (!conversation)
        return;
    // Settled before the lists change, and by uuid, so that two objects standing for the same
    // conversation still match.
    const bool wasOpen = selectedConversation && selectedConversation->uuid == conversation->uuid;
    conversations.removeAll(conversation);
    // The filter runs after the removal, so the visible list is derived from a list that no longer
    // holds the conversation.
    applyConversationFilter();
    if (wasOpen)
        clearSelectedConversation();
    refreshConversationListView();
    updateUnreadCount();
    emitEvent(QStringLiteral("hide"),
              QVariantMap{{QStringLiteral("uuid"), conversation->uuid}, {QStringLiteral("user_id"), currentUserId}});
    qInfo().noquote() << "[ChatViewController] Hidden conversation: " + conversation->uuid;
}

void ChatViewController::convertToChannel(const ChatConversationPtr &conversation)
{
    if (!conversation || currentApiKey().isEmpty())
        return;
    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Convert to Channel"));
    dialog.setLabelText(QStringLiteral("Give this conversation a channel name. It becomes a private channel and is no "
                                       "longer reopened as a direct/group chat when you start a new conversation with "
                                       "the same people."));
    // Prefilled with the current name, so accepting the dialog unchanged uses that name for the
    // channel.
    dialog.setTextValue(conversation->displayName(currentUserId));
    dialog.setOkButtonText(QStringLiteral("Create Channel"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString name = dialog.textValue().trimmed();
    if (name.isEmpty()) {
        beep();
        return;
    }
    // Read again because the dialog ran an event loop, during which the key checked at the top may
    // have gone away.
    const QString apiKey = currentApiKey();
    if (apiKey.isEmpty())
        return;
    const QString uuid = conversation->uuid;
    emitEvent(
        QStringLiteral("convert_to_channel"),
        QVariantMap{{QStringLiteral("api"), apiKey}, {QStringLiteral("uuid"), uuid}, {QStringLiteral("name"), name}},
        [this, uuid](const QVariantList &) {
            // Stored before the list is requested, so the uuid to select is in place when the list
            // arrives.
            pendingSelectUuid = uuid;
            requestConversationList();
        },
        10);
}

void ChatViewController::notifLeaveClicked()
{
    if (!selectedConversation || currentApiKey().isEmpty())
        return;
    // Keeps hold of the conversation the question is about: the selection can change while the box
    // is open.
    const ChatConversationPtr conversation = selectedConversation;
    QMessageBox box(this);
    box.setText(QStringLiteral("Leave this notification list?"));
    box.setInformativeText(QStringLiteral("You'll stop receiving these notifications and this conversation will be "
                                          "hidden. The sender can add you again later."));
    // The doubled ampersand shows as one; a single one would be taken as a shortcut marker. The
    // pointer is kept to recognise the button afterwards.
    QPushButton *leave = box.addButton(QStringLiteral("Leave && Hide"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    if (box.clickedButton() != leave)
        return;
    const QString apiKey = currentApiKey();
    // Without a live connection the list would only close here and come back at the next load.
    if (apiKey.isEmpty() || !socketClient || !socketClient->isConnected()) {
        beep();
        return;
    }
    sendLeaveChannel(apiKey, conversation->uuid);
}

void ChatViewController::saveCustomTitle()
{
    if (!titleEditing)
        return;
    // Cleared before anything else, so a second call for the same edit, such as one raised while
    // the field is put to rest, returns at once.
    titleEditing = false;
    const QString candidate = titleField->text().trimmed();
    restTitleField();
    if (!selectedConversation)
        return;
    const ChatConversationPtr conversation = selectedConversation;
    // Collects the names of everyone but the current user, the default title that the typed text
    // is compared with.
    QStringList names;
    for (const auto &p : conversation->participants) {
        if (p->userId != currentUserId)
            names << p->displayName();
    }
    // Null means no custom title. Leaving the default text as it was counts as that too: with
    // others shown as A and B, "A, B" stores null, while "Team" is stored as typed.
    const QString title = (candidate.isEmpty() || candidate == names.join(QStringLiteral(", "))) ? QString() : candidate;
    if (const ChatParticipantPtr me = conversation->participantWithUserId(currentUserId))
        me->customTitle = title;
    // Refilled from displayName, because an emptied field has to show the name now in effect. The
    // cursor goes to the start so that a long title shows its beginning.
    titleField->setText(conversation->displayName(currentUserId));
    titleField->setCursorPosition(0);
    refreshConversationListView();
    if (selectedConversation)
        refreshSelectedConversation();
    emitEvent(QStringLiteral("save_custom_title"),
              QVariantMap{{QStringLiteral("uuid"), conversation->uuid},
                          {QStringLiteral("user_id"), currentUserId},
                          {QStringLiteral("title"), title.isNull() ? QString(QLatin1String("")) : title}});
    qInfo().noquote() << "[ChatViewController] Saved custom title '" + title + "' for conversation " + conversation->uuid;
}

void ChatViewController::handleSearchFieldChanged()
{
    searchText = searchField->text().trimmed();
    // Raised on every change, short and empty texts included. Typing "abc" and deleting the "c"
    // within the delay leaves the timer for "abc" with an old number, so it does nothing.
    const quint64 generation = ++searchGeneration;
    if (searchText.isEmpty()) {
        if (showingSearchResults) {
            clearSearchResults();
            return;
        }
        applyConversationFilter();
        refreshConversationListView();
        refreshSelectedConversationIfAny();
        return;
    }
    // One or two characters only filter the loaded list; from three on, messages are searched.
    // Coming back from results, the full list is restored first so that the filter does not work
    // on search hits.
    if (searchText.size() <= 2) {
        if (showingSearchResults) {
            showingSearchResults = false;
            searchHighlightText.clear();
            visibleConversations = conversations;
            rebuildConversationSections();
            requestConversationList();
        }
        applyConversationFilter();
        refreshConversationListView();
        refreshSelectedConversationIfAny();
        return;
    }
    const QString text = searchText;
    // Every change starts its own timer. Only the one whose number is still current goes on to
    // search.
    QTimer::singleShot(scaledMs(300), this, [this, text, generation] {
        if (generation == searchGeneration)
            searchMessages(text, generation);
    });
}

void ChatViewController::clearSearchResults()
{
    showingSearchResults = false;
    searchHighlightText.clear();
    // The full list is put back and its sections rebuilt before the model receives listRows,
    // otherwise the model would be given rows from the search. The list requested at the end then
    // brings it up to date.
    visibleConversations = conversations;
    rebuildConversationSections();
    conversationModel->setItems(listRows);
    positionRowActionButton();
    refreshSelectedConversationIfAny();
    requestConversationList();
}

// Returns true when the click has been used up by a section row. False means that it hit nothing
// or a conversation, which is left to the caller.
bool ChatViewController::handleConversationListClick(const QPoint &pos)
{
    const QModelIndex index = conversationListView->indexAt(pos);
    if (!index.isValid() || index.row() >= listRows.size())
        return false;
    // Copied, not referenced: the toggles below rebuild the list while they still use this item's
    // title.
    const ChatConversationListItem item = listRows.at(index.row());
    if (item.kind == ChatConversationListItem::ConversationRow)
        return false;
    if (item.kind == ChatConversationListItem::ShowMoreRow) {
        toggleSectionExpanded(item.title);
        return true;
    }
    const QRect rect = conversationListView->visualRect(index);
    // Tested before the general case, since the mark-all-read area lies inside the header and a
    // click there would otherwise collapse the section.
    if (item.title == QLatin1String("Unread") && ChatConversationDelegate::markAllReadRect(rect).contains(pos)) {
        markAllReadClicked();
        return true;
    }
    toggleSectionCollapsed(item.title);
    return true;
}

void ChatViewController::toggleSectionExpanded(const QString &title)
{
    if (title.isEmpty())
        return;
    // remove() tells whether the title was in the set, so one call both tests and clears it: the
    // first click inserts, the second removes.
    if (!expandedSections.remove(title))
        expandedSections.insert(title);
    refreshConversationListView();
    refreshSelectedConversationIfAny();
}

void ChatViewController::toggleSectionCollapsed(const QString &title)
{
    if (title.isEmpty())
        return;
    // Kept in a set of its own, so collapsing a section does not forget whether it was expanded.
    if (!collapsedSections.remove(title))
        collapsedSections.insert(title);
    refreshConversationListView();
    refreshSelectedConversationIfAny();
}
