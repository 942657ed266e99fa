/*
 * Builds the QVariantMap objects that chat tests hand over as the service's JSON. conversation()
 * calls participant() for both sides, while message() only refers to its conversation by uuid. An
 * empty name, handle or outside number, or an invalid date, leaves its key out altogether.
 */
#pragma once

// Builders of the chat service's JSON objects for the chat tests.

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace ChatTest {

inline QVariantMap participant(qint64 userId, const QString &name, const QString &handle = {},
                               const QString &outside = {})
{
    // User 101 gets pid 1011, so the two ids differ but stay predictable.
    QVariantMap p{{"pid", userId * 10 + 1}, {"user_id", userId}};
    if (!name.isEmpty())
        p.insert("contact_name", name);
    if (!handle.isEmpty())
        p.insert("userid_handle", handle);
    if (!outside.isEmpty())
        p.insert("outside_number", outside);
    return p;
}

inline QVariantMap message(const QString &uuid, const QString &conversationUuid, const QString &text,
                           const QDateTime &received = {})
{
    QVariantMap m{{"uuid", uuid}, {"conversation_uuid", conversationUuid}, {"type", "text"}, {"message", text}};
    if (received.isValid())
        m.insert("received", received.toUTC().toString(Qt::ISODate));
    return m;
}

// A conversation between the user `me` and one other internal user.
inline QVariantMap conversation(const QString &uuid, qint64 me, const QString &otherName, bool read = true,
                                const QDateTime &updated = {}, const QVariantMap &extra = {})
{
    // For me = 101 the other user's id falls between 1101 and 2100, never on me; "Jane Doe" gets
    // the handle "jane".
    QVariantMap c{{"uuid", uuid},
                  {"open", true},
                  {"isRead", read},
                  {"participants", QVariantList{participant(me, "Me Myself", "me"),
                                                participant(me + 1000 + qHash(uuid) % 1000, otherName,
                                                            otherName.section(' ', 0, 0).toLower())}}};
    if (updated.isValid())
        c.insert("updated_at", updated.toUTC().toString(Qt::ISODate));
    // Runs last because insert() replaces: extra can override any key set above, participants
    // included.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        c.insert(it.key(), it.value());
    return c;
}

} // namespace ChatTest
