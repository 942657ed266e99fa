// Sending one file into the open conversation: a local echo at once, the payload stored in the
// pending queue with its bytes beside it, and "add_message" only while nothing earlier waits.
#include "ChatViewController.h"

#include "ChatFillWidget.h"
#include "ChatMessageLayout.h"
#include "ChatMessageListView.h"
#include "ChatPendingQueue.h"
#include "KTSocketIOClient.h"

#include <QPixmap>
#include <QPointer>

void ChatViewController::sendFileWithData(const QByteArray &data, const QString &fileName)
{
    if (!selectedConversation) {
        qInfo().noquote() << QStringLiteral("[ChatViewController] No conversation selected for file send");
        return;
    }
    const ChatConversationPtr conversation = selectedConversation;
    const QString uuid = generateUUID();

    const QString extension = chatFileExtension(fileName).toLower();
    ChatMessageType type = ChatMessageType::File;
    QString placeholder = QStringLiteral("[File]");
    if (imageFileExtensions().contains(extension)) {
        type = ChatMessageType::Image;
        placeholder = QStringLiteral("[Image]");
    } else if (extension == QLatin1String("pdf")) {
        type = ChatMessageType::Pdf;
        placeholder = QStringLiteral("[PDF]");
    }

    const ChatMessagePtr echo = makeLocalEcho(uuid, conversation);
    echo->text = placeholder;
    echo->type = type;
    echo->imageName = fileName;
    echo->fileSize = data.size();
    if (type == ChatMessageType::Image) {
        QPixmap picture;
        if (picture.loadFromData(data)) {
            const QString key = QStringLiteral("local:") + uuid;
            cachePixmapForURL(key, picture);
            echo->previewUrl = key;
        }
    }

    const LocalEcho shown = appendLocalEcho(conversation, echo);

    QVariantMap stored{{QStringLiteral("conv_uuid"), conversation->uuid},
                       {QStringLiteral("uuid"), uuid},
                       {QStringLiteral("from"), currentUserId},
                       {QStringLiteral("to"), conversation->rid},
                       {QStringLiteral("text"), QString()},
                       {QStringLiteral("image_name"), fileName}};
    qInfo().noquote() << QStringLiteral("[ChatViewController] Sending file: ") + fileName + QStringLiteral(" (")
                             + QString::number(data.size()) + QStringLiteral(" bytes)");
    const bool nothingPending = unconfirmedMessageUuids.isEmpty() && sendInFlight == 0;
    insertReplyKeys(stored, echo);
    // The reply goes with this file only, whatever happens to it.
    replyTarget.clear();
    if (replyBar)
        replyBar->hide();
    layoutOverlays();

    // The echo shows at once; the bytes are stored on a worker (a 100 MB file would hold the window
    // for a noticeable time). The message keeps its place in the queue from now on, and it goes
    // out only once it is on disk.
    unconfirmedMessageUuids.insert(uuid);
    messageListView->rebuildLayout();
    scrollToBottom();
    if (!nothingPending || !socketClient)
        qInfo().noquote() << QStringLiteral("[ChatViewController] Backlog detected (")
                                 + QString::number(unconfirmedMessageUuids.size())
                                 + QStringLiteral(" pending) — queuing file ") + uuid
                                 + QStringLiteral(" for ordered flush");
    reloadConversationList();
    const QPointer<ChatViewController> self(this);
    ChatPendingQueue::enqueueInBackground(stored, data, this, [self, stored, data, uuid, fileName, shown, nothingPending](bool ok) {
        if (!self)
            return;
        self->fileStored(stored, data, uuid, fileName, shown, nothingPending, ok);
    });
}

void ChatViewController::fileStored(const QVariantMap &stored, const QByteArray &data, const QString &uuid,
                                    const QString &fileName, const LocalEcho &shown, bool nothingPending, bool ok)
{
    if (!ok) {
        // Not on disk, so it could be lost without a trace: not sent, and the user is told.
        unconfirmedMessageUuids.remove(uuid);
        withdrawLocalEcho(shown);
        reloadConversationList();
        showAlert(QStringLiteral("Not Sent"),
                  QStringLiteral("\"%1\" was not sent: it could not be stored on this computer.").arg(fileName), true);
        // Messages written meanwhile waited behind this one.
        if (ChatPendingQueue::writesInProgress() == 0 && sendInFlight == 0)
            flushNextPendingMessage();
        return;
    }
    // Signed out or another account meanwhile: the file stays queued for its own account.
    if (!unconfirmedMessageUuids.contains(uuid))
        return;
    if (nothingPending && socketClient && sendInFlight == 0) {
        QVariantMap payload = stored;
        // Its Base64 text is made while the packet goes out, never whole in memory.
        payload.insert(QStringLiteral("image"), QVariant::fromValue(KTBase64Data{data}));
        emitAddMessage(payload, false);
    } else if (ChatPendingQueue::writesInProgress() == 0 && sendInFlight == 0 && socketClient) {
        // Whatever waited while this file was being stored goes out now, in order.
        flushNextPendingMessage();
    }
}

// ---- shared by every outgoing message ------------------------------------------------------------

ChatMessagePtr ChatViewController::makeLocalEcho(const QString &uuid, const ChatConversationPtr &conversation) const
{
    auto echo = ChatMessagePtr::create();
    echo->uuid = uuid;
    echo->conversationUuid = conversation->uuid;
    echo->received = currentUtc();
    if (const ChatParticipantPtr me = conversation->participantWithUserId(currentUserId))
        echo->participantId = me->pid;
    if (replyTarget && !replyTarget->uuid.isEmpty()) {
        echo->replyToUuid = replyTarget->uuid;
        echo->replySnippet = replySnippet(replyTarget);
        echo->replySender = senderNameForMessage(replyTarget);
    }
    return echo;
}

ChatViewController::LocalEcho ChatViewController::appendLocalEcho(const ChatConversationPtr &conversation,
                                                                  const ChatMessagePtr &echo)
{
    LocalEcho shown{conversation, {}, echo, conversation->lastActivity};
    // The listed record and the open one may be two objects of the same conversation.
    for (const auto &c : std::as_const(conversations)) {
        if (c->uuid == conversation->uuid) {
            shown.listed = c;
            break;
        }
    }
    conversation->messages.append(echo);
    conversation->lastActivity = echo->received;
    if (shown.listed && shown.listed != conversation) {
        shown.listed->messages.append(echo);
        shown.listed->lastActivity = echo->received;
    }
    return shown;
}

void ChatViewController::withdrawLocalEcho(const LocalEcho &shown)
{
    shown.open->messages.removeAll(shown.message);
    shown.open->lastActivity = shown.previousActivity;
    if (shown.listed && shown.listed != shown.open) {
        shown.listed->messages.removeAll(shown.message);
        shown.listed->lastActivity = shown.previousActivity;
    }
    messageListView->rebuildLayout();
}

void ChatViewController::insertReplyKeys(QVariantMap &payload, const ChatMessagePtr &echo)
{
    if (echo->replyToUuid.isEmpty())
        return;
    payload.insert(QStringLiteral("reply_to_uuid"), echo->replyToUuid);
    if (!echo->replySnippet.isEmpty())
        payload.insert(QStringLiteral("reply_snippet"), echo->replySnippet);
    if (!echo->replySender.isEmpty())
        payload.insert(QStringLiteral("reply_sender"), echo->replySender);
}
