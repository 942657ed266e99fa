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
        if (!text.isEmpty()) {
            const QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (parsed.isValid())
                record->date = QDateTime(parsed.date(), parsed.time(), Qt::UTC);
        }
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
