#include "CallHistory.h"

#include "KTJson.h"
#include "KTPhoneKit.h"

#include <QTimeZone>
#include <QUuid>

namespace {
std::function<QDateTime()> &clockFunction()
{
    static std::function<QDateTime()> clock;
    return clock;
}

QString nonNull(const QString &text)
{
    return text.isNull() ? QString(QLatin1String("")) : text;
}

// "yyyy-MM-dd HH:mm:ss" read as UTC wall-clock time. The common exact form is read by hand: the
// pattern parser costs tens of microseconds a record and goes through local time, where a moment
// inside a daylight-saving gap of the machine's zone came out invalid (and then as "now").
QDateTime utcFromPattern(const QString &text)
{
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
    if (text.size() == 19 && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-')
        && text.at(10) == QLatin1Char(' ') && text.at(13) == QLatin1Char(':') && text.at(16) == QLatin1Char(':')
        && digits(0, 4, &year) && digits(5, 2, &month) && digits(8, 2, &day) && digits(11, 2, &hour)
        && digits(14, 2, &minute) && digits(17, 2, &second)) {
        const QDate date(year, month, day);
        const QTime time(hour, minute, second);
        return date.isValid() && time.isValid() ? QDateTime(date, time, Qt::UTC) : QDateTime();
    }
    const QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return parsed.isValid() ? QDateTime(parsed.date(), parsed.time(), Qt::UTC) : QDateTime();
}
} // namespace

QDateTime CallHistory::currentTime()
{
    const auto &clock = clockFunction();
    return clock ? clock().toUTC() : QDateTime::currentDateTimeUtc();
}

void CallHistory::setClock(std::function<QDateTime()> clock)
{
    clockFunction() = std::move(clock);
}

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

QSharedPointer<CallHistory> CallHistory::fromMap(const QVariantMap &map)
{
    auto record = QSharedPointer<CallHistory>::create();
    record->name = nonNull(KTJson::stringValue(map, QStringLiteral("cidname_outside")));
    record->uuid = nonNull(KTJson::stringValue(map, QStringLiteral("uid")));
    record->answeredBy = nonNull(KTJson::stringValue(map, QStringLiteral("cidfinal_inside")));
    record->number = nonNull(KTJson::stringValue(map, QStringLiteral("cidnumber_outside")));
    record->duration = durationText(KTJson::int64Value(map, QStringLiteral("billsec")));

    const QString direction = KTJson::stringValue(map, QStringLiteral("direction")).toUpper();
    if (direction == QLatin1String("OUTGOING"))
        record->direction = Outgoing;
    else if (direction == QLatin1String("INSIDE"))
        record->direction = Inside;
    else
        record->direction = Incoming;

    const QString disposition = KTJson::stringValue(map, QStringLiteral("disposition")).toUpper();
    if (disposition == QLatin1String("MISSED") || disposition == QLatin1String("NO ANSWER"))
        record->status = Missed;
    else if (disposition == QLatin1String("PENDING"))
        record->status = Pending;
    else
        record->status = Answered;

    // The server writes UTC wall-clock time without a zone.
    const QVariant raw = map.value(QStringLiteral("calldate"));
    if (KTJson::isString(raw)) {
        const QString text = raw.toString();
        if (!text.isEmpty())
            record->date = utcFromPattern(text);
    }
    if (!record->date.isValid())
        record->date = currentTime();
    return record;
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
    record->duration = QStringLiteral("0s");
    record->answeredBy = QLatin1String("");
    record->date = currentTime();
    record->localCreatedAt = currentTime();
    record->isLocal = true;
    return record;
}

QString CallHistory::statusText() const
{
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
    return KTPhoneKit::formattedNumber(KTPhoneKit::normalizedNumber(number));
}
