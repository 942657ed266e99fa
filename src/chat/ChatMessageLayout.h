#pragma once

#include "ChatRecords.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSharedPointer>
#include <QSize>
#include <QString>

// One reaction chip under a bubble: the emoji, its count and who reacted.
struct ChatReactionChip
{
    QRect rect;
    QString emoji;
    QString label;
    QString reactors;
    bool mine = false;
};

// The measured row of one message: everything painting and hit testing need, computed once. A text
// row keeps what its text measured, not the laid-out text itself: that is ~15 kB a message, so the
// list view makes it again for the rows it shows (ChatMessageListView::rowTextDocument).
struct ChatMessageLayout
{
    enum Kind { Text = 0, Image = 1, ImageLoading = 2, File = 3, LinkPreview = 4, Action = 5 };

    int index = -1;
    int height = 30;
    // False for a row of a long conversation not laid out yet: its height is an estimate, it
    // holds nothing to paint, and it is measured before it is shown.
    bool measured = true;
    QSharedPointer<ChatMessage> message;
    QString uuid;
    bool outgoing = false;
    bool pending = false;
    bool interactive = false;
    int kind = Text;
    bool showsTimestamp = false;
    QRect timestampRect;
    QString timestampText;
    bool showsSender = false;
    QRect avatarRect;
    QPixmap avatar;
    QRect senderNameRect;
    QRect senderDetailRect;
    QString senderName;
    QString senderDetail;
    bool hasReply = false;
    QRect replyRect;
    QString replyText;
    QRect bubbleRect;
    int textWidth = 0; // the width the text was laid out at; 0 when it was not laid out
    QPoint textOrigin;
    QString text;
    QString mediaUrl;
    QPixmap image;
    QString fileIcon;
    QString fileName;
    QString fileDetail;
    QPixmap favicon;
    QString linkTitle;
    QString linkHost;
    QString linkUrl;
    QString actionIcon;
    int actionButton = 0;
    QString actionText;
    QString actionButtonText;
    QList<ChatReactionChip> reactions;
};

// What lies under a point of the message list.
struct ChatMessageHit
{
    enum Type { None = 0, Outside = 1, Bubble = 2, Link = 3, Image = 4, File = 5, LinkPreview = 6, ActionButton = 7,
                Reaction = 8 };
    int type = None;
    int row = -1;
    QString text;
};

// A link found in message text: where it sits and what it opens.
struct ChatLinkSpan
{
    int start = 0;
    int length = 0;
    QString href;
};

// Web addresses, e-mail addresses and bare domain names in plain text, trailing punctuation left out.
QList<ChatLinkSpan> chatLinkSpans(const QString &text);

QSize chatScaledImageSize(const QSize &size, int maxWidth, int maxHeight);
QString chatFileExtension(const QString &pathOrUrl);
// The application font at a pixel size and weight.
QFont chatFont(int pixelSize, int weight);
QColor chatSecondaryTextColor();
