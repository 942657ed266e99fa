// Reactions: the hover or pinned pill over a message, toggling the user's own reaction locally
// and towards the service, and the service's pushed reaction maps.
#include "ChatViewController.h"

#include "ChatInputTextEdit.h"
#include "ChatMessageListView.h"
#include "ChatReactionOverlay.h"
#include "KTAppearance.h"
#include "KTImages.h"
#include "KTJson.h"
#include "KTSocketIOClient.h"

#include <QApplication>
#include <QTimer>
#include <QToolButton>

namespace {

// Shows one shared pill that is rebuilt for each message it is placed over, either following the
// pointer or pinned to a row. Three flags decide whether it may vanish: pinned, pointer over the
// message, and pointer over the pill. A click reads reactionOverlayUuid to find its message, then
// hides the pill and acts. Toggling changes the local message first and then tells the service,
// whose pushed map later replaces the local one.
const int kEmojiStep = 24;

QString overlayButtonStyle()
{
    return QStringLiteral("QToolButton { border: none; padding: 0; }");
}

} // namespace

const QStringList &ChatViewController::reactionEmoji()
{
    // buildReactionOverlay reserves room for exactly six entries, so a change in their number
    // needs its width changed too.
    static const QStringList emoji{QStringLiteral("\U0001F44D"), QStringLiteral("\u2764\uFE0F"),
                                   QStringLiteral("\U0001F602"), QStringLiteral("\U0001F62E"),
                                   QStringLiteral("\U0001F622"), QStringLiteral("\U0001F44E")};
    return emoji;
}

