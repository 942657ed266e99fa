#pragma once

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

// The chat records: built only by their fromMap parsers from the chat service's JSON objects,
// held by shared pointer and changed in place by the chat screen.

struct ChatParticipant;
struct ChatMessage;

enum class ChatMessageType : int { Text = 0, Image = 1, Pdf = 2, Website = 3, File = 4, Action = 5 };

struct ChatConversation
{
    QString uuid;
    qint64 rid = 0;
    QList<QSharedPointer<ChatParticipant>> participants;
    QList<QSharedPointer<ChatMessage>> messages;
    QDateTime lastActivity;
    bool open = true;
    bool isRead = true;
    QString localNumber;
    QString storedKind;
    bool isStarred = false;
    QString chatName;
    QString chatVisibility;
    qint64 ownerId = 0;

    static QSharedPointer<ChatConversation> fromMap(const QVariantMap &map);

    QString kind() const;
    QSharedPointer<ChatParticipant> participantWithUserId(qint64 userId) const;
    bool isUnread() const { return !isRead; }
    QString lastMessagePreview() const;
    QString displayName(qint64 currentUserId) const;
};

struct ChatParticipant
{
    qint64 pid = 0;
    qint64 userId = 0;
    QString contactName;
    QString outsideNumber;
    QString useridHandle;
    QString profileImage;
    QImage profileImageData;
    bool isRead = false;
    bool isMuted = false;
    bool isHidden = false;
    QString customTitle;
    QString endpointMobile;

    static QSharedPointer<ChatParticipant> fromMap(const QVariantMap &map);

    QString displayName() const;
};

struct ChatMessage
{
    QString uuid;
    qint64 rid = 0;
    QString conversationUuid;
    qint64 participantId = 0;
    QString text;
    ChatMessageType type = ChatMessageType::File;
    QString previewUrl;
    QString attachmentUrl;
    QString thumbnailBase64;
    QString title;
    QString description;
    QString imageName;
    qint64 fileSize = 0;
    QDateTime received;
    QVariantMap reactions;
    QString replyToUuid;
    QString replySnippet;
    QString replySender;
    QString actionKind;
    QVariantMap action;

    static QSharedPointer<ChatMessage> fromMap(const QVariantMap &map);

    bool hasReactions() const { return !reactions.isEmpty(); }
    bool hasReply() const { return !replySnippet.isEmpty() || !replyToUuid.isEmpty(); }
    bool isAction() const { return type == ChatMessageType::Action; }
    bool isInteractive() const { return !uuid.isEmpty() && type != ChatMessageType::Action; }
    QString mediaURL() const;
    QString linkURL() const;
    QString actionText() const;
};

using ChatConversationPtr = QSharedPointer<ChatConversation>;
using ChatParticipantPtr = QSharedPointer<ChatParticipant>;
using ChatMessagePtr = QSharedPointer<ChatMessage>;

QString formatChatPhoneNumber(const QString &number);
QDateTime parseChatDate(const QVariant &value);
QString chatStringValue(const QVariant &value);
bool chatBoolValue(const QVariant &value);
qint64 chatInt64Value(const QVariant &value);
// An address the client may fetch or open: http or https with a host. Anything else (file:,
// javascript:, look-alike schemes) is refused so that service text never reaches local files.
bool isChatWebURL(const QString &text);
