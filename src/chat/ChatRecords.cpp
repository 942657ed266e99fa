/*
 * Turns loosely typed maps, as parsed from JSON, into participant, message and conversation
 * records, and derives display values from them. ChatConversation::fromMap builds the whole tree
 * by calling the other two fromMap functions, and optional fields pass through the small value
 * helpers, so a missing or wrongly typed entry leaves a plain fallback instead of making the load
 * fail. Each fromMap returns a new record and never a null pointer. The const methods then work
 * only on the filled fields, so link, title and kind are computed again at each call.
 */
#include "ChatRecords.h"

#include "KTJson.h"
#include "KTPhoneKit.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// Tests the exact stored type. QVariant::toString() would also turn a number into text, so asking
// it alone would let numbers through as strings.
bool holdsString(const QVariant &v)
{
    return v.typeId() == QMetaType::QString;
}

QString stringOrEmpty(const QVariant &v)
{
    return holdsString(v) ? v.toString() : QString(QLatin1String(""));
}

// The first key wins when present, whatever it holds; the second is read only without it.
QVariant firstElse(const QVariantMap &map, const QString &first, const QString &second)
{
    // Presence decides, not usefulness: with {"isRead": null, "isread": true} the null is returned
    // and the second key is never looked at.
    return map.contains(first) ? map.value(first) : map.value(second);
}

// Keeps lists and maps away from the KTJson conversions; callers then use their own fallback.
bool boolNumberOrString(const QVariant &v)
{
    return KTJson::isBool(v) || KTJson::isNumber(v) || KTJson::isString(v);
}

} // namespace

QString chatStringValue(const QVariant &value)
{
    // Text that is empty and a value that is not text both end as a null QString, so callers need
    // a single isEmpty() test for "nothing usable".
    if (holdsString(value)) {
        const QString text = value.toString();
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

bool chatBoolValue(const QVariant &value)
{
    if (!KTJson::isNull(value) && boolNumberOrString(value))
        return KTJson::toBool(value, false);
    return false;
}

// Zero stands for missing, null and unusable values alike. ChatConversation::kind() depends on
// this when it counts only participants whose userId is not 0.
qint64 chatInt64Value(const QVariant &value)
{
    if (!KTJson::isNull(value) && boolNumberOrString(value))
        return KTJson::toInt64(value, 0);
    return 0;
}

QString formatChatPhoneNumber(const QString &number)
{
    return KTPhoneKit::formattedNumber(KTPhoneKit::normalizedNumber(number));
}

// Gives a UTC time, or an invalid QDateTime for anything it cannot read; callers test isValid() to
// move on to another source.
QDateTime parseChatDate(const QVariant &value)
{
    if (holdsString(value)) {
        // The zone is mandatory, because Qt reads a time without one as local time and the result
        // would depend on the machine. "2024-03-05T10:00:00+02:00" passes and becomes 08:00 UTC;
        // the same text without "+02:00" is refused.
        static const QRegularExpression pattern(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:?\\d{2})$"),
            QRegularExpression::CaseInsensitiveOption);
        const QString text = value.toString();
        if (!pattern.match(text).hasMatch())
            return {};
        // The pattern checks only the shape: month 13 passes it and is rejected here, which ends
        // in an invalid date.
        QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!dt.isValid())
            dt = QDateTime::fromString(text, Qt::ISODate);
        return dt.isValid() ? dt.toUTC() : QDateTime();
    }
    // Numbers are milliseconds since the epoch, with any fraction cut off: 1700000000000 is
    // 2023-11-14 22:13:20 UTC. The same digits sent as a string never get here, as they fail the
    // pattern above.
    if (KTJson::isNumber(value))
        return QDateTime::fromMSecsSinceEpoch(qint64(value.toDouble()), Qt::UTC);
    return {};
}

