// Starting conversations: by phone number, by @handle and from a search result, reusing a loaded
// conversation when one matches and otherwise asking the chat service for one.
#include "ChatViewController.h"

#include "KTJson.h"
#include "KTSocketIOClient.h"

#include <QTimer>

QString normalizeChatPhoneNumber(const QString &number)
{
    QString digits;
    digits.reserve(number.size());
    for (const QChar ch : number) {
        if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9'))
            digits.append(ch);
    }
    if (digits.size() == 11 && digits.at(0) == QLatin1Char('1'))
        digits.remove(0, 1);
    return digits;
}

QString chatVariantString(const QVariant &value)
{
    return KTJson::isString(value) ? value.toString() : QString();
}

QVariant chatFirstPresentValue(const QVariantMap &map, const QString &firstKey, const QString &secondKey,
                               const QVariant &fallback)
{
    // A JSON null is a value here: it is passed on as the service sent it.
    const auto first = map.constFind(firstKey);
    if (first != map.cend() && first->isValid())
        return *first;
    const auto second = map.constFind(secondKey);
    if (second != map.cend() && second->isValid())
        return *second;
    return fallback;
}

QString chatResultDisplayName(const QVariantMap &result)
{
    const QString type = chatVariantString(result.value(QStringLiteral("type")));
    const QString phone = chatVariantString(result.value(QStringLiteral("outside_phone")));
    QString name = chatVariantString(result.value(QStringLiteral("filtername")));
    if (name.isEmpty())
        name = chatVariantString(result.value(QStringLiteral("firstname")));
    if (type != QLatin1String("sms")) {
        // The service appends " @handle" to names; a further word after it means it is part of the name.
        const int at = name.lastIndexOf(QLatin1String(" @"));
        if (at >= 0) {
            const QString tail = name.mid(at + 2);
            if (!tail.contains(QLatin1Char(' ')))
                name.truncate(at);
        }
    }
    name = name.trimmed();
    if (!name.isEmpty())
        return name;
    if (!phone.isEmpty())
        return formatChatPhoneNumber(phone);
    return QStringLiteral("Unknown");
}

// The 1:1 rule shared by the handle look-up and quick reply: no channel or video room, exactly one
// participant other than the user, and that one has the handle.
bool chatIsDirectConversationWith(const ChatConversationPtr &c, const QString &handle, qint64 currentUserId)
{
    const QString kind = c->kind();
    if (kind == QLatin1String("channel") || kind == QLatin1String("video"))
        return false;
    ChatParticipantPtr other;
    int others = 0;
    for (const auto &p : c->participants) {
        if (p->userId != currentUserId) {
            other = p;
            ++others;
        }
    }
    return others == 1 && !other->useridHandle.isEmpty()
        && other->useridHandle.compare(handle, Qt::CaseInsensitive) == 0;
}

void ChatViewController::startConversationWithPhoneNumber(const QString &phoneNumber)
{
    if (phoneNumber.isEmpty())
        return;
    qInfo().noquote() << "[ChatViewController] startConversationWithPhoneNumber: " + phoneNumber;
    pendingStartPhone = phoneNumber;
    qInfo().noquote() << "[ChatViewController] Phone number queued as pending (waiting for conversations refresh)";
}

void ChatViewController::startConversationWithHandle(const QString &handle)
{
    if (handle.isEmpty())
        return;
    qInfo().noquote() << "[ChatViewController] startConversationWithHandle: " + handle;
    pendingStartHandle = handle.startsWith(QLatin1Char('@')) ? handle.mid(1) : handle;
    qInfo().noquote() << "[ChatViewController] Handle queued as pending (waiting for conversations refresh)";
}

void ChatViewController::findOrCreateConversationForPhoneNumber(const QString &phoneNumber)
{
    const QString key = normalizeChatPhoneNumber(phoneNumber);
    qInfo().noquote() << "[ChatViewController] Looking for existing conversation with phone: " + phoneNumber
            + " (normalized: " + key + ")";
    ChatConversationPtr match;
    // A number without digits names nobody: it must not open a thread of withheld numbers.
    if (!key.isEmpty()) {
        for (const auto &c : std::as_const(conversations)) {
            for (const auto &p : c->participants) {
                if (!p->outsideNumber.isEmpty() && normalizeChatPhoneNumber(p->outsideNumber) == key) {
                    match = c;
                    break;
                }
            }
            if (match)
                break;
        }
    }
    if (!match) {
        qInfo().noquote() << "[ChatViewController] No existing conversation found, creating new one";
        createConversationForPhoneNumber(key);
        QTimer::singleShot(scaledMs(1000), this, &ChatViewController::focusInput);
        return;
    }

    qInfo().noquote() << "[ChatViewController] Found existing conversation: " + match->uuid;
    const QDateTime now = currentUtc();
    touchedConversationUuid = match->uuid;
    touchedAt = now;
    match->lastActivity = now;
    conversations.removeAll(match);
    conversations.insert(0, match);
    applyConversationFilter();
    refreshConversationListView();
    selectConversation(match);
    focusInput();

    const QVariantMap data{{QStringLiteral("uuid"), match->uuid},
                           {QStringLiteral("timestamp"), now.toString(Qt::ISODate)}};
    qInfo().noquote() << "[ChatViewController] Emitting touch_conversation for uuid=" + match->uuid;
    emitEvent(
        QStringLiteral("touch_conversation"), data,
        [](const QVariantList &args) {
            if (!args.isEmpty() && KTJson::isMap(args.constFirst())) {
                const QVariantMap reply = args.constFirst().toMap();
                if (KTJson::boolValue(reply, QStringLiteral("success"), false))
                    qInfo().noquote() << "[ChatViewController] touch_conversation: SUCCESS";
                else
                    qInfo().noquote() << "[ChatViewController] touch_conversation: FAILED - "
                            + KTJson::stringValue(reply, QStringLiteral("error"));
                return;
            }
            qInfo().noquote() << "[ChatViewController] touch_conversation: UNEXPECTED RESPONSE";
        },
        10);
}

