/*
 * Builds call records from server fields or from a call started locally, and turns their values
 * into display text. The map and JSON entry points differ only in how they look up a key; both
 * pass a lookup function to one shared reader, so the defaults and the date handling are the same
 * for either source. Fallback dates and the timestamps of local records come from one replaceable
 * clock, always in UTC.
 */
#include "CallHistory.h"

#include "KTJson.h"
#include "KTPhoneKit.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QTimeZone>
#include <QUuid>

namespace {
// Returning a reference to the function-local static lets the setter and the reader share one
// clock, which is constructed on first use and so does not depend on the initialisation order of
// other statics.
std::function<QDateTime()> &clockFunction()
{
    static std::function<QDateTime()> clock;
    return clock;
}

// Turns a null string into an empty, non-null one, so the text fields filled through it never
// report isNull().
QString nonNull(const QString &text)
{
    return text.isNull() ? QString(QLatin1String("")) : text;
}

// "yyyy-MM-dd HH:mm:ss" read as UTC wall-clock time. The common exact form is read by hand: the
// pattern parser costs tens of microseconds a record and goes through local time, where a moment
// inside a daylight-saving gap of the machine's zone came out invalid (and then as "now").
QDateTime utcFromPattern(const QString &text)
{
    // Accepts ASCII digits only, so signs, spaces and digits of other scripts fail. The output is
    // written only after the whole group has passed.
    const auto digits = [&text](int from, int count, int *value) {
        int v = 0;
        for (int i = from; i < from + count; ++i) {
            const QChar c = text.at(i);
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            v = v * 10 + (c.unicode() - '0');
        }
        *value = v;
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test must come first, because it keeps the indexed reads that follow within the
    // string.
    if (text.size() == 19 && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-')
        && text.at(10) == QLatin1Char(' ') && text.at(13) == QLatin1Char(':') && text.at(16) == QLatin1Char(':')
        && digits(0, 4, &year) && digits(5, 2, &month) && digits(8, 2, &day) && digits(11, 2, &hour)
        && digits(14, 2, &minute) && digits(17, 2, &second)) {
        const QDate date(year, month, day);
        const QTime time(hour, minute, second);
        // Text of the right shape with an impossible value, such as 2024-02-30, ends here as
        // invalid and does not reach the pattern parser.
        return date.isValid() && time.isValid() ? QDateTime(date, time, Qt::UTC) : QDateTime();
    }
    const QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The parsed date and time are relabelled as UTC, not converted, so the hour stays as written
    // whatever the machine's zone.
    return parsed.isValid() ? QDateTime(parsed.date(), parsed.time(), Qt::UTC) : QDateTime();
}
} // namespace

QDateTime CallHistory::currentTime()
{
    const auto &clock = clockFunction();
    // A replacement clock may return any time zone, since its result is converted here.
    return clock ? clock().toUTC() : QDateTime::currentDateTimeUtc();
}

void CallHistory::setClock(std::function<QDateTime()> clock)
{
    clockFunction() = std::move(clock);
}

// Minutes are not rolled into hours: 59 gives "59s", 60 gives "1m 0s" and 3725 gives "62m 5s".
QString CallHistory::durationText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1s").arg(seconds);
    return QStringLiteral("%1m %2s").arg(seconds / 60).arg(seconds % 60);
}

QString CallHistory::newCallUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

namespace {
// One record from the fields `field(key)` gives as variants, read as KTJson reads them.
template<typename Field>
QSharedPointer<CallHistory> recordFrom(const Field &field)
{
    auto record = QSharedPointer<CallHistory>::create();
    record->name = nonNull(KTJson::toString(field(QLatin1String("cidname_outside"))));
    record->uuid = nonNull(KTJson::toString(field(QLatin1String("uid"))));
    record->answeredBy = nonNull(KTJson::toString(field(QLatin1String("cidfinal_inside"))));
    record->number = nonNull(KTJson::toString(field(QLatin1String("cidnumber_outside"))));
    record->duration = CallHistory::durationText(KTJson::toInt64(field(QLatin1String("billsec"))));

    const QString direction = KTJson::toString(field(QLatin1String("direction"))).toUpper();
    // The value was upper-cased above, so letter case does not matter. A missing or unknown
    // direction counts as incoming.
    if (direction == QLatin1String("OUTGOING"))
        record->direction = CallHistory::Outgoing;
    else if (direction == QLatin1String("INSIDE"))
        record->direction = CallHistory::Inside;
    else
        record->direction = CallHistory::Incoming;

    const QString disposition = KTJson::toString(field(QLatin1String("disposition"))).toUpper();
    // Anything outside the missed and pending words, including an absent field, counts as
    // answered.
    if (disposition == QLatin1String("MISSED") || disposition == QLatin1String("NO ANSWER"))
        record->status = CallHistory::Missed;
    else if (disposition == QLatin1String("PENDING"))
        record->status = CallHistory::Pending;
    else
        record->status = CallHistory::Answered;

    // The server writes UTC wall-clock time without a zone.
    const QVariant raw = field(QLatin1String("calldate"));
    // Only string values are parsed. A number, an absent field, empty text or an unreadable date
    // leaves the date invalid, and the check below then substitutes the current time.
    if (KTJson::isString(raw)) {
        const QString text = raw.toString();
        if (!text.isEmpty())
            record->date = utcFromPattern(text);
    }
    if (!record->date.isValid())
        record->date = CallHistory::currentTime();
    return record;
}
} // namespace

QSharedPointer<CallHistory> CallHistory::fromMap(const QVariantMap &map)
{
    return recordFrom([&map](QLatin1String key) { return map.value(QString(key)); });
}

QSharedPointer<CallHistory> CallHistory::fromJson(const QJsonObject &object)
{
    // Only the scalars are converted: a nested object or array reads as absent, as it does in the
    // variant form (no field takes one).
    return recordFrom([&object](QLatin1String key) {
        const QJsonValue value = object.value(key);
        // An absent key yields an undefined value, which converts to an invalid variant, just as
        // the map lookup gives for a missing key.
        return value.isObject() || value.isArray() ? QVariant() : value.toVariant();
    });
}

QSharedPointer<CallHistory> CallHistory::makeLocal(const QString &number, qint32 direction, qint32 status,
                                                   const QString &uuid, const QString &name)
{
    auto record = QSharedPointer<CallHistory>::create();
    record->number = nonNull(number);
    record->direction = direction;
    record->status = status;
    record->uuid = nonNull(uuid);
    record->name = nonNull(name);
    // Matches what durationText gives for zero seconds.
    record->duration = QStringLiteral("0s");
    record->answeredBy = QLatin1String("");
    record->date = currentTime();
    record->localCreatedAt = currentTime();
    record->isLocal = true;
    return record;
}

QString CallHistory::statusText() const
{
    // The field is a plain integer rather than the enum, so other numbers can occur; they give
    // empty text.
    switch (status) {
    case Missed:
        return QStringLiteral("Missed");
    case Pending:
        return QStringLiteral("Processing...");
    case Answered:
        return answeredBy.isEmpty() ? QStringLiteral("Answered") : QStringLiteral("Ans: %1").arg(answeredBy);
    default:
        return QString(QLatin1String(""));
    }
}

QString CallHistory::displayNumber() const
{
    // Derived on each call, so the stored number stays as it was received.
    return KTPhoneKit::formattedNumber(KTPhoneKit::normalizedNumber(number));
}
