// Sending typed messages: write-ahead into the pending queue, one "add_message" in flight at a
// time, and the settling of each message by the service's acknowledgement.
#include "ChatViewController.h"

#include "ChatFillWidget.h"
#include "ChatInputTextEdit.h"
#include "ChatMessageListView.h"
#include "ChatPendingQueue.h"
#include "KTJson.h"
#include "KTSocketIOClient.h"

namespace {

// Used only in the wording of the ATTACHMENT_TOO_LARGE alert. The refusal itself arrives as a
// reason in the service's answer, so changing this number changes the text and not what is
// accepted.
const int kAttachmentLimitMB = 100;

QString addMessageEvent()
{
    return QStringLiteral("add_message");
}

} // namespace

// Works in a fixed order: the echo goes into the conversation, the payload goes to disk, and only
// then may it be emitted. The input, the draft and the reply are cleared after the store
// succeeded, so the failure branch has nothing to undo but the echo.
void ChatViewController::sendCurrentMessage()
{
    const QString text = inputTextEdit->toPlainText().trimmed();
    if (text.isEmpty() || !selectedConversation)
        return;
    const ChatConversationPtr conversation = selectedConversation;
    if (conversation->kind() == QLatin1String("notification") && !isOwnedByCurrentUser(conversation)) {
        beep();
        return;
    }

    const QString uuid = generateUUID();
    // Reads replyTarget for the reply fields, so it has to run before cancelReply() below.
    const ChatMessagePtr echo = makeLocalEcho(uuid, conversation);
    echo->text = text;
    echo->type = ChatMessageType::Text;
    const LocalEcho shown = appendLocalEcho(conversation, echo);

    QVariantMap payload{{QStringLiteral("text"), text},
                        {QStringLiteral("to"), conversation->rid},
                        {QStringLiteral("from"), currentUserId},
                        {QStringLiteral("uuid"), uuid},
                        {QStringLiteral("conv_uuid"), conversation->uuid}};
    insertReplyKeys(payload, echo);

    // Sampled before this message's own uuid joins the set, since afterwards the set could not be
    // empty and nothing would be sent directly. Both tests count: after a timeout sendInFlight is
    // 0 again, but the unanswered uuid is still in the set, so a new message waits behind it.
    const bool nothingPending = unconfirmedMessageUuids.isEmpty() && sendInFlight == 0;
    if (!ChatPendingQueue::enqueue(payload, {})) {
        // A message that is not on disk could be lost without a trace: it is not sent, its text
        // stays in the input and the user is told.
        withdrawLocalEcho(shown);
        showAlert(QStringLiteral("Not Sent"),
                  QStringLiteral("Message not sent: it could not be stored on this computer."), true);
        return;
    }
    touchedConversationUuid.clear();
    touchedAt = QDateTime();
    unconfirmedMessageUuids.insert(uuid);
    messageListView->rebuildLayout();
    scrollToBottom();

    setTextAndMoveCursorToEnd(inputTextEdit, QString());
    unsentTexts.remove(conversation->uuid);
    cancelReply();
    updateSendButtonState();
    updateInputHeight();

    // A message not emitted here stays in the stored queue, where flushNextPendingMessage() finds
    // it when its turn comes.
    if (nothingPending && socketClient) {
        emitAddMessage(payload, false);
    } else {
        qInfo().noquote() << QStringLiteral("[ChatViewController] Backlog detected (")
                                 + QString::number(unconfirmedMessageUuids.size()) + QStringLiteral(" pending) — queuing ")
                                 + uuid + QStringLiteral(" for ordered flush");
    }
    reloadConversationList();
}

// Puts one payload on the wire and, from its answer, drives the queue: the callback settles the
// message, frees the slot and starts the next flush. Callers check that sendInFlight is 0 first.
void ChatViewController::emitAddMessage(const QVariantMap &payload, bool fromFlush)
{
    const QString uuid = KTJson::stringValue(payload, QStringLiteral("uuid"));
    // sendInFlight holds the token of the latest emission, 0 meaning none. If emission 8 had
    // replaced 7, a late answer to 7 would still settle its own message, but 7 != 8 would leave
    // the slot taken and start no flush.
    const quint64 token = ++sendTokens;
    sendInFlight = token;
    // Only payloads carrying file bytes have the "image" key; they get ten times the wait of a
    // text.
    const double timeout = payload.contains(QStringLiteral("image")) ? 300 : 30;
    emitEvent(
        addMessageEvent(), payload,
        [this, uuid, token, fromFlush](const QVariantList &ack) {
            const int code = handleMessageAck(ack, uuid);
            // Only the answer to the latest emission may move the queue on; anything else would
            // put a second message in flight.
            if (token != sendInFlight)
                return;
            sendInFlight = 0;
            // Without a usable answer the entry is still in the queue, and flushing now would emit
            // it again at once. The slot is already free, so a later send or flush can retry.
            if (code == 2)
                return;
            if (fromFlush || !pendingEntriesOfCurrentUser().isEmpty())
                flushNextPendingMessage();
        },
        timeout);
}

// The stored queue can hold entries of several accounts; this keeps those written by the signed-in
// user, in the order they were loaded and without their file bytes.
QVariantList ChatViewController::pendingEntriesOfCurrentUser() const
{
    QVariantList mine;
    for (const QVariant &entry : ChatPendingQueue::loadAllWithoutAttachments()) {
        const QVariantMap payload = entry.toMap().value(QStringLiteral("payload")).toMap();
        // The second test keeps a user id of 0 from matching payloads whose "from" falls back to
        // 0.
        if (KTJson::int64Value(payload, QStringLiteral("from"), 0) == currentUserId && currentUserId != 0)
            mine.append(entry);
    }
    return mine;
}