bool isChatWebURL(const QString &text)
{
    // Strict mode makes malformed text invalid where the default mode would try to repair it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// ---- ChatParticipant ------------------------------------------------------------------------

QSharedPointer<ChatParticipant> ChatParticipant::fromMap(const QVariantMap &map)
{
    auto p = QSharedPointer<ChatParticipant>::create();
    p->pid = chatInt64Value(map.value(QStringLiteral("pid")));
    p->userId = chatInt64Value(map.value(QStringLiteral("user_id")));
    p->contactName = chatStringValue(map.value(QStringLiteral("contact_name")));
    p->outsideNumber = chatStringValue(map.value(QStringLiteral("outside_number")));
    p->useridHandle = chatStringValue(map.value(QStringLiteral("userid_handle")));
    p->profileImage = chatStringValue(map.value(QStringLiteral("profile_image")));
    p->isRead = chatBoolValue(map.value(QStringLiteral("is_read")));
    p->isMuted = chatBoolValue(map.value(QStringLiteral("is_muted")));
    p->isHidden = chatBoolValue(map.value(QStringLiteral("is_hidden")));
    p->customTitle = chatStringValue(map.value(QStringLiteral("custom_title")));
    p->endpointMobile = chatStringValue(map.value(QStringLiteral("endpoint_mobile")));

    const QVariant info = map.value(QStringLiteral("contact_info"));
    // The separate first and last names are only a fallback; a contact_name from the map is never
    // overwritten. With one of the two missing, the other is used alone, without a stray space.
    if (p->contactName.isEmpty() && KTJson::isMap(info)) {
        const QVariantMap infoMap = info.toMap();
        const QString first = chatStringValue(infoMap.value(QStringLiteral("firstname")));
        const QString last = chatStringValue(infoMap.value(QStringLiteral("lastname")));
        if (!first.isEmpty() && !last.isEmpty())
            p->contactName = QStringLiteral("%1 %2").arg(first, last);
        else if (!first.isEmpty())
            p->contactName = first;
        else if (!last.isEmpty())
            p->contactName = last;
    }

    const QVariant imageData = map.value(QStringLiteral("profile_image_data"));
    if (KTJson::isMap(imageData)) {
        const QString data = chatStringValue(imageData.toMap().value(QStringLiteral("data")));
        if (!data.isEmpty()) {
            const QByteArray bytes = QByteArray::fromBase64(data.toLatin1());
            QImage image;
            // Base64 decoding skips characters it does not know, so damaged data shows up only
            // when the image fails to load. The participant is kept, just without a picture.
            if (!bytes.isEmpty() && image.loadFromData(bytes))
                p->profileImageData = image;
        }
    }
    return p;
}

QString ChatParticipant::displayName() const
{
    if (!contactName.isEmpty())
        return contactName;
    if (!outsideNumber.isEmpty())
        return formatChatPhoneNumber(outsideNumber);
    return QStringLiteral("Unknown");
}

// ---- ChatMessage ----------------------------------------------------------------------------

QSharedPointer<ChatMessage> ChatMessage::fromMap(const QVariantMap &map)
{
    auto m = QSharedPointer<ChatMessage>::create();
    m->uuid = stringOrEmpty(map.value(QStringLiteral("uuid")));
    m->rid = KTJson::int64Value(map, QStringLiteral("rid"), 0);
    m->conversationUuid = stringOrEmpty(map.value(QStringLiteral("conversation_uuid")));
    m->participantId = KTJson::int64Value(map, QStringLiteral("participant_id"), 0);
    m->text = chatStringValue(map.value(QStringLiteral("message")));
    // The second key is tried also when "message" is present but empty or not a string.
    if (m->text.isEmpty())
        m->text = chatStringValue(map.value(QStringLiteral("text")));

    const QVariant typeValue = map.value(QStringLiteral("type"));
    const QString typeText = holdsString(typeValue) ? typeValue.toString() : QString();
    // The match is case-sensitive, and File is the catch-all: a missing type, "Image" or a type
    // not listed here is handled as an attachment by mediaURL() and the preview.
    if (typeText == QLatin1String("text"))
        m->type = ChatMessageType::Text;
    else if (typeText == QLatin1String("image"))
        m->type = ChatMessageType::Image;
    else if (typeText == QLatin1String("pdf"))
        m->type = ChatMessageType::Pdf;
    else if (typeText == QLatin1String("website"))
        m->type = ChatMessageType::Website;
    else if (typeText == QLatin1String("action"))
        m->type = ChatMessageType::Action;
    else
        m->type = ChatMessageType::File;
    // Needs type and text to be set already. The text of an action is itself JSON; when it does
    // not parse to a map, the message stays an Action with no action data, and text keeps the raw
    // string either way.
    if (m->type == ChatMessageType::Action && !m->text.isEmpty()) {
        const QVariant parsed = KTJson::parse(m->text.toUtf8());
        if (KTJson::isMap(parsed)) {
            m->action = parsed.toMap();
            const QVariant kind = m->action.value(QStringLiteral("kind"));
            if (holdsString(kind))
                m->actionKind = stringOrEmpty(kind);
        }
    }

    m->previewUrl = chatStringValue(map.value(QStringLiteral("preview_url")));
    m->attachmentUrl = chatStringValue(map.value(QStringLiteral("attachment_url")));
    m->thumbnailBase64 = chatStringValue(map.value(QStringLiteral("thumbnail_base64")));
    m->imageName = chatStringValue(map.value(QStringLiteral("image_name")));
    const QVariant size = map.value(QStringLiteral("file_size"));
    // Unlike chatInt64Value, a bool counts as 0 here.
    m->fileSize = (KTJson::isNumber(size) || KTJson::isString(size)) ? KTJson::toInt64(size, 0) : 0;
    m->title = chatStringValue(map.value(QStringLiteral("title")));
    m->description = chatStringValue(map.value(QStringLiteral("description")));
    m->received = parseChatDate(map.value(QStringLiteral("received")));

    const QVariant reactions = map.value(QStringLiteral("reactions"));
    // Reactions may arrive as a map or as a string holding one in JSON; both end as the same map,
    // and anything else is ignored.
    if (holdsString(reactions)) {
        const QString text = reactions.toString();
        if (!text.isEmpty()) {
            const QVariant parsed = KTJson::parse(text.toUtf8());
            if (KTJson::isMap(parsed))
                m->reactions = parsed.toMap();
        }
    } else if (KTJson::isMap(reactions)) {
        m->reactions = reactions.toMap();
    }

    m->replyToUuid = chatStringValue(map.value(QStringLiteral("reply_to_uuid")));
    m->replySnippet = chatStringValue(map.value(QStringLiteral("reply_snippet")));
    m->replySender = chatStringValue(map.value(QStringLiteral("reply_sender")));
    return m;
}

// A preview address that is present but refused ends the search with a null string; the text is
// tried only when there is no preview address at all.
QString ChatMessage::mediaURL() const
{
    if (type != ChatMessageType::Image && type != ChatMessageType::Pdf && type != ChatMessageType::File)
        return QString();
    // Only web addresses leave here: the cache and the viewers fetch whatever this returns.
    if (!previewUrl.isEmpty())
        return isChatWebURL(previewUrl) || previewUrl.startsWith(QLatin1String("local:")) ? previewUrl : QString();
    if (!text.isEmpty() && text.startsWith(QLatin1String("http")) && isChatWebURL(text))
        return text;
    return QString();
}

QString ChatMessage::linkURL() const
{
    if (type == ChatMessageType::Website && !text.isEmpty() && text.startsWith(QLatin1String("http"))
        && isChatWebURL(text))
        return text;
    return QString();
}

QString ChatMessage::actionText() const
{
    const QVariant v = action.value(QStringLiteral("text"));
    return holdsString(v) ? v.toString() : QString(QLatin1String(""));
}

// ---- ChatConversation -----------------------------------------------------------------------

QSharedPointer<ChatConversation> ChatConversation::fromMap(const QVariantMap &map)
{
    auto c = QSharedPointer<ChatConversation>::create();
    c->uuid = stringOrEmpty(map.value(QStringLiteral("uuid")));
    c->rid = KTJson::int64Value(map, QStringLiteral("rid"), 0);

    // Strings are not accepted here, unlike for the read flag below: "open": "true" leaves the
    // record's default in place.
    const QVariant open = map.value(QStringLiteral("open"));
    if (KTJson::isBool(open) || KTJson::isNumber(open))
        c->open = KTJson::toBool(open, false);

    const QVariant read = firstElse(map, QStringLiteral("isRead"), QStringLiteral("isread"));
    if (!KTJson::isNull(read) && boolNumberOrString(read))
        c->isRead = KTJson::toBool(read, false);

    const QVariant participants = map.value(QStringLiteral("participants"));
    if (KTJson::isList(participants)) {
        for (const QVariant &element : participants.toList()) {
            // Elements that are not maps are skipped, so the list holds no null pointers and the
            // loops below can dereference without a check.
            if (KTJson::isMap(element))
                c->participants << ChatParticipant::fromMap(element.toMap());
        }
    }

    const QVariant messages = map.value(QStringLiteral("messages"));
    if (KTJson::isList(messages)) {
        const QVariantList list = messages.toList();
        // Only the last element is converted, so the list holds at most one message, which serves
        // the preview and the activity time. If that element is not a map, earlier ones are not
        // tried.
        if (!list.isEmpty() && KTJson::isMap(list.constLast()))
            c->messages << ChatMessage::fromMap(list.constLast().toMap());
    }

    const QVariant local = map.value(QStringLiteral("local_number"));
    if (holdsString(local) && !local.toString().isEmpty())
        c->localNumber = local.toString();
    else if (KTJson::isNumber(local))
        c->localNumber = KTJson::toString(local, QString(QLatin1String("")));

    // Must run after the messages are filled. The last message's time wins; "last_message" and
    // then "updated_at" are read only while no valid time has been found.
    if (!c->messages.isEmpty())
        c->lastActivity = c->messages.constLast()->received;
    if (!c->lastActivity.isValid())
        c->lastActivity = parseChatDate(map.value(QStringLiteral("last_message")));
    if (!c->lastActivity.isValid())
        c->lastActivity = parseChatDate(map.value(QStringLiteral("updated_at")));

    c->storedKind = chatStringValue(map.value(QStringLiteral("kind")));
    const QVariant starred = firstElse(map, QStringLiteral("isStarred"), QStringLiteral("isstarred"));
    if (boolNumberOrString(starred))
        c->isStarred = KTJson::toBool(starred, false);
    c->chatName = chatStringValue(map.value(QStringLiteral("chat_name")));
    c->chatVisibility = chatStringValue(map.value(QStringLiteral("chat_visibility")));
    c->ownerId = KTJson::toInt64(firstElse(map, QStringLiteral("owner_id"), QStringLiteral("ownerid")), 0);
    return c;
}

// A stored kind wins, then any visibility means a channel; otherwise the participants decide. One
// outside number makes it "sms" at once. Without one, user ids 5, 9 and 0 count as two users and
// give "dm", while 5, 9 and 12, or 5 alone, give "group".
QString ChatConversation::kind() const
{
    if (!storedKind.isEmpty())
        return storedKind;
    if (!chatVisibility.isEmpty())
        return QStringLiteral("channel");
    int withUser = 0;
    for (const auto &p : participants) {
        if (!p->outsideNumber.isEmpty())
            return QStringLiteral("sms");
        if (p->userId != 0)
            ++withUser;
    }
    if (withUser == 2)
        return QStringLiteral("dm");
    return QStringLiteral("group");
}

// Returns the first match, or a null pointer when there is none, so callers must check. Asking for
// 0 finds a participant without a user id.
QSharedPointer<ChatParticipant> ChatConversation::participantWithUserId(qint64 userId) const
{
    for (const auto &p : participants) {
        if (p->userId == userId)
            return p;
    }
    return {};
}

QString ChatConversation::lastMessagePreview() const
{
    if (messages.isEmpty())
        return QString(QLatin1String(""));
    const ChatMessage &m = *messages.constLast();
    switch (m.type) {
    case ChatMessageType::Text:
    case ChatMessageType::Website:
        return m.text.isNull() ? QString(QLatin1String("")) : m.text;
    case ChatMessageType::Image:
        return QStringLiteral("[Image]");
    case ChatMessageType::Pdf:
        return m.imageName.isEmpty() ? QStringLiteral("Attachment: PDF") : QStringLiteral("Attachment: %1").arg(m.imageName);
    case ChatMessageType::File:
        return m.imageName.isEmpty() ? QStringLiteral("Attachment: File") : QStringLiteral("Attachment: %1").arg(m.imageName);
    case ChatMessageType::Action:
        // Shows the "text" entry of the parsed action, not the raw JSON held in the message text.
        return m.actionText();
    }
    return QString(QLatin1String(""));
}

QString ChatConversation::displayName(qint64 currentUserId) const
{
    if (!chatName.isEmpty())
        return chatName;
    for (const auto &p : participants) {
        // A custom title counts only on the current user's own participant entry; titles set by
        // others are ignored.
        if (p->userId == currentUserId && !p->customTitle.isEmpty())
            return p->customTitle;
    }
    QStringList names;
    for (const auto &p : participants) {
        // Leaves out the current user, so a chat of users 5 and 9 seen by 5 is named after 9
        // alone. With no one else in it, the name is "Chat".
        if (p->userId != currentUserId)
            names << p->displayName();
    }
    return names.isEmpty() ? QStringLiteral("Chat") : names.join(QStringLiteral(", "));
}
