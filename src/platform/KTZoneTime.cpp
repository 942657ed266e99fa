#include "KTZoneTime.h"

#include <QDebug>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <optional>

namespace {
constexpr qint64 kDayMs = 86400000;

struct Change
{
    qint64 atMs; // the transition, UTC
    int before; // offset in seconds before it
    int after; // offset in seconds from it on
};

int offsetAt(const QTimeZone &zone, qint64 msecs)
{
    return zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC));
}
} // namespace

QDateTime KTZoneTime::fromLocal(const QDate &date, const QTime &time, const QTimeZone &zone)
{
    if (!date.isValid() || !time.isValid() || !zone.isValid())
        return {};
    // The wall-clock reading counted as if it were UTC; an instant is this minus the offset.
    const qint64 wall = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    // No zone moves its clocks by a day or more, so the offsets that can apply lie in this window.
    const qint64 fromMs = wall - 2 * kDayMs;
    const qint64 toMs = wall + 2 * kDayMs;
    QList<int> offsets{offsetAt(zone, fromMs)};
    QList<Change> changes;
    if (zone.hasTransitions()) {
        int previous = offsets.first();
        const auto list = zone.transitions(QDateTime::fromMSecsSinceEpoch(fromMs, Qt::UTC),
                                           QDateTime::fromMSecsSinceEpoch(toMs, Qt::UTC));
        for (const QTimeZone::OffsetData &t : list) {
            changes.append({t.atUtc.toMSecsSinceEpoch(), previous, t.offsetFromUtc});
            previous = t.offsetFromUtc;
            if (!offsets.contains(previous))
                offsets.append(previous);
        }
    }

    // Every offset that reads back as itself is a valid reading; of two (a repeated hour) the
    // earlier instant is the one the offset before the transition gives.
    std::optional<qint64> instant;
    for (int offset : offsets) {
        const qint64 candidate = wall - qint64(offset) * 1000;
        if (offsetAt(zone, candidate) == offset && (!instant || candidate < *instant))
            instant = candidate;
    }
    if (!instant) {
        // Inside a gap: the transition whose skipped wall-clock span holds the reading.
        for (const Change &c : changes) {
            if (wall >= c.atMs + qint64(c.before) * 1000 && wall < c.atMs + qint64(c.after) * 1000) {
                instant = wall - qint64(c.before) * 1000;
                break;
            }
        }
    }
    if (!instant)
        return {};
    return QDateTime::fromMSecsSinceEpoch(*instant, zone);
}

bool KTZoneTime::isKnownZoneId(const QString &id)
{
    if (id.isEmpty() || id.size() > 64)
        return false;
    const QByteArray bytes = id.toUtf8();
    // Qt's own list (the zone table and the UTC offsets) is read without opening the id as a path.
    if (QTimeZone::isTimeZoneIdAvailable(bytes))
        return true;
    static const QRegularExpression ianaForm(QStringLiteral("^[A-Za-z][A-Za-z0-9_+-]*(/[A-Za-z0-9_+-]+)*$"));
    if (!ianaForm.match(id).hasMatch())
        return false;
    // Aliases such as "US/Eastern" or "Etc/GMT+5": a regular file of the zone folder, never a
    // device or a pipe.
    const QFileInfo file(QStringLiteral("/usr/share/zoneinfo/") + id);
    return file.isFile() && file.canonicalFilePath().startsWith(QStringLiteral("/usr/share/zoneinfo/"));
}

QTimeZone KTZoneTime::zoneForId(const QString &id, const QTimeZone &fallback)
{
    const QTimeZone zone = zoneForId(id);
    return zone.isValid() ? zone : fallback;
}

QTimeZone KTZoneTime::zoneForId(const QString &id)
{
    if (id.isEmpty())
        return {};
    if (isKnownZoneId(id))
        return QTimeZone(id.toUtf8());
    static QMutex mutex;
    static QSet<QString> logged;
    {
        QMutexLocker locker(&mutex);
        // A hostile service can send endless ids: the log remembers a bounded number of them.
        if (logged.size() >= 256 || logged.contains(id))
            return {};
        logged.insert(id);
    }
    QString shown = id.left(64);
    for (QChar &c : shown) {
        if (!c.isPrint())
            c = QLatin1Char('?');
    }
    qInfo().noquote().nospace() << "[KTZoneTime] unknown time zone id ignored: " << shown;
    return {};
}
