// Measuring one message into its row record: kind, bubble, sender block, quote, cards and chips.
#include "ChatViewController.h"

#include "ChatFillWidget.h"
#include "ChatMessageListView.h"
#include "KTImages.h"
#include "KTJson.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCryptographicHash>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>

QFont chatFont(int pixelSize, int weight)
{
    // Family and other traits come from the application font; size is set in pixels because the
    // row layout counts in pixels as well.
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

QColor chatSecondaryTextColor()
{
    return ChatColors::secondaryText();
}

QSize chatScaledImageSize(const QSize &size, int maxWidth, int maxHeight)
{
    // An unknown or empty size gets a placeholder as wide as allowed and 100 high, which also
    // avoids dividing by zero below.
    if (size.width() <= 0 || size.height() <= 0)
        return QSize(maxWidth, 100);
    // The smaller ratio makes both sides fit, and the 1.0 keeps small pictures from being
    // enlarged. With limits of 240 by 260, a 480 by 260 picture gets min(0.5, 1.0, 1.0) and
    // becomes 240 by 130.
    const double s = std::min({double(maxWidth) / size.width(), double(maxHeight) / size.height(), 1.0});
    // Rounding up keeps a very thin picture at least one pixel wide and high.
    return QSize(int(std::ceil(size.width() * s)), int(std::ceil(size.height() * s)));
}

QString chatFileExtension(const QString &pathOrUrl)
{
    // With no slash, lastIndexOf gives -1 and the slice starts at 0, so a plain file name passes
    // through whole.
    const QString last = pathOrUrl.mid(pathOrUrl.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = last.lastIndexOf(QLatin1Char('.'));
    // A leading dot marks a hidden name and a trailing dot has nothing after it, so ".profile" and
    // "name." both have no extension, while "a.tar.gz" gives "gz".
    if (dot <= 0 || dot == last.size() - 1)
        return QString();
    return last.mid(dot + 1);
}

QList<ChatLinkSpan> chatLinkSpans(const QString &text)
{
    static const QRegularExpression expression(
        QStringLiteral("(?:(?:https?|ftp)://|www\\.)[^\\s<>\"]+|[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)+|"
                       "(?<![@\\w.])(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?\\.)+"
                       "(?:com|net|org|edu|gov|io|co|us|uk|ca|de|fr|au|app|dev|info|biz|me|tv|ly|ai)(?::\\d+)?"
                       "(?:/[^\\s<>\"]*)?"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression schemeStart(QStringLiteral("^(?:https?|ftp)://"),
                                                QRegularExpression::CaseInsensitiveOption);
    static const QString trimmed = QStringLiteral(".,;:!?)]}'\"");
    QList<ChatLinkSpan> spans;
    if (text.isEmpty())
        return spans;
    auto it = expression.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString link = match.captured(0);
        // Closing punctuation usually belongs to the sentence, so a match ending in ")." loses
        // both characters. The loop is needed because several such marks may follow one another.
        while (!link.isEmpty() && trimmed.contains(link.back()))
            link.chop(1);
        if (link.isEmpty())
            continue;
        // The target follows the alternative that matched, not the characters the text happens to
        // hold: a path may contain "@" and a query may contain "://".
        QString href;
        if (schemeStart.match(link).hasMatch())
            href = link;
        else if (link.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
            href = QStringLiteral("http://") + link;
        else if (link.contains(QLatin1Char('@')) && !link.contains(QLatin1Char('/')))
            href = QStringLiteral("mailto:") + link;
        else
            href = QStringLiteral("http://") + link;
        // Start and length describe the text as shown, after trimming, in UTF-16 units. The href
        // may be longer than the span, because a scheme may have been added to it.
        spans << ChatLinkSpan{int(match.capturedStart(0)), int(link.size()), href};
    }
    return spans;
}

QString ChatViewController::formatFileSize(qint64 bytes)
{
    // Units step by 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB".
    // There is no larger unit, so 3 GB reads "3072.0 MB".
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 1);
}

// ---- sender helpers -------------------------------------------------------------------------

namespace {

ChatParticipantPtr senderOf(const ChatConversationPtr &conversation, const ChatMessagePtr &message)
{
    if (!conversation || !message)
        return {};
    // Messages refer to a participant by pid, which is not the userId. Code that needs the user
    // must go through this lookup first.
    for (const auto &p : conversation->participants) {
        if (p && p->pid == message->participantId)
            return p;
    }
    return {};
}

} // namespace

bool ChatViewController::showsTimestampBefore(int index) const
{
    // The first message has a timestamp even before the conversation is checked. Past this line a
    // valid index is at least 1, so reading index - 1 below is in range.
    if (index == 0)
        return true;
    if (!selectedConversation || index < 0 || index >= selectedConversation->messages.size())
        return false;
    const QDateTime current = selectedConversation->messages.at(index)->received;
    const QDateTime previous = selectedConversation->messages.at(index - 1)->received;
    // With either time missing the gap is unknown, and the timestamp is shown rather than hidden.
    if (!current.isValid() || !previous.isValid())
        return true;
    // The gap must exceed 900 seconds: 900 shows nothing, 901 does. A message dated before its
    // predecessor gives a negative gap and shows nothing.
    return previous.secsTo(current) > 900;
}

bool ChatViewController::isMessageFromCurrentUser(const ChatMessagePtr &message) const
{
    const ChatParticipantPtr sender = senderOf(selectedConversation, message);
    // A sender that is not among the participants counts as somebody else, so the message is laid
    // out as incoming.
    return sender && sender->userId == currentUserId;
}

QString ChatViewController::senderNameForMessage(const ChatMessagePtr &message) const
{
    if (!selectedConversation)
        return QString();
    const ChatParticipantPtr sender = senderOf(selectedConversation, message);
    // "Unknown" means there is a conversation but no matching participant. With no conversation at
    // all the result is empty, and callers such as beginReply supply their own wording.
    return sender ? sender->displayName() : QStringLiteral("Unknown");
}

QString ChatViewController::senderDetailForMessage(const ChatMessagePtr &message) const
{
    const ChatParticipantPtr sender = senderOf(selectedConversation, message);
    if (!sender)
        return QString();
    // The handle takes precedence and gets exactly one "@" added if it lacks one. The phone number
    // is a second choice, used only when the participant also has a contact name.
    if (!sender->useridHandle.isEmpty())
        return sender->useridHandle.startsWith(QLatin1Char('@')) ? sender->useridHandle
                                                                  : QLatin1Char('@') + sender->useridHandle;
    if (!sender->contactName.isEmpty() && !sender->outsideNumber.isEmpty())
        return formatChatPhoneNumber(sender->outsideNumber);
    return QString();
}

QPixmap ChatViewController::currentUserAvatarImage() const
{
    const ChatParticipantPtr me = selectedConversation ? selectedConversation->participantWithUserId(currentUserId)
                                                       : ChatParticipantPtr();
    return me && !me->profileImageData.isNull() ? QPixmap::fromImage(me->profileImageData) : QPixmap();
}

QPixmap ChatViewController::senderAvatarImage(const ChatMessagePtr &message) const
{
    const ChatParticipantPtr sender = senderOf(selectedConversation, message);
    return sender && !sender->profileImageData.isNull() ? QPixmap::fromImage(sender->profileImageData) : QPixmap();
}

QString ChatViewController::currentUserInitials() const
{
    const ChatParticipantPtr me = selectedConversation ? selectedConversation->participantWithUserId(currentUserId)
                                                       : ChatParticipantPtr();
    // "?" stands in when there is no conversation or the current user is not among its
    // participants.
    return me ? chatAvatarInitials(me->displayName()) : QStringLiteral("?");
}

QString ChatViewController::senderInitials(const ChatMessagePtr &message) const
{
    return chatAvatarInitials(senderNameForMessage(message));
}

QString ChatViewController::reactorNames(const QVariantList &userIds) const
{
    QStringList names;
    for (const QVariant &id : userIds) {
        const qint64 userId = KTJson::toInt64(id, 0);
        // The current user is tested before the participant lookup, so "You" appears even if that
        // user is no longer listed.
        if (userId == currentUserId) {
            names << QStringLiteral("You");
            continue;
        }
        const ChatParticipantPtr p = selectedConversation ? selectedConversation->participantWithUserId(userId)
                                                          : ChatParticipantPtr();
        const QString name = p ? p->displayName() : QString();
        // Users who cannot be found or have no name still take a place in the list, so the number
        // of names matches the number of ids.
        names << (name.isEmpty() ? QStringLiteral("Someone") : name);
    }
    return names.join(QStringLiteral(", "));
}

QString ChatViewController::messagePreviewText(const ChatMessagePtr &message) const
{
    if (!message)
        return QString();
    // layoutMessage also uses this as bubble text for messages that fit no other kind. An image
    // without a media URL therefore appears as a text bubble reading "[Image]".
    switch (message->type) {
    case ChatMessageType::Text:
    case ChatMessageType::Website:
        return message->text;
    case ChatMessageType::Image:
        return QStringLiteral("[Image]");
    case ChatMessageType::Pdf:
        return QStringLiteral("[File]");
    case ChatMessageType::File:
        return QStringLiteral("[Attachment]");
    case ChatMessageType::Action:
        return message->actionText();
    }
    return QString();
}

// ---- cards ----------------------------------------------------------------------------------

namespace {

void fillFileCard(ChatMessageLayout &row, const ChatMessage &message, const QPixmap &preview)
{
    row.image = preview;
    // An icon is chosen only when there is no preview. The extension comes from imageName first
    // and then from the text, and is lowered so that "ZIP" and "zip" match the same entry.
    if (row.image.isNull()) {
        QString ext = chatFileExtension(message.imageName);
        if (ext.isEmpty())
            ext = chatFileExtension(message.text);
        ext = ext.toLower();
        static const QStringList archives{QStringLiteral("zip"), QStringLiteral("tgz"), QStringLiteral("gz"),
                                          QStringLiteral("tar"), QStringLiteral("rar"), QStringLiteral("7z")};
        if (ext == QLatin1String("pdf"))
            row.fileIcon = QStringLiteral("doc.richtext.fill");
        else if (archives.contains(ext))
            row.fileIcon = QStringLiteral("doc.zipper");
        else
            row.fileIcon = QStringLiteral("doc.fill");
    }
    if (!message.imageName.isEmpty()) {
        row.fileName = message.imageName;
    } else {
        // Without a stored name, the last path segment of the text is used. "a/My%20File.pdf?x=1"
        // becomes "My%20File.pdf?x=1", then "My%20File.pdf", then "My File.pdf".
        QString name = message.text.mid(message.text.lastIndexOf(QLatin1Char('/')) + 1);
        if (name.isEmpty())
            name = QStringLiteral("Attachment");
        // The query is cut before decoding, so an encoded question mark that is part of the name
        // survives.
        const int query = name.indexOf(QLatin1Char('?'));
        if (query >= 0)
            name = name.left(query);
        row.fileName = QUrl::fromPercentEncoding(name.toUtf8());
    }
    QString ext = chatFileExtension(row.fileName);
    if (ext.isEmpty())
        ext = chatFileExtension(message.text);
    const QString label = ext.isEmpty() ? QStringLiteral("File") : QStringLiteral("%1 File").arg(ext.toUpper());
    // A size of 0 or less is treated as unknown and left out. A PDF of 1536 bytes reads "PDF File
    // · 1.5 KB"; without a size it reads "PDF File".
    row.fileDetail = message.fileSize > 0
        ? QStringLiteral("%1 \u00B7 %2").arg(label, ChatViewController::formatFileSize(message.fileSize))
        : label;
}

// Reads row.outgoing to choose the wording, so layoutMessage must set that field before calling
// this.
void fillActionCard(ChatMessageLayout &row, const ChatMessage &message, const QString &conversationName)
{
    const QString actionText = message.actionText();
    if (message.actionKind == QLatin1String("missed_video_call")) {
        row.actionIcon = QStringLiteral("video.slash.fill");
        // actionButton tells the row's button apart: 1 for calling again, 2 for showing the file,
        // 0 for a card that gets no button text.
        row.actionButton = 1;
        if (row.outgoing)
            row.actionText = QStringLiteral("%1 missed your video call")
                                 .arg(conversationName.isEmpty() ? QStringLiteral("They") : conversationName);
        else
            row.actionText = actionText.isEmpty() ? QStringLiteral("Missed video call") : actionText;
        row.actionButtonText = row.outgoing ? QStringLiteral("Tap to call again") : QStringLiteral("Tap to call back");
    } else if (message.actionKind == QLatin1String("file_shared")) {
        row.actionIcon = QStringLiteral("doc.on.doc");
        row.actionButton = 2;
        if (row.outgoing) {
            const QVariant name = message.action.value(QStringLiteral("name"));
            // The action data is loosely typed, so a name that is not a string, or is empty, is
            // replaced by "a file".
            const QString shown = KTJson::isString(name) && !name.toString().isEmpty() ? name.toString()
                                                                                       : QStringLiteral("a file");
            row.actionText = QStringLiteral("You shared \u201C%1\u201D").arg(shown);
        } else {
            row.actionText = actionText.isEmpty() ? QStringLiteral("A file was shared with you") : actionText;
        }
        row.actionButtonText = QStringLiteral("Show in Files");
    } else {
        row.actionIcon = QStringLiteral("info.circle");
        row.actionButton = 0;
        row.actionText = actionText;
    }
}

} // namespace

// ---- the row --------------------------------------------------------------------------------

ChatMessageLayout ChatViewController::layoutMessage(int index, int width)
{
    ChatMessageLayout row;
    row.index = index;
    // A stale index gives a blank row 50 high with a null message, so users of the row must check
    // row.message.
    if (!selectedConversation || index < 0 || index >= selectedConversation->messages.size()) {
        row.height = 50;
        return row;
    }
    const int W = width;
    const ChatMessagePtr message = selectedConversation->messages.at(index);
    row.message = message;
    row.uuid = message->uuid;
    row.interactive = message->isInteractive();
    // A participantId of 0 names no sender, so the message is treated as incoming without a
    // lookup.
    row.outgoing = message->participantId != 0 && isMessageFromCurrentUser(message);
    row.pending = unconfirmedMessageUuids.contains(message->uuid);
    // The index test comes first and keeps at(index - 1) from being called with -1. The sender
    // block appears only where the sender changes.
    row.showsSender = index == 0 || selectedConversation->messages.at(index - 1)->participantId != message->participantId;
    row.showsTimestamp = showsTimestampBefore(index);

    // A bubble may take 70% of the width left after 40 pixels. A width of 640 gives 420; a width
    // of 180 gives 98, which is too narrow and is replaced by 200.
    int maxW = int((W - 40) * 0.7);
    if (maxW <= 99)
        maxW = 200;
    const QString media = message->mediaURL();
    const QString source = message->text.startsWith(QLatin1String("http")) ? message->text : media;

    int bw = 0;
    int bh = 0;
    QPixmap cached;
    // The lookup is stored inside the condition so that the same pixmap serves for measuring here
    // and for row.image further down, without a second lookup.
    if (message->type == ChatMessageType::Image && !media.isEmpty() && !(cached = cachedPixmapForURL(media)).isNull()) {
        row.kind = ChatMessageLayout::Image;
        // Sizes are in logical pixels: a pixmap 960 wide with a device pixel ratio of 2 measures
        // 480.
        const QSize logical(qRound(cached.width() / cached.devicePixelRatio()),
                            qRound(cached.height() / cached.devicePixelRatio()));
        const QSize fitted = chatScaledImageSize(logical, 240, 260);
        // The extra 8 in each direction is taken off again when the image's bubbleRect is set
        // below; the two places must change together.
        bw = fitted.width() + 8;
        bh = fitted.height() + 8;
        row.mediaUrl = source;
    } else if (message->type == ChatMessageType::Image && !media.isEmpty()) {
        row.kind = ChatMessageLayout::ImageLoading;
        loadImageForURL(media, index);
        // The placeholder is 248 wide, the same as the widest image allowed above, 240 plus 8. Its
        // height is a fixed guess, so the row may change height once the picture is cached.
        bw = 248;
        bh = 150;
        row.mediaUrl = source;
    } else if ((message->type == ChatMessageType::Pdf || message->type == ChatMessageType::File)
               && (!media.isEmpty() || !message->imageName.isEmpty())) {
        row.kind = ChatMessageLayout::File;
        QPixmap preview;
        if (!media.isEmpty()) {
            // The card has a fixed size, so a preview that arrives later changes the picture but
            // not the row height.
            preview = cachedPixmapForURL(media);
            if (preview.isNull())
                loadImageForURL(media, index);
        }
        bw = std::min(240, maxW);
        bh = 60;
        row.mediaUrl = source;
        fillFileCard(row, *message, preview);
    } else if (message->type == ChatMessageType::Website) {
        row.kind = ChatMessageLayout::LinkPreview;
        bw = maxW;
        bh = 90;
    } else if (message->type == ChatMessageType::Action) {
        row.kind = ChatMessageLayout::Action;
        bw = std::min(300, maxW);
        bh = 62;
    } else {
        row.kind = ChatMessageLayout::Text;
        row.text = messagePreviewText(message);
        // Measured from the list view's document; the row keeps the measures, the view the document.
        QSharedPointer<QTextDocument> document;
        if (messageListView) {
            row.textWidth = maxW - 24;
            document = messageListView->textDocumentForMessage(message, row.text, row.textWidth, row.outgoing);
        }
        if (row.text.isEmpty() || !document) {
            bw = std::min(74, maxW);
            bh = 38;
        } else {
            // A short single line takes its own width plus 4. Text with a line break, or wider
            // than the limit, uses the document's ideal width instead. With maxW 420 the limit is
            // 396: an advance of 100 gives a text width of 104 and a bubble of 128.
            const int advance = QFontMetrics(chatFont(13, 400)).horizontalAdvance(row.text);
            int textWidth = advance + 4;
            if (advance > maxW - 24 || row.text.contains(QLatin1Char('\n')))
                textWidth = std::min(maxW - 24, int(std::ceil(document->idealWidth())) + 4);
            bw = std::min(textWidth + 24, maxW);
            // The 20 is split evenly: textOrigin starts 10 below the top of the bubble, which
            // leaves 10 beneath the text.
            bh = int(std::ceil(document->size().height())) + 20;
        }
    }

    // These amounts must cover the steps that y takes below. A 38 high bubble with timestamp and
    // sender gives 4 + 38 + 22 + 46 = 110; the bubble then starts at 65 and ends at 102. Reactions
    // add 24, for chips from 104 to 123 in a row of 134.
    row.height = std::max(30, 4 + bh + (row.showsTimestamp ? 22 : 0) + (row.showsSender ? 46 : 0)
                                  + (message->hasReply() ? 26 : 0) + (message->hasReactions() ? 24 : 0));

    int y = 0;
    if (row.showsTimestamp) {
        // QRect built from two points includes both corners, so 0 to 21 is 22 pixels high. The
        // same holds for every rectangle built this way below, hence the many "- 1" terms.
        row.timestampRect = QRect(QPoint(0, 0), QPoint(W - 1, 21));
        row.timestampText = messageTimestampText(message->received);
        y = 22;
    }
    // Both sides leave room for the avatar. An incoming bubble starts at 42 and an outgoing one
    // ends at W - 75, which are also the edges of the sender name.
    const int bx = row.outgoing ? W - bw - 74 : 42;
    if (row.showsSender) {
        const int t = y;
        const QPixmap photo = row.outgoing ? currentUserAvatarImage() : senderAvatarImage(message);
        const QString initials = row.outgoing ? currentUserInitials() : senderInitials(message);
        row.avatar = !photo.isNull() ? KTImages::circularPixmap(photo, 28) : chatAvatarPixmap(messageListView, initials, 28);
        row.senderName = senderNameForMessage(message);
        row.senderDetail = senderDetailForMessage(message);
        const bool detail = !row.senderDetail.isEmpty();
        if (row.outgoing) {
            row.avatarRect = QRect(QPoint(W - 68, t), QPoint(W - 41, t + 27));
            // With a detail line, the name moves up to make room for it. Without one, the 16 high
            // name is centred against the 28 high avatar.
            row.senderNameRect = detail ? QRect(QPoint(20, t - 2), QPoint(W - 75, t + 13))
                                        : QRect(QPoint(20, t + 6), QPoint(W - 75, t + 21));
            if (detail)
                row.senderDetailRect = QRect(QPoint(20, t + 14), QPoint(W - 75, t + 26));
        } else {
            row.avatarRect = QRect(QPoint(8, t), QPoint(35, t + 27));
            row.senderNameRect = detail ? QRect(QPoint(42, t - 2), QPoint(W - 21, t + 13))
                                        : QRect(QPoint(42, t + 6), QPoint(W - 21, t + 21));
            if (detail)
                row.senderDetailRect = QRect(QPoint(42, t + 14), QPoint(W - 21, t + 26));
        }
        y = t + 43;
    }
    if (message->hasReply()) {
        row.hasReply = true;
        row.replyText = QStringLiteral("\u21A9 %1: %2")
                            .arg(message->replySender.isEmpty() ? QStringLiteral("message") : message->replySender,
                                 message->replySnippet);
        // std::clamp needs its lower bound not to exceed the upper one, so 180 is itself limited
        // by maxW. With maxW 420 a text of 100 gives 116, raised to 180; with maxW 150 both bounds
        // are 150.
        const int rw = std::clamp(QFontMetrics(chatFont(10, 400)).horizontalAdvance(row.replyText) + 16, std::min(180, maxW),
                                  maxW);
        // An outgoing quote lines up with the right edge of its bubble. A quote wider than the
        // bubble grows to the left, and 4 is the furthest left it may start.
        const int left = std::max(4, row.outgoing ? bx + bw - rw : bx);
        row.replyRect = QRect(QPoint(left, y + 4), QPoint(left + rw - 1, y + 25));
        y += 26;
    }
    row.bubbleRect = QRect(QPoint(bx, y), QPoint(bx + bw - 1, y + bh - 1));

    switch (row.kind) {
    case ChatMessageLayout::Text:
        row.textOrigin = QPoint(bx + 14, y + 10);
        break;
    case ChatMessageLayout::Image: {
        // The rectangle shrinks to the fitted picture: bw - 8 wide and bh - 8 high. Starting at W
        // - bw - 66 makes up for the narrower width, so the right edge is still W - 75.
        const int x = row.outgoing ? W - bw - 66 : 42;
        row.bubbleRect = QRect(QPoint(x, y + 8), QPoint(x + bw - 9, y + bh - 1));
        row.image = cached;
        break;
    }
    case ChatMessageLayout::LinkPreview: {
        QString address = message->linkURL();
        if (address.isEmpty())
            address = message->text;
        // Without a scheme QUrl would read the whole text as a path and the host would come out
        // empty, so one is added before parsing.
        if (!address.isEmpty() && !address.startsWith(QLatin1String("http")))
            address.prepend(QStringLiteral("https://"));
        QString host = QUrl(address, QUrl::TolerantMode).host(QUrl::FullyDecoded);
        if (host.startsWith(QLatin1String("www.")))
            host = host.mid(4);
        row.linkUrl = address;
        row.linkHost = host;
        // The title falls back to the host and then to "Link", so the preview has a heading even
        // when the address cannot be parsed.
        row.linkTitle = !message->title.isEmpty() ? message->title : !host.isEmpty() ? host : QStringLiteral("Link");
        if (!message->thumbnailBase64.isEmpty()) {
            // The key is made from the icon data and not from the link, so messages carrying the
            // same icon share one entry. The fixed seed gives the same key for the same data on
            // each layout, and "fav:" keeps it apart from URLs.
            const QString key = QStringLiteral("fav:")
                + QString::number(quint64(qHash(message->thumbnailBase64, 0)), 16);
            row.favicon = cachedPixmapForURL(key);
            if (row.favicon.isNull()) {
                QPixmap icon;
                // Data that cannot be decoded leaves the favicon null and nothing is cached.
                if (icon.loadFromData(QByteArray::fromBase64(message->thumbnailBase64.toLatin1()))) {
                    cachePixmapForURL(key, icon);
                    row.favicon = icon;
                }
            }
        }
        break;
    }
    case ChatMessageLayout::Action:
        fillActionCard(row, *message, selectedConversation->displayName(currentUserId));
        break;
    default:
        break;
    }

    if (message->hasReactions()) {
        const int b = row.bubbleRect.bottom();
        QStringList keys = message->reactions.keys();
        // Chips are ordered by the emoji string, not by count, so they keep their places as counts
        // change.
        std::sort(keys.begin(), keys.end());
        int x = 0;
        for (const QString &emoji : std::as_const(keys)) {
            const QVariant value = message->reactions.value(emoji);
            // Entries that are not lists, or are empty, get no chip and use up no horizontal
            // space.
            if (!KTJson::isList(value))
                continue;
            const QVariantList ids = value.toList();
            if (ids.isEmpty())
                continue;
            ChatReactionChip chip;
            chip.emoji = emoji;
            chip.mine = std::any_of(ids.cbegin(), ids.cend(),
                                    [this](const QVariant &id) { return KTJson::toInt64(id, 0) == currentUserId; });
            chip.reactors = reactorNames(ids);
            // The count appears from two reactors on; a single reaction shows just the emoji.
            chip.label = ids.size() == 1 ? emoji : QStringLiteral("%1 %2").arg(emoji, QString::number(ids.size()));
            // The width is estimated from UTF-16 units, not measured. An emoji stored as two units
            // gives 8 * 2 + 14 = 30, and with " 3" after it 8 * 4 + 14 = 46.
            const int cw = 8 * int(chip.label.size()) + 14;
            chip.rect = QRect(QPoint(x, b + 2), QPoint(x + cw - 1, b + 21));
            x += cw + 4;
            row.reactions << chip;
        }
        if (!row.reactions.isEmpty()) {
            // Chips are first placed from 0, because the total width is known only after the last
            // one. The group then moves as a whole to the bubble's left edge, or to its right edge
            // for outgoing rows. With the bubble's right at 565 and one chip of 30, the shift is
            // 566 - 30 = 536.
            const int total = row.reactions.constLast().rect.right() + 1;
            // The lower limit of 0 stops a long run of chips from starting left of the row; it
            // then extends past the bubble on the right.
            const int shift = row.outgoing ? std::max(0, row.bubbleRect.right() + 1 - total) : row.bubbleRect.left();
            for (ChatReactionChip &chip : row.reactions)
                chip.rect.translate(shift, 0);
        }
    }
    return row;
}
