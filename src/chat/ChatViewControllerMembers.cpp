// People in the open conversation: adding participants and channel members, the members menu,
// removing members, leaving a channel or notification list, and the video button.
#include "ChatViewController.h"

#include "ChatImageCache.h"
#include "KTImages.h"
#include "KTJson.h"
#include "KTSocketIOClient.h"

#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

namespace {

// Decides which requests apply: these two kinds manage members by handle, the others take
// participants through add_participants.
bool isChannelLike(const ChatConversationPtr &conversation)
{
    const QString kind = conversation->kind();
    return kind == QLatin1String("channel") || kind == QLatin1String("notification");
}

// The initials of a contact name: the first letters of its first and last space-separated parts.
QString menuInitials(const QString &name)
{
    // Keeping empty parts guarantees at least one part, even for an empty name, so constFirst() is
    // valid. "Ann Marie Lee" gives "AL"; "Ann " has an empty last part and gives "A".
    const QStringList parts = name.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    QString out;
    if (!parts.constFirst().isEmpty())
        out += parts.constFirst().at(0);
    if (parts.size() >= 2 && !parts.constLast().isEmpty())
        out += parts.constLast().at(0);
    return out.toUpper();
}

} // namespace

// Adds a chosen search result to the open conversation, locally first and then at the service.
// Channels and notification lists go through add_channel_member, everything else through
// add_participants; the checks before the split leave the conversation unchanged when they stop
// the method.
void ChatViewController::addParticipantFromResult(const QVariantMap &result)
{
    if (!selectedConversation || !socketClient)
        return;
    const ChatConversationPtr conversation = selectedConversation;
    const QString type = chatVariantString(result.value(QStringLiteral("type")));
    // The same two keys are passed in opposite order, so that each field of the recipient below
    // names its own key first.
    const QVariant userIdValue = chatFirstPresentValue(result, QStringLiteral("user_id"), QStringLiteral("id"), 0);
    const QVariant idValue = chatFirstPresentValue(result, QStringLiteral("id"), QStringLiteral("user_id"), 0);
    // Stands for a missing value in the recipient map, so that the key is still sent, with an
    // explicit null.
    const QVariant null = QVariant::fromValue(nullptr);
    const QVariant systemName = result.contains(QStringLiteral("system_name")) ? result.value(QStringLiteral("system_name")) : null;
    const QString phone = chatVariantString(result.value(QStringLiteral("outside_phone")));
    QString name = chatVariantString(result.value(QStringLiteral("firstname")));
    if (name.isEmpty())
        name = chatVariantString(result.value(QStringLiteral("filtername")));
    // The name is also what the log and the new participant's contactName show, so it must not
    // stay empty.
    if (name.isEmpty())
        name = QStringLiteral("participant");
    QString handle = chatVariantString(result.value(QStringLiteral("handle")));
    if (handle.isEmpty())
        handle = chatVariantString(result.value(QStringLiteral("system_name")));
    const qint64 userId = KTJson::toInt64(userIdValue, 0);

    // An id of 0 means the result has no usable id; comparing it would make unrelated participants
    // without an id look like the same person.
    if (userId != 0) {
        for (const auto &p : conversation->participants) {
            if (p->userId == userId) {
                qInfo().noquote() << "[ChatViewController] Participant '" + name + "' already in conversation";
                return;
            }
        }
    }
    const bool memberPath = isChannelLike(conversation);
    // The member request identifies a person by handle alone, so a result without one cannot be
    // sent. A result of type sms is refused here even if it has a handle.
    if (memberPath && (type == QLatin1String("sms") || handle.isEmpty())) {
        beep();
        showAlert(QStringLiteral("Members need a Keltrano handle"),
                  QStringLiteral("Channels and notification lists can only include Keltrano users (not text-only numbers)."),
                  false);
        return;
    }
    // A person shown as added but never sent would only vanish at the next reload.
    if (!socketClient->isConnected()) {
        qInfo().noquote() << "[ChatViewController] Not connected: '" + name + "' was not added";
        beep();
        return;
    }

    // The participant joins the local list before the service answers, so the header can show the
    // change at once.
    auto participant = QSharedPointer<ChatParticipant>::create();
    participant->userId = userId;
    participant->contactName = name;
    participant->useridHandle = handle;
    if (memberPath) {
        conversation->participants << participant;
        updateHeaderSubtitle();
        const QVariantMap data{{QStringLiteral("api"), currentApiKey()},
                               {QStringLiteral("uuid"), conversation->uuid},
                               {QStringLiteral("handle"), handle}};
        // The callback holds the conversation itself, so it can still tell after the wait whether
        // that one is open. Another conversation opened meanwhile is not disturbed.
        emitEvent(
            QStringLiteral("add_channel_member"), data,
            [this, conversation](const QVariantList &args) {
                const bool isObject = !args.isEmpty() && KTJson::isMap(args.constFirst());
                const QVariantMap reply = isObject ? args.constFirst().toMap() : QVariantMap();
                // A reply that is empty or not a map reads as a failure too. The open conversation
                // is selected again after success and failure alike.
                if (!KTJson::boolValue(reply, QStringLiteral("success"), false))
                    qInfo().noquote() << "[ChatViewController] add_channel_member failed: "
                            + KTJson::stringValue(reply, QStringLiteral("error"));
                if (selectedConversation == conversation)
                    selectConversation(conversation);
            },
            15);
        return;
    }

    participant->outsideNumber = phone;
    conversation->participants << participant;
    updateHeaderSubtitle();
    // The order matters: the filter settles visibleConversations, the refresh turns them into rows
    // for the model, and only then can the selected row be looked up.
    applyConversationFilter();
    refreshConversationListView();
    refreshSelectedConversation();
    qInfo().noquote() << "[ChatViewController] Adding participant '" + name + "' to conversation " + conversation->uuid;
    const QVariantMap recipient{{QStringLiteral("user_id"), userIdValue},
                                {QStringLiteral("id"), idValue},
                                {QStringLiteral("system_name"), systemName},
                                {QStringLiteral("type"), type},
                                {QStringLiteral("outside_phone"), phone.isEmpty() ? null : QVariant(phone)},
                                {QStringLiteral("parent_id"), null}};
    QVariantMap data{{QStringLiteral("uuid"), conversation->uuid}, {QStringLiteral("to"), QVariantList{recipient}}};
    // The conversation's own number goes along only for a text recipient, and only when there is
    // one.
    if (type == QLatin1String("sms") && !conversation->localNumber.isEmpty())
        data.insert(QStringLiteral("inside_number"), conversation->localNumber);
    emitEvent(
        QStringLiteral("add_participants"), data,
        [this](const QVariantList &args) {
            qInfo().noquote() << "[ChatViewController] add_participants ack: " + QString::fromUtf8(KTJson::serialize(args, false));
            // This callback takes whichever conversation is open when the reply comes, not
            // necessarily the one the participant was added to.
            if (selectedConversation)
                selectConversation(selectedConversation);
        },
        15);
}