void ChatViewController::createConversationForPhoneNumber(const QString &phoneNumber)
{
    if (phoneNumber.isEmpty() || !socketClient)
        return;
    qInfo().noquote() << "[ChatViewController] Creating conversation for phone: " + phoneNumber;
    const QVariantMap data{{QStringLiteral("to"), phoneNumber}, {QStringLiteral("from_user"), currentUserId}};
    qInfo().noquote() << "[ChatViewController] Emitting createConversationForPhonenumber to=" + phoneNumber
            + " from_user=" + QString::number(currentUserId);
    emitEvent(
        QStringLiteral("createConversationForPhonenumber"), data,
        [this](const QVariantList &args) {
            if (args.isEmpty()) {
                qInfo().noquote() << "[ChatViewController] createConversationForPhonenumber ack: EMPTY RESPONSE";
                return;
            }
            const QVariant first = args.constFirst();
            if (KTJson::isString(first)) {
                const QString uuid = first.toString();
                if (uuid == QLatin1String("-1")) {
                    qInfo().noquote() << "[ChatViewController] createConversationForPhonenumber ack: SERVER ERROR -1";
                    return;
                }
                qInfo().noquote() << "[ChatViewController] createConversationForPhonenumber ack: GOT UUID STRING (success): "
                        + uuid;
                if (uuid.isEmpty())
                    return;
                for (const auto &c : std::as_const(conversations)) {
                    if (c->uuid == uuid) {
                        selectConversation(c);
                        focusInput();
                        return;
                    }
                }
                pendingSelectUuid = uuid;
                return;
            }
            if (KTJson::isMap(first)) {
                qInfo().noquote() << "[ChatViewController] createConversationForPhonenumber ack: GOT DICTIONARY";
                const ChatConversationPtr parsed = ChatConversation::fromMap(first.toMap());
                for (const auto &c : std::as_const(conversations)) {
                    if (!parsed->uuid.isEmpty() && c->uuid == parsed->uuid) {
                        selectConversation(c);
                        return;
                    }
                }
                conversations.insert(0, parsed);
                applyConversationFilter();
                refreshConversationListView();
                selectConversation(parsed);
                return;
            }
            qInfo().noquote() << "[ChatViewController] createConversationForPhonenumber ack: UNKNOWN TYPE";
        },
        15);
}

void ChatViewController::findOrCreateConversationForHandle(const QString &handle)
{
    qInfo().noquote() << "[ChatViewController] findOrCreateConversationForHandle: " + handle;
    // Only the conversations the search text lets through count here.
    for (const auto &c : std::as_const(visibleConversations)) {
        if (!chatIsDirectConversationWith(c, handle, currentUserId))
            continue;
        qInfo().noquote() << "[ChatViewController] Found existing 1:1 conversation for handle " + handle + ": " + c->uuid;
        selectConversationRow(rowForConversation(c->uuid));
        selectConversation(c);
        focusInput();
        return;
    }
    qInfo().noquote() << "[ChatViewController] No existing conversation for handle " + handle
            + ", resolving via auto_complete";
    const QVariantMap data{{QStringLiteral("number"), handle},
                           {QStringLiteral("new"), true},
                           {QStringLiteral("fk_user"), currentUserId}};
    emitEvent(
        QStringLiteral("auto_complete"), data,
        [this, handle](const QVariantList &args) { handleHandleResolution(handle, args); }, 10);
}

// Reads the result rows of an "auto_complete" reply: an array as the first value, or every value
// one row when the first is an object; anything else gives none.
QVariantList chatAutoCompleteRows(const QVariantList &args)
{
    if (args.isEmpty())
        return {};
    if (KTJson::isList(args.constFirst()))
        return args.constFirst().toList();
    if (KTJson::isMap(args.constFirst()))
        return args;
    return {};
}

