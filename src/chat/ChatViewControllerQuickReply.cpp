// Quick reply: a short text sent to a user's direct conversation without opening it, retried
// while the screen is still connecting and loading its conversations.
#include "ChatViewController.h"

#include "ChatPendingQueue.h"
#include "KTSocketIOClient.h"

#include <QTimer>

// Delivers a short text by handle through repeated attempts. Each attempt checks the account, the
// connection and the conversation, in that order, and a missing connection or conversation
// schedules another attempt. The account key read on attempt 0 is carried through the retries, so
// a change of account ends the sending. Once a conversation is found, the text is put in the
// pending queue before it is emitted, and the acknowledgement may set the queue moving again.
void ChatViewController::sendQuickReplyToHandle(const QString &text, const QString &handle)
{
    sendQuickReply(text, handle, 0);
}

ChatConversationPtr ChatViewController::findDirectConversationForHandle(const QString &handle) const
{
    for (const auto &c : std::as_const(conversations)) {
        if (chatIsDirectConversationWith(c, handle, currentUserId))
            return c;
    }
    return {};
}

void ChatViewController::giveUpQuickReply(const QString &text, const QString &handle, const QString &why)
{
    qInfo().noquote() << "[ChatViewController] Quick reply to @" + handle + " not sent — " + why;
    // The user wrote it believing it would arrive: it is shown, not silently dropped.
    showAlert(QStringLiteral("Not Sent"),
              QStringLiteral("Your reply to @%1 could not be sent:\n\n%2").arg(handle, text), true);
}

void ChatViewController::sendQuickReply(const QString &text, const QString &rawHandle, int attempt, const QString &apiKey)
{
    const QString handle = rawHandle.startsWith(QLatin1Char('@')) ? rawHandle.mid(1) : rawHandle;
    if (text.isEmpty() || handle.isEmpty())
        return;
    // The key argument counts from the first retry on; attempt 0 reads the current key itself and
    // so passes the test below.
    const QString key = attempt == 0 ? currentApiKey() : apiKey;
    // Meant for one account's conversation: never sent into another one signed in meanwhile.
    if (currentApiKey() != key) {
        giveUpQuickReply(text, handle, QStringLiteral("the account changed"));
        return;
    }
    // Everything is captured by value because the timer fires after this call has returned.
    // Attempts run from 0 to 8: attempt 7 still schedules one more, attempt 8 gives up.
    auto retry = [this, text, handle, attempt, key] {
        if (attempt > 7) {
            giveUpQuickReply(text, handle, QStringLiteral("no conversation found"));
            return;
        }
        QTimer::singleShot(scaledMs(1000), this, [this, text, handle, attempt, key] {
            sendQuickReply(text, handle, attempt + 1, key);
        });
    };
    if (!socketClient || !socketClient->isConnected()) {
        retry();
        return;
    }
    // Without a known user id, a direct conversation cannot be told from others, so none is looked
    // for and the attempt counts as a miss.
    const ChatConversationPtr conversation = currentUserId == 0 ? ChatConversationPtr()
                                                                : findDirectConversationForHandle(handle);
    if (!conversation) {
        if (attempt > 7) {
            giveUpQuickReply(text, handle, QStringLiteral("no conversation found"));
            return;
        }
        // This key names the handle and hides the account key inside this block; retry has already
        // captured the outer one.
        const QString key = handle.toLower();
        // Attempt 3 notes how many list loads there have been and connects anew. Later attempts
        // create a conversation only after a further load: with a mark of 2, a count of 3 shows
        // that a fresh list still lacks it. Without a mark the default equals the count, and
        // nothing is created.
        if (attempt == 3) {
            quickReplyListMarks.insert(key, conversationListLoads);
            connectSocketIO();
        } else if (attempt > 3 && conversationListLoads > quickReplyListMarks.value(key, conversationListLoads)) {
            createQuickReplyConversation(handle);
        }
        retry();
        return;
    }

    const QString uuid = generateUUID();
    const QVariantMap data{{QStringLiteral("conv_uuid"), conversation->uuid},
                           {QStringLiteral("uuid"), uuid},
                           {QStringLiteral("from"), currentUserId},
                           {QStringLiteral("to"), conversation->rid},
                           {QStringLiteral("text"), text}};
    qInfo().noquote() << "[ChatViewController] Quick reply to @" + handle + " in " + conversation->uuid;
    // Stored before it is sent; if storing fails, nothing goes out and the user is told.
    if (!ChatPendingQueue::enqueue(data, {})) {
        giveUpQuickReply(text, handle, QStringLiteral("it could not be stored"));
        return;
    }
    // Marked before sending: handleConversationDetails keeps messages with this mark when a reply
    // does not contain them.
    unconfirmedMessageUuids.insert(uuid);
    quickRepliesInFlight.insert(uuid);
    emitEvent(
        QStringLiteral("add_message"), data,
        [this, uuid](const QVariantList &args) {
            // Removed first, because the test below needs an empty set and would otherwise count
            // this very reply.
            quickRepliesInFlight.remove(uuid);
            const int code = handleMessageAck(args, uuid);
            // A typed message written meanwhile waited behind this one: let the queue move on.
            if (code != 2 && sendInFlight == 0 && quickRepliesInFlight.isEmpty()
                && !pendingEntriesOfCurrentUser().isEmpty())
                flushNextPendingMessage();
        },
        30);
}