// ---- the members menu ------------------------------------------------------------------------

void ChatViewController::showParticipantsMenu()
{
    // A local pointer keeps the conversation alive while the menu runs its own event loop, during
    // which selectedConversation may change.
    const ChatConversationPtr conversation = selectedConversation;
    if (!conversation)
        return;
    const bool channelLike = isChannelLike(conversation);
    const bool notification = conversation->kind() == QLatin1String("notification");
    const bool owner = isOwnedByCurrentUser(conversation);
    QMenu menu(this);
    for (const ChatParticipantPtr &p : conversation->participants) {
        // The handle comes before the outside number; with neither, the entry shows the name
        // without brackets.
        QString identity;
        if (!p->useridHandle.isEmpty())
            identity = QLatin1Char('@') + p->useridHandle;
        else if (!p->outsideNumber.isEmpty())
            identity = formatChatPhoneNumber(p->outsideNumber);
        // Both values go into one arg() call, which fills the places in a single pass, so a "%2"
        // inside a name stays as it is.
        QString text = identity.isEmpty() ? p->displayName() : QStringLiteral("%1 (%2)").arg(p->displayName(), identity);
        // Names are the service's words: an '&' in them is a character, not a shortcut marker.
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QIcon icon;
        // A profile picture comes first, then initials drawn from the contact name; a participant
        // with neither gets no icon.
        if (!p->profileImageData.isNull()) {
            icon = QIcon(KTImages::circularPixmap(QPixmap::fromImage(p->profileImageData), 20));
        } else if (!p->contactName.isEmpty()) {
            const QString initials = menuInitials(p->contactName);
            if (!initials.isEmpty())
                icon = QIcon(chatAvatarPixmap(this, initials, 20));
        }
        // Only the owner of a channel or notification list gets a submenu for each person.
        // Elsewhere the entry itself opens the contact.
        if (channelLike && owner) {
            QMenu *sub = menu.addMenu(icon, text);
            connect(sub->addAction(QStringLiteral("View Contact")), &QAction::triggered, this,
                    [this, p] { requestParticipantContact(p); });
            // The owner cannot be removed from the list, and a person without a handle cannot be
            // named in the removal request, so neither gets the entry.
            if (p->userId != conversation->ownerId && !p->useridHandle.isEmpty()) {
                sub->addSeparator();
                connect(sub->addAction(QStringLiteral("Remove from %1")
                                           .arg(notification ? QStringLiteral("notification list") : QStringLiteral("channel"))),
                        &QAction::triggered, this, [this, p] { removeChannelMemberClicked(p); });
            }
        } else {
            // The lambda holds its own shared pointer to the participant, which stays valid even
            // if the participant list is replaced while the menu is open.
            connect(menu.addAction(icon, text), &QAction::triggered, this, [this, p] { requestParticipantContact(p); });
        }
    }
    if (channelLike) {
        menu.addSeparator();
        if (owner)
            connect(menu.addAction(QStringLiteral("Add %1\u2026").arg(notification ? QStringLiteral("Recipient") : QStringLiteral("Member"))),
                    &QAction::triggered, this, &ChatViewController::showAddParticipantPanel);
        connect(menu.addAction(notification ? QStringLiteral("Leave Notification List") : QStringLiteral("Leave Channel")),
                &QAction::triggered, this, &ChatViewController::leaveChannelClicked);
    }
    // The menu lives on the stack, so exec() has to block until it closes. It opens at the
    // button's lower left corner.
    menu.exec(participantsButton->mapToGlobal(QPoint(0, participantsButton->height())));
}

