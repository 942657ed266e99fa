/*
 * Turns a decoded JSON map into a shared voicemail record. Strings are read directly, while
 * numbers, flags, the date and the notes are checked for type first, so a value of the wrong kind
 * leaves the field's default or, for the date, an invalid QDateTime. Each note is rebuilt under
 * the key names that CINoteRecord::fromMap is given.
 */
#include "Voicemail.h"

#include "KTJson.h"

#include <QRegularExpression>

namespace {

// Only texts that name their offset are trusted; a bare local time would be read in the wrong zone.
const QRegularExpression &offsetPattern()
{
    // Matches only at the end of the text: "Z", "+02:00" and "+0200" pass, but a plain
    // "2024-03-01T10:00:00" does not. Being static, the pattern is built once, on first use.
    static const QRegularExpression pattern(QStringLiteral("(Z|[+-]\\d{2}:?\\d{2})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QDateTime parseDate(const QVariant &value)
{
    if (!KTJson::isString(value))
        return {};
    const QString text = value.toString();
    if (!offsetPattern().match(text).hasMatch())
        return {};
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        date = QDateTime::fromString(text, Qt::ISODate);
    // Stored in UTC whatever the offset was: "2024-03-01T10:00:00+02:00" becomes 08:00 UTC.
    return date.isValid() ? date.toUTC() : QDateTime();
}

// Keeps nulls, lists and maps away from the flag conversions in fromMap.
bool isScalar(const QVariant &v)
{
    return KTJson::isNumber(v) || KTJson::isBool(v) || KTJson::isString(v);
}

} // namespace

QSharedPointer<struct Voicemail> Voicemail::fromMap(const QVariantMap &map)
{
    auto vm = QSharedPointer<struct Voicemail>::create();
    vm->uuid = KTJson::stringValue(map, QStringLiteral("uuid"), {});
    vm->extension = KTJson::stringValue(map, QStringLiteral("extension"), {});
    vm->callerId = KTJson::stringValue(map, QStringLiteral("caller_id"), {});
    vm->callerName = KTJson::stringValue(map, QStringLiteral("caller_name"), {});
    vm->message = KTJson::stringValue(map, QStringLiteral("message"), {});
    vm->summary = KTJson::stringValue(map, QStringLiteral("summary"), {});
    vm->sentiment = KTJson::stringValue(map, QStringLiteral("sentiment"), {});
    vm->voiceFile = KTJson::stringValue(map, QStringLiteral("voice_file"), {});
    vm->vmDuration = KTJson::stringValue(map, QStringLiteral("vm_duration"), {});
    const QVariant account = map.value(QStringLiteral("account_id"));
    if (KTJson::isNumber(account))
        vm->accountId = KTJson::toInt64(account, 0);

    // The presence of "is_read" decides, not its value: if it is there but null, "read" is not
    // consulted and isRead keeps its default.
    const QVariant read = map.contains(QStringLiteral("is_read")) ? map.value(QStringLiteral("is_read"))
                                                                  : map.value(QStringLiteral("read"));
    if (isScalar(read))
        vm->isRead = KTJson::toBool(read, false);

    const QVariant archived = map.value(QStringLiteral("is_archived"));
    // Only a value that converts to 1 means archived; 0 or 2 gives false.
    if (isScalar(archived))
        vm->isArchived = KTJson::toInt64(archived, 0) == 1;

    vm->date = parseDate(map.value(QStringLiteral("date")));

    const QVariant notes = map.value(QStringLiteral("notes"));
    if (KTJson::isList(notes)) {
        // Pairs of source key and note key; "date_time", for example, is passed on as "date".
        // Source keys not listed here are dropped.
        static const QList<QPair<QString, QString>> keys = {
            {QStringLiteral("rid"), QStringLiteral("rid")},
            {QStringLiteral("note_text"), QStringLiteral("noteText")},
            {QStringLiteral("date_time"), QStringLiteral("date")},
            {QStringLiteral("updated_at"), QStringLiteral("updatedAt")},
            {QStringLiteral("author_name"), QStringLiteral("authorName")},
            {QStringLiteral("author_id"), QStringLiteral("authorId")},
        };
        for (const QVariant &element : notes.toList()) {
            // An element that is not a map is skipped alone, and the other notes keep their order.
            if (!KTJson::isMap(element))
                continue;
            const QVariantMap source = element.toMap();
            QVariantMap note;
            for (const auto &[from, to] : keys) {
                const QVariant v = source.value(from);
                // A missing or null value is left out of the note, so CINoteRecord::fromMap sees
                // no key for it rather than a null.
                if (!KTJson::isNull(v))
                    note.insert(to, v);
            }
            vm->notes.append(CINoteRecord::fromMap(note));
        }
    }
    return vm;
}