// Creates the pill on first use and afterwards just replaces its contents. It reads
// reactionOverlayPinned for the size and look of the reply button, so the flag must be set before
// the call.
void ChatViewController::buildReactionOverlay(bool withEmoji)
{
    auto *overlay = qobject_cast<ChatReactionOverlay *>(reactionOverlay.data());
    if (!overlay) {
        overlay = new ChatReactionOverlay(conversationPage);
        overlay->hide();
        // The colours are functions, not values: each call asks for the current appearance, so a
        // switch between light and dark needs no rebuild.
        overlay->fillColor = [] {
            const qreal grey = KTAppearance::instance()->isDark() ? 0.149 : 0.961;
            return QColor::fromRgbF(grey, grey, grey);
        };
        overlay->borderColor = [] {
            return KTAppearance::instance()->isDark() ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 26);
        };
        overlay->hoverChanged = [this](bool inside) {
            pointerOverOverlay = inside;
            if (!inside)
                scheduleReactionOverlayHide();
        };
        reactionOverlay = overlay;
    }
    // Must run before the new buttons are made, or the search would find those as well.
    // deleteLater lets a button whose click is still being handled finish first.
    for (QWidget *child : overlay->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        child->deleteLater();

    const int replyWidth = reactionOverlayPinned ? 62 : 24;
    const int emojiWidth = withEmoji ? 6 * kEmojiStep : 0;
    // With emoji and not pinned this gives 24 + 144 + 8 = 176 pixels; pinned without emoji, 62 + 0
    // + 8 = 70.
    overlay->resize(replyWidth + emojiWidth + 8, 30);
    overlay->cornerRadius = 15;

    if (withEmoji) {
        QFont font = QApplication::font();
        font.setPixelSize(15);
        font.setWeight(QFont::Normal);
        const QStringList &emoji = reactionEmoji();
        for (int i = 0; i < emoji.size(); ++i) {
            auto *button = new QToolButton(overlay);
            button->setAutoRaise(true);
            button->setText(emoji.at(i));
            button->setFont(font);
            button->setGeometry(4 + kEmojiStep * i, 4, 22, 22);
            button->setStyleSheet(overlayButtonStyle());
            const QString e = emoji.at(i);
            connect(button, &QToolButton::clicked, this, [this, e] { reactFromOverlay(e); });
            button->show();
        }
    }
    auto *reply = new QToolButton(overlay);
    reply->setAutoRaise(true);
    reply->setIcon(KTImages::symbolIcon(QStringLiteral("arrowshape.turn.up.left"), ChatColors::secondaryTint(153 / 255.0), 16));
    reply->setIconSize(QSize(16, 16));
    reply->setToolTip(QStringLiteral("Reply"));
    reply->setStyleSheet(overlayButtonStyle());
    if (reactionOverlayPinned) {
        reply->setText(QStringLiteral("Reply"));
        reply->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    // With emoji the reply button starts at 4 + 144 + 2 = 150 and ends at 174 of 176. When pinned
    // it starts 4 further left, at 146, and ends at 208 of 214.
    const int x = (withEmoji ? 4 + emojiWidth + 2 : 4) - (reactionOverlayPinned ? 4 : 0);
    reply->setGeometry(x, 4, replyWidth, 22);
    connect(reply, &QToolButton::clicked, this, &ChatViewController::replyFromOverlay);
    reply->show();
}

void ChatViewController::placeReactionOverlay(const QString &uuid, bool withEmoji, bool alignRight, const QRect &bubble)
{
    reactionOverlayUuid = uuid;
    // Set here so that a hide timer still running from the previous message finds it and leaves
    // the pill alone.
    pointerOverMessage = true;
    // Built before it is placed, since the position depends on its new width and height.
    buildReactionOverlay(withEmoji);
    QWidget *overlay = reactionOverlay;
    // QRect::right() is the last pixel inside, hence the width less one. A bubble from 300 to 499
    // and a pill 176 wide give 324, and both end at 499.
    int x = alignRight ? bubble.right() - (overlay->width() - 1) : bubble.left();
    x = qMin(x, conversationPage->width() - overlay->width() - 4);
    // The left limit comes last and so wins when the page is too narrow for the pill; the top
    // limit below works in the same way.
    x = qMax(x, 4);
    // The pill overlaps the bubble by 6 pixels, so the pointer can pass from one to the other
    // without a gap. A bubble top of 100 puts a pill 30 high at 76.
    int y = bubble.top() + 6 - overlay->height();
    y = qMin(y, conversationPage->height() - overlay->height());
    y = qMax(y, 0);
    overlay->move(x, y);
    overlay->show();
    overlay->raise();
}

void ChatViewController::showReactionOverlay(const QString &uuid, bool interactive, bool outgoing, const QRect &bubble)
{
    reportMessageSideCall(QStringLiteral("showReactionOverlay"), {uuid, interactive, outgoing, bubble});
    if (uuid.isEmpty() || !conversationPage)
        return;
    placeReactionOverlay(uuid, interactive, outgoing, bubble);
}

void ChatViewController::messageHoverEnded()
{
    reportMessageSideCall(QStringLiteral("messageHoverEnded"), {});
    pointerOverMessage = false;
    scheduleReactionOverlayHide();
}

void ChatViewController::scheduleReactionOverlayHide()
{
    if (reactionOverlayPinned)
        return;
    // The delay gives the pointer time to move between message and pill. The flags are read when
    // the timer fires, so a pointer that has reached either by then keeps the pill open.
    QTimer::singleShot(scaledMs(120), this, [this] {
        if (reactionOverlayPinned || pointerOverMessage || pointerOverOverlay)
            return;
        if (reactionOverlay)
            reactionOverlay->hide();
    });
}

void ChatViewController::pinReactionOverlayForRow(int row)
{
    reportMessageSideCall(QStringLiteral("pinReactionOverlayForRow"), {row});
    const ChatMessageLayout *layout = messageListView->layoutAt(row);
    if (!layout || layout->uuid.isEmpty())
        return;
    // Clears the flags and takes out an event filter left from an earlier pin. It has to come
    // before the pinned flag is set, because it resets that flag.
    hideReactionOverlay();
    reactionOverlayPinned = true;
    const QRect inViewport = messageListView->bubbleRectInViewport(row);
    // The pill is a child of conversationPage, so the bubble's position is converted from the
    // viewport's coordinates to the page's.
    const QPoint topLeft = messageListView->viewport()->mapTo(conversationPage, inViewport.topLeft());
    placeReactionOverlay(layout->uuid, layout->interactive, layout->outgoing, QRect(topLeft, inViewport.size()));
    // While the pill is pinned, this object's eventFilter sees the application's events. The flag
    // below lets hideReactionOverlay remove the filter again.
    qApp->installEventFilter(this);
    overlayFilterInstalled = true;
}

// Also ends a pin. It may be called when no pill exists or is shown. reactionOverlayUuid keeps its
// value.
void ChatViewController::hideReactionOverlay()
{
    if (reactionOverlay)
        reactionOverlay->hide();
    reactionOverlayPinned = false;
    pointerOverMessage = false;
    pointerOverOverlay = false;
    if (overlayFilterInstalled) {
        qApp->removeEventFilter(this);
        overlayFilterInstalled = false;
    }
}

void ChatViewController::reactFromOverlay(const QString &emoji)
{
    const QString uuid = reactionOverlayUuid;
    hideReactionOverlay();
    if (!uuid.isEmpty())
        toggleReaction(uuid, emoji);
}

void ChatViewController::replyFromOverlay()
{
    const QString uuid = reactionOverlayUuid;
    hideReactionOverlay();
    if (const ChatMessagePtr message = messageWithUUID(uuid))
        beginReply(message);
}

bool ChatViewController::conversationHasOutsideNumber(const ChatConversationPtr &conversation) const
{
    if (!conversation)
        return false;
    for (const auto &p : conversation->participants) {
        if (!p->outsideNumber.isEmpty())
            return true;
    }
    return false;
}

// Adds the user's reaction or takes it back, depending on whether the user's id is already in the
// emoji's list. Nothing happens without a known message, a selected conversation and an account
// key.
void ChatViewController::toggleReaction(const QString &uuid, const QString &emoji)
{
    reportMessageSideCall(QStringLiteral("toggleReaction"), {uuid, emoji});
    const ChatMessagePtr message = messageWithUUID(uuid);
    const QString apiKey = currentApiKey();
    if (!message || !selectedConversation || apiKey.isEmpty())
        return;
    if (conversationHasOutsideNumber(selectedConversation)) {
        // Text messages carry no reactions: the reaction goes out as a quoting message.
        setTextAndMoveCursorToEnd(inputTextEdit,
                                  QStringLiteral("%1 \u201C%2\u201D").arg(emoji, replySnippet(message)));
        updateSendButtonState();
        sendCurrentMessage();
        return;
    }
    // A copy of the user ids for this emoji, empty if nobody has used it. For user 9, a list of 7
    // and 9 becomes 7 with "remove", and a list of 7 becomes 7 and 9 with "add".
    QVariantList list = message->reactions.value(emoji).toList();
    QString op = QStringLiteral("add");
    bool removed = false;
    for (int i = 0; i < list.size(); ++i) {
        if (KTJson::toInt64(list.at(i), 0) == currentUserId) {
            list.removeAt(i);
            removed = true;
            break;
        }
    }
    if (removed)
        op = QStringLiteral("remove");
    else
        list.append(QVariant::fromValue<qint64>(currentUserId));
    // An emoji nobody uses any more loses its key, so the map holds no empty list for it.
    if (list.isEmpty())
        message->reactions.remove(emoji);
    else
        message->reactions.insert(emoji, list);

    const QList<ChatMessagePtr> &messages = selectedConversation->messages;
    // The position in the message list serves as the row in the view, so the two must stay in the
    // same order.
    for (int i = 0; i < messages.size(); ++i) {
        if (messages.at(i)->uuid == uuid) {
            messageListView->relayoutRow(i);
            break;
        }
    }
    // Sends the single change, not the resulting list. Without a socket the toggle stays local.
    if (socketClient) {
        socketClient->emitEventWithoutAck(QStringLiteral("react_message"),
                                          QVariantMap{{QStringLiteral("api"), apiKey},
                                                      {QStringLiteral("conv_uuid"), selectedConversation->uuid},
                                                      {QStringLiteral("uuid"), uuid},
                                                      {QStringLiteral("from"), currentUserId},
                                                      {QStringLiteral("emoji"), emoji},
                                                      {QStringLiteral("op"), op}});
    }
}

// Takes a pushed reaction map for a message of the selected conversation; a push for another
// conversation, or for a message not found, is dropped.
void ChatViewController::handleMessageReaction(const QVariant &payload)
{
    if (!KTJson::isMap(payload))
        return;
    const QVariantMap map = payload.toMap();
    const QVariant convValue = map.value(QStringLiteral("conv_uuid"));
    const QVariant uuidValue = map.value(QStringLiteral("uuid"));
    const QString conv = KTJson::isString(convValue) ? convValue.toString() : QString();
    const QString uuid = KTJson::isString(uuidValue) ? uuidValue.toString() : QString();
    if (uuid.isEmpty() || !selectedConversation || conv != selectedConversation->uuid)
        return;
    const ChatMessagePtr message = messageWithUUID(uuid);
    if (!message)
        return;
    const QVariant r = map.value(QStringLiteral("reactions"));
    QVariantMap reactions;
    // The map may come as JSON text or as an object. Anything else, including text that does not
    // parse to a map, leaves it empty and so clears the message's reactions.
    if (KTJson::isString(r) && !r.toString().isEmpty()) {
        const QVariant parsed = KTJson::parse(r.toString().toUtf8());
        if (KTJson::isMap(parsed))
            reactions = parsed.toMap();
    } else if (KTJson::isMap(r)) {
        reactions = r.toMap();
    }
    // Replaced as a whole, not merged, so a local toggle that the pushed map does not contain
    // disappears here.
    message->reactions = reactions;
    const QList<ChatMessagePtr> &messages = selectedConversation->messages;
    for (int i = 0; i < messages.size(); ++i) {
        if (messages.at(i)->uuid == uuid) {
            messageListView->relayoutRow(i);
            break;
        }
    }
}