// Picks the number and name to pass on. An outside number goes out with the contact name as it is;
// without one, the mobile endpoint serves as number and an empty name is filled from
// displayName(). The signal is sent even when no number was found.
void ChatViewController::requestParticipantContact(const ChatParticipantPtr &participant)
{
    if (!participant)
        return;
    QString number = participant->outsideNumber;
    QString name = participant->contactName;
    if (number.isEmpty()) {
        if (!participant->endpointMobile.isEmpty())
            number = participant->endpointMobile;
        if (name.isEmpty())
            name = participant->displayName();
    }
    qInfo().noquote() << "[ChatViewController] Participant contact requested: name='" + name + "' number='" + number + "'";
    Q_EMIT didRequestContactForNumber(number, name);
}

// Removes one member at the service and, unlike adding, changes the local list only after a
// confirmed success.
void ChatViewController::removeChannelMemberClicked(const ChatParticipantPtr &participant)
{
    if (!participant || !selectedConversation || participant->useridHandle.isEmpty()) {
        beep();
        return;
    }
    const QString apiKey = currentApiKey();
    if (apiKey.isEmpty() || !socketClient)
        return;
    const ChatConversationPtr conversation = selectedConversation;
    // The id is copied now because the reply is matched against the participant list as it stands
    // then, which may hold new objects.
    const qint64 userId = participant->userId;
    emitEvent(
        QStringLiteral("remove_channel_member"),
        QVariantMap{{QStringLiteral("api"), apiKey},
                    {QStringLiteral("uuid"), conversation->uuid},
                    {QStringLiteral("handle"), participant->useridHandle}},
        [this, conversation, userId](const QVariantList &args) {
            const bool isObject = !args.isEmpty() && KTJson::isMap(args.constFirst());
            const QVariantMap reply = isObject ? args.constFirst().toMap() : QVariantMap();
            // An empty reply or one that is not a map counts as a failure and leaves the
            // participants as they were.
            if (!KTJson::boolValue(reply, QStringLiteral("success"), false)) {
                qInfo().noquote() << "[ChatViewController] remove_channel_member failed: "
                        + KTJson::stringValue(reply, QStringLiteral("error"));
                beep();
                return;
            }
            // With another conversation open by now, neither the header nor the selection is
            // touched, and the local participants stay unchanged.
            if (selectedConversation != conversation)
                return;
            // The remaining participants are gathered in a new list, so nothing is taken out of
            // the one being iterated.
            QList<ChatParticipantPtr> kept;
            for (const auto &p : std::as_const(conversation->participants)) {
                if (p->userId != userId)
                    kept << p;
            }
            conversation->participants = kept;
            updateHeaderSubtitle();
            selectConversation(conversation);
        },
        10);
}