// Sends the first stored entry of the current user and stops. The acknowledgement calls it again,
// so a backlog drains one message per answer.
void ChatViewController::flushNextPendingMessage()
{
    const QVariantList entries = pendingEntriesOfCurrentUser();
    if (entries.isEmpty()) {
        qInfo().noquote() << QStringLiteral("[ChatViewController] Pending queue empty — all messages flushed");
        return;
    }
    if (!socketClient)
        return;
    // One message at a time: the answer to the one in flight starts the next step.
    if (sendInFlight != 0)
        return;
    // A file still being stored is not in the folder yet, though it comes first: its completion
    // flushes.
    if (ChatPendingQueue::writesInProgress() > 0)
        return;
    // Only the file of the message sent now is read.
    const QVariantMap entry = ChatPendingQueue::withAttachment(entries.constFirst().toMap());
    // An entry whose file is gone is dropped so that it can't block those behind it. It is removed
    // before the next call, which would otherwise meet it at the front again.
    if (entry.isEmpty()) {
        const QString lost = entries.constFirst().toMap().value(QStringLiteral("uuid")).toString();
        qInfo().noquote() << QStringLiteral("[ChatViewController] Dropped queued message ") + lost
                                 + QStringLiteral(" (attachment missing)");
        ChatPendingQueue::remove(lost);
        flushNextPendingMessage();
        return;
    }
    const QVariantMap payload = entry.value(QStringLiteral("payload")).toMap();
    const QString uuid = entry.value(QStringLiteral("uuid")).toString();
    // The count includes the message being sent: with three entries stored, the log says 3
    // remaining.
    qInfo().noquote() << QStringLiteral("[ChatViewController] Flushing queued message ") + uuid + QStringLiteral(" (")
                             + QString::number(entries.size()) + QStringLiteral(" remaining)");
    // An entry read from disk may not be in the set yet; once there, it makes new messages queue
    // behind it.
    unconfirmedMessageUuids.insert(uuid);
    emitAddMessage(payload, true);
}

// Settles one message and returns 0 for confirmed, 1 for rejected and 2 for no usable answer. Both
// 0 and 1 take it out of the queue and the set; 2 leaves it in both.
int ChatViewController::handleMessageAck(const QVariantList &ack, const QString &uuid)
{
    if (ack.isEmpty() || !KTJson::isMap(ack.constFirst())) {
        qInfo().noquote() << QStringLiteral("[ChatViewController] Message ") + uuid
                                 + QStringLiteral(" ack timed out — left queued for replay");
        return 2;
    }
    const QVariantMap answer = ack.constFirst().toMap();
    const QVariant success = answer.value(QStringLiteral("success"));
    // Only a boolean or number that reads as false is a rejection. An answer object with no
    // "success" key, or with a string there, counts as confirmed.
    const bool rejected = (KTJson::isBool(success) || KTJson::isNumber(success)) && !KTJson::toBool(success, true);
    // A rejected message leaves the queue too, or the next flush would send it again.
    ChatPendingQueue::remove(uuid);
    unconfirmedMessageUuids.remove(uuid);
    if (rejected) {
        const QVariant error = answer.value(QStringLiteral("error"));
        const QString reason = KTJson::isString(error) ? error.toString() : QString();
        qInfo().noquote() << QStringLiteral("[ChatViewController] Message ") + uuid
                                 + QStringLiteral(" rejected by server: ") + reason;
        const ChatMessagePtr message = takeMessageWithUUID(uuid);
        messageListView->rebuildLayout();
        showSendFailureAlert(message, reason);
        return 1;
    }
    qInfo().noquote() << QStringLiteral("[ChatViewController] Message ") + uuid + QStringLiteral(" confirmed by server");
    messageListView->rebuildLayout();
    return 0;
}

// Removes the echo from each conversation holding it and returns the first one found, or null. The
// open conversation is searched as well because it can be a different object from the listed one,
// with the echo appended to both.
ChatMessagePtr ChatViewController::takeMessageWithUUID(const QString &uuid)
{
    QList<ChatConversationPtr> searched = conversations;
    if (selectedConversation && !searched.contains(selectedConversation))
        searched.append(selectedConversation);
    ChatMessagePtr taken;
    for (const auto &conversation : std::as_const(searched)) {
        for (int i = 0; i < conversation->messages.size(); ++i) {
            if (conversation->messages.at(i)->uuid != uuid)
                continue;
            const ChatMessagePtr message = conversation->messages.takeAt(i);
            if (!taken)
                taken = message;
            break;
        }
    }
    return taken;
}

void ChatViewController::showSendFailureAlert(const ChatMessagePtr &message, const QString &reason)
{
    const QString fileName = message ? message->imageName : QString();
    QString text;
    if (reason.startsWith(QLatin1String("ATTACHMENT_TOO_LARGE"))) {
        // Both values go in through one arg() call, so a file name that itself contains "%2" is
        // not filled in again.
        text = QStringLiteral("\"%1\" was not sent: it is larger than the %2 MB attachment limit.")
                   .arg(fileName.isEmpty() ? QStringLiteral("The attachment") : fileName,
                        QString::number(kAttachmentLimitMB));
    } else if (reason.startsWith(QLatin1String("NOTIFICATION_READONLY"))) {
        text = QStringLiteral("Only the owner can post to a notification list.");
    } else {
        // For the file a.txt and the reason X the text ends as "a.txt" was not sent: X; with
        // neither name nor reason it is "Message not sent."
        const QString tail = reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + reason;
        text = fileName.isEmpty() ? QStringLiteral("Message not sent") + tail
                                  : QStringLiteral("\"%1\" was not sent").arg(fileName) + tail;
    }
    showAlert(QStringLiteral("Not Sent"), text, true);
}