void ChatViewController::handleHandleResolution(const QString &handle, const QVariantList &arguments)
{
    const QVariantList rows = chatAutoCompleteRows(arguments);
    const QString user = QStringLiteral("keltrano_user");
    QVariantMap chosen;
    bool found = false;
    for (const QVariant &row : rows) {
        const QVariantMap map = row.toMap();
        if (chatVariantString(map.value(QStringLiteral("type"))) != user)
            continue;
        QString candidate = chatVariantString(map.value(QStringLiteral("handle")));
        if (candidate.isEmpty())
            candidate = chatVariantString(map.value(QStringLiteral("system_name")));
        if (candidate.compare(handle, Qt::CaseInsensitive) == 0) {
            chosen = map;
            found = true;
            break;
        }
    }
    if (!found) {
        for (const QVariant &row : rows) {
            const QVariantMap map = row.toMap();
            if (chatVariantString(map.value(QStringLiteral("type"))) == user) {
                chosen = map;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        qInfo().noquote() << "[ChatViewController] Could not resolve handle: " + handle + " (no keltrano_user match in "
                + QString::number(rows.size()) + " results)";
        return;
    }
    qInfo().noquote() << "[ChatViewController] Handle resolved to user: " + chatResultDisplayName(chosen);
    createConversationFromResult(chosen);
}

void ChatViewController::createConversationFromResult(const QVariantMap &result)
{
    const QString type = chatVariantString(result.value(QStringLiteral("type")));
    if (type != QLatin1String("keltrano_user") && type != QLatin1String("keltrano_group")) {
        QString number = chatVariantString(result.value(QStringLiteral("outside_phone")));
        if (number.isEmpty())
            number = chatVariantString(result.value(QStringLiteral("filtername")));
        if (number.isEmpty())
            number = chatVariantString(result.value(QStringLiteral("firstname")));
        createConversationForPhoneNumber(number);
        return;
    }
    const QVariantMap data = newConversationRequest(result);
    qInfo().noquote() << "[ChatViewController] Creating Keltrano conversation with user_id="
            + KTJson::toString(data.value(QStringLiteral("to")).toList().value(0).toMap().value(QStringLiteral("user_id")));
    emitEvent(
        QStringLiteral("new_conversation"), data,
        [this](const QVariantList &args) {
            qInfo().noquote() << "[ChatViewController] new_conversation ack: " + QString::fromUtf8(KTJson::serialize(args, false));
            if (!args.isEmpty() && KTJson::isString(args.constFirst()))
                pendingSelectUuid = args.constFirst().toString();
            requestConversationList();
        },
        15);
}

// The "new_conversation" request for a Keltrano user or group row of "auto_complete".
QVariantMap ChatViewController::newConversationRequest(const QVariantMap &result) const
{
    const QVariant null = QVariant::fromValue(nullptr);
    const QVariantMap recipient{
        {QStringLiteral("user_id"), chatFirstPresentValue(result, QStringLiteral("user_id"), QStringLiteral("id"), 0)},
        {QStringLiteral("id"), chatFirstPresentValue(result, QStringLiteral("id"), QStringLiteral("user_id"), 0)},
        {QStringLiteral("system_name"), result.contains(QStringLiteral("system_name"))
                                            ? result.value(QStringLiteral("system_name"))
                                            : null},
        {QStringLiteral("type"), chatVariantString(result.value(QStringLiteral("type")))},
        {QStringLiteral("outside_phone"), null},
        {QStringLiteral("parent_id"), null},
    };
    return {{QStringLiteral("from_user"), currentUserId},
            {QStringLiteral("handle"), QString()},
            {QStringLiteral("to"), QVariantList{recipient}},
            {QStringLiteral("phone"), QString()}};
}

void ChatViewController::createQuickReplyConversation(const QString &handle)
{
    const QString key = handle.toLower();
    if (handle.isEmpty() || quickReplyCreations.contains(key))
        return;
    quickReplyCreations.insert(key);
    qInfo().noquote() << "[ChatViewController] Quick reply: creating the conversation with @" + handle;
    const QVariantMap query{{QStringLiteral("number"), handle},
                            {QStringLiteral("new"), true},
                            {QStringLiteral("fk_user"), currentUserId}};
    emitEvent(
        QStringLiteral("auto_complete"), query,
        [this, handle, key](const QVariantList &args) {
            // Only the user with exactly this handle: a reply never goes to a near match.
            QVariantMap chosen;
            for (const QVariant &row : chatAutoCompleteRows(args)) {
                const QVariantMap map = row.toMap();
                if (chatVariantString(map.value(QStringLiteral("type"))) != QLatin1String("keltrano_user"))
                    continue;
                QString candidate = chatVariantString(map.value(QStringLiteral("handle")));
                if (candidate.isEmpty())
                    candidate = chatVariantString(map.value(QStringLiteral("system_name")));
                if (candidate.compare(handle, Qt::CaseInsensitive) == 0) {
                    chosen = map;
                    break;
                }
            }
            if (chosen.isEmpty() || findDirectConversationForHandle(handle)) {
                quickReplyCreations.remove(key);
                return;
            }
            emitEvent(
                QStringLiteral("new_conversation"), newConversationRequest(chosen),
                [this, key](const QVariantList &) {
                    quickReplyCreations.remove(key);
                    requestConversationList();
                },
                15);
        },
        10);
}