// Asks for confirmation, then leaves. What is needed for the request is tested once before the
// question, so it is not asked in vain, and again after it.
void ChatViewController::leaveChannelClicked()
{
    const ChatConversationPtr conversation = selectedConversation;
    if (!conversation)
        return;
    const bool notification = conversation->kind() == QLatin1String("notification");
    if (currentApiKey().isEmpty() || !socketClient)
        return;
    QMessageBox box(this);
    box.setTextFormat(Qt::PlainText);
    if (notification) {
        box.setText(QStringLiteral("Leave this notification list?"));
        box.setInformativeText(QStringLiteral("You'll stop receiving these notifications and it will be hidden."));
    } else {
        box.setText(QStringLiteral("Leave this channel?"));
        box.setInformativeText(
            QStringLiteral("You'll be removed from this channel and it will be hidden. You can be re-added later."));
    }
    QPushButton *leave = box.addButton(QStringLiteral("Leave"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    // Cancel, Escape and closing the box all end up here, since only the Leave button itself
    // counts as consent.
    if (box.clickedButton() != leave)
        return;
    // The box ran its own loop: the key, the client and the open conversation may have changed.
    const QString apiKey = currentApiKey();
    if (apiKey.isEmpty() || !socketClient || selectedConversation != conversation)
        return;
    // Closed here but still a member there, it would only come back with the next list.
    if (!socketClient->isConnected()) {
        qInfo().noquote() << "[ChatViewController] Not connected: did not leave " + conversation->uuid;
        beep();
        return;
    }
    sendLeaveChannel(apiKey, conversation->uuid);
}

// Leaves the conversation at the service and closes it here; the next list no longer holds it.
void ChatViewController::sendLeaveChannel(const QString &apiKey, const QString &uuid)
{
    // The reply is not examined: whatever it says, a fresh list is requested, and that list
    // decides what is shown. The conversation closes without waiting for it.
    emitEvent(QStringLiteral("leave_channel"), QVariantMap{{QStringLiteral("api"), apiKey}, {QStringLiteral("uuid"), uuid}},
              [this](const QVariantList &) { requestConversationList(); }, 10);
    clearSelectedConversation();
}

void ChatViewController::videoCallButtonClicked()
{
    if (!selectedConversation)
        return;
    // Gathers the handles to call, leaving out the current user and participants without a handle,
    // who cannot be reached this way. In a group of the user, one colleague with a handle and one
    // outside number, the list holds one handle.
    QStringList handles;
    for (const auto &p : selectedConversation->participants) {
        if (p->userId != currentUserId && !p->useridHandle.isEmpty())
            handles << p->useridHandle;
    }
    if (handles.isEmpty()) {
        showAlert(QStringLiteral("No one to video-call here"),
                  QStringLiteral("Video calls need Keltrano participants — this conversation has no one with a handle "
                                 "(e.g. it's a text-only/SMS chat)."),
                  false);
        return;
    }
    // The call itself is left to the receiver of the signal, which gets a list with at least one
    // handle.
    Q_EMIT didRequestVideoCallWithHandles(handles);
}
