/*
 * Turns one JSON object of a directory reply into a plain value object, then answers what to show
 * and dial for it. The constructor reads each key and accepts numbers where texts are expected and
 * the reverse; the const methods derive their results from the fields on each call and store
 * nothing. Fields keep null (no usable value) apart from empty text, and some methods depend on
 * that difference.
 */
#include "Directory.h"

#include "KTJson.h"

#include <QDebug>
#include <QLoggingCategory>

namespace {
// A number or a text, written as text (101 and 101.0 both give 101); anything else stays null.
QString textOrNumber(const QVariant &value)
{
    if (KTJson::isNumber(value) || KTJson::isString(value))
        return KTJson::toString(value, QStringLiteral(""));
    return {};
}

// Text goes through parseBool, so "TRUE" and "1" are true while "yes" is false. A value that is
// neither number, boolean nor text is false too.
bool flagOf(const QVariant &value)
{
    if (KTJson::isNumber(value) || KTJson::isBool(value))
        return KTJson::toBool(value, false);
    if (KTJson::isString(value))
        return Directory::parseBool(value);
    return false;
}

QString orNull(const QString &text)
{
    // An empty text is logged as nothing, so the log tells it apart from a missing value.
    return text.isNull() ? QStringLiteral("(null)") : text;
}
} // namespace

Directory::Directory(const QVariantMap &entry, const QString &accountLabel)
    : account(accountLabel)
{
    rawNumber = textOrNumber(entry.value(QStringLiteral("number")));
    value = textOrNumber(entry.value(QStringLiteral("value")));
    voicemailExtension = textOrNumber(entry.value(QStringLiteral("voicemail_extension")));

    // Without a usable value the order keeps its default 0, and the entry sorts among those of
    // order 0.
    const QVariant orderValue = entry.value(QStringLiteral("order"));
    if (KTJson::isNumber(orderValue) || KTJson::isString(orderValue))
        order = KTJson::toInt64(orderValue, 0);

    voicemailEnabled = flagOf(entry.value(QStringLiteral("voicemail_enabled")));
    const QVariant typeValue = entry.value(QStringLiteral("type"));
    // An entry without a text type counts as an extension; an empty text is kept as the type and
    // does not.
    type = KTJson::isString(typeValue) ? typeValue.toString() : QStringLiteral("extension");
    highlighted = flagOf(entry.value(QStringLiteral("highlighted")));

    const QVariant handle = entry.value(QStringLiteral("owner_handle"));
    // An empty handle is dropped here, so the field stays null.
    if (KTJson::isString(handle) && !handle.toString().isEmpty())
        ownerHandle = handle.toString();
    const QVariant userId = entry.value(QStringLiteral("owner_user_id"));
    if (KTJson::isNumber(userId))
        ownerUserId = KTJson::toString(userId, QStringLiteral(""));
    else if (KTJson::isString(userId) && !userId.toString().isEmpty())
        ownerUserId = userId.toString();

    // Names, handles and user ids of the whole account: debug level only, the side car refetches
    // every few seconds. Written only when debug output is on: serialising every entry of a large
    // directory on each refresh costs more than reading it.
    if (!QLoggingCategory::defaultCategory()->isDebugEnabled())
        return;
    qDebug().noquote().nospace() << "[Directory] Initializing with dictionary: " << KTJson::serialize(entry, false);
    qDebug().noquote().nospace() << "[Directory] account=" << orNull(account) << " number=" << orNull(rawNumber)
                                 << " value=" << orNull(value) << " type=" << orNull(type)
                                 << " voicemail_extension=" << orNull(voicemailExtension) << " order=" << order
                                 << " voicemail_enabled=" << voicemailEnabled << " highlighted=" << highlighted
                                 << " owner_handle=" << orNull(ownerHandle) << " owner_user_id=" << orNull(ownerUserId);
}

QString Directory::displayName() const
{
    if (!value.isEmpty())
        return value;
    if (!rawNumber.isEmpty())
        return rawNumber;
    return QStringLiteral("Unknown");
}

QString Directory::number() const
{
    return rawNumber.isNull() ? QStringLiteral("") : rawNumber;
}

QString Directory::displayLabel() const
{
    // The two-argument arg() fills both places in one pass, so a "%1" inside a name is left alone.
    // 101 and "Ann" give "101 - Ann".
    if (!rawNumber.isEmpty() && !value.isEmpty())
        return QStringLiteral("%1 - %2").arg(rawNumber, value);
    if (!rawNumber.isEmpty())
        return rawNumber;
    if (!value.isEmpty())
        return value;
    return QStringLiteral("Unknown");
}

bool Directory::isExtension() const
{
    // A default-constructed entry has a null type and is treated as an extension as well.
    return type.isNull() || type == QLatin1String("extension");
}

bool Directory::parseBool(const QVariant &value)
{
    const QString text = value.toString();
    // Blanks are not trimmed: " true" is false.
    return text.toLower() == QLatin1String("true") || text == QLatin1String("1");
}

// Removes a leading number from the name: "101 - Ann - Sales" gives "Ann - Sales", as the first
// separator counts. "Desk 2 - Hall" comes back whole, because the part before the separator is not
// all digits.
QString Directory::nameOnly() const
{
    // Null gives "Unknown", but an empty name that is not null is returned empty.
    if (value.isNull())
        return QStringLiteral("Unknown");
    const qsizetype mark = value.indexOf(QLatin1String(" - "));
    if (mark < 0)
        return value;
    // With the separator at the very start the loop does not run, so " - Ann" gives "Ann".
    for (qsizetype i = 0; i < mark; ++i) {
        const QChar c = value.at(i);
        // A surrogate pair holds a decimal digit beyond the Basic Multilingual Plane.
        if (c.isHighSurrogate() && i + 1 < mark && value.at(i + 1).isLowSurrogate()) {
            if (QChar::category(QChar::surrogateToUcs4(c, value.at(i + 1))) != QChar::Number_DecimalDigit)
                return value;
            // The pair takes two places in the text; the second half is skipped, or it would be
            // tested alone and fail as a non-digit.
            ++i;
            continue;
        }
        // Decimal digits of other scripts pass too, not just 0 to 9.
        if (c.category() != QChar::Number_DecimalDigit)
            return value;
    }
    return value.mid(mark + 3);
}

QString Directory::voicemailDialString() const
{
    // Without a mailbox the result is empty rather than a bare "99"; mailbox 101 gives "99101".
    if (voicemailExtension.isEmpty())
        return QStringLiteral("");
    return QStringLiteral("99") + voicemailExtension;
}
